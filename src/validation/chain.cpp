/*
 * Walks and measures the block tree through the pprev and pskip links of its entries. BuildSkip
 * fills pskip by asking the predecessor for an ancestor, so entries must be linked from parent to
 * child; GetAncestor then jumps along those links. CChain keeps one path as a vector, which turns
 * height lookups and membership tests into indexing, and it falls back on GetAncestor for entries
 * off that path.
 */
#include "validation/chain.h"

#include "base/slabpool.h"
#include "base/strformat.h"

#include <algorithm>
#include <cassert>
#include <limits>

void* CBlockIndex::operator new(size_t nSize)
{
    // A derived object would not fit a pool slot; operator delete repeats this size test so that
    // memory returns to where it came from.
    if (nSize != sizeof(CBlockIndex)) return ::operator new(nSize);
    return SlabPoolFor<sizeof(CBlockIndex)>().Allocate();
}

void CBlockIndex::operator delete(void* p, size_t nSize)
{
    if (nSize != sizeof(CBlockIndex)) return ::operator delete(p);
    SlabPoolFor<sizeof(CBlockIndex)>().Free(p);
}

std::string CBlockIndex::ToString() const
{
    return strprintf("CBlockIndex(pprev=%p, nHeight=%d, merkle=%s, hashBlock=%s)", static_cast<const void*>(pprev),
                     nHeight, hashMerkleRoot.ToString(), phashBlock ? GetBlockHash().ToString() : uint256().ToString());
}

int64_t CBlockIndex::GetMedianTimePast() const
{
    int64_t pmedian[nMedianTimeSpan];
    int64_t* pbegin = &pmedian[nMedianTimeSpan];
    int64_t* pend = &pmedian[nMedianTimeSpan];

    const CBlockIndex* pindex = this;
    // Fills from the back, so near the genesis block only [pbegin, pend) holds times and is
    // sorted; four entries yield pbegin[2].
    for (int i = 0; i < nMedianTimeSpan && pindex; i++, pindex = pindex->pprev) *(--pbegin) = pindex->GetBlockTime();

    std::sort(pbegin, pend);
    return pbegin[(pend - pbegin) / 2];
}

/** n with its lowest set bit cleared. */
static inline int InvertLowestOne(int n)
{
    return n & (n - 1);
}

/** The height a skip pointer at `height` leads to. Any height below it
 *  would do; this choice keeps ancestor walks logarithmic. */
static inline int GetSkipHeight(int height)
{
    // Height 1 needs this case, since the odd formula would lead it to itself. Further up, 12
    // (binary 1100) leads to 8 and 13 leads to 1.
    if (height < 2) return 0;
    // An odd height skips to one above a height with two fewer set bits, an
    // even one to a height with one fewer.
    return (height & 1) ? InvertLowestOne(InvertLowestOne(height - 1)) + 1 : InvertLowestOne(height);
}

const CBlockIndex* CBlockIndex::GetAncestor(int height) const
{
    if (height > nHeight || height < 0) return nullptr;

    const CBlockIndex* pindexWalk = this;
    int heightWalk = nHeight;
    while (heightWalk > height) {
        const int heightSkip = GetSkipHeight(heightWalk);
        const int heightSkipPrev = GetSkipHeight(heightWalk - 1);
        // From 13 to 5: the skip to 1 overshoots, so step to 12, whose skip to 8 is taken because
        // 11 would skip to 1, below the target.
        if (pindexWalk->pskip != nullptr &&
            (heightSkip == height ||
             (heightSkip > height && !(heightSkipPrev < heightSkip - 2 && heightSkipPrev >= height)))) {
            // Take the skip unless the predecessor's skip gets closer.
            pindexWalk = pindexWalk->pskip;
            heightWalk = heightSkip;
        } else {
            assert(pindexWalk->pprev);
            pindexWalk = pindexWalk->pprev;
            heightWalk--;
        }
    }
    return pindexWalk;
}

CBlockIndex* CBlockIndex::GetAncestor(int height)
{
    return const_cast<CBlockIndex*>(static_cast<const CBlockIndex*>(this)->GetAncestor(height));
}

void CBlockIndex::BuildSkip()
{
    if (pprev) pskip = pprev->GetAncestor(GetSkipHeight(nHeight));
}

arith_uint256 GetBlockProof(const CBlockIndex& block)
{
    // Difficulty changes seldom from one block to the next: the last answer
    // of this thread spares the 256-bit division.
    struct LastProof {
        unsigned int nBits;
        arith_uint256 proof;
    };
    // The initial pair is already a correct answer: nBits 0 decodes to a zero target, whose proof
    // is 0.
    static thread_local LastProof last{0, 0};
    if (block.nBits == last.nBits) return last.proof;
    arith_uint256 bnTarget;
    bool fNegative = false;
    bool fOverflow = false;
    bnTarget.SetCompact(block.nBits, &fNegative, &fOverflow);
    arith_uint256 proof = 0;
    // 2^256 / (target + 1) does not fit in 256 bits, but it equals
    // (2^256 - target - 1) / (target + 1) + 1, that is ~target / (target + 1) + 1.
    if (!fNegative && !fOverflow && bnTarget != 0) proof = (~bnTarget / (bnTarget + 1)) + 1;
    last = LastProof{block.nBits, proof};
    return proof;
}

int64_t GetBlockProofEquivalentTime(const CBlockIndex& to, const CBlockIndex& from, const CBlockIndex& tip,
                                    const Consensus::Params& params)
{
    arith_uint256 r;
    int sign = 1;
    if (to.nChainWork > from.nChainWork) {
        r = to.nChainWork - from.nChainWork;
    } else {
        r = from.nChainWork - to.nChainWork;
        sign = -1;
    }
    // Multiplying before dividing keeps fractions of a block: work worth three tip blocks at a
    // spacing of 60 gives 180 seconds.
    r = r * arith_uint256(static_cast<uint64_t>(params.nTargetSpacing)) / GetBlockProof(tip);
    if (r.bits() > 63) return sign * std::numeric_limits<int64_t>::max();
    return sign * static_cast<int64_t>(r.GetLowWord());
}

void CChain::SetTip(CBlockIndex* pindex)
{
    if (pindex == nullptr) {
        vChain.clear();
        return;
    }
    vChain.resize(pindex->nHeight + 1);
    // Slots added by resize are null and never match. Going from tip 100 to a 102 that forks at 98
    // rewrites 102 down to 99, then stops, as everything below a match is shared.
    while (pindex && vChain[pindex->nHeight] != pindex) {
        vChain[pindex->nHeight] = pindex;
        pindex = pindex->pprev;
    }
}

CBlockLocator CChain::GetLocator(const CBlockIndex* pindex) const
{
    int nStep = 1;
    std::vector<uint256> vHave;
    vHave.reserve(32);

    if (!pindex) pindex = Tip();
    while (pindex) {
        vHave.push_back(pindex->GetBlockHash());
        // Heights are clamped to 0, so without this exit the genesis block would repeat forever.
        if (pindex->nHeight == 0) break;
        const int nHeight = std::max(pindex->nHeight - nStep, 0);
        if (Contains(pindex)) {
            pindex = (*this)[nHeight];
        } else {
            pindex = pindex->GetAncestor(nHeight);
        }
        // Takes effect one entry late, as the next pindex is already chosen: from 100 the heights
        // run 100 to 89, then 87, 83, 75, 59, 27, 0.
        if (vHave.size() > 10) nStep *= 2;
    }
    return CBlockLocator(vHave);
}

const CBlockIndex* CChain::FindFork(const CBlockIndex* pindex) const
{
    if (pindex == nullptr) return nullptr;
    // No entry above the tip can be on this chain. For an empty chain Height() is -1, so
    // GetAncestor returns null and so does this method.
    if (pindex->nHeight > Height()) pindex = pindex->GetAncestor(Height());
    while (pindex && !Contains(pindex)) pindex = pindex->pprev;
    return pindex;
}

CBlockIndex* CChain::FindEarliestAtLeast(int64_t nTime) const
{
    // The binary search relies on nTimeMax never falling with height, which plain block times do
    // not guarantee.
    const auto lower = std::lower_bound(vChain.begin(), vChain.end(), nTime,
                                        [](const CBlockIndex* pindex, int64_t time) {
                                            return pindex->GetBlockTimeMax() < time;
                                        });
    return lower == vChain.end() ? nullptr : *lower;
}
