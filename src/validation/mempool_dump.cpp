// The saved memory pool "mempool.dat": written at shutdown, replacing the old
// file only once the new content is complete on disk, and read back at
// start-up through memory-pool acceptance with each entry's time and fee
// delta. Both routines take cs_main and the pool's lock only briefly, so
// other threads run between records.
#include "validation/validation.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"

#include <cstdio>
#include <map>

namespace {

// Must change whenever the record layout does, since the loader gives up on a file with another
// number.
const uint64_t MEMPOOL_DUMP_VERSION = 1;

} // namespace

// Returns true only when the whole file was read. Transactions accepted before a read error or a
// shutdown request stay in the pool.
bool LoadMempool()
{
    const int64_t nExpiryTimeout = GetArg("-mempoolexpiry", DEFAULT_MEMPOOL_EXPIRY) * 60 * 60;
    FILE* filestr = std::fopen((GetDataDir() / MEMPOOL_FILENAME).string().c_str(), "rb");
    // Owns the handle from here on and closes it on each way out; a failed fopen shows up as a
    // closed file.
    CAutoFile file(filestr, STREAM_DISK, CLIENT_VERSION);
    if (file.IsClosed()) {
        LogPrintf("Failed to open mempool file from disk. Continuing anyway.\n");
        return false;
    }

    int64_t count = 0;
    int64_t skipped = 0;
    int64_t failed = 0;
    const int64_t nNow = GetTime();

    try {
        uint64_t version;
        file >> version;
        if (version != MEMPOOL_DUMP_VERSION) return false;
        uint64_t num;
        file >> num;
        while (num--) {
            SharedTransaction tx;
            int64_t nTime;
            int64_t nFeeDelta;
            file >> tx;
            file >> nTime;
            file >> nFeeDelta;

            // Applied before acceptance, so that the fee tests there already count the adjustment.
            if (nFeeDelta != 0) mempool.PrioritiseTransaction(tx->GetHash(), nFeeDelta);
            CValidationState state;
            // With a timeout of 500, an entry from time 1000 is still tried at 1499 and skipped at
            // 1500.
            if (nTime + nExpiryTimeout > nNow) {
                // Taken anew for each record, to let other threads in during a long import.
                LOCK(cs_main);
                AcceptToMemoryPoolWithTime(mempool, state, tx, true, nullptr, nTime);
                if (state.IsValid()) {
                    ++count;
                } else {
                    ++failed;
                }
            } else {
                ++skipped;
            }
            if (ShutdownRequested()) return false;
        }
        // These are the adjustments for transactions that had no record of their own in the file.
        std::map<uint256, CAmount> mapDeltas;
        file >> mapDeltas;

        for (const auto& i : mapDeltas) mempool.PrioritiseTransaction(i.first, i.second);
    } catch (const std::exception& e) {
        LogPrintf("Failed to deserialize mempool data on disk: %s. Continuing anyway.\n", e.what());
        return false;
    }

    LogPrintf("Imported mempool transactions from disk: %i successes, %i failed, %i expired\n", count, failed, skipped);
    return true;
}

// Copies what it needs under the lock and writes afterwards, so slow disk work does not block the
// pool.
void DumpMempool()
{
    const int64_t start = GetTimeMicros();

    std::map<uint256, CAmount> mapDeltas;
    std::vector<TxMempoolInfo> vinfo;
    {
        LOCK(mempool.cs);
        for (const auto& i : mempool.mapDeltas) mapDeltas[i.first] = i.second;
        vinfo = mempool.infoAll();
    }

    const int64_t mid = GetTimeMicros();

    try {
        const bool fWritten = ReplaceFileAtomically(
            GetDataDir() / MEMPOOL_FILENAME, STREAM_DISK, CLIENT_VERSION,
            [&](CAutoFile& file) {
                file << MEMPOOL_DUMP_VERSION;
                file << static_cast<uint64_t>(vinfo.size());
                for (const TxMempoolInfo& i : vinfo) {
                    // The order of transaction, time and adjustment must match the reads in
                    // LoadMempool, as the file carries no field names.
                    file << *(i.sharedTx);
                    file << i.nEntryTime;
                    file << i.nFeeAdjustment;
                    // This adjustment is already in the record. Left in the map, it would be
                    // written twice and applied twice on loading, turning 500 into 1000.
                    mapDeltas.erase(i.sharedTx->GetHash());
                }
                LogPrintf("DumpMempool vinfo.size(%lu) mapDeltas.size(%lu) OK!\n", vinfo.size(), mapDeltas.size());
                file << mapDeltas;
                return true;
            },
            true);
        // A false result and an exception are both only logged: a lost dump costs the saved pool
        // and must not stop the shutdown.
        if (!fWritten) {
            LogPrintf("Failed to dump mempool: %s. Continuing anyway.\n", "the new file did not reach its place");
            return;
        }
        const int64_t last = GetTimeMicros();
        LogPrintf("Dumped mempool: %gs to copy, %gs to dump\n", (mid - start) * 0.000001, (last - mid) * 0.000001);
    } catch (const std::exception& e) {
        LogPrintf("Failed to dump mempool: %s. Continuing anyway.\n", e.what());
    }
}
