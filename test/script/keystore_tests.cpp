// The key store: redeem-script limits and replacement, key lists, watch-only
// scripts and the public keys taken from them, the public key lookup and the
// order of watched scripts.
#include "script/keystore.h"

#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "script/standard.h"
#include "support/ecc.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace keystore_tests {

namespace {

using test::Bytes;

/** A store whose containers a test may look into, as a derived store can. */
class InspectableStore : public CBasicKeyStore
{
public:
    size_t RedeemScripts() const { return mapRedeemScripts.size(); }
    size_t WatchKeys() const { return mapWatchPubKeys.size(); }
    std::vector<CScript> WatchScripts() const { return std::vector<CScript>(setWatchScripts.begin(), setWatchScripts.end()); }
};

/** The log lines written to the console while f runs, without time stamps. */
template <typename F>
std::vector<std::string> LoggedLines(F f)
{
    const bool fConsole = fPrintToConsole, fStamps = fLogTimestamps;
    fPrintToConsole = true;
    fLogTimestamps = false;
    testing::internal::CaptureStdout();
    f();
    const std::string out = testing::internal::GetCapturedStdout();
    fPrintToConsole = fConsole;
    fLogTimestamps = fStamps;
    return test::Lines(out);
}

CScript Raw(const Bytes& bytes)
{
    return CScript(bytes.begin(), bytes.end());
}

class KeyStore : public test::ThreeKeyTest
{
protected:
    InspectableStore store;

    CPubKey Pub(int i) const { return keys[i].GetPubKey(); }
};

} // namespace

TEST_F(KeyStore, RedeemScriptLimitAndReplacement)
{
    const CScript script520 = Raw(Bytes(520, 0x51));
    const CScript script521 = Raw(Bytes(521, 0x51));

    EXPECT_TRUE(store.AddCScript(script520));
    EXPECT_TRUE(store.HaveCScript(CScriptID(script520)));
    CScript out;
    EXPECT_TRUE(store.GetCScript(CScriptID(script520), out));
    EXPECT_EQ(out, script520);

    bool fAdded = true;
    const std::vector<std::string> lines = LoggedLines([&] { fAdded = store.AddCScript(script521); });
    EXPECT_FALSE(fAdded);
    EXPECT_EQ(lines, std::vector<std::string>{"ERROR: CBasicKeyStore::AddCScript(): redeemScripts > 520 bytes are invalid"});
    EXPECT_FALSE(store.HaveCScript(CScriptID(script521)));

    // The same script again: still one entry, and true both times.
    EXPECT_TRUE(store.AddCScript(script520));
    EXPECT_EQ(store.RedeemScripts(), 1u);

    // An absent id leaves the out script alone.
    EXPECT_FALSE(store.GetCScript(CScriptID(Raw({0x52})), out));
    EXPECT_EQ(out, script520);
}

TEST_F(KeyStore, KeyListsHoldOnlyPrivateKeys)
{
    std::set<CKeyID> ids = {CKeyID(uint160S("77"))};
    EXPECT_TRUE(store.AddWatchOnly(GetScriptForRawPubKey(Pub(0))));
    store.GetKeys(ids);
    EXPECT_TRUE(ids.empty());

    EXPECT_TRUE(store.AddKey(keys[1]));
    EXPECT_TRUE(store.AddKey(keys[2]));
    store.GetKeys(ids);
    EXPECT_EQ(ids, (std::set<CKeyID>{Pub(1).GetID(), Pub(2).GetID()}));
    EXPECT_TRUE(store.HaveKey(Pub(1).GetID()));
    EXPECT_FALSE(store.HaveKey(Pub(0).GetID()));

    CKey out;
    EXPECT_TRUE(store.GetKey(Pub(2).GetID(), out));
    EXPECT_TRUE(out == keys[2]);
    EXPECT_FALSE(store.GetKey(Pub(0).GetID(), out));
    EXPECT_TRUE(out == keys[2]);
}

TEST_F(KeyStore, WatchedPayToKeyScriptNamesItsKey)
{
    // 21 <compressed key> ac
    const CScript p2pk = GetScriptForRawPubKey(Pub(0));
    ASSERT_EQ(p2pk.size(), 35u);
    EXPECT_FALSE(store.HaveWatchOnly());
    EXPECT_TRUE(store.AddWatchOnly(p2pk));
    CPubKey found;
    EXPECT_TRUE(store.GetPubKey(Pub(0).GetID(), found));
    EXPECT_EQ(found, Pub(0));
    EXPECT_FALSE(store.HaveKey(Pub(0).GetID()));
    EXPECT_TRUE(store.HaveWatchOnly());
    EXPECT_TRUE(store.HaveWatchOnly(p2pk));

    // A watched key-hash script names no key.
    const CScript p2pkh = GetScriptForDestination(Pub(1).GetID());
    EXPECT_TRUE(store.AddWatchOnly(p2pkh));
    EXPECT_TRUE(store.HaveWatchOnly(p2pkh));
    EXPECT_FALSE(store.GetPubKey(Pub(1).GetID(), found));
    EXPECT_EQ(found, Pub(0));

    // Added twice, one entry; removing both empties the set.
    EXPECT_TRUE(store.AddWatchOnly(p2pk));
    EXPECT_EQ(store.WatchScripts().size(), 2u);
    EXPECT_TRUE(store.RemoveWatchOnly(p2pk));
    EXPECT_TRUE(store.RemoveWatchOnly(p2pkh));
    EXPECT_FALSE(store.HaveWatchOnly());
    EXPECT_FALSE(store.GetPubKey(Pub(0).GetID(), found));
}

TEST_F(KeyStore, TwoPushFormsShareOneWatchKey)
{
    const CScript direct = GetScriptForRawPubKey(Pub(0));
    Bytes pushdata1 = {OP_PUSHDATA1, 33};
    pushdata1.insert(pushdata1.end(), pubs[0].begin(), pubs[0].end());
    pushdata1.push_back(OP_CHECKSIG);
    const CScript viaPushData1 = Raw(pushdata1);

    for (bool fRemoveDirect : {true, false}) {
        InspectableStore s;
        s.AddWatchOnly(direct);
        s.AddWatchOnly(viaPushData1);
        EXPECT_EQ(s.WatchScripts().size(), 2u);
        EXPECT_EQ(s.WatchKeys(), 1u);
        const CScript& removed = fRemoveDirect ? direct : viaPushData1;
        const CScript& kept = fRemoveDirect ? viaPushData1 : direct;
        s.RemoveWatchOnly(removed);
        EXPECT_EQ(s.WatchKeys(), 0u);
        EXPECT_TRUE(s.HaveWatchOnly(kept));
        CPubKey found;
        EXPECT_FALSE(s.GetPubKey(Pub(0).GetID(), found));
    }

    // Removing a script that was never added still drops its key.
    InspectableStore s;
    s.AddWatchOnly(direct);
    EXPECT_TRUE(s.RemoveWatchOnly(viaPushData1));
    EXPECT_EQ(s.WatchKeys(), 0u);
    EXPECT_TRUE(s.HaveWatchOnly(direct));
}

TEST_F(KeyStore, WatchKeyOnlyFromAPayToKeyScript)
{
    CKey uncompressed = keys[1];
    uncompressed.Set(keys[1].begin(), keys[1].end(), false);
    const Bytes full = [&] { const CPubKey p = uncompressed.GetPubKey(); return Bytes(p.begin(), p.end()); }();
    Bytes notOnCurve = pubs[0];
    notOnCurve[0] = 0x02;
    notOnCurve[32] ^= 0x01;
    bool fOnCurve = CPubKey(notOnCurve).IsFullyValid();
    for (int i = 1; fOnCurve && i < 256; i++) {
        notOnCurve[32] = static_cast<unsigned char>(i);
        fOnCurve = CPubKey(notOnCurve).IsFullyValid();
    }
    ASSERT_FALSE(fOnCurve);
    Bytes full02 = full;
    full02[0] = 0x02;

    const auto then = [](Bytes script, std::initializer_list<unsigned char> tail) {
        script.insert(script.end(), tail);
        return script;
    };
    Bytes p2pk = {33};
    p2pk.insert(p2pk.end(), pubs[0].begin(), pubs[0].end());
    const Bytes keyOnly = p2pk;
    p2pk.push_back(OP_CHECKSIG);
    const auto pushOf = [](const Bytes& data) {
        const CScript s = CScript() << data << OP_CHECKSIG;
        return Bytes(s.begin(), s.end());
    };

    struct Case {
        const char* name;
        Bytes script;
        bool fFound;
    };
    const Case cases[] = {
        {"compressed key, OP_CHECKSIG", p2pk, true},
        {"uncompressed key, OP_CHECKSIG", pushOf(full), true},
        {"then a lone OP_PUSHDATA1", then(p2pk, {OP_PUSHDATA1}), true},
        {"then OP_0", then(p2pk, {OP_0}), false},
        {"OP_CHECKSIGVERIFY", then(keyOnly, {OP_CHECKSIGVERIFY}), false},
        {"the push alone", keyOnly, false},
        {"32-byte push", pushOf(Bytes(pubs[0].begin(), pubs[0].begin() + 32)), false},
        {"66-byte push", pushOf(then(full, {0x00})), false},
        {"65 bytes starting 02", pushOf(full02), false},
        {"not on the curve", pushOf(notOnCurve), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        InspectableStore s;
        EXPECT_TRUE(s.AddWatchOnly(Raw(c.script)));
        EXPECT_EQ(s.WatchKeys(), c.fFound ? 1u : 0u) << c.name;
        EXPECT_TRUE(s.HaveWatchOnly(Raw(c.script))) << c.name;
    }
}

TEST_F(KeyStore, PublicKeyIsDerivedFromThePrivateKey)
{
    // The watched key of the same id loses to the private key's own.
    CKey uncompressed;
    uncompressed.Set(keys[0].begin(), keys[0].end(), false);
    store.AddWatchOnly(GetScriptForRawPubKey(Pub(0)));
    store.AddKeyPubKey(uncompressed, Pub(0));
    CPubKey found;
    EXPECT_TRUE(store.GetPubKey(Pub(0).GetID(), found));
    EXPECT_EQ(found, uncompressed.GetPubKey());
    EXPECT_FALSE(found.IsCompressed());

    // A mismatched pair is filed under the passed key's id; the lookup derives.
    store.AddKeyPubKey(keys[1], Pub(2));
    EXPECT_TRUE(store.HaveKey(Pub(2).GetID()));
    EXPECT_FALSE(store.HaveKey(Pub(1).GetID()));
    EXPECT_TRUE(store.GetPubKey(Pub(2).GetID(), found));
    EXPECT_EQ(found, Pub(1));

    // Replacing an entry replaces the key and its flags.
    store.AddKeyPubKey(keys[0], Pub(0));
    EXPECT_TRUE(store.GetPubKey(Pub(0).GetID(), found));
    EXPECT_EQ(found, Pub(0));
}

TEST_F(KeyStore, WatchedScriptsSortByLengthThenBytes)
{
    const std::vector<CScript> expected = {Raw({0xff}), Raw({0x00, 0x01}), Raw({0x00, 0xff}), Raw({0x01, 0x00}),
                                           Raw({0x00, 0x00, 0x00})};
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) store.AddWatchOnly(*it);
    EXPECT_EQ(store.WatchScripts(), expected);
}

} // namespace keystore_tests
