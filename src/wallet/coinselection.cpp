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
#include "types/crypto/common.h"
#include "mempool/txmempool.h"
#include "validation/validation.h"
#include "wallet/coincontrol.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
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
        const uint64_t n = ReadLE64(vBuf + nPos);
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
        const uint64_t nMaxWord = std::numeric_limits<uint64_t>::max();
        uint64_t nRand = NextWord();
        // The range, a multiple of nMod, lies above nMaxWord - nMod: only a
        // word beyond that needs the division that finds it.
        if (nRand > nMaxWord - nMod) {
            const uint64_t nRange = (nMaxWord / nMod) * nMod;
            while (nRand >= nRange) nRand = NextWord();
        }
        return static_cast<int>(nRand % nMod);
    }
};

/** A valued coin: the output's value and the coin's position in the
 *  candidate list, and while the lower coins are gathered, its place among
 *  them in shuffled order. */
struct CValuedCoin
{
    CAmount nValue;
    uint32_t nPos;
    uint32_t nRank;
};

struct CompareValueOnly
{
    bool operator()(const CValuedCoin& t1, const CValuedCoin& t2) const { return t1.nValue < t2.nValue; }
};

/** Sorts by value from the lowest up when all values differ: then there is
 *  one order only, whatever the way of sorting, and a radix sort costs a
 *  fraction of a comparison sort's mispredicted branches. With equal values
 *  v is left in its order (by nRank) and false returned. */
bool RadixSortDistinct(std::vector<CValuedCoin>& v)
{
    const size_t nSize = v.size();
    // Keys are the distances from the lowest value, in as few digits of at
    // most 11 bits as their span needs, and each digit as narrow as it can
    // be, so that the buckets' write positions stay in the nearest cache.
    const auto range = std::minmax_element(v.begin(), v.end(), CompareValueOnly());
    const uint64_t nLowest = static_cast<uint64_t>(range.first->nValue);
    const uint64_t nSpan = static_cast<uint64_t>(range.second->nValue) - nLowest;
    int nSpanBits = 0;
    while (nSpanBits < 64 && (nSpan >> nSpanBits) != 0) nSpanBits++;
    const int nDigits = (nSpanBits + 10) / 11;
    const int nDigitBits = nDigits ? (nSpanBits + nDigits - 1) / nDigits : 0;
    const size_t nRadix = size_t{1} << nDigitBits;

    std::vector<uint32_t> vCount(nRadix * nDigits, 0);
    for (const CValuedCoin& coin : v) {
        const uint64_t nKey = static_cast<uint64_t>(coin.nValue) - nLowest;
        for (int d = 0; d < nDigits; d++) vCount[d * nRadix + ((nKey >> (d * nDigitBits)) & (nRadix - 1))]++;
    }
    std::vector<CValuedCoin> vOut(nSize);
    for (int d = 0; d < nDigits; d++) {
        uint32_t* const pCount = &vCount[d * nRadix];
        uint32_t nStart = 0;
        for (size_t b = 0; b < nRadix; b++) {
            const uint32_t nCount = pCount[b];
            pCount[b] = nStart;
            nStart += nCount;
        }
        for (const CValuedCoin& coin : v) {
            const uint64_t nKey = static_cast<uint64_t>(coin.nValue) - nLowest;
            vOut[pCount[(nKey >> (d * nDigitBits)) & (nRadix - 1)]++] = coin;
        }
        v.swap(vOut);
    }
    for (size_t i = 1; i < nSize; i++) {
        if (v[i].nValue == v[i - 1].nValue) {
            for (const CValuedCoin& coin : v) vOut[coin.nRank] = coin;
            v.swap(vOut);
            return false;
        }
    }
    return true;
}

/** Below this many lower coins the comparison sort costs no more. */
const size_t RADIX_SORT_MIN_SIZE = 1024;

/** Sorts the lower coins, given in shuffled order, from the largest value
 *  down: by value with CompareValueOnly, then reversed. Lists with equal
 *  values always take the comparison sort, which decides the order among
 *  equal coins. */
void SortLargestFirst(std::vector<CValuedCoin>& v)
{
    if (v.size() < RADIX_SORT_MIN_SIZE || !RadixSortDistinct(v)) std::sort(v.begin(), v.end(), CompareValueOnly());
    std::reverse(v.begin(), v.end());
}

/** The generator word that the subset search draws from: each draw steps
 *  z to MULTIPLIER * (z & 65535) + (z >> 16). The generator never starts on
 *  the step's fixed points 0 and MODULUS = MULTIPLIER * 2^16 - 1; from the
 *  second draw on, z then lies in [1, MODULUS), and the step is a
 *  multiplication by MULTIPLIER modulo MODULUS, so that any later word is
 *  reached by one modular multiplication. This lets independent lanes of the
 *  same sequence run side by side. */
const uint32_t MULTIPLIER = 36969;
const uint64_t MODULUS = uint64_t{MULTIPLIER} * 65536 - 1;

uint32_t MulMod(uint64_t nFactor, uint32_t z) { return static_cast<uint32_t>(nFactor * z % MODULUS); }

uint64_t PowMod(uint64_t nExponent)
{
    uint64_t nResult = 1, nBase = MULTIPLIER;
    for (; nExponent; nExponent >>= 1) {
        if (nExponent & 1) nResult = nResult * nBase % MODULUS;
        nBase = nBase * nBase % MODULUS;
    }
    return nResult;
}

/** The first-pass draws of one iteration of the subset search: bit i of the
 *  bitmap is the lowest bit of the iteration's i-th generator word. The
 *  words are made by up to LANES lanes, each stepping through its own
 *  stretch of the list from a start reached by jumping ahead. A short list
 *  needs fewer lanes than that: lanes whose stretch would lie wholly beyond
 *  its end are run only as far as rounding the count up to a power of two
 *  asks, and their bits are never read. */
class CSubsetDraws
{
    static constexpr size_t LANES = 16;
    static constexpr size_t CHUNK = 16;

    size_t nSize;
    size_t nLaneChunks;
    size_t nLanes;
    std::vector<uint64_t> vLaneJump;
    uint64_t nIterationJump;

    template <size_t N>
    void FillLanes(uint32_t z)
    {
        uint16_t vLow[N], vHigh[N];
        for (size_t l = 0; l < N; l++) {
            const uint32_t zLane = l == 0 ? z : MulMod(vLaneJump[l], z);
            vLow[l] = static_cast<uint16_t>(zLane);
            vHigh[l] = static_cast<uint16_t>(zLane >> 16);
        }
        uint16_t* const pBits = vBits.data();
        for (size_t c = 0; c < nLaneChunks; c++) {
            uint16_t vAcc[N] = {};
            for (unsigned int t = 0; t < CHUNK; t++) {
                // The step in 16-bit halves: the product's low half plus the
                // high half of the word, with the carry into the high half.
                for (size_t l = 0; l < N; l++) {
                    vAcc[l] = static_cast<uint16_t>(vAcc[l] | ((vLow[l] & 1) << t));
                    const uint32_t nProduct = uint32_t{vLow[l]} * MULTIPLIER;
                    const uint16_t nProductLow = static_cast<uint16_t>(nProduct);
                    const uint16_t nLow = static_cast<uint16_t>(nProductLow + vHigh[l]);
                    vHigh[l] = static_cast<uint16_t>((nProduct >> 16) + (nLow < nProductLow));
                    vLow[l] = nLow;
                }
            }
            for (size_t l = 0; l < N; l++) pBits[l * nLaneChunks + c] = vAcc[l];
        }
    }

public:
    /** Bit i of vBits[i / 16]; bits at and above the list size are arbitrary. */
    std::vector<uint16_t> vBits;

    explicit CSubsetDraws(size_t nSizeIn) : nSize(nSizeIn)
    {
        nLaneChunks = (nSize + LANES * CHUNK - 1) / (LANES * CHUNK);
        const size_t nChunks = (nSize + CHUNK - 1) / CHUNK;
        nLanes = nLaneChunks ? (nChunks + nLaneChunks - 1) / nLaneChunks : 0;
        for (size_t l = 0; l < LANES; l++) vLaneJump.push_back(PowMod(l * nLaneChunks * CHUNK));
        nIterationJump = PowMod(nSize);
        vBits.assign(LANES * nLaneChunks, 0);
    }

    /** Fills the bitmap for the iteration whose first word is z. z may be the
     *  generator's very first word, which need not lie below MODULUS; every
     *  word after it does. */
    void Fill(uint32_t z)
    {
        // The lane count is fixed at compile time so that the lane loops
        // become vector code; a short list takes the smallest count that
        // covers its lanes.
        if (nLanes <= 1) return FillLanes<1>(z);
        if (nLanes <= 2) return FillLanes<2>(z);
        if (nLanes <= 4) return FillLanes<4>(z);
        if (nLanes <= 8) return FillLanes<8>(z);
        FillLanes<LANES>(z);
    }

    /** The first word of the iteration after the one whose first word is z. */
    uint32_t Next(uint32_t z) const { return MulMod(nIterationJump, z); }
};

/** The entries a pass includes: set bits of the draws in the first pass, the
 *  entries the first pass left out in the second. */
class CIncluded
{
    const uint16_t* pBits;
    size_t nSize;
    uint16_t nFlip;

    uint16_t Chunk(size_t c) const { return static_cast<uint16_t>(pBits[c] ^ nFlip); }

public:
    CIncluded(const std::vector<uint16_t>& vBits, size_t nSizeIn, bool fSecondPass)
        : pBits(vBits.data()), nSize(nSizeIn), nFlip(fSecondPass ? 0xffff : 0)
    {
    }

    /** The first included entry at or after i, or the list size. */
    size_t First(size_t i) const
    {
        if (i >= nSize) return nSize;
        size_t c = i / 16;
        uint32_t nChunk = Chunk(c) >> (i % 16);
        if (nChunk) return std::min(nSize, i + __builtin_ctz(nChunk));
        const size_t nChunks = (nSize + 15) / 16;
        for (c++; c < nChunks; c++) {
            nChunk = Chunk(c);
            if (nChunk) return std::min(nSize, c * 16 + __builtin_ctz(nChunk));
        }
        return nSize;
    }

    /** The last included entry in [nBegin, nEnd), or nEnd when there is none. */
    size_t Last(size_t nBegin, size_t nEnd) const
    {
        if (nBegin >= nEnd) return nEnd;
        size_t c = (nEnd - 1) / 16;
        // Bits of the chunk up to entry nEnd - 1.
        uint32_t nChunk = Chunk(c) & ((2u << ((nEnd - 1) % 16)) - 1);
        while (true) {
            if (nChunk) {
                const size_t i = c * 16 + 31 - __builtin_clz(nChunk);
                return i >= nBegin ? i : nEnd;
            }
            if (c == 0 || c * 16 <= nBegin) return nEnd;
            nChunk = Chunk(--c);
        }
    }
};

/** One iteration of the subset search over the draws in vBits. Entries are
 *  included in list order, each adding its value to the running total; an
 *  inclusion that brings the total to the target or beyond is taken out
 *  again. add(i) is called for every entry that stays included. While the
 *  total stands still, the inclusions that reach the target come in a row
 *  of entries whose values fall, so the lowest total among them is that of
 *  the last one; visit(nPass, i, nTotal) is called once per such row with
 *  that total and the first entry of the row giving it, and returns false
 *  to stop the iteration there. Whether the target was reached. */
template <typename Add, typename Visit>
bool SubsetIteration(const std::vector<CValuedCoin>& vValue, const std::vector<uint16_t>& vBits, CAmount nTarget,
                     Add add, Visit visit)
{
    const size_t nSize = vValue.size();
    CAmount nTotal = 0;
    bool fReachedTarget = false;
    // The first pass takes the entries whose draw is 1; the second adds every
    // entry the first left out, so that all are tried.
    for (int nPass = 0; nPass < 2 && !fReachedTarget; nPass++) {
        const CIncluded included(vBits, nSize, nPass == 1);
        size_t i = 0;
        while (i < nSize) {
            // Entries from i to nRowEnd reach the target when included.
            const CAmount nNeeded = nTarget - nTotal;
            size_t nRowEnd = i;
            if (vValue[i].nValue >= nNeeded) {
                nRowEnd = std::partition_point(vValue.begin() + i, vValue.end(),
                                               [nNeeded](const CValuedCoin& c) { return c.nValue >= nNeeded; }) -
                          vValue.begin();
                const size_t nLast = included.Last(i, nRowEnd);
                if (nLast < nRowEnd) {
                    fReachedTarget = true;
                    // Entries of equal value give the same total: the first
                    // included one of them gives it first.
                    const CAmount nLastValue = vValue[nLast].nValue;
                    const size_t nEqual = std::partition_point(vValue.begin() + i, vValue.begin() + nLast,
                                                               [nLastValue](const CValuedCoin& c) {
                                                                   return c.nValue > nLastValue;
                                                               }) -
                                          vValue.begin();
                    if (!visit(nPass, included.First(nEqual), nTotal + nLastValue)) return true;
                }
            }
            const size_t nNext = included.First(nRowEnd);
            if (nNext >= nSize) break;
            nTotal += vValue[nNext].nValue;
            add(nNext);
            i = nNext + 1;
        }
    }
    return fReachedTarget;
}

void ApproximateBestSubset(const std::vector<CValuedCoin>& vValue, const CAmount& nTotalLower,
                           const CAmount& nTargetValue, std::vector<char>& vfBest, CAmount& nBest)
{
    vfBest.assign(vValue.size(), true);
    nBest = nTotalLower;
    if (vValue.empty()) return;
    // The row search relies on the order from the largest value down.
    assert(std::is_sorted(vValue.rbegin(), vValue.rend(), CompareValueOnly()));

    CSubsetDraws draws(vValue.size());

    // Only the lowest bit of each 32-bit value is used, and that bit comes
    // from the generator's first word alone: the second word is not needed.
    FastRandomContext insecure_rand(g_fDeterministicFastForTests);
    const uint32_t zStart = insecure_rand.Rz;
    // The first word drawn.
    uint32_t z = MULTIPLIER * (zStart & 65535) + (zStart >> 16);

    // Instead of copying the flags at every better total, the place where
    // it was found is kept (the iteration's first word, the pass and the
    // entry), and the flags are made again from it at the end.
    bool fFound = false;
    uint32_t zBest = 0;
    int nPassBest = 0;
    size_t nIndexBest = 0;

    for (int nRep = 0; nRep < SUBSET_SEARCH_ITERATIONS && nBest != nTargetValue; nRep++) {
        draws.Fill(z);
        SubsetIteration(
            vValue, draws.vBits, nTargetValue, [](size_t) {},
            [&](int nPass, size_t i, CAmount nTotal) {
                if (nTotal < nBest) {
                    nBest = nTotal;
                    fFound = true;
                    zBest = z;
                    nPassBest = nPass;
                    nIndexBest = i;
                }
                return true;
            });
        z = draws.Next(z);
    }

    if (fFound) {
        draws.Fill(zBest);
        vfBest.assign(vValue.size(), false);
        SubsetIteration(
            vValue, draws.vBits, nTargetValue, [&](size_t i) { vfBest[i] = true; },
            [&](int nPass, size_t i, CAmount) {
                if (nPass != nPassBest || i != nIndexBest) return true;
                vfBest[i] = true;
                return false;
            });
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

    // The candidates' values are read in the list's own order, where the
    // loads behind one candidate overlap with those of the next; the shuffle
    // then moves (value, position) entries rather than whole candidates.
    std::vector<CValuedCoin> vCandidates;
    vCandidates.reserve(vCoins.size());
    for (size_t k = 0; k < vCoins.size(); k++) {
        const COutput& output = vCoins[k];
        vCandidates.push_back(CValuedCoin{output.pwtx->tx->vout[output.nOutIndex].nValue, static_cast<uint32_t>(k), 0});
    }
    CShuffleRandom randShuffle;
    for (size_t k = 1; k < vCandidates.size(); k++) {
        const size_t j = static_cast<size_t>(randShuffle(static_cast<int>(k + 1)));
        if (j != k) std::swap(vCandidates[k], vCandidates[j]);
    }

    // The lowest coin at least MIN_CHANGE above the target.
    CAmount nLowestLarger = std::numeric_limits<CAmount>::max();
    const COutput* pLowestLarger = nullptr;
    // The lower coins, in shuffled order, take the front of vCandidates.
    size_t nLower = 0;
    CAmount nTotalLower = 0;

    for (const CValuedCoin candidate : vCandidates) {
        const COutput& output = vCoins[candidate.nPos];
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

        const CAmount n = candidate.nValue;
        if (n == nTargetValue) {
            setCoinsRet.insert(CInputCoin(pcoin, static_cast<unsigned int>(output.nOutIndex)));
            nValueRet += n;
            return true;
        } else if (n < nTargetValue + MIN_CHANGE) {
            vCandidates[nLower] = CValuedCoin{n, candidate.nPos, static_cast<uint32_t>(nLower)};
            nLower++;
            nTotalLower += n;
        } else if (n < nLowestLarger) {
            nLowestLarger = n;
            pLowestLarger = &output;
        }
    }
    std::vector<CValuedCoin>& vValue = vCandidates;
    vValue.resize(nLower);
    const auto coinOf = [&vCoins](const CValuedCoin& coin) {
        return CInputCoin(vCoins[coin.nPos].pwtx, static_cast<unsigned int>(vCoins[coin.nPos].nOutIndex));
    };

    if (nTotalLower == nTargetValue) {
        for (const CValuedCoin& coin : vValue) {
            setCoinsRet.insert(coinOf(coin));
            nValueRet += coin.nValue;
        }
        return true;
    }

    if (nTotalLower < nTargetValue) {
        if (!pLowestLarger) return false;
        setCoinsRet.insert(CInputCoin(pLowestLarger->pwtx, static_cast<unsigned int>(pLowestLarger->nOutIndex)));
        nValueRet += nLowestLarger;
        return true;
    }

    SortLargestFirst(vValue);
    std::vector<char> vfBest;
    CAmount nBest;

    ApproximateBestSubset(vValue, nTotalLower, nTargetValue, vfBest, nBest);
    if (nBest != nTargetValue && nTotalLower >= nTargetValue + MIN_CHANGE) {
        ApproximateBestSubset(vValue, nTotalLower, nTargetValue + MIN_CHANGE, vfBest, nBest);
    }

    // The larger coin is worth it when the subset leaves change below
    // MIN_CHANGE, or when it costs no more than the subset.
    if (pLowestLarger &&
        ((nBest != nTargetValue && nBest < nTargetValue + MIN_CHANGE) || nLowestLarger <= nBest)) {
        setCoinsRet.insert(CInputCoin(pLowestLarger->pwtx, static_cast<unsigned int>(pLowestLarger->nOutIndex)));
        nValueRet += nLowestLarger;
    } else {
        for (unsigned int i = 0; i < vValue.size(); i++) {
            if (vfBest[i]) {
                setCoinsRet.insert(coinOf(vValue[i]));
                nValueRet += vValue[i].nValue;
            }
        }
        if (LogAcceptCategory("selectcoins")) {
            LogPrint("selectcoins", "SelectCoins() best subset: ");
            for (unsigned int i = 0; i < vValue.size(); i++) {
                if (vfBest[i]) LogPrint("selectcoins", "%s ", FormatMoney(vValue[i].nValue));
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
