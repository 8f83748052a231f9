// Contextual checks of block headers and of the three block layouts: time
// against the parent's median time past and the adjusted clock, versions
// after the soft-fork heights, finality, the coinbase height, the witness
// commitment and the weight limit.
#include "validation/validation.h"

#include "base/strformat.h"
#include "types/block.h"
#include "types/consensus/params.h"
#include "types/hash.h"
#include "types/merkle.h"
#include "validation/chain.h"
#include "validation/validationstate.h"
#include "validation/versionbits.h"

#include <algorithm>
#include <cstring>

namespace {

// Tests a block against its place in the chain, given by the parent's index entry. The three
// ContextualCheckBlock overloads share one template body, while ContextualCheckBlockHeader handles
// the header separately and needs a parent that is not null. The body takes a null parent to mean
// height 0. Its order matters: witness data is matched with the coinbase commitment before the
// weight, which counts that data, is judged.
template <typename BlockT>
bool ContextualCheckBlockBody(const BlockT& block, CValidationState& state, const Consensus::Params& consensusParams,
                              const CBlockIndex* pindexPrev)
{
    const int nHeight = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;

    // With relative lock times active, lock times count against the median
    // time past rather than the block's own time.
    const bool fMedianTimePast =
        VersionBitsState(pindexPrev, consensusParams, Consensus::DEPLOYMENT_CSV, versionbitscache) == THRESHOLD_ACTIVE;
    // The parent is read only when the deployment is active, which it cannot be for a first block
    // without a parent.
    const int64_t nLockTimeCutoff = fMedianTimePast ? pindexPrev->GetMedianTimePast() : block.GetBlockTime();
    for (const SharedTransaction& tx : block.vtx) {
        if (!IsFinalTx(*tx, nHeight, nLockTimeCutoff)) {
            return state.DoS(10, false, REJECT_INVALID, "bad-txns-nonfinal", false, "non-final transaction");
        }
    }

    if (nHeight >= consensusParams.nBIP34Height) {
        // The height as a script push, which the coinbase input must begin with; more bytes may
        // follow. Height 500000 is 0x07a120 and gives the bytes 03 20 a1 07.
        const CScript expect = CScript() << nHeight;
        // A block that skipped the context-free checks may lack a coinbase.
        if (block.vtx.empty() || block.vtx[0]->vin.empty() || block.vtx[0]->vin[0].scriptSig.size() < expect.size() ||
            !std::equal(expect.begin(), expect.end(), block.vtx[0]->vin[0].scriptSig.begin())) {
            return state.DoS(100, false, REJECT_INVALID, "bad-cb-height", false, "block height mismatch in coinbase");
        }
    }

    bool fHaveWitness = false;
    if (IsWitnessEnabled(pindexPrev, consensusParams)) {
        const int commitpos = GetWitnessCommitmentIndex(block);
        if (commitpos != -1) {
            const CTransaction& coinbase = *block.vtx[0];
            // Exactly one stack item of 32 bytes is required, and this has to be settled before
            // stack[0] is read below.
            if (coinbase.vin.empty() || coinbase.vin[0].scriptWitness.stack.size() != 1 ||
                coinbase.vin[0].scriptWitness.stack[0].size() != 32) {
                // Marked as possible corruption, like the other witness failures here: the block
                // hash does not cover the coinbase's witness, so the same block may exist with
                // good witness data.
                return state.DoS(100, false, REJECT_INVALID, "bad-witness-nonce-size", true,
                                 strprintf("%s : invalid witness nonce size", "ContextualCheckBlock"));
            }
            const uint256 hashWitness = BlockWitnessMerkleRoot(block);
            const std::vector<unsigned char>& nonce = coinbase.vin[0].scriptWitness.stack[0];
            // Hashes the 32 bytes of the witness root followed by the 32 bytes of the nonce, in
            // that order.
            const uint256 hashCommitment = Hash(hashWitness.begin(), hashWitness.end(), nonce.begin(), nonce.end());
            // Compares bytes 6 to 37 of the output script, after two opcode bytes and four marker
            // bytes. The minimum length demanded by WitnessCommitmentIndex keeps this read within
            // the script.
            if (std::memcmp(hashCommitment.begin(), &coinbase.vout[commitpos].scriptPubKey[6], 32) != 0) {
                return state.DoS(100, false, REJECT_INVALID, "bad-witness-merkle-match", true,
                                 strprintf("%s : witness merkle commitment mismatch", "ContextualCheckBlock"));
            }
            fHaveWitness = true;
        }
    }

    // Reached before witness activation and also after it when the coinbase has no commitment.
    // Nothing vouches for witness data then, so a single transaction carrying some is enough to
    // refuse the block.
    if (!fHaveWitness) {
        for (const SharedTransaction& tx : block.vtx) {
            if (tx->HasWitnessData()) {
                return state.DoS(100, false, REJECT_INVALID, "unexpected-witness", true,
                                 strprintf("%s : unexpected witness data found", "ContextualCheckBlock"));
            }
        }
    }

    // Comes last because the weight includes witness data. Only after that data matched its
    // commitment, or proved absent, can excess weight be blamed on the block itself and not on
    // altered data.
    if (GetBlockWeight(block) > MAX_BLOCK_WEIGHT) {
        return state.DoS(100, false, REJECT_INVALID, "bad-blk-weight", false,
                         strprintf("%s : weight limit failed", "ContextualCheckBlock"));
    }
    return true;
}

} // namespace

bool ContextualCheckBlockHeader(const CBlockHeader& block, CValidationState& state, const Consensus::Params& consensusParams,
                                const CBlockIndex* pindexPrev, int64_t nAdjustedTime)
{
    const int nHeight = pindexPrev->nHeight + 1;
    // The time must be strictly later than the median: with a median of 1000, a block at 1000 is
    // refused and one at 1001 passes.
    if (block.GetBlockTime() <= pindexPrev->GetMedianTimePast()) {
        return state.Invalid(false, REJECT_INVALID, "time-too-old", "block's timestamp is too early");
    }
    // A time exactly at the limit still passes.
    if (block.GetBlockTime() > nAdjustedTime + MAX_FUTURE_BLOCK_TIME) {
        return state.Invalid(false, REJECT_INVALID, "time-too-new", "block timestamp too far in the future");
    }
    // The minimum version rises with height, and the tests add up: once nHeight has reached
    // nBIP66Height, version 2 is refused even though it satisfies the first line.
    if ((block.nVersion < 2 && nHeight >= consensusParams.nBIP34Height) ||
        (block.nVersion < 3 && nHeight >= consensusParams.nBIP66Height) ||
        (block.nVersion < 4 && nHeight >= consensusParams.nBIP65Height)) {
        return state.Invalid(false, REJECT_OBSOLETE, strprintf("bad-version(0x%08x)", block.nVersion),
                             strprintf("rejected nVersion=0x%08x block", block.nVersion));
    }
    return true;
}

// Does not run the context-free checks; the body copes with a block that has no transactions or
// coinbase input.
bool ContextualCheckBlock(const CBlock& block, CValidationState& state, const Consensus::Params& consensusParams,
                          const CBlockIndex* pindexPrev)
{
    return ContextualCheckBlockBody(block, state, consensusParams, pindexPrev);
}

bool ContextualCheckBlock(const CBlock2& block, CValidationState& state, const Consensus::Params& consensusParams,
                          const CBlockIndex* pindexPrev)
{
    return ContextualCheckBlockBody(block, state, consensusParams, pindexPrev);
}

bool ContextualCheckBlock(const CBlock3& block, CValidationState& state, const Consensus::Params& consensusParams,
                          const CBlockIndex* pindexPrev)
{
    return ContextualCheckBlockBody(block, state, consensusParams, pindexPrev);
}
