// Compact blocks (BIP 152 with the block's certificate string): the payloads
// of "cmpctblock", "getblocktxn" and "blocktxn", the 48-bit short ids, and
// PartiallyDownloadedBlock, which rebuilds a block of any layout from a
// compact block, the memory pool, the ring of extra transactions and the
// transactions fetched afterwards. Plain values used on the message thread;
// callers hold cs_main around objects owned by the download tables.
#ifndef TAVRIN_NET_BLOCKENCODINGS_H
#define TAVRIN_NET_BLOCKENCODINGS_H

#include "base/serialize.h"
#include "types/block.h"
#include "types/transaction.h"
#include "types/uint256.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CTxMemPool;

/** A list read from a peer grows by at most this many entries at a time. */
static const size_t COMPACT_READ_STEP = 1000;

/** Reads nCount entries into v with fRead, growing v by COMPACT_READ_STEP
 *  entries at a time, so an announced count never allocates ahead of the data. */
template <typename T, typename F>
void ReadListInSteps(std::vector<T>& v, uint64_t nCount, F fRead)
{
    v.clear();
    while (v.size() < nCount) {
        const size_t nFrom = v.size();
        v.resize(static_cast<size_t>(std::min<uint64_t>(nCount, nFrom + COMPACT_READ_STEP)));
        for (size_t i = nFrom; i < v.size(); i++) fRead(v[i]);
    }
}

/** The positions a "getblocktxn" asks for, differentially encoded on the wire. */
class BlockTransactionsRequest
{
public:
    uint256 block_hash;
    std::vector<uint16_t> indexes;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << block_hash;
        WriteCompactSize(s, indexes.size());
        uint16_t nOffset = 0;
        for (uint16_t index : indexes) {
            WriteCompactSize(s, static_cast<uint16_t>(index - nOffset));
            nOffset = static_cast<uint16_t>(index + 1);
        }
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> block_hash;
        ReadListInSteps(indexes, ReadCompactSize(s), [&s](uint16_t& index) {
            const uint64_t nIndex = ReadCompactSize(s);
            if (nIndex > 0xffff) ThrowSerializeFailure("index overflowed 16 bits");
            index = static_cast<uint16_t>(nIndex);
        });
        uint16_t nOffset = 0;
        for (uint16_t& index : indexes) {
            if (static_cast<uint32_t>(index) + nOffset > 0xffff) ThrowSerializeFailure("indexes overflowed 16 bits");
            index = static_cast<uint16_t>(index + nOffset);
            nOffset = static_cast<uint16_t>(index + 1);
        }
    }
};

/** The answer to a "getblocktxn": the asked transactions in the order asked. */
class BlockTransactions
{
public:
    uint256 block_hash;
    std::string certificate;
    std::vector<SharedTransaction> txs;

    BlockTransactions() {}
    /** The hash copied, an empty certificate, one empty entry per index. */
    explicit BlockTransactions(const BlockTransactionsRequest& req) : block_hash(req.block_hash), txs(req.indexes.size()) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << block_hash << certificate;
        WriteCompactSize(s, txs.size());
        for (const SharedTransaction& tx : txs) s << tx;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> block_hash >> certificate;
        ReadListInSteps(txs, ReadCompactSize(s), [&s](SharedTransaction& tx) { s >> tx; });
    }
};

/** A transaction sent whole in a compact block. index is differential (as
 *  on the wire) until InitData turns it into a position. */
struct PrefilledTransaction
{
    uint16_t index;
    SharedTransaction tx;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteCompactSize(s, index);
        s << tx;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const uint64_t nIndex = ReadCompactSize(s);
        if (nIndex > 0xffff) ThrowSerializeFailure("index overflowed 16-bits");
        index = static_cast<uint16_t>(nIndex);
        s >> tx;
    }
};

enum ReconstructionStatus
{
    RECONSTRUCT_OK = 0,
    /** The data are malformed; callers punish the peer. */
    RECONSTRUCT_INVALID = 1,
    /** The block cannot be rebuilt from these data; callers fetch it whole. */
    RECONSTRUCT_FAILED = 2,
    /** The rebuilt block fails the context-free check and corruption is not possible. */
    RECONSTRUCT_CHECKBLOCK_FAILED = 3,
};

/** A compact block: header, salt, certificate, the short ids of the
 *  transactions not sent and the prefilled ones. */
class CBlockHeaderAndShortTxIDs
{
public:
    /** SipHash keys of the short ids, derived from header and nonce; not serialised. */
    uint64_t sip_key0 = 0;
    uint64_t sip_key1 = 0;
    uint64_t nonce = 0;
    /** 48-bit short ids, upper 16 bits zero. */
    std::vector<uint64_t> short_ids;
    std::vector<PrefilledTransaction> prefilled;
    CBlockHeader header;
    /** The block's certificate (second layout) or first string (third layout); empty for a plain block. */
    std::string certificate;

    /** Bytes of one short id on the wire. */
    static const int SHORTTXIDS_LENGTH = 6;

    CBlockHeaderAndShortTxIDs() {}
    /** The compact form of a whole block under a fresh random nonce, the
     *  coinbase prefilled; short ids of witness hashes or of ids. */
    CBlockHeaderAndShortTxIDs(const CBlock& block, bool use_witness_ids);
    CBlockHeaderAndShortTxIDs(const CBlock2& block, bool use_witness_ids);
    CBlockHeaderAndShortTxIDs(const CBlock3& block, bool use_witness_ids);

    /** Sets the keys: the first two little-endian words of SHA-256(header || nonce). */
    void FillShortTxIDSelector();
    /** SipHash-2-4 of the hash under the keys, low 48 bits. */
    uint64_t GetShortID(const uint256& hash) const;

    size_t BlockTxCount() const { return short_ids.size() + prefilled.size(); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << header << nonce << certificate;
        WriteCompactSize(s, short_ids.size());
        for (uint64_t id : short_ids) {
            s << static_cast<uint32_t>(id & 0xffffffff) << static_cast<uint16_t>((id >> 32) & 0xffff);
        }
        s << prefilled;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> header >> nonce >> certificate;
        ReadListInSteps(short_ids, ReadCompactSize(s), [&s](uint64_t& id) {
            uint32_t nLow;
            uint16_t nHigh;
            s >> nLow >> nHigh;
            id = (static_cast<uint64_t>(nHigh) << 32) | nLow;
        });
        s >> prefilled;
        FillShortTxIDSelector();
    }

private:
    template <typename Block>
    void Build(const Block& block, bool use_witness_ids);
};

/** One block being rebuilt: fresh (null header) until InitData succeeds,
 *  holding the known transactions until FillBlock, spent afterwards. */
class PartiallyDownloadedBlock
{
protected:
    /** One entry per block position; null: missing. */
    std::vector<SharedTransaction> txn_available;
    size_t count_prefilled = 0;
    /** Includes those from the extra list. */
    size_t count_from_pool = 0;
    /** A lower bound. */
    size_t count_from_extra = 0;
    CTxMemPool* pool;

public:
    CBlockHeader header;

    explicit PartiallyDownloadedBlock(CTxMemPool* poolIn) : pool(poolIn) {}

    /** Places the prefilled transactions and those of the pool and of
     *  extra_txn (slots with a null transaction are skipped) whose short ids
     *  match. The object must be fresh. */
    ReconstructionStatus InitData(const CBlockHeaderAndShortTxIDs& cmpctblock,
                                  const std::vector<std::pair<uint256, SharedTransaction>>& extra_txn);
    /** Whether the transaction at that position is known; the object must hold a block. */
    bool IsTxAvailable(size_t index) const;
    /** Makes block the rebuilt block (strings empty) with vtx_missing filling
     *  the gaps in order, and checks it. The object must hold a block and is
     *  spent afterwards, whatever the result. */
    ReconstructionStatus FillBlock(CBlock& block, const std::vector<SharedTransaction>& vtx_missing);
    ReconstructionStatus FillBlock(CBlock2& block, const std::vector<SharedTransaction>& vtx_missing);
    ReconstructionStatus FillBlock(CBlock3& block, const std::vector<SharedTransaction>& vtx_missing);

private:
    template <typename Block>
    ReconstructionStatus Fill(Block& block, const std::vector<SharedTransaction>& vtx_missing);
};

#endif
