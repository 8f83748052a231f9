// Merges two unlocking data sets of one input made of the fuzz input: the
// output script, then for each side its signature script, a witness item
// count (0..7) and the witness items, each string ended by a lone backslash.
// The checker is bound to a fixed transaction. Nothing may throw or crash; no
// item is made up (every item of the result is empty or comes from a side);
// a bare multisig output always gives an empty item and m signature slots.
#include "script/interpreter.h"
#include "script/pubkey.h"
#include "script/sign.h"
#include "script/standard.h"
#include "support/input.h"
#include "types/transaction.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace fuzz_combine_signatures {

namespace {

typedef std::vector<std::vector<unsigned char>> Items;

const CTransaction& FixedTransaction()
{
    static const CTransaction tx = [] {
        CMutableTransaction mtx;
        mtx.nVersion = 1;
        mtx.vin.emplace_back(uint256S("c0b1"), 1, CScript(), CTxIn::SEQUENCE_MAX);
        mtx.vout.emplace_back(60000, CScript() << OP_TRUE);
        return CTransaction(mtx);
    }();
    return tx;
}

SignatureData Side(CFuzzInput& in)
{
    const std::string strSig = in.String();
    SignatureData data(CScript(strSig.begin(), strSig.end()));
    const int nItems = in.IntegralInRange<uint8_t>(0, 7);
    for (int i = 0; i < nItems; i++) {
        const std::string item = in.String();
        data.scriptWitness.stack.emplace_back(item.begin(), item.end());
    }
    return data;
}

/** The items of a signature script as the merge reads them. */
Items ScriptItems(const CScript& script)
{
    Items items;
    EvalScript(items, script, SCRIPT_VERIFY_STRICT_ENCODING, BaseSignatureChecker(), SIGVERSION_LEGACY);
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ECCVerifyHandle verifyHandle;
    CFuzzInput in(data, size);
    const std::string strPubKey = in.String();
    const CScript scriptPubKey(strPubKey.begin(), strPubKey.end());
    const SignatureData side1 = Side(in);
    const SignatureData side2 = Side(in);

    const CTransaction& tx = FixedTransaction();
    const TransactionSignatureChecker checker(&tx, 0, 50000);
    const SignatureData merged = CombineSignatures(scriptPubKey, checker, side1, side2);

    std::set<std::vector<unsigned char>> setKnown = {{}};
    for (const SignatureData* side : {&side1, &side2}) {
        for (const auto& item : ScriptItems(side->scriptSig)) setKnown.insert(item);
        for (const auto& item : side->scriptWitness.stack) setKnown.insert(item);
    }
    for (const auto& item : merged.scriptWitness.stack) assert(setKnown.count(item));
    // A merged script of many long items may exceed the script size; its items are then not read back.
    Items items;
    if (EvalScript(items, merged.scriptSig, 0, BaseSignatureChecker(), SIGVERSION_LEGACY)) {
        for (const auto& item : items) assert(setKnown.count(item));
    }

    txnouttype type = TXN_NONSTANDARD;
    std::vector<std::vector<unsigned char>> vSolutions;
    if (Solver(scriptPubKey, type, vSolutions) && type == TXN_MULTISIG) {
        assert(merged.scriptWitness.stack.empty());
        assert(items.size() == 1u + vSolutions.front()[0] && items.front().empty());
    }
    return 0;
}

} // namespace fuzz_combine_signatures
