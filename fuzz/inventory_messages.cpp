// Feeds "tx", "inv", "getdata", "getminidata", "getblocks", "getheaders" and
// "mempool" through ProcessMessage for two fully connected socket-less peers,
// over the pool fixture's short chain and confirmed coins. The payloads come
// from the input: raw bytes, or transactions spending the fixture's coins and
// each other's outputs (so orphans arise and resolve), or inventory entries
// naming those transactions and the chain's blocks. No abort; the orphan pool
// and the getdata and mini-data queues stay within their bounds.
#include "base/args.h"
#include "base/sync.h"
#include "net/net_processing.h"
#include "net/net_processing_branches.h"
#include "net/net_processing_receive.h"
#include "support/input.h"
#include "support/mempool_fixture.h"
#include "support/peerlogic_fixture.h"
#include "util/blockbuilder.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_inventory_messages {

namespace {

const char* const COMMANDS[] = {NetMsgType::TX,        NetMsgType::INV,       NetMsgType::GETDATA,
                                NetMsgType::GETMINIDATA, NetMsgType::GETBLOCKS, NetMsgType::GETHEADERS,
                                NetMsgType::MEMPOOL};

/** The most orphans the target lets the pool keep. */
const int64_t MAX_FUZZ_ORPHANS = 8;

CNode* Connected(CPeerLogicFuzzConnman& connman, bool fInbound)
{
    CNode* pnode = connman.AddPeer(fInbound);
    InitializeNode(pnode, connman);
    pnode->nVersion = PROTOCOL_VERSION;
    pnode->SetRecvVersion(PROTOCOL_VERSION);
    pnode->SetSendVersion(PROTOCOL_VERSION);
    pnode->fSuccessfullyConnected = true;
    return pnode;
}

void Reset(CNode* pnode)
{
    {
        LOCK(pnode->cs_vSend);
        pnode->vSendMsg.clear();
        pnode->nSendSize = 0;
    }
    pnode->vRecvGetData.clear();
    pnode->vRecvGetMiniData.clear();
    pnode->fDisconnect = false;
    pnode->fPauseSend = false;
    LOCK(pnode->cs_inventory);
    pnode->setInventoryTxToSend.clear();
    pnode->vInventoryBlockToSend.clear();
}

template <typename T>
std::vector<unsigned char> Ser(const T& obj)
{
    std::vector<unsigned char> v;
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, v, 0, obj);
    return v;
}

/** An output a transaction of the input may spend, and its value. */
typedef std::pair<COutPoint, CAmount> Spendable;

/** A spend of one of the known outputs (a fixture coin or an output of an
 *  earlier transaction of this input, some of them not yet sent), split into
 *  one to three equal outputs less a fee; its outputs join the known ones. */
SharedTransaction MakeSpend(CFuzzInput& input, std::vector<Spendable>& vOutputs)
{
    const Spendable spent = vOutputs[input.Integral<uint8_t>() % vOutputs.size()];
    const uint8_t nOuts = 1 + input.Integral<uint8_t>() % 3;
    const CAmount nFee = 1000 * (1 + input.Integral<uint8_t>());
    CMutableTransaction mtx = test::SpendTrueScriptHash(spent.first, 0, test::TrueScriptHash());
    mtx.vout.assign(nOuts, CTxOut((spent.second - nFee) / nOuts, test::TrueScriptHash()));
    // A broken signature script now and then makes an invalid orphan.
    if (input.Integral<uint8_t>() < 32) mtx.vin[0].scriptSig = CScript() << std::vector<unsigned char>{0x52};
    SharedTransaction tx = MakeSharedTransaction(mtx);
    for (uint32_t n = 0; n < nOuts; n++) vOutputs.emplace_back(COutPoint(tx->GetHash(), n), tx->vout[n].nValue);
    return tx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPeerLogicFuzzConnman& connman = PeerLogicFuzzConnman();
    const std::vector<COutPoint>& vCoins = SetupMempoolFixture("inventory_messages");
    static CNode* const pPeers[2] = {Connected(connman, true), Connected(connman, false)};
    mapArgs["-maxorphantx"] = std::to_string(MAX_FUZZ_ORPHANS);
    CFuzzInput input(data, size);
    SetMockTime(FUZZ_MEMPOOL_NOW);
    {
        LOCK(cs_main);
        recentRejects->reset();
    }
    fRelayTxes = input.Integral<uint8_t>() % 4 != 0;
    for (CNode* pnode : pPeers) {
        Reset(pnode);
        pnode->fWhitelisted = input.Bool();
    }

    std::vector<Spendable> vOutputs;
    for (const COutPoint& coin : vCoins) vOutputs.emplace_back(coin, 50 * PELLARDS_PER_COIN);
    std::vector<uint256> vKnown{chainActive.Tip()->GetBlockHash(), Params().Consensus().hashGenesisBlock};
    SharedTransaction ptxHeld;
    std::atomic<bool> interrupt(false);
    for (int nMessages = 0; !input.empty() && nMessages < 32; nMessages++) {
        const uint8_t nChoice = input.Integral<uint8_t>();
        const std::string strCommand = COMMANDS[(nChoice & 7) % 7];
        CNode* pfrom = pPeers[(nChoice >> 3) & 1];
        std::vector<unsigned char> vPayload;
        if (nChoice & 0x80) {
            vPayload = input.Bytes(input.Integral<uint16_t>() % 2048);
        } else if (strCommand == NetMsgType::TX) {
            // An odd mode holds a new transaction back (sending nothing), or
            // sends the one held: its spends arrive first, as orphans.
            const bool fHold = input.Integral<uint8_t>() & 1;
            SharedTransaction tx;
            if (fHold && ptxHeld) {
                tx.swap(ptxHeld);
            } else {
                tx = MakeSpend(input, vOutputs);
                vKnown.push_back(tx->GetHash());
                if (fHold) {
                    ptxHeld = tx;
                    continue;
                }
            }
            vPayload = Ser(*tx);
        } else if (strCommand == NetMsgType::GETBLOCKS || strCommand == NetMsgType::GETHEADERS) {
            CBlockLocator locator;
            const uint8_t nHashes = input.Integral<uint8_t>() % 4;
            for (uint8_t i = 0; i < nHashes; i++) locator.vBlockHashes.push_back(vKnown[input.Integral<uint8_t>() % vKnown.size()]);
            vPayload = Ser(locator);
            const std::vector<unsigned char> vStop = Ser(vKnown[input.Integral<uint8_t>() % vKnown.size()]);
            vPayload.insert(vPayload.end(), vStop.begin(), vStop.end());
        } else {
            std::vector<CInv> vInv;
            const uint16_t nEntries = input.Integral<uint16_t>() % 300;
            for (uint16_t i = 0; i < nEntries && !input.empty(); i++) {
                const uint8_t nType = input.Integral<uint8_t>();
                vInv.emplace_back((nType % 6) | ((nType & 0x40) ? INV_WITNESS_FLAG : 0),
                                  vKnown[input.Integral<uint8_t>() % vKnown.size()]);
            }
            vPayload = Ser(vInv);
        }

        CDataStream ss(vPayload.begin(), vPayload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        try {
            ProcessMessage(pfrom, strCommand, ss, GetTimeMicros(), Params(), connman, interrupt);
        } catch (const std::ios_base::failure&) {
            // A short payload: the receive step turns this into a "reject".
        }
        {
            LOCK(cs_main);
            assert(mapOrphanTransactions.size() <= static_cast<size_t>(MAX_FUZZ_ORPHANS));
        }
        for (CNode* pnode : pPeers) {
            assert(pnode->vRecvGetData.size() <= MAX_INV_SZ);
            assert(pnode->vRecvGetMiniData.size() <= MAX_MINIDATA_QUEUE);
            LOCK(pnode->cs_vSend);
            pnode->vSendMsg.clear();
            pnode->nSendSize = 0;
            pnode->fPauseSend = false;
        }
    }

    {
        LOCK(cs_main);
        while (!mapOrphanTransactions.empty()) EraseOrphanTx(mapOrphanTransactions.begin()->first);
        while (mapAlreadyAskedFor.size() != 0) mapAlreadyAskedFor.erase(mapAlreadyAskedFor.begin()->first);
    }
    for (CNode* pnode : pPeers) {
        pnode->setAskFor.clear();
        pnode->mapAskFor.clear();
    }
    ResetMempoolFixture();
    return 0;
}

} // namespace fuzz_inventory_messages
