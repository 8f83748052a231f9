/*
 * Checks money amounts and fee rates at the edges of their arithmetic: range limits, truncation,
 * sign and overflow. A rate is a fee per 1000 bytes, so building one computes fee * 1000 / size,
 * and asking for a fee computes rate * size / 1000. Both cut toward zero and stop at the limits of
 * 64 bits instead of wrapping.
 */
#include "types/amount.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Amount, MoneyRangeIncludesBothEnds)
{
    EXPECT_EQ(PELLARDS_PER_COIN, 100000000);
    EXPECT_EQ(MONEY_LIMIT, 250000000000000000LL);
    EXPECT_TRUE(InMoneyRange(0));
    EXPECT_TRUE(InMoneyRange(1));
    EXPECT_TRUE(InMoneyRange(MONEY_LIMIT));
    EXPECT_FALSE(InMoneyRange(-1));
    EXPECT_FALSE(InMoneyRange(MONEY_LIMIT + 1));
    EXPECT_FALSE(InMoneyRange(std::numeric_limits<CAmount>::min()));
    EXPECT_FALSE(InMoneyRange(std::numeric_limits<CAmount>::max()));
    EXPECT_EQ(CURRENCY_UNIT, "TVN");
}

TEST(FeeRate, FromFeeAndSize)
{
    EXPECT_EQ(CFeeRate(1000, 250).GetFeePerKB(), 4000);
    // 1 * 1000 / 3 is cut to 333. A size of zero, as in the next line, gives a zero rate instead
    // of a division by zero.
    EXPECT_EQ(CFeeRate(1, 3).GetFeePerKB(), 333);
    EXPECT_EQ(CFeeRate(5, 0).GetFeePerKB(), 0);
    EXPECT_EQ(CFeeRate(-1, 3).GetFeePerKB(), -333); // truncates toward zero
    EXPECT_EQ(CFeeRate(0, 100).GetFeePerKB(), 0);
    EXPECT_EQ(CFeeRate().GetFeePerKB(), 0);
    EXPECT_EQ(CFeeRate(1234).GetFeePerKB(), 1234);
    // The whole money range, with no overflow of fee * 1000.
    EXPECT_EQ(CFeeRate(MONEY_LIMIT, 1000).GetFeePerKB(), MONEY_LIMIT);
    EXPECT_EQ(CFeeRate(MONEY_LIMIT, 250000).GetFeePerKB(), 1000000000000000LL);
    // 250000000000000000 * 1000 does not fit 64 bits even after dividing by 1, so the result stays
    // at the maximum.
    EXPECT_EQ(CFeeRate(MONEY_LIMIT, 1).GetFeePerKB(), std::numeric_limits<CAmount>::max());
}

TEST(FeeRate, GetFeeTruncatesWithMinimumOfOne)
{
    const CFeeRate one(1);
    struct Row { size_t size; CAmount fee; };
    // One byte at rate 1 computes to 0 and is raised to 1, while 9999 bytes are cut to 9. Only a
    // size of 0 costs nothing.
    const Row rows[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1999, 1}, {2000, 2}, {9999, 9}};
    for (const Row& row : rows) EXPECT_EQ(one.GetFee(row.size), row.fee) << row.size;

    // The minimum keeps the sign of the rate, so a negative rate gives at least -1 in size.
    EXPECT_EQ(CFeeRate(-1).GetFee(1), -1);
    EXPECT_EQ(CFeeRate(-1).GetFee(0), 0);
    EXPECT_EQ(CFeeRate(-1000).GetFee(2500), -2500);
    EXPECT_EQ(CFeeRate(-1500).GetFee(1), -1);
    // -1500 * 1001 / 1000 is -1501.5, cut toward zero.
    EXPECT_EQ(CFeeRate(-1500).GetFee(1001), -1501);
    EXPECT_EQ(CFeeRate(0).GetFee(100000), 0);
    EXPECT_EQ(CFeeRate(123).GetFee(1000), 123);
    EXPECT_EQ(CFeeRate(1000).GetFee(250), 250);
    // Products beyond 64 bits saturate instead of wrapping.
    EXPECT_EQ(CFeeRate(MONEY_LIMIT).GetFee(4000), 1000000000000000000LL);
    EXPECT_EQ(CFeeRate(MONEY_LIMIT).GetFee(100000000), std::numeric_limits<CAmount>::max());
    EXPECT_EQ(CFeeRate(-MONEY_LIMIT).GetFee(100000000), std::numeric_limits<CAmount>::min());
    EXPECT_DEATH(one.GetFee(static_cast<size_t>(std::numeric_limits<int64_t>::max()) + 1), "nBytes");
}

TEST(FeeRate, ComparesAndAdds)
{
    CFeeRate a(1000), b(2000);
    EXPECT_LT(a, b);
    EXPECT_GT(b, a);
    EXPECT_LE(a, a);
    EXPECT_GE(b, a);
    EXPECT_NE(a, b);
    a += CFeeRate(1000);
    EXPECT_EQ(a, b);
}

TEST(FeeRate, ToStringSignAndMagnitude)
{
    struct Row { CAmount rate; const char* text; };
    const Row rows[] = {
        {123456789, "1.23456789 TVN/kB"},
        {100000, "0.00100000 TVN/kB"},
        {0, "0.00000000 TVN/kB"},
        {MONEY_LIMIT, "2500000000.00000000 TVN/kB"},
        {-5, "-0.00000005 TVN/kB"},
        {-123456789, "-1.23456789 TVN/kB"},
        {-100000000, "-1.00000000 TVN/kB"},
        {std::numeric_limits<CAmount>::max(), "92233720368.54775807 TVN/kB"},
        {std::numeric_limits<CAmount>::min(), "-92233720368.54775808 TVN/kB"},
    };
    // The sign cannot come from the whole coins, which are 0 for -5. The smallest amount has a
    // magnitude one above the largest positive value, so simply negating it would overflow.
    for (const Row& row : rows) EXPECT_EQ(CFeeRate(row.rate).ToString(), row.text);
}

} // namespace
