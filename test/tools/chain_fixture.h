// Test fixture on copies of the long regtest chain genchain writes: the ready
// folders come from TAVRIN_CHAIN_FIXTURE ("full": every block connected, the
// last three each listing a mini block; "boundary": chain state at 218,020, blocks stored to 305,530; "short": 400
// blocks, from TAVRIN_SHORT_CHAIN when that names it). A test copies
// one into its private data directory, opens the node's databases on it and
// loads the index; the fixture folders themselves are never written. Without
// TAVRIN_CHAIN_FIXTURE a test fails (ctest registers them only with a fixture).
// Only the test's thread calls it.
#ifndef TAVRIN_TEST_TOOLS_CHAIN_FIXTURE_H
#define TAVRIN_TEST_TOOLS_CHAIN_FIXTURE_H

#include "validation/flush_env.h"

#include "tools/copytree.h"

#include "mempool/txmempool.h"
#include "script/pubkey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace test {

/** Heights of the chain genchain writes for the fixture. */
const int CHAIN_FIXTURE_HEIGHT = 305530;
const int CHAIN_FIXTURE_BOUNDARY_TIP = 218020;
/** The mini tip of "full": blocks 305,528..305,530 each list one mini block
 *  built on the block below. */
const int CHAIN_FIXTURE_MINI_TIP = 3;

/** Height of the short chain. */
const int SHORT_CHAIN_HEIGHT = 400;

/** The regtest folder of the ready fixture `name` ("full", "boundary",
 *  "short"), or an empty path when its variable is not set. */
inline fs::path ChainFixtureDir(const std::string& name)
{
    if (name == "short") {
        const char* shortDir = std::getenv("TAVRIN_SHORT_CHAIN");
        if (shortDir != nullptr && *shortDir != '\0') return fs::path(shortDir) / "regtest";
    }
    const char* root = std::getenv("TAVRIN_CHAIN_FIXTURE");
    if (root == nullptr || *root == '\0') return fs::path();
    return fs::path(root) / name / "regtest";
}

/** The flush fixture on a copy of the long chain: LoadChainFixture copies a
 *  fixture folder over the empty data directory, reopens "index",
 *  "miniindex" and the coins database on it and runs LoadBlockIndex, as the
 *  node does at start. The coins cache is large (no flush for its size), the
 *  whole-index consistency check is off (a test may turn it on), and
 *  TearDown unloads the index and closes everything. */
class ChainFixtureTest : public FlushTest
{
protected:
    /** The chain carries signed spends (those of genchain's wallet key),
     *  which connecting its blocks verifies. */
    ECCVerifyHandle eccVerify;

    void SetUp() override
    {
        FlushTest::SetUp();
        ASSERT_FALSE(ChainFixtureDir("full").empty()) << "no long-chain fixture: TAVRIN_CHAIN_FIXTURE is not set";
        fCheckBlockIndex = false;
        nCoinCacheUsage = size_t{1} << 30;
    }

    void TearDown() override
    {
        mempool.clear();
        UnloadBlockIndex();
        FlushTest::TearDown();
    }

    /** Copies fixture `name` in and loads it; a fatal failure if it is missing
     *  or does not load. Call it under ASSERT_NO_FATAL_FAILURE. */
    void LoadChainFixture(const std::string& name)
    {
        const fs::path from = ChainFixtureDir(name);
        ASSERT_TRUE(fs::is_directory(from / "blocks") && fs::is_directory(from / "chainstate"))
            << from.string() << " holds no chain";
        UnloadBlockIndex();
        CloseDatabases();
        ResetBlockFiles();
        const fs::path dataDir = GetDataDir();
        fs::remove_all(dataDir / "blocks");
        fs::remove_all(dataDir / "chainstate");
        CopyPrivateTree(from / "blocks", dataDir / "blocks");
        CopyPrivateTree(from / "chainstate", dataDir / "chainstate");
        OpenDatabases();
        LOCK(cs_main);
        ASSERT_TRUE(LoadBlockIndex(Params())) << "the copy of " << name << " does not load";
        ASSERT_TRUE(chainActive.Tip() != nullptr) << "the copy of " << name << " has no active chain";
    }

    /** One activation call with no block, as the node makes after loading. */
    static bool ActivateChain()
    {
        CValidationState state;
        const bool fOk = ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>());
        EXPECT_TRUE(state.IsValid()) << FormatStateMessage(state);
        return fOk;
    }

    /** The size of the debug log so far (what is held back written out first). */
    uintmax_t LogSize()
    {
        CloseDebugLog();
        OpenDebugLog();
        CloseDebugLog();
        boost::system::error_code ec;
        const uintmax_t nSize = fs::file_size(LogPath(), ec);
        return ec ? 0 : nSize;
    }

    /** The debug log from byte nOffset on: a long chain logs far too much to read it all. */
    std::string LogSince(uintmax_t nOffset)
    {
        const uintmax_t nSize = LogSize();
        if (nSize <= nOffset) return std::string();
        std::string text(static_cast<size_t>(nSize - nOffset), '\0');
        std::ifstream in(LogPath(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(nOffset));
        in.read(&text[0], static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
        return text;
    }

    /** Whether the log text holds `part`. After a long activation the log
     *  runs to tens of megabytes: a string matcher would copy it for each
     *  check and print all of it when one fails. */
    static ::testing::AssertionResult LogHolds(const std::string& strLog, const std::string& part)
    {
        if (strLog.find(part) == std::string::npos)
            return ::testing::AssertionFailure() << "the log does not hold \"" << part << "\"";
        return ::testing::AssertionSuccess() << "the log holds \"" << part << "\"";
    }

    static int ActiveHeight()
    {
        LOCK(cs_main);
        return chainActive.Height();
    }
};

} // namespace test

#endif
