/*
 * Checks which warning text each audience gets from GetWarnings, and how translation handlers are
 * chosen. The warning flags, the misc text and the translator are global, so the fixture clears
 * them after each of its tests. The translation test uses scoped connections instead, which undo
 * themselves.
 */
#include "base/translation.h"
#include "base/warnings.h"
#include "node_env.h"

#include <gtest/gtest.h>

using test::NodeEnvTest;

namespace {

const std::string T1 = "testsafemode enabled";
const std::string T2 = "Warning: The network does not appear to fully agree! Some miners appear to be experiencing issues.";
const std::string T3 = "Warning: We do not appear to fully agree with our peers! You may need to upgrade, or other nodes may need to upgrade.";

class WarningsTest : public NodeEnvTest
{
protected:
    // Runs after failed tests too, so no warning or translator reaches the next test. The base
    // fixture is taken down last.
    void TearDown() override
    {
        SetMiscWarning("");
        SetfLargeWorkForkFound(false);
        SetfLargeWorkInvalidChainFound(false);
        translationInterface.Translate.disconnect_all_slots();
        NodeEnvTest::TearDown();
    }
};

} // namespace

TEST_F(WarningsTest, TextsByAudience)
{
    struct Case {
        bool fSafeMode;
        std::string strMisc;
        bool fFork;
        bool fInvalid;
        std::string strGui, strStatusBar, strRpc;
    };
    const std::string M = "clock warning";
    // The GUI joins the texts with a rule, while the other two show a single one. In the status
    // bar the misc text replaces the safe-mode text, and a large-work text replaces both; RPC
    // never gets the misc text. With both flags set, the fork text T2 wins over T3.
    const std::vector<Case> cases{
        {false, "", false, false, "", "", ""},
        {false, M, false, false, M, M, ""},
        {true, M, false, false, T1 + "<hr />" + M, M, T1},
        {true, "", false, false, T1, T1, T1},
        {false, "", true, true, "[" + T2 + "]", T2, T2},
        {false, M, false, true, M + "<hr />[" + T3 + "]", T3, T3},
        {true, M, true, false, T1 + "<hr />" + M + "<hr />[" + T2 + "]", T2, T2},
    };
    // The GUI's large-work text goes through the translator.
    translationInterface.Translate.connect([](const char* psz) { return "[" + std::string(psz) + "]"; });
    for (const Case& c : cases) {
        // The empty list matters as well: the fifth case expects no safe-mode text right after one
        // that had it on.
        SetArgs(c.fSafeMode ? std::vector<std::string>{"-testsafemode"} : std::vector<std::string>{});
        SetMiscWarning(c.strMisc);
        SetfLargeWorkForkFound(c.fFork);
        SetfLargeWorkInvalidChainFound(c.fInvalid);
        EXPECT_EQ(GetfLargeWorkForkFound(), c.fFork);
        EXPECT_EQ(GetfLargeWorkInvalidChainFound(), c.fInvalid);
        SCOPED_TRACE(testing::Message() << c.fSafeMode << " '" << c.strMisc << "' " << c.fFork << c.fInvalid);
        EXPECT_EQ(GetWarnings("gui"), c.strGui);
        EXPECT_EQ(GetWarnings("statusbar"), c.strStatusBar);
        EXPECT_EQ(GetWarnings("rpc"), c.strRpc);
        // The audience name is matched exactly, so a different case or an empty name gives
        // "error".
        EXPECT_EQ(GetWarnings("GUI"), "error");
        EXPECT_EQ(GetWarnings(""), "error");
    }
}

TEST_F(WarningsTest, UntranslatedWithoutTranslator)
{
    SetfLargeWorkInvalidChainFound(true);
    EXPECT_EQ(GetWarnings("gui"), T3);
    // The invalid-chain flag is still set here, so this shows the fork text taking precedence.
    SetfLargeWorkForkFound(true);
    EXPECT_EQ(GetWarnings("gui"), T2);
}

TEST(TranslationTest, LastHandlerAnswers)
{
    // With no handler connected the text comes back unchanged.
    EXPECT_EQ(_("Hello"), "Hello");
    boost::signals2::scoped_connection first = translationInterface.Translate.connect([](const char*) { return std::string("first"); });
    EXPECT_EQ(_("Hello"), "first");
    {
        // The handler connected last gives the answer. Leaving the scope disconnects it, and the
        // first one answers again.
        boost::signals2::scoped_connection second = translationInterface.Translate.connect([](const char* psz) { return std::string("Hallo"); });
        EXPECT_EQ(_("Hello"), "Hallo");
    }
    EXPECT_EQ(_("Hello"), "first");
}
