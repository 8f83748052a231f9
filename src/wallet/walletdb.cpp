#include "wallet/walletdb.h"

#include "base/args.h"
#include "types/hash.h"
#include "wallet/wallet.h"

#include <utility>

std::atomic<unsigned int> nWalletDBUpdateCounter{0};

bool CWalletDB::WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta)
{
    IncrementUpdateCounter();
    if (!Write(std::make_pair(std::string("keymeta"), vchPubKey), keyMeta, false)) return false;

    // The check hash binds the private key to its public key.
    std::vector<unsigned char, secure_allocator<unsigned char>> vchKey;
    vchKey.reserve(vchPubKey.size() + vchPrivKey.size());
    vchKey.insert(vchKey.end(), vchPubKey.begin(), vchPubKey.end());
    vchKey.insert(vchKey.end(), vchPrivKey.begin(), vchPrivKey.end());

    return Write(std::make_pair(std::string("key"), vchPubKey),
                 std::make_pair(vchPrivKey, Hash(vchKey.begin(), vchKey.end())), false);
}

bool CWalletDB::WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret,
                                const CKeyMetadata& keyMeta)
{
    IncrementUpdateCounter();
    if (!Write(std::make_pair(std::string("keymeta"), vchPubKey), keyMeta)) return false;
    if (!Write(std::make_pair(std::string("ckey"), vchPubKey), vchCryptedSecret, false)) return false;
    // A plain key left beside its encrypted form would defeat the encryption.
    if (!Erase(std::make_pair(std::string("key"), vchPubKey))) return false;
    return Erase(std::make_pair(std::string("wkey"), vchPubKey));
}

bool CWalletDB::WriteMasterKey(unsigned int nID, const CMasterKey& kMasterKey)
{
    IncrementUpdateCounter();
    return Write(std::make_pair(std::string("mkey"), nID), kMasterKey, true);
}

bool CWalletDB::WriteCScript(const uint160& hash, const CScript& redeemScript)
{
    IncrementUpdateCounter();
    return Write(std::make_pair(std::string("cscript"), hash), redeemScript, false);
}

bool CWalletDB::WriteWatchOnly(const CScript& dest, const CKeyMetadata& keyMeta)
{
    IncrementUpdateCounter();
    if (!Write(std::make_pair(std::string("watchmeta"), dest), keyMeta)) return false;
    return Write(std::make_pair(std::string("watchs"), dest), '1');
}

bool CWalletDB::EraseWatchOnly(const CScript& dest)
{
    IncrementUpdateCounter();
    if (!Erase(std::make_pair(std::string("watchmeta"), dest))) return false;
    return Erase(std::make_pair(std::string("watchs"), dest));
}

bool CWalletDB::WriteDefaultKey(const CPubKey& vchPubKey)
{
    IncrementUpdateCounter();
    return Write(std::string("defaultkey"), vchPubKey);
}

bool CWalletDB::ReadPool(int64_t nPool, CKeyPool& keypool)
{
    return Read(std::make_pair(std::string("pool"), nPool), keypool);
}

bool CWalletDB::WritePool(int64_t nPool, const CKeyPool& keypool)
{
    IncrementUpdateCounter();
    return Write(std::make_pair(std::string("pool"), nPool), keypool);
}

bool CWalletDB::ErasePool(int64_t nPool)
{
    IncrementUpdateCounter();
    return Erase(std::make_pair(std::string("pool"), nPool));
}

bool CWalletDB::WriteHDChain(const CHDChain& chain)
{
    IncrementUpdateCounter();
    return Write(std::string("hdchain"), chain);
}

bool CWalletDB::WriteMinVersion(int nVersion)
{
    return Write(std::string("minversion"), nVersion);
}

bool CWalletDB::WriteOrderPosNext(int64_t nOrderPosNext)
{
    IncrementUpdateCounter();
    return Write(std::string("orderposnext"), nOrderPosNext);
}

bool CWalletDB::WriteBestBlock(const CBlockLocator& locator)
{
    IncrementUpdateCounter();
    // Older readers take "bestblock" first: it stays empty.
    Write(std::string("bestblock"), CBlockLocator());
    return Write(std::string("bestblock_nomerkle"), locator);
}

bool CWalletDB::ReadBestBlock(CBlockLocator& locator)
{
    if (Read(std::string("bestblock"), locator) && !locator.vBlockHashes.empty()) return true;
    return Read(std::string("bestblock_nomerkle"), locator);
}

void CWalletDB::IncrementUpdateCounter()
{
    nWalletDBUpdateCounter++;
}

unsigned int CWalletDB::GetUpdateCounter()
{
    return nWalletDBUpdateCounter.load();
}

bool CWalletDB::Recover(const std::string& filename)
{
    return CDB::Recover(filename, nullptr, nullptr);
}

bool CWalletDB::Recover(const std::string& filename, void* callbackData,
                        bool (*callback)(void* callbackData, CDataStream ssKey, CDataStream ssValue))
{
    return CDB::Recover(filename, callbackData, callback);
}

bool CWalletDB::VerifyEnvironment(const std::string& walletFile, const fs::path& dataDir, std::string& errorStr)
{
    return CDB::VerifyEnvironment(walletFile, dataDir, errorStr);
}

bool CWalletDB::VerifyDatabaseFile(const std::string& walletFile, const fs::path& dataDir, std::string& warningStr,
                                   std::string& errorStr)
{
    return CDB::VerifyDatabaseFile(walletFile, dataDir, warningStr, errorStr, CWalletDB::Recover);
}

void MaybeCompactWalletDB()
{
    static std::atomic<bool> fOneThread{false};
    if (fOneThread.exchange(true)) return;
    // Left set for good: every later call returns at once.
    if (!GetBoolArg("-flushwallet", DEFAULT_FLUSHWALLET)) return;
    if (pwalletMain == nullptr) {
        fOneThread = false;
        return;
    }

    static unsigned int nLastSeen = CWalletDB::GetUpdateCounter();
    static unsigned int nLastFlushed = CWalletDB::GetUpdateCounter();
    static int64_t nLastWalletUpdate = GetTime();

    const unsigned int nCounter = CWalletDB::GetUpdateCounter();
    if (nLastSeen != nCounter) {
        nLastSeen = nCounter;
        nLastWalletUpdate = GetTime();
    }

    if (nLastFlushed != nCounter && GetTime() - nLastWalletUpdate > 1) {
        if (CDB::PeriodicFlush(pwalletMain->strWalletFile)) nLastFlushed = nCounter;
    }
    fOneThread = false;
}
