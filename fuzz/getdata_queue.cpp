// A peer's "getdata" queue filled from the input (types 1 to 5, with or
// without the witness bit, hashes of the small index or of nothing known)
// and served by ProcessGetData until it is empty. No abort; each call
// answers at most one block and leaves the queue no longer than before.
#include "net/net_processing_getdata.h"
#include "net/net_processing_receive.h"
#include "support/input.h"
#include "support/peerlogic_fixture.h"
#include "util/indextree.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_getdata_queue {

namespace {

/** The genesis block and a short branch of index entries on it, none of
 *  them stored: the index requests may name. */
const std::vector<uint256>& IndexHashes()
{
    static const std::vector<uint256> vHashes = [] {
        static test::IndexTree tree(true);
        std::vector<uint256> v{Params().Consensus().hashGenesisBlock};
        CBlockIndex* pindex = nullptr;
        {
            LOCK(cs_main);
            pindex = mapBlockIndex.at(v[0]);
        }
        for (int i = 0; i < 4; i++) {
            pindex = tree.Add(pindex, 4, pindex->nTime + 1);
            v.push_back(pindex->GetBlockHash());
        }
        return v;
    }();
    return vHashes;
}

size_t BlockAnswers(CNode& node)
{
    size_t nBlocks = 0;
    LOCK(node.cs_vSend);
    for (auto it = node.vSendMsg.begin(); it != node.vSendMsg.end(); ++it) {
        CDataStream ss(it->begin(), it->end(), STREAM_NETWORK, INIT_PROTO_VERSION);
        CMessageHeader hdr(Params().MessageStart());
        ss >> hdr;
        const std::string strCommand = hdr.GetCommand();
        if (strCommand == NetMsgType::BLOCK || strCommand == NetMsgType::CMPCTBLOCK ||
            strCommand == NetMsgType::MERKLEBLOCK) {
            nBlocks++;
        }
        if (hdr.nMessageSize != 0) ++it;
    }
    node.vSendMsg.clear();
    node.nSendSize = 0;
    return nBlocks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CConnman& connman = PeerLogicFuzzConnman();
    const std::vector<uint256>& vHashes = IndexHashes();
    CFuzzInput input(data, size);

    CNode node(0, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true);
    InitializeNode(&node, connman);
    node.nVersion = PROTOCOL_VERSION;
    node.SetSendVersion(PROTOCOL_VERSION);
    node.fSuccessfullyConnected = true;
    node.timeLastMempoolReq = input.Integral<uint8_t>();

    while (!input.empty() && node.vRecvGetData.size() < 64) {
        const uint8_t nChoice = input.Integral<uint8_t>();
        const uint32_t nType = (nChoice % 6) | ((nChoice & 0x40) ? INV_WITNESS_FLAG : 0);
        const uint8_t nHash = input.Integral<uint8_t>();
        const uint256 hash = nHash < vHashes.size() ? vHashes[nHash] : uint256S(std::to_string(nHash));
        node.vRecvGetData.emplace_back(nType, hash);
    }

    std::atomic<bool> interrupt(false);
    while (!node.vRecvGetData.empty()) {
        const size_t nBefore = node.vRecvGetData.size();
        ProcessGetData(&node, Params().Consensus(), connman, interrupt);
        assert(node.vRecvGetData.size() < nBefore);
        assert(BlockAnswers(node) <= 1);
    }

    bool fUpdate = false;
    FinalizeNode(node.GetId(), fUpdate);
    return 0;
}

} // namespace fuzz_getdata_queue
