// Verification of one input against the output it spends: signature script,
// output script, pay-to-script-hash redeem scripts and witness programs; and
// the signature operations of an input's witness program.
#include "script/interpreter.h"

#include "types/crypto/sha256.h"

#include <cassert>
#include <cstring>

namespace {

// Decides whether an input may spend its output by running scripts in stages, each entered only if
// the one before succeeded. VerifyScript runs the signature and output scripts on one stack, then
// a redeem script on a saved copy of it, while VerifyWitnessProgram gives a witness program a
// fresh stack built from the witness. CountWitnessSigOps looks for the program in the same two
// places but executes nothing.
typedef std::vector<unsigned char> valtype;

/** Stops the process on a flag set that callers must never pass. */
void AssertLegalFlags(unsigned int flags)
{
    // The clean-stack rule counts what is left after the redeem script and witness stages. With
    // those stages off, items meant for a redeem script would still be on the stack and a good
    // spend would be refused.
    if ((flags & SCRIPT_VERIFY_CLEAN_STACK) != 0) {
        assert((flags & SCRIPT_VERIFY_P2SH) != 0);
        assert((flags & SCRIPT_VERIFY_WITNESS) != 0);
    }
    if ((flags & SCRIPT_VERIFY_WITNESS) != 0) {
        // A witness program may sit inside a redeem script, which is looked at only with the P2SH
        // flag.
        assert((flags & SCRIPT_VERIFY_P2SH) != 0);
    }
}

const CScriptWitness& EmptyWitness()
{
    // Static because the callers keep its address after this function has returned.
    static const CScriptWitness emptyWitness;
    return emptyWitness;
}

bool VerifyWitnessProgram(const CScriptWitness& witness, int witversion, const valtype& program, unsigned int flags,
                          const BaseSignatureChecker& checker, ScriptError* serror)
{
    std::vector<valtype> stack;
    CScript scriptPubKey;

    if (witversion == 0) {
        if (program.size() == 32) {
            if (witness.stack.empty()) return set_error(serror, SCRIPT_ERROR_WITNESS_EMPTY);
            const valtype& witnessScript = witness.stack.back();
            scriptPubKey = CScript(witnessScript.begin(), witnessScript.end());
            // All items but the last become the starting stack. Taking end() - 1 relies on the
            // test for an empty witness above.
            stack = std::vector<valtype>(witness.stack.begin(), witness.stack.end() - 1);
            unsigned char hashScript[CSHA256::OUTPUT_SIZE];
            CSHA256().Write(witnessScript.data(), witnessScript.size()).Finalize(hashScript);
            if (std::memcmp(hashScript, program.data(), sizeof(hashScript)) != 0) {
                return set_error(serror, SCRIPT_ERROR_WITNESS_MISMATCH);
            }
        } else if (program.size() == 20) {
            // The two items are the signature and the public key.
            if (witness.stack.size() != 2) return set_error(serror, SCRIPT_ERROR_WITNESS_MISMATCH);
            // The program holds only the key hash, so the usual key-hash script is written out
            // around it and run like any other.
            scriptPubKey << OP_DUP << OP_HASH160 << program << OP_EQUALVERIFY << OP_CHECKSIG;
            stack = witness.stack;
        } else {
            return set_error(serror, SCRIPT_ERROR_WITNESS_PROGRAM_LENGTH);
        }
    } else if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS) {
        return set_error(serror, SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION);
    } else {
        // Versions the node does not know yet spend freely.
        return set_success(serror);
    }

    // The witness script is no stack item and may be longer than an element.
    for (const valtype& item : stack) {
        // These items were not pushed by an opcode, so the interpreter's size limit on pushes has
        // not been applied to them yet.
        if (item.size() > MAX_SCRIPT_ELEMENT_SIZE) return set_error(serror, SCRIPT_ERROR_PUSH_TOO_BIG);
    }

    // The version makes signatures be checked against the version 0 witness hash, which also
    // commits to the amount spent.
    if (!EvalScript(stack, scriptPubKey, flags, checker, SIGVERSION_SEGWIT_V0, serror)) return false;

    // Exactly one true element: a clean stack is part of the rule here.
    if (stack.size() != 1) return set_error(serror, SCRIPT_ERROR_FALSE_RESULT);
    if (!CastToBool(stack.back())) return set_error(serror, SCRIPT_ERROR_FALSE_RESULT);
    // serror is not set to success here, since VerifyScript still has rules to check.
    return true;
}

size_t WitnessSigOps(int witversion, const valtype& witprogram, const CScriptWitness& witness)
{
    if (witversion == 0) {
        if (witprogram.size() == 20) return 1;
        // An empty witness has no last item to read. Such an input counts 0 and cannot verify
        // either.
        if (witprogram.size() == 32 && !witness.stack.empty()) {
            const CScript subscript(witness.stack.back().begin(), witness.stack.back().end());
            return subscript.GetSigOpCount(true);
        }
    }
    // Future versions will say how they count.
    return 0;
}

} // namespace

bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness,
                  unsigned int flags, const BaseSignatureChecker& checker, ScriptError* serror)
{
    AssertLegalFlags(flags);
    set_error(serror, SCRIPT_ERROR_UNSPECIFIED);
    if (witness == nullptr) witness = &EmptyWitness();
    bool hadWitness = false;

    if ((flags & SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG) != 0 && !scriptSig.IsPushOnly()) {
        return set_error(serror, SCRIPT_ERROR_SCRIPTSIG_NOT_PUSH_ONLY);
    }

    std::vector<valtype> stack, stackCopy;
    // The two scripts are evaluated one after the other and not joined: only the stack passes
    // between them, so an unfinished branch in the signature script cannot swallow part of the
    // output script.
    if (!EvalScript(stack, scriptSig, flags, checker, SIGVERSION_LEGACY, serror)) return false;
    // Copied now because a pay-to-script-hash output script consumes the serialized redeem script
    // when it hashes it.
    if (flags & SCRIPT_VERIFY_P2SH) stackCopy = stack;
    if (!EvalScript(stack, scriptPubKey, flags, checker, SIGVERSION_LEGACY, serror)) return false;
    if (stack.empty()) return set_error(serror, SCRIPT_ERROR_FALSE_RESULT);
    if (!CastToBool(stack.back())) return set_error(serror, SCRIPT_ERROR_FALSE_RESULT);

    // Native witness programs.
    int witnessversion;
    valtype witnessprogram;
    if (flags & SCRIPT_VERIFY_WITNESS) {
        // Up to here the output script ran as two plain pushes, and the program's own bytes served
        // as the true value on top. The real conditions are checked only now.
        if (scriptPubKey.IsWitnessProgram(witnessversion, witnessprogram)) {
            hadWitness = true;
            if (!scriptSig.empty()) return set_error(serror, SCRIPT_ERROR_WITNESS_SCRIPTSIG_NOT_EMPTY);
            if (!VerifyWitnessProgram(*witness, witnessversion, witnessprogram, flags, checker, serror)) return false;
            // Leave one element for the clean-stack rule.
            stack.resize(1);
        }
    }

    // Pay-to-script-hash: the redeem script runs on the signature script's stack.
    if ((flags & SCRIPT_VERIFY_P2SH) && scriptPubKey.IsPayToScriptHash()) {
        // Required for this form whether or not the caller set the push-only flag.
        if (!scriptSig.IsPushOnly()) return set_error(serror, SCRIPT_ERROR_SCRIPTSIG_NOT_PUSH_ONLY);

        // Brings back the stack as the signature script left it, with the serialized redeem script
        // on top.
        std::swap(stack, stackCopy);
        // The output script failed on an empty stack, so this one holds the redeem script.
        assert(!stack.empty());

        const valtype& serialized = stack.back();
        // This must be a copy: serialized refers to the top element, which popstack removes next.
        const CScript pubKey2(serialized.begin(), serialized.end());
        popstack(stack);

        if (!EvalScript(stack, pubKey2, flags, checker, SIGVERSION_LEGACY, serror)) return false;
        if (stack.empty()) return set_error(serror, SCRIPT_ERROR_FALSE_RESULT);
        if (!CastToBool(stack.back())) return set_error(serror, SCRIPT_ERROR_FALSE_RESULT);

        if (flags & SCRIPT_VERIFY_WITNESS) {
            if (pubKey2.IsWitnessProgram(witnessversion, witnessprogram)) {
                hadWitness = true;
                // The signature script must be exactly one push in the form the stream operator
                // writes. A 22-byte redeem script gives 23 bytes, a length byte and the script;
                // the same data behind a longer push prefix is refused.
                if (scriptSig != CScript() << valtype(pubKey2.begin(), pubKey2.end())) {
                    return set_error(serror, SCRIPT_ERROR_WITNESS_SCRIPTSIG_NOT_REDEEM_PUSH);
                }
                if (!VerifyWitnessProgram(*witness, witnessversion, witnessprogram, flags, checker, serror)) return false;
                stack.resize(1);
            }
        }
    }

    // Checked last, because the redeem script stage replaces the stack and the witness stages cut
    // it to one element.
    if ((flags & SCRIPT_VERIFY_CLEAN_STACK) != 0 && stack.size() != 1) {
        return set_error(serror, SCRIPT_ERROR_STACK_NOT_CLEAN);
    }

    // A witness nobody asked for could be changed by anyone without changing the
    // transaction id.
    if ((flags & SCRIPT_VERIFY_WITNESS) && !hadWitness && !witness->IsNull()) {
        return set_error(serror, SCRIPT_ERROR_WITNESS_UNEXPECTED);
    }

    return set_success(serror);
}

size_t CountWitnessSigOps(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness,
                          unsigned int flags)
{
    if ((flags & SCRIPT_VERIFY_WITNESS) == 0) return 0;
    assert((flags & SCRIPT_VERIFY_P2SH) != 0);
    if (witness == nullptr) witness = &EmptyWitness();

    int witnessversion;
    valtype witnessprogram;
    if (scriptPubKey.IsWitnessProgram(witnessversion, witnessprogram)) {
        return WitnessSigOps(witnessversion, witnessprogram, *witness);
    }

    // With pushes only, the last value pushed is the redeem script, so it can be found without
    // running anything.
    if (scriptPubKey.IsPayToScriptHash() && scriptSig.IsPushOnly()) {
        CScript::const_iterator pc = scriptSig.begin();
        valtype data;
        opcodetype opcode;
        // The body is empty on purpose: each GetOp overwrites data, so the last push remains. An
        // empty signature script leaves data empty, which is no witness program.
        while (pc < scriptSig.end() && scriptSig.GetOp(pc, opcode, data)) {
        }
        const CScript subscript(data.begin(), data.end());
        if (subscript.IsWitnessProgram(witnessversion, witnessprogram)) {
            return WitnessSigOps(witnessversion, witnessprogram, *witness);
        }
    }

    // Reached when no witness program was found. Signature operations in the ordinary scripts are
    // not part of this count.
    return 0;
}
