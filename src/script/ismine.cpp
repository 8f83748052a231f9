/*
 * Decides how far a key store controls an output script: spendable, watched with or without enough
 * data to sign, or not owned. The short overloads turn a destination into a script or supply a
 * local flag, then reach the one that classifies the script with Solver. That one calls itself on
 * nested scripts, passing down the signature version whose key rules apply. All levels share
 * fInvalidForWitness, which is set but not cleared here, so callers start it at false.
 */
#include "script/ismine.h"

#include "script/keystore.h"
#include "script/pubkey.h"
#include "script/sign.h"
#include "types/crypto/ripemd160.h"

typedef std::vector<unsigned char> valtype;

// Counts entries, not distinct keys: a held key listed twice adds two, which keeps the comparison
// with the list's size in the multisig case correct.
unsigned int HaveKeys(const std::vector<valtype>& pubkeys, const CKeyStore& keystore)
{
    unsigned int nResult = 0;
    for (const valtype& pubkey : pubkeys) {
        if (keystore.HaveKey(CPubKey(pubkey).GetID())) ++nResult;
    }
    return nResult;
}

OwnershipType IsMine(const CKeyStore& keystore, const CScript& scriptPubKey, SigVersion sigversion)
{
    bool fInvalidForWitness = false;
    return IsMine(keystore, scriptPubKey, fInvalidForWitness, sigversion);
}

OwnershipType IsMine(const CKeyStore& keystore, const CTxDestination& dest, bool& fInvalidForWitness,
                     SigVersion sigversion)
{
    return IsMine(keystore, GetScriptForDestination(dest), fInvalidForWitness, sigversion);
}

OwnershipType IsMine(const CKeyStore& keystore, const CTxDestination& dest, SigVersion sigversion)
{
    bool fInvalidForWitness = false;
    return IsMine(keystore, dest, fInvalidForWitness, sigversion);
}

namespace {

/** Whether a nested result decides the outer one: spendable, solvable, or
 *  refused for the witness rules. */
bool Acceptable(OwnershipType ret, bool fInvalidForWitness)
{
    // The flagged refusal has to travel up as well; otherwise the outer call would go on to its
    // own watch-only lookup.
    return ret == SPENDABLE || ret == WATCH_ONLY_SOLVABLE || (ret == NOT_MINE && fInvalidForWitness);
}

/** Whether the store holds a witness program's pay-to-script-hash form (OP_0 and the program). */
bool HaveWitnessRedeemScript(const CKeyStore& keystore, const valtype& program)
{
    return keystore.HaveCScript(CScriptID(CScript() << OP_0 << program));
}

} // namespace

OwnershipType IsMine(const CKeyStore& keystore, const CScript& scriptPubKey, bool& fInvalidForWitness,
                     SigVersion sigversion)
{
    std::vector<valtype> vSolutions;
    txnouttype whichType;
    // A script Solver cannot match can at best be watched, as there is no known way to sign for
    // it.
    if (!Solver(scriptPubKey, whichType, vSolutions)) {
        return keystore.HaveWatchOnly(scriptPubKey) ? WATCH_ONLY_UNSOLVABLE : NOT_MINE;
    }

    CKeyID keyID;
    switch (whichType) {
    case TXN_NONSTANDARD:
    case TXN_NULLDATA:
        break;
    case TXN_PUBKEY:
        keyID = CPubKey(vSolutions[0]).GetID();
        // Witness scripts need compressed keys. Returning here, not breaking, skips the watch-only
        // lookup.
        if (sigversion != SIGVERSION_LEGACY && vSolutions[0].size() != CPubKey::COMPRESSED_PUBLIC_KEY_SIZE) {
            fInvalidForWitness = true;
            return NOT_MINE;
        }
        if (keystore.HaveKey(keyID)) return SPENDABLE;
        break;
    case TXN_PUBKEYHASH: {
        keyID = CKeyID(uint160(vSolutions[0]));
        if (sigversion != SIGVERSION_LEGACY) {
            CPubKey pubkey;
            // Only a public key found in the store can be judged; if it is missing, the HaveKey
            // test below decides.
            if (keystore.GetPubKey(keyID, pubkey) && !pubkey.IsCompressed()) {
                fInvalidForWitness = true;
                return NOT_MINE;
            }
        }
        if (keystore.HaveKey(keyID)) return SPENDABLE;
        break;
    }
    case TXN_SCRIPTHASH: {
        CScript subscript;
        if (keystore.GetCScript(CScriptID(uint160(vSolutions[0])), subscript)) {
            // The redeem script starts under legacy rules. If it is itself a witness program, the
            // recursive call reaches a witness case, which switches to version 0 rules.
            const OwnershipType ret = IsMine(keystore, subscript, fInvalidForWitness, SIGVERSION_LEGACY);
            if (Acceptable(ret, fInvalidForWitness)) return ret;
        }
        break;
    }
    case TXN_WITNESS_V0_KEYHASH: {
        // Breaking still leaves the watch-only lookup at the end.
        if (!HaveWitnessRedeemScript(keystore, vSolutions[0])) break;
        const CScript keyHashScript = GetScriptForDestination(CKeyID(uint160(vSolutions[0])));
        const OwnershipType ret = IsMine(keystore, keyHashScript, fInvalidForWitness, SIGVERSION_SEGWIT_V0);
        if (Acceptable(ret, fInvalidForWitness)) return ret;
        break;
    }
    case TXN_WITNESS_V0_SCRIPTHASH: {
        if (!HaveWitnessRedeemScript(keystore, vSolutions[0])) break;
        uint160 hash;
        // The program is the script's 32-byte SHA256, while the store looks scripts up by a
        // 20-byte id. RIPEMD160 over the program gives that id without needing the script.
        CRIPEMD160().Write(vSolutions[0].data(), vSolutions[0].size()).Finalize(hash.begin());
        CScript subscript;
        if (keystore.GetCScript(CScriptID(hash), subscript)) {
            const OwnershipType ret = IsMine(keystore, subscript, fInvalidForWitness, SIGVERSION_SEGWIT_V0);
            if (Acceptable(ret, fInvalidForWitness)) return ret;
        }
        break;
    }
    // Solver puts the required count first and the total last: 2-of-3 gives five entries, and the
    // keys are entries 1 to 3.
    case TXN_MULTISIG: {
        // Every key is needed, not only the required count.
        const std::vector<valtype> keys(vSolutions.begin() + 1, vSolutions.begin() + vSolutions.size() - 1);
        if (sigversion != SIGVERSION_LEGACY) {
            for (const valtype& key : keys) {
                if (key.size() != CPubKey::COMPRESSED_PUBLIC_KEY_SIZE) {
                    fInvalidForWitness = true;
                    return NOT_MINE;
                }
            }
        }
        // Holding two keys of a 2-of-3 is not enough, as others could spend too; such a script can
        // still count as watched.
        if (HaveKeys(keys, keystore) == keys.size()) return SPENDABLE;
        break;
    }
    }

    // This looks up the script of the current call, so inside a recursion it is the nested script
    // that must be watched.
    if (keystore.HaveWatchOnly(scriptPubKey)) {
        // Solvable when placeholder signatures complete it: every key and script is known.
        SignatureData sigs;
        return ProduceSignature(DummySignatureCreator(&keystore), scriptPubKey, sigs) ? WATCH_ONLY_SOLVABLE
                                                                                   : WATCH_ONLY_UNSOLVABLE;
    }
    return NOT_MINE;
}
