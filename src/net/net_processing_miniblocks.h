// The mini-block exchange between peers: "askmblk" is answered with the mini
// blocks above the asker's height ("recmblk"), the announcements a peer sends
// are kept in its record by hash and by height, requested mini blocks are
// answered one "miniblock" at a time, and a received mini block goes to the
// certificate exchange. MarkMiniBlockAsReceived closes a mini block in every
// request table. Message thread only; the tables are guarded by cs_main.
#ifndef TAVRIN_NET_NET_PROCESSING_MINIBLOCKS_H
#define TAVRIN_NET_NET_PROCESSING_MINIBLOCKS_H

#include "base/streams.h"
#include "net/net.h"
#include "types/uint256.h"

#include <atomic>
#include <cstddef>
#include <string>

class CChainParams;
namespace Consensus {
struct Params;
}

/** Mini blocks one "recmblk" lists at most, both ways: the answer carries no
 *  more, and of a received one only the first ones in key order are kept. */
static const size_t MAX_RECMBLK_ENTRIES = 100;
/** Announced mini blocks kept per peer at most; later ones are dropped until
 *  the clean-up or a closed request makes room. */
static const size_t MAX_MINI_ANNOUNCEMENTS_PER_PEER = 1000;

/** Closes the mini block for the peer: removes it from the peer's two tables
 *  of announcements and from mapMiniBlocksInFlight, and sets the peer's
 *  fMiniSynced to fSynced. True when any table held it. Caller holds cs_main;
 *  the peer's record must exist. */
bool MarkMiniBlockAsReceived(const uint256& hash, NodeId nodeid, const std::string& strFrom, bool fSynced);

/** A peer leaves: the mini blocks requested from it leave mapMiniBlocksInFlight,
 *  so that another peer may be asked for them at once. Caller holds cs_main. */
void ForgetMiniBlockRequests(NodeId nodeid);

/** Answers the first mini-block entry of the peer's mini-data queue (entries
 *  of other types before it are dropped). Takes cs_main. */
void ProcessGetMiniData(CNode* pfrom, const Consensus::Params& consensusParams, CConnman& connman,
                        const std::atomic<bool>& interruptMsgProc);

/** The branches; each returns true. A short payload throws the stream failure. */
bool ProcessAskMiniBlocksMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman);
bool ProcessRecMiniBlocksMessage(CNode* pfrom, CDataStream& vRecv);
bool ProcessMiniBlockMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman);

#endif
