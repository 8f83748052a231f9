// Transactions: byte format in both forms, the two hashes (checked against an
// independent python decoder), immutability and sharing, output sums, sizes,
// weight and dust thresholds.
#include "types/transaction.h"

#include "base/streams.h"
#include "base/utilmoneystr.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "support/oracle.h"
#include "types/amount.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace transaction_tests {

namespace {

typedef std::vector<unsigned char> Bytes;

template <typename T>
std::string HexOf(const T& obj, int nVersion = PROTOCOL_VERSION)
{
    CDataStream ss(STREAM_NETWORK, nVersion);
    ss << obj;
    return HexStr(ss.begin(), ss.end());
}

uint256 Filled(unsigned char b)
{
    uint256 h;
    for (auto it = h.begin(); it != h.end(); ++it) *it = b;
    return h;
}

CScript RawScript(const Bytes& bytes)
{
    return CScript(bytes.begin(), bytes.end());
}

CScript P2PKH(unsigned char fill)
{
    CScript script;
    script << OP_DUP << OP_HASH160 << Bytes(20, fill) << OP_EQUALVERIFY << OP_CHECKSIG;
    return script;
}

/** A transaction spending two outputs, with or without witness data on the second input. */
CMutableTransaction SampleTx(bool fWitness)
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.vin.emplace_back(Filled(0x11), 3, CScript() << Bytes(71, 0x30) << Bytes(33, 0x02), 0xfffffffe);
    tx.vin.emplace_back(Filled(0x22), 0, CScript(), CTxIn::SEQUENCE_MAX);
    if (fWitness) {
        tx.vin[1].scriptWitness.stack = {Bytes(72, 0x30), Bytes(33, 0x03)};
    }
    tx.vout.emplace_back(50000, P2PKH(0x33));
    tx.vout.emplace_back(1234567, CScript() << OP_0 << Bytes(20, 0x44));
    tx.nLockTime = 99;
    return tx;
}

/** The plain form's hex turned into the extended form with every witness stack empty. */
std::string ExtendedWithEmptyWitnesses(const std::string& plainHex, size_t nInputs)
{
    const std::string body = plainHex.substr(8, plainHex.size() - 16);
    return plainHex.substr(0, 8) + "0001" + body + std::string(2 * nInputs, '0') + plainHex.substr(plainHex.size() - 8);
}

/** A stream that hands out its bytes through read() alone, never their address. */
class CPlainReader
{
public:
    CPlainReader(const Bytes& bytesIn, int nVersionIn) : bytes(bytesIn), nVersion(nVersionIn) {}

    int GetStreamType() const { return STREAM_NETWORK; }
    int GetStreamVersion() const { return nVersion; }
    size_t size() const { return bytes.size() - nPos; }

    void read(char* pch, size_t nSize)
    {
        if (nSize > size()) ThrowSerializeFailure("CPlainReader::read(): end of data");
        if (nSize != 0) std::memcpy(pch, bytes.data() + nPos, nSize);
        nPos += nSize;
    }

    template <typename T>
    CPlainReader& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

private:
    const Bytes& bytes;
    const int nVersion;
    size_t nPos = 0;
};

/** One transaction read from bytes by every kind of stream: from memory (the
 *  data stream with the transaction last, so the read ends at its end, and
 *  followed by more bytes; the span reader), where the txid is hashed from the
 *  bytes read, and by read() alone, where it is hashed from the plain form
 *  written again. Each read must take exactly the transaction's bytes. */
std::vector<SharedTransaction> ReadEveryWay(const Bytes& bytes, int nVersion = PROTOCOL_VERSION)
{
    static_assert(IsInMemoryStream<CDataStream>::value && IsInMemoryStream<CSpanReader>::value, "bytes in memory");
    static_assert(!IsInMemoryStream<CPlainReader>::value, "read() alone");
    std::vector<SharedTransaction> read(4);
    {
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, nVersion);
        ss >> read[0];
        EXPECT_TRUE(ss.empty());
    }
    {
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, nVersion);
        ss << uint8_t{0x5a};
        ss >> read[1];
        EXPECT_EQ(ss.size(), 1u);
    }
    {
        CSpanReader reader(STREAM_NETWORK, nVersion, bytes.data(), bytes.size());
        reader >> read[2];
        EXPECT_TRUE(reader.empty());
    }
    {
        CPlainReader reader(bytes, nVersion);
        reader >> read[3];
        EXPECT_EQ(reader.size(), 0u);
    }
    return read;
}

std::string FailureText(const std::string& hex, int nVersion = PROTOCOL_VERSION)
{
    const Bytes bytes = ParseHex(hex);
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, nVersion);
    CMutableTransaction tx;
    try {
        ss >> tx;
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Transaction, DefaultFormAndTxid)
{
    const CMutableTransaction mtx;
    EXPECT_EQ(mtx.nVersion, 1);
    EXPECT_EQ(mtx.nLockTime, 0u);
    EXPECT_EQ(HexOf(mtx), "01000000000000000000");
    EXPECT_EQ(mtx.GetHash().GetHex(), "d21633ba23f70118185227be58a63527675641ad37967e2aa461559f577aec43");

    // Read back with witness allowed: the second 00 is taken as flags 0.
    const Bytes bytes = ParseHex("01000000000000000000");
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    CMutableTransaction back;
    back.vout.resize(2);
    ss >> back;
    EXPECT_TRUE(ss.empty());
    EXPECT_TRUE(back.vin.empty());
    EXPECT_TRUE(back.vout.empty());
    EXPECT_EQ(back.GetHash(), mtx.GetHash());

    // A default CTransaction keeps the zero hash; one frozen from the default mutable has the real txid.
    EXPECT_TRUE(CTransaction().GetHash().IsNull());
    EXPECT_EQ(CTransaction(mtx).GetHash(), mtx.GetHash());
}

TEST(Transaction, UnknownOptionalData)
{
    // version 1, marker, flag, one input, one output, [witness], lock time
    const std::string input = "01" + std::string(64, 'a') + "00000000" + "00" + "ffffffff";
    const std::string output = "01" "0100000000000000" "01" "51";
    const std::string witness = "01" "02" "abcd";

    const std::string flag3 = "01000000" "00" "03" + input + output + witness + "00000000";
    EXPECT_NE(FailureText(flag3).find("Unknown transaction optional data"), std::string::npos);

    // With flag 3 the inputs, outputs and witnesses are read before the failure.
    {
        const Bytes bytes = ParseHex(flag3);
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        CMutableTransaction tx;
        EXPECT_THROW(ss >> tx, std::ios_base::failure);
        ASSERT_EQ(tx.vin.size(), 1u);
        EXPECT_EQ(tx.vout.size(), 1u);
        EXPECT_EQ(tx.vin[0].scriptWitness.stack, std::vector<Bytes>({Bytes{0xab, 0xcd}}));
    }

    // With flag 2 there are no witnesses to read: the lock time bytes are left.
    const std::string flag2 = "01000000" "00" "02" + input + output + "00000000";
    EXPECT_NE(FailureText(flag2).find("Unknown transaction optional data"), std::string::npos);

    // A short stream fails in the stream's own words.
    EXPECT_NE(FailureText("01000000" "01").find("end of data"), std::string::npos);
}

TEST(Transaction, FlagOneWithEmptyWitnesses)
{
    const CMutableTransaction plain = SampleTx(false);
    std::string hex = HexOf(plain);
    const std::string extended = ExtendedWithEmptyWitnesses(hex, plain.vin.size());

    const Bytes bytes = ParseHex(extended);
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    const CTransaction tx(deserialize, ss);
    EXPECT_TRUE(ss.empty());
    EXPECT_FALSE(tx.HasWitnessData());
    EXPECT_EQ(tx.GetHash(), plain.GetHash());
    EXPECT_EQ(tx.GetWitnessHash(), tx.GetHash());
    EXPECT_EQ(HexOf(tx), hex); // written again in the plain form
}

TEST(Transaction, WitnessFormAndWithoutWitnessStreams)
{
    const CTransaction tx(SampleTx(true));
    const CTransaction stripped(SampleTx(false));
    ASSERT_TRUE(tx.HasWitnessData());

    const std::string full = HexOf(tx);
    const std::string noWitness = HexOf(tx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    EXPECT_EQ(full.substr(8, 4), "0001");
    EXPECT_EQ(noWitness, HexOf(stripped));
    EXPECT_EQ(tx.GetHash(), stripped.GetHash());
    EXPECT_NE(tx.GetWitnessHash(), tx.GetHash());

    // Round trips in both forms; without witness the stacks are gone.
    {
        const Bytes bytes = ParseHex(full);
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        const CTransaction back(deserialize, ss);
        EXPECT_EQ(back.GetWitnessHash(), tx.GetWitnessHash());
        EXPECT_EQ(back.vin[1].scriptWitness.stack, tx.vin[1].scriptWitness.stack);
    }
    {
        const Bytes bytes = ParseHex(noWitness);
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
        const CTransaction back(deserialize, ss);
        EXPECT_FALSE(back.HasWitnessData());
        EXPECT_EQ(back.GetHash(), tx.GetHash());
    }

    // Sizes and weight.
    EXPECT_EQ(tx.GetTotalSize(), full.size() / 2);
    EXPECT_EQ(GetTransactionWeight(tx), static_cast<int64_t>(noWitness.size() / 2 * 3 + full.size() / 2));
    EXPECT_EQ(GetTransactionWeight(stripped), 4 * static_cast<int64_t>(stripped.GetTotalSize()));
}

TEST(Transaction, NoInputsNeedsWithoutWitnessToReadBack)
{
    CMutableTransaction tx;
    tx.vout.emplace_back(5, CScript() << OP_TRUE);
    const std::string hex = HexOf(tx);
    EXPECT_EQ(hex.substr(8, 4), "0001"); // empty input list, then one output

    const Bytes bytes = ParseHex(hex);
    {
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        CMutableTransaction back;
        bool fSame = false;
        try {
            ss >> back;
            fSame = back.GetHash() == tx.GetHash() && ss.empty();
        } catch (const std::ios_base::failure&) {
        }
        EXPECT_FALSE(fSame);
    }
    {
        CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
        CMutableTransaction back;
        ss >> back;
        EXPECT_EQ(back.GetHash(), tx.GetHash());
        EXPECT_TRUE(ss.empty());
    }
    for (const SharedTransaction& read : ReadEveryWay(bytes, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS)) {
        EXPECT_EQ(read->GetHash(), tx.GetHash());
        EXPECT_EQ(read->vout.size(), 1u);
    }
}

TEST(Transaction, ImmutableSharedAndHashedOnce)
{
    static_assert(std::is_same<SharedTransaction, std::shared_ptr<const CTransaction>>::value, "shared form");
    static_assert(!std::is_copy_assignable<CTransaction>::value, "frozen transactions are not reassigned");
    static_assert(std::is_const<decltype(CTransaction::vin)>::value, "inputs are const");
    static_assert(std::is_const<decltype(CTransaction::vout)>::value, "outputs are const");

    CMutableTransaction mtx = SampleTx(true);
    const uint256 txid = mtx.GetHash();
    const SharedTransaction ptx = MakeSharedTransaction(std::move(mtx));
    // Moving freezes without copying the lists.
    EXPECT_TRUE(mtx.vin.empty());
    EXPECT_TRUE(mtx.vout.empty());
    EXPECT_EQ(ptx->GetHash(), txid);
    // The txid is a stored field: every call returns the same object.
    EXPECT_EQ(&ptx->GetHash(), &ptx->GetHash());
    EXPECT_EQ(ptx->ComputeHash(), txid);

    const CTransaction copy(*ptx);
    EXPECT_EQ(copy.GetHash(), txid);
    EXPECT_TRUE(copy == *ptx);
    EXPECT_EQ(CMutableTransaction(copy).GetHash(), txid);
    EXPECT_EQ(CMutableTransaction(copy).vin[1].scriptWitness.stack, ptx->vin[1].scriptWitness.stack);

    // Reading into a shared pointer replaces it only on success.
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << ptx;
    SharedTransaction read;
    ss >> read;
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetWitnessHash(), ptx->GetWitnessHash());
    EXPECT_NE(read.get(), ptx.get());

    const Bytes bad = ParseHex("01000000" "00" "02");
    CDataStream ssBad(bad.begin(), bad.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    SharedTransaction keep = ptx;
    EXPECT_THROW(ssBad >> keep, std::ios_base::failure);
    EXPECT_EQ(keep.get(), ptx.get());

    EXPECT_FALSE(ptx->IsCoinbaseTx());
    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    EXPECT_TRUE(CTransaction(coinbase).IsCoinbaseTx());
    coinbase.vin.resize(2);
    EXPECT_FALSE(CTransaction(coinbase).IsCoinbaseTx());
}

TEST(Transaction, IndependentDecoderAgreesOnHashes)
{
    // Decodes each hex line with struct and hashlib and prints txid and wtxid.
    const std::string code = R"PY(
import hashlib, struct, sys

def sha256d(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()

class Reader:
    def __init__(self, b):
        self.b, self.p = b, 0
    def take(self, n):
        r = self.b[self.p:self.p + n]
        assert len(r) == n
        self.p += n
        return r
    def compact(self):
        v = self.take(1)[0]
        if v < 253: return v
        return struct.unpack('<' + {253: 'H', 254: 'I', 255: 'Q'}[v], self.take({253: 2, 254: 4, 255: 8}[v]))[0]
    def blob(self):
        return self.take(self.compact())

def compact(n):
    if n < 253: return bytes([n])
    if n <= 0xffff: return b'\xfd' + struct.pack('<H', n)
    return b'\xfe' + struct.pack('<I', n)

for line in sys.stdin.read().split():
    raw = bytes.fromhex(line)
    r = Reader(raw)
    version = struct.unpack('<i', r.take(4))[0]
    extended = raw[4] == 0 and raw[5] == 1
    if extended:
        r.take(2)
    ins = []
    for _ in range(r.compact()):
        prev = r.take(32); n = struct.unpack('<I', r.take(4))[0]; sig = r.blob(); seq = struct.unpack('<I', r.take(4))[0]
        ins.append((prev, n, sig, seq))
    outs = []
    for _ in range(r.compact()):
        value = struct.unpack('<q', r.take(8))[0]; spk = r.blob()
        outs.append((value, spk))
    if extended:
        for _ in ins:
            for _ in range(r.compact()):
                r.blob()
    locktime = struct.unpack('<I', r.take(4))[0]
    assert r.p == len(raw)
    plain = struct.pack('<i', version) + compact(len(ins))
    for prev, n, sig, seq in ins:
        plain += prev + struct.pack('<I', n) + compact(len(sig)) + sig + struct.pack('<I', seq)
    plain += compact(len(outs))
    for value, spk in outs:
        plain += struct.pack('<q', value) + compact(len(spk)) + spk
    plain += struct.pack('<I', locktime)
    print(sha256d(plain)[::-1].hex(), sha256d(raw)[::-1].hex())
)PY";

    std::vector<CTransaction> txs;
    txs.emplace_back(SampleTx(false));
    txs.emplace_back(SampleTx(true));
    // No inputs, no outputs: read with witness allowed, the output count is taken for a flag of 0.
    txs.emplace_back(CMutableTransaction());
    {
        // Coinbase-like input with a long script (PUSHDATA2) and a many-item witness.
        CMutableTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].scriptSig = CScript() << 486604799 << CScriptNum(4) << Bytes(300, 0x61);
        tx.vin[0].scriptWitness.stack = {Bytes(32, 0), {}, Bytes(520, 0x99)};
        for (int i = 0; i < 3; ++i) tx.vout.emplace_back(i * 1000, RawScript(Bytes(10 + 120 * i, 0x6a)));
        tx.nLockTime = 500000000;
        txs.emplace_back(tx);
    }
    {
        // 260 inputs: the input count needs a 3-byte compact size; witness on the last only.
        CMutableTransaction tx;
        for (uint32_t i = 0; i < 260; ++i) tx.vin.emplace_back(Filled(static_cast<unsigned char>(i)), i);
        tx.vin.back().scriptWitness.stack = {Bytes{0x01}};
        tx.vout.emplace_back(MONEY_LIMIT, CScript());
        txs.emplace_back(tx);
    }

    std::string input, expected;
    for (const CTransaction& tx : txs) {
        input += HexOf(tx) + "\n";
        expected += tx.GetHash().GetHex() + " " + tx.GetWitnessHash().GetHex() + "\n";
    }
    // Read, the extended form with every witness stack empty has the plain form's txid.
    const std::string extended = ExtendedWithEmptyWitnesses(HexOf(txs[0]), txs[0].vin.size());
    input += extended + "\n";
    const std::string output = test::RunPython(code, input);
    EXPECT_EQ(output.substr(0, expected.size()), expected);

    // Every transaction read back, from memory or not, has the decoder's txid
    // and wtxid, and the txid of its contents.
    std::istringstream lines(output);
    for (size_t i = 0; i <= txs.size(); ++i) {
        std::string strTxid, strWtxid;
        lines >> strTxid >> strWtxid;
        const bool fEmptyWitnesses = i == txs.size();
        const Bytes bytes = ParseHex(fEmptyWitnesses ? extended : HexOf(txs[i]));
        for (const SharedTransaction& read : ReadEveryWay(bytes)) {
            EXPECT_EQ(read->GetHash().GetHex(), strTxid) << i;
            EXPECT_EQ(read->ComputeHash(), read->GetHash()) << i;
            if (!fEmptyWitnesses) EXPECT_EQ(read->GetWitnessHash().GetHex(), strWtxid) << i;
        }
    }
}

TEST(Transaction, ReadsCutShortFailAtEveryLength)
{
    // With the stream ending anywhere inside the transaction (after the
    // outputs too, where the txid of the bytes read would be taken), every
    // kind of stream fails in its own words and none reads past its end.
    for (const bool fWitness : {false, true}) {
        const std::string hex = HexOf(CTransaction(SampleTx(fWitness)));
        const Bytes whole = ParseHex(hex);
        for (size_t n = 0; n < whole.size(); ++n) {
            const Bytes cut(whole.begin(), whole.begin() + n);
            SharedTransaction tx;
            CDataStream ss(cut.begin(), cut.end(), STREAM_NETWORK, PROTOCOL_VERSION);
            EXPECT_THROW(ss >> tx, std::ios_base::failure) << fWitness << " " << n;
            CSpanReader span(STREAM_NETWORK, PROTOCOL_VERSION, cut.data(), cut.size());
            EXPECT_THROW(span >> tx, std::ios_base::failure) << fWitness << " " << n;
            CPlainReader plain(cut, PROTOCOL_VERSION);
            EXPECT_THROW(plain >> tx, std::ios_base::failure) << fWitness << " " << n;
            EXPECT_FALSE(tx);
        }
    }
}


TEST(Transaction, ValueOutRange)
{
    CMutableTransaction mtx;
    EXPECT_EQ(CTransaction(mtx).GetValueOut(), 0);

    mtx.vout.emplace_back(MONEY_LIMIT - 5, CScript());
    mtx.vout.emplace_back(5, CScript());
    EXPECT_EQ(CTransaction(mtx).GetValueOut(), MONEY_LIMIT);

    const std::vector<std::vector<CAmount>> bad = {
        {-1},
        {MONEY_LIMIT + 1},
        {200000000000000000LL, 200000000000000000LL},
        {MONEY_LIMIT, 1},
        {5, std::numeric_limits<CAmount>::max()},
        {MONEY_LIMIT, MONEY_LIMIT, -MONEY_LIMIT}, // a later negative value cannot hide an excess
    };
    for (const auto& values : bad) {
        CMutableTransaction tx;
        for (CAmount v : values) tx.vout.emplace_back(v, CScript());
        try {
            CTransaction(tx).GetValueOut();
            FAIL() << "accepted " << values.size() << " outputs";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "GetValueOut: value out of range");
        }
    }
}

TEST(Transaction, DustThresholds)
{
    const CFeeRate rate(1000);
    struct Case {
        CScript script;
        CAmount nThreshold;
    };
    const std::vector<Case> cases = {
        {P2PKH(0x01), 546},                                  // 3 x (34 + 148)
        {CScript() << OP_0 << Bytes(20, 0x02), 294},         // 3 x (31 + 67)
        {CScript() << OP_0 << Bytes(32, 0x02), 330},         // 3 x (43 + 67)
        {CScript(), 471},                                    // 3 x (9 + 148)
        {CScript() << OP_RETURN << Bytes(40, 0x03), 0},
        {RawScript(Bytes(10001, 0x51)), 0},
        {RawScript(Bytes(253, 0x51)), 3 * (8 + 3 + 253 + 148)},
    };
    for (const Case& c : cases) {
        const CTxOut out(c.nThreshold, c.script);
        EXPECT_EQ(out.GetDustThreshold(rate), c.nThreshold) << c.script.size();
        EXPECT_FALSE(out.IsDust(rate));
        if (c.nThreshold > 0) {
            EXPECT_TRUE(CTxOut(c.nThreshold - 1, c.script).IsDust(rate));
        }
    }

    // The largest relay fee the option parser accepts, with the longest
    // spendable script: three times a saturated fee stays saturated.
    CAmount nMaxFee = 0;
    ASSERT_TRUE(ParseMoney("9999999999.99999999", nMaxFee));
    const CTxOut big(0, RawScript(Bytes(10000, 0x51)));
    EXPECT_EQ(big.GetDustThreshold(CFeeRate(nMaxFee)), std::numeric_limits<CAmount>::max());
    EXPECT_EQ(big.GetDustThreshold(CFeeRate(-nMaxFee)), std::numeric_limits<CAmount>::min());
    EXPECT_EQ(big.GetDustThreshold(CFeeRate(200000000000000000)), 6095400000000000000); // 3 x 2e17 x 10159 / 1000
}

TEST(Transaction, OutPointsAndOutputs)
{
    const COutPoint null;
    EXPECT_TRUE(null.IsNull());
    EXPECT_EQ(null.n, 0xffffffffu);
    EXPECT_FALSE(COutPoint(uint256(), 0).IsNull());
    std::string strHash;
    for (int i = 0; i < 32; ++i) strHash += "ab";
    EXPECT_EQ(HexOf(COutPoint(Filled(0xab), 0x01020304)), strHash + "04030201");

    // Ordered by byte 0 first, not by the hex text.
    uint256 a, b;
    *a.begin() = 1;
    *(a.end() - 1) = 9;
    *b.begin() = 2;
    *(b.end() - 1) = 1;
    EXPECT_TRUE(COutPoint(a, 5) < COutPoint(b, 0));
    EXPECT_FALSE(COutPoint(b, 0) < COutPoint(a, 5));
    EXPECT_TRUE(COutPoint(a, 1) < COutPoint(a, 2));

    const CTxOut out;
    EXPECT_TRUE(out.IsNull());
    EXPECT_EQ(out.nValue, -1);
    CTxOut filled(5, P2PKH(1));
    filled.SetNull();
    EXPECT_TRUE(filled.IsNull());
    EXPECT_TRUE(filled.scriptPubKey.empty());

    const CTxIn in;
    EXPECT_TRUE(in.prevout.IsNull());
    EXPECT_EQ(in.nSequence, CTxIn::SEQUENCE_MAX);
    EXPECT_EQ(CTxIn::SEQUENCE_LOCK_DISABLE_BIT, 0x80000000u);
    EXPECT_EQ(CTxIn::SEQUENCE_LOCK_IS_TIME_BIT, 0x00400000u);
}

} // namespace transaction_tests
