// Reading ahead for a long activation: a helper thread reads the blocks on
// the way to the activation's target, in order and each in the layout of its
// height, a bounded distance ahead of the block being connected, and the
// activation takes them instead of reading them itself. One object per
// activation call; Follow and Take are for the activation's thread, with
// cs_main held. The helper never takes cs_main nor touches an index entry:
// what it reads is fixed by hash and position, captured under cs_main. A read
// that fails, or whose block is not ready in time, leaves no trace: the
// activation then reads the block itself, as it would without.
//
// The helper works in runs: queued blocks whose records follow one another in
// one file are read with one read and decoded from memory (a block that does
// not decode from the run's bytes is read alone, as the activation would read
// it), and handed over a few at a time, at once when the activation waits for
// one of them. The activation takes out all that is handed over in one lock
// round and serves the takes that follow from it without the lock.
#ifndef TAVRIN_VALIDATION_READAHEAD_H
#define TAVRIN_VALIDATION_READAHEAD_H

#include "validation/validation.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Consensus {
struct Params;
}

/** Whether long activations read ahead (the tests compare with it off). */
extern bool fBlockReadAhead;

/** How far ahead of the tip blocks are read at most. The helper reads a
 *  block in about half the time the activation takes to connect one, so a
 *  window of a few dozen hides its sleeps between runs of reads and the odd
 *  slow read (a file opened afresh, a page not cached) without holding many
 *  blocks. */
static const int READ_AHEAD_BLOCKS = 64;
/** How many bytes of blocks read ahead are held at most (the blocks decoded
 *  from one run's bytes and one block more may be on their way): the window's
 *  memory stays bounded for large blocks too. */
static const size_t READ_AHEAD_BYTES = size_t{64} << 20;
/** A helper is started only for more blocks than this ahead of the tip. */
static const int READ_AHEAD_MIN_BLOCKS = 16;

class CBlockReadAhead
{
public:
    explicit CBlockReadAhead(const Consensus::Params& consensusIn);
    /** Stops the helper and waits for it. */
    ~CBlockReadAhead();
    CBlockReadAhead(const CBlockReadAhead&) = delete;
    CBlockReadAhead& operator=(const CBlockReadAhead&) = delete;

    /** The activation goes from the tip at nTipHeight towards pindexTarget;
     *  ppathFromTip holds the entries on the way from nTipHeight to nPathTop
     *  (>= the lesser of the target's height and nTipHeight + READ_AHEAD_BLOCKS).
     *  Starts the helper on the first call with more than READ_AHEAD_MIN_BLOCKS
     *  to go; a new target drops what was read for the old one. */
    void Follow(const CBlockIndex* pindexTarget, CBlockIndex* const* ppathFromTip, int nTipHeight, int nPathTop);

    /** The block of pindex when it was read ahead from where the entry
     *  places it now, else null. Drops what was read for lower heights; waits
     *  for pindex's block only while it belongs to the run the helper is
     *  reading and is not yet handed over (read or failed). */
    SharedAnyBlock Take(const CBlockIndex* pindex);

    /** Takes over the blocks of vConnected, which the activation is done
     *  with, for the helper to let go of on its own thread: their memory came
     *  from there, and freeing it here would contend with its reads. Without
     *  a helper leaves them where they are. */
    void Dispose(std::vector<std::pair<CBlockIndex*, SharedAnyBlock>>& vConnected);

    /** Waits until the helper, if any, sleeps with nothing it would read
     *  now: every queued block read, as far as the window holds them. For
     *  tests, whose takes would otherwise race the helper. */
    void WaitUntilRead();

private:
    struct Job {
        uint256 hash;
        CDiskBlockPos pos;
        int nHeight;
    };
    struct Ready {
        Job job;
        SharedAnyBlock block;
        size_t nBytes;
    };
    /** What the helper and the activation share, under mutex. */
    struct Shared {
        std::mutex mutex;
        std::condition_variable cond;
        //! In height order. Vectors all: storage made on one thread and freed
        //! on the other would contend for the allocator's locks.
        std::vector<Job> queue;
        //! In height order; the activation swaps it with its own.
        std::vector<Ready> ready;
        std::vector<SharedAnyBlock> vDone; //!< blocks for the helper to let go of
        //! Blocks handed over and not yet known to be used: in ready, or
        //! taken out by the activation (its vTaken, nUsedBlocks, nUsedBytes).
        size_t nHeldBlocks = 0;
        size_t nReadyBytes = 0; //!< the bytes of those blocks
        //! The helper's run covers the heights up to nRunTop; those from
        //! nRunNext on are not yet handed over (none: both -1).
        int nRunNext = -1;
        int nRunTop = -1;
        uint64_t nGeneration = 0; //!< moves on when what was queued is dropped
        bool fHelperWaits = false;
        //! The height the activation waits for in the run (INT_MAX: for the
        //! helper to be idle), else -1; the helper looks at it without the
        //! lock, to hand over what it holds at once.
        std::atomic<int> nTakerWaitsFor{-1};
        bool fStop = false;

        /** Whether the helper should start a run of reads. */
        bool HasWork() const;
    };

    /** The bytes of one run of records, read at once; reused from run to run,
     *  never read from beyond what the run read itself. */
    struct Span {
        std::unique_ptr<unsigned char[]> data;
        size_t nCapacity = 0;
        size_t nRead = 0;
    };

    static void Run(Shared& shared, const Consensus::Params& consensus);
    /** Takes the next run of jobs off the queue (at least one); under the lock. */
    static void TakeRun(Shared& shared, std::vector<Job>& vRun);
    /** Reads and hands over the blocks of vRun, without the lock. */
    static void ReadRun(Shared& shared, const std::vector<Job>& vRun, uint64_t nGeneration,
                        const Consensus::Params& consensus, Span& span);
    /** Decodes job's block from the nAtHand bytes at pData (its data from
     *  the start on; none when null), else reads it alone (fAlone is then
     *  set), and makes the checks that need nothing but the block. */
    static bool ReadBlock(const Job& job, const unsigned char* pData, size_t nAtHand,
                          const Consensus::Params& consensus, SharedAnyBlock& block, size_t& nBytes, bool& fAlone);

    const Consensus::Params& consensus;
    std::unique_ptr<Shared> shared;
    std::thread helper;
    bool fCannotStart = false;
    // The activation's own: the target followed and how far its way was queued.
    const CBlockIndex* pindexFollowed = nullptr;
    uint256 hashFollowed;
    int nQueuedTop = -1;
    std::vector<SharedAnyBlock> vDoneHere; //!< blocks done with, not yet handed to the helper
    //! Blocks taken out of ready in one lock round, in height order, those
    //! from nTakenNext on not yet used, and how many were used or dropped,
    //! and their bytes, since the helper was last told: most takes need no lock.
    std::vector<Ready> vTaken;
    size_t nTakenNext = 0;
    size_t nUsedBlocks = 0;
    size_t nUsedBytes = 0;

    /** Tells the helper of the blocks used since it was last told; under the lock. */
    void SettleUsed();
};

#endif
