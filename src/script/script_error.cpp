// Texts of the script result codes.
#include "script/script_error.h"

// Maps a script result code to fixed English text through a single switch, with no state and no
// allocation. Each return hands out a string literal, so the pointer stays valid for the whole run
// and must not be freed or written to. The result is never null: a value that matches no returning
// case leaves the switch and gets the fallback text. Several codes share that text, so callers
// that need to tell failures apart must compare the code itself.
const char* ScriptErrorString(const ScriptError_t error)
{
    // There is no default label, so a compiler that checks enum switches can point out an
    // enumerator added to the header but not handled here.
    switch (error) {
    // This is the value set_success stores, and it is zero.
    case SCRIPT_ERROR_NONE:
        return "No error";
    case SCRIPT_ERROR_UNSPECIFIED:
        return "unknown error";
    case SCRIPT_ERROR_FALSE_RESULT:
        return "Script evaluated without error but finished with a false/empty top stack element";
    case SCRIPT_ERROR_RETURN_OPCODE:
        return "OP_RETURN was encountered";
    case SCRIPT_ERROR_SCRIPT_TOO_BIG:
        return "Script is too big";
    case SCRIPT_ERROR_PUSH_TOO_BIG:
        return "Push value size limit exceeded";
    case SCRIPT_ERROR_TOO_MANY_OPS:
        return "Operation limit exceeded";
    case SCRIPT_ERROR_STACK_TOO_BIG:
        return "Stack size limit exceeded";
    // One code covers both a negative count and one above the number of keys, so the text names
    // both.
    case SCRIPT_ERROR_SIGNATURE_COUNT:
        return "Signature count negative or greater than pubkey count";
    case SCRIPT_ERROR_KEY_COUNT:
        return "Pubkey count negative or limit exceeded";
    case SCRIPT_ERROR_VERIFY_FAILED:
        return "Script failed an OP_VERIFY operation";
    case SCRIPT_ERROR_EQUALVERIFY_FAILED:
        return "Script failed an OP_EQUALVERIFY operation";
    case SCRIPT_ERROR_CHECKMULTISIGVERIFY_FAILED:
        return "Script failed an OP_CHECKMULTISIGVERIFY operation";
    case SCRIPT_ERROR_CHECKSIGVERIFY_FAILED:
        return "Script failed an OP_CHECKSIGVERIFY operation";
    case SCRIPT_ERROR_NUMEQUALVERIFY_FAILED:
        return "Script failed an OP_NUMEQUALVERIFY operation";
    case SCRIPT_ERROR_OPCODE_NOT_UNDERSTOOD:
        return "Opcode missing or not understood";
    case SCRIPT_ERROR_DISABLED_OPCODE:
        return "Attempted to use a disabled opcode";
    case SCRIPT_ERROR_STACK_UNDERFLOW:
        return "Operation not valid with the current stack size";
    case SCRIPT_ERROR_ALTSTACK_UNDERFLOW:
        return "Operation not valid with the current altstack size";
    case SCRIPT_ERROR_UNBALANCED_IF:
        return "Invalid OP_IF construction";
    case SCRIPT_ERROR_NEGATIVE_LOCKTIME:
        return "Negative locktime";
    case SCRIPT_ERROR_LOCKTIME_UNSATISFIED:
        return "Locktime requirement not satisfied";
    case SCRIPT_ERROR_HASH_TYPE:
        return "Signature hash type missing or not understood";
    case SCRIPT_ERROR_NOT_DER:
        return "Non-canonical DER signature";
    case SCRIPT_ERROR_NON_MINIMAL_PUSH:
        return "Data push larger than necessary";
    case SCRIPT_ERROR_SCRIPTSIG_NOT_PUSH_ONLY:
        return "Only non-push operators allowed in signatures";
    case SCRIPT_ERROR_HIGH_S:
        return "Non-canonical signature: S value is unnecessarily high";
    // ProduceSignature meets this rule by putting an empty item ahead of the multisig signatures,
    // which PushAll writes as OP_0.
    case SCRIPT_ERROR_DUMMY_NOT_EMPTY:
        return "Dummy CHECKMULTISIG argument must be zero";
    case SCRIPT_ERROR_KEY_ENCODING:
        return "Public key is neither compressed or uncompressed";
    case SCRIPT_ERROR_NON_MINIMAL_IF:
        return "OP_IF/NOTIF argument must be minimal";
    case SCRIPT_ERROR_FAILED_SIGNATURE_NOT_EMPTY:
        return "Signature must be zero for failed CHECK(MULTI)SIG operation";
    case SCRIPT_ERROR_UPGRADABLE_NOP:
        return "NOPx reserved for soft-fork upgrades";
    case SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION:
        return "Witness version reserved for soft-fork upgrades";
    case SCRIPT_ERROR_WITNESS_PROGRAM_LENGTH:
        return "Witness program has incorrect length";
    case SCRIPT_ERROR_WITNESS_EMPTY:
        return "Witness program was passed an empty witness";
    case SCRIPT_ERROR_WITNESS_MISMATCH:
        return "Witness program hash mismatch";
    case SCRIPT_ERROR_WITNESS_SCRIPTSIG_NOT_EMPTY:
        return "Witness requires empty scriptSig";
    // For a witness program inside pay-to-script-hash, ProduceSignature moves the other items to
    // the witness and leaves the redeem script as the only push.
    case SCRIPT_ERROR_WITNESS_SCRIPTSIG_NOT_REDEEM_PUSH:
        return "Witness requires only-redeemscript scriptSig";
    case SCRIPT_ERROR_WITNESS_UNEXPECTED:
        return "Witness provided for non-witness script";
    // TransactionSignatureCreator::CreateSig refuses such keys for SIGVERSION_SEGWIT_V0 before it
    // signs.
    case SCRIPT_ERROR_WITNESS_UNCOMPRESSED_KEY:
        return "Using non-compressed keys in segwit";
    case SCRIPT_ERROR_STACK_NOT_CLEAN: // reported to users without a text of its own
    // Numbering runs from 0 without gaps, so this last enumerator equals the number of codes
    // before it, 41, and is not a result itself.
    case SCRIPT_ERROR_ERROR_COUNT:
        break;
    }
    // Also reached by integers cast to the enum that match no enumerator, such as 1000, since its
    // underlying type is int.
    return "unknown error";
}
