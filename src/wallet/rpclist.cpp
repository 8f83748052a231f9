// The wallet's history listings: listtransactions, listsinceblock and
// gettransaction, with the lines they share (a transaction's send and receive
// lines, its chain and metadata keys, and the line of an account move).
#include "mempool/rbf.h"
#include "mempool/txmempool.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "types/core_write.h"
#include "validation/validation.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

/** Appends "address" when the destination is a key id or a script id. */
void MaybePushAddress(UniValue& entry, const CTxDestination& dest)
{
    CTAVRINAddress addr;
    // An output without such a form yields a line that lacks the key, so readers of the listing
    // must not count on it.
    if (addr.Set(dest)) entry.pushKV("address", addr.ToString());
}

/** Appends the chain and metadata keys of the transaction to `entry`. The
 *  metadata keys are appended after the others, also where one bears the
 *  name of an earlier key. Caller holds cs_main and cs_wallet. */
void WalletTxToJSON(const CWalletTx& wtx, UniValue& entry)
{
    const CBlockIndex* pindex = nullptr;
    // Fills pindex by reference along with the depth. The pointer is used below only where the
    // depth is above 0.
    const int nConfirms = wtx.GetDepthInMainChain(pindex);
    entry.pushKV("confirmations", nConfirms);
    if (wtx.IsCoinBase()) entry.pushKV("generated", true);
    // An entry holds either the three block keys or "trusted", never both. Depth 0 and negative
    // depths, which mark a conflict with the active chain, take the second branch.
    if (nConfirms > 0) {
        entry.pushKV("blockhash", wtx.hashBlock.GetHex());
        entry.pushKV("blockindex", wtx.nIndex);
        entry.pushKV("blocktime", static_cast<int64_t>(pindex->nTime));
    } else {
        entry.pushKV("trusted", wtx.IsTrusted());
    }
    entry.pushKV("txid", wtx.GetHash().GetHex());
    UniValue conflicts(UniValue::VARR);
    // The array is added even when it is empty, so the key can be relied on.
    for (const uint256& conflict : wtx.GetConflicts()) conflicts.push_back(conflict.GetHex());
    entry.pushKV("walletconflicts", conflicts);
    entry.pushKV("time", wtx.GetTxTime());
    entry.pushKV("timereceived", static_cast<int64_t>(wtx.nTimeReceived));

    // Stays "no" for a confirmed transaction, which is not looked up at all, and for an
    // unconfirmed one that falls under neither state tested below.
    std::string strReplaceable = "no";
    if (nConfirms <= 0) {
        // Guards the pool while IsRBFOptIn reads it. It is taken after cs_main and cs_wallet,
        // which the caller holds, and let go at the end of this block.
        LOCK(mempool.cs);
        const ReplaceabilityState state = IsRBFOptIn(*wtx.tx, mempool);
        if (state == ReplaceabilityState::UNDETERMINED) {
            strReplaceable = "unknown";
        } else if (state == ReplaceabilityState::REPLACEABLE) {
            strReplaceable = "yes";
        }
    }
    entry.pushKV("bip125-replaceable", strReplaceable);
    // pushKV would overwrite a value already there, so metadata named "txid" could replace the
    // real id. __pushKV appends without looking, and the entry then holds both, the wallet's own
    // first.
    for (const auto& item : wtx.mapValue) entry.__pushKV(item.first, item.second);
}

/** Appends the send lines, then the receive lines, of one wallet transaction
 *  for the account ("*": every account). Caller holds cs_main and cs_wallet. */
void ListTransactions(CWallet* const pwallet, const CWalletTx& wtx, const std::string& strAccount, int nMinDepth,
                      bool fLong, UniValue& ret, const OwnershipFilter& filter)
{
    CAmount nFee = 0;
    std::string strSentAccount;
    std::list<COutputEntry> listReceived;
    std::list<COutputEntry> listSent;
    // Fills all four: the outputs received and sent, the fee, and the account the coins were sent
    // from. The filter decides which outputs count as the wallet's.
    wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount, filter);

    const bool fAllAccounts = strAccount == "*";
    // Concerns the transaction as a whole: when it spends watch-only coins, all its lines are
    // flagged, whatever their own destination.
    const bool fInvolvesWatchonly = wtx.GetDebit(WATCH_ONLY_UNSOLVABLE | WATCH_ONLY_SOLVABLE) > 0;
    const auto fWatched = [&](const CTxDestination& dest) {
        // For the other transactions the destination decides: its line is flagged when either of
        // the two lowest bits of the IsMine result is set.
        return fInvolvesWatchonly || (::IsMine(*pwallet, dest, SIGVERSION_LEGACY) & 3) != 0;
    };

    // Send lines are chosen by the account that was spent from, receive lines further down by the
    // label of the receiving address. One transaction can thus show just one of its sides to a
    // named account.
    if ((!listSent.empty() || nFee != 0) && (fAllAccounts || strAccount == strSentAccount)) {
        for (const COutputEntry& s : listSent) {
            UniValue entry(UniValue::VOBJ);
            if (fWatched(s.destination)) entry.pushKV("involvesWatchonly", true);
            entry.pushKV("account", strSentAccount);
            MaybePushAddress(entry, s.destination);
            entry.pushKV("category", "send");
            // Money going out is shown below zero: an output of 5 is listed as -5.
            entry.pushKV("amount", ValueFromAmount(-s.amount));
            const auto itBook = pwallet->mapAddressBook.find(s.destination);
            // This label belongs to the destination, while "account" above names the sender's
            // side, so the two can differ within one line.
            if (itBook != pwallet->mapAddressBook.end()) entry.pushKV("label", itBook->second.name);
            entry.pushKV("vout", s.vout);
            // The fee of the whole transaction, repeated in each of its send lines. Three outputs
            // and a fee of 0.001 give -0.001 three times, so adding up the lines counts it too
            // often.
            entry.pushKV("fee", ValueFromAmount(-nFee));
            // gettransaction passes false, as it puts these keys once at the top of its answer
            // instead of in each line.
            if (fLong) WalletTxToJSON(wtx, entry);
            // Appended: a metadata key of this name before it stays as it is.
            entry.__pushKV("abandoned", wtx.isAbandoned());
            ret.push_back(entry);
        }
    }

    // The minimum depth holds back receive lines alone. The callers here pass 0, so a conflicted
    // transaction, with its negative depth, still shows its send lines but no receive lines.
    if (listReceived.empty() || wtx.GetDepthInMainChain() < nMinDepth) return;
    for (const COutputEntry& r : listReceived) {
        std::string strLineAccount;
        const auto itBook = pwallet->mapAddressBook.find(r.destination);
        if (itBook != pwallet->mapAddressBook.end()) strLineAccount = itBook->second.name;
        // An address outside the address book has the account "", so asking for "" lists those
        // lines together with the ones whose label is empty.
        if (!fAllAccounts && strLineAccount != strAccount) continue;
        UniValue entry(UniValue::VOBJ);
        if (fWatched(r.destination)) entry.pushKV("involvesWatchonly", true);
        entry.pushKV("account", strLineAccount);
        MaybePushAddress(entry, r.destination);
        if (wtx.IsCoinBase()) {
            // The depth is asked first, since maturity means something only for a coinbase in the
            // active chain. With a minimum depth of 0, negative depths have already left above,
            // and "orphan" is given at depth 0.
            if (wtx.GetDepthInMainChain() < 1) {
                entry.pushKV("category", "orphan");
            } else if (wtx.GetBlocksToMaturity() > 0) {
                entry.pushKV("category", "immature");
            } else {
                entry.pushKV("category", "generate");
            }
        } else {
            entry.pushKV("category", "receive");
        }
        entry.pushKV("amount", ValueFromAmount(r.amount));
        // Tells an address with an empty label from one without an entry: "account" is "" for
        // both, but only the first gets this key.
        if (itBook != pwallet->mapAddressBook.end()) entry.pushKV("label", strLineAccount);
        entry.pushKV("vout", r.vout);
        if (fLong) WalletTxToJSON(wtx, entry);
        ret.push_back(entry);
    }
}

/** Appends the move line of the accounting entry when it belongs to the
 *  account ("*": every account). */
void AcentryToJSON(const CAccountingEntry& acentry, const std::string& strAccount, UniValue& ret)
{
    // Looks at the entry's own account alone. A listing for the account named in strOtherAccount
    // does not pick up this entry.
    if (strAccount != "*" && strAccount != acentry.strAccount) return;
    UniValue entry(UniValue::VOBJ);
    entry.pushKV("account", acentry.strAccount);
    entry.pushKV("category", "move");
    entry.pushKV("time", acentry.nTime);
    entry.pushKV("amount", ValueFromAmount(acentry.nCreditDebit));
    entry.pushKV("otheraccount", acentry.strOtherAccount);
    entry.pushKV("comment", acentry.strComment);
    ret.push_back(entry);
}

/** The ownership filter of an include_watchonly argument at nPos, when given. */
OwnershipFilter ListingFilterFromParam(const JSONRPCRequest& request, size_t nPos)
{
    OwnershipFilter filter = SPENDABLE;
    // The size is tested first, so an argument that was left out counts as false and the listing
    // stays with spendable coins.
    if (request.params.size() > nPos && request.params[nPos].get_bool()) {
        // One flag adds both kinds of watch-only output, those the wallet could build a spend for
        // and those it could not.
        filter = SPENDABLE | WATCH_ONLY_UNSOLVABLE | WATCH_ONLY_SOLVABLE;
    }
    return filter;
}

// Part of the help of all three commands, and it describes what WalletTxToJSON appends. A key
// added or renamed there has to be changed here as well.
const char* const TRANSACTION_KEYS_HELP =
    "    \"confirmations\": n,       (numeric) The number of confirmations; negative for a transaction that\n"
    "                                conflicts with the active chain.\n"
    "    \"generated\": true,        (bool) Only for a coinbase transaction.\n"
    "    \"blockhash\": \"hashvalue\", (string) The block that confirms the transaction (at 1 confirmation or "
    "more).\n"
    "    \"blockindex\": n,          (numeric) The position of the transaction in that block; for a "
    "transaction found\n"
    "                                inside a mini block, its position inside the mini block.\n"
    "    \"blocktime\": xxx,         (numeric) The block time in seconds since the epoch.\n"
    "    \"trusted\": xxx,           (bool) Whether the wallet trusts the transaction (below 1 "
    "confirmation only).\n"
    "    \"txid\": \"transactionid\",  (string) The transaction id.\n"
    "    \"walletconflicts\": [...], (array) The ids of the wallet transactions spending the same inputs.\n"
    "    \"time\": xxx,              (numeric) The transaction time in seconds since the epoch.\n"
    "    \"timereceived\": xxx,      (numeric) The time the wallet received the transaction.\n"
    "    \"bip125-replaceable\": \"yes|no|unknown\", (string) Whether the transaction may be replaced "
    "(BIP125);\n"
    "                                unknown for an unconfirmed transaction outside the memory pool.\n"
    "    \"comment\": \"...\",         (string) The wallet's metadata of the transaction, such as \"comment\" "
    "and \"to\".\n";

} // namespace

UniValue listtransactions(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    // Having no arguments is allowed, so the help appears only on request or with more than four.
    if (request.fHelpRequested || request.params.size() > 4) {
        throw std::runtime_error(
            std::string("listtransactions ( \"account\" count skip include_watchonly)\n"
                        "\nReturns up to 'count' most recent transactions skipping the first 'from' transactions "
                        "for account 'account'.\n"
                        "\nArguments:\n"
                        "1. \"account\"    (string, optional, default=\"*\") DEPRECATED. The account name; \"*\" "
                        "for every account.\n"
                        "2. count          (numeric, optional, default=10) The number of lines to return.\n"
                        "3. skip           (numeric, optional, default=0) The number of lines to skip.\n"
                        "4. include_watchonly (bool, optional, default=false) Include watch-only addresses.\n"
                        "\nResult:\n"
                        "[\n"
                        "  {\n"
                        "    \"involvesWatchonly\": true, (bool) Only when watch-only outputs are involved.\n"
                        "    \"account\": \"accountname\", (string) DEPRECATED. The account of the line; a "
                        "move's own account.\n"
                        "    \"address\": \"address\",   (string) The TAVRIN address (send and receive lines).\n"
                        "    \"category\": \"send|receive|generate|immature|orphan|move\", (string) The kind "
                        "of line.\n"
                        "    \"amount\": x.xxx,         (numeric) The amount in TVN; negative for a send.\n"
                        "    \"label\": \"label\",       (string) The address-book label of the address, when "
                        "it has one.\n"
                        "    \"vout\": n,               (numeric) The output index.\n"
                        "    \"fee\": x.xxx,            (numeric) The fee in TVN, negative (send lines).\n") +
            TRANSACTION_KEYS_HELP +
            "    \"abandoned\": xxx,        (bool) Whether the transaction was abandoned (send lines).\n"
            "    \"otheraccount\": \"name\", (string) The other account of a move.\n"
            "  }\n"
            "]\n"
            "\nExamples:\n" +
            HelpExampleCli("listtransactions", "") + HelpExampleCli("listtransactions", "\"*\" 20 100") +
            HelpExampleRpc("listtransactions", "\"*\", 20, 100"));
    }

    // Held to the end: the walk follows pointers into the wallet, and the depths are read from the
    // active chain.
    LOCK2(cs_main, pwallet->cs_wallet);
    std::string strAccount = "*";
    if (request.params.size() > 0) strAccount = request.params[0].get_str();
    int64_t nCount = 10;
    if (request.params.size() > 1) nCount = request.params[1].get_int();
    int64_t nFrom = 0;
    if (request.params.size() > 2) nFrom = request.params[2].get_int();
    const OwnershipFilter filter = ListingFilterFromParam(request, 3);

    // The window arithmetic below relies on both numbers being 0 or more, so negative ones are
    // refused before any line is gathered.
    if (nCount < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Negative count");
    if (nFrom < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Negative from");

    // Newest first; the walk stops once the window is covered.
    UniValue ret(UniValue::VARR);
    // Both come from 32-bit arguments and are added as 64-bit numbers, so even two values of
    // 2147483647 do not overflow.
    const int64_t nWanted = nCount + nFrom;
    for (auto it = pwallet->wtxOrdered.rbegin(); it != pwallet->wtxOrdered.rend(); ++it) {
        // An item carries a transaction, an accounting entry, or null in either place, so each
        // pointer is tested before it is used.
        if (CWalletTx* const pwtx = it->second.first) {
            ListTransactions(pwallet, *pwtx, strAccount, 0, true, ret, filter);
        }
        if (CAccountingEntry* const pacentry = it->second.second) AcentryToJSON(*pacentry, strAccount, ret);
        // Asked after a whole item, so the list may run past the window: with 10 wanted and 9
        // gathered, a transaction with 3 lines makes 12. The cut below drops the surplus.
        if (static_cast<int64_t>(ret.size()) >= nWanted) break;
    }

    const int64_t nLines = static_cast<int64_t>(ret.size());
    // Cuts the window to the lines there are. With 25 lines, a skip of 20 and a count of 10, nFrom
    // stays 20 and nCount becomes 5. A skip of 40 becomes 25, which leaves a count of 0.
    nFrom = std::min(nFrom, nLines);
    nCount = std::min(nCount, nLines - nFrom);
    const std::vector<UniValue>& vLines = ret.getValues();
    UniValue result(UniValue::VARR);
    // Turns the window round, so the answer runs from oldest to newest. In the example i goes from
    // 24 down to 20. The index is signed because an empty window at the start begins at -1, which
    // has to end the loop at once.
    for (int64_t i = nFrom + nCount - 1; i >= nFrom; --i) result.push_back(vLines[static_cast<size_t>(i)]);
    return result;
}

UniValue listsinceblock(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested) {
        throw std::runtime_error(
            std::string("listsinceblock ( \"blockhash\" target_confirmations include_watchonly)\n"
                        "\nGet all transactions in blocks since block [blockhash], or all transactions if "
                        "omitted\n"
                        "\nArguments:\n"
                        "1. \"blockhash\"            (string, optional) The block hash to list transactions "
                        "since; a block off the active chain lists from its fork\n"
                        "2. target_confirmations   (numeric, optional, default=1) Names the block of \"lastblock\": "
                        "the one with this many confirmations\n"
                        "3. include_watchonly      (bool, optional, default=false) Include watch-only addresses\n"
                        "\nResult:\n"
                        "{\n"
                        "  \"transactions\": [\n"
                        "    \"account\": \"accountname\", (string) DEPRECATED. The account of the line.\n"
                        "    \"address\": \"address\",   (string) The TAVRIN address.\n"
                        "    \"category\": \"send|receive|generate|immature|orphan\", (string) The kind of "
                        "line.\n"
                        "    \"amount\": x.xxx,         (numeric) The amount in TVN; negative for a send.\n"
                        "    \"vout\": n,               (numeric) The output index.\n"
                        "    \"fee\": x.xxx,            (numeric) The fee in TVN, negative (send lines).\n") +
            TRANSACTION_KEYS_HELP +
            "    \"abandoned\": xxx,        (bool) Whether the transaction was abandoned (send lines).\n"
            "  ],\n"
            "  \"lastblock\": \"lastblockhash\" (string) The block to ask from next time (all zeros when the "
            "chain is shorter than the target)\n"
            "}\n"
            "\nExamples:\n" +
            HelpExampleCli("listsinceblock", "") +
            HelpExampleCli("listsinceblock",
                           "\"000000000000000bacf66f7497b7dc45ef753ee9a7d38571037cdb1a57f663ad\" 6") +
            HelpExampleRpc("listsinceblock",
                           "\"000000000000000bacf66f7497b7dc45ef753ee9a7d38571037cdb1a57f663ad\", 6"));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    const CBlockIndex* pindex = nullptr;
    // One confirmation is the tip itself, so by default "lastblock" names the newest block.
    int nTargetConfirms = 1;
    OwnershipFilter filter = SPENDABLE;
    if (request.params.size() > 0) {
        uint256 blockId;
        blockId.SetHex(request.params[0].get_str());
        const auto it = mapBlockIndex.find(blockId);
        // A hash that is not known raises no error: pindex stays null and everything is listed,
        // just as without an argument.
        if (it != mapBlockIndex.end()) {
            pindex = it->second;
            // A block off the active chain has no depth to compare with. Its fork point, the last
            // block it shares with that chain, takes its place, so transactions confirmed after
            // the split are listed.
            if (chainActive[pindex->nHeight] != pindex) pindex = chainActive.FindFork(pindex);
        }
    }
    if (request.params.size() > 1) {
        nTargetConfirms = request.params[1].get_int();
        // A target of 0 would name a height above the tip.
        if (nTargetConfirms < 1) throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter");
    }
    if (request.params.size() > 2) filter = ListingFilterFromParam(request, 2);

    // The depth of the given block itself: with the tip at 100 and the block at 90 it is 11. A
    // block in the chain gives at least 1, which leaves -1 free to mean that no block was given.
    const int nDepth = pindex ? 1 + chainActive.Height() - pindex->nHeight : -1;
    UniValue transactions(UniValue::VARR);
    // The lines come in the order of this map, not by time as in listtransactions. It holds no
    // accounting entries, so there are no move lines.
    for (const auto& item : pwallet->mapWallet) {
        const CWalletTx tx = item.second;
        // Strictly less, so the named block's own transactions are left out: in the example depth
        // 11 fails, while block 91 with depth 10 passes. Unconfirmed and conflicted transactions,
        // at 0 or below, pass too.
        if (nDepth == -1 || tx.GetDepthInMainChain() < nDepth) {
            ListTransactions(pwallet, tx, "*", 0, true, transactions, filter);
        }
    }

    // With the tip at 100 and a target of 6 this is 95, the block with 6 confirmations. Passing
    // that hash next time lists blocks 96 and up again, so a transaction keeps showing until it
    // has 6. Computed in 64 bits, so a large target cannot overflow.
    const int64_t nLastHeight = static_cast<int64_t>(chainActive.Height()) + 1 - nTargetConfirms;
    // A target beyond the chain's length gives a negative height, such as -2 for a tip at 3 and a
    // target of 6. It must not be used as an index and leads to the null pointer.
    const CBlockIndex* pblockLast = nLastHeight >= 0 ? chainActive[static_cast<int>(nLastHeight)] : nullptr;
    const uint256 lastblock = pblockLast ? pblockLast->GetBlockHash() : uint256();

    UniValue ret(UniValue::VOBJ);
    ret.pushKV("transactions", transactions);
    ret.pushKV("lastblock", lastblock.GetHex());
    return ret;
}

UniValue gettransaction(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        throw std::runtime_error(
            std::string("gettransaction \"txid\" ( include_watchonly )\n"
                        "\nGet detailed information about in-wallet transaction <txid>\n"
                        "\nArguments:\n"
                        "1. \"txid\"                  (string, required) The transaction id\n"
                        "2. \"include_watchonly\"     (bool, optional, default=false) Whether to include "
                        "watch-only addresses in balance calculation and details[]\n"
                        "\nResult:\n"
                        "{\n"
                        "  \"amount\": x.xxx,         (numeric) The amount in TVN\n"
                        "  \"fee\": x.xxx,            (numeric) The fee in TVN, negative; only for a "
                        "transaction spending wallet coins\n") +
            TRANSACTION_KEYS_HELP +
            "  \"details\": [             (array) The send and receive lines of the transaction\n"
            "    {\n"
            "      \"account\": \"accountname\", (string) DEPRECATED. The account of the line.\n"
            "      \"address\": \"address\",   (string) The TAVRIN address.\n"
            "      \"category\": \"send|receive|generate|immature|orphan\", (string) The kind of line.\n"
            "      \"amount\": x.xxx,         (numeric) The amount in TVN; negative for a send.\n"
            "      \"label\": \"label\",       (string) The address-book label, when there is one.\n"
            "      \"vout\": n,               (numeric) The output index.\n"
            "      \"fee\": x.xxx,            (numeric) The fee in TVN, negative (send lines).\n"
            "      \"abandoned\": xxx         (bool) Whether the transaction was abandoned (send lines).\n"
            "    }\n"
            "  ],\n"
            "  \"hex\": \"data\"            (string) The raw transaction\n"
            "}\n"
            "\nExamples:\n" +
            HelpExampleCli("gettransaction", "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48da\"") +
            HelpExampleCli("gettransaction",
                           "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48da\" true") +
            HelpExampleRpc("gettransaction", "\"1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48da\""));
    }

    // Covers the whole answer, so the amounts, the depth and the detail lines describe the same
    // state of wallet and chain.
    LOCK2(cs_main, pwallet->cs_wallet);
    uint256 hash;
    hash.SetHex(request.params[0].get_str());
    const OwnershipFilter filter = ListingFilterFromParam(request, 1);

    const auto it = pwallet->mapWallet.find(hash);
    if (it == pwallet->mapWallet.end()) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    }
    // A reference into the wallet's map, not a copy, so it may be used only while cs_wallet is
    // held.
    const CWalletTx& wtx = it->second;

    const CAmount nCredit = wtx.GetCredit(filter);
    const CAmount nDebit = wtx.GetDebit(filter);
    // Outputs less inputs, hence negative for a fee paid. Without a debit the wallet spent nothing
    // under this filter, and the fee counts as 0.
    const CAmount nFee = nDebit > 0 ? wtx.tx->GetValueOut() - nDebit : 0;

    UniValue entry(UniValue::VOBJ);
    // Taking off the negative fee leaves it out of the amount. Spending 10 with 7 paid away and
    // 2.9 in change gives a fee of 9.9 - 10 = -0.1, and an amount of 2.9 - 10 + 0.1 = -7. For a
    // plain receipt the amount is the credit.
    entry.pushKV("amount", ValueFromAmount(nCredit - nDebit - nFee));
    // The key is left out for a transaction that spends none of the wallet's coins, so that a
    // missing fee is not mistaken for a fee of 0.
    if (nDebit > 0) entry.pushKV("fee", ValueFromAmount(nFee));
    WalletTxToJSON(wtx, entry);
    UniValue details(UniValue::VARR);
    // Takes all accounts and a minimum depth of 0, and leaves the chain and metadata keys out of
    // the lines, since the entry already has them.
    ListTransactions(pwallet, wtx, "*", 0, false, details, filter);
    // Appended after the metadata keys, whatever their names.
    entry.__pushKV("details", details);
    entry.__pushKV("hex", EncodeHexTx(*wtx.tx, RPCSerializationFlags()));
    return entry;
}
