// Reading the wallet file into a wallet at start-up, and the record filter of
// the keys-only salvage.
#include "wallet/walletdb.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "script/base58.h"
#include "types/hash.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <boost/thread/exceptions.hpp>

#include <utility>

namespace {

/** A "key" or "wkey" record into the key store; false with strErr set. */
bool ReadPlainKey(CWallet* pwallet, const std::string& strType, CDataStream& ssKey, CDataStream& ssValue,
                  CWalletScanState& wss, std::string& strErr)
{
    CPubKey vchPubKey;
    ssKey >> vchPubKey;
    if (!vchPubKey.IsValid()) {
        strErr = "Error reading wallet database: CPubKey corrupt";
        return false;
    }
    CKey key;
    CPrivKey pkey;
    if (strType == "key") {
        // Counted before the checks below; LoadWallet later compares these counts with the number
        // of metadata records.
        wss.nKeys++;
        ssValue >> pkey;
    } else {
        CWalletKey wkey;
        ssValue >> wkey;
        pkey = wkey.vchPrivKey;
    }

    // A record without the check hash, or with an all-zero one, pays the
    // full pair check.
    uint256 hash;
    // Reading past the end of the value throws. Caught here, it only means that no hash was
    // stored; left to ReadKeyValue, it would fail the record and make the whole load LOAD_CORRUPT.
    try {
        ssValue >> hash;
    } catch (const std::ios_base::failure&) {
        hash.SetNull();
    }
    bool fSkipCheck = false;
    if (!hash.IsNull()) {
        // This buffer holds the private key in the clear, hence the secure allocator. Reserving
        // the full size first keeps the inserts from reallocating and copying the key around.
        std::vector<unsigned char, secure_allocator<unsigned char>> vchKey;
        vchKey.reserve(vchPubKey.size() + pkey.size());
        vchKey.insert(vchKey.end(), vchPubKey.begin(), vchPubKey.end());
        vchKey.insert(vchKey.end(), pkey.begin(), pkey.end());
        // The hash covers the public key followed by the private key, in that order. A match ties
        // the two halves together, so Load may skip its own check of the pair.
        if (Hash(vchKey.begin(), vchKey.end()) != hash) {
            strErr = "Error reading wallet database: CPubKey/CPrivKey corrupt";
            return false;
        }
        fSkipCheck = true;
    }
    if (!key.Load(pkey, vchPubKey, fSkipCheck)) {
        strErr = "Error reading wallet database: CPrivKey corrupt";
        return false;
    }
    if (!pwallet->LoadKey(key, vchPubKey)) {
        strErr = "Error reading wallet database: LoadKey failed";
        return false;
    }
    return true;
}

/** A "tx" record into the wallet; false without a text when a check fails. */
bool ReadWalletTx(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                  std::string& strErr)
{
    uint256 hash;
    ssKey >> hash;
    CWalletTx wtx;
    ssValue >> wtx;
    CValidationState state;
    // A failure here is not fatal: LoadWallet sees the type "tx", asks for a rescan and goes on
    // with the next record.
    if (!(CheckTransaction(*wtx.tx, state, true) && wtx.GetHash() == hash && state.IsValid())) return false;

    // Records of the old layout carry a version marker in this field.
    if (wtx.fTimeReceivedIsTxTime >= 31404 && wtx.fTimeReceivedIsTxTime <= 31703) {
        if (ssValue.empty()) {
            // strErr is set although the function goes on to return true: LoadWallet logs a
            // non-empty text whatever the result, so this serves as a notice.
            strErr = strprintf("LoadWallet() repairing tx ver=%d %s", wtx.fTimeReceivedIsTxTime, hash.ToString());
            wtx.fTimeReceivedIsTxTime = 0;
        } else {
            unsigned char chFirst;
            unsigned char chUnused;
            ssValue >> chFirst >> chUnused >> wtx.strFromAccount;
            // The byte is taken as signed and then widened: 1 stays 1, while 0xff becomes -1 and
            // is stored in the unsigned field as 4294967295.
            const int nFirst = static_cast<int8_t>(chFirst);
            strErr = strprintf("LoadWallet() upgrading tx ver=%d %d '%s' %s", wtx.fTimeReceivedIsTxTime, nFirst,
                               wtx.strFromAccount, hash.ToString());
            wtx.fTimeReceivedIsTxTime = static_cast<unsigned int>(nFirst);
        }
        // Only queued here. LoadWallet writes the repaired record back once the cursor walk is
        // over.
        wss.vWalletUpgrade.push_back(hash);
    }

    // -1 means the record has no order position. This must be read before the move below, which
    // hands the contents of wtx to the wallet.
    if (wtx.nOrderPos == -1) wss.fAnyUnordered = true;
    pwallet->LoadToWallet(std::move(wtx), &wss.setConflicted, wss.pbatch);
    return true;
}

// Picks the reader by record type, taking the rest of the key and then the value in the order they
// were serialized. A type not listed falls through to the final return and counts as read, so an
// unknown record does not fail the load. Streams that run short throw, and ReadKeyValue turns that
// into false.
bool ReadKeyValueTyped(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                       const std::string& strType, std::string& strErr)
{
    if (strType == "name") {
        std::string strAddress;
        ssKey >> strAddress;
        ssValue >> pwallet->mapAddressBook[CTAVRINAddress(strAddress).Get()].name;
    } else if (strType == "purpose") {
        std::string strAddress;
        ssKey >> strAddress;
        ssValue >> pwallet->mapAddressBook[CTAVRINAddress(strAddress).Get()].purpose;
    } else if (strType == "tx") {
        return ReadWalletTx(pwallet, ssKey, ssValue, wss, strErr);
    } else if (strType == "acentry") {
        std::string strAccount;
        ssKey >> strAccount;
        uint64_t nNumber;
        ssKey >> nNumber;
        // Keeps the highest number met, whatever the order of the records: 3, 7, 5 leaves 7.
        if (nNumber > nAccountingEntryNumber) nAccountingEntryNumber = nNumber;
        // The entries are listed after the walk; parsed here only to learn
        // whether the file needs an order.
        if (!wss.fAnyUnordered) {
            CAccountingEntry acentry;
            ssValue >> acentry;
            if (acentry.nOrderPos == -1) wss.fAnyUnordered = true;
        }
    } else if (strType == "watchs") {
        wss.nWatchKeys++;
        CScript script;
        ssKey >> script;
        char fYes;
        ssValue >> fYes;
        if (fYes == '1') pwallet->LoadWatchOnly(script);
    } else if (strType == "key" || strType == "wkey") {
        return ReadPlainKey(pwallet, strType, ssKey, ssValue, wss, strErr);
    } else if (strType == "mkey") {
        unsigned int nID;
        ssKey >> nID;
        CMasterKey kMasterKey;
        ssValue >> kMasterKey;
        // A second record with the same id must not replace the first, since keys may be encrypted
        // under either. As "mkey" is a key type, the failure makes the load LOAD_CORRUPT.
        if (pwallet->mapMasterKeys.count(nID) != 0) {
            strErr = strprintf("Error reading wallet database: duplicate CMasterKey id %u", nID);
            return false;
        }
        pwallet->mapMasterKeys[nID] = kMasterKey;
        if (pwallet->nMasterKeyMaxID < nID) pwallet->nMasterKeyMaxID = nID;
    } else if (strType == "ckey") {
        CPubKey vchPubKey;
        ssKey >> vchPubKey;
        if (!vchPubKey.IsValid()) {
            strErr = "Error reading wallet database: CPubKey corrupt";
            return false;
        }
        std::vector<unsigned char> vchPrivKey;
        ssValue >> vchPrivKey;
        wss.nCKeys++;
        if (!pwallet->LoadCryptedKey(vchPubKey, vchPrivKey)) {
            strErr = "Error reading wallet database: LoadCryptedKey failed";
            return false;
        }
        // Set only once a key has loaded; it decides after the walk whether an old file needs a
        // rewrite.
        wss.fIsEncrypted = true;
    } else if (strType == "keymeta" || strType == "watchmeta") {
        // Keys and watched scripts share one metadata map: a key is filed under its key id, a
        // script under its script id. Both kinds add to nKeyMeta.
        CTxDestination keyID;
        if (strType == "keymeta") {
            CPubKey vchPubKey;
            ssKey >> vchPubKey;
            keyID = vchPubKey.GetID();
        } else {
            CScript script;
            ssKey >> script;
            keyID = CScriptID(script);
        }
        CKeyMetadata keyMeta;
        ssValue >> keyMeta;
        wss.nKeyMeta++;
        pwallet->LoadKeyMetadata(keyID, keyMeta);
    } else if (strType == "defaultkey") {
        ssValue >> pwallet->vchDefaultKey;
    } else if (strType == "pool") {
        int64_t nIndex;
        ssKey >> nIndex;
        CKeyPool keypool;
        ssValue >> keypool;
        pwallet->LoadKeyPool(nIndex, keypool);
    } else if (strType == "version") {
        ssValue >> wss.nFileVersion;
        // From here on 10300 counts as 300, so the version comparisons after the walk treat such a
        // file as older than its number suggests.
        if (wss.nFileVersion == 10300) wss.nFileVersion = 300;
    } else if (strType == "cscript") {
        uint160 hash;
        ssKey >> hash;
        CScript script;
        ssValue >> script;
        // An oversized script does not end up here as a failure: LoadCScript logs a warning and
        // returns true for it.
        if (!pwallet->LoadCScript(script)) {
            strErr = "Error reading wallet database: LoadCScript failed";
            return false;
        }
    } else if (strType == "orderposnext") {
        ssValue >> pwallet->nOrderPosNext;
    } else if (strType == "destdata") {
        std::string strAddress, strKey, strValue;
        ssKey >> strAddress;
        ssKey >> strKey;
        ssValue >> strValue;
        if (!pwallet->LoadDestData(CTAVRINAddress(strAddress).Get(), strKey, strValue)) {
            strErr = "Error reading wallet database: LoadDestData failed";
            return false;
        }
    } else if (strType == "hdchain") {
        CHDChain chain;
        ssValue >> chain;
        // Memory only: the chain has just come from the file, and writing it back would open a
        // second handle in the middle of the walk.
        if (!pwallet->SetHDChain(chain, true)) {
            strErr = "Error reading wallet database: SetHDChain failed";
            return false;
        }
    }
    return true;
}

} // namespace

// strType is filled before the rest is parsed, so the caller can still judge how serious a failure
// is. A parse exception gives false with strErr possibly empty. boost::thread_interrupted does not
// derive from std::exception and so passes through to LoadWallet.
bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                  std::string& strType, std::string& strErr)
{
    try {
        ssKey >> strType;
        return ReadKeyValueTyped(pwallet, ssKey, ssValue, wss, strType, strErr);
    } catch (const std::exception&) {
        return false;
    }
}

// The types whose loss a rescan cannot repair. LoadWallet calls the file corrupt when one fails to
// read, and the salvage filter keeps them. "hdchain" is not among them, so the filter names it
// separately.
bool CWalletDB::IsKeyType(const std::string& strType)
{
    return strType == "key" || strType == "wkey" || strType == "mkey" || strType == "ckey";
}

// Walks all records once, collecting in wss and batch whatever has to wait, then completes the
// indexes, and only after a clean read writes back to the file. The order matters: a failed load
// returns before the file is changed, and the rewrite case returns before the version record is
// updated.
WalletLoadResult CWalletDB::LoadWallet(CWallet* pwallet)
{
    // A file without a "defaultkey" record must leave this invalid, because CWallet::LoadWallet
    // reads that as a first run.
    pwallet->vchDefaultKey = CPubKey();
    CWalletScanState wss;
    CWalletLoadBatch batch;
    wss.pbatch = &batch;
    bool fNoncriticalErrors = false;
    WalletLoadResult result = LOAD_OK;

    // cs_main first: a loaded spend of a conflicted transaction takes it to
    // read the chain, and it always comes before the wallet lock.
    LOCK2(cs_main, pwallet->cs_wallet);
    // A wallet that already holds transactions may hold a conflicted one.
    batch.fAnyConflicted = !pwallet->mapWallet.empty();
    try {
        int nMinVersion = 0;
        // Looked up ahead of the walk, so a wallet that needs a newer client is refused before any
        // of its records reach memory. The batch is still empty at that point and needs no
        // finishing.
        if (Read(std::string("minversion"), nMinVersion)) {
            if (nMinVersion > CLIENT_VERSION) return LOAD_TOO_NEW;
            pwallet->LoadMinVersion(nMinVersion);
        }

        CursorPtr pcursor(pdbFile ? NewCursor() : nullptr);
        if (!pcursor) {
            LogPrintf("Error getting wallet database cursor\n");
            return LOAD_CORRUPT;
        }
        // One pair of streams for the whole walk: each read refills them.
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        while (true) {
            const int ret = ReadAtCursor(pcursor.get(), ssKey, ssValue);
            if (ret == DB_NOTFOUND) break;
            if (ret != 0) {
                LogPrintf("Error reading next record from wallet database\n");
                result = LOAD_CORRUPT;
                break;
            }

            std::string strType, strErr;
            // A bad record does not end the walk; the remaining keys are still loaded.
            if (!ReadKeyValue(pwallet, ssKey, ssValue, wss, strType, strErr)) {
                // A missing key makes the file corrupt; anything else is
                // recovered by a rescan or does not matter.
                if (IsKeyType(strType)) {
                    result = LOAD_CORRUPT;
                } else {
                    fNoncriticalErrors = true;
                    if (strType == "tx") SoftSetBoolArg("-rescan", true);
                }
            }
            if (!strErr.empty()) LogPrintf("%s\n", strErr);
        }
    } catch (const boost::thread_interrupted&) {
        // Transactions already in mapWallet still have spends and order entries waiting in the
        // batch; they are indexed before the exception goes on.
        pwallet->FinishLoadBatch(batch);
        throw;
    } catch (...) {
        result = LOAD_CORRUPT;
    }
    // Runs after a corrupt read too, so that the indexes match mapWallet. It must precede the code
    // below, which relies on them.
    pwallet->FinishLoadBatch(batch);

    // Only LOAD_OK is lowered; LOAD_CORRUPT stands.
    if (fNoncriticalErrors && result == LOAD_OK) result = LOAD_NONCRITICAL_ERROR;
    // Any failure ends here, before anything is upgraded or rewritten.
    if (result != LOAD_OK) return result;

    LogPrintf("nFileVersion = %d\n", wss.nFileVersion);
    LogPrintf("Keys: %u plaintext, %u encrypted, %u w/ metadata, %u total\n", wss.nKeys, wss.nCKeys, wss.nKeyMeta,
              wss.nKeys + wss.nCKeys);

    // A key or script without metadata has an unknown age.
    if ((wss.nKeys + wss.nCKeys + wss.nWatchKeys) != wss.nKeyMeta) pwallet->UpdateTimeFirstKey(1);

    // Held back until the cursor is done. at() finds each id, as both collections name only
    // transactions placed in mapWallet.
    for (const uint256& hash : wss.vWalletUpgrade) WriteTx(pwallet->mapWallet.at(hash));
    for (const uint256& hash : wss.setConflicted) WriteTx(pwallet->mapWallet.at(hash));

    // Files of these versions keep unencrypted key-pool keys behind.
    if (wss.fIsEncrypted && (wss.nFileVersion == 40000 || wss.nFileVersion == 50000)) return LOAD_NEED_REWRITE;

    if (wss.nFileVersion < CLIENT_VERSION) Write(std::string("version"), CLIENT_VERSION);

    if (wss.fAnyUnordered) result = pwallet->ReorderTransactions();

    pwallet->laccentries.clear();
    ListAccountCreditDebit("*", pwallet->laccentries);
    // wtxOrdered keeps pointers into laccentries, so the list is filled completely first and its
    // entries must outlive the index. Listing after the reordering picks up the final positions.
    for (CAccountingEntry& entry : pwallet->laccentries) {
        pwallet->wtxOrdered.insert(std::make_pair(entry.nOrderPos, CWallet::TxPair(nullptr, &entry)));
    }
    return result;
}

// Returns true for a record the salvage should keep. The record is parsed into a scratch wallet
// merely to learn whether it reads; dummyWss is discarded.
bool CWalletDB::RecoverKeysOnlyFilter(void* callbackData, CDataStream ssKey, CDataStream ssValue)
{
    CWallet* dummyWallet = static_cast<CWallet*>(callbackData);
    CWalletScanState dummyWss;
    std::string strType, strErr;
    bool fReadOK;
    {
        LOCK(dummyWallet->cs_wallet);
        fReadOK = ReadKeyValue(dummyWallet, ssKey, ssValue, dummyWss, strType, strErr);
    }
    // The log may still hold plain keys: the salvaged file's load wipes it.
    if (IsEncryptionRewriteType(strType)) return true;
    if (!IsKeyType(strType) && strType != "hdchain") return false;
    if (!fReadOK) {
        LogPrintf("WARNING: CWalletDB::Recover skipping %s: %s\n", strType, strErr);
        return false;
    }
    return true;
}

// For a wallet without a file, fFirstRunRet is left as the caller set it.
WalletLoadResult CWallet::LoadWallet(bool& fFirstRunRet)
{
    if (!fFileBacked) return LOAD_OK;
    fFirstRunRet = false;
    // The temporary handle is destroyed at the end of this statement, so it is gone before the
    // file is rewritten below.
    const WalletLoadResult nLoadWalletRet = CWalletDB(strWalletFile, "cr+").LoadWallet(this);
    if (nLoadWalletRet == LOAD_NEED_REWRITE) {
        // The prefix is the serialized type "pool", a length byte of 4 and then the text: key-pool
        // records are left out of the new file. The pool in memory is emptied to match, but only
        // if the rewrite succeeded.
        if (CDB::Rewrite(strWalletFile, "\x04pool")) {
            LOCK(cs_wallet);
            setKeyPool.clear();
        }
        return nLoadWalletRet;
    }
    if (nLoadWalletRet == LOAD_OK || nLoadWalletRet == LOAD_NONCRITICAL_ERROR) FinishPendingEncryptionRewrite();
    if (nLoadWalletRet != LOAD_OK) return nLoadWalletRet;

    fFirstRunRet = !vchDefaultKey.IsValid();
    uiInterface.NotifyWalletLoaded(this);
    return LOAD_OK;
}
