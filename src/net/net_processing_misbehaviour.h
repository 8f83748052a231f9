// Acting on misbehaviour: the ban threshold and the step that sends a peer's
// queued block rejects and disconnects or bans a peer marked for a ban.
// Misbehaving itself is in net_processing.h. Callers hold cs_main.
#ifndef TAVRIN_NET_NET_PROCESSING_MISBEHAVIOUR_H
#define TAVRIN_NET_NET_PROCESSING_MISBEHAVIOUR_H

#include "net/net.h"

#include <cstdint>

/** "-banscore" (default DEFAULT_BANSCORE_THRESHOLD), held to the int32 range. */
int32_t GetBanScoreThreshold();

/** Sends the peer's queued block rejects in order, then acts on a pending ban:
 *  a whitelisted or added peer is only warned about; another is disconnected,
 *  and banned unless its address is local. True when a ban was pending. */
bool SendRejectsAndCheckIfBanned(CNode* pnode, CConnman& connman);

#endif
