// The item model behind the transaction history and the overview's recent
// transactions: every history row of one wallet, loaded once and then kept
// current from the wallet's transaction-changed signal, with the texts,
// icons, colours and item-data roles of each row. The model and its cache run
// on the GUI thread; the two wallet-signal handlers run on the thread that
// changes the wallet and only post queued calls to the model.
#ifndef TAVRIN_QT_TRANSACTIONTABLEMODEL_H
#define TAVRIN_QT_TRANSACTIONTABLEMODEL_H

#include "qt/TAVRINunits.h"
#include "qt/transactionrecord.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

#include <boost/signals2/connection.hpp>

#include <string>
#include <vector>

class CWallet;
class PlatformStyle;
class TransactionTablePriv;
class WalletModel;

class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TransactionTableModel(const PlatformStyle* platformStyle, CWallet* wallet, WalletModel* parent = nullptr);
    ~TransactionTableModel();

    enum ColumnIndex {
        Status = 0,
        Watchonly = 1,
        Date = 2,
        Type = 3,
        ToAddress = 4,
        Amount = 5,
    };

    /** Item-data roles of every row; the numbers are part of the interface. */
    enum Role {
        /** TransactionRecord::Kind as an int. */
        KindRole = Qt::UserRole,
        DateRole,
        WatchOnlyRole,
        WatchOnlyIconRole,
        DescriptionHtmlRole,
        AddressRole,
        LabelRole,
        /** Credit plus debit as a signed 64-bit integer. */
        AmountRole,
        TxIdRole,
        TxHashRole,
        TxHexRole,
        PlainTextRole,
        ConfirmedRole,
        FormattedAmountRole,
        /** TransactionRecordStatus::Code as an int. */
        StatusRole,
        /** The status, watch-only or address decoration as stored (icon or colour). */
        RawIconRole,
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;

    /** The type column's text of a record kind; empty for Other. */
    static QString typeText(TransactionRecord::Kind kind);

    /** True while a replay of held-back notifications is on its first rows. */
    bool processingQueuedTransactions() const { return fProcessingQueuedTransactions; }

private:
    CWallet* wallet;
    WalletModel* walletModel;
    QStringList columns;
    TransactionTablePriv* priv;
    bool fProcessingQueuedTransactions;
    const PlatformStyle* platformStyle;
    /** Labels by address text as last read from the address book; emptied
     *  after each change of the book. */
    mutable QHash<QString, QString> labelCache;
    /** The handlers' connections to the wallet's signals. */
    std::vector<boost::signals2::connection> vConnections;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();

    /** The options' display unit. */
    int displayUnit() const;
    /** The address book's label of the address text, empty when none. */
    QString labelForAddress(const std::string& address) const;
    QString lookupAddress(const std::string& address, bool tooltip) const;
    QVariant addressColor(const TransactionRecord* wtx) const;
    QString formatTxStatus(const TransactionRecord* wtx) const;
    QString formatTxDate(const TransactionRecord* wtx) const;
    QString formatTxType(const TransactionRecord* wtx) const;
    QString formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const;
    QString formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed = true,
                           TAVRINUnits::SeparatorStyle separators = TAVRINUnits::SeparatorStandard) const;
    QString formatTooltip(const TransactionRecord* rec) const;
    QString formatPlainText(const TransactionRecord* rec) const;
    QVariant txStatusDecoration(const TransactionRecord* wtx) const;
    QVariant txWatchonlyDecoration(const TransactionRecord* wtx) const;
    QVariant txAddressDecoration(const TransactionRecord* wtx) const;
    QVariant foreground(const TransactionRecord* rec, int column) const;

public Q_SLOTS:
    /** A wallet change posted by the node-side handler: the id as hex text,
     *  a ChangeType and whether the transaction should be shown. */
    void updateTransaction(const QString& hash, int status, bool showTransaction);
    /** The chain's height changed: statuses and labels are asked for again. */
    void updateConfirmations();
    void updateDisplayUnit();
    void updateAmountColumnTitle();
    void setProcessingQueuedTransactions(bool value) { fProcessingQueuedTransactions = value; }

    friend class TransactionTablePriv;
};

#endif // TAVRIN_QT_TRANSACTIONTABLEMODEL_H
