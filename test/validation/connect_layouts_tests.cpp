// Connecting blocks of the three layouts: the transaction positions of the
// index (checked against python3's parse of the block bytes), the count-size
// log line of the later layouts, and the coinbase id each layout announces.
// The announced ids live for the whole process, so that test reruns itself
// in a fresh process.
#include "connect_env.h"

#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "types/arith_uint256.h"
#include "support/oracle.h"
#include "util/indextree.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace test;

namespace {

const char* const CHILD_ENV = "TAVRIN_TEST_LAYOUTS_CHILD";

/** Offsets of the transactions from the end of the header: "<txid> <offset>" lines. */
const char* const PY_BLOCK = R"PY(
import hashlib, sys
layout, hexblock = sys.stdin.read().split()
b = bytes.fromhex(hexblock)

def compact(p):
    c = b[p]
    if c < 253: return c, p + 1
    w = {253: 2, 254: 4, 255: 8}[c]
    return int.from_bytes(b[p + 1:p + 1 + w], 'little'), p + 1 + w

def string(p):
    n, p = compact(p)
    return p + n

p = 80
for _ in range(int(layout) - 1): p = string(p)
ntx, p = compact(p)
for _ in range(ntx):
    start = p
    p += 4
    nin, p = compact(p)
    for _ in range(nin):
        p += 36
        p = string(p)
        p += 4
    nout, p = compact(p)
    for _ in range(nout):
        p += 8
        p = string(p)
    p += 4
    txid = hashlib.sha256(hashlib.sha256(b[start:p]).digest()).digest()[::-1].hex()
    print(txid, start - 80)
assert p == len(b)
)PY";

class ConnectLayoutsTest : public ConnectTest
{
protected:
    /** A block of the layout on parent: a coinbase and two chained spends of
     *  a coin that the view is given. */
    template <typename Block>
    Block Build(const CBlockIndex* pparent, CCoinsViewCache& view)
    {
        const uint256 hashCoin = ArithToUint256(arith_uint256(static_cast<uint64_t>(pparent->nHeight) + 1000));
        CCoinsModifier coin = view.ModifyNewCoins(hashCoin, false);
        coin->vout = {CTxOut(50 * PELLARDS_PER_COIN, TrueScript())};
        coin->nHeight = 1;
        coin->nVersion = 1;
        BlockContents contents;
        contents.strCertificate = "0123456789";
        contents.strMiniBlocks = "none";
        const CMutableTransaction tx1 = SpendTrue(COutPoint(hashCoin, 0), 49 * PELLARDS_PER_COIN, TrueScript());
        contents.vtx = {tx1, SpendTrue(COutPoint(tx1.GetHash(), 0), 48 * PELLARDS_PER_COIN, TrueScript())};
        return BuildBlock<Block>(BlockParent::Of(pparent), contents);
    }

    /** Stores and connects the block on a view over the coins tip moved to
     *  its parent; the view is dropped. */
    template <typename Block>
    CBlockIndex* StoreAndConnect(const CBlockIndex* pparent)
    {
        LOCK(cs_main);
        CCoinsViewCache view(pcoinsTip);
        view.SetBestBlock(pparent->GetBlockHash());
        const Block block = Build<Block>(pparent, view);
        CBlockIndex* pindex = Store(block);
        CValidationState state;
        EXPECT_TRUE(ConnectBlock(block, state, pindex, view, Params())) << FormatStateMessage(state);
        vHex.push_back(HexStr(Serialized(block)));
        vTxids.clear();
        for (const SharedTransaction& tx : block.vtx) vTxids.push_back(tx->GetHash());
        return pindex;
    }

    template <typename Block>
    static std::string Serialized(const Block& block)
    {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << block;
        return std::string(ss.begin(), ss.end());
    }

    std::vector<std::string> vHex;
    std::vector<uint256> vTxids;
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) n++;
    return n;
}

} // namespace

TEST_F(ConnectLayoutsTest, TransactionPositionsAndCountLinePerLayout)
{
    // Only the parents are entered in the block map, which is faster to
    // fill than all of the tree, and taken out again before the tree goes.
    IndexTree tree;
    tree.Extend(nullptr, 305530);
    const auto& entries = tree.Entries();
    struct ParentsInMap {
        std::vector<uint256> vHashes;
        ~ParentsInMap()
        {
            LOCK(cs_main);
            for (const uint256& hash : vHashes) mapBlockIndex.erase(hash);
        }
    } parents;
    const std::string strLine = "ConnectBlock - GetSizeOfCompactSize(1)\n";
    fTxIndex = true;

    struct Case {
        int nLayout;
        int nParentHeight;
        size_t nLines;
    };
    for (const Case& c : {Case{1, 1000, 0}, Case{2, BLOCK2_START_HEIGHT - 1, 1}, Case{3, BLOCK3_START_HEIGHT - 1, 2}}) {
        SCOPED_TRACE(c.nLayout);
        CBlockIndex* pparent = entries[c.nParentHeight].get();
        {
            LOCK(cs_main);
            mapBlockIndex.emplace(pparent->GetBlockHash(), pparent);
            parents.vHashes.push_back(pparent->GetBlockHash());
        }
        CBlockIndex* pindex = c.nLayout == 1   ? StoreAndConnect<CBlock>(pparent)
                              : c.nLayout == 2 ? StoreAndConnect<CBlock2>(pparent)
                                               : StoreAndConnect<CBlock3>(pparent);
        EXPECT_EQ(Count(LogText(), strLine), c.nLines);

        std::string strIndex;
        for (const uint256& txid : vTxids) {
            CDiskTxPos pos;
            ASSERT_TRUE(pblocktree->ReadTxIndex(txid, pos));
            EXPECT_EQ(pos.nFile, pindex->nFile);
            EXPECT_EQ(pos.nPos, pindex->nDataPos);
            strIndex += strprintf("%s %u\n", txid.ToString(), pos.nTxByteOffset);
        }
        EXPECT_EQ(strIndex, RunPython(PY_BLOCK, strprintf("%d %s", c.nLayout, vHex.back())));
        if (c.nLayout == 3) {
            // An 11-byte certificate, a 5-byte list and the one-byte count.
            CDiskTxPos pos;
            ASSERT_TRUE(pblocktree->ReadTxIndex(vTxids[0], pos));
            EXPECT_EQ(pos.nTxByteOffset, 17u);
        }
    }
    fTxIndex = false;
}

TEST_F(ConnectLayoutsTest, UpdatedTransactionPerLayout)
{
    if (!std::getenv(CHILD_ENV)) {
        // Rerun this test alone in a fresh process, where no layout has connected a block yet.
        const std::string strFilter = "--gtest_filter=ConnectLayoutsTest.UpdatedTransactionPerLayout";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv(CHILD_ENV, "1", 1);
            execl("/proc/self/exe", "child", strFilter.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }

    std::vector<uint256> vAnnounced;
    GetMainSignals().UpdatedTransaction.connect([&](const uint256& hash) { vAnnounced.push_back(hash); });
    IndexTree tree(true);
    tree.Extend(nullptr, 10);
    const CBlockIndex* pparent = tree.Entries().back().get();
    std::vector<uint256> vCoinbase;
    auto connect = [&](auto layout) {
        StoreAndConnect<decltype(layout)>(pparent);
        vCoinbase.push_back(vTxids[0]);
    };
    connect(CBlock());
    connect(CBlock3());
    connect(CBlock2());
    connect(CBlock());
    connect(CBlock2());
    connect(CBlock3());
    GetMainSignals().UpdatedTransaction.disconnect_all_slots();
    EXPECT_EQ(vAnnounced, std::vector<uint256>({uint256(), uint256(), uint256(), vCoinbase[0], vCoinbase[2], vCoinbase[1]}));
}
