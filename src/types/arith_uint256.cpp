// 256-bit unsigned arithmetic and the compact target form.
#include "types/arith_uint256.h"

#include "types/uint256.h"

#include <cassert>
#include <cstring>

// Numbers are rows of 32-bit words, pn[0] the least significant, and bits shifted or carried past
// the top word are dropped. Division is built from shifts, comparison and subtraction, and the
// compact form from bits() and shifts. Hex text passes through uint256, whose bytes hold the words
// in little-endian order.
template <unsigned int BITS>
base_uint<BITS>::base_uint(const std::string& str)
{
    SetHex(str);
}

template <unsigned int BITS>
base_uint<BITS>& base_uint<BITS>::operator<<=(unsigned int shift)
{
    // The words are rebuilt from a copy, as one source word can feed two targets. A shift of 40
    // gives k = 1 and s = 8: word 0 lands in word 1, its top 8 bits in word 2.
    const base_uint a(*this);
    for (int i = 0; i < WIDTH; i++) pn[i] = 0;
    const int k = shift / 32;
    const int s = shift % 32;
    for (int i = 0; i < WIDTH; i++) {
        // Without the test of s, a shift by whole words would shift a 32-bit word by 32, which is
        // undefined.
        if (i + k + 1 < WIDTH && s != 0) pn[i + k + 1] |= (a.pn[i] >> (32 - s));
        if (i + k < WIDTH) pn[i + k] |= (a.pn[i] << s);
    }
    return *this;
}

template <unsigned int BITS>
base_uint<BITS>& base_uint<BITS>::operator>>=(unsigned int shift)
{
    const base_uint a(*this);
    for (int i = 0; i < WIDTH; i++) pn[i] = 0;
    const int k = shift / 32;
    const int s = shift % 32;
    for (int i = 0; i < WIDTH; i++) {
        // The indexes are signed, so words shifted out at the bottom give negative ones and are
        // skipped.
        if (i - k - 1 >= 0 && s != 0) pn[i - k - 1] |= (a.pn[i] << (32 - s));
        if (i - k >= 0) pn[i - k] |= (a.pn[i] >> s);
    }
    return *this;
}

template <unsigned int BITS>
base_uint<BITS>& base_uint<BITS>::operator*=(uint32_t b32)
{
    uint64_t carry = 0;
    for (int i = 0; i < WIDTH; i++) {
        const uint64_t n = carry + static_cast<uint64_t>(b32) * pn[i];
        pn[i] = static_cast<uint32_t>(n);
        carry = n >> 32;
    }
    return *this;
}

template <unsigned int BITS>
base_uint<BITS>& base_uint<BITS>::operator*=(const base_uint& b)
{
    // The product is built apart, since b may be this very number.
    base_uint a;
    for (int j = 0; j < WIDTH; j++) {
        uint64_t carry = 0;
        for (int i = 0; i + j < WIDTH; i++) {
            // The sum cannot wrap: (2^32-1)^2 + 2 * (2^32-1) is exactly 2^64-1.
            const uint64_t n = carry + a.pn[i + j] + static_cast<uint64_t>(pn[j]) * b.pn[i];
            a.pn[i + j] = static_cast<uint32_t>(n);
            carry = n >> 32;
        }
    }
    *this = a;
    return *this;
}

template <unsigned int BITS>
base_uint<BITS>& base_uint<BITS>::operator/=(const base_uint& b)
{
    // Both operands are copied before the number is zeroed, so b may be this very number.
    base_uint div = b;     // the shifted divisor
    base_uint num = *this; // what is left of the dividend
    *this = 0;             // the quotient
    const int num_bits = num.bits();
    const int div_bits = div.bits();
    // The number is already zero when this throws.
    if (div_bits == 0) throw uint_error("Division by zero");
    if (div_bits > num_bits) return *this; // the quotient is zero
    // The divisor's top bit is aligned with the dividend's, then moved down one bit per round. For
    // 100 / 7 the shift starts at 4: 112 does not fit, 56, 28 and 14 do, 7 does not, giving binary
    // 01110 = 14 and leaving 2 in num.
    int shift = num_bits - div_bits;
    div <<= shift;
    while (shift >= 0) {
        if (num >= div) {
            num -= div;
            pn[shift / 32] |= (1u << (shift & 31));
        }
        div >>= 1;
        shift--;
    }
    return *this;
}

template <unsigned int BITS>
int base_uint<BITS>::CompareTo(const base_uint& b) const
{
    for (int i = WIDTH - 1; i >= 0; i--) {
        if (pn[i] < b.pn[i]) return -1;
        if (pn[i] > b.pn[i]) return 1;
    }
    return 0;
}

template <unsigned int BITS>
bool base_uint<BITS>::EqualTo(uint64_t b) const
{
    for (int i = WIDTH - 1; i >= 2; i--) {
        if (pn[i]) return false;
    }
    if (pn[1] != (b >> 32)) return false;
    if (pn[0] != (b & 0xfffffffful)) return false;
    return true;
}

template <unsigned int BITS>
double base_uint<BITS>::getdouble() const
{
    double ret = 0.0;
    double fact = 1.0;
    for (int i = 0; i < WIDTH; i++) {
        // A double keeps 53 significant bits, so larger values are approximate.
        ret += fact * pn[i];
        fact *= 4294967296.0;
    }
    return ret;
}

template <unsigned int BITS>
std::string base_uint<BITS>::GetHex() const
{
    return ArithToUint256(*this).GetHex();
}

template <unsigned int BITS>
void base_uint<BITS>::SetHex(const char* psz)
{
    *this = UintToArith256(uint256S(psz));
}

template <unsigned int BITS>
void base_uint<BITS>::SetHex(const std::string& str)
{
    SetHex(str.c_str());
}

template <unsigned int BITS>
std::string base_uint<BITS>::ToString() const
{
    return GetHex();
}

template <unsigned int BITS>
unsigned int base_uint<BITS>::bits() const
{
    for (int pos = WIDTH - 1; pos >= 0; pos--) {
        // The highest non-zero word decides: 0x100 gives 9, and zero gives 0.
        if (pn[pos]) {
            for (int nbits = 31; nbits > 0; nbits--) {
                if (pn[pos] & (1u << nbits)) return 32 * pos + nbits + 1;
            }
            return 32 * pos + 1;
        }
    }
    return 0;
}

// Emits the members defined above for this width; they have no bodies elsewhere for another width
// to use.
template class base_uint<256>;

// The top byte is a length in bytes, the low 23 bits the mantissa: 0x1b0404cb is 0x0404cb shifted
// left by 8 * (27 - 3) = 192 bits. The sign is only reported; the number holds the magnitude.
arith_uint256& arith_uint256::SetCompact(uint32_t nCompact, bool* pfNegative, bool* pfOverflow)
{
    const int nSize = nCompact >> 24;
    uint32_t nWord = nCompact & 0x007fffff;
    if (nSize <= 3) {
        nWord >>= 8 * (3 - nSize);
        *this = nWord;
    } else {
        *this = nWord;
        *this <<= 8 * (nSize - 3);
    }
    // Tested after the shift above, so 0x01803456, whose mantissa shifts away to 0, is not
    // negative.
    if (pfNegative) *pfNegative = nWord != 0 && (nCompact & 0x00800000) != 0;
    // A shorter mantissa allows a longer size: one byte fits up to size 34, two up to 33, three up
    // to 32.
    if (pfOverflow) {
        *pfOverflow = nWord != 0 && ((nSize > 34) || (nWord > 0xff && nSize > 33) || (nWord > 0xffff && nSize > 32));
    }
    return *this;
}

uint32_t arith_uint256::GetCompact(bool fNegative) const
{
    int nSize = (bits() + 7) / 8;
    uint32_t nCompact = 0;
    if (nSize <= 3) {
        nCompact = static_cast<uint32_t>(GetLowWord() << 8 * (3 - nSize));
    } else {
        // Bytes below the top three are cut off, so the compact form rounds down.
        const arith_uint256 bn = *this >> 8 * (nSize - 3);
        nCompact = static_cast<uint32_t>(bn.GetLowWord());
    }
    // The mantissa never carries the sign bit: move to a longer size instead.
    if (nCompact & 0x00800000) {
        // 0x80 first gives size 1 and 0x800000; this makes it size 2 and 0x8000, hence 0x02008000.
        nCompact >>= 8;
        nSize++;
    }
    assert((nCompact & ~0x007fffffu) == 0);
    assert(nSize < 256);
    nCompact |= static_cast<uint32_t>(nSize) << 24;
    if (fNegative && (nCompact & 0x007fffff) != 0) nCompact |= 0x00800000;
    return nCompact;
}

// Bytes are taken by shifting, so the result does not depend on the machine's byte order.
// UintToArith256 is the exact inverse.
uint256 ArithToUint256(const arith_uint256& a)
{
    uint256 b;
    unsigned char* p = b.begin();
    for (int x = 0; x < a.WIDTH; ++x) {
        for (int i = 0; i < 4; ++i) p[4 * x + i] = static_cast<unsigned char>(a.pn[x] >> (8 * i));
    }
    return b;
}

arith_uint256 UintToArith256(const uint256& a)
{
    arith_uint256 b;
    const unsigned char* p = a.begin();
    for (int x = 0; x < b.WIDTH; ++x) {
        b.pn[x] = static_cast<uint32_t>(p[4 * x]) | static_cast<uint32_t>(p[4 * x + 1]) << 8 |
                  static_cast<uint32_t>(p[4 * x + 2]) << 16 | static_cast<uint32_t>(p[4 * x + 3]) << 24;
    }
    return b;
}
