// The peer connection object: construction, message framing, the version and
// address bookkeeping, relay queues and request scheduling.
#include "net/net.h"

#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "types/chainparams.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <ios>

// Turns the bytes received from one peer into framed messages and holds what is waiting to be sent
// to or requested from that peer. Bytes enter through ReceiveMsgBytes, which fills the last
// CNetMessage in vRecvMsg, header first and then payload, and starts another once that one is
// complete. Addresses, inventory and block hashes are only queued here, and nothing in this code
// writes to the socket. AskFor plans requests with a table shared by all peers, so that one item
// is not asked of several peers at once. The socket, the receive state, the inventory queues and
// the reported address each have their own lock.
bool fRelayTxes = !DEFAULT_BLOCKSONLY;
std::string strSubVersion;
limitedmap<uint256, int64_t> mapAlreadyAskedFor(MAPASKFOR_MAX_SZ);
const std::string NET_MESSAGE_COMMAND_OTHER = "*other*";

namespace {

/** The latest request time handed out by AskFor; message thread only. */
int64_t nLastAskForTime = 0;

} // namespace

bool IsPeerAddrLocalGood(CNode* pnode)
{
    const CService addrLocal = pnode->GetAddrLocal();
    return fDiscover && pnode->addr.IsRoutable() && addrLocal.IsRoutable() && !IsLimited(addrLocal.GetNetwork());
}

void AdvertiseLocal(CNode* pnode)
{
    if (!fListen || !pnode->fSuccessfullyConnected) return;
    CAddress addrLocal = GetLocalAddress(&pnode->addr, pnode->GetLocalServices());
    // An own address that is not routable is always replaced. Otherwise chance decides: one time
    // in 8 when its score is above LOCAL_SCORE_MANUAL, else one time in 2. SetIP swaps only the
    // IP, so the port from GetLocalAddress stays.
    if (IsPeerAddrLocalGood(pnode) &&
        (!addrLocal.IsRoutable() || GetRand((GetnScore(addrLocal) > LOCAL_SCORE_MANUAL) ? 8 : 2) == 0)) {
        addrLocal.SetIP(pnode->GetAddrLocal());
    }
    if (addrLocal.IsRoutable()) {
        LogPrint("net", "AdvertiseLocal: advertising address %s\n", addrLocal.ToString());
        FastRandomContext insecure_rand;
        pnode->PushAddress(addrLocal, insecure_rand);
    }
}

int64_t PoissonNextSend(int64_t nNow, int average_interval_seconds)
{
    // Draws an exponentially distributed delay. The random factor lies above -1 and at most 0, so
    // log1p stays finite and the delay is never negative. A draw of 2^47 gives log1p(-0.5), about
    // -0.693; with an average of 10 seconds the result is nNow plus about 6.93 million
    // microseconds. The 0.5 rounds to the nearest microsecond when the cast cuts off the fraction.
    return nNow + static_cast<int64_t>(std::log1p(GetRand(1ULL << 48) * -0.0000000000000035527136788 /* -1/2^48 */) *
                                           average_interval_seconds * -1000000.0 +
                                       0.5);
}

CNodeSignals& GetNodeSignals()
{
    // Built on the first call, so code that runs during static initialisation can use it too.
    static CNodeSignals nodeSignals;
    return nodeSignals;
}

// Framing

CNetMessage::CNetMessage(const CMessageHeader::MessageStartChars& pchMessageStartIn, int nTypeIn, int nVersionIn)
    : in_data(false),
      hdrbuf(nTypeIn, nVersionIn),
      hdr(pchMessageStartIn),
      nHdrPos(0),
      vRecv(nTypeIn, nVersionIn),
      nDataPos(0),
      nTime(0)
{
    // readHeader copies into this buffer by position, so it must have its full size before the
    // first byte arrives.
    hdrbuf.resize(CMessageHeader::HEADER_SIZE);
}

// Takes as much of the header as the input holds and returns the number of bytes used, or -1 when
// the header cannot be parsed or announces too large a payload. A header may arrive over several
// calls; nHdrPos remembers how far it got.
int CNetMessage::readHeader(const char* pch, unsigned int nBytes)
{
    const unsigned int nRemaining = CMessageHeader::HEADER_SIZE - nHdrPos;
    const unsigned int nCopy = std::min(nRemaining, nBytes);
    std::memcpy(&hdrbuf[nHdrPos], pch, nCopy);
    nHdrPos += nCopy;
    if (nHdrPos < CMessageHeader::HEADER_SIZE) return static_cast<int>(nCopy);

    try {
        hdrbuf >> hdr;
    } catch (const std::exception&) {
        return -1;
    }
    // The size is the peer's own claim, so it is checked before in_data lets readData allocate for
    // it.
    if (hdr.nMessageSize > MAX_SIZE) return -1;
    in_data = true;
    return static_cast<int>(nCopy);
}

int CNetMessage::readData(const char* pch, unsigned int nBytes)
{
    const unsigned int nRemaining = hdr.nMessageSize - nDataPos;
    const unsigned int nCopy = std::min(nRemaining, nBytes);
    if (vRecv.size() < nDataPos + nCopy) {
        // Grow by a quarter of what is held (at least RECEIVE_PREALLOC_STEP),
        // never past the announced size, into storage of exactly that size:
        // the stream's own growth doubles, which would let a peer that never
        // finishes a message hold twice what it sent.
        const size_t nHeld = vRecv.size();
        const size_t nStep = std::max<size_t>(RECEIVE_PREALLOC_STEP, nHeld / 4);
        // Holding 2,000,000 bytes, a quarter is 500,000, so the buffer grows to 2,500,000 if that
        // step is at least RECEIVE_PREALLOC_STEP and the announced size is no smaller. The inner
        // maximum makes room for a piece larger than the step.
        const size_t nNew = std::min<size_t>(hdr.nMessageSize, std::max<size_t>(nDataPos + nCopy, nHeld + nStep));
        CDataStream grown(vRecv.GetStreamType(), vRecv.GetStreamVersion());
        grown.reserve(nNew);
        // Only the first nDataPos bytes are received data; whatever lies beyond them is filler
        // still to be overwritten.
        grown.write(vRecv.data(), nDataPos);
        grown.resize(nNew);
        vRecv = std::move(grown);
    }
    // Hashing each piece as it arrives spares GetMessageHash a second pass over the payload.
    hasher.Write(reinterpret_cast<const unsigned char*>(pch), nCopy);
    if (nCopy != 0) std::memcpy(&vRecv[nDataPos], pch, nCopy);
    nDataPos += nCopy;
    return static_cast<int>(nCopy);
}

const uint256& CNetMessage::GetMessageHash() const
{
    assert(complete());
    // A null data_hash means not computed yet. The result is kept because the hasher can be
    // finalised only once.
    if (data_hash.IsNull()) hasher.Finalize(data_hash.begin());
    return data_hash;
}

// The node

CNode::CNode(NodeId idIn, ServiceFlags nLocalServicesIn, int nMyStartingHeightIn, SOCKET hSocketIn,
             const CAddress& addrIn, uint64_t nKeyedNetGroupIn, uint64_t nLocalHostNonceIn,
             const std::string& addrNameIn, bool fInboundIn)
    : nServices(NODE_NONE),
      nServicesExpected(NODE_NONE),
      hSocket(hSocketIn),
      nSendSize(0),
      nSendOffset(0),
      nSendBytes(0),
      nProcessQueueSize(0),
      nRecvBytes(0),
      nRecvVersion(INIT_PROTO_VERSION),
      nLastSend(0),
      nLastRecv(0),
      nTimeConnected(GetSystemTimeInSeconds()),
      nTimeOffset(0),
      addr(addrIn),
      nVersion(0),
      fWhitelisted(false),
      fFeeler(false),
      fOneShot(false),
      fAddnode(false),
      fClient(false),
      fValidator(false),
      fInbound(fInboundIn),
      fSuccessfullyConnected(false),
      fDisconnect(false),
      fRelayTxes(false),
      fSentAddr(false),
      pfilter(new CBloomFilter()),
      nRefCount(0),
      id(idIn),
      nKeyedNetGroup(nKeyedNetGroupIn),
      fPauseRecv(false),
      fPauseSend(false),
      nStartingHeight(-1),
      addrKnown(5000, 0.001),
      fGetAddr(false),
      nNextAddrSend(0),
      nNextLocalAddrSend(0),
      filterInventoryKnown(50000),
      nNextInvSend(0),
      fSendMempool(false),
      timeLastMempoolReq(0),
      nLastBlockTime(0),
      nLastTXTime(0),
      nPingNonceSent(0),
      nPingUsecStart(0),
      nPingUsecTime(0),
      nMinPingUsecTime(std::numeric_limits<int64_t>::max()),
      fPingQueued(false),
      minFeeFilter(0),
      lastSentFeeFilter(0),
      nextSendTimeFeeFilter(0),
      nLocalHostNonce(nLocalHostNonceIn),
      nLocalServices(nLocalServicesIn),
      nMyStartingHeight(nMyStartingHeightIn),
      nSendVersion(0),
      addrName(addrNameIn.empty() ? addrIn.ToStringIPPort() : addrNameIn)
{
    filterInventoryKnown.reset();
    // Every countable command gets its entry here. ReceiveMsgBytes only looks entries up, so a
    // peer that invents command names cannot make the map grow.
    for (const std::string& msg : getAllNetMessageTypes()) mapRecvBytesPerMsgCmd[msg] = 0;
    mapRecvBytesPerMsgCmd[NET_MESSAGE_COMMAND_OTHER] = 0;

    if (fLogIPs) {
        LogPrint("net", "Added connection to %s peer=%d\n", addrName, id);
    } else {
        LogPrint("net", "Added connection peer=%d\n", id);
    }
}

CNode::~CNode()
{
    // After CloseSocketDisconnect the socket is already marked invalid, and this call then does
    // nothing.
    CloseSocket(hSocket);
    grantOutbound.GiveBack();
}

int CNode::GetRefCount() const
{
    assert(nRefCount >= 0);
    return nRefCount;
}

CNode* CNode::AddRef()
{
    nRefCount++;
    return this;
}

void CNode::Release()
{
    // Only lowers the count; the node is not deleted here, even at zero.
    nRefCount--;
}

// Returns false when a header is refused; the stream position is then lost and the rest of the
// input is left unread. `complete` reports that at least one message was finished by this call,
// not that the input ended on a message boundary.
bool CNode::ReceiveMsgBytes(const char* pch, unsigned int nBytes, bool& complete)
{
    complete = false;
    const int64_t nTimeMicros = GetTimeMicros();
    LOCK(cs_vRecv);
    nLastRecv = nTimeMicros / 1000000;
    nRecvBytes += nBytes;
    while (nBytes > 0) {
        if (vRecvMsg.empty() || vRecvMsg.back().complete()) {
            vRecvMsg.emplace_back(Params().MessageStart(), STREAM_NETWORK, INIT_PROTO_VERSION);
        }
        CNetMessage& msg = vRecvMsg.back();
        // Each call stops at the end of the header or payload. Input holding a header, its 100
        // payload bytes and 5 bytes more takes three passes: readHeader, readData for 100, then
        // readHeader for the 5 bytes of a new message.
        const int handled = msg.in_data ? msg.readData(pch, nBytes) : msg.readHeader(pch, nBytes);
        if (handled < 0) return false;
        pch += handled;
        nBytes -= static_cast<unsigned int>(handled);

        if (msg.complete()) {
            auto it = mapRecvBytesPerMsgCmd.find(msg.hdr.GetCommand());
            if (it == mapRecvBytesPerMsgCmd.end()) it = mapRecvBytesPerMsgCmd.find(NET_MESSAGE_COMMAND_OTHER);
            assert(it != mapRecvBytesPerMsgCmd.end());
            it->second += msg.hdr.nMessageSize + CMessageHeader::HEADER_SIZE;
            msg.nTime = nTimeMicros;
            complete = true;
        }
    }
    return true;
}

void CNode::SetSendVersion(int nVersionIn)
{
    // The send version is set once, by the handshake; a second try is a fault
    // of the caller and changes nothing.
    if (nSendVersion != 0) {
        error("Send version already set for node: %i. Refusing to change from %i to %i", id, nSendVersion, nVersionIn);
    } else {
        nSendVersion = nVersionIn;
    }
}

int CNode::GetSendVersion() const
{
    // Zero means the handshake has not set a version yet; messages built before then use the
    // initial one.
    if (nSendVersion == 0) {
        error("Requesting unset send version for node: %i. Using %i", id, INIT_PROTO_VERSION);
        return INIT_PROTO_VERSION;
    }
    return nSendVersion;
}

CService CNode::GetAddrLocal() const
{
    LOCK(cs_addrLocal);
    return addrLocal;
}

void CNode::SetAddrLocal(const CService& addrLocalIn)
{
    LOCK(cs_addrLocal);
    if (addrLocal.IsValid()) {
        error("Addr local already set for node: %i. Refusing to change from %s to %s", id, addrLocal.ToString(),
              addrLocalIn.ToString());
    } else {
        addrLocal = addrLocalIn;
    }
}

std::string CNode::GetAddrName() const
{
    LOCK(cs_addrName);
    return addrName;
}

void CNode::MaybeSetAddrName(const std::string& addrNameIn)
{
    LOCK(cs_addrName);
    if (addrName.empty()) addrName = addrNameIn;
}

void CNode::PushAddress(const CAddress& _addr, FastRandomContext& insecure_rand)
{
    if (!_addr.IsValid() || addrKnown.contains(_addr.GetKey())) return;
    if (vAddrToSend.size() >= MAX_ADDR_TO_SEND) {
        // A full queue stays at its size: the new address takes the place of a randomly chosen
        // one.
        vAddrToSend[insecure_rand.NextWord() % vAddrToSend.size()] = _addr;
    } else {
        vAddrToSend.push_back(_addr);
    }
}

void CNode::AddInventoryKnown(const CInv& inv)
{
    LOCK(cs_inventory);
    filterInventoryKnown.insert(inv.hash);
}

void CNode::AddInventoryKnown(const uint256* pHash, size_t nCount)
{
    LOCK(cs_inventory);
    filterInventoryKnown.insert(pHash, nCount);
}

void CNode::PushInventory(const CInv& inv)
{
    LOCK(cs_inventory);
    // Transactions go into a set and are skipped when the peer already knows them. Blocks are
    // appended in order without that check, and other types are ignored.
    if (inv.type == INV_TX) {
        if (!filterInventoryKnown.contains(inv.hash)) setInventoryTxToSend.insert(inv.hash);
    } else if (inv.type == INV_BLOCK) {
        vInventoryBlockToSend.push_back(inv.hash);
    }
}

void CNode::PushBlockHash(const uint256& hash)
{
    LOCK(cs_inventory);
    vBlockHashesToAnnounce.push_back(hash);
}

void CNode::AskFor(const CInv& inv)
{
    if (mapAskFor.size() > MAPASKFOR_MAX_SZ || setAskFor.size() > SETASKFOR_MAX_SZ) return;
    // A hash already scheduled for this peer ends here, so repeated announcements add no second
    // request.
    if (!setAskFor.insert(inv.hash)) return;

    // One search serves both the lookup and the insertion.
    const auto it = mapAlreadyAskedFor.lower_bound(inv.hash);
    const bool fAskedBefore = it != mapAlreadyAskedFor.end() && it->first == inv.hash;
    int64_t nRequestTime = fAskedBefore ? it->second : 0;
    // The texts are built only when the line is written: an "inv" may schedule 50,000 requests.
    if (LogAcceptCategory("net")) {
        LogPrint("net", "askfor %s  %d (%s) peer=%d\n", inv.ToString(), nRequestTime,
                 DateTimeStrFormat("%H:%M:%S", nRequestTime / 1000000), id);
    }

    // Successive requests get distinct, increasing times.
    int64_t nNow = GetTimeMicros() - 1000000;
    nLastAskForTime++;
    nNow = std::max(nNow, nLastAskForTime);
    nLastAskForTime = nNow;

    // For a new hash the left side is just the interval, far below the clock, so nNow wins. If the
    // hash was last scheduled for time R, this peer's turn comes no earlier than R plus one
    // interval, and a third peer's no earlier than R plus two, because the table is updated each
    // time.
    nRequestTime = std::max(nRequestTime + ASKFOR_RETRY_INTERVAL_MICROS, nNow);
    if (fAskedBefore) {
        mapAlreadyAskedFor.update(it, nRequestTime);
    } else {
        mapAlreadyAskedFor.insert(it, std::make_pair(inv.hash, nRequestTime));
    }
    // Request times mostly grow, so the end is where the entry nearly always goes.
    mapAskFor.emplace_hint(mapAskFor.end(), nRequestTime, inv);
}

void CNode::CloseSocketDisconnect()
{
    fDisconnect = true;
    LOCK(cs_hSocket);
    // CloseSocket marks the descriptor invalid under the lock, so a second call neither logs nor
    // closes again.
    if (hSocket != INVALID_SOCKET) {
        LogPrint("net", "disconnecting peer=%d\n", id);
        CloseSocket(hSocket);
    }
}

// Takes the locks one after another and never two together. Each locked group is consistent in
// itself, but the whole is not a picture of one instant.
void CNode::copyStats(CNodeStats& stats)
{
    stats.nodeid = GetId();
    stats.nServices = nServices;
    stats.addr = addr;
    {
        LOCK(cs_filter);
        stats.fRelayTxes = fRelayTxes;
    }
    stats.nLastSend = nLastSend;
    stats.nLastRecv = nLastRecv;
    stats.nTimeConnected = nTimeConnected;
    stats.nTimeOffset = nTimeOffset;
    stats.addrName = GetAddrName();
    stats.nVersion = nVersion;
    {
        LOCK(cs_SubVer);
        stats.cleanSubVer = cleanSubVer;
    }
    stats.fInbound = fInbound;
    stats.fAddnode = fAddnode;
    stats.nStartingHeight = nStartingHeight;
    {
        LOCK(cs_vSend);
        stats.mapSendBytesPerMsgCmd = mapSendBytesPerMsgCmd;
        stats.nSendBytes = nSendBytes;
    }
    {
        LOCK(cs_vRecv);
        stats.mapRecvBytesPerMsgCmd = mapRecvBytesPerMsgCmd;
        stats.nRecvBytes = nRecvBytes;
    }
    stats.fWhitelisted = fWhitelisted;

    // Time spent waiting on an unanswered ping, or 0 when none is outstanding. One started 250,000
    // microseconds ago shows as a dPingWait of 0.25 seconds.
    const int64_t nPingUsecWait =
        (nPingNonceSent != 0 && nPingUsecStart != 0) ? GetTimeMicros() - nPingUsecStart : 0;
    stats.dPingTime = static_cast<double>(nPingUsecTime) / 1e6;
    // Until a ping has been measured this is the int64_t maximum divided by a million, about
    // 9.2e12 seconds, which readers must take as no value.
    stats.dMinPing = static_cast<double>(nMinPingUsecTime) / 1e6;
    stats.dPingWait = static_cast<double>(nPingUsecWait) / 1e6;

    const CService addrLocalUnlocked = GetAddrLocal();
    stats.addrLocal = addrLocalUnlocked.IsValid() ? addrLocalUnlocked.ToString() : "";
}
