// Coin selection: the candidate outputs of the wallet, the choice under one
// set of requirements with its randomized subset search, and the sequence of
// ever weaker requirements with coin control's pre-selection.
#include "wallet/wallet.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/cleanse.h"
#include "base/strformat.h"
#include "base/utilmoneystr.h"
#include "mempool/txmempool.h"
#include "validation/validation.h"
#include "wallet/coincontrol.h"

#include <algorithm>
#include <limits>

namespace {

/** The number of iterations of the subset search. */
const int SUBSET_SEARCH_ITERATIONS = 1000;

/** The test seam: the shuffle's draws and the subset search's seeding. */
std::function<int(int)> g_randIntForTests;
bool g_fDeterministicFastForTests = false;

/** Uniform draws in [0, nMax) from the process-wide strong source, with the
 *  same rejection as GetRandInt, but whose bytes are fetched in batches: one
 *  call of the source per draw would cost more than the whole selection. */
class CShuffleRandom
{
    unsigned char vBuf[4096];
    size_t nPos = sizeof(vBuf);

    uint64_t NextWord()
    {
        if (nPos + 8 > sizeof(vBuf)) {
            GetRandBytes(vBuf, sizeof(vBuf));
            nPos = 0;
        }
        uint64_t n = 0;
        for (int i = 7; i >= 0; --i) n = (n << 8) | vBuf[nPos + i];
        nPos += 8;
        return n;
    }

public:
    ~CShuffleRandom() { memory_cleanse(vBuf, sizeof(vBuf)); }

    int operator()(int nMax)
    {
        if (g_randIntForTests) return g_randIntForTests(nMax);
        if (nMax <= 0) return 0;
        const uint64_t nMod = static_cast<uint64_t>(nMax);
        const uint64_t nRange = (std::numeric_limits<uint64_t>::max() / nMod) * nMod;
        uint64_t nRand;
        do {
            nRand = NextWord();
        } while (nRand >= nRange);
        return static_cast<int>(nRand % nMod);
    }
};

typedef std::pair<CAmount, CInputCoin> CValuedCoin;

struct CompareValueOnly
{
    bool operator()(const CValuedCoin& t1, const CValuedCoin& t2) const { return t1.first < t2.first; }
};

/** One iteration of the subset search from the generator word Rz: inclusion
 *  flags in vfIncluded, the running total in nTotal. Each time the running
 *  total reaches the target, visit(nPass, i, nTotal) is called with entry i
 *  included; it returns false to stop the iteration there. Whether the
 *  target was reached. */
template <typename Visit>
bool SubsetIteration(const std::vector<CValuedCoin>& vValue, const CAmount& nTargetValue, uint32_t& Rz,
                     std::vector<char>& vfIncluded, Visit visit)
{
    const size_t nSize = vValue.size();
    vfIncluded.assign(nSize, false);
    // Locals, so that the flag writes cannot be taken to change them.
    const CValuedCoin* const pValue = vValue.data();
    char* const pfIncluded = vfIncluded.data();
    const CAmount nTarget = nTargetValue;
    uint32_t RzLocal = Rz;
    CAmount nTotal = 0;
    bool fReachedTarget = false;
    for (int nPass = 0; nPass < 2 && !fReachedTarget; nPass++) {
        for (size_t i = 0; i < nSize; i++) {
            // The first pass flips a coin for each entry; the second adds
            // every entry the first left out, so that all are tried.
            char fTake;
            if (nPass == 0) {
                RzLocal = 36969 * (RzLocal & 65535) + (RzLocal >> 16);
                fTake = static_cast<char>(RzLocal & 1);
            } else {
                fTake = !pfIncluded[i];
            }
            const CAmount nValue = pValue[i].first;
            nTotal += nValue & -static_cast<CAmount>(fTake);
            pfIncluded[i] |= fTake;
            if (fTake && nTotal >= nTarget) {
                fReachedTarget = true;
                if (!visit(nPass, i, nTotal)) {
                    Rz = RzLocal;
                    return true;
                }
                nTotal -= nValue;
                pfIncluded[i] = false;
            }
        }
    }
    Rz = RzLocal;
    return fReachedTarget;
}

void ApproximateBestSubset(const std::vector<CValuedCoin>& vValue, const CAmount& nTotalLower,
                           const CAmount& nTargetValue, std::vector<char>& vfBest, CAmount& nBest)
{
    std::vector<char> vfIncluded;
    vfBest.assign(vValue.size(), true);
    nBest = nTotalLower;

    // Only the lowest bit of each 32-bit value is used, and that bit comes
    // from the generator's first word alone: the second word is not needed.
    FastRandomContext insecure_rand(g_fDeterministicFastForTests);
    uint32_t Rz = insecure_rand.Rz;

    // Instead of copying the flags at every better total, the place where
    // it was found is kept (the iteration's start word, the pass and the
    // entry), and the flags are made again from it at the end.
    bool fFound = false;
    uint32_t RzBest = 0;
    int nPassBest = 0;
    size_t nIndexBest = 0;

    for (int nRep = 0; nRep < SUBSET_SEARCH_ITERATIONS && nBest != nTargetValue; nRep++) {
        const uint32_t RzStart = Rz;
        SubsetIteration(vValue, nTargetValue, Rz, vfIncluded, [&](int nPass, size_t i, CAmount nTotal) {
            if (nTotal < nBest) {
                nBest = nTotal;
                fFound = true;
                RzBest = RzStart;
                nPassBest = nPass;
                nIndexBest = i;
            }
            return true;
        });
    }

    if (fFound) {
        SubsetIteration(vValue, nTargetValue, RzBest, vfIncluded, [&](int nPass, size_t i, CAmount) {
            return !(nPass == nPassBest && i == nIndexBest);
        });
        vfBest = vfIncluded;
    }
}

} // namespace

void SetCoinSelectionRandomForTests(std::function<int(int)> randInt, bool fDeterministicFast)
{
    g_randIntForTests = std::move(randInt);
    g_fDeterministicFastForTests = fDeterministicFast;
}

std::string COutput::ToString() const
{
    return strprintf("COutput(%s, %d, %d) [%s]", pwtx->GetHash().ToString(), nOutIndex, nConfirmDepth,
                     FormatMoney(pwtx->tx->vout[nOutIndex].nValue));
}

void CWallet::AvailableCoins(std::vector<COutput>& vCoins, bool fOnlyConfirmed, const CCoinControl* coinControl,
                             bool fIncludeZeroValue) const
{
    vCoins.clear();
    LOCK2(cs_main, cs_wallet);
    for (const auto& item : mapWallet) {
        const uint256& wtxid = item.first;
        const CWalletTx* pcoin = &item.second;

        if (!CheckFinalTx(*pcoin->tx)) continue;
        if (fOnlyConfirmed && !pcoin->IsTrusted()) continue;
        if (pcoin->IsCoinBase() && pcoin->GetBlocksToMaturity() > 0) continue;

        const int nDepth = pcoin->GetDepthInMainChain();
        if (nDepth < 0) continue;
        // Unconfirmed and out of the pool: it may never confirm.
        if (nDepth == 0 && !pcoin->InMempool()) continue;
        // A replacement or a replaced transaction is not trusted to confirm.
        if (fOnlyConfirmed && nDepth == 0 &&
            (pcoin->mapValue.count("replaces_txid") || pcoin->mapValue.count("replaced_by_txid"))) {
            continue;
        }

        for (unsigned int i = 0; i < pcoin->tx->vout.size(); i++) {
            const CTxOut& txout = pcoin->tx->vout[i];
            const OwnershipType mine = ::IsMine(*this, txout.scriptPubKey, SIGVERSION_LEGACY);
            const bool fSpent = IsSpent(wtxid, i);
            if (mine == NOT_MINE || fSpent) continue;
            if (IsLockedCoin(wtxid, i)) continue;
            if (txout.nValue <= 0 && !fIncludeZeroValue) continue;
            if (coinControl && coinControl->HasChosen() && !coinControl->fAllowUnselected &&
                !coinControl->IsChosen(COutPoint(wtxid, i))) {
                continue;
            }
            const bool fCanSpend = (mine & SPENDABLE) != NOT_MINE ||
                                   (coinControl && coinControl->fUseWatchOnly && (mine & WATCH_ONLY_SOLVABLE) != NOT_MINE);
            const bool fCanSolve = (mine & (SPENDABLE | WATCH_ONLY_SOLVABLE)) != NOT_MINE;
            vCoins.push_back(COutput(pcoin, static_cast<int>(i), nDepth, fCanSpend, fCanSolve));
        }
    }
}

bool CWallet::SelectCoinsMinConf(const CAmount& nTargetValue, int nConfMine, int nConfTheirs, uint64_t nMaxAncestors,
                                 std::vector<COutput> vCoins, CoinSet& setCoinsRet, CAmount& nValueRet) const
{
    setCoinsRet.clear();
    nValueRet = 0;

    // The lowest coin at least MIN_CHANGE above the target.
    CValuedCoin coinLowestLarger(std::numeric_limits<CAmount>::max(), CInputCoin(nullptr, 0));
    std::vector<CValuedCoin> vValue;
    CAmount nTotalLower = 0;

    CShuffleRandom randShuffle;
    for (size_t k = 1; k < vCoins.size(); k++) {
        const size_t j = static_cast<size_t>(randShuffle(static_cast<int>(k + 1)));
        if (j != k) std::swap(vCoins[k], vCoins[j]);
    }

    for (const COutput& output : vCoins) {
        if (!output.fCanSpend) continue;
        const CWalletTx* pcoin = output.pwtx;
        // The debit decides only between the two depths.
        const int nDepth = output.nConfirmDepth;
        if (nDepth < std::max(nConfMine, nConfTheirs) &&
            (nDepth < std::min(nConfMine, nConfTheirs) ||
             nDepth < (pcoin->IsFromMe(OwnershipFilter(7)) ? nConfMine : nConfTheirs))) {
            continue;
        }
        // A transaction in a block of the active chain is not in the pool.
        if (nDepth == 0 && !mempool.TransactionWithinChainLimit(pcoin->GetHash(), nMaxAncestors)) continue;

        const int i = output.nOutIndex;
        const CAmount n = pcoin->tx->vout[i].nValue;
        const CValuedCoin coin(n, CInputCoin(pcoin, static_cast<unsigned int>(i)));

        if (n == nTargetValue) {
            setCoinsRet.insert(coin.second);
            nValueRet += coin.first;
            return true;
        } else if (n < nTargetValue + MIN_CHANGE) {
            vValue.push_back(coin);
            nTotalLower += n;
        } else if (n < coinLowestLarger.first) {
            coinLowestLarger = coin;
        }
    }

    if (nTotalLower == nTargetValue) {
        for (const CValuedCoin& coin : vValue) {
            setCoinsRet.insert(coin.second);
            nValueRet += coin.first;
        }
        return true;
    }

    if (nTotalLower < nTargetValue) {
        if (coinLowestLarger.second.first == nullptr) return false;
        setCoinsRet.insert(coinLowestLarger.second);
        nValueRet += coinLowestLarger.first;
        return true;
    }

    // Largest first.
    std::sort(vValue.begin(), vValue.end(), CompareValueOnly());
    std::reverse(vValue.begin(), vValue.end());
    std::vector<char> vfBest;
    CAmount nBest;

    ApproximateBestSubset(vValue, nTotalLower, nTargetValue, vfBest, nBest);
    if (nBest != nTargetValue && nTotalLower >= nTargetValue + MIN_CHANGE) {
        ApproximateBestSubset(vValue, nTotalLower, nTargetValue + MIN_CHANGE, vfBest, nBest);
    }

    // The larger coin is worth it when the subset leaves change below
    // MIN_CHANGE, or when it costs no more than the subset.
    if (coinLowestLarger.second.first &&
        ((nBest != nTargetValue && nBest < nTargetValue + MIN_CHANGE) || coinLowestLarger.first <= nBest)) {
        setCoinsRet.insert(coinLowestLarger.second);
        nValueRet += coinLowestLarger.first;
    } else {
        for (unsigned int i = 0; i < vValue.size(); i++) {
            if (vfBest[i]) {
                setCoinsRet.insert(vValue[i].second);
                nValueRet += vValue[i].first;
            }
        }
        if (LogAcceptCategory("selectcoins")) {
            LogPrint("selectcoins", "SelectCoins() best subset: ");
            for (unsigned int i = 0; i < vValue.size(); i++) {
                if (vfBest[i]) LogPrint("selectcoins", "%s ", FormatMoney(vValue[i].first));
            }
            LogPrint("selectcoins", "total %s\n", FormatMoney(nBest));
        }
    }
    return true;
}

bool CWallet::SelectCoins(const std::vector<COutput>& vAvailableCoins, const CAmount& nTargetValue,
                          CoinSet& setCoinsRet, CAmount& nValueRet, const CCoinControl* coinControl) const
{
    std::vector<COutput> vCoins(vAvailableCoins);

    // Coin control without other coins: every listed chosen coin is spent.
    if (coinControl && coinControl->HasChosen() && !coinControl->fAllowUnselected) {
        for (const COutput& out : vCoins) {
            if (!out.fCanSpend) continue;
            nValueRet += out.pwtx->tx->vout[out.nOutIndex].nValue;
            setCoinsRet.insert(CInputCoin(out.pwtx, static_cast<unsigned int>(out.nOutIndex)));
        }
        return nValueRet >= nTargetValue;
    }

    // The pre-selected coins count first.
    CoinSet setPresetCoins;
    CAmount nValueFromPresetInputs = 0;
    std::vector<COutPoint> vPresetInputs;
    if (coinControl) coinControl->ListChosen(vPresetInputs);
    for (const COutPoint& outpoint : vPresetInputs) {
        const auto it = mapWallet.find(outpoint.hash);
        if (it == mapWallet.end()) return false;
        const CWalletTx* pcoin = &it->second;
        if (pcoin->tx->vout.size() <= outpoint.n) return false;
        nValueFromPresetInputs += pcoin->tx->vout[outpoint.n].nValue;
        setPresetCoins.insert(CInputCoin(pcoin, outpoint.n));
    }

    if (coinControl && coinControl->HasChosen()) {
        vCoins.erase(std::remove_if(vCoins.begin(), vCoins.end(),
                                    [&setPresetCoins](const COutput& out) {
                                        return setPresetCoins.count(CInputCoin(
                                                   out.pwtx, static_cast<unsigned int>(out.nOutIndex))) > 0;
                                    }),
                     vCoins.end());
    }

    const int64_t nChainLimit = std::min(GetArg("-limitancestorcount", DEFAULT_ANCESTOR_LIMIT),
                                         GetArg("-limitdescendantcount", DEFAULT_DESCENDANT_LIMIT));
    const uint64_t nMaxChain = static_cast<uint64_t>(nChainLimit);
    const bool fRejectLongChains = GetBoolArg("-walletrejectlongchains", DEFAULT_WALLET_REJECT_LONG_CHAINS);

    const CAmount nRemaining = nTargetValue - nValueFromPresetInputs;
    bool res = nValueFromPresetInputs >= nTargetValue ||
               SelectCoinsMinConf(nRemaining, 1, 6, 0, vCoins, setCoinsRet, nValueRet) ||
               SelectCoinsMinConf(nRemaining, 1, 1, 0, vCoins, setCoinsRet, nValueRet) ||
               (bSpendZeroConfChange && SelectCoinsMinConf(nRemaining, 0, 1, 2, vCoins, setCoinsRet, nValueRet)) ||
               (bSpendZeroConfChange && SelectCoinsMinConf(nRemaining, 0, 1, std::min<uint64_t>(4, nMaxChain / 3),
                                                           vCoins, setCoinsRet, nValueRet)) ||
               (bSpendZeroConfChange &&
                SelectCoinsMinConf(nRemaining, 0, 1, nMaxChain / 2, vCoins, setCoinsRet, nValueRet)) ||
               (bSpendZeroConfChange &&
                SelectCoinsMinConf(nRemaining, 0, 1, nMaxChain, vCoins, setCoinsRet, nValueRet)) ||
               (bSpendZeroConfChange && !fRejectLongChains &&
                SelectCoinsMinConf(nRemaining, 0, 1, std::numeric_limits<uint64_t>::max(), vCoins, setCoinsRet,
                                   nValueRet));

    // Whatever the outcome, the pre-selected coins are part of the result.
    setCoinsRet.insert(setPresetCoins.begin(), setPresetCoins.end());
    nValueRet += nValueFromPresetInputs;
    return res;
}
