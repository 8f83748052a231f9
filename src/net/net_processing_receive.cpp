// The peer logic's set-up, its node signal slots and the receive step.
#include "net/net_processing_receive.h"

#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "net/certificates.h"
#include "net/net_processing_approved.h"
#include "net/net_processing.h"
#include "net/net_processing_getdata.h"
#include "net/net_processing_miniblocks.h"
#include "net/net_processing_send.h"
#include "net/net_processing_misbehaviour.h"
#include "net/net_processing_state.h"
#include "net/netbase.h"
#include "net/netmessagemaker.h"
#include "types/chainparams.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <cassert>
#include <cstring>
#include <ios>

// Ties the peer logic to the connection manager's signals and takes received messages through
// their checks. InitializeNode creates the CNodeState that later steps look up, and FinalizeNode
// removes it with its share of the global counters. In between, ProcessMessages works off waiting
// "getdata" entries, takes one message from the queue, checks start bytes, header and checksum,
// and runs ProcessMessage inside CallMessageHandler, so that an exception ends the message and not
// the thread. Queued rejects and a pending ban come last, under cs_main.
PeerLogicValidation::PeerLogicValidation(CConnman* connmanIn) : pConnman(connmanIn)
{
    // Sized for 120000 entries at a false positive rate of one in a million; reset drops an
    // earlier filter, so a new object starts with an empty one.
    recentRejects.reset(new CRollingBloomFilter(120000, 0.000001));
}

void RegisterNodeSignals(CNodeSignals& nodeSignals)
{
    nodeSignals.ProcessMessages.connect(&ProcessMessages);
    nodeSignals.SendMessages.connect(&SendMessages);
    nodeSignals.InitializeNode.connect(&InitializeNode);
    nodeSignals.FinalizeNode.connect(&FinalizeNode);
}

// Has to mirror RegisterNodeSignals: a slot connected there and not taken off here would go on
// being called.
void UnregisterNodeSignals(CNodeSignals& nodeSignals)
{
    nodeSignals.ProcessMessages.disconnect(&ProcessMessages);
    nodeSignals.SendMessages.disconnect(&SendMessages);
    nodeSignals.InitializeNode.disconnect(&InitializeNode);
    nodeSignals.FinalizeNode.disconnect(&FinalizeNode);
}

void PushNodeVersion(CNode* pnode, CConnman& connman, int64_t nTime)
{
    const ServiceFlags nLocalNodeServices = pnode->GetLocalServices();
    const uint64_t nonce = pnode->GetLocalNonce();
    const int nNodeStartingHeight = pnode->GetMyStartingHeight();
    const NodeId nodeid = pnode->GetId();
    const CAddress addr = pnode->addr;

    // An address the peer cannot be reached at tells it nothing.
    const CAddress addrYou =
        (addr.IsRoutable() && !IsProxy(addr) ? addr : CAddress(CService(), addr.nServices));
    // The address part is left an empty CService; just the service bits say something about this
    // node.
    const CAddress addrMe = CAddress(CService(), nLocalNodeServices);

    // Sent in the INIT_PROTO_VERSION format, as no common version is settled before the "version"
    // messages are exchanged.
    connman.PushMessage(pnode, CNetMsgMaker(INIT_PROTO_VERSION)
                                   .Make(NetMsgType::VERSION, PROTOCOL_VERSION, static_cast<uint64_t>(nLocalNodeServices),
                                         nTime, addrYou, addrMe, nonce, strSubVersion, nNodeStartingHeight,
                                         ::fRelayTxes));

    if (fLogIPs) {
        LogPrint("net", "send version message: version %d, blocks=%d, us=%s, them=%s, peer=%d\n", PROTOCOL_VERSION,
                 nNodeStartingHeight, addrMe.ToString(), addrYou.ToString(), nodeid);
    } else {
        LogPrint("net", "send version message: version %d, blocks=%d, us=%s, peer=%d\n", PROTOCOL_VERSION,
                 nNodeStartingHeight, addrMe.ToString(), nodeid);
    }
}

void InitializeNode(CNode* pnode, CConnman& connman)
{
    const CAddress addr = pnode->addr;
    const std::string strAddrName = pnode->GetAddrName();
    const NodeId nodeid = pnode->GetId();
    {
        LOCK(cs_main);
        // The record is built in place inside the map from the address and the name, so no
        // CNodeState has to be copied or moved.
        mapNodeState.emplace(std::piecewise_construct, std::forward_as_tuple(nodeid),
                             std::forward_as_tuple(addr, strAddrName));
    }
    // Comes after the insert, so the record exists before the peer can answer, and outside
    // cs_main, which queuing the message does not need.
    if (!pnode->fInbound) PushNodeVersion(pnode, connman, GetTime());
}

void FinalizeNode(NodeId nodeid, bool& fUpdateConnectionTime)
{
    fUpdateConnectionTime = false;
    LOCK(cs_main);
    CNodeState* state = FindNodeState(nodeid);
    assert(state != nullptr);

    // Gives back the place SendMessages took. Without this nSyncStarted would stay above zero, and
    // while the best header is old no other peer would be chosen for headers sync.
    if (state->fHeaderSyncStarted) nSyncStarted--;
    if (state->nMisbehaviorScore == 0 && state->fConnectedOutbound) fUpdateConnectionTime = true;
    // Frees these blocks for other peers: the download search passes over any hash that is still
    // in mapBlocksInFlight.
    for (const QueuedBlock& entry : state->lBlocksInFlight) mapBlocksInFlight.erase(entry.hashRequested);
    EraseOrphansFor(nodeid);
    ForgetCertificateAsker(nodeid);
    ForgetMiniBlockRequests(nodeid);
    nPreferredDownload -= state->fPreferredPeer;
    // The comparison counts as 0 or 1: a peer with five such blocks still takes one off, since the
    // counter counts peers and not blocks.
    nPeersWithValidatedDownloads -= (state->nBlocksRequestedValidHeaders != 0);
    assert(nPeersWithValidatedDownloads >= 0);

    // Has to come after the last use of state, which points into this map.
    mapNodeState.erase(nodeid);

    if (mapNodeState.empty()) {
        // Every record is gone, so nothing can be in flight or counted.
        assert(mapBlocksInFlight.empty());
        assert(nPreferredDownload == 0);
        assert(nPeersWithValidatedDownloads == 0);
    }
}

bool CallMessageHandler(CNode* pfrom, const std::string& strCommand, unsigned int nMessageSize, CConnman& connman,
                        const std::function<bool()>& handler)
{
    // The order of the handlers matters: std::ios_base::failure derives from std::exception, so it
    // is caught first, or a malformed message would get no "reject".
    try {
        return handler();
    } catch (const std::ios_base::failure& e) {
        connman.PushMessage(pfrom, CNetMsgMaker(INIT_PROTO_VERSION)
                                       .Make(NetMsgType::REJECT, strCommand, static_cast<unsigned char>(REJECT_MALFORMED),
                                             std::string("error parsing message")));
        const std::string strWhat = e.what();
        // Stream failures are told apart by their text alone: a short payload or a bad size gets a
        // plain log line, any other text goes to PrintExceptionContinue.
        if (strWhat.find("end of data") != std::string::npos) {
            LogPrintf("%s(%s, %u bytes): Exception '%s' caught, normally caused by a message being shorter than its "
                      "stated length\n",
                      "ProcessMessages", SanitizeString(strCommand), nMessageSize, strWhat);
        } else if (strWhat.find("size too large") != std::string::npos ||
                   strWhat.find("non-canonical ReadCompactSize()") != std::string::npos) {
            LogPrintf("%s(%s, %u bytes): Exception '%s' caught\n", "ProcessMessages", SanitizeString(strCommand),
                      nMessageSize, strWhat);
        } else {
            PrintExceptionContinue(&e, "ProcessMessages()");
        }
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "ProcessMessages()");
    } catch (...) {
        PrintExceptionContinue(nullptr, "ProcessMessages()");
    }
    return false;
}

bool ProcessMessages(CNode* pfrom, CConnman& connman, const std::atomic<bool>& interruptMsgProc)
{
    const CChainParams& chainparams = Params();

    ResendCertificateNoAnswer(pfrom, connman, false);
    // Requests left over from earlier calls are served before a new message is taken.
    if (!pfrom->vRecvGetData.empty()) ProcessGetData(pfrom, chainparams.Consensus(), connman, interruptMsgProc);
    if (!pfrom->vRecvGetMiniData.empty()) ProcessGetMiniData(pfrom, chainparams.Consensus(), connman, interruptMsgProc);

    if (pfrom->fDisconnect) return false;
    // Answers to "getdata" keep their order ahead of any further message.
    if (!pfrom->vRecvGetData.empty()) return true;
    // A paused sender gets no new message handled, as the answers would add to what already waits
    // to be sent.
    if (pfrom->fPauseSend) return false;

    std::list<CNetMessage> msgs;
    bool fMoreWork = false;
    {
        LOCK(pfrom->cs_vProcessMsg);
        if (!pfrom->vProcessMsg.empty()) {
            // splice moves the list node without copying the payload, so the queue's lock is held
            // briefly and the message is handled after it is released.
            msgs.splice(msgs.begin(), pfrom->vProcessMsg, pfrom->vProcessMsg.begin());
            // Header bytes count too: a payload of 100 bytes takes off 100 + HEADER_SIZE. The
            // pause is then worked out anew, so receiving can resume once the queue is down to the
            // limit.
            pfrom->nProcessQueueSize -= msgs.front().hdr.nMessageSize + CMessageHeader::HEADER_SIZE;
            pfrom->fPauseRecv = pfrom->nProcessQueueSize > connman.GetReceiveFloodSize();
            fMoreWork = !pfrom->vProcessMsg.empty();
        }
    }
    // The approval the last message brought is taken up without waiting for
    // a further message of some peer.
    if (msgs.empty()) return TakeUpApprovedWithoutMessage(pfrom, chainparams, connman);
    // msg and the references taken from it below point into the local list, which keeps the
    // message alive until the function returns.
    CNetMessage& msg(msgs.front());
    msg.hdrbuf.SetVersion(pfrom->GetRecvVersion());
    msg.vRecv.SetVersion(pfrom->GetRecvVersion());

    if (std::memcmp(msg.hdr.pchMessageStart, chainparams.MessageStart(), CMessageHeader::MESSAGE_START_SIZE) != 0) {
        LogPrintf("PROCESSMESSAGE: INVALID MESSAGESTART %s peer=%d\n", SanitizeString(msg.hdr.GetCommand()),
                  pfrom->GetId());
        // Wrong start bytes mean the framing of the stream is lost, so the peer goes; a bad header
        // or checksum below costs just the one message.
        pfrom->fDisconnect = true;
        return false;
    }

    const CMessageHeader& hdr = msg.hdr;
    if (!hdr.IsValid(chainparams.MessageStart())) {
        // Any peer can send these at will: "net" lines, as the others it causes.
        LogPrint("net", "PROCESSMESSAGE: ERRORS IN HEADER %s peer=%d\n", SanitizeString(hdr.GetCommand()), pfrom->GetId());
        return fMoreWork;
    }
    const std::string strCommand = hdr.GetCommand();
    const unsigned int nMessageSize = hdr.nMessageSize;

    const uint256& hash = msg.GetMessageHash();
    // The header carries just the first CHECKSUM_SIZE bytes of the hash, so no more than these are
    // compared.
    if (std::memcmp(hash.begin(), hdr.pchChecksum, CMessageHeader::CHECKSUM_SIZE) != 0) {
        LogPrint("net", "%s(%s, %u bytes): CHECKSUM ERROR expected %s was %s\n", __func__, SanitizeString(strCommand),
                  nMessageSize, HexStr(hash.begin(), hash.begin() + CMessageHeader::CHECKSUM_SIZE),
                  HexStr(hdr.pchChecksum, hdr.pchChecksum + CMessageHeader::CHECKSUM_SIZE));
        return fMoreWork;
    }

    CDataStream& vRecv = msg.vRecv;
    const bool fRet = CallMessageHandler(pfrom, strCommand, nMessageSize, connman, [&] {
        return ProcessMessage(pfrom, strCommand, vRecv, msg.nTime, chainparams, connman, interruptMsgProc);
    });
    if (interruptMsgProc) return false;
    // fMoreWork was set before the handler ran, and the handler may have left "getdata" entries
    // waiting: they need another call even when the queue is empty.
    if (!pfrom->vRecvGetData.empty()) fMoreWork = true;

    if (!fRet) {
        LogPrint("net", "%s(%s, %u bytes) FAILED peer=%d\n", __func__, SanitizeString(strCommand), nMessageSize,
                  pfrom->GetId());
    }

    LOCK(cs_main);
    // The result is not needed: a disconnect set here is noticed through fDisconnect at the next
    // call.
    SendRejectsAndCheckIfBanned(pfrom, connman);
    return fMoreWork;
}
