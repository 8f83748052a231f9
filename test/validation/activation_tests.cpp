// The block entry point, best-chain activation and loading the index on a
// fresh regtest directory: the genesis block written at start, a restart,
// blocks arriving out of order, the storage decision, reorganisations and an
// invalid block in the middle of a branch.
#include "flush_env.h"

#include "base/clientversion.h"
#include "base/warnings.h"
#include "base/utilstrencodings.h"
#include "mempool/txmempool.h"
#include "support/oracle.h"
#include "validation/pow.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace test;

// Copies the block to the heap, so what the entry point marks on its object, such as
// fBlockChecked, does not reach the test's own block.
std::shared_ptr<const CBlock> Shared(const CBlock& block)
{
    return std::make_shared<const CBlock>(block);
}

// The fixture works on process-wide state: the chains, the block index, the pool, the warnings and
// the signal slots. SetUp therefore brings all of it to a known start, and TearDown detaches what
// a test hung on it before the index goes.
class ActivationTest : public FlushTest
{
protected:
    void SetUp() override
    {
        FlushTest::SetUp();
        fCheckBlockIndex = true;
        // Warnings outlive a test, because they belong to the process. Without these resets, text
        // or flags left by one test would show up where a later one expects an empty status bar or
        // counts alerts from zero.
        ResetUpdateTipAlertForTest();
        SetMiscWarning("");
        SetfLargeWorkForkFound(false);
        SetfLargeWorkInvalidChainFound(false);
        {
            LOCK(cs_main);
            pindexBestForkTip = nullptr;
            pindexBestForkBase = nullptr;
        }
        // The order matters: loading the empty databases comes first, then the genesis block is
        // written, then activation makes it the tip. The null block means there is no block in
        // hand, so activation has to fetch what it connects. Afterwards Tip() is the genesis
        // block, on which the helpers below build.
        ASSERT_TRUE(LoadBlockIndex(Params()));
        ASSERT_TRUE(InitBlockIndex(Params()));
        CValidationState state;
        ASSERT_TRUE(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
    }

    void TearDown() override
    {
        // Slots connected by a test capture its local variables by reference. They are cut here
        // too because a failed ASSERT_ leaves a test early, before any disconnect of its own.
        GetMainSignals().UpdatedBlockTip.disconnect_all_slots();
        GetMainSignals().SyncTransaction.disconnect_all_slots();
        uiInterface.NotifyAlertChanged.disconnect_all_slots();
        {
            // Both pointers refer to entries of the index, so they are cleared before
            // UnloadBlockIndex takes those entries away.
            LOCK(cs_main);
            pindexBestForkTip = nullptr;
            pindexBestForkBase = nullptr;
        }
        mempool.clear();
        UnloadBlockIndex();
        FlushTest::TearDown();
    }

    /** Closes and reopens the databases and loads the index again. */
    bool Restart()
    {
        // State still in memory must reach the databases before the index is dropped and the
        // handles close, or the reload would find less than was there. Pointers to index entries
        // taken before a restart must not be used after it.
        FlushStateToDisk();
        UnloadBlockIndex();
        CloseDatabases();
        OpenDatabases();
        LOCK(cs_main);
        return LoadBlockIndex(Params());
    }

    // Builds n linked blocks without submitting them. With no start time given, the first is
    // stamped n seconds ago: for 200 blocks the first lies at now - 200 and, one second apart, the
    // last at now - 1. Two calls on one parent need different start times to give different
    // branches.
    static std::vector<CBlock> Chain(const CBlockIndex* pparent, int n, uint32_t nTimeFirst = 0)
    {
        std::vector<CBlock> v;
        BlockParent parent = BlockParent::Of(pparent);
        for (int i = 0; i < n; i++) {
            BlockContents contents;
            contents.nTime = i == 0 ? (nTimeFirst ? nTimeFirst : static_cast<uint32_t>(GetTime() - n)) : 0;
            // Each coinbase pays to the script hash that SpendTrueScriptHash can spend, so a test
            // can later use these outputs as coins.
            contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, TrueScriptHash())};
            v.push_back(BuildBlock<CBlock>(parent, contents));
            parent = BlockParent::Of(v.back(), parent.nHeight + 1);
        }
        return v;
    }

    // The lock covers the read of the chain only. The returned entry stays usable until the index
    // is unloaded, but it may stop being the tip as soon as another block is connected.
    static CBlockIndex* Tip()
    {
        LOCK(cs_main);
        return chainActive.Tip();
    }

    /** Connects n blocks on the tip, the block at height h with version nVersionAt(h); the first
     *  at nTimeFirst (zero: a second after its parent), each other a second after its parent. */
    template <typename F>
    static void Extend(int n, F nVersionAt, uint32_t nTimeFirst = 0)
    {
        BlockParent parent = BlockParent::Of(Tip());
        for (int i = 0; i < n; i++) {
            BlockContents contents;
            contents.nTime = i == 0 ? nTimeFirst : 0;
            // The callback gets the height of the block being built, one above its parent, so a
            // test can pick versions by absolute height wherever the extension starts.
            contents.nVersion = nVersionAt(parent.nHeight + 1);
            const CBlock block = BuildBlock<CBlock>(parent, contents);
            // ASSERT_ needs a function returning void. When it fails it leaves Extend, not the
            // test that called it.
            ASSERT_TRUE(ProcessNewBlock(Params(), Shared(block), true, nullptr));
            parent = BlockParent::Of(block, parent.nHeight + 1);
        }
    }

    /** Headers of n blocks on pparent, indexed only. */
    static std::vector<CBlockIndex*> Headers(CBlockIndex* pparent, int n, uint32_t nSalt)
    {
        std::vector<CBlockHeader> headers;
        BlockParent parent = BlockParent::Of(pparent);
        for (int i = 0; i < n; i++) {
            // The salt differs for each header and each caller uses its own range, such as 1000
            // and 2000, so branches do not collide on a hash.
            headers.push_back(MakeHeader(parent, 0, nSalt + i));
            parent = BlockParent::Of(headers.back(), parent.nHeight + 1);
        }
        CValidationState state;
        // ASSERT_ cannot be used in a function that returns a value. If a header was not indexed,
        // the at() below throws instead of adding a null entry to the map.
        EXPECT_TRUE(ProcessNewBlockHeaders(headers, state, Params(), nullptr));
        std::vector<CBlockIndex*> v;
        LOCK(cs_main);
        for (const CBlockHeader& header : headers) v.push_back(mapBlockIndex.at(header.GetHash()));
        return v;
    }

    /** The log line of the tip at height h, up to its end. */
    std::string TipLine(int h)
    {
        const std::string strLog = LogText();
        // The text after the number keeps height 5 from matching height 52. From the match the
        // search runs back to the start of the message and forward to the newline, which is left
        // out so that callers can test how the line ends. An absent height gives an empty string.
        const std::string strKey = strprintf(" height=%d version=", h);
        const size_t nKey = strLog.find(strKey);
        if (nKey == std::string::npos) return "";
        const size_t nStart = strLog.rfind("UpdateTip:", nKey);
        return strLog.substr(nStart, strLog.find('\n', nKey) - nStart);
    }
};

TEST_F(ActivationTest, FreshDirectoryGetsTheGenesisBlockAndARestartFindsTheBestChain)
{
    std::ifstream file((GetDataDir() / "blocks" / "blk00000.dat").string(), std::ios::binary);
    std::string strData((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(strData.size(), 8u + 229u);
    // A record in the block file starts with four bytes of network magic and a four-byte
    // little-endian length: e5000000 is 0xe5, or 229, the size of the genesis block that follows.
    EXPECT_EQ(HexStr(strData.begin(), strData.begin() + 8), "fabfb5dae5000000");
    // An independent hash of the stored bytes: double SHA-256 over the 80-byte header, reversed
    // because uint256 prints its most significant byte first. Python's print adds the newline
    // expected below.
    const std::string strHash = RunPython(
        "import sys, hashlib\n"
        "d = bytes.fromhex(sys.stdin.read().strip())\n"
        "print(hashlib.sha256(hashlib.sha256(d[:80]).digest()).digest()[::-1].hex())\n",
        HexStr(strData.begin() + 8, strData.begin() + 8 + 229));
    EXPECT_EQ(strHash, Params().Consensus().hashGenesisBlock.ToString() + "\n");
    EXPECT_THAT(LogText(), HasSubstr("Initializing databases...\n"));
    // Set to true before each read, so that a false afterwards can only come from the database and
    // not from an untouched variable.
    bool fFlag = true;
    EXPECT_TRUE(pblocktree->ReadFlag("txindex", fFlag));
    EXPECT_FALSE(fFlag);
    fFlag = true;
    EXPECT_TRUE(pminiblocktree->ReadFlag("txindex", fFlag));
    EXPECT_FALSE(fFlag);

    // Mini entries of heights 1-5 on the genesis block.
    {
        LOCK(cs_main);
        CBlockIndex* pgenesisLoaded = chainActive.Genesis();
        BlockParent parent = BlockParent::Of(pgenesisLoaded);
        for (uint32_t n = 1; n <= 5; n++) {
            // The parent is not advanced in this loop; the changing last argument, 501 to 505, is
            // what tells the five headers apart.
            CMiniBlockIndex* pmini = AddToMiniBlockIndex(MakeHeader(parent, 0, 500 + n));
            ASSERT_NE(pmini, nullptr);
            miniChainActive.SetTip(pmini);
        }
    }
    ASSERT_TRUE(Restart());
    {
        LOCK(cs_main);
        EXPECT_EQ(chainActive.Height(), 0);
        EXPECT_EQ(miniChainActive.Height(), 5);
        // The load brings back the mini chain up to its tip, but leaves the best mini header
        // unset.
        EXPECT_EQ(pindexMiniBestHeader, nullptr);
    }
    EXPECT_THAT(LogText(), HasSubstr("LoadBlockIndexDB: hashBestChain=" +
                                     Params().Consensus().hashGenesisBlock.ToString() + " height=0"));

    // A blk file of a full entry that is gone fails the load.
    UnloadBlockIndex();
    // The database still lists the genesis block as stored in this file, so the load has to notice
    // that the file itself is missing.
    fs::remove(GetDataDir() / "blocks" / "blk00000.dat");
    LOCK(cs_main);
    EXPECT_FALSE(LoadBlockIndex(Params()));
}

TEST_F(ActivationTest, BlocksInRandomOrderReachTheTipWithOneNoticeAndOneLineEach)
{
    const std::vector<CBlock> blocks = Chain(Tip(), 200);
    std::vector<CBlockHeader> headers(blocks.begin(), blocks.end());
    CValidationState state;
    // With all headers indexed first, a block that arrives before its parent already has its place
    // in the index. It can be stored and waits there until the gap below it is filled.
    ASSERT_TRUE(ProcessNewBlockHeaders(headers, state, Params(), nullptr));
    std::vector<std::pair<const CBlockIndex*, const CBlockIndex*>> vNotices;
    GetMainSignals().UpdatedBlockTip.connect(
        [&](const CBlockIndex* pnew, const CBlockIndex* pfork, bool) { vNotices.emplace_back(pnew, pfork); });
    std::vector<size_t> order(blocks.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    // A fixed seed repeats the same order on every run with the same standard library.
    std::shuffle(order.begin(), order.end(), std::mt19937(36));
    for (const size_t i : order) EXPECT_TRUE(ProcessNewBlock(Params(), Shared(blocks[i]), true, nullptr));

    EXPECT_EQ(Tip()->nHeight, 200);
    ASSERT_EQ(vNotices.size(), 200u);
    // Filling a gap can connect a long run of waiting blocks in one call. Even then each step is
    // announced separately, with the previous tip as the fork point.
    for (const auto& notice : vNotices) EXPECT_EQ(notice.second, notice.first->pprev);

    const std::string strLog = LogText();
    // The groups are hash, height, log2 of the chain work, transaction count and date. The version
    // is part of the fixed text, so a line with another version would not be counted.
    const std::regex line("UpdateTip: new best=([0-9a-f]{64}) height=([0-9]+) version=0x20000000 "
                          "log2_work=([0-9.e+]+) tx=([0-9]+) date='([^']+)' progress=[0-9]+\\.[0-9]{6} "
                          "cache=[0-9]+\\.[0-9]MiB\\([0-9]+tx\\)\n");
    std::string strLines;
    int nLines = 0;
    for (auto it = std::sregex_iterator(strLog.begin(), strLog.end(), line); it != std::sregex_iterator(); ++it) {
        const int h = std::stoi((*it)[2]);
        // SetUp connected the genesis block, whose line is also in the log.
        if (h == 0) continue;
        nLines++;
        LOCK(cs_main);
        const CBlockIndex* pindex = chainActive[h];
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ((*it)[1].str(), pindex->GetBlockHash().ToString());
        // Each block here holds only its coinbase, so with the genesis transaction the count at
        // height h is h + 1.
        EXPECT_EQ(std::stoi((*it)[4]), h + 1);
        strLines += strprintf("%d %s %s %d\n", h, (*it)[3].str(), (*it)[5].str(), pindex->nTime);
    }
    EXPECT_EQ(nLines, 200);
    // Recomputes work and date outside the program: the chain starts with work 4295032833 and each
    // block adds 2, so height 1 gives 4295032835 and prints as 32.000022. The script prints only
    // lines that disagree, so empty output means agreement.
    const std::string strBad = RunPython(
        "import sys, math, time\n"
        "for l in sys.stdin:\n"
        "    h, w, d, t = l.split(' ', 1)[0], *l.split()[1:2], ' '.join(l.split()[2:4]), int(l.split()[4])\n"
        "    ok = '%.8g' % math.log2(4295032833 + 2 * int(h)) == w\n"
        "    ok = ok and time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(t)) == d\n"
        "    if not ok: print(l.strip())\n",
        strLines);
    EXPECT_EQ(strBad, "");
}

TEST_F(ActivationTest, BlocksFailingTheirProofOfWorkAreRefusedAtBothEntries)
{
    // The entry points work out a block's hash once and hand it on: the
    // proof of work must still be tested against the block's own hash.
    const CBlock good = Chain(Tip(), 1)[0];
    // Only the nonce changes, so proof of work is the one rule the copy breaks. About half of all
    // hashes meet the regtest target, and the loop soon finds one that does not.
    CBlock bad = good;
    while (CheckProofOfWork(bad.GetHash(), bad.nBits, Params().Consensus())) ++bad.nNonce;
    EXPECT_FALSE(ProcessNewBlock(Params(), Shared(bad), true, nullptr));
    {
        LOCK(cs_main);
        CValidationState state;
        // ProcessNewBlock returns only a bool. Calling AcceptBlock directly gives access to the
        // state and so to the reason; the refused block must also leave no index entry behind.
        EXPECT_FALSE(AcceptBlock(Shared(bad), state, Params(), nullptr, true, nullptr, nullptr));
        EXPECT_EQ(state.GetRejectReason(), "high-hash");
        EXPECT_EQ(mapBlockIndex.count(bad.GetHash()), 0u);
    }
    EXPECT_TRUE(ProcessNewBlock(Params(), Shared(good), true, nullptr));
    EXPECT_EQ(Tip()->GetBlockHash(), good.GetHash());
}

TEST_F(ActivationTest, StorageDecisionForUnrequestedAndRequestedBlocks)
{
    const std::vector<CBlock> main = Chain(Tip(), 3);
    for (const CBlock& block : main) ASSERT_TRUE(ProcessNewBlock(Params(), Shared(block), true, nullptr));
    CBlockIndex* pgenesisLoaded = Tip()->GetAncestor(0);
    // The start time 50 seconds back makes these blocks differ from the main branch, which also
    // starts on the genesis block.
    const std::vector<CBlock> fork = Chain(pgenesisLoaded, 2, static_cast<uint32_t>(GetTime() - 50));

    // A block counts as stored only if its entry carries the data flag; an entry made from the
    // header alone, or no entry at all, gives false.
    auto stored = [](const CBlock& block) {
        LOCK(cs_main);
        const auto it = mapBlockIndex.find(block.GetHash());
        return it != mapBlockIndex.end() && (it->second->nStatus & BLOCK_HAVE_DATA);
    };
    struct Case {
        const char* name;
        const CBlock* pblock;
        bool fRequested;
        bool fStored;
    };
    // fork[0] and fork[1] have less work than the tip at height 3.
    for (const Case& c : {Case{"unrequested, less work", &fork[0], false, false},
                          Case{"requested, less work", &fork[0], true, true},
                          Case{"unrequested child, less work", &fork[1], false, false}}) {
        bool fNew = false;
        // The rows run in order on the same index: fork[0] is first left out and then stored once
        // requested, and it precedes its child. Declining to store a block is no error, so the
        // call returns true in every row.
        EXPECT_TRUE(ProcessNewBlock(Params(), Shared(*c.pblock), c.fRequested, &fNew)) << c.name;
        EXPECT_EQ(stored(*c.pblock), c.fStored) << c.name;
        EXPECT_EQ(fNew, c.fStored) << c.name;
    }

    // An unrequested block more than 288 above the tip is not stored.
    const std::vector<CBlock> far = Chain(Tip(), 290, Tip()->nTime + 1);
    std::vector<CBlockHeader> headers(far.begin(), far.end());
    CValidationState state;
    ASSERT_TRUE(ProcessNewBlockHeaders(headers, state, Params(), nullptr));
    // The tip is at height 3, so far[i] has height 4 + i. far[289] lies at 293, 290 above the tip,
    // and is left out; far[287] lies at 291, exactly 288 above, and is stored. The tip stays at 3
    // because the blocks between are absent.
    EXPECT_TRUE(ProcessNewBlock(Params(), Shared(far[289]), false, nullptr));
    EXPECT_FALSE(stored(far[289]));
    EXPECT_TRUE(ProcessNewBlock(Params(), Shared(far[287]), false, nullptr));
    EXPECT_TRUE(stored(far[287]));
    EXPECT_EQ(Tip()->nHeight, 3);
}

TEST_F(ActivationTest, ReorganisationReturnsTransactionsAndAnInvalidBlockLeavesTheBestValidChain)
{
    // A coin past the pool's coinbase maturity, then its spend on the main branch.
    const std::vector<CBlock> base = Chain(Tip(), 110, static_cast<uint32_t>(GetTime() - 200)); // the spent coin is mature
    for (const CBlock& block : base) ASSERT_TRUE(ProcessNewBlock(Params(), Shared(block), true, nullptr));
    CBlockIndex* pfork = Tip();
    BlockContents contents;
    // Spends the coinbase of height 1 in a block at height 111 and leaves one coin of its 50 as
    // fee.
    contents.vtx = {SpendTrueScriptHash(COutPoint(base[0].vtx[0]->GetHash(), 0), 49 * PELLARDS_PER_COIN,
                                        TrueScriptHash())};
    const CBlock spend = BuildBlock<CBlock>(BlockParent::Of(pfork), contents);
    ASSERT_TRUE(ProcessNewBlock(Params(), Shared(spend), true, nullptr));
    ASSERT_EQ(Tip()->GetBlockHash(), spend.GetHash());

    std::vector<std::pair<uint256, int>> vSync;
    GetMainSignals().SyncTransaction.connect([&](const CTransaction& tx, const CBlockIndex* pindex, int pos) {
        // Pool removals are announced with no block; the disconnected block's own go with the new tip.
        if (pos == -1 && pindex != nullptr) {
            // A disconnected transaction is announced with the entry that becomes the tip, here
            // the parent of the block taken off.
            EXPECT_EQ(pindex, pfork);
            vSync.emplace_back(tx.GetHash(), pos);
        }
    });
    // Two blocks outweigh the single spend block, so the second one triggers the switch. The spend
    // is not in this branch and its coin lies below the fork, so it can return to the pool.
    const std::vector<CBlock> branch = Chain(pfork, 2, static_cast<uint32_t>(GetTime() - 80));
    for (const CBlock& block : branch) ASSERT_TRUE(ProcessNewBlock(Params(), Shared(block), true, nullptr));
    EXPECT_EQ(Tip()->GetBlockHash(), branch[1].GetHash());
    EXPECT_TRUE(mempool.exists(spend.vtx[1]->GetHash()));
    // The disconnected block held a coinbase and the spend, announced in block order, so the spend
    // is the second entry.
    ASSERT_EQ(vSync.size(), 2u);
    EXPECT_EQ(vSync[1].first, spend.vtx[1]->GetHash());
    // The next switch takes off branch[1], whose parent is branch[0] and not pfork, so the check
    // inside the slot would no longer hold.
    GetMainSignals().SyncTransaction.disconnect_all_slots();

    // A longer branch from the fork whose second block spends a missing coin.
    BlockParent parent = BlockParent::Of(pfork);
    std::vector<CBlock> bad;
    for (int i = 0; i < 4; i++) {
        BlockContents c;
        c.nTime = static_cast<uint32_t>(GetTime() - 60 + i);
        // The outpoint names a transaction that does not exist. The block is well formed by
        // itself, so the error appears only when it is connected to the coins.
        if (i == 1) c.vtx = {SpendTrueScriptHash(COutPoint(uint256S("01"), 0), PELLARDS_PER_COIN, TrueScriptHash())};
        bad.push_back(BuildBlock<CBlock>(parent, c));
        parent = BlockParent::Of(bad.back(), parent.nHeight + 1);
    }
    std::vector<CBlockHeader> headers(bad.begin(), bad.end());
    CValidationState state;
    ASSERT_TRUE(ProcessNewBlockHeaders(headers, state, Params(), nullptr));
    // The blocks sit at heights 111 to 114 against a tip at 112. bad[0] alone has too little work,
    // and bad[2] and bad[3] cannot connect while bad[1] is absent.
    for (size_t i : {0, 2, 3}) EXPECT_TRUE(ProcessNewBlock(Params(), Shared(bad[i]), true, nullptr));
    // This block completes the heavier branch and starts the switch, which then fails on it. The
    // return value is still true: a block that proves invalid while connecting is reported through
    // its status, not by this call.
    EXPECT_TRUE(ProcessNewBlock(Params(), Shared(bad[1]), true, nullptr));

    LOCK(cs_main);
    const CBlockIndex* pbad0 = mapBlockIndex[bad[0].GetHash()];
    const CBlockIndex* pbad1 = mapBlockIndex[bad[1].GetHash()];
    // Undo data is written when a block is connected, so it shows that bad[0] was on the active
    // chain for a moment before the node went back to branch[1].
    EXPECT_TRUE(pbad0->nStatus & BLOCK_HAVE_UNDO);
    EXPECT_FALSE(pbad0->nStatus & BLOCK_FAILED_MASK);
    EXPECT_EQ(pbad1->nStatus & BLOCK_FAILED_MASK, BLOCK_FAILED_VALID);
    EXPECT_EQ(mapBlockIndex[bad[2].GetHash()]->nStatus & BLOCK_FAILED_MASK, BLOCK_FAILED_CHILD);
    EXPECT_EQ(mapBlockIndex[bad[3].GetHash()]->nStatus & BLOCK_FAILED_MASK, BLOCK_FAILED_CHILD);
    EXPECT_EQ(chainActive.Tip()->GetBlockHash(), branch[1].GetHash());
    EXPECT_THAT(LogText(), HasSubstr("InvalidChainFound: invalid block=" + bad[1].GetHash().ToString()));
}

TEST_F(ActivationTest, UnknownVersionsWarnOnceAndUnknownRulesLockInThenActivate)
{
    const std::string strAlertFile = (GetDataDir() / "alert.txt").string();
    ForceSetArg("-alertnotify", "echo %s %s > " + strAlertFile);
    int nAlerts = 0;
    uiInterface.NotifyAlertChanged.connect([&] { nAlerts++; });
    const int32_t BIT5 = 0x20000020;

    // Heights 1-50 carry the unknown bit: at height 99 the last 100 blocks hold 50 of them.
    Extend(99, [&](int h) { return h <= 50 ? BIT5 : 0x20000000; }, static_cast<uint32_t>(GetTime() - 1000));
    // Exactly half of the last 100 blocks is enough for a note in the log but not for the status
    // bar, which needs more than 50.
    EXPECT_THAT(TipLine(99), ::testing::EndsWith(" warning='50 of last 100 blocks have unexpected version'"));
    EXPECT_EQ(GetWarnings("statusbar"), "");
    EXPECT_EQ(nAlerts, 0);

    // A 51st.
    Extend(1, [&](int) { return BIT5; });
    const std::string strUnknown =
        "Warning: Unknown block versions being mined! It's possible unknown rules are in effect";
    EXPECT_EQ(GetWarnings("statusbar"), strUnknown);
    EXPECT_EQ(nAlerts, 1);
    std::string strAlert;
    // The command runs apart from the test, so the file may appear late; this waits up to 500
    // times 10 milliseconds, five seconds in all.
    for (int i = 0; i < 500 && strAlert.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        strAlert = ReadFile(strAlertFile);
    }
    // The message reaches the command without its exclamation mark and apostrophe, and each of the
    // two %s takes the whole text.
    const std::string strQuoted = "Warning: Unknown block versions being mined Its possible unknown rules are in effect";
    EXPECT_EQ(strAlert, strQuoted + " " + strQuoted + "\n");

    // 108 of the 144 blocks of heights 144-287 signal the bit: locked in from the tip at 287,
    // active from the tip at 431.
    Extend(331, [&](int h) { return h >= 144 && h < 144 + 108 ? BIT5 : 0x20000000; });
    EXPECT_THAT(TipLine(143), ::testing::Not(HasSubstr("about to activate")));
    // The comma shows a second warning on the same line: the signalling blocks of heights 188-251
    // are still among the last 100. By height 430 they have left that range, so the line there
    // ends after the first warning.
    EXPECT_THAT(TipLine(287), HasSubstr(" warning='unknown new rules are about to activate (versionbit 5), "));
    EXPECT_THAT(TipLine(430),
                ::testing::EndsWith(" warning='unknown new rules are about to activate (versionbit 5)'"));
    EXPECT_THAT(TipLine(431), ::testing::Not(HasSubstr("warning=")));
    EXPECT_EQ(GetWarnings("statusbar"), "Warning: unknown new rules activated (versionbit 5)");
    // Only the first alert of the process runs the command.
    EXPECT_EQ(nAlerts, 1);
    EXPECT_EQ(ReadFile(strAlertFile), strQuoted + " " + strQuoted + "\n");
}

TEST_F(ActivationTest, WarningsAreSetWhileTheLogGoesNowhere)
{
    // Counting versions and raising the warning must not depend on whether the log line is
    // written. All 51 blocks carry the bit, one more than the 50 that are tolerated.
    fPrintToDebugLog = false;
    const int32_t BIT5 = 0x20000020;
    Extend(51, [&](int) { return BIT5; }, static_cast<uint32_t>(GetTime() - 1000));
    fPrintToDebugLog = true;
    EXPECT_EQ(GetWarnings("statusbar"),
              "Warning: Unknown block versions being mined! It's possible unknown rules are in effect");
    EXPECT_THAT(LogText(), Not(HasSubstr(" height=1 version=")));
    EXPECT_THAT(LogText(), Not(HasSubstr(" height=51 version=")));
    // The next line is whole and stamped.
    Extend(1, [&](int) { return BIT5; });
    EXPECT_THAT(TipLine(52), ::testing::EndsWith(" warning='52 of last 100 blocks have unexpected version'"));
    const std::string strLog = LogText();
    // Goes back to the newline before the match, or to position 0 if there is none, since npos + 1
    // wraps to zero. The date and time take 19 characters, and the 21 after them are the start of
    // the message.
    const size_t nLine = strLog.rfind('\n', strLog.find(" height=52 version=")) + 1;
    EXPECT_EQ(strLog.substr(nLine + 19, 21), " UpdateTip: new best=") << strLog.substr(nLine, 60);
}

TEST_F(ActivationTest, InvalidChainMoreThanSixTipProofsAheadWarnsAndRepeatsTheForkAlert)
{
    int nAlerts = 0;
    uiInterface.NotifyAlertChanged.connect([&] { nAlerts++; });
    Extend(10, [](int) { return 0x20000000; }, static_cast<uint32_t>(GetTime() - 1000));

    // A valid fork of 8 headers on block 2 is large: it is recorded, alerted once.
    CBlockIndex* pbase = Tip()->GetAncestor(2);
    // Eight headers on block 2 reach height 10, level with the tip. They are only indexed, so the
    // fork check is called by hand below.
    const std::vector<CBlockIndex*> fork = Headers(pbase, 8, 1000);
    {
        LOCK(cs_main);
        CheckForkWarningConditionsOnNewFork(fork.back());
        EXPECT_EQ(pindexBestForkTip, fork.back());
        EXPECT_EQ(pindexBestForkBase, pbase);
    }
    EXPECT_TRUE(GetfLargeWorkForkFound());
    EXPECT_EQ(nAlerts, 1);
    EXPECT_THAT(LogText(), HasSubstr("CheckForkWarningConditions: Warning: Large valid fork found\n"
                                     "  forking the chain at height 2 (" +
                                     pbase->GetBlockHash().ToString() + ")\n  lasting to height 10 ("));

    // 72 blocks above the fork tip it is old: dropped, the flag cleared, the base kept.
    Extend(71, [](int) { return 0x20000000; });
    {
        LOCK(cs_main);
        // At 81 the tip is 71 above the fork tip at height 10, one block short of the limit; the
        // next block makes it 72.
        EXPECT_EQ(chainActive.Height(), 81);
        EXPECT_NE(pindexBestForkTip, nullptr);
    }
    EXPECT_TRUE(GetfLargeWorkForkFound());
    Extend(1, [](int) { return 0x20000000; });
    {
        LOCK(cs_main);
        EXPECT_EQ(pindexBestForkTip, nullptr);
        EXPECT_EQ(pindexBestForkBase, pbase);
    }
    EXPECT_FALSE(GetfLargeWorkForkFound());
    EXPECT_EQ(nAlerts, 1);

    // An invalid chain exactly 6 tip proofs ahead raises nothing.
    const std::vector<CBlockIndex*> invalid = Headers(Tip(), 7, 2000);
    {
        LOCK(cs_main);
        // The tip is at 82, so invalid[5] at height 88 is six blocks ahead. The comparison is
        // strict, and only invalid[6] at 89, seven ahead, passes it.
        InvalidChainFound(invalid[5]);
    }
    EXPECT_FALSE(GetfLargeWorkInvalidChainFound());
    EXPECT_EQ(nAlerts, 1);
    EXPECT_THAT(LogText(), ::testing::Not(HasSubstr("Found invalid chain")));

    // One block more: the invalid-chain warning, and the fork alert again, since the
    // recorded base remains and only a valid fork sets the fork flag; it repeats at
    // every evaluation while the condition holds.
    {
        LOCK(cs_main);
        InvalidChainFound(invalid[6]);
    }
    EXPECT_TRUE(GetfLargeWorkInvalidChainFound());
    EXPECT_FALSE(GetfLargeWorkForkFound());
    EXPECT_EQ(nAlerts, 2);
    EXPECT_THAT(LogText(), HasSubstr("CheckForkWarningConditions: Warning: Found invalid chain at least ~6 blocks "
                                     "longer than our best chain.\nChain state database corruption likely.\n"));
    {
        LOCK(cs_main);
        CheckForkWarningConditions();
    }
    EXPECT_EQ(nAlerts, 3);

    // The tip catches up one block: the next evaluation clears the flag.
    Extend(1, [](int) { return 0x20000000; });
    // The tip is now at 83, so the invalid chain at 89 leads by six again, which is no longer more
    // than six.
    EXPECT_FALSE(GetfLargeWorkInvalidChainFound());
    EXPECT_EQ(nAlerts, 3);
}

} // namespace
