// The clock of one outgoing pass: deadlines well ahead of or well behind the
// coarse reading are told without the exact clock, every other one by a single
// exact reading, and the answers are those of the exact clock.
#include "net/passclock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const int64_t COARSE = 1700000000LL * 1000000;
int64_t g_nExact = 0;
int g_nExactReads = 0;

int64_t Exact()
{
    g_nExactReads++;
    return g_nExact;
}

int64_t Coarse()
{
    return COARSE;
}

} // namespace

TEST(PassClockTest, DeadlinesTellTheExactAnswerReadingTheExactClockOnlyWhenNear)
{
    const int64_t M = PASS_CLOCK_COARSE_MARGIN_MICROS;
    struct Case {
        int64_t nExactAhead; // how far the exact clock is ahead of the coarse one
        int64_t nDeadline;   // relative to the coarse reading
        bool fPassed, fReached;
        int nReads;
    } cases[] = {
        {1000, M, false, false, 0},      // at the margin and beyond: ahead
        {1000, 3600000000LL, false, false, 0},
        {1000, -1, true, true, 0},       // before the coarse reading: past
        {0, -3600000000LL, true, true, 0},
        {0, 0, false, true, 1},          // within the margin: the exact clock
        {1000, 999, true, true, 1},
        {1000, 1000, false, true, 1},
        {1000, 1001, false, false, 1},
        {M - 1, M - 2, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nExactAhead << " " << c.nDeadline);
        g_nExact = COARSE + c.nExactAhead;
        g_nExactReads = 0;
        CPassClock clockPassed(Exact, Coarse);
        EXPECT_EQ(clockPassed.Passed(COARSE + c.nDeadline), c.fPassed);
        EXPECT_EQ(g_nExactReads, c.nReads);
        // A kept time always comes from the exact clock, read once a pass.
        EXPECT_EQ(clockPassed.Now(), g_nExact);
        EXPECT_EQ(clockPassed.Now(), g_nExact);
        EXPECT_EQ(g_nExactReads, 1);

        g_nExactReads = 0;
        CPassClock clockReached(Exact, Coarse);
        EXPECT_EQ(clockReached.Reached(COARSE + c.nDeadline), c.fReached);
        // Once read, the exact time answers the rest of the pass.
        EXPECT_TRUE(clockReached.Passed(g_nExact - 1));
        EXPECT_FALSE(clockReached.Passed(g_nExact));
        EXPECT_EQ(g_nExactReads, 1);
    }
}

TEST(PassClockTest, WithoutACoarseClockEveryAnswerIsExact)
{
    g_nExact = COARSE;
    g_nExactReads = 0;
    CPassClock clock(Exact, nullptr);
    EXPECT_FALSE(clock.Passed(COARSE + 3600000000LL));
    EXPECT_EQ(g_nExactReads, 1);
    EXPECT_TRUE(clock.Passed(COARSE - 1));
    EXPECT_FALSE(clock.Passed(COARSE));
    EXPECT_TRUE(clock.Reached(COARSE));
    EXPECT_FALSE(clock.Reached(COARSE + 1));
    EXPECT_EQ(g_nExactReads, 1);
}
