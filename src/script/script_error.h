// Result codes of script evaluation and verification, with their user texts.
#ifndef TAVRIN_SCRIPT_SCRIPT_ERROR_H
#define TAVRIN_SCRIPT_SCRIPT_ERROR_H

typedef enum ScriptError_t : int
{
    SCRIPT_ERROR_NONE = 0,
    SCRIPT_ERROR_UNSPECIFIED,
    SCRIPT_ERROR_FALSE_RESULT,
    SCRIPT_ERROR_RETURN_OPCODE,

    /* Size limits */
    SCRIPT_ERROR_SCRIPT_TOO_BIG,
    SCRIPT_ERROR_PUSH_TOO_BIG,
    SCRIPT_ERROR_TOO_MANY_OPS,
    SCRIPT_ERROR_STACK_TOO_BIG,
    SCRIPT_ERROR_SIGNATURE_COUNT,
    SCRIPT_ERROR_KEY_COUNT,

    /* Failed verify operations */
    SCRIPT_ERROR_VERIFY_FAILED,
    SCRIPT_ERROR_EQUALVERIFY_FAILED,
    SCRIPT_ERROR_CHECKMULTISIGVERIFY_FAILED,
    SCRIPT_ERROR_CHECKSIGVERIFY_FAILED,
    SCRIPT_ERROR_NUMEQUALVERIFY_FAILED,

    /* Logical and other errors */
    SCRIPT_ERROR_OPCODE_NOT_UNDERSTOOD,
    SCRIPT_ERROR_DISABLED_OPCODE,
    SCRIPT_ERROR_STACK_UNDERFLOW,
    SCRIPT_ERROR_ALTSTACK_UNDERFLOW,
    SCRIPT_ERROR_UNBALANCED_IF,

    /* Lock times */
    SCRIPT_ERROR_NEGATIVE_LOCKTIME,
    SCRIPT_ERROR_LOCKTIME_UNSATISFIED,

    /* Encoding rules */
    SCRIPT_ERROR_HASH_TYPE,
    SCRIPT_ERROR_NOT_DER,
    SCRIPT_ERROR_NON_MINIMAL_PUSH,
    SCRIPT_ERROR_SCRIPTSIG_NOT_PUSH_ONLY,
    SCRIPT_ERROR_HIGH_S,
    SCRIPT_ERROR_DUMMY_NOT_EMPTY,
    SCRIPT_ERROR_KEY_ENCODING,
    SCRIPT_ERROR_STACK_NOT_CLEAN,
    SCRIPT_ERROR_NON_MINIMAL_IF,
    SCRIPT_ERROR_FAILED_SIGNATURE_NOT_EMPTY,

    /* Soft-fork reservations */
    SCRIPT_ERROR_UPGRADABLE_NOP,
    SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION,

    /* Witness programs */
    SCRIPT_ERROR_WITNESS_PROGRAM_LENGTH,
    SCRIPT_ERROR_WITNESS_EMPTY,
    SCRIPT_ERROR_WITNESS_MISMATCH,
    SCRIPT_ERROR_WITNESS_SCRIPTSIG_NOT_EMPTY,
    SCRIPT_ERROR_WITNESS_SCRIPTSIG_NOT_REDEEM_PUSH,
    SCRIPT_ERROR_WITNESS_UNEXPECTED,
    SCRIPT_ERROR_WITNESS_UNCOMPRESSED_KEY,

    SCRIPT_ERROR_ERROR_COUNT
} ScriptError;

/** The constant text of a result code; "unknown error" for codes without one. */
const char* ScriptErrorString(const ScriptError_t error);

/** Reports a failure through the optional result pointer; returns false. */
inline bool set_error(ScriptError* ret, const ScriptError serror)
{
    if (ret) *ret = serror;
    return false;
}

/** Reports success through the optional result pointer; returns true. */
inline bool set_success(ScriptError* ret)
{
    if (ret) *ret = SCRIPT_ERROR_NONE;
    return true;
}

#endif
