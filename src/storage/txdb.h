// The two kinds of LevelDB database the node keeps besides its block files:
// the chain-state database (one obfuscated coins record per transaction with
// unspent outputs, and the best block) under the coins cache, and the block
// tree databases (block index records, block-file statistics, the reindexing
// marker, named flags and transaction positions), stored plain.
// No locks of their own: writers run under cs_main; a chain-state cursor may
// walk beside them, over the database as it was when the cursor was made.
#ifndef TAVRIN_STORAGE_TXDB_H
#define TAVRIN_STORAGE_TXDB_H

#include "base/fs.h"
#include "base/serialize.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/dbwrapper.h"
#include "types/uint256.h"
#include "validation/chain.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

static const char DB_COINS = 'c';
static const char DB_BLOCK_FILES = 'f';
static const char DB_TXINDEX = 't';
static const char DB_BLOCK_INDEX = 'b';
static const char DB_BEST_BLOCK = 'B';
static const char DB_FLAG = 'F';
static const char DB_REINDEX_FLAG = 'R';
static const char DB_LAST_BLOCK = 'l';

/** Where a transaction lies: the position of its block's data and the bytes
 *  from the end of the block's 80-byte header to the transaction. */
struct CDiskTxPos : public CDiskBlockPos
{
    unsigned int nTxByteOffset;

    CDiskTxPos() { SetNull(); }
    CDiskTxPos(const CDiskBlockPos& blockIn, unsigned int nTxByteOffsetIn)
        : CDiskBlockPos(blockIn.nFile, blockIn.nPos), nTxByteOffset(nTxByteOffsetIn)
    {
    }

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(*static_cast<CDiskBlockPos*>(this));
        READWRITE(VARINT(nTxByteOffset));
    }

    void SetNull()
    {
        CDiskBlockPos::SetNull();
        nTxByteOffset = 0;
    }
};

/** The stored form of a block index entry: height, status, transaction
 *  count, the file positions its status bits say are present, and the
 *  80-byte header (whose double SHA-256 is the block's hash). */
class CDiskBlockIndex
{
public:
    int nHeight = 0;
    unsigned int nStatus = 0;
    unsigned int nTx = 0;
    int nFile = 0;
    unsigned int nDataPos = 0;
    unsigned int nUndoPos = 0;
    int nVersion = 0;
    uint256 hashPrev;
    uint256 hashMerkleRoot;
    unsigned int nTime = 0;
    unsigned int nBits = 0;
    unsigned int nNonce = 0;

    CDiskBlockIndex() {}
    /** The record of an entry; the previous hash is its pprev's, or zero. */
    explicit CDiskBlockIndex(const CBlockIndex& index);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        int nClientVersion = s.GetStreamVersion();
        READWRITE(VARINT(nClientVersion)); // the writer's version; not kept when read
        READWRITE(VARINT(nHeight));
        READWRITE(VARINT(nStatus));
        READWRITE(VARINT(nTx));
        if (nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO)) READWRITE(VARINT(nFile));
        if (nStatus & BLOCK_HAVE_DATA) READWRITE(VARINT(nDataPos));
        if (nStatus & BLOCK_HAVE_UNDO) READWRITE(VARINT(nUndoPos));
        READWRITE(nVersion, hashPrev, hashMerkleRoot, nTime, nBits, nNonce);
    }

    /** The double SHA-256 of the header fields. */
    uint256 GetBlockHash() const;
};

/** The stored form of a mini-block index entry: as a full entry's, with the
 *  hash of the preceding mini entry after the parent's hash. The header of
 *  the mini block is the fields without hashPrevMiniBlock. */
class CDiskMiniBlockIndex
{
public:
    int nHeight = 0;
    unsigned int nStatus = 0;
    unsigned int nTx = 0;
    int nFile = 0;
    unsigned int nDataPos = 0;
    unsigned int nUndoPos = 0;
    int nVersion = 0;
    uint256 hashPrev;
    uint256 hashPrevMiniBlock;
    uint256 hashMerkleRoot;
    unsigned int nTime = 0;
    unsigned int nBits = 0;
    unsigned int nNonce = 0;

    CDiskMiniBlockIndex() {}
    /** The record of an entry; the two previous hashes are those of pprev and
     *  pprevMini, or zero. */
    explicit CDiskMiniBlockIndex(const CMiniBlockIndex& index);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        int nClientVersion = s.GetStreamVersion();
        READWRITE(VARINT(nClientVersion)); // the writer's version; not kept when read
        READWRITE(VARINT(nHeight));
        READWRITE(VARINT(nStatus));
        READWRITE(VARINT(nTx));
        if (nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO)) READWRITE(VARINT(nFile));
        if (nStatus & BLOCK_HAVE_DATA) READWRITE(VARINT(nDataPos));
        if (nStatus & BLOCK_HAVE_UNDO) READWRITE(VARINT(nUndoPos));
        READWRITE(nVersion, hashPrev, hashPrevMiniBlock, hashMerkleRoot, nTime, nBits, nNonce);
    }

    /** The double SHA-256 of the header fields. */
    uint256 GetBlockHash() const;
};

/** The chain-state database "chainstate" in the network's data directory,
 *  the bottom of the coins views. Values are obfuscated. */
class CCoinsViewDB final : public CCoinsView
{
protected:
    CDBWrapper db;

public:
    /** Opens (fWipe: first empties) the database; fMemory keeps it in memory. */
    CCoinsViewDB(size_t nCacheSize, bool fMemory = false, bool fWipe = false);

    bool GetCoins(const uint256& txid, CCoins& coins) const override;
    bool HaveCoins(const uint256& txid) const override;
    /** The stored best block, or zero when none is stored or it does not decode. */
    uint256 GetBestBlock() const override;
    /**
     * Writes the DIRTY entries (pruned ones as erases) and a non-zero best
     * block in one batch, not synchronously. Only once that batch is
     * committed are the map's entries erased: when the commit throws, the map
     * is left whole for the cache above to keep.
     */
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock) override;
    /** A walk over exactly the coins records, in id byte order, as the
     *  database is now; owned by the caller. */
    CCoinsViewCursor* Cursor() const override;
};

/** The cursor of the chain-state database. */
class CCoinsViewDBCursor : public CCoinsViewCursor
{
public:
    ~CCoinsViewDBCursor() override {}

    bool GetKey(uint256& key) const override;
    bool GetValue(CCoins& coins) const override;
    unsigned int GetValueSize() const override;

    bool Valid() const override;
    void Next() override;

private:
    CCoinsViewDBCursor(CDBIterator* pIteratorIn, const uint256& hashBlockIn)
        : CCoinsViewCursor(hashBlockIn), pIterator(pIteratorIn)
    {
    }

    /** Decodes the iterator's key into keyCurrent; character 0 when there is
     *  none or it does not decode, which ends the walk. */
    void ReadKey();

    std::unique_ptr<CDBIterator> pIterator;
    std::pair<char, uint256> keyCurrent;

    friend class CCoinsViewDB;
};

/** A block tree database: the full-block index "index" or the mini-block
 *  index "miniindex" under "blocks". Values are stored plain. */
class CBlockTreeDB : public CDBWrapper
{
public:
    /** Opens the database at path, taken under the network's "blocks"
     *  directory when relative ("index", "miniindex"). */
    CBlockTreeDB(size_t nCacheSize, bool fMemory, bool fWipe, const fs::path& path);

    CBlockTreeDB(const CBlockTreeDB&) = delete;
    CBlockTreeDB& operator=(const CBlockTreeDB&) = delete;

    /** In one synchronous batch: the file statistics, the last file number and
     *  the index entries, in list order. True, or throws dbwrapper_error. */
    bool WriteBatchSync(const std::vector<std::pair<int, const CBlockFileInfo*>>& fileInfo, int nLastFile,
                        const std::vector<const CBlockIndex*>& blockinfo);
    /** The same for mini entries ("miniindex"). */
    bool WriteBatchSync(const std::vector<std::pair<int, const CBlockFileInfo*>>& fileInfo, int nLastFile,
                        const std::vector<const CMiniBlockIndex*>& blockinfo);
    bool ReadBlockFileInfo(int nFile, CBlockFileInfo& info);
    bool ReadLastBlockFile(int& nFile);
    /** true writes the reindexing marker, synchronously, so that a reindex
     *  that has begun is resumed after a crash; false erases it. */
    bool WriteReindexing(bool fReindexing);
    /** Sets fReindexing to whether the marker is present; always true. */
    bool ReadReindexing(bool& fReindexing);
    bool ReadTxIndex(const uint256& txid, CDiskTxPos& pos);
    /** Writes the positions once the block records gathered in memory are
     *  handed over (false, the node stopped, when they cannot be). */
    bool WriteTxIndex(const std::vector<std::pair<uint256, CDiskTxPos>>& list);
    bool WriteFlag(const std::string& name, bool fValue);
    /** False, fValue untouched, when the flag is absent or does not decode. */
    bool ReadFlag(const std::string& name, bool& fValue);
    /** About the number of index records, from the bytes they take on disk:
     *  seldom much above it, below it for records still in the write-ahead
     *  log. For sizing the map they are loaded into. */
    size_t EstimateBlockIndexRecords() const;
    /**
     * Loads every index record: the entry for its header's hash, made or found
     * by insertBlockIndex, gets the record's fields and is linked to the entry
     * of its previous hash. False after an "ERROR: " line on a record that does
     * not decode or whose header misses its own target (the first such record
     * in key order). Records are read, decoded and hashed on up to nThreads
     * threads (the caller's among them); insertBlockIndex runs on the
     * caller's thread only, in key order. Interruptible.
     */
    bool LoadBlockIndexGuts(std::function<CBlockIndex*(const uint256&)> insertBlockIndex, int nThreads = 1);
    /**
     * Loads every mini record: the mini entry for its header's hash gets the
     * record's fields, its pprev the full entry insertBlockIndex gives for the
     * parent's hash and its pprevMini the mini entry insertMiniBlockIndex
     * gives for the preceding hash. No proof of work is checked. False after
     * "ERROR: LoadBlockIndex() : failed to read value" on a record that does
     * not decode. Threads and order as for LoadBlockIndexGuts. Interruptible.
     */
    bool LoadMiniBlockIndexGuts(std::function<CMiniBlockIndex*(const uint256&)> insertMiniBlockIndex,
                                std::function<CBlockIndex*(const uint256&)> insertBlockIndex, int nThreads = 1);
};

#endif
