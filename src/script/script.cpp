// Opcode names, opcode reading, push building and the script shape tests.
#include "script/script.h"

#include "base/utilstrencodings.h"

// Reads scripts opcode by opcode, writes pushes, and tests, counts or edits scripts by their
// shape. GetScriptOp is the one reader: the signature-operation counts, the push-only test and
// FindAndDelete walk a script through it by way of GetOp, so they agree on where an opcode starts
// and what a truncated push is. The pay-to-script-hash and witness tests instead compare bytes at
// fixed positions. The length prefixes that operator<< writes are the little-endian ones
// GetScriptOp reads back.
const char* GetOpName(opcodetype opcode)
{
    switch (opcode) {
    // push value
    case OP_0: return "0";
    case OP_PUSHDATA1: return "OP_PUSHDATA1";
    case OP_PUSHDATA2: return "OP_PUSHDATA2";
    case OP_PUSHDATA4: return "OP_PUSHDATA4";
    case OP_1NEGATE: return "-1";
    case OP_RESERVED: return "OP_RESERVED";
    case OP_1: return "1";
    case OP_2: return "2";
    case OP_3: return "3";
    case OP_4: return "4";
    case OP_5: return "5";
    case OP_6: return "6";
    case OP_7: return "7";
    case OP_8: return "8";
    case OP_9: return "9";
    case OP_10: return "10";
    case OP_11: return "11";
    case OP_12: return "12";
    case OP_13: return "13";
    case OP_14: return "14";
    case OP_15: return "15";
    case OP_16: return "16";

    // control
    case OP_NOP: return "OP_NOP";
    case OP_VER: return "OP_VER";
    case OP_IF: return "OP_IF";
    case OP_NOTIF: return "OP_NOTIF";
    case OP_VERIF: return "OP_VERIF";
    case OP_VERNOTIF: return "OP_VERNOTIF";
    case OP_ELSE: return "OP_ELSE";
    case OP_ENDIF: return "OP_ENDIF";
    case OP_VERIFY: return "OP_VERIFY";
    case OP_RETURN: return "OP_RETURN";

    // stack ops
    case OP_TOALTSTACK: return "OP_TOALTSTACK";
    case OP_FROMALTSTACK: return "OP_FROMALTSTACK";
    case OP_2DROP: return "OP_2DROP";
    case OP_2DUP: return "OP_2DUP";
    case OP_3DUP: return "OP_3DUP";
    case OP_2OVER: return "OP_2OVER";
    case OP_2ROT: return "OP_2ROT";
    case OP_2SWAP: return "OP_2SWAP";
    case OP_IFDUP: return "OP_IFDUP";
    case OP_DEPTH: return "OP_DEPTH";
    case OP_DROP: return "OP_DROP";
    case OP_DUP: return "OP_DUP";
    case OP_NIP: return "OP_NIP";
    case OP_OVER: return "OP_OVER";
    case OP_PICK: return "OP_PICK";
    case OP_ROLL: return "OP_ROLL";
    case OP_ROT: return "OP_ROT";
    case OP_SWAP: return "OP_SWAP";
    case OP_TUCK: return "OP_TUCK";

    // splice ops
    case OP_CAT: return "OP_CAT";
    case OP_SUBSTR: return "OP_SUBSTR";
    case OP_LEFT: return "OP_LEFT";
    case OP_RIGHT: return "OP_RIGHT";
    case OP_SIZE: return "OP_SIZE";

    // bit logic
    case OP_INVERT: return "OP_INVERT";
    case OP_AND: return "OP_AND";
    case OP_OR: return "OP_OR";
    case OP_XOR: return "OP_XOR";
    case OP_EQUAL: return "OP_EQUAL";
    case OP_EQUALVERIFY: return "OP_EQUALVERIFY";
    case OP_RESERVED1: return "OP_RESERVED1";
    case OP_RESERVED2: return "OP_RESERVED2";

    // numeric
    case OP_1ADD: return "OP_1ADD";
    case OP_1SUB: return "OP_1SUB";
    case OP_2MUL: return "OP_2MUL";
    case OP_2DIV: return "OP_2DIV";
    case OP_NEGATE: return "OP_NEGATE";
    case OP_ABS: return "OP_ABS";
    case OP_NOT: return "OP_NOT";
    case OP_0NOTEQUAL: return "OP_0NOTEQUAL";
    case OP_ADD: return "OP_ADD";
    case OP_SUB: return "OP_SUB";
    case OP_MUL: return "OP_MUL";
    case OP_DIV: return "OP_DIV";
    case OP_MOD: return "OP_MOD";
    case OP_LSHIFT: return "OP_LSHIFT";
    case OP_RSHIFT: return "OP_RSHIFT";
    case OP_BOOLAND: return "OP_BOOLAND";
    case OP_BOOLOR: return "OP_BOOLOR";
    case OP_NUMEQUAL: return "OP_NUMEQUAL";
    case OP_NUMEQUALVERIFY: return "OP_NUMEQUALVERIFY";
    case OP_NUMNOTEQUAL: return "OP_NUMNOTEQUAL";
    case OP_LESSTHAN: return "OP_LESSTHAN";
    case OP_GREATERTHAN: return "OP_GREATERTHAN";
    case OP_LESSTHANOREQUAL: return "OP_LESSTHANOREQUAL";
    case OP_GREATERTHANOREQUAL: return "OP_GREATERTHANOREQUAL";
    case OP_MIN: return "OP_MIN";
    case OP_MAX: return "OP_MAX";
    case OP_WITHIN: return "OP_WITHIN";

    // crypto
    case OP_RIPEMD160: return "OP_RIPEMD160";
    case OP_SHA1: return "OP_SHA1";
    case OP_SHA256: return "OP_SHA256";
    case OP_HASH160: return "OP_HASH160";
    case OP_HASH256: return "OP_HASH256";
    case OP_CODESEPARATOR: return "OP_CODESEPARATOR";
    case OP_CHECKSIG: return "OP_CHECKSIG";
    case OP_CHECKSIGVERIFY: return "OP_CHECKSIGVERIFY";
    case OP_CHECKMULTISIG: return "OP_CHECKMULTISIG";
    case OP_CHECKMULTISIGVERIFY: return "OP_CHECKMULTISIGVERIFY";

    // expansion
    case OP_NOP1: return "OP_NOP1";
    case OP_CHECKLOCKTIMEVERIFY: return "OP_CHECKLOCKTIMEVERIFY";
    case OP_CHECKSEQUENCEVERIFY: return "OP_CHECKSEQUENCEVERIFY";
    case OP_NOP4: return "OP_NOP4";
    case OP_NOP5: return "OP_NOP5";
    case OP_NOP6: return "OP_NOP6";
    case OP_NOP7: return "OP_NOP7";
    case OP_NOP8: return "OP_NOP8";
    case OP_NOP9: return "OP_NOP9";
    case OP_NOP10: return "OP_NOP10";

    case OP_INVALIDOPCODE: return "OP_INVALIDOPCODE";
    }
    // Direct pushes 0x01-0x4b, 0xba-0xfe and anything out of range.
    return "OP_UNKNOWN";
}

// Only the return value tells failure: a 0xff byte in the script also yields OP_INVALIDOPCODE, but
// with true. After a truncated push pc has already moved past the opcode, and perhaps its length
// bytes, so it no longer marks where the failing opcode began.
bool GetScriptOp(CScriptBase::const_iterator& pc, CScriptBase::const_iterator end, opcodetype& opcodeRet,
                 std::vector<unsigned char>* pvchRet)
{
    opcodeRet = OP_INVALIDOPCODE;
    if (pvchRet) pvchRet->clear();
    if (pc >= end) return false;

    // Read the opcode byte.
    unsigned int opcode = *pc++;

    // Only values up to 0x4e carry data. OP_1NEGATE and OP_1 to OP_16 skip this block and leave
    // the data empty, so a caller must take their number from the opcode itself.
    if (opcode <= OP_PUSHDATA4) {
        unsigned int nSize = 0;
        if (opcode < OP_PUSHDATA1) {
            nSize = opcode;
        } else if (opcode == OP_PUSHDATA1) {
            if (end - pc < 1) return false;
            nSize = *pc++;
        } else if (opcode == OP_PUSHDATA2) {
            if (end - pc < 2) return false;
            // Low byte first: the length bytes 2c 01 give 0x2c + 0x01 * 256 = 300.
            nSize = static_cast<unsigned int>(pc[0]) | (static_cast<unsigned int>(pc[1]) << 8);
            pc += 2;
        } else {
            if (end - pc < 4) return false;
            // The bytes are widened to unsigned before shifting, since a top byte of 0x80 or more
            // shifted by 24 would not fit a signed int.
            nSize = static_cast<unsigned int>(pc[0]) | (static_cast<unsigned int>(pc[1]) << 8) |
                    (static_cast<unsigned int>(pc[2]) << 16) | (static_cast<unsigned int>(pc[3]) << 24);
            pc += 4;
        }
        // Compare without forming a pointer beyond the end.
        if (end - pc < 0 || static_cast<uint64_t>(end - pc) < nSize) return false;
        if (pvchRet) pvchRet->assign(pc, pc + nSize);
        pc += nSize;
    }

    opcodeRet = static_cast<opcodetype>(opcode);
    return true;
}

// The prefix depends on the length alone: 75 bytes get 4b, 76 bytes get 4c 4c, and 300 bytes get
// 4d 2c 01. The content is not looked at, so a single byte 5 becomes 01 05 rather than OP_5, and
// an empty vector becomes 00, which is OP_0. MAX_SCRIPT_ELEMENT_SIZE is not enforced here.
CScript& CScript::operator<<(const std::vector<unsigned char>& b)
{
    if (b.size() < OP_PUSHDATA1) {
        insert(end(), static_cast<unsigned char>(b.size()));
    } else if (b.size() <= 0xff) {
        insert(end(), static_cast<unsigned char>(OP_PUSHDATA1));
        insert(end(), static_cast<unsigned char>(b.size()));
    } else if (b.size() <= 0xffff) {
        insert(end(), static_cast<unsigned char>(OP_PUSHDATA2));
        const unsigned char len[2] = {static_cast<unsigned char>(b.size()), static_cast<unsigned char>(b.size() >> 8)};
        insert(end(), len, len + sizeof(len));
    } else {
        insert(end(), static_cast<unsigned char>(OP_PUSHDATA4));
        const uint32_t n = static_cast<uint32_t>(b.size());
        const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
        insert(end(), len, len + sizeof(len));
    }
    insert(end(), b.begin(), b.end());
    return *this;
}

unsigned int CScript::GetSigOpCount(bool fAccurate) const
{
    unsigned int n = 0;
    const_iterator pc = begin();
    // No opcode comes before the first one, so a script that opens with a multisig check is
    // charged MAX_MULTISIG_KEYS even in accurate mode.
    opcodetype lastOpcode = OP_INVALIDOPCODE;
    while (pc < end()) {
        opcodetype opcode;
        // A truncated push ends the walk, but the operations counted before it still stand.
        if (!GetOp(pc, opcode)) break;
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            n++;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // In OP_2, three keys, OP_3, OP_CHECKMULTISIG the opcode just before the check is
            // OP_3, so 3 is added; without fAccurate the same script adds 20. A key count pushed
            // as data bytes, or OP_0, also adds 20.
            if (fAccurate && lastOpcode >= OP_1 && lastOpcode <= OP_16) {
                n += DecodeOP_N(lastOpcode);
            } else {
                n += MAX_MULTISIG_KEYS;
            }
        }
        lastOpcode = opcode;
    }
    return n;
}

unsigned int CScript::GetSigOpCount(const CScript& scriptSig) const
{
    if (!IsPayToScriptHash()) return GetSigOpCount(true);

    // The redeem script is the last push of the signature script.
    const_iterator pc = scriptSig.begin();
    // Each GetOp call clears and refills this, so after the loop it holds the data of the last
    // opcode alone. It stays empty for an empty signature script or one ending in OP_1 to OP_16,
    // and the count is then 0.
    std::vector<unsigned char> vData;
    while (pc < scriptSig.end()) {
        opcodetype opcode;
        if (!scriptSig.GetOp(pc, opcode, vData)) return 0;
        // A signature script that does more than push has no redeem script that could be read off
        // without running it.
        if (opcode > OP_16) return 0;
    }

    CScript subscript(vData.begin(), vData.end());
    return subscript.GetSigOpCount(true);
}

// The form is exact: OP_HASH160, a direct push of 20 bytes, OP_EQUAL, so 1 + 1 + 20 + 1 = 23. The
// same hash pushed through OP_PUSHDATA1 does not match.
bool CScript::IsPayToScriptHash() const
{
    return size() == 23 && (*this)[0] == OP_HASH160 && (*this)[1] == 0x14 && (*this)[22] == OP_EQUAL;
}

// OP_0 and a direct push of 32 bytes: 1 + 1 + 32 = 34.
bool CScript::IsPayToWitnessScriptHash() const
{
    return size() == 34 && (*this)[0] == OP_0 && (*this)[1] == 0x20;
}

bool CScript::IsWitnessProgram(int& version, std::vector<unsigned char>& program) const
{
    if (size() < 4 || size() > 42) return false;
    if ((*this)[0] != OP_0 && ((*this)[0] < OP_1 || (*this)[0] > OP_16)) return false;
    // The second byte must be the length of all that follows it. At 22 bytes it has to be 0x14, as
    // 20 + 2 = 22. The size limits above keep it between 2 and 40, so it is a direct push and not
    // an OP_PUSHDATA opcode.
    if (static_cast<size_t>((*this)[1]) + 2 == size()) {
        // The check on the first byte above is what keeps the assert in DecodeOP_N from firing.
        version = DecodeOP_N(static_cast<opcodetype>((*this)[0]));
        program = std::vector<unsigned char>(begin() + 2, end());
        return true;
    }
    return false;
}

bool CScript::IsPushOnly(const_iterator pc) const
{
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode)) return false;
        // OP_1NEGATE and OP_RESERVED lie within the push range and count as pushes.
        if (opcode > OP_16) return false;
    }
    return true;
}

bool CScript::IsPushOnly() const
{
    return IsPushOnly(begin());
}

// With pattern 52, the script 51 52 52 53 becomes 51 53 and 2 is returned. In 02 52 52 nothing is
// removed, because those bytes are push data and no opcode begins there.
int CScript::FindAndDelete(const CScript& b)
{
    int nFound = 0;
    // An empty pattern would match everywhere without moving pc, and the inner loop would never
    // end.
    if (b.empty()) return nFound;

    CScript result;
    const const_iterator pend = end();
    const_iterator pc = begin(), pc2 = begin();
    opcodetype opcode;
    do {
        // pc2 marks the end of the last removed copy, or the start of the last opcode read, so
        // this copies the one opcode that GetOp has just passed; the first time round the range is
        // empty.
        result.insert(result.end(), pc2, pc);
        // Adjacent copies are removed in one go, before the next opcode is read. The length test
        // comes first so that std::equal does not read past the end.
        while (static_cast<size_t>(pend - pc) >= b.size() && std::equal(b.begin(), b.end(), pc)) {
            pc = pc + b.size();
            ++nFound;
        }
        pc2 = pc;
    } while (GetOp(pc, opcode));

    if (nFound > 0) {
        // When GetOp fails on a truncated push, pc may have moved but pc2 has not, so the
        // unreadable tail is kept whole.
        result.insert(result.end(), pc2, pend);
        *this = result;
    }
    return nFound;
}

std::string CScriptWitness::ToString() const
{
    std::string ret = "CScriptWitness(";
    // An empty stack item shows as nothing between its separators, so two empty items give
    // "CScriptWitness(, )".
    for (size_t i = 0; i < stack.size(); i++) {
        if (i) ret += ", ";
        ret += HexStr(stack[i].begin(), stack[i].end());
    }
    return ret + ")";
}
