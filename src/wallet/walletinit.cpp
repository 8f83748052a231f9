// The wallet's side of node start-up: its option help, the checks of its
// options, creating or loading the one wallet from its file, and the tasks
// that start once the node runs.
#include "wallet/wallet.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/logging.h"
#include "base/scheduler.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/utilmoneystr.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "net/net.h"
#include "validation/chain.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "validation/validationinterface.h"
#include "wallet/walletdb.h"

#include <stdexcept>

namespace {

/** A fee rate above this per 1000 bytes draws a warning. */
const CAmount HIGH_TX_FEE_PER_KB = 1000000;
/** A maximum fee above this draws a warning. */
const CAmount HIGH_MAX_TX_FEE = 100000000;

} // namespace

// Shared by every CWallet in the process, so the periodic task is scheduled once however many
// wallets reach postInitProcess.
std::atomic<bool> CWallet::fFlushScheduled(false);

// Builds one string group by group, in display order. The defaults come from the constants the
// code itself falls back on, so a changed constant shows here without a second edit; -paytxfee is
// the exception.
std::string CWallet::GetWalletHelpString(bool showDebug)
{
    std::string strUsage = HelpMessageGroup(_("Wallet options:"));
    strUsage += HelpMessageOpt("-disablewallet", _("Do not load the wallet and disable wallet RPC calls"));
    // The translation is looked up for the fixed format text and the default is filled in
    // afterwards. Formatting first would give the lookup a text that changes with the value.
    strUsage += HelpMessageOpt("-keypool=<n>", strprintf(_("Set key pool size to <n> (default: %u)"), DEFAULT_KEYPOOL_SIZE));
    strUsage += HelpMessageOpt(
        "-fallbackfee=<amt>",
        strprintf(_("A fee rate (in %s/kB) that will be used when fee estimation has insufficient data (default: %s)"),
                  CURRENCY_UNIT, FormatMoney(DEFAULT_FALLBACK_FEE)));
    strUsage += HelpMessageOpt(
        "-mintxfee=<amt>",
        strprintf(_("Fees (in %s/kB) smaller than this are considered zero fee for transaction creation (default: %s)"),
                  CURRENCY_UNIT, FormatMoney(DEFAULT_TRANSACTION_MINFEE)));
    // The default shown is the current value of the payTxFee global, not a constant. Once
    // ParameterInteraction has applied a configured -paytxfee, this text would show that rate
    // instead.
    strUsage += HelpMessageOpt("-paytxfee=<amt>",
                               strprintf(_("Fee (in %s/kB) to add to transactions you send (default: %s)"),
                                         CURRENCY_UNIT, FormatMoney(payTxFee.GetFeePerKB())));
    strUsage += HelpMessageOpt("-rescan", _("Rescan the block chain for missing wallet transactions on startup"));
    strUsage += HelpMessageOpt("-salvagewallet", _("Attempt to recover private keys from a corrupt wallet on startup"));
    strUsage += HelpMessageOpt("-spendzeroconfchange",
                               strprintf(_("Spend unconfirmed change when sending transactions (default: %u)"),
                                         DEFAULT_SPEND_ZEROCONF_CHANGE));
    strUsage += HelpMessageOpt("-txconfirmtarget=<n>",
                               strprintf(_("If paytxfee is not set, include enough fee so transactions begin "
                                           "confirmation on average within n blocks (default: %u)"),
                                         DEFAULT_TX_CONFIRM_TARGET));
    strUsage += HelpMessageOpt("-usehd", _("Use hierarchical deterministic key generation (HD) after BIP32. Only has "
                                           "effect during wallet creation/first start") +
                                             " " + strprintf(_("(default: %u)"), DEFAULT_USE_HD_WALLET));
    strUsage += HelpMessageOpt("-walletrbf", strprintf(_("Send transactions with full-RBF opt-in enabled (default: %u)"),
                                                       DEFAULT_WALLET_RBF));
    strUsage += HelpMessageOpt("-upgradewallet", _("Upgrade wallet to latest format on startup"));
    strUsage += HelpMessageOpt("-wallet=<file>", _("Specify wallet file (within data directory)") + " " +
                                                     strprintf(_("(default: %s)"), DEFAULT_WALLET_DAT));
    strUsage += HelpMessageOpt("-walletbroadcast", _("Make the wallet broadcast transactions") + " " +
                                                       strprintf(_("(default: %u)"), DEFAULT_WALLETBROADCAST));
    // This text does not pass through strprintf, so its %s reaches the user literally, as the
    // placeholder to write in the command.
    strUsage += HelpMessageOpt("-walletnotify=<cmd>",
                               _("Execute command when a wallet transaction changes (%s in cmd is replaced by TxID)"));
    strUsage += HelpMessageOpt("-zapwallettxes=<mode>",
                               _("Delete all wallet transactions and only recover those parts of the blockchain "
                                 "through -rescan on startup") +
                                   " " +
                                   _("(1 = keep tx meta data e.g. account owner and payment request information, 2 "
                                     "= drop tx meta data)"));

    if (showDebug) {
        strUsage += HelpMessageGroup(_("Wallet debugging/testing options:"));
        strUsage += HelpMessageOpt("-dblogsize=<n>",
                                   strprintf("Flush wallet database activity from memory to disk log every <n> "
                                             "megabytes (default: %u)",
                                             DEFAULT_WALLET_DBLOGSIZE));
        strUsage += HelpMessageOpt(
            "-flushwallet", strprintf("Run a thread to flush wallet periodically (default: %u)", DEFAULT_FLUSHWALLET));
        strUsage += HelpMessageOpt(
            "-privdb", strprintf("Sets the DB_PRIVATE flag in the wallet db environment (default: %u)",
                                 DEFAULT_WALLET_PRIVDB));
        strUsage += HelpMessageOpt(
            "-walletrejectlongchains",
            strprintf(_("Wallet will not create transactions that violate mempool chain limits (default: %u)"),
                      DEFAULT_WALLET_REJECT_LONG_CHAINS));
    }
    return strUsage;
}

// Works in a fixed order: options that imply others are settled first, then forbidden combinations
// are refused, then the fee options are parsed into the static and global fee settings. Each
// setting is stored as soon as it is read, so a refusal further down leaves the earlier ones
// already changed. Warnings never stop the start; only the InitError paths end the method early.
bool CWallet::ParameterInteraction()
{
    // With the wallet disabled none of the checks below apply, so a bad wallet option does not
    // stop such a node. InitLoadWallet makes the same test and must agree with this one.
    if (GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) return true;

    // SoftSetBoolArg changes an option only if the user has not set it, and tells whether it did.
    // An explicit -walletbroadcast=1 therefore wins over -blocksonly, and nothing is logged.
    if (GetBoolArg("-blocksonly", DEFAULT_BLOCKSONLY) && SoftSetBoolArg("-walletbroadcast", false)) {
        LogPrintf("%s: parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0\n", __func__);
    }
    // The implied -rescan is read again in CreateWalletFromFile, where it makes the scan start at
    // the genesis block instead of the recorded best block.
    if (GetBoolArg("-salvagewallet", false) && SoftSetBoolArg("-rescan", true)) {
        LogPrintf("%s: parameter interaction: -salvagewallet=1 -> setting -rescan=1\n", __func__);
    }
    // Modes 1 and 2 both count as true here. The rescan is what brings the removed transactions
    // back from the chain.
    if (GetBoolArg("-zapwallettxes", false) && SoftSetBoolArg("-rescan", true)) {
        LogPrintf("%s: parameter interaction: -zapwallettxes=<mode> -> setting -rescan=1\n", __func__);
    }
    // Reached only with the wallet enabled, so -sysperms stays usable together with
    // -disablewallet.
    if (GetBoolArg("-sysperms", false)) {
        return InitError("-sysperms is not allowed in combination with enabled wallet functionality");
    }
    // Must come after the soft-set options above, so that an implied rescan is caught too:
    // -prune=550 with -zapwallettxes=1 has turned -rescan on by now and is refused here. With an
    // explicit -rescan=0 the same pair passes this test, and the pruned-data check in
    // CreateWalletFromFile decides.
    if (GetArg("-prune", 0) && GetBoolArg("-rescan", false)) {
        return InitError(_("Rescans are not possible in pruned mode. You will need to use -reindex which will "
                           "download the whole blockchain again."));
    }

    // The comparison is strict: a rate of exactly 1000000 per 1000 bytes draws no warning, 1000001
    // does.
    if (minRelayTxFee.GetFeePerKB() > HIGH_TX_FEE_PER_KB) {
        InitWarning(AmountHighWarn("-minrelaytxfee") + " " +
                    _("The wallet will avoid paying less than the minimum relay fee."));
    }
    if (IsArgSet("-mintxfee")) {
        const std::string strValue = GetArg("-mintxfee", "");
        CAmount n = 0;
        // Zero is refused along with text that cannot be parsed, whereas -fallbackfee below
        // accepts zero.
        if (!ParseMoney(strValue, n) || n == 0) return InitError(AmountErrMsg("mintxfee", strValue));
        if (n > HIGH_TX_FEE_PER_KB) {
            InitWarning(AmountHighWarn("-mintxfee") + " " +
                        _("This is the minimum transaction fee you pay on every transaction."));
        }
        CWallet::minTxFee = CFeeRate(n);
    }
    if (IsArgSet("-fallbackfee")) {
        const std::string strValue = GetArg("-fallbackfee", "");
        CAmount nFeePerK = 0;
        if (!ParseMoney(strValue, nFeePerK)) {
            return InitError(strprintf(_("Invalid amount for -fallbackfee=<amount>: '%s'"), strValue));
        }
        if (nFeePerK > HIGH_TX_FEE_PER_KB) {
            InitWarning(AmountHighWarn("-fallbackfee") + " " +
                        _("This is the transaction fee you may pay when fee estimates are not available."));
        }
        // Stored without a comparison with the relay minimum, unlike -paytxfee and -maxtxfee.
        CWallet::fallbackFee = CFeeRate(nFeePerK);
    }
    if (IsArgSet("-paytxfee")) {
        const std::string strValue = GetArg("-paytxfee", "");
        CAmount nFeePerK = 0;
        if (!ParseMoney(strValue, nFeePerK)) return InitError(AmountErrMsg("paytxfee", strValue));
        if (nFeePerK > HIGH_TX_FEE_PER_KB) {
            InitWarning(AmountHighWarn("-paytxfee") + " " +
                        _("This is the transaction fee you will pay if you send a transaction."));
        }
        // The second argument is a size in bytes: an amount paid for 1000 bytes is already the
        // rate per kB, so the number is kept unscaled.
        payTxFee = CFeeRate(nFeePerK, 1000);
        // An explicit -paytxfee=0 is refused here whenever the relay minimum is above zero. To
        // have no fixed fee, the option must be left out.
        if (payTxFee < minRelayTxFee) {
            return InitError(strprintf(_("Invalid amount for -paytxfee=<amount>: '%s' (must be at least %s)"),
                                       strValue, minRelayTxFee.ToString()));
        }
    }
    if (IsArgSet("-maxtxfee")) {
        const std::string strValue = GetArg("-maxtxfee", "");
        CAmount nMaxFee = 0;
        if (!ParseMoney(strValue, nMaxFee)) return InitError(AmountErrMsg("maxtxfee", strValue));
        // This option limits the whole fee of one transaction, not a rate, hence its own and
        // higher warning threshold.
        if (nMaxFee > HIGH_MAX_TX_FEE) {
            InitWarning(_("-maxtxfee is set very high! Fees this large could be paid on a single transaction."));
        }
        maxTxFee = nMaxFee;
        // The absolute limit is read as the fee of a 1000-byte transaction, which must at least
        // reach the relay minimum. With a minimum of 1000 per kB, a limit of 999 gives the rate
        // 999 and is refused, while 1000 passes.
        if (CFeeRate(maxTxFee, 1000) < minRelayTxFee) {
            return InitError(strprintf(_("Invalid amount for -maxtxfee=<amount>: '%s' (must be at least the minrelay "
                                         "fee of %s to prevent stuck transactions)"),
                                       strValue, minRelayTxFee.ToString()));
        }
    }
    // These three are set last, so they keep their earlier values if an option above was refused
    // or the wallet is disabled.
    nTxConfirmTarget = static_cast<unsigned int>(GetArg("-txconfirmtarget", DEFAULT_TX_CONFIRM_TARGET));
    bSpendZeroConfChange = GetBoolArg("-spendzeroconfchange", DEFAULT_SPEND_ZEROCONF_CHANGE);
    fWalletRbf = GetBoolArg("-walletrbf", DEFAULT_WALLET_RBF);
    return true;
}

// Finishes a zap: copies the metadata of the set-aside transactions onto those the rescan found
// again, writes them, then erases the set-aside copies. With fDrop the copying is skipped and the
// copies are just erased. The caller must run it only once the history is back, because a
// transaction still absent from mapWallet loses its metadata in the erase.
void CWallet::RestoreZappedMetadata(CWallet& wallet, bool fDrop)
{
    CWalletDB walletdb(wallet.strWalletFile);
    std::vector<CWalletTx> vZapped;
    if (!walletdb.FindZappedTx(vZapped)) {
        LogPrintf("The zapped transactions could not be read: their metadata is lost\n");
        return;
    }
    // The usual case, with no zap pending: the file is not written to.
    if (vZapped.empty()) return;
    // Starts as true so that the fDrop case, which writes no records, goes on to the erase.
    bool fWritten = true;
    if (!fDrop) {
        // Held over the whole loop, since the pointer into mapWallet is used after the lookup and
        // the entry is changed in place.
        LOCK(wallet.cs_wallet);
        for (const CWalletTx& wtxOld : vZapped) {
            const auto mi = wallet.mapWallet.find(wtxOld.GetHash());
            // A transaction the chain did not give back is skipped without counting as a failure,
            // so its copy is erased with the others.
            if (mi == wallet.mapWallet.end()) continue;
            // The copies outlive a restore whose erase failed: a record
            // restored before and changed since keeps its changes.
            CWalletTx* copyTo = &mi->second;
            copyTo->TakeZappedMetadata(wtxOld);
            // The first failed write ends the loop. Entries handled so far keep their metadata in
            // memory, and the copies in the file stay for another try.
            if (!walletdb.WriteTx(*copyTo)) {
                fWritten = false;
                break;
            }
        }
    }
    // Kept until every restored record is written: the next completed
    // rescan tries again.
    if (!fWritten) {
        // Only a warning: the method returns nothing, and the caller goes on to start the wallet.
        InitWarning(strprintf(_("Error reading %s! All keys read correctly, but transaction data or address book "
                                "entries might be missing or incorrect."),
                              wallet.strWalletFile));
        return;
    }
    if (!walletdb.EraseZappedTx()) LogPrintf("The zapped transactions could not be erased; the next rescan restores them again\n");
}

// The stages depend on each other: zap the file, load it, settle its version, set up keys on a
// first run, rescan, restore zapped metadata, then subscribe to validation events. Returns a
// wallet the caller owns, or null after showing an error; it can also throw, which InitLoadWallet
// catches. Until the end a unique_ptr holds the wallet, so each early exit frees it.
CWallet* CWallet::CreateWalletFromFile(const std::string& walletFile)
{
    // Two flags carry the mode. With -zapwallettxes=2 both are true: ZapWalletTx gets false as its
    // second argument and RestoreZappedMetadata later gets fDrop as true. With mode 1 only fZap is
    // true and both arguments are reversed.
    const bool fZap = GetBoolArg("-zapwallettxes", false);
    // Mode 1 (or any but 2) keeps the zapped transactions in the file until
    // a completed rescan has given those found again their metadata back.
    const bool fZapMetadata = fZap && GetArg("-zapwallettxes", "1") == "2";

    if (fZap) {
        uiInterface.InitMessage(_("Zapping all transactions from wallet..."));
        std::vector<CWalletTx> vWtx;
        // A separate, short-lived wallet does the zap and is destroyed at the end of this block,
        // so the real wallet below loads a file whose transactions are already gone. The metadata
        // comes back through the file, not through vWtx.
        std::unique_ptr<CWallet> tempWallet(new CWallet(walletFile));
        const WalletLoadResult nZapRet = tempWallet->ZapWalletTx(vWtx, !fZapMetadata);
        // Kept apart from the other failures because here the user's file is unchanged and a
        // restart can succeed; the next test reports any other result as corruption.
        if (nZapRet == LOAD_FAILED) {
            InitError(strprintf(_("Error loading %s: the wallet file could not be written, so no transaction was "
                                  "removed and the file is unchanged. Free some disk space, then restart."),
                                walletFile));
            return nullptr;
        }
        if (nZapRet != LOAD_OK) {
            InitError(strprintf(_("Error loading %s: Wallet corrupted"), walletFile));
            return nullptr;
        }
    }

    uiInterface.InitMessage(_("Loading wallet..."));
    const int64_t nStart = GetTimeMillis();
    // LoadWallet reports through this flag whether the file is new. It then decides the default
    // for the upgrade and whether keys are set up below.
    bool fFirstRun = true;
    std::unique_ptr<CWallet> walletInstance(new CWallet(walletFile));
    const WalletLoadResult nLoadWalletRet = walletInstance->LoadWallet(fFirstRun);
    // Of the results other than LOAD_OK, only LOAD_NONCRITICAL_ERROR lets the start go on, because
    // the keys were read. A result not named here, such as LOAD_FAILED, ends in the last branch.
    if (nLoadWalletRet != LOAD_OK) {
        if (nLoadWalletRet == LOAD_CORRUPT) {
            InitError(strprintf(_("Error loading %s: Wallet corrupted"), walletFile));
            return nullptr;
        } else if (nLoadWalletRet == LOAD_NONCRITICAL_ERROR) {
            InitWarning(strprintf(_("Error reading %s! All keys read correctly, but transaction data or address "
                                    "book entries might be missing or incorrect."),
                                  walletFile));
        } else if (nLoadWalletRet == LOAD_TOO_NEW) {
            InitError(strprintf(_("Error loading %s: Wallet requires newer version of %s"), walletFile,
                                _("TAVRIN Core")));
            return nullptr;
        } else if (nLoadWalletRet == LOAD_NEED_REWRITE) {
            InitError(strprintf(_("Wallet needed to be rewritten: restart %s to complete"), _("TAVRIN Core")));
            return nullptr;
        } else {
            InitError(strprintf(_("Error loading %s"), walletFile));
            return nullptr;
        }
    }

    // A file with keys (a salvaged one, say) may have history in the chain:
    // its first run records the tip only after a rescan.
    const bool fRescanDue = GetBoolArg("-rescan", false) || walletInstance->nTimeFirstKey != 0;

    // The default is fFirstRun, so a new wallet takes this path without the option and gets the
    // latest format.
    if (GetBoolArg("-upgradewallet", fFirstRun)) {
        int nMaxVersion = static_cast<int>(GetArg("-upgradewallet", 0));
        // Zero means no particular version was asked for: the minimum is raised to FEATURE_LATEST
        // at once and the ceiling becomes CLIENT_VERSION. Any other number only sets the ceiling
        // and leaves the minimum alone.
        if (nMaxVersion == 0) {
            LogPrintf("Performing wallet upgrade to %i\n", FEATURE_LATEST);
            nMaxVersion = CLIENT_VERSION;
            walletInstance->SetMinVersion(FEATURE_LATEST);
        } else {
            LogPrintf("Allowing wallet upgrade up to %i\n", nMaxVersion);
        }
        // The ceiling may not fall below the version the wallet already has: a wallet at 60000
        // refuses -upgradewallet=50000.
        if (nMaxVersion < walletInstance->GetVersion()) {
            InitError(_("Cannot downgrade wallet"));
            return nullptr;
        }
        walletInstance->SetMaxVersion(nMaxVersion);
    }

    if (fFirstRun) {
        // The master key is set before the first key is taken from the pool below, so HD is
        // already on when that key is requested. A file that already has HD keeps its master key.
        if (GetBoolArg("-usehd", DEFAULT_USE_HD_WALLET) && !walletInstance->IsHDEnabled()) {
            const CPubKey masterPubKey = walletInstance->GenerateNewHDMasterKey();
            if (!walletInstance->SetHDMasterKey(masterPubKey)) {
                // Thrown rather than shown here: InitLoadWallet catches it and turns it into a
                // refused start, and the unique_ptr frees the wallet on the way.
                throw std::runtime_error(std::string(__func__) + ": Storing master key failed");
            }
        }
        CPubKey newDefaultKey;
        // If no key can be had, the start goes on without a default key or its address book entry.
        // Failing to write the entry, however, ends the start.
        if (walletInstance->GetKeyFromPool(newDefaultKey)) {
            walletInstance->SetDefaultKey(newDefaultKey);
            if (!walletInstance->SetAddressBook(walletInstance->vchDefaultKey.GetID(), "", "receive")) {
                InitError(_("Cannot write default address") += "\n");
                return nullptr;
            }
        }
        // A wallet without keys has nothing to find in old blocks. Recording the tip now makes the
        // lookup below return it, so the rescan is skipped. When a rescan is due nothing is
        // recorded yet, and the scan is not cut short.
        if (!fRescanDue) walletInstance->SetBestChain(chainActive.GetLocator());
    } else if (IsArgSet("-usehd")) {
        // On an existing wallet -usehd can only confirm what the file already is; either mismatch
        // is refused, since the choice is made at creation.
        const bool useHD = GetBoolArg("-usehd", DEFAULT_USE_HD_WALLET);
        if (walletInstance->IsHDEnabled() && !useHD) {
            InitError(strprintf(_("Error loading %s: You can't disable HD on a already existing HD wallet"),
                                walletFile));
            return nullptr;
        }
        if (!walletInstance->IsHDEnabled() && useHD) {
            InitError(strprintf(_("Error loading %s: You can't enable HD on a already existing non-HD wallet"),
                                walletFile));
            return nullptr;
        }
    }

    // The time covers loading, the version change and first-run key setup, but not the zap, which
    // ran before nStart was taken.
    LogPrintf(" wallet      %15dms\n", GetTimeMillis() - nStart);

    CBlockIndex* pindexRescan = nullptr;
    {
        LOCK(cs_main);
        // Scanning from genesis is the fallback, kept when -rescan is set or no best block can be
        // read from the file.
        pindexRescan = chainActive.Genesis();
        if (!GetBoolArg("-rescan", false)) {
            CWalletDB walletdb(walletFile);
            CBlockLocator locator;
            // Gives the last block the recorded chain shares with the active one. If the wallet
            // stopped at height 1200 on a branch that left the active chain after 1195, the scan
            // starts from 1195.
            if (walletdb.ReadBestBlock(locator)) pindexRescan = FindForkInGlobalIndex(chainActive, locator);
        }
    }

    CBlockIndex* pindexTip = nullptr;
    {
        LOCK(cs_main);
        pindexTip = chainActive.Tip();
    }
    // No scan is needed when the wallet is already at the tip, and none is possible while the
    // chain has no tip.
    if (pindexTip && pindexTip != pindexRescan) {
        if (fPruneMode) {
            LOCK(cs_main);
            CBlockIndex* block = pindexTip;
            // Walks back from the tip as long as the previous block still has its data, stopping
            // early at the block the scan needs. With the tip at 1000 and data kept from 700 on, a
            // scan from 800 stops at 800 and is allowed; one from 650 stops at 700, differs, and
            // is refused.
            while (block && block->pprev && (block->pprev->nStatus & BLOCK_HAVE_DATA) && block->pprev->nTx > 0 &&
                   pindexRescan != block) {
                block = block->pprev;
            }
            if (pindexRescan != block) {
                InitError(_("Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex "
                            "(download the whole blockchain again in case of pruned node)"));
                return nullptr;
            }
        }

        uiInterface.InitMessage(_("Rescanning..."));
        const int nStartHeight = pindexRescan ? pindexRescan->nHeight : 0;
        LogPrintf("Rescanning last %i blocks (from block %i)...\n", pindexTip->nHeight - nStartHeight, nStartHeight);
        const int64_t nScanStart = GetTimeMillis();
        // The outcome is not judged here: whether everything found was also stored is read from
        // hashFirstUnstoredTx further down.
        walletInstance->ScanForWalletTransactions(pindexRescan, true);
        LogPrintf(" rescan      %15dms\n", GetTimeMillis() - nScanStart);
        {
            LOCK(cs_main);
            // Recorded only after the scan. A start interrupted midway leaves the older best block
            // in the file, so the next one covers the same blocks again instead of missing them.
            walletInstance->SetBestChain(chainActive.GetLocator());
        }
        CWalletDB::IncrementUpdateCounter();
    }

    // A zap is complete once the history is back: after a rescan that stored
    // everything it found, or when the recorded best block says so.
    bool fScanStored;
    {
        // The lock covers just this read and is released before RestoreZappedMetadata, which takes
        // cs_wallet itself.
        LOCK(walletInstance->cs_wallet);
        fScanStored = walletInstance->hashFirstUnstoredTx.IsNull();
    }
    // Runs on every start, not only after a zap, so copies left by an earlier start whose scan or
    // writes did not complete are still handled. Without -zapwallettxes=2 the flag is false and
    // the metadata is restored, not dropped.
    if (fScanStored) RestoreZappedMetadata(*walletInstance, fZapMetadata);
    // Must read the option after ParameterInteraction, which may have turned it off for
    // -blocksonly.
    walletInstance->SetBroadcastTransactions(GetBoolArg("-walletbroadcast", DEFAULT_WALLETBROADCAST));

    {
        LOCK(walletInstance->cs_wallet);
        LogPrintf("setKeyPool.size() = %u\n", walletInstance->setKeyPool.size());
        LogPrintf("mapWallet.size() = %u\n", walletInstance->mapWallet.size());
        LogPrintf("mapAddressBook.size() = %u\n", walletInstance->mapAddressBook.size());
    }

    // Subscribed only once nothing can fail any more, so that a refused
    // wallet is never left registered.
    RegisterValidationInterface(walletInstance.get());
    // From here the unique_ptr no longer frees the wallet; InitLoadWallet keeps the pointer in
    // pwalletMain.
    return walletInstance.release();
}

// Sets pwalletMain only when the load has fully succeeded. True does not mean there is a wallet:
// with -disablewallet it also returns true but leaves pwalletMain null, so users of the pointer
// must test it.
bool CWallet::InitLoadWallet()
{
    if (GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) {
        pwalletMain = nullptr;
        LogPrintf("Wallet disabled!\n");
        return true;
    }

    // A refused load leaves no log the start made behind; one it found stays.
    const auto refuse = [](const std::string& strError) {
        bitdb.CloseAfterRefusedStart();
        return strError.empty() ? false : InitError(strError);
    };
    const std::string walletFile = GetArg("-wallet", DEFAULT_WALLET_DAT);
    // Both separators are refused on every platform, so a name such as sub/wallet.dat fails even
    // where the directory exists.
    if (walletFile.find_first_of("/\\") != std::string::npos) {
        return refuse(_("-wallet parameter must only specify a filename (not a path)"));
    }
    // The cleaned name serves only for comparison. A name with a character outside the allowed set
    // is refused, not silently changed, which could open a different file than the one asked for.
    if (SanitizeString(walletFile, CHARSET_FILE_NAME) != walletFile) {
        return refuse(_("Invalid characters in -wallet filename"));
    }

    CWallet* pwallet = nullptr;
    // The load can end in two ways besides success: a null result, whose message has been shown
    // already, or an exception, whose text is shown here. Both go through refuse so that the
    // database environment is closed.
    try {
        pwallet = CreateWalletFromFile(walletFile);
    } catch (const std::exception& e) {
        // A file the database refuses to open (one newer than its log, say)
        // ends the start as any other error of the load.
        LogPrintf("%s: %s\n", __func__, e.what());
        return refuse(strprintf(_("Error loading %s: %s"), walletFile, e.what()));
    }
    // The load told its own error.
    if (!pwallet) return refuse("");
    pwalletMain = pwallet;
    return true;
}

// Needs a loaded wallet, so it belongs after an InitLoadWallet that set pwalletMain. The first
// step is done for each wallet, the second once per process.
void CWallet::postInitProcess(CScheduler& scheduler)
{
    ReacceptWalletTransactions();
    // exchange sets the flag and returns its old value in one atomic step: the first caller gets
    // false and schedules the task, later ones get true and do not. A separate test and set could
    // let two callers both schedule it.
    if (!CWallet::fFlushScheduled.exchange(true)) scheduler.scheduleEvery(MaybeCompactWalletDB, 500);
}
