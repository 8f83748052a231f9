// The node's networking core: its own addresses (each with a score), the
// network kinds it does not use, the UPnP mapping of the listening port; the
// peer connection (CNode) with message framing and sending; the node signal
// hub that peer logic plugs into; and the connection manager (CConnman) with
// its peers, bans, traffic accounting, listening sockets and its socket
// ("net") and message ("msghand") threads.
//
// Threads: every local-address operation takes cs_mapLocalHost itself and may
// be called from any thread; MapPort only from start-up, settings and
// shutdown. CConnman's public operations may be called from any thread except
// Start, Interrupt and Stop (start-up and shutdown only). CNode members are
// public and used under the locks named beside them.
#ifndef TAVRIN_NET_NET_H
#define TAVRIN_NET_NET_H

#include "base/limitedmap.h"
#include "base/random.h"
#include "base/streams.h"
#include "base/sync.h"
#include "base/threadinterrupt.h"
#include "base/version.h"
#include "net/addrdb.h"
#include "net/addrman.h"
#include "net/bloom.h"
#include "net/hashset.h"
#include "net/netaddress.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "net/rollinghashset.h"
#include "types/amount.h"
#include "types/hash.h"
#include "types/uint256.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CClientUIInterface;
class CNode;
class CScheduler;

/** Default of "-listen", "-discover" and "-upnp". */
static const bool DEFAULT_LISTEN = true;
static const bool DEFAULT_DISCOVER = true;
static const bool DEFAULT_UPNP = false;

// Local addresses

/** How strongly the node believes in one of its own addresses, by source. */
enum
{
    LOCAL_NONE,            //!< unknown
    LOCAL_SCORE_INTERFACE, //!< an address of the host's own name
    LOCAL_SCORE_BIND,      //!< an address a listening socket is bound to
    LOCAL_SCORE_UPNP,      //!< the external address the UPnP gateway reports
    LOCAL_SCORE_MANUAL,    //!< given by the user, or the onion service's address
    LOCAL_MAX
};

/** One local address: its score and the port to advertise with it. */
struct LocalServiceInfo
{
    int nScore;
    int nPort;
};

/** Guards mapLocalHost and the limited flags. */
extern CCriticalSection cs_mapLocalHost;
/** The local addresses, one entry per address whatever the port. */
extern std::map<CNetAddr, LocalServiceInfo> mapLocalHost;
/** Discovery of local addresses is allowed ("-discover"). */
extern bool fDiscover;
/** The node accepts connections ("-listen"). */
extern bool fListen;

/** "-port", else the selected network's default port. */
unsigned short GetListenPort();

/** Adds a local address or strengthens a known one; false when the address is
 *  not routable, of a limited kind, or discovery is off and the score is below
 *  LOCAL_SCORE_MANUAL. */
bool AddLocal(const CService& addr, int nScore = LOCAL_NONE);
/** The same with the listen port. */
bool AddLocal(const CNetAddr& addr, int nScore = LOCAL_NONE);
/** Forgets a local address; always true. */
bool RemoveLocal(const CService& addr);
bool IsLocal(const CService& addr);
/** The address's score; 0 when it is not a local address. */
int GetnScore(const CService& addr);
/** A peer reported this address for us: its score grows by 1. False when unknown. */
bool SeenLocal(const CService& addr);

/** Marks a network kind as not used by the node; ignored for NET_UNROUTABLE. */
void SetLimited(enum Network net, bool fLimited = true);
bool IsLimited(enum Network net);
bool IsLimited(const CNetAddr& addr);
bool IsReachable(enum Network net);
bool IsReachable(const CNetAddr& addr);

/** The best local address for `paddrPeer` (null: unknown peer); false when
 *  the node does not listen or has no local address. */
bool GetLocal(CService& addr, const CNetAddr* paddrPeer = nullptr);
/** The address record to advertise to `paddrPeer`: the best local address with
 *  `nLocalServices`, else the all-zero address with the listen port and no
 *  services; its time is the adjusted time. */
CAddress GetLocalAddress(const CNetAddr* paddrPeer, ServiceFlags nLocalServices);

/** Adds the addresses of the host's own name when discovery is on. */
void Discover();

// Port mapping

/** Starts (again) or stops the "upnp" thread that maps the listening port. */
void MapPort(bool fUseUPnP);


/** The node's own addresses as seen by the peer look usable: discovery is on,
 *  the peer's address and the one it reported for us are routable and the
 *  latter's kind is not limited. */
bool IsPeerAddrLocalGood(CNode* pnode);
/** Queues our best address (or the one the peer reported) for announcement
 *  to a peer that completed its handshake, when the node listens. */
void AdvertiseLocal(CNode* pnode);

// Peer connections

typedef int NodeId;

/** Inactivity limit of sends and receives, seconds. */
static const int TIMEOUT_INTERVAL = 20 * 60;
/** Receive inactivity limit of peers below version 60,001, seconds. */
static const int TIMEOUT_INTERVAL_OLD_PEER = 90 * 60;
/** Seconds after connecting before the inactivity rules apply. */
static const int INACTIVITY_GRACE_TIME = 60;
/** An outstanding ping older than this drops the peer, microseconds. */
static const int64_t PING_TIMEOUT_MICROS = int64_t(TIMEOUT_INTERVAL) * 1000000;
/** Bound of a peer's queue of addresses to relay. */
static const unsigned int MAX_ADDR_TO_SEND = 1000;
/** Bounds of a peer's request queue and of the process-wide request times. */
static const unsigned int MAPASKFOR_MAX_SZ = 50000;
static const unsigned int SETASKFOR_MAX_SZ = 2 * MAPASKFOR_MAX_SZ;
/** Time between requests of one item from different peers, microseconds. */
static const int64_t ASKFOR_RETRY_INTERVAL_MICROS = 2 * 60 * 1000000;
/** The least step by which the payload buffer grows ahead of the received bytes. */
static const unsigned int RECEIVE_PREALLOC_STEP = 256 * 1024;
/** Bytes read from a socket per call. */
static const size_t RECEIVE_CHUNK_SIZE = 64 * 1024;
/** Defaults of the connection limits and buffers (start-up's options). */
static const unsigned int DEFAULT_MAX_PEER_CONNECTIONS = 125;
static const int MAX_OUTBOUND_CONNECTIONS = 8;
static const int MAX_ADDNODE_CONNECTIONS = 8;
static const int MAX_FEELER_CONNECTIONS = 1;
static const size_t DEFAULT_MAXRECEIVEBUFFER = 5 * 1000;
static const size_t DEFAULT_MAXSENDBUFFER = 1 * 1000;
static const uint64_t DEFAULT_MAX_UPLOAD_TARGET = 0;
static const uint64_t MAX_UPLOAD_TIMEFRAME = 60 * 60 * 24;
static const bool DEFAULT_BLOCKSONLY = false;
/** Ban length when "-bantime" is not given, seconds. */
static const unsigned int DEFAULT_MISBEHAVING_BANTIME = 60 * 60 * 24;
/** Every whole 600 s left in the upload cycle reserves this many bytes for
 *  historical blocks. */
static const uint64_t UPLOAD_RESERVE_PER_600S = 45000000;

/** Default of "-dnsseed" and "-forcednsseed". */
static const bool DEFAULT_DNSSEED = true;
static const bool DEFAULT_FORCEDNSSEED = false;
/** The host of the built-in validator endpoints: without "-connect" and
 *  "-connvalidate" the node dials this host on the three ports below, in order,
 *  and so never leaves the machine. */
static const char* const VALIDATOR_ENDPOINT_HOST = "127.0.0.1";
static const unsigned short VALIDATOR_ENDPOINT_PORTS[] = {16676, 16677, 16678};
/** Identifiers fed to the deterministic randomizer: for a peer's keyed net
 *  group, and for a new node's local host nonce. Each is the first 8 bytes of
 *  SHA-256 of its text ("net group", "local host nonce"), read little-endian. */
static const uint64_t RANDOMIZER_ID_NETGROUP = 0xa05b52cf51796b36ULL;
static const uint64_t RANDOMIZER_ID_LOCALHOSTNONCE = 0xc67ed2e5b05600bbULL;

/** The outbound thread's list: the values of "-connect" when given, each "0"
 *  left out, else those of "-connvalidate", else the built-in validator
 *  endpoints ("host:port"). Empty when every "-connect" is "0"
 *  ("-noconnect"): nothing is dialled. */
std::vector<std::string> GetValidatorTargets();
/** The pause after each dial of the outbound thread's pass `nPass` (counted
 *  from 0): 500 ms per pass, at most 5 s. */
std::chrono::milliseconds OpenConnectionsPause(int nPass);

/** The state of one added node as GetAddedNodeInfo reports it. */
struct AddedNodeInfo
{
    std::string strAddedNode;
    CService resolvedAddress; //!< the matching peer's service; unset when not connected
    bool fConnected;
    bool fInbound; //!< the matching peer connected to us
};

/** Ask peers to relay transactions (start-up: not "-blocksonly"). */
extern bool fRelayTxes;
/** Our user agent, sent in version messages. */
extern std::string strSubVersion;
/** When each item was last scheduled to be requested from any peer
 *  (microseconds); used by the message thread alone. */
extern limitedmap<uint256, int64_t> mapAlreadyAskedFor;
/** The received-bytes bucket of commands not in the table. */
extern const std::string NET_MESSAGE_COMMAND_OTHER;

/** One outgoing message: its payload and command. */
struct CSerializedNetMsg
{
    CSerializedNetMsg() = default;
    CSerializedNetMsg(CSerializedNetMsg&&) = default;
    CSerializedNetMsg& operator=(CSerializedNetMsg&&) = default;
    CSerializedNetMsg(const CSerializedNetMsg&) = delete;
    CSerializedNetMsg& operator=(const CSerializedNetMsg&) = delete;

    std::vector<unsigned char> data;
    std::string command;
};

/** One incoming message being framed: the 24-byte header, then the payload,
 *  hashed as it arrives. */
class CNetMessage
{
public:
    CNetMessage(const CMessageHeader::MessageStartChars& pchMessageStartIn, int nTypeIn, int nVersionIn);

    /** The header and the whole announced payload are in. */
    bool complete() const { return in_data && nDataPos == hdr.nMessageSize; }
    /** Consumes header bytes; -1 for a header that does not parse or
     *  announces more than MAX_SIZE. */
    int readHeader(const char* pch, unsigned int nBytes);
    /** Consumes payload bytes; the buffer grows in steps of a quarter of what
     *  it holds (at least RECEIVE_PREALLOC_STEP), so it stays within 1.25
     *  times the bytes received plus one step. */
    int readData(const char* pch, unsigned int nBytes);
    /** Double SHA-256 of the payload; the message must be complete. */
    const uint256& GetMessageHash() const;

    mutable CHash256 hasher;
    mutable uint256 data_hash;
    bool in_data;
    CDataStream hdrbuf;
    CMessageHeader hdr;
    unsigned int nHdrPos;
    CDataStream vRecv;
    unsigned int nDataPos;
    int64_t nTime; //!< when the last byte arrived, microseconds
};

typedef std::map<std::string, uint64_t> mapMsgCmdSize;

/** A snapshot of one peer for the peer table and the peer RPC. */
struct CNodeStats
{
    NodeId nodeid;
    ServiceFlags nServices;
    bool fRelayTxes;
    int64_t nLastSend;
    int64_t nLastRecv;
    int64_t nTimeConnected;
    int64_t nTimeOffset;
    std::string addrName;
    int nVersion;
    std::string cleanSubVer;
    bool fInbound;
    bool fAddnode;
    int nStartingHeight;
    uint64_t nSendBytes;
    mapMsgCmdSize mapSendBytesPerMsgCmd;
    uint64_t nRecvBytes;
    mapMsgCmdSize mapRecvBytesPerMsgCmd;
    bool fWhitelisted;
    double dPingTime;
    double dPingWait;
    double dMinPing;
    std::string addrLocal;
    CAddress addr;
};

/** One TCP connection to a peer. Kept alive by its reference count while a
 *  thread works on it; deleted by the socket thread once marked for
 *  disconnection and released. */
class CNode
{
public:
    CNode(NodeId id, ServiceFlags nLocalServicesIn, int nMyStartingHeightIn, SOCKET hSocketIn, const CAddress& addrIn,
          uint64_t nKeyedNetGroupIn, uint64_t nLocalHostNonceIn, const std::string& addrNameIn = "",
          bool fInboundIn = false);
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    std::atomic<ServiceFlags> nServices;
    ServiceFlags nServicesExpected;
    SOCKET hSocket;                                 //!< cs_hSocket
    size_t nSendSize;                               //!< cs_vSend
    size_t nSendOffset;                             //!< cs_vSend
    uint64_t nSendBytes;                            //!< cs_vSend
    std::deque<std::vector<unsigned char>> vSendMsg; //!< cs_vSend
    CCriticalSection cs_vSend;
    CCriticalSection cs_hSocket;
    CCriticalSection cs_vRecv;
    CCriticalSection cs_vProcessMsg;
    std::list<CNetMessage> vProcessMsg; //!< cs_vProcessMsg
    size_t nProcessQueueSize;           //!< cs_vProcessMsg
    CCriticalSection cs_sendProcessing;
    std::deque<CInv> vRecvGetData;
    std::deque<CInv> vRecvGetMiniData;
    uint64_t nRecvBytes; //!< cs_vRecv
    std::atomic<int> nRecvVersion;
    std::atomic<int64_t> nLastSend;
    std::atomic<int64_t> nLastRecv;
    const int64_t nTimeConnected;
    std::atomic<int64_t> nTimeOffset;
    const CAddress addr;
    std::atomic<int> nVersion;
    std::string strSubVer, cleanSubVer; //!< cs_SubVer
    CCriticalSection cs_SubVer;
    bool fWhitelisted;
    bool fFeeler;
    bool fOneShot;
    bool fAddnode;
    bool fClient;
    bool fValidator;
    const bool fInbound;
    std::atomic<bool> fSuccessfullyConnected;
    std::atomic<bool> fDisconnect;
    bool fRelayTxes; //!< cs_filter
    bool fSentAddr;
    CSemaphoreGrant grantOutbound;
    CCriticalSection cs_filter;
    std::unique_ptr<CBloomFilter> pfilter; //!< cs_filter
    std::atomic<int> nRefCount;
    const NodeId id;
    const uint64_t nKeyedNetGroup;
    std::atomic<bool> fPauseRecv;
    std::atomic<bool> fPauseSend;
    mapMsgCmdSize mapSendBytesPerMsgCmd; //!< cs_vSend
    mapMsgCmdSize mapRecvBytesPerMsgCmd; //!< cs_vRecv
    uint256 hashContinue;
    std::atomic<int> nStartingHeight;
    std::vector<CAddress> vAddrToSend;
    CRollingBloomFilter addrKnown;
    bool fGetAddr;
    std::set<uint256> setKnown;
    int64_t nNextAddrSend;
    int64_t nNextLocalAddrSend;
    CRollingHashSet filterInventoryKnown;     //!< cs_inventory
    std::set<uint256> setInventoryTxToSend;   //!< cs_inventory
    std::vector<uint256> vInventoryBlockToSend; //!< cs_inventory
    CCriticalSection cs_inventory;
    CSaltedHashSet setAskFor;
    std::multimap<int64_t, CInv> mapAskFor;
    int64_t nNextInvSend;
    std::vector<uint256> vBlockHashesToAnnounce; //!< cs_inventory
    bool fSendMempool;                           //!< cs_inventory
    std::atomic<int64_t> timeLastMempoolReq;
    std::atomic<int64_t> nLastBlockTime;
    std::atomic<int64_t> nLastTXTime;
    std::atomic<uint64_t> nPingNonceSent;
    std::atomic<int64_t> nPingUsecStart;
    std::atomic<int64_t> nPingUsecTime;
    std::atomic<int64_t> nMinPingUsecTime;
    std::atomic<bool> fPingQueued;
    CAmount minFeeFilter;
    CCriticalSection cs_feeFilter;
    CAmount lastSentFeeFilter;
    int64_t nextSendTimeFeeFilter;

private:
    const uint64_t nLocalHostNonce;
    const ServiceFlags nLocalServices;
    const int nMyStartingHeight;
    int nSendVersion;
    std::list<CNetMessage> vRecvMsg; //!< socket thread only; cs_vRecv
    mutable CCriticalSection cs_addrName;
    std::string addrName;
    CService addrLocal;
    mutable CCriticalSection cs_addrLocal;

    friend class CConnman;

public:
    NodeId GetId() const { return id; }
    uint64_t GetLocalNonce() const { return nLocalHostNonce; }
    int GetMyStartingHeight() const { return nMyStartingHeight; }
    ServiceFlags GetLocalServices() const { return nLocalServices; }
    int GetRefCount() const;
    CNode* AddRef();
    void Release();

    /** Frames received bytes (socket thread only). False: the stream is
     *  corrupt and the connection must close. `complete` tells that a message
     *  was completed by these bytes. */
    bool ReceiveMsgBytes(const char* pch, unsigned int nBytes, bool& complete);
    /** The messages being framed, complete ones first; socket thread only. */
    const std::list<CNetMessage>& GetRecvMsgs() const { return vRecvMsg; }

    void SetRecvVersion(int nVersionIn) { nRecvVersion = nVersionIn; }
    int GetRecvVersion() const { return nRecvVersion; }
    /** Sets the send version once; a second call is refused with its text. */
    void SetSendVersion(int nVersionIn);
    /** The send version; 209 with an error line while unset. */
    int GetSendVersion() const;

    CService GetAddrLocal() const;
    /** Sets our address as the peer reports it, once. */
    void SetAddrLocal(const CService& addrLocalIn);
    std::string GetAddrName() const;
    /** Sets the name only when none is set. */
    void MaybeSetAddrName(const std::string& addrNameIn);

    void AddAddressKnown(const CAddress& _addr) { addrKnown.insert(_addr.GetKey()); }
    /** Queues a valid, not yet known address for relay; at 1000 queued it
     *  replaces a random one. */
    void PushAddress(const CAddress& _addr, FastRandomContext& insecure_rand);
    void AddInventoryKnown(const CInv& inv);
    /** The same for nCount hashes under one lock. */
    void AddInventoryKnown(const uint256* pHash, size_t nCount);
    /** Queues a transaction or block announcement; other kinds are ignored. */
    void PushInventory(const CInv& inv);
    void PushBlockHash(const uint256& hash);
    /** Schedules a getdata request of the item (message thread only). */
    void AskFor(const CInv& inv);

    /** Marks the node for disconnection and closes its socket. */
    void CloseSocketDisconnect();
    void copyStats(CNodeStats& stats);
};

/** Yields false as soon as one handler returns false; true otherwise (also
 *  with no handler). */
struct CombinerAll
{
    typedef bool result_type;

    template <typename I>
    bool operator()(I first, I last) const
    {
        while (first != last) {
            if (!(*first)) return false;
            ++first;
        }
        return true;
    }
};

class CConnman;

/** The hub through which peer logic serves the two threads. */
struct CNodeSignals
{
    /** Takes queued messages of the node; true when it has more work. */
    boost::signals2::signal<bool(CNode*, CConnman&, std::atomic<bool>&), CombinerAll> ProcessMessages;
    /** Sends what is due to the node; called with its cs_sendProcessing held. */
    boost::signals2::signal<bool(CNode*, CConnman&, std::atomic<bool>&), CombinerAll> SendMessages;
    boost::signals2::signal<void(CNode*, CConnman&)> InitializeNode;
    /** The flag, false on entry, asks to record the peer as connected. */
    boost::signals2::signal<void(NodeId, bool&)> FinalizeNode;
};

CNodeSignals& GetNodeSignals();

/** One inbound peer as the eviction sees it. */
struct NodeEvictionCandidate
{
    NodeId id;
    int64_t nTimeConnected;
    int64_t nMinPingUsecTime;
    int64_t nLastBlockTime;
    int64_t nLastTXTime;
    bool fRelevantServices;
    bool fRelayTxes;
    bool fBloomFilter;
    CAddress addr;
    uint64_t nKeyedNetGroup;
};

/** The peer to evict among the candidates after the protections (4 by net
 *  group, 8 by ping, 4 by transactions, 4 by blocks, half by age): the
 *  youngest member of the largest remaining group; none when all are protected. */
std::optional<NodeId> SelectNodeToEvict(std::vector<NodeEvictionCandidate> vEvictionCandidates);

/** The time of the next event of a Poisson process of the mean interval
 *  (seconds) after now (microseconds). */
int64_t PoissonNextSend(int64_t nNow, int average_interval_seconds);

/** The connection manager: one instance, created by start-up. */
class CConnman
{
public:
    enum NumConnections
    {
        CONNECTIONS_NONE = 0,
        CONNECTIONS_IN = (1U << 0),
        CONNECTIONS_OUT = (1U << 1),
        CONNECTIONS_ALL = (CONNECTIONS_IN | CONNECTIONS_OUT),
    };

    struct Options
    {
        ServiceFlags nLocalServices = NODE_NONE;
        ServiceFlags nRelevantServices = NODE_NONE;
        int nMaxConnections = 0;
        int nMaxOutbound = 0;
        int nMaxAddnode = 0;
        int nMaxFeeler = 0;
        int nBestHeight = 0;
        CClientUIInterface* uiInterface = nullptr;
        unsigned int nSendBufferMaxSize = 0;
        unsigned int nReceiveFloodSize = 0;
        uint64_t nMaxOutboundTimeframe = 0;
        uint64_t nMaxOutboundLimit = 0;
    };

    CConnman(uint64_t seed0, uint64_t seed1);
    ~CConnman();
    CConnman(const CConnman&) = delete;
    CConnman& operator=(const CConnman&) = delete;

    /** Copies the limits of the options; the first step of Start. Alone, it
     *  lets a manager without threads frame and send. */
    void Init(const Options& connOptions);
    /** Loads the peers and ban files, creates the slot semaphores, starts the
     *  threads and schedules the dump of both files every 15 minutes. */
    bool Start(CScheduler& scheduler, std::string& strNodeError, Options connOptions);
    /** Makes every thread leave its loop; may be called more than once. */
    void Interrupt();
    /** Joins the threads, writes both files, closes and deletes everything. */
    void Stop();

    /** Opens a listening socket; false with the reason in strError. */
    bool BindListenPort(const CService& bindAddr, std::string& strError, bool fWhitelisted = false);
    bool GetNetworkActive() const { return fNetworkActive; }
    /** Off closes every peer and refuses new ones; listening sockets stay. */
    void SetNetworkActive(bool active);

    bool ForNode(NodeId id, std::function<bool(CNode* pnode)> func);
    /** Runs func on every fully connected node, then post, all under the
     *  node-list lock, which keeps the nodes alive meanwhile. */
    template <typename Callable, typename CallableAfter>
    void ForEachNodeThen(Callable&& func, CallableAfter&& post)
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes) {
            if (NodeFullyConnected(pnode)) func(pnode);
        }
        post();
    }
    /** Frames and queues one message, sending at once when nothing was queued. */
    void PushMessage(CNode* pnode, CSerializedNetMsg&& msg);

    // Address book
    size_t GetAddressCount() const;
    void SetServices(const CService& addr, ServiceFlags nServices);
    void MarkAddressGood(const CAddress& addr);
    void AddNewAddress(const CAddress& addr, const CAddress& addrFrom, int64_t nTimePenalty = 0);
    bool AddNewAddresses(const std::vector<CAddress>& vAddr, const CAddress& addrFrom, int64_t nTimePenalty = 0);
    std::vector<CAddress> GetAddresses();

    // Bans
    void Ban(const CNetAddr& netAddr, const BanReason& reason, int64_t bantimeoffset = 0, bool sinceUnixEpoch = false);
    void Ban(const CSubNet& subNet, const BanReason& reason, int64_t bantimeoffset = 0, bool sinceUnixEpoch = false);
    void ClearBanned();
    bool IsBanned(CNetAddr ip);
    bool IsBanned(CSubNet subnet);
    bool Unban(const CNetAddr& ip);
    bool Unban(const CSubNet& ip);
    void GetBanned(banmap_t& banmap);
    void SetBanned(const banmap_t& banmap);
    bool BannedSetIsDirty();
    void SetBannedSetDirty(bool dirty = true);
    void SweepBanned();
    void DumpBanlist();

    /** Opens one outbound connection with the given flags, unless the network
     *  is off or interrupted, or the destination (pszDest, else addrConnect)
     *  is connected already, local or banned. A given grant passes its unit to
     *  the node. True when a new node joined the list. */
    bool OpenNetworkConnection(const CAddress& addrConnect, bool fCountFailure, CSemaphoreGrant* grantOutbound = nullptr,
                               const char* pszDest = nullptr, bool fOneShot = false, bool fFeeler = false,
                               bool fAddnode = false, bool fValidator = false);
    /** Every outbound validator node, in list order. The pointers stay valid
     *  only while the caller holds a reference on the node (the message
     *  thread's pass holds one on each node of its copy of the list). */
    std::vector<CNode*> GetValidatorNodeList();
    /** False when an outbound node still in its handshake has this local host
     *  nonce: the version received is our own and we connected to ourselves. */
    bool CheckIncomingNonce(uint64_t nonce);

    // Added nodes, one-shots, whitelist
    /** The added nodes in list order: a numeric "ip:port" is connected through
     *  any peer with that service, a name through a peer of that name. */
    std::vector<AddedNodeInfo> GetAddedNodeInfo();
    bool AddNode(const std::string& node);
    bool RemoveAddedNode(const std::string& node);
    void AddOneShot(const std::string& strDest);
    void AddWhitelistedRange(const CSubNet& subnet);
    bool IsWhitelistedRange(const CNetAddr& addr);

    // Peers
    size_t GetNodeCount(NumConnections num);
    void GetNodeStats(std::vector<CNodeStats>& vstats);
    bool DisconnectNode(const std::string& node);
    bool DisconnectNode(NodeId id);

    // Traffic and the upload target
    void SetMaxOutboundTarget(uint64_t limit);
    uint64_t GetMaxOutboundTarget();
    void SetMaxOutboundTimeframe(uint64_t timeframe);
    uint64_t GetMaxOutboundTimeframe();
    /** True when the target is reached; with fHistoricalBlockServingLimit,
     *  also when what is left falls within the reserve for the rest of the cycle. */
    bool OutboundTargetReached(bool historicalBlockServingLimit);
    uint64_t GetOutboundTargetBytesLeft();
    uint64_t GetMaxOutboundTimeLeftInCycle();
    uint64_t GetTotalBytesRecv();
    uint64_t GetTotalBytesSent();

    ServiceFlags GetLocalServices() const { return nLocalServices; }
    void SetBestHeight(int height) { nBestHeight.store(height, std::memory_order_release); }
    int GetBestHeight() const { return nBestHeight.load(std::memory_order_acquire); }
    unsigned int GetReceiveFloodSize() const { return nReceiveFloodSize; }
    unsigned int GetSendBufferSize() const { return nSendBufferMaxSize; }

    CSipHasher GetDeterministicRandomizer(uint64_t id) const;
    /** Wakes the message thread for a new pass. */
    void WakeMessageHandler();

protected:
    struct ListenSocket
    {
        SOCKET socket;
        bool whitelisted;
        ListenSocket(SOCKET socket_, bool whitelisted_) : socket(socket_), whitelisted(whitelisted_) {}
    };

    void ThreadSocketHandler();
    void ThreadMessageHandler();
    void ThreadOpenConnections();
    void ThreadOpenAddedConnections();
    void ThreadDNSAddressSeed();
    /** Dials the oldest queued one-shot when an outbound slot is free. */
    void ProcessOneShot();
    /** The TCP connection and the node, carrying one reference; none on failure. */
    CNode* ConnectNode(CAddress addrConnect, const char* pszDest, bool fCountFailure);
    /** One pass of the socket thread; false once the network interrupt is raised. */
    bool SocketHandlerPass(unsigned int& nPrevNodeCount);
    void AcceptConnection(const ListenSocket& hListenSocket);
    bool AttemptToEvictConnection();
    /** The inactivity rules of one node against the system clock: the first
     *  that applies marks it for disconnection with its log line. */
    void InactivityCheck(CNode* pnode);
    size_t SocketSendData(CNode* pnode);
    void DeleteNode(CNode* pnode);
    NodeId GetNewNodeId();
    bool NodeFullyConnected(const CNode* pnode);
    uint64_t CalculateKeyedNetGroup(const CAddress& ad) const;
    void RecordBytesRecv(uint64_t bytes);
    void RecordBytesSent(uint64_t bytes);
    void DumpAddresses();
    void DumpData();

    CNode* FindNode(const CNetAddr& ip);
    CNode* FindNode(const CSubNet& subNet);
    CNode* FindNode(const std::string& addrName);
    CNode* FindNode(const CService& addr);

    CCriticalSection cs_totalBytesRecv;
    CCriticalSection cs_totalBytesSent;
    uint64_t nTotalBytesRecv;
    uint64_t nTotalBytesSent;
    uint64_t nMaxOutboundTotalBytesSentInCycle;
    uint64_t nMaxOutboundCycleStartTime;
    uint64_t nMaxOutboundLimit;
    uint64_t nMaxOutboundTimeframe;

    std::vector<CSubNet> vWhitelistedRange;
    CCriticalSection cs_vWhitelistedRange;

    unsigned int nSendBufferMaxSize;
    unsigned int nReceiveFloodSize;

    std::vector<ListenSocket> vhListenSocket;
    //! accept failed for want of descriptors, buffers or memory: the listening
    //! sockets sit out the next poll pass instead of failing on every pass.
    //! The time of the last such failure gives one log line per episode of
    //! failures less than a minute apart. Socket thread only.
    bool fSkipListenPass = false;
    int64_t nLastAcceptFailureMs = -1;
    std::atomic<bool> fNetworkActive;
    banmap_t setBanned;
    CCriticalSection cs_setBanned;
    bool setBannedIsDirty;
    bool fAddressesInitialized;
    CAddrMan addrman;
    std::deque<std::string> vOneShots;
    CCriticalSection cs_vOneShots;
    std::vector<std::string> vAddedNodes;
    CCriticalSection cs_vAddedNodes;
    std::vector<CNode*> vNodes;
    std::list<CNode*> vNodesDisconnected;
    /** Local host nonces of outbound nodes whose version may already be on the
     *  wire but that have not joined vNodes yet; guarded by cs_vNodes. */
    std::multiset<uint64_t> setJoiningNonces;
    mutable CCriticalSection cs_vNodes;
    std::atomic<NodeId> nLastNodeId;

    ServiceFlags nLocalServices;
    ServiceFlags nRelevantServices;

    std::unique_ptr<CSemaphore> semOutbound;
    std::unique_ptr<CSemaphore> semAddnode;
    int nMaxConnections;
    int nMaxOutbound;
    int nMaxAddnode;
    int nMaxFeeler;
    std::atomic<int> nBestHeight;
    CClientUIInterface* clientInterface;

    const uint64_t nSeed0, nSeed1;

    bool fMsgProcWake;
    std::condition_variable condMsgProc;
    std::mutex mutexMsgProc;
    std::atomic<bool> flagInterruptMsgProc;

    CThreadInterrupt interruptNet;
    /** How long DNS seeding waits for peers when the address book is not
     *  empty; tests shorten it. */
    std::chrono::milliseconds nSeedingWait{11000};

    std::thread threadSocketHandler;
    std::thread threadDNSAddressSeed;
    std::thread threadOpenAddedConnections;
    std::thread threadOpenConnections;
    std::thread threadMessageHandler;
};

#endif
