#include "storage/txdb.h"

#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/logging.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "storage/indexscan.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "validation/pow.h"

#include "types/crypto/common.h"

#include <algorithm>

namespace {

/** An item to be written under a key of one character and a hash, with the
 *  hash's first eight bytes as a number that orders as those bytes do. */
template <typename T>
using HashKeyed = std::pair<uint64_t, T>;

template <typename T>
HashKeyed<T> KeyedByHash(const uint256& hash, T item)
{
    return HashKeyed<T>(ReadBE64(hash.begin()), item);
}

/** Sorts the items as LevelDB orders their keys: byte-wise on the hash.
 *  LevelDB puts a batch's records one after another into a sorted table in
 *  memory; in key order each lands next to the one before, in memory just
 *  touched, instead of at a random place in a table that a large flush grows
 *  to hundreds of thousands of records. The sort goes over the compact pairs
 *  and reads an item's whole hash only when the first eight bytes tie. */
template <typename T, typename HashOf>
void SortByHash(std::vector<HashKeyed<T>>& vItems, HashOf hashOf)
{
    std::sort(vItems.begin(), vItems.end(), [&](const HashKeyed<T>& a, const HashKeyed<T>& b) {
        if (a.first != b.first) return a.first < b.first;
        return hashOf(a.second) < hashOf(b.second);
    });
}

} // namespace

CDiskBlockIndex::CDiskBlockIndex(const CBlockIndex& index)
    : nHeight(index.nHeight), nStatus(index.nStatus), nTx(index.nTx), nFile(index.nFile), nDataPos(index.nDataPos),
      nUndoPos(index.nUndoPos), nVersion(index.nVersion), hashMerkleRoot(index.hashMerkleRoot), nTime(index.nTime),
      nBits(index.nBits), nNonce(index.nNonce)
{
    if (index.pprev) hashPrev = index.pprev->GetBlockHash();
}

uint256 CDiskBlockIndex::GetBlockHash() const
{
    CBlockHeader header;
    header.nVersion = nVersion;
    header.hashPrevBlock = hashPrev;
    header.hashMerkleRoot = hashMerkleRoot;
    header.nTime = nTime;
    header.nBits = nBits;
    header.nNonce = nNonce;
    return header.GetHash();
}

CDiskMiniBlockIndex::CDiskMiniBlockIndex(const CMiniBlockIndex& index)
    : nHeight(index.nHeight), nStatus(index.nStatus), nTx(index.nTx), nFile(index.nFile), nDataPos(index.nDataPos),
      nUndoPos(index.nUndoPos), nVersion(index.nVersion), hashMerkleRoot(index.hashMerkleRoot), nTime(index.nTime),
      nBits(index.nBits), nNonce(index.nNonce)
{
    if (index.pprev) hashPrev = index.pprev->GetBlockHash();
    if (index.pprevMini) hashPrevMiniBlock = index.pprevMini->GetBlockHash();
}

uint256 CDiskMiniBlockIndex::GetBlockHash() const
{
    CBlockHeader header;
    header.nVersion = nVersion;
    header.hashPrevBlock = hashPrev;
    header.hashMerkleRoot = hashMerkleRoot;
    header.nTime = nTime;
    header.nBits = nBits;
    header.nNonce = nNonce;
    return header.GetHash();
}

CCoinsViewDB::CCoinsViewDB(size_t nCacheSize, bool fMemory, bool fWipe)
    : db(GetDataDir() / CHAINSTATE_DIRNAME, nCacheSize, fMemory, fWipe, true)
{
}

bool CCoinsViewDB::GetCoins(const uint256& txid, CCoins& coins) const
{
    return db.Read(std::make_pair(DB_COINS, txid), coins);
}

bool CCoinsViewDB::HaveCoins(const uint256& txid) const
{
    return db.Exists(std::make_pair(DB_COINS, txid));
}

uint256 CCoinsViewDB::GetBestBlock() const
{
    uint256 hashBestChain;
    if (!db.Read(DB_BEST_BLOCK, hashBestChain)) return uint256();
    return hashBestChain;
}

bool CCoinsViewDB::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock)
{
    std::vector<HashKeyed<const CCoinsMap::value_type*>> vDirty;
    for (const auto& entry : mapCoins) {
        if (entry.second.flags & CCoinsCacheEntry::DIRTY) vDirty.push_back(KeyedByHash(entry.first, &entry));
    }
    SortByHash(vDirty, [](const CCoinsMap::value_type* pentry) -> const uint256& { return pentry->first; });
    CDBBatch batch(db);
    for (const auto& keyed : vDirty) {
        const CCoinsMap::value_type* pentry = keyed.second;
        if (pentry->second.coins.IsPruned())
            batch.Erase(std::make_pair(DB_COINS, pentry->first));
        else
            batch.Write(std::make_pair(DB_COINS, pentry->first), pentry->second.coins);
    }
    const size_t nCount = mapCoins.size();
    const size_t nChanged = vDirty.size();
    if (!hashBlock.IsNull()) batch.Write(DB_BEST_BLOCK, hashBlock);

    LogPrint("coindb", "Committing %u changed transactions (out of %u) to coin database...\n", nChanged, nCount);
    const bool fOk = db.WriteBatch(batch);
    // Committed: the entries are now ours. A throw above left the map whole.
    mapCoins.clear();
    return fOk;
}

CCoinsViewCursor* CCoinsViewDB::Cursor() const
{
    CDBIterator* pIterator = db.NewIterator();
    // The best block comes from the same snapshot as the records walked.
    uint256 hashBestChain;
    pIterator->Seek(DB_BEST_BLOCK);
    char chKey = 0;
    if (!pIterator->Valid() || !pIterator->GetKey(chKey) || chKey != DB_BEST_BLOCK ||
        !pIterator->GetValue(hashBestChain))
        hashBestChain.SetNull();
    CCoinsViewDBCursor* pCursor = new CCoinsViewDBCursor(pIterator, hashBestChain);
    // 'c' alone sorts before every coins key.
    pCursor->pIterator->Seek(DB_COINS);
    pCursor->ReadKey();
    return pCursor;
}

void CCoinsViewDBCursor::ReadKey()
{
    if (!pIterator->Valid() || !pIterator->GetKey(keyCurrent)) keyCurrent.first = 0;
}

bool CCoinsViewDBCursor::GetKey(uint256& key) const
{
    if (keyCurrent.first != DB_COINS) return false;
    key = keyCurrent.second;
    return true;
}

bool CCoinsViewDBCursor::GetValue(CCoins& coins) const
{
    return pIterator->GetValue(coins);
}

unsigned int CCoinsViewDBCursor::GetValueSize() const
{
    return pIterator->GetValueSize();
}

bool CCoinsViewDBCursor::Valid() const
{
    return keyCurrent.first == DB_COINS;
}

void CCoinsViewDBCursor::Next()
{
    pIterator->Next();
    ReadKey();
}

namespace {

/** Copies what a stored entry keeps of a full or mini index entry; the links
 *  are the caller's. */
template <typename Disk, typename Entry>
void CopyStoredFields(const Disk& diskindex, Entry& entry)
{
    entry.nHeight = diskindex.nHeight;
    entry.nFile = diskindex.nFile;
    entry.nDataPos = diskindex.nDataPos;
    entry.nUndoPos = diskindex.nUndoPos;
    entry.nVersion = diskindex.nVersion;
    entry.hashMerkleRoot = diskindex.hashMerkleRoot;
    entry.nTime = diskindex.nTime;
    entry.nBits = diskindex.nBits;
    entry.nNonce = diskindex.nNonce;
    entry.nStatus = diskindex.nStatus;
    entry.nTx = diskindex.nTx;
}


fs::path BlockTreePath(const fs::path& path)
{
    return path.is_absolute() ? path : GetBlocksDir() / path;
}

} // namespace

CBlockTreeDB::CBlockTreeDB(size_t nCacheSize, bool fMemory, bool fWipe, const fs::path& path)
    : CDBWrapper(BlockTreePath(path), nCacheSize, fMemory, fWipe, false)
{
}

bool CBlockTreeDB::WriteBatchSync(const std::vector<std::pair<int, const CBlockFileInfo*>>& fileInfo, int nLastFile,
                                  const std::vector<const CBlockIndex*>& blockinfo)
{
    CDBBatch batch(*this);
    for (const auto& info : fileInfo) batch.Write(std::make_pair(DB_BLOCK_FILES, info.first), *info.second);
    batch.Write(DB_LAST_BLOCK, nLastFile);
    std::vector<HashKeyed<const CBlockIndex*>> vSorted;
    vSorted.reserve(blockinfo.size());
    for (const CBlockIndex* pindex : blockinfo) vSorted.push_back(KeyedByHash(*pindex->phashBlock, pindex));
    SortByHash(vSorted, [](const CBlockIndex* pindex) -> const uint256& { return *pindex->phashBlock; });
    for (const auto& keyed : vSorted)
        batch.Write(std::make_pair(DB_BLOCK_INDEX, keyed.second->GetBlockHash()), CDiskBlockIndex(*keyed.second));
    return WriteBatch(batch, true);
}

bool CBlockTreeDB::WriteBatchSync(const std::vector<std::pair<int, const CBlockFileInfo*>>& fileInfo, int nLastFile,
                                  const std::vector<const CMiniBlockIndex*>& blockinfo)
{
    CDBBatch batch(*this);
    for (const auto& info : fileInfo) batch.Write(std::make_pair(DB_BLOCK_FILES, info.first), *info.second);
    batch.Write(DB_LAST_BLOCK, nLastFile);
    for (const CMiniBlockIndex* pindex : blockinfo)
        batch.Write(std::make_pair(DB_BLOCK_INDEX, pindex->GetBlockHash()), CDiskMiniBlockIndex(*pindex));
    return WriteBatch(batch, true);
}

bool CBlockTreeDB::ReadBlockFileInfo(int nFile, CBlockFileInfo& info)
{
    return Read(std::make_pair(DB_BLOCK_FILES, nFile), info);
}

bool CBlockTreeDB::ReadLastBlockFile(int& nFile)
{
    return Read(DB_LAST_BLOCK, nFile);
}

bool CBlockTreeDB::WriteReindexing(bool fReindexing)
{
    if (fReindexing) return Write(DB_REINDEX_FLAG, '1', true);
    return Erase(DB_REINDEX_FLAG);
}

bool CBlockTreeDB::ReadReindexing(bool& fReindexing)
{
    fReindexing = Exists(DB_REINDEX_FLAG);
    return true;
}

bool CBlockTreeDB::ReadTxIndex(const uint256& txid, CDiskTxPos& pos)
{
    return Read(std::make_pair(DB_TXINDEX, txid), pos);
}

bool CBlockTreeDB::WriteTxIndex(const std::vector<std::pair<uint256, CDiskTxPos>>& list)
{
    // The positions name block records that may still be gathered in memory.
    if (!WriteGatheredRecords(-1, "blk")) return false;
    CDBBatch batch(*this);
    for (const auto& entry : list) batch.Write(std::make_pair(DB_TXINDEX, entry.first), entry.second);
    return WriteBatch(batch);
}

bool CBlockTreeDB::WriteFlag(const std::string& name, bool fValue)
{
    return Write(std::make_pair(DB_FLAG, name), fValue ? '1' : '0');
}

bool CBlockTreeDB::ReadFlag(const std::string& name, bool& fValue)
{
    char ch = 0;
    if (!Read(std::make_pair(DB_FLAG, name), ch)) return false;
    fValue = ch == '1';
    return true;
}

size_t CBlockTreeDB::EstimateBlockIndexRecords() const
{
    // A stored record takes some 135 bytes: a 33-byte key, the 80-byte header
    // and a few small numbers, none of it compressible to speak of.
    const uint64_t nBytes = EstimateSize(std::make_pair(DB_BLOCK_INDEX, uint256()),
                                         std::make_pair(static_cast<char>(DB_BLOCK_INDEX + 1), uint256()));
    return static_cast<size_t>(nBytes / 128);
}

bool CBlockTreeDB::LoadBlockIndexGuts(std::function<CBlockIndex*(const uint256&)> insertBlockIndex, int nThreads)
{
    const Consensus::Params& consensus = Params().Consensus();
    const CIndexScanEnd end = ScanIndexRecords<CDiskBlockIndex>(
        *this, DB_BLOCK_INDEX, nThreads,
        [&consensus](const uint256& hash, const CDiskBlockIndex& diskindex) {
            return CheckProofOfWork(hash, diskindex.nBits, consensus);
        },
        [&insertBlockIndex](const uint256& hash, const CDiskBlockIndex& diskindex) {
            // The entry goes under its header's hash, whatever the key says.
            CBlockIndex* pindexNew = insertBlockIndex(hash);
            pindexNew->pprev = insertBlockIndex(diskindex.hashPrev);
            CopyStoredFields(diskindex, *pindexNew);
        });
    if (end.kind == CIndexScanEnd::BAD_VALUE) return error("LoadBlockIndex() : failed to read value");
    if (end.kind == CIndexScanEnd::BAD_CHECK)
        return error("LoadBlockIndex() : CheckProofOfWork failed: %s", end.hash.ToString());
    return true;
}

bool CBlockTreeDB::LoadMiniBlockIndexGuts(std::function<CMiniBlockIndex*(const uint256&)> insertMiniBlockIndex,
                                          std::function<CBlockIndex*(const uint256&)> insertBlockIndex, int nThreads)
{
    const CIndexScanEnd end = ScanIndexRecords<CDiskMiniBlockIndex>(
        *this, DB_BLOCK_INDEX, nThreads, [](const uint256&, const CDiskMiniBlockIndex&) { return true; },
        [&](const uint256& hash, const CDiskMiniBlockIndex& diskindex) {
            // The entry goes under its header's hash, whatever the key says.
            CMiniBlockIndex* pindexNew = insertMiniBlockIndex(hash);
            pindexNew->pprev = insertBlockIndex(diskindex.hashPrev);
            pindexNew->pprevMini = insertMiniBlockIndex(diskindex.hashPrevMiniBlock);
            CopyStoredFields(diskindex, *pindexNew);
        });
    if (end.kind != CIndexScanEnd::DONE) return error("LoadBlockIndex() : failed to read value");
    return true;
}
