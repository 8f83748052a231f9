// Scripts as values: opcodes and their names, reading one opcode, the push
// builders, script numbers, shape tests, signature-operation counting, the
// witness stack of one input, verification flags and signature versions.
#ifndef TAVRIN_SCRIPT_SCRIPT_H
#define TAVRIN_SCRIPT_SCRIPT_H

#include "base/prevector.h"
#include "base/serialize.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <iterator>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

/** Longest script that evaluation accepts. */
static const unsigned int MAX_SCRIPT_BYTES = 10000;
/** Longest push and longest stack element. */
static const unsigned int MAX_SCRIPT_ELEMENT_SIZE = 520;
/** Most counted opcodes in one evaluation. */
static const int MAX_OPCODES_PER_SCRIPT = 201;
/** Most items on the main and alternate stacks together. */
static const int MAX_STACK_ITEMS = 1000;
/** Most keys in one multisig check, and the count charged for an unknown key count. */
static const int MAX_MULTISIG_KEYS = 20;
/** Default longest script-number operand. */
static const size_t SCRIPT_NUMBER_MAX_BYTES = 4;

/** Verification flags: the rules under which scripts are verified. */
enum
{
    SCRIPT_VERIFY_NONE = 0,
    SCRIPT_VERIFY_P2SH = (1U << 0),
    SCRIPT_VERIFY_STRICT_ENCODING = (1U << 1),
    SCRIPT_VERIFY_STRICT_DER = (1U << 2),
    SCRIPT_VERIFY_LOW_S_ONLY = (1U << 3),
    SCRIPT_VERIFY_ZERO_DUMMY = (1U << 4),
    SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG = (1U << 5),
    SCRIPT_VERIFY_MINIMAL_PUSHES = (1U << 6),
    SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS = (1U << 7),
    SCRIPT_VERIFY_CLEAN_STACK = (1U << 8),
    SCRIPT_VERIFY_LOCKTIME_OPCODE = (1U << 9),
    SCRIPT_VERIFY_SEQUENCE_OPCODE = (1U << 10),
    SCRIPT_VERIFY_WITNESS = (1U << 11),
    SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS = (1U << 12),
    SCRIPT_VERIFY_MINIMAL_IF_ARGUMENT = (1U << 13),
    SCRIPT_VERIFY_EMPTY_FAILED_SIGNATURES = (1U << 14),
    SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS = (1U << 15),
};

/** Every rule except the push-only signature script: signing checks, relay and the memory pool. */
static const unsigned int STANDARD_VERIFY_FLAGS = 0xffdf;

/** The rule set a script runs under. */
enum SigVersion
{
    SIGVERSION_LEGACY = 0,
    SIGVERSION_SEGWIT_V0 = 1,
};

/** Script opcodes. */
enum opcodetype : int
{
    // push value
    OP_0 = 0x00,
    OP_FALSE = OP_0,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_TRUE = OP_1,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_4 = 0x54,
    OP_5 = 0x55,
    OP_6 = 0x56,
    OP_7 = 0x57,
    OP_8 = 0x58,
    OP_9 = 0x59,
    OP_10 = 0x5a,
    OP_11 = 0x5b,
    OP_12 = 0x5c,
    OP_13 = 0x5d,
    OP_14 = 0x5e,
    OP_15 = 0x5f,
    OP_16 = 0x60,

    // control
    OP_NOP = 0x61,
    OP_VER = 0x62,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_VERIF = 0x65,
    OP_VERNOTIF = 0x66,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,

    // stack ops
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_2OVER = 0x70,
    OP_2ROT = 0x71,
    OP_2SWAP = 0x72,
    OP_IFDUP = 0x73,
    OP_DEPTH = 0x74,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_PICK = 0x79,
    OP_ROLL = 0x7a,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_TUCK = 0x7d,

    // splice ops
    OP_CAT = 0x7e,
    OP_SUBSTR = 0x7f,
    OP_LEFT = 0x80,
    OP_RIGHT = 0x81,
    OP_SIZE = 0x82,

    // bit logic
    OP_INVERT = 0x83,
    OP_AND = 0x84,
    OP_OR = 0x85,
    OP_XOR = 0x86,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89,
    OP_RESERVED2 = 0x8a,

    // numeric
    OP_1ADD = 0x8b,
    OP_1SUB = 0x8c,
    OP_2MUL = 0x8d,
    OP_2DIV = 0x8e,
    OP_NEGATE = 0x8f,
    OP_ABS = 0x90,
    OP_NOT = 0x91,
    OP_0NOTEQUAL = 0x92,
    OP_ADD = 0x93,
    OP_SUB = 0x94,
    OP_MUL = 0x95,
    OP_DIV = 0x96,
    OP_MOD = 0x97,
    OP_LSHIFT = 0x98,
    OP_RSHIFT = 0x99,
    OP_BOOLAND = 0x9a,
    OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c,
    OP_NUMEQUALVERIFY = 0x9d,
    OP_NUMNOTEQUAL = 0x9e,
    OP_LESSTHAN = 0x9f,
    OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1,
    OP_GREATERTHANOREQUAL = 0xa2,
    OP_MIN = 0xa3,
    OP_MAX = 0xa4,
    OP_WITHIN = 0xa5,

    // crypto
    OP_RIPEMD160 = 0xa6,
    OP_SHA1 = 0xa7,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // expansion
    OP_NOP1 = 0xb0,
    OP_CHECKLOCKTIMEVERIFY = 0xb1,
    OP_CHECKSEQUENCEVERIFY = 0xb2,
    OP_NOP4 = 0xb3,
    OP_NOP5 = 0xb4,
    OP_NOP6 = 0xb5,
    OP_NOP7 = 0xb6,
    OP_NOP8 = 0xb7,
    OP_NOP9 = 0xb8,
    OP_NOP10 = 0xb9,

    OP_INVALIDOPCODE = 0xff,
};

/** The constant name of an opcode; never null. */
const char* GetOpName(opcodetype opcode);

/** Failure of script-number decoding. */
class scriptnum_error : public std::runtime_error
{
public:
    explicit scriptnum_error(const std::string& str) : std::runtime_error(str) {}
};

/** A script number: the integer encoding of the script stack (little-endian
 *  sign-magnitude, minimal, zero as no bytes). */
class CScriptNum
{
public:
    int64_t m_value;

    explicit CScriptNum(const int64_t& n) : m_value(n) {}

    /** Decodes stack bytes; throws scriptnum_error when they are too long or,
     *  when asked, not minimally encoded. */
    explicit CScriptNum(const std::vector<unsigned char>& vch, bool fRequireMinimal,
                        const size_t nMaxNumSize = SCRIPT_NUMBER_MAX_BYTES)
    {
        if (vch.size() > nMaxNumSize) {
            throw scriptnum_error("script number overflow");
        }
        if (fRequireMinimal && !vch.empty()) {
            // The last byte may be 0x00 or 0x80 only when it carries the sign
            // that the byte before it could not hold.
            if ((vch.back() & 0x7f) == 0) {
                if (vch.size() <= 1 || (vch[vch.size() - 2] & 0x80) == 0) {
                    throw scriptnum_error("non-minimally encoded script number");
                }
            }
        }
        m_value = FromBytes(vch);
    }

    bool operator==(const int64_t& rhs) const { return m_value == rhs; }
    bool operator!=(const int64_t& rhs) const { return m_value != rhs; }
    bool operator<=(const int64_t& rhs) const { return m_value <= rhs; }
    bool operator<(const int64_t& rhs) const { return m_value < rhs; }
    bool operator>=(const int64_t& rhs) const { return m_value >= rhs; }
    bool operator>(const int64_t& rhs) const { return m_value > rhs; }

    bool operator==(const CScriptNum& rhs) const { return operator==(rhs.m_value); }
    bool operator!=(const CScriptNum& rhs) const { return operator!=(rhs.m_value); }
    bool operator<=(const CScriptNum& rhs) const { return operator<=(rhs.m_value); }
    bool operator<(const CScriptNum& rhs) const { return operator<(rhs.m_value); }
    bool operator>=(const CScriptNum& rhs) const { return operator>=(rhs.m_value); }
    bool operator>(const CScriptNum& rhs) const { return operator>(rhs.m_value); }

    CScriptNum operator+(const int64_t& rhs) const { return CScriptNum(m_value + rhs); }
    CScriptNum operator-(const int64_t& rhs) const { return CScriptNum(m_value - rhs); }
    CScriptNum operator+(const CScriptNum& rhs) const { return operator+(rhs.m_value); }
    CScriptNum operator-(const CScriptNum& rhs) const { return operator-(rhs.m_value); }

    CScriptNum& operator+=(const CScriptNum& rhs) { return operator+=(rhs.m_value); }
    CScriptNum& operator-=(const CScriptNum& rhs) { return operator-=(rhs.m_value); }

    CScriptNum operator&(const int64_t& rhs) const { return CScriptNum(m_value & rhs); }
    CScriptNum operator&(const CScriptNum& rhs) const { return operator&(rhs.m_value); }
    CScriptNum& operator&=(const CScriptNum& rhs) { return operator&=(rhs.m_value); }

    CScriptNum operator-() const
    {
        assert(m_value != std::numeric_limits<int64_t>::min());
        return CScriptNum(-m_value);
    }

    CScriptNum& operator=(const int64_t& rhs)
    {
        m_value = rhs;
        return *this;
    }

    CScriptNum& operator+=(const int64_t& rhs)
    {
        assert(rhs == 0 || (rhs > 0 && m_value <= std::numeric_limits<int64_t>::max() - rhs) ||
               (rhs < 0 && m_value >= std::numeric_limits<int64_t>::min() - rhs));
        m_value += rhs;
        return *this;
    }

    CScriptNum& operator-=(const int64_t& rhs)
    {
        assert(rhs == 0 || (rhs > 0 && m_value >= std::numeric_limits<int64_t>::min() + rhs) ||
               (rhs < 0 && m_value <= std::numeric_limits<int64_t>::max() + rhs));
        m_value -= rhs;
        return *this;
    }

    CScriptNum& operator&=(const int64_t& rhs)
    {
        m_value &= rhs;
        return *this;
    }

    /** The value clamped to the signed 32-bit range. */
    int GetInt32() const
    {
        if (m_value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (m_value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(m_value);
    }

    /** The stack bytes of this number. */
    std::vector<unsigned char> ToBytes() const { return ToBytes(m_value); }

    /** The stack bytes of a value: minimal magnitude, sign in the top bit of the last byte. */
    static std::vector<unsigned char> ToBytes(const int64_t& value)
    {
        std::vector<unsigned char> result;
        if (value == 0) return result;

        const bool neg = value < 0;
        // The magnitude of the smallest 64-bit value fits an unsigned 64-bit word.
        uint64_t absvalue = neg ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
        while (absvalue) {
            result.push_back(absvalue & 0xff);
            absvalue >>= 8;
        }

        if (result.back() & 0x80) {
            result.push_back(neg ? 0x80 : 0);
        } else if (neg) {
            result.back() |= 0x80;
        }
        return result;
    }

private:
    static int64_t FromBytes(const std::vector<unsigned char>& vch)
    {
        if (vch.empty()) return 0;
        // At most eight bytes take part; the byte count is bounded by the caller's maximum.
        uint64_t result = 0;
        for (size_t i = 0; i != vch.size() && i < 8; ++i) {
            result |= static_cast<uint64_t>(vch[i]) << (8 * i);
        }
        // A set top bit of the last byte is the sign.
        if (vch.back() & 0x80) {
            if (vch.size() <= 8) result &= ~(static_cast<uint64_t>(0x80) << (8 * (vch.size() - 1)));
            return static_cast<int64_t>(0 - result);
        }
        return static_cast<int64_t>(result);
    }
};

typedef prevector<28, unsigned char> CScriptBase;

/** Reads one opcode and its push data from [pc, end); see CScript::GetOp. */
bool GetScriptOp(CScriptBase::const_iterator& pc, CScriptBase::const_iterator end, opcodetype& opcodeRet,
                 std::vector<unsigned char>* pvchRet);

/** A script: a byte string of opcodes and push data. Any byte string is a script. */
class CScript : public CScriptBase
{
protected:
    CScript& push_int64(int64_t n)
    {
        if (n == -1 || (n >= 1 && n <= 16)) {
            insert(end(), static_cast<unsigned char>(n + (OP_1 - 1)));
        } else if (n == 0) {
            insert(end(), static_cast<unsigned char>(OP_0));
        } else {
            *this << CScriptNum::ToBytes(n);
        }
        return *this;
    }

public:
    CScript() {}
    /** The bytes of a range, taken as they are (no push is added). */
    template <typename InputIterator, typename = typename std::iterator_traits<InputIterator>::iterator_category>
    CScript(InputIterator pbegin, InputIterator pend) : CScriptBase(pbegin, pend)
    {
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, static_cast<const CScriptBase&>(*this));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ::Unserialize(s, static_cast<CScriptBase&>(*this));
    }

    CScript& operator+=(const CScript& b)
    {
        insert(end(), b.begin(), b.end());
        return *this;
    }

    friend CScript operator+(const CScript& a, const CScript& b)
    {
        CScript ret = a;
        ret += b;
        return ret;
    }

    explicit CScript(int64_t b) { operator<<(b); }
    explicit CScript(opcodetype b) { operator<<(b); }
    explicit CScript(const CScriptNum& b) { operator<<(b); }

    /** Appends -1 and 0 to 16 as their opcodes, any other value as a push of its number bytes. */
    CScript& operator<<(int64_t b) { return push_int64(b); }

    /** Appends one opcode byte; throws for a value outside 0..255. */
    CScript& operator<<(opcodetype opcode)
    {
        if (opcode < 0 || opcode > 0xff) {
            throw std::runtime_error("CScript::operator<<(): invalid opcode");
        }
        insert(end(), static_cast<unsigned char>(opcode));
        return *this;
    }

    /** Appends a push of the number's bytes, whatever the value (0 is an empty push). */
    CScript& operator<<(const CScriptNum& b)
    {
        *this << b.ToBytes();
        return *this;
    }

    /** Appends a push of the bytes with the shortest length prefix. */
    CScript& operator<<(const std::vector<unsigned char>& b);

    /** Reads the opcode at pc with its push data and moves pc past them. False at
     *  the end or on a truncated push (data then empty, opcode OP_INVALIDOPCODE). */
    bool GetOp(const_iterator& pc, opcodetype& opcodeRet, std::vector<unsigned char>& vchRet) const
    {
        return GetScriptOp(pc, end(), opcodeRet, &vchRet);
    }

    bool GetOp(const_iterator& pc, opcodetype& opcodeRet) const
    {
        return GetScriptOp(pc, end(), opcodeRet, nullptr);
    }

    /** The number of a small-integer opcode OP_0, OP_1..OP_16. */
    static int DecodeOP_N(opcodetype opcode)
    {
        if (opcode == OP_0) return 0;
        assert(opcode >= OP_1 && opcode <= OP_16);
        return static_cast<int>(opcode) - static_cast<int>(OP_1 - 1);
    }

    /** The small-integer opcode of 0..16. */
    static opcodetype EncodeOP_N(int n)
    {
        assert(n >= 0 && n <= 16);
        if (n == 0) return OP_0;
        return static_cast<opcodetype>(OP_1 + n - 1);
    }

    /** Signature operations: CHECKSIG counts 1; CHECKMULTISIG counts the key
     *  count pushed just before it when fAccurate, else MAX_MULTISIG_KEYS. */
    unsigned int GetSigOpCount(bool fAccurate) const;

    /** Signature operations of this output script spent by scriptSig: for
     *  pay-to-script-hash, the accurate count of the redeem script it pushes. */
    unsigned int GetSigOpCount(const CScript& scriptSig) const;

    bool IsPayToScriptHash() const;
    bool IsPayToWitnessScriptHash() const;

    /** True for a 4 to 42 byte script of a version opcode and one direct push
     *  filling the rest; the outputs are set only then. */
    bool IsWitnessProgram(int& version, std::vector<unsigned char>& program) const;

    /** True when every opcode from pc on reads and is at most OP_16. */
    bool IsPushOnly(const_iterator pc) const;
    bool IsPushOnly() const;

    /** Outputs that can never be spent: beginning with OP_RETURN, or too long to evaluate. */
    bool IsUnspendable() const
    {
        return (size() > 0 && *begin() == OP_RETURN) || (size() > MAX_SCRIPT_BYTES);
    }

    /** Removes every copy of the pattern that begins where an opcode begins;
     *  returns how many were removed. */
    int FindAndDelete(const CScript& b);

    /** Empties the script and releases its heap block. */
    void clear()
    {
        CScriptBase().swap(*this);
    }

    friend bool operator==(const CScript& a, const CScript& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator!=(const CScript& a, const CScript& b) { return !(a == b); }
    friend bool operator<(const CScript& a, const CScript& b)
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};

/** The witness stack of one transaction input, in serialised order. */
struct CScriptWitness
{
    std::vector<std::vector<unsigned char>> stack;

    CScriptWitness() {}

    bool IsNull() const { return stack.empty(); }

    void SetNull()
    {
        stack.clear();
        stack.shrink_to_fit();
    }

    /** "CScriptWitness(" then each item in lower-case hex, separated by ", ", then ")". */
    std::string ToString() const;
};

#endif
