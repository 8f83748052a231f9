/*
 * Answers the RPC commands that read the main chain, the mini chain and their block indexes, and
 * turns blocks and index entries into JSON. A handler checks its parameters, takes cs_main, finds
 * the index entry, reads the block from disk if the reply needs it and passes both to a
 * blockToJSON overload chosen by the block's layout and the kind of entry. Main-chain blocks come
 * in three layouts picked by height; mini blocks use the third and have an index of their own.
 * Apart from the handlers, RPCNotifyBlockChange publishes the newest block to waiting threads.
 * RegisterBlockchainRPCCommands enters the command table at the end.
 */
#include "rpc/blockchain.h"
#include "rpc/chaincommands.h"

#include "base/logging.h"
#include "base/streams.h"
#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "rpc/register.h"
#include "rpc/server.h"
#include "rpc/txjson.h"
#include "rpc/univalue_append.h"
#include "storage/blockstore.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/transaction.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "validation/versionbits.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <set>
#include <stdexcept>

// Guards latestblock. A waiting thread has to hold it from testing latestblock until it sleeps on
// cond_blockchange, or it could miss a change in between.
std::mutex cs_blockchange;
std::condition_variable cond_blockchange;
// Hash and height are written together under cs_blockchange, so a reader holding the lock sees
// both from the same block.
CUpdatedBlock latestblock;

void RPCNotifyBlockChange(bool, const CBlockIndex* pindex)
{
    // A null entry leaves latestblock as it was but still wakes the waiters below, so they can
    // test their other end conditions.
    if (pindex) {
        std::lock_guard<std::mutex> lock(cs_blockchange);
        latestblock.hash = pindex->GetBlockHash();
        latestblock.height = pindex->nHeight;
    }
    // Called after the lock's scope has ended, so a woken thread does not run straight into a
    // mutex that is still held.
    cond_blockchange.notify_all();
}

// Unpacks the compact target in nBits: the top byte is a length in bytes, the low three bytes are
// the leading digits. The result is 65535 / digits * 256^(29 - length), so 0x1d00ffff gives
// exactly 1.0. A null entry means the active tip, and 1.0 while there is no tip. The handlers here
// hold cs_main when they call it, since it may read chainActive.
double GetDifficulty(const CBlockIndex* blockindex)
{
    if (blockindex == nullptr) {
        if (chainActive.Tip() == nullptr) return 1.0;
        blockindex = chainActive.Tip();
    }
    int nShift = (blockindex->nBits >> 24) & 0xff;
    double dDiff = 65535.0 / static_cast<double>(blockindex->nBits & 0x00ffffff);
    // Each byte of length below 29 makes the target 256 times smaller and the difficulty 256 times
    // larger. For 0x1b0404cb the length is 27 and the digits are 263371: 65535 / 263371 = 0.24883,
    // and two rounds bring it to about 16307.42.
    while (nShift < 29) {
        dDiff *= 256.0;
        nShift++;
    }
    // The opposite case, a target easier than difficulty 1: 0x207fffff has length 32, so 65535 /
    // 8388607 is divided by 256 three times and ends near 4.66e-10.
    while (nShift > 29) {
        dDiff /= 256.0;
        nShift--;
    }
    return dDiff;
}

namespace {

// Counts the block itself: with the tip at height 100, the block at 100 has 1 confirmation and the
// one at 98 has 3. A null entry or a block off the active chain gives -1, never 0.
int Confirmations(const CBlockIndex* blockindex)
{
    if (blockindex == nullptr || !chainActive.Contains(blockindex)) return -1;
    return chainActive.Height() - blockindex->nHeight + 1;
}

// UniValue builds strings by copy, which for the id list of a large block
// means a second allocation for every id: each id is written straight into the
// string of its slot (the array is not const, so writing through the reference
// get_str hands out is well defined).

/** The two lower-case hex digits of every byte value. */
struct CHexPairs {
    // Indexed by byte value: entry 0xa5 holds 'a' and '5'. The pairs have no terminating zero, so
    // they must be copied by length.
    char vDigits[256][2];

    CHexPairs()
    {
        static const char HEX_DIGITS[] = "0123456789abcdef";
        for (int n = 0; n < 256; n++) {
            // The high four bits give the first digit, the low four bits the second.
            vDigits[n][0] = HEX_DIGITS[n >> 4];
            vDigits[n][1] = HEX_DIGITS[n & 0x0f];
        }
    }
};

/** The ids as GetHex writes them (last byte first), each written straight into
 *  its array slot. */
UniValue TxIds(const std::vector<SharedTransaction>& vtx)
{
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe.
    static const CHexPairs HEX_PAIRS;
    const size_t ID_PREFETCH_DISTANCE = 8;
    // Two digits for each byte of the id, so 64 characters for 32 bytes. Each slot starts with the
    // full length because the loop below overwrites characters and does not extend the string.
    const UniValue blank(UniValue::VSTR, std::string(2 * uint256().size(), '0'));
    UniValue txs(UniValue::VARR);
    txs.reserve(vtx.size());
    for (size_t i = 0; i < vtx.size(); i++) {
        // Each transaction is an allocation of its own, rarely still in the
        // cache: its id is fetched a few slots ahead.
        if (i + ID_PREFETCH_DISTANCE < vtx.size()) __builtin_prefetch(vtx[i + ID_PREFETCH_DISTANCE]->GetHash().begin());
        txs.push_back(blank);
        // Taken after push_back and afresh for each slot: the pointer goes into the string of the
        // element just added, and an address kept from an earlier round could be stale.
        char* pchHex = &const_cast<std::string&>(txs.getValues().back().get_str())[0];
        const uint256& hash = vtx[i]->GetHash();
        // Walks the id from its last byte to its first while the output moves forward two
        // characters at a time: bytes stored as 01 02 .. ff are written as "ff..0201".
        for (const unsigned char* pbyte = hash.end(); pbyte != hash.begin(); pchHex += 2) {
            std::memcpy(pchHex, HEX_PAIRS.vDigits[*--pbyte], 2);
        }
    }
    return txs;
}

/** Each transaction's object, without block keys, built in its slot. */
UniValue TxDetails(const std::vector<SharedTransaction>& vtx)
{
    UniValue txs(UniValue::VARR);
    txs.reserve(vtx.size());
    for (const SharedTransaction& tx : vtx) {
        // The empty object goes into the array first and is filled there, which spares a copy of
        // the finished object. The reference to the last element must therefore be fetched after
        // this push.
        txs.push_back(UniValue(UniValue::VOBJ));
        TxToJSON(*tx, uint256(), MutableBack(txs));
    }
    return txs;
}

/** The layout's sizes and weight (GetBlockWeight's sum of the two sizes): a
 *  block without witness data is measured once. */
template <typename Block>
CBlockTotals OwnTotals(const Block& block)
{
    CBlockTotals totals;
    totals.nSize = static_cast<int64_t>(GetSerializeSize(block, STREAM_NETWORK, PROTOCOL_VERSION));
    // Without witness data both serializations have the same bytes, so the second, costly pass
    // over the block is needed only if at least one transaction carries a witness.
    const bool fWitness = std::any_of(block.vtx.begin(), block.vtx.end(),
                                      [](const SharedTransaction& tx) { return tx->HasWitnessData(); });
    totals.nStrippedSize =
        fWitness ? static_cast<int64_t>(
                       GetSerializeSize(block, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS))
                 : totals.nSize;
    // With a factor of 4, a stripped size of 800 and a full size of 1000 give 800 * 3 + 1000 =
    // 3400: bytes outside the witness count four times, witness bytes once.
    totals.nWeight = totals.nStrippedSize * (WITNESS_WEIGHT_FACTOR - 1) + totals.nSize;
    totals.nTx = static_cast<int64_t>(block.vtx.size());
    return totals;
}

void PushHeaderFields(UniValue& result, const CBlockHeader& header)
{
    // __pushKV appends without looking for an existing key, which is quick but leaves it to the
    // callers to push each key once. The order of the calls is the order of the keys in the reply.
    result.__pushKV("version", header.nVersion);
    // The same number as eight hex digits: version 536870912 appears as "20000000". A negative
    // version shows its two's complement bits.
    result.__pushKV("versionHex", strprintf("%08x", header.nVersion));
    result.__pushKV("merkleroot", header.hashMerkleRoot.GetHex());
}

// Time, nonce and bits come from the header; the median time, difficulty and chain work come from
// the index entry, since they depend on the chain position or are kept there. blockindex must not
// be null.
void PushTimes(UniValue& result, const CBlockHeader& header, const CBlockIndex* blockindex)
{
    result.__pushKV("time", header.GetBlockTime());
    result.__pushKV("mediantime", blockindex->GetMedianTimePast());
    // The cast selects UniValue's unsigned 64-bit form, so a large nonce is not printed as a
    // negative number.
    result.__pushKV("nonce", static_cast<uint64_t>(header.nNonce));
    result.__pushKV("bits", strprintf("%08x", header.nBits));
    result.__pushKV("difficulty", GetDifficulty(blockindex));
    result.__pushKV("chainwork", blockindex->nChainWork.GetHex());
}

void PushNeighbours(UniValue& result, const CBlockIndex* blockindex)
{
    // The first block has no predecessor, so the key is left out and not sent empty.
    if (blockindex->pprev) result.__pushKV("previousblockhash", blockindex->pprev->GetBlockHash().GetHex());
    // Next gives null for the tip and for a block off the active chain, so a stale block shows its
    // predecessor but no successor.
    const CBlockIndex* pnext = chainActive.Next(blockindex);
    if (pnext) result.__pushKV("nextblockhash", pnext->GetBlockHash().GetHex());
}

/** The object of a first- or second-layout block. */
template <typename Block>
UniValue FlatBlockToJSON(const Block& block, const CBlockIndex* blockindex, bool fTxDetails)
{
    // Measured before the object is built, as the sizes precede the transactions in the reply.
    // These layouts list no mini blocks, so the block's own totals are the whole answer.
    const CBlockTotals totals = OwnTotals(block);
    UniValue result(UniValue::VOBJ);
    result.__pushKV("hash", blockindex->GetBlockHash().GetHex());
    result.__pushKV("confirmations", Confirmations(blockindex));
    result.__pushKV("strippedsize", totals.nStrippedSize);
    result.__pushKV("size", totals.nSize);
    result.__pushKV("weight", totals.nWeight);
    result.__pushKV("height", blockindex->nHeight);
    // The block is passed as its header base, so one helper serves the layouts and the plain
    // header alike.
    PushHeaderFields(result, block);
    AppendMovedKV(result, "tx", fTxDetails ? TxDetails(block.vtx) : TxIds(block.vtx));
    PushTimes(result, block, blockindex);
    PushNeighbours(result, blockindex);
    return result;
}

/** Reads a listed mini block through the mini-block index. */
bool ReadListedMiniBlock(const uint256& hash, CBlock3& block)
{
    // An unknown hash and a failed read give the same false; AddListedMiniBlocks then skips the
    // piece. The null test has to stand first, as the read uses the entry.
    const CMiniBlockIndex* pindex = FindMiniBlockIndex(hash);
    return pindex != nullptr && ReadBlockFromDisk(block, pindex, Params().Consensus());
}

} // namespace

// Splits the list at each '|'. "a|b" gives a and b; a bar at the end adds no piece, so "a|" gives
// just a; two bars in a row give an empty piece, so "a||b" gives a, "" and b; an empty list gives
// no pieces at all.
std::vector<std::string> MiniBlockListPieces(const std::string& strList)
{
    std::vector<std::string> vPieces;
    size_t nStart = 0;
    while (nStart < strList.size()) {
        const size_t nBar = strList.find('|', nStart);
        if (nBar == std::string::npos) {
            // No bar is left: the rest of the list is the last piece.
            vPieces.push_back(strList.substr(nStart));
            break;
        }
        vPieces.push_back(strList.substr(nStart, nBar - nStart));
        nStart = nBar + 1;
    }
    return vPieces;
}

// Makes the file-local OwnTotals available to callers elsewhere, for the third layout. Mini blocks
// listed in the block are not counted; AddListedMiniBlocks adds those.
CBlockTotals TotalsOf(const CBlock3& block)
{
    return OwnTotals(block);
}

// Adds the totals of the listed mini blocks to totals, which the caller must have filled with the
// block's own, and returns the list for the reply. If the block has size 1000 and 10 transactions,
// and the list "A|B" has a readable A of size 300 with 2 transactions and an unreadable B, totals
// end at 1300 and 12 and the array is ["A"]. The reader is a parameter, so the sums do not depend
// on where blocks are stored.
UniValue AddListedMiniBlocks(const std::string& strList, CBlockTotals& totals,
                             const std::function<bool(const uint256&, CBlock3&)>& read)
{
    UniValue miniblks(UniValue::VARR);
    for (const std::string& strPiece : MiniBlockListPieces(strList)) {
        // The word "none" is an entry of its own in the list: it is passed through without a
        // lookup and adds nothing to the totals.
        if (strPiece == "none") {
            miniblks.push_back(strPiece);
            continue;
        }
        CBlock3 mini;
        // A mini block that cannot be read is missing from the sums and the array alike, so the
        // two stay in step. The reply gives no other sign of it.
        if (!read(uint256S(strPiece), mini)) continue;
        // Only the mini block's own size counts; a list inside it is not followed. A hash listed
        // twice is counted twice.
        const CBlockTotals own = OwnTotals(mini);
        totals.nStrippedSize += own.nStrippedSize;
        totals.nSize += own.nSize;
        totals.nWeight += own.nWeight;
        totals.nTx += own.nTx;
        miniblks.push_back(strPiece);
    }
    // Reached with an empty list or when no listed mini block could be read, so the array in the
    // reply is never empty.
    if (miniblks.empty()) miniblks.push_back("none");
    return miniblks;
}

UniValue blockToJSON(const CBlock& block, const CBlockIndex* blockindex, bool fTxDetails)
{
    return FlatBlockToJSON(block, blockindex, fTxDetails);
}

UniValue blockToJSON(const CBlock2& block, const CBlockIndex* blockindex, bool fTxDetails)
{
    return FlatBlockToJSON(block, blockindex, fTxDetails);
}

// The sizes, the weight and txsize cover the block together with its readable mini blocks, while
// "tx" lists the block's own transactions only. txsize can therefore be larger than the length of
// "tx".
UniValue blockToJSON(const CBlock3& block, const CBlockIndex* blockindex, bool fTxDetails)
{
    CBlockTotals totals = OwnTotals(block);
    // Has to run before the size fields are pushed, because it raises totals. It reads each listed
    // mini block from disk, so a verbose reply for this layout costs more than one read.
    const UniValue miniblks = AddListedMiniBlocks(block.strMiniBlocks, totals, &ReadListedMiniBlock);
    UniValue result(UniValue::VOBJ);
    result.__pushKV("hash", blockindex->GetBlockHash().GetHex());
    result.__pushKV("confirmations", Confirmations(blockindex));
    AppendMovedKV(result, "tx", fTxDetails ? TxDetails(block.vtx) : TxIds(block.vtx));
    result.__pushKV("strippedsize", totals.nStrippedSize);
    result.__pushKV("size", totals.nSize);
    result.__pushKV("weight", totals.nWeight);
    result.__pushKV("txsize", totals.nTx);
    result.__pushKV("height", blockindex->nHeight);
    PushHeaderFields(result, block);
    result.__pushKV("miniblks", miniblks);
    PushTimes(result, block, blockindex);
    PushNeighbours(result, blockindex);
    return result;
}

// The form for a mini block, whose entry has two predecessors: pprev is the main-chain block it
// belongs to, pprevMini the mini block before it. The sizes are the mini block's own, with no sums
// over its list.
UniValue blockToJSON(const CBlock3& block, const CMiniBlockIndex* blockindex, bool fTxDetails)
{
    const CBlockTotals totals = OwnTotals(block);
    UniValue result(UniValue::VOBJ);
    result.__pushKV("hash", blockindex->GetBlockHash().GetHex());
    // Counted from the parent: with the main tip at 100 and a parent at height 98 the mini block
    // has 3 confirmations. Without a parent, or with one off the active chain, it has -1.
    result.__pushKV("confirmations", Confirmations(blockindex->pprev));
    result.__pushKV("strippedsize", totals.nStrippedSize);
    result.__pushKV("size", totals.nSize);
    result.__pushKV("weight", totals.nWeight);
    result.__pushKV("height", blockindex->nHeight);
    PushHeaderFields(result, block);
    AppendMovedKV(result, "tx", fTxDetails ? TxDetails(block.vtx) : TxIds(block.vtx));
    UniValue miniblks(UniValue::VARR);
    // The pieces are copied as they stand, without reading the blocks they name. An empty list
    // stays an empty array here, unlike in the form for main blocks, which says "none".
    for (const std::string& strPiece : MiniBlockListPieces(block.strMiniBlocks)) miniblks.push_back(strPiece);
    result.__pushKV("miniblks", miniblks);
    result.__pushKV("time", block.GetBlockTime());
    // Without a parent entry the mini block's own time stands in.
    result.__pushKV("mediantime", blockindex->pprev ? blockindex->pprev->GetMedianTimePast() : block.GetBlockTime());
    result.__pushKV("nonce", static_cast<uint64_t>(block.nNonce));
    result.__pushKV("bits", strprintf("%08x", block.nBits));
    // A fixed value for mini blocks; GetDifficulty is not asked, as it takes a main-chain entry.
    result.__pushKV("difficulty", -1);
    result.__pushKV("chainwork", blockindex->nChainWork.GetHex());
    // In this reply "previousblockhash" follows the mini chain; the link to the main chain has the
    // two "parentblock" keys.
    if (blockindex->pprevMini) result.__pushKV("previousblockhash", blockindex->pprevMini->GetBlockHash().GetHex());
    if (blockindex->pprev) {
        result.__pushKV("parentblockhash", blockindex->pprev->GetBlockHash().GetHex());
        result.__pushKV("parentblockheight", blockindex->pprev->nHeight);
    }
    // Without this test a mini block off the active mini chain would name as its successor
    // whatever mini block stands at the next height, though that one does not build on it.
    if (miniChainActive.Contains(blockindex)) {
        // For the tip this asks for one height past the end, and the null test below turns that
        // into a reply without the key.
        const CMiniBlockIndex* pnext = miniChainActive[blockindex->nHeight + 1];
        if (pnext) result.__pushKV("nextblockhash", pnext->GetBlockHash().GetHex());
    }
    return result;
}

UniValue blockheaderToJSON(const CBlockIndex* blockindex)
{
    // The header is rebuilt from the index entry, so no block file is read and the reply also
    // works for entries whose block data is not stored.
    const CBlockHeader header = blockindex->GetBlockHeader();
    UniValue result(UniValue::VOBJ);
    result.__pushKV("hash", blockindex->GetBlockHash().GetHex());
    result.__pushKV("confirmations", Confirmations(blockindex));
    result.__pushKV("height", blockindex->nHeight);
    PushHeaderFields(result, header);
    PushTimes(result, header, blockindex);
    PushNeighbours(result, blockindex);
    return result;
}

namespace {

// Shared by the help texts of getblock and getminiblock, so a change to the result fields needs to
// be made once.
const char* const BLOCK_RESULT_HELP =
    "\nResult (for verbose = true):\n"
    "{\n"
    "  \"hash\" : \"hash\",     (string) the block hash (same as provided)\n"
    "  \"confirmations\" : n,   (numeric) The number of confirmations, or -1 if the block is not on the main chain\n"
    "  \"size\" : n,            (numeric) The block size\n"
    "  \"strippedsize\" : n,    (numeric) The block size excluding witness data\n"
    "  \"weight\" : n           (numeric) The block weight\n"
    "  \"height\" : n,          (numeric) The block height or index\n"
    "  \"version\" : n,         (numeric) The block version\n"
    "  \"versionHex\" : \"00000000\", (string) The block version formatted in hexadecimal\n"
    "  \"merkleroot\" : \"xxxx\", (string) The merkle root\n"
    "  \"tx\" : [               (array of string) The transaction ids\n"
    "     \"transactionid\"     (string) The transaction id\n"
    "     ,...\n"
    "  ],\n"
    "  \"time\" : ttt,          (numeric) The block time in seconds since epoch (Jan 1 1970 GMT)\n"
    "  \"mediantime\" : ttt,    (numeric) The median block time in seconds since epoch (Jan 1 1970 GMT)\n"
    "  \"nonce\" : n,           (numeric) The nonce\n"
    "  \"bits\" : \"1d00ffff\", (string) The bits\n"
    "  \"difficulty\" : x.xxx,  (numeric) The difficulty\n"
    "  \"chainwork\" : \"xxxx\",  (string) Expected number of hashes required to produce the chain up to this block (in hex)\n"
    "  \"previousblockhash\" : \"hash\",  (string) The hash of the previous block\n"
    "  \"nextblockhash\" : \"hash\"       (string) The hash of the next block\n"
    "}\n"
    "\nResult (for verbose=false):\n"
    "\"data\"             (string) A string that is serialized, hex-encoded data for block 'hash'.\n";

// The quotation marks are part of the value, because the example shows the hash as a string
// argument.
const char* const EXAMPLE_HASH = "\"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09\"";

/** Hex of a first-layout block of the header and transactions. */
template <typename Block>
std::string FlatBlockHex(const Block& block)
{
    // Copies header and transactions into the first layout, so the hex has one form for callers
    // whatever the layout on disk. What other layouts hold beyond that, such as strMiniBlocks, is
    // not in the hex.
    CBlock flat(static_cast<const CBlockHeader&>(block));
    flat.vtx = block.vtx;
    // The added flags let the node's setting decide whether witness data is part of the hex.
    CDataStream ssBlock(STREAM_NETWORK, PROTOCOL_VERSION | RPCSerializationFlags());
    ssBlock << flat;
    return HexStr(ssBlock.begin(), ssBlock.end());
}

template <typename Block>
UniValue ReadBlockReply(const CBlockIndex* pblockindex, bool fVerbose)
{
    // Block must be the layout in which the entry was stored, as the same bytes read as another
    // layout would not parse into the same block. getblock picks the type by height.
    Block block;
    if (!ReadBlockFromDisk(block, pblockindex, Params().Consensus()))
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Can't read block from disk");
    if (!fVerbose) return FlatBlockHex(block);
    return blockToJSON(block, pblockindex);
}

UniValue getbestblockhash(const JSONRPCRequest& request)
{
    // ThrowHelpWithExamples leaves by exception, here as in the other handlers. The code after the
    // test relies on that, since it uses the parameters without testing their number again.
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getbestblockhash\n"
                  "\nReturns the hash of the best (tip) block in the longest blockchain.\n"
                  "\nResult:\n"
                  "\"hex\"      (string) the block hash hex encoded\n",
                  "getbestblockhash", "");
    }
    LOCK(cs_main);
    return chainActive.Tip()->GetBlockHash().GetHex();
}

UniValue getbestminiblockhash(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getbestminiblockhash\n"
                  "\nReturns the hash of the best (tip) mini block in the mini chain.\n"
                  "\nResult:\n"
                  "\"hex\"      (string) the mini block hash hex encoded\n",
                  "getbestminiblockhash", "");
    }
    LOCK(cs_main);
    const CMiniBlockIndex* ptip = miniChainActive.Tip();
    // The mini chain can still be empty, so a missing tip becomes an RPC error.
    if (ptip == nullptr) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Mini block not found");
    return ptip->GetBlockHash().GetHex();
}

UniValue getblockcount(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getblockcount\n"
                  "\nReturns the number of blocks in the longest blockchain.\n"
                  "\nResult:\n"
                  "n    (numeric) The current block count\n",
                  "getblockcount", "");
    }
    LOCK(cs_main);
    // This is the tip's height and not a number of blocks: a chain holding only its first block,
    // at height 0, answers 0.
    return chainActive.Height();
}

UniValue getminiblockcount(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getminiblockcount\n"
                  "\nReturns the height of the mini chain's tip, -1 while the mini chain is empty.\n"
                  "\nResult:\n"
                  "n    (numeric) The current mini block height\n",
                  "getminiblockcount", "");
    }
    LOCK(cs_main);
    return miniChainActive.Height();
}

UniValue getblock(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        ThrowHelpWithExamples(std::string("getblock \"blockhash\" ( verbose )\n"
                              "\nIf verbose is false, returns a string that is serialized, hex-encoded data for block 'hash'.\n"
                              "If verbose is true, returns an Object with information about block <hash>.\n"
                              "\nArguments:\n"
                              "1. \"blockhash\"          (string, required) The block hash\n"
                              "2. verbose                (boolean, optional, default=true) true for a json object, false for the hex encoded data\n") +
                      BLOCK_RESULT_HELP,
                  "getblock", EXAMPLE_HASH);
    }
    // Held until the reply is complete, so the index entry, the pruning test and the disk read
    // refer to the same state. A large block keeps other users of cs_main waiting that long.
    LOCK(cs_main);
    // The text is not checked for its form here; one that yields no known hash ends in "Block not
    // found".
    const uint256 hash(uint256S(request.params[0].get_str()));
    const bool fVerbose = request.params.size() > 1 ? request.params[1].get_bool() : true;
    const auto it = mapBlockIndex.find(hash);
    if (it == mapBlockIndex.end()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    const CBlockIndex* pblockindex = it->second;
    // nTx above 0 says that the block's transactions were once known, so missing data on a pruned
    // node means they were deleted. An entry of which only the header ever arrived passes this
    // test and fails at the disk read with the other message.
    if (fHavePruned && !(pblockindex->nStatus & BLOCK_HAVE_DATA) && pblockindex->nTx > 0)
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Block not available (pruned data)");
    // The height alone decides the layout, so a new layout needs a case here as well as a
    // blockToJSON overload.
    switch (GetBlockLayout(pblockindex->nHeight)) {
    case BlockLayout::BLOCK: return ReadBlockReply<CBlock>(pblockindex, fVerbose);
    case BlockLayout::BLOCK2: return ReadBlockReply<CBlock2>(pblockindex, fVerbose);
    case BlockLayout::BLOCK3: return ReadBlockReply<CBlock3>(pblockindex, fVerbose);
    }
    // Reached only if the layout is none of the three above.
    throw JSONRPCError(RPC_INTERNAL_ERROR, "Can't read block from disk");
}

/** getminiblock and getminiblock2: the second logs the requested hash and the entry found. */
UniValue MiniBlockReply(const JSONRPCRequest& request, bool fLogLookup)
{
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        ThrowHelpWithExamples(std::string("getminiblock \"blockhash\" ( verbose )\n"
                              "\nIf verbose is false, returns a string that is serialized, hex-encoded data for mini block 'hash'.\n"
                              "If verbose is true, returns an Object with information about mini block <hash>.\n"
                              "\nArguments:\n"
                              "1. \"blockhash\"          (string, required) The mini block hash\n"
                              "2. verbose                (boolean, optional, default=true) true for a json object, false for the hex encoded data\n") +
                      BLOCK_RESULT_HELP,
                  "getminiblock", EXAMPLE_HASH);
    }
    LOCK(cs_main);
    // The text is kept beside the parsed hash because the log lines show what the caller sent.
    const std::string strHash = request.params[0].get_str();
    const uint256 hash(uint256S(strHash));
    const bool fVerbose = request.params.size() > 1 ? request.params[1].get_bool() : true;
    if (fLogLookup) LogPrintf("getminiblock2 (hash): %s\n", strHash);
    // Looks in the mini-block index, whereas getblock searches mapBlockIndex.
    const CMiniBlockIndex* pblockindex = FindMiniBlockIndex(hash);
    if (pblockindex == nullptr) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Mini block not found");
    if (fLogLookup) LogPrintf("getminiblock2 (hash): %s\n", pblockindex->GetBlockHash().GetHex());
    if (fHavePruned && !(pblockindex->nStatus & BLOCK_HAVE_DATA) && pblockindex->nTx > 0)
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Mini block not available (pruned data)");
    // Mini blocks are read in the third layout at any height, so there is no choice by height as
    // in getblock.
    CBlock3 block;
    if (!ReadBlockFromDisk(block, pblockindex, Params().Consensus()))
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Can't read block from disk");
    // These lines are written for both commands and for both reply forms, after a successful read
    // only. The values come from the block as stored, not from its index entry.
    LogPrintf("getminiblock (hash): %s\n", strHash);
    LogPrintf("getminiblock (tracking): %s\n", block.strMiniBlocks);
    LogPrintf("getminiblock (nVersion): %d\n", block.nVersion);
    LogPrintf("getminiblock (hashPrevBlock): %s\n", block.hashPrevBlock.GetHex());
    LogPrintf("getminiblock (hashMerkleRoot): %s\n", block.hashMerkleRoot.GetHex());
    LogPrintf("getminiblock (nTime): %d\n", block.nTime);
    LogPrintf("getminiblock (nBits): %d\n", block.nBits);
    LogPrintf("getminiblock (nNonce): %d\n", block.nNonce);
    // The hex carries header and transactions but not the mini-block list; that appears only in
    // the verbose reply.
    if (!fVerbose) return FlatBlockHex(block);
    return blockToJSON(block, pblockindex);
}

UniValue getminiblock(const JSONRPCRequest& request)
{
    return MiniBlockReply(request, false);
}

UniValue getminiblock2(const JSONRPCRequest& request)
{
    return MiniBlockReply(request, true);
}

UniValue getblockhash(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("getblockhash height\n"
                  "\nReturns hash of block in best-block-chain at height provided.\n"
                  "\nArguments:\n"
                  "1. height         (numeric, required) The height index\n"
                  "\nResult:\n"
                  "\"hash\"         (string) The block hash\n",
                  "getblockhash", "1000");
    }
    LOCK(cs_main);
    const int nHeight = request.params[0].get_int();
    // Both ends are valid: with the tip at 100, heights 0 to 100 pass, while -1 and 101 are
    // refused. The test must precede the lookup, whose result is used without a null test.
    if (nHeight < 0 || nHeight > chainActive.Height())
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Block height out of range");
    return chainActive[nHeight]->GetBlockHash().GetHex();
}

UniValue getminiblockhash(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("getminiblockhash height\n"
                  "\nReturns the hash of the mini block at the given height of the mini chain.\n"
                  "\nArguments:\n"
                  "1. height         (numeric, required) The mini-chain height\n"
                  "\nResult:\n"
                  "\"hash\"         (string) The mini block hash\n",
                  "getminiblockhash", "10");
    }
    LOCK(cs_main);
    const int nHeight = request.params[0].get_int();
    const CMiniBlockIndex* pindex = miniChainActive[nHeight];
    // A slot of the mini chain may be empty; it names no mini block either.
    if (nHeight < 0 || nHeight > miniChainActive.Height() || pindex == nullptr)
        throw JSONRPCError(RPC_INVALID_PARAMETER, "MiniBlock height out of range");
    // The test above has ruled out null, so the entry can be used directly.
    return pindex->GetBlockHash().GetHex();
}

UniValue getblockheader(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        ThrowHelpWithExamples("getblockheader \"hash\" ( verbose )\n"
                  "\nIf verbose is false, returns a string that is serialized, hex-encoded data for blockheader 'hash'.\n"
                  "If verbose is true, returns an Object with information about blockheader <hash>.\n"
                  "\nArguments:\n"
                  "1. \"hash\"          (string, required) The block hash\n"
                  "2. verbose           (boolean, optional, default=true) true for a json object, false for the hex encoded data\n"
                  "\nResult (for verbose = true):\n"
                  "{\n"
                  "  \"hash\" : \"hash\",     (string) the block hash (same as provided)\n"
                  "  \"confirmations\" : n,   (numeric) The number of confirmations, or -1 if the block is not on the main chain\n"
                  "  \"height\" : n,          (numeric) The block height or index\n"
                  "  \"version\" : n,         (numeric) The block version\n"
                  "  \"versionHex\" : \"00000000\", (string) The block version formatted in hexadecimal\n"
                  "  \"merkleroot\" : \"xxxx\", (string) The merkle root\n"
                  "  \"time\" : ttt,          (numeric) The block time in seconds since epoch (Jan 1 1970 GMT)\n"
                  "  \"mediantime\" : ttt,    (numeric) The median block time in seconds since epoch (Jan 1 1970 GMT)\n"
                  "  \"nonce\" : n,           (numeric) The nonce\n"
                  "  \"bits\" : \"1d00ffff\", (string) The bits\n"
                  "  \"difficulty\" : x.xxx,  (numeric) The difficulty\n"
                  "  \"chainwork\" : \"0000...1f3\"     (string) Expected number of hashes required to produce the current chain (in hex)\n"
                  "  \"previousblockhash\" : \"hash\",  (string) The hash of the previous block\n"
                  "  \"nextblockhash\" : \"hash\",      (string) The hash of the next block\n"
                  "}\n"
                  "\nResult (for verbose=false):\n"
                  "\"data\"             (string) A string that is serialized, hex-encoded data for block 'hash'.\n",
                  "getblockheader", EXAMPLE_HASH);
    }
    LOCK(cs_main);
    const uint256 hash(uint256S(request.params[0].get_str()));
    const bool fVerbose = request.params.size() > 1 ? request.params[1].get_bool() : true;
    // Finds any entry in the index, on the active chain or not; one off it is reported with -1
    // confirmations.
    const auto it = mapBlockIndex.find(hash);
    if (it == mapBlockIndex.end()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    const CBlockIndex* pblockindex = it->second;
    // Both replies need only the index entry. That is why there is no pruning test here, in
    // contrast to getblock.
    if (!fVerbose) {
        // A header has no witness part, so the extra flags used for whole blocks are not needed.
        CDataStream ssBlock(STREAM_NETWORK, PROTOCOL_VERSION);
        ssBlock << pblockindex->GetBlockHeader();
        return HexStr(ssBlock.begin(), ssBlock.end());
    }
    return blockheaderToJSON(pblockindex);
}

/** Tips first by height, highest first; entries of equal height by address. */
struct CompareBlocksByHeight {
    // Orders the set in getchaintips. A set treats two entries as equal if neither sorts before
    // the other, so by height alone the second of two tips at height 100 would be dropped. The
    // address as a tie-break keeps both; their order can differ from one run to the next.
    bool operator()(const CBlockIndex* a, const CBlockIndex* b) const
    {
        if (a->nHeight != b->nHeight) return a->nHeight > b->nHeight;
        return a < b;
    }
};

// The first matching line wins, so the order matters: a failed block whose branch also lacks data
// is "invalid" and not "headers-only". nChainTx stays 0 until the transactions of the block and
// all its ancestors are known. The stricter script test comes before the tree test, which a fully
// validated block would pass too.
const char* TipStatus(const CBlockIndex* block)
{
    if (chainActive.Contains(block)) return "active";
    if (block->nStatus & BLOCK_FAILED_MASK) return "invalid";
    if (block->nChainTx == 0) return "headers-only";
    if (block->IsValid(BLOCK_VALID_SCRIPTS)) return "valid-fork";
    if (block->IsValid(BLOCK_VALID_TREE)) return "valid-headers";
    return "unknown";
}

UniValue getchaintips(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getchaintips\n"
                  "Return information about all known tips in the block tree,"
                  " including the main chain as well as orphaned branches.\n"
                  "\nResult:\n"
                  "[\n"
                  "  {\n"
                  "    \"height\": xxxx,         (numeric) height of the chain tip\n"
                  "    \"hash\": \"xxxx\",         (string) block hash of the tip\n"
                  "    \"branchlen\": 0          (numeric) zero for main chain\n"
                  "    \"status\": \"active\"      (string) \"active\" for the main chain\n"
                  "  },\n"
                  "  {\n"
                  "    \"height\": xxxx,\n"
                  "    \"hash\": \"xxxx\",\n"
                  "    \"branchlen\": 1          (numeric) length of branch connecting the tip to the main chain\n"
                  "    \"status\": \"xxxx\"        (string) status of the chain (active, valid-fork, valid-headers, headers-only, invalid)\n"
                  "  }\n"
                  "]\n"
                  "Possible values for status:\n"
                  "1.  \"invalid\"               This branch contains at least one invalid block\n"
                  "2.  \"headers-only\"          Not all blocks for this branch are available, but the headers are valid\n"
                  "3.  \"valid-headers\"         All blocks are available for this branch, but they were never fully validated\n"
                  "4.  \"valid-fork\"            This branch is not part of the active chain, but is fully validated\n"
                  "5.  \"active\"                This is the tip of the active main chain, which is certainly valid\n",
                  "getchaintips", "");
    }
    LOCK(cs_main);
    // A tip is a block on which no other block builds. Take an active chain 10, 11, 12 and a
    // branch 11', 12' starting from 10: setOrphans gets 11' and 12', setPrevs gets 10 and 11', and
    // only 12' is nobody's parent.
    std::set<const CBlockIndex*, CompareBlocksByHeight> setTips;
    std::set<const CBlockIndex*> setOrphans;
    std::set<const CBlockIndex*> setPrevs;
    for (const auto& item : mapBlockIndex) {
        if (!chainActive.Contains(item.second)) {
            setOrphans.insert(item.second);
            // The parent may be null for an entry without one. That does no harm, as setOrphans
            // holds no null to compare with.
            setPrevs.insert(item.second->pprev);
        }
    }
    for (const CBlockIndex* pindex : setOrphans) {
        if (setPrevs.count(pindex) == 0) setTips.insert(pindex);
    }
    // The loop above looks only at blocks off the active chain, so the active tip is added here.
    // It is listed even when headers beyond it are known; the end of those shows up as a tip of
    // its own.
    if (chainActive.Tip()) setTips.insert(chainActive.Tip());

    UniValue res(UniValue::VARR);
    for (const CBlockIndex* block : setTips) {
        UniValue obj(UniValue::VOBJ);
        obj.__pushKV("height", block->nHeight);
        obj.__pushKV("hash", block->GetBlockHash().GetHex());
        // The last block that the branch shares with the active chain. For the active tip that is
        // the tip itself, so its branch length is 0.
        const CBlockIndex* pfork = chainActive.FindFork(block);
        // A tip at height 12 that leaves the active chain at 10 has length 2. With no common
        // block, -1 stands in for the fork height, so the blocks from height 0 on count: a tip at
        // 12 gives 13.
        obj.__pushKV("branchlen", block->nHeight - (pfork ? pfork->nHeight : -1));
        obj.__pushKV("status", TipStatus(block));
        res.push_back(obj);
    }
    return res;
}

UniValue getdifficulty(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getdifficulty\n"
                  "\nReturns the proof-of-work difficulty as a multiple of the minimum difficulty.\n"
                  "\nResult:\n"
                  "n.nnn       (numeric) the proof-of-work difficulty as a multiple of the minimum difficulty.\n",
                  "getdifficulty", "");
    }
    LOCK(cs_main);
    return GetDifficulty();
}

UniValue SoftForkDesc(const std::string& strId, int nVersion, const CBlockIndex* pindex,
                      const Consensus::Params& consensusParams)
{
    bool fActive = false;
    // Without a tip the height is -1, so a fork with an activation height of 0 or more is not
    // active.
    const int nHeight = pindex ? pindex->nHeight : -1;
    // The block version selects the activation height; versions 3 and 4 stand for BIP66 and BIP65,
    // in that order. A version not listed is reported as not active. The limit is inclusive: with
    // activation at 1000, a tip at 999 gives false and one at 1000 gives true.
    switch (nVersion) {
    case 2: fActive = nHeight >= consensusParams.nBIP34Height; break;
    case 3: fActive = nHeight >= consensusParams.nBIP66Height; break;
    case 4: fActive = nHeight >= consensusParams.nBIP65Height; break;
    }
    UniValue rv(UniValue::VOBJ);
    rv.__pushKV("id", strId);
    rv.__pushKV("version", nVersion);
    UniValue reject(UniValue::VOBJ);
    reject.__pushKV("status", fActive);
    rv.__pushKV("reject", reject);
    return rv;
}

void BIP9SoftForkDescPushBack(UniValue& bip9_softforks, const std::string& strName,
                              const Consensus::Params& consensusParams, Consensus::DeploymentPos id)
{
    const Consensus::VersionBitsDeployment& deployment = consensusParams.deployments[id];
    // A deployment without a positive timeout is left out of the reply altogether, so callers
    // cannot count on finding each name.
    if (deployment.nTimeout <= 0) return;
    const ThresholdState state = VersionBitsTipState(consensusParams, id);
    UniValue rv(UniValue::VOBJ);
    rv.__pushKV("status", ThresholdStateName(state));
    // The bit is given only while blocks can signal with it; in the other states the key is
    // missing.
    if (state == THRESHOLD_STARTED) rv.__pushKV("bit", deployment.nBit);
    rv.__pushKV("startTime", deployment.nStartTime);
    rv.__pushKV("timeout", deployment.nTimeout);
    rv.__pushKV("since", VersionBitsTipStateSinceHeight(consensusParams, id));
    bip9_softforks.__pushKV(strName, rv);
}

} // namespace

UniValue getblockchaininfo(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getblockchaininfo\n"
                  "Returns an object containing various state info regarding blockchain processing.\n"
                  "\nResult:\n"
                  "{\n"
                  "  \"chain\": \"xxxx\",        (string) current network name (main, test, regtest)\n"
                  "  \"blocks\": xxxxxx,         (numeric) the current number of blocks processed in the server\n"
                  "  \"headers\": xxxxxx,        (numeric) the current number of headers we have validated\n"
                  "  \"bestblockhash\": \"...\", (string) the hash of the currently best block\n"
                  "  \"difficulty\": xxxxxx,     (numeric) the current difficulty\n"
                  "  \"mediantime\": xxxxxx,     (numeric) median time for the current best block\n"
                  "  \"verificationprogress\": xxxx, (numeric) estimate of verification progress [0..1]\n"
                  "  \"chainwork\": \"xxxx\"     (string) total amount of work in active chain, in hexadecimal\n"
                  "  \"pruned\": xx,             (boolean) if the blocks are subject to pruning\n"
                  "  \"softforks\": [            (array) status of softforks in progress\n"
                  "     {\n"
                  "        \"id\": \"xxxx\",        (string) name of softfork\n"
                  "        \"version\": xx,         (numeric) block version\n"
                  "        \"reject\": {            (object) progress toward rejecting pre-softfork blocks\n"
                  "           \"status\": xx,       (boolean) true if threshold reached\n"
                  "        },\n"
                  "     }, ...\n"
                  "  ],\n"
                  "  \"bip9_softforks\": {          (object) status of BIP9 softforks in progress\n"
                  "     \"xxxx\" : {                (string) name of the softfork\n"
                  "        \"status\": \"xxxx\",    (string) one of \"defined\", \"started\", \"locked_in\", \"active\", \"failed\"\n"
                  "        \"bit\": xx,             (numeric) the bit (0-28) in the block version field used to signal this softfork (only for \"started\" status)\n"
                  "        \"startTime\": xx,       (numeric) the minimum median time past of a block at which the bit gains its meaning\n"
                  "        \"timeout\": xx,         (numeric) the median time past of a block at which the deployment is considered failed if not yet locked in\n"
                  "        \"since\": xx            (numeric) height of the first block to which the status applies\n"
                  "     }\n"
                  "  }\n"
                  "  \"pruneheight\": xxxxxx,    (numeric) lowest-height complete block stored (only present if pruning is enabled)\n"
                  "}\n",
                  "getblockchaininfo", "");
    }
    LOCK(cs_main);
    const CBlockIndex* ptip = chainActive.Tip();
    const Consensus::Params& consensusParams = Params().Consensus();
    UniValue obj(UniValue::VOBJ);
    obj.__pushKV("chain", Params().NetworkId());
    obj.__pushKV("blocks", chainActive.Height());
    // Headers are accepted ahead of their blocks, so this can be above "blocks" during a sync. It
    // is -1 while no best header is known.
    obj.__pushKV("headers", pindexBestHeader ? pindexBestHeader->nHeight : -1);
    obj.__pushKV("bestblockhash", ptip->GetBlockHash().GetHex());
    obj.__pushKV("difficulty", GetDifficulty());
    obj.__pushKV("mediantime", ptip->GetMedianTimePast());
    obj.__pushKV("verificationprogress",
                 GuessVerificationProgress(Params().TransactionData(), const_cast<CBlockIndex*>(ptip)));
    obj.__pushKV("chainwork", ptip->nChainWork.GetHex());
    obj.__pushKV("pruned", fPruneMode);
    UniValue softforks(UniValue::VARR);
    // The tip is passed in, so the three answers describe the same block as the fields above.
    softforks.push_back(SoftForkDesc("bip34", 2, ptip, consensusParams));
    softforks.push_back(SoftForkDesc("bip66", 3, ptip, consensusParams));
    softforks.push_back(SoftForkDesc("bip65", 4, ptip, consensusParams));
    obj.__pushKV("softforks", softforks);
    UniValue bip9_softforks(UniValue::VOBJ);
    BIP9SoftForkDescPushBack(bip9_softforks, "csv", consensusParams, Consensus::DEPLOYMENT_CSV);
    BIP9SoftForkDescPushBack(bip9_softforks, "segwit", consensusParams, Consensus::DEPLOYMENT_SEGWIT);
    obj.__pushKV("bip9_softforks", bip9_softforks);
    if (fPruneMode) {
        // Goes back from the tip for as long as the parent's data is stored, which finds the start
        // of the unbroken run ending at the tip. With data for 50 and for 90 to 100 and the tip at
        // 100, the answer is 90: the single block at 50 is not reached. The first block ends the
        // walk because it has no parent.
        const CBlockIndex* block = ptip;
        while (block && block->pprev && (block->pprev->nStatus & BLOCK_HAVE_DATA)) block = block->pprev;
        obj.__pushKV("pruneheight", block->nHeight);
    }
    return obj;
}

namespace {

// clang-format off
const CRPCCommand vBlockchainCommands[] = {
    //  category      name                    handler                fSafeModeAllowed  vParamNames
    {"blockchain", "getblockchaininfo",    &getblockchaininfo,    true, {}},
    {"blockchain", "getbestblockhash",     &getbestblockhash,     true, {}},
    {"blockchain", "getbestminiblockhash", &getbestminiblockhash, true, {}},
    {"blockchain", "getblockcount",        &getblockcount,        true, {}},
    {"blockchain", "getminiblockcount",    &getminiblockcount,    true, {}},
    {"blockchain", "getblock",             &getblock,             true, {"blockhash", "verbose"}},
    {"blockchain", "getminiblock",         &getminiblock,         true, {"blockhash", "verbose"}},
    {"blockchain", "getminiblock2",        &getminiblock2,        true, {"blockhash", "verbose"}},
    {"blockchain", "getblockhash",         &getblockhash,         true, {"height"}},
    {"blockchain", "getminiblockhash",     &getminiblockhash,     true, {"height"}},
    {"blockchain", "getblockheader",       &getblockheader,       true, {"blockhash", "verbose"}},
    {"blockchain", "getchaintips",         &getchaintips,         true, {}},
    {"blockchain", "getdifficulty",        &getdifficulty,        true, {}},
    {"blockchain", "getmempoolancestors",  &getmempoolancestors,  true, {"txid", "verbose"}},
    {"blockchain", "getmempooldescendants", &getmempooldescendants, true, {"txid", "verbose"}},
    {"blockchain", "getmempoolentry",      &getmempoolentry,      true, {"txid"}},
    {"blockchain", "getmempoolinfo",       &getmempoolinfo,       true, {}},
    {"blockchain", "getrawmempool",        &getrawmempool,        true, {"verbose"}},
    {"blockchain", "gettxout",             &gettxout,             true, {"txid", "n", "include_mempool"}},
    {"blockchain", "gettxoutsetinfo",      &gettxoutsetinfo,      true, {}},
    {"blockchain", "pruneblockchain",      &pruneblockchain,      true, {"height"}},
    {"blockchain", "verifychain",          &verifychain,          true, {"checklevel", "nblocks"}},
    {"blockchain", "preciousblock",        &preciousblock,        true, {"blockhash"}},
    {"hidden",     "invalidateblock",      &invalidateblock,      true, {"blockhash"}},
    {"hidden",     "reconsiderblock",      &reconsiderblock,      true, {"blockhash"}},
    {"hidden",     "waitfornewblock",      &waitfornewblock,      true, {"timeout"}},
    {"hidden",     "waitforblock",         &waitforblock,         true, {"blockhash", "timeout"}},
    {"hidden",     "waitforblockheight",   &waitforblockheight,   true, {"height", "timeout"}},
};
// clang-format on

} // namespace

void RegisterBlockchainRPCCommands(CRPCTable& table)
{
    // The table receives the address of each entry. The array is a constant at namespace scope, so
    // these addresses stay valid for the life of the program; a local array would leave them
    // dangling.
    for (const CRPCCommand& command : vBlockchainCommands) table.appendCommand(command.name, &command);
}
