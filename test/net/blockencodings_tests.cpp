// Compact blocks: the encodings against a python3 oracle (hashlib keys, its
// own SipHash-2-4), the readers' refusals, and reconstruction of blocks of
// every layout from a pool, an extra list and fetched transactions.
#include "net/blockencodings.h"

#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "mempool/pool_helpers.h"
#include "mempool/txmempool.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/blockbuilder.h"

#include "support/helpers.h"
#include "support/oracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <unordered_map>

namespace {

using test::Bytes;
using testing::HasSubstr;

template <typename T>
std::string SerHex(const T& obj, int nVersion = PROTOCOL_VERSION)
{
    CDataStream s(STREAM_NETWORK, nVersion);
    s << obj;
    return test::Hex(s);
}

// Bytes left in the stream after the read are not looked at. Malformed input makes the read throw,
// and DecodingRefusals catches that through FailureText.
template <typename T>
T FromHex(const std::string& hex)
{
    const Bytes v = ParseHex(hex);
    CDataStream s(v.begin(), v.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    T obj;
    s >> obj;
    return obj;
}

/** Reads "header-hex nonce certificate-hex coinbase-hex hash-hex..." lines and
 *  prints the expected "cmpctblock" bytes. */
const char* const PY_CMPCT = R"PY(
import hashlib, sys
M = (1 << 64) - 1
def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
def sipround(v):
    v[0] = (v[0] + v[1]) & M; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
    v[2] = (v[2] + v[3]) & M; v[3] = rotl(v[3], 16); v[3] ^= v[2]
    v[0] = (v[0] + v[3]) & M; v[3] = rotl(v[3], 21); v[3] ^= v[0]
    v[2] = (v[2] + v[1]) & M; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)
def siphash24(k0, k1, data):
    v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]
    tail = len(data) % 8
    for i in range(0, len(data) - tail, 8):
        m = int.from_bytes(data[i:i + 8], 'little')
        v[3] ^= m; sipround(v); sipround(v); v[0] ^= m
    m = int.from_bytes(data[len(data) - tail:] + bytes(7 - tail), 'little') | ((len(data) & 0xff) << 56)
    v[3] ^= m; sipround(v); sipround(v); v[0] ^= m
    v[2] ^= 0xff
    for _ in range(4): sipround(v)
    return v[0] ^ v[1] ^ v[2] ^ v[3]
def cs(n):
    if n < 253: return bytes([n])
    if n <= 0xffff: return b'\xfd' + n.to_bytes(2, 'little')
    return b'\xfe' + n.to_bytes(4, 'little')
for line in sys.stdin:
    f = line.split()
    header, nonce = bytes.fromhex(f[0]), int(f[1]).to_bytes(8, 'little')
    cert = bytes.fromhex(f[2]) if f[2] != '-' else b''
    coinbase = bytes.fromhex(f[3])
    d = hashlib.sha256(header + nonce).digest()
    k0, k1 = int.from_bytes(d[0:8], 'little'), int.from_bytes(d[8:16], 'little')
    out = header + nonce + cs(len(cert)) + cert + cs(len(f) - 4)
    for h in f[4:]:
        sid = siphash24(k0, k1, bytes.fromhex(h)) & ((1 << 48) - 1)
        out += (sid & 0xffffffff).to_bytes(4, 'little') + (sid >> 32).to_bytes(2, 'little')
    out += cs(1) + b'\x00' + coinbase
    print(out.hex())
)PY";

class CompactBlocks : public testing::Test
{
protected:
    CompactBlocks() { SelectParams(CBaseChainParams::REGTEST); }

    /** A block of the layout with nTx spends after the coinbase, the second
     *  one with witness data. */
    template <typename Block>
    static Block MakeBlock(int nTx, uint32_t nSeed = 0)
    {
        test::BlockContents contents;
        for (int i = 0; i < nTx; i++) {
            // The seed keeps the inputs of different blocks apart: seed 10 spends outpoints 10000
            // to 10004, seed 11 spends 11000 to 11004. This holds while a block has at most 1000
            // spends.
            CMutableTransaction tx = test::SpendTrue(test::ConfirmedOutpoint(nSeed * 1000 + i), 1000, test::TrueScript());
            // i counts spends, not positions: i == 1 is vtx[2], because the coinbase takes
            // position 0. The last check of EncodingAgainstOracle depends on this position.
            if (i == 1) tx.vin[0].scriptWitness.stack = {Bytes(3, 7)};
            contents.vtx.push_back(tx);
        }
        return test::BuildBlock<Block>(test::BlockParent(), contents);
    }
};

// Six encodings are made, three layouts with both kinds of id. A single Python run answers with
// one line per case in the same order, so results are matched by position.
TEST_F(CompactBlocks, EncodingAgainstOracle)
{
    const CBlock block = MakeBlock<CBlock>(5, 1);
    CBlock2 block2 = MakeBlock<CBlock2>(5, 2);
    // The certificate is expected in the encoding. The oracle's bytes have no field for the
    // mini-block text, so an encoder that carried it would fail the exact comparison.
    block2.strCertificate = "cert-two";
    CBlock3 block3 = MakeBlock<CBlock3>(5, 3);
    block3.strCertificate = "cert-three";
    block3.strMiniBlocks = "not carried";

    std::vector<std::pair<CBlockHeaderAndShortTxIDs, const std::vector<SharedTransaction>*>> cases;
    std::vector<std::string> vCert;
    std::ostringstream in;
    for (bool fWitness : {false, true}) {
        cases.emplace_back(CBlockHeaderAndShortTxIDs(block, fWitness), &block.vtx);
        cases.emplace_back(CBlockHeaderAndShortTxIDs(block2, fWitness), &block2.vtx);
        cases.emplace_back(CBlockHeaderAndShortTxIDs(block3, fWitness), &block3.vtx);
        for (int k = 0; k < 3; k++) {
            const CBlockHeaderAndShortTxIDs& c = cases[cases.size() - 3 + k].first;
            const std::vector<SharedTransaction>& vtx = *cases[cases.size() - 3 + k].second;
            const std::string strCert = k == 0 ? "" : k == 1 ? block2.strCertificate : block3.strCertificate;
            // An empty certificate goes to the oracle as "-". Python's split() drops empty fields,
            // so without the mark the coinbase would be read as the certificate.
            EXPECT_EQ(c.certificate, strCert);
            in << SerHex(c.header) << ' ' << c.nonce << ' ' << (strCert.empty() ? "-" : test::Hex(strCert)) << ' '
               << SerHex(*vtx[0]);
            // The coinbase is skipped because it travels whole as the one prefilled transaction.
            // The oracle takes the number of ids from the fields after the fourth, five for these
            // blocks.
            for (size_t i = 1; i < vtx.size(); i++) in << ' ' << test::Hex(fWitness ? vtx[i]->GetWitnessHash() : vtx[i]->GetHash());
            in << '\n';
        }
    }
    const std::vector<std::string> expected = test::Lines(test::RunPython(PY_CMPCT, in.str()));
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t k = 0; k < cases.size(); k++) {
        EXPECT_EQ(SerHex(cases[k].first), expected[k]) << "case " << k;
        // Read back: the same ids and keys.
        const auto read = FromHex<CBlockHeaderAndShortTxIDs>(expected[k]);
        EXPECT_EQ(read.short_ids, cases[k].first.short_ids);
        // The encoding has no field for the two keys. Equal values therefore mean that reading
        // derived them again from the header and the nonce, as the oracle does with SHA-256.
        EXPECT_EQ(read.sip_key0, cases[k].first.sip_key0);
        EXPECT_EQ(read.sip_key1, cases[k].first.sip_key1);
    }
    // The witness transaction's two ids differ, so the oracle tells the two kinds apart.
    EXPECT_NE(block.vtx[2]->GetWitnessHash(), block.vtx[2]->GetHash());
}

TEST_F(CompactBlocks, DecodingRefusals)
{
    const std::string strHash(64, '0');
    struct Case {
        std::string hex;
        std::string strError;
        std::vector<uint16_t> vWant;
    };
    // Indexes after the first are stored as the gap to the one before, less one: in the last case
    // 0, 0, 5 become 0, 0 + 0 + 1 = 1 and 1 + 5 + 1 = 7. In the first, fddcff is 65500 and 100 +
    // 65500 + 1 = 65601 exceeds 65535. In the second, the lone value is 65536.
    const Case cases[] = {
        {strHash + "02" + "64" + "fddcff", "indexes overflowed 16 bits", {}},
        {strHash + "01" + "fe00000100", "index overflowed 16 bits", {}},
        {strHash + "02" + "fdffff" + "00", "", {65535, 0}},
        {strHash + "03" + "00" + "00" + "05", "", {0, 1, 7}},
    };
    for (const Case& c : cases) {
        BlockTransactionsRequest req;
        const std::string strError = test::FailureText([&] { req = FromHex<BlockTransactionsRequest>(c.hex); });
        if (c.strError.empty()) {
            EXPECT_EQ(strError, "") << c.hex;
            EXPECT_EQ(req.indexes, c.vWant) << c.hex;
        } else {
            EXPECT_THAT(strError, HasSubstr(c.strError)) << c.hex;
        }
    }

    CBlockHeader header;
    header.nBits = 0x207fffff;
    const std::string strHead = SerHex(header) + "0102030405060708" + "00";
    // No short ids, then one prefilled transaction at index 65536. The text expected has "16-bits"
    // with a hyphen, unlike that of the request reader, so the two refusals can be told apart.
    EXPECT_THAT(test::FailureText([&] { FromHex<CBlockHeaderAndShortTxIDs>(strHead + "00" + "01" + "fe00000100" + SerHex(*test::MakeTx({}, 1, 1))); }),
                HasSubstr("index overflowed 16-bits"));

    // 2^24 short ids announced, ten present.
    const Bytes v = ParseHex(strHead + "fe00000001" + std::string(120, 'a'));
    CDataStream s(v.begin(), v.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    CBlockHeaderAndShortTxIDs cmpct;
    EXPECT_NE(test::FailureText([&] { s >> cmpct; }), "");
    // The object is inspected after the failed read: its vector may have grown for what arrived,
    // but not for the announced count of 16777216.
    EXPECT_LE(cmpct.short_ids.capacity(), 1000u);

    std::mt19937_64 rng(3);
    for (int round = 0; round < 50; round++) {
        // The set hands the indexes over sorted and without repeats, which the gap encoding needs.
        // With n from 0 to 2999, the empty list can occur too.
        std::set<uint16_t> set;
        const size_t n = rng() % 3000;
        while (set.size() < n) set.insert(static_cast<uint16_t>(rng()));
        BlockTransactionsRequest req;
        req.block_hash = uint256S("ab");
        req.indexes.assign(set.begin(), set.end());
        const auto back = FromHex<BlockTransactionsRequest>(SerHex(req));
        EXPECT_EQ(back.indexes, req.indexes);
        EXPECT_EQ(back.block_hash, req.block_hash);
    }
}

// Expects a coinbase and five spends, and a pool without them. Positions 0 to 3 are found at once,
// which leaves 4 and 5 for FillBlock, passed in block order.
template <typename Block>
void RoundTrip(const Block& block, CTxMemPool& pool)
{
    // tx 1, 2 in the pool; 3 and 2 (again: no conflict) in the extra list; 4, 5 fetched.
    for (int i : {1, 2}) pool.addUnchecked(block.vtx[i]->GetHash(), test::MakeEntry(block.vtx[i], 1000));
    // The first entry has no transaction and must be passed over. The others are listed under the
    // witness hash because the compact block below is built with witness ids.
    std::vector<std::pair<uint256, SharedTransaction>> extra = {
        {uint256(), nullptr}, {block.vtx[3]->GetWitnessHash(), block.vtx[3]}, {block.vtx[2]->GetWitnessHash(), block.vtx[2]}};
    const CBlockHeaderAndShortTxIDs cmpct(block, true);
    PartiallyDownloadedBlock partial(&pool);
    ASSERT_EQ(partial.InitData(FromHex<CBlockHeaderAndShortTxIDs>(SerHex(cmpct)), extra), RECONSTRUCT_OK);
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(partial.IsTxAvailable(i), i < 4) << i;
    Block rebuilt;
    EXPECT_EQ(partial.FillBlock(rebuilt, {block.vtx[4], block.vtx[5]}), RECONSTRUCT_OK);
    EXPECT_EQ(rebuilt.GetHash(), block.GetHash());
    ASSERT_EQ(rebuilt.vtx.size(), block.vtx.size());
    for (size_t i = 0; i < block.vtx.size(); i++) EXPECT_EQ(rebuilt.vtx[i]->GetWitnessHash(), block.vtx[i]->GetWitnessHash());
    if constexpr (!std::is_same<Block, CBlock>::value) {
        EXPECT_EQ(rebuilt.strCertificate, "");
    }
    if constexpr (std::is_same<Block, CBlock3>::value) {
        EXPECT_EQ(rebuilt.strMiniBlocks, "");
    }
    pool.clear();
}

TEST_F(CompactBlocks, ReconstructEveryLayout)
{
    CTxMemPool pool;
    RoundTrip(MakeBlock<CBlock>(5, 10), pool);
    RoundTrip(MakeBlock<CBlock2>(5, 11), pool);
    RoundTrip(MakeBlock<CBlock3>(5, 12), pool);

    // A block with just the coinbase has no short ids, so the prefilled transaction alone must
    // suffice and an empty list of fetched transactions completes the block.
    const CBlock3 one = MakeBlock<CBlock3>(0, 13);
    PartiallyDownloadedBlock partial(&pool);
    const CBlockHeaderAndShortTxIDs cmpct(one, true);
    EXPECT_TRUE(cmpct.short_ids.empty());
    ASSERT_EQ(partial.InitData(cmpct, {}), RECONSTRUCT_OK);
    CBlock3 rebuilt;
    EXPECT_EQ(partial.FillBlock(rebuilt, {}), RECONSTRUCT_OK);
    EXPECT_EQ(rebuilt.GetHash(), one.GetHash());
}

TEST_F(CompactBlocks, ReconstructionStatuses)
{
    CTxMemPool pool;
    const CBlock block = MakeBlock<CBlock>(5, 20);
    const CBlockHeaderAndShortTxIDs base(block, false);
    // Copies the tail of the block. The pool stays empty in this test and base prefills the
    // coinbase, so Missing(1) is the exact list that base lacks.
    const auto Missing = [&](size_t from) { return std::vector<SharedTransaction>(block.vtx.begin() + from, block.vtx.end()); };

    struct Case {
        const char* name;
        std::function<void(CBlockHeaderAndShortTxIDs&)> edit;
        ReconstructionStatus init;
    };
    // Prefilled positions are gaps too: 0, 0, 0 become 0, 1, 2. In the second case a 6 after
    // position 0 gives 7, while five ids and two prefilled transactions make positions 0 to 6.
    const Case cases[] = {
        {"prefilled 0,0,0 are positions 0,1,2",
         [&](CBlockHeaderAndShortTxIDs& c) {
             c.prefilled = {{0, block.vtx[0]}, {0, block.vtx[1]}, {0, block.vtx[2]}};
             // Transactions 1 and 2 now travel prefilled, so their ids must go. Left in, they
             // would make eight positions for six transactions.
             c.short_ids.erase(c.short_ids.begin(), c.short_ids.begin() + 2);
         },
         RECONSTRUCT_OK},
        {"prefilled past the ids", [&](CBlockHeaderAndShortTxIDs& c) { c.prefilled.push_back({6, block.vtx[1]}); }, RECONSTRUCT_INVALID},
        {"null header", [&](CBlockHeaderAndShortTxIDs& c) { c.header.SetNull(); }, RECONSTRUCT_INVALID},
        {"nothing at all", [&](CBlockHeaderAndShortTxIDs& c) { c.short_ids.clear(); c.prefilled.clear(); }, RECONSTRUCT_INVALID},
        {"empty prefilled", [&](CBlockHeaderAndShortTxIDs& c) { c.prefilled[0].tx = MakeSharedTransaction(CMutableTransaction()); }, RECONSTRUCT_INVALID},
        {"equal short ids", [&](CBlockHeaderAndShortTxIDs& c) { c.short_ids[1] = c.short_ids[0]; }, RECONSTRUCT_FAILED},
    };
    for (const Case& c : cases) {
        CBlockHeaderAndShortTxIDs cmpct = base;
        c.edit(cmpct);
        PartiallyDownloadedBlock partial(&pool);
        ASSERT_EQ(partial.InitData(cmpct, {}), c.init) << c.name;
        if (c.init != RECONSTRUCT_OK) continue;
        for (size_t i = 0; i < 3; i++) EXPECT_TRUE(partial.IsTxAvailable(i));
        EXPECT_FALSE(partial.IsTxAvailable(3));
        CBlock rebuilt;
        EXPECT_EQ(partial.FillBlock(rebuilt, Missing(3)), RECONSTRUCT_OK) << c.name;
    }

    // Fetched transactions: one too few, one too many, a wrong one.
    const std::vector<std::pair<std::vector<SharedTransaction>, ReconstructionStatus>> fills = {
        {Missing(2), RECONSTRUCT_INVALID},
        {[&] { auto v = Missing(1); v.push_back(block.vtx[1]); return v; }(), RECONSTRUCT_INVALID},
        {[&] { auto v = Missing(1); v[2] = block.vtx[1]; return v; }(), RECONSTRUCT_FAILED},
    };
    // Base lacks five transactions. The first list has four and the second six, so the count
    // refuses them. The third has five, but vtx[1] stands where vtx[3] belongs, which shows once
    // the block is put together.
    for (const auto& [vMissing, status] : fills) {
        PartiallyDownloadedBlock partial(&pool);
        ASSERT_EQ(partial.InitData(base, {}), RECONSTRUCT_OK);
        CBlock rebuilt;
        EXPECT_EQ(partial.FillBlock(rebuilt, vMissing), status) << vMissing.size();
    }

    // Thirteen ids in one bucket fail; twelve there and one elsewhere do not.
    std::unordered_map<uint64_t, uint16_t> table;
    // Gives the bucket count for thirteen entries at a load factor of 1, so that ids can be aimed
    // at one bucket. This counts on InitData sizing its table alike and on a standard library that
    // hashes integers to themselves.
    table.max_load_factor(1.0);
    table.reserve(13);
    const uint64_t nBuckets = table.bucket_count();
    for (int nCrowded : {13, 12}) {
        CBlockHeaderAndShortTxIDs cmpct = base;
        cmpct.short_ids.clear();
        // Multiples of nBuckets share bucket 0; in the round for 12 the last id is 1 and falls
        // elsewhere. The ids are distinct in both rounds, so the failure comes from crowding, not
        // from a repeated id.
        for (int i = 0; i < 13; i++) cmpct.short_ids.push_back(i < nCrowded ? (i + 1) * nBuckets : 1);
        PartiallyDownloadedBlock partial(&pool);
        EXPECT_EQ(partial.InitData(cmpct, {}), nCrowded == 13 ? RECONSTRUCT_FAILED : RECONSTRUCT_OK) << nCrowded;
    }

    // A second coinbase: the check fails and no corruption is possible.
    test::BlockContents contents;
    contents.vtx.push_back(test::MakeCoinbase(5, {}));
    const CBlock bad = test::BuildBlock<CBlock>(test::BlockParent(), contents);
    PartiallyDownloadedBlock partial(&pool);
    // Unlike the wrong transaction above, bad.vtx[1] is the one the block was built with. The
    // parts match and the block rules refuse the result, which gives the separate status.
    ASSERT_EQ(partial.InitData(CBlockHeaderAndShortTxIDs(bad, false), {}), RECONSTRUCT_OK);
    CBlock rebuilt;
    EXPECT_EQ(partial.FillBlock(rebuilt, {bad.vtx[1]}), RECONSTRUCT_CHECKBLOCK_FAILED);
}

} // namespace
