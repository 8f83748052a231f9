// Feeds a sequence of peer messages through the peer logic's receive step for
// one socket-less peer of a connection manager without threads, on a regtest
// chain holding the genesis block. The input chooses the peer's handshake
// state, then for each message a command (mostly one of the known ones, else
// raw bytes), a payload, and whether the header is spoiled (start bytes,
// checksum). No abort; each receive step queues at most one "reject": a
// stream failure's carries code 0x01 and "error parsing message", a refused
// "version"'s its refusal, a refused "tx"'s or "block"'s the hash after it. The peer's tables of announced mini blocks and its
// mini-data queue stay within their bounds, and a peer that was never asked
// for a mini block leaves none in flight.
#include "base/logging.h"
#include "base/sync.h"
#include "net/net_processing.h"
#include "net/net_processing_branches.h"
#include "net/net_processing_miniblocks.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_state.h"
#include "support/input.h"
#include "support/peerlogic_fixture.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_process_messages {

namespace {

CConnman* g_fuzz_connman = nullptr;

/** Command bytes below this name the known commands (the byte modulo their
 *  number, so the first bytes name each in list order); the sixteen above it
 *  take a raw command text from the input. */
const uint8_t FIRST_RAW_COMMAND_CHOICE = 240;

std::vector<char> FrameMessage(const std::string& strCommand, const std::vector<unsigned char>& payload,
                               uint8_t nSpoil)
{
    CMessageHeader hdr(Params().MessageStart(), strCommand.c_str(), payload.size());
    const uint256 h = Hash(payload.begin(), payload.end());
    std::memcpy(hdr.pchChecksum, h.begin(), CMessageHeader::CHECKSUM_SIZE);
    if (nSpoil == 1) hdr.pchChecksum[0] ^= 1;
    if (nSpoil == 2) hdr.pchMessageStart[3] ^= 1;
    CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
    ss << hdr;
    std::vector<char> out(ss.begin(), ss.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

/** Takes the queued messages; asserts the rejects among them are well formed:
 *  a stream failure's, or one of the refusals of "version". */
size_t TakeRejects(CNode& node, const std::string& strCommand)
{
    size_t nRejects = 0;
    LOCK(node.cs_vSend);
    for (auto it = node.vSendMsg.begin(); it != node.vSendMsg.end(); ++it) {
        CDataStream ss(it->begin(), it->end(), STREAM_NETWORK, INIT_PROTO_VERSION);
        CMessageHeader hdr(Params().MessageStart());
        ss >> hdr;
        std::vector<unsigned char> payload;
        if (hdr.nMessageSize != 0) payload = *++it;
        if (hdr.GetCommand() != NetMsgType::REJECT) continue;
        nRejects++;
        CDataStream vReject(payload.begin(), payload.end(), STREAM_NETWORK, INIT_PROTO_VERSION);
        std::string strMessage, strReason;
        unsigned char nCode = 0;
        vReject >> strMessage >> nCode >> strReason;
        assert(strMessage == strCommand);
        if (!vReject.empty()) {
            // The refusal of a transaction or block names it by its hash.
            assert(strCommand == NetMsgType::TX || strCommand == NetMsgType::BLOCK);
            uint256 hash;
            vReject >> hash;
            assert(vReject.empty());
            continue;
        }
        if (nCode == REJECT_MALFORMED) {
            assert(strReason == "error parsing message");
            continue;
        }
        assert(strCommand == NetMsgType::VERSION);
        assert((nCode == REJECT_DUPLICATE && strReason == "Duplicate version message") ||
               (nCode == REJECT_OBSOLETE && strReason == "Version must be 31800 or greater"));
    }
    node.vSendMsg.clear();
    node.nSendSize = 0;
    return nRejects;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fuzz_connman = &PeerLogicFuzzConnman();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_fuzz_connman == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
    CConnman& connman = *g_fuzz_connman;
    CFuzzInput input(data, size);
    const std::vector<std::string>& vCommands = getAllNetMessageTypes();

    CNode node(0, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true);
    InitializeNode(&node, connman);
    const uint8_t nState = input.Integral<uint8_t>() % 3;
    if (nState >= 1) {
        node.nVersion = PROTOCOL_VERSION;
        node.SetRecvVersion(PROTOCOL_VERSION);
    }
    if (nState == 2) node.fSuccessfullyConnected = true;
    std::atomic<bool> interrupt(false);

    for (int nMessages = 0; !input.empty() && nMessages < 64 && !node.fDisconnect; nMessages++) {
        const uint8_t nChoice = input.Integral<uint8_t>();
        const std::string strCommand = nChoice < FIRST_RAW_COMMAND_CHOICE ? vCommands[nChoice % vCommands.size()]
                                                                        : input.String().substr(0, 12);
        const std::vector<unsigned char> vPayload = input.Bytes(input.Integral<uint16_t>() % 4096);
        const uint8_t nSpoil = input.Integral<uint8_t>() % 8;
        const std::vector<char> bytes = FrameMessage(strCommand, vPayload, nSpoil);

        bool fComplete = false;
        if (!node.ReceiveMsgBytes(bytes.data(), bytes.size(), fComplete)) break;
        std::list<CNetMessage>& vRecvMsg = const_cast<std::list<CNetMessage>&>(node.GetRecvMsgs());
        {
            LOCK(node.cs_vProcessMsg);
            for (CNetMessage& msg : vRecvMsg) node.nProcessQueueSize += msg.hdr.nMessageSize + CMessageHeader::HEADER_SIZE;
            node.vProcessMsg.splice(node.vProcessMsg.end(), vRecvMsg);
        }
        bool fMore = true;
        while (fMore && !node.vProcessMsg.empty()) {
            fMore = ProcessMessages(&node, connman, interrupt);
            assert(TakeRejects(node, CMessageHeader(Params().MessageStart(), strCommand.c_str(), 0).GetCommand()) <= 1);
        }
        assert(node.vRecvGetMiniData.size() <= MAX_MINIDATA_QUEUE);
        LOCK(cs_main);
        const CNodeState* state = FindNodeState(node.GetId());
        assert(state->mapMiniAnnouncedByHash.size() <= MAX_MINI_ANNOUNCEMENTS_PER_PEER);
        assert(state->mapOrderedMiniBlock.size() <= state->mapMiniAnnouncedByHash.size());
        assert(mapMiniBlocksInFlight.empty());
    }

    bool fUpdate = false;
    FinalizeNode(node.GetId(), fUpdate);
    {
        LOCK(cs_main);
        assert(mapNodeState.empty() && mapBlocksInFlight.empty());
    }
    return 0;
}

} // namespace fuzz_process_messages
