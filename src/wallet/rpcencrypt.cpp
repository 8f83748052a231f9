// The encryption, passphrase and lock commands: encryptwallet, walletpassphrase,
// walletlock and walletpassphrasechange, and the timed relock.
#include "base/datadir.h"
#include "base/logging.h"
#include "base/secure.h"
#include "base/strformat.h"
#include "base/utiltime.h"
#include "rpc/server.h"
#include "validation/validation.h"
#include "wallet/db.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

/** The longest unlock, in seconds (about three years): now plus any timeout
 *  up to this bound stays far inside 64 bits. */
const int64_t MAX_UNLOCK_SECONDS = 100000000;

/** Locks the wallet and clears its relock time; the timed relock runs it on
 *  the timer service's thread. */
void LockWallet(CWallet* pwallet)
{
    LOCK(pwallet->cs_wallet);
    pwallet->nRelockTime = 0;
    pwallet->Lock();
}

/** How often a relock that finds the wallet busy tries again. */
const std::chrono::milliseconds RELOCK_RETRY_INTERVAL{5};

/** One scheduled relock of a wallet. */
struct PendingRelock {
    /** Set once a later walletpassphrase has put its own relock in its place. */
    std::atomic<bool> fSuperseded{false};
};

std::mutex csPendingRelocks;
/** The latest relock of each wallet, by timer name (under csPendingRelocks). */
std::map<std::string, std::shared_ptr<PendingRelock>> mapPendingRelocks;

/** Makes `relock` the wallet's latest relock; true when it supersedes one. */
bool SupersedeRelock(const std::string& strTimer, const std::shared_ptr<PendingRelock>& relock)
{
    std::lock_guard<std::mutex> lock(csPendingRelocks);
    std::shared_ptr<PendingRelock>& latest = mapPendingRelocks[strTimer];
    const bool fReplaced = latest != nullptr;
    if (latest) latest->fSuperseded = true;
    latest = relock;
    return fReplaced;
}

/** The timed relock. It never blocks on the wallet lock: replacing a timer
 *  whose action is running waits for the action, and walletpassphrase
 *  replaces it while holding the wallet lock. So it tries the lock until it
 *  gets it or a later unlock supersedes it; a superseded relock does nothing,
 *  and the later timeout wins. */
void RelockWhenDue(CWallet* pwallet, const std::shared_ptr<PendingRelock>& relock)
{
    while (!relock->fSuperseded) {
        {
            TRY_LOCK(pwallet->cs_wallet, lockWallet);
            if (lockWallet) {
                if (!relock->fSuperseded) LockWallet(pwallet);
                return;
            }
        }
        std::this_thread::sleep_for(RELOCK_RETRY_INTERVAL);
    }
}

/** The passphrase parameter in locked memory, cut at its first NUL. */
SecureString PassphraseFromValue(const UniValue& value)
{
    const std::string& strValue = value.get_str();
    SecureString strPassphrase;
    strPassphrase.reserve(100);
    strPassphrase.assign(strValue.c_str());
    return strPassphrase;
}

/** The timeout parameter: a JSON integer. A number with a fraction or an
 *  exponent is no integer, whatever value it stands for. */
int64_t TimeoutFromValue(const UniValue& value)
{
    if (value.isNum() && value.getValStr().find_first_of(".eE") != std::string::npos) {
        throw std::runtime_error("JSON value is not an integer as expected");
    }
    return value.get_int64();
}

/** The seconds until the relock: at most MAX_UNLOCK_SECONDS, and 0 (relock at
 *  once) for 0 or below. */
int64_t UnlockSeconds(int64_t nTimeout)
{
    return std::clamp<int64_t>(nTimeout, 0, MAX_UNLOCK_SECONDS);
}

/** The answer to a passphrase change whose write failed (the window says the same). */
const char* const PASSPHRASE_NOT_SAVED =
    "The new passphrase could not be saved (is the disk full?); the old passphrase still applies.";

/** The answer to an encryption whose file could not be rewritten. */
const char* const ENCRYPTION_REWRITE_PENDING =
    "Error: The wallet is now encrypted with this passphrase; keep it, the wallet cannot be opened without it. "
    "But the wallet file could not be rewritten (is the disk full?), so old unencrypted keys may remain in it until "
    "the rewrite succeeds. Free some disk space, then call encryptwallet again with the same passphrase, or restart "
    "the node: the rewrite is tried again at each start. The node keeps running; it stops once the rewrite is done.";

} // namespace

UniValue walletpassphrase(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (pwallet->IsCrypted() && (request.fHelpRequested || request.params.size() != 2)) {
        ThrowHelpWithExamples(
            "walletpassphrase \"passphrase\" timeout\n"
            "\nStores the wallet decryption key in memory for 'timeout' seconds.\n"
            "This is needed prior to performing transactions related to private keys such as sending coins.\n"
            "\nArguments:\n"
            "1. \"passphrase\"     (string, required) The wallet passphrase\n"
            "2. timeout            (numeric, required) The time to keep the decryption key in seconds; at most\n"
            "                      100000000, and 0 or below locks again at once.\n"
            "\nNote:\n"
            "Issuing the walletpassphrase command while the wallet is already unlocked will set a new unlock\n"
            "time that overrides the old one.\n"
            "\nResult:\n"
            "null\n",
            "walletpassphrase", "\"my pass phrase\" 60");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    if (request.fHelpRequested) return true;
    if (!pwallet->IsCrypted()) {
        throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                           "Error: running with an unencrypted wallet, but walletpassphrase was called.");
    }

    const SecureString strWalletPass = PassphraseFromValue(request.params[0]);
    if (strWalletPass.empty()) {
        throw std::runtime_error("walletpassphrase <passphrase> <timeout>\n"
                                 "Stores the wallet decryption key in memory for <timeout> seconds.");
    }
    const bool fWasLocked = pwallet->IsLocked();
    if (!pwallet->Unlock(strWalletPass)) {
        throw JSONRPCError(RPC_WALLET_PASSPHRASE_INCORRECT, "Error: The wallet passphrase entered was incorrect.");
    }
    // From here on a failure must not leave the wallet unlocked without a
    // relock pending: a wallet this call unlocked, or whose pending relock
    // it superseded, is locked again.
    bool fRelockSuperseded = false;
    try {
        // A pool that cannot grow (a full disk) must not keep the wallet locked.
        try {
            pwallet->TopUpKeyPool();
        } catch (const CKeyWriteError& e) {
            LogPrintf("walletpassphrase: the key pool could not be topped up: %s\n", e.what());
        }
        const int64_t nSleepTime = UnlockSeconds(TimeoutFromValue(request.params[1]));
        const std::string strTimer = strprintf("lockwallet(%s)", pwallet->strWalletFile);
        const auto relock = std::make_shared<PendingRelock>();
        fRelockSuperseded = SupersedeRelock(strTimer, relock);
        RPCRunLater(strTimer, [pwallet, relock]() { RelockWhenDue(pwallet, relock); }, nSleepTime);
        pwallet->nRelockTime = GetTime() + nSleepTime;
    } catch (...) {
        if (fWasLocked || fRelockSuperseded) {
            pwallet->nRelockTime = 0;
            pwallet->Lock();
        }
        throw;
    }
    return NullUniValue;
}

UniValue walletpassphrasechange(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (pwallet->IsCrypted() && (request.fHelpRequested || request.params.size() != 2)) {
        ThrowHelpWithExamples("walletpassphrasechange \"oldpassphrase\" \"newpassphrase\"\n"
                              "\nChanges the wallet passphrase from 'oldpassphrase' to 'newpassphrase'.\n"
                              "\nArguments:\n"
                              "1. \"oldpassphrase\"      (string, required) The current passphrase\n"
                              "2. \"newpassphrase\"      (string, required) The new passphrase\n"
                              "\nResult:\n"
                              "null\n",
                              "walletpassphrasechange", "\"old one\" \"new one\"");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    if (request.fHelpRequested) return true;
    if (!pwallet->IsCrypted()) {
        throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                           "Error: running with an unencrypted wallet, but walletpassphrasechange was called.");
    }

    const SecureString strOldWalletPass = PassphraseFromValue(request.params[0]);
    const SecureString strNewWalletPass = PassphraseFromValue(request.params[1]);
    if (strOldWalletPass.empty() || strNewWalletPass.empty()) {
        throw std::runtime_error("walletpassphrasechange <oldpassphrase> <newpassphrase>\n"
                                 "Changes the wallet passphrase from <oldpassphrase> to <newpassphrase>.");
    }
    switch (pwallet->ChangeWalletPassphraseWithResult(strOldWalletPass, strNewWalletPass)) {
    case CWallet::PassphraseChangeResult::CHANGED:
        break;
    case CWallet::PassphraseChangeResult::WRONG_PASSPHRASE:
        throw JSONRPCError(RPC_WALLET_PASSPHRASE_INCORRECT, "Error: The wallet passphrase entered was incorrect.");
    case CWallet::PassphraseChangeResult::NOT_SAVED:
        throw JSONRPCError(RPC_WALLET_ERROR, PASSPHRASE_NOT_SAVED);
    }
    return NullUniValue;
}

UniValue walletlock(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (pwallet->IsCrypted() && (request.fHelpRequested || request.params.size() != 0)) {
        ThrowHelpWithExamples("walletlock\n"
                              "\nRemoves the wallet encryption key from memory, locking the wallet.\n"
                              "After calling this method, you will need to call walletpassphrase again\n"
                              "before being able to call any methods which require the wallet to be unlocked.\n"
                              "\nResult:\n"
                              "null\n",
                              "walletlock", "");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    if (request.fHelpRequested) return true;
    if (!pwallet->IsCrypted()) {
        throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                           "Error: running with an unencrypted wallet, but walletlock was called.");
    }
    pwallet->Lock();
    pwallet->nRelockTime = 0;
    return NullUniValue;
}

UniValue encryptwallet(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    // An encryption whose file could not be rewritten is finished by this
    // command with the same passphrase.
    const auto canRun = [pwallet] { return !pwallet->IsCrypted() || pwallet->IsEncryptionRewritePending(); };
    if (canRun() && (request.fHelpRequested || request.params.size() != 1)) {
        ThrowHelpWithExamples(
            "encryptwallet \"passphrase\"\n"
            "\nEncrypts the wallet with 'passphrase'. This is for first time encryption.\n"
            "After this, any calls that interact with private keys such as sending or signing\n"
            "will require the passphrase to be set prior to making these calls.\n"
            "Use the walletpassphrase call for this, and then walletlock call.\n"
            "If the wallet is already encrypted, use the walletpassphrasechange call.\n"
            "Note that this will shutdown the server.\n"
            "When the wallet was encrypted but its file could not be rewritten, calling this again with the same\n"
            "passphrase rewrites it.\n"
            "\nArguments:\n"
            "1. \"passphrase\"    (string, required) The pass phrase to encrypt the wallet with. It must be at "
            "least 1 character, but should be long.\n"
            "\nResult:\n"
            "\"text\"            (string) What happened, and what to do next\n",
            "encryptwallet", "\"my pass phrase\"");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    if (request.fHelpRequested) return true;
    const char* const pszEncrypted = "Error: running with an encrypted wallet, but encryptwallet was called.";
    const bool fFinishing = pwallet->IsCrypted();
    if (!canRun()) throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE, pszEncrypted);

    const SecureString strWalletPass = PassphraseFromValue(request.params[0]);
    if (strWalletPass.empty()) {
        throw std::runtime_error("encryptwallet <passphrase>\n"
                                 "Encrypts the wallet with <passphrase>.");
    }
    std::string strFailure = "Error: Failed to encrypt the wallet.";
    switch (pwallet->EncryptWalletWithResult(strWalletPass, &strFailure)) {
    case CWallet::EncryptionResult::ENCRYPTED:
        break;
    case CWallet::EncryptionResult::REWRITE_PENDING:
        // The wallet matches its file, so the node runs on: the same call
        // finishes the rewrite once there is room, and then stops it. A log
        // that must stay for another file is no full disk, and is named.
        if (const std::string strLog = bitdb.WhyTheLogStays(); !strLog.empty()) {
            throw JSONRPCError(RPC_WALLET_ERROR,
                               strprintf("Error: The wallet is now encrypted with this passphrase; keep it, the "
                                         "wallet cannot be opened without it. But old unencrypted keys may remain in "
                                         "the wallet's log until it is wiped, and %s. Make that file available and "
                                         "writable, then call encryptwallet again with the same passphrase, or "
                                         "restart the node: the rewrite is tried again at each start. The node keeps "
                                         "running; it stops once the rewrite is done.",
                                         strLog));
        }
        throw JSONRPCError(RPC_WALLET_ERROR, ENCRYPTION_REWRITE_PENDING);
    case CWallet::EncryptionResult::FAILED:
        // Another passphrase for an encryption still to be rewritten.
        if (fFinishing) throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE, pszEncrypted);
        // The wallet's own words where it has them (a full disk).
        throw JSONRPCError(RPC_WALLET_ENCRYPTION_FAILED, strFailure);
    }

    StartShutdown();
    const std::string strLogsAside = KeysMayRemainAside(GetDataDir());
    return "wallet encrypted; TAVRIN server stopping, restart to run with encrypted wallet. The keypool has been "
           "flushed and a new HD seed was generated (if you are using HD). You need to make a new backup." +
           (strLogsAside.empty() ? "" : " " + strLogsAside);
}
