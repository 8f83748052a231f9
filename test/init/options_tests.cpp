// The option steps in-process: the size options held at their limits, the
// cache budget, the soft-set rules, the checks' settings and refusals, the help
// text in both modes, the block-file clean-up of a prune-mode reindex and the
// import thread's choice of activation call.
#include "base/node_env.h"
#include "base/util.h"
#include "init/init.h"
#include "mempool/policy.h"
#include "mempool/txmempool.h"
#include "net/netbase.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <new>

namespace options_tests {

namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

// 64 bits wide, so that products such as 16384 * MiB, which is 2^34, do not overflow.
const int64_t MiB = 1024 * 1024;

TEST(SizeOptionTest, ProductsSaturateAndInRangeValuesStay)
{
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(SaturatingMultiply(550, MiB), 550 * MiB);
    EXPECT_EQ(SaturatingMultiply(-3, 1000), -3000);
    // kMax / MiB + 1 is 2^43, and times 2^20 that makes 2^63, one more than the type holds: the
    // smallest factor that must saturate.
    EXPECT_EQ(SaturatingMultiply(kMax / MiB + 1, MiB), kMax);
    // The same at the lower end: -9223372036854776 * 1000 lies 192 below the minimum.
    EXPECT_EQ(SaturatingMultiply(std::numeric_limits<int64_t>::min() / 1000 - 1, 1000),
              std::numeric_limits<int64_t>::min());

    EXPECT_EQ(BufferLimitBytes(5000), 5000000u);
    // The option counts units of 1000 bytes and the result is an unsigned int. 4294967000 still
    // fits below 4294967295, while one unit more gives 4294968000 and is held at the limit.
    EXPECT_EQ(BufferLimitBytes(4294967), 4294967000u);
    EXPECT_EQ(BufferLimitBytes(4294968), std::numeric_limits<unsigned int>::max());
    EXPECT_EQ(BufferLimitBytes(kMax), std::numeric_limits<unsigned int>::max());
    // A negative size becomes 0; converted as it stands, it would turn into a huge unsigned limit.
    EXPECT_EQ(BufferLimitBytes(-1), 0u);

    EXPECT_EQ(UploadTargetBytes(144), 144u * MiB);
    // The product saturates as a signed number before it is converted, so the top is 2^63 - 1 and
    // not the unsigned maximum.
    EXPECT_EQ(UploadTargetBytes(kMax), static_cast<uint64_t>(kMax));
    EXPECT_EQ(UploadTargetBytes(-1), 0u);
}

TEST(CacheBudgetTest, DbcacheIsClampedBeforeItIsMultiplied)
{
    struct Case {
        int64_t nDbCache;
        bool fTxIndex;
        int64_t nTotal, nBlockTree, nCoinDB, nCoinCache;
    };
    // The three shares add up to the total. For 1000 MiB without the transaction index, 2 and 8
    // MiB go to the databases and 990 stay for the coin cache; with the index the block tree gets
    // an eighth, 125 MiB, which leaves 867. A request of 0 or less is raised to 4 MiB: an eighth
    // is 0.5, and the other 3.5 are halved into 1.75 each.
    const Case cases[] = {
        {1000, false, 1000 * MiB, 2 * MiB, 8 * MiB, 990 * MiB},
        {1000, true, 1000 * MiB, 125 * MiB, 8 * MiB, 867 * MiB},
        {0, false, 4 * MiB, MiB / 2, 7 * MiB / 4, 7 * MiB / 4},
        {-5, false, 4 * MiB, MiB / 2, 7 * MiB / 4, 7 * MiB / 4},
        {20000, false, 16384 * MiB, 2 * MiB, 8 * MiB, 16374 * MiB},
        // Multiplied first, this value would wrap to a tiny or negative budget.
        {std::numeric_limits<int64_t>::max() / 1024 + 1, false, 16384 * MiB, 2 * MiB, 8 * MiB, 16374 * MiB},
    };
    for (const Case& c : cases) {
        const CacheBudget b = ComputeCacheBudget(c.nDbCache, c.fTxIndex);
        EXPECT_EQ(b.nTotal, c.nTotal) << c.nDbCache;
        EXPECT_EQ(b.nBlockTreeDBCache, c.nBlockTree) << c.nDbCache;
        EXPECT_EQ(b.nCoinDBCache, c.nCoinDB) << c.nDbCache;
        EXPECT_EQ(b.nCoinCacheUsage, c.nCoinCache) << c.nDbCache;
    }
}

// Checks both sides of each boundary: 218018 is the first height for Block2 and 305521 the first
// for Block3. A height of -1 stands for a chain without a tip.
TEST(ImportActivationTest, TipHeightPicksTheOverload)
{
    EXPECT_EQ(ImportActivationFor(-1), ImportActivation::NoBlock);
    EXPECT_EQ(ImportActivationFor(218017), ImportActivation::NoBlock);
    EXPECT_EQ(ImportActivationFor(218018), ImportActivation::Block2);
    EXPECT_EQ(ImportActivationFor(305520), ImportActivation::Block2);
    EXPECT_EQ(ImportActivationFor(305521), ImportActivation::Block3);
}

// Sorts message boxes by their style into errors and warnings, so a test can demand that an option
// is refused, or merely remarked on, with an exact text.
class OptionsTest : public NodeEnvTest
{
protected:
    std::vector<std::string> vErrors;
    std::vector<std::string> vWarnings;
    boost::signals2::scoped_connection connBox;

    void SetUp() override
    {
        NodeEnvTest::SetUp();
        connBox = uiInterface.ThreadSafeMessageBox.connect([this](const std::string& msg, const std::string&,
                                                                  unsigned int style) {
            (style & CClientUIInterface::ICON_ERROR ? vErrors : vWarnings).push_back(msg);
            return false;
        });
    }
    // The option step stores its results in global variables. They go back to their defaults here,
    // or the next test would start from the settings of this one.
    void TearDown() override
    {
        connBox.disconnect();
        fPruneMode = false;
        nPruneTarget = 0;
        nLocalServices = NODE_NETWORK;
        minRelayTxFee = CFeeRate(DEFAULT_MIN_RELAY_TX_FEE);
        incrementalRelayFee = CFeeRate(DEFAULT_INCREMENTAL_RELAY_FEE);
        fEnableReplacement = DEFAULT_ENABLE_REPLACEMENT;
        nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;
        nScriptCheckThreads = 0;
        SelectParams(CBaseChainParams::MAIN);
        NodeEnvTest::TearDown();
    }
    // Begins a new case within a test: other arguments, another chain and empty message lists,
    // which the exact comparisons of vErrors and vWarnings need. The chain is selected directly,
    // so no "-regtest" argument is added.
    void Use(const std::string& chain, std::vector<std::string> args)
    {
        args.insert(args.begin(), "-datadir=" + tmp.path());
        SetArgs(args);
        SelectParams(chain);
        vErrors.clear();
        vWarnings.clear();
    }
};

TEST_F(OptionsTest, MempoolLimitIsReadInBytesAndSaturates)
{
    Use(CBaseChainParams::REGTEST, {});
    // The default is 6000 units of 1000000 bytes, not of MiB, and does not fit in 32 bits.
    EXPECT_EQ(GetMaxMempoolBytes(), 6000000000LL);
    // Times 1000000 this would overflow, so the limit has to stop at the maximum.
    Use(CBaseChainParams::REGTEST, {"-maxmempool=9223372036854775807"});
    EXPECT_EQ(GetMaxMempoolBytes(), std::numeric_limits<int64_t>::max());
}

TEST_F(OptionsTest, SoftSetRulesLogWhatTheyChange)
{
    // "-proxy" switches listening off only where the user has not chosen; the explicit "-listen=1"
    // must win, and no log line may claim otherwise.
    Use(CBaseChainParams::REGTEST, {"-proxy=127.0.0.1:9050", "-listen=1"});
    InitParameterInteraction();
    EXPECT_TRUE(GetBoolArg("-listen", false));
    // The fallback passed in is the opposite of the expected value, so the check passes only if
    // the rule really stored a 0.
    EXPECT_FALSE(GetBoolArg("-upnp", true));
    EXPECT_FALSE(GetBoolArg("-discover", true));
    const std::string log = LogText();
    EXPECT_THAT(log, Not(HasSubstr("-proxy set -> setting -listen=0")));
    EXPECT_THAT(log, HasSubstr("InitParameterInteraction: parameter interaction: -proxy set -> setting -upnp=0\n"));
    // Neither option was given here: "-whitelistforcerelay" is on by default and pulls
    // "-whitelistrelay" along.
    EXPECT_THAT(log, HasSubstr("-whitelistforcerelay=1 -> setting -whitelistrelay=1\n"));

    // Force relay is switched off so that its own rule cannot turn "-whitelistrelay" on; what
    // remains is the effect of "-blocksonly".
    Use(CBaseChainParams::REGTEST, {"-blocksonly", "-whitelistforcerelay=0"});
    InitParameterInteraction();
    EXPECT_FALSE(GetBoolArg("-whitelistrelay", true));
}

TEST_F(OptionsTest, ChecksSetTheNodesSettings)
{
    // The ports 65535 and 1 are the ends of the accepted range; the matching refusals are in
    // RefusalsAndWarnings.
    Use(CBaseChainParams::REGTEST, {"-prune=550", "-incrementalrelayfee=0.00005", "-mempoolreplacement=fee,-optin",
                                    "-timeout=0", "-par=40", "-port=65535", "-rpcport=1"});
    ASSERT_TRUE(AppInitParameterInteraction()) << ::testing::PrintToString(vErrors);
    EXPECT_TRUE(fPruneMode);
    EXPECT_EQ(nPruneTarget, 550u * MiB);
    // No "-minrelaytxfee" was given. The incremental fee of 0.00005 is 5000 of the smallest units,
    // and the relay fee is raised to it, which the log line below reports.
    EXPECT_EQ(minRelayTxFee, CFeeRate(5000));
    EXPECT_TRUE(fEnableReplacement);
    // A time-out of 0 is not usable and is read as the default.
    EXPECT_EQ(nConnectTimeout, DEFAULT_CONNECT_TIMEOUT);
    // Forty threads were asked for; the number is held at the maximum.
    EXPECT_EQ(nScriptCheckThreads, 16);
    EXPECT_EQ(nLocalServices, NODE_NETWORK | NODE_BLOOM);
    EXPECT_THAT(LogText(), HasSubstr("Increasing minrelaytxfee to "));

    // A huge target stays huge instead of wrapping below what was asked.
    Use(CBaseChainParams::REGTEST, {"-prune=9223372036854775807"});
    ASSERT_TRUE(AppInitParameterInteraction());
    EXPECT_EQ(nPruneTarget, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));

    // The value 1 is not a size of 1 MiB but selects pruning by hand. The target becomes the
    // largest number, so that disk use never reaches it and no automatic pruning starts.
    Use(CBaseChainParams::REGTEST, {"-prune=1"});
    ASSERT_TRUE(AppInitParameterInteraction());
    EXPECT_EQ(nPruneTarget, std::numeric_limits<uint64_t>::max());
}

TEST_F(OptionsTest, CheckmempoolParAndReplacementReadings)
{
    // A ratio above a million is read as a million; 1 checks on every call.
    for (const auto& c : {std::make_pair("2000000", 4294u), std::make_pair("1", 4294967295u)}) {
        Use(CBaseChainParams::REGTEST, {std::string("-checkmempool=") + c.first});
        ASSERT_TRUE(AppInitParameterInteraction()) << ::testing::PrintToString(vErrors);
        // The threshold is 4294967295 divided by the ratio and rounded down: a ratio of 1000000
        // gives 4294.97, so 4294, and a ratio of 1 the full range.
        EXPECT_EQ(mempool.GetCheckThreshold(), c.second) << c.first;
    }
    // No ratio turns the checks off again: a fresh pool for the tests after this one.
    mempool.~CTxMemPool();
    // Built in the same storage, so references to the global pool stay valid. The old object has
    // to be destroyed first.
    new (&mempool) CTxMemPool();

    // At or below 0, "-par" leaves that many cores unused; one thread or none
    // is no script-check worker at all.
    const auto threads = [](int n) { return n <= 1 ? 0 : std::min(n, MAX_SCRIPTCHECK_THREADS); };
    // The expected values follow the machine's core count. With 8 cores "-par=-1" gives 7 threads;
    // with 2 cores it gives 1, which counts as no worker and is expected as 0.
    const int nCores = GetNumCores();
    const std::pair<const char*, int> par[] = {
        {"-par=-1", threads(nCores - 1)}, {"-par=0", threads(nCores)}, {"-par=-100000", 0}, {"-par=1", 0}, {"-par=2", 2},
    };
    for (const auto& c : par) {
        Use(CBaseChainParams::REGTEST, {c.first});
        ASSERT_TRUE(AppInitParameterInteraction()) << c.first;
        EXPECT_EQ(nScriptCheckThreads, c.second) << c.first << " on " << nCores << " cores";
    }

    // Replacement is on unless switched off; a word list turns it on only with "fee".
    const std::pair<std::vector<std::string>, bool> replacement[] = {
        {{}, true}, {{"-mempoolreplacement=0"}, false}, {{"-mempoolreplacement=none"}, false},
        {{"-mempoolreplacement=-fee,optin"}, false}, {{"-mempoolreplacement=1"}, true},
        {{"-mempoolreplacement=optin,fee"}, true},
    };
    for (const auto& c : replacement) {
        Use(CBaseChainParams::REGTEST, c.first);
        // Starts from the wrong value, so a step that left the setting untouched would fail the
        // check.
        fEnableReplacement = !c.second;
        ASSERT_TRUE(AppInitParameterInteraction());
        EXPECT_EQ(fEnableReplacement, c.second) << ::testing::PrintToString(c.first);
    }
}

TEST_F(OptionsTest, RefusalsAndWarnings)
{
    // Each row has to fail with exactly its text. In the saturated mempool row the floor is
    // 9223372036854775807 bytes; divided by 1000000 that is 9223372036854.78, and the message
    // rounds it up to 9223372036855 MB.
    const struct {
        const char* chain;
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {"regtest", {"-socks=5"}, "Unsupported argument -socks found. Setting SOCKS version isn't possible anymore, "
                                  "only SOCKS5 proxies are supported."},
        {"regtest", {"-tor=1"}, "Unsupported argument -tor found, use -onion."},
        // The floor saturates instead of wrapping to a small or negative size.
        {"regtest", {"-maxmempool=5", "-limitdescendantsize=9223372036854775807"},
         "-maxmempool must be at least 9223372036855 MB"},
        {"regtest", {"-maxmempool=-1"}, "-maxmempool must be at least 5 MB"},
        {"regtest", {"-incrementalrelayfee=x"}, "Invalid amount for -incrementalrelayfee=<amount>: 'x'"},
        {"regtest", {"-minrelaytxfee=-1"}, "Invalid amount for -minrelaytxfee=<amount>: '-1'"},
        {"regtest", {"-blockmintxfee=1.2.3"}, "Invalid amount for -blockmintxfee=<amount>: '1.2.3'"},
        {"main", {"-acceptnonstdtxn=1"}, "acceptnonstdtxn is not currently supported for main chain"},
        {"main", {"-bip9params=csv:1:2"}, "BIP9 parameters may only be overridden on regtest."},
        {"regtest", {"-bip9params=csv:1:y"}, "Invalid nTimeout (y)"},
        {"regtest", {"-rpcserialversion=-1"}, "rpcserialversion must be non-negative."},
        {"regtest", {"-rpcserialversion=2"}, "unknown rpcserialversion requested."},
        // A port is a number from 1 to 65535, never wrapped or read as 0.
        {"regtest", {"-port=99999"}, "Invalid port for -port=<port>: '99999' (a number from 1 to 65535)"},
        {"regtest", {"-port=0"}, "Invalid port for -port=<port>: '0' (a number from 1 to 65535)"},
        {"regtest", {"-rpcport=abc"}, "Invalid port for -rpcport=<port>: 'abc' (a number from 1 to 65535)"},
        {"regtest", {"-rpcport=65536"}, "Invalid port for -rpcport=<port>: '65536' (a number from 1 to 65535)"},
        {"regtest", {"-rpcport=80x"}, "Invalid port for -rpcport=<port>: '80x' (a number from 1 to 65535)"},
    };
    for (const auto& c : cases) {
        Use(c.chain, c.args);
        EXPECT_FALSE(AppInitParameterInteraction()) << c.text;
        // Compares the whole list, so a second error after the first would fail the case too.
        EXPECT_EQ(vErrors, std::vector<std::string>{c.text});
    }

    // Obsolete options that are merely ignored: start-up goes on and one warning is shown for
    // each, in a fixed order. The last two options are refused on the main chain but accepted
    // silently on regtest.
    Use(CBaseChainParams::REGTEST, {"-benchmark", "-whitelistalwaysrelay", "-blockminsize=1", "-bip9params=csv:1:2",
                                    "-acceptnonstdtxn=1"});
    // Has to be a copy: the call below changes the deployment inside the chain parameters, and the
    // old times are written back at the end for later tests.
    const Consensus::VersionBitsDeployment saved = Params().Consensus().deployments[Consensus::DEPLOYMENT_CSV];
    EXPECT_TRUE(AppInitParameterInteraction());
    EXPECT_EQ(vErrors, std::vector<std::string>{});
    EXPECT_EQ(vWarnings, (std::vector<std::string>{
                             "Unsupported argument -benchmark ignored, use -debug=bench.",
                             "Unsupported argument -whitelistalwaysrelay ignored, use -whitelistrelay and/or "
                             "-whitelistforcerelay.",
                             "Unsupported argument -blockminsize ignored.",
                         }));
    // "csv:1:2" is read as name, start time and time-out.
    EXPECT_EQ(Params().Consensus().deployments[Consensus::DEPLOYMENT_CSV].nStartTime, 1);
    EXPECT_EQ(Params().Consensus().deployments[Consensus::DEPLOYMENT_CSV].nTimeout, 2);
    UpdateRegtestBIP9Parameters(Consensus::DEPLOYMENT_CSV, saved.nStartTime, saved.nTimeout);
}

TEST_F(OptionsTest, HelpModesDifferOnlyInTheCategoryList)
{
    Use(CBaseChainParams::MAIN, {});
    const std::string node = HelpMessage(HMM_NODE);
    const std::string gui = HelpMessage(HMM_GUI);
    EXPECT_THAT(node, HasSubstr(" tor, zmq.\n"));
    EXPECT_THAT(gui, HasSubstr(" tor, zmq, qt.\n"));
    std::string guiWithoutQt = gui;
    // Turns ", qt." into "."; after that both texts must have the same length, so an option listed
    // in one mode alone would show up here.
    guiWithoutQt.replace(guiWithoutQt.find(", qt."), 5, ".");
    EXPECT_EQ(node.size(), guiWithoutQt.size());
    EXPECT_THAT(node, HasSubstr("  -par=<n>\n       Set the number of script verification threads (-"));
    EXPECT_THAT(node, HasSubstr("default: 0.10)"));
    EXPECT_THAT(node, HasSubstr("(default: 6666 or testnet: 21053)"));

    // HelpMessage reads this switch from the arguments and then lists the debugging options too.
    Use(CBaseChainParams::MAIN, {"-help-debug"});
    const std::string debug = HelpMessage(HMM_NODE);
    EXPECT_THAT(debug, HasSubstr("(in TVN/kB) used to defined dust"));
    EXPECT_THAT(debug, HasSubstr("Relay and mine \"non-standard\" transactions (testnet/regtest only;\n       default: 1)"));
    // The last "\n  -" in the text starts the last option listed; adding 1 skips the line end.
    // Equal positions prove that "-rpcservertimeout" comes last.
    EXPECT_EQ(debug.rfind("  -rpcservertimeout=<n>\n"), debug.rfind("\n  -") + 1);

    EXPECT_THAT(LicenseInfo(), HasSubstr("The TAVRIN developers\n\nPlease contribute if you find TAVRIN Core useful."));
}

class BlockFileCleanupTest : public NodeEnvTest
{
protected:
    fs::path blocks;

    void SetUp() override
    {
        NodeEnvTest::SetUp();
        SelectParams(CBaseChainParams::REGTEST);
        SetArgs({"-datadir=" + tmp.path(), "-regtest"});
        // Worked out after the chain and the arguments are set, because GetDataDir depends on
        // them.
        blocks = GetDataDir() / "blocks";
        fs::create_directories(blocks);
    }
    void TearDown() override
    {
        SelectParams(CBaseChainParams::MAIN);
        NodeEnvTest::TearDown();
    }
    // Writes the name as content, so the files are not empty.
    void Touch(const std::string& name) { std::ofstream((blocks / name).string()) << name; }
    bool Exists(const std::string& name) { return fs::exists(blocks / name); }
};

// A reindex reads the block files upwards from number 0 and stops at the first gap, so files
// behind a gap are of no use to it. Undo files are made anew and go in every case.
TEST_F(BlockFileCleanupTest, KeepsTheRunFromZeroAndLeavesForeignNamesAlone)
{
    // Files 0 and 1 form the run and number 2 is missing, so 3 must go. The odd names are near
    // misses: a lenient number parser would read "+0000" and " 0000" as 0 and "-0001" as -1, yet
    // they are not block files.
    for (const char* name : {"blk00000.dat", "blk00001.dat", "blk00003.dat", "rev00000.dat", "rev00003.dat",
                             "blk+0000.dat", "blk 0000.dat", "blk-0001.dat", "blk0000.dat", "blk00002.datx",
                             "other.dat"}) {
        Touch(name);
    }
    // A directory with a proper block file name neither closes the gap at 2 nor gets deleted.
    fs::create_directories(blocks / "blk00002.dat");
    CleanupBlockRevFiles();
    for (const char* kept : {"blk00000.dat", "blk00001.dat", "blk+0000.dat", "blk 0000.dat", "blk-0001.dat",
                             "blk0000.dat", "blk00002.datx", "other.dat", "blk00002.dat"}) {
        EXPECT_TRUE(Exists(kept)) << kept;
    }
    // rev00000.dat goes although its block file stays.
    for (const char* gone : {"blk00003.dat", "rev00000.dat", "rev00003.dat"}) EXPECT_FALSE(Exists(gone)) << gone;
}

// Without number 0 the run is empty, so even the neighbours 1 and 2 are deleted.
TEST_F(BlockFileCleanupTest, NoFileZeroDeletesEveryBlockFile)
{
    Touch("blk00001.dat");
    Touch("blk00002.dat");
    CleanupBlockRevFiles();
    EXPECT_FALSE(Exists("blk00001.dat"));
    EXPECT_FALSE(Exists("blk00002.dat"));
}

} // namespace

} // namespace options_tests
