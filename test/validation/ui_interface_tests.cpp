// The user-interface hub's start-up messages: what InitError and InitWarning
// hand the front end and the log, a message's line with its kind's prefix
// once, the headless answers of the message box and the question, and the
// texts of the amount messages.
#include "validation/ui_interface.h"

#include "base/translation.h"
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

/** A message's line on a terminal or in the log carries its kind once:
 *  texts with their own prefix (many of the node's do) are not given
 *  another, in English or translated; texts of another kind or that merely
 *  start with the word are. */
TEST_F(UIInterfaceTest, MessageLinesCarryTheirKindOnce)
{
    const unsigned int nError = CClientUIInterface::MSG_ERROR, nWarning = CClientUIInterface::MSG_WARNING;
    const struct {
        std::string strMessage;
        unsigned int nStyle;
        std::string strLine;
    } vCases[] = {
        {"Disk space is low!", nError, "Error: Disk space is low!"},
        {"Error: Disk space is low!", nError, "Error: Disk space is low!"},
        {"Warning: Wallet file corrupt, data salvaged!", nWarning, "Warning: Wallet file corrupt, data salvaged!"},
        {"careful", nWarning, "Warning: careful"},
        {"Error loading wallet.dat: CDB", nError, "Error: Error loading wallet.dat: CDB"},
        {"Warning: it failed", nError, "Error: Warning: it failed"},
        {"Error:", nError, "Error: Error:"},
        {"note", CClientUIInterface::MSG_INFORMATION, "note"},
        {"Fehler: voll", nError, "Error: Fehler: voll"},
    };
    for (const auto& c : vCases) EXPECT_EQ(MessageLine(c.strMessage, c.nStyle), c.strLine) << c.strMessage;

    // With a translation, the translated prefix is the one given, and a text
    // carrying either is left as it is.
    boost::signals2::scoped_connection translator = translationInterface.Translate.connect(
        [](const char* psz) { return std::string(psz) == "Error" ? std::string("Fehler") : std::string(psz); });
    EXPECT_EQ(MessageLine("voll", nError), "Fehler: voll");
    EXPECT_EQ(MessageLine("Fehler: voll", nError), "Fehler: voll");
    EXPECT_EQ(MessageLine("Error: full", nError), "Error: full");
}

/** The log holds each start-up message's kind once, also for the texts that
 *  start with it; the front end gets the text as it is. */
TEST_F(UIInterfaceTest, InitMessagesLogTheirKindOnce)
{
    Listen(true);
    EXPECT_FALSE(InitError("Error: Disk space is low!"));
    InitWarning("Warning: Wallet file corrupt, data salvaged!");
    ASSERT_EQ(vMessages.size(), 2u);
    EXPECT_EQ(std::get<0>(vMessages[0]), "Error: Disk space is low!");
    EXPECT_EQ(std::get<0>(vMessages[1]), "Warning: Wallet file corrupt, data salvaged!");
    const std::string strLog = LogText();
    EXPECT_THAT(strLog, HasSubstr("Error: Disk space is low!\n"));
    EXPECT_THAT(strLog, HasSubstr("Warning: Wallet file corrupt, data salvaged!\n"));
    EXPECT_THAT(strLog, ::testing::Not(HasSubstr("Error: Error:")));
    EXPECT_THAT(strLog, ::testing::Not(HasSubstr("Warning: Warning:")));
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
