// The user-interface hub's start-up messages: what InitError and InitWarning
// hand the front end and the log, the headless answers of the message box and
// the question, and the texts of the amount messages.
#include "validation/ui_interface.h"

#include "validation/messagebox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using ::testing::HasSubstr;

namespace {

using test::Message;

class UIInterfaceTest : public test::MessageBoxTest
{
};

} // namespace

TEST_F(UIInterfaceTest, InitErrorAndWarningReachTheFrontEndAndTheLog)
{
    Listen(true);
    EXPECT_FALSE(InitError("x"));
    InitWarning("careful");
    ASSERT_EQ(vMessages.size(), 2u);
    EXPECT_EQ(vMessages[0], Message("x", "", 0x10000402u));
    EXPECT_EQ(vMessages[1], Message("careful", "", 0x10000401u));
    EXPECT_THAT(LogText(), HasSubstr("Error: x\n"));
    EXPECT_THAT(LogText(), HasSubstr("Warning: careful\n"));
}

TEST_F(UIInterfaceTest, HeadlessMessagesAnswerFalseAndAreLogged)
{
    bool fResult = true;
    EXPECT_NO_THROW(fResult = InitError("no front end here"));
    EXPECT_FALSE(fResult);
    EXPECT_NO_THROW(InitWarning("nor here"));
    EXPECT_THAT(LogText(), HasSubstr("no front end here"));
    EXPECT_THAT(LogText(), HasSubstr("nor here"));

    fResult = true;
    EXPECT_NO_THROW(fResult = uiInterface.ThreadSafeQuestion("Rebuild?", "rebuild", "", CClientUIInterface::MSG_ERROR |
                                                                                          CClientUIInterface::BTN_ABORT));
    EXPECT_FALSE(fResult);

    // With handlers the last one answers.
    uiInterface.ThreadSafeQuestion.connect([](const std::string&, const std::string&, const std::string&,
                                              unsigned int) { return false; });
    uiInterface.ThreadSafeQuestion.connect([](const std::string&, const std::string&, const std::string&,
                                              unsigned int) { return true; });
    EXPECT_TRUE(uiInterface.ThreadSafeQuestion("Rebuild?", "rebuild", "", CClientUIInterface::MSG_ERROR));
}

TEST_F(UIInterfaceTest, AmountMessages)
{
    EXPECT_EQ(AmountErrMsg("paytxfee", "abc"), "Invalid amount for -paytxfee=<amount>: 'abc'");
    EXPECT_EQ(AmountHighWarn("-maxtxfee"), "-maxtxfee is set very high!");
}

TEST_F(UIInterfaceTest, NotificationsWithoutHandlersDoNothing)
{
    EXPECT_NO_THROW(uiInterface.NotifyBlockTip(false, nullptr));
    EXPECT_NO_THROW(uiInterface.ShowProgress("", 100));
    int nCalls = 0;
    const auto connection = uiInterface.NotifyHeaderMiniTip.connect(
        [&nCalls](bool, const CBlockIndex*, int nMiniHeight) { nCalls += nMiniHeight; });
    uiInterface.NotifyHeaderMiniTip(true, nullptr, 7);
    uiInterface.NotifyMiniBlockTip(true, nullptr, 5);
    EXPECT_EQ(nCalls, 7);
    connection.disconnect();
}
