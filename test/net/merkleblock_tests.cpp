// Merkle blocks: proofs checked byte for byte against a python3 tree of its
// own (hashlib), extraction of the matches and the root, the three block
// layouts, growing filters, and the refusals of inconsistent proofs.
#include "net/merkleblock.h"

#include "base/streams.h"
#include "base/version.h"
#include "types/merkle.h"
#include "util/blockbuilder.h"

#include "support/helpers.h"
#include "support/oracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace merkleblock_tests {

namespace {

using test::Bytes;

/** Exposes a tree's fields so tests can spoil a good proof. */
struct InspectableTree : public CPartialMerkleTree
{
    // Works on a copy, so spoiling it leaves the source tree as it was. The using lines below turn
    // the inherited fields public.
    explicit InspectableTree(const CPartialMerkleTree& tree) : CPartialMerkleTree(tree) {}
    using CPartialMerkleTree::flagBits;
    using CPartialMerkleTree::nodeHashes;
    using CPartialMerkleTree::txCount;
};

// Gives the network serialization as hex, so that two objects compare equal exactly when their
// bytes on the wire do.
template <typename T>
std::string SerHex(const T& obj)
{
    CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
    s << obj;
    return test::Hex(s);
}

// Uses one draw for each byte. The callers seed the generator with a constant, so a failing case
// comes back with the same hashes on the next run.
uint256 RandomHash(std::mt19937_64& rng)
{
    uint256 h;
    for (auto& c : h) c = static_cast<unsigned char>(rng());
    return h;
}

/** Reads cases "header-hex count id-hex... match-bits" and prints each
 *  merkle block's bytes, built from its own tree. */
const char* const PY_MERKLE = R"PY(
import hashlib, sys
def H(b): return hashlib.sha256(hashlib.sha256(b).digest()).digest()
def cs(n):
    if n < 253: return bytes([n])
    if n <= 0xffff: return b'\xfd' + n.to_bytes(2, 'little')
    return b'\xfe' + n.to_bytes(4, 'little')
def width(n, h): return (n + (1 << h) - 1) >> h
for line in sys.stdin:
    f = line.split()
    header, n = bytes.fromhex(f[0]), int(f[1])
    ids = [bytes.fromhex(x) for x in f[2:2 + n]]
    match = [c == '1' for c in f[2 + n]]
    memo = {}
    def node(h, pos):
        if h == 0: return ids[pos]
        if (h, pos) not in memo:
            l = node(h - 1, 2 * pos)
            r = node(h - 1, 2 * pos + 1) if 2 * pos + 1 < width(n, h - 1) else l
            memo[(h, pos)] = H(l + r)
        return memo[(h, pos)]
    bits, hashes = [], []
    def build(h, pos):
        parent = any(match[pos << h:min((pos + 1) << h, n)])
        bits.append(parent)
        if h == 0 or not parent:
            hashes.append(node(h, pos))
        else:
            build(h - 1, 2 * pos)
            if 2 * pos + 1 < width(n, h - 1): build(h - 1, 2 * pos + 1)
    height = 0
    while width(n, height) > 1: height += 1
    build(height, 0)
    flags = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        if b: flags[i // 8] |= 1 << (i % 8)
    out = header + n.to_bytes(4, 'little') + cs(len(hashes)) + b''.join(hashes) + cs(len(flags)) + bytes(flags)
    print(out.hex())
)PY";

// One input for both builders. vMatch[i] belongs to vTxid[i], so the two vectors must have the
// same length.
struct ProofCase {
    CBlockHeader header;
    std::vector<uint256> vTxid;
    std::vector<bool> vMatch;
};

// Builds each proof twice, once in python and once with CPartialMerkleTree, and compares the
// bytes. It then reads the proof back and checks that the matches, their positions and the root
// come out again.
TEST(MerkleBlock, BytesMatchesAndRootAgainstOracle)
{
    std::mt19937_64 rng(50);
    std::vector<ProofCase> cases;
    // One transaction matched; three with the third matched (its lone right
    // child is doubled); then random blocks and match sets.
    const std::vector<std::pair<size_t, std::vector<bool>>> fixed = {{1, {true}}, {3, {false, false, true}}, {1, {false}}};
    for (const auto& f : fixed) {
        ProofCase c;
        for (size_t i = 0; i < f.first; i++) c.vTxid.push_back(RandomHash(rng));
        c.vMatch = f.second;
        cases.push_back(c);
    }
    for (int n = 0; n < 40; n++) {
        ProofCase c;
        // The first 20 random cases have 1 to 20 transactions, where odd widths at the various
        // levels are frequent; the other 20 have up to 2000, enough for counts that no longer fit
        // the one-byte length form.
        const size_t nTx = 1 + rng() % (n < 20 ? 20 : 2000);
        // A density of 1 matches each transaction, one of 40 about one in forty, so both full and
        // sparse trees occur.
        const unsigned nDensity = 1 + rng() % 40;
        for (size_t i = 0; i < nTx; i++) {
            c.vTxid.push_back(RandomHash(rng));
            c.vMatch.push_back(rng() % nDensity == 0);
        }
        cases.push_back(c);
    }
    std::ostringstream in;
    for (ProofCase& c : cases) {
        c.header.nVersion = 4;
        c.header.nBits = 0x207fffff;
        c.header.nTime = static_cast<uint32_t>(rng());
        c.header.hashPrevBlock = RandomHash(rng);
        // The root comes from the same ids as the proof, which lets the extraction below be
        // compared with the header.
        c.header.hashMerkleRoot = ComputeMerkleRoot(c.vTxid);
        in << SerHex(c.header) << ' ' << c.vTxid.size();
        for (const uint256& id : c.vTxid) in << ' ' << test::Hex(id);
        in << ' ';
        // The match bits form one word without spaces, because the script splits the line at
        // blanks and takes the word after the ids.
        for (bool b : c.vMatch) in << (b ? '1' : '0');
        in << '\n';
    }
    const std::vector<std::string> expected = test::Lines(test::RunPython(PY_MERKLE, in.str()));
    // Must stop the test on a mismatch, since expected[k] is indexed by case number below.
    ASSERT_EQ(expected.size(), cases.size());

    const ProofCase& one = cases[0];
    // A proof worked out by hand, in case both builders share a mistake: the count 1 in four
    // little-endian bytes, one hash, the id itself, then one flag byte with its lowest bit set,
    // 01.
    EXPECT_EQ(expected[0], SerHex(one.header) + "01000000" + "01" + test::Hex(one.vTxid[0]) + "0101");

    for (size_t k = 0; k < cases.size(); k++) {
        const ProofCase& c = cases[k];
        CMerkleBlock mb;
        mb.header = c.header;
        mb.txTree = CPartialMerkleTree(c.vTxid, c.vMatch);
        ASSERT_EQ(SerHex(mb), expected[k]) << "case " << k;

        // Read back from the bytes, as a proof from outside arrives.
        CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
        s << mb;
        CMerkleBlock read;
        s >> read;
        std::vector<uint256> vMatched;
        std::vector<unsigned int> vIndex;
        // The root is not stored in the tree: it is recomputed from the hashes and flags, and the
        // matches are collected on the way.
        EXPECT_EQ(read.txTree.ExtractMatches(vMatched, vIndex), c.header.hashMerkleRoot) << "case " << k;
        std::vector<uint256> vWant;
        std::vector<unsigned int> vWantIndex;
        // The matches are expected in block order. For the three-transaction case that is the
        // third id with index 2.
        for (size_t i = 0; i < c.vTxid.size(); i++) {
            if (c.vMatch[i]) {
                vWant.push_back(c.vTxid[i]);
                vWantIndex.push_back(static_cast<unsigned int>(i));
            }
        }
        EXPECT_EQ(vMatched, vWant) << "case " << k;
        EXPECT_EQ(vIndex, vWantIndex) << "case " << k;
    }
}

TEST(MerkleBlock, LayoutsGiveThePlainBytesAndFiltersGrow)
{
    test::BlockContents contents;
    contents.fGrind = false;
    // tx1 pays to a script pushing a key the filter knows; tx2 spends that output.
    const Bytes vKey(20, 0xab);
    // The script drops the pushed key and leaves true, so anyone can spend the output, while the
    // push is still data that a filter can match.
    CMutableTransaction tx1 = test::SpendTrue(COutPoint(uint256S("01"), 0), 1000, CScript() << vKey << OP_DROP << OP_TRUE);
    contents.vtx.push_back(tx1);
    contents.vtx.push_back(test::SpendTrue(COutPoint(tx1.GetHash(), 0), 900, test::TrueScript()));
    contents.vtx.push_back(test::SpendTrue(COutPoint(uint256S("02"), 0), 800, test::TrueScript()));
    const CBlock3 block3 = test::BuildBlock<CBlock3>(test::BlockParent(), contents);
    CBlock2 block2(block3.GetBlockHeader());
    block2.vtx = block3.vtx;
    // Differs from block3 in a field outside the proof. Equal bytes below show that the
    // certificate does not reach the merkle block.
    block2.strCertificate = "another certificate";
    CBlock block(block3.GetBlockHeader());
    block.vtx = block3.vtx;

    // Index 0 is the coinbase, so the transactions put into contents start at 1; these two are the
    // spender of tx1 and the unrelated one.
    const std::set<uint256> ids = {block.vtx[2]->GetHash(), block.vtx[3]->GetHash()};
    const std::string strPlain = SerHex(CMerkleBlock(block, ids));
    EXPECT_EQ(SerHex(CMerkleBlock(block2, ids)), strPlain);
    EXPECT_EQ(SerHex(CMerkleBlock(block3, ids)), strPlain);
    // Choosing by id leaves matchedTx empty; the constructor that takes a filter, used below,
    // fills it.
    EXPECT_TRUE(CMerkleBlock(block, ids).matchedTx.empty());

    // With BLOOM_UPDATE_ALL a match on tx1's output adds its outpoint to the filter, so the
    // spender at index 2 matches as well. With BLOOM_UPDATE_NONE the filter stays as it was and
    // only index 1 is found.
    for (const auto& [nFlags, vWant] : std::vector<std::pair<uint8_t, std::vector<unsigned int>>>{
             {uint8_t{BLOOM_UPDATE_ALL}, {1, 2}}, {uint8_t{BLOOM_UPDATE_NONE}, {1}}}) {
        // Made anew for each flag value, since matching can change a filter. The tiny
        // false-positive rate keeps the unrelated transaction at index 3 out of the result.
        CBloomFilter filter(10, 0.000001, 5, nFlags);
        filter.insert(vKey);
        const CMerkleBlock mb(block3, filter);
        std::vector<unsigned int> vGot;
        for (const auto& m : mb.matchedTx) {
            vGot.push_back(m.first);
            EXPECT_EQ(m.second, block3.vtx[m.first]->GetHash());
        }
        EXPECT_EQ(vGot, vWant) << "flags " << int(nFlags);
    }
}

TEST(MerkleBlock, InconsistentProofsGiveZero)
{
    std::mt19937_64 rng(7);
    std::vector<uint256> vTxid;
    for (int i = 0; i < 7; i++) vTxid.push_back(RandomHash(rng));
    // The levels are 7, 4, 2 and 1 wide. With matches at 1 and 4 the walk writes 11 flag bits and
    // 6 hashes, the sizes that the cases below disturb.
    const CPartialMerkleTree good(vTxid, {false, true, false, false, true, false, false});
    const uint256 a = RandomHash(rng), b = RandomHash(rng);

    struct Case {
        const char* name;
        std::function<InspectableTree()> make;
    };
    // Each entry breaks one rule. For the first, 11 bits fill two bytes, and (11 + 7) / 8 * 8 + 8
    // = 24 bits make three, one more than the walk uses. In the fourth, the walk meets a beside a
    // in the last pair, which is also what doubling a lone child would produce, so the transaction
    // list would be ambiguous.
    const std::vector<Case> cases = {
        {"one flag byte too many", [&] { InspectableTree t(good); t.flagBits.resize((t.flagBits.size() + 7) / 8 * 8 + 8); return t; }},
        {"one hash left over", [&] { InspectableTree t(good); t.nodeHashes.push_back(a); return t; }},
        {"one hash short", [&] { InspectableTree t(good); t.nodeHashes.pop_back(); return t; }},
        {"equal sibling subtrees", [&] { return InspectableTree(CPartialMerkleTree({a, b, a, a}, {false, false, false, true})); }},
        {"no transactions", [&] { InspectableTree t(good); t.txCount = 0; return t; }},
        {"more hashes than transactions", [&] { InspectableTree t(CPartialMerkleTree({a}, {false})); t.nodeHashes.push_back(b); t.flagBits.push_back(false); return t; }},
        {"beyond the transaction bound", [&] { InspectableTree t(CPartialMerkleTree({a}, {false})); t.txCount = 4166667; return t; }},
    };
    for (const Case& c : cases) {
        InspectableTree t = c.make();
        std::vector<uint256> vMatched;
        std::vector<unsigned int> vIndex;
        EXPECT_TRUE(t.ExtractMatches(vMatched, vIndex).IsNull()) << c.name;
    }
    // The control: the unspoilt proof, and a lone hash at the bound.
    std::vector<uint256> vMatched;
    std::vector<unsigned int> vIndex;
    EXPECT_EQ(CPartialMerkleTree(good).ExtractMatches(vMatched, vIndex), ComputeMerkleRoot(vTxid));
    InspectableTree atBound(CPartialMerkleTree({a}, {false}));
    // One less than the refused 4166667. The single flag is off, so the walk ends at the top and
    // returns the one hash as the root, whatever the count.
    atBound.txCount = 4166666;
    EXPECT_EQ(atBound.ExtractMatches(vMatched, vIndex), a);
}

/** A 1 MB proof claiming 4,166,666 transactions, one hash and every flag set. */
Bytes HostileProof()
{
    CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
    CBlockHeader header;
    header.nBits = 0x207fffff;
    // Writes the fields by hand in the order a CMerkleBlock is read. The 1,000,000 bytes of 0xff
    // are 8,000,000 set flags, against a single hash.
    s << header << uint32_t{4166666} << std::vector<uint256>(1) << Bytes(1000000, 0xff);
    return Bytes(s.begin(), s.end());
}

TEST(MerkleBlock, HostileProofStopsAtTheFirstInconsistency)
{
    const Bytes vProof = HostileProof();
    CDataStream s(vProof.begin(), vProof.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    CMerkleBlock mb;
    s >> mb;
    std::vector<uint256> vMatched;
    std::vector<unsigned int> vIndex;
    // Set flags send the walk down to the leaves: the first leaf uses up the only hash and the
    // second finds none, so it can end there instead of visiting millions of nodes. The result is
    // the null hash.
    EXPECT_TRUE(mb.txTree.ExtractMatches(vMatched, vIndex).IsNull());
}

} // namespace

} // namespace merkleblock_tests
