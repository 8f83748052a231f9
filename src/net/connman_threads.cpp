// The socket thread ("net": polling, accepting, reading, writing, inactivity
// rules, deleting peers), the message thread ("msghand"), inbound eviction and
// the opening of listening sockets.
#include "net/net.h"

#include "base/logging.h"
#include "base/translation.h"
#include "base/utiltime.h"
#include "validation/ui_interface.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

/** Poll time-out of the socket thread, milliseconds. */
const int SOCKET_POLL_TIMEOUT_MS = 50;
/** Longest wait of the message thread, milliseconds. */
const int MESSAGE_HANDLER_WAIT_MS = 100;
/** Peers below this version get the longer receive limit. */
const int OLD_PEER_VERSION = 60001;

// Puts the slowest first, so that ProtectLast spares the peers with the lowest ping.
bool ReverseCompareNodeMinPingTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    return a.nMinPingUsecTime > b.nMinPingUsecTime;
}

// Puts the youngest first, so that the longest connected are spared. SelectNodeToEvict also relies
// on this order when it groups the rest.
bool ReverseCompareNodeTimeConnected(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    return a.nTimeConnected > b.nTimeConnected;
}

bool CompareNetGroupKeyed(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    // The key has no meaning as a rank. Sorting by it just picks net groups in an order that
    // outsiders can't predict without the key.
    return a.nKeyedNetGroup < b.nKeyedNetGroup;
}

bool CompareNodeBlockTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    // The most recent block providers sort last and are protected.
    if (a.nLastBlockTime != b.nLastBlockTime) return a.nLastBlockTime < b.nLastBlockTime;
    // On equal times a peer with the relevant services sorts later and is kept, then the one
    // connected longer.
    if (a.fRelevantServices != b.fRelevantServices) return b.fRelevantServices;
    return a.nTimeConnected > b.nTimeConnected;
}

bool CompareNodeTXTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    // The most recent transaction providers sort last and are protected.
    if (a.nLastTXTime != b.nLastTXTime) return a.nLastTXTime < b.nLastTXTime;
    if (a.fRelayTxes != b.fRelayTxes) return b.fRelayTxes;
    // The operands are the other way round here: a peer with a filter sorts first and so is the
    // less protected.
    if (a.fBloomFilter != b.fBloomFilter) return a.fBloomFilter;
    return a.nTimeConnected > b.nTimeConnected;
}

/** Sorts by the comparison and drops the last min(n, size) candidates. */
template <typename Compare>
void ProtectLast(std::vector<NodeEvictionCandidate>& v, Compare comp, size_t n)
{
    std::sort(v.begin(), v.end(), comp);
    // With fewer candidates than n all are dropped: 3 candidates and n = 4 leave an empty list,
    // which the caller tests for.
    v.erase(v.end() - std::min(n, v.size()), v.end());
}

} // namespace

// Returns a peer only if one is left after all protections. The fixed ones take 4 + 8 + 4 + 4 =
// 20, so up to 20 candidates give no result. Of 30, 10 remain, half of them are spared for their
// age, and the victim comes from the last 5.
std::optional<NodeId> SelectNodeToEvict(std::vector<NodeEvictionCandidate> vEvictionCandidates)
{
    if (vEvictionCandidates.empty()) return std::nullopt;

    // Each protection keeps peers an attacker can hardly imitate: distinct
    // net groups, low latency, recent useful transactions and blocks, age.
    ProtectLast(vEvictionCandidates, CompareNetGroupKeyed, 4);
    if (vEvictionCandidates.empty()) return std::nullopt;
    ProtectLast(vEvictionCandidates, ReverseCompareNodeMinPingTime, 8);
    if (vEvictionCandidates.empty()) return std::nullopt;
    ProtectLast(vEvictionCandidates, CompareNodeTXTime, 4);
    if (vEvictionCandidates.empty()) return std::nullopt;
    ProtectLast(vEvictionCandidates, CompareNodeBlockTime, 4);
    if (vEvictionCandidates.empty()) return std::nullopt;
    // The half is rounded down, so a single remaining candidate is not protected and can be
    // evicted.
    ProtectLast(vEvictionCandidates, ReverseCompareNodeTimeConnected, vEvictionCandidates.size() / 2);
    if (vEvictionCandidates.empty()) return std::nullopt;

    // The group with the most members, youngest first; on a tie the group
    // whose youngest member connected last.
    uint64_t naMostConnections = 0;
    unsigned int nMostConnections = 0;
    int64_t nMostConnectionsTime = 0;
    std::map<uint64_t, std::vector<NodeEvictionCandidate>> mapNetGroupNodes;
    for (const NodeEvictionCandidate& node : vEvictionCandidates) {
        std::vector<NodeEvictionCandidate>& group = mapNetGroupNodes[node.nKeyedNetGroup];
        group.push_back(node);
        // The candidates are still sorted youngest first by the last protection, so the first
        // member of a group is its youngest.
        const int64_t grouptime = group[0].nTimeConnected;
        // Example with times: group B has 120 and 80, group A has 100 and 90. The order is B, A,
        // A, B. B leads with one member, A takes over with two, then B draws level and wins, as
        // 120 is later than 100. The peer connected at 120 is chosen.
        if (group.size() > nMostConnections || (group.size() == nMostConnections && grouptime > nMostConnectionsTime)) {
            nMostConnections = group.size();
            nMostConnectionsTime = grouptime;
            naMostConnections = node.nKeyedNetGroup;
        }
    }
    return mapNetGroupNodes[naMostConnections].front().id;
}

// Only marks the victim. SocketHandlerPass closes it at the start of its next pass, so the inbound
// count can exceed the limit for a short while.
bool CConnman::AttemptToEvictConnection()
{
    std::vector<NodeEvictionCandidate> vEvictionCandidates;
    {
        LOCK(cs_vNodes);
        for (CNode* node : vNodes) {
            // Peers already marked are left out, so a second eviction in the same pass picks
            // another one. Outbound and whitelisted peers are never candidates.
            if (node->fWhitelisted || !node->fInbound || node->fDisconnect) continue;
            bool fBloomFilter;
            bool fPeerRelayTxes;
            {
                LOCK(node->cs_filter);
                fBloomFilter = node->pfilter != nullptr;
                fPeerRelayTxes = node->fRelayTxes;
            }
            NodeEvictionCandidate candidate = {node->id, node->nTimeConnected, node->nMinPingUsecTime,
                                               node->nLastBlockTime, node->nLastTXTime,
                                               (node->nServices & nRelevantServices) == nRelevantServices,
                                               fPeerRelayTxes, fBloomFilter, node->addr, node->nKeyedNetGroup};
            vEvictionCandidates.push_back(candidate);
        }
    }
    const std::optional<NodeId> evict = SelectNodeToEvict(std::move(vEvictionCandidates));
    if (!evict) return false;
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        // The choice was made without the lock, so the node is looked up again by id. If it has
        // gone, the caller is told that nothing was evicted.
        if (pnode->GetId() == *evict) {
            pnode->fDisconnect = true;
            return true;
        }
    }
    return false;
}

// Takes a single connection per call. If more are waiting, the next poll reports the listening
// socket again.
void CConnman::AcceptConnection(const ListenSocket& hListenSocket)
{
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    // Linux's accept does not pass on non-blocking mode: ask for it, or a
    // peer that stops reading would block the thread that sends to it.
    SOCKET hSocket = accept4(hListenSocket.socket, reinterpret_cast<struct sockaddr*>(&sockaddr), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    CAddress addr;
    int nInbound = 0;
    // Slots for outbound and feeler connections are kept free: 125 in total with 8 outbound and 1
    // feeler leaves 116. With small totals it can be zero or less, and then each newcomer needs an
    // eviction.
    const int nMaxInbound = nMaxConnections - (nMaxOutbound + nMaxFeeler);

    if (hSocket != INVALID_SOCKET) {
        if (!addr.SetSockAddr(reinterpret_cast<const struct sockaddr*>(&sockaddr))) {
            LogPrintf("Warning: Unknown socket family\n");
        }
    }

    const bool whitelisted = hListenSocket.whitelisted || IsWhitelistedRange(addr);
    {
        LOCK(cs_vNodes);
        for (const CNode* pnode : vNodes) {
            if (pnode->fInbound) nInbound++;
        }
    }

    if (hSocket == INVALID_SOCKET) {
        const int nErr = errno;
        if (nErr == EMFILE || nErr == ENFILE || nErr == ENOBUFS || nErr == ENOMEM) {
            // The connection waits in the backlog until a descriptor frees.
            const int64_t nNow = GetMonotonicTimeMillis();
            // Each failure renews the time, so a lasting shortage is logged once, and again only
            // after a minute without failures. A negative time means that none has happened yet.
            if (nLastAcceptFailureMs < 0 || nNow - nLastAcceptFailureMs >= 60 * 1000) {
                LogPrintf("socket error accept failed: %s\n", NetworkErrorString(nErr));
            }
            nLastAcceptFailureMs = nNow;
            // The waiting connection would make poll return at once on every pass, so the
            // listening sockets are left out of the next one.
            fSkipListenPass = true;
        } else if (nErr != EWOULDBLOCK && nErr != EAGAIN) {
            // A client can cause these at will (a connection reset before it
            // was taken): a "net" line, as the refused connections' are.
            LogPrint("net", "socket error accept failed: %s\n", NetworkErrorString(nErr));
        }
        return;
    }

    if (!fNetworkActive) {
        LogPrint("net", "connection from %s dropped: not accepting new connections\n", addr.ToString());
        CloseSocket(hSocket);
        return;
    }

    int set = 1;
    // Small messages go out at once instead of being held back to be merged with later data.
    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &set, sizeof(set));

    // Whitelisting outranks a ban, but not the connection limit below.
    if (IsBanned(addr) && !whitelisted) {
        LogPrint("net", "connection from %s dropped (banned)\n", addr.ToString());
        CloseSocket(hSocket);
        return;
    }

    if (nInbound >= nMaxInbound) {
        if (!AttemptToEvictConnection()) {
            LogPrint("net", "failed to find an eviction candidate - connection dropped (full)\n");
            CloseSocket(hSocket);
            return;
        }
    }

    const NodeId id = GetNewNodeId();
    const uint64_t nonce = GetDeterministicRandomizer(RANDOMIZER_ID_LOCALHOSTNONCE).Write(id).Finalize();
    CNode* pnode = new CNode(id, nLocalServices, GetBestHeight(), hSocket, addr, CalculateKeyedNetGroup(addr), nonce, "",
                             true);
    pnode->AddRef();
    // The mark and the handlers' state are set before the node is listed, because from then on the
    // message thread can pick it up.
    pnode->fWhitelisted = whitelisted;
    GetNodeSignals().InitializeNode(pnode, *this);

    LogPrint("net", "connection from %s accepted\n", addr.ToString());
    {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
    }
}

// Marks a silent or stuck peer for the next pass to drop. Connection, send and receive times are
// in seconds, but the ping times are in microseconds.
void CConnman::InactivityCheck(CNode* pnode)
{
    const int64_t nTime = GetSystemTimeInSeconds();
    // New peers get a grace time, so the tests for a missing first message and an unfinished
    // handshake don't hit them too early.
    if (nTime - pnode->nTimeConnected <= INACTIVITY_GRACE_TIME) return;

    if (pnode->nLastRecv == 0 || pnode->nLastSend == 0) {
        LogPrint("net", "socket no message in first 60 seconds, %d %d from %d\n", pnode->nLastRecv != 0,
                 pnode->nLastSend != 0, pnode->id);
        pnode->fDisconnect = true;
    } else if (nTime - pnode->nLastSend > TIMEOUT_INTERVAL) {
        LogPrintf("socket sending timeout: %is\n", nTime - pnode->nLastSend);
        pnode->fDisconnect = true;
    } else if (nTime - pnode->nLastRecv >
               (pnode->nVersion >= OLD_PEER_VERSION ? TIMEOUT_INTERVAL : TIMEOUT_INTERVAL_OLD_PEER)) {
        LogPrintf("socket receive timeout: %is\n", nTime - pnode->nLastRecv);
        pnode->fDisconnect = true;
    } else if (pnode->nPingNonceSent && pnode->nPingUsecStart + PING_TIMEOUT_MICROS < GetTimeMicros()) {
        LogPrintf("ping timeout: %fs\n", 0.000001 * (GetTimeMicros() - pnode->nPingUsecStart));
        pnode->fDisconnect = true;
    } else if (!pnode->fSuccessfullyConnected) {
        // Reached when data flowed both ways and no time-out applied, yet the handshake was not
        // completed within the grace time.
        LogPrintf("version handshake timeout from %d\n", pnode->id);
        pnode->fDisconnect = true;
    }
}

// One round of the socket thread: remove marked peers, delete the released ones, poll, accept,
// then read and write. False means that the thread should end. The caller keeps the node count
// between rounds so that the interface is told only of changes.
bool CConnman::SocketHandlerPass(unsigned int& nPrevNodeCount)
{
    // Drop the peers marked for disconnection.
    {
        LOCK(cs_vNodes);
        // Iterates over a copy, because the loop erases from vNodes itself.
        const std::vector<CNode*> vNodesCopy = vNodes;
        for (CNode* pnode : vNodesCopy) {
            if (!pnode->fDisconnect) continue;
            vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
            pnode->grantOutbound.GiveBack();
            pnode->CloseSocketDisconnect();
            // Gives up the reference taken at creation. The message thread may still hold its own,
            // so the node moves to a second list and is not deleted yet. No new references arise
            // through vNodes, which no longer has it.
            pnode->Release();
            vNodesDisconnected.push_back(pnode);
        }
    }
    // Delete the released ones whose locks are free.
    {
        const std::list<CNode*> vNodesDisconnectedCopy = vNodesDisconnected;
        for (CNode* pnode : vNodesDisconnectedCopy) {
            if (pnode->GetRefCount() > 0) continue;
            bool fDelete = false;
            {
                // A lock in use means that somebody is still working with the node. It is tried,
                // not waited for, so one busy peer can't stall all sockets; the next pass tries
                // again.
                TRY_LOCK(pnode->cs_inventory, lockInv);
                if (lockInv) {
                    TRY_LOCK(pnode->cs_vSend, lockSend);
                    if (lockSend) fDelete = true;
                }
            }
            // Deletes only after the block above has released both locks, since they are members
            // of the node.
            if (fDelete) {
                vNodesDisconnected.remove(pnode);
                DeleteNode(pnode);
            }
        }
    }
    size_t vNodesSize;
    {
        LOCK(cs_vNodes);
        vNodesSize = vNodes.size();
    }
    if (vNodesSize != nPrevNodeCount) {
        nPrevNodeCount = vNodesSize;
        if (clientInterface) clientInterface->NotifyNumConnectionsChanged(nPrevNodeCount);
    }

    // Which sockets to wait for: a peer with queued data only for writing, so
    // that a peer that does not read does not make us buffer more of its
    // data; otherwise for reading unless its processing queue is full.
    std::vector<pollfd> vPollFds;
    if (!fSkipListenPass) {
        for (const ListenSocket& hListenSocket : vhListenSocket) {
            vPollFds.push_back(pollfd{hListenSocket.socket, POLLIN, 0});
        }
    }
    fSkipListenPass = false;
    // The listening sockets come first and in the order of vhListenSocket, so an index below this
    // number fits both lists. It is 0 when they were left out.
    const size_t nListenFds = vPollFds.size();
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes) {
            const bool select_recv = !pnode->fPauseRecv;
            bool select_send;
            {
                // Each of the two node locks is held on its own and briefly, here only to look at
                // the queue.
                LOCK(pnode->cs_vSend);
                select_send = !pnode->vSendMsg.empty();
            }
            LOCK(pnode->cs_hSocket);
            if (pnode->hSocket == INVALID_SOCKET) continue;
            short events = 0;
            if (select_send) {
                events = POLLOUT;
            } else if (select_recv) {
                events = POLLIN;
            }
            // poll reports errors and hang-ups whatever was asked; a socket
            // asked for nothing would report them at once on every pass.
            if (events) vPollFds.push_back(pollfd{pnode->hSocket, events, 0});
        }
    }

    // The time-out bounds how long newly queued data or an interrupt goes unnoticed when no socket
    // becomes ready.
    const int nSelect = poll(vPollFds.data(), vPollFds.size(), SOCKET_POLL_TIMEOUT_MS);
    if (interruptNet) return false;

    if (nSelect < 0) {
        if (!vPollFds.empty()) {
            LogPrintf("socket select error %s\n", NetworkErrorString(errno));
            // Every polled socket counts as readable: a broken one shows in its recv.
            for (pollfd& pfd : vPollFds) pfd.revents = POLLIN;
        }
        // A poll that fails returns at once, so the pause keeps the thread from spinning.
        if (!interruptNet.sleep_for(std::chrono::milliseconds(SOCKET_POLL_TIMEOUT_MS))) return false;
    }

    for (size_t i = 0; i < nListenFds; i++) {
        if (vPollFds[i].revents & POLLIN) AcceptConnection(vhListenSocket[i]);
    }

    std::map<SOCKET, short> mapReady;
    for (size_t i = nListenFds; i < vPollFds.size(); i++) {
        // Keyed by socket, not by position, because peers without a wanted event were skipped and
        // accepting may have added new ones.
        if (vPollFds[i].revents) mapReady[vPollFds[i].fd] = vPollFds[i].revents;
    }

    std::vector<CNode*> vNodesCopy;
    {
        LOCK(cs_vNodes);
        vNodesCopy = vNodes;
        // The references keep the nodes from being deleted while the loop works on them without
        // cs_vNodes.
        for (CNode* pnode : vNodesCopy) pnode->AddRef();
    }
    for (CNode* pnode : vNodesCopy) {
        // Leaves the loop only, so that the references taken above are still released below.
        if (interruptNet) break;

        bool recvSet = false;
        bool sendSet = false;
        {
            LOCK(pnode->cs_hSocket);
            if (pnode->hSocket == INVALID_SOCKET) continue;
            const auto it = mapReady.find(pnode->hSocket);
            if (it != mapReady.end()) {
                // Errors and hang-ups count as readable, because recv then returns the error or
                // the end of the stream and the code below closes the socket.
                recvSet = it->second & (POLLIN | POLLERR | POLLHUP);
                sendSet = it->second & POLLOUT;
            }
        }

        if (recvSet) {
            char pchBuf[RECEIVE_CHUNK_SIZE];
            ssize_t nBytes = 0;
            int nErr = 0;
            {
                LOCK(pnode->cs_hSocket);
                // Checked again, since the lock was released in between and another thread, such
                // as one in SetNetworkActive, may have closed the socket.
                if (pnode->hSocket == INVALID_SOCKET) continue;
                nBytes = recv(pnode->hSocket, pchBuf, sizeof(pchBuf), MSG_DONTWAIT);
                // Saved directly after recv, before another call can overwrite it.
                nErr = errno;
            }
            if (nBytes > 0) {
                bool notify = false;
                if (!pnode->ReceiveMsgBytes(pchBuf, static_cast<unsigned int>(nBytes), notify)) {
                    pnode->CloseSocketDisconnect();
                }
                RecordBytesRecv(nBytes);
                if (notify) {
                    size_t nSizeAdded = 0;
                    auto it = pnode->vRecvMsg.begin();
                    for (; it != pnode->vRecvMsg.end(); ++it) {
                        // Data arrives in order, so only the last message can be partial. It stays
                        // behind in vRecvMsg to be completed by later reads.
                        if (!it->complete()) break;
                        // Headers count too: payloads of 100 and 250 bytes add 350 plus two header
                        // sizes.
                        nSizeAdded += it->hdr.nMessageSize + CMessageHeader::HEADER_SIZE;
                    }
                    {
                        LOCK(pnode->cs_vProcessMsg);
                        // Splicing relinks the list elements without copying the messages, so the
                        // lock shared with the message thread is held only briefly.
                        pnode->vProcessMsg.splice(pnode->vProcessMsg.end(), pnode->vRecvMsg, pnode->vRecvMsg.begin(), it);
                        pnode->nProcessQueueSize += nSizeAdded;
                        // Above the limit the socket is no longer polled for reading. The kernel's
                        // buffer then fills and TCP slows the sender down.
                        pnode->fPauseRecv = pnode->nProcessQueueSize > nReceiveFloodSize;
                    }
                    WakeMessageHandler();
                }
            } else if (nBytes == 0) {
                // The peer closed the connection.
                if (!pnode->fDisconnect) LogPrint("net", "socket closed\n");
                pnode->CloseSocketDisconnect();
            } else if (nErr != EWOULDBLOCK && nErr != EAGAIN && nErr != EMSGSIZE && nErr != EINTR &&
                       nErr != EINPROGRESS) {
                if (!pnode->fDisconnect) LogPrintf("socket recv error %s\n", NetworkErrorString(nErr));
                pnode->CloseSocketDisconnect();
            }
        }

        if (sendSet) {
            size_t nBytes;
            {
                LOCK(pnode->cs_vSend);
                nBytes = SocketSendData(pnode);
            }
            if (nBytes) RecordBytesSent(nBytes);
        }

        // Runs on every pass for each open socket, ready or not, since a silent peer never becomes
        // ready.
        InactivityCheck(pnode);
    }
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodesCopy) pnode->Release();
    }
    return !interruptNet;
}

void CConnman::ThreadSocketHandler()
{
    unsigned int nPrevNodeCount = 0;
    while (!interruptNet) {
        if (!SocketHandlerPass(nPrevNodeCount)) return;
    }
}

// The flag is set under the mutex, so a wake-up that comes while the message thread is busy isn't
// lost: it finds the flag when it next wants to wait.
void CConnman::WakeMessageHandler()
{
    {
        std::lock_guard<std::mutex> lock(mutexMsgProc);
        fMsgProcWake = true;
    }
    condMsgProc.notify_one();
}

// Gives each peer one turn at receiving and one at sending per round, so a busy peer can't shut
// out the others.
void CConnman::ThreadMessageHandler()
{
    while (!flagInterruptMsgProc) {
        std::vector<CNode*> vNodesCopy;
        {
            LOCK(cs_vNodes);
            vNodesCopy = vNodes;
            for (CNode* pnode : vNodesCopy) pnode->AddRef();
        }

        bool fMoreWork = false;
        for (CNode* pnode : vNodesCopy) {
            if (pnode->fDisconnect) continue;
            const bool fMoreNodeWork = GetNodeSignals().ProcessMessages(pnode, *this, flagInterruptMsgProc);
            // A peer whose sending is paused doesn't count as more work, or the loop would spin
            // without being able to answer it.
            fMoreWork |= (fMoreNodeWork && !pnode->fPauseSend);
            if (flagInterruptMsgProc) return;
            {
                // Keeps two threads from running the send logic for the same peer at once.
                LOCK(pnode->cs_sendProcessing);
                GetNodeSignals().SendMessages(pnode, *this, flagInterruptMsgProc);
            }
            if (flagInterruptMsgProc) return;
        }

        {
            LOCK(cs_vNodes);
            for (CNode* pnode : vNodesCopy) pnode->Release();
        }

        std::unique_lock<std::mutex> lock(mutexMsgProc);
        // With work left the wait is skipped. Otherwise it ends on a wake-up or after 100 ms, so
        // that sending gets its turn even when nothing arrives.
        if (!fMoreWork) {
            condMsgProc.wait_until(lock,
                                   std::chrono::steady_clock::now() + std::chrono::milliseconds(MESSAGE_HANDLER_WAIT_MS),
                                   [this] { return fMsgProcWake; });
        }
        // Cleared while the mutex is held, so a wake-up set after this point counts for the next
        // round.
        fMsgProcWake = false;
    }
}

bool CConnman::BindListenPort(const CService& addrBind, std::string& strError, bool fWhitelisted)
{
    strError = "";
    int nOne = 1;

    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!addrBind.GetSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        strError = strprintf("Error: Bind address family for %s not supported", addrBind.ToString());
        LogPrintf("%s\n", strError);
        return false;
    }

    SOCKET hListenSocket = socket(reinterpret_cast<struct sockaddr*>(&sockaddr)->sa_family, SOCK_STREAM | SOCK_CLOEXEC,
                                  IPPROTO_TCP);
    if (hListenSocket == INVALID_SOCKET) {
        strError = strprintf("Error: Couldn't open socket for incoming connections (socket returned error %s)",
                             NetworkErrorString(errno));
        LogPrintf("%s\n", strError);
        return false;
    }

    // Lets a restarted node bind again while old connections on the port are still in TIME_WAIT.
    setsockopt(hListenSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(int));
    setsockopt(hListenSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(int));

    // A connection can vanish between poll and accept. On a blocking socket the accept would then
    // hold up the whole socket thread.
    if (!SetSocketNonBlocking(hListenSocket, true)) {
        strError = strprintf("BindListenPort: Setting listening socket to non-blocking failed, error %s\n",
                             NetworkErrorString(errno));
        LogPrintf("%s\n", strError);
        return false;
    }

    if (addrBind.IsIPv6()) {
        // Without this an IPv6 socket bound to all addresses could also claim the IPv4 port and
        // clash with a separate IPv4 bind.
        setsockopt(hListenSocket, IPPROTO_IPV6, IPV6_V6ONLY, &nOne, sizeof(int));
    }

    if (::bind(hListenSocket, reinterpret_cast<struct sockaddr*>(&sockaddr), len) == SOCKET_ERROR) {
        // Saved first, since building the message may change errno.
        const int nErr = errno;
        if (nErr == EADDRINUSE) {
            strError = strprintf(_("Unable to bind to %s on this computer. %s is probably already running."),
                                 addrBind.ToString(), _("TAVRIN Core"));
        } else {
            strError = strprintf(_("Unable to bind to %s on this computer (bind returned error %s)"),
                                 addrBind.ToString(), NetworkErrorString(nErr));
        }
        LogPrintf("%s\n", strError);
        CloseSocket(hListenSocket);
        return false;
    }
    LogPrintf("Bound to %s\n", addrBind.ToString());

    if (listen(hListenSocket, SOMAXCONN) == SOCKET_ERROR) {
        strError = strprintf(_("Error: Listening for incoming connections failed (listen returned error %s)"),
                             NetworkErrorString(errno));
        LogPrintf("%s\n", strError);
        CloseSocket(hListenSocket);
        return false;
    }

    // Listed only once it really listens. From here on SocketHandlerPass polls it and Stop closes
    // it.
    vhListenSocket.push_back(ListenSocket(hListenSocket, fWhitelisted));

    // A whitelisted port is meant for chosen peers, so its address isn't added to those we
    // announce.
    if (addrBind.IsRoutable() && fDiscover && !fWhitelisted) AddLocal(addrBind, LOCAL_SCORE_BIND);
    return true;
}
