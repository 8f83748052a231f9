// HD key generation checked against an independent BIP32 model in python3
// (HMAC-SHA512 and the curve), the chain's counter and records, and random
// keys without HD.
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "script/key.h"

#include "support/pyoracle.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

namespace {

using test::RecordsOfType;

// Reads one value from a record's hex in the on-disk stream format, using the type's own
// deserialization. Bytes left over after the value are not checked.
template <typename T>
T Decode(const std::string& hex)
{
    const std::vector<unsigned char> bytes = ParseHex(hex);
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_DISK, CLIENT_VERSION);
    T value;
    ss >> value;
    return value;
}

/** Public key hex -> metadata, from the "keymeta" records. */
std::map<std::string, CKeyMetadata> MetadataByKey(const std::map<std::string, std::string>& records)
{
    std::map<std::string, CKeyMetadata> result;
    for (const auto& record : RecordsOfType(records, "keymeta")) {
        // The record key starts with a one-byte length of the public key, two hex digits, for
        // example "21" (33) for a compressed key. Dropping them leaves plain hex that matches
        // test::Hex of a public key.
        result[record.first.substr(2)] = Decode<CKeyMetadata>(record.second);
    }
    return result;
}

// Turns the message of a thrown std::runtime_error into a comparable string. A call that returns
// normally gives "no error", and an exception of another type passes through and fails the test.
std::string RuntimeError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

class HD : public test::WalletTest
{
};

TEST_F(HD, DerivedKeysMatchAnIndependentModel)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    const CPubKey master = wallet->GenerateNewHDMasterKey();
    ASSERT_TRUE(wallet->SetHDMasterKey(master));
    std::vector<CPubKey> keys;
    for (int i = 0; i < 30; i++) keys.push_back(wallet->GenerateNewKey());

    const std::map<std::string, std::string> records = DumpedRecords();
    const std::string masterHex = test::Hex(master);
    // A compressed public key is 33 bytes, 0x21, hence the length prefix. at() throws if the
    // master's own "key" record was not written.
    const std::string keyRecord = RecordsOfType(records, "key").at("21" + masterHex);
    // The model gets only the stored private key record, so it shares no derivation code with the
    // wallet. It takes two hardened steps at index 0, then hardened children 0 to 29: for i = 3
    // the hashed index is 2**31 + 3. It prints one public key per line in index order, which the
    // loop below reads in step with keys.
    const std::string out = test::RunPython(std::string(test::PY_CURVE) + R"PY(
value = bytes.fromhex(sys.stdin.read().strip())
# The DER private key: version 1, then the 32 secret bytes as an octet string.
at = value.index(b'\x02\x01\x01\x04\x20') + 5
seed = value[at:at + 32]
I = hmac.new(b'Bitcoin seed', seed, hashlib.sha512).digest()
k, c = int.from_bytes(I[:32], 'big'), I[32:]
def child(k, c, i):
    I = hmac.new(c, b'\x00' + k.to_bytes(32, 'big') + i.to_bytes(4, 'big'), hashlib.sha512).digest()
    return (int.from_bytes(I[:32], 'big') + k) % N, I[32:]
H = 2**31
k, c = child(k, c, H)
k, c = child(k, c, H)
for i in range(30):
    print(ser(mul(child(k, c, H + i)[0])).hex())
)PY", keyRecord);
    std::istringstream lines(out);
    const std::map<std::string, CKeyMetadata> meta = MetadataByKey(records);
    for (int i = 0; i < 30; i++) {
        std::string expected;
        lines >> expected;
        EXPECT_EQ(test::Hex(keys[i]), expected) << i;
        const CKeyMetadata& m = meta.at(test::Hex(keys[i]));
        EXPECT_EQ(m.hdKeypath, "m/0'/0'/" + std::to_string(i) + "'");
        EXPECT_EQ(m.hdMasterKeyID, master.GetID());
        EXPECT_TRUE(RecordsOfType(records, "key").count("21" + test::Hex(keys[i])));
    }
    // The master carries metadata too: the bare path "m", and its own id as master id.
    EXPECT_EQ(meta.at(masterHex).hdKeypath, "m");
    EXPECT_EQ(meta.at(masterHex).hdMasterKeyID, master.GetID());

    const CHDChain chain = Decode<CHDChain>(RecordsOfType(records, "hdchain").at(""));
    // The counter is the next index to try, so children 0 to 29 leave 30. Reading it from the
    // record shows that the advance reached the file and not just memory.
    EXPECT_EQ(chain.nExternalChainCounter, 30u);
    EXPECT_EQ(chain.masterKeyID, master.GetID());
    EXPECT_EQ(chain.nVersion, 1);
    EXPECT_EQ(wallet->GetVersion(), FEATURE_HD);
}

// A child already in the store (derived before a lost chain write) is skipped.
TEST_F(HD, PresentChildIsSkipped)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    const CPubKey master = wallet->GenerateNewHDMasterKey();
    wallet->SetHDMasterKey(master);
    // These take indexes 0, 1 and 2, so the next one to try is 3.
    for (int i = 0; i < 3; i++) wallet->GenerateNewKey();

    CKey masterKey;
    ASSERT_TRUE(wallet->GetKey(master.GetID(), masterKey));
    CExtKey ext, account, chain, third;
    ext.SetMaster(masterKey.begin(), masterKey.size());
    // Setting the top bit of an index makes the step hardened: 0x80000000 is 0' and 0x80000003 is
    // 3'. The result is the very key the wallet would derive next.
    ASSERT_TRUE(ext.Derive(account, 0x80000000) && account.Derive(chain, 0x80000000) && chain.Derive(third, 0x80000003));
    ASSERT_TRUE(wallet->AddKey(third.key));

    const CPubKey next = wallet->GenerateNewKey();
    EXPECT_NE(next, third.key.GetPubKey());
    // AddKey stored child 3 without moving the counter. Generation therefore tries 3, finds it
    // present and goes on to 4, which leaves the counter at 5.
    EXPECT_EQ(wallet->mapKeyMetadata[next.GetID()].hdKeypath, "m/0'/0'/4'");
    EXPECT_EQ(wallet->hdChain.nExternalChainCounter, 5u);
}

TEST_F(HD, MasterKeyChainAndVersions)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    ASSERT_TRUE(wallet->SetMaxVersion(FEATURE_HD));
    // Starts the wallet below FEATURE_HD, so that the rise checked after SetHDMasterKey is
    // visible.
    wallet->SetMinVersion(FEATURE_COMPRESSED_KEYS);

    // Memory only: nothing is written, and a chain without master id is off.
    CHDChain counted;
    counted.nExternalChainCounter = 7;
    const auto before = Records();
    ASSERT_TRUE(wallet->SetHDChain(counted, true));
    EXPECT_EQ(Records(), before);
    EXPECT_FALSE(wallet->IsHDEnabled());
    EXPECT_EQ(wallet->hdChain.nExternalChainCounter, 7u);

    const CPubKey master = wallet->GenerateNewHDMasterKey();
    ASSERT_TRUE(wallet->SetHDMasterKey(master));
    EXPECT_TRUE(wallet->IsHDEnabled());
    EXPECT_EQ(wallet->GetVersion(), FEATURE_HD);
    // Setting a master key starts a fresh chain: the 7 loaded above is gone and derivation begins
    // at index 0.
    EXPECT_EQ(wallet->hdChain.nExternalChainCounter, 0u);
    const auto records = Records();
    // The version is stored as a little-endian 32-bit integer: bytes d0 fb 01 00 read as
    // 0x0001fbd0, which is 130000.
    EXPECT_EQ(RecordsOfType(records, "minversion").at(""), "d0fb0100");
    EXPECT_EQ(Decode<CHDChain>(RecordsOfType(records, "hdchain").at("")).masterKeyID, master.GetID());

    const CPubKey first = wallet->GenerateNewKey();
    EXPECT_EQ(wallet->mapKeyMetadata[first.GetID()].hdKeypath, "m/0'/0'/0'");
    EXPECT_EQ(wallet->hdChain.nExternalChainCounter, 1u);
}

TEST_F(HD, LockedWalletHasNoMasterKey)
{
    ForceSetArg("-keypool", "0");
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    wallet->SetHDMasterKey(wallet->GenerateNewHDMasterKey());
    ASSERT_TRUE(wallet->EncryptWallet("pass"));
    ASSERT_TRUE(wallet->IsLocked());
    // The locked wallet cannot supply the master's secret. Generation has to throw here and must
    // not fall back to a random key, which a backup of the master could not restore.
    EXPECT_EQ(RuntimeError([&] { wallet->GenerateNewKey(); }), "DeriveNewChildKey: Master key not found");
}

TEST_F(HD, RandomKeysFollowTheMaximumVersion)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    const CPubKey plain = wallet->GenerateNewKey();
    // No master key was set, so the key is random and has no path. At the base version it must
    // also be uncompressed.
    EXPECT_FALSE(plain.IsCompressed());
    EXPECT_EQ(wallet->GetVersion(), FEATURE_BASE);
    EXPECT_TRUE(wallet->mapKeyMetadata[plain.GetID()].hdKeypath.empty());

    // Raising the maximum permits compressed keys; once one has been generated, the wallet's own
    // version is at that level as well.
    ASSERT_TRUE(wallet->SetMaxVersion(FEATURE_COMPRESSED_KEYS));
    EXPECT_TRUE(wallet->GenerateNewKey().IsCompressed());
    EXPECT_EQ(wallet->GetVersion(), FEATURE_COMPRESSED_KEYS);
}

} // namespace
