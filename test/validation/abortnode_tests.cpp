// The user-interface hub's message box and the fatal-failure routine: what
// the user sees, the log line, the warning, and the shutdown request.
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include "base/warnings.h"
#include "validation/messagebox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using ::testing::HasSubstr;

namespace {

using test::Message;

// The shutdown flag, the fatal stop and the warnings are process-wide, so they are reset before
// each test; a stop left standing would make the next failure log a single line and show no box.
class AbortNodeTest : public test::MessageBoxTest
{
protected:
    void SetUp() override
    {
        MessageBoxTest::SetUp();
        fRequestShutdown = false;
        ResetFatalStopForTest();
        SetMiscWarning("");
        // Fork flags left by an earlier test could alter the status-bar text that is compared
        // exactly below.
        SetfLargeWorkForkFound(false);
        SetfLargeWorkInvalidChainFound(false);
    }

    void TearDown() override
    {
        fRequestShutdown = false;
        ResetFatalStopForTest();
        SetMiscWarning("");
        MessageBoxTest::TearDown();
    }
};

} // namespace

TEST_F(AbortNodeTest, MessageBoxAnswersFalseWithoutHandlerAndTheLastHandlerOtherwise)
{
    // Starts as true so that the false below must come from the call.
    bool fAnswer = true;
    EXPECT_NO_THROW(fAnswer = uiInterface.ThreadSafeMessageBox("text", "", CClientUIInterface::MSG_WARNING));
    EXPECT_FALSE(fAnswer);

    // Both handlers run and record the message, hence two entries from one call; the answer is the
    // second handler's.
    Listen(false);
    Listen(true);
    EXPECT_TRUE(uiInterface.ThreadSafeMessageBox("text", "caption", CClientUIInterface::MSG_ERROR));
    ASSERT_EQ(vMessages.size(), 2u);
    EXPECT_EQ(vMessages[0], Message("text", "caption", 0x10000402u));
}

TEST_F(AbortNodeTest, StyleFlagValues)
{
    // Written as numbers so that a changed enumerator fails here; warning and error differ only in
    // their low bits, 1 and 2.
    EXPECT_EQ(CClientUIInterface::MSG_WARNING, 0x10000401u);
    EXPECT_EQ(CClientUIInterface::MSG_ERROR, 0x10000402u);
    EXPECT_EQ(CClientUIInterface::BTN_MASK, 0x07FD4400u);
    EXPECT_EQ(CClientUIInterface::BTN_ABORT, 0x40000u);
    EXPECT_EQ(CClientUIInterface::SECURE, 0x40000000u);
}

TEST_F(AbortNodeTest, ShowsTheMessageLogsWarnsAndRequestsShutdown)
{
    Listen(true);
    EXPECT_FALSE(ShutdownRequested());
    EXPECT_FALSE(AbortNode("Failed to write block"));
    EXPECT_TRUE(ShutdownRequested());
    EXPECT_TRUE(FatalStopRequested());
    // While that stop stands, a second failure is one more line only.
    EXPECT_FALSE(AbortNode("Failed to flush block file", "Error: not shown"));
    EXPECT_EQ(vMessages.size(), 1u);
    EXPECT_THAT(LogText(), HasSubstr("Also failed while stopping: Failed to flush block file\n"));
    // A cleared shutdown request ends the stop: the next failure is reported in full.
    fRequestShutdown = false;
    EXPECT_FALSE(FatalStopRequested());
    EXPECT_FALSE(AbortNode("Disk space is low!", "Error: Disk space is low!"));
    ASSERT_EQ(vMessages.size(), 2u);
    // The first call gave no text for the user, so the box shows the general one.
    EXPECT_EQ(vMessages[0],
              Message("Error: A fatal internal error occurred, see debug.log for details", "",
                      CClientUIInterface::MSG_ERROR));
    EXPECT_EQ(vMessages[1], Message("Error: Disk space is low!", "", CClientUIInterface::MSG_ERROR));
    // The warning holds the first argument of the latest full report, not the text shown to the
    // user.
    EXPECT_EQ(GetWarnings("statusbar"), "Disk space is low!");
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("*** Failed to write block\n"));
    EXPECT_THAT(log, HasSubstr("*** Disk space is low!\n"));
}

TEST_F(AbortNodeTest, HeadlessAbortDoesNotThrow)
{
    // No handler is connected here: the failure still answers false without throwing, and shutdown
    // is requested all the same.
    EXPECT_NO_THROW(EXPECT_FALSE(AbortNode("no front end")));
    EXPECT_TRUE(ShutdownRequested());
}

TEST_F(AbortNodeTest, StateFormMarksTheStateAsFailed)
{
    CValidationState fresh;
    // A fresh state takes the message as its reject reason.
    EXPECT_FALSE(AbortNode(fresh, "Failed to flush block file"));
    EXPECT_TRUE(fresh.IsError());
    EXPECT_EQ(fresh.GetRejectReason(), "Failed to flush block file");

    CValidationState invalid;
    invalid.DoS(100, false, REJECT_INVALID, "bad-cb-amount");
    // A state that is already invalid becomes an error but keeps its first reject reason, so the
    // original cause is not overwritten.
    EXPECT_FALSE(AbortNode(invalid, "Failed to write undo data"));
    EXPECT_TRUE(invalid.IsError());
    EXPECT_EQ(invalid.GetRejectReason(), "bad-cb-amount");
}
