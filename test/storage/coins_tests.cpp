// The coins record: spending, cleaning up, equality, and its disk form byte
// for byte.
#include "storage/coins.h"

#include "base/clientversion.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test::Bytes;
using test::Hex;

const std::string X20 = "0102030405060708090a0b0c0d0e0f1011121314";

// The result is the 25-byte key-hash shape that the compressed disk form stores as kind 00 plus
// the id. The hex must hold exactly 20 bytes, because the push opcode 14 before it fixes that
// length.
CScript KeyHashScript(const std::string& idHex = X20)
{
    const Bytes bytes = ParseHex("76a914" + idHex + "88ac");
    return CScript(bytes.begin(), bytes.end());
}

/** A record of nSize outputs of which the listed ones are unspent (value 1 to a key hash). */
CCoins Record(bool fCoinBase, int nVersion, int nHeight, size_t nSize, const std::vector<unsigned int>& unspent)
{
    CCoins coins;
    coins.fCoinBase = fCoinBase;
    coins.nVersion = nVersion;
    coins.nHeight = nHeight;
    // The slots made here count as spent, and trailing ones stay because nothing trims the record.
    // Listed indexes must be below nSize, as vout[n] is unchecked.
    coins.vout.resize(nSize);
    for (unsigned int n : unspent) coins.vout[n] = CTxOut(1, KeyHashScript());
    return coins;
}

std::string DiskHex(const CCoins& coins)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << coins;
    return Hex(ss);
}

CCoins FromDisk(const std::string& hex)
{
    const Bytes bytes = ParseHex(hex);
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_DISK, CLIENT_VERSION);
    CCoins coins;
    ss >> coins;
    // Leftover bytes mean that reader and writer disagree about the record's length, even if every
    // field looks right.
    EXPECT_TRUE(ss.empty()) << hex;
    return coins;
}

std::vector<unsigned int> Unspent(const CCoins& coins)
{
    std::vector<unsigned int> v;
    for (unsigned int n = 0; n < coins.vout.size(); n++) {
        if (coins.IsAvailable(n)) v.push_back(n);
    }
    return v;
}

} // namespace

TEST(CoinsDiskForm, ByteForByte)
{
    // One unspent output: amount 1 (code 01), key-hash kind 00 and the id.
    const std::string out = "01" "00" + X20;
    struct Case {
        const char* what;
        bool fCoinBase;
        size_t nSize;
        std::vector<unsigned int> unspent;
        std::string hex; // version 1, height 1000 (VarInt 86 68) around it
        // Length expected after reading. Mask bytes describe outputs in groups of eight, so output
        // 19 needs three bytes reaching to output 25, and the reader has to trim the list back to
        // 20.
        size_t nReadSize;
    };
    // After the version comes a header code: 1 for a coinbase, 2 for output 0, 4 for output 1,
    // plus eight times the number of nonzero mask bytes, less one if outputs 0 and 1 are both
    // spent. The mask starts at output 2, lowest bit first. Outputs 0, 3 and 17 give 2 + 8 * 2 =
    // 0x12, then 02 (bit 1, output 3) and 80 (bit 7 of the second byte, output 17).
    const std::vector<Case> cases = {
        {"coinbase, outputs 0 and 1", true, 2, {0, 1}, "01" "07" + out + out + "8668", 2},
        {"only output 1", false, 2, {1}, "01" "04" + out + "8668", 2},
        {"only output 2", false, 3, {2}, "01" "00" "01" + out + "8668", 3},
        {"only output 9", false, 10, {9}, "01" "00" "80" + out + "8668", 10},
        {"only output 19", false, 20, {19}, "01" "00" "000002" + out + "8668", 20},
        {"outputs 0, 3 and 17", false, 18, {0, 3, 17}, "01" "12" "0280" + out + out + out + "8668", 18},
        {"outputs 1 and 200, a long mask", false, 201, {1, 200},
         "01" "0c" + std::string(48, '0') + "40" + out + out + "8668", 201},
    };
    for (const Case& c : cases) {
        const CCoins coins = Record(c.fCoinBase, 1, 1000, c.nSize, c.unspent);
        EXPECT_EQ(DiskHex(coins), c.hex) << c.what;
        const CCoins back = FromDisk(c.hex);
        EXPECT_EQ(back.vout.size(), c.nReadSize) << c.what;
        EXPECT_EQ(Unspent(back), c.unspent) << c.what;
        EXPECT_EQ(back.fCoinBase, c.fCoinBase) << c.what;
        EXPECT_EQ(back.nHeight, 1000) << c.what;
        EXPECT_EQ(back.nVersion, 1) << c.what;
        EXPECT_TRUE(back == coins) << c.what;
    }

    // A record read over another one, larger or smaller, keeps nothing of it.
    CCoins reused;
    // The order of the cases matters: 20 outputs are followed by 18 and those by 201, so stale
    // slots and missing growth would both show.
    for (const Case& c : cases) {
        const Bytes bytes = ParseHex(c.hex);
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_DISK, CLIENT_VERSION);
        ss >> reused;
        EXPECT_TRUE(reused == Record(c.fCoinBase, 1, 1000, c.nSize, c.unspent)) << c.what;
        EXPECT_EQ(reused.vout.size(), c.nReadSize) << c.what;
    }

    // A height-1 coinbase of version 1 paying 50 TVN to key id X.
    CCoins coinbase = Record(true, 1, 1, 1, {});
    coinbase.vout[0] = CTxOut(5000000000, KeyHashScript());
    EXPECT_EQ(DiskHex(coinbase), "01" "03" "32" "00" + X20 + "01");

    // Spent outputs after the last unspent one cost nothing and are dropped on reading.
    EXPECT_EQ(DiskHex(Record(false, 1, 1000, 40, {9})), "01" "00" "80" + out + "8668");
}

TEST(CoinsDiskForm, NegativeVersionKeepsItsLowSevenBits)
{
    // The low seven bits of -2 are 1111110, so the single byte 7e is written and 126 comes back. A
    // negative version does not survive the round trip.
    const CCoins coins = Record(false, -2, 5, 1, {0});
    const std::string hex = DiskHex(coins);
    EXPECT_EQ(hex.substr(0, 2), "7e");
    EXPECT_EQ(FromDisk(hex).nVersion, 126);
}

TEST(CoinsDiskForm, TruncatedRecordsFail)
{
    const std::string hex = DiskHex(Record(false, 1, 1000, 20, {19}));
    // Two hex digits make a byte, so the prefixes run from an empty stream to one byte short of
    // the whole record.
    for (size_t n = 0; n < hex.size(); n += 2) {
        const Bytes bytes = ParseHex(hex.substr(0, n));
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_DISK, CLIENT_VERSION);
        CCoins coins;
        EXPECT_EQ(test::FailureText([&] { ss >> coins; }), "CDataStream::read(): end of data: iostream error") << n;
    }
}

TEST(CoinsDiskFormDeathTest, PrunedRecordHasNoDiskForm)
{
    // With no unspent output the mask count less one would fall below zero, so the writer asserts
    // instead of producing bytes. The pattern is a regular expression, hence the escaped bars.
    EXPECT_DEATH(DiskHex(Record(false, 1, 1, 3, {})), "fFirst \\|\\| fSecond \\|\\| nMaskCode");
}

TEST(Coins, SpendAndCleanup)
{
    CCoins coins = Record(false, 1, 1, 5, {0, 2, 3, 4});
    const CCoins before = coins;
    EXPECT_FALSE(coins.Spend(5)) << "index at the size";
    EXPECT_FALSE(coins.Spend(1)) << "already spent";
    // A refused spend has to leave the outputs untouched.
    EXPECT_EQ(coins.vout, before.vout);

    EXPECT_TRUE(coins.Spend(2)); // a middle output keeps the length
    EXPECT_EQ(coins.vout.size(), 5u);
    EXPECT_TRUE(coins.Spend(3));
    EXPECT_EQ(coins.vout.size(), 5u);
    EXPECT_TRUE(coins.Spend(4)); // the last one takes the spent run before it along
    EXPECT_EQ(coins.vout.size(), 1u);
    EXPECT_FALSE(coins.IsPruned());

    EXPECT_TRUE(coins.Spend(0));
    EXPECT_TRUE(coins.IsPruned());
    EXPECT_TRUE(coins.vout.empty());
    // The capacity must drop too, not just the size, or a fully spent record would go on holding
    // heap memory.
    EXPECT_EQ(coins.vout.capacity(), 0u);
    EXPECT_EQ(coins.DynamicMemoryUsage(), 0u);
    EXPECT_TRUE(CCoins().IsPruned());
}

TEST(Coins, FromTransactionDropsUnspendableOutputs)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vin.resize(1);
    // A non-null previous output keeps this transaction from counting as a coinbase. The second
    // transaction below leaves its only input null and does count as one.
    mtx.vin[0].prevout = COutPoint(uint256S("01"), 0);
    mtx.vout.emplace_back(10, KeyHashScript());
    mtx.vout.emplace_back(0, CScript() << OP_RETURN << Bytes{1, 2});
    mtx.vout.emplace_back(20, KeyHashScript());
    const Bytes big(MAX_SCRIPT_BYTES + 1, 0x51);
    mtx.vout.emplace_back(30, CScript(big.begin(), big.end()));
    const CCoins coins(CTransaction(mtx), 77);

    EXPECT_FALSE(coins.fCoinBase);
    EXPECT_EQ(coins.nHeight, 77);
    EXPECT_EQ(coins.nVersion, 2);
    EXPECT_EQ(Unspent(coins), (std::vector<unsigned int>{0, 2}));
    // Output 1 remains as a spent slot so that output 2 keeps its index, while the oversized
    // output 3 stands at the end and is trimmed.
    EXPECT_EQ(coins.vout.size(), 3u);

    CMutableTransaction cb;
    cb.vin.resize(1);
    cb.vout.emplace_back(50, KeyHashScript());
    EXPECT_TRUE(CCoins(CTransaction(cb), 1).fCoinBase);
}

TEST(Coins, Equality)
{
    const CCoins a = Record(false, 1, 10, 2, {1});
    EXPECT_TRUE(a == Record(false, 1, 10, 2, {1}));
    EXPECT_FALSE(a == Record(true, 1, 10, 2, {1}));
    EXPECT_FALSE(a == Record(false, 2, 10, 2, {1}));
    EXPECT_FALSE(a == Record(false, 1, 11, 2, {1}));
    // Both lists have two slots, so only the position of the unspent output tells these records
    // apart.
    EXPECT_FALSE(a == Record(false, 1, 10, 2, {0}));
    // Pruned records are equal whatever else they carry.
    EXPECT_TRUE(Record(true, 1, 10, 3, {}) == Record(false, 2, 11, 0, {}));
}

TEST(Coins, UsageCountsScriptsOutsideTheOutputs)
{
    CCoins coins = Record(false, 1, 1, 3, {0, 1, 2});
    // Brings the capacity down to the three outputs, so that the expected 120 bytes do not hinge
    // on how the vector grew.
    coins.vout.shrink_to_fit();
    // Three 40-byte outputs: B(120) = 144; key-hash scripts stay inline.
    EXPECT_EQ(coins.DynamicMemoryUsage(), 144u);
    const Bytes longScript(29, 0x51); // one byte too many for inline storage
    coins.vout[1].scriptPubKey = CScript(longScript.begin(), longScript.end());
    EXPECT_EQ(coins.DynamicMemoryUsage(), 144u + 48u); // B(29) = 48
}
