/*
 * Moves the fee estimator's statistics between memory and a stream in layers: the pool writes a
 * required version and its own client version, the estimator adds the last block height, and the
 * statistics add the decay, bounds and averages. Reading must follow the same order, because the
 * fields are told apart only by position. The inner layers report failure by throwing, and the
 * pool turns that into a log line and a false result. LoadFeeEstimates and SaveFeeEstimates wrap
 * this in the opening and replacing of the actual file.
 */
#include "mempool/fees.h"
#include "mempool/fees_file.h"
#include "mempool/txmempool.h"

#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"

#include <cstdio>
#include <stdexcept>

namespace {

/** The oldest client version that can read the file this one writes. */
const int FEE_ESTIMATES_VERSION_REQUIRED = 139900;

/** The most confirmation targets a file may keep: one week of blocks. */
const size_t MAX_FILE_CONFIRMS = 1008;

/** The most fee-rate buckets a file may keep. */
const size_t MAX_FILE_BUCKETS = 1000;

} // namespace

// The order of these fields is the file format, so a change here needs the same change in Read.
// Waiting transactions and the current block's counts are left out: only the decayed history
// survives a restart.
void TxConfirmStats::Write(CAutoFile& fileout) const
{
    fileout << decayFactor;
    fileout << bucketBounds;
    fileout << feeRateSumAverage;
    fileout << txCountAverage;
    fileout << confirmedAverage;
}

void TxConfirmStats::Read(CAutoFile& filein)
{
    // Everything is read and checked before anything changes.
    double fileDecay;
    filein >> fileDecay;
    // Written as a negated range so that a NaN is refused too: every comparison with NaN is false.
    if (!(fileDecay > 0 && fileDecay < 1)) {
        throw std::runtime_error("Corrupt estimates file. Decay must be between 0 and 1 (non-inclusive)");
    }
    std::vector<double> fileBuckets;
    filein >> fileBuckets;
    const size_t numBuckets = fileBuckets.size();
    // Together with the limit on targets below, this caps each table resized later at 1008 rows of
    // 1000 cells.
    if (numBuckets <= 1 || numBuckets > MAX_FILE_BUCKETS) {
        throw std::runtime_error("Corrupt estimates file. Must have between 2 and 1000 feerate buckets");
    }
    std::vector<double> fileFeeRateSum;
    filein >> fileFeeRateSum;
    if (fileFeeRateSum.size() != numBuckets) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in feerate average bucket count");
    }
    std::vector<double> fileTxCount;
    filein >> fileTxCount;
    if (fileTxCount.size() != numBuckets) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in tx count bucket count");
    }
    std::vector<std::vector<double>> fileConfirmed;
    filein >> fileConfirmed;
    const size_t maxConfirms = fileConfirmed.size();
    if (maxConfirms <= 0 || maxConfirms > MAX_FILE_CONFIRMS) {
        throw std::runtime_error("Corrupt estimates file.  Must maintain estimates for between 1 and 1008 (one week) confirms");
    }
    // One bucket index is used across all tables, so a single row of another width would lead to
    // reads outside it.
    for (const std::vector<double>& row : fileConfirmed) {
        if (row.size() != numBuckets) {
            throw std::runtime_error("Corrupt estimates file. Mismatch in feerate conf average bucket count");
        }
    }

    // No check follows from here on. The sizes were saved in numBuckets and maxConfirms because
    // the file vectors are moved from.
    decayFactor = fileDecay;
    bucketBounds = std::move(fileBuckets);
    feeRateSumAverage = std::move(fileFeeRateSum);
    confirmedAverage = std::move(fileConfirmed);
    txCountAverage = std::move(fileTxCount);
    // Bounds of the former layout must go, or fee rates would still be looked up by them. With
    // file bounds 1000, 1100 and 1100 the rebuilt map holds 1000 -> 0 and 1100 -> 2.
    boundIndex.clear();

    // Counts that are not in the file keep what they hold; new cells start at zero.
    blockConfirmed.resize(maxConfirms);
    for (std::vector<int>& row : blockConfirmed) row.resize(numBuckets);
    blockTxCount.resize(numBuckets);
    blockFeeRateSum.resize(numBuckets);
    pendingByEntryBlock.resize(maxConfirms);
    for (std::vector<int>& row : pendingByEntryBlock) row.resize(numBuckets);
    pendingOld.resize(numBuckets);

    // Of two equal bounds the later one names the bucket.
    for (unsigned int i = 0; i < numBuckets; i++) boundIndex[bucketBounds[i]] = i;
    // The file may hold averages in any bucket, and a bucket outside the live list would never be
    // decayed.
    MarkAllLive();

    LogPrint("estimatefee", "Reading estimates: %u buckets counting confirms up to %u blocks\n", numBuckets, maxConfirms);
}

void CBlockPolicyEstimator::Write(CAutoFile& fileout) const
{
    fileout << lastBlockHeight;
    confirmStats.Write(fileout);
}

void CBlockPolicyEstimator::Read(CAutoFile& filein, int /* nFileVersion */)
{
    // Tracked transactions name buckets of the statistics in use, which the
    // file's could not keep; start-up reads before anything is tracked.
    if (!pendingTxs.empty()) {
        throw std::runtime_error("Estimates file read while transactions are tracked");
    }
    int nFileBestSeenHeight;
    filein >> nFileBestSeenHeight;
    confirmStats.Read(filein);
    // Height and flag are set only after the statistics were accepted, so a throw above leaves
    // both as they were. The flag lets processBlock take the next block even when its height is
    // lower than the file's.
    lastBlockHeight = static_cast<unsigned int>(nFileBestSeenHeight);
    fHeightFromFile = true;
}

bool CTxMemPool::WriteFeeEstimates(CAutoFile& fileout) const
{
    try {
        LOCK(cs);
        // The required version comes first so that a client too old for the layout can stop before
        // reading any of it.
        fileout << FEE_ESTIMATES_VERSION_REQUIRED;
        fileout << CLIENT_VERSION;
        pFeeEstimator->Write(fileout);
    } catch (const std::exception&) {
        LogPrintf("CTxMemPool::WriteFeeEstimates(): unable to write policy estimator data (non-fatal)\n");
        return false;
    }
    return true;
}

bool CTxMemPool::ReadFeeEstimates(CAutoFile& filein)
{
    try {
        int nVersionRequired, nVersionThatWrote;
        filein >> nVersionRequired >> nVersionThatWrote;
        if (nVersionRequired > CLIENT_VERSION) {
            return error("CTxMemPool::ReadFeeEstimates(): up-version (%d) fee estimate file", nVersionRequired);
        }
        // The two versions touch no pool state, so the lock is held only while the estimator is
        // read.
        LOCK(cs);
        pFeeEstimator->Read(filein, nVersionThatWrote);
    } catch (const std::exception&) {
        LogPrintf("CTxMemPool::ReadFeeEstimates(): unable to read policy estimator data (non-fatal)\n");
        return false;
    }
    return true;
}

fs::path GetFeeEstimatesPath()
{
    return GetDataDir() / FEE_ESTIMATES_FILENAME;
}

bool LoadFeeEstimates(CTxMemPool& pool)
{
    FILE* file = std::fopen(GetFeeEstimatesPath().c_str(), "rb");
    if (!file) return false;
    CAutoFile filein(file, STREAM_DISK, CLIENT_VERSION);
    return pool.ReadFeeEstimates(filein);
}

bool SaveFeeEstimates(const CTxMemPool& pool)
{
    const fs::path path = GetFeeEstimatesPath();
    // Set by the callback, so it stays false when writing never began. A failure inside
    // WriteFeeEstimates logs its own line and is not reported a second time.
    bool fOpened = false;
    const bool fWritten = ReplaceFileAtomically(path, STREAM_DISK, CLIENT_VERSION, [&](CAutoFile& fileout) {
        fOpened = true;
        return pool.WriteFeeEstimates(fileout);
    });
    // The line names the shutdown step this serves, as the node has always logged it.
    if (!fOpened) LogPrintf("%s: Failed to write fee estimates to %s\n", "Shutdown", path.string());
    return fWritten;
}
