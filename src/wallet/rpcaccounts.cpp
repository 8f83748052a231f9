// The address and account commands: new receiving and change addresses,
// multisignature and witness addresses, account labels, account moves, the
// account totals and the address groupings.
#include "base/args.h"
#include "rpc/misc.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "validation/validation.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Serves wallet requests that hand out addresses, label them and total up accounts. A handler
// resolves its wallet, returns null if EnsureWalletIsAvailable refuses, throws its help text when
// asked or when the arguments do not fit, and only then locks and works. New keys are drawn from
// the pool inside WithNewKeyWrites, and a destination gets its account name through SetLabel only
// after its key or script has been secured. The names are read back from mapAddressBook, which
// ties labels, lookups, account totals and groupings together.
const char* const KEYPOOL_RAN_OUT = "Error: Keypool ran out, please call keypoolrefill first";

/** The error for a key that could not be taken from the pool. */
UniValue KeyNotTakenError(CWallet* pwallet)
{
    // Not an empty pool: the key taken could not leave it in the file.
    if (pwallet->KeypoolCountKeys() > 0) {
        return JSONRPCError(RPC_WALLET_ERROR, "Error: The new key could not be kept in the wallet file");
    }
    // Reached only with a pool count of zero, where the separate error code tells the client that
    // a refill, not a repair of the file, is needed.
    return JSONRPCError(RPC_WALLET_KEYPOOL_RAN_OUT, KEYPOOL_RAN_OUT);
}

/** The account's current receiving address, a fresh one when forced or when
 *  the current one has received. Caller holds cs_main and cs_wallet. */
CTAVRINAddress GetAccountAddress(CWallet* const pwallet, const std::string& strAccount, bool fForceNew)
{
    // Filled by the callback below through its reference capture, so it holds a usable key only
    // when fGot is true.
    CPubKey pubKey;
    bool fGot = false;
    // fGot starts out false and is set from inside the callback, so the outcome is carried out of
    // the lambda by reference and tested right after the call.
    WithNewKeyWrites([&] { fGot = pwallet->GetAccountPubkey(pubKey, strAccount, fForceNew); });
    if (!fGot) throw KeyNotTakenError(pwallet);
    return CTAVRINAddress(pubKey.GetID());
}

/** A witness script for a key id or a script id the wallet can sign for (or
 *  watches and can solve); the result names the script to pay to. */
class CWitnessAdder : public boost::static_visitor<bool>
{
public:
    // Borrowed, not owned: the wallet must outlive the visitor, and the caller holds cs_wallet
    // while the visitor runs.
    CWallet* const pwallet;
    // Meaningful only after the visit returned true; on a refusal it keeps its default value and
    // must not be turned into an address.
    CScriptID result;

    explicit CWitnessAdder(CWallet* pwalletIn) : pwallet(pwalletIn) {}

    // An empty destination has nothing to wrap, so the visit fails and the caller reports the
    // error.
    bool operator()(const CNoDestination&) const { return false; }

    // A key id is first turned into its ordinary payment script, so keys and scripts share the
    // ownership test and the storing step in AddWitnessOf.
    bool operator()(const CKeyID& keyID)
    {
        return AddWitnessOf(GetScriptForDestination(keyID));
    }

    // A script id is only a hash, so the script behind it must already be in the wallet. What that
    // script turns out to be decides whether anything new has to be added.
    bool operator()(const CScriptID& scriptID)
    {
        CScript subscript;
        // Without the script itself there is nothing to judge or wrap, so an unknown id is refused
        // rather than guessed at.
        if (!pwallet->GetCScript(scriptID, subscript)) return false;
        int nVersion = 0;
        std::vector<unsigned char> vProgram;
        // The id already names a wrapped witness program, so it is its own answer. Passing in an
        // address that this command returned earlier therefore gives the same address back instead
        // of wrapping it a second time.
        if (subscript.IsWitnessProgram(nVersion, vProgram)) {
            result = scriptID;
            return true;
        }
        return AddWitnessOf(subscript);
    }

private:
    // Checks ownership, derives the witness script, stores it and publishes its id, in that order.
    // A false return leaves the wallet and the result untouched, while a failed store throws.
    bool AddWitnessOf(const CScript& basescript)
    {
        // The segwit signature version makes the test follow witness rules, so a script that
        // passes under the legacy rules used elsewhere in these commands can still be refused
        // here.
        const OwnershipType type = ::IsMine(*pwallet, basescript, SIGVERSION_SEGWIT_V0);
        // Spendable and solvable watch-only scripts pass; a script that is not ours, or is watched
        // without the data to solve it, is turned away.
        if (type != WATCH_ONLY_SOLVABLE && type != SPENDABLE) return false;
        const CScript witscript = GetScriptForWitness(basescript);
        // Stored before the id is given out, because the address holds only the hash and the
        // wallet needs the script itself to recognise and spend what is paid there.
        if (!pwallet->AddCScript(witscript)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Error adding p2sh redeemScript to wallet");
        }
        // Hashing the witness script yields a pay-to-script-hash address, which senders without
        // witness support can pay as well.
        result = CScriptID(witscript);
        return true;
    }
};

} // namespace

// Draws one key from the pool, labels its id with the account and returns the address. Every
// successful call consumes a key, unlike getaccountaddress, which can repeat an earlier answer.
UniValue getnewaddress(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    // The help flag is passed along so that the check can tell a help request from a real call; on
    // refusal the result is null.
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() > 1) {
        ThrowHelpWithExamples("getnewaddress ( \"account\" )\n"
                              "\nReturns a new TAVRIN address for receiving payments.\n"
                              "If 'account' is specified (DEPRECATED), it is added to the address book \n"
                              "so payments received with the address will be credited to 'account'.\n"
                              "\nArguments:\n"
                              "1. \"account\"        (string, optional) DEPRECATED. The account name for the "
                              "address to be linked to. If not provided, the default account \"\" is used. It "
                              "can also be set to the empty string \"\" to represent the default account. The "
                              "account does not need to exist, it will be created if there is no account by the "
                              "given name.\n"
                              "\nResult:\n"
                              "\"address\"    (string) The new TAVRIN address\n",
                              "getnewaddress", "");
    }

    // cs_main is taken before cs_wallet. Commands that need both use this order, since taking them
    // the other way round in one place could deadlock against the rest.
    LOCK2(cs_main, pwallet->cs_wallet);
    std::string strAccount;
    // The account name is checked before a key is drawn, so a bad name does not use one up.
    // Without an argument the name stays empty, which is the default account.
    if (request.params.size() > 0) strAccount = AccountFromValue(request.params[0]);
    CPubKey newKey;
    bool fGot = false;
    WithNewKeyWrites([&] {
        // Making keys in an encrypted wallet needs it unlocked, so a locked one skips the top-up
        // and lives off the keys already pooled. It can thus run out where an unlocked wallet
        // would refill itself.
        if (!pwallet->IsLocked()) pwallet->TopUpKeyPool();
        fGot = pwallet->GetKeyFromPool(newKey);
    });
    // Thrown before SetLabel, so a failed draw leaves no address book entry behind.
    if (!fGot) throw KeyNotTakenError(pwallet);
    const CKeyID keyID = newKey.GetID();
    // The purpose string "receive" marks an address of our own; addmultisigaddress passes "send"
    // in the same place.
    SetLabel(pwallet, keyID, strAccount, "receive");
    return CTAVRINAddress(keyID).ToString();
}

// Returns the same address on repeated calls until that address has received something, because it
// asks GetAccountAddress without forcing a new key.
UniValue getaccountaddress(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        throw std::runtime_error(
            "getaccountaddress \"account\"\n"
            "\nDEPRECATED. Returns the current TAVRIN address for receiving payments to this account.\n"
            "\nArguments:\n"
            "1. \"account\"       (string, required) The account name for the address. It can also be set to "
            "the empty string \"\" to represent the default account. The account does not need to exist, it will "
            "be created and a new address created if there is no account by the given name.\n"
            "\nResult:\n"
            "\"address\"          (string) The account TAVRIN address\n"
            "\nExamples:\n" +
            HelpExampleCli("getaccountaddress", "") + HelpExampleCli("getaccountaddress", "\"\"") +
            HelpExampleCli("getaccountaddress", "\"myaccount\"") +
            HelpExampleRpc("getaccountaddress", "\"myaccount\""));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    const std::string strAccount = AccountFromValue(request.params[0]);
    return GetAccountAddress(pwallet, strAccount, false).ToString();
}

// Takes a key in two steps, reserve and then keep, and returns its address without calling
// SetLabel. The change address thus gets no account name from this command.
UniValue getrawchangeaddress(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() > 1) {
        ThrowHelpWithExamples("getrawchangeaddress\n"
                              "\nReturns a new TAVRIN address, for receiving change.\n"
                              "This is for use with raw transactions, NOT normal use.\n"
                              "\nResult:\n"
                              "\"address\"    (string) The address\n",
                              "getrawchangeaddress", "");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    // Holds the key between reservation and KeepKey, and is declared outside the callback so that
    // it is still alive when the key is kept.
    CReserveKey reservekey(pwallet);
    CPubKey vchPubKey;
    bool fReserved = false;
    WithNewKeyWrites([&] {
        // Refilled ahead of the reservation, and only when unlocked, for the same reason as in
        // getnewaddress.
        if (!pwallet->IsLocked()) pwallet->TopUpKeyPool();
        fReserved = reservekey.GetReservedKey(vchPubKey);
    });
    if (!fReserved) throw JSONRPCError(RPC_WALLET_KEYPOOL_RAN_OUT, KEYPOOL_RAN_OUT);
    // The address is released only once the key is kept. Returning it earlier could send change to
    // a key that the wallet file does not record as used.
    if (!reservekey.KeepKey()) throw JSONRPCError(RPC_WALLET_ERROR, "Error: The change key could not be kept in the wallet file");
    return CTAVRINAddress(vchPubKey.GetID()).ToString();
}

// Builds the redeem script from the first two arguments, stores it, labels its hash and returns
// that hash as an address.
UniValue addmultisigaddress(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 2 || request.params.size() > 3) {
        throw std::runtime_error(
            "addmultisigaddress nrequired [\"key\",...] ( \"account\" )\n"
            "\nAdd a nrequired-to-sign multisignature address to the wallet.\n"
            "Each key is a TAVRIN address or hex-encoded public key.\n"
            "If 'account' is specified (DEPRECATED), assign address to that account.\n"
            "\nArguments:\n"
            "1. nrequired        (numeric, required) The number of required signatures out of the n keys or "
            "addresses.\n"
            "2. \"keys\"         (string, required) A json array of TAVRIN addresses or hex-encoded public keys\n"
            "     [\n"
            "       \"address\"  (string) TAVRIN address or hex-encoded public key\n"
            "       ...,\n"
            "     ]\n"
            "3. \"account\"      (string, optional) DEPRECATED. An account to assign the addresses to.\n"
            "\nResult:\n"
            "\"address\"         (string) A TAVRIN address associated with the keys.\n"
            "\nExamples:\n"
            "\nAdd a multisig address from 2 addresses\n" +
            HelpExampleCli("addmultisigaddress", "2 \"[\\\"mxnUAGNK3Rh1srQjnzkVZQMdN7s6ryUWkn\\\","
                                                 "\\\"mnNAUNCbnEJcPJbP5ZnVChMjLcvmx5LPqw\\\"]\"") +
            "\nAs json rpc call\n" +
            HelpExampleRpc("addmultisigaddress", "2, \"[\\\"mxnUAGNK3Rh1srQjnzkVZQMdN7s6ryUWkn\\\","
                                                 "\\\"mnNAUNCbnEJcPJbP5ZnVChMjLcvmx5LPqw\\\"]\""));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    std::string strAccount;
    // Read before the script is built and stored, so an invalid account name throws while the
    // wallet is still unchanged.
    if (request.params.size() > 2) strAccount = AccountFromValue(request.params[2]);

    // Gets the whole argument array and picks out the signature count and the keys itself. The
    // wallet is passed along because a key may be given as an address, whose public key has to be
    // looked up.
    const CScript inner = _createmultisig_redeemScript(pwallet, request.params);
    const CScriptID innerID(inner);
    // The script must be in the wallet before its address is labelled or returned, since the
    // address alone cannot recover the keys or the required count.
    if (!pwallet->AddCScript(inner)) throw JSONRPCError(RPC_WALLET_ERROR, "Error adding p2sh redeemScript to wallet");
    SetLabel(pwallet, innerID, strAccount, "send");
    return CTAVRINAddress(innerID).ToString();
}

// Runs the address through CWitnessAdder, which stores the witness script, then labels and returns
// the new address. The two locks are taken in separate scopes here, not together.
UniValue addwitnessaddress(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        throw std::runtime_error("addwitnessaddress \"address\"\n"
                                 "\nAdd a witness address for a script (with pubkey or redeemscript known).\n"
                                 "It returns the witness script.\n"
                                 "\nArguments:\n"
                                 "1. \"address\"       (string, required) An address known to the wallet\n"
                                 "\nResult:\n"
                                 "\"witnessaddress\",  (string) The value of the new address (P2SH of witness "
                                 "script).\n");
    }

    {
        LOCK(cs_main);
        // Until the witness rules are active at the chain tip, nodes do not enforce them and coins
        // paid to such a script could be taken by anyone. Hence the refusal, unless
        // -walletprematurewitness overrides it.
        if (!IsWitnessEnabled(chainActive.Tip(), Params().Consensus()) &&
            !GetBoolArg("-walletprematurewitness", false)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Segregated witness not enabled on network");
        }
    }

    const CTAVRINAddress address(request.params[0].get_str());
    if (!address.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address");

    // The visitor carries its answer in a member, so this same object has to be read after the
    // visit.
    CWitnessAdder adder(pwallet);
    CTxDestination dest = address.Get();
    bool fAdded = false;
    {
        // Covers the whole visit, so the ownership test and the storing of the script see the same
        // wallet state.
        LOCK(pwallet->cs_wallet);
        fAdded = boost::apply_visitor(adder, dest);
    }
    // One message stands for every refusal: no destination, an unknown script, or a key or script
    // that fails the witness ownership test.
    if (!fAdded) {
        throw JSONRPCError(RPC_WALLET_ERROR,
                           "Public key or redeemscript not known to wallet, or the key is uncompressed");
    }
    // The new address goes to the default account, whatever account the address passed in belongs
    // to.
    SetLabel(pwallet, adder.result, "", "receive");
    return CTAVRINAddress(adder.result).ToString();
}

// Moves one of the wallet's addresses to another account. If it was the old account's current
// receiving address, that account is first given a replacement.
UniValue setaccount(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        throw std::runtime_error(
            "setaccount \"address\" \"account\"\n"
            "\nDEPRECATED. Sets the account associated with the given address.\n"
            "\nArguments:\n"
            "1. \"address\"         (string, required) The TAVRIN address to be associated with an account.\n"
            "2. \"account\"         (string, required) The account to assign the address to.\n"
            "\nResult:\n"
            "null                  (null) Nothing is returned on success.\n"
            "\nExamples:\n" +
            HelpExampleCli("setaccount", "\"mxnUAGNK3Rh1srQjnzkVZQMdN7s6ryUWkn\" \"tabby\"") +
            HelpExampleRpc("setaccount", "\"mxnUAGNK3Rh1srQjnzkVZQMdN7s6ryUWkn\", \"tabby\""));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    const CTAVRINAddress address(request.params[0].get_str());
    if (!address.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address");
    std::string strAccount;
    // With a single argument the name stays empty, so the address moves to the default account.
    if (request.params.size() > 1) strAccount = AccountFromValue(request.params[1]);

    const CTxDestination dest = address.Get();
    // Only a plain NOT_MINE is refused, so watch-only addresses can be given an account too.
    if (::IsMine(*pwallet, dest, SIGVERSION_LEGACY) == NOT_MINE) {
        throw JSONRPCError(RPC_MISC_ERROR, "setaccount can only be used with own address");
    }
    // Moving the old account's current address away gives it a new one.
    const auto it = pwallet->mapAddressBook.find(dest);
    // An address that is not in the book has no old account, so no replacement is due.
    if (it != pwallet->mapAddressBook.end()) {
        // Copied, because the calls below work on the wallet while the name is still needed.
        const std::string strOldAccount = it->second.name;
        // Say tabby's current address is A and A is being moved. If A is unused, this call returns
        // A and the forced call below creates B. If A has already received, this call itself
        // returns a fresh B, the comparison fails and no second key is spent.
        if (GetAccountAddress(pwallet, strOldAccount, false).ToString() == address.ToString()) {
            GetAccountAddress(pwallet, strOldAccount, true);
        }
    }
    // Comes last, so if no replacement key can be drawn, the exception leaves the address under
    // its old account.
    SetLabel(pwallet, dest, strAccount, "receive");
    return NullUniValue;
}

// Looks up the account name of one address, which need not belong to the wallet.
UniValue getaccount(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("getaccount \"address\"\n"
                              "\nDEPRECATED. Returns the account associated with the given address.\n"
                              "\nArguments:\n"
                              "1. \"address\"         (string, required) The TAVRIN address for account lookup.\n"
                              "\nResult:\n"
                              "\"accountname\"        (string) the account address\n",
                              "getaccount", "\"mxnUAGNK3Rh1srQjnzkVZQMdN7s6ryUWkn\"");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    const CTAVRINAddress address(request.params[0].get_str());
    if (!address.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address");
    const auto it = pwallet->mapAddressBook.find(address.Get());
    // An address missing from the book gives the empty string, the same answer as one in the
    // default account, so callers cannot tell the two apart.
    return it != pwallet->mapAddressBook.end() ? it->second.name : std::string();
}

// Scans the whole address book for an exact name match; an unknown account gives an empty array,
// not an error.
UniValue getaddressesbyaccount(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("getaddressesbyaccount \"account\"\n"
                              "\nDEPRECATED. Returns the list of addresses for the given account.\n"
                              "\nArguments:\n"
                              "1. \"account\"        (string, required) The account name.\n"
                              "\nResult:\n"
                              "[                     (json array of string)\n"
                              "  \"address\"         (string) a TAVRIN address associated with the given account\n"
                              "  ,...\n"
                              "]\n",
                              "getaddressesbyaccount", "\"tabby\"");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    const std::string strAccount = AccountFromValue(request.params[0]);
    UniValue ret(UniValue::VARR);
    for (const auto& item : pwallet->mapAddressBook) {
        // Only the name is compared, not the purpose or the ownership, so entries labelled for
        // sending are listed as well.
        if (item.second.name == strAccount) ret.push_back(CTAVRINAddress(item.first).ToString());
    }
    return ret;
}

// Passes the transfer to AccountMove as bookkeeping between two names. No transaction is built
// here, and the source account's balance is not consulted.
UniValue movecmd(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 3 || request.params.size() > 5) {
        throw std::runtime_error(
            "move \"fromaccount\" \"toaccount\" amount ( minconf \"comment\" )\n"
            "\nDEPRECATED. Move a specified amount from one account in your wallet to another.\n"
            "\nArguments:\n"
            "1. \"fromaccount\"   (string, required) The name of the account to move funds from. May be the "
            "default account using \"\".\n"
            "2. \"toaccount\"     (string, required) The name of the account to move funds to. May be the default "
            "account using \"\".\n"
            "3. amount            (numeric) Quantity of TVN to move between accounts.\n"
            "4. (dummy)           (numeric, optional) Ignored. Remains for backward compatibility.\n"
            "5. \"comment\"       (string, optional) An optional comment, stored in the wallet only.\n"
            "\nResult:\n"
            "true|false           (boolean) true if successful.\n"
            "\nExamples:\n"
            "\nMove 0.01 TVN from the default account to the account named tabby\n" +
            HelpExampleCli("move", "\"\" \"tabby\" 0.01") +
            "\nMove 0.01 TVN from timotei to akiko with a comment\n" +
            HelpExampleCli("move", "\"timotei\" \"akiko\" 0.01 6 \"happy birthday!\"") + "\nAs a json rpc call\n" +
            HelpExampleRpc("move", "\"timotei\", \"akiko\", 0.01, 6, \"happy birthday!\""));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    const std::string strFrom = AccountFromValue(request.params[0]);
    const std::string strTo = AccountFromValue(request.params[1]);
    const CAmount nAmount = AmountFromValue(request.params[2]);
    // Zero would move nothing and a negative amount would reverse the direction, so both are
    // rejected.
    if (nAmount <= 0) throw JSONRPCError(RPC_TYPE_ERROR, "Invalid amount for send");
    // The value is dropped, but reading it still raises an error when the argument is not an
    // integer.
    if (request.params.size() > 3) (void)request.params[3].get_int();
    std::string strComment;
    if (request.params.size() > 4) strComment = request.params[4].get_str();

    if (!pwallet->AccountMove(strFrom, strTo, nAmount, strComment)) {
        throw JSONRPCError(RPC_DATABASE_ERROR, "database error");
    }
    return true;
}

// Computes every account's balance in three passes over one map: zero entries from the address
// book, then wallet transactions, then accounting entries. Sends count at any depth from zero up,
// while receipts must reach the minimum depth.
UniValue listaccounts(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() > 2) {
        throw std::runtime_error(
            "listaccounts ( minconf include_watchonly)\n"
            "\nDEPRECATED. Returns Object that has account names as keys, account balances as values.\n"
            "\nArguments:\n"
            "1. minconf             (numeric, optional, default=1) Only include transactions with at least this "
            "many confirmations\n"
            "2. include_watchonly   (bool, optional, default=false) Include balances in watch-only addresses (see "
            "'importaddress')\n"
            "\nResult:\n"
            "{                      (json object where keys are account names, and values are numeric balances\n"
            "  \"account\": x.xxx,  (numeric) The property name is the account name, and the value is the total "
            "balance for the account.\n"
            "  ...\n"
            "}\n"
            "\nExamples:\n"
            "\nList account balances where there at least 1 confirmation\n" +
            HelpExampleCli("listaccounts", "") +
            "\nList account balances including zero confirmation transactions\n" +
            HelpExampleCli("listaccounts", "0") + "\nList account balances for 6 or more confirmations\n" +
            HelpExampleCli("listaccounts", "6") + "\nAs json rpc call\n" + HelpExampleRpc("listaccounts", "6"));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    int nMinDepth = 1;
    // With 0, receipts that are not yet in a block count too.
    if (request.params.size() > 0) nMinDepth = request.params[0].get_int();
    OwnershipFilter filter = SPENDABLE;
    if (request.params.size() > 1 && request.params[1].get_bool()) {
        filter = SPENDABLE | WATCH_ONLY_UNSOLVABLE | WATCH_ONLY_SOLVABLE;
    }

    std::map<std::string, CAmount> mapAccountBalances;
    for (const auto& entry : pwallet->mapAddressBook) {
        // Seeds a zero so that accounts without transactions still show up. This must precede the
        // sums, because an assignment made later would wipe them.
        if (::IsMine(*pwallet, entry.first, SIGVERSION_LEGACY) & filter) mapAccountBalances[entry.second.name] = 0;
    }

    for (const auto& item : pwallet->mapWallet) {
        const CWalletTx wtx = item.second;
        CAmount nFee = 0;
        std::string strSentAccount;
        std::list<COutputEntry> listReceived;
        std::list<COutputEntry> listSent;
        const int nDepth = wtx.GetDepthInMainChain();
        // Leaves out coinbase outputs that have not matured and transactions that conflict with
        // the chain, which report a negative depth.
        if (wtx.GetBlocksToMaturity() > 0 || nDepth < 0) continue;
        wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount, filter);
        // Only a transaction that spent wallet coins names its sending account.
        if (nFee != 0 || !listSent.empty()) {
            // Creates the account at zero if it has no owned address in the book, so a sending
            // account can appear with a negative balance.
            CAmount& nSentBalance = mapAccountBalances[strSentAccount];
            nSentBalance -= nFee;
            // Not tied to nMinDepth: with the default of 1, an unconfirmed send of 0.3 with a fee
            // of 0.01 lowers the account by 0.31 at once, while an unconfirmed receipt of 0.5 adds
            // nothing yet.
            for (const COutputEntry& s : listSent) nSentBalance -= s.amount;
        }
        if (nDepth >= nMinDepth) {
            for (const COutputEntry& r : listReceived) {
                const auto itBook = pwallet->mapAddressBook.find(r.destination);
                // A destination without a book entry is credited to the default account.
                const std::string strAccount = itBook != pwallet->mapAddressBook.end() ? itBook->second.name : "";
                mapAccountBalances[strAccount] += r.amount;
            }
        }
    }

    for (const CAccountingEntry& entry : pwallet->laccentries) {
        // The entries are signed, so credits and debits are both simply added, and the minimum
        // depth has no bearing on them.
        mapAccountBalances[entry.strAccount] += entry.nCreditDebit;
    }

    UniValue ret(UniValue::VOBJ);
    // The map is ordered, so accounts are returned sorted by name with the default account first.
    for (const auto& accountBalance : mapAccountBalances) {
        ret.pushKV(accountBalance.first, ValueFromAmount(accountBalance.second));
    }
    return ret;
}

// Returns three nested arrays: groups, the addresses in a group, and the fields of each address.
// Balances come from one wallet call and the groups from another, joined by destination.
UniValue listaddressgroupings(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested) {
        ThrowHelpWithExamples("listaddressgroupings\n"
                              "\nLists groups of addresses which have had their common ownership\n"
                              "made public by common use as inputs or as the resulting change\n"
                              "in past transactions\n"
                              "\nResult:\n"
                              "[\n"
                              "  [\n"
                              "    [\n"
                              "      \"address\",            (string) The TAVRIN address\n"
                              "      amount,                 (numeric) The amount in TVN\n"
                              "      \"account\"             (string, optional) DEPRECATED. The account\n"
                              "    ]\n"
                              "    ,...\n"
                              "  ]\n"
                              "  ,...\n"
                              "]\n",
                              "listaddressgroupings", "");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    UniValue jsonGroupings(UniValue::VARR);
    // Not const, because the lookup below uses operator[], which inserts a zero for a grouped
    // address that has no balance.
    std::map<CTxDestination, CAmount> balances = pwallet->GetAddressBalances();
    for (const std::set<CTxDestination>& grouping : pwallet->GetAddressGroupings()) {
        UniValue jsonGrouping(UniValue::VARR);
        for (const CTxDestination& address : grouping) {
            UniValue addressInfo(UniValue::VARR);
            addressInfo.push_back(CTAVRINAddress(address).ToString());
            addressInfo.push_back(ValueFromAmount(balances[address]));
            const auto it = pwallet->mapAddressBook.find(address);
            // The third field is added only for addresses in the book, so a row has two or three
            // elements and clients must check its length.
            if (it != pwallet->mapAddressBook.end()) addressInfo.push_back(it->second.name);
            jsonGrouping.push_back(addressInfo);
        }
        jsonGroupings.push_back(jsonGrouping);
    }
    return jsonGroupings;
}
