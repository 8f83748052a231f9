// The wallet's keys, watch-only scripts and key times, and HD key generation:
// what the wallet writes around its key store, and where new keys come from.
#include "wallet/wallet.h"

#include "base/logging.h"
#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "script/base58.h"
#include "script/script.h"
#include "script/standard.h"
#include "validation/validation.h"

#include <cassert>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

/** The metadata a wallet held for a destination before an add, put back when
 *  the add's write fails: a write that did not happen leaves no trace. */
class MetadataBefore
{
public:
    MetadataBefore(std::map<CTxDestination, CKeyMetadata>& mapMetaIn, const CTxDestination& destIn)
        : mapMeta(mapMetaIn), dest(destIn)
    {
        const auto it = mapMeta.find(dest);
        if (it != mapMeta.end()) before = it->second;
    }

    void Restore()
    {
        if (before) {
            mapMeta[dest] = *before;
        } else {
            mapMeta.erase(dest);
        }
    }

private:
    std::map<CTxDestination, CKeyMetadata>& mapMeta;
    const CTxDestination dest;
    std::optional<CKeyMetadata> before;
};

} // namespace

CWalletDB& CWallet::KeyWriteHandle(std::unique_ptr<CWalletDB>& pOwned, bool fCheckpointOnClose) const
{
    // Another handle would wait for the transaction's locks for ever.
    if (pwalletdbEncryption) return *pwalletdbEncryption;
    pOwned = std::make_unique<CWalletDB>(strWalletFile, "r+", fCheckpointOnClose);
    return *pOwned;
}

bool CWallet::WriteKeyRecords(const std::function<bool(CWalletDB&)>& write, bool fCheckpointOnClose) const
{
    std::unique_ptr<CWalletDB> pOwned;
    CWalletDB& walletdb = KeyWriteHandle(pOwned, fCheckpointOnClose);
    // A running encryption's transaction takes them with everything else.
    if (!pOwned) return write(walletdb);
    // A record written without the others would stop the repeat of the
    // add: the key record and its metadata are written only where absent.
    if (!walletdb.StartTxn()) return false;
    if (!write(walletdb)) {
        walletdb.AbortTxn();
        return false;
    }
    return walletdb.CommitTxn();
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
    // A crypted store writes the key through AddCryptedKey. Otherwise the
    // key is written before memory holds it: a key held is a key stored.
    if (fFileBacked && !IsCrypted()) {
        MetadataBefore metaBefore(mapKeyMetadata, pubkey.GetID());
        const CKeyMetadata& meta = mapKeyMetadata[pubkey.GetID()];
        if (!WriteKeyRecords([&](CWalletDB& walletdb) { return walletdb.WriteKey(pubkey, secret.GetPrivKey(), meta); },
                             !fBatchKeyWrites)) {
            metaBefore.Restore();
            return false;
        }
    }
    if (!CCryptoKeyStore::AddKeyPubKey(secret, pubkey)) return false;

    // A key now held needs no watching of the scripts that pay to it. A
    // watch whose records stay in the file stays in memory too.
    for (const CScript& script : {GetScriptForDestination(pubkey.GetID()), GetScriptForRawPubKey(pubkey)}) {
        if (HaveWatchOnly(script) && !RemoveWatchOnly(script)) {
            LogPrintf("%s: the watch-only script %s of a key now held could not be erased from the wallet file; it is "
                      "kept\n",
                      __func__, HexStr(script));
        }
    }
    return true;
}

bool CWallet::AddKeyWithMetadata(const CKey& key, const CPubKey& pubkey, const CKeyMetadata& meta)
{
    LOCK(cs_wallet);
    MetadataBefore metaBefore(mapKeyMetadata, pubkey.GetID());
    mapKeyMetadata[pubkey.GetID()] = meta;
    if (AddKeyPubKey(key, pubkey)) return true;
    metaBefore.Restore();
    return false;
}

bool CWallet::AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_wallet);
    // A store holding plain keys refuses it before anything is written.
    if (!SetCrypted()) return false;
    if (fFileBacked) {
        MetadataBefore metaBefore(mapKeyMetadata, vchPubKey.GetID());
        const CKeyMetadata& meta = mapKeyMetadata[vchPubKey.GetID()];
        if (!WriteKeyRecords(
                [&](CWalletDB& walletdb) { return walletdb.WriteCryptedKey(vchPubKey, vchCryptedSecret, meta); },
                !fBatchKeyWrites)) {
            metaBefore.Restore();
            return false;
        }
    }
    return CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret);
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
    LOCK(cs_wallet);
    const CScriptID scriptID(redeemScript);
    // A script held is in the file already: its record is written only where absent.
    if (HaveCScript(scriptID)) return true;
    if (!CCryptoKeyStore::AddCScript(redeemScript)) return false;
    if (!fFileBacked) return true;
    const auto write = [&](CWalletDB& walletdb) { return walletdb.WriteCScript(Hash160(redeemScript), redeemScript); };
    if (WriteKeyRecords(write)) return true;
    LOCK(cs_store);
    mapRedeemScripts.erase(scriptID);
    return false;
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
    LOCK(cs_wallet);
    MetadataBefore metaBefore(mapKeyMetadata, CScriptID(dest));
    const CKeyMetadata& meta = mapKeyMetadata[CScriptID(dest)];
    // Written before memory holds it: a script watched is a script stored.
    if (fFileBacked && !WriteKeyRecords([&](CWalletDB& walletdb) { return walletdb.WriteWatchOnly(dest, meta); })) {
        metaBefore.Restore();
        return false;
    }
    if (!CCryptoKeyStore::AddWatchOnly(dest)) return false;
    UpdateTimeFirstKey(meta.nCreateTime);
    NotifyWatchonlyChanged(true);
    return true;
}

bool CWallet::AddWatchOnly(const CScript& dest, int64_t nCreateTime)
{
    LOCK(cs_wallet);
    MetadataBefore metaBefore(mapKeyMetadata, CScriptID(dest));
    mapKeyMetadata[CScriptID(dest)].nCreateTime = nCreateTime;
    if (AddWatchOnly(dest)) return true;
    metaBefore.Restore();
    return false;
}

bool CWallet::RemoveWatchOnly(const CScript& dest)
{
    LOCK(cs_wallet);
    // Erased from the file first: a watch the file keeps is kept in memory.
    if (fFileBacked && !WriteKeyRecords([&](CWalletDB& walletdb) { return walletdb.EraseWatchOnly(dest); })) {
        return false;
    }
    if (!CCryptoKeyStore::RemoveWatchOnly(dest)) return false;
    if (!HaveWatchOnly()) NotifyWatchonlyChanged(false);
    return true;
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

    if (!AddKeyWithMetadata(secret, pubkey, metadata)) throw CKeyWriteError(std::string(__func__) + ": AddKey failed");
    UpdateTimeFirstKey(nCreationTime);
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
        if (!AddKeyWithMetadata(key, pubkey, metadata)) {
            throw CKeyWriteError(std::string(__func__) + ": AddKeyPubKey failed");
        }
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
