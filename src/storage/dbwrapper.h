// The typed layer over LevelDB that every key-value database of the node goes
// through: serialized keys and values, values XORed with the database's own
// obfuscation key, atomic batches, ordered iterators, and every LevelDB
// failure other than a missing key turned into a logged dbwrapper_error.
// A wrapper may be used from several threads at once (LevelDB is safe for
// that); a batch or an iterator belongs to one thread at a time.
#ifndef TAVRIN_STORAGE_DBWRAPPER_H
#define TAVRIN_STORAGE_DBWRAPPER_H

#include "base/fs.h"
#include "base/serialize.h"
#include "base/streams.h"
#include "base/clientversion.h"
#include "base/version.h"

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/write_batch.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

// Room reserved up front in the scratch streams. Keys and values are written
// with ::Serialize rather than <<, which would count each one's size first.
static const size_t DBWRAPPER_PREALLOC_KEY_SIZE = 64;
static const size_t DBWRAPPER_PREALLOC_VALUE_SIZE = 1024;

/** A database failure: "Database corrupted", "Database I/O error",
 *  "Database entry missing" or "Unknown database error". */
class dbwrapper_error : public std::runtime_error
{
public:
    explicit dbwrapper_error(const std::string& msg) : std::runtime_error(msg) {}
};

class CDBWrapper;

namespace dbwrapper_private {

/** Nothing for an OK status; otherwise logs the status text and throws the
 *  dbwrapper_error of its kind. */
void HandleError(const leveldb::Status& status);

/** The obfuscation key of `w`: the only way for batches and iterators to it. */
const std::vector<unsigned char>& GetObfuscateKey(const CDBWrapper& w);

/** The options a wrapper with a cache of nCacheSize bytes opens its database
 *  with; the caller owns the block cache and the filter policy in them. */
leveldb::Options GetOptions(size_t nCacheSize);

} // namespace dbwrapper_private

/** Test seam: the LevelDB environment of the databases opened on disk from
 *  now on (one that counts or refuses file operations); null puts back
 *  LevelDB's own. The caller keeps it alive while those databases are open. */
void SetDatabaseEnvironment(leveldb::Env* env);

/** Puts and deletes gathered for one atomic write to one wrapper. */
class CDBBatch
{
    friend class CDBWrapper;

private:
    const CDBWrapper& parent;
    leveldb::WriteBatch batch;
    CDataStream ssKey;
    CDataStream ssValue;

public:
    explicit CDBBatch(const CDBWrapper& parentIn)
        : parent(parentIn), ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION)
    {
    }

    template <typename K, typename V>
    void Write(const K& key, const V& value)
    {
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ::Serialize(ssKey, key);
        ssValue.reserve(DBWRAPPER_PREALLOC_VALUE_SIZE);
        ::Serialize(ssValue, value);
        ssValue.Xor(dbwrapper_private::GetObfuscateKey(parent));
        batch.Put(leveldb::Slice(ssKey.data(), ssKey.size()), leveldb::Slice(ssValue.data(), ssValue.size()));
        ssKey.clear();
        ssValue.clear();
    }

    template <typename K>
    void Erase(const K& key)
    {
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ::Serialize(ssKey, key);
        batch.Delete(leveldb::Slice(ssKey.data(), ssKey.size()));
        ssKey.clear();
    }
};

/** Walks the keys of one wrapper in LevelDB's byte-wise order, over the
 *  database as it was when the iterator was made (a snapshot it holds).
 *  Next and the accessors may only be used while Valid is true.
 *  Records are read from LevelDB in runs: one record after a seek, then runs
 *  twice as long each time up to RUN_RECORDS records or about RUN_BYTES
 *  bytes. A read failure (a corrupt table block, which LevelDB would
 *  otherwise step over) ends a run: every record before it is handed out,
 *  and the seek or move that would reach past it throws dbwrapper_error, as
 *  a walk one record at a time would. No record from past a skipped block is
 *  ever handed out, and a walk that stops before the failure never meets it,
 *  however far it read ahead. LevelDB's status is looked at once per run;
 *  only a run that met a failure is read again, record by record, by a
 *  fresh LevelDB iterator over the same snapshot. */
class CDBIterator
{
private:
    /** Where one record of the run lies in ssRun: its key, then its value. */
    struct CRunRecord
    {
        size_t nPos;
        size_t nKeySize;
        size_t nValueSize;
    };

    static constexpr size_t RUN_RECORDS = 128;
    static constexpr size_t RUN_BYTES = 64 * 1024;

    /** Where the run starts: at the first key, at the first key not below
     *  strRunFrom, or after the key strRunFrom. */
    enum class RunFrom { FIRST, AT, AFTER };

    const CDBWrapper& parent;
    const leveldb::Snapshot* const psnapshot;
    leveldb::Iterator* piter;
    RunFrom runFrom = RunFrom::FIRST;
    std::string strRunFrom;
    /** The keys and plain (unobfuscated) values of the run, back to back;
     *  one storage for the whole walk, wiped when freed. */
    CDataStream ssRun{STREAM_DISK, CLIENT_VERSION};
    std::vector<CRunRecord> vRunRecords;
    /** The current record's place in the run. */
    size_t nRunPos = 0;
    /** The number of records the next run reads. */
    size_t nRunLength = 1;

    /** Replaces the run with the records from where it starts on, up to a
     *  read failure; a failure before the first of them throws
     *  dbwrapper_error. LevelDB stands at the run's start. */
    void ReadRun();
    /** Appends records from LevelDB's position to the run; with fEach, only
     *  while LevelDB has met no read failure. */
    void FillRun(bool fEach);

    const CRunRecord& Current() const
    {
        assert(nRunPos < vRunRecords.size());
        return vRunRecords[nRunPos];
    }
    const char* CurrentKey() const { return ssRun.data() + Current().nPos; }
    const char* CurrentValue() const { return ssRun.data() + Current().nPos + Current().nKeySize; }

    /** Moves LevelDB to the serialized key, and reads the first run from there. */
    void SeekBytes(const CDataStream& ssKey);

public:
    /** Takes ownership of piterIn, which reads psnapshotIn of the parent's
     *  database, and releases the snapshot when destroyed. */
    CDBIterator(const CDBWrapper& parentIn, const leveldb::Snapshot* psnapshotIn, leveldb::Iterator* piterIn)
        : parent(parentIn), psnapshot(psnapshotIn), piter(piterIn)
    {
    }
    ~CDBIterator();

    CDBIterator(const CDBIterator&) = delete;
    CDBIterator& operator=(const CDBIterator&) = delete;

    bool Valid() const { return nRunPos < vRunRecords.size(); }
    void SeekToFirst();
    void Next();

    /** Moves to the first key equal to or above the serialized key. */
    template <typename K>
    void Seek(const K& key)
    {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ::Serialize(ssKey, key);
        SeekBytes(ssKey);
    }

    /** Decodes the current key (keys are not obfuscated); false when it does
     *  not decode, key may then be partly set. */
    template <typename K>
    bool GetKey(K& key) const
    {
        try {
            CSpanReader ssKey(STREAM_DISK, CLIENT_VERSION, CurrentKey(), Current().nKeySize);
            ssKey >> key;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    /** Decodes the current value; false when it does not decode. */
    template <typename V>
    bool GetValue(V& value) const
    {
        try {
            CSpanReader reader(STREAM_DISK, CLIENT_VERSION, CurrentValue(), Current().nValueSize);
            reader >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    /** Whether the current key's bytes sort below bound's (byte-wise, as
     *  the walk goes). */
    bool KeyBelow(const std::string& bound) const
    {
        return leveldb::Slice(CurrentKey(), Current().nKeySize).compare(leveldb::Slice(bound)) < 0;
    }

    /** The stored byte length of the current value. */
    unsigned int GetValueSize() const { return static_cast<unsigned int>(Current().nValueSize); }
};

/** One open LevelDB database. */
class CDBWrapper
{
    friend const std::vector<unsigned char>& dbwrapper_private::GetObfuscateKey(const CDBWrapper& w);
    friend class CDBIterator;

private:
    //! In-memory environment of a database opened in memory, else null.
    leveldb::Env* penv = nullptr;
    leveldb::Options options;
    leveldb::ReadOptions readoptions;
    leveldb::ReadOptions iteroptions;
    leveldb::WriteOptions writeoptions;
    leveldb::WriteOptions syncoptions;
    leveldb::DB* pdb = nullptr;
    //! XORed over every stored value; eight zero bytes leave values plain.
    std::vector<unsigned char> obfuscate_key;

    std::vector<unsigned char> CreateObfuscateKey() const;

    /** Frees the database, filter policy, block cache and environment, in that order. */
    void Release();

    /** Fetches the serialized key; false when absent, throws on failure. */
    bool ReadRaw(const CDataStream& ssKey, std::string& strValue) const;

public:
    /** The reserved key of the obfuscation key: a zero byte and "obfuscate_key". */
    static const std::string OBFUSCATE_KEY_KEY;
    /** Length of a newly made obfuscation key. */
    static const unsigned int OBFUSCATE_KEY_NUM_BYTES;

    /** Opens (fWipe: first destroys) the database at path, or throws
     *  dbwrapper_error. fMemory keeps it in memory and ignores path and fWipe.
     *  fObfuscate gives a database created empty its own random key. */
    CDBWrapper(const fs::path& path, size_t nCacheSize, bool fMemory = false, bool fWipe = false, bool fObfuscate = false);
    ~CDBWrapper();

    CDBWrapper(const CDBWrapper&) = delete;
    CDBWrapper& operator=(const CDBWrapper&) = delete;

    /** True when key is present and its value decodes into value (which may be
     *  partly overwritten otherwise). */
    template <typename K, typename V>
    bool Read(const K& key, V& value) const
    {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ::Serialize(ssKey, key);
        std::string strValue;
        if (!ReadRaw(ssKey, strValue)) return false;
        try {
            CDataStream ssValue(strValue.data(), strValue.data() + strValue.size(), STREAM_DISK, CLIENT_VERSION);
            ssValue.Xor(obfuscate_key);
            ssValue >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    template <typename K, typename V>
    bool Write(const K& key, const V& value, bool fSync = false)
    {
        CDBBatch batch(*this);
        batch.Write(key, value);
        return WriteBatch(batch, fSync);
    }

    /** Whether key is present, whatever its value. */
    template <typename K>
    bool Exists(const K& key) const
    {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ::Serialize(ssKey, key);
        std::string strValue;
        return ReadRaw(ssKey, strValue);
    }

    /** Erasing an absent key succeeds. */
    template <typename K>
    bool Erase(const K& key, bool fSync = false)
    {
        CDBBatch batch(*this);
        batch.Erase(key);
        return WriteBatch(batch, fSync);
    }

    /** Commits batch in one atomic write; true, or throws dbwrapper_error. */
    bool WriteBatch(CDBBatch& batch, bool fSync = false);

    /** LevelDB's estimate of the bytes on disk of the keys from begin up to
     *  (not including) end; keys still only in the write-ahead log count for
     *  nothing. */
    template <typename K>
    uint64_t EstimateSize(const K& begin, const K& end) const
    {
        CDataStream ssBegin(STREAM_DISK, CLIENT_VERSION);
        CDataStream ssEnd(STREAM_DISK, CLIENT_VERSION);
        ::Serialize(ssBegin, begin);
        ::Serialize(ssEnd, end);
        const leveldb::Range range(leveldb::Slice(ssBegin.data(), ssBegin.size()),
                                   leveldb::Slice(ssEnd.data(), ssEnd.size()));
        uint64_t nSize = 0;
        pdb->GetApproximateSizes(&range, 1, &nSize);
        return nSize;
    }

    /** A new iterator, owned by the caller; it does not fill the block cache. */
    CDBIterator* NewIterator() const;

    /** Whether the database holds no key at all (the obfuscation key counts). */
    bool IsEmpty() const;

    /** Merges everything written, the write-ahead log's keys included, into
     *  the sorted levels, so that the next open of the files has no pile of
     *  young tables to merge. */
    void Compact();
};

#endif
