// The wallet file's records of keys, the key pool and settings: the stored
// types whose bytes the file fixes, and CWalletDB, a CDB with one operation
// per record kind. A CWalletDB is made on the stack for one use by one
// thread; nWalletDBUpdateCounter may be read and raised from any thread.
#ifndef TAVRIN_WALLET_WALLETDB_H
#define TAVRIN_WALLET_WALLETDB_H

#include "base/serialize.h"
#include "base/utiltime.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/script.h"
#include "types/amount.h"
#include "types/block.h"
#include "types/uint256.h"
#include "wallet/crypter.h"
#include "wallet/db.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CAccount;
class CAccountingEntry;
class CWallet;
class CWalletTx;

/** Wallet-file writes so far; the idle flush compares it for change. */
extern std::atomic<unsigned int> nWalletDBUpdateCounter;

/** The highest accounting entry number the loader met or a write handed out. */
extern uint64_t nAccountingEntryNumber;

/** The outcome of loading or changing the wallet file. */
enum WalletLoadResult {
    LOAD_OK,
    LOAD_CORRUPT,
    LOAD_NONCRITICAL_ERROR,
    LOAD_TOO_NEW,
    LOAD_FAILED,
    LOAD_NEED_REWRITE,
};

/** What the loader's walk keeps beside the wallet for its door
 *  (CWallet::LoadToWallet), the wallet having been empty when it began;
 *  CWallet::FinishLoadBatch puts it into the indexes. */
struct CWalletLoadBatch {
    /** The order index entries in the order read; the file holds them in
     *  the order of the ids, so they are inserted sorted once the walk is over. */
    std::vector<std::pair<int64_t, std::pair<CWalletTx*, CAccountingEntry*>>> vOrdered;
    /** Whether a conflicted transaction was read: until one was, no spend
     *  can be marked conflicted, the spent transactions are not looked up,
     *  and nothing reads the spends index. */
    bool fAnyConflicted = false;
    /** Until then, the spends index entries in the order read: inserted in
     *  that order when the first conflicted transaction comes or the walk
     *  is over, their nodes then lie together in memory. */
    std::vector<std::pair<COutPoint, uint256>> vSpends;
};

/** What one walk over the wallet file's records found. */
class CWalletScanState
{
public:
    unsigned int nKeys = 0;
    unsigned int nCKeys = 0;
    unsigned int nWatchKeys = 0;
    unsigned int nKeyMeta = 0;
    bool fIsEncrypted = false;
    /** A transaction or accounting entry without an order position was met. */
    bool fAnyUnordered = false;
    int nFileVersion = 0;
    /** Transactions read in the old layout, to be written again. */
    std::vector<uint256> vWalletUpgrade;
    /** Transactions a loaded spend marked conflicted, to be written once the
     *  walk's cursor is closed (a write beside it would wait on it for good). */
    std::set<uint256> setConflicted;
    /** The loader's batch, handed to CWallet::LoadToWallet; none for other walks. */
    CWalletLoadBatch* pbatch = nullptr;
};

/** Loads one record into the wallet (caller holds its cs_wallet). True when
 *  loaded or of a type not loaded; false when it failed, with strType set as
 *  far as it was read and strErr for most failures (strErr may also carry a
 *  note on success). */
bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                  std::string& strType, std::string& strErr);

/** The state of HD key generation. Stored as version, counter, master key id. */
class CHDChain
{
public:
    uint32_t nExternalChainCounter;
    CKeyID masterKeyID;

    static const int VERSION_HD_BASE = 1;
    static const int CURRENT_VERSION = VERSION_HD_BASE;
    int nVersion;

    CHDChain() { SetNull(); }

    ADD_SERIALIZE_METHODS;
    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(this->nVersion);
        READWRITE(nExternalChainCounter);
        READWRITE(masterKeyID);
    }

    void SetNull()
    {
        nVersion = CURRENT_VERSION;
        nExternalChainCounter = 0;
        masterKeyID.SetNull();
    }
};

/** What the wallet knows of a key or watch-only script beyond the key itself. */
class CKeyMetadata
{
public:
    static const int VERSION_BASIC = 1;
    static const int VERSION_WITH_HDDATA = 10;
    static const int CURRENT_VERSION = VERSION_WITH_HDDATA;
    int nVersion;
    /** Seconds since the epoch; 0 when unknown. */
    int64_t nCreateTime;
    std::string hdKeypath;
    CKeyID hdMasterKeyID;

    CKeyMetadata() { SetNull(); }
    explicit CKeyMetadata(int64_t nCreateTime_)
    {
        SetNull();
        nCreateTime = nCreateTime_;
    }

    ADD_SERIALIZE_METHODS;
    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(this->nVersion);
        READWRITE(nCreateTime);
        if (this->nVersion >= VERSION_WITH_HDDATA) {
            READWRITE(hdKeypath);
            READWRITE(hdMasterKeyID);
        }
    }

    void SetNull()
    {
        nVersion = CURRENT_VERSION;
        nCreateTime = 0;
        hdKeypath.clear();
        hdMasterKeyID.SetNull();
    }
};

/** The legacy private-key record ("wkey"), read only. */
class CWalletKey
{
public:
    CPrivKey vchPrivKey;
    int64_t nTimeCreated;
    int64_t nTimeExpires;
    std::string strComment;

    explicit CWalletKey(int64_t nExpires = 0)
    {
        nTimeCreated = (nExpires ? GetTime() : 0);
        nTimeExpires = nExpires;
    }

    ADD_SERIALIZE_METHODS;
    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        int nVersion = s.GetStreamVersion();
        if (!(s.GetStreamType() & STREAM_HASH)) READWRITE(nVersion);
        READWRITE(vchPrivKey);
        READWRITE(nTimeCreated);
        READWRITE(nTimeExpires);
        READWRITE(LIMITED_STRING(strComment, 65536));
    }
};

/** One entry of the key pool: a public key whose private key is in the key store. */
class CKeyPool
{
public:
    int64_t nTime;
    CPubKey vchPubKey;

    CKeyPool() : nTime(GetTime()) {}
    explicit CKeyPool(const CPubKey& vchPubKeyIn) : nTime(GetTime()), vchPubKey(vchPubKeyIn) {}

    ADD_SERIALIZE_METHODS;
    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        int nVersion = s.GetStreamVersion();
        if (!(s.GetStreamType() & STREAM_HASH)) READWRITE(nVersion);
        READWRITE(nTime);
        READWRITE(vchPubKey);
    }
};

/** The value of the record that an encryption's rewrite of the file is
 *  still due: a non-zero flag, then the identity of the unencrypted file the
 *  encryption was written in (none in a record of an older build, which
 *  reads the flag alone and passes over what follows), then those of the
 *  encrypted files a start's rewrite began from (the fixed length of one
 *  each, run together; none before a start's rewrite). */
class CEncryptionRewriteMark
{
public:
    uint8_t nPending = 0;
    std::vector<unsigned char> vchPlainFileUid;
    std::vector<unsigned char> vchRewrittenFileUids;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << nPending;
        if (!vchPlainFileUid.empty() || !vchRewrittenFileUids.empty()) s << vchPlainFileUid;
        if (!vchRewrittenFileUids.empty()) s << vchRewrittenFileUids;
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> nPending;
        vchPlainFileUid.clear();
        vchRewrittenFileUids.clear();
        if (!s.empty()) s >> vchPlainFileUid;
        if (!s.empty()) s >> vchRewrittenFileUids;
    }
};

/** Closes a cursor when its owner goes, also by an exception. */
struct CursorCloser {
    void operator()(Dbc* pcursor) const { pcursor->close(); }
};
typedef std::unique_ptr<Dbc, CursorCloser> CursorPtr;

/** Typed access to the records of the wallet file. */
class CWalletDB : public CDB
{
public:
    explicit CWalletDB(const std::string& strFilename, const char* pszMode = "r+", bool fCheckpointOnCloseIn = true)
        : CDB(strFilename, pszMode, fCheckpointOnCloseIn)
    {
    }

    bool WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta);
    /** Writes "keymeta" and "ckey", then erases any plain "key" and "wkey" of
     *  the key; false when an erase fails (a missing record is erased). */
    bool WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret,
                         const CKeyMetadata& keyMeta);
    bool WriteMasterKey(unsigned int nID, const CMasterKey& kMasterKey);

    bool WriteCScript(const uint160& hash, const CScript& redeemScript);

    bool WriteWatchOnly(const CScript& script, const CKeyMetadata& keymeta);
    bool EraseWatchOnly(const CScript& script);

    bool WriteDefaultKey(const CPubKey& vchPubKey);

    bool ReadPool(int64_t nPool, CKeyPool& keypool);
    bool WritePool(int64_t nPool, const CKeyPool& keypool);
    bool ErasePool(int64_t nPool);

    bool WriteHDChain(const CHDChain& chain);
    bool WriteMinVersion(int nVersion);
    bool WriteOrderPosNext(int64_t nOrderPosNext);

    bool WriteName(const std::string& strAddress, const std::string& strName);
    bool EraseName(const std::string& strAddress);
    bool WritePurpose(const std::string& strAddress, const std::string& strPurpose);
    bool ErasePurpose(const std::string& strAddress);
    bool WriteDestData(const std::string& strAddress, const std::string& strKey, const std::string& strValue);
    bool EraseDestData(const std::string& strAddress, const std::string& strKey);

    /** Marks the account's key invalid, then reads "acc". */
    bool ReadAccount(const std::string& strAccount, CAccount& account);
    bool WriteAccount(const std::string& strAccount, const CAccount& account);
    /** Writes "acentry" under the entry's account and nEntryNo. */
    bool WriteAccountingEntry(uint64_t nEntryNo, const CAccountingEntry& acentry);
    /** Writes the entry under the next entry number. */
    bool WriteAccountingEntry_Backend(const CAccountingEntry& acentry);
    /** Appends the entries of the account ("*": of every account) in key
     *  order. Throws std::runtime_error when the file cannot be walked, and
     *  the stream failure on an entry that does not parse. */
    void ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& acentries);
    /** The sum of the account's entries. Throws as ListAccountCreditDebit. */
    CAmount GetAccountCreditDebit(const std::string& strAccount);

    bool WriteTx(const CWalletTx& wtx);
    bool EraseTx(uint256 hash);
    /** Appends the id and the value of every "tx" record, in key order. */
    WalletLoadResult FindWalletTx(std::vector<uint256>& vTxHash, std::vector<CWalletTx>& vWtx);
    /** Erases the "tx" records of the listed ids (sorted here) that the file
     *  holds, listing each in vTxHashOut; LOAD_CORRUPT when an erase failed. */
    WalletLoadResult ZapSelectTx(std::vector<uint256>& vTxHashIn, std::vector<uint256>& vTxHashOut);
    /** Erases every "tx" record, handing the transactions out, and the
     *  best-block records with them in one database transaction, so that a
     *  stop at any moment leaves either the old file or one the next start
     *  rescans from the genesis block. With fSaveZapped each transaction is
     *  kept under "zappedtx" in the same step, for its metadata to be put
     *  back once a rescan has found it again; a copy an earlier zap kept is
     *  merged into the new one, never lost. LOAD_FAILED when a write fails
     *  (the file is then unchanged), LOAD_CORRUPT when it cannot be read. */
    WalletLoadResult ZapWalletTx(std::vector<CWalletTx>& vWtx, bool fSaveZapped = false);
    /** The transactions a zap kept for their metadata; false when the file
     *  cannot be walked or a record does not parse. */
    bool FindZappedTx(std::vector<CWalletTx>& vWtx);
    /** Erases every "zappedtx" record in one database transaction. */
    bool EraseZappedTx();

    /** The record that an encryption's rewrite of the file is still due:
     *  written in the encryption's own database transaction and erased once
     *  the file and the log hold no plain key any more. Readers that do not
     *  know it pass over it. It names the identity the file carries as it is
     *  written (the unencrypted file, under which the log registers the
     *  encryption's records), and every copy of the file keeps that; a
     *  record written by an older build names none, and reads with
     *  pvchPlainFileUid left empty. psetRewrittenFileUids gets the
     *  identities of the encrypted files a start's rewrite began from
     *  (NoteEncryptionRewriteBegun). */
    bool WriteEncryptionRewritePending();
    bool ReadEncryptionRewritePending(std::vector<unsigned char>* pvchPlainFileUid = nullptr,
                                      std::set<std::vector<unsigned char>>* psetRewrittenFileUids = nullptr);
    /** Before a start's rewrite of the file whose encryption's rewrite is
     *  due: adds the identity the file carries to the record, so that the
     *  log this start writes, which registers the file under it and which a
     *  stop may cut off from the rewrite that replaced the file, is known
     *  for spent too. False (logged) when it could not be written. */
    bool NoteEncryptionRewriteBegun();
    bool EraseEncryptionRewritePending();
    static bool IsEncryptionRewriteType(const std::string& strType);

    static bool IsKeyType(const std::string& strType);
    /** Reads the whole file into the empty wallet. */
    WalletLoadResult LoadWallet(CWallet* pwallet);
    /** The salvage filter: keeps the key records and "hdchain" that load
     *  into the scratch wallet callbackData points at, and the record of a
     *  pending encryption rewrite, which the next load then finishes. */
    static bool RecoverKeysOnlyFilter(void* callbackData, CDataStream ssKey, CDataStream ssValue);

    bool WriteBestBlock(const CBlockLocator& locator);
    bool ReadBestBlock(CBlockLocator& locator);

    static void IncrementUpdateCounter();
    static unsigned int GetUpdateCounter();

    /** Salvages every readable record of a damaged file (see CDB::Recover). */
    static bool Recover(const std::string& filename);
    /** Salvages the records of a damaged file that `callback` keeps. */
    static bool Recover(const std::string& filename, void* callbackData,
                        bool (*callback)(void* callbackData, CDataStream ssKey, CDataStream ssValue));
    static bool VerifyEnvironment(const std::string& walletFile, const fs::path& dataDir, std::string& errorStr);
    /** Verifies the wallet file, salvaging every readable record when damaged. */
    static bool VerifyDatabaseFile(const std::string& walletFile, const fs::path& dataDir, std::string& warningStr,
                                   std::string& errorStr);
};

static const bool DEFAULT_FLUSHWALLET = true;

/** The idle flush, called every 500 ms from the scheduler thread: once the
 *  wallet file of pwalletMain has seen no write for two whole seconds after
 *  a change, it is flushed and detached from the log. Two calls never
 *  overlap; with "-flushwallet" off it never flushes. */
void MaybeCompactWalletDB();

#endif // TAVRIN_WALLET_WALLETDB_H
