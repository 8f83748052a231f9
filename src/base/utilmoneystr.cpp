/*
 * Converts between integer amounts and decimal coin text using integer arithmetic alone, so no
 * digit is lost to rounding. Both directions split the amount at PELLARDS_PER_COIN into whole
 * coins and a remainder.
 */
#include "base/utilmoneystr.h"

#include "base/strformat.h"
#include "base/utilstrencodings.h"

#include <cstdint>

namespace {

bool IsSpaceChar(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::string FormatMoney(const CAmount& n)
{
    // The magnitude is taken unsigned, so the most negative amount has one too.
    const uint64_t nAbs = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const uint64_t nCoin = PELLARDS_PER_COIN;
    std::string str = strprintf("%d.%08d", nAbs / nCoin, nAbs % nCoin);

    // Drop trailing zeros but keep at least two decimals.
    size_t nTrim = 0;
    // Looking two places back stops the trim at the second decimal: "1.50000000" becomes "1.50",
    // because there str[i - 2] is the point.
    for (size_t i = str.size() - 1; str[i] == '0' && IsDigitChar(str[i - 2]); --i) ++nTrim;
    str.erase(str.size() - nTrim);

    if (n < 0) str.insert(0, 1, '-');
    return str;
}

bool ParseMoney(const std::string& str, CAmount& nRet)
{
    return ParseMoney(str.c_str(), nRet);
}

bool ParseMoney(const char* pszIn, CAmount& nRet)
{
    std::string strWhole;
    int64_t nUnits = 0;
    const char* p = pszIn;
    while (IsSpaceChar(*p)) p++;
    for (; *p; p++) {
        if (*p == '.') {
            p++;
            int64_t nMult = PELLARDS_PER_COIN / 10;
            // Each digit weighs a tenth of the one before. After the eighth nMult is 0, so a ninth
            // digit is left for the trailing check, which rejects it.
            while (IsDigitChar(*p) && nMult > 0) {
                nUnits += nMult * (*p++ - '0');
                nMult /= 10;
            }
            break;
        }
        if (IsSpaceChar(*p)) break;
        if (!IsDigitChar(*p)) return false;
        strWhole.push_back(*p);
    }
    for (; *p; p++) {
        if (!IsSpaceChar(*p)) return false;
    }
    // Ten whole digits times PELLARDS_PER_COIN still fit in 64 bits.
    if (strWhole.size() > 10) return false;
    if (nUnits < 0 || nUnits > PELLARDS_PER_COIN) return false;

    const int64_t nWhole = atoi64(strWhole);
    nRet = nWhole * PELLARDS_PER_COIN + nUnits;
    return true;
}
