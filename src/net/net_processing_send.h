// The outgoing scheduler: everything the node sends a peer on its own
// initiative, decided once per pass of the message thread right after the
// peer's received messages were handled. Message thread only.
#ifndef TAVRIN_NET_NET_PROCESSING_SEND_H
#define TAVRIN_NET_NET_PROCESSING_SEND_H

#include "net/net.h"

#include <atomic>
#include <cstdint>

/** Microseconds between automatic pings. */
static const int64_t PING_INTERVAL_MICROS = 120 * 1000000LL;
/** Most transactions announced by one trickle. */
static const unsigned int INVENTORY_BROADCAST_MAX = 175;
/** Blocks in flight per peer at most. */
static const int MAX_BLOCKS_IN_TRANSIT_PER_PEER = 16;
/** Blocks beyond the last common block that may be requested. */
static const unsigned int BLOCK_DOWNLOAD_WINDOW = 1024;
/** Microseconds a peer may hold up the download window. */
static const int64_t BLOCK_STALLING_TIMEOUT_MICROS = 2 * 1000000LL;

/** Pings, address relay, header sync, block announcements, the transaction
 *  trickle, the mini-block list request, download time-outs, block and item
 *  requests, the fee filter and mini-block requests, for one peer. Always true. */
bool SendMessages(CNode* pto, CConnman& connman, const std::atomic<bool>& interruptMsgProc);

/** Whether a block at nHeight may be requested while the tip is at
 *  nTipHeight: none of a later layout than the next block's. */
bool LayoutAllowsRequest(int nHeight, int nTipHeight);

/** Replaces the scheduler's microsecond clock (null: GetTimeMicros). Tests only. */
void SetSchedulerClockForTest(int64_t (*pClock)());

#endif
