// The wallet's rescan of the long chain with the key genchain paid: python3
// walks the blk files on its own (heights from the links, layouts from the
// heights, mini blocks through the lists naming them) and lists every
// transaction paying or spending the key; the wallet finds exactly those, in
// the block and at the position the python walk gives.
#include "tools/chain_fixture.h"

#include "base/utilstrencodings.h"
#include "storage/blockstore.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "wallet/wallet.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace test;

// Reads four fields from standard input and prints "txid block position" lines. The first record
// of a hash wins when a block is stored twice. Heights come from a breadth-first walk from the
// genesis block, in which the list grows while it is read, so a parent has its height before its
// children. A mini block is scanned right after the full block naming it and printed with that
// full block's hash, but with the position inside the mini block. Scanning in chain order matters:
// a spend is recognised only if its payment was seen before.
const char* const PY_WALLET_TXS = R"PY(
import sys
functional, blocks_dir, genesis_hex, script_hex = sys.stdin.read().split()
sys.path.insert(0, functional)
from chaintools import blk_files, read_records, parse_block, layout_of_height, dsha256, hash_hex
script = bytes.fromhex(script_hex)
# Blocks by their hash's bytes: the header's double SHA-256 and the link to
# the parent in its bytes 4 to 36.
genesis = bytes.fromhex(genesis_hex)[::-1]
parents, raws = {}, {}
for path in blk_files(blocks_dir):
    for raw in read_records(path):
        h = dsha256(raw[:80])
        parents.setdefault(h, raw[4:36])
        raws.setdefault(h, raw)
children = {}
for h, prev in parents.items():
    children.setdefault(prev, []).append(h)
heights, order = {genesis: 0}, [genesis]
for h in order:
    for child in children.get(h, []):
        if child not in heights:
            heights[child] = heights[h] + 1
            order.append(child)
def block_key(token):
    try:
        return bytes.fromhex(token)[::-1]
    except ValueError:
        return None
# Mini blocks hang on full blocks too: those the lists name are no chain tips.
listed = {}
for h in order:
    if layout_of_height(heights[h]) == 3:
        text = parse_block(raws[h], heights[h])["miniblocks"]
        # A token that is no block hash names no stored block.
        listed[h] = [key for key in map(block_key, text.split("|")) if key in raws]
named = set(m for tokens in listed.values() for m in tokens)
# The active chain: back from the highest full block.
best = max((h for h in order if h not in named), key=lambda h: heights[h])
chain = []
while best != genesis:
    chain.append(best)
    best = parents[best]
chain.append(genesis)
chain.reverse()
ours = set()
paying = []
def scan(raw, height, block_hash):
    # A transaction paying the key holds its script, and one spending such a
    # payment names the paying transaction's id: a block holding neither
    # has nothing to list and is not parsed.
    if script not in raw and not any(txid in raw for txid in paying):
        return
    for i, tx in enumerate(parse_block(raw, height)["tx"]):
        pays = [n for n, out in enumerate(tx["vout"]) if out["script"] == script]
        spends = any(txin["prevout"] in ours for txin in tx["vin"])
        for n in pays:
            ours.add((tx["txid"], n))
        if pays:
            paying.append(bytes.fromhex(tx["txid"])[::-1])
        if pays or spends:
            print(tx["txid"], hash_hex(block_hash), i)
for height, block_hash in enumerate(chain):
    scan(raws[block_hash], height, block_hash)
    for key in listed.get(block_hash, []):
        scan(raws[key], height, block_hash)
)PY";

// Sets a wallet holding one key beside the full chain copy. WalletLines and PythonLines bring both
// views into the same sorted text form, so a test can compare them as plain vectors.
class WalletRescanChain : public ChainFixtureTest
{
protected:
    // Declared first, so it is constructed before the key and the wallet and destroyed after them.
    ECCScope ecc;
    CKey key;
    std::unique_ptr<CWallet> pwallet;

    void SetUp() override
    {
        ChainFixtureTest::SetUp();
        const std::vector<unsigned char> vchSecret = ParseHex(TAVRIN_FIXTURE_WALLET_KEY);
        key.Set(vchSecret.begin(), vchSecret.end(), true);
        ASSERT_TRUE(key.IsValid());
        ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
        pwallet = std::make_unique<CWallet>();
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->AddKeyPubKey(key, key.GetPubKey()));
        // A first-key time this early lies before the chain's blocks, so the rescan leaves none
        // out for its age; one test raises it to see blocks skipped.
        pwallet->nTimeFirstKey = 1;
    }

    void TearDown() override
    {
        // Left to the member's own destructor, the wallet would outlive the chain that the base
        // class takes down next.
        pwallet.reset();
        ChainFixtureTest::TearDown();
    }

    static CBlockIndex* At(int nHeight)
    {
        LOCK(cs_main);
        return chainActive[nHeight];
    }

    /** "txid block position" of every wallet transaction, sorted. */
    std::vector<std::string> WalletLines()
    {
        std::vector<std::string> lines;
        LOCK(pwallet->cs_wallet);
        for (const auto& item : pwallet->mapWallet) {
            // Fields and separators have to match the script's print statement exactly, since the
            // lines are compared as strings.
            lines.push_back(item.first.ToString() + " " + item.second.hashBlock.ToString() + " " +
                            std::to_string(item.second.nIndex));
        }
        // The map is ordered by hash and the script prints in chain order; sorting the text gives
        // both lists one order.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    /** The python walk's lines at or above nMinHeight, sorted. */
    std::vector<std::string> PythonLines(int nMinHeight = 0)
    {
        const CScript script = GetScriptForDestination(key.GetPubKey().GetID());
        // The script splits its input at whitespace into exactly four fields, so neither path may
        // contain a blank.
        const std::string input = TestDir() + "/functional " + (GetDataDir() / "blocks").string() + " " +
                                  Params().Genesis().GetHash().ToString() + " " + HexStr(script.begin(), script.end());
        std::vector<std::string> lines;
        for (const std::string& line : Lines(RunPython(PY_WALLET_TXS, input))) {
            std::istringstream fields(line);
            std::string strTx, strBlock;
            fields >> strTx >> strBlock;
            LOCK(cs_main);
            // Only the block hash is needed for the height, and the line is kept whole, position
            // included. A hash unknown to the block index makes at() throw, which fails the test.
            if (mapBlockIndex.at(uint256S(strBlock))->nHeight >= nMinHeight) lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(WalletRescanChain, FindsWhatThePythonWalkFinds)
{
    std::vector<int> vProgress;
    // The slot refers to a local vector while the wallet lives until TearDown, so no scan may run
    // once the test body has ended.
    pwallet->ShowProgress.connect([&](const std::string&, int n) { vProgress.push_back(n); });
    // The result is the block from which the scan read without a break; the first block means that
    // nothing failed.
    EXPECT_EQ(pwallet->ScanForWalletTransactions(At(0)), At(0));
    const std::vector<std::string> expected = PythonLines();
    // Six payments and the four spends the chain reaches, and one payment
    // per mini block when the fixture has mini blocks.
    EXPECT_GE(expected.size(), 10u);
    EXPECT_EQ(WalletLines(), expected);
    ASSERT_GE(vProgress.size(), 2u);
    EXPECT_EQ(vProgress.front(), 0);
    EXPECT_EQ(vProgress.back(), 100);
}

TEST_F(WalletRescanChain, NothingBeforeTheFirstKeyIsRead)
{
    // The scan allows 7200 seconds before the first key. Setting the key's time that far after
    // block 300,000 puts the limit exactly on that block's own time, and a block at the limit is
    // still read.
    pwallet->nTimeFirstKey = At(300000)->GetBlockTime() + 7200;
    EXPECT_EQ(pwallet->ScanForWalletTransactions(At(0)), At(300000));
    // The script still walks the whole chain and only its output is cut. A spend above the cut of
    // a payment below it would be listed although the wallet never read that payment, so equality
    // also needs a chain without such a pair.
    EXPECT_EQ(WalletLines(), PythonLines(300000));
}

TEST_F(WalletRescanChain, DamagedBlockBreaksTheRun)
{
    // Counted before the damage, because the script reads the same block files that are
    // overwritten below.
    const size_t nExpected = PythonLines().size();
    // The copy's record of block 250,000 no longer matches its index entry.
    FILE* file = OpenBlockFile(At(250000)->GetBlockPos());
    ASSERT_NE(file, nullptr);
    const unsigned char garbage[8] = {0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef};
    // Overwrites bytes in place without changing the file's length, so the records after this one
    // stay where they were.
    ASSERT_EQ(std::fwrite(garbage, 1, sizeof(garbage), file), sizeof(garbage));
    // Closing flushes the bytes to the file before the scan opens it again.
    std::fclose(file);

    // The scan goes on past the unreadable block, and the result moves to the block after it,
    // where the unbroken run up to the tip begins.
    EXPECT_EQ(pwallet->ScanForWalletTransactions(At(0)), At(250001));
    // The full count is still reached, so the damaged block held no transaction of the key and
    // nothing after it was missed.
    EXPECT_EQ(WalletLines().size(), nExpected);
}

} // namespace
