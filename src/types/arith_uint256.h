// Unsigned 256-bit integers for proof of work (targets, chain work), with the
// 32-bit compact target form, and conversions to and from uint256. Every
// compound operator takes the number itself as its argument (x *= x).
#ifndef TAVRIN_TYPES_ARITH_UINT256_H
#define TAVRIN_TYPES_ARITH_UINT256_H

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

class uint256;

/** Thrown by the number type; its only use is division by zero. */
class uint_error : public std::runtime_error
{
public:
    explicit uint_error(const std::string& str) : std::runtime_error(str) {}
};

/** An unsigned integer of BITS bits, arithmetic modulo 2^BITS. */
template <unsigned int BITS>
class base_uint
{
protected:
    static constexpr int WIDTH = BITS / 32;
    uint32_t pn[WIDTH]; //!< limb 0 is the least significant

public:
    base_uint()
    {
        for (int i = 0; i < WIDTH; i++) pn[i] = 0;
    }

    base_uint(const base_uint& b) = default;
    base_uint& operator=(const base_uint& b) = default;

    base_uint(uint64_t b)
    {
        pn[0] = static_cast<uint32_t>(b);
        pn[1] = static_cast<uint32_t>(b >> 32);
        for (int i = 2; i < WIDTH; i++) pn[i] = 0;
    }

    explicit base_uint(const std::string& str);

    const base_uint operator~() const
    {
        base_uint ret;
        for (int i = 0; i < WIDTH; i++) ret.pn[i] = ~pn[i];
        return ret;
    }

    const base_uint operator-() const
    {
        base_uint ret = ~*this;
        ++ret;
        return ret;
    }

    double getdouble() const;

    base_uint& operator=(uint64_t b)
    {
        *this = base_uint(b);
        return *this;
    }

    base_uint& operator^=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++) pn[i] ^= b.pn[i];
        return *this;
    }

    base_uint& operator&=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++) pn[i] &= b.pn[i];
        return *this;
    }

    base_uint& operator|=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++) pn[i] |= b.pn[i];
        return *this;
    }

    base_uint& operator^=(uint64_t b) { return *this ^= base_uint(b); }
    base_uint& operator&=(uint64_t b) { return *this &= base_uint(b); }
    base_uint& operator|=(uint64_t b) { return *this |= base_uint(b); }

    base_uint& operator<<=(unsigned int shift);
    base_uint& operator>>=(unsigned int shift);

    base_uint& operator+=(const base_uint& b)
    {
        uint64_t carry = 0;
        for (int i = 0; i < WIDTH; i++) {
            const uint64_t n = carry + pn[i] + b.pn[i];
            pn[i] = static_cast<uint32_t>(n);
            carry = n >> 32;
        }
        return *this;
    }

    base_uint& operator-=(const base_uint& b)
    {
        *this += -b;
        return *this;
    }

    base_uint& operator+=(uint64_t b64) { return *this += base_uint(b64); }
    base_uint& operator-=(uint64_t b64) { return *this += -base_uint(b64); }

    base_uint& operator*=(uint32_t b32);
    base_uint& operator*=(const base_uint& b);
    /** Throws uint_error "Division by zero" (leaving the number zero). */
    base_uint& operator/=(const base_uint& b);

    base_uint& operator++()
    {
        int i = 0;
        while (i < WIDTH && ++pn[i] == 0) i++;
        return *this;
    }

    const base_uint operator++(int)
    {
        const base_uint ret = *this;
        ++(*this);
        return ret;
    }

    base_uint& operator--()
    {
        int i = 0;
        while (i < WIDTH && --pn[i] == std::numeric_limits<uint32_t>::max()) i++;
        return *this;
    }

    const base_uint operator--(int)
    {
        const base_uint ret = *this;
        --(*this);
        return ret;
    }

    /** -1, 0 or 1 by numeric order. */
    int CompareTo(const base_uint& b) const;
    bool EqualTo(uint64_t b) const;

    friend inline const base_uint operator+(const base_uint& a, const base_uint& b) { return base_uint(a) += b; }
    friend inline const base_uint operator-(const base_uint& a, const base_uint& b) { return base_uint(a) -= b; }
    friend inline const base_uint operator*(const base_uint& a, const base_uint& b) { return base_uint(a) *= b; }
    friend inline const base_uint operator/(const base_uint& a, const base_uint& b) { return base_uint(a) /= b; }
    friend inline const base_uint operator|(const base_uint& a, const base_uint& b) { return base_uint(a) |= b; }
    friend inline const base_uint operator&(const base_uint& a, const base_uint& b) { return base_uint(a) &= b; }
    friend inline const base_uint operator^(const base_uint& a, const base_uint& b) { return base_uint(a) ^= b; }
    friend inline const base_uint operator>>(const base_uint& a, unsigned int shift) { return base_uint(a) >>= shift; }
    friend inline const base_uint operator<<(const base_uint& a, unsigned int shift) { return base_uint(a) <<= shift; }
    friend inline const base_uint operator*(const base_uint& a, uint32_t b) { return base_uint(a) *= b; }
    friend inline bool operator==(const base_uint& a, const base_uint& b) { return a.CompareTo(b) == 0; }
    friend inline bool operator!=(const base_uint& a, const base_uint& b) { return a.CompareTo(b) != 0; }
    friend inline bool operator>(const base_uint& a, const base_uint& b) { return a.CompareTo(b) > 0; }
    friend inline bool operator<(const base_uint& a, const base_uint& b) { return a.CompareTo(b) < 0; }
    friend inline bool operator>=(const base_uint& a, const base_uint& b) { return a.CompareTo(b) >= 0; }
    friend inline bool operator<=(const base_uint& a, const base_uint& b) { return a.CompareTo(b) <= 0; }
    friend inline bool operator==(const base_uint& a, uint64_t b) { return a.EqualTo(b); }
    friend inline bool operator!=(const base_uint& a, uint64_t b) { return !a.EqualTo(b); }

    /** 64 lower-case hex digits, most significant first. */
    std::string GetHex() const;
    void SetHex(const char* psz);
    void SetHex(const std::string& str);
    std::string ToString() const;

    unsigned int size() const { return sizeof(pn); }

    /** The position of the highest set bit plus one; 0 for zero. */
    unsigned int bits() const;

    uint64_t GetLowWord() const
    {
        static_assert(WIDTH >= 2, "the low word needs two limbs");
        return pn[0] | static_cast<uint64_t>(pn[1]) << 32;
    }
};

/** 256-bit unsigned number with the compact target form. */
class arith_uint256 : public base_uint<256>
{
public:
    arith_uint256() {}
    arith_uint256(const base_uint<256>& b) : base_uint<256>(b) {}
    arith_uint256(uint64_t b) : base_uint<256>(b) {}
    explicit arith_uint256(const std::string& str) : base_uint<256>(str) {}

    /**
     * Decodes a compact target: the top byte is the length in bytes, the low
     * 23 bits the leading digits, bit 0x00800000 the sign. The number keeps the
     * decoded value; a negative sign and a value that does not fit in 256 bits
     * are reported only through the flags.
     */
    arith_uint256& SetCompact(uint32_t nCompact, bool* pfNegative = nullptr, bool* pfOverflow = nullptr);
    /** Encodes the three most significant bytes and the length (truncating). */
    uint32_t GetCompact(bool fNegative = false) const;

    friend uint256 ArithToUint256(const arith_uint256& a);
    friend arith_uint256 UintToArith256(const uint256& a);
};

/** The 32 bytes written as eight little-endian limbs, limb 0 first. */
uint256 ArithToUint256(const arith_uint256& a);
/** The 32 bytes read as a little-endian number. */
arith_uint256 UintToArith256(const uint256& a);

#endif
