// The set-up of the peer-logic tests: regtest, a test connection manager with
// its buffers sized but no threads, socket-less peers that have a peer-logic
// record, received messages queued as the socket thread queues them, and the
// messages the peer logic queued for sending read back. One thread.
#ifndef TAVRIN_TEST_NET_PEERLOGIC_ENV_H
#define TAVRIN_TEST_NET_PEERLOGIC_ENV_H

#include "net/net_processing_receive.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"

#include "connman_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace test {

/** A message as the peer logic queued it: command and payload. */
typedef std::pair<std::string, std::vector<unsigned char>> SentMsg;

class PeerLogicEnv
{
public:
    PeerLogicEnv()
    {
        SelectParams(CBaseChainParams::REGTEST);
        CConnman::Options options;
        options.nSendBufferMaxSize = 1000 * 1000;
        options.nReceiveFloodSize = 5000;
        connman.Init(options);
    }

    ~PeerLogicEnv()
    {
        for (NodeId id : vIds) {
            bool fUpdate = false;
            FinalizeNode(id, fUpdate);
        }
    }

    /** A socket-less peer with its record, offered nLocalServices; an
     *  outbound one queues its "version". */
    CNode* AddPeer(bool fInbound = true, const std::string& strAddr = "127.0.0.1:18444",
                   ServiceFlags nLocalServices = NODE_NONE)
    {
        CNode* pnode = connman.AddTestNode(CAddress(LookupNumeric(strAddr.c_str()), NODE_NONE), fInbound,
                                           INVALID_SOCKET, nLocalServices);
        InitializeNode(pnode, connman);
        vIds.push_back(pnode->GetId());
        return pnode;
    }

    /** Forgets the peer's record now (as the manager does when it deletes the peer). */
    bool Finalize(CNode* pnode)
    {
        bool fUpdate = false;
        FinalizeNode(pnode->GetId(), fUpdate);
        vIds.erase(std::find(vIds.begin(), vIds.end(), pnode->GetId()));
        return fUpdate;
    }

    /** Marks the peer as through the handshake at a version. */
    static void Handshake(CNode* pnode, int nVersion = PROTOCOL_VERSION)
    {
        pnode->nVersion = nVersion;
        pnode->SetRecvVersion(nVersion);
        pnode->fSuccessfullyConnected = true;
    }

    /** The framed bytes of a message for the selected network. */
    static std::vector<char> Frame(const std::string& strCommand, const std::vector<unsigned char>& payload)
    {
        CMessageHeader hdr(Params().MessageStart(), strCommand.c_str(), payload.size());
        const uint256 h = Hash(payload.begin(), payload.end());
        std::memcpy(hdr.pchChecksum, h.begin(), CMessageHeader::CHECKSUM_SIZE);
        CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
        ss << hdr;
        std::vector<char> out(ss.begin(), ss.end());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }

    /** Frames bytes as received and queues the complete messages for processing. */
    void Receive(CNode* pnode, const std::vector<char>& bytes)
    {
        bool fComplete = false;
        ASSERT_TRUE(pnode->ReceiveMsgBytes(bytes.data(), bytes.size(), fComplete));
        std::list<CNetMessage>& vRecvMsg = const_cast<std::list<CNetMessage>&>(pnode->GetRecvMsgs());
        auto it = vRecvMsg.begin();
        size_t nSizeAdded = 0;
        for (; it != vRecvMsg.end() && it->complete(); ++it) nSizeAdded += it->hdr.nMessageSize + CMessageHeader::HEADER_SIZE;
        LOCK(pnode->cs_vProcessMsg);
        pnode->vProcessMsg.splice(pnode->vProcessMsg.end(), vRecvMsg, vRecvMsg.begin(), it);
        pnode->nProcessQueueSize += nSizeAdded;
        pnode->fPauseRecv = pnode->nProcessQueueSize > connman.GetReceiveFloodSize();
    }

    void Receive(CNode* pnode, const std::string& strCommand, const std::vector<unsigned char>& payload = {})
    {
        Receive(pnode, Frame(strCommand, payload));
    }

    /** Takes the messages queued for sending to the peer, in order. */
    static std::vector<SentMsg> TakeSent(CNode* pnode)
    {
        std::vector<SentMsg> vMsgs;
        LOCK(pnode->cs_vSend);
        for (auto it = pnode->vSendMsg.begin(); it != pnode->vSendMsg.end(); ++it) {
            CDataStream ss(it->begin(), it->end(), STREAM_NETWORK, INIT_PROTO_VERSION);
            CMessageHeader hdr(Params().MessageStart());
            ss >> hdr;
            std::vector<unsigned char> payload;
            if (hdr.nMessageSize != 0) payload = *++it;
            vMsgs.emplace_back(hdr.GetCommand(), payload);
        }
        pnode->vSendMsg.clear();
        pnode->nSendSize = 0;
        return vMsgs;
    }

    TestConnman connman;

private:
    std::vector<NodeId> vIds;
};

} // namespace test

#endif
