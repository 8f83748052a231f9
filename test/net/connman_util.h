// Helpers of the connection-manager tests: a manager that lets a test add
// peers and reach the protected steps, an echo handler standing in for the
// peer logic, and python3 code that frames peer messages on its own.
#ifndef TAVRIN_TEST_NET_CONNMAN_UTIL_H
#define TAVRIN_TEST_NET_CONNMAN_UTIL_H

#include "net/net.h"

#include <sys/socket.h>

#include <atomic>
#include <string>

namespace test {

class TestConnman : public CConnman
{
public:
    TestConnman() : CConnman(0x1337, 0x1338) {}

    using CConnman::AttemptToEvictConnection;
    using CConnman::DeleteNode;
    using CConnman::DumpData;
    using CConnman::GetNewNodeId;
    using CConnman::InactivityCheck;
    using CConnman::RecordBytesSent;
    using CConnman::SocketSendData;

    /** A node on `fd` (or none) joining the list as the accept path would,
     *  offered the local services given. */
    CNode* AddTestNode(const CAddress& addr, bool fInbound, SOCKET fd = INVALID_SOCKET,
                       ServiceFlags nLocalServicesIn = NODE_NONE)
    {
        CNode* pnode = new CNode(GetNewNodeId(), nLocalServicesIn, 0, fd, addr, CalculateKeyedNetGroup(addr), 0, "",
                                 fInbound);
        pnode->AddRef();
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
        return pnode;
    }

    size_t ListenSocketCount() const { return vhListenSocket.size(); }
    size_t DisconnectedCount() const { return vNodesDisconnected.size(); }
    bool HaveSemaphores() const { return semOutbound || semAddnode; }
    CAddrMan& AddrMan() { return addrman; }

    /** Runs f over the node list under its lock. */
    template <typename F>
    void WithNodes(F f)
    {
        LOCK(cs_vNodes);
        f(vNodes);
    }
};

/** Takes every queued message, lowers the queue size, recomputes the pause
 *  flag and answers "ping" with "pong" of the same payload. */
inline bool EchoProcessMessages(CNode* pnode, CConnman& connman, std::atomic<bool>& interrupt)
{
    std::list<CNetMessage> msgs;
    {
        LOCK(pnode->cs_vProcessMsg);
        msgs.swap(pnode->vProcessMsg);
        pnode->nProcessQueueSize = 0;
        pnode->fPauseRecv = false;
    }
    for (CNetMessage& msg : msgs) {
        if (interrupt) return false;
        if (msg.hdr.GetCommand() != NetMsgType::PING) continue;
        CSerializedNetMsg reply;
        reply.command = NetMsgType::PONG;
        reply.data.assign(msg.vRecv.begin(), msg.vRecv.end());
        connman.PushMessage(pnode, std::move(reply));
    }
    return false;
}

/** Connects the echo handler for the life of the object. */
class EchoHandler
{
public:
    EchoHandler() : conn(GetNodeSignals().ProcessMessages.connect(&EchoProcessMessages)) {}

private:
    boost::signals2::scoped_connection conn;
};

/** python3: msg(cmd, payload) frames one message for regtest. */
const char* const PY_FRAME = R"PY(
import hashlib, struct, sys, socket, time, random
MAGIC = bytes.fromhex('fabfb5da')
def dsha(b): return hashlib.sha256(hashlib.sha256(b).digest()).digest()
def msg(cmd, payload=b''):
    c = cmd.encode() if isinstance(cmd, str) else cmd
    return MAGIC + c.ljust(12, b'\0') + struct.pack('<I', len(payload)) + dsha(payload)[:4] + payload
def read_msg(s):
    def exact(n):
        b = b''
        while len(b) < n:
            r = s.recv(n - len(b))
            if not r: raise EOFError
            b += r
        return b
    h = exact(24)
    n = struct.unpack('<I', h[16:20])[0]
    p = exact(n)
    assert h[:4] == MAGIC and h[20:24] == dsha(p)[:4]
    return h[4:16].rstrip(b'\0').decode(), p
)PY";

} // namespace test

#endif
