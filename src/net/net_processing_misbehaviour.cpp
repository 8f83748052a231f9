// Misbehaviour points, block rejects and bans.
#include "net/net_processing_misbehaviour.h"

#include "base/args.h"
#include "base/logging.h"
#include "net/net_processing.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"

#include <algorithm>
#include <cassert>
#include <limits>

// Turns points given to a peer into a pending ban and acts on it later. Misbehaving moves the
// score and sets fBanPending when the score crosses the threshold; SendRejectsAndCheckIfBanned,
// run after a received message and in a send pass, sends the queued rejects and uses up that flag.
// Both work on the peer's CNodeState, so cs_main has to be held.
int32_t GetBanScoreThreshold()
{
    const int64_t nThreshold = GetArg("-banscore", static_cast<int64_t>(DEFAULT_BANSCORE_THRESHOLD));
    return static_cast<int32_t>(std::clamp<int64_t>(nThreshold, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

void Misbehaving(NodeId pnode, int howmuch)
{
    if (howmuch == 0) return;
    CNodeState* state = FindNodeState(pnode);
    if (state == nullptr) return;

    // A peer that is never disconnected (whitelisted, added) can go on
    // collecting points for as long as it stays: the score stops at the ends
    // of its range instead of overflowing.
    const int32_t nOld = state->nMisbehaviorScore;
    // The sum is taken in 64 bits, so it cannot wrap before it is clamped: 2147483640 + 100 ends
    // at 2147483647.
    state->nMisbehaviorScore = static_cast<int32_t>(std::clamp<int64_t>(
        int64_t{nOld} + howmuch, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    const int32_t nNew = state->nMisbehaviorScore;

    // "net" lines: a peer can earn a point with every message it sends.
    const int32_t nThreshold = GetBanScoreThreshold();
    // Just the crossing counts: with a threshold of 100, 90 -> 110 sets the flag and 110 -> 120
    // does not, so a spared peer is not warned about for each further point.
    if (nNew >= nThreshold && nOld < nThreshold) {
        LogPrint("net", "%s: %s peer=%d (%d -> %d) BAN THRESHOLD EXCEEDED\n", __func__, state->strPeerName, pnode, nOld,
                 nNew);
        state->fBanPending = true;
    } else {
        LogPrint("net", "%s: %s peer=%d (%d -> %d)\n", __func__, state->strPeerName, pnode, nOld, nNew);
    }
}

bool SendRejectsAndCheckIfBanned(CNode* pnode, CConnman& connman)
{
    CNodeState* state = FindNodeState(pnode->GetId());
    assert(state != nullptr);

    const CNetMsgMaker msgMaker(INIT_PROTO_VERSION);
    for (const CBlockReject& reject : state->vPendingRejects) {
        connman.PushMessage(pnode, msgMaker.Make(NetMsgType::REJECT, std::string(NetMsgType::BLOCK),
                                                 reject.nRejectCode, reject.strReason, reject.hashRejected));
    }
    // Emptied before the return below, so a reject goes out once whether or not a ban is pending.
    state->vPendingRejects.clear();

    if (!state->fBanPending) return false;
    // Reset before the cases, since a whitelisted or added peer stays and would otherwise be dealt
    // with again at the next call.
    state->fBanPending = false;
    if (pnode->fWhitelisted) {
        LogPrintf("Warning: not punishing whitelisted peer %s!\n", pnode->addr.ToString());
    } else if (pnode->fAddnode) {
        LogPrintf("Warning: not punishing addnoded peer %s!\n", pnode->addr.ToString());
    } else {
        pnode->fDisconnect = true;
        if (pnode->addr.IsLocal()) {
            LogPrintf("Warning: not banning local peer %s!\n", pnode->addr.ToString());
        } else {
            connman.Ban(pnode->addr, BanReasonNodeMisbehaving);
        }
    }
    return true;
}
