#include "validation/versionbits.h"

#include "validation/chain.h"
#include "validation/validation.h"

#include <limits>
#include <vector>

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

/** The last block of the last complete window before the block after pindexPrev. */
static const CBlockIndex* WindowEnd(const CBlockIndex* pindexPrev, int nPeriod)
{
    if (pindexPrev == nullptr) return nullptr;
    return pindexPrev->GetAncestor(pindexPrev->nHeight - ((pindexPrev->nHeight + 1) % nPeriod));
}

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

    ThresholdState state = cache[pindexPrev];

    // And forward, window by window.
    while (!vToCompute.empty()) {
        ThresholdState stateNext = state;
        pindexPrev = vToCompute.back();
        vToCompute.pop_back();

        switch (state) {
        case THRESHOLD_DEFINED: {
            const int64_t nMedian = pindexPrev->GetMedianTimePast();
            if (nMedian >= nTimeTimeout) {
                stateNext = THRESHOLD_FAILED;
            } else if (nMedian >= nTimeStart) {
                stateNext = THRESHOLD_STARTED;
            }
            break;
        }
        case THRESHOLD_STARTED: {
            if (pindexPrev->GetMedianTimePast() >= nTimeTimeout) {
                stateNext = THRESHOLD_FAILED;
                break;
            }
            const CBlockIndex* pindexCount = pindexPrev;
            int count = 0;
            for (int i = 0; i < nPeriod; i++) {
                if (Condition(pindexCount, params)) count++;
                pindexCount = pindexCount->pprev;
            }
            if (count >= nThreshold) stateNext = THRESHOLD_LOCKED_IN;
            break;
        }
        case THRESHOLD_LOCKED_IN:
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

int AbstractThresholdConditionChecker::GetStateSinceHeightFor(const CBlockIndex* pindexPrev,
                                                              const Consensus::Params& params,
                                                              ThresholdConditionCache& cache) const
{
    const ThresholdState initialState = GetStateFor(pindexPrev, params, cache);
    if (initialState == THRESHOLD_DEFINED) return 0;

    const int nPeriod = Period(params);
    pindexPrev = WindowEnd(pindexPrev, nPeriod);

    const CBlockIndex* previousPeriodParent = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    while (previousPeriodParent != nullptr && GetStateFor(previousPeriodParent, params, cache) == initialState) {
        pindexPrev = previousPeriodParent;
        previousPeriodParent = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    }
    return pindexPrev->nHeight + 1;
}

int64_t WarningBitsConditionChecker::EndTime(const Consensus::Params& params) const
{
    return std::numeric_limits<int64_t>::max();
}

bool WarningBitsConditionChecker::Condition(const CBlockIndex* pindex, const Consensus::Params& params) const
{
    return ((pindex->nVersion & VERSIONBITS_TOP_MASK) == VERSIONBITS_TOP_BITS) && ((pindex->nVersion >> bit) & 1) != 0 &&
           ((ComputeBlockVersion(pindex->pprev, params) >> bit) & 1) == 0;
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
        return ((pindex->nVersion & VERSIONBITS_TOP_MASK) == VERSIONBITS_TOP_BITS) &&
               (pindex->nVersion & Mask(params)) != 0;
    }

public:
    explicit VersionBitsConditionChecker(Consensus::DeploymentPos idIn) : id(idIn) {}
    uint32_t Mask(const Consensus::Params& params) const { return uint32_t{1} << params.deployments[id].nBit; }
};

} // namespace

ThresholdState VersionBitsState(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                Consensus::DeploymentPos pos, VersionBitsCache& cache)
{
    return VersionBitsConditionChecker(pos).GetStateFor(pindexPrev, params, cache.caches[pos]);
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

void VersionBitsCache::Clear()
{
    for (auto& cache : caches) cache.clear();
}
