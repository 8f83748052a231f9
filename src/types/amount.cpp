// Fee-rate arithmetic and text.
#include "types/amount.h"

#include "base/strformat.h"

#include <cassert>
#include <limits>

// Rates are formed from a fee and a size, and fees from a rate and a size, multiplying in 128 bits
// before dividing; SaturateAmount then clamps the quotient to 64 bits. Both divisions truncate
// toward zero, and GetFee alone lifts a result lost that way to one pellard.
const std::string CURRENCY_UNIT = "TVN";

CAmount SaturateAmount(__int128 n)
{
    if (n > std::numeric_limits<CAmount>::max()) return std::numeric_limits<CAmount>::max();
    if (n < std::numeric_limits<CAmount>::min()) return std::numeric_limits<CAmount>::min();
    return static_cast<CAmount>(n);
}

CFeeRate::CFeeRate(const CAmount& nFeePaid, size_t nBytes)
{
    assert(nBytes <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    const int64_t nSize = static_cast<int64_t>(nBytes);
    if (nSize > 0) {
        // 1000 pellards for 300 bytes give 1000000 / 300 = 3333; the fraction is dropped.
        nPellardsPerK = SaturateAmount(static_cast<__int128>(nFeePaid) * 1000 / nSize);
    } else {
        nPellardsPerK = 0;
    }
}

CAmount CFeeRate::GetFee(size_t nBytes) const
{
    assert(nBytes <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    const int64_t nSize = static_cast<int64_t>(nBytes);
    CAmount nFee = SaturateAmount(static_cast<__int128>(nPellardsPerK) * nSize / 1000);
    // At rate 5, 100 bytes come to 500 / 1000 = 0 and are charged 1.
    if (nFee == 0 && nSize != 0) {
        if (nPellardsPerK > 0) nFee = CAmount(1);
        if (nPellardsPerK < 0) nFee = CAmount(-1);
    }
    return nFee;
}

std::string CFeeRate::ToString() const
{
    // Sign and magnitude, so that a negative rate reads "-0.00000005", not "0.-0000005".
    const uint64_t nAbs = nPellardsPerK < 0 ? 0 - static_cast<uint64_t>(nPellardsPerK) : static_cast<uint64_t>(nPellardsPerK);
    const uint64_t nCoin = static_cast<uint64_t>(PELLARDS_PER_COIN);
    return strprintf("%s%d.%08d %s/kB", nPellardsPerK < 0 ? "-" : "", nAbs / nCoin, nAbs % nCoin, CURRENCY_UNIT);
}
