// What differs between the three block layouts on the way a full block takes
// through acceptance and activation: the layout tag, the checked-block and
// early-announcement notices, and whether the later layouts' log lines are
// written. Used by the validation sources only; any thread.
#ifndef TAVRIN_VALIDATION_LAYOUTS_H
#define TAVRIN_VALIDATION_LAYOUTS_H

#include "types/block.h"
#include "validation/validationinterface.h"
#include "validation/validationstate.h"

#include <memory>
#include <type_traits>

class CBlockIndex;

template <typename Block>
struct LayoutTraits;

template <>
struct LayoutTraits<CBlock> {
    static constexpr BlockLayout layout = BlockLayout::BLOCK;
    static void BlockChecked(const CBlock& block, const CValidationState& state)
    {
        GetMainSignals().BlockChecked(block, state);
    }
    static void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& pblock)
    {
        GetMainSignals().NewPoWValidBlock(pindex, pblock);
    }
};

template <>
struct LayoutTraits<CBlock2> {
    static constexpr BlockLayout layout = BlockLayout::BLOCK2;
    static void BlockChecked(const CBlock2& block, const CValidationState& state)
    {
        GetMainSignals().BlockChecked2(block, state);
    }
    static void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock2>& pblock)
    {
        GetMainSignals().NewPoWValidBlock2(pindex, pblock);
    }
};

template <>
struct LayoutTraits<CBlock3> {
    static constexpr BlockLayout layout = BlockLayout::BLOCK3;
    static void BlockChecked(const CBlock3& block, const CValidationState& state)
    {
        GetMainSignals().BlockChecked3(block, state);
    }
    static void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock3>& pblock)
    {
        GetMainSignals().NewPoWValidBlock4(pindex, pblock);
    }
};

/** Whether a block of this layout from a peer lacks one of its strings. */
inline bool HasEmptyStrings(const CBlock&) { return false; }
inline bool HasEmptyStrings(const CBlock2& block) { return block.strCertificate.empty(); }
inline bool HasEmptyStrings(const CBlock3& block) { return block.strCertificate.empty() || block.strMiniBlocks.empty(); }

#endif
