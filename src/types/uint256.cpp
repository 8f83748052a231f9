// Hex text of the opaque blobs.
#include "types/uint256.h"

#include "base/utilstrencodings.h"

#include <iterator>

// Reverse iterators make the last stored byte the first one printed, so byte 0 supplies the final
// two digits. SetHex fills the bytes in the same order, so a full-width value survives the trip to
// text and back.
template <unsigned int BITS>
std::string base_blob<BITS>::GetHex() const
{
    return HexStr(std::reverse_iterator<const uint8_t*>(data + sizeof(data)),
                  std::reverse_iterator<const uint8_t*>(data));
}

template <unsigned int BITS>
void base_blob<BITS>::SetHex(const char* psz)
{
    // Cleared first, so short text leaves the upper bytes zero and text without digits gives the
    // null value.
    std::memset(data, 0, sizeof(data));

    // Skip leading white space and an optional 0x prefix.
    while (*psz == ' ' || *psz == '\t' || *psz == '\n' || *psz == '\v' || *psz == '\f' || *psz == '\r') psz++;
    // Left in place, the prefix would end the digit run at the x, after a single 0.
    if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X')) psz += 2;

    // Read the run of hex digits from its last digit backwards into byte 0 upwards.
    size_t nDigits = 0;
    while (HexDigit(psz[nDigits]) != -1) nDigits++;
    unsigned char* p1 = data;
    unsigned char* pend = data + WIDTH;
    // "abc" gives byte 0 = 0xbc and byte 1 = 0x0a. Leading digits beyond the width are dropped.
    while (nDigits > 0 && p1 < pend) {
        *p1 = static_cast<unsigned char>(HexDigit(psz[--nDigits]));
        if (nDigits > 0) *p1 |= static_cast<unsigned char>(HexDigit(psz[--nDigits]) << 4);
        p1++;
    }
}

template <unsigned int BITS>
void base_blob<BITS>::SetHex(const std::string& str)
{
    SetHex(str.c_str());
}

template <unsigned int BITS>
std::string base_blob<BITS>::ToString() const
{
    return GetHex();
}

// The member bodies are visible only in this file, so other files can link only to the widths
// instantiated here.
template class base_blob<160>;
template class base_blob<256>;

uint256 uint256S(const char* str)
{
    uint256 rv;
    rv.SetHex(str);
    return rv;
}

uint256 uint256S(const std::string& str)
{
    return uint256S(str.c_str());
}

uint160 uint160S(const char* str)
{
    uint160 rv;
    rv.SetHex(str);
    return rv;
}

uint160 uint160S(const std::string& str)
{
    return uint160S(str.c_str());
}
