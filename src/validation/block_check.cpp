// Context-free checks of block headers and of the three block layouts, and
// the search for the witness commitment of a block's coinbase. The layouts
// share one body each; only the length test of the later two differs.
#include "validation/validation.h"

#include "base/serialize.h"
#include "base/strformat.h"
#include "base/version.h"
#include "types/block.h"
#include "types/consensus/params.h"
#include "types/merkle.h"
#include "validation/pow.h"
#include "validation/validationstate.h"

#include <type_traits>

namespace {

/** Whether the layout carries the transaction count and stripped size limit. */
template <typename BlockT>
constexpr bool HasLengthLimit()
{
    // False for CBlock alone, so CheckBlockBody skips the size limits for that layout.
    return !std::is_same<BlockT, CBlock>::value;
}

/** phash, when given, is the block's hash already worked out. */
template <typename BlockT>
bool CheckBlockBody(const BlockT& block, const uint256* phash, CValidationState& state,
                    const Consensus::Params& consensusParams, bool fCheckPOW, bool fCheckMerkleRoot)
{
    // A block that once passed in full is not tested again, whatever flags this call brings.
    if (block.fBlockChecked) return true;

    // A hash given by the caller saves hashing the header a second time.
    if (!(phash ? CheckBlockHeader(block, *phash, state, consensusParams, fCheckPOW)
                : CheckBlockHeader(block, state, consensusParams, fCheckPOW)))
        return false;

    if (fCheckMerkleRoot) {
        bool mutated = false;
        const uint256 hashMerkleRoot = BlockMerkleRoot(block, &mutated);
        if (block.hashMerkleRoot != hashMerkleRoot) {
            // The fifth argument marks possible corruption: the transactions do not belong to this
            // header, which may still have a valid block to it.
            return state.DoS(100, false, REJECT_INVALID, "bad-txnmrklroot", true, "hashMerkleRoot mismatch");
        }
        // A list lengthened by repeating its tail keeps its root: refuse it
        // without marking the block (its real contents may be valid).
        if (mutated) return state.DoS(100, false, REJECT_INVALID, "bad-txns-duplicate", true, "duplicate transaction");
    }

    if (HasLengthLimit<BlockT>()) {
        // The transaction count is tested first, so an overlong list is turned away before it is
        // serialized for the size test. Both figures leave out witness data and are scaled by the
        // witness factor to compare with a cost limit.
        if (block.vtx.empty() || block.vtx.size() * WITNESS_WEIGHT_FACTOR > MAX_BLOCK_LENGTH_COST ||
            GetSerializeSize(block, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS) * WITNESS_WEIGHT_FACTOR >
                MAX_BLOCK_LENGTH_COST) {
            return state.DoS(100, false, REJECT_INVALID, "bad-blk-length", false, "size limits failed");
        }
    }

    // Emptiness is tested again because CBlock skips the length test above; it also guards the
    // access to vtx[0].
    if (block.vtx.empty() || !block.vtx[0]->IsCoinbaseTx()) {
        return state.DoS(100, false, REJECT_INVALID, "bad-cb-missing", false, "first tx is not coinbase");
    }
    for (size_t i = 1; i < block.vtx.size(); i++) {
        if (block.vtx[i]->IsCoinbaseTx()) {
            return state.DoS(100, false, REJECT_INVALID, "bad-cb-multiple", false, "more than one coinbase");
        }
    }

    for (const SharedTransaction& tx : block.vtx) {
        if (!CheckTransaction(*tx, state, true)) {
            // Keeps the code and reason set by CheckTransaction and adds the transaction's hash to
            // the debug message.
            return state.Invalid(false, state.GetRejectCode(), state.GetRejectReason(),
                                 strprintf("Transaction check failed (tx hash %s) %s", tx->GetHash().ToString(),
                                           state.GetDebugMessage()));
        }
    }

    // Counts only what the transactions themselves show. The outputs they spend are not known
    // here, so operations in those need a later check with the coins at hand.
    uint64_t nSigOps = 0;
    for (const SharedTransaction& tx : block.vtx) nSigOps += GetLegacySigOpCount(*tx);
    if (nSigOps * WITNESS_WEIGHT_FACTOR > MAX_BLOCK_SIGOPS_COST) {
        return state.DoS(100, false, REJECT_INVALID, "bad-blk-sigops", false, "out-of-bounds SigOpCount");
    }

    // Remembered only if both optional tests ran. Otherwise a pass without proof of work or Merkle
    // root would let a later full check return early.
    if (fCheckPOW && fCheckMerkleRoot) block.fBlockChecked = true;
    return true;
}

// Gives the position among the coinbase outputs, or -1 when the block is empty or no output
// matches.
template <typename BlockT>
int WitnessCommitmentIndex(const BlockT& block)
{
    int commitpos = -1;
    if (block.vtx.empty()) return commitpos;
    const std::vector<CTxOut>& vout = block.vtx[0]->vout;
    for (size_t o = 0; o < vout.size(); o++) {
        const CScript& script = vout[o].scriptPubKey;
        // The length test comes first and guards the byte reads. 0x24 pushes 36 bytes: the four
        // marker bytes checked here and a 32-byte hash, which therefore starts at byte 6 of the
        // script.
        if (script.size() >= MINIMUM_WITNESS_COMMITMENT && script[0] == OP_RETURN && script[1] == 0x24 &&
            script[2] == 0xaa && script[3] == 0x21 && script[4] == 0xa9 && script[5] == 0xed) {
            // There is no break, so the last match wins: if outputs 1 and 3 both match, the result
            // is 3.
            commitpos = static_cast<int>(o);
        }
    }
    return commitpos;
}

} // namespace

// Tests the hash it is handed and does not compare it with the header, so the caller must pass the
// hash of this very block.
bool CheckBlockHeader(const CBlockHeader& block, const uint256& hash, CValidationState& state,
                      const Consensus::Params& consensusParams, bool fCheckPOW)
{
    if (fCheckPOW && !CheckProofOfWork(hash, block.nBits, consensusParams)) {
        return state.DoS(50, false, REJECT_INVALID, "high-hash", false, "proof of work failed");
    }
    return true;
}

bool CheckBlockHeader(const CBlockHeader& block, CValidationState& state, const Consensus::Params& consensusParams, bool fCheckPOW)
{
    // Without the proof-of-work test the hash is not needed.
    return !fCheckPOW || CheckBlockHeader(block, block.GetHash(), state, consensusParams, fCheckPOW);
}

// Passes no hash, so the header is hashed on the way, and only if proof of work is to be tested
// and the block was not already checked.
bool CheckBlock(const CBlock& block, CValidationState& state, const Consensus::Params& consensusParams, bool fCheckPOW,
                bool fCheckMerkleRoot)
{
    return CheckBlockBody(block, nullptr, state, consensusParams, fCheckPOW, fCheckMerkleRoot);
}

// For callers that already know the block's hash; a wrong one would be tested for proof of work in
// place of the real one.
bool CheckBlock(const CBlock& block, const uint256& hash, CValidationState& state, const Consensus::Params& consensusParams,
                bool fCheckPOW, bool fCheckMerkleRoot)
{
    return CheckBlockBody(block, &hash, state, consensusParams, fCheckPOW, fCheckMerkleRoot);
}

bool CheckBlock(const CBlock2& block, CValidationState& state, const Consensus::Params& consensusParams, bool fCheckPOW,
                bool fCheckMerkleRoot)
{
    return CheckBlockBody(block, nullptr, state, consensusParams, fCheckPOW, fCheckMerkleRoot);
}

bool CheckBlock(const CBlock2& block, const uint256& hash, CValidationState& state, const Consensus::Params& consensusParams,
                bool fCheckPOW, bool fCheckMerkleRoot)
{
    return CheckBlockBody(block, &hash, state, consensusParams, fCheckPOW, fCheckMerkleRoot);
}

bool CheckBlock(const CBlock3& block, CValidationState& state, const Consensus::Params& consensusParams, bool fCheckPOW,
                bool fCheckMerkleRoot)
{
    return CheckBlockBody(block, nullptr, state, consensusParams, fCheckPOW, fCheckMerkleRoot);
}

// As for the other layouts, the hash serves only the proof-of-work test; the Merkle root is still
// worked out from the transactions.
bool CheckBlock(const CBlock3& block, const uint256& hash, CValidationState& state, const Consensus::Params& consensusParams,
                bool fCheckPOW, bool fCheckMerkleRoot)
{
    return CheckBlockBody(block, &hash, state, consensusParams, fCheckPOW, fCheckMerkleRoot);
}

// The result indexes vtx[0]->vout, so test it for -1 before using it there.
int GetWitnessCommitmentIndex(const CBlock& block)
{
    return WitnessCommitmentIndex(block);
}

int GetWitnessCommitmentIndex(const CBlock2& block)
{
    return WitnessCommitmentIndex(block);
}

int GetWitnessCommitmentIndex(const CBlock3& block)
{
    return WitnessCommitmentIndex(block);
}
