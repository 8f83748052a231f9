// Merkle proofs from outside input. First byte even: the rest is a
// "merkleblock" payload, read and checked with ExtractMatches (a non-zero
// root comes with matched ids at rising positions). Odd: the input chooses a
// transaction count and a match set; the proof built for them, written and
// read back, extracts exactly those matches and the block's merkle root.
#include "base/streams.h"
#include "base/version.h"
#include "net/merkleblock.h"
#include "types/hash.h"
#include "types/merkle.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <vector>

namespace fuzz_merkle_proof {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    std::vector<uint256> vMatch;
    std::vector<unsigned int> vIndex;
    if (data[0] % 2 == 0) {
        CDataStream ss(data + 1, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
        CMerkleBlock mb;
        try {
            ss >> mb;
        } catch (const std::ios_base::failure&) {
            return 0;
        }
        const uint256 root = mb.txTree.ExtractMatches(vMatch, vIndex);
        if (!root.IsNull()) {
            assert(vMatch.size() == vIndex.size());
            for (size_t i = 1; i < vIndex.size(); i++) assert(vIndex[i - 1] < vIndex[i]);
            for (unsigned int n : vIndex) assert(n < mb.txTree.GetTransactionCount());
        }
        return 0;
    }
    if (size < 3) return 0;
    const size_t nTx = 1 + ((data[1] | (data[2] << 8)) % 3000);
    std::vector<uint256> vTxid(nTx);
    std::vector<bool> vFlags(nTx);
    for (size_t i = 0; i < nTx; i++) {
        const uint32_t n = static_cast<uint32_t>(i);
        vTxid[i] = Hash(reinterpret_cast<const unsigned char*>(&n), reinterpret_cast<const unsigned char*>(&n) + 4);
        const size_t nBit = 3 * 8 + i;
        vFlags[i] = nBit / 8 < size && (data[nBit / 8] >> (nBit % 8)) & 1;
    }
    CMerkleBlock mb;
    mb.txTree = CPartialMerkleTree(vTxid, vFlags);
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << mb;
    CMerkleBlock read;
    ss >> read;
    assert(read.txTree.ExtractMatches(vMatch, vIndex) == ComputeMerkleRoot(vTxid));
    size_t k = 0;
    for (size_t i = 0; i < nTx; i++) {
        if (!vFlags[i]) continue;
        assert(k < vIndex.size() && vIndex[k] == i && vMatch[k] == vTxid[i]);
        k++;
    }
    assert(k == vIndex.size());
    return 0;
}

} // namespace fuzz_merkle_proof
