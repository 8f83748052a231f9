// Block header and the three block layouts: byte formats, the header hash,
// the strings outside hash and merkle root, weights, locators and the
// height-to-layout rule.
#include "types/block.h"

#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "types/merkle.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Serialises into memory and returns the bytes. nVersion also carries flag bits, such as
// SERIALIZE_WITHOUT_WITNESS, which change what is written.
template <typename T>
Bytes BytesOf(const T& obj, int nType = STREAM_NETWORK, int nVersion = PROTOCOL_VERSION)
{
    CDataStream ss(nType, nVersion);
    ss << obj;
    return Bytes(ss.begin(), ss.end());
}

// Counts the serialised bytes without keeping them. The stream type has no default because the
// locator test depends on it.
template <typename T>
size_t SizeOf(const T& obj, int nType, int nVersion = PROTOCOL_VERSION)
{
    CSizeComputer s(nType, nVersion);
    s << obj;
    return s.size();
}

// Every field is non-zero, so a field that is left out or swapped shows up in the bytes and the
// hash. The merkle root is a sample value that doesn't match the transactions FilledBlock adds.
CBlockHeader SampleHeader()
{
    CBlockHeader header;
    header.nVersion = 0x20000000;
    header.hashPrevBlock.SetHex("00000000000000000003a5d4f4ed8b1f2c8a7e3c1b2d3e4f5a6b7c8d9e0f1a2b");
    header.hashMerkleRoot.SetHex("4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
    header.nTime = 1500000000;
    header.nBits = 0x1d00ffff;
    header.nNonce = 2083236893;
    return header;
}

// n goes into the input index, the input script, the amount and the output script, so different n
// give different transaction ids. The optional witness has two items, of 70 and 33 bytes.
SharedTransaction SampleTx(int n, bool fWitness)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout.n = n;
    tx.vin[0].scriptSig = CScript() << n;
    if (fWitness) tx.vin[0].scriptWitness.stack = {Bytes(70, 0x30), Bytes(33, 0x02)};
    tx.vout.emplace_back(1000 * n, CScript() << OP_0 << Bytes(20, static_cast<unsigned char>(n)));
    return MakeSharedTransaction(std::move(tx));
}

/** Double SHA-256 by OpenSSL, printed like a uint256. */
std::string OpenSSLHash256Hex(const Bytes& data)
{
    unsigned char a[32], b[32];
    SHA256(data.data(), data.size(), a);
    SHA256(a, 32, b);
    // A uint256 prints its last byte first, so the digest is walked backwards to get the same
    // text.
    return HexStr(std::reverse_iterator<unsigned char*>(b + 32), std::reverse_iterator<unsigned char*>(b));
}

// Only the middle transaction has a witness, so each block covers both transaction forms. The
// extra strings of the larger layouts stay empty, which gives the tests a baseline to measure
// from.
template <typename Block>
Block FilledBlock()
{
    Block block(SampleHeader());
    block.vtx.push_back(SampleTx(0, false));
    block.vtx.push_back(SampleTx(1, true));
    block.vtx.push_back(SampleTx(2, false));
    return block;
}

} // namespace

TEST(BlockHeader, NullFormAndHash)
{
    const CBlockHeader header;
    // Eighty bytes are 4 for the version, 32 for each of the two hashes, and 4 each for time, bits
    // and nonce.
    EXPECT_EQ(BytesOf(header), Bytes(80, 0));
    EXPECT_TRUE(header.IsNull());
    CBlockHeader bits;
    // Setting nBits alone is enough to make a header count as not null.
    bits.nBits = 1;
    EXPECT_FALSE(bits.IsNull());

    const CBlockHeader sample = SampleHeader();
    const Bytes bytes = BytesOf(sample);
    ASSERT_EQ(bytes.size(), 80u);
    EXPECT_EQ(HexStr(bytes.begin(), bytes.begin() + 4), "00000020");
    // Offset 68 is 4 + 32 + 32, just past the two hashes. The integers are little-endian:
    // 1500000000 is 0x59682f00 and is written as 002f6859.
    EXPECT_EQ(HexStr(bytes.begin() + 68, bytes.end()), "002f6859" "ffff001d" "1dac2b7c");
    EXPECT_EQ(sample.GetHash().GetHex(), OpenSSLHash256Hex(bytes));
    EXPECT_EQ(sample.GetBlockTime(), 1500000000);

    // Bytes written for the network are read back as disk data, so the header format must not
    // depend on the stream type.
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_DISK, PROTOCOL_VERSION);
    CBlockHeader back;
    ss >> back;
    EXPECT_EQ(back.GetHash(), sample.GetHash());
}

TEST(BlockLayouts, HeaderOnlySizes)
{
    const CBlockHeader header = SampleHeader();
    const Bytes head = BytesOf(header);

    // An empty block adds one zero byte for the transaction count, and the second and third
    // layouts add one more zero length byte per string: 81, 82 and 83 bytes.
    EXPECT_EQ(BytesOf(CBlock(header)), [&] { Bytes b = head; b.push_back(0); return b; }());
    EXPECT_EQ(BytesOf(CBlock2(header)).size(), 82u);
    EXPECT_EQ(BytesOf(CBlock3(header)), [&] { Bytes b = head; b.insert(b.end(), 3, 0); return b; }());

    EXPECT_EQ(CBlock3(header).GetHash(), header.GetHash());
    EXPECT_EQ(CBlock3(header).GetBlockHeader().GetHash(), header.GetHash());
}

TEST(BlockLayouts, StringsAreOutsideHashAndMerkleRoot)
{
    CBlock3 block = FilledBlock<CBlock3>();
    // Hash, root, weight and size are taken while both strings are empty; the checks below measure
    // only what filling them changes.
    const uint256 hash = block.GetHash();
    const uint256 root = BlockMerkleRoot(block);
    const int64_t weight = GetBlockWeight(block);
    const size_t size = BytesOf(block).size();

    block.strCertificate = "certificate";
    block.strMiniBlocks = std::string(64, 'a') + "|" + std::string(64, 'b');
    EXPECT_EQ(block.GetHash(), hash);
    EXPECT_EQ(BlockMerkleRoot(block), root);
    EXPECT_EQ(BytesOf(block).size(), size + 11 + 129); // both lengths still take one byte
    // A string byte is present both with and without witness data, so it counts 3 + 1 = 4 weight
    // units.
    EXPECT_EQ(GetBlockWeight(block), weight + 4 * (11 + 129));

    CBlock2 block2 = FilledBlock<CBlock2>();
    const int64_t weight2 = GetBlockWeight(block2);
    // 252 is the longest string whose length still fits in a single prefix byte. At 253 the prefix
    // takes 3 bytes, and the 2 extra bytes weigh 8.
    block2.strCertificate = std::string(252, 'c');
    EXPECT_EQ(GetBlockWeight(block2), weight2 + 4 * 252);
    block2.strCertificate = std::string(253, 'c');
    EXPECT_EQ(GetBlockWeight(block2), weight2 + 4 * 253 + 8); // length prefix grows from 1 to 3 bytes
    EXPECT_EQ(block2.GetHash(), hash);
    EXPECT_EQ(BlockMerkleRoot(block2), root);
    // The layouts share the transaction list, so the plain block must give the same root as the
    // other two.
    EXPECT_EQ(BlockMerkleRoot(FilledBlock<CBlock>()), root);
}

TEST(BlockLayouts, Weights)
{
    CBlock3 empty3(SampleHeader());
    // 83 bytes times 4. With 300 characters the string needs a 3-byte prefix instead of 1, so the
    // size is 83 + 2 + 300 = 385 bytes and the weight 1540.
    EXPECT_EQ(GetBlockWeight(empty3), 332);
    empty3.strMiniBlocks = std::string(300, 'm');
    EXPECT_EQ(GetBlockWeight(empty3), 1540);
    EXPECT_EQ(GetBlockWeight(CBlock(SampleHeader())), 324);
    EXPECT_EQ(GetBlockWeight(CBlock2(SampleHeader())), 328);

    // With witness data: stripped x 3 + total.
    const CBlock block = FilledBlock<CBlock>();
    const size_t stripped = SizeOf(block, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    const size_t total = BytesOf(block).size();
    EXPECT_LT(stripped, total);
    EXPECT_EQ(GetBlockWeight(block), static_cast<int64_t>(stripped * 3 + total));
    int64_t txWeights = 0;
    for (const auto& tx : block.vtx) txWeights += GetTransactionWeight(*tx);
    // The same weight built from its parts: the 80 header bytes and the one-byte transaction count
    // weigh 4 each, and the transactions add their own weights.
    EXPECT_EQ(GetBlockWeight(block), 4 * (80 + 1) + txWeights);
}

/** A block of the layout read back from memory, by both in-memory streams:
 *  every transaction has the txid and wtxid of its own bytes, the block the
 *  same merkle root, and the weight of its bytes written in both modes. */
template <typename Block>
void CheckReadBack()
{
    Block block = FilledBlock<Block>();
    // Replaces the sample root with the real one, so that the blocks read back can be checked
    // against their own header field.
    block.hashMerkleRoot = BlockMerkleRoot(block);
    const Bytes bytes = BytesOf(block);
    const size_t stripped = BytesOf(block, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS).size();
    // Shows that witness data really is in the bytes; otherwise the two modes could not be told
    // apart below.
    ASSERT_LT(stripped, bytes.size());

    std::vector<Block> read(2);
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    ss >> read[0];
    EXPECT_TRUE(ss.empty());
    CSpanReader reader(STREAM_NETWORK, PROTOCOL_VERSION, bytes.data(), bytes.size());
    reader >> read[1];
    EXPECT_TRUE(reader.empty());

    for (const Block& back : read) {
        ASSERT_EQ(back.vtx.size(), block.vtx.size());
        for (size_t i = 0; i < back.vtx.size(); ++i) {
            const CTransaction& tx = *back.vtx[i];
            // The id must be the hash of the bytes without witness data and the witness hash that
            // of the full bytes. OpenSSL supplies the expected values, so a mistake in the
            // project's own hashing can't cancel out.
            EXPECT_EQ(tx.GetHash().GetHex(),
                      OpenSSLHash256Hex(BytesOf(tx, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS)));
            EXPECT_EQ(tx.GetWitnessHash().GetHex(), OpenSSLHash256Hex(BytesOf(tx)));
            EXPECT_EQ(tx.GetHash(), block.vtx[i]->GetHash());
            EXPECT_EQ(tx.HasWitnessData(), block.vtx[i]->HasWitnessData());
        }
        EXPECT_EQ(BlockMerkleRoot(back), block.hashMerkleRoot);
        EXPECT_EQ(GetBlockWeight(back), static_cast<int64_t>(stripped * 3 + bytes.size()));
        // Writing the block again must give the input bytes, which also covers fields that no
        // check above looks at.
        EXPECT_EQ(BytesOf(back), bytes);
    }
}

TEST(BlockLayouts, ReadBackFromMemoryInEveryLayout)
{
    CheckReadBack<CBlock>();
    CheckReadBack<CBlock2>();
    CheckReadBack<CBlock3>();
}

TEST(BlockLayouts, RoundTripsAndWrongLayout)
{
    CBlock3 block = FilledBlock<CBlock3>();
    block.strCertificate = "cert";
    block.strMiniBlocks = "none";
    block.fBlockChecked = true;
    const Bytes bytes = BytesOf(block);

    {
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        CBlock3 back;
        // The old text must be replaced by the read, not kept or extended.
        back.strCertificate = "old";
        ss >> back;
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(back.strCertificate, "cert");
        EXPECT_EQ(back.strMiniBlocks, "none");
        ASSERT_EQ(back.vtx.size(), 3u);
        EXPECT_EQ(back.vtx[1]->GetWitnessHash(), block.vtx[1]->GetWitnessHash());
        EXPECT_FALSE(back.fBlockChecked); // the memo is not serialised
        EXPECT_EQ(BytesOf(back), bytes);
    }
    {
        // Read as the second layout, the mini-block string is taken for the transaction list.
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        CBlock2 wrong;
        bool fSame = false;
        try {
            ss >> wrong;
            // Two outcomes pass: the read throws at some point, or it ends with bytes left over or
            // a different number of transactions. Only a clean read of three transactions would
            // mean that the layouts can't be told apart.
            fSame = ss.empty() && wrong.vtx.size() == 3;
        } catch (const std::ios_base::failure&) {
        }
        EXPECT_FALSE(fSame);
    }

    // SetNull has to clear the strings and the memo as well as the header and transactions; a
    // block object used again would otherwise carry over fBlockChecked.
    block.SetNull();
    EXPECT_TRUE(block.IsNull());
    EXPECT_TRUE(block.vtx.empty());
    EXPECT_TRUE(block.strCertificate.empty() && block.strMiniBlocks.empty());
    EXPECT_FALSE(block.fBlockChecked);

    // A list of blocks: a count, then each block in its layout.
    const std::vector<CBlock3> headers(1, CBlock3(SampleHeader()));
    // One byte for the count of blocks, then 83 for a header-only block of the third layout.
    EXPECT_EQ(BytesOf(headers).size(), 1u + 83u);
}

TEST(BlockLocator, VersionOnlyOutsideHashes)
{
    CBlockLocator locator(std::vector<uint256>(3, SampleHeader().GetHash()));
    // The hash form has one count byte and three 32-byte hashes, 97 bytes in all. Network and disk
    // forms put a 4-byte version in front.
    const size_t onHash = SizeOf(locator, STREAM_HASH);
    EXPECT_EQ(onHash, 1u + 3 * 32);
    EXPECT_EQ(SizeOf(locator, STREAM_NETWORK), onHash + 4);
    EXPECT_EQ(SizeOf(locator, STREAM_DISK, PROTOCOL_VERSION), onHash + 4);

    const Bytes bytes = BytesOf(locator, STREAM_NETWORK, 70015);
    // 70015 is 0x1117f, little-endian 7f110100, followed by 03 for the number of hashes.
    EXPECT_EQ(HexStr(bytes.begin(), bytes.begin() + 5), "7f11010003");
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, 70015);
    CBlockLocator back;
    ss >> back;
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(back.vBlockHashes, locator.vBlockHashes);

    EXPECT_TRUE(CBlockLocator().IsNull());
    EXPECT_EQ(BytesOf(CBlockLocator(), STREAM_DISK, PROTOCOL_VERSION).size(), 5u);
}

TEST(BlockLayouts, HeightToLayout)
{
    EXPECT_EQ(GetBlockLayout(0), BlockLayout::BLOCK);
    // The heights on both sides of each change are checked: 218019 is the first of the second
    // layout and 305522 the first of the third. A negative height falls into the first layout.
    EXPECT_EQ(GetBlockLayout(218018), BlockLayout::BLOCK);
    EXPECT_EQ(GetBlockLayout(218019), BlockLayout::BLOCK2);
    EXPECT_EQ(GetBlockLayout(305521), BlockLayout::BLOCK2);
    EXPECT_EQ(GetBlockLayout(305522), BlockLayout::BLOCK3);
    EXPECT_EQ(GetBlockLayout(10000000), BlockLayout::BLOCK3);
    EXPECT_EQ(GetBlockLayout(-1), BlockLayout::BLOCK);
    // The start heights are inclusive: the block at that height already uses the new layout.
    EXPECT_EQ(GetBlockLayout(BLOCK2_START_HEIGHT), BlockLayout::BLOCK2);
    EXPECT_EQ(GetBlockLayout(BLOCK3_START_HEIGHT), BlockLayout::BLOCK3);
}
