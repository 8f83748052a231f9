// The transaction and script objects of the RPC and REST replies.
#include "rpc/txjson.h"

#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "mempool/policy.h"
#include "rpc/server.h"
#include "rpc/univalue_append.h"
#include "types/core_write.h"
#include "types/transaction.h"
#include "types/uint256.h"
#include "validation/chain.h"
#include "validation/validation.h"

#include <univalue.h>

#include <string>
#include <utility>
#include <vector>

namespace {

/** "confirmations", and "time" and "blocktime" for an entry of the active chain;
 *  "confirmations" 0 alone for one off it. */
void PushPlacement(UniValue& entry, const CBlockIndex* pindex)
{
    // The null test comes first because a caller may pass a mini block's parent pointer that is
    // not set. A block off the active chain has a height too, but counting from the tip to it
    // would say nothing about how deeply it is buried, so it takes the other branch.
    if (pindex != nullptr && chainActive.Contains(pindex)) {
        // The tip itself counts as one confirmation: with the tip at height 100, a block at height
        // 98 gets 1 + 100 - 98 = 3.
        entry.__pushKV("confirmations", 1 + chainActive.Height() - pindex->nHeight);
        entry.__pushKV("time", pindex->GetBlockTime());
        entry.__pushKV("blocktime", pindex->GetBlockTime());
    } else {
        entry.__pushKV("confirmations", 0);
    }
}

/** A JSON number written by std::to_string: UniValue's integer constructors
 *  format through a string stream, which costs more than the rest of a small
 *  object. */
template <typename Int>
UniValue Number(Int n)
{
    return UniValue(UniValue::VNUM, std::to_string(n));
}

} // namespace

void ScriptPubKeyToJSON(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex)
{
    ScriptPubKeyToUniv(scriptPubKey, out, fIncludeHex);
}

size_t TxJSONValueBound(const CTransaction& tx)
{
    // One input without witness and two outputs with 25-byte scripts give 16 + 8 + 2 * (10 + 25 /
    // 20) = 46, the division rounding down to 1. A key added to TxToJSON must still fit under
    // these constants.
    size_t nValues = 16;
    for (const CTxIn& in : tx.vin) nValues += 8 + in.scriptWitness.stack.size();
    for (const CTxOut& out : tx.vout) nValues += 10 + out.scriptPubKey.size() / 20;
    return nValues;
}

void TxToJSON(const CTransaction& tx, const uint256& hashBlock, UniValue& entry)
{
    const bool fCoinbase = tx.IsCoinbaseTx();
    const bool fWitness = tx.HasWitnessData();
    // Without witness data both forms are one: measured once.
    const int64_t nSize = static_cast<int64_t>(GetSerializeSize(tx, STREAM_NETWORK, PROTOCOL_VERSION));
    const int64_t nStrippedSize =
        fWitness ? static_cast<int64_t>(
                       GetSerializeSize(tx, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS))
                 : nSize;
    // nSize already holds the stripped bytes once, so they are added the remaining factor - 1
    // times and witness bytes count once. With a factor of 4, 200 stripped bytes and 250 in total
    // weigh 200 * 3 + 250 = 850.
    const int64_t nWeight = nStrippedSize * (WITNESS_WEIGHT_FACTOR - 1) + nSize;

    // Room for the eight keys up to "vout" and for "blockhash", "confirmations", "time" and
    // "blocktime". The present size is added because the caller may have put members into the
    // object already.
    entry.reserve(entry.size() + 12);
    AppendMovedKV(entry, "txid", UniValue(tx.GetHash().GetHex()));
    AppendMovedKV(entry, "hash", UniValue(tx.GetWitnessHash().GetHex()));
    AppendMovedKV(entry, "size", Number(static_cast<int>(nSize)));
    AppendMovedKV(entry, "vsize", Number(static_cast<int>(GetVirtualTransactionSize(nWeight, 0))));
    AppendMovedKV(entry, "version", Number(tx.nVersion));
    AppendMovedKV(entry, "locktime", Number(static_cast<int64_t>(tx.nLockTime)));

    UniValue vin(UniValue::VARR);
    vin.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        UniValue in(UniValue::VOBJ);
        in.reserve(5);
        // A coinbase input spends no earlier output, so its script is shown as plain data in hex,
        // without an outpoint or a disassembly.
        if (fCoinbase) {
            AppendMovedKV(in, "coinbase", UniValue(HexStr(txin.scriptSig.begin(), txin.scriptSig.end())));
        } else {
            AppendMovedKV(in, "txid", UniValue(txin.prevout.hash.GetHex()));
            AppendMovedKV(in, "vout", Number(static_cast<int64_t>(txin.prevout.n)));
            UniValue o(UniValue::VOBJ);
            o.reserve(2);
            AppendMovedKV(o, "asm", UniValue(ScriptToAsmStr(txin.scriptSig, true)));
            AppendMovedKV(o, "hex", UniValue(HexStr(txin.scriptSig.begin(), txin.scriptSig.end())));
            AppendMovedKV(in, "scriptSig", std::move(o));
        }
        // The flag belongs to the whole transaction, so once one input has witness data, an input
        // without any still gets the key, with an empty array.
        if (fWitness) {
            UniValue txinwitness(UniValue::VARR);
            for (const auto& item : txin.scriptWitness.stack) {
                AppendMoved(txinwitness, UniValue(HexStr(item.begin(), item.end())));
            }
            AppendMovedKV(in, "txinwitness", std::move(txinwitness));
        }
        AppendMovedKV(in, "sequence", Number(static_cast<int64_t>(txin.nSequence)));
        AppendMoved(vin, std::move(in));
    }
    AppendMovedKV(entry, "vin", std::move(vin));

    UniValue vout(UniValue::VARR);
    vout.reserve(tx.vout.size());
    for (size_t i = 0; i < tx.vout.size(); i++) {
        const CTxOut& txout = tx.vout[i];
        UniValue out(UniValue::VOBJ);
        out.reserve(3);
        AppendMovedKV(out, "value", ValueFromAmount(txout.nValue));
        AppendMovedKV(out, "n", Number(static_cast<int64_t>(i)));
        UniValue o(UniValue::VOBJ);
        o.reserve(5);
        ScriptPubKeyToJSON(txout.scriptPubKey, o, true);
        AppendMovedKV(out, "scriptPubKey", std::move(o));
        AppendMoved(vout, std::move(out));
    }
    AppendMovedKV(entry, "vout", std::move(vout));

    // REST writes every transaction of a block through here: the line is a
    // debug line, or any client could fill the disk with it.
    LogPrint("rpc", "hashBlock (hash): %s\n", hashBlock.GetHex());
    // A null hash means the transaction is not placed in a block. Returning here also keeps such
    // calls away from the block indexes, which is why they need no cs_main.
    if (hashBlock.IsNull()) return;

    entry.__pushKV("blockhash", hashBlock.GetHex());
    // Looked up with find because operator[] would insert an empty entry for an unknown hash.
    const auto mi = mapBlockIndex.find(hashBlock);
    if (mi != mapBlockIndex.end() && mi->second != nullptr) PushPlacement(entry, mi->second);
    const CMiniBlockIndex* pmini = FindMiniBlockIndex(hashBlock);
    // A mini block is placed by its parent: with the parent at height 98 and the tip at 100 it
    // shows 3 confirmations and the parent's time.
    if (pmini != nullptr) PushPlacement(entry, pmini->pprev);
}
