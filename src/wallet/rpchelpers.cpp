#include "wallet/rpchelpers.h"

#include "base/args.h"
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "wallet/rpchandlers.h"
#include "wallet/wallet.h"

#include <iterator>

CWallet* GetWalletForJSONRPCRequest(const JSONRPCRequest&)
{
    return pwalletMain;
}

bool EnsureWalletIsAvailable(CWallet* pwallet, bool fAvoidException)
{
    if (pwallet) return true;
    if (fAvoidException) return false;
    throw JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found (disabled)");
}

std::string HelpRequiringPassphrase(CWallet* pwallet)
{
    return pwallet && pwallet->IsCrypted() ? "\nRequires wallet passphrase to be set with walletpassphrase call."
                                           : "";
}

void EnsureWalletIsUnlocked(CWallet* pwallet)
{
    if (pwallet->IsLocked()) {
        throw JSONRPCError(RPC_WALLET_UNLOCK_NEEDED,
                           "Error: Please enter the wallet passphrase with walletpassphrase first.");
    }
}

std::string AccountFromValue(const UniValue& value)
{
    std::string strAccount = value.get_str();
    if (strAccount == "*") throw JSONRPCError(RPC_WALLET_INVALID_ACCOUNT_NAME, "Invalid account name");
    return strAccount;
}

namespace {

// Commands join this table as their handlers are built; the order is the
// order of registration.
const CRPCCommand vWalletCommands[] = {
    //  category    name                        handler                     fSafeModeAllowed  vParamNames
    {"rawtransactions", "fundrawtransaction", &fundrawtransaction, false, {"hexstring", "options"}},
    {"hidden", "resendwallettransactions", &resendwallettransactions, true, {}},
    {"wallet", "abandontransaction", &abandontransaction, false, {"txid"}},
    {"wallet", "backupwallet", &backupwallet, true, {"destination"}},
    {"wallet", "bumpfee", &bumpfee, true, {"txid", "options"}},
    {"wallet", "encryptwallet", &encryptwallet, true, {"passphrase"}},
    {"wallet", "getunconfirmedbalance", &getunconfirmedbalance, false, {}},
    {"wallet", "getwalletinfo", &getwalletinfo, false, {}},
    {"wallet", "keypoolrefill", &keypoolrefill, true, {"newsize"}},
    {"wallet", "sendfrom", &sendfrom, false,
     {"fromaccount", "toaddress", "amount", "minconf", "comment", "comment_to"}},
    {"wallet", "sendmany", &sendmany, false, {"fromaccount", "amounts", "minconf", "comment", "subtractfeefrom"}},
    {"wallet", "sendtoaddress", &sendtoaddress, false,
     {"address", "amount", "comment", "comment_to", "subtractfeefromamount"}},
    {"wallet", "settxfee", &settxfee, true, {"amount"}},
    {"wallet", "walletlock", &walletlock, true, {}},
    {"wallet", "walletpassphrasechange", &walletpassphrasechange, true, {"oldpassphrase", "newpassphrase"}},
    {"wallet", "walletpassphrase", &walletpassphrase, true, {"passphrase", "timeout"}},
};

} // namespace

const CRPCCommand* WalletRPCCommands(size_t& nCount)
{
    nCount = std::size(vWalletCommands);
    return vWalletCommands;
}

void RegisterWalletRPCCommands(CRPCTable& table)
{
    if (GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) return;
    for (const CRPCCommand& command : vWalletCommands) table.appendCommand(command.name, &command);
}
