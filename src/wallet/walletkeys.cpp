// The wallet's keys, watch-only scripts and key times, and HD key generation:
// what the wallet writes around its key store, and where new keys come from.
#include "wallet/wallet.h"

#include "base/logging.h"
#include "base/strformat.h"
#include "base/utiltime.h"
#include "script/base58.h"
#include "script/script.h"
#include "script/standard.h"
#include "validation/validation.h"

#include <cassert>
#include <memory>
#include <stdexcept>

CWalletDB& CWallet::KeyWriteHandle(std::unique_ptr<CWalletDB>& pOwned, bool fCheckpointOnClose) const
{
    // Another handle would wait for the transaction's locks for ever.
    if (pwalletdbEncryption) return *pwalletdbEncryption;
    pOwned = std::make_unique<CWalletDB>(strWalletFile, "r+", fCheckpointOnClose);
    return *pOwned;
}

void CWallet::UpdateTimeFirstKey(int64_t nCreateTime)
{
    LOCK(cs_wallet);
    if (nCreateTime <= 1) {
        // A key of unknown age: the first-key time can no longer be trusted.
        nTimeFirstKey = 1;
    } else if (!nTimeFirstKey || nCreateTime < nTimeFirstKey) {
        nTimeFirstKey = nCreateTime;
    }
}

bool CWallet::AddKeyPubKey(const CKey& secret, const CPubKey& pubkey)
{
    LOCK(cs_wallet);
    if (!CCryptoKeyStore::AddKeyPubKey(secret, pubkey)) return false;

    // A key now held needs no watching of the scripts that pay to it.
    for (const CScript& script : {GetScriptForDestination(pubkey.GetID()), GetScriptForRawPubKey(pubkey)}) {
        if (HaveWatchOnly(script)) RemoveWatchOnly(script);
    }

    if (!fFileBacked) return true;
    // A crypted store wrote its key through AddCryptedKey.
    if (IsCrypted()) return true;
    std::unique_ptr<CWalletDB> pOwned;
    return KeyWriteHandle(pOwned, !fBatchKeyWrites).WriteKey(pubkey, secret.GetPrivKey(), mapKeyMetadata[pubkey.GetID()]);
}

bool CWallet::AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    if (!CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret)) return false;
    if (!fFileBacked) return true;
    LOCK(cs_wallet);
    const CKeyMetadata& meta = mapKeyMetadata[vchPubKey.GetID()];
    std::unique_ptr<CWalletDB> pOwned;
    return KeyWriteHandle(pOwned, !fBatchKeyWrites).WriteCryptedKey(vchPubKey, vchCryptedSecret, meta);
}

bool CWallet::LoadCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    return CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret);
}

bool CWallet::LoadKeyMetadata(const CTxDestination& dest, const CKeyMetadata& meta)
{
    LOCK(cs_wallet);
    UpdateTimeFirstKey(meta.nCreateTime);
    mapKeyMetadata[dest] = meta;
    return true;
}

bool CWallet::AddCScript(const CScript& redeemScript)
{
    if (!CCryptoKeyStore::AddCScript(redeemScript)) return false;
    if (!fFileBacked) return true;
    return CWalletDB(strWalletFile).WriteCScript(Hash160(redeemScript), redeemScript);
}

bool CWallet::LoadCScript(const CScript& redeemScript)
{
    // A script too long to redeem must not stop the load; its address must
    // not be used.
    if (redeemScript.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        const std::string strAddr = CTAVRINAddress(CScriptID(redeemScript)).ToString();
        LogPrintf("%s: Warning: This wallet contains a redeemScript of size %i which exceeds maximum size %i thus can "
                  "never be redeemed. Do not use address %s.\n",
                  __func__, redeemScript.size(), MAX_SCRIPT_ELEMENT_SIZE, strAddr);
        return true;
    }
    return CCryptoKeyStore::AddCScript(redeemScript);
}

bool CWallet::AddWatchOnly(const CScript& dest)
{
    if (!CCryptoKeyStore::AddWatchOnly(dest)) return false;
    LOCK(cs_wallet);
    const CKeyMetadata& meta = mapKeyMetadata[CScriptID(dest)];
    UpdateTimeFirstKey(meta.nCreateTime);
    NotifyWatchonlyChanged(true);
    if (!fFileBacked) return true;
    return CWalletDB(strWalletFile).WriteWatchOnly(dest, meta);
}

bool CWallet::AddWatchOnly(const CScript& dest, int64_t nCreateTime)
{
    {
        LOCK(cs_wallet);
        mapKeyMetadata[CScriptID(dest)].nCreateTime = nCreateTime;
    }
    return AddWatchOnly(dest);
}

bool CWallet::RemoveWatchOnly(const CScript& dest)
{
    LOCK(cs_wallet);
    if (!CCryptoKeyStore::RemoveWatchOnly(dest)) return false;
    if (!HaveWatchOnly()) NotifyWatchonlyChanged(false);
    if (!fFileBacked) return true;
    std::unique_ptr<CWalletDB> pOwned;
    return KeyWriteHandle(pOwned).EraseWatchOnly(dest);
}

bool CWallet::LoadWatchOnly(const CScript& dest)
{
    return CCryptoKeyStore::AddWatchOnly(dest);
}

CPubKey CWallet::GenerateNewKey()
{
    LOCK(cs_wallet);
    const bool fCompressed = SupportsFeature(FEATURE_COMPRESSED_KEYS);

    CKey secret;
    const int64_t nCreationTime = GetTime();
    CKeyMetadata metadata(nCreationTime);

    if (IsHDEnabled()) {
        DeriveNewChildKey(metadata, secret);
    } else {
        secret.MakeNewKey(fCompressed);
    }

    if (fCompressed) SetMinVersion(FEATURE_COMPRESSED_KEYS);

    const CPubKey pubkey = secret.GetPubKey();
    assert(secret.VerifyPubKey(pubkey));

    mapKeyMetadata[pubkey.GetID()] = metadata;
    UpdateTimeFirstKey(nCreationTime);

    if (!AddKeyPubKey(secret, pubkey)) throw CKeyWriteError(std::string(__func__) + ": AddKey failed");
    return pubkey;
}

void CWallet::DeriveNewChildKey(CKeyMetadata& metadata, CKey& secret)
{
    LOCK(cs_wallet);
    CKey key;
    if (!GetKey(hdChain.masterKeyID, key)) throw std::runtime_error(std::string(__func__) + ": Master key not found");

    CExtKey masterKey;
    masterKey.SetMaster(key.begin(), key.size());

    // m/0' is the account, m/0'/0' its external chain.
    const unsigned int BIP32_HARDENED_KEY_LIMIT = 0x80000000;
    CExtKey accountKey, externalChainChildKey, childKey;
    if (!masterKey.key.IsValid() || !masterKey.Derive(accountKey, BIP32_HARDENED_KEY_LIMIT) ||
        !accountKey.Derive(externalChainChildKey, BIP32_HARDENED_KEY_LIMIT)) {
        throw std::runtime_error(std::string(__func__) + ": Derivation failed");
    }

    // A child already in the store was derived before a lost "hdchain" write: skip it.
    while (true) {
        const bool fDerived = externalChainChildKey.Derive(childKey, hdChain.nExternalChainCounter | BIP32_HARDENED_KEY_LIMIT);
        metadata.hdKeypath = "m/0'/0'/" + std::to_string(hdChain.nExternalChainCounter) + "'";
        metadata.hdMasterKeyID = hdChain.masterKeyID;
        hdChain.nExternalChainCounter++;
        if (fDerived && !HaveKey(childKey.key.GetPubKey().GetID())) break;
    }
    secret = childKey.key;

    std::unique_ptr<CWalletDB> pOwned;
    if (!KeyWriteHandle(pOwned, !fBatchKeyWrites).WriteHDChain(hdChain)) {
        throw CKeyWriteError(std::string(__func__) + ": Writing HD chain model failed");
    }
}

CPubKey CWallet::GenerateNewHDMasterKey()
{
    CKey key;
    key.MakeNewKey(true);

    const int64_t nCreationTime = GetTime();
    CKeyMetadata metadata(nCreationTime);

    const CPubKey pubkey = key.GetPubKey();
    assert(key.VerifyPubKey(pubkey));

    metadata.hdKeypath = "m";
    metadata.hdMasterKeyID = pubkey.GetID();

    {
        LOCK(cs_wallet);
        mapKeyMetadata[pubkey.GetID()] = metadata;
        if (!AddKeyPubKey(key, pubkey)) throw CKeyWriteError(std::string(__func__) + ": AddKeyPubKey failed");
    }
    return pubkey;
}

bool CWallet::SetHDMasterKey(const CPubKey& pubkey)
{
    LOCK(cs_wallet);
    SetMinVersion(FEATURE_HD);

    CHDChain newHdChain;
    newHdChain.masterKeyID = pubkey.GetID();
    SetHDChain(newHdChain, false);
    return true;
}

bool CWallet::SetHDChain(const CHDChain& chain, bool fMemOnly)
{
    LOCK(cs_wallet);
    std::unique_ptr<CWalletDB> pOwned;
    if (!fMemOnly && !KeyWriteHandle(pOwned).WriteHDChain(chain)) {
        throw CKeyWriteError(std::string(__func__) + ": writing chain failed");
    }
    hdChain = chain;
    return true;
}

namespace {

/** Appends to vKeys the ids of the keys the store holds that the script pays
 *  to, following redeem scripts the store knows. */
void AffectedKeys(const CKeyStore& keystore, const CScript& script, std::vector<CKeyID>& vKeys, int nDepth = 0)
{
    txnouttype type;
    std::vector<CTxDestination> vDest;
    int nRequired = 0;
    if (!ExtractDestinations(script, type, vDest, nRequired)) return;
    for (const CTxDestination& dest : vDest) {
        if (const CKeyID* keyID = boost::get<CKeyID>(&dest)) {
            if (keystore.HaveKey(*keyID)) vKeys.push_back(*keyID);
        } else if (const CScriptID* scriptID = boost::get<CScriptID>(&dest)) {
            CScript redeem;
            // A redeem script paying to its own hash cannot be built, but one
            // level is all a standard output needs.
            if (nDepth == 0 && keystore.GetCScript(*scriptID, redeem)) AffectedKeys(keystore, redeem, vKeys, 1);
        }
    }
}

} // namespace

void CWallet::GetKeyBirthTimes(std::map<CTxDestination, int64_t>& mapKeyBirth) const
{
    mapKeyBirth.clear();
    for (const auto& entry : mapKeyMetadata) {
        if (entry.second.nCreateTime) mapKeyBirth[entry.first] = entry.second.nCreateTime;
    }

    const CBlockIndex* pindexReference = chainActive[std::max(0, chainActive.Height() - 144)];
    assert(pindexReference);
    std::map<CKeyID, const CBlockIndex*> mapKeyFirstBlock;
    std::set<CKeyID> setKeys;
    GetKeys(setKeys);
    for (const CKeyID& keyID : setKeys) {
        if (mapKeyBirth.count(keyID) == 0) mapKeyFirstBlock[keyID] = pindexReference;
    }
    if (mapKeyFirstBlock.empty()) return;

    std::vector<CKeyID> vAffected;
    for (const auto& entry : mapWallet) {
        const CWalletTx& wtx = entry.second;
        const auto it = mapBlockIndex.find(wtx.hashBlock);
        if (it == mapBlockIndex.end() || !chainActive.Contains(it->second)) continue;
        const int nHeight = it->second->nHeight;
        for (const CTxOut& txout : wtx.tx->vout) {
            AffectedKeys(*this, txout.scriptPubKey, vAffected);
            for (const CKeyID& keyID : vAffected) {
                const auto found = mapKeyFirstBlock.find(keyID);
                if (found != mapKeyFirstBlock.end() && nHeight < found->second->nHeight) found->second = it->second;
            }
            vAffected.clear();
        }
    }
    for (const auto& entry : mapKeyFirstBlock) {
        mapKeyBirth[entry.first] = entry.second->GetBlockTime() - 7200;
    }
}
