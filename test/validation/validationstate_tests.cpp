// The validation outcome record: how blame, reasons and the error mode
// combine over successive calls, and its one-line form.
#include "validation/validationstate.h"

#include <gtest/gtest.h>

TEST(ValidationStateTest, FreshRecordIsValid)
{
    const CValidationState state;
    EXPECT_TRUE(state.IsValid());
    EXPECT_FALSE(state.IsInvalid());
    EXPECT_FALSE(state.IsError());
    // The -1 is a marker: a record that is not invalid must leave the caller's variable untouched.
    int nDoS = -1;
    EXPECT_FALSE(state.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, -1);
    // With no reason and no debug text only the code remains, and its leading space stays.
    EXPECT_EQ(FormatStateMessage(state), " (code 0)");
}

TEST(ValidationStateTest, BlameAddsUpAndTheLastCallNamesTheReason)
{
    CValidationState state;
    // DoS() hands back its second argument, so a caller can record the failure and return in one
    // statement; here false, below true.
    EXPECT_FALSE(state.DoS(10, false, REJECT_INVALID, "bad-txns-vin-empty"));
    EXPECT_TRUE(state.DoS(100, true, REJECT_INVALID, "high-hash", true, "proof of work failed"));
    int nDoS = 0;
    ASSERT_TRUE(state.IsInvalid(nDoS));
    // 10 + 100: blame accumulates, while the reason and the debug text come from the later call.
    EXPECT_EQ(nDoS, 110);
    EXPECT_TRUE(state.CorruptionPossible());
    EXPECT_EQ(FormatStateMessage(state), "high-hash, proof of work failed (code 16)");

    // Invalid: no blame, corruption flag cleared.
    EXPECT_FALSE(state.Invalid(false, REJECT_NONSTANDARD, "dust"));
    ASSERT_TRUE(state.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, 110);
    EXPECT_FALSE(state.CorruptionPossible());
    EXPECT_EQ(state.GetRejectCode(), REJECT_NONSTANDARD);
}

TEST(ValidationStateTest, ErrorModeKeepsAnEarlierReasonAndStays)
{
    CValidationState valid;
    EXPECT_FALSE(valid.Error("out of disk space"));
    EXPECT_TRUE(valid.IsError());
    EXPECT_EQ(valid.GetRejectReason(), "out of disk space");

    CValidationState invalid;
    invalid.DoS(10, false, REJECT_INVALID, "bad-prevblk");
    // The record already has a reason, so Error() switches the mode but keeps "bad-prevblk"; in
    // the fresh record above its own text was taken.
    EXPECT_FALSE(invalid.Error("Failed to write block"));
    EXPECT_TRUE(invalid.IsError());
    EXPECT_EQ(invalid.GetRejectReason(), "bad-prevblk");

    // A rule failure after an error replaces the texts but neither mode nor blame.
    valid.DoS(100, false, REJECT_INVALID, "bad-blk-length", true, "detail");
    EXPECT_TRUE(valid.IsError());
    // IsInvalid() stays false in error mode and writes no blame, so the marker survives although
    // DoS() passed 100.
    int nDoS = -1;
    EXPECT_FALSE(valid.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, -1);
    EXPECT_EQ(valid.GetRejectReason(), "bad-blk-length");
    EXPECT_EQ(valid.GetDebugMessage(), "detail");
    EXPECT_TRUE(valid.CorruptionPossible());
}
