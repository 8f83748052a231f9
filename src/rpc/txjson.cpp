// The transaction and script objects of the RPC and REST replies.
#include "rpc/txjson.h"

#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "mempool/policy.h"
#include "rpc/server.h"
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
    if (pindex != nullptr && chainActive.Contains(pindex)) {
        entry.__pushKV("confirmations", 1 + chainActive.Height() - pindex->nHeight);
        entry.__pushKV("time", pindex->GetBlockTime());
        entry.__pushKV("blocktime", pindex->GetBlockTime());
    } else {
        entry.__pushKV("confirmations", 0);
    }
}

// UniValue's appends copy their value, which for the nested objects of a
// transaction copies every level again at each level above. The values are
// moved into the slots just appended instead: the containers are not const,
// so writing through the references getValues hands out is sound.

void AppendMoved(UniValue& arr, UniValue&& value)
{
    arr.push_back(NullUniValue);
    const_cast<std::vector<UniValue>&>(arr.getValues()).back() = std::move(value);
}

void AppendMovedKV(UniValue& obj, const std::string& strKey, UniValue&& value)
{
    obj.__pushKV(strKey, NullUniValue);
    const_cast<std::vector<UniValue>&>(obj.getValues()).back() = std::move(value);
}

} // namespace

void ScriptPubKeyToJSON(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex)
{
    ScriptPubKeyToUniv(scriptPubKey, out, fIncludeHex);
}

void TxToJSON(const CTransaction& tx, const uint256& hashBlock, UniValue& entry)
{
    entry.__pushKV("txid", tx.GetHash().GetHex());
    entry.__pushKV("hash", tx.GetWitnessHash().GetHex());
    entry.__pushKV("size", static_cast<int>(GetSerializeSize(tx, STREAM_NETWORK, PROTOCOL_VERSION)));
    entry.__pushKV("vsize", static_cast<int>(GetVirtualTransactionSize(tx)));
    entry.__pushKV("version", tx.nVersion);
    entry.__pushKV("locktime", static_cast<int64_t>(tx.nLockTime));

    const bool fCoinbase = tx.IsCoinbaseTx();
    const bool fWitness = tx.HasWitnessData();
    UniValue vin(UniValue::VARR);
    vin.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        UniValue in(UniValue::VOBJ);
        if (fCoinbase) {
            in.__pushKV("coinbase", HexStr(txin.scriptSig.begin(), txin.scriptSig.end()));
        } else {
            in.__pushKV("txid", txin.prevout.hash.GetHex());
            in.__pushKV("vout", static_cast<int64_t>(txin.prevout.n));
            UniValue o(UniValue::VOBJ);
            o.__pushKV("asm", ScriptToAsmStr(txin.scriptSig, true));
            o.__pushKV("hex", HexStr(txin.scriptSig.begin(), txin.scriptSig.end()));
            AppendMovedKV(in, "scriptSig", std::move(o));
        }
        if (fWitness) {
            UniValue txinwitness(UniValue::VARR);
            for (const auto& item : txin.scriptWitness.stack) txinwitness.push_back(HexStr(item.begin(), item.end()));
            AppendMovedKV(in, "txinwitness", std::move(txinwitness));
        }
        in.__pushKV("sequence", static_cast<int64_t>(txin.nSequence));
        AppendMoved(vin, std::move(in));
    }
    AppendMovedKV(entry, "vin", std::move(vin));

    UniValue vout(UniValue::VARR);
    vout.reserve(tx.vout.size());
    for (size_t i = 0; i < tx.vout.size(); i++) {
        const CTxOut& txout = tx.vout[i];
        UniValue out(UniValue::VOBJ);
        out.__pushKV("value", ValueFromAmount(txout.nValue));
        out.__pushKV("n", static_cast<int64_t>(i));
        UniValue o(UniValue::VOBJ);
        ScriptPubKeyToJSON(txout.scriptPubKey, o, true);
        AppendMovedKV(out, "scriptPubKey", std::move(o));
        AppendMoved(vout, std::move(out));
    }
    AppendMovedKV(entry, "vout", std::move(vout));

    // REST writes every transaction of a block through here: the line is a
    // debug line, or any client could fill the disk with it.
    LogPrint("rpc", "hashBlock (hash): %s\n", hashBlock.GetHex());
    if (hashBlock.IsNull()) return;

    entry.__pushKV("blockhash", hashBlock.GetHex());
    const auto mi = mapBlockIndex.find(hashBlock);
    if (mi != mapBlockIndex.end() && mi->second != nullptr) PushPlacement(entry, mi->second);
    const CMiniBlockIndex* pmini = FindMiniBlockIndex(hashBlock);
    if (pmini != nullptr) PushPlacement(entry, pmini->pprev);
}
