// genchain: writes a regtest data directory through the node's own code, for
// tests and benchmarks that need a long chain across the layout boundaries.
//
//   genchain -datadir=<dir> -height=<N> [-tip=<H>] [-copyat=<C> -copydir=<dir2>] [-miniblocks=<K>]
//            [-walletkey=<64 hex digits>] [-snapshot=<S> ... -snapshotdir=<dir3>]
//   genchain -datadir=<dir> -from=<ready dir> -height=<N> [-miniblocks=<K>] [-walletkey=<64 hex digits>]
//
// Blocks 1..H (H = N by default) go through the block entry point, H+1..N are
// only stored and indexed (requested); then everything is flushed. Coinbases
// pay 50 coins to the script hash of OP_TRUE; when the chain is long enough,
// each of the last 2,000 blocks also spends four coinbases of the first 8,000
// heights. With -copyat, the chain state of a full flush at height C (at most
// H) is copied into <dir2>, which gets the final "blocks" folder at the end:
// a directory whose chain state lags its stored blocks. With -miniblocks, each
// of the last K blocks lists one mini block built on the block below it, which
// goes through the mini-block entry point just before the listing block (the
// entry point activates the chain, so every block is then connected: no -tip);
// each mini block carries the list "Empty". With -from, the regtest folder of
// a ready directory (one this program wrote) is copied in and its chain is
// continued, without spends, to height N, with the transaction index on for
// the new blocks. With -walletkey (the 32 secret bytes in order), the coinbases
// of the wallet heights (test::GenChainBlocks) and of every mini block also pay
// 1 TVN to the key hash of the key's compressed public key, and the block 150
// above each wallet height spends that payment. With -snapshot (repeatable,
// each at most H), the chain is flushed whole at height S and its blocks and
// chain state are copied to <dir3>/<S>/regtest: a node started on that copy
// has its tip at S. No debug log is written.
#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/heapsettings.h"
#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "script/key.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "tools/copytree.h"
#include "tools/genchain.h"
#include "util/blockbuilder.h"
#include "validation/validation.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::unique_ptr<CCoinsViewDB> pcoinsdb;

void OpenChainState()
{
    pcoinsdb.reset(new CCoinsViewDB(8 << 20));
    pcoinsTip = new CCoinsViewCache(pcoinsdb.get());
}

void CloseChainState()
{
    delete pcoinsTip;
    pcoinsTip = nullptr;
    pcoinsdb.reset();
}

bool Flush()
{
    CValidationState state;
    return FlushStateToDisk(state, FlushStateMode::ALWAYS);
}


/** Hands the block over (it is moved, not copied). */
template <typename Block>
bool Submit(Block&& block, bool fConnect)
{
    auto pblock = std::make_shared<const Block>(std::move(block));
    if (fConnect) {
        if constexpr (std::is_same<Block, CBlock3>::value)
            return ProcessNewBlock(Params(), pblock, true, nullptr, false);
        else
            return ProcessNewBlock(Params(), pblock, true, nullptr);
    }
    LOCK(cs_main);
    CValidationState state;
    return AcceptBlock(pblock, state, Params(), nullptr, true, nullptr, nullptr);
}

/** The mini block that the block on top of parent will list: built on parent
 *  (a third-layout block), taken through the mini-block entry point, and
 *  named in the listing block's contents. */
bool AddMiniBlock(const test::GenChainBlocks& blocks, test::BlockContents& contents)
{
    const test::BlockParent& parent = blocks.Parent();
    test::BlockContents mini;
    mini.vCoinbaseOut = blocks.MiniCoinbaseOut();
    mini.strMiniBlocks = "Empty";
    const CBlock3 block = test::BuildBlock<CBlock3>(parent, mini);
    if (!ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(block))) return false;
    contents.strMiniBlocks = block.GetHash().GetHex();
    return true;
}

void OpenBlockTrees()
{
    pblocktree = new CBlockTreeDB(8 << 20, false, false, "index");
    pminiblocktree = new CBlockTreeDB(1 << 20, false, false, "miniindex");
}

/** Closes the block trees compacted: every test and node that opens a copy
 *  would otherwise merge the same young tables again. */
void CloseBlockTrees()
{
    pblocktree->Compact();
    pminiblocktree->Compact();
    delete pblocktree;
    pblocktree = nullptr;
    delete pminiblocktree;
    pminiblocktree = nullptr;
}

/** Copies the flushed data directory's blocks and chain state to target,
 *  with every database closed meanwhile. */
bool Snapshot(const fs::path& dataDir, const fs::path& target)
{
    if (!Flush()) return false;
    CloseChainState();
    CloseBlockTrees();
    test::CopyPrivateTree(dataDir / "blocks", target / "blocks");
    test::CopyPrivateTree(dataDir / "chainstate", target / "chainstate");
    OpenBlockTrees();
    OpenChainState();
    return true;
}

int Run(int argc, char* argv[])
{
    ::umask(077);
    // The allocator's settings of the node's own start-up.
    SetupHeapSettings();
    ParseParameters(argc, argv);
    SelectParams(CBaseChainParams::REGTEST);
    fPrintToDebugLog = false;
    const int nHeight = static_cast<int>(GetArg("-height", 0));
    const int nTip = static_cast<int>(GetArg("-tip", nHeight));
    const int nCopyAt = static_cast<int>(GetArg("-copyat", -1));
    const fs::path copyDir = GetArg("-copydir", "");
    const int nMiniBlocks = static_cast<int>(GetArg("-miniblocks", 0));
    const fs::path fromDir = GetArg("-from", "");
    const std::string strWalletKey = GetArg("-walletkey", "");
    const fs::path snapshotDir = GetArg("-snapshotdir", "");
    std::set<int> setSnapshots;
    bool fSnapshotsOk = true;
    if (mapMultiArgs.count("-snapshot")) {
        for (const std::string& strSnapshot : mapMultiArgs.at("-snapshot")) {
            const int nSnapshot = atoi(strSnapshot);
            fSnapshotsOk &= nSnapshot >= 1 && nSnapshot <= nTip && std::to_string(nSnapshot) == strSnapshot;
            setSnapshots.insert(nSnapshot);
        }
        fSnapshotsOk &= !snapshotDir.empty();
    }
    if (!fSnapshotsOk || (!strWalletKey.empty() && (strWalletKey.size() != 64 || !IsHex(strWalletKey))) ||
        GetArg("-datadir", "").empty() || nHeight < 1 || nTip < 0 || nTip > nHeight ||
        (nCopyAt >= 0 && (copyDir.empty() || nCopyAt > nTip)) || nMiniBlocks < 0 ||
        (!fromDir.empty() && (nTip != nHeight || nCopyAt >= 0)) ||
        (nMiniBlocks > 0 && (GetBlockLayout(nHeight - nMiniBlocks) != BlockLayout::BLOCK3 || nTip != nHeight))) {
        std::fprintf(stderr, "usage: genchain -datadir=<dir> -height=<N> [-tip=<H>] [-copyat=<C> -copydir=<dir>] "
                             "[-miniblocks=<K>, without -tip, the block below the first listing one of the third layout]\n"
                             "       genchain -datadir=<dir> -from=<ready dir> -height=<N> [-miniblocks=<K>]\n"
                             "       -walletkey=<64 hex digits>, -snapshot=<S at most H> ... -snapshotdir=<dir> "
                             "with either form\n");
        return 1;
    }
    fs::create_directories(GetArg("-datadir", ""));
    const fs::path dataDir = GetDataDir(true);
    if (fs::exists(dataDir / "blocks")) {
        std::fprintf(stderr, "genchain: %s already holds blocks\n", dataDir.string().c_str());
        return 1;
    }
    if (!fromDir.empty()) {
        test::CopyPrivateTree(fromDir / "regtest" / "blocks", dataDir / "blocks");
        test::CopyPrivateTree(fromDir / "regtest" / "chainstate", dataDir / "chainstate");
    }

    // Nothing but this program touches the block files while it runs.
    const CBlockFileScope blockFiles;
    // The run counts as initial download throughout: no per-block version-bit walk.
    nMaxTipAge = 0;
    nCoinCacheUsage = size_t{1} << 30;
    nScriptCheckThreads = 0;
    fCheckBlockIndex = false;
    OpenBlockTrees();
    OpenChainState();
    if (!LoadBlockIndex(Params()) || !InitBlockIndex(Params())) {
        std::fprintf(stderr, "genchain: cannot initialise the block index\n");
        return 1;
    }
    CValidationState state;
    if (!ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>())) return 1;
    const CBlockIndex* pfromTip = nullptr;
    if (!fromDir.empty()) {
        LOCK(cs_main);
        pfromTip = chainActive.Tip();
        if (pfromTip == nullptr || pfromTip->nHeight >= nHeight ||
            (nMiniBlocks > 0 && nHeight - nMiniBlocks < pfromTip->nHeight)) {
            std::fprintf(stderr, "genchain: the chain of %s does not end below the new blocks\n",
                         fromDir.string().c_str());
            return 1;
        }
        fTxIndex = true;
        if (!pblocktree->WriteFlag("txindex", true) || !pminiblocktree->WriteFlag("txindex", true)) return 1;
    }

    test::GenChainBlocks blocks = pfromTip ? test::GenChainBlocks(nHeight, test::BlockParent::Of(pfromTip))
                                           : test::GenChainBlocks(nHeight);
    std::unique_ptr<ECCVerifyHandle> pverify;
    if (!strWalletKey.empty()) {
        ECC_Start();
        pverify = std::make_unique<ECCVerifyHandle>();
        const std::vector<unsigned char> vchSecret = ParseHex(strWalletKey);
        CKey key;
        key.Set(vchSecret.begin(), vchSecret.end(), true);
        if (!key.IsValid()) {
            std::fprintf(stderr, "genchain: -walletkey is not a valid secret\n");
            return 1;
        }
        blocks.SetWalletKey(key);
    }
    while (blocks.NextHeight() <= nHeight) {
        const int h = blocks.NextHeight();
        test::BlockContents contents = blocks.NextContents();
        if (h > nHeight - nMiniBlocks && !AddMiniBlock(blocks, contents)) {
            std::fprintf(stderr, "genchain: the mini block listed at %d refused\n", h);
            return 1;
        }
        test::AnyBlock block = blocks.Next(contents);
        const bool fConnect = h <= nTip;
        const bool fOk = std::visit([&](auto& b) { return Submit(std::move(b), fConnect); }, block);
        if (!fOk) {
            std::fprintf(stderr, "genchain: block %d refused\n", h);
            return 1;
        }
        if (h == nCopyAt) {
            if (!Flush()) return 1;
            CloseChainState();
            test::CopyPrivateTree(dataDir / "chainstate", copyDir / "regtest" / "chainstate");
            OpenChainState();
        }
        if (setSnapshots.count(h) && !Snapshot(dataDir, snapshotDir / std::to_string(h) / "regtest")) return 1;
    }
    if (!Flush()) return 1;
    CloseChainState();
    CloseBlockTrees();
    if (nCopyAt >= 0) test::CopyPrivateTree(dataDir / "blocks", copyDir / "regtest" / "blocks");
    UnloadBlockIndex();
    if (pverify) {
        pverify.reset();
        ECC_Stop();
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    return Run(argc, argv);
}
