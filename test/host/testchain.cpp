#include "testchain.h"

#include "base/utilstrencodings.h"
#include "init/init.h"
#include "rpc/server.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/crypto/sha256.h"
#include "util/blockbuilder.h"
#include "validation/validation.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace {

UniValue testcoins(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        throw std::runtime_error("testcoins\nFlushes the chain state and returns {\"count\", \"digest\"}: the number of "
                                 "unspent outputs and the SHA-256 of (outpoint, value, script) of each, in key order.");
    }
    FlushStateToDisk();
    LOCK(cs_main);
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    int64_t nCount = 0;
    std::unique_ptr<CCoinsViewCursor> pcursor(pcoinsdbview->Cursor());
    for (; pcursor->Valid(); pcursor->Next()) {
        uint256 txid;
        CCoins coins;
        if (!pcursor->GetKey(txid) || !pcursor->GetValue(coins)) {
            throw JSONRPCError(RPC_DATABASE_ERROR, "unreadable coins entry");
        }
        for (uint32_t n = 0; n < coins.vout.size(); n++) {
            const CTxOut& out = coins.vout[n];
            if (out.IsNull()) continue;
            ss << COutPoint(txid, n) << out.nValue << out.scriptPubKey;
            nCount++;
        }
    }
    unsigned char digest[CSHA256::OUTPUT_SIZE];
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
        const auto it = mapBlockIndex.find(uint256S(request.params[0].get_str()));
        if (it == mapBlockIndex.end()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "parent not found");
        parent = test::BlockParent::Of(it->second);
    }
    test::BlockContents contents;
    contents.strCertificate = request.params[2].get_str();
    contents.strMiniBlocks = request.params[3].get_str();
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    if (strKind == "mini") {
        ss << test::BuildBlock<CBlock3>(parent, contents);
    } else {
        std::visit([&](const auto& block) { ss << block; }, test::BuildBlockForHeight(parent, contents));
    }
    return HexStr(ss.begin(), ss.end());
}

const CRPCCommand vChainCommands[] = {
    //  category   name              handler          fSafeModeAllowed  vParamNames
    {"hidden", "testcoins", &testcoins, true, {}},
    {"hidden", "testbuildblock", &testbuildblock, true, {"parent", "kind", "certificate", "list"}},
};

} // namespace

void RegisterTestChainCommands()
{
    for (const CRPCCommand& command : vChainCommands) tableRPC.appendCommand(command.name, &command);
}
