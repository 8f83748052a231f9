/*
 * Opens a LevelDB database on disk or in memory and gives access to its records, whose values are
 * XORed with a key kept in the database itself. The constructor must settle that key before other
 * records are read or written. LevelDB failures are logged and thrown as dbwrapper_error.
 * Iterators work on a snapshot and copy records out in runs of growing length, with the values
 * already XORed back, and they must be destroyed before the wrapper they came from.
 */
#include "storage/dbwrapper.h"

#include "base/logging.h"
#include "base/random.h"
#include "base/utilstrencodings.h"

#include <leveldb/cache.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/helpers/memenv.h>

#include <algorithm>
#include <memory>

// The explicit length is needed because the key starts with a zero byte, at which a plain C string
// would end.
const std::string CDBWrapper::OBFUSCATE_KEY_KEY("\000obfuscate_key", 14);
const unsigned int CDBWrapper::OBFUSCATE_KEY_NUM_BYTES = 8;

namespace {

leveldb::Env* g_disk_env = nullptr;

} // namespace

// Affects only on-disk databases opened afterwards. The environment stays the caller's: Release
// never deletes it, so it must outlive those databases.
void SetDatabaseEnvironment(leveldb::Env* env)
{
    g_disk_env = env;
}

namespace dbwrapper_private {

// Returns only for an ok status. A missing entry throws too, so a caller for which that is normal
// must test for it first, as ReadRaw does.
void HandleError(const leveldb::Status& status)
{
    if (status.ok()) return;
    LogPrintf("%s\n", status.ToString());
    if (status.IsCorruption()) throw dbwrapper_error("Database corrupted");
    if (status.IsIOError()) throw dbwrapper_error("Database I/O error");
    if (status.IsNotFound()) throw dbwrapper_error("Database entry missing");
    throw dbwrapper_error("Unknown database error");
}

const std::vector<unsigned char>& GetObfuscateKey(const CDBWrapper& w)
{
    return w.obfuscate_key;
}


// Of 8 MiB, 4 go to the block cache and 2 to the write buffer, of which LevelDB may hold two at
// once. The cache and the filter are allocated here and belong to the caller; Release frees them.
leveldb::Options GetOptions(size_t nCacheSize)
{
    leveldb::Options options;
    options.block_cache = leveldb::NewLRUCache(nCacheSize >> 1);
    options.write_buffer_size = nCacheSize >> 2;
    options.filter_policy = leveldb::NewBloomFilterPolicy(10);
    options.compression = leveldb::kNoCompression;
    options.max_open_files = 64;
    options.paranoid_checks = true;
    options.create_if_missing = true;
    return options;
}

} // namespace dbwrapper_private

CDBWrapper::CDBWrapper(const fs::path& path, size_t nCacheSize, bool fMemory, bool fWipe, bool fObfuscate)
{
    options = dbwrapper_private::GetOptions(nCacheSize);
    readoptions.verify_checksums = true;
    iteroptions.verify_checksums = true;
    // Long scans would otherwise push the blocks used by point reads out of the cache.
    iteroptions.fill_cache = false;
    syncoptions.sync = true;
    // From here on the destructor does not run if we throw: free what we own.
    struct Guard {
        CDBWrapper* p;
        ~Guard()
        {
            if (p) p->Release();
        }
    } guard{this};

    if (fMemory) {
        penv = leveldb::NewMemEnv(leveldb::Env::Default());
        options.env = penv;
    } else {
        // Set before the wipe, so that DestroyDB and Open work in the same environment.
        if (g_disk_env) options.env = g_disk_env;
        if (fWipe) {
            LogPrintf("Wiping LevelDB in %s\n", path.string());
            dbwrapper_private::HandleError(leveldb::DestroyDB(path.string(), options));
        }
        try {
            CreatePrivateDirectories(path);
        } catch (const fs::filesystem_error& e) {
            LogPrintf("%s\n", e.what());
            throw dbwrapper_error("Database I/O error");
        }
        LogPrintf("Opening LevelDB in %s\n", path.string());
    }
    dbwrapper_private::HandleError(leveldb::DB::Open(options, path.string(), &pdb));
    LogPrintf("Opened LevelDB successfully\n");

    // A stored key is read through the zero key, which leaves its bytes as they are.
    obfuscate_key = std::vector<unsigned char>(OBFUSCATE_KEY_NUM_BYTES, '\000');
    const bool fKeyExists = Read(OBFUSCATE_KEY_KEY, obfuscate_key);
    if (!fKeyExists && fObfuscate && IsEmpty()) {
        const std::vector<unsigned char> vchNewKey = CreateObfuscateKey();
        // Written while the zero key is still in force, so the key is stored plain.
        Write(OBFUSCATE_KEY_KEY, vchNewKey);
        obfuscate_key = vchNewKey;
        LogPrintf("Wrote new obfuscate key for %s: %s\n", path.string(), HexStr(obfuscate_key));
    }
    LogPrintf("Using obfuscation key for %s: %s\n", path.string(), HexStr(obfuscate_key));
    // Construction has succeeded, so freeing is now left to the destructor.
    guard.p = nullptr;
}

CDBWrapper::~CDBWrapper()
{
    Release();
}

void CDBWrapper::Release()
{
    // The database goes first because it still uses the filter, the cache and the environment
    // deleted below.
    delete pdb;
    pdb = nullptr;
    delete options.filter_policy;
    options.filter_policy = nullptr;
    delete options.block_cache;
    options.block_cache = nullptr;
    delete penv;
    penv = nullptr;
    options.env = nullptr;
}

// Gives the value as stored, still XORed. Only a missing key yields false; other failures throw.
bool CDBWrapper::ReadRaw(const CDataStream& ssKey, std::string& strValue) const
{
    const leveldb::Slice slKey(ssKey.data(), ssKey.size());
    const leveldb::Status status = pdb->Get(readoptions, slKey, &strValue);
    if (status.ok()) return true;
    if (status.IsNotFound()) return false;
    LogPrintf("LevelDB read failure: %s\n", status.ToString());
    dbwrapper_private::HandleError(status);
    return false; // not reached: HandleError throws for every other status
}

bool CDBWrapper::WriteBatch(CDBBatch& batch, bool fSync)
{
    // With fSync the call waits until the write has reached the disk; without it, a system crash
    // may lose recent writes. Failure is an exception, never a false result.
    dbwrapper_private::HandleError(pdb->Write(fSync ? syncoptions : writeoptions, &batch.batch));
    return true;
}

CDBIterator* CDBWrapper::NewIterator() const
{
    // The snapshot lets ReadRun reopen its iterator and still find the same records. The
    // CDBIterator releases it; the caller owns the CDBIterator.
    const leveldb::Snapshot* psnapshot = pdb->GetSnapshot();
    leveldb::ReadOptions options = iteroptions;
    options.snapshot = psnapshot;
    return new CDBIterator(*this, psnapshot, pdb->NewIterator(options));
}

// Any record counts, the stored XOR key included.
bool CDBWrapper::IsEmpty() const
{
    std::unique_ptr<CDBIterator> it(NewIterator());
    it->SeekToFirst();
    return !it->Valid();
}

void CDBWrapper::Compact()
{
    // Null bounds stand for the whole key range.
    pdb->CompactRange(nullptr, nullptr);
}

std::vector<unsigned char> CDBWrapper::CreateObfuscateKey() const
{
    std::vector<unsigned char> ret(OBFUSCATE_KEY_NUM_BYTES);
    GetRandBytes(ret.data(), OBFUSCATE_KEY_NUM_BYTES);
    return ret;
}

CDBIterator::~CDBIterator()
{
    delete piter;
    parent.pdb->ReleaseSnapshot(psnapshot);
}

void CDBIterator::FillRun(bool fEach)
{
    const std::vector<unsigned char>& vchObfuscateKey = dbwrapper_private::GetObfuscateKey(parent);
    // The byte limit is tested before a record is added, so a run may pass it by its last record.
    // With fEach the status is checked before each record, so nothing from beyond a failure is
    // taken.
    while (vRunRecords.size() < nRunLength && ssRun.size() < RUN_BYTES && piter->Valid() &&
           (!fEach || piter->status().ok())) {
        const leveldb::Slice slKey = piter->key();
        const leveldb::Slice slValue = piter->value();
        // Key and value lie back to back: after a 33-byte key and a 50-byte value, the next record
        // starts at 83. They are copied because the slices do not survive piter->Next().
        vRunRecords.push_back(CRunRecord{ssRun.size(), slKey.size(), slValue.size()});
        ssRun.write(slKey.data(), slKey.size());
        ssRun.write(slValue.data(), slValue.size());
        XorWithKey(ssRun.data() + ssRun.size() - slValue.size(), slValue.size(), vchObfuscateKey);
        piter->Next();
    }
}

void CDBIterator::ReadRun()
{
    ssRun.clear();
    vRunRecords.clear();
    nRunPos = 0;
    FillRun(false);
    // One check after the whole run is enough, as the iterator keeps an earlier failure in its
    // status.
    if (piter->status().ok()) return;

    // LevelDB stepped over a broken block somewhere in the run and keeps the
    // failure in its status, so the run may hold records from past it. A
    // fresh iterator over the same snapshot reads the run again, one record
    // at a time, and stops at the failure: the records before it are handed
    // out, and the move past them throws.
    ssRun.clear();
    vRunRecords.clear();
    leveldb::ReadOptions options = parent.iteroptions;
    options.snapshot = psnapshot;
    delete piter;
    piter = parent.pdb->NewIterator(options);
    if (runFrom == RunFrom::FIRST) {
        piter->SeekToFirst();
    } else {
        piter->Seek(strRunFrom);
        // Seek lands on the last key handed out, which must be skipped; if it lands on a later
        // key, that one is already the next record.
        if (runFrom == RunFrom::AFTER && piter->Valid() && piter->status().ok() && piter->key() == strRunFrom) {
            piter->Next();
        }
    }
    FillRun(true);
    // At the plain end of the data the status is ok, so this returns and the run stays empty.
    if (vRunRecords.empty()) dbwrapper_private::HandleError(piter->status());
}

void CDBIterator::SeekBytes(const CDataStream& ssKey)
{
    piter->Seek(leveldb::Slice(ssKey.data(), ssKey.size()));
    runFrom = RunFrom::AT;
    strRunFrom.assign(ssKey.data(), ssKey.size());
    // A lookup of a single record then copies no more than that one.
    nRunLength = 1;
    ReadRun();
}

void CDBIterator::SeekToFirst()
{
    piter->SeekToFirst();
    runFrom = RunFrom::FIRST;
    nRunLength = 1;
    ReadRun();
}

void CDBIterator::Next()
{
    assert(Valid());
    if (++nRunPos < vRunRecords.size()) return;
    runFrom = RunFrom::AFTER;
    // Saved before ReadRun clears ssRun. piter already stands behind the run, so this key serves
    // only to find the place again after a failure.
    strRunFrom.assign(ssRun.data() + vRunRecords.back().nPos, vRunRecords.back().nKeySize);
    // Runs grow 1, 2, 4, 8 and so on up to RUN_RECORDS, so long walks refill less often.
    nRunLength = std::min(2 * nRunLength, RUN_RECORDS);
    ReadRun();
}
