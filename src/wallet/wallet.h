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
#include "script/ismine.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "types/amount.h"
#include "types/transaction.h"
#include "types/uint256.h"
#include "validation/validationinterface.h"
#include "wallet/crypter.h"
#include "wallet/notifyqueue.h"
#include "wallet/walletdb.h"
#include "wallet/wallettx.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class CBlockIndex;
class CCoinControl;
class CConnman;
class CReserveKey;
class CScheduler;
class CTxMemPool;
class CValidationState;
class CWallet;
struct CBlockLocator;
class CWalletDB;

/** Default of "-keypool": the number of keys the key pool is kept at. */
static const unsigned int DEFAULT_KEYPOOL_SIZE = 100;

/** The wallet, or null when the wallet is disabled. */
extern CWallet* pwalletMain;

/** Default of "-spendzeroconfchange". */
static const bool DEFAULT_SPEND_ZEROCONF_CHANGE = true;
/** Own unconfirmed change counts as trusted and may be spent. */
extern bool bSpendZeroConfChange;

/** A new key, the HD chain's state or a pool entry could not be written to
 *  the wallet file; what() names the step. */
class CKeyWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** The label of a new key could not be written to the wallet file; what()
 *  names the step. */
class CLabelWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** What the command and the window say of a change that the wallet file
 *  could not take (a full disk, say); strWhat names the change, capitalised. */
std::string NotWrittenToWalletFileText(const std::string& strWhat);

static const char DEFAULT_WALLET_DAT[] = "wallet.dat";
static const bool DEFAULT_DISABLE_WALLET = false;

/** Default of "-mintxfee", per 1000 bytes. */
static const CAmount DEFAULT_TRANSACTION_MINFEE = 1000;
/** Default of "-fallbackfee", per 1000 bytes. */
static const CAmount DEFAULT_FALLBACK_FEE = 20000;
/** Default of "-txconfirmtarget". */
static const unsigned int DEFAULT_TX_CONFIRM_TARGET = 6;
/** Default of "-walletrbf". */
static const bool DEFAULT_WALLET_RBF = false;
/** Default of "-walletbroadcast". */
static const bool DEFAULT_WALLETBROADCAST = true;
/** Default of "-usehd". */
static const bool DEFAULT_USE_HD_WALLET = true;
/** Default of "-walletrejectlongchains". */
static const bool DEFAULT_WALLET_REJECT_LONG_CHAINS = false;
/** Coins at least this much above the target are "larger" coins; the second
 *  subset search aims this much above the target. */
static const CAmount MIN_CHANGE = 1000000;
/** A change output pays a missing fee only when this much is left. */
static const CAmount MIN_FINAL_CHANGE = 500000;

/** The fee rate the user asks for; 0 means the estimate is used. */
extern CFeeRate payTxFee;
/** Blocks within which the fee estimate aims to confirm. */
extern unsigned int nTxConfirmTarget;
/** Created transactions signal replaceability. */
extern bool fWalletRbf;

/** CWallet::GetMinimumFee with the pool's smart estimate given (0: no answer). */
CAmount GetMinimumFeeAtEstimate(unsigned int nTxBytes, const CFeeRate& estimate, CAmount targetFee);

/** Replaces the shuffle's draws of coin selection (randInt(n) in [0, n)) and,
 *  with fDeterministicFast, seeds the subset search's generator
 *  deterministically; null and false restore both. For tests only; not to be
 *  called while a selection runs. */
void SetCoinSelectionRandomForTests(std::function<int(int)> randInt, bool fDeterministicFast);

/** One candidate output of coin selection. Valid while the wallet lock is
 *  held and its transaction stays in mapWallet. */
class COutput
{
public:
    const CWalletTx* pwtx;
    int nOutIndex;
    /** Depth when listed; 0: unconfirmed and in the memory pool. */
    int nConfirmDepth;
    /** The wallet can sign, or it is watch-only solvable and allowed. */
    bool fCanSpend;
    /** The wallet knows how to solve the script. */
    bool fCanSolve;

    COutput(const CWalletTx* pwtxIn, int nOutIndexIn, int nConfirmDepthIn, bool fCanSpendIn, bool fCanSolveIn)
        : pwtx(pwtxIn), nOutIndex(nOutIndexIn), nConfirmDepth(nConfirmDepthIn), fCanSpend(fCanSpendIn),
          fCanSolve(fCanSolveIn)
    {
    }

    std::string ToString() const;
};

/** A coin as selection returns it, and a selection result. */
typedef std::pair<const CWalletTx*, unsigned int> CInputCoin;
typedef std::set<CInputCoin> CoinSet;

/** One payment of a transaction to create. */
struct CRecipient
{
    CScript scriptDest;
    CAmount nPayAmount;
    /** The fee is taken out of this payment instead of being added on top. */
    bool fFeeFromAmount;
};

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

    /** The earliest time of the next resend pass; 0 until the first
     *  broadcast event. Touched only by that event's thread. */
    int64_t nNextResend = 0;
    /** The time of the last resend pass. */
    int64_t nLastResend = 0;
    /** Whether the wallet relays its own transactions. */
    bool fBroadcastTransactions = false;

    /** Set while a key-pool fill runs: the key records it writes are made
     *  durable by the fill's own handle at its end, not one by one. */
    bool fBatchKeyWrites = false;
    /** The handle the records of keys, watch-only and redeem scripts, the HD
     *  chain and the pool are written on: an encryption's transaction while
     *  one runs, else a new handle put into pOwned. */
    CWalletDB& KeyWriteHandle(std::unique_ptr<CWalletDB>& pOwned, bool fCheckpointOnClose = true) const;
    /** Runs write on the key handle: in one database transaction of its
     *  own, aborted when write returns false, or inside an encryption's
     *  transaction while one runs. False when anything failed. */
    bool WriteKeyRecords(const std::function<bool(CWalletDB&)>& write, bool fCheckpointOnClose = true) const;
    /** Inside an encryption's transaction: a new HD master key (when HD is
     *  on) and a new key pool, so that the encrypted file never derives from
     *  the old master key nor hands out the old pool, which old plain backups
     *  hold. Throws CKeyWriteError when a record cannot be written. */
    void RenewKeysForEncryption(const CKeyingMaterial& vMasterKey);

    /** After the keys were encrypted in memory but not in the file: logs,
     *  tells the user, requests a shutdown. */
    void AbandonAfterFailedEncryption(const std::string& strStep);
    /** Set from an encryption's commit until its file was rewritten and the
     *  database log wiped: plain keys may remain in either meanwhile. */
    bool fEncryptionRewritePending = false;
    /** Runs the "-walletnotify" commands of added transactions. */
    CCommandQueue notifyCommands{100000};
    /** Set once a transaction from the chain could not be written: from then
     *  on the best block is not recorded, so that the next start rescans
     *  from the last block whose transactions all reached the file. */
    std::atomic<bool> fBestBlockFrozen{false};
    bool fBestBlockFrozenLogged = false;
    /** The first transaction from a block that could not be written since
     *  an import's scan began; null when none. Guarded by cs_wallet. */
    uint256 hashFirstUnstoredTx;

    /** Takes the transaction out of mapWallet, the order index and the
     *  spends index in one step. */
    void EraseFromWallet(const uint256& hash);


    /** The last step of an encryption: rewrites the file and wipes the log,
     *  and every log kept aside that holds only records the encryption wrote
     *  in the unencrypted file, then erases the file's record that the
     *  rewrite is due; at start-up, the logs kept aside that stay are named
     *  in a warning. A failure is
     *  logged (and at start-up shown as a warning; otherwise the caller tells
     *  the user), and leaves fEncryptionRewritePending and the record set;
     *  false then. */
    bool RewriteAfterEncryption(bool fStartUp = false);
    /** At load: finishes the rewrite of an encryption that was stopped
     *  after its commit, before the wallet is used. */
    void FinishPendingEncryptionRewrite();
    /** The copy step of a backup: waits until no handle uses the file,
     *  detaches it, and replaces pathDest with a private copy of it. True
     *  once the copy is made; else false with why in strReason, as
     *  BackupWalletWithResult gives it. */
    bool CopyDetachedFile(const fs::path& pathDest, std::string& strReason);
    /** Writes the records of the transactions as abandoned in one database
     *  transaction, memory left as it is; false when it was not committed. */
    bool WriteAbandoned(const std::set<uint256>& setHashes);

public:
    /** For each outpoint a wallet transaction spends, the id of every wallet
     *  transaction spending it. */
    typedef std::multimap<COutPoint, uint256> TxSpends;
    TxSpends mapTxSpends;

    /** The state of HD key generation. */
    CHDChain hdChain;

    /** Changes are written to the wallet file; every write is skipped when false. */
    bool fFileBacked;
    /** Indexes of the available key-pool entries. */
    std::set<int64_t> setKeyPool;
    /** Creation time of the oldest key or watch-only script: 0 while none is
     *  known, 1 when a key of unknown age exists. */
    int64_t nTimeFirstKey = 0;

    /** Guards the wallet's own members. */
    mutable CCriticalSection cs_wallet;

    /** When a timed unlock ends, in seconds since the epoch; 0 while no timed
     *  relock is pending. Guarded by cs_wallet. */
    int64_t nRelockTime = 0;

    /** The wallet file's name inside the data directory; empty in memory. */
    std::string strWalletFile;

    /** Metadata of each key (by key id) and watch-only script (by script id). */
    std::map<CTxDestination, CKeyMetadata> mapKeyMetadata;

    typedef std::map<unsigned int, CMasterKey> MasterKeyMap;
    MasterKeyMap mapMasterKeys;
    /** The highest master-key id in use; a new one gets this plus one. */
    unsigned int nMasterKeyMaxID = 0;

    /** The wallet transactions by id; owns them. */
    std::map<uint256, CWalletTx> mapWallet;
    /** The accounting entries held in memory; owns them. */
    std::list<CAccountingEntry> laccentries;

    /** The order index: each pair points at a transaction of mapWallet or at
     *  an entry of laccentries, the other pointer null; owns nothing. */
    typedef std::pair<CWalletTx*, CAccountingEntry*> TxPair;
    typedef std::multimap<int64_t, TxPair> TxItems;
    TxItems wtxOrdered;
    /** The next order position to hand out. */
    int64_t nOrderPosNext = 0;
    /** How often peers asked for each transaction or block the wallet tracks. */
    std::map<uint256, int> mapRequestCount;

    std::map<CTxDestination, CAddressBookData> mapAddressBook;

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

    /** The loader's form: the version of the file's "minversion", the maximum raised to it. */
    void LoadMinVersion(int nVersion);

    /** Sets the maximum version; false, changing nothing, below the current version. */
    bool SetMaxVersion(int nVersion);

    // Keys, watch-only scripts and key times. Callers hold cs_wallet.

    // An add whose write fails returns false and leaves memory, the
    // metadata included, as it was: what memory holds is in the file.

    /** Writes "keymeta" and "key" (or, crypted, "ckey" through
     *  AddCryptedKey) and adds the key; then drops the watch-only scripts
     *  paying to it, each erased from the file first (one whose erase fails
     *  is kept, logged). False when the store refuses it or the write fails. */
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    /** AddKeyPubKey with the key's metadata set first; when it fails the
     *  metadata held for the key before is back. */
    bool AddKeyWithMetadata(const CKey& key, const CPubKey& pubkey, const CKeyMetadata& meta);
    /** Writes "keymeta" and "ckey" (erasing any plain form), inside a
     *  running encryption's transaction when there is one, and adds the
     *  encrypted key. False, writing nothing, while the store holds plain keys. */
    bool AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret) override;
    /** The loader's forms: memory only. */
    bool LoadCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);
    bool LoadKeyMetadata(const CTxDestination& dest, const CKeyMetadata& metadata);
    /** A script too long to redeem is logged and skipped, and still true. */
    bool LoadCScript(const CScript& redeemScript);
    bool LoadWatchOnly(const CScript& dest);
    /** 0 or 1 marks a key of unknown age for good; else keeps the oldest time. */
    void UpdateTimeFirstKey(int64_t nCreateTime);
    /** Adds the script and writes "cscript"; true at once for a script held. */
    bool AddCScript(const CScript& redeemScript) override;
    /** Writes "watchmeta" and "watchs", then watches the script. */
    bool AddWatchOnly(const CScript& dest) override;
    /** Watches the script with a known creation time. */
    bool AddWatchOnly(const CScript& dest, int64_t nCreateTime);
    /** Erases "watchmeta" and "watchs", then stops watching the script. */
    bool RemoveWatchOnly(const CScript& dest) override;

    // HD key derivation.

    bool IsHDEnabled() const { return !hdChain.masterKeyID.IsNull(); }
    /** A new key, derived when HD is on, else random; stored with its
     *  metadata. Throws CKeyWriteError when it cannot be stored, else
     *  std::runtime_error as DeriveNewChildKey does. */
    CPubKey GenerateNewKey();
    /** The next child m/0'/0'/i' not in the store; writes "hdchain" whatever
     *  fFileBacked says. Throws CKeyWriteError when that write fails, else
     *  std::runtime_error. */
    void DeriveNewChildKey(CKeyMetadata& metadata, CKey& secret);
    /** A random compressed key stored as a master key (path "m"). Throws
     *  CKeyWriteError when it cannot be stored. */
    CPubKey GenerateNewHDMasterKey();
    /** Makes the key the HD master key and restarts the counter. Always true. */
    bool SetHDMasterKey(const CPubKey& key);
    /** Installs the chain; unless fMemOnly writes it first, whatever
     *  fFileBacked says, throwing CKeyWriteError when that fails. */
    bool SetHDChain(const CHDChain& chain, bool fMemOnly);

    // The key pool and the default key.

    /** Empties the pool and writes a fresh one numbered from 1; false while
     *  locked. Throws CKeyWriteError when a key or "pool" write fails. */
    bool NewKeyPool();
    /** Fills the pool to its size (kpSize, else "-keypool") plus one; false
     *  while locked. Throws CKeyWriteError when a key or "pool" write fails. */
    bool TopUpKeyPool(unsigned int kpSize = 0);
    /** Takes the oldest entry out of the pool; nIndex -1 when there is none.
     *  Throws std::runtime_error on an unreadable or unknown entry. */
    void ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool);
    /** Erases the entry's record for good; false, logged, when the erase
     *  fails (the record would put the key back into the pool at the next
     *  start). Takes no lock. */
    bool KeepKey(int64_t nIndex);
    /** Puts a reserved index back into the pool. */
    void ReturnKey(int64_t nIndex);
    /** A key out of the pool, or a fresh one when the pool is empty and the
     *  wallet unlocked; false for an empty pool of a locked wallet, and when
     *  the entry's record could not be erased (the entry goes back to the
     *  pool). Throws std::runtime_error as ReserveKeyFromKeyPool does. */
    bool GetKeyFromPool(CPubKey& key);
    /** The creation time of the oldest entry; now for an empty pool. */
    int64_t GetOldestKeyPoolTime();
    /** The key ids of every pool entry, read from the file. Takes cs_main,
     *  then cs_wallet. Throws std::runtime_error on an unreadable or unknown entry. */
    void GetAllReserveKeys(std::set<CKeyID>& setAddress) const;
    /** The birth time of every key: its metadata's creation time where known,
     *  else the time (less two hours) of the lowest active-chain block, never
     *  above the block 144 below the tip, holding a wallet transaction that
     *  pays to it. Watch-only scripts with a known time are in the map too.
     *  Caller holds cs_main and cs_wallet; the chain has a tip. */
    void GetKeyBirthTimes(std::map<CTxDestination, int64_t>& mapKeyBirth) const;
    void LoadKeyPool(int nIndex, const CKeyPool& keypool);
    size_t KeypoolCountKeys()
    {
        LOCK(cs_wallet);
        return setKeyPool.size();
    }
    /** Writes "defaultkey" first when file-backed; false, keeping the old key, when that fails. */
    bool SetDefaultKey(const CPubKey& vchPubKey);
    void GetScriptForMining(std::shared_ptr<CReserveScript>& script) override;

    // Encryption and passphrases.

    /** Encrypts every key under a new master key kept under the passphrase,
     *  in one transaction of the file, then renews the HD master key and the
     *  key pool and rewrites the file and the database log. False when
     *  already crypted or a step fails; a failure once keys were encrypted in
     *  memory but not in the file also requests a shutdown, since this wallet
     *  object no longer matches its file. After the commit the wallet always
     *  ends locked, also when the HD master key or the pool throws (the error
     *  then propagates); a failed rewrite leaves the wallet encrypted, and a
     *  later call with the same passphrase retries it. True only once the
     *  file is rewritten. */
    bool EncryptWallet(const SecureString& strWalletPassphrase);
    /** What an encryption came to. */
    enum class EncryptionResult {
        /** Encrypted, and no plain key remains in the file. */
        ENCRYPTED,
        /** Encrypted with the passphrase, but the file could not be
         *  rewritten: plain keys may remain in it until a later call with the
         *  same passphrase, or a start, rewrites it. */
        REWRITE_PENDING,
        /** Not encrypted by this call: a step failed, or the wallet was
         *  encrypted already with no rewrite pending or under another
         *  passphrase. */
        FAILED,
    };
    /** EncryptWallet, telling an encryption whose rewrite failed from one
     *  that did not take place. A failure the user can act on (the wallet
     *  file refused the write) is told in *pstrFailure, when given, in the
     *  words shown to the user; else it is left as it was. */
    EncryptionResult EncryptWalletWithResult(const SecureString& strWalletPassphrase,
                                             std::string* pstrFailure = nullptr);
    /** Whether an encryption took place but its file is still to be rewritten. */
    bool IsEncryptionRewritePending() const
    {
        LOCK(cs_wallet);
        return fEncryptionRewritePending;
    }
    /** True when some master key opens the key store. */
    bool Unlock(const SecureString& strWalletPassphrase);
    /** Re-encrypts the master key the old passphrase opens under the new
     *  one and writes its "mkey"; the lock state is kept. */
    bool ChangeWalletPassphrase(const SecureString& strOldWalletPassphrase, const SecureString& strNewWalletPassphrase);
    /** What a passphrase change came to. */
    enum class PassphraseChangeResult {
        CHANGED,
        /** No master key opens with the old passphrase (or the cipher
         *  refused the new one, which its checks make no passphrase do). */
        WRONG_PASSPHRASE,
        /** The old passphrase was right, but the re-encrypted master key
         *  could not be written (a full disk, say): the old passphrase still
         *  applies, in memory and in the file. */
        NOT_SAVED,
    };
    /** ChangeWalletPassphrase, telling a write that failed from a wrong
     *  passphrase. */
    PassphraseChangeResult ChangeWalletPassphraseWithResult(const SecureString& strOldWalletPassphrase,
                                                            const SecureString& strNewWalletPassphrase);

    // Loading the wallet file. Callers hold cs_wallet unless noted.

    /** Reads the wallet file into this empty wallet; fFirstRunRet tells
     *  whether it had no default key. A file needing a rewrite is rewritten
     *  without its key pool. Takes cs_wallet. */
    WalletLoadResult LoadWallet(bool& fFirstRunRet);
    /** The loader's key form: into the key store, no write. */
    bool LoadKey(const CKey& key, const CPubKey& pubkey) { return CCryptoKeyStore::AddKeyPubKey(key, pubkey); }
    /** Puts a transaction read from the file into mapWallet and the indexes;
     *  nothing is written or notified. A spend of a conflicted transaction is
     *  marked conflicted too; the ids whose records that changes are added to
     *  psetToWrite when given (the loader writes them once its cursor is
     *  closed), else written at once. The loader's walk passes its batch
     *  (see CWalletLoadBatch). Always true. */
    bool LoadToWallet(const CWalletTx& wtxIn, std::set<uint256>* psetToWrite = nullptr);
    bool LoadToWallet(CWalletTx&& wtxIn, std::set<uint256>* psetToWrite = nullptr, CWalletLoadBatch* pbatch = nullptr);
    /** Puts what the batch holds into the spends and order indexes, leaving
     *  it empty. Caller holds cs_wallet. */
    void FinishLoadBatch(CWalletLoadBatch& batch);
    bool LoadDestData(const CTxDestination& dest, const std::string& key, const std::string& value);
    /** Hands out the next order position and writes the new counter through
     *  pwalletdb (or a handle of its own), unless the wallet has no file; the
     *  write's result is ignored. */
    int64_t IncOrderPosNext(CWalletDB* pwalletdb = nullptr);
    /** Gives the transactions and accounting entries of an old file stored
     *  order positions. LOAD_FAILED when a write fails. Takes cs_wallet. */
    WalletLoadResult ReorderTransactions();
    /** Clears the cache flags of every wallet transaction. Takes cs_wallet. */
    void MarkDirty();
    /** The wallet transaction of the id, or null; valid while it stays in
     *  mapWallet. Takes cs_wallet for the lookup. */
    const CWalletTx* GetWalletTx(const uint256& hash) const;
    /** Marks the transaction and everything in the wallet spending from it as
     *  conflicting with the block, when that block is on the active chain,
     *  and writes each one changed; with psetToWrite their ids go there
     *  instead. Takes cs_main, then cs_wallet. */
    /** Calls fnMark on hashTx and then on every wallet transaction spending an
     *  output of one it marked (fnMark returned true), each once; the inputs of
     *  a marked transaction are marked dirty. Requires cs_wallet. */
    void WalkDescendants(const uint256& hashTx, const std::function<bool(const uint256&, CWalletTx&)>& fnMark);
    void MarkConflicted(const uint256& hashBlock, const uint256& hashTx, std::set<uint256>* psetToWrite = nullptr);

    // The wallet file as a whole: start-up check, flush and backup.

    /** The start-up check of the wallet file named by "-wallet": its name
     *  (none the node gives its own files: IsNodeFileName), where it leads
     *  (through a link or as a second name, not among them: IsNodeFile), the
     *  environment,
     *  then the file itself (salvaged when damaged).
     *  Failures go through InitError, a salvage through InitWarning. */
    static bool Verify();
    /** Flushes the database environment; at shutdown also closes it. */
    void Flush(bool fShutdown = false);
    /** Copies the detached wallet file to strDest (a file, or a directory
     *  that gets a file of the wallet's name), replacing it at once with a
     *  private file (where a link at strDest leads, the link kept); waits
     *  while a handle uses the file. Refuses a destination that is the
     *  wallet file itself or another of the node's files, or no file. An
     *  encryption whose rewrite is pending is finished first: no copy holds
     *  the plain keys of an encrypted wallet. True once the copy is made. */
    bool BackupWallet(const std::string& strDest);
    /** What a backup came to. */
    enum class BackupResult {
        /** The copy is made. */
        COPIED,
        /** The copy is made, of a file whose pending encryption's rewrite
         *  the backup did first: the encryption is now finished. */
        COPIED_ENCRYPTION_FINISHED,
        /** No copy: the encryption's rewrite was pending and failed again
         *  (the disk too full), so the file may still hold plain keys. */
        ENCRYPTION_UNFINISHED,
        /** No copy: the backup finished the pending encryption's rewrite,
         *  then the copy failed. */
        ENCRYPTION_FINISHED_NOT_COPIED,
        /** No copy: the destination was refused, or a step failed. */
        FAILED,
    };
    /** BackupWallet, telling what became of a pending encryption apart from
     *  other failures. Without a copy, strReason says why, in a sentence the
     *  command and the window share: the destination refused, and for what,
     *  or the step that failed and the system's reason; empty for
     *  ENCRYPTION_UNFINISHED, whose note says it all. Takes cs_wallet. */
    BackupResult BackupWalletWithResult(const std::string& strDest, std::string& strReason);
    /** Whether the backup came to a copy. */
    static bool IsBackupMade(BackupResult result);
    /** Whether the backup finished a pending encryption: the encryption's
     *  answer said the node stops then. */
    static bool IsEncryptionFinishedByBackup(BackupResult result);
    /** What a backup's result tells of the wallet's encryption, in the words
     *  that the command and the window share; empty when it tells nothing.
     *  strReason is BackupWalletWithResult's, told where the copy failed. */
    static std::string BackupEncryptionNote(BackupResult result, const std::string& strReason);

    // Adding transactions and following the chain.

    /** Adds the transaction or merges it into the one known (its block, its
     *  position and a set from-me flag), writes it when new or changed (a
     *  wallet without a file writes nothing), notifies and queues the
     *  "-walletnotify" command. False only when the write failed. Takes cs_wallet. */
    bool AddToWallet(const CWalletTx& wtxIn, bool fFlushOnClose = true);
    /** A display time that follows the block time without going behind the
     *  transactions listed before. Caller holds cs_main and cs_wallet. */
    unsigned int ComputeTimeSmart(const CWalletTx& wtx) const;
    /** Removes every transaction from the file (not from memory) into vWtx,
     *  with the best-block records; fSaveZapped keeps them (see CWalletDB). */
    WalletLoadResult ZapWalletTx(std::vector<CWalletTx>& vWtx, bool fSaveZapped = false);
    /** Removes the transactions from the file and from memory; caller holds cs_wallet. */
    WalletLoadResult ZapSelectTx(std::vector<uint256>& vHashIn, std::vector<uint256>& vHashOut);

    /** A transaction entered the pool, was confirmed or left the chain.
     *  Takes cs_main, then cs_wallet. */
    void SyncTransaction(const CTransaction& tx, const CBlockIndex* pindex, int posInBlock) override;
    /** Marks what the transaction conflicts with, and adds it when it is the
     *  wallet's or merges it (with fUpdate) when known. Caller holds both locks. */
    bool AddToWalletIfInvolvingMe(const CTransaction& tx, const CBlockIndex* pindex, int posInBlock, bool fUpdate);
    /** Reads the active chain from pindexStart on (skipping blocks made well
     *  before the first key) for the wallet's transactions; the first block
     *  of the last unbroken run scanned, or null. Takes cs_main, then cs_wallet. */
    CBlockIndex* ScanForWalletTransactions(CBlockIndex* pindexStart, bool fUpdate = false);
    /** Moves the recorded best block back to pindexStart when it is beyond
     *  it: an import calls this before it adds what a rescan from there must
     *  look for, so that a stop at any later moment leaves the next start to
     *  scan those blocks. False when the write failed. Takes cs_main, then
     *  cs_wallet. */
    bool RewindBestBlockForImport(const CBlockIndex* pindexStart);
    /** The rescan of an import: ScanForWalletTransactions with the recorded
     *  best block first moved back to pindexStart (when it was beyond it),
     *  and forward to the tip only once every transaction found was written.
     *  strError tells the failure otherwise. Takes cs_main, then cs_wallet. */
    CBlockIndex* ScanForImport(CBlockIndex* pindexStart, bool fUpdate, std::string& strError);
    /** Records the chain position in the file. */
    void SetBestChain(const CBlockLocator& loc) override;
    void UpdatedTransaction(const uint256& hashTx) override;
    /** What an abandonment came to. */
    enum class AbandonResult {
        /** The transaction and its unconfirmed descendants are abandoned,
         *  in the file and in memory. */
        ABANDONED,
        /** Nothing changed: the transaction is confirmed or in the pool. */
        NOT_ELIGIBLE,
        /** Nothing changed: the file could not take the records. */
        NOT_WRITTEN,
    };
    /** Abandons the unconfirmed transaction outside the pool and its
     *  unconfirmed descendants: all of their records are written in one
     *  database transaction, and only once it is committed are they marked
     *  in memory and notified. Takes cs_main, then cs_wallet. */
    AbandonResult AbandonTransaction(const uint256& hashTx);
    /** Why an abandonment did not take place, in the words that the command
     *  and the window share; empty when it did. */
    static std::string AbandonFailureText(AbandonResult result);
    /** Records the replacement; false when the write failed. Takes cs_wallet. */
    bool MarkReplaced(const uint256& originalHash, const uint256& newHash);
    /** A wallet transaction spends an output of txid. Caller holds cs_wallet. */
    bool HasWalletSpend(const uint256& txid) const;
    /** The wallet transactions spending an input of txid that another one
     *  spends too, txid among them. Caller holds cs_wallet. */
    std::set<uint256> GetConflicts(const uint256& txid) const;

    // Ownership, amounts and balances. The per-input queries and IsChange
    // take cs_wallet; the balances take cs_main, then cs_wallet; the rest
    // rely on the caller's cs_wallet (and cs_main where depths are read).
    // Range errors throw std::runtime_error.

    /** The class of the output spent, when its transaction is in the wallet. */
    OwnershipType IsMine(const CTxIn& txin) const;
    OwnershipType IsMine(const CTxOut& txout) const;
    /** Some output is the wallet's. */
    bool IsMine(const CTransaction& tx) const;
    /** Some input spends a wallet output. */
    bool IsFromMe(const CTransaction& tx) const;
    /** Every input spends a wallet output passing the filter; true without inputs. */
    bool IsAllFromMe(const CTransaction& tx, const OwnershipFilter& filter) const;
    CAmount GetDebit(const CTxIn& txin, const OwnershipFilter& filter) const;
    CAmount GetDebit(const CTransaction& tx, const OwnershipFilter& filter) const;
    CAmount GetCredit(const CTxOut& txout, const OwnershipFilter& filter) const;
    CAmount GetCredit(const CTransaction& tx, const OwnershipFilter& filter) const;
    /** The wallet's output to an address outside the address book (or to no
     *  standard address). */
    bool IsChange(const CTxOut& txout) const;
    CAmount GetChange(const CTxOut& txout) const;
    CAmount GetChange(const CTransaction& tx) const;
    /** Spent by a wallet transaction that is confirmed, or unconfirmed and
     *  not abandoned. */
    bool IsSpent(const uint256& hash, unsigned int n) const;
    /** IsSpent for walks over the outputs of one transaction in order: it
     *  starts at or before the first entry of (hash, n) in mapTxSpends (at
     *  the lower bound of (hash, 0) for the first output) and is left past
     *  the entries of (hash, n). */
    bool IsSpentFrom(TxSpends::const_iterator& it, const uint256& hash, unsigned int n) const;

    CAmount GetBalance() const;
    CAmount GetUnconfirmedBalance() const;
    CAmount GetImmatureBalance() const;
    CAmount GetWatchOnlyBalance() const;
    CAmount GetUnconfirmedWatchOnlyBalance() const;
    CAmount GetImmatureWatchOnlyBalance() const;

    void LockCoin(const COutPoint& output);
    void UnlockCoin(const COutPoint& output);
    void UnlockAllCoins();
    bool IsLockedCoin(const uint256& hash, unsigned int n) const;
    void ListLockedCoins(std::vector<COutPoint>& vOutpts) const;

    /** Sets of own addresses used together, each address in exactly one. */
    std::set<std::set<CTxDestination>> GetAddressGroupings();
    /** The unspent trusted balance of each own address; spent-out ones with
     *  0. Takes cs_wallet; the caller holds cs_main. */
    std::map<CTxDestination, CAmount> GetAddressBalances();

    // Relaying and resending.

    bool GetBroadcastTransactions() const { return fBroadcastTransactions; }
    void SetBroadcastTransactions(bool fBroadcast) { fBroadcastTransactions = fBroadcast; }
    /** The earliest time of the next resend pass; 0 before the first event. */
    int64_t GetNextResendTime() const { return nNextResend; }
    /** Puts the unconfirmed, unabandoned transactions back into the memory
     *  pool in order position, when broadcasting. Takes cs_main, then cs_wallet. */
    void ReacceptWalletTransactions();
    /** Relays the transactions received no later than nTime, oldest first;
     *  the ids relayed. Takes cs_wallet; the caller holds cs_main. */
    std::vector<uint256> ResendWalletTransactionsBefore(int64_t nTime, CConnman* connman);
    /** The broadcast event: at random intervals and once per new best block,
     *  resends what was received five minutes before that block. The raiser
     *  holds cs_main. */
    void ResendWalletTransactions(int64_t nBestBlockTime, CConnman* connman) override;
    /** A peer asked for the hash: counts it when tracked. */
    void Inventory(const uint256& hash) override;
    void ResetRequestCount(const uint256& hash) override;

    // Accounts, address book and destination data. The accounting and
    // destination-data operations rely on the caller's cs_wallet (and
    // cs_main for balances); the address-book changes take it themselves.

    /** Writes the entry through the handle and keeps a copy in memory;
     *  false, changing nothing, when the write fails. */
    bool AddAccountingEntry(const CAccountingEntry& entry, CWalletDB* pwalletdb);
    bool AddAccountingEntry(const CAccountingEntry& entry);
    /** Moves the amount from one account to another as two entries in one
     *  database transaction; true when it committed. */
    bool AccountMove(const std::string& strFrom, const std::string& strTo, CAmount nAmount,
                     const std::string& strComment);
    /** The file's entries of the account ("*": all), appended. */
    void ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& entries);
    CAmount GetAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth,
                              const OwnershipFilter& filter);
    CAmount GetAccountBalance(const std::string& strAccount, int nMinDepth, const OwnershipFilter& filter);
    /** Labels the destination (and sets its purpose unless empty) and writes
     *  both; false for a wallet without a file or a failed write. */
    bool SetAddressBook(const CTxDestination& address, const std::string& strName, const std::string& strPurpose);
    /** Forgets the destination with its data and erases its records. */
    bool DelAddressBook(const CTxDestination& address);
    std::set<CTxDestination> GetAccountAddresses(const std::string& strAccount) const;
    /** The account's receiving key, a fresh one from the pool when forced or
     *  when the current one has received coins; false when the pool gave none.
     *  Throws CLabelWriteError when the fresh key's label cannot be written
     *  to the wallet file: the account keeps its old key. */
    bool GetAccountPubkey(CPubKey& pubKey, const std::string& strAccount, bool fForceNew = false);
    /** Adds the pair (a key present keeps its value in memory) and writes it. */
    bool AddDestData(const CTxDestination& dest, const std::string& key, const std::string& value);
    bool EraseDestData(const CTxDestination& dest, const std::string& key);
    /** Whether the destination has the key; its value into *value when given. */
    bool GetDestData(const CTxDestination& dest, const std::string& key, std::string* value) const;

    // Fees. The rates are process-wide; neither operation takes a lock.

    /** The wallet's own lowest fee rate ("-mintxfee"). */
    static CFeeRate minTxFee;
    /** The rate used when fee estimation has no answer ("-fallbackfee"). */
    static CFeeRate fallbackFee;
    /** The least fee the wallet pays for nTxBytes: the larger of its own and
     *  the relay minimum. */
    static CAmount GetRequiredFee(unsigned int nTxBytes);
    /** The fee the wallet pays by default: the requested fee, else the
     *  estimate, else the fallback rate; at least the required fee, at most
     *  maxTxFee. */
    static CAmount GetMinimumFee(unsigned int nTxBytes, unsigned int nConfirmTarget, const CTxMemPool& pool,
                                 CAmount targetFee);
    /** The same with the requested fee payTxFee applied to the size. */
    static CAmount GetMinimumFee(unsigned int nTxBytes, unsigned int nConfirmTarget, const CTxMemPool& pool);

    // Coin selection, creation and commit.

    /** Fills vCoins with the outputs that may be spent. Takes cs_main, then cs_wallet. */
    void AvailableCoins(std::vector<COutput>& vCoins, bool fOnlyConfirmed = true,
                        const CCoinControl* coinControl = nullptr, bool fIncludeZeroValue = false) const;
    /** One attempt of SelectCoins under one set of requirements: depths for
     *  coins of transactions that spend wallet coins (nConfMine) and of others
     *  (nConfTheirs), and the memory-pool chain limit. Caller holds cs_main
     *  and cs_wallet. */
    bool SelectCoinsMinConf(const CAmount& nTargetValue, int nConfMine, int nConfTheirs, uint64_t nMaxAncestors,
                            std::vector<COutput> vCoins, CoinSet& setCoinsRet, CAmount& nValueRet) const;
    /** Chooses coins covering nTargetValue: coin control's choice, then ever
     *  weaker requirements. Caller holds cs_main and cs_wallet. */
    bool SelectCoins(const std::vector<COutput>& vAvailableCoins, const CAmount& nTargetValue, CoinSet& setCoinsRet,
                     CAmount& nValueRet, const CCoinControl* coinControl = nullptr) const;
    /** Builds (and with sign, signs) a transaction paying the recipients with
     *  change and fee; false with strFailReason set. Takes cs_main, then
     *  cs_wallet; writes nothing to the file. */
    bool CreateTransaction(const std::vector<CRecipient>& vecSend, CWalletTx& wtxNew, CReserveKey& reservekey,
                           CAmount& nFeeRet, int& nChangePosInOut, std::string& strFailReason,
                           const CCoinControl* coinControl = nullptr, bool sign = true);
    /** Completes a partly built transaction with inputs and change, unsigned. */
    bool FundTransaction(CMutableTransaction& tx, CAmount& nFeeRet, bool overrideEstimatedFeeRate,
                         const CFeeRate& specificFeeRate, int& nChangePosInOut, std::string& strFailReason,
                         bool includeWatching, bool lockUnspents, const std::set<int>& setSubtractFeeFromOutputs,
                         bool keepReserveKey = true, const CTxDestination& destChange = CNoDestination());
    /** Writes placeholder signatures for the coins into the inputs, in set order. */
    template <typename ContainerType>
    bool DummySignTx(CMutableTransaction& txNew, const ContainerType& coins) const;
    /** Keeps the change key, stores the transaction and, when broadcasting,
     *  submits and relays it; the pool's verdict is left in state. False only
     *  when the transaction could not be stored in the wallet file: nothing
     *  then stays in memory or reaches the pool, and state carries
     *  "wallet-write-failed". Takes cs_main, then cs_wallet. */
    bool CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey, CConnman* connman, CValidationState& state);

    // Options and start-up; on the start-up thread.

    /** Whether the compaction check was scheduled in this process. */
    static std::atomic<bool> fFlushScheduled;
    /** The wallet's part of the option help. */
    static std::string GetWalletHelpString(bool showDebug);
    /** Checks the wallet options and sets the fee settings; false after an InitError. */
    static bool ParameterInteraction();
    /** Loads or creates the wallet of the file with upgrades, first-run keys,
     *  zapping and the start-up rescan; null after an InitError. */
    static CWallet* CreateWalletFromFile(const std::string& walletFile);
    /** After a completed start-up rescan: gives the transactions a zap kept
     *  in the file (mode 1) their metadata back when the rescan found them
     *  again (unless fDrop), then erases what the zap kept. */
    static void RestoreZappedMetadata(CWallet& wallet, bool fDrop);
    /** Loads the wallet named by "-wallet" into pwalletMain unless disabled. */
    static bool InitLoadWallet();
    /** Resubmits unconfirmed transactions and schedules the compaction check once. */
    void postInitProcess(CScheduler& scheduler);

private:
    void AddToSpends(const COutPoint& outpoint, const uint256& wtxid);
    void AddToSpends(const uint256& wtxid);
    void AddToSpends(const CWalletTx& thisTx);
    /** The transactions spending one outpoint take the metadata of the oldest
     *  one they are equivalent to. */
    void SyncMetaData(std::pair<TxSpends::iterator, TxSpends::iterator> range);
};

/** The iteration count of a master key from a start count and the two timed
 *  derivations (milliseconds): scaled to about 100 ms, averaged, and never
 *  below 25000. A 0 ms timing gives the floor; every conversion saturates. */
unsigned int CalibrateDeriveIterations(unsigned int nStartRounds, int64_t nFirstMillis, int64_t nSecondMillis);

/** A script for something to pay to, whose user keeps it or lets it go. */
class CReserveScript
{
public:
    CScript reserveScript;
    virtual void KeepScript() {}
    CReserveScript() {}
    virtual ~CReserveScript() {}
};

/** A key reserved from a wallet's pool: kept for good with KeepKey, else
 *  returned to the pool, at the latest by the destructor. */
class CReserveKey : public CReserveScript
{
protected:
    CWallet* pwallet;
    int64_t nIndex;
    CPubKey vchPubKey;

public:
    explicit CReserveKey(CWallet* pwalletIn) : pwallet(pwalletIn), nIndex(-1) {}
    ~CReserveKey() override { ReturnKey(); }

    CReserveKey(const CReserveKey&) = delete;
    CReserveKey& operator=(const CReserveKey&) = delete;

    /** The reserved key, reserving one on the first call; false when the pool gave none. */
    bool GetReservedKey(CPubKey& pubkey);
    /** Keeps the held key for good; false when its record could not be
     *  erased: the key is then still held, and goes back to the pool. */
    bool KeepKey();
    void ReturnKey();
    /** The script is in use: the key leaves the pool for good, also when
     *  its record could not be erased (KeepKey logs that). */
    void KeepScript() override
    {
        if (!KeepKey()) {
            nIndex = -1;
            vchPubKey = CPubKey();
        }
    }
};

#endif // TAVRIN_WALLET_WALLET_H
