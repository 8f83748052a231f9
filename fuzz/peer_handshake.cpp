// One "version" payload from the input through a fresh inbound peer (offered
// services the input chooses), its "verack", then the rest of the input as
// messages of the now fully connected peer, each through the handler step of
// the receive loop. No abort; a "version" not taken is reported as a failure,
// the versions the handshake settled stay put and the address queue stays
// within its bound.
#include "base/utiltime.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_state.h"
#include "support/input.h"
#include "support/peerlogic_fixture.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_peer_handshake {

namespace {

bool Handle(CNode& node, const std::string& strCommand, const std::vector<unsigned char>& vPayload, CConnman& connman)
{
    static std::atomic<bool> interrupt(false);
    CDataStream vRecv(vPayload.begin(), vPayload.end(), STREAM_NETWORK, node.GetRecvVersion());
    const bool fRet = CallMessageHandler(&node, strCommand, vPayload.size(), connman, [&] {
        return ProcessMessage(&node, strCommand, vRecv, GetTimeMicros(), Params(), connman, interrupt);
    });
    LOCK(node.cs_vSend);
    node.vSendMsg.clear();
    node.nSendSize = 0;
    return fRet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CConnman& connman = PeerLogicFuzzConnman();
    CFuzzInput input(data, size);
    const std::vector<std::string>& vCommands = getAllNetMessageTypes();

    const ServiceFlags nLocal =
        static_cast<ServiceFlags>(input.Integral<uint8_t>() & (NODE_NETWORK | NODE_BLOOM | NODE_WITNESS));
    CNode node(0, nLocal, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true);
    InitializeNode(&node, connman);

    const std::vector<unsigned char> vVersion = input.Bytes(input.Integral<uint8_t>());
    const bool fVersion = Handle(node, NetMsgType::VERSION, vVersion, connman);
    if (node.nVersion == 0) {
        // Refused or unreadable: a failure, and nothing of the peer was taken.
        assert(!fVersion);
        assert(node.GetRecvVersion() == INIT_PROTO_VERSION);
    } else if (!node.fDisconnect) {
        Handle(node, NetMsgType::VERACK, {}, connman);
        assert(node.fSuccessfullyConnected);
        const int nVersion = node.nVersion;
        const int nSendVersion = node.GetSendVersion();
        assert(nSendVersion == std::min(nVersion, PROTOCOL_VERSION));
        assert(node.GetRecvVersion() == nSendVersion);

        for (int nMessages = 0; !input.empty() && nMessages < 64 && !node.fDisconnect; nMessages++) {
            const uint8_t nChoice = input.Integral<uint8_t>();
            const std::string strCommand =
                nChoice < vCommands.size() ? vCommands[nChoice] : input.String().substr(0, CMessageHeader::COMMAND_SIZE);
            Handle(node, strCommand, input.Bytes(input.Integral<uint16_t>() % 4096), connman);
            assert(node.nVersion == nVersion);
            assert(node.GetSendVersion() == nSendVersion);
            assert(node.vAddrToSend.size() <= MAX_ADDR_TO_SEND);
        }
    }

    bool fUpdate = false;
    FinalizeNode(node.GetId(), fUpdate);
    return 0;
}

} // namespace fuzz_peer_handshake
