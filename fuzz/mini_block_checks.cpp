// Reads a mini block (third layout) from the input and runs the tests a mini
// block's transactions get before anything is applied: the amount tests on
// every transaction, coinbase included, and the duplicate-input test on the
// others. Neither throws; an outcome agrees with a plain recount of the
// amounts and outpoints, and a block that passes the amount tests has a
// value out, per transaction, that can be taken without an exception.
#include "base/streams.h"
#include "base/version.h"
#include "types/block.h"
#include "validation/validation.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <vector>

namespace fuzz_mini_block_checks {

namespace {

/** Whether every output and the running sum stay in range, counted wide. */
bool AmountsInRange(const CTransaction& tx)
{
    __int128 nSum = 0;
    for (const CTxOut& out : tx.vout) {
        if (out.nValue < 0 || out.nValue > MONEY_LIMIT) return false;
        nSum += out.nValue;
        if (nSum > MONEY_LIMIT) return false;
    }
    return true;
}

bool OutpointsDistinct(const CTransaction& tx)
{
    std::vector<COutPoint> v;
    for (const CTxIn& in : tx.vin) v.push_back(in.prevout);
    std::sort(v.begin(), v.end());
    return std::adjacent_find(v.begin(), v.end()) == v.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDataStream ss(data, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
    CBlock3 block;
    try {
        ss >> block;
    } catch (const std::ios_base::failure&) {
        return 0;
    }

    bool fAllInRange = true;
    for (const SharedTransaction& tx : block.vtx) {
        CValidationState state;
        const bool fInRange = CheckTransactionOutputs(*tx, state);
        assert(fInRange == AmountsInRange(*tx));
        assert(fInRange == state.IsValid());
        if (fInRange) {
            assert(InMoneyRange(tx->GetValueOut()));
        } else {
            int nDoS = 0;
            assert(state.IsInvalid(nDoS) && nDoS == 100);
        }
        fAllInRange = fAllInRange && fInRange;

        if (!tx->IsCoinbaseTx()) {
            CValidationState distinct;
            const bool fDistinct = CheckTransactionInputsDistinct(*tx, distinct);
            assert(fDistinct == OutpointsDistinct(*tx));
            assert(fDistinct || distinct.GetRejectReason() == "bad-txns-inputs-duplicate");
        }
    }
    CValidationState state;
    assert(CheckMiniBlockOutputs(block, state) == fAllInRange);
    return 0;
}

} // namespace fuzz_mini_block_checks
