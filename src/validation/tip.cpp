// Tip updates and the warnings around them: the tip line of the log, blocks
// following rules this node does not know, large forks and invalid chains
// with more work, and the operator's alert command.
#include "validation/validation.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/translation.h"
#include "base/util.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "base/warnings.h"
#include "mempool/txmempool.h"
#include "storage/coins.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>

#include <cassert>
#include <cmath>
#include <thread>

namespace {

/** Set by the first alert UpdateTip sends; it sends no other. */
bool fTipWarned = false;

/** Blocks of this version or lower never count as unexpected. */
const int32_t LAST_OLD_BLOCK_VERSION = 4;

// Dividing natural logarithms gives the base-2 logarithm, so a chain work of 1024 is shown as 10.
// The result is a rounded double for the log lines; the comparisons in this file use nChainWork
// itself.
double Log2Work(const CBlockIndex* pindex)
{
    return std::log(pindex->nChainWork.getdouble()) / std::log(2.0);
}

} // namespace

void ResetUpdateTipAlertForTest()
{
    fTipWarned = false;
}

// The interface is signalled first, so it hears of the alert even when no command is configured.
void AlertNotify(const std::string& strMessage)
{
    uiInterface.NotifyAlertChanged();
    std::string strCmd = GetArg("-alertnotify", "");
    if (strCmd.empty()) return;
    // The single quotes make a shell read the message as one argument, spaces included.
    const std::string strQuoted = "'" + SanitizeString(strMessage) + "'";
    // Each %s in the command is replaced; a command without one runs unchanged.
    boost::replace_all(strCmd, "%s", strQuoted);
    // The thread gets its own copy of the command, and being detached it neither delays the caller
    // nor has to be joined.
    std::thread(runCommand, strCmd).detach();
}

// Recomputes both warning flags from the best fork tip and the best invalid block, so callers must
// update those pointers first.
void CheckForkWarningConditions()
{
    if (IsInitialBlockDownload()) return;
    // A fork tip 72 or more blocks behind is forgotten: with the active chain at height 1000, a
    // tip at 928 is dropped and one at 929 is kept.
    if (pindexBestForkTip && chainActive.Height() - pindexBestForkTip->nHeight >= 72) pindexBestForkTip = nullptr;

    const CBlockIndex* pindexTip = chainActive.Tip();
    // Without a fork tip, the invalid chain must lead by more than six blocks' work at the tip's
    // difficulty. With a tip work of 1000 and a block proof of 10, 1060 does not warn and 1061
    // does.
    const bool fCondition =
        pindexBestForkTip ||
        (pindexBestInvalid && pindexTip &&
         pindexBestInvalid->nChainWork > pindexTip->nChainWork + GetBlockProof(*pindexTip) * 6);
    if (fCondition) {
        // Once the fork flag is set, later calls skip the alert until the flag is cleared again.
        if (!GetfLargeWorkForkFound() && pindexBestForkBase) {
            AlertNotify("'Warning: Large-work fork detected, forking after block " +
                        pindexBestForkBase->phashBlock->ToString() + "'");
        }
        // The message reads both ends of the fork, so both pointers must be set; otherwise the
        // invalid chain is reported.
        if (pindexBestForkTip && pindexBestForkBase) {
            LogPrintf("%s: Warning: Large valid fork found\n  forking the chain at height %d (%s)\n  lasting to height %d "
                      "(%s).\nChain state database corruption likely.\n",
                      "CheckForkWarningConditions", pindexBestForkBase->nHeight,
                      pindexBestForkBase->phashBlock->ToString(), pindexBestForkTip->nHeight,
                      pindexBestForkTip->phashBlock->ToString());
            SetfLargeWorkForkFound(true);
        } else {
            LogPrintf("%s: Warning: Found invalid chain at least ~6 blocks longer than our best chain.\nChain state "
                      "database corruption likely.\n",
                      "CheckForkWarningConditions");
            SetfLargeWorkInvalidChainFound(true);
        }
    } else {
        // Clearing the flags also lets a later fork send its alert.
        SetfLargeWorkForkFound(false);
        SetfLargeWorkInvalidChainFound(false);
    }
}

// Finds where the new fork leaves the active chain, records the fork if it is high, heavy and
// recent enough, then refreshes the warnings.
void CheckForkWarningConditionsOnNewFork(CBlockIndex* pindexNewForkTip)
{
    CBlockIndex* pfork = pindexNewForkTip;
    CBlockIndex* plonger = chainActive.Tip();
    // The two pointers step down in turn until they meet. For a fork tip at 108 and an active tip
    // at 110 that split after 100, plonger drops to 108, then each follows the other down to block
    // 100. With no common block pfork ends as null.
    while (pfork && pfork != plonger) {
        while (plonger && plonger->nHeight > pfork->nHeight) plonger = plonger->pprev;
        if (pfork == plonger) break;
        pfork = pfork->pprev;
    }
    // The work since the split must exceed seven proofs of the fork block: with a proof of 10, 70
    // is too little and 71 enough. The limit of 72 matches the one in CheckForkWarningConditions,
    // so a tip recorded here is not dropped there at once.
    if (pfork && (!pindexBestForkTip || pindexNewForkTip->nHeight > pindexBestForkTip->nHeight) &&
        pindexNewForkTip->nChainWork - pfork->nChainWork > GetBlockProof(*pfork) * 7 &&
        chainActive.Height() - pindexNewForkTip->nHeight < 72) {
        pindexBestForkTip = pindexNewForkTip;
        pindexBestForkBase = pfork;
    }
    // Runs even when nothing was recorded, so that an ageing fork still expires.
    CheckForkWarningConditions();
}

void InvalidChainFound(CBlockIndex* pindexNew)
{
    // On equal work the block found earlier stays.
    if (!pindexBestInvalid || pindexNew->nChainWork > pindexBestInvalid->nChainWork) pindexBestInvalid = pindexNew;
    LogPrintf("%s: invalid block=%s  height=%d  log2_work=%.8g  date=%s\n", "InvalidChainFound",
              pindexNew->GetBlockHash().ToString(), pindexNew->nHeight, Log2Work(pindexNew),
              DateTimeStrFormat("%Y-%m-%d %H:%M:%S", pindexNew->GetBlockTime()));
    CBlockIndex* tip = chainActive.Tip();
    assert(tip);
    LogPrintf("%s:  current best=%s  height=%d  log2_work=%.8g  date=%s\n", "InvalidChainFound",
              tip->GetBlockHash().ToString(), chainActive.Height(), Log2Work(tip),
              DateTimeStrFormat("%Y-%m-%d %H:%M:%S", tip->GetBlockTime()));
    // Must follow the update of pindexBestInvalid, which the check compares with the tip.
    CheckForkWarningConditions();
}

void InvalidBlockFound(CBlockIndex* pindex, const CValidationState& state)
{
    // A failure that may come from corrupted data does not condemn the block: its status and its
    // place among the candidates stay unchanged.
    if (state.CorruptionPossible()) return;
    pindex->nStatus |= BLOCK_FAILED_VALID;
    setDirtyBlockIndex.insert(pindex);
    setBlockIndexCandidates.erase(pindex);
    InvalidChainFound(pindex);
}

void UpdateTip(CBlockIndex* pindexNew, const CChainParams& chainparams)
{
    // The tip moves before anything else, since the rest of the function reads chainActive.
    chainActive.SetTip(pindexNew);
    mempool.AddTransactionsUpdated(1);
    cvBlockChange.notify_all();

    std::vector<std::string> warningMessages;
    if (!IsInitialBlockDownload()) {
        const CBlockIndex* pindex = chainActive.Tip();
        const WarningBitsCache::States& states = warningcache.StatesFor(pindex, chainparams.Consensus());
        for (int bit = 0; bit < VERSIONBITS_NUM_BITS; bit++) {
            const ThresholdState state = states[bit];
            if (state == THRESHOLD_ACTIVE) {
                const std::string strWarning =
                    strprintf(_("Warning: unknown new rules activated (versionbit %i)").c_str(), bit);
                SetMiscWarning(strWarning);
                // fTipWarned is shared with the block-version warning below: whichever fires first
                // uses up the one alert, while SetMiscWarning still runs for each new tip.
                if (!fTipWarned) {
                    AlertNotify(strWarning);
                    fTipWarned = true;
                }
            } else if (state == THRESHOLD_LOCKED_IN) {
                // A locked-in bit appears only in the log line; it sends no alert.
                warningMessages.push_back(strprintf("unknown new rules are about to activate (versionbit %i)", bit));
            }
        }
        // The version this node gives a block depends only on the signalling
        // window its parent closes, so the walk works it out once per window.
        const int nWindow = static_cast<int>(chainparams.Consensus().nSignalWindow);
        // No window has the number -2 (a missing parent gives -1, the others 0 or more), so the
        // first pass always computes the version.
        int nExpectedWindow = -2;
        int32_t nExpectedVersion = 0;
        int nUpgraded = 0;
        for (int i = 0; i < 100 && pindex != nullptr; i++) {
            // Adding 1 puts the parent that closes a window into the next one: with a window of
            // 100, parent height 98 gives 0 and 99 gives 1.
            const int nParentWindow = pindex->pprev == nullptr ? -1 : (pindex->pprev->nHeight + 1) / nWindow;
            if (nParentWindow != nExpectedWindow) {
                nExpectedVersion = ComputeBlockVersion(pindex->pprev, chainparams.Consensus());
                nExpectedWindow = nParentWindow;
            }
            // Only bits set beyond the expected ones count. If 0x20000000 is expected, 0x20000002
            // is unexpected, but a block that lacks an expected bit is not.
            if (pindex->nVersion > LAST_OLD_BLOCK_VERSION && (pindex->nVersion & ~nExpectedVersion) != 0) ++nUpgraded;
            pindex = pindex->pprev;
        }
        if (nUpgraded > 0)
            warningMessages.push_back(strprintf("%d of last 100 blocks have unexpected version", nUpgraded));
        // Takes at least 51 blocks; exactly 50 only reach the log line.
        if (nUpgraded > 100 / 2) {
            const std::string strWarning =
                _("Warning: Unknown block versions being mined! It's possible unknown rules are in effect");
            SetMiscWarning(strWarning);
            if (!fTipWarned) {
                AlertNotify(strWarning);
                fTipWarned = true;
            }
        }
    }
    // The line's figures cost more than the rest of the step: not worked out
    // when the log goes nowhere.
    if (!LogPrintsAnything()) {
        LogLineSkipped();
        return;
    }
    // One text, written at once: no other thread's line lands inside it.
    const CBlockIndex* tip = chainActive.Tip();
    std::string strLine =
        strprintf("%s: new best=%s height=%d version=0x%08x log2_work=%.8g tx=%lu date='%s' progress=%f "
                  "cache=%.1fMiB(%utx)",
                  "UpdateTip", tip->GetBlockHash().ToString(), chainActive.Height(), tip->nVersion, Log2Work(tip),
                  static_cast<unsigned long>(tip->nChainTx), DateTimeStrFormat("%Y-%m-%d %H:%M:%S", tip->GetBlockTime()),
                  GuessVerificationProgress(chainparams.TransactionData(), chainActive.Tip()),
                  pcoinsTip->DynamicMemoryUsage() * (1.0 / (1 << 20)), pcoinsTip->GetCacheSize());
    if (!warningMessages.empty()) strLine += " warning='" + boost::algorithm::join(warningMessages, ", ") + "'";
    strLine += '\n';
    LogPrintStr(strLine);
}
