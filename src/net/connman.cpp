// The connection manager's state: peers and their lookup, sending, the ban
// map, added nodes, one-shots, the whitelist, the address book and the
// traffic counters with the upload target.
#include "net/net.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "net/timedata.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cassert>
#include <limits>

namespace {

/** Most queued buffers one socket write gathers. */
const size_t SEND_GATHER_BUFFERS = 64;

} // namespace

// Limits start at 0 and take effect once configured. An nMaxOutboundLimit of 0 means no upload
// target, a cycle start of 0 means no cycle has begun, and with nSendBufferMaxSize at 0 a single
// queued byte sets fPauseSend. The two seeds stay the key of every hasher
// GetDeterministicRandomizer hands out.
CConnman::CConnman(uint64_t nSeed0In, uint64_t nSeed1In)
    : nTotalBytesRecv(0),
      nTotalBytesSent(0),
      nMaxOutboundTotalBytesSentInCycle(0),
      nMaxOutboundCycleStartTime(0),
      nMaxOutboundLimit(0),
      nMaxOutboundTimeframe(0),
      nSendBufferMaxSize(0),
      nReceiveFloodSize(0),
      fNetworkActive(true),
      setBannedIsDirty(false),
      fAddressesInitialized(false),
      nLastNodeId(0),
      nLocalServices(NODE_NONE),
      nRelevantServices(NODE_NONE),
      nMaxConnections(0),
      nMaxOutbound(0),
      nMaxAddnode(0),
      nMaxFeeler(0),
      nBestHeight(0),
      clientInterface(nullptr),
      nSeed0(nSeed0In),
      nSeed1(nSeed1In),
      fMsgProcWake(false),
      flagInterruptMsgProc(false)
{
}

NodeId CConnman::GetNewNodeId()
{
    // The atomic increment alone makes ids unique, starting at 0. Relaxed order is enough because
    // no other memory is published through this counter.
    return nLastNodeId.fetch_add(1, std::memory_order_relaxed);
}

// Accepts null and answers false for it. A peer already marked for disconnection no longer counts,
// even while it is still in vNodes.
bool CConnman::NodeFullyConnected(const CNode* pnode)
{
    return pnode && pnode->fSuccessfullyConnected && !pnode->fDisconnect;
}

// Each id yields its own hash stream under this node's seeds: the same id and input give the same
// result as long as the seeds stay the same, while a node with other seeds gets other values.
CSipHasher CConnman::GetDeterministicRandomizer(uint64_t id) const
{
    return CSipHasher(nSeed0, nSeed1).Write(id);
}

// Addresses whose GetGroup() bytes are equal get the same number, so callers can compare or order
// groups without handling the group bytes.
uint64_t CConnman::CalculateKeyedNetGroup(const CAddress& ad) const
{
    const std::vector<unsigned char> vchNetGroup(ad.GetGroup());
    return GetDeterministicRandomizer(RANDOMIZER_ID_NETGROUP).Write(vchNetGroup.data(), vchNetGroup.size()).Finalize();
}

// Peers

CNode* CConnman::FindNode(const CNetAddr& ip)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        // The cast drops the port, so the first peer in list order at this IP is returned,
        // whatever port it uses.
        if (static_cast<CNetAddr>(pnode->addr) == ip) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindNode(const CSubNet& subNet)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (subNet.Match(static_cast<CNetAddr>(pnode->addr))) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindNode(const std::string& addrName)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        // Compares the text of the name exactly; nothing is resolved, so another spelling of the
        // same host does not match.
        if (pnode->GetAddrName() == addrName) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindNode(const CService& addr)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        // Unlike the CNetAddr overload, the port must match too.
        if (static_cast<CService>(pnode->addr) == addr) return pnode;
    }
    return nullptr;
}

// Runs func on the peer while cs_vNodes is held, so the list cannot change beneath it and func
// should be short. False has three causes: no such id, a peer not fully connected or already
// leaving, or func itself returning false.
bool CConnman::ForNode(NodeId id, std::function<bool(CNode* pnode)> func)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (pnode->GetId() == id) return NodeFullyConnected(pnode) && func(pnode);
    }
    return false;
}

// Only raises fDisconnect; the socket is not closed here. True means a peer was found and marked,
// not that it is gone.
bool CConnman::DisconnectNode(const std::string& strNode)
{
    // Held across both the look-up and the marking, so the peer cannot leave the list in between.
    // FindNode takes the same lock again, which requires cs_vNodes to be recursive.
    LOCK(cs_vNodes);
    if (CNode* pnode = FindNode(strNode)) {
        pnode->fDisconnect = true;
        return true;
    }
    return false;
}

bool CConnman::DisconnectNode(NodeId id)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (id == pnode->GetId()) {
            pnode->fDisconnect = true;
            return true;
        }
    }
    return false;
}

// flags is a bit mask of directions. Peers still shaking hands or already marked for disconnection
// are counted as well.
size_t CConnman::GetNodeCount(NumConnections flags)
{
    LOCK(cs_vNodes);
    if (flags == CONNECTIONS_ALL) return vNodes.size();
    size_t nNum = 0;
    for (const CNode* pnode : vNodes) {
        if (flags & (pnode->fInbound ? CONNECTIONS_IN : CONNECTIONS_OUT)) nNum++;
    }
    return nNum;
}

void CConnman::GetNodeStats(std::vector<CNodeStats>& vstats)
{
    vstats.clear();
    LOCK(cs_vNodes);
    vstats.reserve(vNodes.size());
    for (CNode* pnode : vNodes) {
        vstats.emplace_back();
        pnode->copyStats(vstats.back());
    }
}

// Sending

void CConnman::PushMessage(CNode* pnode, CSerializedNetMsg&& msg)
{
    // The size is taken now because msg.data is moved into the send queue further down.
    const size_t nMessageSize = msg.data.size();
    const size_t nTotalSize = nMessageSize + CMessageHeader::HEADER_SIZE;
    // Once, under "net" only: a line per message at all times would let any
    // peer that draws replies fill the disk.
    LogPrint("net", "sending %s (%d bytes) peer=%d\n", SanitizeString(msg.command), nMessageSize, pnode->GetId());

    std::vector<unsigned char> serializedHeader;
    serializedHeader.reserve(CMessageHeader::HEADER_SIZE);
    const uint256 hash = Hash(msg.data.data(), msg.data.data() + nMessageSize);
    CMessageHeader hdr(Params().MessageStart(), msg.command.c_str(), static_cast<unsigned int>(nMessageSize));
    // The checksum is the leading CHECKSUM_SIZE bytes of the payload's hash; the header itself is
    // not covered by it.
    std::memcpy(hdr.pchChecksum, hash.begin(), CMessageHeader::CHECKSUM_SIZE);
    {
        CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
        ss << hdr;
        serializedHeader.assign(ss.begin(), ss.end());
    }

    size_t nBytesSent = 0;
    {
        LOCK(pnode->cs_vSend);
        // Must be read before anything is queued. If older buffers were waiting, the socket was
        // full or another sender is due to drain them, and this message just lines up behind them.
        const bool optimisticSend(pnode->vSendMsg.empty());

        pnode->mapSendBytesPerMsgCmd[msg.command] += nTotalSize;
        // Counts header and payload together, matching the buffers pushed below; SocketSendData
        // subtracts the same sizes and asserts that the sum returns to 0.
        pnode->nSendSize += nTotalSize;
        // Set before the send attempt; SocketSendData clears it again if retiring buffers brings
        // the queue back to the limit or under.
        if (pnode->nSendSize > nSendBufferMaxSize) pnode->fPauseSend = true;
        pnode->vSendMsg.push_back(std::move(serializedHeader));
        // An empty payload is not queued, since SocketSendData asserts that each buffer still has
        // bytes to send.
        if (nMessageSize) pnode->vSendMsg.push_back(std::move(msg.data));

        if (optimisticSend) nBytesSent = SocketSendData(pnode);
    }
    // Done after cs_vSend is released, so the traffic lock is not nested inside a peer's send lock
    // here.
    if (nBytesSent) RecordBytesSent(nBytesSent);
}

// Writes queued buffers until the queue is empty or the socket takes no more, and returns the
// bytes written. The caller must hold cs_vSend and pass the result to RecordBytesSent, as only the
// peer's own counters are updated here.
size_t CConnman::SocketSendData(CNode* pnode)
{
    size_t nSentSize = 0;

    while (!pnode->vSendMsg.empty()) {
        // One write for as many queued buffers as fit: a message's header and
        // payload, and the messages after it, leave together instead of a
        // segment (and a wake-up of the reader) each.
        struct iovec vIov[SEND_GATHER_BUFFERS];
        size_t nIov = 0;
        size_t nOffered = 0;
        for (auto it = pnode->vSendMsg.begin(); it != pnode->vSendMsg.end() && nIov < SEND_GATHER_BUFFERS; ++it) {
            // nSendOffset belongs to the front buffer alone; the ones behind it are untouched and
            // go out from their first byte.
            const size_t nSkip = nIov == 0 ? pnode->nSendOffset : 0;
            assert(it->size() > nSkip);
            vIov[nIov].iov_base = const_cast<unsigned char*>(it->data()) + nSkip;
            vIov[nIov].iov_len = it->size() - nSkip;
            nOffered += it->size() - nSkip;
            nIov++;
        }
        struct msghdr msg = {};
        msg.msg_iov = vIov;
        msg.msg_iovlen = nIov;
        ssize_t nBytes = 0;
        {
            // cs_hSocket covers just the check and the write, so the socket cannot be closed
            // between them by a thread that honours the lock. It is released before
            // CloseSocketDisconnect is called below.
            LOCK(pnode->cs_hSocket);
            if (pnode->hSocket == INVALID_SOCKET) break;
            // MSG_DONTWAIT keeps a slow peer from blocking this thread, and MSG_NOSIGNAL turns a
            // broken connection into an error code instead of a SIGPIPE that would end the
            // process.
            nBytes = sendmsg(pnode->hSocket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (nBytes <= 0) {
            if (nBytes < 0) {
                const int nErr = errno;
                // These errors are temporary: the queue and offset stay as they are and a later
                // call resumes from there. Any other error closes the connection.
                if (nErr != EWOULDBLOCK && nErr != EAGAIN && nErr != EMSGSIZE && nErr != EINTR && nErr != EINPROGRESS) {
                    LogPrintf("socket send error %s\n", NetworkErrorString(nErr));
                    pnode->CloseSocketDisconnect();
                }
            }
            break;
        }
        pnode->nLastSend = GetSystemTimeInSeconds();
        pnode->nSendBytes += nBytes;
        nSentSize += nBytes;
        // Retire the buffers the write finished; a partly written one stays
        // at the front with its offset.
        size_t nLeft = static_cast<size_t>(nBytes);
        // Example: buffers of 24 and 100 bytes, offset 10, 50 bytes written. The first has 14 left
        // and is popped, leaving 36; the second stays at the front with offset 36. nSendSize drops
        // by 24 only, because a buffer counts in full until it is finished.
        while (nLeft > 0) {
            const std::vector<unsigned char>& data = pnode->vSendMsg.front();
            const size_t nRest = data.size() - pnode->nSendOffset;
            if (nLeft < nRest) {
                pnode->nSendOffset += nLeft;
                break;
            }
            nLeft -= nRest;
            pnode->nSendOffset = 0;
            pnode->nSendSize -= data.size();
            pnode->fPauseSend = pnode->nSendSize > nSendBufferMaxSize;
            pnode->vSendMsg.pop_front();
        }
        // Less written than offered: the socket is full.
        if (static_cast<size_t>(nBytes) < nOffered) break;
    }

    if (pnode->vSendMsg.empty()) {
        assert(pnode->nSendOffset == 0);
        assert(pnode->nSendSize == 0);
    }
    return nSentSize;
}

// Bans

void CConnman::Ban(const CNetAddr& addr, const BanReason& banReason, int64_t bantimeoffset, bool sinceUnixEpoch)
{
    CSubNet subNet(addr);
    Ban(subNet, banReason, bantimeoffset, sinceUnixEpoch);
}

void CConnman::Ban(const CSubNet& subNet, const BanReason& banReason, int64_t bantimeoffset, bool sinceUnixEpoch)
{
    const int64_t nNow = GetTime();
    CBanEntry banEntry(nNow);
    banEntry.nReason = banReason;
    // A zero or negative duration selects the -bantime default, which is relative, so the epoch
    // flag must be dropped or the default would be read as an absolute time.
    if (bantimeoffset <= 0) {
        bantimeoffset = GetArg("-bantime", DEFAULT_MISBEHAVING_BANTIME);
        sinceUnixEpoch = false;
    }
    if (sinceUnixEpoch) {
        banEntry.nBanEndTime = bantimeoffset;
    } else if (bantimeoffset > 0 && nNow > std::numeric_limits<int64_t>::max() - bantimeoffset) {
        // A ban that would end past the 64-bit range lasts as long as it can.
        banEntry.nBanEndTime = std::numeric_limits<int64_t>::max();
    } else {
        banEntry.nBanEndTime = nNow + bantimeoffset;
    }

    {
        LOCK(cs_setBanned);
        auto it = setBanned.find(subNet);
        // A ban that lasts at least as long is already there: nothing is changed, announced or
        // disconnected. Bans can be extended this way but not shortened; that takes an Unban
        // first.
        if (it != setBanned.end() && it->second.nBanEndTime >= banEntry.nBanEndTime) return;
        setBanned[subNet] = banEntry;
        setBannedIsDirty = true;
    }
    if (clientInterface) clientInterface->BannedListChanged();
    {
        // Taken after cs_setBanned is released, so the two locks are not held together. Every
        // connected peer inside the subnet is marked, not just the one that caused the ban.
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes) {
            if (subNet.Match(static_cast<CNetAddr>(pnode->addr))) pnode->fDisconnect = true;
        }
    }
    // Manual bans reach the disk at once; others leave the set dirty until the next DumpBanlist.
    if (banReason == BanReasonManuallyAdded) DumpBanlist();
}

void CConnman::ClearBanned()
{
    {
        LOCK(cs_setBanned);
        setBanned.clear();
        setBannedIsDirty = true;
    }
    DumpBanlist();
    if (clientInterface) clientInterface->BannedListChanged();
}

bool CConnman::IsBanned(CNetAddr ip)
{
    LOCK(cs_setBanned);
    const int64_t nNow = GetTime();
    // A full scan is needed, as several overlapping subnets may contain the address and an expired
    // entry must not hide a live one.
    for (const auto& entry : setBanned) {
        if (entry.first.Match(ip) && nNow < entry.second.nBanEndTime) return true;
    }
    return false;
}

// Looks for this exact subnet only. With a /8 banned, asking about a /16 inside it gives false,
// though the address overload gives true for hosts in it.
bool CConnman::IsBanned(CSubNet subnet)
{
    LOCK(cs_setBanned);
    const auto it = setBanned.find(subnet);
    return it != setBanned.end() && GetTime() < it->second.nBanEndTime;
}

bool CConnman::Unban(const CNetAddr& addr)
{
    CSubNet subNet(addr);
    return Unban(subNet);
}

bool CConnman::Unban(const CSubNet& subNet)
{
    {
        LOCK(cs_setBanned);
        // Removes the exact subnet; a wider ban that covers it stays in force. With nothing
        // removed there is no notification and no write.
        if (!setBanned.erase(subNet)) return false;
        setBannedIsDirty = true;
    }
    if (clientInterface) clientInterface->BannedListChanged();
    DumpBanlist();
    return true;
}

void CConnman::GetBanned(banmap_t& banMap)
{
    LOCK(cs_setBanned);
    banMap = setBanned;
}

// Replaces the whole set without merging, notifying or disconnecting anyone, and leaves it dirty
// for the next dump.
void CConnman::SetBanned(const banmap_t& banMap)
{
    LOCK(cs_setBanned);
    setBanned = banMap;
    setBannedIsDirty = true;
}

void CConnman::SweepBanned()
{
    const int64_t now = GetTime();
    LOCK(cs_setBanned);
    auto it = setBanned.begin();
    while (it != setBanned.end()) {
        // An entry is removed from the second after its end time; in the end second itself
        // IsBanned already ignores it.
        if (now > it->second.nBanEndTime) {
            LogPrint("net", "%s: Removed banned node ip/subnet from banlist.dat: %s\n", __func__, it->first.ToString());
            it = setBanned.erase(it);
            setBannedIsDirty = true;
        } else {
            ++it;
        }
    }
}

bool CConnman::BannedSetIsDirty()
{
    LOCK(cs_setBanned);
    return setBannedIsDirty;
}

void CConnman::SetBannedSetDirty(bool dirty)
{
    LOCK(cs_setBanned);
    setBannedIsDirty = dirty;
}

void CConnman::DumpBanlist()
{
    // Sweeping first keeps expired bans out of the file, and a removal marks the set dirty so that
    // it gets written.
    SweepBanned();
    if (!BannedSetIsDirty()) return;

    const int64_t nStart = GetTimeMillis();
    banmap_t banmap;
    {
        LOCK(cs_setBanned);
        // The flag is cleared under the same lock that copies the set. A ban added during the slow
        // write, which runs unlocked, sets it again and is caught by the next dump.
        setBannedIsDirty = false;
        banmap = setBanned;
    }
    CBanDB bandb;
    // A failed write restores the flag, so the next dump tries again.
    if (!bandb.Write(banmap)) SetBannedSetDirty(true);
    LogPrint("net", "Flushed %d banned node ips/subnets to banlist.dat  %dms\n", banmap.size(), GetTimeMillis() - nStart);
}

// Added nodes, one-shots, whitelist

bool CConnman::AddNode(const std::string& strNode)
{
    LOCK(cs_vAddedNodes);
    for (const std::string& it : vAddedNodes) {
        // Duplicates are refused by exact text, so two spellings of one host are both kept.
        if (strNode == it) return false;
    }
    vAddedNodes.push_back(strNode);
    return true;
}

bool CConnman::RemoveAddedNode(const std::string& strNode)
{
    LOCK(cs_vAddedNodes);
    for (auto it = vAddedNodes.begin(); it != vAddedNodes.end(); ++it) {
        if (strNode == *it) {
            vAddedNodes.erase(it);
            return true;
        }
    }
    return false;
}

void CConnman::AddOneShot(const std::string& strDest)
{
    LOCK(cs_vOneShots);
    vOneShots.push_back(strDest);
}

void CConnman::AddWhitelistedRange(const CSubNet& subnet)
{
    LOCK(cs_vWhitelistedRange);
    vWhitelistedRange.push_back(subnet);
}

bool CConnman::IsWhitelistedRange(const CNetAddr& addr)
{
    LOCK(cs_vWhitelistedRange);
    for (const CSubNet& subnet : vWhitelistedRange) {
        if (subnet.Match(addr)) return true;
    }
    return false;
}

// Address book

size_t CConnman::GetAddressCount() const
{
    return addrman.size();
}

void CConnman::SetServices(const CService& addr, ServiceFlags nServices)
{
    // The addrman functions ending in an underscore are called with cs_addrman already held, here
    // and in the two other places that use them.
    LOCK(addrman.cs_addrman);
    addrman.SetServices_(addr, nServices);
}

void CConnman::MarkAddressGood(const CAddress& addr)
{
    LOCK(addrman.cs_addrman);
    addrman.Good_(addr, GetAdjustedTime());
}

void CConnman::AddNewAddress(const CAddress& addr, const CAddress& addrFrom, int64_t nTimePenalty)
{
    addrman.Add(addr, addrFrom, nTimePenalty);
}

bool CConnman::AddNewAddresses(const std::vector<CAddress>& vAddr, const CAddress& addrFrom, int64_t nTimePenalty)
{
    return addrman.Add(vAddr, addrFrom, nTimePenalty);
}

std::vector<CAddress> CConnman::GetAddresses()
{
    std::vector<CAddress> vAddr;
    LOCK(addrman.cs_addrman);
    addrman.GetAddr_(vAddr);
    return vAddr;
}

// Traffic

void CConnman::RecordBytesRecv(uint64_t bytes)
{
    LOCK(cs_totalBytesRecv);
    nTotalBytesRecv += bytes;
}

void CConnman::RecordBytesSent(uint64_t bytes)
{
    LOCK(cs_totalBytesSent);
    nTotalBytesSent += bytes;

    const uint64_t now = GetTime();
    // Cycles roll over only when something is sent. With a start of 1000 and a timeframe of 86400,
    // a send at 87400 still counts in the old cycle and one at 87401 opens a new one.
    if (nMaxOutboundCycleStartTime + nMaxOutboundTimeframe < now) {
        // The cycle ran out (or none started): a new one begins.
        nMaxOutboundCycleStartTime = now;
        nMaxOutboundTotalBytesSentInCycle = 0;
    }
    nMaxOutboundTotalBytesSentInCycle += bytes;
}

void CConnman::SetMaxOutboundTarget(uint64_t limit)
{
    LOCK(cs_totalBytesSent);
    nMaxOutboundLimit = limit;
}

uint64_t CConnman::GetMaxOutboundTarget()
{
    LOCK(cs_totalBytesSent);
    return nMaxOutboundLimit;
}

uint64_t CConnman::GetMaxOutboundTimeframe()
{
    LOCK(cs_totalBytesSent);
    return nMaxOutboundTimeframe;
}

// Returns 0 when no target is set, and the full timeframe before the first cycle has begun.
uint64_t CConnman::GetMaxOutboundTimeLeftInCycle()
{
    LOCK(cs_totalBytesSent);
    if (nMaxOutboundLimit == 0) return 0;
    if (nMaxOutboundCycleStartTime == 0) return nMaxOutboundTimeframe;
    const uint64_t cycleEndTime = nMaxOutboundCycleStartTime + nMaxOutboundTimeframe;
    const uint64_t now = GetTime();
    // The comparison prevents unsigned wrap-around when the cycle has ended but no send has
    // started the next.
    return (cycleEndTime < now) ? 0 : cycleEndTime - now;
}

void CConnman::SetMaxOutboundTimeframe(uint64_t timeframe)
{
    LOCK(cs_totalBytesSent);
    if (nMaxOutboundTimeframe != timeframe) {
        // The counted bytes stay; the cycle starts anew from now.
        nMaxOutboundCycleStartTime = GetTime();
    }
    nMaxOutboundTimeframe = timeframe;
}

// With historicalBlockServingLimit the target counts as reached earlier, keeping a reserve for the
// rest of the cycle; without it the whole limit may be used. No limit means it is never reached.
bool CConnman::OutboundTargetReached(bool historicalBlockServingLimit)
{
    LOCK(cs_totalBytesSent);
    if (nMaxOutboundLimit == 0) return false;
    if (historicalBlockServingLimit) {
        // Takes cs_totalBytesSent a second time on this thread, so that lock must be recursive.
        const uint64_t timeLeftInCycle = GetMaxOutboundTimeLeftInCycle();
        // The division comes first and drops partial spans: 1,500 seconds left reserve two spans
        // of 600, and under 600 seconds nothing is held back.
        const uint64_t buffer = timeLeftInCycle / 600 * UPLOAD_RESERVE_PER_600S;
        // Testing the reserve against the limit first keeps the unsigned subtraction from wrapping
        // when the reserve is the larger.
        if (buffer >= nMaxOutboundLimit || nMaxOutboundTotalBytesSentInCycle >= nMaxOutboundLimit - buffer) return true;
    } else if (nMaxOutboundTotalBytesSentInCycle >= nMaxOutboundLimit) {
        return true;
    }
    return false;
}

// Gives 0 both when the limit is used up and when there is none; GetMaxOutboundTarget tells the
// two apart.
uint64_t CConnman::GetOutboundTargetBytesLeft()
{
    LOCK(cs_totalBytesSent);
    if (nMaxOutboundLimit == 0) return 0;
    return (nMaxOutboundTotalBytesSentInCycle >= nMaxOutboundLimit) ? 0
                                                                     : nMaxOutboundLimit - nMaxOutboundTotalBytesSentInCycle;
}

uint64_t CConnman::GetTotalBytesRecv()
{
    LOCK(cs_totalBytesRecv);
    return nTotalBytesRecv;
}

uint64_t CConnman::GetTotalBytesSent()
{
    LOCK(cs_totalBytesSent);
    return nTotalBytesSent;
}
