// Transaction lookup: the memory pool, then the transaction indexes of mini
// and full blocks, then (when allowed) the block that created a transaction
// with unspent outputs, with the mini blocks a third-layout block lists.
#include "validation/validation.h"

#include "base/clientversion.h"
#include "base/logging.h"
#include "base/streams.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/block.h"

#include <cstdio>
#include <cstdint>
#include <ios>

namespace {

/** Reads the transaction an index record points at; strDatabase names the
 *  index in the log lines. The result is final whatever it is. */
bool ReadIndexedTransaction(const char* strDatabase, const CDiskTxPos& postx, const uint256& hash,
                            SharedTransaction& txOut, uint256& hashBlock)
{
    CAutoFile file(OpenDiskFile(postx, "blk", true), STREAM_DISK, CLIENT_VERSION);
    if (file.IsClosed()) return error("%s: %s OpenBlockFile failed", "GetTransaction", strDatabase);
    CBlockHeader header;
    try {
        file >> header;
        if (std::fseek(file.GetFile(), postx.nTxByteOffset, SEEK_CUR) != 0)
            throw std::ios_base::failure("GetTransaction: fseek failed");
        LogPrintf("%s: %s header(%s)\n", "GetTransaction", strDatabase, header.GetHash().ToString());
        file >> txOut;
    } catch (const std::exception& e) {
        return error("%s: %s Deserialize or I/O error - %s", "GetTransaction", strDatabase, e.what());
    }
    hashBlock = header.GetHash();
    if (txOut->GetHash() != hash)
        return error("%s: %s txid mismatch txOut->GetHash(%s) hash(%s)", "GetTransaction", strDatabase,
                     txOut->GetHash().ToString(), hash.ToString());
    return true;
}

/** The transaction of that id among vtx, or null. */
SharedTransaction FindIn(const std::vector<SharedTransaction>& vtx, const uint256& hash)
{
    for (const SharedTransaction& tx : vtx)
        if (tx->GetHash() == hash) return tx;
    return nullptr;
}

/** The address of an entry for the log: hex, or 0 for none. */
std::string EntryAddress(const CBlockIndex* pindex)
{
    if (pindex == nullptr) return "0";
    return strprintf("0x%x", reinterpret_cast<uintptr_t>(pindex));
}

/** Searches the block of pindexSlow, read in the layout of its height, and
 *  for a third-layout block the mini blocks it lists. */
bool FindInStoredBlock(const CBlockIndex* pindexSlow, const uint256& hash, const Consensus::Params& consensusParams,
                       SharedTransaction& txOut, uint256& hashBlock)
{
    SharedTransaction tx;
    switch (GetBlockLayout(pindexSlow->nHeight)) {
    case BlockLayout::BLOCK: {
        CBlock block;
        if (!ReadBlockFromDisk(block, pindexSlow, consensusParams)) return false;
        tx = FindIn(block.vtx, hash);
        break;
    }
    case BlockLayout::BLOCK2: {
        CBlock2 block;
        if (!ReadBlockFromDisk(block, pindexSlow, consensusParams)) return false;
        LogPrintf("%s block.hash=%s\n", "GetTransaction", block.GetHash().ToString());
        tx = FindIn(block.vtx, hash);
        break;
    }
    case BlockLayout::BLOCK3: {
        CBlock3 block;
        if (!ReadBlockFromDisk(block, pindexSlow, consensusParams)) return false;
        LogPrintf("%s block.hash=%s\n", "GetTransaction", block.GetHash().ToString());
        tx = FindIn(block.vtx, hash);
        for (const uint256& hashMini : ParseMiniBlockList(block.strMiniBlocks)) {
            if (tx) break;
            const CMiniBlockIndex* pindexMini = FindMiniBlockIndex(hashMini);
            if (pindexMini == nullptr) continue;
            CBlock3 miniblock;
            if (!ReadBlockFromDisk(miniblock, pindexMini, consensusParams)) continue;
            tx = FindIn(miniblock.vtx, hash);
        }
        break;
    }
    }
    if (!tx) return false;
    txOut = tx;
    hashBlock = pindexSlow->GetBlockHash();
    return true;
}

} // namespace

bool GetTransaction(const uint256& hash, SharedTransaction& txOut, const Consensus::Params& consensusParams,
                    uint256& hashBlock, bool fAllowSlow)
{
    LOCK(cs_main);

    SharedTransaction ptx = mempool.get(hash);
    if (ptx) {
        txOut = ptx;
        return true;
    }

    LogPrintf("%s fTxIndex=%s\n", "GetTransaction", fTxIndex ? "True" : "False");
    if (fTxIndex) {
        CDiskTxPos postx;
        if (pminiblocktree->ReadTxIndex(hash, postx))
            return ReadIndexedTransaction("pminiblocktree", postx, hash, txOut, hashBlock);
        if (pblocktree->ReadTxIndex(hash, postx))
            return ReadIndexedTransaction("pblocktree", postx, hash, txOut, hashBlock);
    }

    const CBlockIndex* pindexSlow = nullptr;
    if (fAllowSlow) {
        // A record whose outputs are all spent may linger in the cache; it no
        // longer tells where the transaction lies.
        const CCoins* coins = pcoinsTip->AccessCoins(hash);
        if (coins && !coins->IsPruned() && coins->nHeight > 0) pindexSlow = chainActive[coins->nHeight];
    }
    LogPrintf("%s pindexSlow=%s\n", "GetTransaction", EntryAddress(pindexSlow));
    if (pindexSlow == nullptr) return false;
    return FindInStoredBlock(pindexSlow, hash, consensusParams, txOut, hashBlock);
}
