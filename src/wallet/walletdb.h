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
#include "types/block.h"
#include "types/uint256.h"
#include "wallet/crypter.h"
#include "wallet/db.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

/** Wallet-file writes so far; the idle flush compares it for change. */
extern std::atomic<unsigned int> nWalletDBUpdateCounter;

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
