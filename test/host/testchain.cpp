/*
 * Turns RPC calls into blocks and transactions for validation and reports what came of them.
 * testmine and testsubmitblock both end in SubmitBlock, which listens for validation's verdict
 * while ProcessNewBlock runs and yields null or a reason; testmine turns a reason into an RPC
 * error, testsubmitblock returns it. A test::BlockParent filled under cs_main stands for the
 * parent from then on, so the lock is released before a block is built or submitted. testcoins and
 * testrawtx only report state, and testbuildblock stops after building. Malformed input throws,
 * while a refusal from testsubmitblock or testsubmittx is an ordinary string result.
 */
#include "testchain.h"

#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "init/init.h"
#include "mempool/txmempool.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/standard.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "types/core_read.h"
#include "types/core_write.h"
#include "types/crypto/sha256.h"
#include "util/blockbuilder.h"
#include "validation/validation.h"
#include "validation/validationinterface.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

/** Keeps the verdict validation announces for one block while it lives. */
class CBlockVerdict : public CValidationInterface
{
public:
    // Registers in the body, when all members are set, so that a callback cannot compare against
    // an unset hash.
    explicit CBlockVerdict(const uint256& hashIn) : hash(hashIn) { RegisterValidationInterface(this); }
    ~CBlockVerdict() { UnregisterValidationInterface(this); }
    // Registration is tied to this object's address; a copy would not be registered, yet its
    // destructor would unregister it.
    CBlockVerdict(const CBlockVerdict&) = delete;
    CBlockVerdict& operator=(const CBlockVerdict&) = delete;

    // Stays false when no verdict for this hash was announced, which tells an untouched state from
    // a valid one.
    bool fFound = false;
    CValidationState state;

protected:
    // Each layout has its own callback; Keep needs only the header part that all three share.
    void BlockChecked(const CBlock& block, const CValidationState& stateIn) override { Keep(block, stateIn); }
    void BlockChecked2(const CBlock2& block, const CValidationState& stateIn) override { Keep(block, stateIn); }
    void BlockChecked3(const CBlock3& block, const CValidationState& stateIn) override { Keep(block, stateIn); }

private:
    uint256 hash;
    void Keep(const CBlockHeader& block, const CValidationState& stateIn)
    {
        // While registered, this object can also hear of blocks submitted elsewhere; their
        // verdicts must not be taken for this block's.
        if (block.GetHash() != hash) return;
        fFound = true;
        state = stateIn;
    }
};

std::string BlockHex(const test::AnyBlock& block)
{
    // The RPC flags are ORed into the version so that the hex follows the node's setting for RPC
    // output; testbuildblock writes without them.
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION | RPCSerializationFlags());
    std::visit([&](const auto& b) { ss << b; }, block);
    return HexStr(ss.begin(), ss.end());
}

/** Hands the block to the entry point of its layout; null when it was taken,
 *  else the reason validation gave. */
UniValue SubmitBlock(const test::AnyBlock& block)
{
    const uint256 hash = test::HeaderOf(block).GetHash();
    // Must be registered before ProcessNewBlock runs, or a verdict announced during the call would
    // be lost.
    CBlockVerdict verdict(hash);
    bool fNew = false;
    const bool fAccepted = std::visit(
        [&](const auto& b) {
            using Block = std::decay_t<decltype(b)>;
            auto pblock = std::make_shared<const Block>(b);
            // The CBlock3 call passes one argument more. The discarded branch is not instantiated,
            // so each layout compiles only its own call.
            if constexpr (std::is_same<Block, CBlock3>::value) {
                return ProcessNewBlock(Params(), pblock, true, &fNew, false);
            } else {
                return ProcessNewBlock(Params(), pblock, true, &fNew);
            }
        },
        block);
    // Looked at before fAccepted: a failing verdict carries the reason, and it counts as a refusal
    // even if the call returned true.
    if (verdict.fFound && !verdict.state.IsValid()) {
        const std::string strReason = verdict.state.GetRejectReason();
        return strReason.empty() ? "rejected" : strReason;
    }
    // No failing verdict was announced, so there is no better reason to give.
    if (!fAccepted) return "rejected";
    return NullUniValue;
}

/** The pool's transactions, each after the pool transactions it spends. */
std::vector<CMutableTransaction> PoolInOrder()
{
    LOCK(mempool.cs);
    std::vector<std::pair<uint64_t, SharedTransaction>> vEntries;
    for (const CTxMemPoolEntry& entry : mempool.mapTx) {
        // The count includes the transaction itself. If A spends nothing from the pool, B spends A
        // and C spends B, the counts are 1, 2 and 3; an unrelated D has 1 and sorts next to A,
        // ahead of B.
        vEntries.emplace_back(entry.GetCountWithAncestors(), entry.GetSharedTransaction());
    }
    // A transaction has more ancestors in the pool than any of its parents.
    std::stable_sort(vEntries.begin(), vEntries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CMutableTransaction> vtx;
    for (const auto& entry : vEntries) vtx.emplace_back(*entry.second);
    return vtx;
}

// Settles the script to pay, notes the parent, then builds, submits and advances one block at a
// time. A refused block throws, but the blocks taken before it stay submitted and are not listed
// in any reply.
UniValue testmine(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() < 2 || request.params.size() > 3) {
        throw std::runtime_error(
            "testmine nblocks \"address\" ( \"parenthash\" )\n"
            "Builds nblocks blocks on the tip (or on parenthash), each coinbase paying 50 TVN to the address\n"
            "(\"wallet\": a key kept from the wallet); the first block on the tip carries the memory pool.\n"
            "Returns {\"address\", \"blocks\": [{\"hash\", \"height\", \"hex\"}]}.");
    }
    const int nBlocks = request.params[0].get_int();
    // Zero passes: the reply then holds the address and an empty block list.
    if (nBlocks < 0 || nBlocks > 1000) throw JSONRPCError(RPC_INVALID_PARAMETER, "nblocks out of range");

    CScript scriptPay;
    std::shared_ptr<CReserveScript> reserve;
    const std::string strAddress = request.params[1].get_str();
    if (strAddress == "wallet") {
        if (!pwalletMain) throw JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found (disabled)");
        pwalletMain->GetScriptForMining(reserve);
        if (!reserve) throw JSONRPCError(RPC_WALLET_KEYPOOL_RAN_OUT, "Error: Keypool ran out");
        scriptPay = reserve->reserveScript;
    } else {
        const CTAVRINAddress address(strAddress);
        if (!address.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address");
        scriptPay = GetScriptForDestination(address.Get());
    }
    // Reading the destination back from the script serves both branches with one address for the
    // reply, and stops a script without a destination before any block is built.
    CTxDestination dest;
    if (!ExtractDestination(scriptPay, dest)) throw JSONRPCError(RPC_INTERNAL_ERROR, "No address");

    test::BlockParent parent;
    bool fOnTip = true;
    {
        // Guards chainActive and mapBlockIndex. The tip may move once it is released; the blocks
        // still go on the parent chosen here.
        LOCK(cs_main);
        const CBlockIndex* pindexParent = chainActive.Tip();
        if (request.params.size() > 2) {
            const uint256 hashParent = ParseHashV(request.params[2], "parenthash");
            const auto it = mapBlockIndex.find(hashParent);
            if (it == mapBlockIndex.end()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
            pindexParent = it->second;
            // A parenthash that names the tip itself still counts as on the tip, so the pool goes
            // into the first block.
            fOnTip = pindexParent == chainActive.Tip();
        }
        parent = test::BlockParent::Of(pindexParent);
    }

    UniValue vBlocks(UniValue::VARR);
    for (int i = 0; i < nBlocks; i++) {
        test::BlockContents contents;
        contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, scriptPay)};
        // Keeps times strictly rising even when many blocks are made within one second: with a
        // parent time of 1000 and the clock at 1000, three blocks get 1001, 1002 and 1003. With
        // the clock at 5000 the first gets 5000.
        contents.nTime = static_cast<uint32_t>(std::max<int64_t>(parent.nTime + 1, GetTime()));
        // The pool is valid against the tip, so its inputs may not exist on another branch. Later
        // blocks leave it out because the first one has already spent those inputs.
        if (i == 0 && fOnTip) contents.vtx = PoolInOrder();
        const test::AnyBlock block = test::BuildBlockForHeight(parent, contents);
        const UniValue verdict = SubmitBlock(block);
        if (!verdict.isNull()) throw JSONRPCError(RPC_VERIFY_REJECTED, "Block refused: " + verdict.get_str());
        UniValue entry(UniValue::VOBJ);
        entry.pushKV("hash", test::HeaderOf(block).GetHash().GetHex());
        // Here parent is still the block built upon, so the new block's height is one more; parent
        // moves on only at the end of the turn.
        entry.pushKV("height", parent.nHeight + 1);
        entry.pushKV("hex", BlockHex(block));
        vBlocks.push_back(entry);
        // Taken from the header just built, so the next turn needs neither an index lookup nor
        // cs_main.
        parent = test::BlockParent::Of(test::HeaderOf(block), parent.nHeight + 1);
    }
    // Reached only when every block was taken; a throw in the loop skips it. With a given address
    // there is no reserve.
    if (reserve) reserve->KeepScript();

    UniValue result(UniValue::VOBJ);
    result.pushKV("address", CTAVRINAddress(dest).ToString());
    result.pushKV("blocks", vBlocks);
    return result;
}

/** Reads a block in the layout that the height after its parent's has. */
template <typename Block>
test::AnyBlock DecodeBlock(const std::string& strHex)
{
    Block block;
    const std::vector<unsigned char> vData(ParseHex(strHex));
    CDataStream ss(vData.begin(), vData.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    try {
        ss >> block;
    } catch (const std::exception&) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block decode failed");
    }
    // Bytes left over mean that the text was not exactly one block of this layout, so it is
    // refused rather than cut short.
    if (!ss.empty()) throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block decode failed");
    return block;
}

// The layout depends on the height, and the height on the parent, so the header is decoded alone
// first to find the parent; the whole text is then decoded again in the layout found.
UniValue testsubmitblock(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        throw std::runtime_error("testsubmitblock \"hex\"\n"
                                 "Hands a block, in the layout of its parent's height plus one, to validation.\n"
                                 "Returns null when it was taken, else the reason it was refused.");
    }
    const std::string strHex = request.params[0].get_str();
    // 160 hex digits are 80 bytes, the stretch decoded as the header below; a shorter text could
    // not fill it.
    if (!IsHex(strHex) || strHex.size() < 160) throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block decode failed");
    CBlockHeader header;
    {
        const std::vector<unsigned char> vHeader(ParseHex(strHex.substr(0, 160)));
        CDataStream ss(vHeader.begin(), vHeader.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        ss >> header;
    }
    int nHeight = 0;
    {
        LOCK(cs_main);
        const auto it = mapBlockIndex.find(header.hashPrevBlock);
        // An unknown parent is reported as a refusal string, like validation's own reasons, not as
        // an RPC error.
        if (it == mapBlockIndex.end()) return "prev-blk-not-found";
        nHeight = it->second->nHeight + 1;
    }
    switch (GetBlockLayout(nHeight)) {
    case BlockLayout::BLOCK: return SubmitBlock(DecodeBlock<CBlock>(strHex));
    case BlockLayout::BLOCK2: return SubmitBlock(DecodeBlock<CBlock2>(strHex));
    case BlockLayout::BLOCK3: return SubmitBlock(DecodeBlock<CBlock3>(strHex));
    }
    throw JSONRPCError(RPC_INTERNAL_ERROR, "unknown layout");
}

UniValue testsubmittx(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        throw std::runtime_error("testsubmittx \"hex\"\n"
                                 "Offers a transaction to the memory pool as a peer's would arrive.\n"
                                 "Returns its id when taken, else the reason it was refused.");
    }
    CMutableTransaction mtx;
    if (!DecodeHexTx(mtx, request.params[0].get_str())) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
    }
    const SharedTransaction tx(MakeSharedTransaction(std::move(mtx)));
    // Held across both the acceptance and the reading of its result.
    LOCK(cs_main);
    CValidationState state;
    bool fMissingInputs = false;
    if (!AcceptToMemoryPool(mempool, state, tx, false, &fMissingInputs)) {
        // Missing inputs have a flag of their own, tested first because the state need not hold a
        // reason for them.
        if (fMissingInputs) return "missing-inputs";
        return state.GetRejectReason().empty() ? "rejected" : state.GetRejectReason();
    }
    // Success and refusal are both strings; a caller tells them apart by the 64 hex digits of an
    // id.
    return tx->GetHash().GetHex();
}

UniValue testrawtx(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        throw std::runtime_error("testrawtx \"txid\"\n"
                                 "The memory pool's transaction of that id in hex, or null.");
    }
    // The shared pointer keeps the transaction alive while it is encoded, even if the pool drops
    // it meanwhile.
    const SharedTransaction tx = mempool.get(ParseHashV(request.params[0], "txid"));
    if (!tx) return NullUniValue;
    return EncodeHexTx(*tx, RPCSerializationFlags());
}

UniValue testcoins(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        throw std::runtime_error("testcoins\nFlushes the chain state and returns {\"count\", \"digest\"}: the number of "
                                 "unspent outputs and the SHA-256 of (outpoint, value, script) of each, in key order.");
    }
    // The cursor below walks the database view, so coins still held only in the cache must be
    // written out first, or the count and digest would miss them.
    FlushStateToDisk();
    LOCK(cs_main);
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    int64_t nCount = 0;
    std::unique_ptr<CCoinsViewCursor> pcursor(pcoinsdbview->Cursor());
    for (; pcursor->Valid(); pcursor->Next()) {
        uint256 txid;
        CCoins coins;
        if (!pcursor->GetKey(txid) || !pcursor->GetValue(coins)) {
            // Skipping the entry instead would give a digest that looks complete but is not.
            throw JSONRPCError(RPC_DATABASE_ERROR, "unreadable coins entry");
        }
        for (uint32_t n = 0; n < coins.vout.size(); n++) {
            const CTxOut& out = coins.vout[n];
            // Spent outputs stay in vout as null entries, so n remains the true output index. With
            // outputs 0 and 2 unspent and 1 spent, the stream gets (txid, 0) and (txid, 2), and
            // the count grows by 2.
            if (out.IsNull()) continue;
            ss << COutPoint(txid, n) << out.nValue << out.scriptPubKey;
            nCount++;
        }
    }
    unsigned char digest[CSHA256::OUTPUT_SIZE];
    // One single SHA-256 over the whole stream, printed in byte order, not reversed as GetHex
    // prints a uint256. An empty set gives the hash of the empty message.
    CSHA256().Write(reinterpret_cast<const unsigned char*>(ss.data()), ss.size()).Finalize(digest);
    UniValue result(UniValue::VOBJ);
    result.pushKV("count", nCount);
    result.pushKV("digest", HexStr(digest, digest + sizeof(digest)));
    return result;
}

UniValue testbuildblock(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 4) {
        throw std::runtime_error("testbuildblock parent \"full\"|\"mini\" certificate list\nReturns the hex of a regtest "
                                 "block on the parent: a full block in the layout of its height, or a mini block "
                                 "(third layout) on a full parent. The block is not submitted.");
    }
    const std::string strKind = request.params[1].get_str();
    if (strKind != "full" && strKind != "mini") throw JSONRPCError(RPC_INVALID_PARAMETER, "kind must be full or mini");
    test::BlockParent parent;
    {
        LOCK(cs_main);
        // uint256S does not reject malformed text as ParseHashV does; such text normally ends in
        // "parent not found".
        const auto it = mapBlockIndex.find(uint256S(request.params[0].get_str()));
        if (it == mapBlockIndex.end()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "parent not found");
        parent = test::BlockParent::Of(it->second);
    }
    test::BlockContents contents;
    // Both strings reach the builder as given. The coinbase outputs and the time keep their
    // BlockContents defaults, unlike in testmine.
    contents.strCertificate = request.params[2].get_str();
    contents.strMiniBlocks = request.params[3].get_str();
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    if (strKind == "mini") {
        // A mini block takes the CBlock3 layout whatever the parent's height; only a full block's
        // layout is chosen by height.
        ss << test::BuildBlock<CBlock3>(parent, contents);
    } else {
        std::visit([&](const auto& block) { ss << block; }, test::BuildBlockForHeight(parent, contents));
    }
    return HexStr(ss.begin(), ss.end());
}

// The names let callers pass arguments by name, so their order must match the params indexes the
// handlers read.
const CRPCCommand vChainCommands[] = {
    //  category   name              handler           fSafeModeAllowed  vParamNames
    {"hidden", "testcoins", &testcoins, true, {}},
    {"hidden", "testbuildblock", &testbuildblock, true, {"parent", "kind", "certificate", "list"}},
    {"hidden", "testmine", &testmine, true, {"nblocks", "address", "parenthash"}},
    {"hidden", "testsubmitblock", &testsubmitblock, true, {"hex"}},
    {"hidden", "testsubmittx", &testsubmittx, true, {"hex"}},
    {"hidden", "testrawtx", &testrawtx, true, {"txid"}},
};

} // namespace

void RegisterTestChainCommands()
{
    // Iterates by reference so that the pointer handed over leads into the static array; a loop
    // copy would be gone after its turn.
    for (const CRPCCommand& command : vChainCommands) tableRPC.appendCommand(command.name, &command);
}
