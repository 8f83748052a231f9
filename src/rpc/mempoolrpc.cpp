// The memory-pool queries and the pool's JSON forms, which REST prints too.
// They hold only the pool's lock, never cs_main.
#include "rpc/blockchain.h"
#include "rpc/chaincommands.h"

#include "base/args.h"
#include "mempool/txmempool.h"
#include "rpc/server.h"
#include "types/amount.h"
#include "types/transaction.h"
#include "validation/validation.h"

#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// The field lines shared by the help texts of getrawmempool, getmempoolancestors,
// getmempooldescendants and getmempoolentry. The text holds no enclosing braces, so the caller
// supplies them at its own nesting. It names the keys that entryToJSON writes, in the same order;
// a field added to one has to be added to the other.
std::string EntryDescriptionString()
{
    return "    \"size\" : n,             (numeric) virtual transaction size as defined in BIP 141. This is different from actual serialized size for witness transactions as witness data is discounted.\n"
           "    \"fee\" : n,              (numeric) transaction fee in " + CURRENCY_UNIT + "\n"
           "    \"modifiedfee\" : n,      (numeric) transaction fee with fee deltas used for mining priority\n"
           "    \"time\" : n,             (numeric) local time transaction entered pool in seconds since 1 Jan 1970 GMT\n"
           "    \"height\" : n,           (numeric) block height when transaction entered pool\n"
           "    \"descendantcount\" : n,  (numeric) number of in-mempool descendant transactions (including this one)\n"
           "    \"descendantsize\" : n,   (numeric) virtual transaction size of in-mempool descendants (including this one)\n"
           "    \"descendantfees\" : n,   (numeric) modified fees (see above) of in-mempool descendants (including this one)\n"
           "    \"ancestorcount\" : n,    (numeric) number of in-mempool ancestor transactions (including this one)\n"
           "    \"ancestorsize\" : n,     (numeric) virtual transaction size of in-mempool ancestors (including this one)\n"
           "    \"ancestorfees\" : n,     (numeric) modified fees (see above) of in-mempool ancestors (including this one)\n"
           "    \"depends\" : [           (array) unconfirmed transactions used as inputs for this transaction\n"
           "        \"transactionid\",    (string) parent transaction id\n"
           "       ... ]\n";
}

// Appends the entry's fields to info, which the caller has created as an object. The caller holds
// mempool.cs: e refers to an entry inside the pool, and the parent test below reads the same
// global pool, so a change between the two would give a mixed picture.
void entryToJSON(UniValue& info, const CTxMemPoolEntry& e)
{
    info.__pushKV("size", static_cast<uint64_t>(e.GetTxSize()));
    info.__pushKV("fee", ValueFromAmount(e.GetBaseFee()));
    info.__pushKV("modifiedfee", ValueFromAmount(e.GetModFee()));
    info.__pushKV("time", e.GetEntryTime());
    info.__pushKV("height", static_cast<int>(e.GetEntryHeight()));
    info.__pushKV("descendantcount", e.GetCountWithDescendants());
    info.__pushKV("descendantsize", e.GetSizeWithDescendants());
    info.__pushKV("descendantfees", e.GetModFeesWithDescendants());
    info.__pushKV("ancestorcount", e.GetCountWithAncestors());
    info.__pushKV("ancestorsize", e.GetSizeWithAncestors());
    info.__pushKV("ancestorfees", e.GetModFeesWithAncestors());
    // Two inputs may spend outputs of one parent, so the ids go through a set, which drops repeats
    // and sorts them by hex text. Inputs spending bb:0, aa:1 and bb:2, with both parents in the
    // pool, give ["aa","bb"]. A parent outside the pool, such as a confirmed one, is left out.
    // With no pool parent the array is empty but still present.
    std::set<std::string> setDepends;
    for (const CTxIn& txin : e.GetTransaction().vin) {
        if (mempool.exists(txin.prevout.hash)) setDepends.insert(txin.prevout.hash.ToString());
    }
    UniValue depends(UniValue::VARR);
    for (const std::string& dep : setDepends) depends.push_back(dep);
    info.__pushKV("depends", depends);
}

UniValue mempoolToJSON(bool fVerbose)
{
    if (fVerbose) {
        // The lock covers the whole walk, because a transaction entering or leaving would change
        // mapTx under the iterator. It is therefore held while the JSON of the full pool is built,
        // so a large pool keeps other users of the lock waiting.
        LOCK(mempool.cs);
        UniValue o(UniValue::VOBJ);
        for (const CTxMemPoolEntry& e : mempool.mapTx) {
            UniValue info(UniValue::VOBJ);
            entryToJSON(info, e);
            // UniValue's __pushKV appends without looking for an existing key. Txids are unique in
            // the pool, so no key can repeat, and a search of the growing object is spared for
            // each entry.
            o.__pushKV(e.GetTxid().ToString(), info);
        }
        return o;
    }
    // The ids are copied out first and turned into text afterwards, with no lock held by this
    // function. The list is a snapshot: an id in it may have left the pool by the time a client
    // asks for its entry, and getmempoolentry then answers with the not-in-mempool error.
    std::vector<uint256> vtxid;
    mempool.queryHashes(vtxid);
    UniValue a(UniValue::VARR);
    for (const uint256& hash : vtxid) a.push_back(hash.ToString());
    return a;
}

// No lock spans the calls made here, so the figures may come from slightly different moments; size
// and bytes need not describe the same set of transactions.
UniValue mempoolInfoToJSON()
{
    UniValue ret(UniValue::VOBJ);
    ret.__pushKV("size", static_cast<int64_t>(mempool.size()));
    ret.__pushKV("bytes", static_cast<int64_t>(mempool.GetTotalTxSize()));
    ret.__pushKV("usage", static_cast<int64_t>(mempool.DynamicMemoryUsage()));
    // The option counts units of 1000000 bytes, so -maxmempool=300 becomes 300000000. The same
    // byte limit is reported and handed to GetMinFee, which keeps the reported minimum rate tied
    // to the reported limit.
    const size_t nMaxMempool = static_cast<size_t>(GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE)) * 1000000;
    ret.__pushKV("maxmempool", static_cast<int64_t>(nMaxMempool));
    ret.__pushKV("mempoolminfee", ValueFromAmount(mempool.GetMinFee(nMaxMempool).GetFeePerKB()));
    return ret;
}

namespace {

/** The pool entry of the id, or -5; the caller holds the pool's lock. */
CTxMemPool::EntryIter PoolEntry(const uint256& hash)
{
    const auto it = mempool.mapTx.find(hash);
    if (it == mempool.mapTx.end()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool");
    return it;
}

/** The ids of the set, or with fVerbose their entries, in the set's order. */
UniValue EntriesToJSON(const CTxMemPool::EntrySet& setEntries, bool fVerbose)
{
    if (!fVerbose) {
        UniValue o(UniValue::VARR);
        for (CTxMemPool::EntryIter it : setEntries) o.push_back(it->GetTxid().ToString());
        return o;
    }
    // The verbose form is an object keyed by txid, the short one a plain array, so an empty set
    // gives {} or [] and not an error.
    UniValue o(UniValue::VOBJ);
    for (CTxMemPool::EntryIter it : setEntries) {
        UniValue info(UniValue::VOBJ);
        entryToJSON(info, *it);
        o.__pushKV(it->GetTxid().ToString(), info);
    }
    return o;
}

} // namespace

UniValue getrawmempool(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() > 1) {
        ThrowHelpWithExamples("getrawmempool ( verbose )\n"
                      "\nReturns all transaction ids in memory pool as a json array of string transaction ids.\n"
                      "\nArguments:\n"
                      "1. verbose (boolean, optional, default=false) True for a json object, false for array of transaction ids\n"
                      "\nResult: (for verbose = false):\n"
                      "[                     (json array of string)\n"
                      "  \"transactionid\"     (string) The transaction id\n"
                      "  ,...\n"
                      "]\n"
                      "\nResult: (for verbose = true):\n"
                      "{                           (json object)\n"
                      "  \"transactionid\" : {       (json object)\n" +
                          EntryDescriptionString() +
                          "  }, ...\n"
                          "}\n",
                      "getrawmempool", "true");
    }
    // The default applies only when the argument is absent. An explicit null or a number reaches
    // get_bool, which throws for a value that is not a boolean.
    const bool fVerbose = request.params.size() > 0 ? request.params[0].get_bool() : false;
    return mempoolToJSON(fVerbose);
}

/** getmempoolancestors and getmempooldescendants. */
UniValue PoolRelatives(const JSONRPCRequest& request, bool fAncestors)
{
    const std::string strMethod = fAncestors ? "getmempoolancestors" : "getmempooldescendants";
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        // The plural serves the sentence and loses its last letter for the result line:
        // "ancestors" gives "ancestor", "descendants" gives "descendant".
        const std::string strWho = fAncestors ? "ancestors" : "descendants";
        ThrowHelpWithExamples(strMethod + " txid (verbose)\n"
                                  "\nIf txid is in the mempool, returns all in-mempool " + strWho + ".\n"
                                  "\nArguments:\n"
                                  "1. \"txid\"                 (string, required) The transaction id (must be in mempool)\n"
                                  "2. verbose                  (boolean, optional, default=false) True for a json object, false for array of transaction ids\n"
                                  "\nResult (for verbose=false):\n"
                                  "[                       (json array of strings)\n"
                                  "  \"transactionid\"           (string) The transaction id of an in-mempool " +
                          strWho.substr(0, strWho.size() - 1) +
                          " transaction\n"
                          "  ,...\n"
                          "]\n"
                          "\nResult (for verbose=true):\n"
                          "{                           (json object)\n"
                          "  \"transactionid\" : {       (json object)\n" +
                          EntryDescriptionString() +
                          "  }, ...\n"
                          "}\n",
                      strMethod, "\"mytxid\"");
    }
    const bool fVerbose = request.params.size() > 1 ? request.params[1].get_bool() : false;
    const uint256 hash = ParseHashV(request.params[0], "parameter 1");

    // One lock spans the lookup, the walk and the JSON: the iterators point into mapTx and would
    // dangle if an entry were removed between the steps. The arguments are parsed before it, so
    // the pool is not held for that work.
    LOCK(mempool.cs);
    const CTxMemPool::EntryIter it = PoolEntry(hash);
    CTxMemPool::EntrySet setEntries;
    if (fAncestors) {
        // The largest uint64_t stands for "no limit" in the four limit arguments, so a long chain
        // is listed in full instead of failing a limit. With nothing left to exceed, the error
        // text and the return value are not read.
        const uint64_t nNoLimit = std::numeric_limits<uint64_t>::max();
        std::string strDummy;
        mempool.CalculateMemPoolAncestors(*it, setEntries, nNoLimit, nNoLimit, nNoLimit, nNoLimit, strDummy, false);
    } else {
        // The descendant walk puts the starting entry into the set too, and the erase takes it
        // out, so the result lists only other transactions. A transaction without children thus
        // gives an empty result.
        mempool.CalculateDescendants(it, setEntries);
        setEntries.erase(it);
    }
    return EntriesToJSON(setEntries, fVerbose);
}

UniValue getmempoolancestors(const JSONRPCRequest& request)
{
    return PoolRelatives(request, true);
}

UniValue getmempooldescendants(const JSONRPCRequest& request)
{
    return PoolRelatives(request, false);
}

UniValue getmempoolentry(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("getmempoolentry txid\n"
                      "\nReturns mempool data for given transaction\n"
                      "\nArguments:\n"
                      "1. \"txid\"                   (string, required) The transaction id (must be in mempool)\n"
                      "\nResult:\n"
                      "{                           (json object)\n" +
                          EntryDescriptionString() + "}\n",
                      "getmempoolentry", "\"mytxid\"");
    }
    const uint256 hash = ParseHashV(request.params[0], "parameter 1");
    LOCK(mempool.cs);
    UniValue info(UniValue::VOBJ);
    // An unknown id makes PoolEntry throw, so the caller gets the error and no partial object. The
    // lock taken above outlasts the use of the dereferenced entry.
    entryToJSON(info, *PoolEntry(hash));
    return info;
}

UniValue getmempoolinfo(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getmempoolinfo\n"
                      "\nReturns details on the active state of the TX memory pool.\n"
                      "\nResult:\n"
                      "{\n"
                      "  \"size\": xxxxx,               (numeric) Current tx count\n"
                      "  \"bytes\": xxxxx,              (numeric) Sum of all virtual transaction sizes as defined in BIP 141. Differs from actual serialized size because witness data is discounted\n"
                      "  \"usage\": xxxxx,              (numeric) Total memory usage for the mempool\n"
                      "  \"maxmempool\": xxxxx,         (numeric) Maximum memory usage for the mempool\n"
                      "  \"mempoolminfee\": xxxxx       (numeric) Minimum fee for tx to be accepted\n"
                      "}\n",
                      "getmempoolinfo", "");
    }
    return mempoolInfoToJSON();
}
