// The set-up the peer-logic targets share: regtest with the genesis block as
// the active tip, an empty coins tip unless the target made one, the peer
// logic's listener, and one connection manager with its buffers sized but no
// threads, made once per process, to which a target may add socket-less
// peers and remove them again. Not thread-safe.
#ifndef TAVRIN_FUZZ_SUPPORT_PEERLOGIC_FIXTURE_H
#define TAVRIN_FUZZ_SUPPORT_PEERLOGIC_FIXTURE_H

#include "base/logging.h"
#include "base/sync.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "storage/coins.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <algorithm>
#include <cassert>

class CPeerLogicFuzzConnman : public CConnman
{
public:
    CPeerLogicFuzzConnman() : CConnman(0x1337, 0x1338) {}

    /** A socket-less peer in the node list (so the manager's look-ups find
     *  it), holding one reference; the caller creates its peer-logic record. */
    CNode* AddPeer(bool fInbound)
    {
        CNode* pnode = new CNode(GetNewNodeId(), NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", fInbound);
        pnode->AddRef();
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
        return pnode;
    }

    /** Ends a peer of AddPeer whose peer-logic record was created: the record
     *  (its score, its requests, its orphans) goes, then the peer. */
    void RemovePeer(CNode* pnode)
    {
        bool fUpdateConnectionTime = false;
        FinalizeNode(pnode->GetId(), fUpdateConnectionTime);
        {
            LOCK(cs_vNodes);
            vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
        }
        pnode->Release();
        delete pnode;
    }
};

inline CPeerLogicFuzzConnman& PeerLogicFuzzConnman()
{
    static CPeerLogicFuzzConnman* pConnman = [] {
        fPrintToDebugLog = false;
        fPrintToConsole = false;
        SelectParams(CBaseChainParams::REGTEST);
        {
            LOCK(cs_main);
            CValidationState state;
            CBlockIndex* pindex = nullptr;
            assert(AcceptBlockHeader(Params().Genesis(), state, Params(), &pindex));
            chainActive.SetTip(pindex);
            // Transactions a peer offers are looked up in the coins tip.
            static CCoinsView coinsEmpty;
            static CCoinsViewCache coinsTipEmpty(&coinsEmpty);
            if (pcoinsTip == nullptr) pcoinsTip = &coinsTipEmpty;
        }
        static PeerLogicValidation peerLogic(nullptr);
        static CPeerLogicFuzzConnman connman;
        CConnman::Options options;
        options.nSendBufferMaxSize = 1000 * 1000;
        options.nReceiveFloodSize = 5000 * 1000;
        connman.Init(options);
        return &connman;
    }();
    return *pConnman;
}

#endif
