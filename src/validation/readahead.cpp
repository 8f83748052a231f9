#include "validation/readahead.h"

#include "base/clientversion.h"
#include "base/serialize.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "validation/layouts.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <pthread.h>

bool fBlockReadAhead = true;

namespace {

/** A sleeping helper starts a run of reads when this many blocks wait to be
 *  read, or when fewer than this many are ready (half the window either way):
 *  each wake-up costs the activation a system call, and each run a look at
 *  the paths of its files. */
const size_t READ_AHEAD_RUN = 32;

/** A run takes at most READ_AHEAD_RUN queued blocks whose records follow
 *  one another in one file, read with one read from the first one's data to
 *  RUN_TAIL_BYTES past the last one's, and no more than RUN_SPAN_BYTES: a
 *  record is a few hundred bytes, so a run is a read of a few pages, cheap to
 *  copy and far less than a system call per block; a larger last block, or
 *  one beyond a gap, is read alone. */
const size_t RUN_SPAN_BYTES = size_t{1} << 20;
const size_t RUN_TAIL_BYTES = 4096;
/** Blocks decoded in a run are handed over this many at a time (one lock
 *  round for them all), or at once when the activation waits for one. */
const size_t HANDOVER_BLOCKS = 8;

template <typename Block>
bool ReadAheadAs(const CDiskBlockPos& pos, const uint256& hash, const unsigned char* pData, size_t nAtHand,
                 const Consensus::Params& consensus, SharedAnyBlock& block, size_t& nBytes, bool& fAlone)
{
    auto p = std::make_shared<Block>();
    fAlone = !pData || !DecodeBlockSilently(*p, pData, nAtHand, hash, consensus, nBytes);
    if (fAlone) {
        // Not wholly among the bytes at hand, or not the block there: read as
        // the activation would read it, so that the result never depends on the run.
        if (!ReadBlockFromDiskSilently(*p, pos, hash, consensus)) return false;
        nBytes = ::GetSerializeSize(*p, STREAM_DISK, CLIENT_VERSION);
    }
    // The checks that need nothing but the block, made here as ConnectBlock
    // would make them: a block that passes is marked so, and ConnectBlock
    // skips them; one that fails is checked there again, which gives the verdict.
    CValidationState state;
    CheckBlock(*p, hash, state, consensus, true, true);
    block = std::shared_ptr<const Block>(std::move(p));
    return true;
}

} // namespace

bool CBlockReadAhead::Shared::HasWork() const
{
    return !queue.empty() && nReadyBytes < READ_AHEAD_BYTES &&
           (queue.size() >= READ_AHEAD_RUN || nHeldBlocks < READ_AHEAD_RUN);
}

CBlockReadAhead::CBlockReadAhead(const Consensus::Params& consensusIn) : consensus(consensusIn) {}

CBlockReadAhead::~CBlockReadAhead()
{
    if (!helper.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->fStop = true;
    }
    shared->cond.notify_all();
    helper.join();
}

void CBlockReadAhead::Follow(const CBlockIndex* pindexTarget, CBlockIndex* const* ppathFromTip, int nTipHeight,
                             int nPathTop)
{
    if (!helper.joinable()) {
        if (fCannotStart || pindexTarget->nHeight - nTipHeight <= READ_AHEAD_MIN_BLOCKS) return;
        try {
            shared.reset(new Shared);
            helper = std::thread(&CBlockReadAhead::Run, std::ref(*shared), std::cref(consensus));
            // Named from here: it bears its name from the start, whenever it first runs.
            ::pthread_setname_np(helper.native_handle(), "tavrin-readahd");
        } catch (const std::exception&) {
            // No helper: the activation reads every block itself.
            shared.reset();
            fCannotStart = true;
            return;
        }
    }

    // The same way, with a run or more still queued above the tip: nothing
    // to add yet, and no lock taken.
    if (pindexTarget == pindexFollowed && nQueuedTop - nTipHeight >= static_cast<int>(READ_AHEAD_RUN) &&
        pindexTarget->GetBlockHash() == hashFollowed)
        return;
    const int nTop = std::min(nPathTop, nTipHeight + READ_AHEAD_BLOCKS);
    bool fWake;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (pindexTarget != pindexFollowed || pindexTarget->GetBlockHash() != hashFollowed) {
            // Another way: what was read or queued for the old one goes, and so does what is being read.
            shared->queue.clear();
            shared->ready.clear();
            vTaken.clear();
            nTakenNext = 0;
            nUsedBlocks = nUsedBytes = 0;
            shared->nHeldBlocks = 0;
            shared->nReadyBytes = 0;
            ++shared->nGeneration;
            // Nothing of the run under way is for this way: no waiting for it.
            shared->nRunNext = shared->nRunTop = -1;
            pindexFollowed = pindexTarget;
            hashFollowed = pindexTarget->GetBlockHash();
            nQueuedTop = -1;
        }
        for (int h = std::max(nQueuedTop, nTipHeight) + 1; h <= nTop; ++h) {
            const CBlockIndex* pindex = ppathFromTip[h - nTipHeight];
            shared->queue.push_back(Job{pindex->GetBlockHash(), pindex->GetBlockPos(), h});
        }
        nQueuedTop = std::max(nQueuedTop, nTop);
        SettleUsed();
        fWake = shared->fHelperWaits && shared->HasWork();
    }
    if (fWake) shared->cond.notify_all();
}

void CBlockReadAhead::SettleUsed()
{
    shared->nHeldBlocks -= nUsedBlocks;
    shared->nReadyBytes -= nUsedBytes;
    nUsedBlocks = nUsedBytes = 0;
}

SharedAnyBlock CBlockReadAhead::Take(const CBlockIndex* pindex)
{
    SharedAnyBlock block(std::shared_ptr<const CBlock>(nullptr));
    if (!shared) return block;
    const int nHeight = pindex->nHeight;
    // Used, or dropped: a block read for a lower height goes at once.
    const auto next = [this]() {
        Ready& ready = vTaken[nTakenNext++];
        nUsedBlocks++;
        nUsedBytes += ready.nBytes;
        ready.block = SharedAnyBlock();
    };
    while (nTakenNext < vTaken.size() && vTaken[nTakenNext].job.nHeight < nHeight) next();
    // The helper hands blocks over in height order: with one above this
    // height already taken out, this one's turn is over, and no lock is needed.
    if (nTakenNext == vTaken.size()) {
        vTaken.clear();
        nTakenNext = 0;
        bool fWake;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            // The helper's run holds this very block: waiting costs less than reading it again.
            if (shared->nRunNext >= 0 && shared->nRunNext <= nHeight && nHeight <= shared->nRunTop) {
                shared->nTakerWaitsFor.store(nHeight, std::memory_order_relaxed);
                do {
                    shared->cond.wait(lock);
                } while (shared->nRunNext >= 0 && shared->nRunNext <= nHeight && nHeight <= shared->nRunTop);
                shared->nTakerWaitsFor.store(-1, std::memory_order_relaxed);
            }
            vTaken.swap(shared->ready);
            const auto itAbove = std::find_if(shared->queue.begin(), shared->queue.end(),
                                              [nHeight](const Job& job) { return job.nHeight > nHeight; });
            shared->queue.erase(shared->queue.begin(), itAbove);
            SettleUsed();
            fWake = shared->fHelperWaits && shared->HasWork();
        }
        if (fWake) shared->cond.notify_all();
        while (nTakenNext < vTaken.size() && vTaken[nTakenNext].job.nHeight < nHeight) next();
    }
    if (nTakenNext < vTaken.size() && vTaken[nTakenNext].job.nHeight == nHeight) {
        Ready& ready = vTaken[nTakenNext];
        // The entry may have moved its block since it was queued: only its present place counts.
        if (ready.job.hash == pindex->GetBlockHash() && ready.job.pos == pindex->GetBlockPos())
            block = std::move(ready.block);
        next();
    }
    return block;
}

void CBlockReadAhead::Dispose(std::vector<std::pair<CBlockIndex*, SharedAnyBlock>>& vConnected)
{
    if (!shared) return;
    for (auto& connected : vConnected) vDoneHere.push_back(std::move(connected.second));
    // Handed over a run at a time: one lock for many blocks.
    if (vDoneHere.size() < READ_AHEAD_RUN) return;
    std::lock_guard<std::mutex> lock(shared->mutex);
    for (SharedAnyBlock& block : vDoneHere) shared->vDone.push_back(std::move(block));
    vDoneHere.clear();
}

void CBlockReadAhead::WaitUntilRead()
{
    if (!shared) return;
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->nTakerWaitsFor.store(std::numeric_limits<int>::max(), std::memory_order_relaxed);
    while (!shared->fStop && !(shared->fHelperWaits && !shared->HasWork())) shared->cond.wait(lock);
    shared->nTakerWaitsFor.store(-1, std::memory_order_relaxed);
}

void CBlockReadAhead::Run(Shared& shared, const Consensus::Params& consensus)
{
    std::vector<Job> vRun;
    Span span;
    std::unique_lock<std::mutex> lock(shared.mutex);
    // Lets go of the blocks the activation is done with, outside the lock.
    const auto letGo = [&shared, &lock]() {
        if (shared.vDone.empty()) return;
        std::vector<SharedAnyBlock> vDone;
        vDone.swap(shared.vDone);
        lock.unlock();
        vDone.clear();
        lock.lock();
    };
    while (true) {
        letGo();
        while (!shared.fStop && !shared.HasWork()) {
            shared.fHelperWaits = true;
            if (shared.nTakerWaitsFor.load(std::memory_order_relaxed) >= 0) shared.cond.notify_all();
            shared.cond.wait(lock);
        }
        shared.fHelperWaits = false;
        if (shared.fStop) return;

        lock.unlock();
        {
            // Runs of reads in one scope, whose descriptors it lets go when they end.
            const CBlockFileScope blockFiles;
            lock.lock();
            while (!shared.fStop && !shared.queue.empty() && shared.nReadyBytes < READ_AHEAD_BYTES) {
                letGo();
                if (shared.fStop || shared.queue.empty()) break;
                TakeRun(shared, vRun);
                const uint64_t nGeneration = shared.nGeneration;
                lock.unlock();
                ReadRun(shared, vRun, nGeneration, consensus, span);
                lock.lock();
            }
            lock.unlock();
        }
        lock.lock();
    }
}

void CBlockReadAhead::TakeRun(Shared& shared, std::vector<Job>& vRun)
{
    vRun.clear();
    const Job& first = shared.queue.front();
    for (const Job& job : shared.queue) {
        if (vRun.size() == READ_AHEAD_RUN) break;
        if (!vRun.empty() && (job.pos.nFile != first.pos.nFile || job.pos.nPos <= vRun.back().pos.nPos ||
                              job.pos.nPos - first.pos.nPos > RUN_SPAN_BYTES - RUN_TAIL_BYTES))
            break;
        vRun.push_back(job);
    }
    shared.queue.erase(shared.queue.begin(), shared.queue.begin() + vRun.size());
    // Queued heights follow one another, and so do the run's.
    shared.nRunNext = vRun.front().nHeight;
    shared.nRunTop = vRun.back().nHeight;
}

void CBlockReadAhead::ReadRun(Shared& shared, const std::vector<Job>& vRun, uint64_t nGeneration,
                              const Consensus::Params& consensus, Span& span)
{
    const CDiskBlockPos& posFirst = vRun.front().pos;
    const size_t nWant = vRun.back().pos.nPos - posFirst.nPos + RUN_TAIL_BYTES;
    span.nRead = 0;
    try {
        if (span.nCapacity < nWant) {
            span.data.reset();
            span.nCapacity = 0;
            span.data.reset(new unsigned char[nWant]);
            span.nCapacity = nWant;
        }
        // Unreadable: every block is read alone, and meets the same failure.
        const ssize_t nRead = ReadBlockFileSpan(posFirst, span.data.get(), nWant);
        if (nRead > 0) span.nRead = static_cast<size_t>(nRead);
    } catch (const std::exception&) {
        // No room for the bytes: every block is read alone.
    }

    std::vector<Ready> vGroup;
    vGroup.reserve(HANDOVER_BLOCKS);
    for (size_t i = 0; i < vRun.size(); ++i) {
        const Job& job = vRun[i];
        const size_t nOffset = job.pos.nPos - posFirst.nPos;
        SharedAnyBlock block;
        size_t nBytes = 0;
        bool fAlone = false;
        const bool fRead = ReadBlock(job, nOffset < span.nRead ? span.data.get() + nOffset : nullptr,
                                     nOffset < span.nRead ? span.nRead - nOffset : 0, consensus, block, nBytes, fAlone);
        if (fRead) vGroup.push_back(Ready{job, std::move(block), nBytes});

        // Handed over when the group is full, at the run's end, after a block
        // read alone (which may be large: the window's bound is looked at),
        // and at once when the activation waits for one of the run so far.
        const bool fLast = i + 1 == vRun.size();
        const int nWaitsFor = shared.nTakerWaitsFor.load(std::memory_order_relaxed);
        if (!fLast && !fAlone && vGroup.size() < HANDOVER_BLOCKS && (nWaitsFor < 0 || nWaitsFor > job.nHeight))
            continue;
        std::lock_guard<std::mutex> lock(shared.mutex);
        bool fEnd = fLast || shared.fStop || nGeneration != shared.nGeneration;
        if (nGeneration == shared.nGeneration) {
            for (Ready& ready : vGroup) {
                try {
                    shared.ready.push_back(std::move(ready));
                    shared.nReadyBytes += shared.ready.back().nBytes;
                    shared.nHeldBlocks++;
                } catch (const std::exception&) {
                    // Not kept: the activation reads it itself.
                }
            }
            shared.nRunNext = job.nHeight + 1;
            if (!fEnd && shared.nReadyBytes >= READ_AHEAD_BYTES) {
                // The window is full: what is left of the run waits in the queue again.
                shared.queue.insert(shared.queue.begin(), vRun.begin() + i + 1, vRun.end());
                fEnd = true;
            }
            if (fEnd) shared.nRunNext = shared.nRunTop = -1;
        }
        vGroup.clear();
        if (shared.nTakerWaitsFor.load(std::memory_order_relaxed) >= 0) shared.cond.notify_all();
        if (fEnd) return;
    }
}

bool CBlockReadAhead::ReadBlock(const Job& job, const unsigned char* pData, size_t nAtHand,
                                const Consensus::Params& consensus, SharedAnyBlock& block, size_t& nBytes,
                                bool& fAlone)
{
    fAlone = true;
    try {
        switch (GetBlockLayout(job.nHeight)) {
        case BlockLayout::BLOCK:
            return ReadAheadAs<CBlock>(job.pos, job.hash, pData, nAtHand, consensus, block, nBytes, fAlone);
        case BlockLayout::BLOCK2:
            return ReadAheadAs<CBlock2>(job.pos, job.hash, pData, nAtHand, consensus, block, nBytes, fAlone);
        case BlockLayout::BLOCK3:
            return ReadAheadAs<CBlock3>(job.pos, job.hash, pData, nAtHand, consensus, block, nBytes, fAlone);
        }
    } catch (const std::exception&) {
        // Out of memory, say: the activation reads the block itself and meets what it meets.
    }
    return false;
}
