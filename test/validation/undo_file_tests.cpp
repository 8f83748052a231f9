// The undo file as block connection leaves it, read by python3 from the
// bytes alone: each record's message start, little-endian size, one entry per
// spent output (height, coinbase flag, version, compressed amount and script)
// and the double SHA-256 of the parent hash and the undo bytes.
#include "connect_env.h"

#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "support/oracle.h"

using namespace test;

namespace {

// Takes three stdin lines: the message start in hex, the parent hashes in hex and the file's path.
// A record spans 4 + 4 + size + 32 bytes, hence the step of 40 + size, and the walk ends at the
// first place that lacks the message start. Checksums are tested for every record, but only the
// last one's entries are decoded and printed. A compressed amount of 50 becomes 49, so exponent 9
// with 4 left, n = 5 and the result 5,000,000,000; a script code of 7 means one raw byte.
const char* const PY_UNDO = R"PY(
import hashlib, struct, sys
lines = sys.stdin.read().split('\n')
magic = bytes.fromhex(lines[0])
parents = [bytes.fromhex(h) for h in lines[1].split()]
data = open(lines[2], 'rb').read()

def varint(b, p):
    n = 0
    while True:
        c = b[p]; p += 1
        n = (n << 7) | (c & 0x7f)
        if c & 0x80: n += 1
        else: return n, p

def compact(b, p):
    c = b[p]
    if c < 253: return c, p + 1
    w = {253: 2, 254: 4, 255: 8}[c]
    return int.from_bytes(b[p + 1:p + 1 + w], 'little'), p + 1 + w

def amount(x):
    if x == 0: return 0
    x -= 1; e = x % 10; x //= 10
    if e < 9:
        d = x % 9 + 1; x //= 9; n = 10 * x + d
    else:
        n = x + 1
    return n * 10 ** e

def script(b, p):
    k, p = varint(b, p)
    if k == 0: return '76a914' + b[p:p + 20].hex() + '88ac', p + 20
    if k == 1: return 'a914' + b[p:p + 20].hex() + '87', p + 20
    if k in (2, 3): return '21' + bytes([k]).hex() + b[p:p + 32].hex() + 'ac', p + 32
    if k in (4, 5): return 'pubkey' + b[p:p + 32].hex(), p + 32
    return b[p:p + k - 6].hex(), p + k - 6

pos, records = 0, []
while pos + 8 <= len(data) and data[pos:pos + 4] == magic:
    size = struct.unpack('<I', data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    check = data[pos + 8 + size:pos + 40 + size]
    records.append((body, check))
    pos += 40 + size
assert len(records) == len(parents), (len(records), len(parents))
for (body, check), parent in zip(records, parents):
    assert hashlib.sha256(hashlib.sha256(parent + body).digest()).digest() == check
body = records[-1][0]
ntx, p = compact(body, 0)
for t in range(ntx):
    nin, p = compact(body, p)
    for i in range(nin):
        code, p = varint(body, p)
        height, cb, ver = code // 2, code & 1, 0
        if height > 0: ver, p = varint(body, p)
        amt, p = varint(body, p)
        s, p = script(body, p)
        print(t, height, cb, ver, amount(amt), s)
assert p == len(body)
)PY";

} // namespace

TEST_F(ConnectTest, UndoFileParsedByPython)
{
    const std::vector<COutPoint> coins = MakeCoins(2);
    const CAmount COIN_ = PELLARDS_PER_COIN;
    BlockContents contents;
    const CMutableTransaction tx1 = SpendTrueScriptHash(coins[0], 49 * COIN_, TrueScript());
    // Spends tx1's output inside the same block, so its undo entry must carry this block's own
    // height and no coinbase flag.
    const CMutableTransaction tx2 = SpendTrue(COutPoint(tx1.GetHash(), 0), 48 * COIN_, TrueScript());
    const CMutableTransaction tx3 = SpendTrueScriptHash(coins[1], 7 * COIN_, TrueScript());
    contents.vtx = {tx1, tx2, tx3};
    CBlockIndex* pindex = Connect(Next(contents));
    // Another process reads what a flush handed over.
    ASSERT_TRUE(FlushBlockFile());

    // Parents run from the genesis block up to the tip's parent, in the order in which the script
    // pairs them with records; the genesis block itself has no record to match.
    std::string strParents;
    {
        LOCK(cs_main);
        for (int h = 1; h <= chainActive.Height(); h++) {
            const uint256 hash = chainActive[h - 1]->GetBlockHash();
            // The bytes go out in memory order, as they are hashed, not in the reversed order of
            // uint256's usual hex form.
            strParents += HexStr(hash.begin(), hash.end()) + " ";
        }
    }
    const CChainParams::MessageStartChars& magic = Params().MessageStart();
    const std::string input = HexStr(magic, magic + 4) + "\n" + strParents + "\n" + Dir("rev00000.dat") + "\n";
    const CScript scriptHash = TrueScriptHash();
    const std::string strScriptHash = HexStr(scriptHash.begin(), scriptHash.end());
    const int nHeight = pindex->nHeight;
    const int nCoinbaseVersion = MakeCoinbase(1, {}).nVersion;
    // Numbering starts at tx1, since the new block's coinbase spends nothing and has no entry.
    // Each line describes the output spent, not the one created: tx3 pays out 7 coins, yet its
    // line shows the 50 of coins[1].
    const std::string strExpected =
        strprintf("0 %d 1 %d %d %s\n", nHeight - 2, nCoinbaseVersion, 50 * COIN_, strScriptHash) +
        strprintf("1 %d 0 %d %d 51\n", nHeight, tx1.nVersion, 49 * COIN_) +
        strprintf("2 %d 1 %d %d %s\n", nHeight - 1, nCoinbaseVersion, 50 * COIN_, strScriptHash);
    EXPECT_EQ(RunPython(PY_UNDO, input), strExpected);
}
