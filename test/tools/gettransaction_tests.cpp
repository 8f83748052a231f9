// Transaction lookup on a copy of the long chain: the memory pool first, the
// mini-block then the full-block transaction index, and the slow path through
// the block at the height of a transaction's unspent outputs, each block read
// in the layout of its own height, with the mini blocks a block lists.
#include "tools/mini_chain_fixture.h"

#include "base/clientversion.h"
#include "base/serialize.h"
#include "storage/txdb.h"
#include "support/oracle.h"

#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;
using namespace test;

class GetTransactionTest : public MiniChainFixtureTest
{
protected:
    /** GetTransaction with the slow path; hashBlock starts as the sentinel. */
    static bool Lookup(const uint256& txid, SharedTransaction& tx, uint256& hashBlock)
    {
        return GetTransaction(txid, tx, Params().Consensus(), hashBlock, true);
    }
};

const uint256 SENTINEL = uint256S("5e47");

TEST_F(GetTransactionTest, PoolIndexesAndStoredBlocksOfEveryLayout)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    fTxIndex = true;
    const CBlockIndex* pindexParent = Tip(); // 305,530, list "none"

    // A mini block applied while the tip lists nothing.
    const CBlock3 miniUnlisted = BuildMiniBlock(pindexParent, {SpendCoinbaseAt(9000)});
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(miniUnlisted)));

    // A mini block that the next full block lists, applied once that block is the tip.
    const CBlock3 mini = BuildMiniBlock(pindexParent, {SpendCoinbaseAt(9001), SpendCoinbaseAt(9002)});
    const CBlock3 listing = BuildOnTip(CoinbaseOnTip(), "00|" + mini.GetHash().GetHex());
    ASSERT_TRUE(ProcessNewBlock(Params(), std::make_shared<const CBlock3>(listing), true, nullptr, false));
    ASSERT_EQ(Tip()->GetBlockHash(), listing.GetHash());
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(mini)));
    ASSERT_TRUE(UnspentCoins(mini.vtx[1]->GetHash()) != nullptr);

    // A transaction only in the pool.
    CValidationState statePool;
    const SharedTransaction poolTx = MakeSharedTransaction(SpendCoinbaseAt(9003));
    {
        LOCK(cs_main);
        ASSERT_TRUE(AcceptToMemoryPool(mempool, statePool, poolTx, false, nullptr)) << FormatStateMessage(statePool);
    }

    SharedTransaction tx;
    uint256 hashBlock = SENTINEL;
    ASSERT_TRUE(Lookup(poolTx->GetHash(), tx, hashBlock));
    EXPECT_EQ(tx->GetHash(), poolTx->GetHash());
    EXPECT_EQ(hashBlock, SENTINEL);

    {
        SCOPED_TRACE("with the transaction index");
        const uintmax_t nLogBefore = LogSize();
        for (size_t i = 0; i < mini.vtx.size(); i++) {
            hashBlock = SENTINEL;
            ASSERT_TRUE(Lookup(mini.vtx[i]->GetHash(), tx, hashBlock)) << i;
            EXPECT_EQ(tx->GetHash(), mini.vtx[i]->GetHash());
            EXPECT_EQ(hashBlock, mini.GetHash());
        }
        hashBlock = SENTINEL;
        ASSERT_TRUE(Lookup(listing.vtx[0]->GetHash(), tx, hashBlock));
        EXPECT_EQ(hashBlock, listing.GetHash());
        const std::string strLog = LogSince(nLogBefore);
        EXPECT_THAT(strLog, HasSubstr("GetTransaction fTxIndex=True\n"));
        EXPECT_THAT(strLog, HasSubstr("GetTransaction: pminiblocktree header(" + mini.GetHash().ToString() + ")\n"));
        EXPECT_THAT(strLog, HasSubstr("GetTransaction: pblocktree header(" + listing.GetHash().ToString() + ")\n"));

        // The mini records point past the header, both strings and the count:
        // python reads the strings and the count itself and hashes the bytes
        // of each transaction where its record points.
        std::string strInput;
        for (const SharedTransaction& ptx : mini.vtx) {
            CDiskTxPos pos;
            CDiskTxPos posFull;
            EXPECT_FALSE(pblocktree->ReadTxIndex(ptx->GetHash(), posFull));
            ASSERT_TRUE(pminiblocktree->ReadTxIndex(ptx->GetHash(), pos));
            strInput += GetBlockPosFilename(pos, "blk").string() + " " + std::to_string(pos.nPos) + " " +
                        std::to_string(pos.nTxByteOffset) + " " +
                        std::to_string(GetSerializeSize(*ptx, STREAM_DISK, CLIENT_VERSION)) + "\n";
        }
        EXPECT_EQ(RunPython(R"PY(
import hashlib, sys
def compact(b, i):
    n = b[i]
    if n < 253: return n, i + 1
    w = {253: 2, 254: 4, 255: 8}[n]
    return int.from_bytes(b[i + 1:i + 1 + w], 'little'), i + 1 + w
first = None
for line in sys.stdin:
    path, pos, off, size = line.split()
    pos, off, size = int(pos), int(off), int(size)
    data = open(path, 'rb').read()
    i = pos + 80
    for _ in range(2):
        n, i = compact(data, i)
        i += n
    count, i = compact(data, i)
    if first is None:
        first = off
        print('first', off == i - pos - 80, 'count', count)
    raw = data[pos + 80 + off:pos + 80 + off + size]
    print(hashlib.sha256(hashlib.sha256(raw).digest()).digest()[::-1].hex())
)PY",
                            strInput),
                  "first True count 2\n" + mini.vtx[0]->GetHash().GetHex() + "\n" + mini.vtx[1]->GetHash().GetHex() +
                      "\n");
    }

    fTxIndex = false;
    {
        SCOPED_TRACE("without the transaction index");
        const uintmax_t nLogBefore = LogSize();
        struct Case {
            const char* name;
            uint256 txid;
            bool fFound;
            uint256 hashBlock;
        };
        const Case cases[] = {
            {"CBlock coinbase at 218,018", CoinbaseAt(218018)->GetHash(), true, AtHeight(218018)->GetBlockHash()},
            {"CBlock2 coinbase at 218,019", CoinbaseAt(218019)->GetHash(), true, AtHeight(218019)->GetBlockHash()},
            {"listed mini block's transaction", mini.vtx[1]->GetHash(), true, listing.GetHash()},
            {"mini block under a list of none", miniUnlisted.vtx[0]->GetHash(), false, SENTINEL},
            {"spent-out coinbase at 1", CoinbaseAt(1)->GetHash(), false, SENTINEL},
            {"unknown id", uint256S("1d"), false, SENTINEL},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            tx = nullptr;
            hashBlock = SENTINEL;
            EXPECT_EQ(Lookup(c.txid, tx, hashBlock), c.fFound);
            EXPECT_EQ(hashBlock, c.hashBlock);
            if (c.fFound) {
                ASSERT_TRUE(tx != nullptr);
                EXPECT_EQ(tx->GetHash(), c.txid);
            }
        }
        // Without the slow path only the pool answers.
        EXPECT_FALSE(GetTransaction(CoinbaseAt(218019)->GetHash(), tx, Params().Consensus(), hashBlock, false));
        EXPECT_TRUE(GetTransaction(poolTx->GetHash(), tx, Params().Consensus(), hashBlock, false));

        const std::string strLog = LogSince(nLogBefore);
        EXPECT_THAT(strLog, HasSubstr("GetTransaction fTxIndex=False\n"));
        EXPECT_THAT(strLog, HasSubstr("GetTransaction pindexSlow=0\n"));
        EXPECT_THAT(strLog, HasSubstr(strprintf("GetTransaction pindexSlow=0x%x\n",
                                                reinterpret_cast<uintptr_t>(AtHeight(218019)))));
        EXPECT_THAT(strLog, HasSubstr("GetTransaction block.hash=" + listing.GetHash().ToString() + "\n"));
    }
}

} // namespace
