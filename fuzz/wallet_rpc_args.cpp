// The wallet's RPC commands as a caller can reach them: the first byte picks
// one row of the live wallet table by its low seven bits (later commands join
// as they are registered) and, by its high bit, a wallet encrypted under "pw"
// and locked in place of a plain one; the rest is read as JSON for its parameters (an array as
// positions, an object as names, any other value as the only parameter,
// text that is no JSON as none). Each input gets a fresh in-memory wallet
// over a regtest chain of the genesis block alone, no timer service and no
// connection manager. The answer is a result or an error object of code and
// message, never an abort. A "keypoolrefill" of more than 1,000 keys is
// skipped: its cost is the key generation, not the reading of the input.
// "dumpwallet" and "importwallet" are skipped too: they open the files the
// input names, and the dump reader has a target of its own (wallet_dump).
#include "base/args.h"
#include "rpc/server.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include "support/scratch_dir.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fuzz_wallet_rpc_args {

namespace {

void SetupWalletChain()
{
    static bool fDone = false;
    if (fDone) return;
    fDone = true;
    UseFuzzDataDir("wallet_rpc_args", CBaseChainParams::REGTEST);
    ECC_Start();
    static const ECCVerifyHandle verifyHandle;
    RegisterWalletRPCCommands(tableRPC);
    if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();

    LOCK(cs_main);
    pblocktree = new CBlockTreeDB(1 << 16, true, true, "index");
    pminiblocktree = new CBlockTreeDB(1 << 16, true, true, "miniindex");
    static CCoinsViewDB coinsdb(1 << 16, true, true);
    pcoinsTip = new CCoinsViewCache(&coinsdb);
    CValidationState state;
    CBlockIndex* pindex = nullptr;
    assert(AcceptBlockHeader(Params().Genesis(), state, Params(), &pindex));
    chainActive.SetTip(pindex);
    pcoinsTip->SetBestBlock(pindex->GetBlockHash());
}

bool Skipped(const std::string& strMethod, const UniValue& params)
{
    if (strMethod == "dumpwallet" || strMethod == "importwallet") return true;
    if (strMethod != "keypoolrefill") return false;
    const UniValue& size = params.isObject() ? find_value(params, "newsize") : params.isArray() ? params[0] : params;
    return size.isNum() && size.getValStr().size() > 3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    SetupWalletChain();
    size_t nCount = 0;
    const CRPCCommand* pRows = WalletRPCCommands(nCount);
    const CRPCCommand& command = pRows[(data[0] & 0x7f) % nCount];

    UniValue value;
    JSONRPCRequest request;
    request.method = command.name;
    request.params = UniValue(UniValue::VARR);
    if (value.read(std::string(reinterpret_cast<const char*>(data + 1), size - 1))) {
        if (value.isArray() || value.isObject()) {
            request.params = value;
        } else {
            request.params.push_back(value);
        }
    }
    if (Skipped(command.name, request.params)) return 0;

    auto wallet = std::make_unique<CWallet>();
    if (data[0] & 0x80) {
        // A store without keys cannot be unlocked: one key first.
        const bool fEncrypted = wallet->TopUpKeyPool(1) && wallet->EncryptWallet("pw");
        assert(fEncrypted);
    }
    pwalletMain = wallet.get();
    const CFeeRate oldPayTxFee = payTxFee;
    try {
        const UniValue result = tableRPC.execute(request);
        (void)result;
    } catch (const UniValue& error) {
        assert(error.isObject() && error["code"].isNum() && error["message"].isStr());
    }
    payTxFee = oldPayTxFee;
    pwalletMain = nullptr;
    return 0;
}

} // namespace fuzz_wallet_rpc_args
