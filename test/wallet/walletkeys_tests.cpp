// The wallet's keys and watch-only scripts in its file: the first-key time,
// watch-only metadata, keys that end a watch, encrypted key records, redeem
// scripts too long to load, and adds whose writes fail.
#include "script/base58.h"
#include "script/standard.h"
#include "types/chainparams.h"

#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using test::RecordsOfType;

/** The hex of a script as a record key carries it: its length, then its bytes. */
std::string ScriptKeyHex(const CScript& script)
{
    // The length goes into one byte, as the record key holds it for short scripts. OP_2 OP_3 gives
    // "02" and then "5253", and a 25-byte P2PKH script starts with "19". A script of 253 bytes or
    // more would need a longer prefix than this helper builds.
    return test::Hex(std::vector<unsigned char>{static_cast<unsigned char>(script.size())}) + test::Hex(script);
}

TEST(WalletKeys, FirstKeyTime)
{
    // In nTimeFirstKey, 0 means no key yet and 1 means a key of unknown age. A time of 0 or 1
    // forces the mark 1 whatever stood before. A real time replaces 0 or a later time, so 5000
    // then 3000 gives 3000, while 1 then 5000 stays 1.
    struct Case {
        int64_t nBefore, nTime, nAfter;
    } cases[] = {
        {0, 0, 1},          {0, 1, 1},       {1000, 0, 1},    {1000, 1, 1}, // unknown ages mark it for good
        {1, 5000, 1},       {0, 5000, 5000}, {5000, 3000, 3000},
        {3000, 5000, 3000}, {-7, 0, 1},
    };
    CWallet wallet;
    LOCK(wallet.cs_wallet);
    for (const Case& c : cases) {
        // Setting the field directly makes each row independent of the result of the row before.
        wallet.nTimeFirstKey = c.nBefore;
        wallet.UpdateTimeFirstKey(c.nTime);
        EXPECT_EQ(wallet.nTimeFirstKey, c.nAfter) << c.nBefore << " " << c.nTime;
    }
}

class WalletKeysFile : public test::WalletTest
{
};

TEST_F(WalletKeysFile, WatchOnlyAndTheKeyThatEndsIt)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    std::vector<bool> signals;
    // The slot records each signal in order, so the test can check how many were sent as well as
    // the last state.
    wallet->NotifyWatchonlyChanged.connect([&](bool f) { signals.push_back(f); });

    // Both scripts below pay to this one key, by its hash and by the raw public key. A single
    // AddKey must therefore find and end two separate watches.
    const CKey key = test::KeyFromHex(test::ThreeKeySecretHex(1));
    const CPubKey pubkey = key.GetPubKey();
    const CScript p2pkh = GetScriptForDestination(pubkey.GetID());
    const CScript p2pk = GetScriptForRawPubKey(pubkey);

    // Without a time: metadata time 0, the first-key time marked unknown.
    ASSERT_TRUE(wallet->AddWatchOnly(p2pkh));
    EXPECT_EQ(wallet->mapKeyMetadata.at(CScriptID(p2pkh)).nCreateTime, 0);
    // An add without a time counts as unknown age, so 1 is stored here and not the metadata's 0.
    EXPECT_EQ(wallet->nTimeFirstKey, 1);
    ASSERT_TRUE(wallet->AddWatchOnly(p2pk, 1600000000));
    EXPECT_EQ(wallet->mapKeyMetadata.at(CScriptID(p2pk)).nCreateTime, 1600000000);
    EXPECT_EQ(signals, (std::vector<bool>{true, true}));

    auto records = Records();
    for (const CScript& script : {p2pkh, p2pk}) {
        // The value "31" is the hex of the character '1', the flag that marks the script as
        // watched.
        EXPECT_EQ(RecordsOfType(records, "watchs").at(ScriptKeyHex(script)), "31");
        EXPECT_TRUE(RecordsOfType(records, "watchmeta").count(ScriptKeyHex(script)));
    }

    // The private key ends both watches, their records and the watch-only state.
    ASSERT_TRUE(wallet->AddKey(key));
    EXPECT_FALSE(wallet->HaveWatchOnly());
    // Two watches end but just one false arrives: the signal tells that the wallet holds no
    // watch-only script any longer, not that one script was removed.
    EXPECT_EQ(signals, (std::vector<bool>{true, true, false}));
    records = Records();
    EXPECT_TRUE(RecordsOfType(records, "watchs").empty());
    EXPECT_TRUE(RecordsOfType(records, "watchmeta").empty());
    // The prefix "21" is hex for 33, the length of a compressed public key, which stands in front
    // of the key bytes in the record key.
    EXPECT_TRUE(RecordsOfType(records, "key").count("21" + test::Hex(pubkey)));
    // The metadata stays in memory.
    EXPECT_TRUE(wallet->mapKeyMetadata.count(CScriptID(p2pkh)));
}

TEST_F(WalletKeysFile, AnAddWhoseWriteFailsLeavesMemoryAndFileAsTheyWere)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    const CKey key = test::KeyFromHex(test::ThreeKeySecretHex(0));
    const CKeyID keyID = key.GetPubKey().GetID();
    const CScript watched = GetScriptForRawPubKey(test::KeyFromHex(test::ThreeKeySecretHex(1)).GetPubKey());
    const CScript redeem = CScript() << OP_2 << OP_3;
    // Each row names the record type whose write is made to fail, the add that writes it, and a
    // probe for what memory holds afterwards. The closures capture by reference, so the same add
    // can run twice against the same wallet.
    struct Row {
        const char* pszRecord;
        std::function<bool()> add;
        std::function<bool()> held;
    } rows[] = {
        // The key's metadata record is written first: its transaction takes it back.
        {"key", [&] { return wallet->AddKeyWithMetadata(key, key.GetPubKey(), CKeyMetadata(1600000000)); },
         [&] { return wallet->HaveKey(keyID) || wallet->mapKeyMetadata.count(keyID) > 0; }},
        {"watchs", [&] { return wallet->AddWatchOnly(watched, 1600000000); },
         [&] { return wallet->HaveWatchOnly(watched) || wallet->mapKeyMetadata.count(CScriptID(watched)) > 0; }},
        {"cscript", [&] { return wallet->AddCScript(redeem); }, [&] { return wallet->HaveCScript(CScriptID(redeem)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszRecord);
        // The snapshot is taken per row because the adds of earlier rows succeed in the end and
        // stay in the file.
        const auto before = Records();
        const int64_t nTimeFirstKey = wallet->nTimeFirstKey;
        {
            // The failure lasts only as long as this object. The inner block ends it before the
            // retry below.
            const test::ScopedFailingRecord failing(row.pszRecord);
            EXPECT_FALSE(row.add());
        }
        EXPECT_FALSE(row.held());
        // The add carries a time, so a first-key time moved before the write succeeded would show
        // up here.
        EXPECT_EQ(wallet->nTimeFirstKey, nTimeFirstKey);
        EXPECT_EQ(Records(), before);
        // The same add once the write goes through.
        EXPECT_TRUE(row.add());
        EXPECT_TRUE(row.held());
        // The file must differ now. Otherwise the equality above could hold merely because the add
        // writes nothing.
        EXPECT_NE(Records(), before);
    }
}

TEST_F(WalletKeysFile, AKeyWhoseWriteFailsLeavesTheWatchOfItsAddress)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    const CKey key = test::KeyFromHex(test::ThreeKeySecretHex(1));
    const CScript p2pkh = GetScriptForDestination(key.GetPubKey().GetID());
    const std::string strScriptKey = ScriptKeyHex(p2pkh);
    ASSERT_TRUE(wallet->AddWatchOnly(p2pkh, 1600000000));

    {
        // The watch may end only once the key is stored. If it were dropped first, a failed key
        // write would leave the wallet with neither the key nor the watch.
        const test::ScopedFailingRecord failing("key");
        EXPECT_FALSE(wallet->AddKey(key));
    }
    EXPECT_FALSE(wallet->HaveKey(key.GetPubKey().GetID()));
    EXPECT_TRUE(wallet->HaveWatchOnly(p2pkh));
    auto records = Records();
    EXPECT_TRUE(RecordsOfType(records, "watchs").count(strScriptKey));
    EXPECT_TRUE(RecordsOfType(records, "key").empty());

    // The key stored, the watch's erase failing: memory keeps the watch the file keeps.
    {
        // The second argument makes the erase of the record fail and not its write, so the key
        // record itself goes through.
        const test::ScopedFailingRecord failing("watchs", "erase");
        // The add still reports success, since the key is stored. A watch left behind does not
        // undo that.
        EXPECT_TRUE(wallet->AddKey(key));
    }
    EXPECT_TRUE(wallet->HaveKey(key.GetPubKey().GetID()));
    EXPECT_TRUE(wallet->HaveWatchOnly(p2pkh));
    records = Records();
    EXPECT_TRUE(RecordsOfType(records, "watchs").count(strScriptKey));
    // The metadata record stays together with the watch it describes.
    EXPECT_TRUE(RecordsOfType(records, "watchmeta").count(strScriptKey));
    EXPECT_TRUE(RecordsOfType(records, "key").count("21" + test::Hex(key.GetPubKey())));
}

TEST_F(WalletKeysFile, CryptedWalletWritesOnlyEncryptedKeys)
{
    // A pool target of zero keeps the number of generated keys small.
    ForceSetArg("-keypool", "0");
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    // This key is stored in plain form before the encryption, so the check below for no "key"
    // records also covers its conversion.
    wallet->GenerateNewKey();
    ASSERT_TRUE(wallet->EncryptWallet("secret"));

    const CKey locked = test::KeyFromHex(test::ThreeKeySecretHex(0));
    // After EncryptWallet the wallet is locked, and without the master key a new secret cannot be
    // encrypted. The add has to be refused, not written in plain form.
    EXPECT_FALSE(wallet->AddKey(locked));

    ASSERT_TRUE(wallet->Unlock("secret"));
    const CKey key = test::KeyFromHex(test::ThreeKeySecretHex(2));
    ASSERT_TRUE(wallet->AddKey(key));
    const auto records = Records();
    const std::string id = "21" + test::Hex(key.GetPubKey());
    EXPECT_TRUE(RecordsOfType(records, "ckey").count(id));
    EXPECT_TRUE(RecordsOfType(records, "keymeta").count(id));
    EXPECT_TRUE(RecordsOfType(records, "key").empty());
    EXPECT_FALSE(RecordsOfType(records, "ckey").count("21" + test::Hex(locked.GetPubKey())));
    CKey back;
    // Reading the key back shows that the secret was encrypted in a form the unlocked wallet can
    // decrypt.
    ASSERT_TRUE(wallet->GetKey(key.GetPubKey().GetID(), back));
    EXPECT_EQ(back, key);
}

TEST_F(WalletKeysFile, RedeemScriptsByLength)
{
    // The expected warning contains an encoded address, and its prefix depends on the selected
    // chain.
    SelectParams(CBaseChainParams::REGTEST);
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    // The byte 0x51 is the opcode OP_1, so 520 of them form a script of exactly the greatest size,
    // and one more OP_1 makes 521.
    const std::vector<unsigned char> ops(520, 0x51);
    const CScript longest(ops.begin(), ops.end());
    CScript tooLong = longest;
    tooLong << OP_1;
    ASSERT_EQ(tooLong.size(), 521u);

    // The result is true although the script is left out: an oversized script costs a warning and
    // does not make the load fail.
    std::vector<std::string> lines = test::LogOf([&] { EXPECT_TRUE(wallet->LoadCScript(tooLong)); });
    EXPECT_EQ(lines, std::vector<std::string>{
                         "LoadCScript: Warning: This wallet contains a redeemScript of size 521 which exceeds maximum "
                         "size 520 thus can never be redeemed. Do not use address " +
                         CTAVRINAddress(CScriptID(tooLong)).ToString() + "."});
    EXPECT_FALSE(wallet->HaveCScript(CScriptID(tooLong)));

    // The limit is inclusive, so 520 bytes load without a log line.
    lines = test::LogOf([&] { EXPECT_TRUE(wallet->LoadCScript(longest)); });
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(wallet->HaveCScript(CScriptID(longest)));
    // Loading writes nothing; adding writes "cscript".
    EXPECT_TRUE(RecordsOfType(Records(), "cscript").empty());
    const CScript small = CScript() << OP_2 << OP_3;
    ASSERT_TRUE(wallet->AddCScript(small));
    // The record key carries the script's hash without a length, and the value is the script with
    // its length in front, here "025253".
    EXPECT_EQ(RecordsOfType(Records(), "cscript").at(test::Hex(CScriptID(small))), ScriptKeyHex(small));
}

} // namespace
