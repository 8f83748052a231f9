// Coin locks and unspent outputs: listunspent, lockunspent and listlockunspent.
// Locks live in the wallet's memory only; a restart begins with none.
#include "base/utilstrencodings.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/standard.h"
#include "validation/validation.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <set>
#include <string>
#include <vector>

// Answers three RPC commands that report a wallet's unspent outputs, change its set of locked
// outputs and read that set back. Each handler picks the wallet from the request, returns null if
// the availability check fails, throws its help text on a wrong parameter count, and then takes
// cs_main and the wallet lock for the rest of the call. The locked outputs belong to the wallet
// object, so what lockunspent changes is what listlockunspent later shows. The listing parses its
// filters before it takes the locks, then passes over the wallet's coins once and builds a JSON
// object for each one that fits.
UniValue listunspent(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    // The code below dereferences pwallet without testing it again, so this check has to stay
    // ahead of it.
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() > 4) {
        ThrowHelpWithExamples(
            "listunspent ( minconf maxconf  [\"addresses\",...] [include_unsafe] )\n"
            "\nReturns array of unspent transaction outputs\n"
            "with between minconf and maxconf (inclusive) confirmations.\n"
            "Optionally filter to only include txouts paid to specified addresses.\n"
            "\nArguments:\n"
            "1. minconf          (numeric, optional, default=1) The minimum confirmations to filter\n"
            "2. maxconf          (numeric, optional, default=9999999) The maximum confirmations to filter\n"
            "3. \"addresses\"      (string) A json array of TAVRIN addresses to filter\n"
            "    [\n"
            "      \"address\"     (string) TAVRIN address\n"
            "      ,...\n"
            "    ]\n"
            "4. include_unsafe (bool, optional, default=true) Include outputs that are not safe to spend\n"
            "                  because they come from unconfirmed untrusted transactions or unconfirmed\n"
            "                  replacement transactions (cases where we are less sure that a conflicting\n"
            "                  transaction won't be mined).\n"
            "\nResult:\n"
            "[                   (array of json object)\n"
            "  {\n"
            "    \"txid\" : \"txid\",          (string) the transaction id \n"
            "    \"vout\" : n,               (numeric) the vout value\n"
            "    \"address\" : \"address\",    (string) the TAVRIN address\n"
            "    \"account\" : \"account\",    (string) DEPRECATED. The associated account, or \"\" for the default "
            "account\n"
            "    \"scriptPubKey\" : \"key\",   (string) the script key\n"
            "    \"amount\" : x.xxx,         (numeric) the transaction output amount in TVN\n"
            "    \"confirmations\" : n,      (numeric) The number of confirmations\n"
            "    \"redeemScript\" : n        (string) The redeemScript if scriptPubKey is P2SH\n"
            "    \"spendable\" : xxx,        (bool) Whether we have the private keys to spend this output\n"
            "    \"solvable\" : xxx          (bool) Whether we know how to spend this output, ignoring the lack of "
            "keys\n"
            "  }\n"
            "  ,...\n"
            "]\n",
            "listunspent",
            "6, 9999999 \"[\\\"mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef\\\",\\\"n2eMqTT929pb1RDNuqEnxdaLau1rxy3efi\\\"]\"");
    }

    // Coins with no confirmations fail the depth test below unless the caller passes 0. A JSON
    // null keeps the default here and for the other parameters, so a caller can skip one and still
    // give a later one.
    int nMinDepth = 1;
    if (request.params.size() > 0 && !request.params[0].isNull()) {
        RPCTypeCheckArgument(request.params[0], UniValue::VNUM);
        nMinDepth = request.params[0].get_int();
    }
    int nMaxDepth = 9999999;
    if (request.params.size() > 1 && !request.params[1].isNull()) {
        RPCTypeCheckArgument(request.params[1], UniValue::VNUM);
        nMaxDepth = request.params[1].get_int();
    }
    // An empty set means no address filter, so passing [] gives the same result as leaving the
    // parameter out.
    std::set<CTAVRINAddress> setAddress;
    if (request.params.size() > 2 && !request.params[2].isNull()) {
        RPCTypeCheckArgument(request.params[2], UniValue::VARR);
        const UniValue& inputs = request.params[2];
        for (size_t idx = 0; idx < inputs.size(); idx++) {
            const std::string& strAddress = inputs[idx].get_str();
            const CTAVRINAddress address(strAddress);
            if (!address.IsValid()) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address: " + strAddress);
            }
            // The second member of insert's result is false when the address is already in the
            // set, so naming an address twice fails the whole call instead of being ignored.
            if (!setAddress.insert(address).second) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + strAddress);
            }
        }
    }
    bool fIncludeUnsafe = true;
    if (request.params.size() > 3 && !request.params[3].isNull()) {
        RPCTypeCheckArgument(request.params[3], UniValue::VBOOL);
        fIncludeUnsafe = request.params[3].get_bool();
    }

    // All three handlers take cs_main before cs_wallet; taking them in the opposite order
    // elsewhere could deadlock. Both stay held until the return, because the loop reads wallet
    // transactions through out.pwtx and looks into the address book.
    LOCK2(cs_main, pwallet->cs_wallet);

    UniValue results(UniValue::VARR);
    std::vector<COutput> vecOutputs;
    // The second argument has the opposite sense of the RPC parameter: include_unsafe=true is
    // passed as false, which asks for unsafe coins too.
    pwallet->AvailableCoins(vecOutputs, !fIncludeUnsafe, nullptr, true);
    for (const COutput& out : vecOutputs) {
        // Both bounds are inclusive: with minconf 1 and maxconf 6, depths 1 and 6 are kept while 0
        // and 7 are skipped. A minconf above maxconf is no error and gives an empty array.
        if (out.nConfirmDepth < nMinDepth || out.nConfirmDepth > nMaxDepth) continue;

        const CScript& scriptPubKey = out.pwtx->tx->vout[out.nOutIndex].scriptPubKey;
        CTxDestination address;
        const bool fValidAddress = ExtractDestination(scriptPubKey, address);
        // With a filter set, an output whose script yields no address can't match and is dropped;
        // without one it is still listed, just without the address fields. fValidAddress is tested
        // first so that a destination that was not extracted is never looked up.
        if (!setAddress.empty() && (!fValidAddress || !setAddress.count(CTAVRINAddress(address)))) continue;

        UniValue entry(UniValue::VOBJ);
        entry.pushKV("txid", out.pwtx->GetHash().GetHex());
        entry.pushKV("vout", out.nOutIndex);
        if (fValidAddress) {
            entry.pushKV("address", CTAVRINAddress(address).ToString());
            const auto itBook = pwallet->mapAddressBook.find(address);
            // The account field is left out when the address book has no entry for the address,
            // which callers can tell apart from an entry with an empty name.
            if (itBook != pwallet->mapAddressBook.end()) entry.pushKV("account", itBook->second.name);
            if (scriptPubKey.IsPayToScriptHash()) {
                // For a pay-to-script-hash script the extracted destination holds a CScriptID, so
                // this get does not throw. It depends on the IsPayToScriptHash test around it.
                const CScriptID& hash = boost::get<CScriptID>(address);
                CScript redeemScript;
                // The output carries only the hash of the redeem script, so the script itself can
                // be shown only if the wallet has it stored.
                if (pwallet->GetCScript(hash, redeemScript)) {
                    entry.pushKV("redeemScript", HexStr(redeemScript.begin(), redeemScript.end()));
                }
            }
        }
        entry.pushKV("scriptPubKey", HexStr(scriptPubKey.begin(), scriptPubKey.end()));
        entry.pushKV("amount", ValueFromAmount(out.pwtx->tx->vout[out.nOutIndex].nValue));
        entry.pushKV("confirmations", out.nConfirmDepth);
        // Neither flag filters anything in this loop, so a caller has to read them before trying
        // to spend a listed coin.
        entry.pushKV("spendable", out.fCanSpend);
        entry.pushKV("solvable", out.fCanSolve);
        results.push_back(entry);
    }
    return results;
}

/** The coin list of the coin-lock commands' examples. */
static const std::string COIN_LOCK_EXAMPLE_COINS = "\"[{\\\"txid\\\":"
                                                   "\\\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\\\","
                                                   "\\\"vout\\\":1}]\"";

/** The examples the coin-lock commands share: list, lock, list the locks, unlock. */
static std::string CoinLockExamples()
{
    // The command-line examples separate the parameters with a space, hence the trailing blank in
    // "false " and "true "; the JSON-RPC example in the lockunspent help uses a comma.
    return "\nList the unspent transactions\n" + HelpExampleCli("listunspent", "") +
           "\nLock an unspent transaction\n" + HelpExampleCli("lockunspent", "false " + COIN_LOCK_EXAMPLE_COINS) +
           "\nList the locked transactions\n" + HelpExampleCli("listlockunspent", "") +
           "\nUnlock the transaction again\n" + HelpExampleCli("lockunspent", "true " + COIN_LOCK_EXAMPLE_COINS);
}

// Locks or unlocks the outputs named by txid and vout. The first parameter gives the direction,
// true for unlock; the array may be left out, which for an unlock means every locked output.
UniValue lockunspent(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        throw std::runtime_error(
            "lockunspent unlock ([{\"txid\":\"txid\",\"vout\":n},...])\n"
            "\nUpdates list of temporarily unspendable outputs.\n"
            "Temporarily lock (unlock=false) or unlock (unlock=true) specified transaction outputs.\n"
            "If no transaction outputs are specified when unlocking then all current locked transaction outputs "
            "are unlocked.\n"
            "A locked transaction output will not be chosen by automatic coin selection, when spending TVN.\n"
            "Locks are stored in memory only. Nodes start with zero locked outputs, and the locked output list\n"
            "is always cleared (by virtue of process exit) when a node stops or fails.\n"
            "Also see the listunspent call\n"
            "\nArguments:\n"
            "1. unlock            (boolean, required) Whether to unlock (true) or lock (false) the specified "
            "transactions\n"
            "2. \"transactions\"  (string, optional) A json array of objects. Each object the txid (string) vout "
            "(numeric)\n"
            "     [           (json array of json objects)\n"
            "       {\n"
            "         \"txid\":\"id\",    (string) The transaction id\n"
            "         \"vout\": n         (numeric) The output number\n"
            "       }\n"
            "       ,...\n"
            "     ]\n"
            "\nResult:\n"
            "true|false    (boolean) Whether the command was successful or not\n"
            "\nExamples:\n" + CoinLockExamples() + "\nAs a JSON-RPC call\n" +
            HelpExampleRpc("lockunspent", "false, " + COIN_LOCK_EXAMPLE_COINS));
    }

    LOCK2(cs_main, pwallet->cs_wallet);

    // The list of expected types has to fit the number of parameters. The choice goes by count, so
    // an explicit null in second place still counts as given, unlike in listunspent.
    if (request.params.size() == 1) {
        RPCTypeCheck(request.params, {UniValue::VBOOL});
    } else {
        RPCTypeCheck(request.params, {UniValue::VBOOL, UniValue::VARR});
    }

    const bool fUnlock = request.params[0].get_bool();
    if (request.params.size() == 1) {
        // A lone true releases every lock; a lone false names nothing to lock, so it changes
        // nothing and still returns true.
        if (fUnlock) pwallet->UnlockAllCoins();
        return true;
    }

    const UniValue& outputs = request.params[1].get_array();
    // An empty array skips the loop and unlocks nothing, even with unlock=true. Only leaving the
    // array out releases everything.
    for (size_t idx = 0; idx < outputs.size(); idx++) {
        const UniValue& output = outputs[idx];
        // Tested before get_obj so that a wrong element is answered with this parameter error.
        if (!output.isObject()) throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected object");
        const UniValue& o = output.get_obj();
        RPCTypeCheckObj(o, {{"txid", UniValueType(UniValue::VSTR)}, {"vout", UniValueType(UniValue::VNUM)}});

        const std::string& txid = find_value(o, "txid").get_str();
        if (!IsHex(txid)) throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected hex txid");
        const int nOutput = find_value(o, "vout").get_int();
        // Zero passes, as the index of a transaction's first output. The sign has to be checked
        // before the COutPoint is built, because the index is unsigned there and -1 would turn
        // into 4294967295.
        if (nOutput < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, vout must be positive");

        const COutPoint outpt(uint256S(txid), nOutput);
        if (fUnlock) {
            pwallet->UnlockCoin(outpt);
        } else {
            pwallet->LockCoin(outpt);
        }
    }
    // Bad input leaves through an exception, so reaching this line means every entry was handled.
    return true;
}

// Reads the wallet's locked outputs and gives each as a txid and vout pair, the same shape
// lockunspent takes, so the result can be passed back to it to unlock them.
UniValue listlockunspent(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() > 0) {
        throw std::runtime_error(
            "listlockunspent\n"
            "\nReturns list of temporarily unspendable outputs.\n"
            "See the lockunspent call to lock and unlock transactions for spending.\n"
            "\nResult:\n"
            "[\n"
            "  {\n"
            "    \"txid\" : \"transactionid\",     (string) The transaction id locked\n"
            "    \"vout\" : n                      (numeric) The vout value\n"
            "  }\n"
            "  ,...\n"
            "]\n"
            "\nExamples:\n" + CoinLockExamples() + "\nAs a JSON-RPC call\n" + HelpExampleRpc("listlockunspent", ""));
    }

    LOCK2(cs_main, pwallet->cs_wallet);

    std::vector<COutPoint> vOutpts;
    pwallet->ListLockedCoins(vOutpts);
    // Created as an array up front, so a wallet with no locks answers [] and not null.
    UniValue ret(UniValue::VARR);
    for (const COutPoint& outpt : vOutpts) {
        UniValue o(UniValue::VOBJ);
        o.pushKV("txid", outpt.hash.GetHex());
        // The stored index is unsigned and is cast back to the int type that lockunspent parsed it
        // from, so an index locked there comes back unchanged.
        o.pushKV("vout", static_cast<int>(outpt.n));
        ret.push_back(o);
    }
    return ret;
}
