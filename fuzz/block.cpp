// Reads an 80-byte block header or a block of one of the three layouts from
// the input; the first byte chooses which (through the layout of a height, as
// every block reader does). What reads writes back to the bytes it was read
// from, except that a transaction in the extended form with only empty
// witness stacks comes back in the plain form; merkle roots and weight are
// computed on every block that reads. The span reader over the input reads
// the same block, or fails alike.
#include "base/streams.h"
#include "base/version.h"
#include "types/block.h"
#include "types/hash.h"
#include "types/merkle.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <vector>

namespace fuzz_block {

namespace {

template <typename T>
std::vector<unsigned char> Write(const T& obj, int nVersion = PROTOCOL_VERSION)
{
    CDataStream ss(STREAM_NETWORK, nVersion);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

void CheckHeader(const uint8_t* data, size_t size)
{
    CDataStream ss(data, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
    CBlockHeader header;
    try {
        ss >> header;
    } catch (const std::ios_base::failure&) {
        assert(size < 80);
        return;
    }
    const std::vector<unsigned char> vRead(data, data + 80);
    assert(Write(header) == vRead);
    assert(header.GetHash() == Hash(vRead.begin(), vRead.end()));
}

/** Reads a block through the span reader over the input itself; false when
 *  the read fails. */
template <typename Block>
bool ReadFromSpan(const uint8_t* data, size_t size, Block& block, size_t& nLeft)
{
    CSpanReader reader(STREAM_NETWORK, PROTOCOL_VERSION, data, size);
    try {
        reader >> block;
    } catch (const std::ios_base::failure&) {
        return false;
    }
    nLeft = reader.size();
    return true;
}

template <typename Block>
void CheckBlock(const uint8_t* data, size_t size)
{
    // The span reader and the data stream read the same blocks and fail alike.
    Block blockSpan;
    size_t nSpanLeft = 0;
    const bool fSpanRead = ReadFromSpan(data, size, blockSpan, nSpanLeft);

    CDataStream ss(data, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
    Block block;
    try {
        ss >> block;
    } catch (const std::ios_base::failure&) {
        assert(!fSpanRead);
        return;
    }
    assert(fSpanRead && nSpanLeft == ss.size() && Write(blockSpan) == Write(block));
    const std::vector<unsigned char> vRead(data, data + (size - ss.size()));
    const std::vector<unsigned char> vWritten = Write(block);
    if (vWritten != vRead) {
        bool fEmptyWitnessForm = false;
        for (const auto& tx : block.vtx) fEmptyWitnessForm |= !tx->HasWitnessData();
        assert(fEmptyWitnessForm && vWritten.size() < vRead.size());
        // The shorter form reads back to the same transactions, unless one of
        // them has no inputs: its plain form then starts like the marker of
        // the extended form, and is read as such.
        bool fNoInputs = false;
        for (const auto& tx : block.vtx) fNoInputs |= tx->vin.empty();
        if (!fNoInputs) {
            CDataStream ss2(vWritten.begin(), vWritten.end(), STREAM_NETWORK, PROTOCOL_VERSION);
            Block block2;
            ss2 >> block2;
            assert(ss2.empty() && block2.vtx.size() == block.vtx.size());
            for (size_t i = 0; i < block.vtx.size(); ++i) {
                assert(block2.vtx[i]->GetWitnessHash() == block.vtx[i]->GetWitnessHash());
            }
        }
    }
    assert(block.GetHash() == Hash(vRead.begin(), vRead.begin() + 80));

    bool fMutated = false;
    const uint256 root = BlockMerkleRoot(block, &fMutated);
    if (block.vtx.empty()) assert(root.IsNull());
    (void)BlockWitnessMerkleRoot(block, &fMutated);
    const int64_t nWeight = GetBlockWeight(block);
    assert(nWeight == static_cast<int64_t>(Write(block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS).size() * 3 + vWritten.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t nChoice = data[0] % 4;
    ++data;
    --size;
    if (nChoice == 0) {
        CheckHeader(data, size);
        return 0;
    }
    const int nHeight = nChoice == 1 ? 0 : nChoice == 2 ? BLOCK2_START_HEIGHT : BLOCK3_START_HEIGHT;
    switch (GetBlockLayout(nHeight)) {
    case BlockLayout::BLOCK:
        CheckBlock<CBlock>(data, size);
        break;
    case BlockLayout::BLOCK2:
        CheckBlock<CBlock2>(data, size);
        break;
    case BlockLayout::BLOCK3:
        CheckBlock<CBlock3>(data, size);
        break;
    }
    return 0;
}

} // namespace fuzz_block
