/*
 * Checks the conversion between CAmount and decimal coin text in both directions. Accepted texts
 * must yield the exact amount, and refused ones must leave the caller's variable as it was.
 */
#include "base/utilmoneystr.h"

#include <gtest/gtest.h>

#include <limits>

TEST(UtilMoneyStrTests, FormatMoney)
{
    // At least two decimals are printed and further trailing zeros are dropped: 10000000 gives
    // 0.10, and 10 gives 0.0000001. The smallest CAmount matters because its magnitude has no
    // positive counterpart in the type.
    const struct {
        CAmount n;
        std::string text;
    } cases[] = {
        {0, "0.00"},
        {PELLARDS_PER_COIN, "1.00"},
        {10000000, "0.10"},
        {123456789, "1.23456789"},
        {10, "0.0000001"},
        {1, "0.00000001"},
        {-5000, "-0.00005"},
        {-PELLARDS_PER_COIN, "-1.00"},
        {MONEY_LIMIT, "2500000000.00"},
        {std::numeric_limits<CAmount>::max(), "92233720368.54775807"},
        {std::numeric_limits<CAmount>::min(), "-92233720368.54775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatMoney(c.n), c.text) << c.n;
}

TEST(UtilMoneyStrTests, ParseMoneyAccepts)
{
    // Ten whole digits are accepted even above MONEY_LIMIT, as 9999999999 shows, so parsing is no
    // range check.
    const struct {
        std::string text;
        CAmount n;
    } cases[] = {
        {" 12.5 ", 1250000000},
        {".5", 50000000},
        {"1.", PELLARDS_PER_COIN},
        {"", 0},
        {"   ", 0},
        {".", 0},
        {"0.00000001", 1},
        {"\t7.12345678\n", 712345678},
        {"9999999999", 999999999900000000},
        {"2500000000.00", MONEY_LIMIT},
    };
    for (const auto& c : cases) {
        // Starting at -1 proves that blank texts really store 0.
        CAmount n = -1;
        EXPECT_TRUE(ParseMoney(c.text, n)) << "'" << c.text << "'";
        EXPECT_EQ(n, c.n) << "'" << c.text << "'";
    }
    // The text overload reads up to the first NUL.
    CAmount n = -1;
    EXPECT_TRUE(ParseMoney(std::string("3\0junk", 6), n));
    EXPECT_EQ(n, 3 * PELLARDS_PER_COIN);
}

TEST(UtilMoneyStrTests, ParseMoneyRefuses)
{
    for (const std::string text : {"-1", "+1", "1,5", "1.123456789", "12345678901", "1 2", "1e3", "0x10", "1.2.3", ". 5x", "abc"}) {
        CAmount n = 42;
        EXPECT_FALSE(ParseMoney(text, n)) << "'" << text << "'";
        EXPECT_EQ(n, 42) << "'" << text << "'";
    }
}
