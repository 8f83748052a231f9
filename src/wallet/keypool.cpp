// The key pool: keys generated ahead of use, handed out oldest first, each
// kept for good or returned; reserved keys, the default key and the script
// the wallet offers for mining.
#include "wallet/wallet.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "script/standard.h"
#include "validation/validation.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <stdexcept>

namespace {

/** The configured pool size: "-keypool", 0 when negative. */
unsigned int ConfiguredKeyPoolSize()
{
    const int64_t nSize = GetArg("-keypool", static_cast<int64_t>(DEFAULT_KEYPOOL_SIZE));
    // A setting of -5 gives 0. The upper limit keeps the plus one in TopUpKeyPool from wrapping to
    // 0 where size_t has 32 bits.
    return static_cast<unsigned int>(std::clamp<int64_t>(nSize, 0, UINT32_MAX - 1));
}

/** Sets the flag for its lifetime, restoring what it found. */
class BatchKeyWrites
{
public:
    // fBefore takes the old value before the body sets the flag. Restoring that value, not false,
    // lets one scope sit inside another, and the destructor also runs when a failed write throws.
    explicit BatchKeyWrites(bool& fFlagIn) : fFlag(fFlagIn), fBefore(fFlagIn) { fFlag = true; }
    ~BatchKeyWrites() { fFlag = fBefore; }
    BatchKeyWrites(const BatchKeyWrites&) = delete;
    BatchKeyWrites& operator=(const BatchKeyWrites&) = delete;

private:
    bool& fFlag;
    const bool fBefore;
};

} // namespace

// Replaces the whole pool with fresh keys numbered from 1. The old entries go before the lock
// check, so a locked wallet returns false with an empty pool.
bool CWallet::NewKeyPool()
{
    LOCK(cs_wallet);
    std::unique_ptr<CWalletDB> pOwned;
    CWalletDB& walletdb = KeyWriteHandle(pOwned);
    if (fFileBacked) {
        for (const int64_t nIndex : setKeyPool) walletdb.ErasePool(nIndex);
    }
    setKeyPool.clear();

    if (IsLocked()) return false;

    const unsigned int nKeys = ConfiguredKeyPoolSize();
    const BatchKeyWrites batch(fBatchKeyWrites);
    for (unsigned int i = 0; i < nKeys; i++) {
        const int64_t nIndex = i + 1;
        // A pool entry whose record is missing would be lost at the next start.
        const CKeyPool keypool(GenerateNewKey());
        if (fFileBacked && !walletdb.WritePool(nIndex, keypool)) {
            throw CKeyWriteError(std::string(__func__) + ": writing generated key failed");
        }
        setKeyPool.insert(nIndex);
    }
    LogPrintf("CWallet::NewKeyPool wrote %d new keys\n", nKeys);
    return true;
}

// Fills the pool to one key more than the target: with a target of 100 and 100 keys present, one
// more is made. A kpSize of 0 selects the configured size. A locked wallet adds nothing and
// returns false.
bool CWallet::TopUpKeyPool(unsigned int kpSize)
{
    LOCK(cs_wallet);
    if (IsLocked()) return false;

    const unsigned int nTargetSize = kpSize > 0 ? kpSize : ConfiguredKeyPoolSize();
    CWalletDB walletdb(strWalletFile);
    const BatchKeyWrites batch(fBatchKeyWrites);
    while (setKeyPool.size() < static_cast<size_t>(nTargetSize) + 1) {
        // One above the highest index, so that {4, 5} gets 6 and the lowest index stays the oldest
        // key.
        const int64_t nEnd = setKeyPool.empty() ? 1 : *setKeyPool.rbegin() + 1;
        const CKeyPool keypool(GenerateNewKey());
        if (fFileBacked && !walletdb.WritePool(nEnd, keypool)) {
            throw CKeyWriteError(std::string(__func__) + ": writing generated key failed");
        }
        setKeyPool.insert(nEnd);
        LogPrintf("keypool added key %d, size=%u\n", nEnd, setKeyPool.size());
    }
    return true;
}

// Takes the lowest index out of setKeyPool but leaves its record in the file until KeepKey erases
// it. The caller must therefore finish with KeepKey or ReturnKey. An nIndex of -1 on return means
// that no key was available.
void CWallet::ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool)
{
    nIndex = -1;
    keypool.vchPubKey = CPubKey();
    LOCK(cs_wallet);
    // A locked wallet cannot make keys, but still hands out those left in the pool.
    if (!IsLocked()) TopUpKeyPool();

    if (setKeyPool.empty()) return;

    CWalletDB walletdb(strWalletFile);
    nIndex = *setKeyPool.begin();
    setKeyPool.erase(setKeyPool.begin());
    if (!walletdb.ReadPool(nIndex, keypool)) throw std::runtime_error(std::string(__func__) + ": read failed");
    // Coins sent to a key the wallet does not have could not be spent.
    if (!HaveKey(keypool.vchPubKey.GetID())) {
        throw std::runtime_error(std::string(__func__) + ": unknown key in key pool");
    }
    assert(keypool.vchPubKey.IsValid());
    LogPrintf("keypool reserve %d\n", nIndex);
}

// Makes a reservation final. The index already left setKeyPool when it was reserved, so only the
// record remains to be erased; a wallet without a file has none and succeeds.
bool CWallet::KeepKey(int64_t nIndex)
{
    // A record left in the file puts the key back into the pool at the next
    // start: the caller must not hand the key out.
    if (fFileBacked && !CWalletDB(strWalletFile).ErasePool(nIndex)) {
        LogPrintf("keypool keep %d failed: its \"pool\" record could not be erased\n", nIndex);
        return false;
    }
    LogPrintf("keypool keep %d\n", nIndex);
    return true;
}

// Putting the index back is enough, as its record was not erased. The set is ordered, so 4
// returned to {5, 6} is the next one reserved.
void CWallet::ReturnKey(int64_t nIndex)
{
    {
        LOCK(cs_wallet);
        setKeyPool.insert(nIndex);
    }
    LogPrintf("keypool return %d\n", nIndex);
}

bool CWallet::GetKeyFromPool(CPubKey& result)
{
    LOCK(cs_wallet);
    int64_t nIndex = 0;
    CKeyPool keypool;
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex == -1) {
        if (IsLocked()) return false;
        // The pool gave nothing although the wallet is unlocked: a new key is made for the caller
        // directly, without a pool record.
        result = GenerateNewKey();
        return true;
    }
    if (!KeepKey(nIndex)) {
        // The failed erase left the record in place, so the index rejoins the pool and result
        // stays unchanged.
        ReturnKey(nIndex);
        return false;
    }
    result = keypool.vchPubKey;
    return true;
}

// Reads the record of the lowest index. An empty pool reports the current time, as if its oldest
// key were made just now.
int64_t CWallet::GetOldestKeyPoolTime()
{
    LOCK(cs_wallet);
    if (setKeyPool.empty()) return GetTime();

    // Only the time is wanted: a record with an invalid public key still has one.
    CKeyPool keypool;
    if (!CWalletDB(strWalletFile).ReadPool(*setKeyPool.begin(), keypool)) {
        throw std::runtime_error(std::string(__func__) + ": read oldest key in keypool failed");
    }
    return keypool.nTime;
}

// Keeps only the index in memory; the key itself is read from the file again when reserved. The
// record's time becomes the key's metadata only where none exists, so existing metadata is not
// overwritten.
void CWallet::LoadKeyPool(int nIndex, const CKeyPool& keypool)
{
    LOCK(cs_wallet);
    setKeyPool.insert(nIndex);
    const CKeyID keyid = keypool.vchPubKey.GetID();
    if (mapKeyMetadata.count(keyid) == 0) mapKeyMetadata[keyid] = CKeyMetadata(keypool.nTime);
}

bool CWallet::SetDefaultKey(const CPubKey& vchPubKey)
{
    // The file is written first: if that fails, the default key in memory stays as it was.
    if (fFileBacked && !CWalletDB(strWalletFile).WriteDefaultKey(vchPubKey)) return false;
    vchDefaultKey = vchPubKey;
    return true;
}

// Leaves script untouched when no key can be reserved. Otherwise script shares ownership of the
// CReserveKey, which thus lives at least as long as the caller holds the script.
void CWallet::GetScriptForMining(std::shared_ptr<CReserveScript>& script)
{
    std::shared_ptr<CReserveKey> rKey = std::make_shared<CReserveKey>(this);
    CPubKey pubkey;
    if (!rKey->GetReservedKey(pubkey)) return;
    script = rKey;
    script->reserveScript = CScript() << std::vector<unsigned char>(pubkey.begin(), pubkey.end()) << OP_CHECKSIG;
}

// Reserves on the first call only; later calls give the same key until KeepKey or ReturnKey sets
// nIndex back to -1.
bool CReserveKey::GetReservedKey(CPubKey& pubkey)
{
    if (nIndex == -1) {
        CKeyPool keypool;
        pwallet->ReserveKeyFromKeyPool(nIndex, keypool);
        if (nIndex == -1) return false;
        vchPubKey = keypool.vchPubKey;
    }
    assert(vchPubKey.IsValid());
    pubkey = vchPubKey;
    return true;
}

bool CReserveKey::KeepKey()
{
    // A key that could not be kept stays reserved, to go back to the pool.
    if (nIndex != -1 && !pwallet->KeepKey(nIndex)) return false;
    nIndex = -1;
    vchPubKey = CPubKey();
    return true;
}

void CReserveKey::ReturnKey()
{
    if (nIndex != -1) pwallet->ReturnKey(nIndex);
    // Makes a second call do nothing, so an index is not put back after someone else has reserved
    // it.
    nIndex = -1;
    vchPubKey = CPubKey();
}

// Covers the keys now in the pool; reserved ones have left setKeyPool and are missing. A bad
// record throws, leaving setAddress partly filled.
void CWallet::GetAllReserveKeys(std::set<CKeyID>& setAddress) const
{
    setAddress.clear();
    CWalletDB walletdb(strWalletFile);
    // cs_main comes before cs_wallet, as in ReacceptWalletTransactions; the opposite order could
    // deadlock.
    LOCK2(cs_main, cs_wallet);
    for (const int64_t nIndex : setKeyPool) {
        CKeyPool keypool;
        if (!walletdb.ReadPool(nIndex, keypool)) throw std::runtime_error(std::string(__func__) + ": read failed");
        const CKeyID keyID = keypool.vchPubKey.GetID();
        if (!keypool.vchPubKey.IsValid() || !HaveKey(keyID)) {
            throw std::runtime_error(std::string(__func__) + ": unknown key in key pool");
        }
        setAddress.insert(keyID);
    }
}
