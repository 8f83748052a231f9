#include "net/timedata.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/sync.h"
#include "base/translation.h"
#include "base/utiltime.h"
#include "base/warnings.h"
#include "net/netaddress.h"
#include "validation/ui_interface.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <set>

/** At most this many peers contribute a sample, and the filter keeps as many values. */
static const size_t MAX_TIME_SAMPLES = 200;
/** A peer this close to our clock (and not exactly on it) means ours is probably right. */
static const int64_t CLOSE_ENOUGH_SECONDS = 5 * 60;

static CCriticalSection cs_nTimeOffset;
static int64_t nTimeOffset = 0;
static std::set<CNetAddr> setKnown;
static std::unique_ptr<CMedianFilter> vTimeOffsets;
static bool fDone = false;

CMedianFilter::CMedianFilter(size_t nSizeIn, int64_t initial_value) : nSize(nSizeIn)
{
    vValues.push_back(initial_value);
    vSorted.push_back(initial_value);
}

void CMedianFilter::input(int64_t value)
{
    if (vValues.size() == nSize) vValues.pop_front();
    vValues.push_back(value);
    vSorted.assign(vValues.begin(), vValues.end());
    std::sort(vSorted.begin(), vSorted.end());
}

int64_t CMedianFilter::median() const
{
    const size_t nCount = vSorted.size();
    assert(nCount > 0);
    if (nCount & 1) return vSorted[nCount / 2];
    // Summed in a wider type: two values near the limits must not overflow.
    return static_cast<int64_t>((static_cast<__int128>(vSorted[nCount / 2 - 1]) + vSorted[nCount / 2]) / 2);
}

/** |value| <= limit for a limit of 0 or more, without forming |value|, which
 *  does not exist for the most negative value. */
static bool WithinMagnitude(int64_t value, int64_t limit)
{
    return value >= -limit && value <= limit;
}

int64_t GetTimeOffset()
{
    LOCK(cs_nTimeOffset);
    return nTimeOffset;
}

int64_t GetAdjustedTime()
{
    return GetTime() + GetTimeOffset();
}

void ResetTimeData()
{
    LOCK(cs_nTimeOffset);
    nTimeOffset = 0;
    setKnown.clear();
    vTimeOffsets.reset();
    fDone = false;
}

void AddTimeData(const CNetAddr& ip, int64_t nOffsetSample)
{
    try {
        bool fWarn = false;
        {
            LOCK(cs_nTimeOffset);
            if (setKnown.size() == MAX_TIME_SAMPLES) return;
            if (!setKnown.insert(ip).second) return;

            // The filter starts with our own clock's offset, 0.
            if (!vTimeOffsets) vTimeOffsets = std::make_unique<CMedianFilter>(MAX_TIME_SAMPLES, 0);
            vTimeOffsets->input(nOffsetSample);
            LogPrint("net", "added time data, samples %d, offset %+d (%+d minutes)\n", vTimeOffsets->size(), nOffsetSample,
                     nOffsetSample / 60);

            // Once the filter is full its count stays even, and the offset
            // stays where it is.
            if (vTimeOffsets->size() >= 5 && vTimeOffsets->size() % 2 == 1) {
                const int64_t nMedian = vTimeOffsets->median();
                const std::vector<int64_t>& vSorted = vTimeOffsets->sorted();
                const int64_t nLimit = std::max<int64_t>(0, GetArg("-maxtimeadjustment", DEFAULT_MAX_TIME_ADJUSTMENT));
                if (WithinMagnitude(nMedian, nLimit)) {
                    nTimeOffset = nMedian;
                } else {
                    nTimeOffset = 0;
                    if (!fDone) {
                        // Warn only when no peer is close to our clock.
                        const bool fMatch = std::any_of(vSorted.begin(), vSorted.end(), [](int64_t nOffset) {
                            return nOffset != 0 && WithinMagnitude(nOffset, CLOSE_ENOUGH_SECONDS - 1);
                        });
                        if (!fMatch) {
                            fDone = true;
                            fWarn = true;
                        }
                    }
                }
                if (LogAcceptCategory("net")) {
                    for (const int64_t n : vSorted) LogPrint("net", "%+d  ", n);
                    LogPrint("net", "|  ");
                    LogPrint("net", "nTimeOffset = %+d  (%+d minutes)\n", nTimeOffset, nTimeOffset / 60);
                }
            }
        }
        // The message box may wait for the user, and the front end reads the
        // adjusted clock meanwhile: raise it without holding cs_nTimeOffset.
        if (fWarn) {
            const std::string strMessage =
                strprintf(_("Please check that your computer's date and time are correct! If your clock is wrong, %s will not work properly."),
                          _("TAVRIN Core"));
            SetMiscWarning(strMessage);
            uiInterface.ThreadSafeMessageBox(strMessage, "", CClientUIInterface::MSG_WARNING);
        }
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "AddTimeData");
    } catch (...) {
        PrintExceptionContinue(nullptr, "AddTimeData");
    }
}
