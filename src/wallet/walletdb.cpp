/*
 * Stores and fetches wallet data as key/value records through CDB, each key opening with a string
 * that names the record kind, usually followed by an id. Most changes first raise a shared
 * counter, which MaybeCompactWalletDB polls to learn when the file has gone quiet and can be
 * flushed. Bulk work walks the file with a cursor: FindWalletTx gathers the transactions that
 * ZapSelectTx and ZapWalletTx then erase, and FindZappedTx finds the copies ZapWalletTx kept. The
 * encryption rewrite record has its own cycle: written as pending, extended by
 * NoteEncryptionRewriteBegun, then erased.
 */
#include "wallet/walletdb.h"

#include "base/args.h"
#include "base/logging.h"
#include "types/hash.h"
#include "wallet/wallet.h"

#include <boost/thread/exceptions.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

// Compared only for being different, not for size, so wrapping round does no harm.
std::atomic<unsigned int> nWalletDBUpdateCounter{0};
// Raised before use, so from 0 the first entry written gets number 1.
uint64_t nAccountingEntryNumber = 0;

bool CWalletDB::WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta)
{
    // Raised before the write is tried, so a failed write counts too; that costs at most a
    // needless flush.
    IncrementUpdateCounter();
    if (!Write(std::make_pair(std::string("keymeta"), vchPubKey), keyMeta, false)) return false;

    // The check hash binds the private key to its public key.
    std::vector<unsigned char, secure_allocator<unsigned char>> vchKey;
    // Room for both parts at once keeps the second insert from moving the buffer and copying key
    // bytes about.
    vchKey.reserve(vchPubKey.size() + vchPrivKey.size());
    vchKey.insert(vchKey.end(), vchPubKey.begin(), vchPubKey.end());
    vchKey.insert(vchKey.end(), vchPrivKey.begin(), vchPrivKey.end());

    // The hash covers the public key bytes, then the private key bytes; whoever checks it must
    // join them in that order.
    return Write(std::make_pair(std::string("key"), vchPubKey),
                 std::make_pair(vchPrivKey, Hash(vchKey.begin(), vchKey.end())), false);
}

bool CWalletDB::WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret,
                                const CKeyMetadata& keyMeta)
{
    IncrementUpdateCounter();
    // Nothing is rolled back here: when a later step returns false, the records already written
    // stay unless the caller runs this inside a transaction it aborts.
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
    // The script sits in the key, so the value is only a marker.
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
    // A bare string key with no id after it: each call addresses the same single record, as with
    // "hdchain", "minversion" and "orderposnext".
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

bool CWalletDB::WriteName(const std::string& strAddress, const std::string& strName)
{
    IncrementUpdateCounter();
    return Write(std::make_pair(std::string("name"), strAddress), strName);
}

bool CWalletDB::EraseName(const std::string& strAddress)
{
    IncrementUpdateCounter();
    return Erase(std::make_pair(std::string("name"), strAddress));
}

bool CWalletDB::WritePurpose(const std::string& strAddress, const std::string& strPurpose)
{
    IncrementUpdateCounter();
    return Write(std::make_pair(std::string("purpose"), strAddress), strPurpose);
}

bool CWalletDB::ErasePurpose(const std::string& strAddress)
{
    IncrementUpdateCounter();
    return Erase(std::make_pair(std::string("purpose"), strAddress));
}

bool CWalletDB::WriteDestData(const std::string& strAddress, const std::string& strKey, const std::string& strValue)
{
    IncrementUpdateCounter();
    return Write(std::make_pair(std::string("destdata"), std::make_pair(strAddress, strKey)), strValue);
}

bool CWalletDB::EraseDestData(const std::string& strAddress, const std::string& strKey)
{
    IncrementUpdateCounter();
    return Erase(std::make_pair(std::string("destdata"), std::make_pair(strAddress, strKey)));
}

bool CWalletDB::ReadAccount(const std::string& strAccount, CAccount& account)
{
    // Cleared first, so that a missing record leaves a null account and not what the caller's
    // object held before.
    account.SetNull();
    return Read(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccount(const std::string& strAccount, const CAccount& account)
{
    return Write(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccountingEntry(uint64_t nEntryNo, const CAccountingEntry& acentry)
{
    // The account comes before the number in the key, which keeps one account's entries side by
    // side; ListAccountCreditDebit depends on this to stop at the first foreign account.
    return Write(std::make_pair(std::string("acentry"), std::make_pair(acentry.strAccount, nEntryNo)), acentry);
}

bool CWalletDB::WriteAccountingEntry_Backend(const CAccountingEntry& acentry)
{
    return WriteAccountingEntry(++nAccountingEntryNumber, acentry);
}

void CWalletDB::ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& entries)
{
    const bool fAllAccounts = (strAccount == "*");

    CursorPtr pcursor(pdbFile ? NewCursor() : nullptr);
    if (!pcursor) throw std::runtime_error(std::string(__func__) + ": cannot create DB cursor");
    bool fSetRange = true;
    while (true) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        if (fSetRange) {
            // The start key for the first read. Number 0 lies before the numbers handed out, and
            // for "*" the empty account name puts the cursor at the start of the "acentry"
            // records.
            ssKey << std::make_pair(std::string("acentry"),
                                    std::make_pair(fAllAccounts ? std::string() : strAccount, uint64_t(0)));
        }
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        // Only the first read seeks to the start key; later ones step to the next record.
        const int ret = ReadAtCursor(pcursor.get(), ssKey, ssValue, fSetRange);
        fSetRange = false;
        if (ret == DB_NOTFOUND) break;
        if (ret != 0) throw std::runtime_error(std::string(__func__) + ": error scanning DB");

        std::string strType;
        ssKey >> strType;
        // Records come in key order, so the first one of another type means that no entries are
        // left.
        if (strType != "acentry") break;
        CAccountingEntry acentry;
        ssKey >> acentry.strAccount;
        if (!fAllAccounts && acentry.strAccount != strAccount) break;

        ssValue >> acentry;
        // The key stream is consumed in the order it was written: type, account, number. The
        // number can be read only after the two before it.
        ssKey >> acentry.nEntryNo;
        entries.push_back(acentry);
    }
}

CAmount CWalletDB::GetAccountCreditDebit(const std::string& strAccount)
{
    std::list<CAccountingEntry> entries;
    ListAccountCreditDebit(strAccount, entries);
    CAmount nCreditDebit = 0;
    // An account without entries gives 0.
    for (const CAccountingEntry& entry : entries) nCreditDebit += entry.nCreditDebit;
    return nCreditDebit;
}

bool CWalletDB::WriteTx(const CWalletTx& wtx)
{
    IncrementUpdateCounter();
    return Write(std::make_pair(std::string("tx"), wtx.GetHash()), wtx);
}

bool CWalletDB::EraseTx(uint256 hash)
{
    IncrementUpdateCounter();
    return Erase(std::make_pair(std::string("tx"), hash));
}

WalletLoadResult CWalletDB::FindWalletTx(std::vector<uint256>& vTxHash, std::vector<CWalletTx>& vWtx)
{
    try {
        int nMinVersion = 0;
        // A file without "minversion" passes, as does one equal to CLIENT_VERSION. The check comes
        // before any transaction is parsed, since a newer layout might not be readable.
        if (Read(std::string("minversion"), nMinVersion) && nMinVersion > CLIENT_VERSION) return LOAD_TOO_NEW;

        CursorPtr pcursor(pdbFile ? NewCursor() : nullptr);
        if (!pcursor) {
            LogPrintf("Error getting wallet database cursor\n");
            return LOAD_CORRUPT;
        }
        while (true) {
            CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
            CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
            const int ret = ReadAtCursor(pcursor.get(), ssKey, ssValue);
            if (ret == DB_NOTFOUND) break;
            if (ret != 0) {
                LogPrintf("Error reading next record from wallet database\n");
                return LOAD_CORRUPT;
            }

            std::string strType;
            ssKey >> strType;
            // The walk has no start key, so it meets every record in the file and passes over the
            // other types.
            if (strType == "tx") {
                uint256 hash;
                ssKey >> hash;
                CWalletTx wtx;
                ssValue >> wtx;
                // Both vectors grow in step, so equal indexes mean the same transaction if both
                // came in empty. On an error they keep what was read so far.
                vTxHash.push_back(hash);
                vWtx.push_back(wtx);
            }
        }
    } catch (const boost::thread_interrupted&) {
        // An interrupted thread has to unwind; the catch-all below would report it as a corrupt
        // file.
        throw;
    } catch (...) {
        return LOAD_CORRUPT;
    }
    return LOAD_OK;
}

WalletLoadResult CWalletDB::ZapSelectTx(std::vector<uint256>& vTxHashIn, std::vector<uint256>& vTxHashOut)
{
    std::vector<uint256> vTxHash;
    std::vector<CWalletTx> vWtx;
    const WalletLoadResult err = FindWalletTx(vTxHash, vWtx);
    if (err != LOAD_OK) return err;

    // Sorting both lists lets one pass match them. It breaks the pairing with vWtx, which is not
    // used after this.
    std::sort(vTxHash.begin(), vTxHash.end());
    std::sort(vTxHashIn.begin(), vTxHashIn.end());

    bool fDelete = false;
    auto it = vTxHashIn.begin();
    // With 3, 5, 9 in the file and 4, 5 asked for: 3 matches nothing, 5 moves the iterator past 4
    // and is erased, 9 runs it to the end and stops the loop. Ids the file lacks are passed over,
    // and an id asked for twice is erased once.
    for (const uint256& hash : vTxHash) {
        while (it < vTxHashIn.end() && (*it) < hash) it++;
        if (it == vTxHashIn.end()) break;
        if ((*it) == hash) {
            if (!EraseTx(hash)) {
                LogPrint("db", "Transaction was found for deletion but returned database error: %s\n", hash.GetHex());
                fDelete = true;
            }
            vTxHashOut.push_back(hash);
        }
    }
    // A failed erase does not stop the loop; it only shows here, after the remaining ids have been
    // tried.
    return fDelete ? LOAD_CORRUPT : LOAD_OK;
}

namespace {

// These names are stored in wallet files: changing one would leave existing records unfound.
const char ZAPPED_TX[] = "zappedtx";
const char ENCRYPTION_REWRITE[] = "cryptrewrite";

} // namespace

// All reading is done before the transaction starts, so the cursors of FindWalletTx and
// FindZappedTx are closed by the time anything is erased. vWtx must come in empty, since the loop
// pairs vWtx[i] with vTxHash[i]. It is filled even when the result is LOAD_FAILED, so callers must
// look at the result before treating the transactions as gone.
WalletLoadResult CWalletDB::ZapWalletTx(std::vector<CWalletTx>& vWtx, bool fSaveZapped)
{
    std::vector<uint256> vTxHash;
    const WalletLoadResult err = FindWalletTx(vTxHash, vWtx);
    if (err != LOAD_OK) return err;
    // Copies kept by an earlier zap whose restore did not finish hold texts
    // the records found again since may lack: each new copy keeps them.
    std::vector<CWalletTx> vKept;
    if (fSaveZapped && !FindZappedTx(vKept)) return LOAD_CORRUPT;
    // Points into vKept, which must neither change nor go away while the map is in use.
    std::map<uint256, const CWalletTx*> mapKept;
    for (const CWalletTx& wtx : vKept) mapKept.emplace(wtx.GetHash(), &wtx);
    // The history goes together with the record that says it is complete up
    // to the best block: a stop halfway would leave the next start without
    // a rescan.
    if (!StartTxn()) return LOAD_FAILED;
    bool fOk = Erase(std::string("bestblock")) && Erase(std::string("bestblock_nomerkle"));
    for (size_t i = 0; fOk && i < vTxHash.size(); i++) {
        if (fSaveZapped) {
            // The merge works on a copy, so the caller gets the transaction as the "tx" record
            // held it.
            CWalletTx wtxKeep = vWtx[i];
            const auto it = mapKept.find(vTxHash[i]);
            if (it != mapKept.end()) wtxKeep.TakeZappedMetadata(*it->second);
            fOk = Write(std::make_pair(std::string(ZAPPED_TX), vTxHash[i]), wtxKeep);
        }
        // Reached with fOk false when the copy could not be written; the erase is then skipped and
        // the loop ends.
        fOk = fOk && EraseTx(vTxHash[i]);
    }
    if (!fOk) {
        AbortTxn();
        return LOAD_FAILED;
    }
    return CommitTxn() ? LOAD_OK : LOAD_FAILED;
}

// Appends to vWtx; after a false result it may hold the records read before the failure.
bool CWalletDB::FindZappedTx(std::vector<CWalletTx>& vWtx)
{
    try {
        CursorPtr pcursor(pdbFile ? NewCursor() : nullptr);
        if (!pcursor) return false;
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        // The type string alone sorts before the same string followed by an id, so the seek lands
        // on the first kept copy, or on whatever follows if there is none.
        ssKey << std::string(ZAPPED_TX);
        for (bool fSetRange = true;; fSetRange = false) {
            const int ret = ReadAtCursor(pcursor.get(), ssKey, ssValue, fSetRange);
            if (ret == DB_NOTFOUND) break;
            if (ret != 0) return false;
            std::string strType;
            ssKey >> strType;
            if (strType != ZAPPED_TX) break;
            CWalletTx wtx;
            ssValue >> wtx;
            vWtx.push_back(wtx);
        }
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        return false;
    }
    return true;
}

bool CWalletDB::EraseZappedTx()
{
    // Collected first and erased afterwards, so that no cursor is open during the erases.
    std::vector<CWalletTx> vWtx;
    if (!FindZappedTx(vWtx)) return false;
    // With nothing to erase, neither a transaction nor a counter change is needed.
    if (vWtx.empty()) return true;
    if (!StartTxn()) return false;
    for (const CWalletTx& wtx : vWtx) {
        // The key is rebuilt from the transaction's own id, which must equal the id ZapWalletTx
        // stored it under.
        if (!Erase(std::make_pair(std::string(ZAPPED_TX), wtx.GetHash()))) {
            AbortTxn();
            return false;
        }
    }
    IncrementUpdateCounter();
    return CommitTxn();
}

bool CWalletDB::WriteEncryptionRewritePending()
{
    IncrementUpdateCounter();
    CEncryptionRewriteMark mark;
    mark.nPending = 1;
    // get_fileid fills a buffer of this fixed length, so it has to be sized beforehand.
    mark.vchPlainFileUid.resize(DB_FILE_ID_LEN);
    if (pdbFile == nullptr || pdbFile->get_mpf()->get_fileid(mark.vchPlainFileUid.data()) != 0) {
        LogPrintf("CWalletDB: the identity of %s could not be read; the encryption's rewrite record names none\n",
                  strFile);
        // Without an identity the record is still written, as the pending flag matters by itself.
        // Clearing keeps the zero-filled buffer from being stored as an identity.
        mark.vchPlainFileUid.clear();
    }
    return Write(std::string(ENCRYPTION_REWRITE), mark);
}

bool CWalletDB::IsEncryptionRewriteType(const std::string& strType)
{
    // Lets code outside this file recognise the record, whose name is private to it.
    return strType == ENCRYPTION_REWRITE;
}

bool CWalletDB::ReadEncryptionRewritePending(std::vector<unsigned char>* pvchPlainFileUid,
                                             std::set<std::vector<unsigned char>>* psetRewrittenFileUids)
{
    CEncryptionRewriteMark mark;
    // A missing record and a zero flag both mean not pending; the outputs asked for are then
    // emptied, so no earlier contents survive.
    const bool fPending = Read(std::string(ENCRYPTION_REWRITE), mark) && mark.nPending != 0;
    if (pvchPlainFileUid != nullptr) *pvchPlainFileUid = fPending ? mark.vchPlainFileUid : std::vector<unsigned char>();
    if (psetRewrittenFileUids != nullptr) {
        psetRewrittenFileUids->clear();
        const std::vector<unsigned char>& vch = mark.vchRewrittenFileUids;
        // Cuts the joined identities into fixed-length pieces. With DB_FILE_ID_LEN at 20, as in
        // Berkeley DB, 45 bytes give the pieces at 0 and 20; at 40 the bound fails (60 > 45) and
        // the 5 left over are ignored.
        for (size_t i = 0; fPending && i + DB_FILE_ID_LEN <= vch.size(); i += DB_FILE_ID_LEN) {
            psetRewrittenFileUids->emplace(vch.begin() + i, vch.begin() + i + DB_FILE_ID_LEN);
        }
    }
    return fPending;
}

bool CWalletDB::NoteEncryptionRewriteBegun()
{
    CEncryptionRewriteMark mark;
    std::vector<unsigned char> vchUid(DB_FILE_ID_LEN);
    // Only extends a pending record, never creates one. The null test on pdbFile must stay ahead
    // of the get_fileid call.
    if (!Read(std::string(ENCRYPTION_REWRITE), mark) || mark.nPending == 0 || pdbFile == nullptr ||
        pdbFile->get_mpf()->get_fileid(vchUid.data()) != 0) {
        LogPrintf("CWalletDB: the identity of %s could not be added to the encryption's rewrite record\n", strFile);
        return false;
    }
    std::vector<unsigned char>& vch = mark.vchRewrittenFileUids;
    for (size_t i = 0; i + DB_FILE_ID_LEN <= vch.size(); i += DB_FILE_ID_LEN) {
        // Already listed: starting again from the same file neither writes nor lengthens the
        // record.
        if (std::equal(vchUid.begin(), vchUid.end(), vch.begin() + i)) return true;
    }
    vch.insert(vch.end(), vchUid.begin(), vchUid.end());
    IncrementUpdateCounter();
    // Writes back the whole record as read, so the flag and the unencrypted file's identity are
    // kept.
    return Write(std::string(ENCRYPTION_REWRITE), mark);
}

bool CWalletDB::EraseEncryptionRewritePending()
{
    IncrementUpdateCounter();
    return Erase(std::string(ENCRYPTION_REWRITE));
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
    // A filled "bestblock" wins. The empty one WriteBestBlock leaves there falls through to
    // "bestblock_nomerkle".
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
    // Recover is overloaded; the parameter type in CDB::VerifyDatabaseFile selects which one is
    // passed.
    return CDB::VerifyDatabaseFile(walletFile, dataDir, warningStr, errorStr, CWalletDB::Recover);
}

void MaybeCompactWalletDB()
{
    static std::atomic<bool> fOneThread{false};
    // The exchange tests and claims the flag in one step, so of two simultaneous calls just one
    // goes on.
    if (fOneThread.exchange(true)) return;
    // Left set for good: every later call returns at once.
    if (!GetBoolArg("-flushwallet", DEFAULT_FLUSHWALLET)) return;
    // Released here so that a later call can work once a wallet exists.
    if (pwalletMain == nullptr) {
        fOneThread = false;
        return;
    }

    // These are set on the first call that gets this far, so writes counted before then do not
    // cause a flush by themselves.
    static unsigned int nLastSeen = CWalletDB::GetUpdateCounter();
    static unsigned int nLastFlushed = CWalletDB::GetUpdateCounter();
    static int64_t nLastWalletUpdate = GetTime();

    // Read once and used throughout: a write that lands during the flush raises the counter beyond
    // this value, and a later call flushes again.
    const unsigned int nCounter = CWalletDB::GetUpdateCounter();
    if (nLastSeen != nCounter) {
        nLastSeen = nCounter;
        nLastWalletUpdate = GetTime();
    }

    // A change first seen at second 100 is not flushed at 101 (difference 1) but can be at 102.
    // Each new change restarts the wait.
    if (nLastFlushed != nCounter && GetTime() - nLastWalletUpdate > 1) {
        // When the flush does not succeed, nLastFlushed stays behind and the next call tries
        // again.
        if (CDB::PeriodicFlush(pwalletMain->strWalletFile)) nLastFlushed = nCounter;
    }
    fOneThread = false;
}
