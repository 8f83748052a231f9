// The sending commands: sendtoaddress, sendfrom and sendmany, and SendMoney,
// which pays one destination for the first two.
#include "base/strformat.h"
#include "base/utilmoneystr.h"
#include "init/init.h"
#include "net/net.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/standard.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <set>
#include <string>
#include <vector>

namespace {

/** Pays nValue to the destination from the wallet's spendable coins and
 *  commits the transaction into wtxNew. Caller holds cs_main and cs_wallet. */
void SendMoney(CWallet* const pwallet, const CTxDestination& address, CAmount nValue, bool fSubtractFeeFromAmount,
               CWalletTx& wtxNew)
{
    const CAmount curBalance = pwallet->GetBalance();
    // The fee is not counted here, because it is known only once CreateTransaction has run. An
    // amount equal to the whole balance passes this test, which a caller subtracting the fee from
    // the amount relies on to empty the wallet.
    if (nValue > curBalance) throw JSONRPCError(RPC_WALLET_INSUFFICIENT_FUNDS, "Insufficient funds");
    // A missing g_connman stops the send only when the wallet broadcasts its transactions. With
    // broadcasting off the payment is still built and committed, and the commit below may then
    // receive a null connection manager.
    if (pwallet->GetBroadcastTransactions() && !g_connman) {
        throw JSONRPCError(RPC_CLIENT_P2P_DISABLED, "Error: Peer-to-peer functionality missing or disabled");
    }

    // One reserve key object serves both the create and the commit call, so it has to stay alive
    // until the commit has returned.
    CReserveKey reservekey(pwallet);
    CAmount nFeeRequired = 0;
    std::string strError;
    int nChangePosRet = -1;
    const std::vector<CRecipient> vecSend = {{GetScriptForDestination(address), nValue, fSubtractFeeFromAmount}};
    if (!pwallet->CreateTransaction(vecSend, wtxNew, reservekey, nFeeRequired, nChangePosRet, strError)) {
        // Replaces the wallet's own error when the fee on top is what exceeds the balance: with a
        // balance of 10, an amount of 9.9 and a fee of 0.2, the sum 10.1 is too much and the
        // message names the fee. If creation fails with nFeeRequired still 0, the sum cannot
        // exceed curBalance after the check at the top, so strError is reported unchanged.
        if (!fSubtractFeeFromAmount && nValue + nFeeRequired > curBalance) {
            strError = strprintf("Error: This transaction requires a transaction fee of at least %s",
                                 FormatMoney(nFeeRequired));
        }
        throw JSONRPCError(RPC_WALLET_ERROR, strError);
    }
    // Receives the reason for a refused commit, which goes into the error text below.
    CValidationState state;
    if (!pwallet->CommitTransaction(wtxNew, reservekey, g_connman.get(), state)) {
        throw JSONRPCError(RPC_WALLET_ERROR,
                           strprintf("Error: The transaction was rejected! Reason given: %s", state.GetRejectReason()));
    }
}

/** Stores a comment argument under the key when it is given, not null and not empty. */
void SetCommentFromParam(CWalletTx& wtx, const JSONRPCRequest& request, size_t nPos, const std::string& strKey)
{
    // The order of the tests matters. The size test comes first so that an omitted trailing
    // argument is skipped: with 3 arguments, position 3 fails 3 > 3 and nothing is stored. The
    // null test must precede get_str, which throws on a value that is not a string, so a number
    // given as a comment ends the command with an error.
    if (request.params.size() > nPos && !request.params[nPos].isNull() && !request.params[nPos].get_str().empty()) {
        wtx.mapValue[strKey] = request.params[nPos].get_str();
    }
}

/** An amount to send: AmountFromValue's checks, and above 0. */
CAmount SendAmountFromValue(const UniValue& value)
{
    const CAmount nAmount = AmountFromValue(value);
    // Zero needs its own refusal because a payment has to move something. The two account commands
    // and sendtoaddress share this helper, so the rule and its message are the same for single and
    // multiple recipients.
    if (nAmount <= 0) throw JSONRPCError(RPC_TYPE_ERROR, "Invalid amount for send");
    return nAmount;
}

} // namespace

// Reads and checks its arguments first, then requires an unlocked wallet, and leaves the balance
// check, creation and commit to SendMoney. The wallet transaction is made here so that the
// comments are already on it when SendMoney fills and commits it.
UniValue sendtoaddress(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    // This has to come before the locks, which dereference pwallet. When it returns false, the
    // call ends with a null result.
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    // The code below reads params[0] and params[1] without a size test, so it depends on this
    // branch not returning.
    if (request.fHelpRequested || request.params.size() < 2 || request.params.size() > 5) {
        ThrowHelpWithExamples(
            "sendtoaddress \"address\" amount ( \"comment\" \"comment_to\" subtractfeefromamount )\n"
            "\nSend an amount to a given address." +
                HelpRequiringPassphrase(pwallet) +
                "\n"
                "\nArguments:\n"
                "1. \"address\"            (string, required) The TAVRIN address to send to.\n"
                "2. \"amount\"             (numeric or string, required) The amount in TVN to send. eg 0.1\n"
                "3. \"comment\"            (string, optional) A comment used to store what the transaction is "
                "for.\n"
                "                             This is not part of the transaction, just kept in your wallet.\n"
                "4. \"comment_to\"         (string, optional) A comment to store the name of the person or "
                "organization\n"
                "                             to which you're sending the transaction. This is not part of the\n"
                "                             transaction, just kept in your wallet.\n"
                "5. subtractfeefromamount  (boolean, optional, default=false) The fee will be deducted from the "
                "amount being sent.\n"
                "                             The recipient will receive less TVN than you enter in the amount "
                "field.\n"
                "\nResult:\n"
                "\"txid\"                  (string) The transaction id.\n",
            "sendtoaddress", "\"address\" 0.1");
    }

    // cs_main is taken before cs_wallet, and the same order must be kept wherever both are held to
    // avoid deadlock. Both stay held until the return, as SendMoney requires, so the balance it
    // checks is still the one it spends from.
    LOCK2(cs_main, pwallet->cs_wallet);
    const CTAVRINAddress address(request.params[0].get_str());
    if (!address.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address");
    const CAmount nAmount = SendAmountFromValue(request.params[1]);

    CWalletTx wtx;
    SetCommentFromParam(wtx, request, 2, "comment");
    SetCommentFromParam(wtx, request, 3, "to");
    bool fSubtractFeeFromAmount = false;
    // Unlike the comment arguments, a null here is not treated as omitted: get_bool throws on a
    // value that is not a boolean.
    if (request.params.size() > 4) fSubtractFeeFromAmount = request.params[4].get_bool();

    // Placed after the argument checks, so a bad address or amount is reported even while the
    // wallet is locked, and before SendMoney, which needs the keys to sign.
    EnsureWalletIsUnlocked(pwallet);
    SendMoney(pwallet, address.Get(), nAmount, fSubtractFeeFromAmount, wtx);
    // The id can be read only now, since SendMoney is what fills in the transaction.
    return wtx.GetHash().GetHex();
}

// Works like sendtoaddress with an account in front. The account limits how much may be sent and
// is recorded on the transaction, but it does not choose the coins: SendMoney is not told of it
// and spends from the wallet as a whole.
UniValue sendfrom(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 3 || request.params.size() > 6) {
        ThrowHelpWithExamples(
            "sendfrom \"fromaccount\" \"toaddress\" amount ( minconf \"comment\" \"comment_to\" )\n"
            "\nDEPRECATED (use sendtoaddress). Sent an amount from an account to a TAVRIN address." +
                HelpRequiringPassphrase(pwallet) +
                "\n"
                "\nArguments:\n"
                "1. \"fromaccount\"       (string, required) The name of the account to send funds from. May be "
                "the default account using \"\".\n"
                "2. \"toaddress\"         (string, required) The TAVRIN address to send funds to.\n"
                "3. amount                (numeric or string, required) The amount in TVN (transaction fee is "
                "added on top).\n"
                "4. minconf               (numeric, optional, default=1) Only use funds with at least this many "
                "confirmations.\n"
                "5. \"comment\"           (string, optional) A comment used to store what the transaction is "
                "for.\n"
                "6. \"comment_to\"        (string, optional) An optional comment to store the name of the person "
                "or organization to which you're sending the transaction.\n"
                "\nResult:\n"
                "\"txid\"                 (string) The transaction id.\n",
            "sendfrom", "\"\" \"address\" 0.01 6 \"donation\" \"seans outpost\"");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    const std::string strAccount = AccountFromValue(request.params[0]);
    const CTAVRINAddress address(request.params[1].get_str());
    if (!address.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address");
    const CAmount nAmount = SendAmountFromValue(request.params[2]);
    int nMinDepth = 1;
    // The depth is used only for the account balance below and is not passed to SendMoney.
    if (request.params.size() > 3) nMinDepth = request.params[3].get_int();

    CWalletTx wtx;
    // Set before SendMoney commits the transaction, so that the wallet's record carries the
    // account the payment is charged to.
    wtx.strFromAccount = strAccount;
    SetCommentFromParam(wtx, request, 4, "comment");
    SetCommentFromParam(wtx, request, 5, "to");

    EnsureWalletIsUnlocked(pwallet);
    // This is the first of two balance checks. It compares the amount with the account's balance
    // at the requested depth, and SendMoney then compares it with the wallet's balance. An amount
    // equal to the account balance passes, as the fee is not included.
    const CAmount nBalance = pwallet->GetAccountBalance(strAccount, nMinDepth, OwnershipFilter(SPENDABLE));
    if (nAmount > nBalance) throw JSONRPCError(RPC_WALLET_INSUFFICIENT_FUNDS, "Account has insufficient funds");

    // The false flag keeps the fee on top, so the recipient gets the full amount.
    SendMoney(pwallet, address.Get(), nAmount, false, wtx);
    return wtx.GetHash().GetHex();
}

// Pays many recipients in one transaction. It does not go through SendMoney, which takes a single
// destination, so it carries its own connection check, creation and commit. The recipient list is
// built and totalled first, and nothing is created until every entry has passed.
UniValue sendmany(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 2 || request.params.size() > 5) {
        ThrowHelpWithExamples(
            "sendmany \"fromaccount\" {\"address\":amount,...} ( minconf \"comment\" [\"address\",...] )\n"
            "\nSend multiple times. Amounts are double-precision floating point numbers." +
                HelpRequiringPassphrase(pwallet) +
                "\n"
                "\nArguments:\n"
                "1. \"fromaccount\"         (string, required) DEPRECATED. The account to send the funds from. "
                "Should be \"\" for the default account\n"
                "2. \"amounts\"             (object, required) A json object with addresses and amounts\n"
                "    {\n"
                "      \"address\":amount   (numeric or string) The TAVRIN address is the key, the numeric "
                "amount (can be string) in TVN is the value\n"
                "      ,...\n"
                "    }\n"
                "3. minconf                 (numeric, optional, default=1) Only use the balance confirmed at "
                "least this many times.\n"
                "4. \"comment\"             (string, optional) A comment\n"
                "5. subtractfeefrom         (array, optional) A json array with addresses.\n"
                "                           The fee will be equally deducted from the amount of each selected "
                "address.\n"
                "                           Those recipients will receive less TVN than you enter in their "
                "corresponding amount field.\n"
                "                           If no addresses are specified here, the sender pays the fee.\n"
                "    [\n"
                "      \"address\"          (string) Subtract fee from this address\n"
                "      ,...\n"
                "    ]\n"
                "\nResult:\n"
                "\"txid\"                   (string) The transaction id for the send. Only 1 transaction is "
                "created regardless of the number of addresses.\n",
            "sendmany", "\"\" \"{\\\"address1\\\":0.01,\\\"address2\\\":0.02}\"");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    // The same test as in SendMoney, made here before the arguments are parsed.
    if (pwallet->GetBroadcastTransactions() && !g_connman) {
        throw JSONRPCError(RPC_CLIENT_P2P_DISABLED, "Error: Peer-to-peer functionality missing or disabled");
    }

    const std::string strAccount = AccountFromValue(request.params[0]);
    // This copy owns the keys and values that the loop refers to, so it must outlive the loop.
    const UniValue sendTo = request.params[1].get_obj();
    int nMinDepth = 1;
    if (request.params.size() > 2) nMinDepth = request.params[2].get_int();

    CWalletTx wtx;
    wtx.strFromAccount = strAccount;
    SetCommentFromParam(wtx, request, 3, "comment");

    // Starts as an empty array, so that without the fifth argument no recipient is marked and the
    // sender pays the fee.
    UniValue subtractFeeFromAmount(UniValue::VARR);
    if (request.params.size() > 4) subtractFeeFromAmount = request.params[4].get_array();

    // Holds the addresses already seen. A repeated address is refused rather than added up or
    // overwritten.
    std::set<CTAVRINAddress> setAddress;
    std::vector<CRecipient> vecSend;
    CAmount totalAmount = 0;
    // Keys and values are walked by index: a look-up by name searches the
    // whole object, which makes a call with many recipients quadratic.
    const std::vector<std::string>& vKeys = sendTo.getKeys();
    // Entry nKey here belongs to the key at the same index, so the two vectors must be walked
    // together.
    const std::vector<UniValue>& vValues = sendTo.getValues();
    std::set<std::string> setSubtractFee;
    bool fSubtractFeeRead = false;
    for (size_t nKey = 0; nKey < vKeys.size(); nKey++) {
        const std::string& name_ = vKeys[nKey];
        const CTAVRINAddress address(name_);
        if (!address.IsValid()) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, std::string("Invalid TAVRIN address: ") + name_);
        }
        if (setAddress.count(address)) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, std::string("Invalid parameter, duplicated address: ") + name_);
        }
        setAddress.insert(address);

        const CScript scriptPubKey = GetScriptForDestination(address.Get());
        const CAmount nAmount = SendAmountFromValue(vValues[nKey]);
        totalAmount += nAmount;

        // The fee list is copied into a set once, on the first pass, so each recipient needs only
        // a set look-up. Because it happens inside the loop, errors in the first address or amount
        // are reported before a fee entry that is not a string.
        if (!fSubtractFeeRead) {
            for (size_t idx = 0; idx < subtractFeeFromAmount.size(); idx++)
                setSubtractFee.insert(subtractFeeFromAmount[idx].get_str());
            fSubtractFeeRead = true;
        }
        // The flag is found by comparing the key's text with the fee list. For {"A":1,"B":2} with
        // ["B"], A gets false and B gets true. A listed name that matches no key marks nobody.
        vecSend.push_back({scriptPubKey, nAmount, setSubtractFee.count(name_) > 0});
    }

    EnsureWalletIsUnlocked(pwallet);
    const CAmount nBalance = pwallet->GetAccountBalance(strAccount, nMinDepth, OwnershipFilter(SPENDABLE));
    // The sum is tested once, not each amount: 0.01 and 0.02 need an account balance of at least
    // 0.03. As in sendfrom, the fee is left out and the depth affects only this balance.
    if (totalAmount > nBalance) throw JSONRPCError(RPC_WALLET_INSUFFICIENT_FUNDS, "Account has insufficient funds");

    CReserveKey keyChange(pwallet);
    CAmount nFeeRequired = 0;
    int nChangePosRet = -1;
    std::string strFailReason;
    if (!pwallet->CreateTransaction(vecSend, wtx, keyChange, nFeeRequired, nChangePosRet, strFailReason)) {
        // Every creation failure carries the insufficient funds code here, whereas SendMoney uses
        // the general wallet error, so the text in strFailReason is what tells the causes apart.
        throw JSONRPCError(RPC_WALLET_INSUFFICIENT_FUNDS, strFailReason);
    }
    CValidationState state;
    if (!pwallet->CommitTransaction(wtx, keyChange, g_connman.get(), state)) {
        throw JSONRPCError(RPC_WALLET_ERROR, strprintf("Transaction commit failed:: %s", state.GetRejectReason()));
    }
    return wtx.GetHash().GetHex();
}
