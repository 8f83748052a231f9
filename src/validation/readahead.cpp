#include "validation/readahead.h"

#include "base/clientversion.h"
#include "base/serialize.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "validation/layouts.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <pthread.h>

bool fBlockReadAhead = true;

namespace {

/** A sleeping helper starts a run of reads when this many blocks wait to be
 *  read, or when fewer than this many are ready (half the window either way):
 *  each wake-up costs the activation a system call, and each run a look at
 *  the paths of its files. */
const size_t READ_AHEAD_RUN = 32;

template <typename Block>
bool ReadAheadAs(const CDiskBlockPos& pos, const uint256& hash, const Consensus::Params& consensus,
                 SharedAnyBlock& block, size_t& nBytes)
{
    auto p = std::make_shared<Block>();
    if (!ReadBlockFromDiskSilently(*p, pos, hash, consensus)) return false;
    nBytes = ::GetSerializeSize(*p, STREAM_DISK, CLIENT_VERSION);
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
           (queue.size() >= READ_AHEAD_RUN || ready.size() < READ_AHEAD_RUN);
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
            shared->nReadyBytes = 0;
            ++shared->nGeneration;
            pindexFollowed = pindexTarget;
            hashFollowed = pindexTarget->GetBlockHash();
            nQueuedTop = -1;
        }
        for (int h = std::max(nQueuedTop, nTipHeight) + 1; h <= nTop; ++h) {
            const CBlockIndex* pindex = ppathFromTip[h - nTipHeight];
            shared->queue.push_back(Job{pindex->GetBlockHash(), pindex->GetBlockPos(), h});
        }
        nQueuedTop = std::max(nQueuedTop, nTop);
        fWake = shared->fHelperWaits && shared->HasWork();
    }
    if (fWake) shared->cond.notify_all();
}

SharedAnyBlock CBlockReadAhead::Take(const CBlockIndex* pindex)
{
    SharedAnyBlock block(std::shared_ptr<const CBlock>(nullptr));
    if (!shared) return block;
    const int nHeight = pindex->nHeight;
    bool fWake;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        // The helper is at this very block: waiting costs less than reading it again.
        while (shared->fReading && shared->nReadingHeight == nHeight) {
            shared->fTakerWaits = true;
            shared->cond.wait(lock);
        }
        shared->fTakerWaits = false;
        while (!shared->ready.empty() && shared->ready.front().job.nHeight <= nHeight) {
            Ready& ready = shared->ready.front();
            // The entry may have moved its block since it was queued: only its present place counts.
            if (ready.job.nHeight == nHeight && ready.job.hash == pindex->GetBlockHash() &&
                ready.job.pos == pindex->GetBlockPos())
                block = std::move(ready.block);
            shared->nReadyBytes -= ready.nBytes;
            shared->ready.pop_front();
        }
        while (!shared->queue.empty() && shared->queue.front().nHeight <= nHeight) shared->queue.pop_front();
        fWake = shared->fHelperWaits && shared->HasWork();
    }
    if (fWake) shared->cond.notify_all();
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

void CBlockReadAhead::Run(Shared& shared, const Consensus::Params& consensus)
{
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
            shared.cond.wait(lock);
        }
        shared.fHelperWaits = false;
        if (shared.fStop) return;

        lock.unlock();
        {
            // One run of reads in one scope, whose descriptors it lets go when the run ends.
            const CBlockFileScope blockFiles;
            lock.lock();
            while (!shared.fStop && !shared.queue.empty() && shared.nReadyBytes < READ_AHEAD_BYTES) {
                letGo();
                if (shared.fStop || shared.queue.empty()) break;
                const Job job = shared.queue.front();
                shared.queue.pop_front();
                shared.fReading = true;
                shared.nReadingHeight = job.nHeight;
                const uint64_t nGeneration = shared.nGeneration;
                lock.unlock();

                SharedAnyBlock block;
                size_t nBytes = 0;
                const bool fRead = ReadBlock(job, consensus, block, nBytes);

                lock.lock();
                shared.fReading = false;
                if (fRead && nGeneration == shared.nGeneration) {
                    try {
                        shared.ready.push_back(Ready{job, std::move(block), nBytes});
                        shared.nReadyBytes += nBytes;
                    } catch (const std::exception&) {
                        // Not kept: the activation reads it itself.
                    }
                }
                if (shared.fTakerWaits) shared.cond.notify_all();
            }
            lock.unlock();
        }
        lock.lock();
    }
}

bool CBlockReadAhead::ReadBlock(const Job& job, const Consensus::Params& consensus, SharedAnyBlock& block,
                                size_t& nBytes)
{
    try {
        switch (GetBlockLayout(job.nHeight)) {
        case BlockLayout::BLOCK: return ReadAheadAs<CBlock>(job.pos, job.hash, consensus, block, nBytes);
        case BlockLayout::BLOCK2: return ReadAheadAs<CBlock2>(job.pos, job.hash, consensus, block, nBytes);
        case BlockLayout::BLOCK3: return ReadAheadAs<CBlock3>(job.pos, job.hash, consensus, block, nBytes);
        }
    } catch (const std::exception&) {
        // Out of memory, say: the activation reads the block itself and meets what it meets.
    }
    return false;
}
