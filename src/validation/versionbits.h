// Version-bits deployments (BIP9): the per-window threshold state machine with
// its cache, the checker of the network's deployments and the checker of bits
// this node does not know. The caches are plain shared maps: every caller
// holds cs_main.
#ifndef TAVRIN_VALIDATION_VERSIONBITS_H
#define TAVRIN_VALIDATION_VERSIONBITS_H

#include "types/consensus/params.h"

#include <array>
#include <cstdint>
#include <map>

class CBlockIndex;

/** Versions that signal have these top three bits (001). */
static const int32_t VERSIONBITS_TOP_BITS = 0x20000000UL;
/** The top three bits of a version. */
static const int32_t VERSIONBITS_TOP_MASK = 0xE0000000UL;
/** Bits 0 to 28 can signal. */
static const int32_t VERSIONBITS_NUM_BITS = 29;

enum ThresholdState {
    THRESHOLD_DEFINED,
    THRESHOLD_STARTED,
    THRESHOLD_LOCKED_IN,
    THRESHOLD_ACTIVE,
    THRESHOLD_FAILED,
};

/** "defined", "started", "locked_in", "active" or "failed". */
const char* ThresholdStateName(ThresholdState state);

/** State of the window after each window-end entry (null: before the genesis block). */
typedef std::map<const CBlockIndex*, ThresholdState> ThresholdConditionCache;

struct BIP9DeploymentInfo {
    /** The name used by "-bip9params" and reports. */
    const char* name;
};

/** Deployment names by position: "testdummy", "csv", "segwit". */
extern const struct BIP9DeploymentInfo VersionBitsDeploymentInfo[];

/** The threshold state machine over one signalling condition. */
class AbstractThresholdConditionChecker
{
protected:
    /** Whether the block signals. */
    virtual bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const = 0;
    virtual int64_t BeginTime(const Consensus::Params& params) const = 0;
    virtual int64_t EndTime(const Consensus::Params& params) const = 0;
    virtual int Period(const Consensus::Params& params) const = 0;
    virtual int Threshold(const Consensus::Params& params) const = 0;

public:
    /** The state for the block after pindexPrev (null: the genesis block),
     *  filling the cache with every window computed on the way. */
    ThresholdState GetStateFor(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                               ThresholdConditionCache& cache) const;
    /** The height of the first block of the window since which that state holds; 0 while defined. */
    int GetStateSinceHeightFor(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                               ThresholdConditionCache& cache) const;
};

/** The checker of one bit this node does not implement: a block signals it
 *  when its version has the top bits 001 and the bit, and the version this
 *  node would give the block does not. Feeds the unknown-rules warnings. */
class WarningBitsConditionChecker : public AbstractThresholdConditionChecker
{
private:
    int bit;

public:
    explicit WarningBitsConditionChecker(int bitIn) : bit(bitIn) {}

protected:
    int64_t BeginTime(const Consensus::Params& params) const override { return 0; }
    int64_t EndTime(const Consensus::Params& params) const override;
    int Period(const Consensus::Params& params) const override { return params.nSignalWindow; }
    int Threshold(const Consensus::Params& params) const override { return params.nActivationThreshold; }
    bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const override;
};

/** The states of the bits this node does not know (one WarningBitsConditionChecker
 *  per bit), with the window asked about last kept apart: the next block of the
 *  same chain inside that window costs a pointer comparison. Windows not yet
 *  judged are judged oldest first, every bit of one window before the next
 *  window, so that each window's blocks are read while they are at hand.
 *  The states depend only on a window's last block and its ancestors; Clear()
 *  must be called whenever block-index entries are freed. */
class WarningBitsCache
{
public:
    typedef std::array<ThresholdState, VERSIONBITS_NUM_BITS> States;

    /** The state of every bit for the block after pindexPrev (null: the genesis block). */
    const States& StatesFor(const CBlockIndex* pindexPrev, const Consensus::Params& params);

    void Clear();

private:
    ThresholdConditionCache caches[VERSIONBITS_NUM_BITS];
    /** The block last asked about and the end of the window before it. */
    bool fLast = false;
    const CBlockIndex* pindexLastPrev = nullptr;
    const CBlockIndex* pindexLastEnd = nullptr;
    States lastStates{};
};

/** One cache per deployment position, and per position the blocks asked
 *  about last in two windows (a block's checks and the tip's look back over
 *  the last hundred blocks alternate between two): a block asked again, or
 *  the child of one inside the same window, costs a pointer comparison.
 *  Clear() must be called whenever block-index entries are freed. */
struct VersionBitsCache {
    ThresholdConditionCache caches[Consensus::MAX_VERSION_BITS_DEPLOYMENTS];

    struct Last {
        const CBlockIndex* pindexPrev = nullptr; //!< null: nothing asked yet
        int nPeriod = 0;
        int nEndHeight = 0;
        ThresholdState state = THRESHOLD_DEFINED;
    };
    /** Per position, the most recently asked first. */
    Last last[Consensus::MAX_VERSION_BITS_DEPLOYMENTS][2];

    void Clear();
};

/** The state of deployment pos for the block after pindexPrev. */
ThresholdState VersionBitsState(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                Consensus::DeploymentPos pos, VersionBitsCache& cache);
/** The height of the first block of the window since which that state holds. */
int VersionBitsStateSinceHeight(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                Consensus::DeploymentPos pos, VersionBitsCache& cache);
/** 1 shifted left by the deployment's bit. */
uint32_t VersionBitsMask(const Consensus::Params& params, Consensus::DeploymentPos pos);

#endif
