// The GUI's model of the wallet: balances polled every 250 ms, address
// checks, encryption and unlocking, coin locks, stored payment requests,
// abandoning transactions and the send sequence (prepareTransaction, then
// sendCoins). It lives on the GUI thread; the wallet's signals, raised on any
// thread, only post queued calls to it. Lock order: cs_main, then the wallet's.
#ifndef TAVRIN_QT_WALLETMODEL_H
#define TAVRIN_QT_WALLETMODEL_H

#include "sendcoinsrecipient.h"

#include "base/secure.h"
#include "types/amount.h"
#include "types/uint256.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <boost/signals2/connection.hpp>

#include <map>
#include <string>
#include <vector>

class AddressTableModel;
class OptionsModel;
class PlatformStyle;
class RecentRequestsTableModel;
class TransactionTableModel;
class WalletModelTransaction;

class CCoinControl;
class CKey;
class CKeyID;
class COutPoint;
class COutput;
class CPubKey;
class CWallet;

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

class WalletModel : public QObject
{
    Q_OBJECT

public:
    explicit WalletModel(const PlatformStyle* platformStyle, CWallet* wallet, OptionsModel* optionsModel,
                         QObject* parent = nullptr);
    ~WalletModel();

    /** The outcome of a send step; the page turns each into its message. */
    enum SendStatus {
        SendOk,
        AmountInvalid,
        AddressInvalid,
        AmountOverBalance,
        AmountWithFeeOverBalance,
        AddressDuplicate,
        CreateFailed,
        CommitFailed,
        FeeTooHigh,
        RequestExpired
    };

    enum EncryptionState {
        Unencrypted, // the key store is not encrypted
        Locked,      // encrypted, no master key in memory
        Unlocked     // encrypted, the master key in memory
    };

    OptionsModel* getOptionsModel();
    AddressTableModel* getAddressTableModel();
    TransactionTableModel* getTransactionTableModel();
    RecentRequestsTableModel* getRecentRequestsTableModel();

    /** Spendable balance; with coin control, the confirmed spendable outputs it allows. */
    CAmount getBalance(const CCoinControl* coinControl = nullptr) const;
    CAmount getUnconfirmedBalance() const;
    CAmount getImmatureBalance() const;
    /** The cached watch-only flag. */
    bool haveWatchOnly() const;
    CAmount getWatchBalance() const;
    CAmount getWatchUnconfirmedBalance() const;
    CAmount getWatchImmatureBalance() const;
    EncryptionState getEncryptionStatus() const;

    /** The address text is valid on the active network. */
    bool validateAddress(const QString& address);

    /** The result of a send step and, for a failed commit, the reason. */
    struct SendCoinsReturn {
        SendCoinsReturn(SendStatus _status = SendOk, QString _reasonCommitFailed = "")
            : status(_status), reasonCommitFailed(_reasonCommitFailed)
        {
        }
        SendStatus status;
        QString reasonCommitFailed;
    };

    /** Checks the recipients against the balance and has the wallet create
     *  and sign the transaction with its fee and change. */
    SendCoinsReturn prepareTransaction(WalletModelTransaction& transaction, const CCoinControl* coinControl = nullptr);

    /** Records requests and messages, commits the prepared transaction,
     *  files the addresses and announces each recipient with coinsSent. */
    SendCoinsReturn sendCoins(WalletModelTransaction& transaction);

    /** Encrypts the wallet (which then is locked); false for encrypted =
     *  false, since decryption is not offered, and for an encryption whose
     *  file could not be rewritten. */
    bool setWalletEncrypted(bool encrypted, const SecureString& passphrase);
    /** What encryptWallet came to. */
    enum EncryptionOutcome {
        Encrypted,      // encrypted, no plain key left in the file
        RewritePending, // encrypted with the passphrase; plain keys may remain in the file until it is rewritten
        NotEncrypted,   // the file unchanged; one abandoned half-way also stops the node
    };
    /** Encrypts the wallet, or finishes an encryption whose file could not
     *  be rewritten when given the same passphrase. On NotEncrypted the
     *  wallet's own reason, when it gives one (its file refused the write),
     *  goes to *pstrFailure when given; else that is left as it was. */
    EncryptionOutcome encryptWallet(const SecureString& passphrase, QString* pstrFailure = nullptr);
    /** Locks (the passphrase ignored) or unlocks the wallet. */
    bool setWalletLocked(bool locked, const SecureString& passPhrase = SecureString());
    /** What changeWalletPassphrase came to. */
    enum PassphraseChangeOutcome {
        PassphraseChanged,
        PassphraseIncorrect, // the old passphrase opens no master key
        PassphraseNotSaved,  // right, but the new one could not be written; the old one still applies
    };
    /** Changes the passphrase, telling a write that failed from a wrong
     *  passphrase; the wallet is locked afterwards in every case. */
    PassphraseChangeOutcome changeWalletPassphrase(const SecureString& oldPass, const SecureString& newPass);
    /** Copies the wallet file to filename. */
    bool backupWallet(const QString& filename);
    /** What backupWalletWithOutcome came to: whether the copy is made, and
     *  what the user is to be told beyond that (what became of a pending
     *  encryption, why no copy was made, or the fault that ended the
     *  backup); empty when nothing. */
    struct BackupOutcome {
        bool fMade = false;
        QString strNote;
    };
    /** backupWallet, telling what became of a pending encryption, which a
     *  backup finishes first. A fault of the wallet ends the backup as a
     *  failure, never the program. */
    BackupOutcome backupWalletWithOutcome(const QString& filename);

    /** The wallet unlocked for private-key work for as long as it lives;
     *  copies hand the duty to relock on, so exactly one context relocks. */
    class UnlockContext
    {
    public:
        UnlockContext(WalletModel* wallet, bool valid, bool relock);
        ~UnlockContext();

        bool isValid() const { return valid; }

        UnlockContext(const UnlockContext& obj) { CopyFrom(obj); }
        UnlockContext& operator=(const UnlockContext& rhs)
        {
            CopyFrom(rhs);
            return *this;
        }

    private:
        WalletModel* wallet;
        bool valid;
        mutable bool relock; // cleared in the source of a copy

        void CopyFrom(const UnlockContext& rhs);
    };

    /** Asks for the passphrase (through requireUnlock) when the wallet is locked. */
    UnlockContext requestUnlock();

    bool getPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const;
    /** Whether the wallet's public key of address is the compressed form;
     *  false when the wallet has no key for address. */
    bool getPubKeyCompressed(const CKeyID& address, bool& fCompressedOut) const;
    bool havePrivKey(const CKeyID& address) const;
    bool getPrivKey(const CKeyID& address, CKey& vchPrivKeyOut) const;
    /** The outputs of the outpoints the wallet holds and that are not conflicted, in order. */
    void getOutputs(const std::vector<COutPoint>& vOutpoints, std::vector<COutput>& vOutputs);
    bool isSpent(const COutPoint& outpoint) const;
    /** The spendable outputs, locked ones included, under the address that funded them. */
    void listCoins(std::map<QString, std::vector<COutput>>& mapCoins) const;

    bool isLockedCoin(uint256 hash, unsigned int n) const;
    void lockCoin(COutPoint& output);
    void unlockCoin(COutPoint& output);
    void listLockedCoins(std::vector<COutPoint>& vOutpts);

    /** Stores (or, for an empty request, erases) payment request id under the address. */
    bool saveReceiveRequest(const std::string& sAddress, const int64_t nId, const std::string& sRequest);
    /** Every stored payment request, address by address. */
    void loadReceiveRequests(std::vector<std::string>& vReceiveRequests);

    bool transactionCanBeAbandoned(uint256 hash) const;
    /** Abandons the transaction; false, with the wallet's reason in
     *  *pstrFailure when given, when nothing was abandoned. */
    bool abandonTransaction(uint256 hash, QString* pstrFailure = nullptr) const;

    static bool isWalletEnabled();

    bool hdEnabled() const;

    int getDefaultConfirmTarget() const;

private:
    CWallet* wallet;
    bool fHaveWatchOnly;
    bool fForceCheckBalanceChanged;

    // Not owned; only handed on.
    OptionsModel* optionsModel;

    AddressTableModel* addressTableModel;
    TransactionTableModel* transactionTableModel;
    RecentRequestsTableModel* recentRequestsTableModel;

    // The balances as last announced.
    CAmount cachedBalance;
    CAmount cachedUnconfirmedBalance;
    CAmount cachedImmatureBalance;
    CAmount cachedWatchOnlyBalance;
    CAmount cachedWatchUnconfBalance;
    CAmount cachedWatchImmatureBalance;
    EncryptionState cachedEncryptionStatus;
    int cachedNumBlocks;

    QTimer* pollTimer;

    /** The wallet-signal bindings, in connection order. */
    std::vector<boost::signals2::connection> vWalletConnections;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
    /** Reads the six balances and announces them when any changed. */
    void checkBalanceChanged();

Q_SIGNALS:
    // The balances changed.
    void balanceChanged(const CAmount& balance, const CAmount& unconfirmedBalance, const CAmount& immatureBalance,
                        const CAmount& watchOnlyBalance, const CAmount& watchUnconfBalance,
                        const CAmount& watchImmatureBalance);

    // The encryption state changed.
    void encryptionStatusChanged(int status);

    // The wallet must be unlocked; the receiver asks for the passphrase
    // before the emit returns.
    void requireUnlock();

    // A message for the user.
    void message(const QString& title, const QString& message, unsigned int style);

    // Coins were sent to one recipient.
    void coinsSent(CWallet* wallet, SendCoinsRecipient recipient, QByteArray transaction);

    // Progress of a long task such as a rescan.
    void showProgress(const QString& title, int nProgress);

    // The wallet gained or lost its watch-only scripts.
    void notifyWatchonlyChanged(bool fHaveWatchonly);

public Q_SLOTS:
    /** The key store's state changed. */
    void updateStatus();
    /** A wallet transaction changed: the next poll recomputes. */
    void updateTransaction();
    /** An address-book entry changed. */
    void updateAddressBook(const QString& address, const QString& label, bool isMine, const QString& purpose,
                           int status);
    /** The watch-only flag changed. */
    void updateWatchOnlyFlag(bool fHaveWatchonly);
    /** The timer's tick: recomputes on a new block or a transaction notice. */
    void pollBalanceChanged();
};

#endif // TAVRIN_QT_WALLETMODEL_H
