/*
 * Compares strprintf output with a table of expected strings, then checks that a format which does
 * not fit its arguments throws strformat::format_error. The table is filled completely before the
 * first comparison, so an exception from one row ends that test without a verdict on the others.
 */
#include "base/strformat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(StrFormat, FormatsTheNodesConversions)
{
    struct Row { std::string got, want; };
    // The smallest int64_t is written as a subtraction because 9223372036854775808 does not fit a
    // signed 64-bit literal. Hexadecimal uses the argument's own width: int64_t -1 gives sixteen f
    // digits, while uint8_t 0xab is padded as a number, not printed as a character.
    const Row rows[] = {
        {strprintf("%d.%08d", 12, 345), "12.00000345"},
        {strprintf("%08x", 0xbeefu), "0000beef"},
        {strprintf("0x%08x", 0x1d00ffffu), "0x1d00ffff"},
        {strprintf("%u", 4294967295u), "4294967295"},
        {strprintf("%s", std::string("text")), "text"},
        {strprintf("%s", "chars"), "chars"},
        {strprintf("%i", -7), "-7"},
        {strprintf("%lu", 18446744073709551615ul), "18446744073709551615"},
        {strprintf(".%06d", 42), ".000042"},
        {strprintf("%5.2f", 3.14159), " 3.14"},
        {strprintf("%-*s|", 6, "ab"), "ab    |"},
        {strprintf("%d", int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
        {strprintf("100%%"), "100%"},
        {strprintf("no conversions"), "no conversions"},
        {strprintf("%s", 5), "5"},
        {strprintf("%s", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {strprintf("%s", true), "1"},
        {strprintf("%s", 'c'), "c"},
        {strprintf("%2$s %1$s", "a", "b"), "b a"},
        {strprintf(std::string("%s/%s"), 1, "x"), "1/x"},
        // Integers print their own value whatever the conversion's signedness
        // or length modifier says.
        {strprintf("%d", uint32_t{4294967295u}), "4294967295"},
        {strprintf("%i", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {strprintf("%u", -5), "-5"},
        {strprintf("%hd", 70000), "70000"},
        {strprintf("%hhu", 300u), "300"},
        {strprintf("%x", int64_t{-1}), "ffffffffffffffff"},
        {strprintf("%08x", uint8_t{0xab}), "000000ab"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want);
}

TEST(StrFormat, MismatchThrows)
{
    // Both directions count: a conversion without an argument and an argument without a
    // conversion.
    EXPECT_THROW(strprintf("%d %d", 1), strformat::format_error);
    EXPECT_THROW(strprintf("%d", 1, 2), strformat::format_error);
    EXPECT_THROW(strprintf("%d", "text"), strformat::format_error);
    EXPECT_THROW(strprintf("%f", 3), strformat::format_error);
    EXPECT_THROW(strprintf("%q", 3), strformat::format_error);
    EXPECT_THROW(strprintf("trailing %", 3), strformat::format_error);
    // The star consumes 3 as the field width, which leaves no value for the d.
    EXPECT_THROW(strprintf("%*d", 3), strformat::format_error);
}

} // namespace
