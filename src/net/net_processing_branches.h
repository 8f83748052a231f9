// The branches of ProcessMessage for the handshake, the control messages, the
// connection bloom filter, addresses, inventory, data requests and
// transactions, with the protocol numbers and limits they test.
// All of them run on the message thread, one message of one peer at a time;
// each takes cs_main itself where it needs it. True: handled (also when
// ignored); false: a fault the receive step logs. A short payload throws the
// stream failure.
#ifndef TAVRIN_NET_NET_PROCESSING_BRANCHES_H
#define TAVRIN_NET_NET_PROCESSING_BRANCHES_H

#include "base/streams.h"
#include "net/net.h"

#include <atomic>
#include <cstdint>

class CChainParams;

/** The oldest peer version accepted. */
static const int MIN_PEER_PROTO_VERSION = 31800;
/** From this version on a bloom-filter message to a node without bloom service
 *  is punished; an older peer is only disconnected. */
static const int NO_BLOOM_VERSION = 70011;
/** From this version on the peer is asked for "sendheaders"; up to it the
 *  fixed "alert" is sent. */
static const int SENDHEADERS_VERSION = 70012;
/** From this version on the peer is offered compact blocks ("sendcmpct"). */
static const int SHORT_IDS_BLOCKS_VERSION = 70014;
/** The longest reason of a "reject" that is read. */
static const unsigned int MAX_REJECT_MESSAGE_LENGTH = 111;
/** Entries of one "addr" at most. */
static const unsigned int MAX_ADDR_PER_MESSAGE = 1000;
/** Entries of one "inv", "getdata" or "getminidata" at most. */
static const unsigned int MAX_INV_SZ = 50000;
/** Entries the mini-data queue of one peer holds at most; the rest of a
 *  request that would pass it is dropped. */
static const size_t MAX_MINIDATA_QUEUE = 50000;
/** Blocks one "getblocks" announces at most. */
static const int MAX_BLOCKS_PER_GETBLOCKS = 500;
/** Headers one "headers" answer carries at most. */
static const unsigned int MAX_HEADERS_RESULTS = 2000;

/** The identifier that primes the connection manager's deterministic
 *  randomizer for address relay: the first 8 bytes of
 *  SHA-256("address relay"), read little-endian. */
static const uint64_t RANDOMIZER_ID_ADDRESS_RELAY = 0xe2ae1cc7f0abbe8dULL;

/** a - b within the int64 range: saturates instead of overflowing. */
int64_t SaturatingSubtract(int64_t a, int64_t b);

bool ProcessVersionMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman);
bool ProcessVerackMessage(CNode* pfrom, CConnman& connman);
/** Logs a "reject" when debug logging is on; the message then goes on down
 *  the chain, so this returns nothing. */
void LogRejectMessage(CDataStream& vRecv);
bool ProcessSendHeadersMessage(CNode* pfrom);
bool ProcessSendCmpctMessage(CNode* pfrom, CDataStream& vRecv);
bool ProcessPingMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman);
bool ProcessPongMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);
bool ProcessFeeFilterMessage(CNode* pfrom, CDataStream& vRecv);

bool ProcessFilterLoadMessage(CNode* pfrom, CDataStream& vRecv);
bool ProcessFilterAddMessage(CNode* pfrom, CDataStream& vRecv);
bool ProcessFilterClearMessage(CNode* pfrom);

bool ProcessAddrMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman, const std::atomic<bool>& interruptMsgProc);
bool ProcessGetAddrMessage(CNode* pfrom, CConnman& connman);
/** Queues a fresh address on the one or two fully connected peers (of
 *  version CADDR_TIME_VERSION or later) that a keyed hash of the address, the
 *  day and each peer's id ranks highest. */
void RelayAddress(const CAddress& addr, bool fReachable, CConnman& connman);

bool ProcessInvMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman,
                       const std::atomic<bool>& interruptMsgProc);
bool ProcessGetDataMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman,
                           const std::atomic<bool>& interruptMsgProc);
/** Queues the entries for the mini-block exchange, which answers them. */
bool ProcessGetMiniDataMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman,
                               const std::atomic<bool>& interruptMsgProc);
bool ProcessGetBlocksMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams);
bool ProcessGetHeadersMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman);
bool ProcessMempoolMessage(CNode* pfrom, CConnman& connman);
bool ProcessTxMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman);

#endif
