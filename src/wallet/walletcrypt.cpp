// Wallet encryption and passphrases: encrypting a plain wallet in one
// transaction of its file, unlocking, changing the passphrase, and the
// calibration of the passphrase derivation's iteration count.
#include "wallet/wallet.h"

#include "base/datadir.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/utiltime.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "wallet/db.h"

#include <cassert>
#include <limits>
#include <string>

namespace {

const unsigned int MIN_DERIVE_ITERATIONS = 25000;

/** rounds × 100 / millis, cut to 32 bits; 0 for a 0 ms timing. */
double ScaledRounds(double rounds, int64_t nMillis)
{
    if (nMillis <= 0) return 0;
    return rounds * 100 / static_cast<double>(nMillis);
}

unsigned int SaturatingRounds(double rounds)
{
    if (!(rounds > 0)) return 0;
    if (rounds >= static_cast<double>(std::numeric_limits<unsigned int>::max())) {
        return std::numeric_limits<unsigned int>::max();
    }
    return static_cast<unsigned int>(rounds);
}

/** Times one derivation with the passphrase and the master key's salt and method. */
int64_t TimeDerivation(const SecureString& strPassphrase, const CMasterKey& kMasterKey, unsigned int nRounds)
{
    CCrypter crypter;
    const int64_t nStart = GetTimeMillis();
    crypter.SetKeyFromPassphrase(strPassphrase, kMasterKey.vchSalt, nRounds, kMasterKey.nDerivationMethod);
    return GetTimeMillis() - nStart;
}

/** The count for the passphrase, starting from nStartRounds. */
unsigned int CalibrateOn(const SecureString& strPassphrase, const CMasterKey& kMasterKey, unsigned int nStartRounds)
{
    const int64_t nFirst = TimeDerivation(strPassphrase, kMasterKey, nStartRounds);
    if (nFirst <= 0) return MIN_DERIVE_ITERATIONS;
    const unsigned int nScaled = SaturatingRounds(ScaledRounds(nStartRounds, nFirst));
    const int64_t nSecond = TimeDerivation(strPassphrase, kMasterKey, nScaled);
    return CalibrateDeriveIterations(nStartRounds, nFirst, nSecond);
}

/** An encryption whose file refused its first records: nothing changed. */
const char* const ENCRYPTION_NOT_WRITTEN =
    "Error: The wallet could not be encrypted: its file could not be written (is the disk full?). The wallet stays "
    "unencrypted; free some disk space and try again.";

/** An encryption abandoned once its keys were encrypted in memory. */
const char* const ENCRYPTION_ABANDONED =
    "Error: The wallet could not be encrypted (is the disk full?) and stays unencrypted; the node is shutting down. "
    "Free some disk space and restart.";

} // namespace

unsigned int CalibrateDeriveIterations(unsigned int nStartRounds, int64_t nFirstMillis, int64_t nSecondMillis)
{
    if (nFirstMillis <= 0 || nSecondMillis <= 0) return MIN_DERIVE_ITERATIONS;
    const unsigned int nFirst = SaturatingRounds(ScaledRounds(nStartRounds, nFirstMillis));
    const unsigned int nSecond = SaturatingRounds((nFirst + ScaledRounds(nFirst, nSecondMillis)) / 2);
    return nSecond < MIN_DERIVE_ITERATIONS ? MIN_DERIVE_ITERATIONS : nSecond;
}

bool CWallet::EncryptWallet(const SecureString& strWalletPassphrase)
{
    return EncryptWalletWithResult(strWalletPassphrase) == EncryptionResult::ENCRYPTED;
}

CWallet::EncryptionResult CWallet::EncryptWalletWithResult(const SecureString& strWalletPassphrase,
                                                            std::string* pstrFailure)
{
    const auto failedWith = [pstrFailure](const char* pszFailure) {
        if (pstrFailure != nullptr) *pstrFailure = pszFailure;
        return EncryptionResult::FAILED;
    };
    if (IsCrypted()) {
        // An encryption whose rewrite failed is finished by encrypting again
        // with its passphrase; any other encrypted wallet refuses.
        LOCK(cs_wallet);
        if (!fEncryptionRewritePending) return EncryptionResult::FAILED;
        const bool fWasLocked = IsLocked();
        if (!Unlock(strWalletPassphrase)) return EncryptionResult::FAILED;
        if (fWasLocked) Lock();
        return RewriteAfterEncryption() ? EncryptionResult::ENCRYPTED : EncryptionResult::REWRITE_PENDING;
    }

    CKeyingMaterial vMasterKey;
    vMasterKey.resize(WALLET_CRYPTO_KEY_SIZE);
    GetStrongRandBytes(&vMasterKey[0], WALLET_CRYPTO_KEY_SIZE);

    CMasterKey kMasterKey;
    kMasterKey.vchSalt.resize(WALLET_CRYPTO_SALT_SIZE);
    GetStrongRandBytes(&kMasterKey.vchSalt[0], WALLET_CRYPTO_SALT_SIZE);

    kMasterKey.nDeriveIterations = CalibrateOn(strWalletPassphrase, kMasterKey, MIN_DERIVE_ITERATIONS);
    LogPrintf("Encrypting Wallet with an nDeriveIterations of %i\n", kMasterKey.nDeriveIterations);

    {
        CCrypter crypter;
        if (!crypter.SetKeyFromPassphrase(strWalletPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                          kMasterKey.nDerivationMethod)) {
            return EncryptionResult::FAILED;
        }
        if (!crypter.Encrypt(vMasterKey, kMasterKey.vchCryptedKey)) return EncryptionResult::FAILED;
    }

    bool fRewritten = false;
    {
        LOCK(cs_wallet);
        const unsigned int nPreviousMaxID = nMasterKeyMaxID;
        mapMasterKeys[++nMasterKeyMaxID] = kMasterKey;
        if (fFileBacked) {
            assert(!pwalletdbEncryption);
            pwalletdbEncryption = new CWalletDB(strWalletFile);
            const auto dropHandle = [&] {
                delete pwalletdbEncryption;
                pwalletdbEncryption = nullptr;
            };
            if (!pwalletdbEncryption->StartTxn()) {
                dropHandle();
                mapMasterKeys.erase(nMasterKeyMaxID);
                nMasterKeyMaxID = nPreviousMaxID;
                LogPrintf("EncryptWallet: the wallet file's transaction could not begin; nothing was changed\n");
                return failedWith(ENCRYPTION_NOT_WRITTEN);
            }
            // Keys encrypted under a master key the file does not hold would
            // all be lost at the next start. The rewrite that clears the
            // plain keys is recorded with the encryption itself, so that a
            // stop before it ends leaves it to the next load.
            if (!pwalletdbEncryption->WriteMasterKey(nMasterKeyMaxID, kMasterKey) ||
                !pwalletdbEncryption->WriteEncryptionRewritePending()) {
                pwalletdbEncryption->AbortTxn();
                dropHandle();
                mapMasterKeys.erase(nMasterKeyMaxID);
                nMasterKeyMaxID = nPreviousMaxID;
                LogPrintf("EncryptWallet: the master key and the rewrite record could not be written; nothing was "
                          "changed\n");
                return failedWith(ENCRYPTION_NOT_WRITTEN);
            }
        }

        if (!EncryptKeys(vMasterKey)) {
            if (fFileBacked) {
                pwalletdbEncryption->AbortTxn();
                delete pwalletdbEncryption;
                pwalletdbEncryption = nullptr;
            }
            AbandonAfterFailedEncryption("EncryptKeys");
            return failedWith(ENCRYPTION_ABANDONED);
        }

        // A wallet with encrypted keys needs a reader that knows them.
        SetMinVersion(FEATURE_ENCRYPTION, pwalletdbEncryption, true);

        // Made in the same transaction: a file that holds the encryption
        // holds the new master key and pool too.
        std::string strFailedStep;
        try {
            RenewKeysForEncryption(vMasterKey);
        } catch (const std::exception& e) {
            strFailedStep = std::string("the new HD master key and key pool (") + e.what() + ")";
        }
        if (fFileBacked) {
            if (!strFailedStep.empty()) {
                pwalletdbEncryption->AbortTxn();
            } else if (!pwalletdbEncryption->CommitTxn()) {
                strFailedStep = "the commit";
            }
            delete pwalletdbEncryption;
            pwalletdbEncryption = nullptr;
        }
        Lock();
        if (!strFailedStep.empty()) {
            AbandonAfterFailedEncryption(strFailedStep);
            return failedWith(ENCRYPTION_ABANDONED);
        }

        // From here on the file holds only encrypted keys; a rewrite that
        // fails leaves plain ones beside them until it is done.
        fRewritten = RewriteAfterEncryption();
    }
    NotifyStatusChanged(this);
    return fRewritten ? EncryptionResult::ENCRYPTED : EncryptionResult::REWRITE_PENDING;
}

void CWallet::RenewKeysForEncryption(const CKeyingMaterial& vMasterKey)
{
    // The store opens on the master key only when it holds a key; a wallet
    // without any stays locked and gets no pool.
    CCryptoKeyStore::Unlock(vMasterKey);
    if (IsHDEnabled()) SetHDMasterKey(GenerateNewHDMasterKey());
    NewKeyPool();
}

bool CWallet::RewriteAfterEncryption(bool fStartUp)
{
    if (!fFileBacked) return true;
    fEncryptionRewritePending = true;
    // Plain key bytes may remain in the file's free pages and in the log:
    // copy the records to a fresh file, then wipe the log.
    bool fRewritten = false;
    try {
        fRewritten = CDB::Rewrite(strWalletFile) && bitdb.EraseLog();
    } catch (const std::exception& e) {
        LogPrintf("EncryptWallet: %s\n", e.what());
    } catch (...) {
        // Also reached from the guard's destructor, which must not throw.
        LogPrintf("EncryptWallet: the rewrite was interrupted\n");
    }
    if (!fRewritten) {
        LogPrintf("EncryptWallet: the wallet file could not be rewritten; unencrypted keys may remain in it\n");
        if (fStartUp) {
            // A log that must stay for another file is no full disk, and is named.
            const std::string strLog = bitdb.WhyTheLogStays();
            InitWarning(strLog.empty()
                            ? _("Warning: The wallet is encrypted, but its file could not be rewritten, so unencrypted "
                                "keys may remain in it. Free some disk space, then restart: the rewrite is tried "
                                "again at each start.")
                            : strprintf(_("Warning: The wallet is encrypted, but unencrypted keys may remain in the "
                                          "wallet's log until it is wiped, and %s. Make that file available and "
                                          "writable, then restart: the rewrite is tried again at each start."),
                                        strLog));
            return false;
        }
        // The caller tells the user what to do.
        return false;
    }
    fEncryptionRewritePending = false;
    // The logs kept aside with the records the encryption wrote in the
    // unencrypted file, or a start's rewrite began from (a stop cut the
    // wipe of its log short), are spent by the rewrite, whichever start
    // kept them, and may hold its keys in the clear: they go before the
    // record, so that a stop in between leaves it to repeat this. A record
    // of an older build names no file to tell them by; what stays is named.
    std::vector<unsigned char> vchPlainFileUid;
    std::set<std::vector<unsigned char>> setSpentFileUids;
    if (CWalletDB(strWalletFile, "r").ReadEncryptionRewritePending(&vchPlainFileUid, &setSpentFileUids)) {
        if (!vchPlainFileUid.empty()) setSpentFileUids.insert(vchPlainFileUid);
        if (!setSpentFileUids.empty()) bitdb.WipeLogsAsideSpentBy(strWalletFile, setSpentFileUids);
    }
    // The encryption's answer names what stays; at a start, a warning does,
    // alike: the logs kept aside and the originals salvages saved.
    if (fStartUp) {
        const std::string strAside = KeysMayRemainAside(GetDataDir());
        if (!strAside.empty()) {
            InitWarning(strprintf(_("Warning: The wallet's encryption, which a stop had cut short, is now finished. "
                                    "%s"),
                                  strAside));
        }
    }
    // Left in place, the record only costs one more rewrite at the next load.
    if (!CWalletDB(strWalletFile).EraseEncryptionRewritePending()) {
        LogPrintf("EncryptWallet: the finished rewrite could not be recorded; the next load repeats it\n");
    }
    return true;
}

void CWallet::FinishPendingEncryptionRewrite()
{
    if (!fFileBacked || !CWalletDB(strWalletFile, "r").ReadEncryptionRewritePending()) return;
    LogPrintf("The wallet's encryption was stopped before its file was rewritten; rewriting it now\n");
    // The log of this start registers the file under the identity it has
    // now, which the rewrite replaces: the record names it, for a start
    // after a stop that cuts the wipe of that log short.
    CWalletDB(strWalletFile).NoteEncryptionRewriteBegun();
    RewriteAfterEncryption(true);
}

void CWallet::AbandonAfterFailedEncryption(const std::string& strStep)
{
    LogPrintf("EncryptWallet: %s failed; the wallet could not be encrypted and the node is shutting down\n", strStep);
    // The file kept the plain wallet (the transaction did not commit); only
    // this wallet object, half encrypted, must go, and the next start loads
    // the file as it was.
    uiInterface.ThreadSafeMessageBox(_(ENCRYPTION_ABANDONED), "", CClientUIInterface::MSG_ERROR);
    StartShutdown();
}

bool CWallet::Unlock(const SecureString& strWalletPassphrase)
{
    CCrypter crypter;
    CKeyingMaterial vMasterKey;
    LOCK(cs_wallet);
    for (const MasterKeyMap::value_type& pMasterKey : mapMasterKeys) {
        if (!crypter.SetKeyFromPassphrase(strWalletPassphrase, pMasterKey.second.vchSalt,
                                          pMasterKey.second.nDeriveIterations, pMasterKey.second.nDerivationMethod)) {
            return false;
        }
        if (!crypter.Decrypt(pMasterKey.second.vchCryptedKey, vMasterKey)) continue;
        if (CCryptoKeyStore::Unlock(vMasterKey)) return true;
    }
    return false;
}

bool CWallet::ChangeWalletPassphrase(const SecureString& strOldWalletPassphrase,
                                     const SecureString& strNewWalletPassphrase)
{
    return ChangeWalletPassphraseWithResult(strOldWalletPassphrase, strNewWalletPassphrase) ==
           PassphraseChangeResult::CHANGED;
}

CWallet::PassphraseChangeResult CWallet::ChangeWalletPassphraseWithResult(const SecureString& strOldWalletPassphrase,
                                                                          const SecureString& strNewWalletPassphrase)
{
    const bool fWasLocked = IsLocked();

    LOCK(cs_wallet);
    Lock();

    CCrypter crypter;
    CKeyingMaterial vMasterKey;
    for (MasterKeyMap::value_type& pMasterKey : mapMasterKeys) {
        CMasterKey& kMasterKey = pMasterKey.second;
        if (!crypter.SetKeyFromPassphrase(strOldWalletPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                          kMasterKey.nDerivationMethod)) {
            return PassphraseChangeResult::WRONG_PASSPHRASE;
        }
        if (!crypter.Decrypt(kMasterKey.vchCryptedKey, vMasterKey)) return PassphraseChangeResult::WRONG_PASSPHRASE;
        if (!CCryptoKeyStore::Unlock(vMasterKey)) continue;

        // Put back on any failure: the file must keep opening with the old passphrase.
        const CMasterKey kPrevious = kMasterKey;
        const auto restore = [&](PassphraseChangeResult result) {
            kMasterKey = kPrevious;
            if (fWasLocked) Lock();
            return result;
        };

        kMasterKey.nDeriveIterations = CalibrateOn(strNewWalletPassphrase, kMasterKey, kMasterKey.nDeriveIterations);
        LogPrintf("Wallet passphrase changed to an nDeriveIterations of %i\n", kMasterKey.nDeriveIterations);

        if (!crypter.SetKeyFromPassphrase(strNewWalletPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                          kMasterKey.nDerivationMethod)) {
            return restore(PassphraseChangeResult::WRONG_PASSPHRASE);
        }
        if (!crypter.Encrypt(vMasterKey, kMasterKey.vchCryptedKey)) {
            return restore(PassphraseChangeResult::WRONG_PASSPHRASE);
        }
        if (fFileBacked && !CWalletDB(strWalletFile).WriteMasterKey(pMasterKey.first, kMasterKey)) {
            LogPrintf("ChangeWalletPassphrase: the new passphrase could not be written; the old one still applies\n");
            return restore(PassphraseChangeResult::NOT_SAVED);
        }
        if (fWasLocked) Lock();
        return PassphraseChangeResult::CHANGED;
    }
    return PassphraseChangeResult::WRONG_PASSPHRASE;
}
