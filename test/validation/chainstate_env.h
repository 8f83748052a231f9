// Test fixture of the chain state: regtest in a private data directory, the
// consistency check on, an empty full and mini index, and headers ground to
// regtest's proof of work. Everything the tests index is freed afterwards.
#ifndef TAVRIN_TEST_VALIDATION_CHAINSTATE_ENV_H
#define TAVRIN_TEST_VALIDATION_CHAINSTATE_ENV_H

#include "base/node_env.h"
#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "util/blockbuilder.h"
#include "validation/pow.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

#include <gtest/gtest.h>

namespace test {

/** Empties the full and mini index, both chains and the sets around them. */
inline void ClearChainState()
{
    LOCK(cs_main);
    setBlockIndexCandidates.clear();
    mapBlocksUnlinked.clear();
    chainActive.SetTip(nullptr);
    miniChainActive.SetTip(nullptr);
    pindexBestHeader = nullptr;
    pindexBestInvalid = nullptr;
    pindexMiniBestHeader = nullptr;
    setDirtyBlockIndex.clear();
    setDirtyMiniBlockIndex.clear();
    // FindMiniBlockIndex may enter one entry under a second hash.
    std::set<CMiniBlockIndex*> setMini;
    for (auto& entry : mapMiniBlockIndex) setMini.insert(entry.second);
    for (CMiniBlockIndex* pindex : setMini) delete pindex;
    mapMiniBlockIndex.clear();
    for (auto& entry : mapBlockIndex) delete entry.second;
    mapBlockIndex.clear();
    nBlockSequenceId = 1;
}

/** A header on parent meeting regtest's proof of work; nSalt is its merkle root. */
inline CBlockHeader MakeHeader(const BlockParent& parent, uint32_t nTime = 0, uint32_t nSalt = 0)
{
    CBlockHeader header;
    BlockContents contents;
    contents.nTime = nTime;
    FillHeader(header, parent, contents);
    header.hashMerkleRoot = ArithToUint256(arith_uint256(nSalt));
    while (!CheckProofOfWork(header.GetHash(), header.nBits, Params().Consensus())) ++header.nNonce;
    return header;
}

inline CBlockHeader MakeHeader(const CBlockIndex* pparent, uint32_t nTime = 0, uint32_t nSalt = 0)
{
    return MakeHeader(BlockParent::Of(pparent), nTime, nSalt);
}

class ChainStateTest : public NodeEnvTest
{
protected:
    CBlockIndex* pgenesis = nullptr;

    void SetUp() override
    {
        NodeEnvTest::SetUp();
        SelectParams(CBaseChainParams::REGTEST);
        ClearChainState();
        ResetInitialBlockDownloadLatchForTest();
        fCheckBlockIndex = true;
        fCheckpointsEnabled = true;
        fHavePruned = false;
        fPruneMode = false;
        fImporting = false;
        fReindex = false;
        fRequestShutdown = false;
        ResetFatalStopForTest();
    }

    void TearDown() override
    {
        uiInterface.NotifyHeaderTip.disconnect_all_slots();
        uiInterface.ThreadSafeMessageBox.disconnect_all_slots();
        ClearChainState();
        ResetInitialBlockDownloadLatchForTest();
        fCheckBlockIndex = false;
        fCheckpointsEnabled = true;
        fRequestShutdown = false;
        ResetFatalStopForTest();
        SelectParams(CBaseChainParams::MAIN);
        NodeEnvTest::TearDown();
    }

    /** Indexes the genesis header as received and connected: the active chain. */
    CBlockIndex* ActivateGenesis()
    {
        LOCK(cs_main);
        CValidationState state;
        EXPECT_TRUE(AcceptBlockHeader(Params().Genesis(), state, Params(), &pgenesis));
        MarkReceived(pgenesis);
        chainActive.SetTip(pgenesis);
        setBlockIndexCandidates.insert(pgenesis);
        return pgenesis;
    }

    /** Gives an entry the traces of a stored block with one transaction. */
    static void MarkReceived(CBlockIndex* pindex)
    {
        pindex->nTx = 1;
        pindex->nChainTx = (pindex->pprev ? pindex->pprev->nChainTx : 0) + 1;
        pindex->nStatus |= BLOCK_HAVE_DATA;
        pindex->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
        pindex->nSequenceId = nBlockSequenceId++;
    }

    /** n headers accepted in a row on pparent, never seen before; the last entry. */
    static CBlockIndex* AcceptChain(CBlockIndex* pparent, int n)
    {
        static uint32_t nSalt = 1000000;
        LOCK(cs_main);
        for (int i = 0; i < n; i++) {
            CValidationState state;
            CBlockIndex* pindex = nullptr;
            EXPECT_TRUE(AcceptBlockHeader(MakeHeader(pparent, 0, nSalt++), state, Params(), &pindex))
                << FormatStateMessage(state);
            pparent = pindex;
        }
        return pparent;
    }
};

} // namespace test

#endif
