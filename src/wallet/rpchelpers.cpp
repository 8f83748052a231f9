/*
 * Turns wallet states and failed wallet writes into JSON-RPC errors, and gives the RPC server a
 * static table that pairs command names with their handlers. A handler first fetches the wallet
 * pointer and passes it through the availability guard; only then may it use the helpers that
 * dereference it. Label writes go through one function that reports failure as a bool and a
 * wrapper that throws, so a caller can either carry on or fail. Registration hands out pointers
 * into the constant table, which therefore has to stay in place while commands are served.
 */
#include "wallet/rpchelpers.h"

#include "base/args.h"
#include "base/logging.h"
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "validation/validation.h"
#include "wallet/rpchandlers.h"
#include "wallet/wallet.h"

#include <iterator>

// The result may be null, so a handler passes it to EnsureWalletIsAvailable before it takes the
// wallet lock or calls a method.
CWallet* GetWalletForJSONRPCRequest(const JSONRPCRequest&)
{
    return pwalletMain;
}

// A false return tells the handler to stop at once with a null result, since the pointer is still
// null. The error code and text are those of an unknown method, so a client needs no separate case
// for a node without a wallet.
bool EnsureWalletIsAvailable(CWallet* pwallet, bool fAvoidException)
{
    if (pwallet) return true;
    if (fAvoidException) return false;
    throw JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found (disabled)");
}

void RewindBestBlockForImport(CWallet* pwallet)
{
    // The error text promises that nothing was imported, so this has to run before the first key
    // or script is added. Calling it later would make that promise untrue.
    if (!pwallet->RewindBestBlockForImport(chainActive.Genesis())) {
        throw JSONRPCError(RPC_WALLET_ERROR,
                           "The wallet file could not be written before the import; nothing was imported");
    }
}

std::string HelpRequiringPassphrase(CWallet* pwallet)
{
    // The null test comes first because help can be asked for without a wallet; && binds tighter
    // than ?:, so a null pointer gives the empty text.
    return pwallet && pwallet->IsCrypted() ? "\nRequires wallet passphrase to be set with walletpassphrase call."
                                           : "";
}

void EnsureWalletIsUnlocked(CWallet* pwallet)
{
    // The pointer is not tested for null here, so the availability check must already have passed.
    // An unencrypted wallet goes through.
    if (pwallet->IsLocked()) {
        throw JSONRPCError(RPC_WALLET_UNLOCK_NEEDED,
                           "Error: Please enter the wallet passphrase with walletpassphrase first.");
    }
}

void WithNewKeyWrites(const std::function<void()>& f)
{
    // Only these two exception types are translated; an error that f throws as a JSON-RPC object
    // passes through unchanged. The detail from what() goes to the log, while the client gets the
    // fixed text.
    try {
        f();
    } catch (const CKeyWriteError& e) {
        LogPrintf("%s\n", e.what());
        throw JSONRPCError(RPC_WALLET_ERROR, "Error: " + NotWrittenToWalletFileText("A new key"));
    } catch (const CLabelWriteError& e) {
        LogPrintf("%s\n", e.what());
        throw LabelNotWrittenError();
    }
}

// Builds the error without throwing it, so the same object serves both the throw in SetLabel and
// the one in WithNewKeyWrites.
UniValue LabelNotWrittenError()
{
    return JSONRPCError(RPC_WALLET_ERROR, "Error: " + NotWrittenToWalletFileText("The label"));
}

bool WriteLabel(CWallet* pwallet, const CTxDestination& dest, const std::string& strLabel,
                const std::string& strPurpose)
{
    // The label is set first, and its result matters only for a wallet with a file. With
    // fFileBacked false, a false from SetAddressBook still counts as success, as there is no file
    // the label could be missing from.
    if (pwallet->SetAddressBook(dest, strLabel, strPurpose) || !pwallet->fFileBacked) return true;
    LogPrintf("the label of %s could not be written to the wallet file\n", CTAVRINAddress(dest).ToString());
    return false;
}

void SetLabel(CWallet* pwallet, const CTxDestination& dest, const std::string& strLabel, const std::string& strPurpose)
{
    if (!WriteLabel(pwallet, dest, strLabel, strPurpose)) throw LabelNotWrittenError();
}

std::string AccountFromValue(const UniValue& value)
{
    // get_str throws when the value is not a JSON string. The empty string passes and is returned
    // as an account name like any other.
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
    {"wallet", "addmultisigaddress", &addmultisigaddress, true, {"nrequired", "keys", "account"}},
    {"wallet", "addwitnessaddress", &addwitnessaddress, true, {"address"}},
    {"wallet", "backupwallet", &backupwallet, true, {"destination"}},
    {"wallet", "bumpfee", &bumpfee, true, {"txid", "options"}},
    {"wallet", "dumpprivkey", &dumpprivkey, true, {"address"}},
    {"wallet", "dumpwallet", &dumpwallet, true, {"filename"}},
    {"wallet", "encryptwallet", &encryptwallet, true, {"passphrase"}},
    {"wallet", "getaccountaddress", &getaccountaddress, true, {"account"}},
    {"wallet", "getaccount", &getaccount, true, {"address"}},
    {"wallet", "getaddressesbyaccount", &getaddressesbyaccount, true, {"account"}},
    {"wallet", "getbalance", &getbalance, false, {"account", "minconf", "include_watchonly"}},
    {"wallet", "getnewaddress", &getnewaddress, true, {"account"}},
    {"wallet", "getrawchangeaddress", &getrawchangeaddress, true, {}},
    {"wallet", "getreceivedbyaccount", &getreceivedbyaccount, false, {"account", "minconf"}},
    {"wallet", "getreceivedbyaddress", &getreceivedbyaddress, false, {"address", "minconf"}},
    {"wallet", "gettransaction", &gettransaction, false, {"txid", "include_watchonly"}},
    {"wallet", "getunconfirmedbalance", &getunconfirmedbalance, false, {}},
    {"wallet", "getwalletinfo", &getwalletinfo, false, {}},
    {"wallet", "importmulti", &importmulti, true, {"requests", "options"}},
    {"wallet", "importprivkey", &importprivkey, true, {"privkey", "label", "rescan"}},
    {"wallet", "importwallet", &importwallet, true, {"filename"}},
    {"wallet", "importaddress", &importaddress, true, {"address", "label", "rescan", "p2sh"}},
    {"wallet", "importprunedfunds", &importprunedfunds, true, {"rawtransaction", "txoutproof"}},
    {"wallet", "importpubkey", &importpubkey, true, {"pubkey", "label", "rescan"}},
    {"wallet", "keypoolrefill", &keypoolrefill, true, {"newsize"}},
    {"wallet", "listaccounts", &listaccounts, false, {"minconf", "include_watchonly"}},
    {"wallet", "listaddressgroupings", &listaddressgroupings, false, {}},
    {"wallet", "listlockunspent", &listlockunspent, false, {}},
    {"wallet", "listreceivedbyaccount", &listreceivedbyaccount, false,
     {"minconf", "include_empty", "include_watchonly"}},
    {"wallet", "listreceivedbyaddress", &listreceivedbyaddress, false,
     {"minconf", "include_empty", "include_watchonly"}},
    {"wallet", "listsinceblock", &listsinceblock, false, {"blockhash", "target_confirmations", "include_watchonly"}},
    {"wallet", "listtransactions", &listtransactions, false, {"account", "count", "skip", "include_watchonly"}},
    {"wallet", "listunspent", &listunspent, false, {"minconf", "maxconf", "addresses", "include_unsafe"}},
    {"wallet", "lockunspent", &lockunspent, true, {"unlock", "transactions"}},
    {"wallet", "move", &movecmd, false, {"fromaccount", "toaccount", "amount", "minconf", "comment"}},
    {"wallet", "sendfrom", &sendfrom, false,
     {"fromaccount", "toaddress", "amount", "minconf", "comment", "comment_to"}},
    {"wallet", "sendmany", &sendmany, false, {"fromaccount", "amounts", "minconf", "comment", "subtractfeefrom"}},
    {"wallet", "sendtoaddress", &sendtoaddress, false,
     {"address", "amount", "comment", "comment_to", "subtractfeefromamount"}},
    {"wallet", "setaccount", &setaccount, true, {"address", "account"}},
    {"wallet", "settxfee", &settxfee, true, {"amount"}},
    {"wallet", "signmessage", &signmessage, true, {"address", "message"}},
    {"wallet", "walletlock", &walletlock, true, {}},
    {"wallet", "walletpassphrasechange", &walletpassphrasechange, true, {"oldpassphrase", "newpassphrase"}},
    {"wallet", "walletpassphrase", &walletpassphrase, true, {"passphrase", "timeout"}},
    {"wallet", "removeprunedfunds", &removeprunedfunds, true, {"txid"}},
};

} // namespace

// The caller gets a pointer to the static array itself and must not free it; nCount is
// overwritten, whatever it held before.
const CRPCCommand* WalletRPCCommands(size_t& nCount)
{
    nCount = std::size(vWalletCommands);
    return vWalletCommands;
}

void RegisterWalletRPCCommands(CRPCTable& table)
{
    // With the wallet disabled no row is added, so these names stay unknown to the RPC table and
    // their handlers cannot be reached through it.
    if (GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) return;
    // The loop variable is a reference, so &command is the address of the static row. Looping by
    // value would pass the address of a copy that is gone after each pass.
    for (const CRPCCommand& command : vWalletCommands) table.appendCommand(command.name, &command);
}
