// Runs the transaction and block rules on the input: read as a transaction
// (CheckTransaction), and as a block of the layout the first byte picks
// (CheckBlock with its flags on and off, the contextual checks on a fixed
// regtest chain). A fresh copy of the same bytes gets the same verdict and
// reason, and a block is marked checked only after a pass with both flags on.
#include "base/streams.h"
#include "base/sync.h"
#include "base/version.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/transaction.h"
#include "util/indextree.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "validation/versionbits.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <string>

namespace fuzz_block_rules {

namespace {

struct Verdict {
    bool fOk;
    std::string strReason;

    bool operator==(const Verdict& other) const { return fOk == other.fOk && strReason == other.strReason; }
};

const Consensus::Params& Regtest()
{
    return Params("regtest").Consensus();
}

/** A regtest chain of 30 entries, built once. */
const CBlockIndex* Tip()
{
    static test::IndexTree* tree = new test::IndexTree();
    static const CBlockIndex* tip = tree->Extend(nullptr, 30);
    return tip;
}

template <typename T>
bool Read(const uint8_t* data, size_t size, T& obj)
{
    CDataStream ss(data, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
    try {
        ss >> obj;
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return true;
}

Verdict TxVerdict(const uint8_t* data, size_t size, bool& fRead)
{
    CMutableTransaction mtx;
    fRead = Read(data, size, mtx);
    if (!fRead) return {false, ""};
    CValidationState state;
    const bool fOk = CheckTransaction(CTransaction(mtx), state);
    assert(fOk == state.IsValid());
    return {fOk, state.GetRejectReason()};
}

template <typename Block>
Verdict BlockVerdict(const Block& block, bool fCheckPOW, bool fCheckMerkleRoot)
{
    CValidationState state;
    const bool fOk = CheckBlock(block, state, Regtest(), fCheckPOW, fCheckMerkleRoot);
    assert(fOk == state.IsValid());
    assert(block.fBlockChecked == (fOk && fCheckPOW && fCheckMerkleRoot));
    return {fOk, state.GetRejectReason()};
}

template <typename Block>
Verdict ContextualVerdict(const Block& block)
{
    LOCK(cs_main);
    const CBlockIndex* tip = Tip();
    CValidationState state;
    bool fOk = ContextualCheckBlockHeader(block, state, Regtest(), tip, tip->GetBlockTime() + 3600);
    if (fOk) fOk = ContextualCheckBlock(block, state, Regtest(), tip);
    assert(fOk == state.IsValid());
    return {fOk, state.GetRejectReason()};
}

template <typename Block>
void RunBlock(const uint8_t* data, size_t size)
{
    Block block;
    if (!Read(data, size, block)) return;
    const Verdict full = BlockVerdict(block, true, true);
    // A block that passed once passes again at once.
    if (full.fOk) assert(BlockVerdict(block, true, true).fOk);

    Block fresh;
    assert(Read(data, size, fresh));
    assert(BlockVerdict(fresh, true, true) == full);

    Block loose;
    assert(Read(data, size, loose));
    const Verdict none = BlockVerdict(loose, false, false);
    if (full.fOk) assert(none.fOk);
    Block loose2;
    assert(Read(data, size, loose2));
    assert(BlockVerdict(loose2, false, false) == none);

    const Verdict contextual = ContextualVerdict(block);
    assert(ContextualVerdict(fresh) == contextual);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    data++;
    size--;

    bool fRead = false;
    const Verdict tx = TxVerdict(data, size, fRead);
    if (fRead) {
        bool fReadAgain = false;
        assert(TxVerdict(data, size, fReadAgain) == tx && fReadAgain);
    }

    switch (selector % 3) {
    case 0:
        RunBlock<CBlock>(data, size);
        break;
    case 1:
        RunBlock<CBlock2>(data, size);
        break;
    default:
        RunBlock<CBlock3>(data, size);
        break;
    }
    return 0;
}

} // namespace fuzz_block_rules
