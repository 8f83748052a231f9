// The amount commands: what an address or an account received, the lists of
// those totals, and the balances of the wallet and of its accounts.
#include "rpc/server.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "script/standard.h"
#include "validation/validation.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <climits>
#include <list>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Adds up the outputs of wallet transactions, per address, per account or for the whole wallet.
// The received totals skip coinbase and non-final transactions and never subtract what was spent
// later, so they are not balances; getbalance is the command that accounts for spending.
// ListReceived does the work for both list commands, first tallying per destination and then
// walking the address book to form rows. The handlers hold cs_main and then cs_wallet while they
// read, so depths and outputs belong to one state of the chain.
const OwnershipFilter FILTER_WITH_WATCHONLY = SPENDABLE | WATCH_ONLY_UNSOLVABLE | WATCH_ONLY_SOLVABLE;

/** What one address received. */
struct CAddressTally {
    CAmount nAmount = 0;
    // Starts at the largest int so that the first std::min takes over the real depth. If it is
    // still INT_MAX at output time, nothing was received, and it is printed as 0.
    int nConf = INT_MAX;
    // One entry per matching output, so a transaction paying the address twice is recorded twice.
    std::vector<uint256> txids;
    // Set once a watch-only output is counted and not cleared afterwards.
    bool fIsWatchonly = false;
};

/** What the addresses of one account received. */
struct CAccountTally {
    CAmount nAmount = 0;
    // Uses the same INT_MAX start as the address tally, so folding in an address without payments
    // leaves the minimum unchanged.
    int nConf = INT_MAX;
    bool fIsWatchonly = false;
};

/** The rows of listreceivedbyaddress (fByAccounts false) or of
 *  listreceivedbyaccount. Caller holds cs_main and cs_wallet. */
UniValue ListReceived(CWallet* const pwallet, const UniValue& params, bool fByAccounts)
{
    int nMinDepth = 1;
    // The arguments are read by position, and both list commands pass their array on unchanged, so
    // the two must keep the same argument order.
    if (params.size() > 0) nMinDepth = params[0].get_int();
    bool fIncludeEmpty = false;
    if (params.size() > 1) fIncludeEmpty = params[1].get_bool();
    OwnershipFilter filter = SPENDABLE;
    if (params.size() > 2 && params[2].get_bool()) filter = FILTER_WITH_WATCHONLY;

    // Holds only destinations with at least one counted output; a missing key later means that
    // nothing was received.
    std::map<CTxDestination, CAddressTally> mapTally;
    for (const auto& item : pwallet->mapWallet) {
        const CWalletTx wtx = item.second;
        // Coinbase rewards are not payments from someone else, and a transaction whose lock time
        // has not passed cannot be mined yet, so neither counts as received.
        if (wtx.IsCoinBase() || !CheckFinalTx(*wtx.tx)) continue;
        const int nDepth = wtx.GetDepthInMainChain();
        // At the default of 1 this drops unconfirmed transactions, and conflicted ones too, as
        // their depth is negative.
        if (nDepth < nMinDepth) continue;
        for (const CTxOut& txout : wtx.tx->vout) {
            CTxDestination address;
            // Some scripts, such as data carriers, have no single destination and cannot be
            // assigned to an address.
            if (!ExtractDestination(txout.scriptPubKey, address)) continue;
            const OwnershipType mine = ::IsMine(*pwallet, address, SIGVERSION_LEGACY);
            // The ownership types are bit flags, so one mask test covers both outputs that are not
            // ours and watch-only outputs that were not asked for.
            if (!(mine & filter)) continue;
            CAddressTally& tally = mapTally[address];
            tally.nAmount += txout.nValue;
            // Keeps the smallest depth, that of the most recent payment: depths of 10 and then 3
            // leave 3.
            tally.nConf = std::min(tally.nConf, nDepth);
            tally.txids.push_back(wtx.GetHash());
            if (mine & (WATCH_ONLY_UNSOLVABLE | WATCH_ONLY_SOLVABLE)) tally.fIsWatchonly = true;
        }
    }

    UniValue ret(UniValue::VARR);
    std::map<std::string, CAccountTally> mapAccountTally;
    // Rows come from the address book, not from the tally, so an owned address that received coins
    // but has no entry there, as change may, is left out.
    for (const auto& item : pwallet->mapAddressBook) {
        const std::string& strAccount = item.second.name;
        const auto it = mapTally.find(item.first);
        // Addresses without payments are dropped unless the caller asked for empty ones. In
        // account mode this also hides an account whose addresses are all empty.
        if (it == mapTally.end() && !fIncludeEmpty) continue;
        // Supplies zero amount, no ids and the INT_MAX depth for an address without payments. It
        // lives for the whole pass of the loop, so the reference below stays valid.
        const CAddressTally empty;
        const CAddressTally& tally = it != mapTally.end() ? it->second : empty;

        if (fByAccounts) {
            // The first address of an account creates its tally; later ones are folded into it, so
            // rows can only be written after the whole book has been walked.
            CAccountTally& account = mapAccountTally[strAccount];
            account.nAmount += tally.nAmount;
            // An empty address brings INT_MAX, so an account with one empty address and one at
            // depth 5 ends up at 5.
            account.nConf = std::min(account.nConf, tally.nConf);
            account.fIsWatchonly |= tally.fIsWatchonly;
            // Skips the per-address row, which keeps the result empty until the account rows are
            // added at the end.
            continue;
        }
        UniValue obj(UniValue::VOBJ);
        // The key is left out when false, so clients must treat its absence as false.
        if (tally.fIsWatchonly) obj.pushKV("involvesWatchonly", true);
        obj.pushKV("address", CTAVRINAddress(item.first).ToString());
        obj.pushKV("account", strAccount);
        obj.pushKV("amount", ValueFromAmount(tally.nAmount));
        // A zero can mean no payments at all or, with a minimum depth of 0, that the latest
        // payment is unconfirmed; the amount tells the two apart.
        obj.pushKV("confirmations", tally.nConf == INT_MAX ? 0 : tally.nConf);
        // Repeats the account name, since one string in the book serves as both label and account.
        obj.pushKV("label", strAccount);
        UniValue transactions(UniValue::VARR);
        for (const uint256& hash : tally.txids) transactions.push_back(hash.GetHex());
        obj.pushKV("txids", transactions);
        ret.push_back(obj);
    }

    if (fByAccounts) {
        // The map yields one row per account, sorted by name.
        for (const auto& item : mapAccountTally) {
            UniValue obj(UniValue::VOBJ);
            if (item.second.fIsWatchonly) obj.pushKV("involvesWatchonly", true);
            obj.pushKV("account", item.first);
            obj.pushKV("amount", ValueFromAmount(item.second.nAmount));
            obj.pushKV("confirmations", item.second.nConf == INT_MAX ? 0 : item.second.nConf);
            ret.push_back(obj);
        }
    }
    return ret;
}

} // namespace

// Totals the outputs that pay one address by comparing whole output scripts, at or above the
// minimum depth. Later spends do not lower the result.
UniValue getreceivedbyaddress(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        throw std::runtime_error(
            "getreceivedbyaddress \"address\" ( minconf )\n"
            "\nReturns the total amount received by the given address in transactions with at least minconf "
            "confirmations.\n"
            "\nArguments:\n"
            "1. \"address\"         (string, required) The TAVRIN address for transactions.\n"
            "2. minconf             (numeric, optional, default=1) Only include transactions confirmed at least "
            "this many times.\n"
            "\nResult:\n"
            "amount   (numeric) The total amount in TVN received at this address.\n"
            "\nExamples:\n"
            "\nThe amount from transactions with at least 1 confirmation\n" +
            HelpExampleCli("getreceivedbyaddress", "\"mxnUAGNK3Rh1srQjnzkVZQMdN7s6ryUWkn\"") +
            "\nThe amount including unconfirmed transactions, zero confirmations\n" +
            HelpExampleCli("getreceivedbyaddress", "\"mxnUAGNK3Rh1srQjnzkVZQMdN7s6ryUWkn\" 0") +
            "\nThe amount with at least 6 confirmations\n" +
            HelpExampleCli("getreceivedbyaddress", "\"mxnUAGNK3Rh1srQjnzkVZQMdN7s6ryUWkn\" 6") +
            "\nAs a json rpc call\n" +
            HelpExampleRpc("getreceivedbyaddress", "\"mxnUAGNK3Rh1srQjnzkVZQMdN7s6ryUWkn\", 6"));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    const CTAVRINAddress address(request.params[0].get_str());
    if (!address.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address");
    // Built once, so the loop can compare scripts directly instead of decoding a destination from
    // every output.
    const CScript scriptPubKey = GetScriptForDestination(address.Get());
    // A valid address that is not ours gives 0, not an error, and the wallet is not scanned.
    // NOT_MINE has to convert to false for this test to work.
    if (!::IsMine(*pwallet, scriptPubKey, SIGVERSION_LEGACY)) return ValueFromAmount(0);

    int nMinDepth = 1;
    if (request.params.size() > 1) nMinDepth = request.params[1].get_int();

    CAmount nAmount = 0;
    for (const auto& item : pwallet->mapWallet) {
        const CWalletTx wtx = item.second;
        if (wtx.IsCoinBase() || !CheckFinalTx(*wtx.tx)) continue;
        for (const CTxOut& txout : wtx.tx->vout) {
            // The script is compared first, so the depth is worked out only for outputs that
            // match.
            if (txout.scriptPubKey == scriptPubKey && wtx.GetDepthInMainChain() >= nMinDepth) {
                nAmount += txout.nValue;
            }
        }
    }
    return ValueFromAmount(nAmount);
}

// Like getreceivedbyaddress, but matches decoded destinations against the set of addresses
// carrying the account's name.
UniValue getreceivedbyaccount(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        throw std::runtime_error(
            "getreceivedbyaccount \"account\" ( minconf )\n"
            "\nDEPRECATED. Returns the total amount received by addresses with <account> in transactions with at "
            "least [minconf] confirmations.\n"
            "\nArguments:\n"
            "1. \"account\"      (string, required) The selected account, may be the default account using \"\".\n"
            "2. minconf          (numeric, optional, default=1) Only include transactions confirmed at least this "
            "many times.\n"
            "\nResult:\n"
            "amount              (numeric) The total amount in TVN received for this account.\n"
            "\nExamples:\n"
            "\nAmount received by the default account with at least 1 confirmation\n" +
            HelpExampleCli("getreceivedbyaccount", "\"\"") +
            "\nAmount received at the tabby account including unconfirmed amounts with zero confirmations\n" +
            HelpExampleCli("getreceivedbyaccount", "\"tabby\" 0") +
            "\nThe amount with at least 6 confirmations\n" + HelpExampleCli("getreceivedbyaccount", "\"tabby\" 6") +
            "\nAs a json rpc call\n" + HelpExampleRpc("getreceivedbyaccount", "\"tabby\", 6"));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    int nMinDepth = 1;
    if (request.params.size() > 1) nMinDepth = request.params[1].get_int();
    const std::string strAccount = AccountFromValue(request.params[0]);
    // Collected once before the scan, so each output needs only a set lookup and not a walk
    // through the address book.
    const std::set<CTxDestination> setAddress = pwallet->GetAccountAddresses(strAccount);

    CAmount nAmount = 0;
    for (const auto& item : pwallet->mapWallet) {
        const CWalletTx wtx = item.second;
        if (wtx.IsCoinBase() || !CheckFinalTx(*wtx.tx)) continue;
        for (const CTxOut& txout : wtx.tx->vout) {
            CTxDestination address;
            // Ownership is tested besides membership because an account name can also be attached
            // to addresses that belong to others, and payments to those are not receipts. The
            // depth comes last, after the tests that rule out most outputs.
            if (ExtractDestination(txout.scriptPubKey, address) &&
                ::IsMine(*pwallet, address, SIGVERSION_LEGACY) != NOT_MINE && setAddress.count(address) &&
                wtx.GetDepthInMainChain() >= nMinDepth) {
                nAmount += txout.nValue;
            }
        }
    }
    return ValueFromAmount(nAmount);
}

// One row per address book entry, with the ids of the transactions that paid it; the arguments are
// interpreted in ListReceived.
UniValue listreceivedbyaddress(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() > 3) {
        throw std::runtime_error(
            "listreceivedbyaddress ( minconf include_empty include_watchonly)\n"
            "\nList balances by receiving address.\n"
            "\nArguments:\n"
            "1. minconf           (numeric, optional, default=1) The minimum number of confirmations before "
            "payments are included.\n"
            "2. include_empty     (bool, optional, default=false) Whether to include addresses that haven't "
            "received any payments.\n"
            "3. include_watchonly (bool, optional, default=false) Whether to include watch-only addresses (see "
            "'importaddress').\n"
            "\nResult:\n"
            "[\n"
            "  {\n"
            "    \"involvesWatchonly\" : true,        (bool) Only returned if imported addresses were involved in "
            "transaction\n"
            "    \"address\" : \"receivingaddress\",  (string) The receiving address\n"
            "    \"account\" : \"accountname\",       (string) DEPRECATED. The account of the receiving address. "
            "The default account is \"\".\n"
            "    \"amount\" : x.xxx,                  (numeric) The total amount in TVN received by the address\n"
            "    \"confirmations\" : n,               (numeric) The number of confirmations of the most recent "
            "transaction included\n"
            "    \"label\" : \"label\",               (string) A comment for the address/transaction, if any\n"
            "    \"txids\": [\n"
            "       n,                                (numeric) The ids of transactions received with the address \n"
            "       ...\n"
            "    ]\n"
            "  }\n"
            "  ,...\n"
            "]\n"
            "\nExamples:\n" +
            HelpExampleCli("listreceivedbyaddress", "") + HelpExampleCli("listreceivedbyaddress", "6 true") +
            HelpExampleRpc("listreceivedbyaddress", "6, true, true"));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    return ListReceived(pwallet, request.params, false);
}

// Same tally as listreceivedbyaddress, folded into one row per account. These rows carry neither
// transaction ids nor a label.
UniValue listreceivedbyaccount(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() > 3) {
        throw std::runtime_error(
            "listreceivedbyaccount ( minconf include_empty include_watchonly)\n"
            "\nDEPRECATED. List balances by account.\n"
            "\nArguments:\n"
            "1. minconf           (numeric, optional, default=1) The minimum number of confirmations before "
            "payments are included.\n"
            "2. include_empty     (bool, optional, default=false) Whether to include accounts that haven't "
            "received any payments.\n"
            "3. include_watchonly (bool, optional, default=false) Whether to include watch-only addresses (see "
            "'importaddress').\n"
            "\nResult:\n"
            "[\n"
            "  {\n"
            "    \"involvesWatchonly\" : true,   (bool) Only returned if imported addresses were involved in "
            "transaction\n"
            "    \"account\" : \"accountname\",  (string) The account name of the receiving account\n"
            "    \"amount\" : x.xxx,             (numeric) The total amount received by addresses with this "
            "account\n"
            "    \"confirmations\" : n           (numeric) The number of confirmations of the most recent "
            "transaction included\n"
            "  }\n"
            "  ,...\n"
            "]\n"
            "\nExamples:\n" +
            HelpExampleCli("listreceivedbyaccount", "") + HelpExampleCli("listreceivedbyaccount", "6 true") +
            HelpExampleRpc("listreceivedbyaccount", "6, true, true"));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    return ListReceived(pwallet, request.params, true);
}

// Takes one of three routes: the wallet's own total without arguments, a sum over all transactions
// for "*", or the balance of one named account. The routes count differently, so their results
// need not agree.
UniValue getbalance(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() > 3) {
        throw std::runtime_error(
            "getbalance ( \"account\" minconf include_watchonly )\n"
            "\nIf account is not specified, returns the server's total available balance.\n"
            "If account is specified (DEPRECATED), returns the balance in the account.\n"
            "Note that the account \"\" is not the same as leaving the parameter out.\n"
            "The server total may be different to the balance in the default \"\" account.\n"
            "\nArguments:\n"
            "1. \"account\"         (string, optional) DEPRECATED. The account string may be given as a\n"
            "                     specific account name to find the balance associated with wallet keys in\n"
            "                     a named account, or as the empty string (\"\") to find the balance\n"
            "                     associated with wallet keys not in any named account, or as \"*\" to find\n"
            "                     the balance associated with all wallet keys regardless of account.\n"
            "                     When this option is specified, it calculates the balance in a different\n"
            "                     way than when it is not specified, and which can count spends twice when\n"
            "                     there are conflicting pending transactions (such as those created by\n"
            "                     the bumpfee command), temporarily resulting in low or even negative\n"
            "                     balances. In general, account balance calculation is not considered\n"
            "                     reliable and has resulted in confusing outcomes, so it is recommended to\n"
            "                     avoid passing this argument.\n"
            "2. minconf           (numeric, optional, default=1) Only include transactions confirmed at least "
            "this many times.\n"
            "3. include_watchonly (bool, optional, default=false) Also include balance in watch-only addresses "
            "(see 'importaddress')\n"
            "\nResult:\n"
            "amount              (numeric) The total amount in TVN received for this account.\n"
            "\nExamples:\n"
            "\nThe total amount in the wallet with 1 or more confirmations\n" +
            HelpExampleCli("getbalance", "") + "\nThe total amount in the wallet at least 6 blocks confirmed\n" +
            HelpExampleCli("getbalance", "\"*\" 6") + "\nAs a json rpc call\n" +
            HelpExampleRpc("getbalance", "\"*\", 6"));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    // Only a call without any argument gets here; an empty string as the first argument means the
    // default account instead.
    if (request.params.size() == 0) return ValueFromAmount(pwallet->GetBalance());

    int nMinDepth = 1;
    if (request.params.size() > 1) nMinDepth = request.params[1].get_int();
    OwnershipFilter filter = SPENDABLE;
    // Widens the mask for both remaining routes, so watch-only coins enter the sums only on
    // request.
    if (request.params.size() > 2 && request.params[2].get_bool()) filter = FILTER_WITH_WATCHONLY;

    // Tested before AccountFromValue, so the star is treated as a wildcard and not as the name of
    // an account.
    if (request.params[0].get_str() == "*") {
        // Every account together: what was received at the minimum depth,
        // less every send and fee of a final, mature, unconflicted transaction.
        CAmount nBalance = 0;
        for (const auto& item : pwallet->mapWallet) {
            const CWalletTx wtx = item.second;
            // A transaction that is not final, is still maturing or conflicts with the chain is
            // skipped altogether, so neither its receipts nor its sends count.
            if (!CheckFinalTx(*wtx.tx) || wtx.GetBlocksToMaturity() > 0 || wtx.GetDepthInMainChain() < 0) continue;
            CAmount nFee = 0;
            std::string strSentAccount;
            std::list<COutputEntry> listReceived;
            std::list<COutputEntry> listSent;
            wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount, filter);
            // The minimum depth limits receipts only. With a confirmed receipt of 2.0 and an
            // unconfirmed send of 0.4 plus a 0.01 fee, the default depth gives 1.59, while an
            // unconfirmed receipt would add nothing.
            if (wtx.GetDepthInMainChain() >= nMinDepth) {
                for (const COutputEntry& r : listReceived) nBalance += r.amount;
            }
            for (const COutputEntry& s : listSent) nBalance -= s.amount;
            // The fee is taken off separately, as the sent entries hold only the amounts paid out.
            nBalance -= nFee;
        }
        return ValueFromAmount(nBalance);
    }

    const std::string strAccount = AccountFromValue(request.params[0]);
    // The wallet does the sum for a named account, using the same minimum depth and ownership mask
    // as the branch above.
    return ValueFromAmount(pwallet->GetAccountBalance(strAccount, nMinDepth, filter));
}
