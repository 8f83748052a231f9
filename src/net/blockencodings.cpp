// Building compact blocks and rebuilding blocks from them.
#include "net/blockencodings.h"

#include "base/logging.h"
#include "base/random.h"
#include "base/streams.h"
#include "base/version.h"
#include "mempool/txmempool.h"
#include "types/chainparams.h"
#include "types/crypto/common.h"
#include "types/crypto/sha256.h"
#include "types/hash.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <cassert>
#include <limits>
#include <type_traits>
#include <unordered_map>

/** Most transactions one bucket of the short-id table may hold. */
static const size_t MAX_SHORT_IDS_PER_BUCKET = 12;

template <typename Block>
static std::string BlockCertificate(const Block& block)
{
    // The branch not taken is discarded at compile time, so only layouts other than CBlock need a
    // strCertificate member.
    if constexpr (std::is_same<Block, CBlock>::value) {
        return std::string();
    } else {
        return block.strCertificate;
    }
}

// Shared body of the three constructors. The order matters: header and nonce must be set before
// FillShortTxIDSelector, and the keys it derives must exist before the first GetShortID call.
template <typename Block>
void CBlockHeaderAndShortTxIDs::Build(const Block& block, bool use_witness_ids)
{
    // The nonce feeds the SipHash keys, so the same transaction gets unrelated short ids in
    // different compact blocks.
    nonce = GetRand(std::numeric_limits<uint64_t>::max());
    // One id for each transaction but the first: four transactions give three ids, with vtx[i] at
    // short_ids[i - 1]. The empty case is tested first because size() - 1 would wrap around.
    short_ids.assign(block.vtx.empty() ? 0 : block.vtx.size() - 1, 0);
    prefilled.clear();
    if (!block.vtx.empty()) prefilled.push_back(PrefilledTransaction{0, block.vtx[0]});
    header = block.GetBlockHeader();
    FillShortTxIDSelector();
    certificate = BlockCertificate(block);
    for (size_t i = 1; i < block.vtx.size(); i++) {
        const CTransaction& tx = *block.vtx[i];
        short_ids[i - 1] = GetShortID(use_witness_ids ? tx.GetWitnessHash() : tx.GetHash());
    }
}

CBlockHeaderAndShortTxIDs::CBlockHeaderAndShortTxIDs(const CBlock& block, bool use_witness_ids) { Build(block, use_witness_ids); }
CBlockHeaderAndShortTxIDs::CBlockHeaderAndShortTxIDs(const CBlock2& block, bool use_witness_ids) { Build(block, use_witness_ids); }
CBlockHeaderAndShortTxIDs::CBlockHeaderAndShortTxIDs(const CBlock3& block, bool use_witness_ids) { Build(block, use_witness_ids); }

// Unserialize calls this as well, so sender and receiver reach the same keys from the same header
// and nonce. Changing the bytes hashed here would stop all short ids from matching between the
// two.
void CBlockHeaderAndShortTxIDs::FillShortTxIDSelector()
{
    CDataStream stream(STREAM_NETWORK, PROTOCOL_VERSION);
    stream << header << nonce;
    unsigned char digest[CSHA256::OUTPUT_SIZE];
    CSHA256().Write(reinterpret_cast<const unsigned char*>(stream.data()), stream.size()).Finalize(digest);
    sip_key0 = ReadLE64(digest);
    sip_key1 = ReadLE64(digest + 8);
}

uint64_t CBlockHeaderAndShortTxIDs::GetShortID(const uint256& hash) const
{
    // The mask leaves the 48 bits that Serialize writes as 4 + 2 bytes; without it, a locally
    // computed id would not equal one read from the wire.
    return SipHashUint256(sip_key0, sip_key1, hash) & 0xffffffffffffULL;
}

// Lays out the block's positions in passes: prefilled transactions first, then the short ids over
// the positions left free, then matches from the pool and from extra_txn. RECONSTRUCT_OK does not
// mean complete: positions still null are the ones to request and hand to FillBlock.
ReconstructionStatus PartiallyDownloadedBlock::InitData(const CBlockHeaderAndShortTxIDs& cmpctblock,
                                                        const std::vector<std::pair<uint256, SharedTransaction>>& extra_txn)
{
    if (cmpctblock.header.IsNull() || (cmpctblock.short_ids.empty() && cmpctblock.prefilled.empty())) return RECONSTRUCT_INVALID;
    // No block can hold more transactions than its largest serialised size
    // fits empty ones.
    static const size_t nMaxTx = MAX_BLOCK_LENGTH_COST / WITNESS_WEIGHT_FACTOR /
                                 ::GetSerializeSize(CTransaction(), STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    if (cmpctblock.BlockTxCount() > nMaxTx) return RECONSTRUCT_INVALID;

    assert(header.IsNull() && txn_available.empty());
    header = cmpctblock.header;
    txn_available.resize(cmpctblock.BlockTxCount());

    // Starts at -1 so that a first differential index of 0 lands on position 0.
    int32_t nLastPrefilled = -1;
    for (size_t i = 0; i < cmpctblock.prefilled.size(); i++) {
        const PrefilledTransaction& entry = cmpctblock.prefilled[i];
        if (!entry.tx || (entry.tx->vin.empty() && entry.tx->vout.empty())) return RECONSTRUCT_INVALID;
        // Each index counts the positions skipped since the previous entry: indexes 0, 0, 2 give
        // positions 0, 1, 4. The sum grows by at least one each time, so no position is filled
        // twice.
        nLastPrefilled += entry.index + 1;
        if (nLastPrefilled > 0xffff) return RECONSTRUCT_INVALID;
        // A prefilled position may lie at most one past every short id and
        // every earlier entry; anything further leaves holes no id can fill.
        if (static_cast<uint64_t>(nLastPrefilled) > cmpctblock.short_ids.size() + i) return RECONSTRUCT_INVALID;
        // In range, since the check above keeps the position at or below short_ids.size() + i,
        // which is less than BlockTxCount().
        txn_available[nLastPrefilled] = entry.tx;
    }
    count_prefilled = cmpctblock.prefilled.size();

    // Short id -> position. The table is sized for the ids with load factor
    // 1, so a bucket is the id modulo the bucket count; ids crowding one
    // bucket (chosen to slow the lookups down) make the block fail.
    std::unordered_map<uint64_t, uint16_t> shorttxids;
    shorttxids.max_load_factor(1.0);
    shorttxids.reserve(cmpctblock.short_ids.size());
    size_t nIndexOffset = 0;
    // Short ids take the free positions in order, nIndexOffset counting the prefilled ones passed
    // so far. With 0, 1 and 4 prefilled and three ids, the ids map to 2, 3 and 5. There are
    // exactly as many free positions as ids, so the inner loop stops within the vector.
    for (size_t i = 0; i < cmpctblock.short_ids.size(); i++) {
        while (txn_available[i + nIndexOffset]) nIndexOffset++;
        // Positions are 16 bits wide everywhere in the exchange; a block whose
        // missing transactions lie beyond them is fetched whole.
        if (i + nIndexOffset > 0xffff) return RECONSTRUCT_FAILED;
        const uint64_t id = cmpctblock.short_ids[i];
        // A repeated id overwrites the earlier position and leaves the map smaller than the list,
        // which the size comparison after the loop detects.
        shorttxids[id] = static_cast<uint16_t>(i + nIndexOffset);
        if (shorttxids.bucket_size(shorttxids.bucket(id)) > MAX_SHORT_IDS_PER_BUCKET) return RECONSTRUCT_FAILED;
    }
    // Two equal short ids cannot both be matched.
    if (shorttxids.size() != cmpctblock.short_ids.size()) return RECONSTRUCT_FAILED;

    // Marks positions that have ever been matched. The mark stays set when a collision empties the
    // position, so a third transaction with the same short id cannot fill it again.
    std::vector<bool> have_txn(txn_available.size());
    if (!shorttxids.empty()) {
        LOCK(pool->cs);
        for (const auto& pair : pool->GetWitnessHashes()) {
            // The keys differ for each compact block, so the pool's hashes must be run through
            // SipHash anew every time.
            const auto idit = shorttxids.find(cmpctblock.GetShortID(pair.first));
            if (idit != shorttxids.end()) {
                if (!have_txn[idit->second]) {
                    txn_available[idit->second] = pair.second->GetSharedTransaction();
                    have_txn[idit->second] = true;
                    count_from_pool++;
                } else if (txn_available[idit->second]) {
                    // Two pool transactions share the short id: neither is
                    // trusted and the position is requested.
                    txn_available[idit->second].reset();
                    count_from_pool--;
                }
            }
            // Stops once every id has a match. A collision further on then goes unseen here and is
            // left to the merkle check in Fill.
            if (count_from_pool == shorttxids.size()) break;
        }
    }
    for (const auto& extra : extra_txn) {
        if (count_from_pool == shorttxids.size()) break;
        if (!extra.second) continue;
        const auto idit = shorttxids.find(cmpctblock.GetShortID(extra.first));
        if (idit != shorttxids.end()) {
            // A match from the extra list also raises count_from_pool, because that counter drives
            // the early exit. The same transaction found in both places is no conflict; only a
            // differing witness hash empties the position.
            if (!have_txn[idit->second]) {
                txn_available[idit->second] = extra.second;
                have_txn[idit->second] = true;
                count_from_pool++;
                count_from_extra++;
            } else if (txn_available[idit->second] && txn_available[idit->second]->GetWitnessHash() != extra.second->GetWitnessHash()) {
                txn_available[idit->second].reset();
                count_from_pool--;
                count_from_extra--;
            }
        }
    }

    LogPrint("cmpctblock", "Initialized PartiallyDownloadedBlock for block %s using a cmpctblock of size %lu\n",
             cmpctblock.header.GetHash().ToString(), ::GetSerializeSize(cmpctblock, STREAM_NETWORK, PROTOCOL_VERSION));
    return RECONSTRUCT_OK;
}

bool PartiallyDownloadedBlock::IsTxAvailable(size_t index) const
{
    assert(!header.IsNull());
    assert(index < txn_available.size());
    return txn_available[index] != nullptr;
}

// Consumes the object: known transactions are moved out, gaps are filled from vtx_missing, and
// header and list are cleared before any result is returned.
template <typename Block>
ReconstructionStatus PartiallyDownloadedBlock::Fill(Block& block, const std::vector<SharedTransaction>& vtx_missing)
{
    assert(!header.IsNull());
    // Taken now because the header is nulled before the log lines that need the hash.
    const uint256 hash = header.GetHash();
    block = Block(header);
    block.vtx.resize(txn_available.size());

    size_t nMissing = 0;
    bool fTooFew = false;
    for (size_t i = 0; i < txn_available.size(); i++) {
        if (txn_available[i]) {
            block.vtx[i] = std::move(txn_available[i]);
        } else if (nMissing >= vtx_missing.size()) {
            // Leaves the loop rather than the function, so that the object is still cleared below.
            fTooFew = true;
            break;
        } else {
            // Gaps are filled by order alone: with positions 2 and 5 missing, vtx_missing[0] goes
            // to 2 and vtx_missing[1] to 5. Leftover transactions make the result invalid, just as
            // too few do.
            block.vtx[i] = vtx_missing[nMissing++];
        }
    }
    // Spent, whatever follows: the transactions have moved into the block.
    header.SetNull();
    txn_available.clear();
    if (fTooFew || nMissing != vtx_missing.size()) return RECONSTRUCT_INVALID;

    CValidationState state;
    if (!CheckBlock(block, state, Params().Consensus())) {
        // A short-id collision, or a wrong transaction from the peer, shows
        // as a merkle mismatch (corruption possible): fetch the block whole.
        return state.CorruptionPossible() ? RECONSTRUCT_FAILED : RECONSTRUCT_CHECKBLOCK_FAILED;
    }

    LogPrint("cmpctblock",
             "Successfully reconstructed block %s with %lu txn prefilled, %lu txn from mempool (incl at least %lu from extra pool) and %lu txn requested\n",
             hash.ToString(), count_prefilled, count_from_pool, count_from_extra, vtx_missing.size());
    if (vtx_missing.size() < 5) {
        for (const SharedTransaction& tx : vtx_missing) {
            LogPrint("cmpctblock", "Reconstructed block %s required tx %s\n", hash.ToString(), tx->GetHash().ToString());
        }
    }
    return RECONSTRUCT_OK;
}

ReconstructionStatus PartiallyDownloadedBlock::FillBlock(CBlock& block, const std::vector<SharedTransaction>& vtx_missing)
{
    return Fill(block, vtx_missing);
}

ReconstructionStatus PartiallyDownloadedBlock::FillBlock(CBlock2& block, const std::vector<SharedTransaction>& vtx_missing)
{
    return Fill(block, vtx_missing);
}

ReconstructionStatus PartiallyDownloadedBlock::FillBlock(CBlock3& block, const std::vector<SharedTransaction>& vtx_missing)
{
    return Fill(block, vtx_missing);
}
