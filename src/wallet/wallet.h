// The wallet: one object holding the keys, scripts, settings and versions of
// one wallet file, a key store with encryption and a listener of the
// validation hub. The process has at most one, pwalletMain.
//
// Any thread may call it. Lock order: cs_main, then cs_wallet, then the key
// store's cs_store. Its signals may be raised with cs_wallet held, so their
// listeners only queue work.
#ifndef TAVRIN_WALLET_WALLET_H
#define TAVRIN_WALLET_WALLET_H

#include "base/sync.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "types/transaction.h"
#include "types/uint256.h"
#include "validation/validationinterface.h"
#include "wallet/crypter.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CWallet;
class CWalletDB;

/** The wallet, or null when the wallet is disabled. */
extern CWallet* pwalletMain;

static const char DEFAULT_WALLET_DAT[] = "wallet.dat";
static const bool DEFAULT_DISABLE_WALLET = false;

/** Features and the lowest wallet version that has them. A wallet file
 *  carries the lowest version that can read it. */
enum WalletFeature {
    FEATURE_BASE = 10500,
    FEATURE_ENCRYPTION = 40000,
    FEATURE_COMPRESSED_KEYS = 60000,
    FEATURE_HD = 130000,
    /** Where an explicit upgrade goes: compressed keys, not HD. */
    FEATURE_LATEST = 60000,
};

/** What happened to an address-book entry or a wallet transaction. */
enum ChangeType {
    CT_NEW,
    CT_UPDATED,
    CT_DELETED,
};

class CWallet : public CCryptoKeyStore, public CValidationInterface
{
private:
    /** The wallet-file handle carrying an encryption's database transaction;
     *  owned, and set only while the encryption runs. */
    CWalletDB* pwalletdbEncryption = nullptr;

    /** The version the wallet file has been raised to. */
    int nWalletVersion = FEATURE_BASE;
    /** The highest version the file may be raised to while this object
     *  lives; kept in memory only. */
    int nWalletMaxVersion = FEATURE_BASE;

public:
    /** Changes are written to the wallet file; every write is skipped when false. */
    bool fFileBacked;
    /** Indexes of the available key-pool entries. */
    std::set<int64_t> setKeyPool;
    /** Creation time of the oldest key or watch-only script: 0 while none is
     *  known, 1 when a key of unknown age exists. */
    int64_t nTimeFirstKey = 0;

    /** Guards the wallet's own members. */
    mutable CCriticalSection cs_wallet;

    /** The wallet file's name inside the data directory; empty in memory. */
    std::string strWalletFile;

    typedef std::map<unsigned int, CMasterKey> MasterKeyMap;
    MasterKeyMap mapMasterKeys;
    /** The highest master-key id in use; a new one gets this plus one. */
    unsigned int nMasterKeyMaxID = 0;

    CPubKey vchDefaultKey;

    /** Outputs locked against spending; kept in memory only. */
    std::set<COutPoint> setLockedCoins;

    /** An address-book entry changed: wallet, destination, label, is-mine, purpose, change. */
    boost::signals2::signal<void(CWallet* wallet, const CTxDestination& address, const std::string& label, bool isMine,
                                 const std::string& purpose, ChangeType status)>
        NotifyAddressBookChanged;
    /** A wallet transaction was added, updated or removed. */
    boost::signals2::signal<void(CWallet* wallet, const uint256& hashTx, ChangeType status)> NotifyTransactionChanged;
    /** Progress of a long task: its title and a percentage; 100 ends the display. */
    boost::signals2::signal<void(const std::string& title, int nProgress)> ShowProgress;
    /** Whether the wallet now holds any watch-only script. */
    boost::signals2::signal<void(bool fHaveWatchOnly)> NotifyWatchonlyChanged;

    /** A wallet kept in memory only: it writes no file. */
    CWallet() : fFileBacked(false) {}
    /** A wallet of the named file; nothing is read or written here. */
    explicit CWallet(const std::string& strWalletFileIn) : fFileBacked(true), strWalletFile(strWalletFileIn) {}

    /** Closes and frees an encryption's handle left open. */
    ~CWallet();

    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    /** Whether the file may carry the feature: the maximum version reaches it. */
    bool SupportsFeature(WalletFeature wf) const;
    int GetVersion() const;

    /** Raises the wallet version to the feature's (to FEATURE_LATEST for an
     *  explicit upgrade beyond the maximum), and the maximum with it, and for
     *  a file-backed wallet above FEATURE_ENCRYPTION writes "minversion"
     *  through pwalletdbIn or a handle of its own (its result is ignored).
     *  Nothing changes when the version is there already. Always true. */
    bool SetMinVersion(WalletFeature nVersion, CWalletDB* pwalletdbIn = nullptr, bool fExplicit = false);

    /** Sets the maximum version; false, changing nothing, below the current version. */
    bool SetMaxVersion(int nVersion);

    // The wallet file as a whole: start-up check, flush and backup.

    /** The start-up check of the wallet file named by "-wallet": its name,
     *  the environment, then the file itself (salvaged when damaged).
     *  Failures go through InitError, a salvage through InitWarning. */
    static bool Verify();
    /** Flushes the database environment; at shutdown also closes it. */
    void Flush(bool fShutdown = false);
    /** Copies the detached wallet file to strDest (a file, or a directory
     *  that gets a file of the wallet's name), replacing it at once with a
     *  private file; waits while a handle uses the file. Refuses a
     *  destination that is the wallet file itself. */
    bool BackupWallet(const std::string& strDest);
};

#endif // TAVRIN_WALLET_WALLET_H
