// The script machine: one script over a stack of byte strings, asking a
// checker about signatures and lock times.
#include "script/interpreter.h"

#include "types/crypto/ripemd160.h"
#include "types/crypto/sha1.h"
#include "types/crypto/sha256.h"
#include "types/hash.h"
#include "types/transaction.h"

#include <cassert>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Runs one script over a stack that the caller owns, reading an opcode at a time until the script
// ends or a rule fails. Data pushes go straight onto the stack; other opcodes act in one large
// switch, which works only while no enclosing branch is false, apart from the opcodes that track
// the branches themselves. Signature and lock-time opcodes prepare their operands here and leave
// the verdict to the checker. Operand readers and stack helpers may throw, and the main loop turns
// anything thrown into a plain script failure. A script that fails leaves the stack as it stood at
// that moment.
typedef std::vector<unsigned char> valtype;

// The result that comparison and signature opcodes push for success: a single byte 01. Being a
// function-local static, it is built on first use, and callers copy it onto the stack.
const valtype& True()
{
    static const valtype vchTrue(1, 1);
    return vchTrue;
}

// The failure result is the empty string, not a 00 byte. It equals what OP_0 pushes and what the
// empty-signature and dummy rules accept.
const valtype& False()
{
    static const valtype vchFalse;
    return vchFalse;
}

const CScriptNum& Zero()
{
    static const CScriptNum bnZero(0);
    return bnZero;
}

const CScriptNum& One()
{
    static const CScriptNum bnOne(1);
    return bnOne;
}

/** The element i places from the top (i = -1 is the top); throws when absent. */
inline valtype& stacktop(std::vector<valtype>& stack, int i)
{
    // The negative i becomes a very large unsigned value, and the sum wraps round to the wanted
    // index: with 3 elements, i = -1 gives index 2. With an empty stack the same sum stays huge,
    // so at() throws std::out_of_range instead of reading outside the vector.
    return stack.at(stack.size() + i);
}

// The range tests depend on the numeric order of the opcode enum. EvalScript asks this before it
// looks at the branch state, so one such opcode fails the script even inside a branch that never
// runs.
bool IsDisabledOpcode(opcodetype opcode)
{
    return (opcode >= OP_CAT && opcode <= OP_RIGHT) || (opcode >= OP_INVERT && opcode <= OP_XOR) ||
           opcode == OP_2MUL || opcode == OP_2DIV || (opcode >= OP_MUL && opcode <= OP_RSHIFT);
}

/** Whether data pushed by opcode uses the shortest form that can carry it. */
bool CheckMinimalPush(const valtype& data, opcodetype opcode)
{
    // Only the empty string belongs to OP_0. A single 00 byte is different data and must pass the
    // length test below, as a direct push of one byte.
    if (data.empty()) return opcode == OP_0;
    // These two single-byte cases must come before the length test. Otherwise the byte 05, pushed
    // with opcode 1, would pass although OP_5 puts the same byte on the stack without carrying any
    // data.
    if (data.size() == 1 && data[0] >= 1 && data[0] <= 16) return false; // OP_1..OP_16
    if (data.size() == 1 && data[0] == 0x81) return false;                // OP_1NEGATE
    // For direct pushes the opcode is itself the length, so 75 bytes need opcode 75, and 76 bytes
    // are the first to need OP_PUSHDATA1.
    if (data.size() <= 75) return opcode == static_cast<opcodetype>(data.size());
    if (data.size() <= 255) return opcode == OP_PUSHDATA1;
    if (data.size() <= 65535) return opcode == OP_PUSHDATA2;
    return true;
}

/**
 * The open OP_IF branches. Only the size and the position of the first false
 * entry matter: the machine executes exactly when there is none, and that
 * answer costs the same however deep the nesting.
 */
class ConditionStack
{
private:
    // Marks "no false entry". It cannot clash with a real position, because the opcode count that
    // bounds the nesting is an int and stays far below this value.
    static constexpr uint32_t NO_FALSE = std::numeric_limits<uint32_t>::max();
    uint32_t nSize = 0;
    // Position of the lowest false entry, counted from the bottom starting at 0. Entries above it
    // are not recorded at all, since they cannot make the machine run again.
    uint32_t nFirstFalse = NO_FALSE;

public:
    bool empty() const { return nSize == 0; }
    bool AllTrue() const { return nFirstFalse == NO_FALSE; }
    void push_back(bool f)
    {
        // Pushing true, false, true leaves nSize = 3 and nFirstFalse = 1. Another false on top
        // would change only the size, because the lower false entry already decides the answer.
        if (nFirstFalse == NO_FALSE && !f) nFirstFalse = nSize;
        ++nSize;
    }
    void pop_back()
    {
        assert(nSize > 0);
        --nSize;
        // After the decrement nSize is the position of the entry just removed. If that was the
        // first false one, everything below it is true, so execution resumes. With size 3 and
        // first false at 1, the first pop changes nothing here and the second clears the mark.
        if (nFirstFalse == nSize) nFirstFalse = NO_FALSE;
    }
    void toggle_top()
    {
        assert(nSize > 0);
        // Three cases: with all entries true, the top turns false and becomes the first false one;
        // with the top as first false, it turns true and all are true again; with a deeper false,
        // there is nothing to record.
        if (nFirstFalse == NO_FALSE) {
            nFirstFalse = nSize - 1;
        } else if (nFirstFalse == nSize - 1) {
            nFirstFalse = NO_FALSE;
        }
        // A false entry further down keeps the branch dead either way.
    }
};

/** The script code of a signature check: from the code start to the end,
 *  without the given signatures' pushes in legacy scripts. */
CScript ScriptCode(CScript::const_iterator pbegincodehash, CScript::const_iterator pend, SigVersion sigversion,
                   const std::vector<const valtype*>& vSigs)
{
    CScript scriptCode(pbegincodehash, pend);
    // Legacy signatures may lie inside the very code they sign, so each is removed in the push
    // form that CScript's << gives it. For other signature versions the code is used byte for
    // byte.
    if (sigversion == SIGVERSION_LEGACY) {
        for (const valtype* sig : vSigs) scriptCode.FindAndDelete(CScript() << *sig);
    }
    return scriptCode;
}

} // namespace

// Any nonzero byte makes the value true, except a lone sign bit in the last byte. So an empty
// string, 00 00 and 00 80 are false, while 80 00 is true because its 80 is not the last byte.
// Unlike the numeric opcodes, this takes strings of any length.
bool CastToBool(const valtype& vch)
{
    for (size_t i = 0; i < vch.size(); i++) {
        if (vch[i] != 0) {
            // Negative zero is false.
            return !(i == vch.size() - 1 && vch[i] == 0x80);
        }
    }
    return false;
}

// Removes the top element. References obtained through stacktop to that element are dead
// afterwards, so callers finish reading before they pop.
void popstack(std::vector<valtype>& stack)
{
    if (stack.empty()) throw std::runtime_error("popstack(): stack empty");
    stack.pop_back();
}

// Starts from whatever the stack already holds, which lets a caller run several scripts over the
// same stack. Branch state, alternate stack and opcode count are local and begin afresh on each
// call. True means only that the script ran to its end with balanced branches; the value left on
// top is not judged, so the caller must test it.
bool EvalScript(std::vector<valtype>& stack, const CScript& script, unsigned int flags,
                const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror)
{
    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator pend = script.end();
    // Start of the code that signature checks commit to. It moves forward when an OP_CODESEPARATOR
    // is executed.
    CScript::const_iterator pbegincodehash = script.begin();
    opcodetype opcode;
    valtype vchPushValue;
    ConditionStack vfExec;
    std::vector<valtype> altstack;
    set_error(serror, SCRIPT_ERROR_UNSPECIFIED);
    if (script.size() > MAX_SCRIPT_BYTES) return set_error(serror, SCRIPT_ERROR_SCRIPT_TOO_BIG);
    // Counts opcodes above OP_16. Multisig checks also add their number of keys, so that costly
    // signature work draws on the same budget.
    int nOpCount = 0;
    const bool fRequireMinimal = (flags & SCRIPT_VERIFY_MINIMAL_PUSHES) != 0;

    try {
        while (pc < pend) {
            // Taken before the opcode is handled, so OP_IF, OP_ELSE and OP_ENDIF act on the state
            // in force just before them.
            const bool fExec = vfExec.AllTrue();

            // GetOp moves pc past the opcode and its data, so from here on pc points at the next
            // opcode. The size test that follows applies to skipped branches as well: an oversized
            // push fails the script wherever it stands.
            if (!script.GetOp(pc, opcode, vchPushValue)) return set_error(serror, SCRIPT_ERROR_OPCODE_NOT_UNDERSTOOD);
            if (vchPushValue.size() > MAX_SCRIPT_ELEMENT_SIZE) return set_error(serror, SCRIPT_ERROR_PUSH_TOO_BIG);

            // Counted and refused whether or not the branch runs.
            if (opcode > OP_16 && ++nOpCount > MAX_OPCODES_PER_SCRIPT) return set_error(serror, SCRIPT_ERROR_TOO_MANY_OPS);
            if (IsDisabledOpcode(opcode)) return set_error(serror, SCRIPT_ERROR_DISABLED_OPCODE);

            // Covers OP_0, the direct pushes and the OP_PUSHDATA forms. The shortest-form rule is
            // applied only to pushes that run; a longer form inside a skipped branch is accepted.
            if (fExec && opcode >= 0 && opcode <= OP_PUSHDATA4) {
                if (fRequireMinimal && !CheckMinimalPush(vchPushValue, opcode)) {
                    return set_error(serror, SCRIPT_ERROR_NON_MINIMAL_PUSH);
                }
                stack.push_back(vchPushValue);
            } else if (fExec || (opcode >= OP_IF && opcode <= OP_ENDIF)) {
                // In a skipped branch only the range OP_IF to OP_ENDIF gets here, which keeps
                // nested branches paired. An opcode in that range with no case of its own falls to
                // the default and fails the script even when it is not executed.
                switch (opcode) {
                // Push a number
                case OP_1NEGATE:
                case OP_1: case OP_2: case OP_3: case OP_4: case OP_5: case OP_6: case OP_7: case OP_8:
                case OP_9: case OP_10: case OP_11: case OP_12: case OP_13: case OP_14: case OP_15: case OP_16: {
                    // OP_1 - 1 serves as zero: OP_1 gives 1, OP_16 gives 16, and OP_1NEGATE, which
                    // lies just below that zero, gives -1.
                    const CScriptNum bn(static_cast<int>(opcode) - static_cast<int>(OP_1 - 1));
                    stack.push_back(bn.ToBytes());
                    break;
                }

                // Control
                case OP_NOP:
                    break;

                // Reads its operand without popping it. The opcode took the place of a no-op, so
                // it must leave the stack exactly as a no-op would; scripts drop the operand
                // themselves. Without the flag it still is a no-op, or an error when upgradable
                // no-ops are refused.
                case OP_CHECKLOCKTIMEVERIFY: {
                    if (!(flags & SCRIPT_VERIFY_LOCKTIME_OPCODE)) {
                        if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS) return set_error(serror, SCRIPT_ERROR_UPGRADABLE_NOP);
                        break;
                    }
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // Five bytes: lock times reach 2^32 - 1, beyond a 4-byte operand.
                    const CScriptNum nLockTime(stacktop(stack, -1), fRequireMinimal, 5);
                    if (nLockTime < 0) return set_error(serror, SCRIPT_ERROR_NEGATIVE_LOCKTIME);
                    if (!checker.CheckLockTime(nLockTime)) return set_error(serror, SCRIPT_ERROR_LOCKTIME_UNSATISFIED);
                    break;
                }

                case OP_CHECKSEQUENCEVERIFY: {
                    if (!(flags & SCRIPT_VERIFY_SEQUENCE_OPCODE)) {
                        if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS) return set_error(serror, SCRIPT_ERROR_UPGRADABLE_NOP);
                        break;
                    }
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // Five bytes here too: a 4-byte script number ends at 2^31 - 1, so a 32-bit
                    // sequence value with its top bit set needs a fifth byte. As above, the
                    // operand stays on the stack.
                    const CScriptNum nSequence(stacktop(stack, -1), fRequireMinimal, 5);
                    if (nSequence < 0) return set_error(serror, SCRIPT_ERROR_NEGATIVE_LOCKTIME);
                    // The disable bit leaves the operand free for later rules.
                    if ((nSequence & static_cast<int64_t>(CTxIn::SEQUENCE_LOCK_DISABLE_BIT)) != 0) break;
                    if (!checker.CheckSequence(nSequence)) return set_error(serror, SCRIPT_ERROR_LOCKTIME_UNSATISFIED);
                    break;
                }

                // Reserved for later rules. They do nothing, unless the flags ask that scripts
                // using them be refused.
                case OP_NOP1: case OP_NOP4: case OP_NOP5: case OP_NOP6: case OP_NOP7: case OP_NOP8:
                case OP_NOP9: case OP_NOP10:
                    if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS) return set_error(serror, SCRIPT_ERROR_UPGRADABLE_NOP);
                    break;

                case OP_IF:
                case OP_NOTIF: {
                    // In a skipped branch nothing is popped and false is recorded. The entry is
                    // needed only so that the matching OP_ENDIF has something to remove; a lower
                    // false entry already keeps the branch dead.
                    bool fValue = false;
                    if (fExec) {
                        if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_UNBALANCED_IF);
                        const valtype& vch = stacktop(stack, -1);
                        if (sigversion == SIGVERSION_SEGWIT_V0 && (flags & SCRIPT_VERIFY_MINIMAL_IF_ARGUMENT)) {
                            // Under this rule the argument must be empty or exactly 01. Values
                            // such as 00, 02 or 01 00 are refused, so a third party cannot swap
                            // one true or false value for another.
                            if (vch.size() > 1 || (vch.size() == 1 && vch[0] != 1)) {
                                return set_error(serror, SCRIPT_ERROR_NON_MINIMAL_IF);
                            }
                        }
                        fValue = CastToBool(vch);
                        if (opcode == OP_NOTIF) fValue = !fValue;
                        popstack(stack);
                    }
                    vfExec.push_back(fValue);
                    break;
                }

                case OP_ELSE:
                    if (vfExec.empty()) return set_error(serror, SCRIPT_ERROR_UNBALANCED_IF);
                    // Each OP_ELSE flips the branch, and more than one is allowed: after a true
                    // OP_IF, the parts before the first and after the second OP_ELSE both run.
                    vfExec.toggle_top();
                    break;

                case OP_ENDIF:
                    if (vfExec.empty()) return set_error(serror, SCRIPT_ERROR_UNBALANCED_IF);
                    vfExec.pop_back();
                    break;

                case OP_VERIFY:
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    if (!CastToBool(stacktop(stack, -1))) return set_error(serror, SCRIPT_ERROR_VERIFY_FAILED);
                    popstack(stack);
                    break;

                case OP_RETURN:
                    return set_error(serror, SCRIPT_ERROR_RETURN_OPCODE);

                // Stack operations
                case OP_TOALTSTACK:
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // The move leaves a hollow element on the main stack, which the pop removes at
                    // once. The alternate stack lives only for this call, so anything still on it
                    // at the end is lost.
                    altstack.push_back(std::move(stacktop(stack, -1)));
                    popstack(stack);
                    break;

                case OP_FROMALTSTACK:
                    if (altstack.size() < 1) return set_error(serror, SCRIPT_ERROR_ALTSTACK_UNDERFLOW);
                    stack.push_back(std::move(stacktop(altstack, -1)));
                    popstack(altstack);
                    break;

                case OP_2DROP:
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    popstack(stack);
                    popstack(stack);
                    break;

                case OP_2DUP: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // x1 x2 -> x1 x2 x1 x2. Both values are copied before the first push, because
                    // each push shifts the offsets counted from the top and may move the vector's
                    // storage.
                    valtype vch1 = stacktop(stack, -2);
                    valtype vch2 = stacktop(stack, -1);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                    break;
                }

                case OP_3DUP: {
                    if (stack.size() < 3) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    valtype vch1 = stacktop(stack, -3);
                    valtype vch2 = stacktop(stack, -2);
                    valtype vch3 = stacktop(stack, -1);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                    stack.push_back(std::move(vch3));
                    break;
                }

                case OP_2OVER: {
                    if (stack.size() < 4) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // x1 x2 x3 x4 -> x1 x2 x3 x4 x1 x2.
                    valtype vch1 = stacktop(stack, -4);
                    valtype vch2 = stacktop(stack, -3);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                    break;
                }

                case OP_2ROT: {
                    if (stack.size() < 6) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // x1 x2 x3 x4 x5 x6 -> x3 x4 x5 x6 x1 x2. The two deepest values are moved
                    // out, and the erase then removes exactly their two emptied slots.
                    valtype vch1 = std::move(stacktop(stack, -6));
                    valtype vch2 = std::move(stacktop(stack, -5));
                    stack.erase(stack.end() - 6, stack.end() - 4);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                    break;
                }

                case OP_2SWAP:
                    if (stack.size() < 4) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // x1 x2 x3 x4 -> x3 x4 x1 x2, swapping the pairs while keeping the order
                    // inside each.
                    std::swap(stacktop(stack, -4), stacktop(stack, -2));
                    std::swap(stacktop(stack, -3), stacktop(stack, -1));
                    break;

                case OP_IFDUP:
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    if (CastToBool(stacktop(stack, -1))) {
                        valtype vch = stacktop(stack, -1);
                        stack.push_back(std::move(vch));
                    }
                    break;

                case OP_DEPTH:
                    // The size is taken before the push, so the count does not include itself. The
                    // alternate stack is not counted.
                    stack.push_back(CScriptNum(static_cast<int64_t>(stack.size())).ToBytes());
                    break;

                case OP_DROP:
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    popstack(stack);
                    break;

                case OP_DUP: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    valtype vch = stacktop(stack, -1);
                    stack.push_back(std::move(vch));
                    break;
                }

                case OP_NIP:
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    stack.erase(stack.end() - 2);
                    break;

                case OP_OVER: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    valtype vch = stacktop(stack, -2);
                    stack.push_back(std::move(vch));
                    break;
                }

                case OP_PICK:
                case OP_ROLL: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    const int n = CScriptNum(stacktop(stack, -1), fRequireMinimal).GetInt32();
                    popstack(stack);
                    // Tested after the count is popped, so n = 0 names the element that lay just
                    // below it. A negative n is reported as an underflow too.
                    if (n < 0 || n >= static_cast<int>(stack.size())) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // For a b c with n = 2, offset -3 names a: OP_PICK gives a b c a and OP_ROLL
                    // gives b c a. The value is copied first because the erase destroys its slot.
                    valtype vch = stacktop(stack, -n - 1);
                    if (opcode == OP_ROLL) stack.erase(stack.end() - n - 1);
                    stack.push_back(std::move(vch));
                    break;
                }

                case OP_ROT:
                    // x1 x2 x3 -> x2 x3 x1
                    if (stack.size() < 3) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // The first swap gives x2 x1 x3, the second x2 x3 x1.
                    std::swap(stacktop(stack, -3), stacktop(stack, -2));
                    std::swap(stacktop(stack, -2), stacktop(stack, -1));
                    break;

                case OP_SWAP:
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    std::swap(stacktop(stack, -2), stacktop(stack, -1));
                    break;

                case OP_TUCK: {
                    // x1 x2 -> x2 x1 x2
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    valtype vch = stacktop(stack, -1);
                    stack.insert(stack.end() - 2, std::move(vch));
                    break;
                }

                case OP_SIZE: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // The measured element stays on the stack and its length in bytes goes on top
                    // of it.
                    const CScriptNum bn(static_cast<int64_t>(stacktop(stack, -1).size()));
                    stack.push_back(bn.ToBytes());
                    break;
                }

                // Bitwise logic
                case OP_EQUAL:
                case OP_EQUALVERIFY: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // Compares bytes, not numbers: an empty string and a single 00 are unequal
                    // here, although both count as zero or false elsewhere.
                    const bool fEqual = stacktop(stack, -2) == stacktop(stack, -1);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fEqual ? True() : False());
                    if (opcode == OP_EQUALVERIFY) {
                        if (!fEqual) return set_error(serror, SCRIPT_ERROR_EQUALVERIFY_FAILED);
                        popstack(stack);
                    }
                    break;
                }

                // Numeric
                case OP_1ADD:
                case OP_1SUB:
                case OP_NEGATE:
                case OP_ABS:
                case OP_NOT:
                case OP_0NOTEQUAL: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // An operand that is too long, or not in shortest form when the flag demands
                    // it, makes the constructor throw, which ends the script with the unspecified
                    // error. Results may outgrow the operand limit: OP_1ADD on 2147483647 pushes a
                    // five-byte number that later arithmetic opcodes refuse.
                    CScriptNum bn(stacktop(stack, -1), fRequireMinimal);
                    switch (opcode) {
                    case OP_1ADD: bn += One(); break;
                    case OP_1SUB: bn -= One(); break;
                    case OP_NEGATE: bn = -bn; break;
                    case OP_ABS: if (bn < Zero()) bn = -bn; break;
                    // The comparison's bool becomes the number 1 or 0, so OP_NOT turns 0 into 1
                    // and any other number into 0.
                    case OP_NOT: bn = (bn == Zero()); break;
                    case OP_0NOTEQUAL: bn = (bn != Zero()); break;
                    default: assert(!"invalid opcode"); break;
                    }
                    popstack(stack);
                    stack.push_back(bn.ToBytes());
                    break;
                }

                case OP_ADD:
                case OP_SUB:
                case OP_BOOLAND:
                case OP_BOOLOR:
                case OP_NUMEQUAL:
                case OP_NUMEQUALVERIFY:
                case OP_NUMNOTEQUAL:
                case OP_LESSTHAN:
                case OP_GREATERTHAN:
                case OP_LESSTHANOREQUAL:
                case OP_GREATERTHANOREQUAL:
                case OP_MIN:
                case OP_MAX: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // The deeper element is the left operand: 5 3 OP_SUB gives 2, and 5 3
                    // OP_GREATERTHAN is true.
                    const CScriptNum bn1(stacktop(stack, -2), fRequireMinimal);
                    const CScriptNum bn2(stacktop(stack, -1), fRequireMinimal);
                    CScriptNum bn(0);
                    switch (opcode) {
                    case OP_ADD: bn = bn1 + bn2; break;
                    case OP_SUB: bn = bn1 - bn2; break;
                    case OP_BOOLAND: bn = (bn1 != Zero() && bn2 != Zero()); break;
                    case OP_BOOLOR: bn = (bn1 != Zero() || bn2 != Zero()); break;
                    case OP_NUMEQUAL: bn = (bn1 == bn2); break;
                    case OP_NUMEQUALVERIFY: bn = (bn1 == bn2); break;
                    case OP_NUMNOTEQUAL: bn = (bn1 != bn2); break;
                    case OP_LESSTHAN: bn = (bn1 < bn2); break;
                    case OP_GREATERTHAN: bn = (bn1 > bn2); break;
                    case OP_LESSTHANOREQUAL: bn = (bn1 <= bn2); break;
                    case OP_GREATERTHANOREQUAL: bn = (bn1 >= bn2); break;
                    case OP_MIN: bn = (bn1 < bn2 ? bn1 : bn2); break;
                    case OP_MAX: bn = (bn1 > bn2 ? bn1 : bn2); break;
                    default: assert(!"invalid opcode"); break;
                    }
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(bn.ToBytes());
                    if (opcode == OP_NUMEQUALVERIFY) {
                        if (!CastToBool(stacktop(stack, -1))) return set_error(serror, SCRIPT_ERROR_NUMEQUALVERIFY_FAILED);
                        popstack(stack);
                    }
                    break;
                }

                case OP_WITHIN: {
                    // x min max -> min <= x < max
                    if (stack.size() < 3) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    const CScriptNum bn1(stacktop(stack, -3), fRequireMinimal);
                    const CScriptNum bn2(stacktop(stack, -2), fRequireMinimal);
                    const CScriptNum bn3(stacktop(stack, -1), fRequireMinimal);
                    const bool fValue = (bn2 <= bn1 && bn1 < bn3);
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fValue ? True() : False());
                    break;
                }

                // Crypto
                case OP_RIPEMD160:
                case OP_SHA1:
                case OP_SHA256:
                case OP_HASH160:
                case OP_HASH256: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // A reference into the stack, so the digest must be finished before the pop
                    // below destroys the input.
                    const valtype& vch = stacktop(stack, -1);
                    const bool fShort = opcode == OP_RIPEMD160 || opcode == OP_SHA1 || opcode == OP_HASH160;
                    // Finalize writes through a bare pointer, so the buffer must already have the
                    // digest's full length: 20 bytes for RIPEMD-160, SHA-1 and HASH160, 32 for
                    // SHA-256 and its double form.
                    valtype vchHash(fShort ? 20 : 32);
                    if (opcode == OP_RIPEMD160) {
                        CRIPEMD160().Write(vch.data(), vch.size()).Finalize(vchHash.data());
                    } else if (opcode == OP_SHA1) {
                        CSHA1().Write(vch.data(), vch.size()).Finalize(vchHash.data());
                    } else if (opcode == OP_SHA256) {
                        CSHA256().Write(vch.data(), vch.size()).Finalize(vchHash.data());
                    } else if (opcode == OP_HASH160) {
                        CHash160().Write(vch.data(), vch.size()).Finalize(vchHash.data());
                    } else {
                        CHash256().Write(vch.data(), vch.size()).Finalize(vchHash.data());
                    }
                    popstack(stack);
                    stack.push_back(std::move(vchHash));
                    break;
                }

                case OP_CODESEPARATOR:
                    // pc already stands after the separator, so the separator itself is left out
                    // of the signed code. Only separators that are executed count, and they affect
                    // only later signature checks.
                    pbegincodehash = pc;
                    break;

                case OP_CHECKSIG:
                case OP_CHECKSIGVERIFY: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    const valtype& vchSig = stacktop(stack, -2);
                    const valtype& vchPubKey = stacktop(stack, -1);

                    // A signature cannot sign itself: legacy script code drops its push.
                    const CScript scriptCode = ScriptCode(pbegincodehash, pend, sigversion, {&vchSig});

                    // A badly encoded signature or key ends the whole script, with the reason
                    // reported through serror by the check itself. A well-formed signature that
                    // merely does not match gives a false result instead, and the script goes on.
                    if (!CheckSignatureEncoding(vchSig, flags, serror) ||
                        !CheckPubKeyEncoding(vchPubKey, flags, sigversion, serror)) {
                        return false;
                    }
                    const bool fSuccess = checker.CheckSig(vchSig, vchPubKey, scriptCode, sigversion);
                    // With this flag the only signature that may fail without ending the script is
                    // the empty one, so nobody can replace a deliberately failing signature with
                    // other junk.
                    if (!fSuccess && (flags & SCRIPT_VERIFY_EMPTY_FAILED_SIGNATURES) && !vchSig.empty()) {
                        return set_error(serror, SCRIPT_ERROR_FAILED_SIGNATURE_NOT_EMPTY);
                    }

                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fSuccess ? True() : False());
                    if (opcode == OP_CHECKSIGVERIFY) {
                        if (!fSuccess) return set_error(serror, SCRIPT_ERROR_CHECKSIGVERIFY_FAILED);
                        popstack(stack);
                    }
                    break;
                }

                case OP_CHECKMULTISIG:
                case OP_CHECKMULTISIGVERIFY: {
                    // dummy sig1..sigM M key1..keyN N
                    int i = 1;
                    if (static_cast<int>(stack.size()) < i) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);

                    // i counts positions down from the top. For a 2-of-3 check the stack holds
                    // dummy s1 s2 2 k1 k2 k3 3: the key count is at 1, ikey = 2 names k3, the
                    // signature count is at 5, isig = 6 names s2, and i ends at 8, the dummy. Each
                    // count is range-checked before it is used to move i.
                    int nKeysCount = CScriptNum(stacktop(stack, -i), fRequireMinimal).GetInt32();
                    if (nKeysCount < 0 || nKeysCount > MAX_MULTISIG_KEYS) return set_error(serror, SCRIPT_ERROR_KEY_COUNT);
                    // Every listed key is charged, whether or not it is later tried: a check with
                    // 3 keys costs 3 on top of the opcode itself.
                    nOpCount += nKeysCount;
                    if (nOpCount > MAX_OPCODES_PER_SCRIPT) return set_error(serror, SCRIPT_ERROR_TOO_MANY_OPS);
                    int ikey = ++i;
                    // The key count, the keys and the signature count are popped
                    // without the empty-signature rule.
                    int nExempt = nKeysCount + 2;
                    i += nKeysCount;
                    if (static_cast<int>(stack.size()) < i) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);

                    int nSigsCount = CScriptNum(stacktop(stack, -i), fRequireMinimal).GetInt32();
                    if (nSigsCount < 0 || nSigsCount > nKeysCount) return set_error(serror, SCRIPT_ERROR_SIGNATURE_COUNT);
                    int isig = ++i;
                    i += nSigsCount;
                    if (static_cast<int>(stack.size()) < i) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);

                    std::vector<const valtype*> vSigs;
                    // These pointers refer to elements of the stack, which must not change until
                    // ScriptCode has used them. All signatures are gathered at once, so each check
                    // signs the same code.
                    for (int k = 0; k < nSigsCount; k++) vSigs.push_back(&stacktop(stack, -isig - k));
                    const CScript scriptCode = ScriptCode(pbegincodehash, pend, sigversion, vSigs);

                    // Signatures pair with keys in the order both were pushed.
                    bool fSuccess = true;
                    // Works from the last signature and last key downwards, and a key once passed
                    // is never tried again. With s1 made by k1 and s2 by k3, s2 matches k3, s1
                    // misses k2 and then matches k1. In swapped order, k3 and k2 both miss the
                    // topmost signature, leaving one key for two signatures, so the check fails.
                    // With zero signatures the loop does not run and the check succeeds. Keys
                    // never reached are not checked for encoding.
                    while (fSuccess && nSigsCount > 0) {
                        const valtype& vchSig = stacktop(stack, -isig);
                        const valtype& vchPubKey = stacktop(stack, -ikey);
                        if (!CheckSignatureEncoding(vchSig, flags, serror) ||
                            !CheckPubKeyEncoding(vchPubKey, flags, sigversion, serror)) {
                            return false;
                        }
                        if (checker.CheckSig(vchSig, vchPubKey, scriptCode, sigversion)) {
                            isig++;
                            nSigsCount--;
                        }
                        ikey++;
                        nKeysCount--;
                        // Too few keys left for the signatures left.
                        if (nSigsCount > nKeysCount) fSuccess = false;
                    }

                    // Pops everything above the dummy. In the 2-of-3 example i starts at 8, giving
                    // 7 pops: the first 5 (key count, 3 keys, signature count) are exempt and the
                    // last 2 are the signatures, which must be empty if the check failed and the
                    // flag is set.
                    while (i-- > 1) {
                        if (!fSuccess && (flags & SCRIPT_VERIFY_EMPTY_FAILED_SIGNATURES) && nExempt == 0 &&
                            !stacktop(stack, -1).empty()) {
                            return set_error(serror, SCRIPT_ERROR_FAILED_SIGNATURE_NOT_EMPTY);
                        }
                        if (nExempt > 0) nExempt--;
                        popstack(stack);
                    }

                    // The extra element every multisig check consumes.
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERROR_STACK_UNDERFLOW);
                    // The dummy's value is not used for anything, so without this rule it could be
                    // altered freely while the script still gave the same result.
                    if ((flags & SCRIPT_VERIFY_ZERO_DUMMY) && !stacktop(stack, -1).empty()) {
                        return set_error(serror, SCRIPT_ERROR_DUMMY_NOT_EMPTY);
                    }
                    popstack(stack);

                    stack.push_back(fSuccess ? True() : False());
                    if (opcode == OP_CHECKMULTISIGVERIFY) {
                        if (!fSuccess) return set_error(serror, SCRIPT_ERROR_CHECKMULTISIGVERIFY_FAILED);
                        popstack(stack);
                    }
                    break;
                }

                default:
                    return set_error(serror, SCRIPT_ERROR_OPCODE_NOT_UNDERSTOOD);
                }
            }

            // After every opcode, run or not.
            if (stack.size() + altstack.size() > static_cast<size_t>(MAX_STACK_ITEMS)) {
                // Both stacks share one limit, so moving elements to the alternate stack gains no
                // room. A single opcode may exceed the limit briefly, as the test comes only after
                // it has finished.
                return set_error(serror, SCRIPT_ERROR_STACK_TOO_BIG);
            }
        }
    } catch (...) {
        // Reached by failed number parsing, stack access out of range and failed allocation alike.
        // The cause is not kept; the caller sees only the unspecified error.
        return set_error(serror, SCRIPT_ERROR_UNSPECIFIED);
    }

    // An OP_IF or OP_NOTIF still open at the end fails the script, even if every opcode before it
    // succeeded.
    if (!vfExec.empty()) return set_error(serror, SCRIPT_ERROR_UNBALANCED_IF);
    return set_success(serror);
}
