/*
 * Works out the state of deployments signalled through block version bits, and of bits that blocks
 * signal but this node does not set itself. A state changes only where a signalling window ends,
 * so each question is first mapped to the last block of a complete window, which is the key of the
 * caches. The threshold checker walks back to a window already judged, then replays the
 * transitions forward; its subclasses supply times and the test of a single block. Small shortcuts
 * in front answer repeated and next-block questions. Nothing here takes a lock, so callers must
 * serialise use of a cache.
 */
#include "validation/versionbits.h"

#include "validation/chain.h"
#include "validation/validation.h"

#include <limits>
#include <utility>
#include <vector>

// Initialisers are matched by position, so their order matters, and a missing one would be
// zero-filled rather than rejected by the compiler.
const struct BIP9DeploymentInfo VersionBitsDeploymentInfo[Consensus::MAX_VERSION_BITS_DEPLOYMENTS] = {
    {/*.name =*/"testdummy"},
    {/*.name =*/"csv"},
    {/*.name =*/"segwit"},
};

const char* ThresholdStateName(ThresholdState state)
{
    switch (state) {
    case THRESHOLD_DEFINED: return "defined";
    case THRESHOLD_STARTED: return "started";
    case THRESHOLD_LOCKED_IN: return "locked_in";
    case THRESHOLD_ACTIVE: return "active";
    case THRESHOLD_FAILED: return "failed";
    }
    return "";
}

/** The height of the last block of the last complete window before the block
 *  after a block at nHeight (-1: none). */
static int WindowEndHeight(int nHeight, int nPeriod)
{
    // With a period of 10, height 25 gives 25 - (26 % 10) = 19, height 29 gives 29 itself, and
    // height 5 gives -1.
    return nHeight - ((nHeight + 1) % nPeriod);
}

/** The last block of the last complete window before the block after pindexPrev. */
static const CBlockIndex* WindowEnd(const CBlockIndex* pindexPrev, int nPeriod)
{
    if (pindexPrev == nullptr) return nullptr;
    return pindexPrev->GetAncestor(WindowEndHeight(pindexPrev->nHeight, nPeriod));
}

// The cache is keyed by window end alone, so a cache must serve one checker and one set of
// parameters. A null key stands for having no complete window and counts as defined. Each window
// judged here is stored, so a later call has only the newer ones to judge.
ThresholdState AbstractThresholdConditionChecker::GetStateFor(const CBlockIndex* pindexPrev,
                                                              const Consensus::Params& params,
                                                              ThresholdConditionCache& cache) const
{
    const int nPeriod = Period(params);
    const int nThreshold = Threshold(params);
    const int64_t nTimeStart = BeginTime(params);
    const int64_t nTimeTimeout = EndTime(params);

    pindexPrev = WindowEnd(pindexPrev, nPeriod);

    // Walk back to a window whose state is known.
    std::vector<const CBlockIndex*> vToCompute;
    while (cache.count(pindexPrev) == 0) {
        if (pindexPrev == nullptr) {
            cache[pindexPrev] = THRESHOLD_DEFINED;
            break;
        }
        if (pindexPrev->GetMedianTimePast() < nTimeStart) {
            // Every earlier window lies before the start as well.
            cache[pindexPrev] = THRESHOLD_DEFINED;
            break;
        }
        vToCompute.push_back(pindexPrev);
        pindexPrev = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    }

    // Both ways out of the loop leave an entry under this key, so the lookup cannot insert a
    // default state.
    ThresholdState state = cache[pindexPrev];

    // And forward, window by window.
    while (!vToCompute.empty()) {
        ThresholdState stateNext = state;
        // The back of the vector is the oldest window left; its verdict builds on the state of the
        // window before it.
        pindexPrev = vToCompute.back();
        vToCompute.pop_back();

        switch (state) {
        case THRESHOLD_DEFINED: {
            const int64_t nMedian = pindexPrev->GetMedianTimePast();
            // The timeout is tested first, so a window end past both times goes from defined
            // straight to failed.
            if (nMedian >= nTimeTimeout) {
                stateNext = THRESHOLD_FAILED;
            } else if (nMedian >= nTimeStart) {
                stateNext = THRESHOLD_STARTED;
            }
            break;
        }
        case THRESHOLD_STARTED: {
            // A window ending at or past the timeout fails even if enough of its blocks signalled,
            // because they are not counted.
            if (pindexPrev->GetMedianTimePast() >= nTimeTimeout) {
                stateNext = THRESHOLD_FAILED;
                break;
            }
            // Counted only until the verdict is certain: the threshold met, or
            // out of reach with the blocks left.
            const CBlockIndex* pindexCount = pindexPrev;
            int count = 0;
            // With a period of 10 and a threshold of 8, three blocks without the signal end the
            // loop: at i = 3 and count = 0, only 0 + 7 can still be reached.
            for (int i = 0; i < nPeriod && count < nThreshold && count + (nPeriod - i) >= nThreshold; i++) {
                if (Condition(pindexCount, params)) count++;
                pindexCount = pindexCount->pprev;
            }
            if (count >= nThreshold) stateNext = THRESHOLD_LOCKED_IN;
            break;
        }
        case THRESHOLD_LOCKED_IN:
            // Locked in lasts one window, whatever its blocks signal.
            stateNext = THRESHOLD_ACTIVE;
            break;
        case THRESHOLD_FAILED:
        case THRESHOLD_ACTIVE:
            break;
        }
        cache[pindexPrev] = state = stateNext;
    }

    return state;
}

// Steps back over window ends while the state stays the same. With a period of 10, if the ends at
// 39 and 29 give active and 19 gives locked in, the answer is 30, the first block the active state
// applies to.
int AbstractThresholdConditionChecker::GetStateSinceHeightFor(const CBlockIndex* pindexPrev,
                                                              const Consensus::Params& params,
                                                              ThresholdConditionCache& cache) const
{
    const ThresholdState initialState = GetStateFor(pindexPrev, params, cache);
    if (initialState == THRESHOLD_DEFINED) return 0;

    const int nPeriod = Period(params);
    pindexPrev = WindowEnd(pindexPrev, nPeriod);

    // The window end cannot be null here, since null has the defined state and that returned
    // above.
    const CBlockIndex* previousPeriodParent = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    while (previousPeriodParent != nullptr && GetStateFor(previousPeriodParent, params, cache) == initialState) {
        pindexPrev = previousPeriodParent;
        previousPeriodParent = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    }
    return pindexPrev->nHeight + 1;
}

// Such a bit has no deadline to read, so the largest time keeps the timeout tests from ending its
// count.
int64_t WarningBitsConditionChecker::EndTime(const Consensus::Params& params) const
{
    return std::numeric_limits<int64_t>::max();
}

// Counts a block that signals the bit when the version this node computes on the same parent
// leaves it clear, so deployments the node signals itself raise no warning.
bool WarningBitsConditionChecker::Condition(const CBlockIndex* pindex, const Consensus::Params& params) const
{
    return ((pindex->nVersion & VERSIONBITS_TOP_MASK) == VERSIONBITS_TOP_BITS) && ((pindex->nVersion >> bit) & 1) != 0 &&
           ((ComputeBlockVersion(pindex->pprev, params) >> bit) & 1) == 0;
}

// The result refers to the member array, which a later call may overwrite; copy it to keep it.
const WarningBitsCache::States& WarningBitsCache::StatesFor(const CBlockIndex* pindexPrev,
                                                            const Consensus::Params& params)
{
    const int nPeriod = params.nSignalWindow;
    if (fLast) {
        if (pindexPrev == pindexLastPrev) return lastStates;
        // The child of the block asked about last, inside the same window:
        // that window's end is its ancestor too.
        if (pindexPrev != nullptr && pindexPrev->pprev == pindexLastPrev &&
            WindowEndHeight(pindexPrev->nHeight, nPeriod) == (pindexLastEnd ? pindexLastEnd->nHeight : -1)) {
            pindexLastPrev = pindexPrev;
            return lastStates;
        }
    }
    const CBlockIndex* pindexEnd = WindowEnd(pindexPrev, nPeriod);
    if (!fLast || pindexEnd != pindexLastEnd) {
        // The windows that bit 0 has not judged, newest first; every bit
        // judges them oldest first (GetStateFor fills in whatever else a bit lacks).
        std::vector<const CBlockIndex*> vEnds;
        for (const CBlockIndex* p = pindexEnd; p != nullptr && caches[0].count(p) == 0;
             p = p->GetAncestor(p->nHeight - nPeriod)) {
            vEnds.push_back(p);
        }
        // Bit 0 already knows this end, or there is none; one pass is still needed to load
        // lastStates for it.
        if (vEnds.empty()) vEnds.push_back(pindexEnd);
        for (auto it = vEnds.rbegin(); it != vEnds.rend(); ++it) {
            for (int bit = 0; bit < VERSIONBITS_NUM_BITS; bit++) {
                lastStates[bit] = WarningBitsConditionChecker(bit).GetStateFor(*it, params, caches[bit]);
            }
        }
        pindexLastEnd = pindexEnd;
        fLast = true;
    }
    pindexLastPrev = pindexPrev;
    return lastStates;
}

// Resetting fLast matters as much as emptying the caches: lastStates keeps its old values, and the
// shortcuts would go on returning them.
void WarningBitsCache::Clear()
{
    for (auto& cache : caches) cache.clear();
    fLast = false;
    pindexLastPrev = nullptr;
    pindexLastEnd = nullptr;
}

namespace {

/** The checker of one of the network's deployments. */
class VersionBitsConditionChecker : public AbstractThresholdConditionChecker
{
private:
    const Consensus::DeploymentPos id;

protected:
    int64_t BeginTime(const Consensus::Params& params) const override { return params.deployments[id].nStartTime; }
    int64_t EndTime(const Consensus::Params& params) const override { return params.deployments[id].nTimeout; }
    int Period(const Consensus::Params& params) const override { return params.nSignalWindow; }
    int Threshold(const Consensus::Params& params) const override { return params.nActivationThreshold; }

    bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const override
    {
        // Without the top-bits test, a version number that merely happens to contain the bit would
        // count as a signal.
        return ((pindex->nVersion & VERSIONBITS_TOP_MASK) == VERSIONBITS_TOP_BITS) &&
               (pindex->nVersion & Mask(params)) != 0;
    }

public:
    explicit VersionBitsConditionChecker(Consensus::DeploymentPos idIn) : id(idIn) {}
    // The one is unsigned so that shifting into bit 31 stays well defined; nBit must be below 32.
    uint32_t Mask(const Consensus::Params& params) const { return uint32_t{1} << params.deployments[id].nBit; }
};

} // namespace

// Two slots, the latest used first, let callers alternate between two chain positions without a
// cache lookup. With a period of 10, a slot for height 24 holds end 19 and also serves its child
// at 25; a child at 29 completes a window, so it misses.
ThresholdState VersionBitsState(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                Consensus::DeploymentPos pos, VersionBitsCache& cache)
{
    // The state belongs to the end of the window before the block; a block
    // asked about lately, or its child inside the same window, shares that end.
    VersionBitsCache::Last* last = cache.last[pos];
    const int nPeriod = static_cast<int>(params.nSignalWindow);
    if (pindexPrev != nullptr) {
        for (int i = 0; i < 2; i++) {
            VersionBitsCache::Last& l = last[i];
            if (l.pindexPrev != nullptr && l.nPeriod == nPeriod &&
                (pindexPrev == l.pindexPrev ||
                 (pindexPrev->pprev == l.pindexPrev && WindowEndHeight(pindexPrev->nHeight, nPeriod) == l.nEndHeight))) {
                // Moving the slot on to the child lets the next block hit it again, so a walk up
                // the chain recomputes only at window ends.
                l.pindexPrev = pindexPrev;
                if (i == 1) std::swap(last[0], last[1]);
                return last[0].state;
            }
        }
    }
    const ThresholdState state = VersionBitsConditionChecker(pos).GetStateFor(pindexPrev, params, cache.caches[pos]);
    // A null block is not remembered, because a null pindexPrev marks an empty slot.
    if (pindexPrev != nullptr) {
        last[1] = last[0];
        last[0].pindexPrev = pindexPrev;
        last[0].nPeriod = nPeriod;
        last[0].nEndHeight = WindowEndHeight(pindexPrev->nHeight, nPeriod);
        last[0].state = state;
    }
    return state;
}

int VersionBitsStateSinceHeight(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                Consensus::DeploymentPos pos, VersionBitsCache& cache)
{
    return VersionBitsConditionChecker(pos).GetStateSinceHeightFor(pindexPrev, params, cache.caches[pos]);
}

uint32_t VersionBitsMask(const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    return VersionBitsConditionChecker(pos).Mask(params);
}

// The slots are consulted before the caches, so they must be reset too or they would answer with
// states from before the clearing.
void VersionBitsCache::Clear()
{
    for (auto& cache : caches) cache.clear();
    for (auto& slots : last) {
        for (Last& l : slots) l = Last();
    }
}
