// The clock of one outgoing pass to one peer. Most passes find each deadline
// of the peer either well ahead or well past; the coarse clock, several times
// cheaper to read, tells which. The exact clock is read once, the first time a
// deadline is too near to tell or a time is to be kept, and serves the rest of
// the pass. One pass, one thread.
#ifndef TAVRIN_NET_PASSCLOCK_H
#define TAVRIN_NET_PASSCLOCK_H

#include <cstdint>

/** Microseconds the coarse clock is taken to lag the exact one by at most:
 *  many scheduler ticks. */
static const int64_t PASS_CLOCK_COARSE_MARGIN_MICROS = 50 * 1000;

class CPassClock
{
public:
    /** pExact reads the exact clock; pCoarse, when not null, a clock that is
     *  never ahead of it and behind it by less than the margin. */
    CPassClock(int64_t (*pExactIn)(), int64_t (*pCoarseIn)())
        : pExact(pExactIn), nEarliest(pCoarseIn ? pCoarseIn() : 0),
          nLatest(nEarliest + PASS_CLOCK_COARSE_MARGIN_MICROS), fCoarse(pCoarseIn != nullptr)
    {
    }

    /** The pass time, read from the exact clock on first use. */
    int64_t Now()
    {
        if (!fExact) {
            nNow = pExact();
            fExact = true;
        }
        return nNow;
    }

    /** Whether the pass time is after nTime. */
    bool Passed(int64_t nTime)
    {
        // The exact clock read from nEarliest to below nLatest when the pass
        // began, and reads at least nEarliest from then on.
        if (!fExact && fCoarse) {
            if (nTime >= nLatest) return false;
            if (nTime < nEarliest) return true;
        }
        return Now() > nTime;
    }

    /** Whether the pass time is nTime or later. */
    bool Reached(int64_t nTime) { return Passed(nTime - 1); }

private:
    int64_t (*const pExact)();
    /** The coarse reading: the exact clock is never behind it. */
    const int64_t nEarliest;
    /** Beyond what the exact clock read when the pass began. */
    const int64_t nLatest;
    const bool fCoarse;
    bool fExact = false;
    int64_t nNow = 0;
};

#endif
