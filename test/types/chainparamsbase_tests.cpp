/*
 * Takes command-line switches through to the chain they pick and the base parameters that belong
 * to it, then checks the help text for the same switches. A selection runs in a fixed order: parse
 * the arguments, turn them into a chain name, select by that name, and read the current
 * parameters. Parsed arguments and the selected chain are global state shared by the tests, so
 * whatever one test sets is still there for the next.
 */
#include "types/chainparamsbase.h"

#include "base/args.h"
#include "base/translation.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A call replaces the switches of the one before. The case -regtest comes right after -testnet and
// would otherwise fail as an invalid combination.
void Parse(const std::vector<std::string>& args)
{
    // The first entry takes the place of the program name. The others point into args, which
    // outlives the call.
    std::vector<const char*> argv{"tavrin"};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    ParseParameters(argv.size(), argv.data());
}

} // namespace

TEST(ChainParamsBaseTests, NetworkFromCommandLine)
{
    const struct {
        std::vector<std::string> args;
        std::string chain;
        int nRpcPort;
        std::string strSubdir;
    } cases[] = {
        {{}, "main", 5555, ""},
        {{"-testnet"}, "test", 7777, "testnet3"},
        {{"-regtest"}, "regtest", 7777, "regtest"},
        {{"-regtest", "-testnet=0"}, "regtest", 7777, "regtest"},
        {{"-notestnet", "-regtest=1"}, "regtest", 7777, "regtest"},
        {{"-testnet", "-noregtest"}, "test", 7777, "testnet3"},
    };
    for (const auto& c : cases) {
        Parse(c.args);
        const std::string chain = ChainNameFromCommandLine();
        EXPECT_EQ(chain, c.chain);
        SelectBaseParams(chain);
        EXPECT_TRUE(AreBaseParamsConfigured());
        EXPECT_EQ(BaseParams().RpcPort(), c.nRpcPort) << chain;
        EXPECT_EQ(BaseParams().DataSubdir(), c.strSubdir) << chain;
    }

    // Both switches on is an error, while one turned off, as in -testnet=0, leaves the other to
    // decide.
    Parse({"-regtest", "-testnet"});
    EXPECT_EQ(test::RuntimeErrorText([] { ChainNameFromCommandLine(); }), "Invalid combination of -regtest and -testnet.");
    // Leaves no switches behind for later tests in the same process.
    Parse({});
}

TEST(ChainParamsBaseTests, UnknownNameKeepsSelection)
{
    SelectBaseParams(CBaseChainParams::TESTNET);
    // Names must match exactly: test is known, Test and testnet are not.
    EXPECT_EQ(test::RuntimeErrorText([] { BaseParams("Test"); }), "BaseParams: Unknown chain Test.");
    EXPECT_EQ(test::RuntimeErrorText([] { SelectBaseParams("testnet"); }), "BaseParams: Unknown chain testnet.");
    EXPECT_EQ(test::RuntimeErrorText([] { SelectBaseParams(""); }), "BaseParams: Unknown chain .");
    // Equal addresses mean the failed selections above left the test parameters current.
    EXPECT_EQ(&BaseParams(), &BaseParams("test"));
}

namespace {

TEST(ChainSelectionHelp, RegtestOnlyWithDebugHelp)
{
    const std::string testnet = HelpMessageOpt("-testnet", "Use the test chain");
    const std::string regtest = HelpMessageOpt("-regtest",
        "Enter regression test mode, which uses a special chain in which blocks can be solved instantly. "
        "This is intended for regression testing tools and app development.");
    const std::string group = HelpMessageGroup("Chain selection options:");

    // Text already in the string must survive, because the messages are appended.
    std::string usage = "before\n";
    AppendParamsHelpMessages(usage, false);
    EXPECT_EQ(usage, "before\n" + group + testnet);
    EXPECT_EQ(usage.find("-regtest"), std::string::npos);

    usage.clear();
    AppendParamsHelpMessages(usage, true);
    EXPECT_EQ(usage, group + testnet + regtest);
}

TEST(ChainSelectionHelp, GroupAndTestnetTextsAreTranslated)
{
    // The scoped connection removes the hook when the test ends, so other tests get untranslated
    // text again.
    const boost::signals2::scoped_connection connection =
        translationInterface.Translate.connect([](const char* psz) { return std::string("[t]") + psz; });
    std::string usage;
    AppendParamsHelpMessages(usage, true);
    EXPECT_NE(usage.find("[t]Chain selection options:"), std::string::npos);
    EXPECT_NE(usage.find("[t]Use the test chain"), std::string::npos);
    EXPECT_EQ(usage.find("[t]Enter"), std::string::npos);
    EXPECT_NE(usage.find("Enter regression test mode"), std::string::npos);
}

} // namespace
