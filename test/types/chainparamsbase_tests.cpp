#include "types/chainparamsbase.h"

#include "base/args.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

void Parse(const std::vector<std::string>& args)
{
    std::vector<const char*> argv{"tavrin"};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    ParseParameters(argv.size(), argv.data());
}

std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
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

    Parse({"-regtest", "-testnet"});
    EXPECT_EQ(ErrorOf([] { ChainNameFromCommandLine(); }), "Invalid combination of -regtest and -testnet.");
    Parse({});
}

TEST(ChainParamsBaseTests, UnknownNameKeepsSelection)
{
    SelectBaseParams(CBaseChainParams::TESTNET);
    EXPECT_EQ(ErrorOf([] { BaseParams("Test"); }), "BaseParams: Unknown chain Test.");
    EXPECT_EQ(ErrorOf([] { SelectBaseParams("testnet"); }), "BaseParams: Unknown chain testnet.");
    EXPECT_EQ(ErrorOf([] { SelectBaseParams(""); }), "BaseParams: Unknown chain .");
    EXPECT_EQ(&BaseParams(), &BaseParams("test"));
}
