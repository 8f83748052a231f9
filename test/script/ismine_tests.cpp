// Ownership of output scripts: spendable, watched and solvable or not, the
// witness forms that count only with their pay-to-script-hash form stored,
// uncompressed keys behind witness programs, and key counting.
#include "script/ismine.h"

#include "script/keystore.h"
#include "script/sign.h"
#include "script/standard.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "types/hash.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using test::Bytes;

/** Counts the public key lookups made of it. */
class CountingStore : public CBasicKeyStore
{
public:
    // Mutable because GetPubKey is const, as is the reference through which lookups may arrive.
    mutable int nGetPubKey = 0;
    bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override
    {
        // Counts before forwarding, so a lookup that finds nothing is counted as well.
        ++nGetPubKey;
        return CBasicKeyStore::GetPubKey(address, vchPubKeyOut);
    }
};

class Ownership : public test::ThreeKeyTest
{
protected:
    CKey keyU; // key 1's secret with its uncompressed public key
    CPubKey pubU;

    Ownership()
    {
        // The last argument asks for the uncompressed form. The secret is that of key 1, but the
        // public key serializes differently and so has another key id; scripts for one form do not
        // match the other.
        keyU.Set(keys[1].begin(), keys[1].end(), false);
        pubU = keyU.GetPubKey();
    }

    // Gives the key as a CPubKey, as the script builders want it, where the inherited pubs hold
    // raw bytes.
    CPubKey Pub(int i) const { return keys[i].GetPubKey(); }
    static CScript KeyHash(const CPubKey& pub) { return GetScriptForDestination(pub.GetID()); }
};

} // namespace

// Each row fills an empty store, asks who owns one script and checks both the answer and the
// report of a key that witness rules forbid.
TEST_F(Ownership, EachFormAndStore)
{
    const CScript p2pkh = KeyHash(Pub(0));
    const CScript oneOfTwo = GetScriptForMultisig(1, {Pub(0), Pub(1)});
    const CScript p2shMultisig = GetScriptForDestination(CScriptID(Multisig()));
    // A key-hash script becomes a version 0 program holding the 20-byte key id; a script such as
    // the 1-of-1 below becomes one holding its 32-byte hash.
    const CScript p2wpkh = GetScriptForWitness(p2pkh);
    const CScript p2wpkhU = GetScriptForWitness(KeyHash(pubU));
    const CScript oneOfOne = GetScriptForMultisig(1, {Pub(2)});
    const CScript p2wsh = GetScriptForWitness(oneOfOne);
    const CScript nulldata = CScript() << OP_RETURN << Bytes(4, 0x42);
    const SigVersion L = SIGVERSION_LEGACY, W = SIGVERSION_SEGWIT_V0;

    struct Case {
        const char* name;
        // Prepares the store for one row. The lambdas capture the scripts above by reference, so
        // they must run before this function returns.
        std::function<void(CBasicKeyStore&)> setup;
        CScript script;
        SigVersion sigversion;
        OwnershipType expected;
        // Expected to be true when an uncompressed key stands where witness rules apply, directly
        // or behind a program.
        bool fInvalidForWitness;
    };
    const std::vector<Case> cases = {
        {"p2pkh, key held", [&](CBasicKeyStore& s) { s.AddKey(keys[0]); }, p2pkh, L, SPENDABLE, false},
        {"p2pkh watched, key known",
         [&](CBasicKeyStore& s) {
             s.AddWatchOnly(p2pkh);
             // Watching the raw key script makes the public key known to the store, which can then
             // find it by its id. That alone lifts the answer from unsolvable, as in the next row,
             // to solvable.
             s.AddWatchOnly(GetScriptForRawPubKey(Pub(0)));
         },
         p2pkh, L, WATCH_ONLY_SOLVABLE, false},
        {"p2pkh watched, key unknown", [&](CBasicKeyStore& s) { s.AddWatchOnly(p2pkh); }, p2pkh, L, WATCH_ONLY_UNSOLVABLE,
         false},
        {"p2pkh, nothing", [&](CBasicKeyStore&) {}, p2pkh, L, NOT_MINE, false},
        {"p2pk, key held", [&](CBasicKeyStore& s) { s.AddKey(keys[0]); }, GetScriptForRawPubKey(Pub(0)), L, SPENDABLE,
         false},
        {"1-of-2, one key", [&](CBasicKeyStore& s) { s.AddKey(keys[0]); }, oneOfTwo, L, NOT_MINE, false},
        {"1-of-2, both keys",
         [&](CBasicKeyStore& s) {
             // One signature would be enough to spend, but the script counts as owned only if
             // every key is held. With one key the row above gives NOT_MINE.
             s.AddKey(keys[0]);
             s.AddKey(keys[1]);
         },
         oneOfTwo, L, SPENDABLE, false},
        {"p2sh 2-of-3, two keys",
         [&](CBasicKeyStore& s) {
             // Two keys could sign for this 2-of-3 and the script is known, yet the missing third
             // key means that others could spend as well, so the answer is NOT_MINE.
             s.AddKey(keys[0]);
             s.AddKey(keys[1]);
             s.AddCScript(Multisig());
         },
         p2shMultisig, L, NOT_MINE, false},
        {"p2sh 2-of-3, all keys",
         [&](CBasicKeyStore& s) {
             for (const CKey& key : keys) s.AddKey(key);
             s.AddCScript(Multisig());
         },
         p2shMultisig, L, SPENDABLE, false},
        {"p2wpkh, key held", [&](CBasicKeyStore& s) { s.AddKey(keys[0]); }, p2wpkh, L, NOT_MINE, false},
        {"p2wpkh, key and 00 14 <id> held",
         [&](CBasicKeyStore& s) {
             s.AddKey(keys[0]);
             // Storing the program as a script is what makes it count. The row before holds the
             // same key without it and gets NOT_MINE.
             s.AddCScript(p2wpkh);
         },
         p2wpkh, L, SPENDABLE, false},
        {"p2wsh 1-of-1, key and scripts held",
         [&](CBasicKeyStore& s) {
             s.AddKey(keys[2]);
             // Both scripts are needed: the program itself, so that the witness form counts, and
             // the script behind its hash, in which the keys are found.
             s.AddCScript(p2wsh);
             s.AddCScript(oneOfOne);
         },
         p2wsh, L, SPENDABLE, false},
        {"p2pkh under witness rules, uncompressed key", [&](CBasicKeyStore& s) { s.AddKey(keyU); }, KeyHash(pubU), W,
         NOT_MINE, true},
        {"p2pk under witness rules, uncompressed key", [&](CBasicKeyStore& s) { s.AddKey(keyU); },
         GetScriptForRawPubKey(pubU), W, NOT_MINE, true},
        {"multisig under witness rules, an uncompressed key", [&](CBasicKeyStore& s) { s.AddKey(keys[0]); },
         GetScriptForMultisig(1, {Pub(0), pubU}), W, NOT_MINE, true},
        {"p2wpkh of an uncompressed key, watched",
         [&](CBasicKeyStore& s) {
             s.AddKey(keyU);
             s.AddCScript(p2wpkhU);
             // Watching does not help here: the uncompressed key makes the answer NOT_MINE, not
             // one of the watch-only results.
             s.AddWatchOnly(p2wpkhU);
         },
         p2wpkhU, L, NOT_MINE, true},
        {"p2sh of that, watched",
         [&](CBasicKeyStore& s) {
             s.AddKey(keyU);
             s.AddCScript(p2wpkhU);
             s.AddWatchOnly(GetScriptForDestination(CScriptID(p2wpkhU)));
         },
         GetScriptForDestination(CScriptID(p2wpkhU)), L, NOT_MINE, true},
        {"data carrier", [&](CBasicKeyStore& s) { s.AddKey(keys[0]); }, nulldata, L, NOT_MINE, false},
        {"data carrier, watched", [&](CBasicKeyStore& s) { s.AddWatchOnly(nulldata); }, nulldata, L,
         WATCH_ONLY_UNSOLVABLE, false},
    };

    for (const Case& c : cases) {
        CBasicKeyStore store;
        c.setup(store);
        // Starts false, so a true can only have been set by IsMine.
        bool fInvalid = false;
        EXPECT_EQ(IsMine(store, c.script, fInvalid, c.sigversion), c.expected) << c.name;
        EXPECT_EQ(fInvalid, c.fInvalidForWitness) << c.name;
        if (!c.fInvalidForWitness) EXPECT_EQ(IsMine(store, c.script, c.sigversion), c.expected) << c.name;
    }
}

TEST_F(Ownership, UnmatchedWatchedScriptMakesNoSignatureAttempt)
{
    CountingStore store;
    // Matches no standard form and names no key, so there is nothing for a signature attempt to
    // look up.
    const CScript odd = CScript() << OP_2 << OP_ADD << OP_4 << OP_EQUAL;
    EXPECT_EQ(IsMine(store, odd, SIGVERSION_LEGACY), NOT_MINE);
    store.AddWatchOnly(odd);
    EXPECT_EQ(IsMine(store, odd, SIGVERSION_LEGACY), WATCH_ONLY_UNSOLVABLE);
    EXPECT_EQ(store.nGetPubKey, 0);

    // A watched key-hash script does make one.
    const CScript p2pkh = KeyHash(Pub(0));
    store.AddWatchOnly(p2pkh);
    // The store knows only the hash, so the one lookup fails and the script stays unsolvable.
    EXPECT_EQ(IsMine(store, p2pkh, SIGVERSION_LEGACY), WATCH_ONLY_UNSOLVABLE);
    EXPECT_EQ(store.nGetPubKey, 1);
}

TEST_F(Ownership, DestinationsAndKeyCounts)
{
    CBasicKeyStore store;
    EXPECT_EQ(IsMine(store, CTxDestination(CNoDestination()), SIGVERSION_LEGACY), NOT_MINE);
    // The empty destination stands for an empty script, so watching that script changes the answer
    // from NOT_MINE.
    store.AddWatchOnly(CScript());
    EXPECT_EQ(IsMine(store, CTxDestination(CNoDestination()), SIGVERSION_LEGACY), WATCH_ONLY_UNSOLVABLE);

    store.AddKey(keys[0]);
    bool fInvalid = false;
    EXPECT_EQ(IsMine(store, CTxDestination(Pub(0).GetID()), fInvalid, SIGVERSION_LEGACY), SPENDABLE);
    EXPECT_FALSE(fInvalid);

    // A key of inconsistent length counts under the id of no bytes.
    const Bytes malformed = {0x02, 0x01, 0x02};
    // The first byte 0x02 calls for 33 bytes and there are 3, so the key is treated as empty. Only
    // keys[0] is held, which gives a count of 1.
    EXPECT_EQ(HaveKeys({malformed, pubs[0], pubs[1]}, store), 1u);
    // Files the secret of key 1 under the malformed key's id. The count rises to 2 through the
    // malformed entry, while pubs[1] still does not count, because nothing is stored under its own
    // id.
    store.AddKeyPubKey(keys[1], CPubKey(malformed));
    EXPECT_TRUE(store.HaveKey(CKeyID(Hash160(Bytes()))));
    EXPECT_EQ(HaveKeys({malformed, pubs[0], pubs[1]}, store), 2u);
}
