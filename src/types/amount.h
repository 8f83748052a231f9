// Amounts in pellards, the valid money range and fee rates per 1000 bytes.
#ifndef TAVRIN_TYPES_AMOUNT_H
#define TAVRIN_TYPES_AMOUNT_H

#include <cstddef>
#include <cstdint>
#include <string>

/** A number of pellards, the currency's smallest unit. */
typedef int64_t CAmount;

/** Pellards in one TVN. */
static const CAmount PELLARDS_PER_COIN = 100000000;

/** The largest valid amount: 2,500,000,000 TVN. */
static const CAmount MONEY_LIMIT = 2500000000LL * PELLARDS_PER_COIN;

/** True for 0 to MONEY_LIMIT, both ends included. */
inline bool InMoneyRange(const CAmount& nValue)
{
    return nValue >= 0 && nValue <= MONEY_LIMIT;
}

/** Products of amounts and sizes are formed in 128 bits; this holds such a
 *  result to the 64-bit range instead of letting it wrap. */
CAmount SaturateAmount(__int128 n);

/** The name of the currency unit, appended to amounts in texts. */
extern const std::string CURRENCY_UNIT;

/** A fee rate in pellards per 1000 bytes. */
class CFeeRate
{
private:
    CAmount nPellardsPerK;

public:
    CFeeRate() : nPellardsPerK(0) {}
    explicit CFeeRate(const CAmount& nPellardsPerKIn) : nPellardsPerK(nPellardsPerKIn) {}
    /** The rate of `nFeePaid` for `nBytes` bytes: fee * 1000 / size, 0 for size 0. */
    CFeeRate(const CAmount& nFeePaid, size_t nBytes);

    /** The fee for `nBytes` bytes; at least one pellard (or minus one at a
     *  negative rate) for a non-zero size at a non-zero rate. */
    CAmount GetFee(size_t nBytes) const;
    /** The fee for 1000 bytes: the rate itself. */
    CAmount GetFeePerKB() const { return GetFee(1000); }

    friend bool operator<(const CFeeRate& a, const CFeeRate& b) { return a.nPellardsPerK < b.nPellardsPerK; }
    friend bool operator>(const CFeeRate& a, const CFeeRate& b) { return a.nPellardsPerK > b.nPellardsPerK; }
    friend bool operator==(const CFeeRate& a, const CFeeRate& b) { return a.nPellardsPerK == b.nPellardsPerK; }
    friend bool operator<=(const CFeeRate& a, const CFeeRate& b) { return a.nPellardsPerK <= b.nPellardsPerK; }
    friend bool operator>=(const CFeeRate& a, const CFeeRate& b) { return a.nPellardsPerK >= b.nPellardsPerK; }
    friend bool operator!=(const CFeeRate& a, const CFeeRate& b) { return a.nPellardsPerK != b.nPellardsPerK; }
    CFeeRate& operator+=(const CFeeRate& a)
    {
        nPellardsPerK += a.nPellardsPerK;
        return *this;
    }

    /** "<coins>.<8 digits> TVN/kB", with a leading minus sign for a negative rate. */
    std::string ToString() const;
};

#endif
