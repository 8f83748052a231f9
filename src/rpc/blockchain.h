// The chain RPC commands: the JSON forms of blocks of the three layouts, of
// mini blocks and of headers, the difficulty number, the totals of the mini
// blocks a third-layout block lists, and the command table's record of the
// latest block (the tip listener that fills it and the lock and condition
// with which commands wait for a change).
// The encoders and GetDifficulty are called with cs_main held; any thread may
// call RPCNotifyBlockChange.
#ifndef TAVRIN_RPC_BLOCKCHAIN_H
#define TAVRIN_RPC_BLOCKCHAIN_H

#include "types/uint256.h"

#include <univalue.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CBlock;
class CBlock2;
class CBlock3;
class CBlockIndex;
class CCoinsView;
class CMiniBlockIndex;
class CTxMemPoolEntry;
class JSONRPCRequest;

/** The latest block seen by the RPC commands. */
struct CUpdatedBlock {
    uint256 hash;
    int height = 0;
};

/** Guards latestblock; cond_blockchange is notified on every change and when
 *  RPC stops, so that waiting commands return. */
extern std::mutex cs_blockchange;
extern std::condition_variable cond_blockchange;
extern CUpdatedBlock latestblock;

/** With a tip, records its hash and height; in any case wakes every waiter. */
void RPCNotifyBlockChange(bool fInitialDownload, const CBlockIndex* pindex);

/** The difficulty of the entry's compact target (the active tip when null;
 *  1.0 on an empty chain). */
double GetDifficulty(const CBlockIndex* blockindex = nullptr);

/** The object of a block of the first, second and third layout, and of a mini
 *  block, with transaction ids in "tx", or with fTxDetails each transaction's
 *  object (TxToJSON without a block hash). */
UniValue blockToJSON(const CBlock& block, const CBlockIndex* blockindex, bool fTxDetails = false);
UniValue blockToJSON(const CBlock2& block, const CBlockIndex* blockindex, bool fTxDetails = false);
UniValue blockToJSON(const CBlock3& block, const CBlockIndex* blockindex, bool fTxDetails = false);
UniValue blockToJSON(const CBlock3& block, const CMiniBlockIndex* blockindex, bool fTxDetails = false);
/** The header object of an index entry. */
UniValue blockheaderToJSON(const CBlockIndex* blockindex);

/** The pieces of a mini-block list split at each "|": a trailing "|" makes no
 *  extra piece and an empty list none. */
std::vector<std::string> MiniBlockListPieces(const std::string& strList);

/** Sizes, weight and transaction count of a block, summed with listed mini blocks. */
struct CBlockTotals {
    int64_t nStrippedSize = 0;
    int64_t nSize = 0;
    int64_t nWeight = 0;
    int64_t nTx = 0;
};

CBlockTotals TotalsOf(const CBlock3& block);

/** Adds to `totals` every mini block of strList that `read` finds (by the
 *  piece's hash) and returns "miniblks": the pieces "none" and those found, as
 *  written; ["none"] when there is none of either. */
UniValue AddListedMiniBlocks(const std::string& strList, CBlockTotals& totals,
                             const std::function<bool(const uint256&, CBlock3&)>& read);

/** The chain summary command, also answered under REST. */
UniValue getblockchaininfo(const JSONRPCRequest& request);

/** The pool entry's object; the caller holds the pool's lock. */
void entryToJSON(UniValue& info, const CTxMemPoolEntry& e);
/** The pool's ids (in depth-and-score order), or with fVerbose an object of
 *  each entry's object keyed by its id. Takes the pool's lock. */
UniValue mempoolToJSON(bool fVerbose = false);
/** The pool's totals: "size", "bytes", "usage", "maxmempool", "mempoolminfee". */
UniValue mempoolInfoToJSON();
/** The help lines of the entry object's keys. */
std::string EntryDescriptionString();

/** Statistics and hash of an unspent-output set. */
struct CCoinsStats {
    int nHeight = 0;
    uint256 hashBlock;
    uint64_t nTransactions = 0;
    uint64_t nTransactionOutputs = 0;
    uint64_t nSerializedSize = 0;
    uint256 hashSerialized;
    int64_t nTotalAmount = 0;
};

/** Walks every record of the view's cursor (without cs_main, which it takes
 *  only to find the height of the view's best block): counts, the sum of the
 *  amounts, 32 plus the stored size of each record, and the double SHA-256 of
 *  the best hash followed, per record, by its id, each unspent output's
 *  var-int index + 1 with the output, and a var-int 0. False, logged, when a
 *  record cannot be read. An interruption point between records. */
bool GetUTXOStats(CCoinsView* view, CCoinsStats& stats);

#endif
