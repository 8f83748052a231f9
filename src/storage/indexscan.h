// The walk of a block tree database's index records (a prefix character and a
// block hash) for the index loaders. Records are decoded, hashed and checked
// on up to nThreads threads, the caller's among them, each walking slices of
// the key range with an iterator of its own; they reach the caller's thread
// in key order, exactly as one walk from the first record would meet them.
// Only the caller's thread applies records and meets interruption points; the
// scan's own threads are joined before it returns or throws.
#ifndef TAVRIN_STORAGE_INDEXSCAN_H
#define TAVRIN_STORAGE_INDEXSCAN_H

#include "storage/dbwrapper.h"
#include "types/uint256.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

/** How a walk of the index records ended. DONE: at the end of the database or
 *  at the first key that is not a record's; otherwise at the first record, in
 *  key order, that does not decode (BAD_VALUE) or fails its check
 *  (BAD_CHECK: hash is its header's). */
struct CIndexScanEnd {
    enum Kind { DONE, BAD_VALUE, BAD_CHECK };
    Kind kind = DONE;
    uint256 hash;
};

namespace indexscan {

/** Slices the key range is cut into for nThreads threads: enough for the
 *  threads to share the work evenly while the caller applies, few enough
 *  that each costs one seek among many records. */
inline int SliceCount(int nThreads)
{
    return std::min(256, 16 * std::max(1, nThreads));
}

/** The key of prefix and the hash whose first stored byte is chFirst, the
 *  others zero: the first key of a slice. */
inline std::pair<char, uint256> SliceKey(char chPrefix, int nFirst)
{
    uint256 hash;
    *hash.begin() = static_cast<unsigned char>(nFirst);
    return std::make_pair(chPrefix, hash);
}

/** The stored bytes of a key. */
inline std::string KeyBytes(const std::pair<char, uint256>& key)
{
    std::string strKey(1, key.first);
    strKey.append(key.second.begin(), key.second.end());
    return strKey;
}

/** Records a chunk of decoded records has room for: some 8 KiB of them. */
template <typename Record>
constexpr size_t ChunkRecords()
{
    return std::max<size_t>(1, (size_t{8} << 10) / sizeof(Record));
}

} // namespace indexscan

/**
 * Walks the records of db from the key of chPrefix and 32 zero bytes while
 * keys decode as chPrefix and a hash. Each value is decoded as a Disk and
 * hashed (Disk::GetBlockHash); check(hash, disk) -> bool, called on any of
 * the threads and so free of shared state, accepts it. apply(hash, disk) is
 * called on the caller's thread for every record before the walk's end, in
 * key order, each after an interruption point. A database failure met at some
 * record is rethrown after the records before it were applied. Holds at most
 * the decoded records of the database besides the applied ones.
 */
template <typename Disk, typename Check, typename Apply>
CIndexScanEnd ScanIndexRecords(const CDBWrapper& db, char chPrefix, int nThreads, const Check& check,
                               const Apply& apply)
{
    struct Record {
        uint256 hash;
        Disk disk;
    };
    enum class End { BOUND, STOP, BAD_VALUE, BAD_CHECK, FAILURE };
    struct Slice {
        std::pair<char, uint256> keyBegin;
        std::string strEnd; // the next slice's first key; empty for the last slice
        // Records decoded ahead of the caller, in chunks of fixed room: a
        // full chunk is never moved, as one growing vector's records were.
        std::vector<std::vector<Record>> vChunks;
        End end = End::STOP;
        uint256 hashBad;
        std::exception_ptr failure;
        bool fDone = false; // guarded by mutex
    };

    const int nSlices = indexscan::SliceCount(nThreads);
    std::vector<Slice> vSlices(nSlices);
    for (int i = 0; i < nSlices; i++) {
        vSlices[i].keyBegin = indexscan::SliceKey(chPrefix, 256 * i / nSlices);
        if (i + 1 < nSlices)
            vSlices[i].strEnd = indexscan::KeyBytes(indexscan::SliceKey(chPrefix, 256 * (i + 1) / nSlices));
    }

    std::mutex mutex;
    std::condition_variable cvDone;
    std::atomic<int> nNextSlice{0};
    std::atomic<bool> fAbandon{false};

    // Applies one record on the caller's thread.
    const auto applyRecord = [&apply](const uint256& hash, const Disk& disk) {
        boost::this_thread::interruption_point();
        apply(hash, disk);
    };

    // Scans a slice; fApplyHere (the caller's thread at this very slice, all
    // before it applied) applies each record as it is checked instead of
    // holding it. An exception from apply ends the slice as a failure would,
    // after the records before it, and is rethrown as the failure is.
    const auto scan = [&](Slice& slice, bool fApplyHere) {
        try {
            std::unique_ptr<CDBIterator> pcursor(db.NewIterator());
            pcursor->Seek(slice.keyBegin);
            while (true) {
                if (!pcursor->Valid() || fAbandon) {
                    slice.end = End::STOP;
                    break;
                }
                if (!slice.strEnd.empty() && !pcursor->KeyBelow(slice.strEnd)) {
                    slice.end = End::BOUND;
                    break;
                }
                std::pair<char, uint256> key;
                if (!pcursor->GetKey(key) || key.first != chPrefix) {
                    slice.end = End::STOP;
                    break;
                }
                Record record;
                if (!pcursor->GetValue(record.disk)) {
                    slice.end = End::BAD_VALUE;
                    break;
                }
                record.hash = record.disk.GetBlockHash();
                if (!check(record.hash, record.disk)) {
                    slice.end = End::BAD_CHECK;
                    slice.hashBad = record.hash;
                    break;
                }
                if (fApplyHere) {
                    applyRecord(record.hash, record.disk);
                } else {
                    if (slice.vChunks.empty() || slice.vChunks.back().size() == indexscan::ChunkRecords<Record>()) {
                        slice.vChunks.emplace_back();
                        slice.vChunks.back().reserve(indexscan::ChunkRecords<Record>());
                    }
                    slice.vChunks.back().push_back(std::move(record));
                }
                pcursor->Next();
            }
        } catch (...) {
            slice.end = End::FAILURE;
            slice.failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            slice.fDone = true;
        }
        cvDone.notify_all();
    };

    // Declared after everything the threads use, so that it is destroyed first.
    struct Threads {
        std::atomic<bool>& fAbandon;
        std::vector<std::thread> vThreads;
        ~Threads()
        {
            fAbandon = true;
            for (std::thread& thread : vThreads) thread.join();
        }
    } threads{fAbandon, {}};
    for (int n = 1; n < std::min(nThreads, nSlices); n++) {
        try {
            threads.vThreads.emplace_back([&] {
                for (int i = nNextSlice++; i < nSlices && !fAbandon; i = nNextSlice++) scan(vSlices[i], false);
            });
        } catch (const std::system_error&) {
            break; // fewer helpers: the caller's thread scans what they leave
        }
    }

    for (int iSlice = 0; iSlice < nSlices; iSlice++) {
        Slice& slice = vSlices[iSlice];
        // Scan the next unclaimed slice while this one is not ready.
        while (true) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (slice.fDone) break;
            }
            const int i = nNextSlice++;
            if (i < nSlices) {
                scan(vSlices[i], i == iSlice);
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex);
            cvDone.wait(lock, [&] { return slice.fDone; });
        }

        for (std::vector<Record>& vChunk : slice.vChunks) {
            for (const Record& record : vChunk) applyRecord(record.hash, record.disk);
            std::vector<Record>().swap(vChunk);
        }
        std::vector<std::vector<Record>>().swap(slice.vChunks);

        switch (slice.end) {
        case End::BOUND:
            break;
        case End::STOP:
            return CIndexScanEnd();
        case End::BAD_VALUE:
            boost::this_thread::interruption_point();
            return CIndexScanEnd{CIndexScanEnd::BAD_VALUE, uint256()};
        case End::BAD_CHECK:
            boost::this_thread::interruption_point();
            return CIndexScanEnd{CIndexScanEnd::BAD_CHECK, slice.hashBad};
        case End::FAILURE:
            std::rethrow_exception(slice.failure);
        }
    }
    return CIndexScanEnd(); // the last slice has no bound
}

#endif
