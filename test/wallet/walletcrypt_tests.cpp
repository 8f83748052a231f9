// Wallet encryption checked outside our code (python3's hashlib for the
// passphrase derivation and IVs, OpenSSL for AES, the python curve for the
// public keys), unlocking with several master keys, passphrase changes and
// the iteration count's calibration.
#include "base/utilstrencodings.h"

#include "crypto_oracle.h"
#include "support/pyoracle.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using test::Bytes;
using test::RecordsOfType;

// Reads four little-endian bytes from offset at: 60 ea 00 00 gives 0xea60, which is 60000. A read
// past the end throws from at().
uint32_t LE32(const Bytes& b, size_t at)
{
    // The top byte is widened to uint32_t before its shift, since a byte promoted to int and moved
    // up 24 bits could reach the sign bit.
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

/** What an outside reader makes of an encrypted wallet file. */
struct OutsideView {
    uint32_t nMethod = 0, nRounds = 0;
    size_t nCrypted = 0;
    /** Public key hex -> decrypted secret. */
    std::map<std::string, Bytes> secrets;
};

/** Decrypts "mkey" id 1 with the passphrase, then every "ckey", without the wallet's code. */
OutsideView ReadEncrypted(const std::map<std::string, std::string>& records, const std::string& strPassphrase)
{
    OutsideView view;
    // Id 1 is stored as four little-endian bytes, hence 01000000; at() throws when the record is
    // absent. The checks in this function are EXPECT because ASSERT needs a function returning
    // void.
    const Bytes mkey = ParseHex(RecordsOfType(records, "mkey").at("01000000"));
    // 48 encrypted bytes, 8 bytes of salt, method, count, no other parameters.
    EXPECT_EQ(mkey.size(), 1 + 48 + 1 + 8 + 4 + 4 + 1u);
    EXPECT_EQ(mkey[0], 48);
    EXPECT_EQ(mkey[49], 8);
    // Bytes 0 and 49 are lengths, so the ciphertext fills 1 to 48 and the salt 50 to 57, which
    // puts the method at 58 and the count at 62. The ciphertext has 48 bytes because CBC padding
    // adds a full block to a 32-byte key.
    const Bytes crypted(mkey.begin() + 1, mkey.begin() + 49), salt(mkey.begin() + 50, mkey.begin() + 58);
    view.nMethod = LE32(mkey, 58);
    view.nRounds = LE32(mkey, 62);

    // SHA-512 runs over passphrase and salt, then over its own digest until the count is reached,
    // hence the minus 1. Digest bytes 0 to 31 are the AES key, 32 to 47 the IV. The count travels
    // as eight hex digits, 25000 as 000061a8, and is read back big-endian.
    std::istringstream derived(test::PyHashlibLines(R"PY(
    d = hashlib.sha512(w[0] + w[1]).digest()
    for _ in range(int.from_bytes(w[2], 'big') - 1): d = hashlib.sha512(d).digest()
    print(d[:32].hex(), d[32:48].hex())
)PY", test::Hex(strPassphrase) + " " + test::Hex(salt) + " " + strprintf("%08x", view.nRounds) + "\n"));
    std::string keyHex, ivHex;
    derived >> keyHex >> ivHex;
    bool ok = false;
    const Bytes master = test::OpenSSLCbc(false, ParseHex(keyHex), ParseHex(ivHex), crypted, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(master.size(), 32u);

    std::vector<std::pair<Bytes, Bytes>> ckeys;
    std::string input;
    for (const auto& record : RecordsOfType(records, "ckey")) {
        // Record key and value both begin with a length byte, dropped here and on the next line:
        // two hex digits of the key, such as 21 for a 33-byte public key, and one byte of the
        // value.
        const Bytes pub = ParseHex(record.first.substr(2)), value = ParseHex(record.second);
        ckeys.emplace_back(pub, Bytes(value.begin() + 1, value.end()));
        input += test::Hex(pub) + "\n";
    }
    view.nCrypted = ckeys.size();
    // One python run serves the whole list and prints an IV per input line, so the reads below
    // must follow the order of ckeys. The IV is the first 16 bytes of dsha over the public key.
    std::istringstream ivs(test::PyHashlibLines("    print(dsha(w[0])[:16].hex())\n", input));
    std::string curveInput;
    for (const auto& ckey : ckeys) {
        std::string iv;
        ivs >> iv;
        const Bytes secret = test::OpenSSLCbc(false, master, ParseHex(iv), ckey.second, ok);
        EXPECT_TRUE(ok && secret.size() == 32);
        view.secrets[test::Hex(ckey.first)] = secret;
        // The flag asks the curve code for the same form, 33-byte compressed or not, as the stored
        // public key; in the other form even the right secret would fail the comparison.
        curveInput += test::Hex(secret) + " " + (ckey.first.size() == 33 ? "1" : "0") + "\n";
    }
    // Each secret's public key, by the python curve, is its record's.
    std::istringstream pubs(test::RunPython(std::string(test::PY_CURVE) + R"PY(
for line in sys.stdin.read().splitlines():
    s, c = line.split()
    print(ser(mul(int(s, 16)), c == '1').hex())
)PY", curveInput));
    for (const auto& ckey : ckeys) {
        std::string pub;
        pubs >> pub;
        EXPECT_EQ(pub, test::Hex(ckey.first));
    }
    return view;
}

class Encryption : public test::WalletTest
{
};

TEST_F(Encryption, PlainWalletCheckedOutside)
{
    ForceSetArg("-keypool", "0");
    // Stale heap bytes showed up in one run of three: repeat.
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        std::vector<Bytes> secrets;
        std::vector<std::string> lines;
        {
            auto wallet = NewWallet();
            // Declared after the wallet, the lock is released before the wallet is destroyed at
            // the end of the block.
            LOCK(wallet->cs_wallet);
            // A target of 49 yields 50 keys, one more than asked for, as the count below shows.
            ASSERT_TRUE(wallet->TopUpKeyPool(49));
            std::set<CKeyID> ids;
            wallet->GetKeys(ids);
            ASSERT_EQ(ids.size(), 50u);
            for (const CKeyID& id : ids) {
                CKey key;
                ASSERT_TRUE(wallet->GetKey(id, key));
                secrets.emplace_back(key.begin(), key.end());
            }
            ASSERT_EQ(wallet->GetVersion(), FEATURE_BASE);
            // A failing ASSERT in the lambda leaves only the lambda, so the checks that follow
            // still run.
            lines = test::LogOf([&] { ASSERT_TRUE(wallet->EncryptWallet("correct horse")); });
            EXPECT_TRUE(wallet->IsCrypted());
            EXPECT_TRUE(wallet->IsLocked());
            EXPECT_FALSE(wallet->EncryptWallet("again"));
            EXPECT_EQ(wallet->GetVersion(), FEATURE_COMPRESSED_KEYS);
            EXPECT_TRUE(wallet->SupportsFeature(FEATURE_COMPRESSED_KEYS));
            EXPECT_FALSE(wallet->SupportsFeature(static_cast<WalletFeature>(FEATURE_COMPRESSED_KEYS + 1)));
        }
        const auto records = DumpedRecords();
        const OutsideView view = ReadEncrypted(records, "correct horse");
        EXPECT_EQ(view.nMethod, 0u);
        EXPECT_GE(view.nRounds, 25000u);
        EXPECT_EQ(view.nCrypted, 50u);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), strprintf("Encrypting Wallet with an nDeriveIterations of %i", view.nRounds));
        EXPECT_TRUE(RecordsOfType(records, "key").empty());
        EXPECT_EQ(RecordsOfType(records, "minversion").at(""), "60ea0000");

        // The raw file is searched rather than its records, so that bytes left in free space count
        // too.
        const Bytes file = FileBytes(PathOf(strFile));
        int nFound = 0;
        for (const Bytes& secret : secrets) {
            nFound += Contains(file, secret);
            bool fDecrypted = false;
            // Finding each plain secret among the decrypted ones shows that the search looked for
            // the real key bytes, so a count of zero means something.
            for (const auto& entry : view.secrets) fDecrypted |= entry.second == secret;
            EXPECT_TRUE(fDecrypted);
        }
        EXPECT_EQ(nFound, 0);
        bitdb.Flush(false);
        // Removing the file lets the next run start again from a new wallet.
        ASSERT_TRUE(bitdb.RemoveDb(strFile));
    }
}

TEST_F(Encryption, HDWalletGetsANewMasterKeyAndPool)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    const CPubKey oldMaster = wallet->GenerateNewHDMasterKey();
    wallet->SetHDMasterKey(oldMaster);
    ASSERT_TRUE(wallet->TopUpKeyPool(3));
    // Taken before encryption: an HD wallet's version record must stay as it was, while the plain
    // wallet moves up to FEATURE_COMPRESSED_KEYS.
    const std::string minversion = RecordsOfType(Records(), "minversion").at("");

    ASSERT_TRUE(wallet->EncryptWallet("pass"));
    EXPECT_NE(wallet->hdChain.masterKeyID, oldMaster.GetID());
    EXPECT_EQ(wallet->GetVersion(), FEATURE_HD);
    const auto records = DumpedRecords();
    EXPECT_EQ(RecordsOfType(records, "minversion").at(""), minversion);
    EXPECT_EQ(test::PoolIndexes(records), test::IndexRange(1, 100));
    EXPECT_TRUE(RecordsOfType(records, "key").empty());
    // The counter restarted with the new master key, then the new pool took 100 keys.
    EXPECT_EQ(wallet->hdChain.nExternalChainCounter, 100u);
    // The counter occupies bytes 4 to 7 of the record and the master key's ID everything from byte
    // 8 on.
    const Bytes chain = ParseHex(RecordsOfType(records, "hdchain").at(""));
    EXPECT_EQ(LE32(chain, 4), 100u);
    EXPECT_EQ(Bytes(chain.begin() + 8, chain.end()), Bytes(wallet->hdChain.masterKeyID.begin(), wallet->hdChain.masterKeyID.end()));
    // The old master key stays, encrypted, as an ordinary key.
    EXPECT_TRUE(RecordsOfType(records, "ckey").count("21" + test::Hex(oldMaster)));
    // The old master key, 4 keys of the old pool (a target of 3 plus one), the new master key and
    // 100 new pool keys make 106.
    EXPECT_EQ(ReadEncrypted(records, "pass").nCrypted, 1u + 4 + 1 + 100);
}

/** A master key of another passphrase, for a second entry of the map. */
CMasterKey ForeignMasterKey(const SecureString& strPassphrase)
{
    CMasterKey kMasterKey;
    kMasterKey.vchSalt = ParseHex("0102030405060708");
    // This key decrypts properly under its own passphrase but is not the one the wallet's keys
    // were encrypted with.
    CKeyingMaterial vMaster(32, 0x5a);
    CCrypter crypter;
    EXPECT_TRUE(crypter.SetKeyFromPassphrase(strPassphrase, kMasterKey.vchSalt, 25000, 0));
    EXPECT_TRUE(crypter.Encrypt(vMaster, kMasterKey.vchCryptedKey));
    return kMasterKey;
}

TEST_F(Encryption, UnlockAndPassphraseChanges)
{
    ForceSetArg("-keypool", "1");
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    wallet->GenerateNewKey();
    ASSERT_TRUE(wallet->EncryptWallet("old"));
    ASSERT_TRUE(wallet->IsLocked());

    EXPECT_FALSE(wallet->Unlock("wrong"));
    EXPECT_TRUE(wallet->IsLocked());

    // The first master key belongs to another passphrase: the second opens the store.
    wallet->mapMasterKeys[0] = ForeignMasterKey("other");
    // "other" decrypts entry 0, yet the key it yields does not fit the store. "old" has to get
    // past entry 0 to reach entry 1.
    EXPECT_FALSE(wallet->Unlock("other"));
    EXPECT_TRUE(wallet->Unlock("old"));
    wallet->mapMasterKeys.erase(0);

    // The first pass changes "old" to "new" on a locked wallet, the second "new" to "newer" on an
    // unlocked one. Each pass ends unlocked, so the first must lock explicitly.
    for (const bool fLocked : {true, false}) {
        SCOPED_TRACE(fLocked);
        const SecureString strOld = fLocked ? "old" : "new", strNew = fLocked ? "new" : "newer";
        if (fLocked) {
            wallet->Lock();
        } else {
            ASSERT_TRUE(wallet->Unlock(strOld));
        }
        // Both snapshots are mutable so that the master key record can be taken out; the rest must
        // match exactly, since a passphrase change encrypts the master key again and leaves the
        // keys under it alone.
        auto before = Records();
        std::vector<std::string> lines =
            test::LogOf([&] { ASSERT_TRUE(wallet->ChangeWalletPassphrase(strOld, strNew)); });
        EXPECT_EQ(wallet->IsLocked(), fLocked);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], strprintf("Wallet passphrase changed to an nDeriveIterations of %i",
                                      wallet->mapMasterKeys[1].nDeriveIterations));
        auto after = Records();
        // The new passphrase opens the stored master key outside our code too.
        if (fLocked) {
            // The two keys are the generated one and the single pool key.
            EXPECT_EQ(ReadEncrypted(after, std::string(strNew.begin(), strNew.end())).nCrypted, 2u);
        }
        const std::string mkey = test::TypePrefix("mkey") + "01000000";
        EXPECT_NE(before.at(mkey), after.at(mkey));
        before.erase(mkey);
        after.erase(mkey);
        EXPECT_EQ(before, after);

        // Locked first, so that the passphrase alone decides the next two results.
        wallet->Lock();
        EXPECT_FALSE(wallet->Unlock(strOld));
        EXPECT_TRUE(wallet->Unlock(strNew));
    }

    // A wrong old passphrase leaves the store locked, even when it was unlocked.
    ASSERT_FALSE(wallet->IsLocked());
    EXPECT_FALSE(wallet->ChangeWalletPassphrase("wrong", "x"));
    EXPECT_TRUE(wallet->IsLocked());
    // The failed change has not replaced the passphrase.
    EXPECT_TRUE(wallet->Unlock("newer"));
    wallet->Lock();
    // While locked, the wallet can neither extend nor replace its pool.
    EXPECT_FALSE(wallet->TopUpKeyPool());
    EXPECT_FALSE(wallet->NewKeyPool());
}

// The expected values fit scaling the start count to a time of 100, scaling that result by the
// second time, and averaging the two. For 25000, 10, 10 that is 250000, then 2500000, on average
// 1375000. Results below 25000 are raised to it, and zero or negative times give 25000 as well.
TEST(Calibration, Table)
{
    struct Case {
        unsigned int nStart;
        int64_t nFirst, nSecond;
        unsigned int nExpected;
    } cases[] = {
        {25000, 50, 100, 50000},
        {25000, 500, 100, 25000}, // the floor
        {25000, 0, 100, 25000},
        {25000, 50, 0, 25000},
        {25000, 0, 0, 25000},
        {25000, 10, 10, 25000 * 10 / 2 * 11},
        {100000, 200, 100, 50000},
        {4000000000u, 1, 1, 4294967295u}, // saturates instead of wrapping
        {25000, -5, 100, 25000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CalibrateDeriveIterations(c.nStart, c.nFirst, c.nSecond), c.nExpected)
            << c.nStart << " " << c.nFirst << " " << c.nSecond;
    }
}

} // namespace
