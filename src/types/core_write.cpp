// Hex of transactions, the two script texts and the JSON forms of output
// scripts and transactions.
#include "types/core_write.h"

#include "base/streams.h"
#include "base/strformat.h"
#include "base/utilmoneystr.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "script/base58.h"
#include "script/interpreter.h"
#include "script/standard.h"
#include "types/transaction.h"
#include "types/uint256.h"

#include <univalue.h>

#include <map>

namespace {

/** The texts of the signature-hash types. */
const std::map<unsigned char, std::string>& SigHashTypes()
{
    // The keys with 0x80 added are the same three types combined with ANYONECANPAY, as 0x81 = 0x80
    // + 0x01. A byte outside the map, such as 0x00, has no text, so callers test with count()
    // before at().
    static const std::map<unsigned char, std::string> mapSigHashTypes = {
        {0x01, "ALL"},
        {0x81, "ALL|ANYONECANPAY"},
        {0x02, "NONE"},
        {0x82, "NONE|ANYONECANPAY"},
        {0x03, "SINGLE"},
        {0x83, "SINGLE|ANYONECANPAY"},
    };
    return mapSigHashTypes;
}

} // namespace

std::string EncodeHexTx(const CTransaction& tx, int serializeFlags)
{
    CDataStream ssTx(STREAM_NETWORK, PROTOCOL_VERSION | serializeFlags);
    ssTx << tx;
    return HexStr(ssTx.begin(), ssTx.end());
}

std::string ScriptToAsmStr(const CScript& script, bool fAttemptSighashDecode)
{
    std::string str;
    opcodetype opcode;
    std::vector<unsigned char> vch;
    CScript::const_iterator pc = script.begin();
    while (pc < script.end()) {
        // The blank goes before each word but the first, so the text needs no trimming at the end.
        if (!str.empty()) str += " ";
        // GetOp moves pc past the opcode and its data. The bytes 76 05 aa announce five bytes but
        // hold one, which gives "OP_DUP [error]".
        if (!script.GetOp(pc, opcode, vch)) {
            str += "[error]";
            return str;
        }
        // Opcodes up to OP_PUSHDATA4 are pushes with their data in vch. Script numbers are
        // little-endian, so the data e8 03 prints as 1000; OP_0 leaves vch empty and prints as 0.
        // Longer data must not reach CScriptNum, which throws above four bytes by default.
        if (opcode > OP_PUSHDATA4) {
            str += GetOpName(opcode);
        } else if (vch.size() <= 4) {
            // Read as a script number without the minimal-encoding rule.
            str += strprintf("%d", CScriptNum(vch, false).m_value);
        } else if (fAttemptSighashDecode && !script.IsUnspendable() &&
                   CheckSignatureEncoding(vch, SCRIPT_VERIFY_STRICT_ENCODING, nullptr) &&
                   SigHashTypes().count(vch.back())) {
            // A signature: its hex without the hash-type byte, then the type's text.
            const std::string& strType = SigHashTypes().at(vch.back());
            // vch has at least five bytes here, so cutting off the last one stays in range. A
            // 71-byte signature ending in 0x83 becomes 140 hex digits and "[SINGLE|ANYONECANPAY]".
            str += HexStr(vch.begin(), vch.end() - 1) + "[" + strType + "]";
        } else {
            str += HexStr(vch);
        }
    }
    return str;
}

std::string FormatScript(const CScript& script)
{
    std::string ret;
    CScript::const_iterator it = script.begin();
    opcodetype op;
    std::vector<unsigned char> vch;
    while (it != script.end()) {
        // GetOp advances the iterator, so the start of the instruction is kept for the branches
        // that write its raw bytes.
        const CScript::const_iterator start = it;
        if (!script.GetOp(it, op, vch)) {
            // The rest cannot be read: one raw word, and the end.
            ret += "0x" + HexStr(start, script.end()) + " ";
            // Leaving the loop instead of returning lets the trailing blank still be removed
            // below.
            break;
        }
        // Tested first because OP_0 carries no data and would otherwise end up in the last branch
        // as "0x00".
        if (op == OP_0) {
            ret += "0 ";
        } else if (op == OP_1NEGATE || (op >= OP_1 && op <= OP_16)) {
            // OP_RESERVED (0x50) lies just below OP_1, so the difference is the number itself:
            // OP_16 (0x60) gives 16 and OP_1NEGATE (0x4f) gives -1.
            ret += strprintf("%d ", static_cast<int>(op) - static_cast<int>(OP_RESERVED));
        } else if (op >= OP_NOP && op <= OP_NOP10) {
            // ParseScript accepts the names without their prefix too, so OP_CHECKSIG can be
            // written as "CHECKSIG".
            const std::string strName = GetOpName(op);
            ret += (strName.compare(0, 3, "OP_") == 0 ? strName.substr(3) : strName) + " ";
        } else if (!vch.empty()) {
            // Opcode and length bytes, then the data.
            const CScript::const_iterator data = it - vch.size();
            // The iterator now stands just past the data, so stepping back by its size finds where
            // it begins. The bytes 4c 02 aa bb become "0x4c02 0xaabb", which keeps the push form
            // that a quoted word would lose.
            ret += "0x" + HexStr(start, data) + " 0x" + HexStr(data, it) + " ";
        } else {
            // Reached by OP_RESERVED, opcodes above OP_NOP10 and empty pushes with a length byte,
            // such as 4c 00, written as "0x4c00".
            ret += "0x" + HexStr(start, it) + " ";
        }
    }
    // Every word was written with a blank after it; an empty script has none, and pop_back on an
    // empty string is undefined.
    if (!ret.empty()) ret.pop_back();
    return ret;
}

void ScriptPubKeyToUniv(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex)
{
    out.pushKV("asm", ScriptToAsmStr(scriptPubKey));
    if (fIncludeHex) out.pushKV("hex", HexStr(scriptPubKey.begin(), scriptPubKey.end()));

    txnouttype type = TXN_NONSTANDARD;
    std::vector<CTxDestination> addresses;
    int nRequired = 0;
    // The type is reported after a failure as well, which is why it starts out as TXN_NONSTANDARD.
    if (!ExtractDestinations(scriptPubKey, type, addresses, nRequired)) {
        out.pushKV("type", GetTxnOutputType(type));
        return;
    }
    out.pushKV("reqSigs", nRequired);
    out.pushKV("type", GetTxnOutputType(type));
    UniValue a(UniValue::VARR);
    for (const CTxDestination& addr : addresses) a.push_back(CTAVRINAddress(addr).ToString());
    out.pushKV("addresses", a);
}

void TxToUniv(const CTransaction& tx, const uint256& hashBlock, UniValue& entry)
{
    // The txid leaves out the witness data and the witness hash covers it, so the two are equal
    // for a transaction without witness data.
    entry.pushKV("txid", tx.GetHash().GetHex());
    entry.pushKV("hash", tx.GetWitnessHash().GetHex());
    entry.pushKV("version", tx.nVersion);
    entry.pushKV("locktime", static_cast<int64_t>(tx.nLockTime));

    UniValue vin(UniValue::VARR);
    for (const CTxIn& txin : tx.vin) {
        UniValue in(UniValue::VOBJ);
        // A coinbase input spends no earlier output, so its script is shown as plain hex instead
        // of a txid, an output index and an assembly text.
        if (tx.IsCoinbaseTx()) {
            in.pushKV("coinbase", HexStr(txin.scriptSig.begin(), txin.scriptSig.end()));
        } else {
            in.pushKV("txid", txin.prevout.hash.GetHex());
            in.pushKV("vout", static_cast<int64_t>(txin.prevout.n));
            UniValue o(UniValue::VOBJ);
            // Input scripts are where signatures appear, so hash types are decoded here but not
            // for output scripts.
            o.pushKV("asm", ScriptToAsmStr(txin.scriptSig, true));
            o.pushKV("hex", HexStr(txin.scriptSig.begin(), txin.scriptSig.end()));
            in.pushKV("scriptSig", o);
            if (!txin.scriptWitness.IsNull()) {
                UniValue txinwitness(UniValue::VARR);
                // An empty stack item still adds an empty string, so positions in the array match
                // the stack.
                for (const auto& item : txin.scriptWitness.stack) txinwitness.push_back(HexStr(item.begin(), item.end()));
                in.pushKV("txinwitness", txinwitness);
            }
        }
        // Widened so that the largest sequence, 0xffffffff, shows as 4294967295 and not as a
        // negative number.
        in.pushKV("sequence", static_cast<int64_t>(txin.nSequence));
        vin.push_back(in);
    }
    entry.pushKV("vin", vin);

    UniValue vout(UniValue::VARR);
    for (size_t i = 0; i < tx.vout.size(); i++) {
        const CTxOut& txout = tx.vout[i];
        UniValue out(UniValue::VOBJ);
        // The formatted text is stored directly as a JSON number, so the amount never passes
        // through floating point.
        out.pushKV("value", UniValue(UniValue::VNUM, FormatMoney(txout.nValue)));
        out.pushKV("n", static_cast<int64_t>(i));
        UniValue o(UniValue::VOBJ);
        ScriptPubKeyToUniv(txout.scriptPubKey, o, true);
        out.pushKV("scriptPubKey", o);
        vout.push_back(out);
    }
    entry.pushKV("vout", vout);

    if (!hashBlock.IsNull()) entry.pushKV("blockhash", hashBlock.GetHex());
    entry.pushKV("hex", EncodeHexTx(tx));
}
