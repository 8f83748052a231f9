// Reads a transaction followed by the outputs its inputs spend, one per input
// in input order, and runs the standardness tests over them: IsStandardTx with
// and without witness rules, then the two input tests over a coins cache that
// holds those outputs. Nothing may crash or throw; a transaction standard
// without witness rules stays standard with them, and a passing test leaves
// the reason text alone.
#include "base/streams.h"
#include "base/version.h"
#include "mempool/policy.h"
#include "storage/coins.h"
#include "types/transaction.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <string>
#include <vector>

namespace fuzz_standardness {

namespace {

/** Spent outputs at higher indexes than this are not put into the cache. */
const uint32_t MAX_SPENT_INDEX = 1000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDataStream ss(data, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
    CMutableTransaction mtx;
    std::vector<CTxOut> spent;
    try {
        ss >> mtx;
        spent.resize(mtx.vin.size());
        for (CTxOut& out : spent) ss >> out;
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const CTransaction tx(mtx);

    std::string reasonPlain = "unset";
    std::string reasonWitness = "unset";
    const bool fPlain = IsStandardTx(tx, reasonPlain, false);
    const bool fWitness = IsStandardTx(tx, reasonWitness, true);
    assert(!fPlain || fWitness);
    assert(fPlain == (reasonPlain == "unset"));
    assert(fWitness == (reasonWitness == "unset"));
    assert(GetVirtualTransactionSize(tx) * 4 >= GetTransactionWeight(tx));

    CCoinsView empty;
    CCoinsViewCache cache(&empty);
    for (size_t i = 0; i < tx.vin.size() && !tx.IsCoinbaseTx(); i++) {
        const COutPoint& prevout = tx.vin[i].prevout;
        if (prevout.n > MAX_SPENT_INDEX) return 0;
        CCoinsModifier coins = cache.ModifyCoins(prevout.hash);
        if (coins->vout.size() <= prevout.n) coins->vout.resize(prevout.n + 1);
        coins->vout[prevout.n] = spent[i];
    }
    // The tests expect every spent output in the view, as validation ensures.
    if (!tx.IsCoinbaseTx() && !cache.HaveInputs(tx)) return 0;
    AreInputsStandard(tx, cache);
    IsWitnessStandard(tx, cache);
    return 0;
}

} // namespace fuzz_standardness
