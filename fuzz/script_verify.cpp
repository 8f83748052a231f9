// Verifies one input made of the fuzz input: a flag word (made legal: the
// witness rules bring pay-to-script-hash, the clean-stack rule both), then the
// signature script, the output script and the witness items, each a string
// ended by a lone backslash. VerifyScript runs with a transaction checker over
// a fixed transaction; each script also runs alone from an empty stack under
// both signature versions; the witness signature operations are counted.
// Nothing may throw or crash, the error must be "none" exactly on success, and
// a successful run from an empty stack leaves at most the stack limit.
#include "script/interpreter.h"
#include "script/pubkey.h"
#include "support/input.h"
#include "types/transaction.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_script_verify {

namespace {

const CTransaction& FixedTransaction()
{
    static const CTransaction tx = [] {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        mtx.nLockTime = 600000;
        mtx.vin.emplace_back(uint256S("5a5a"), 0, CScript(), 0x00400010);
        mtx.vout.emplace_back(90000, CScript() << OP_TRUE);
        return CTransaction(mtx);
    }();
    return tx;
}

void EvalAlone(const CScript& script, unsigned int flags)
{
    for (SigVersion sigversion : {SIGVERSION_LEGACY, SIGVERSION_SEGWIT_V0}) {
        std::vector<std::vector<unsigned char>> stack;
        ScriptError err;
        const bool fOk = EvalScript(stack, script, flags, BaseSignatureChecker(), sigversion, &err);
        assert(fOk == (err == SCRIPT_ERROR_NONE));
        if (fOk) assert(stack.size() <= static_cast<size_t>(MAX_STACK_ITEMS));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ECCVerifyHandle verifyHandle;
    CFuzzInput in(data, size);

    unsigned int flags = in.Integral<uint32_t>();
    if (flags & SCRIPT_VERIFY_WITNESS) flags |= SCRIPT_VERIFY_P2SH;
    if (flags & SCRIPT_VERIFY_CLEAN_STACK) flags |= SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;

    const std::string strSig = in.String();
    const std::string strPubKey = in.String();
    const CScript scriptSig(strSig.begin(), strSig.end());
    const CScript scriptPubKey(strPubKey.begin(), strPubKey.end());
    CScriptWitness witness;
    while (!in.empty()) {
        const std::string item = in.String();
        witness.stack.emplace_back(item.begin(), item.end());
    }

    const CTransaction& tx = FixedTransaction();
    const PrecomputedTransactionData txdata(tx);
    const TransactionSignatureChecker checker(&tx, 0, 70000, txdata);
    ScriptError err;
    const bool fOk = VerifyScript(scriptSig, scriptPubKey, &witness, flags, checker, &err);
    assert(fOk == (err == SCRIPT_ERROR_NONE));

    EvalAlone(scriptSig, flags);
    EvalAlone(scriptPubKey, flags);
    (void)CountWitnessSigOps(scriptSig, scriptPubKey, &witness, flags);
    return 0;
}

} // namespace fuzz_script_verify
