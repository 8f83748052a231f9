/*
 * Connects the wallet to the Qt pages. Changes travel one way: the wallet's signals arrive on
 * other threads, are posted as queued calls to the model's slots, and a timer turns them and new
 * blocks into balance signals. Requests travel the other way, mostly as thin calls that take
 * cs_main before cs_wallet where both are needed. A payment runs in two steps on one
 * WalletModelTransaction: prepareTransaction() checks the recipients and builds it, then
 * sendCoins() commits it and files the addresses. An action that needs private keys first calls
 * requestUnlock() and holds the returned context until it is done.
 */
#include "walletmodel.h"

#include "addresstablemodel.h"
#include "paymentserver.h"
#include "recentrequeststablemodel.h"
#include "transactiontablemodel.h"
#include "walletmodeltransaction.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/sync.h"
#include "base/version.h"
#include "init/init.h"
#include "mempool/policy.h"
#include "script/base58.h"
#include "script/standard.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QFile>
#include <QSet>
#include <QTimer>

#include <cstdint>

/** Interval of the balance poll. */
static const int BALANCE_POLL_INTERVAL_MS = 250;

// The wallet pointer is used at once, so it must not be null, and it has to outlive the model. The
// three table models and the timer are children of this object and are deleted with it. The cached
// balances and height start at zero, so the first poll that finds a chain height above zero
// compares the balances.
WalletModel::WalletModel(const PlatformStyle* platformStyle, CWallet* _wallet, OptionsModel* _optionsModel,
                         QObject* parent)
    : QObject(parent), wallet(_wallet), fHaveWatchOnly(false), fForceCheckBalanceChanged(false),
      optionsModel(_optionsModel), addressTableModel(nullptr), transactionTableModel(nullptr),
      recentRequestsTableModel(nullptr), cachedBalance(0), cachedUnconfirmedBalance(0), cachedImmatureBalance(0),
      cachedWatchOnlyBalance(0), cachedWatchUnconfBalance(0), cachedWatchImmatureBalance(0),
      cachedEncryptionStatus(Unencrypted), cachedNumBlocks(0), pollTimer(nullptr)
{
    fHaveWatchOnly = wallet->HaveWatchOnly();

    addressTableModel = new AddressTableModel(wallet, this);
    transactionTableModel = new TransactionTableModel(platformStyle, wallet, this);
    recentRequestsTableModel = new RecentRequestsTableModel(wallet, this);

    // The balances follow the chain tip and the wallet's transactions.
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &WalletModel::pollBalanceChanged);
    pollTimer->start(BALANCE_POLL_INTERVAL_MS);

    subscribeToCoreSignals();
}

// The handlers hold a bare pointer to this model, so they are taken off the wallet before the
// model goes away.
WalletModel::~WalletModel()
{
    unsubscribeFromCoreSignals();
}

// With coin control the balance is the sum of the outputs AvailableCoins() lists for it, counting
// only those marked fCanSpend: of two outputs worth 5 and 3, where the second cannot be spent, 5
// is returned. Without it the wallet's own total is used.
CAmount WalletModel::getBalance(const CCoinControl* coinControl) const
{
    if (coinControl) {
        CAmount nBalance = 0;
        std::vector<COutput> vCoins;
        wallet->AvailableCoins(vCoins, true, coinControl);
        for (const COutput& out : vCoins)
            if (out.fCanSpend) nBalance += out.pwtx->tx->vout[out.nOutIndex].nValue;
        return nBalance;
    }
    return wallet->GetBalance();
}

CAmount WalletModel::getUnconfirmedBalance() const
{
    return wallet->GetUnconfirmedBalance();
}

CAmount WalletModel::getImmatureBalance() const
{
    return wallet->GetImmatureBalance();
}

// Answers from the copy kept by updateWatchOnlyFlag(), without asking the wallet.
bool WalletModel::haveWatchOnly() const
{
    return fHaveWatchOnly;
}

CAmount WalletModel::getWatchBalance() const
{
    return wallet->GetWatchOnlyBalance();
}

CAmount WalletModel::getWatchUnconfirmedBalance() const
{
    return wallet->GetUnconfirmedWatchOnlyBalance();
}

CAmount WalletModel::getWatchImmatureBalance() const
{
    return wallet->GetImmatureWatchOnlyBalance();
}

void WalletModel::updateStatus()
{
    const EncryptionState newEncryptionStatus = getEncryptionStatus();
    if (cachedEncryptionStatus != newEncryptionStatus) Q_EMIT encryptionStatusChanged(newEncryptionStatus);
}

// Runs on each timer tick. When either lock is busy the function returns before the flag or the
// height is touched, so a pending change is not lost but picked up by a later tick.
void WalletModel::pollBalanceChanged()
{
    // Never wait for the node: a busy lock skips this tick.
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain) return;
    TRY_LOCK(wallet->cs_wallet, lockWallet);
    if (!lockWallet) return;

    // The sums are costly, so they are made only after a reported transaction or a changed height.
    // With a cached height of 100 and the tip still at 100, nothing happens unless the flag is
    // set; at 101 the check runs.
    if (fForceCheckBalanceChanged || chainActive.Height() != cachedNumBlocks) {
        fForceCheckBalanceChanged = false;
        cachedNumBlocks = chainActive.Height();
        checkBalanceChanged();
        // The history's statuses count confirmations from the same tip.
        if (transactionTableModel) transactionTableModel->updateConfirmations();
    }
}

// Compares all six amounts with those last announced and emits one signal carrying all of them if
// at least one differs. Besides the poll, sendCoins() calls this directly.
void WalletModel::checkBalanceChanged()
{
    const CAmount newBalance = getBalance();
    const CAmount newUnconfirmedBalance = getUnconfirmedBalance();
    const CAmount newImmatureBalance = getImmatureBalance();
    CAmount newWatchOnlyBalance = 0;
    CAmount newWatchUnconfBalance = 0;
    CAmount newWatchImmatureBalance = 0;
    // Without watch-only addresses the three amounts stay zero and the wallet is not asked for
    // them.
    if (haveWatchOnly()) {
        newWatchOnlyBalance = getWatchBalance();
        newWatchUnconfBalance = getWatchUnconfirmedBalance();
        newWatchImmatureBalance = getWatchImmatureBalance();
    }

    if (cachedBalance != newBalance || cachedUnconfirmedBalance != newUnconfirmedBalance ||
        cachedImmatureBalance != newImmatureBalance || cachedWatchOnlyBalance != newWatchOnlyBalance ||
        cachedWatchUnconfBalance != newWatchUnconfBalance || cachedWatchImmatureBalance != newWatchImmatureBalance) {
        // The cache is written before the signal goes out, so a receiver that leads back here
        // finds nothing changed.
        cachedBalance = newBalance;
        cachedUnconfirmedBalance = newUnconfirmedBalance;
        cachedImmatureBalance = newImmatureBalance;
        cachedWatchOnlyBalance = newWatchOnlyBalance;
        cachedWatchUnconfBalance = newWatchUnconfBalance;
        cachedWatchImmatureBalance = newWatchImmatureBalance;
        Q_EMIT balanceChanged(newBalance, newUnconfirmedBalance, newImmatureBalance, newWatchOnlyBalance,
                              newWatchUnconfBalance, newWatchImmatureBalance);
    }
}

// Only raises a flag, so a burst of notifications costs a single recount: a hundred changed
// transactions between two ticks lead to one check.
void WalletModel::updateTransaction()
{
    // Balances and confirmations follow at the next poll.
    fForceCheckBalanceChanged = true;
}

// The status is a ChangeType value carried as an int, because the queued call from
// NotifyAddressBookChanged() passes it that way.
void WalletModel::updateAddressBook(const QString& address, const QString& label, bool isMine,
                                    const QString& purpose, int status)
{
    if (addressTableModel) addressTableModel->updateEntry(address, label, isMine, purpose, status);
}

void WalletModel::updateWatchOnlyFlag(bool fHaveWatchonly)
{
    // Stored before the signal, so that a receiver calling haveWatchOnly() gets the new value.
    fHaveWatchOnly = fHaveWatchonly;
    Q_EMIT notifyWatchonlyChanged(fHaveWatchonly);
}

bool WalletModel::validateAddress(const QString& address)
{
    CTAVRINAddress addressParsed(address.toStdString());
    return addressParsed.IsValid();
}

/** Adds an amount to a running total of recipients; a total that would pass
 *  the money range stays just above it, which no balance reaches. */
static CAmount AddToTotal(CAmount total, CAmount amount)
{
    // The limit is compared by subtraction, so the sum itself cannot overflow. With a total of
    // MONEY_LIMIT - 5 and an amount of 10, the test sees that only 10 below the limit would fit
    // and returns MONEY_LIMIT + 1. Later positive amounts leave it there. Callers pass amounts
    // above zero.
    if (amount > MONEY_LIMIT || total > MONEY_LIMIT - amount) return MONEY_LIMIT + 1;
    return total + amount;
}

// Checks the recipients, then lets the wallet choose coins and build the transaction; nothing is
// committed. On success the passed object holds the transaction, its change key and its fee, ready
// for sendCoins(). The checks run in order, so the first problem found decides the status
// returned. Only the general failure at the end also sends a message.
WalletModel::SendCoinsReturn WalletModel::prepareTransaction(WalletModelTransaction& transaction,
                                                              const CCoinControl* coinControl)
{
    CAmount total = 0;
    bool fSubtractFeeFromAmount = false;
    QList<SendCoinsRecipient> recipients = transaction.getRecipients();
    std::vector<CRecipient> vecSend;

    // An empty list counts as success, but no transaction is built for it.
    if (recipients.empty()) return SendOk;

    // The plain recipients' address texts, to find one named twice.
    QSet<QString> setAddress;
    // Counts the plain recipients while the set keeps each text once. For addresses A, B, A the
    // count is 3 and the set holds 2, which is reported as a duplicate after the loop.
    int nAddresses = 0;

    for (const SendCoinsRecipient& rcp : recipients) {
        // One such recipient is enough to change how a shortfall is judged below; the flag passed
        // to the wallet remains each recipient's own.
        if (rcp.fSubtractFeeFromAmount) fSubtractFeeFromAmount = true;

        if (rcp.paymentRequest.IsInitialized()) {
            // The request's amounts are unsigned 64-bit numbers from outside:
            // each one and the running subtotal stay within the money range.
            CAmount subtotal = 0;
            const payments::PaymentDetails& details = rcp.paymentRequest.getDetails();
            for (int i = 0; i < details.outputs_size(); i++) {
                const payments::Output& out = details.outputs(i);
                // Outputs of zero are left out of the transaction and do not make the request
                // invalid.
                if (out.amount() == 0) continue;
                // Compared while still unsigned: a value of 2^63 or more would turn negative in
                // the cast and slip under an upper limit.
                if (out.amount() > static_cast<uint64_t>(MONEY_LIMIT)) return AmountInvalid;
                subtotal += static_cast<CAmount>(out.amount());
                if (!InMoneyRange(subtotal)) return AmountInvalid;
                const unsigned char* scriptStr = reinterpret_cast<const unsigned char*>(out.script().data());
                // The script is taken byte for byte from the request, so it need not correspond to
                // an address.
                const CScript scriptPubKey(scriptStr, scriptStr + out.script().size());
                vecSend.push_back(CRecipient{scriptPubKey, static_cast<CAmount>(out.amount()), rcp.fSubtractFeeFromAmount});
            }
            // Catches a request with no outputs or with nothing but zero outputs.
            if (subtotal <= 0) return AmountInvalid;
            total = AddToTotal(total, subtotal);
        } else {
            // Has to come before the script is made, since an address that does not parse has no
            // destination to pay to.
            if (!validateAddress(rcp.address)) return AddressInvalid;
            if (rcp.amount <= 0) return AmountInvalid;
            setAddress.insert(rcp.address);
            ++nAddresses;

            const CScript scriptPubKey = GetScriptForDestination(CTAVRINAddress(rcp.address.toStdString()).Get());
            vecSend.push_back(CRecipient{scriptPubKey, rcp.amount, rcp.fSubtractFeeFromAmount});

            total = AddToTotal(total, rcp.amount);
        }
    }
    if (setAddress.size() != nAddresses) return AddressDuplicate;

    const CAmount nBalance = getBalance(coinControl);

    // Equality passes, because the fee is not known yet. Whether the balance also covers the fee
    // shows once the wallet has tried to build the transaction.
    if (total > nBalance) return AmountOverBalance;

    // Shown after the locks are released: the box may wait for the user.
    std::string strFailReason;
    {
        // Held from reserving the change key to reading the result, so that the coins and the
        // chain do not change while the transaction is built.
        LOCK2(cs_main, wallet->cs_wallet);

        // Must come before getPossibleKeyChange(), which hands out the key holder made here.
        transaction.newPossibleKeyChange(wallet);

        CAmount nFeeRequired = 0;
        int nChangePosRet = -1;

        CWalletTx* newTx = transaction.getTransaction();
        CReserveKey* keyChange = transaction.getPossibleKeyChange();
        const bool fCreated = wallet->CreateTransaction(vecSend, *newTx, *keyChange, nFeeRequired, nChangePosRet,
                                                        strFailReason, coinControl);
        // Set on failure as well; the fee the wallet worked out is also needed for the test
        // further down.
        transaction.setTransactionFee(nFeeRequired);
        // When the recipients bear the fee they receive less than was typed in, so their amounts
        // are adjusted to the built transaction. The change position tells its change output from
        // theirs; it is -1 when there is none.
        if (fSubtractFeeFromAmount && fCreated) transaction.reassignAmounts(nChangePosRet);

        if (fCreated) {
            // The user's fee cap ("-maxtxfee").
            if (nFeeRequired > maxTxFee) return FeeTooHigh;
            return SendOk;
        }
        // Separates a shortfall caused by the fee from other failures. With a balance of 100, a
        // total of 98 and a fee of 5, 103 is needed and this status is returned. When a recipient
        // pays the fee it is not added on top, so the case does not apply.
        if (!fSubtractFeeFromAmount && (total + nFeeRequired) > nBalance) return AmountWithFeeOverBalance;
    }

    Q_EMIT message(tr("Send Coins"), QString::fromStdString(strFailReason), CClientUIInterface::MSG_ERROR);
    return CreateFailed;
}

// Takes an object that prepareTransaction() has filled successfully. An expired request or a
// failed commit returns early, before an address is filed or coinsSent is emitted. A refusal by
// the memory pool is not such a failure: the steps after the commit still run and SendOk is
// returned.
WalletModel::SendCoinsReturn WalletModel::sendCoins(WalletModelTransaction& transaction)
{
    // The committed transaction as the network carries it.
    QByteArray transaction_array;
    // The memory pool's reason when it refused the committed transaction.
    std::string strPoolRejectReason;
    bool fPoolRefused = false;

    {
        LOCK2(cs_main, wallet->cs_wallet);
        CWalletTx* newTx = transaction.getTransaction();

        for (const SendCoinsRecipient& rcp : transaction.getRecipients()) {
            if (rcp.paymentRequest.IsInitialized()) {
                // A request that ran out while the user confirmed is not paid.
                if (PaymentServer::verifyExpired(rcp.paymentRequest.getDetails())) return RequestExpired;

                std::string value;
                rcp.paymentRequest.SerializeToString(&value);
                // The order form belongs to the wallet's record of the transaction, so it has to
                // be filled before the commit. It keeps the whole payment request, or the plain
                // recipient's message if there is one.
                newTx->vOrderForm.push_back(std::make_pair("PaymentRequest", value));
            } else if (!rcp.message.isEmpty()) {
                newTx->vOrderForm.push_back(std::make_pair("Message", rcp.message.toStdString()));
            }
        }

        CReserveKey* keyChange = transaction.getPossibleKeyChange();
        CValidationState state;
        // There are two levels of failure. A false return means that the commit failed; a true
        // return with an invalid state means that the wallet has the transaction but the pool did
        // not take it.
        if (!wallet->CommitTransaction(*newTx, *keyChange, g_connman.get(), state))
            return SendCoinsReturn(CommitFailed, QString::fromStdString(state.GetRejectReason()));

        if (!state.IsValid()) {
            fPoolRefused = true;
            strPoolRejectReason = state.GetRejectReason();
        }

        // The bytes are made while the locks are held and kept for the coinsSent signals, which go
        // out after their release.
        CDataStream ssTx(STREAM_NETWORK, PROTOCOL_VERSION);
        ssTx << *newTx->tx;
        transaction_array.append(reinterpret_cast<const char*>(ssTx.data()), static_cast<int>(ssTx.size()));
    }

    // The wallet keeps a transaction the memory pool refused and
    // re-broadcasts it later; the user is told that it did not go out yet.
    // Told with the locks released: the message may open a modal box, and
    // the node must not wait on the user.
    if (fPoolRefused) {
        Q_EMIT message(tr("Send Coins"),
                       tr("The transaction was stored in the wallet but the memory pool refused it: %1")
                           .arg(QString::fromStdString(strPoolRejectReason)),
                       CClientUIInterface::MSG_WARNING);
    }

    // File each plain recipient's address under its label, then announce
    // every recipient with the transaction's bytes.
    for (const SendCoinsRecipient& rcp : transaction.getRecipients()) {
        // Recipients of a payment request are not filed in the address book, as they are paid by
        // script and not by a typed address.
        if (!rcp.paymentRequest.IsInitialized()) {
            const std::string strAddress = rcp.address.toStdString();
            const CTxDestination dest = CTAVRINAddress(strAddress).Get();
            const std::string strLabel = rcp.label.toStdString();
            {
                LOCK(wallet->cs_wallet);

                // The lookup and the change happen under one lock, so the iterator stays usable. A
                // new address is filed with the purpose "send", a changed label is replaced, and
                // an entry with the same label is not written again.
                std::map<CTxDestination, CAddressBookData>::iterator mi = wallet->mapAddressBook.find(dest);

                if (mi == wallet->mapAddressBook.end()) {
                    wallet->SetAddressBook(dest, strLabel, "send");
                } else if (mi->second.name != strLabel) {
                    // An empty purpose keeps the one filed.
                    wallet->SetAddressBook(dest, strLabel, "");
                }
            }
        }
        Q_EMIT coinsSent(wallet, rcp, transaction_array);
    }
    // The pages show the new balance now, not at the next tick.
    checkBalanceChanged();

    return SendOk;
}

OptionsModel* WalletModel::getOptionsModel()
{
    return optionsModel;
}

AddressTableModel* WalletModel::getAddressTableModel()
{
    return addressTableModel;
}

TransactionTableModel* WalletModel::getTransactionTableModel()
{
    return transactionTableModel;
}

RecentRequestsTableModel* WalletModel::getRecentRequestsTableModel()
{
    return recentRequestsTableModel;
}

// Encryption is asked about first, since Locked and Unlocked only have a meaning for an encrypted
// wallet.
WalletModel::EncryptionState WalletModel::getEncryptionStatus() const
{
    if (!wallet->IsCrypted()) return Unencrypted;
    if (wallet->IsLocked()) return Locked;
    return Unlocked;
}

// True only when the encryption is finished. RewritePending gives false as well; callers that need
// to tell it from a failure use encryptWallet().
bool WalletModel::setWalletEncrypted(bool encrypted, const SecureString& passphrase)
{
    if (encrypted) {
        return encryptWallet(passphrase) == Encrypted;
    }
    // Decryption is not offered.
    return false;
}

// Translates the wallet's result into the model's own values. The reason is optional: pstrFailure
// may be null, and it is written only after a failure for which the wallet gave a text. A pending
// rewrite leaves it untouched.
WalletModel::EncryptionOutcome WalletModel::encryptWallet(const SecureString& passphrase, QString* pstrFailure)
{
    std::string strFailure;
    switch (wallet->EncryptWalletWithResult(passphrase, &strFailure)) {
    case CWallet::EncryptionResult::ENCRYPTED:
        return Encrypted;
    case CWallet::EncryptionResult::REWRITE_PENDING:
        return RewritePending;
    case CWallet::EncryptionResult::FAILED:
        break;
    }
    if (pstrFailure && !strFailure.empty()) *pstrFailure = QString::fromStdString(strFailure);
    return NotEncrypted;
}

// The passphrase matters only for unlocking; when locking it is ignored.
bool WalletModel::setWalletLocked(bool locked, const SecureString& passPhrase)
{
    if (locked) {
        return wallet->Lock();
    }
    return wallet->Unlock(passPhrase);
}

// The wallet's lock is held over both steps, so another thread cannot unlock the wallet between
// them. The result separates a wrong old passphrase from a change that could not be saved.
WalletModel::PassphraseChangeOutcome WalletModel::changeWalletPassphrase(const SecureString& oldPass,
                                                                         const SecureString& newPass)
{
    LOCK(wallet->cs_wallet);
    // Locked first, so that it is locked afterwards whatever the change gives.
    wallet->Lock();
    switch (wallet->ChangeWalletPassphraseWithResult(oldPass, newPass)) {
    case CWallet::PassphraseChangeResult::CHANGED:
        return PassphraseChanged;
    case CWallet::PassphraseChangeResult::NOT_SAVED:
        return PassphraseNotSaved;
    case CWallet::PassphraseChangeResult::WRONG_PASSPHRASE:
        break;
    }
    return PassphraseIncorrect;
}

// For callers that need only success or failure; the note is dropped.
bool WalletModel::backupWallet(const QString& filename)
{
    return backupWalletWithOutcome(filename).fMade;
}

// Fills in both whether a backup was made and a text for the user, which can accompany a success
// too. Exceptions end here as a failed outcome with their message, so they do not reach the Qt
// event loop.
WalletModel::BackupOutcome WalletModel::backupWalletWithOutcome(const QString& filename)
{
    BackupOutcome outcome;
    try {
        std::string strReason;
        // The file name is turned into the encoding the file system uses before it goes to the
        // wallet as bytes.
        const CWallet::BackupResult result =
            wallet->BackupWalletWithResult(QFile::encodeName(filename).toStdString(), strReason);
        outcome.fMade = CWallet::IsBackupMade(result);
        // A failure that finished no encryption says why; one that did says so with it.
        outcome.strNote = QString::fromStdString(result == CWallet::BackupResult::FAILED
                                                     ? strReason
                                                     : CWallet::BackupEncryptionNote(result, strReason));
    } catch (const std::exception& e) {
        LogPrintf("WalletModel::backupWallet: %s\n", e.what());
        outcome.fMade = false;
        outcome.strNote = QString::fromStdString(e.what());
    }
    return outcome;
}

// Handlers of the wallet's signals: they run on the thread that changed the
// wallet and only post queued calls to the model.
static void NotifyKeyStoreStatusChanged(WalletModel* walletmodel, CCryptoKeyStore* wallet)
{
    Q_UNUSED(wallet);
    qDebug("NotifyKeyStoreStatusChanged");
    // The slot is found by its name at run time. Renaming updateStatus(), or one of the slots
    // named in the handlers below, breaks the call without a compile error.
    QMetaObject::invokeMethod(walletmodel, "updateStatus", Qt::QueuedConnection);
}

static void NotifyAddressBookChanged(WalletModel* walletmodel, CWallet* wallet, const CTxDestination& address,
                                     const std::string& label, bool isMine, const std::string& purpose,
                                     ChangeType status)
{
    Q_UNUSED(wallet);
    // Converted on the calling thread: the queued call keeps copies of these Qt strings, so it
    // does not depend on the references once the signal has returned.
    const QString strAddress = QString::fromStdString(CTAVRINAddress(address).ToString());
    const QString strLabel = QString::fromStdString(label);
    const QString strPurpose = QString::fromStdString(purpose);

    qDebug("%s", qPrintable("NotifyAddressBookChanged: " + strAddress + " " + strLabel +
                            " isMine=" + QString::number(isMine ? 1 : 0) + " purpose=" + strPurpose +
                            " status=" + QString::number(static_cast<int>(status))));
    QMetaObject::invokeMethod(walletmodel, "updateAddressBook", Qt::QueuedConnection, Q_ARG(QString, strAddress),
                              Q_ARG(QString, strLabel), Q_ARG(bool, isMine), Q_ARG(QString, strPurpose),
                              Q_ARG(int, status));
}

// Which transaction changed and how is not passed on, since the model only needs to know that its
// balances may be out of date.
static void NotifyTransactionChanged(WalletModel* walletmodel, CWallet* wallet, const uint256& hash,
                                     ChangeType status)
{
    Q_UNUSED(wallet);
    Q_UNUSED(hash);
    Q_UNUSED(status);
    QMetaObject::invokeMethod(walletmodel, "updateTransaction", Qt::QueuedConnection);
}

static void ShowProgress(WalletModel* walletmodel, const std::string& title, int nProgress)
{
    QMetaObject::invokeMethod(walletmodel, "showProgress", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(title)), Q_ARG(int, nProgress));
}

static void NotifyWatchonlyChanged(WalletModel* walletmodel, bool fHaveWatchonly)
{
    QMetaObject::invokeMethod(walletmodel, "updateWatchOnlyFlag", Qt::QueuedConnection, Q_ARG(bool, fHaveWatchonly));
}

// Each connection is kept in vWalletConnections, as that is the only way
// unsubscribeFromCoreSignals() can find it again. The lambdas capture the model's address and do
// not keep it alive.
void WalletModel::subscribeToCoreSignals()
{
    WalletModel* model = this;
    vWalletConnections.push_back(wallet->NotifyStatusChanged.connect(
        [model](CCryptoKeyStore* keystore) { NotifyKeyStoreStatusChanged(model, keystore); }));
    vWalletConnections.push_back(wallet->NotifyAddressBookChanged.connect(
        [model](CWallet* w, const CTxDestination& address, const std::string& label, bool isMine,
                const std::string& purpose, ChangeType status) {
            NotifyAddressBookChanged(model, w, address, label, isMine, purpose, status);
        }));
    vWalletConnections.push_back(wallet->NotifyTransactionChanged.connect(
        [model](CWallet* w, const uint256& hash, ChangeType status) { NotifyTransactionChanged(model, w, hash, status); }));
    vWalletConnections.push_back(wallet->ShowProgress.connect(
        [model](const std::string& title, int nProgress) { ShowProgress(model, title, nProgress); }));
    vWalletConnections.push_back(wallet->NotifyWatchonlyChanged.connect(
        [model](bool fHaveWatchonly) { NotifyWatchonlyChanged(model, fHaveWatchonly); }));
}

void WalletModel::unsubscribeFromCoreSignals()
{
    for (boost::signals2::connection& connection : vWalletConnections) connection.disconnect();
    // The emptied list makes a second call do nothing.
    vWalletConnections.clear();
}

// Returns a context the caller checks for validity and keeps for as long as the keys are needed. A
// wallet that was not locked gives a valid context that leaves it as it is. One unlocked by the
// user gives a valid context that locks it again at its end. One still locked gives an invalid
// context with nothing to undo.
WalletModel::UnlockContext WalletModel::requestUnlock()
{
    const bool was_locked = getEncryptionStatus() == Locked;
    if (was_locked) {
        // The receiver asks for the passphrase before this returns.
        Q_EMIT requireUnlock();
    }
    // Still locked: the passphrase was wrong or the dialog cancelled.
    const bool valid = getEncryptionStatus() != Locked;

    return UnlockContext(this, valid, was_locked);
}

WalletModel::UnlockContext::UnlockContext(WalletModel* _wallet, bool _valid, bool _relock)
    : wallet(_wallet), valid(_valid), relock(_relock)
{
}

// Locks again only what the request itself unlocked, so a wallet the user had opened before stays
// open.
WalletModel::UnlockContext::~UnlockContext()
{
    if (valid && relock) wallet->setWalletLocked(true);
}

void WalletModel::UnlockContext::CopyFrom(const UnlockContext& rhs)
{
    // The copy takes over the duty to relock.
    wallet = rhs.wallet;
    valid = rhs.valid;
    relock = rhs.relock;
    // Without this both contexts would lock the wallet, and the first to be destroyed would do so
    // while the other was still in use. The member is mutable, as the source is const.
    rhs.relock = false;
}

bool WalletModel::getPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    return wallet->GetPubKey(address, vchPubKeyOut);
}

// Returns false when neither the key nor its public key is found, and leaves fCompressedOut unset
// in that case.
bool WalletModel::getPubKeyCompressed(const CKeyID& address, bool& fCompressedOut) const
{
    // A plain key carries its form; deriving its public key would take a
    // curve multiplication. An encrypted store keeps the public keys.
    CKey key;
    if (!wallet->IsCrypted() && wallet->GetKey(address, key)) {
        fCompressedOut = key.IsCompressed();
        return true;
    }
    CPubKey pubkey;
    if (!wallet->GetPubKey(address, pubkey)) return false;
    fCompressedOut = pubkey.IsCompressed();
    return true;
}

bool WalletModel::havePrivKey(const CKeyID& address) const
{
    return wallet->HaveKey(address);
}

bool WalletModel::getPrivKey(const CKeyID& address, CKey& vchPrivKeyOut) const
{
    return wallet->GetKey(address, vchPrivKeyOut);
}

// Appends to vOutputs without clearing it. Unknown transactions and those with a negative depth,
// which conflict with the chain, are passed over, so the result can be shorter than the list asked
// for and positions need not match.
void WalletModel::getOutputs(const std::vector<COutPoint>& vOutpoints, std::vector<COutput>& vOutputs)
{
    LOCK2(cs_main, wallet->cs_wallet);
    for (const COutPoint& outpoint : vOutpoints) {
        // Tested before the map is indexed, because operator[] would insert an empty transaction
        // for an unknown hash.
        if (!wallet->mapWallet.count(outpoint.hash)) continue;
        const int nDepth = wallet->mapWallet[outpoint.hash].GetDepthInMainChain();
        if (nDepth < 0) continue;
        vOutputs.emplace_back(&wallet->mapWallet[outpoint.hash], outpoint.n, nDepth, true, true);
    }
}

bool WalletModel::isSpent(const COutPoint& outpoint) const
{
    LOCK2(cs_main, wallet->cs_wallet);
    return wallet->IsSpent(outpoint.hash, outpoint.n);
}

// Groups the spendable coins by address for display. It collects the available coins, adds the
// locked ones, and then finds for each the address it should appear under. Entries are added to
// mapCoins, which is not cleared first.
void WalletModel::listCoins(std::map<QString, std::vector<COutput>>& mapCoins) const
{
    std::vector<COutput> vCoins;
    wallet->AvailableCoins(vCoins);

    LOCK2(cs_main, wallet->cs_wallet);
    std::vector<COutPoint> vLockedCoins;
    wallet->ListLockedCoins(vLockedCoins);

    // Locked coins are listed too, so that they can be unlocked.
    for (const COutPoint& outpoint : vLockedCoins) {
        if (!wallet->mapWallet.count(outpoint.hash)) continue;
        const int nDepth = wallet->mapWallet[outpoint.hash].GetDepthInMainChain();
        if (nDepth < 0) continue;
        const CWalletTx& wtx = wallet->mapWallet[outpoint.hash];
        // The index is checked before it is used to read the output. Only outputs the wallet can
        // spend itself are added, not watch-only ones.
        if (outpoint.n < wtx.tx->vout.size() && wallet->IsMine(wtx.tx->vout[outpoint.n]) == SPENDABLE)
            vCoins.emplace_back(&wtx, outpoint.n, nDepth, true, true);
    }

    for (const COutput& out : vCoins) {
        // Change is listed under the address that paid into it.
        COutput cout = out;
        // Walks back through first inputs. If a coin is change of transaction B, and B's first
        // input spends an output of A paid to address X, the coin is listed under X. If that
        // output was change too, the walk goes one step further. It ends at an output that is not
        // change, at a first input that is not the wallet's, or at a transaction the wallet does
        // not have.
        while (wallet->IsChange(cout.pwtx->tx->vout[cout.nOutIndex]) && cout.pwtx->tx->vin.size() > 0 &&
               wallet->IsMine(cout.pwtx->tx->vin[0])) {
            if (!wallet->mapWallet.count(cout.pwtx->tx->vin[0].prevout.hash)) break;
            // This object serves only to find the address, so its depth of 0 is not used. The
            // entry stored below is the original coin, with its real depth.
            cout = COutput(&wallet->mapWallet[cout.pwtx->tx->vin[0].prevout.hash],
                           cout.pwtx->tx->vin[0].prevout.n, 0, true, true);
        }

        CTxDestination address;
        // Coins whose script yields no address have no group to go under and are left out.
        if (!out.fCanSpend || !ExtractDestination(cout.pwtx->tx->vout[cout.nOutIndex].scriptPubKey, address)) continue;
        mapCoins[QString::fromStdString(CTAVRINAddress(address).ToString())].push_back(out);
    }
}

bool WalletModel::isLockedCoin(uint256 hash, unsigned int n) const
{
    LOCK2(cs_main, wallet->cs_wallet);
    return wallet->IsLockedCoin(hash, n);
}

void WalletModel::lockCoin(COutPoint& output)
{
    LOCK2(cs_main, wallet->cs_wallet);
    wallet->LockCoin(output);
}

void WalletModel::unlockCoin(COutPoint& output)
{
    LOCK2(cs_main, wallet->cs_wallet);
    wallet->UnlockCoin(output);
}

void WalletModel::listLockedCoins(std::vector<COutPoint>& vOutpts)
{
    LOCK2(cs_main, wallet->cs_wallet);
    wallet->ListLockedCoins(vOutpts);
}

// Collects the stored requests of all addresses, in the order of the address book and not of their
// ids. A key must be longer than the prefix: "rr7" counts, a bare "rr" does not. The values are
// appended as stored, without being parsed.
void WalletModel::loadReceiveRequests(std::vector<std::string>& vReceiveRequests)
{
    LOCK(wallet->cs_wallet);
    for (const std::pair<const CTxDestination, CAddressBookData>& item : wallet->mapAddressBook)
        for (const std::pair<const std::string, std::string>& item2 : item.second.destdata)
            if (item2.first.size() > 2 && item2.first.compare(0, 2, "rr") == 0)
                vReceiveRequests.push_back(item2.second);
}

// Stores, replaces or deletes one request: an empty sRequest erases the entry, other text is
// written under the key. For id 7 the key is "rr7", the form loadReceiveRequests() looks for, so
// the prefix has to be changed in both places together.
bool WalletModel::saveReceiveRequest(const std::string& sAddress, const int64_t nId, const std::string& sRequest)
{
    const CTxDestination dest = CTAVRINAddress(sAddress).Get();
    // An invalid address has no destination: nothing to store under, and
    // no empty address-book entry made for it either.
    if (boost::get<CNoDestination>(&dest)) return false;

    // Stored payment requests are destination data under "rr" and the id.
    const std::string key = "rr" + std::to_string(nId);

    LOCK(wallet->cs_wallet);
    if (sRequest.empty()) return wallet->EraseDestData(dest, key);
    return wallet->AddDestData(dest, key, sRequest);
}

// True for a known transaction that is in no block of the main chain, is not in the memory pool
// and has not been abandoned already. It only looks; abandonTransaction() makes the change and
// reports its own reason if the wallet declines.
bool WalletModel::transactionCanBeAbandoned(uint256 hash) const
{
    LOCK2(cs_main, wallet->cs_wallet);
    const CWalletTx* wtx = wallet->GetWalletTx(hash);
    if (!wtx || wtx->isAbandoned() || wtx->GetDepthInMainChain() > 0 || wtx->InMempool()) return false;
    return true;
}

// pstrFailure may be null and is written only when the wallet did not abandon the transaction.
bool WalletModel::abandonTransaction(uint256 hash, QString* pstrFailure) const
{
    LOCK2(cs_main, wallet->cs_wallet);
    const CWallet::AbandonResult result = wallet->AbandonTransaction(hash);
    if (result == CWallet::AbandonResult::ABANDONED) return true;
    if (pstrFailure) *pstrFailure = QString::fromStdString(CWallet::AbandonFailureText(result));
    return false;
}

// Depends on the command line alone, not on this model's wallet.
bool WalletModel::isWalletEnabled()
{
    return !GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET);
}

bool WalletModel::hdEnabled() const
{
    return wallet->IsHDEnabled();
}

int WalletModel::getDefaultConfirmTarget() const
{
    return nTxConfirmTarget;
}
