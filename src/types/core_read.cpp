// Hex decoders of transactions and blocks, the script word language, and the
// readers of hashes and bytes given as hex JSON values.
#include "types/core_read.h"

#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "types/block.h"
#include "types/transaction.h"

#include <univalue.h>

#include <exception>
#include <map>
#include <stdexcept>

namespace {

/** Opcode names, with and without "OP_", of OP_RESERVED and OP_NOP..OP_NOP10.
 *  Built once, on first use. */
const std::map<std::string, opcodetype>& OpNames()
{
    static const std::map<std::string, opcodetype> mapOpNames = [] {
        std::map<std::string, opcodetype> names;
        for (int op = OP_RESERVED; op <= OP_NOP10; op++) {
            if (op > OP_RESERVED && op < OP_NOP) continue; // numbers, written as such
            const std::string strName = GetOpName(static_cast<opcodetype>(op));
            if (strName == "OP_UNKNOWN") continue;
            names[strName] = static_cast<opcodetype>(op);
            if (strName.compare(0, 3, "OP_") == 0) names[strName.substr(3)] = static_cast<opcodetype>(op);
        }
        return names;
    }();
    return mapOpNames;
}

bool IsDigits(const std::string& s, size_t from)
{
    for (size_t i = from; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

/** Reads the whole hex text as one transaction under the stream version. */
bool ReadTx(CMutableTransaction& tx, const std::vector<unsigned char>& txData, int nVersion)
{
    CDataStream ssData(txData.begin(), txData.end(), STREAM_NETWORK, nVersion);
    try {
        ssData >> tx;
    } catch (const std::exception&) {
        return false;
    }
    return ssData.empty();
}

template <typename Block>
bool DecodeBlock(Block& block, const std::string& strHexBlk, std::string* pstrError)
{
    if (!IsHex(strHexBlk)) return false;
    const std::vector<unsigned char> blockData(ParseHex(strHexBlk));
    CDataStream ssBlock(blockData.begin(), blockData.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    try {
        ssBlock >> block;
    } catch (const std::exception& e) {
        if (pstrError) *pstrError = e.what();
        return false;
    }
    return true;
}

} // namespace

bool DecodeHexTx(CMutableTransaction& tx, const std::string& strHexTx, bool fTryNoWitness)
{
    if (!IsHex(strHexTx)) return false;
    const std::vector<unsigned char> txData(ParseHex(strHexTx));
    // An input list that is empty reads as the witness marker in the extended
    // form, so a transaction without inputs reads only in the plain form.
    if (fTryNoWitness && ReadTx(tx, txData, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS)) return true;
    return ReadTx(tx, txData, PROTOCOL_VERSION);
}

bool DecodeHexBlk(CBlock& block, const std::string& strHexBlk)
{
    return DecodeBlock(block, strHexBlk, nullptr);
}

bool DecodeHexBlk2(CBlock2& block, const std::string& strHexBlk, std::string& strError)
{
    return DecodeBlock(block, strHexBlk, &strError);
}

bool DecodeHexBlk3(CBlock3& block, const std::string& strHexBlk, std::string& strError)
{
    return DecodeBlock(block, strHexBlk, &strError);
}

uint256 ParseHashStr(const std::string& strHex, const std::string& strName)
{
    if (!IsHex(strHex)) {
        throw std::runtime_error(strName + " must be hexadecimal string (not '" + strHex + "')");
    }
    uint256 result;
    result.SetHex(strHex);
    return result;
}

uint256 ParseHashUV(const UniValue& v, const std::string& strName)
{
    const std::string strHex = v.isStr() ? v.getValStr() : std::string();
    return ParseHashStr(strHex, strName);
}

std::vector<unsigned char> ParseHexUV(const UniValue& v, const std::string& strName)
{
    const std::string strHex = v.isStr() ? v.getValStr() : std::string();
    if (!IsHex(strHex)) {
        throw std::runtime_error(strName + " must be hexadecimal string (not '" + strHex + "')");
    }
    return ParseHex(strHex);
}

CScript ParseScript(const std::string& s)
{
    const std::map<std::string, opcodetype>& mapOpNames = OpNames();
    CScript result;

    size_t pos = 0;
    while (pos < s.size()) {
        const size_t end = s.find_first_of(" \t\n", pos);
        const std::string w = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? s.size() : end + 1;
        if (w.empty()) continue;

        if (IsDigits(w, 0) || (w[0] == '-' && IsDigits(w, 1))) {
            // Small numbers become their opcodes, others a push of their script-number bytes.
            result << atoi64(w);
        } else if (w.size() > 2 && w.compare(0, 2, "0x") == 0 && IsHex(w.substr(2))) {
            // Raw bytes, not a push.
            const std::vector<unsigned char> raw = ParseHex(w.substr(2));
            result.insert(result.end(), raw.begin(), raw.end());
        } else if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') {
            result << std::vector<unsigned char>(w.begin() + 1, w.end() - 1);
        } else {
            const auto it = mapOpNames.find(w);
            if (it == mapOpNames.end()) throw std::runtime_error("script parse error");
            result << it->second;
        }
    }
    return result;
}
