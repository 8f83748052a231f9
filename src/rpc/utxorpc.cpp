// The unspent-output commands (one output, statistics and a hash of the whole
// set) and the chain-maintenance commands: verifying, pruning and steering the
// choice of the best chain.
#include "rpc/blockchain.h"
#include "rpc/chaincommands.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/serialize.h"
#include "base/strformat.h"
#include "base/version.h"
#include "init/init.h"
#include "mempool/txmempool.h"
#include "rpc/server.h"
#include "rpc/txjson.h"
#include "storage/coins.h"
#include "storage/prune.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/hash.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <boost/thread/thread.hpp>

#include <memory>
#include <stdexcept>
#include <string>

// Makes one pass over the cursor of the view, counting and hashing together. The digest and the
// total are stored only after the last record, so when a read fails and false is returned, the
// counters are partly advanced while those two still have their reset values.
bool GetUTXOStats(CCoinsView* view, CCoinsStats& stats)
{
    // The cursor is owned here, so it is released on every way out: the normal return, the failed
    // read and the exception an interruption raises.
    std::unique_ptr<CCoinsViewCursor> pcursor(view->Cursor());
    stats = CCoinsStats();
    // The hash comes from the cursor rather than from the active chain, so the reported block is
    // the one the cursor itself names for the records being walked.
    stats.hashBlock = pcursor->GetBestBlock();
    {
        // cs_main is held for this lookup alone. The walk below can be long and runs without
        // taking the lock here. If the block is not in the index, nHeight keeps its reset value.
        LOCK(cs_main);
        const auto it = mapBlockIndex.find(stats.hashBlock);
        if (it != mapBlockIndex.end() && it->second != nullptr) stats.nHeight = it->second->nHeight;
    }
    CHashWriter ss(STREAM_HASH, PROTOCOL_VERSION);
    // The block hash goes into the digest first, so equal sets of outputs at different best blocks
    // still give different results. The order of all writes to ss is part of the result: changing
    // it changes the hash for the same set.
    ss << stats.hashBlock;
    CAmount nTotalAmount = 0;
    // One record object for the walk, so its output storage is reused.
    uint256 key;
    CCoins coins;
    while (pcursor->Valid()) {
        // Throws when the thread has been interrupted, so that a long walk does not hold up a
        // shutdown until its end.
        boost::this_thread::interruption_point();
        if (!pcursor->GetKey(key) || !pcursor->GetValue(coins)) return error("%s: unable to read value", "GetUTXOStats");
        stats.nTransactions++;
        ss << key;
        for (unsigned int i = 0; i < coins.vout.size(); i++) {
            const CTxOut& out = coins.vout[i];
            // A spent output remains as a null place in the vector. It is skipped, but i still
            // advances, so the outputs after it keep their true numbers.
            if (out.IsNull()) continue;
            stats.nTransactionOutputs++;
            // Written as i + 1 because 0 is kept for the end mark after the loop. With outputs 0
            // and 2 unspent, the digest receives 1, output 0, 3, output 2, 0.
            WriteVarInt(ss, i + 1);
            ss << out;
            nTotalAmount += out.nValue;
        }
        // The end mark separates the outputs of this transaction from the key of the next one.
        // Without it the number of outputs in a record would not be marked in the hashed stream.
        WriteVarInt(ss, 0u);
        // The 32 bytes are the transaction id used as the key: a record whose value takes 60 bytes
        // adds 92.
        stats.nSerializedSize += 32 + pcursor->GetValueSize();
        pcursor->Next();
    }
    stats.hashSerialized = ss.GetHash();
    stats.nTotalAmount = nTotalAmount;
    return true;
}

namespace {

/** The index entry of a hash read leniently, or -5; the caller holds cs_main. */
CBlockIndex* IndexedBlock(const UniValue& value)
{
    // uint256S does not report malformed text but makes some hash of it, so a mistyped argument
    // normally ends in the same "Block not found" as an unknown hash.
    const auto it = mapBlockIndex.find(uint256S(value.get_str()));
    if (it == mapBlockIndex.end() || it->second == nullptr) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    }
    return it->second;
}

/** After invalidating or reconsidering: the pruned-data check, then the
 *  activation of the entry's layout; -20 with the reason on failure. */
void ActivateAfterChange(CValidationState& state, const CBlockIndex* pblockindex)
{
    {
        // The lock covers only the check of the entry's status. The scope ends before the
        // activation below, which is called without this lock.
        LOCK(cs_main);
        // All three conditions are needed. nTx above 0 tells that the block's transactions were
        // once received, so missing data then means it was pruned; an entry known by its header
        // alone has nTx 0 and passes.
        if (fHavePruned && !(pblockindex->nStatus & BLOCK_HAVE_DATA) && pblockindex->nTx > 0) {
            throw JSONRPCError(RPC_INTERNAL_ERROR, "Block not available (pruned data)");
        }
    }
    // The height selects the block type, and the type of the pointer selects the matching
    // ActivateBestChain. The pointer is empty in each case, since no block is at hand to be
    // connected. A new layout needs its own case here, or nothing would be activated for it.
    switch (GetBlockLayout(pblockindex->nHeight)) {
    case BlockLayout::BLOCK: ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()); break;
    case BlockLayout::BLOCK2: ActivateBestChain(state, Params(), std::shared_ptr<const CBlock2>()); break;
    case BlockLayout::BLOCK3: ActivateBestChain(state, Params(), std::shared_ptr<const CBlock3>()); break;
    }
    if (!state.IsValid()) throw JSONRPCError(RPC_DATABASE_ERROR, state.GetRejectReason());
}

} // namespace

UniValue gettxout(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() < 2 || request.params.size() > 3) {
        ThrowHelpWithExamples("gettxout \"txid\" n ( include_mempool )\n"
                       "\nReturns details about an unspent transaction output.\n"
                       "\nArguments:\n"
                       "1. \"txid\"       (string, required) The transaction id\n"
                       "2. n              (numeric, required) vout number\n"
                       "3. include_mempool  (boolean, optional) Whether to include the mempool\n"
                       "\nResult:\n"
                       "{\n"
                       "  \"bestblock\" : \"hash\",    (string) the block hash\n"
                       "  \"confirmations\" : n,       (numeric) The number of confirmations\n"
                       "  \"value\" : x.xxx,           (numeric) The transaction value in " + CURRENCY_UNIT + "\n"
                       "  \"scriptPubKey\" : {         (json object)\n"
                       "     \"asm\" : \"code\",       (string) \n"
                       "     \"hex\" : \"hex\",        (string) \n"
                       "     \"reqSigs\" : n,          (numeric) Number of required signatures\n"
                       "     \"type\" : \"pubkeyhash\", (string) The type, eg pubkeyhash\n"
                       "     \"addresses\" : [          (array of string) array of TAVRIN addresses\n"
                       "        \"address\"     (string) TAVRIN address\n"
                       "        ,...\n"
                       "     ]\n"
                       "  },\n"
                       "  \"version\" : n,            (numeric) The version\n"
                       "  \"coinbase\" : true|false   (boolean) Coinbase or not\n"
                       "}\n",
                       "gettxout", "\"txid\" 1");
    }

    // Held to the end, so that the coin lookup, the best block and the confirmations computed from
    // both describe one and the same tip.
    LOCK(cs_main);
    const uint256 hash(uint256S(request.params[0].get_str()));
    const int n = request.params[1].get_int();
    const bool fMempool = request.params.size() > 2 ? request.params[2].get_bool() : true;

    CCoins coins;
    if (fMempool) {
        // Taken after cs_main and kept over both calls: the pool must not change between finding
        // the coins and removing the outputs its transactions spend.
        LOCK(mempool.cs);
        CCoinsViewMemPool view(pcoinsTip, mempool);
        if (!view.GetCoins(hash, coins)) return NullUniValue;
        // Clears in the local copy the outputs that pool transactions already spend. They then
        // fail the IsNull test below, so an output spent only by an unconfirmed transaction is
        // reported as gone. With include_mempool false this step is left out and the same output
        // is still shown.
        mempool.pruneSpent(hash, coins);
    } else if (!pcoinsTip->GetCoins(hash, coins)) {
        return NullUniValue;
    }
    // The sign is tested before the cast and the size before the indexing. A number that is out of
    // range gets the same null reply as a spent output: with two outputs, n = 2 returns null and
    // raises no error.
    if (n < 0 || static_cast<unsigned int>(n) >= coins.vout.size() || coins.vout[n].IsNull()) return NullUniValue;

    const CBlockIndex* pindex = mapBlockIndex.find(pcoinsTip->GetBestBlock())->second;
    UniValue ret(UniValue::VOBJ);
    ret.__pushKV("bestblock", pindex->GetBlockHash().GetHex());
    // This height marks coins of a transaction that is still in the pool. It is no real block
    // height, so the subtraction in the other branch would give a meaningless number.
    if (coins.nHeight == POOL_COINS_HEIGHT) {
        ret.__pushKV("confirmations", 0);
    } else {
        // The block holding the output counts as well: with the tip at 100 and the output created
        // at 95 the result is 100 - 95 + 1 = 6.
        ret.__pushKV("confirmations", pindex->nHeight - coins.nHeight + 1);
    }
    ret.__pushKV("value", ValueFromAmount(coins.vout[n].nValue));
    UniValue o(UniValue::VOBJ);
    ScriptPubKeyToJSON(coins.vout[n].scriptPubKey, o, true);
    ret.__pushKV("scriptPubKey", o);
    ret.__pushKV("version", coins.nVersion);
    ret.__pushKV("coinbase", coins.fCoinBase);
    return ret;
}

UniValue gettxoutsetinfo(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("gettxoutsetinfo\n"
                       "\nReturns statistics about the unspent transaction output set.\n"
                       "Note this call may take some time.\n"
                       "\nResult:\n"
                       "{\n"
                       "  \"height\":n,     (numeric) The current block height (index)\n"
                       "  \"bestblock\": \"hex\",   (string) the best block hash hex\n"
                       "  \"transactions\": n,      (numeric) The number of transactions\n"
                       "  \"txouts\": n,            (numeric) The number of output transactions\n"
                       "  \"bytes_serialized\": n,  (numeric) The serialized size\n"
                       "  \"hash_serialized\": \"hash\",   (string) The serialized hash\n"
                       "  \"total_amount\": x.xxx          (numeric) The total amount\n"
                       "}\n",
                       "gettxoutsetinfo", "");
    }

    // Must come before the walk: the cursor reads the stored set, and changes held only in the
    // memory cache would otherwise be missing from the counts and the hash.
    FlushStateToDisk();
    CCoinsStats stats;
    // No cs_main is held around this call, as GetUTXOStats takes it briefly by itself. The height
    // and hash in the reply therefore come from stats and not from the current tip, which may have
    // moved on meanwhile.
    if (!GetUTXOStats(pcoinsTip, stats)) throw JSONRPCError(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
    UniValue ret(UniValue::VOBJ);
    ret.__pushKV("height", static_cast<int64_t>(stats.nHeight));
    ret.__pushKV("bestblock", stats.hashBlock.GetHex());
    ret.__pushKV("transactions", static_cast<int64_t>(stats.nTransactions));
    ret.__pushKV("txouts", static_cast<int64_t>(stats.nTransactionOutputs));
    ret.__pushKV("bytes_serialized", static_cast<int64_t>(stats.nSerializedSize));
    ret.__pushKV("hash_serialized", stats.hashSerialized.GetHex());
    ret.__pushKV("total_amount", ValueFromAmount(stats.nTotalAmount));
    return ret;
}

UniValue pruneblockchain(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("pruneblockchain\n"
                       "\nArguments:\n"
                       "1. \"height\"       (numeric, required) The block height to prune up to. May be set to a discrete height, or a unix timestamp\n"
                       "                  to prune blocks whose block time is at least 2 hours older than the provided timestamp.\n"
                       "\nResult:\n"
                       "n    (numeric) Height of the last block pruned.\n",
                       "pruneblockchain", "1000");
    }
    // Tested after the help branch, so the help text can be read on a node that does not prune.
    if (!fPruneMode) {
        throw JSONRPCError(RPC_METHOD_NOT_FOUND, "Cannot prune blocks because node is not in prune mode.");
    }

    // Held from the height checks through the pruning, so the limit worked out from the chain
    // height still applies when the files are chosen.
    LOCK(cs_main);
    int heightParam = request.params[0].get_int();
    if (heightParam < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Negative block height.");

    // A value above 1,000,000,000 is a time: the blocks two hours older than it.
    if (heightParam > 1000000000) {
        // For 1500000000 this looks for the earliest block with a time of at least 1499992800.
        // There is none when the whole chain is older than that, which is reported as an error.
        // From here on the height found is treated like one given directly and goes through the
        // same checks.
        const CBlockIndex* pindex = chainActive.FindEarliestAtLeast(static_cast<int64_t>(heightParam) - 7200);
        if (!pindex) {
            throw JSONRPCError(RPC_INTERNAL_ERROR, "Could not find block with at least the specified timestamp.");
        }
        heightParam = pindex->nHeight;
    }

    unsigned int height = static_cast<unsigned int>(heightParam);
    const unsigned int chainHeight = static_cast<unsigned int>(chainActive.Height());
    // This test stands before the subtraction below for a reason: chainHeight - MIN_BLOCKS_TO_KEEP
    // is unsigned and would wrap to a huge number on a shorter chain. PruneStartHeight therefore
    // has to be no smaller than MIN_BLOCKS_TO_KEEP.
    if (chainHeight < Params().PruneStartHeight()) {
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Blockchain is too short for pruning.");
    } else if (height > chainHeight) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Blockchain is shorter than the attempted prune height.");
    } else if (height > chainHeight - MIN_BLOCKS_TO_KEEP) {
        LogPrint("rpc", "Attempt to prune blocks close to the tip.  Retaining the minimum number of blocks.\n");
        // A request too near the tip is lowered, not refused. If 288 blocks were to be kept and
        // the tip were at 1000, a request for 900 would become 712.
        height = chainHeight - MIN_BLOCKS_TO_KEEP;
    }

    PruneBlockFilesManual(static_cast<int>(height));
    // This is the height after any conversion from a time and any lowering, so it can differ from
    // the argument.
    return static_cast<uint64_t>(height);
}

UniValue verifychain(const JSONRPCRequest& request)
{
    // Both settings are read before the help branch because the help text prints the values in
    // force on this node as the defaults.
    const int nCheckLevel = static_cast<int>(GetArg("-checklevel", DEFAULT_CHECKLEVEL));
    const int nCheckDepth = static_cast<int>(GetArg("-checkblocks", DEFAULT_CHECKBLOCKS));
    if (request.fHelpRequested || request.params.size() > 2) {
        ThrowHelpWithExamples("verifychain ( checklevel nblocks )\n"
                       "\nVerifies blockchain database.\n"
                       "\nArguments:\n"
                       "1. checklevel   (numeric, optional, 0-4, default=" + strprintf("%d", nCheckLevel) + ") How thorough the block verification is.\n"
                       "2. nblocks      (numeric, optional, default=" + strprintf("%d", nCheckDepth) + ", 0=all) The number of blocks to check.\n"
                       "\nResult:\n"
                       "true|false       (boolean) Verified or not\n",
                       "verifychain", "");
    }

    // Kept for the whole verification, so the chain cannot change under it; other work that needs
    // cs_main waits until the check is done.
    LOCK(cs_main);
    // Each argument replaces its setting separately: called with 3 alone, the command uses level 3
    // and the depth from -checkblocks.
    const int nLevel = request.params.size() > 0 ? request.params[0].get_int() : nCheckLevel;
    const int nDepth = request.params.size() > 1 ? request.params[1].get_int() : nCheckDepth;
    // A failed verification is an ordinary false result here, not an RPC error.
    return CVerifyDB().VerifyDB(Params(), pcoinsTip, nLevel, nDepth);
}

UniValue preciousblock(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("preciousblock \"blockhash\"\n"
                       "\nTreats a block as if it were received before others with the same work.\n"
                       "\nA later preciousblock call can override the effect of an earlier one.\n"
                       "\nThe effects of preciousblock are not retained across restarts.\n"
                       "\nArguments:\n"
                       "1. \"blockhash\"   (string, required) the hash of the block to mark as precious\n"
                       "\nResult:\n",
                       "preciousblock", "\"blockhash\"");
    }
    CBlockIndex* pblockindex = nullptr;
    {
        // Only the lookup is locked, and PreciousBlock is called after the release. The pointer is
        // used beyond the lock, so this relies on index entries staying in place once they are
        // made.
        LOCK(cs_main);
        pblockindex = IndexedBlock(request.params[0]);
    }
    CValidationState state;
    PreciousBlock(state, Params(), pblockindex);
    if (!state.IsValid()) throw JSONRPCError(RPC_DATABASE_ERROR, state.GetRejectReason());
    return NullUniValue;
}

UniValue invalidateblock(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("invalidateblock \"blockhash\"\n"
                       "\nPermanently marks a block as invalid, as if it violated a consensus rule.\n"
                       "\nArguments:\n"
                       "1. \"blockhash\"   (string, required) the hash of the block to mark as invalid\n"
                       "\nResult:\n",
                       "invalidateblock", "\"blockhash\"");
    }
    CValidationState state;
    CBlockIndex* pblockindex = nullptr;
    {
        // The lookup and the invalidation share one lock, so no other thread can change the chain
        // between them.
        LOCK(cs_main);
        pblockindex = IndexedBlock(request.params[0]);
        InvalidateBlock(state, Params(), pblockindex);
    }
    // Checked before going on, because the same state object is handed to the activation: an
    // earlier failure would otherwise be mixed up with its outcome.
    if (!state.IsValid()) throw JSONRPCError(RPC_DATABASE_ERROR, state.GetRejectReason());
    // Invalidating only takes the block's branch out of the choice. This step lets the node move
    // to the best chain that is left. It runs after cs_main has been released, and an error from
    // it does not undo the invalidation.
    ActivateAfterChange(state, pblockindex);
    return NullUniValue;
}

UniValue reconsiderblock(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("reconsiderblock \"blockhash\"\n"
                       "\nRemoves invalidity status of a block and its descendants, reconsider them for activation.\n"
                       "This can be used to undo the effects of invalidateblock.\n"
                       "\nArguments:\n"
                       "1. \"blockhash\"   (string, required) the hash of the block to reconsider\n"
                       "\nResult:\n",
                       "reconsiderblock", "\"blockhash\"");
    }
    CBlockIndex* pblockindex = nullptr;
    {
        LOCK(cs_main);
        pblockindex = IndexedBlock(request.params[0]);
        // Clearing the flags only makes the blocks eligible again. Whether the chain moves to them
        // is decided by the activation below, which compares them with the current chain.
        ResetBlockFailureFlags(pblockindex);
    }
    CValidationState state;
    ActivateAfterChange(state, pblockindex);
    return NullUniValue;
}
