// Undo data: for every input of every non-coinbase transaction of a block, the
// output it spent (and, when that spend emptied its transaction's record, the
// facts needed to rebuild the record), stored as one checksummed record per
// block in the rev file paired with the block's blk file. The record is bound
// to the block's predecessor through its checksum. No locks; callers hold
// cs_main.
#ifndef TAVRIN_STORAGE_UNDO_H
#define TAVRIN_STORAGE_UNDO_H

#include "base/serialize.h"
#include "storage/blockstore.h"
#include "storage/compressor.h"
#include "types/chainparams.h"
#include "types/transaction.h"
#include "types/uint256.h"

#include <vector>

/** One spent output. The transaction fields are set only when the spend
 *  removed the last unspent output of its transaction: then nTxHeight is
 *  that transaction's height (not 0), and disconnection rebuilds its record.
 *
 *  Stored as VarInt(nTxHeight * 2 + fTxCoinBase), VarInt(nTxVersion) only
 *  when nTxHeight is not 0, then the output in its compressed form. */
class CTxInUndo
{
public:
    CTxOut spentOutput;
    bool fTxCoinBase;
    unsigned int nTxHeight;
    int nTxVersion;

    CTxInUndo() : spentOutput(), fTxCoinBase(false), nTxHeight(0), nTxVersion(0) {}
    CTxInUndo(const CTxOut& txoutIn, bool fCoinBaseIn = false, unsigned int nHeightIn = 0, int nVersionIn = 0)
        : spentOutput(txoutIn), fTxCoinBase(fCoinBaseIn), nTxHeight(nHeightIn), nTxVersion(nVersionIn)
    {
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteVarInt(s, nTxHeight * 2 + (fTxCoinBase ? 1u : 0u));
        if (nTxHeight > 0) WriteVarInt(s, nTxVersion);
        s << CTxOutCompressor(REF(spentOutput));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const unsigned int nCode = ReadVarInt<Stream, unsigned int>(s);
        nTxHeight = nCode / 2;
        fTxCoinBase = nCode & 1;
        if (nTxHeight > 0) nTxVersion = ReadVarInt<Stream, int>(s);
        s >> CTxOutCompressor(spentOutput);
    }
};

/** The spent outputs of one transaction, in input order. */
class CTxUndo
{
public:
    std::vector<CTxInUndo> vSpentOutputs;

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(vSpentOutputs);
    }
};

/** The undo data of a block: one CTxUndo per transaction after the coinbase. */
class CBlockUndo
{
public:
    std::vector<CTxUndo> vTxUndos;

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(vTxUndos);
    }
};

/**
 * Writes the record (message start, 32-bit size, undo data, checksum over
 * hashBlock and the undo data) at pos, the record start reserved for it; pos
 * then points at the undo data, 8 bytes further. False after an "ERROR: "
 * line when the file cannot be opened or positioned, when the record would
 * end past the 32-bit offset range (then nothing is written), or when it or
 * records gathered before it fail to reach the system (the line names the
 * bytes that failed; a torn record fails its checksum when read); pos is left
 * as it was when false. The record may wait in memory with the ones before
 * and after it (AppendToBlockFile): nothing may point at it before
 * FlushBlockFile. The file is not committed here.
 */
bool UndoWriteToDisk(const CBlockUndo& blockundo, CDiskBlockPos& pos, const uint256& hashBlock,
                     const CChainParams::MessageStartChars& messageStart);

/** Reads the undo data at pos (the data, not the record start) and its
 *  checksum, which must match hashBlock and the data. False after an
 *  "ERROR: " line otherwise; blockundo must then not be used. */
bool UndoReadFromDisk(CBlockUndo& blockundo, const CDiskBlockPos& pos, const uint256& hashBlock);

#endif
