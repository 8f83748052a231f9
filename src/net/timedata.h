// The network-adjusted clock: the local clock plus the median of the clock
// offsets that peers report, within "-maxtimeadjustment". Any thread may read
// the clock; the message thread adds samples. The state is process-wide and
// guarded by its own lock, which is never held while the user is warned.
#ifndef TAVRIN_NET_TIMEDATA_H
#define TAVRIN_NET_TIMEDATA_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class CNetAddr;

/** Seconds the adjusted clock may differ from the local one ("-maxtimeadjustment"). */
static const int64_t DEFAULT_MAX_TIME_ADJUSTMENT = 70 * 60;

/** The median of the last nSize values added. Not thread-safe. */
class CMedianFilter
{
public:
    /** A filter of capacity nSize holding the one value initial_value. */
    CMedianFilter(size_t nSize, int64_t initial_value);

    /** Adds a value; a full filter first drops its oldest one. */
    void input(int64_t value);
    /** The middle value, or the mean (rounded towards zero) of the two middle
     *  values of an even count. The filter is never empty. */
    int64_t median() const;
    size_t size() const { return vValues.size(); }
    /** The values in ascending order. */
    const std::vector<int64_t>& sorted() const { return vSorted; }

private:
    std::deque<int64_t> vValues;
    std::vector<int64_t> vSorted;
    size_t nSize;
};

/** The offset of the adjusted clock from the local one, in seconds. */
int64_t GetTimeOffset();
/** GetTime() plus the offset. */
int64_t GetAdjustedTime();
/** Records a peer's clock minus ours (seconds), once per peer address and for
 *  at most 200 addresses. May warn the user, once per process, that the local
 *  clock looks wrong. Never throws. */
void AddTimeData(const CNetAddr& ip, int64_t nOffsetSample);
/** Forgets every sample, the offset and the given warning, as at start; for tests. */
void ResetTimeData();

#endif
