/*
 * Holds private keys, redeem scripts and watched output scripts in memory and answers lookups by
 * id or by exact script. A key added alone goes through AddKeyPubKey, which files it under its
 * public key's id. Adding and removing a watched script both run it through the same extraction,
 * so they agree on which public key to remember or forget. Lookups of a public key try the private
 * keys first and the watched ones second.
 */
#include "script/keystore.h"

#include "base/logging.h"

#include <vector>

namespace {

/** The key of a pay-to-public-key script: one push of a valid key in any push
 *  encoding, then OP_CHECKSIG and nothing readable after it. The out key is
 *  written once a push of a plausible length was read, even on false. */
bool ExtractPubKey(const CScript& dest, CPubKey& pubKeyOut)
{
    CScript::const_iterator pc = dest.begin();
    opcodetype opcode;
    std::vector<unsigned char> vch;
    if (!dest.GetOp(pc, opcode, vch) || vch.size() < CPubKey::COMPRESSED_PUBLIC_KEY_SIZE ||
        vch.size() > CPubKey::PUBLIC_KEY_SIZE) {
        return false;
    }
    pubKeyOut = CPubKey(vch);
    // The length test above does not show that the bytes are a point on the curve; this does. It
    // uses the verification context, so an ECCVerifyHandle must be alive whenever scripts are
    // watched or unwatched.
    if (!pubKeyOut.IsFullyValid()) return false;
    if (!dest.GetOp(pc, opcode, vch) || opcode != OP_CHECKSIG) return false;
    return !dest.GetOp(pc, opcode, vch);
}

} // namespace

bool CKeyStore::AddKey(const CKey& key)
{
    return AddKeyPubKey(key, key.GetPubKey());
}

bool CBasicKeyStore::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_store);
    // A second key under the same id replaces the first. The pair is not compared here, so callers
    // must pass a public key that belongs to the private one.
    mapPrivateKeys[pubkey.GetID()] = key;
    return true;
}

bool CBasicKeyStore::HaveKey(const CKeyID& address) const
{
    LOCK(cs_store);
    return mapPrivateKeys.count(address) > 0;
}

bool CBasicKeyStore::GetKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(cs_store);
    const auto it = mapPrivateKeys.find(address);
    if (it == mapPrivateKeys.end()) return false;
    keyOut = it->second;
    return true;
}

void CBasicKeyStore::GetKeys(std::set<CKeyID>& setAddress) const
{
    setAddress.clear();
    LOCK(cs_store);
    for (const auto& entry : mapPrivateKeys) setAddress.insert(entry.first);
}

bool CBasicKeyStore::GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    CKey key;
    // GetKey locks for itself and hands out a copy, so the costly derivation of the public key
    // runs without this function holding the lock.
    if (GetKey(address, key)) {
        vchPubKeyOut = key.GetPubKey();
        return true;
    }
    LOCK(cs_store);
    const auto it = mapWatchPubKeys.find(address);
    if (it == mapWatchPubKeys.end()) return false;
    vchPubKeyOut = it->second;
    return true;
}

bool CBasicKeyStore::AddCScript(const CScript& redeemScript)
{
    // Spending a script-hash output means pushing its redeem script as one stack element, and a
    // longer element is not allowed, so such a script could never be used.
    if (redeemScript.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        return error("CBasicKeyStore::AddCScript(): redeemScripts > %i bytes are invalid", MAX_SCRIPT_ELEMENT_SIZE);
    }
    LOCK(cs_store);
    mapRedeemScripts[CScriptID(redeemScript)] = redeemScript;
    return true;
}

bool CBasicKeyStore::HaveCScript(const CScriptID& hash) const
{
    LOCK(cs_store);
    return mapRedeemScripts.count(hash) > 0;
}

bool CBasicKeyStore::GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const
{
    LOCK(cs_store);
    const auto it = mapRedeemScripts.find(hash);
    if (it == mapRedeemScripts.end()) return false;
    redeemScriptOut = it->second;
    return true;
}

bool CBasicKeyStore::AddWatchOnly(const CScript& dest)
{
    LOCK(cs_store);
    // Every script is kept as given, and watching it twice changes nothing. The key below is an
    // extra for pay-to-public-key scripts only.
    setWatchScripts.insert(dest);
    CPubKey pubKey;
    if (ExtractPubKey(dest, pubKey)) mapWatchPubKeys[pubKey.GetID()] = pubKey;
    return true;
}

bool CBasicKeyStore::RemoveWatchOnly(const CScript& dest)
{
    LOCK(cs_store);
    setWatchScripts.erase(dest);
    CPubKey pubKey;
    if (ExtractPubKey(dest, pubKey)) mapWatchPubKeys.erase(pubKey.GetID());
    return true;
}

bool CBasicKeyStore::HaveWatchOnly(const CScript& dest) const
{
    LOCK(cs_store);
    return setWatchScripts.count(dest) > 0;
}

bool CBasicKeyStore::HaveWatchOnly() const
{
    LOCK(cs_store);
    return !setWatchScripts.empty();
}
