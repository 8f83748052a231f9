// The wallet's maintenance and status commands: resendwallettransactions,
// settxfee, backupwallet, abandontransaction, getunconfirmedbalance,
// getwalletinfo and keypoolrefill.
#include "base/logging.h"
#include "base/utiltime.h"
#include "init/init.h"
#include "net/net.h"
#include "rpc/server.h"
#include "validation/validation.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

/** The largest "keypoolrefill" size: each key costs a derivation and a
 *  record in the wallet file while both locks are held. */
const int64_t MAX_KEYPOOL_REFILL = 100000;

} // namespace

// Asks the wallet to rebroadcast at once and answers with the ids of the transactions it reports.
// It needs a running connection manager, which is checked before any lock is taken.
UniValue resendwallettransactions(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("resendwallettransactions\n"
                              "\nImmediately re-broadcast unconfirmed wallet transactions to all peers.\n"
                              "Intended only for testing; the wallet code periodically re-broadcasts\n"
                              "automatically.\n"
                              "\nResult:\n"
                              "[\"txid\",...]     (array of strings) The ids of the transactions re-broadcast\n",
                              "resendwallettransactions", "");
    }
    // The manager is dereferenced through get() below and handed to the wallet, so a node running
    // without peer-to-peer must be turned away here.
    if (!g_connman) {
        throw JSONRPCError(RPC_CLIENT_P2P_DISABLED, "Error: Peer-to-peer functionality missing or disabled");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    // The cutoff handed over is the present moment. The wallet gets a plain pointer for the call,
    // while g_connman keeps ownership.
    const std::vector<uint256> vTxids = pwallet->ResendWalletTransactionsBefore(GetTime(), g_connman.get());
    UniValue result(UniValue::VARR);
    // When nothing was sent again the loop adds nothing, and the caller gets an empty array, not
    // null.
    for (const uint256& txid : vTxids) result.push_back(txid.GetHex());
    return result;
}

// Replaces payTxFee, a global and not a member of this wallet, and the same value getwalletinfo
// reports as "paytxfee". Nothing here writes the rate to the wallet file.
UniValue settxfee(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        // The code below depends on this call not returning: it reads params[0] without checking
        // the count again.
        ThrowHelpWithExamples("settxfee amount\n"
                              "\nSet the transaction fee per kB. Overwrites the paytxfee parameter.\n"
                              "\nArguments:\n"
                              "1. amount         (numeric or string, required) The transaction fee in TVN/kB; 0 "
                              "lets the fee estimate choose\n"
                              "\nResult:\n"
                              "true|false        (boolean) Returns true if successful\n",
                              "settxfee", "0.00001");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    // Parsed into a local first, so an amount that is rejected with an exception leaves the old
    // rate in force.
    const CAmount nAmount = AmountFromValue(request.params[0]);
    // The second argument is the size in bytes that the amount pays for. With 1000 the rate per kB
    // equals the amount itself: an argument of 0.00001 is stored as 0.00001 TVN/kB.
    payTxFee = CFeeRate(nAmount, 1000);
    return true;
}

// Turns the outcome of BackupWalletWithResult into an RPC answer: null when a copy was made,
// otherwise an error with the reason. Two of the five outcomes also stop the node, because the
// backup completed a pending encryption on its way.
UniValue backupwallet(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("backupwallet \"destination\"\n"
                              "\nSafely copies current wallet file to destination, which can be a directory or a "
                              "path with filename.\n"
                              "\nArguments:\n"
                              "1. \"destination\"   (string, required) The destination directory or file\n"
                              "A destination that is a symbolic link stays one: the backup replaces the file it\n"
                              "leads to. The wallet file, the node's own files and folders, and anything but a\n"
                              "file are refused; the error then says why, as it does for a copy that failed.\n"
                              "While the wallet's encryption is unfinished (its file could not be rewritten), the\n"
                              "backup finishes it first, and the node then stops as encryptwallet said; without\n"
                              "the disk space for that, no backup is made.\n"
                              "\nResult:\n"
                              "null\n",
                              "backupwallet", "\"backup.dat\"");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    const std::string strDest = request.params[0].get_str();
    std::string strReason;
    const CWallet::BackupResult result = pwallet->BackupWalletWithResult(strDest, strReason);
    // One of the two results that pass this test returns null below and the other throws, so the
    // stop is raised ahead of the switch, where neither exit can skip it.
    if (CWallet::IsEncryptionFinishedByBackup(result)) {
        // The rewrite this backup made finished the encryption, whose answer
        // said the node stops then; the request only raises the stop, so the
        // answer below still goes out.
        LogPrintf("backupwallet: the wallet's encryption is finished; the node is stopping\n");
        StartShutdown();
    }
    // There is no default case: FAILED, like a result without a case of its own, ends at the
    // general error after the switch, so nothing unknown is answered as a success.
    switch (result) {
    // Both results mean a complete copy, and the caller sees the same null for either; only the
    // log line above tells that the encryption was finished too.
    case CWallet::BackupResult::COPIED:
    case CWallet::BackupResult::COPIED_ENCRYPTION_FINISHED:
        return NullUniValue;
    // No stop is raised for this one, since the encryption is still pending. strReason is empty at
    // this point, and the note makes its text from the state of the log instead.
    case CWallet::BackupResult::ENCRYPTION_UNFINISHED:
        throw JSONRPCError(RPC_WALLET_ERROR, "Error: " + CWallet::BackupEncryptionNote(result, strReason));
    // The rewrite worked but the copy did not. The node is already stopping, so the message sends
    // the user to a new backup after the restart. The note includes strReason, or a general
    // sentence if that is empty.
    case CWallet::BackupResult::ENCRYPTION_FINISHED_NOT_COPIED:
        throw JSONRPCError(RPC_WALLET_ERROR, "Error: " + CWallet::BackupEncryptionNote(result, strReason) +
                                                 " The node is stopping, as encryptwallet said; make the backup "
                                                 "after the restart.");
    case CWallet::BackupResult::FAILED:
        break;
    }
    // Reached for FAILED, for which BackupEncryptionNote has no text. The wallet fills strReason
    // on each path that gives this result, so it is appended directly.
    throw JSONRPCError(RPC_WALLET_ERROR, "Error: Wallet backup failed! " + strReason);
}

// Marks a wallet transaction as abandoned through AbandonTransaction and turns its three results
// into null or one of two error codes. An id the wallet does not hold is refused before that call.
UniValue abandontransaction(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples(
            "abandontransaction \"txid\"\n"
            "\nMark in-wallet transaction <txid> as abandoned\n"
            "This will mark this transaction and all its in-wallet descendants as abandoned which will allow\n"
            "for their inputs to be respent.  It can be used to replace \"stuck\" or evicted transactions.\n"
            "It only works on transactions which are not included in a block and are not currently in the "
            "mempool.\n"
            "It has no effect on transactions which are already conflicted or abandoned.\n"
            "\nArguments:\n"
            "1. \"txid\"    (string, required) The transaction id\n"
            "\nResult:\n"
            "null\n",
            "abandontransaction", "\"2011a0a32ae8975578d18eca37cbf66737f8823c7597f9a720dfdab7d35c5569\"");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    uint256 hash;
    hash.SetHex(request.params[0].get_str());
    // SetHex above gives no verdict that is looked at, so this lookup is what rejects text that is
    // no known id. It also keeps AbandonTransaction from being asked about a transaction outside
    // mapWallet.
    if (!pwallet->mapWallet.count(hash)) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    }
    // The result is declared inside the switch so that the failing cases can pass it on to
    // AbandonFailureText for their wording.
    switch (const CWallet::AbandonResult result = pwallet->AbandonTransaction(hash)) {
    case CWallet::AbandonResult::ABANDONED:
        break;
    // The transaction itself does not qualify, so the code blames the id given; asking again
    // without a change in its state would not help.
    case CWallet::AbandonResult::NOT_ELIGIBLE:
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, CWallet::AbandonFailureText(result));
    // Here the fault lies with the wallet's storage and not with the request, hence the wallet
    // error code, which lets a client tell the two apart.
    case CWallet::AbandonResult::NOT_WRITTEN:
        throw JSONRPCError(RPC_WALLET_ERROR, "Error: " + CWallet::AbandonFailureText(result));
    }
    return NullUniValue;
}

// Gives the same figure as "unconfirmed_balance" in getwalletinfo, for callers that need only that
// one number.
UniValue getunconfirmedbalance(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getunconfirmedbalance\n"
                              "\nReturns the server's total unconfirmed balance\n"
                              "\nResult:\n"
                              "n    (numeric) The unconfirmed balance in TVN\n",
                              "getunconfirmedbalance", "");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    return ValueFromAmount(pwallet->GetUnconfirmedBalance());
}

// Builds a snapshot of the wallet's state field by field. Two fields appear only for some wallets,
// so a client must test for their presence and not expect a null.
UniValue getwalletinfo(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples(
            "getwalletinfo\n"
            "\nReturns an object containing various wallet state info.\n"
            "\nResult:\n"
            "{\n"
            "  \"walletversion\": xxxxx,       (numeric) the wallet version\n"
            "  \"balance\": xxxxxxx,           (numeric) the total confirmed balance of the wallet in TVN\n"
            "  \"unconfirmed_balance\": xxx,   (numeric) the total unconfirmed balance of the wallet in TVN\n"
            "  \"immature_balance\": xxxxxx,   (numeric) the total immature balance of the wallet in TVN\n"
            "  \"txcount\": xxxxxxx,           (numeric) the total number of transactions in the wallet\n"
            "  \"keypoololdest\": xxxxxx,      (numeric) the timestamp (seconds since Unix epoch) of the oldest "
            "pre-generated key in the key pool\n"
            "  \"keypoolsize\": xxxx,          (numeric) how many new keys are pre-generated\n"
            "  \"unlocked_until\": ttt,        (numeric) the timestamp in seconds since epoch (midnight Jan 1 1970 "
            "GMT) that the wallet is unlocked for transfers, or 0 if the wallet is locked; only for an encrypted "
            "wallet\n"
            "  \"paytxfee\": x.xxxx,           (numeric) the transaction fee configuration, set in TVN/kB\n"
            "  \"hdmasterkeyid\": \"<hash160>\" (string) the Hash160 of the HD master pubkey; only for an HD "
            "wallet\n"
            "}\n",
            "getwalletinfo", "");
    }

    // One hold of both locks covers all the fields, so the balances, the transaction count and the
    // key pool figures describe the same moment.
    LOCK2(cs_main, pwallet->cs_wallet);
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("walletversion", pwallet->GetVersion());
    obj.pushKV("balance", ValueFromAmount(pwallet->GetBalance()));
    obj.pushKV("unconfirmed_balance", ValueFromAmount(pwallet->GetUnconfirmedBalance()));
    obj.pushKV("immature_balance", ValueFromAmount(pwallet->GetImmatureBalance()));
    // The cast gives the JSON value a fixed signed 64-bit type, whatever size_t is on the
    // platform.
    obj.pushKV("txcount", static_cast<int64_t>(pwallet->mapWallet.size()));
    obj.pushKV("keypoololdest", pwallet->GetOldestKeyPoolTime());
    obj.pushKV("keypoolsize", static_cast<int64_t>(pwallet->setKeyPool.size()));
    // Left out for a wallet without encryption. That keeps it apart from an encrypted wallet that
    // is locked, which reports 0.
    if (pwallet->IsCrypted()) obj.pushKV("unlocked_until", pwallet->nRelockTime);
    obj.pushKV("paytxfee", ValueFromAmount(payTxFee.GetFeePerKB()));
    // A null master key id marks a wallet without an HD chain, and the field is then omitted
    // instead of showing a hash of zeros.
    if (!pwallet->hdChain.masterKeyID.IsNull()) obj.pushKV("hdmasterkeyid", pwallet->hdChain.masterKeyID.GetHex());
    return obj;
}

// Tops up the key pool to a requested size, then judges success by counting the pool. The size is
// checked before the lock state, so a bad number is reported even while the wallet is locked.
UniValue keypoolrefill(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() > 1) {
        ThrowHelpWithExamples("keypoolrefill ( newsize )\n"
                              "\nFills the keypool." +
                                  HelpRequiringPassphrase(pwallet) +
                                  "\n"
                                  "\nArguments:\n"
                                  "1. newsize     (numeric, optional, default=100) The new keypool size, 0 to "
                                  "100000\n"
                                  "\nResult:\n"
                                  "null\n",
                              "keypoolrefill", "");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    // Stays 0 when no size is given, so leaving the argument out and passing 0 lead to the same
    // TopUpKeyPool call.
    unsigned int nSize = 0;
    if (request.params.size() > 0) {
        // Read as a signed 64-bit number so that the range test sees what the caller sent.
        // Narrowed first, -1 would become 4294967295, and 4294967297 would become 1 and pass.
        const int64_t nRequested = request.params[0].get_int64();
        if (nRequested < 0 || nRequested > MAX_KEYPOOL_REFILL) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected valid size.");
        }
        // Loses nothing, as the value is now known to lie between 0 and MAX_KEYPOOL_REFILL.
        nSize = static_cast<unsigned int>(nRequested);
    }
    EnsureWalletIsUnlocked(pwallet);
    // The lambda captures by reference, and whatever TopUpKeyPool returns is dropped; the pool's
    // size on the next line decides instead.
    WithNewKeyWrites([&] { pwallet->TopUpKeyPool(nSize); });
    // A minimum, not an exact match: after a request for 250, a pool of 249 keys is an error,
    // while one that already held 400 passes.
    if (pwallet->setKeyPool.size() < nSize) throw JSONRPCError(RPC_WALLET_ERROR, "Error refreshing keypool.");
    return NullUniValue;
}
