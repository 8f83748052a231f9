// Test fixture of the block files: a fresh regtest data directory, an empty
// file table, a volume that reports plenty of free space, and makers of
// blocks of the three layouts that meet regtest's proof of work.
#ifndef TAVRIN_TEST_STORAGE_BLOCKSTORE_ENV_H
#define TAVRIN_TEST_STORAGE_BLOCKSTORE_ENV_H

#include "base/clientversion.h"
#include "base/node_env.h"
#include "base/version.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "types/merkle.h"
#include "validation/pow.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>

namespace test {

/** Free bytes the volume reports while a BlockStoreTest runs. */
inline uint64_t& FreeBytes()
{
    static uint64_t nFree = 0;
    return nFree;
}

inline uint64_t ReportFreeBytes(const fs::path&)
{
    return FreeBytes();
}

/** Resets the file table, the kept descriptors and gathered bytes (of an
 *  earlier test's files, maybe in a folder since removed) and the switches
 *  the block files touch. */
inline void ResetBlockFiles()
{
    ForgetAllBlockFiles();
    LOCK(cs_LastBlockFile);
    vinfoBlockFile.clear();
    nLastBlockFile = 0;
    setDirtyFileInfo.clear();
    setUncommittedFiles.clear();
    fPruneMode = false;
    fCheckForPruning = false;
    fRequestShutdown = false;
    ResetFatalStopForTest();
}

/** A transaction with an input script of `nScriptBytes` bytes. */
inline SharedTransaction MakeTx(std::mt19937_64& rng, size_t nScriptBytes)
{
    CMutableTransaction tx;
    tx.nVersion = 1;
    tx.vin.resize(1);
    for (int i = 0; i < 4; ++i) *(reinterpret_cast<uint64_t*>(tx.vin[0].prevout.hash.begin()) + i) = rng();
    tx.vin[0].prevout.n = static_cast<uint32_t>(rng() % 4);
    std::vector<unsigned char> script(nScriptBytes);
    for (auto& c : script) c = static_cast<unsigned char>(rng());
    tx.vin[0].scriptSig = CScript(script.begin(), script.end());
    tx.vout.emplace_back(static_cast<CAmount>(rng() % 100000000), CScript() << OP_DUP << OP_HASH160);
    return MakeSharedTransaction(std::move(tx));
}

/** Fills the header of `block` (transactions already in place) and searches a
 *  nonce that meets regtest's easiest target. */
template <typename Block>
void FinishBlock(Block& block, uint32_t nTime)
{
    block.nVersion = 4;
    block.nTime = nTime;
    block.nBits = 0x207fffff;
    block.hashMerkleRoot = BlockMerkleRoot(block);
    const Consensus::Params& params = Params("regtest").Consensus();
    while (!CheckProofOfWork(block.GetHash(), block.nBits, params)) ++block.nNonce;
}

/** A block of the layout of type Block with nTx transactions. */
template <typename Block>
Block MakeBlock(std::mt19937_64& rng, int nTx, uint32_t nTime = 1422568487, size_t nScriptBytes = 40)
{
    Block block;
    for (int i = 0; i < nTx; ++i) block.vtx.push_back(MakeTx(rng, nScriptBytes));
    if constexpr (!std::is_same_v<Block, CBlock>) block.strCertificate = std::string(300, 'c');
    if constexpr (std::is_same_v<Block, CBlock3>) block.strMiniBlocks = "none";
    FinishBlock(block, nTime);
    return block;
}

class BlockStoreTest : public NodeEnvTest
{
protected:
    std::mt19937_64 rng{20140111};
    CValidationState state;

    void SetUp() override
    {
        NodeEnvTest::SetUp();
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        ResetBlockFiles();
        FreeBytes() = uint64_t{1} << 40;
        SetFreeSpaceQuery(ReportFreeBytes);
        SetFileCommitFunction(nullptr);
        SetDirectorySyncFunction(nullptr);
    }

    void TearDown() override
    {
        SetFreeSpaceQuery(nullptr);
        SetFileCommitFunction(nullptr);
        SetDirectorySyncFunction(nullptr);
        uiInterface.ThreadSafeMessageBox.disconnect_all_slots();
        ResetBlockFiles();
        SelectParams(CBaseChainParams::MAIN);
        NodeEnvTest::TearDown();
    }

    static const Consensus::Params& Consensus() { return Params().Consensus(); }

    /** Places and writes a block as block acceptance does; returns its data position. */
    template <typename Block>
    CDiskBlockPos Store(const Block& block, unsigned int nHeight)
    {
        CDiskBlockPos pos;
        const unsigned int nSize = static_cast<unsigned int>(GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION));
        EXPECT_TRUE(FindBlockPos(state, pos, nSize + 8, nHeight, block.GetBlockTime()));
        EXPECT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
        return pos;
    }

    static uint64_t FileSize(const CDiskBlockPos& pos, const char* prefix)
    {
        return fs::file_size(GetBlockPosFilename(pos, prefix));
    }
};

} // namespace test

#endif
