// Feeds the input as text to the hex, Base64 and Base32 decoders, the strict
// and lenient number parsers, ParseFixedPoint, ParseMoney, uint256S and the
// text cleaners. A valid decode re-encodes to the canonical form of its input;
// an accepted number or amount formats and parses back to itself.
#include "base/utilmoneystr.h"
#include "base/utilstrencodings.h"
#include "types/uint256.h"

#include <cassert>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_text {

namespace {

std::string Lower(std::string str)
{
    for (char& c : str) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return str;
}

void CheckHex(const std::string& str)
{
    const std::vector<unsigned char> v = ParseHex(str);
    assert(ParseHex(HexStr(v)) == v);
    assert(ParseHex(HexStr(v, true)) == v);
    if (IsHex(str)) {
        assert(v.size() * 2 == str.size());
        assert(HexStr(v) == Lower(str));
    }
}

/** Decoded bytes re-encode to a text that decodes to them again. Decoding
 *  stops at the first character outside the alphabet; the encoding repeats the
 *  digits before it, but for the unused low bits of the last one, and adds
 *  only padding after them. */
template <typename Decode, typename Encode>
void CheckBase(const std::string& str, const std::string& strAlphabet, Decode decode, Encode encode)
{
    bool fInvalid = false;
    const std::string strDecoded = decode(str, &fInvalid);
    if (fInvalid) return;
    const std::string strEncoded = encode(strDecoded);
    bool fInvalid2 = true;
    assert(decode(strEncoded, &fInvalid2) == strDecoded && !fInvalid2);
    const size_t nFound = str.find_first_not_of(strAlphabet);
    const size_t nData = nFound == std::string::npos ? str.size() : nFound;
    assert(strEncoded.size() >= nData);
    if (nData > 0) assert(strEncoded.compare(0, nData - 1, str, 0, nData - 1) == 0);
    assert(strEncoded.find_first_not_of('=', nData) == std::string::npos);
}

/** The text of an amount scaled by 10^nDecimals. */
std::string FormatFixed(int64_t n, int nDecimals)
{
    const bool fNegative = n < 0;
    std::string strDigits = std::to_string(fNegative ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
    if (strDigits.size() <= static_cast<size_t>(nDecimals)) strDigits.insert(0, nDecimals + 1 - strDigits.size(), '0');
    if (nDecimals > 0) strDigits.insert(strDigits.size() - nDecimals, ".");
    return (fNegative ? "-" : "") + strDigits;
}

void CheckNumbers(const std::string& str, int nDecimals)
{
    int32_t n32 = 0;
    if (ParseInt32(str, &n32)) {
        assert(atoi(str) == n32 && atoi64(str) == n32);
        int32_t nBack = 0;
        assert(ParseInt32(itostr(n32), &nBack) && nBack == n32);
    }
    int64_t n64 = 0;
    if (ParseInt64(str, &n64)) {
        assert(atoi64(str) == n64);
        int64_t nBack = 0;
        assert(ParseInt64(i64tostr(n64), &nBack) && nBack == n64);
    }
    uint32_t u32 = 0;
    if (ParseUInt32(str, &u32)) {
        uint32_t nBack = 0;
        assert(ParseUInt32(std::to_string(u32), &nBack) && nBack == u32);
        assert(ParseInt64(str, &n64) && n64 == u32);
    }
    uint64_t u64 = 0;
    if (ParseUInt64(str, &u64)) {
        uint64_t nBack = 0;
        assert(ParseUInt64(std::to_string(u64), &nBack) && nBack == u64);
    }
    double d = 0;
    (void)ParseDouble(str, &d);
    (void)atoi64(str.c_str());

    int64_t nFixed = 0;
    if (ParseFixedPoint(str, nDecimals, &nFixed)) {
        assert(nFixed >= -FIXED_POINT_LIMIT && nFixed <= FIXED_POINT_LIMIT);
        // Pending zeros count toward the exponent, so from 17 decimals on the
        // canonical text of zero ("0.000...") is itself out of range while a
        // spelling with a negative exponent is read; below that every value
        // read formats and reads back.
        int64_t nBack = 0;
        if (nDecimals < 17 || nFixed != 0) {
            assert(ParseFixedPoint(FormatFixed(nFixed, nDecimals), nDecimals, &nBack) && nBack == nFixed);
        }
    }

    CAmount nMoney = -1;
    if (ParseMoney(str, nMoney)) {
        assert(nMoney >= 0);
        CAmount nBack = -1;
        assert(ParseMoney(FormatMoney(nMoney), nBack) && nBack == nMoney);
    } else {
        assert(nMoney == -1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string str(reinterpret_cast<const char*>(data), size);

    CheckHex(str);
    CheckBase(
        str, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
        [](const std::string& s, bool* pf) { return DecodeBase64(s, pf); },
        [](const std::string& s) { return EncodeBase64(s); });
    CheckBase(
        Lower(str), "abcdefghijklmnopqrstuvwxyz234567",
        [](const std::string& s, bool* pf) { return DecodeBase32(s, pf); },
        [](const std::string& s) { return EncodeBase32(s); });
    // The upper-case form decodes alike.
    bool fInvalidUpper = false;
    bool fInvalidLower = false;
    std::string strUpper = str;
    for (char& c : strUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    assert(DecodeBase32(strUpper, &fInvalidUpper) == DecodeBase32(Lower(str), &fInvalidLower) && fInvalidUpper == fInvalidLower);

    CheckNumbers(str, static_cast<int>(size % 19));

    const uint256 hash = uint256S(str);
    assert(uint256S(hash.GetHex()) == hash);
    const uint160 hash160 = uint160S(str);
    assert(uint160S(hash160.GetHex()) == hash160);

    for (int rule : {CHARSET_DEFAULT, CHARSET_UA_COMMENT, CHARSET_FILE_NAME}) {
        const std::string strSafe = SanitizeString(str, rule);
        assert(strSafe.size() <= str.size());
        assert(SanitizeString(strSafe, rule) == strSafe);
    }
    (void)FormatParagraph(str, 79, size % 8);
    return 0;
}

} // namespace fuzz_text
