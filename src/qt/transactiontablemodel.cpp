/*
 * Serves the wallet's transaction history to Qt views as a table with one row per
 * TransactionRecord. TransactionTablePriv caches the rows sorted by transaction id; index() puts a
 * pointer to the cached record into each model index, refreshing its status on the way, and data()
 * reads that record for whatever role is asked. Wallet signals arrive on other threads, so they
 * are packed into TransactionNotification and posted to updateTransaction on the GUI thread, which
 * alters the cache. While ShowProgress reports a long job, notifications are held back and
 * replayed at its end. The label cache is emptied when the address book changes.
 */
#include "qt/transactiontablemodel.h"

#include "base/sync.h"
#include "qt/addresstablemodel.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/transactiondesc.h"
#include "qt/transactionrecord.h"
#include "qt/walletmodel.h"
#include "types/core_write.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QIcon>
#include <QList>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

/** Alignment of each column's cells and header. */
const int column_alignments[] = {
    Qt::AlignLeft | Qt::AlignVCenter,  /* status */
    Qt::AlignLeft | Qt::AlignVCenter,  /* watch-only */
    Qt::AlignLeft | Qt::AlignVCenter,  /* date */
    Qt::AlignLeft | Qt::AlignVCenter,  /* type */
    Qt::AlignLeft | Qt::AlignVCenter,  /* address */
    Qt::AlignRight | Qt::AlignVCenter, /* amount */
};

/** Orders records by transaction id. */
struct TxLessThan {
    // The mixed forms below serve the two searches in updateWallet: std::lower_bound passes the
    // record first and the hash second, std::upper_bound the other way round.
    bool operator()(const TransactionRecord& a, const TransactionRecord& b) const { return a.txHash < b.txHash; }
    bool operator()(const TransactionRecord& a, const uint256& b) const { return a.txHash < b; }
    bool operator()(const uint256& a, const TransactionRecord& b) const { return a < b.txHash; }
};

/** Foreground of rows whose address has no label, and of payments to oneself. */
const QColor COLOR_BAREADDRESS(140, 140, 140);
// Amounts whose net is below zero, on rows that count toward the balance or are immature.
const QColor COLOR_NEGATIVE(255, 0, 0);
// Rows that do not count toward the balance yet.
const QColor COLOR_UNCONFIRMED(128, 128, 128);
// The whole row of an abandoned transaction.
const QColor COLOR_TX_STATUS_DANGER(200, 100, 100);
// Given in place of an icon for the two open states, through RawIconRole.
const QColor COLOR_TX_STATUS_OPENUNTILDATE(64, 64, 255);
const QColor COLOR_TX_STATUS_OFFLINE(192, 192, 192);
// Only the fallback of txStatusDecoration, whose switch returns for each status code.
const QColor COLOR_BLACK(0, 0, 0);

} // namespace

/** The cache of every history row of the wallet, ordered by transaction id. */
class TransactionTablePriv
{
public:
    TransactionTablePriv(CWallet* walletIn, TransactionTableModel* parentIn) : wallet(walletIn), parent(parentIn) {}

    // Borrowed, like parent: this class deletes neither.
    CWallet* wallet;
    // Needed for the begin and end calls that must enclose each change of the rows, so that
    // attached views and proxies keep their indexes in step.
    TransactionTableModel* parent;

    /** The rows; a QList of these keeps each record at one address while
     *  others are inserted or removed, so model indexes may point at them. */
    QList<TransactionRecord> cachedWallet;

    /** Loads every row, once, before any view is attached. */
    void refreshWallet()
    {
        qDebug() << "TransactionTablePriv::refreshWallet";
        cachedWallet.clear();
        // cs_main comes before cs_wallet wherever this class takes both, index() included; taking
        // them in the opposite order could deadlock with another thread.
        LOCK2(cs_main, wallet->cs_wallet);
        // The map runs in ascending order of its key, the transaction id, so appending leaves
        // cachedWallet sorted. The binary searches in updateWallet depend on that order.
        for (const std::pair<const uint256, CWalletTx>& entry : wallet->mapWallet) {
            if (TransactionRecord::showTransaction(entry.second)) {
                cachedWallet.append(TransactionRecord::decomposeTransaction(wallet, entry.second));
            }
        }
    }

    /** Applies one wallet change: rows inserted or removed, never replaced. */
    void updateWallet(const uint256& hash, int status, bool showTransaction)
    {
        qDebug() << "TransactionTablePriv::updateWallet: " + QString::fromStdString(hash.ToString()) + " " +
                        QString::number(status);

        // The rows of one transaction lie side by side. With rows of ids a, a, c, c, c, d, a
        // search for c gives the range 2 to 5, upper end excluded; a search for b gives 2 and 2,
        // which means it is absent and belongs at row 2.
        const QList<TransactionRecord>::iterator lower =
            std::lower_bound(cachedWallet.begin(), cachedWallet.end(), hash, TxLessThan());
        const QList<TransactionRecord>::iterator upper =
            std::upper_bound(cachedWallet.begin(), cachedWallet.end(), hash, TxLessThan());
        // Row numbers are what Qt is told, and unlike the iterators they stay usable while the
        // insertion below changes the list.
        const int lowerIndex = static_cast<int>(lower - cachedWallet.begin());
        const int upperIndex = static_cast<int>(upper - cachedWallet.begin());
        const bool inModel = lower != upper;

        // An update can change whether a transaction is shown at all. A coinbase whose block has
        // joined the main chain becomes an insertion, and one whose block has left it becomes a
        // removal.
        if (status == CT_UPDATED) {
            if (showTransaction && !inModel) status = CT_NEW;
            if (!showTransaction && inModel) status = CT_DELETED;
        }

        qDebug() << "    inModel=" + QString::number(inModel) + " Index=" + QString::number(lowerIndex) + "-" +
                        QString::number(upperIndex) + " showTransaction=" + QString::number(showTransaction) +
                        " derivedStatus=" + QString::number(status);

        switch (status) {
        case CT_NEW: {
            // Inserting again would double the transaction's rows, so a repeated CT_NEW is only
            // logged.
            if (inModel) {
                qWarning() << "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is already in model";
                break;
            }
            if (!showTransaction) break;
            LOCK2(cs_main, wallet->cs_wallet);
            // The notification waited in the event queue, so the transaction may have left the
            // wallet since it was raised.
            const std::map<uint256, CWalletTx>::iterator mi = wallet->mapWallet.find(hash);
            if (mi == wallet->mapWallet.end()) {
                qWarning() << "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is not in wallet";
                break;
            }
            const QList<TransactionRecord> toInsert = TransactionRecord::decomposeTransaction(wallet, mi->second);
            // No rows means no announcement: beginInsertRows needs a last row that is not before
            // the first. An empty list comes back when no output is own or when an amount was out
            // of range.
            if (toInsert.isEmpty()) break;
            // Qt counts the last row in: three rows inserted at 2 are announced as 2 to 4.
            parent->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex + toInsert.size() - 1);
            // Counting up keeps the rows in output order, and placing them at lowerIndex keeps the
            // list sorted by id.
            int insertIdx = lowerIndex;
            for (const TransactionRecord& rec : toInsert) cachedWallet.insert(insertIdx++, rec);
            parent->endInsertRows();
            break;
        }
        case CT_DELETED:
            if (!inModel) {
                qWarning() << "TransactionTablePriv::updateWallet: Warning: Got CT_DELETED, but transaction is not in model";
                break;
            }
            // upperIndex is one past the end while Qt wants the last row itself, hence the minus
            // one.
            parent->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
            cachedWallet.erase(lower, upper);
            parent->endRemoveRows();
            break;
        case CT_UPDATED:
            // Statuses refresh when their rows are next looked up after the
            // chain's height changed.
            break;
        }
    }

    int size() const { return cachedWallet.size(); }

    /** The record of the row, its status refreshed when the chain moved and
     *  both locks are free at once; never waits for the node. */
    TransactionRecord* index(int idx)
    {
        if (idx < 0 || idx >= cachedWallet.size()) return nullptr;
        TransactionRecord* rec = &cachedWallet[idx];
        // A busy lock leaves the previous status in place, and the next lookup of the row tries
        // again. This keeps painting from stalling while a block is being processed.
        TRY_LOCK(cs_main, lockMain);
        if (lockMain) {
            TRY_LOCK(wallet->cs_wallet, lockWallet);
            // The locks come first because statusUpdateNeeded reads the active chain.
            if (lockWallet && rec->statusUpdateNeeded()) {
                const std::map<uint256, CWalletTx>::iterator mi = wallet->mapWallet.find(rec->txHash);
                // A transaction no longer in the wallet keeps its old status until its rows are
                // removed.
                if (mi != wallet->mapWallet.end()) rec->updateStatus(mi->second);
            }
        }
        return rec;
    }

    QString describe(TransactionRecord* rec, int unit)
    {
        // Waits for both locks, unlike index(), so a request for the description can block the GUI
        // thread for a while.
        LOCK2(cs_main, wallet->cs_wallet);
        const std::map<uint256, CWalletTx>::iterator mi = wallet->mapWallet.find(rec->txHash);
        if (mi == wallet->mapWallet.end()) return QString();
        // An amount out of range must not throw through the model into Qt's
        // event loop: the description is then empty, and the log says why.
        try {
            return TransactionDesc::toHTML(wallet, mi->second, rec, unit);
        } catch (const std::runtime_error& e) {
            qWarning("TransactionTablePriv::describe: %s: %s", rec->txHash.ToString().c_str(), e.what());
            return QString();
        }
    }

    QString getTxHex(TransactionRecord* rec)
    {
        // Waits for the locks as describe does. A transaction gone from the wallet gives an empty
        // string.
        LOCK2(cs_main, wallet->cs_wallet);
        const std::map<uint256, CWalletTx>::iterator mi = wallet->mapWallet.find(rec->txHash);
        if (mi == wallet->mapWallet.end()) return QString();
        return QString::fromStdString(EncodeHexTx(*mi->second.tx));
    }
};

TransactionTableModel::TransactionTableModel(const PlatformStyle* platformStyleIn, CWallet* walletIn,
                                             WalletModel* parent)
    : QAbstractTableModel(parent),
      wallet(walletIn),
      walletModel(parent),
      priv(new TransactionTablePriv(walletIn, this)),
      fProcessingQueuedTransactions(false),
      platformStyle(platformStyleIn)
{
    // The order must match the column numbers used in data() and the entries of column_alignments,
    // which is read with the same index. The status and watch-only columns have no title.
    columns << QString() << QString() << tr("Date") << tr("Type") << tr("Label")
            << TAVRINUnits::getAmountColumnTitle(displayUnit());
    // Runs before the signals are connected, so the first load needs no begin and end calls for
    // views.
    priv->refreshWallet();

    if (walletModel->getOptionsModel()) {
        // The slot drops the signal's argument and asks displayUnit() for the current unit
        // instead.
        connect(walletModel->getOptionsModel(), SIGNAL(displayUnitChanged(int)), this, SLOT(updateDisplayUnit()));
    }

    subscribeToCoreSignals();
}

TransactionTableModel::~TransactionTableModel()
{
    // Disconnecting first stops later signals from starting handlers that hold this model's
    // pointer. Calls already queued for the model are discarded by Qt when the object is
    // destroyed.
    unsubscribeFromCoreSignals();
    delete priv;
}

int TransactionTableModel::displayUnit() const
{
    // A wallet model without options (as some tests make) shows TVN.
    const OptionsModel* options = walletModel->getOptionsModel();
    return options ? options->getDisplayUnit() : TAVRINUnits::TVN;
}

void TransactionTableModel::updateAmountColumnTitle()
{
    // Only the stored title and the header change here; the cells are announced separately by
    // updateDisplayUnit.
    columns[Amount] = TAVRINUnits::getAmountColumnTitle(displayUnit());
    Q_EMIT headerDataChanged(Qt::Horizontal, Amount, Amount);
}

// Called by name through the event queue from TransactionNotification::invoke, so its name and
// parameter types must match that call.
void TransactionTableModel::updateTransaction(const QString& hash, int status, bool showTransaction)
{
    uint256 updated;
    // Undoes the GetHex of the sending side.
    updated.SetHex(hash.toStdString());
    priv->updateWallet(updated, status, showTransaction);
}

void TransactionTableModel::updateConfirmations()
{
    // Asking for the indexes again refreshes the statuses of the rows shown;
    // labels may have changed too. Without rows there is nothing to announce.
    if (priv->size() == 0) return;
    Q_EMIT dataChanged(index(0, Status), index(priv->size() - 1, Status));
    Q_EMIT dataChanged(index(0, ToAddress), index(priv->size() - 1, ToAddress));
}

// A table: its cells have no rows or columns below them.
int TransactionTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return priv->size();
}

int TransactionTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return columns.length();
}

QString TransactionTableModel::formatTxStatus(const TransactionRecord* wtx) const
{
    // The text relies on updateStatus having set the fields that go with the code: openFor holds a
    // number of blocks in the first case and a time in the second.
    switch (wtx->status.code) {
    case TransactionRecordStatus::OpenUntilBlock:
        return tr("Open for %n more block(s)", "", static_cast<int>(wtx->status.openFor));
    case TransactionRecordStatus::OpenUntilDate:
        return tr("Open until %1").arg(GUIUtil::dateTimeStr(wtx->status.openFor));
    case TransactionRecordStatus::Offline:
        return tr("Offline");
    case TransactionRecordStatus::Unconfirmed:
        return tr("Unconfirmed");
    case TransactionRecordStatus::Abandoned:
        return tr("Abandoned");
    case TransactionRecordStatus::Confirming:
        return tr("Confirming (%1 of %2 recommended confirmations)")
            .arg(wtx->status.depth)
            .arg(TransactionRecord::RECOMMENDED_CONFIRMATIONS);
    case TransactionRecordStatus::Confirmed:
        return tr("Confirmed (%1 confirmations)").arg(wtx->status.depth);
    case TransactionRecordStatus::Conflicted:
        return tr("Conflicted");
    case TransactionRecordStatus::Immature:
        // Adds the depth to the blocks still missing: 20 confirmations with 81 blocks to go read
        // as available after 101.
        return tr("Immature (%1 confirmations, will be available after %2)")
            .arg(wtx->status.depth)
            .arg(wtx->status.depth + wtx->status.blocksToMaturity);
    case TransactionRecordStatus::UnseenByPeers:
        return tr("This block was not received by any other nodes and will probably not be accepted!");
    case TransactionRecordStatus::MinedNotAccepted:
        return tr("Generated but not accepted");
    }
    return QString();
}

QString TransactionTableModel::formatTxDate(const TransactionRecord* wtx) const
{
    // A time of zero stands for no time and leaves the cell empty.
    if (wtx->txTime) return GUIUtil::dateTimeStr(wtx->txTime);
    return QString();
}

QString TransactionTableModel::labelForAddress(const std::string& address) const
{
    // Filters and sorts ask for every row's label on each keystroke; decoding
    // each address again would dominate them. The cache empties whenever the
    // wallet's address book changes.
    const QString strAddress = QString::fromStdString(address);
    const auto cached = labelCache.constFind(strAddress);
    // An address without a label is cached too, as an empty string, so it is not looked up again
    // either.
    if (cached != labelCache.constEnd()) return cached.value();
    const AddressTableModel* addressBook = walletModel->getAddressTableModel();
    const QString label = addressBook ? addressBook->labelForAddress(strAddress) : QString();
    labelCache.insert(strAddress, label);
    return label;
}

QString TransactionTableModel::lookupAddress(const std::string& address, bool tooltip) const
{
    const QString label = labelForAddress(address);
    QString description;
    if (!label.isEmpty()) description += label;
    // For address A1 labelled Shop, a cell shows "Shop" and a tooltip "Shop (A1)". Without a label
    // the bracketed address appears in both.
    if (label.isEmpty() || tooltip) description += QString(" (") + QString::fromStdString(address) + QString(")");
    return description;
}

QString TransactionTableModel::typeText(TransactionRecord::Kind kind)
{
    // Both sent kinds share one text, so sorting by type puts them together. Other has no text, a
    // case formatPlainText tests for.
    switch (kind) {
    case TransactionRecord::ReceivedWith:
        return tr("Received with");
    case TransactionRecord::ReceivedFrom:
        return tr("Received from");
    case TransactionRecord::SentTo:
    case TransactionRecord::SentToOther:
        return tr("Sent to");
    case TransactionRecord::PaymentToSelf:
        return tr("Payment to yourself");
    case TransactionRecord::Mined:
        return tr("Mined");
    case TransactionRecord::Other:
        break;
    }
    return QString();
}

QString TransactionTableModel::formatTxType(const TransactionRecord* wtx) const
{
    return typeText(wtx->kind);
}

QVariant TransactionTableModel::txAddressDecoration(const TransactionRecord* wtx) const
{
    switch (wtx->kind) {
    case TransactionRecord::Mined:
        return QIcon(":/icons/tx_mined");
    case TransactionRecord::ReceivedWith:
    case TransactionRecord::ReceivedFrom:
        return QIcon(":/icons/tx_input");
    case TransactionRecord::SentTo:
    case TransactionRecord::SentToOther:
        return QIcon(":/icons/tx_output");
    case TransactionRecord::Other:
    case TransactionRecord::PaymentToSelf:
        break;
    }
    return QIcon(":/icons/tx_inout");
}

QString TransactionTableModel::formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const
{
    QString watchAddress;
    if (tooltip && wtx->watchOnlyInvolved) watchAddress = QString(" (") + tr("watch-only") + QString(")");

    // The first two kinds carry free text from the transaction's metadata, not an address the book
    // could know, so it is shown as it stands. The next three go through the label lookup.
    switch (wtx->kind) {
    case TransactionRecord::ReceivedFrom:
    case TransactionRecord::SentToOther:
        return QString::fromStdString(wtx->addressText) + watchAddress;
    case TransactionRecord::ReceivedWith:
    case TransactionRecord::SentTo:
    case TransactionRecord::Mined:
        return lookupAddress(wtx->addressText, tooltip) + watchAddress;
    case TransactionRecord::Other:
    case TransactionRecord::PaymentToSelf:
        break;
    }
    return tr("(n/a)") + watchAddress;
}

QVariant TransactionTableModel::addressColor(const TransactionRecord* wtx) const
{
    // An invalid QVariant leaves the choice of colour to the view.
    switch (wtx->kind) {
    case TransactionRecord::ReceivedWith:
    case TransactionRecord::SentTo:
    case TransactionRecord::Mined: {
        const QString label = labelForAddress(wtx->addressText);
        if (label.isEmpty()) return COLOR_BAREADDRESS;
        break;
    }
    case TransactionRecord::PaymentToSelf:
        return COLOR_BAREADDRESS;
    default:
        break;
    }
    return QVariant();
}

QString TransactionTableModel::formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed,
                                              TAVRINUnits::SeparatorStyle separators) const
{
    // The debit is stored as zero or negative, so the sum is the row's net effect: debit -6 and
    // credit 5.9 show as -0.1.
    QString str = TAVRINUnits::format(displayUnit(), wtx->credit + wtx->debit,
                                      false, separators);
    // Square brackets mark an amount that does not count toward the balance. Callers that export
    // or copy the plain figure pass false.
    if (showUnconfirmed && !wtx->status.countedInBalance) str = QString("[") + str + QString("]");
    return str;
}

QVariant TransactionTableModel::txStatusDecoration(const TransactionRecord* wtx) const
{
    switch (wtx->status.code) {
    case TransactionRecordStatus::OpenUntilBlock:
    case TransactionRecordStatus::OpenUntilDate:
        return COLOR_TX_STATUS_OPENUNTILDATE;
    case TransactionRecordStatus::Offline:
        return COLOR_TX_STATUS_OFFLINE;
    case TransactionRecordStatus::Unconfirmed:
        return QIcon(":/icons/transaction_0");
    case TransactionRecordStatus::Abandoned:
        return QIcon(":/icons/transaction_abandoned");
    case TransactionRecordStatus::Confirming:
        // Confirming spans depths 1 to 5, since RECOMMENDED_CONFIRMATIONS is 6, so the default
        // case stands for 5.
        switch (wtx->status.depth) {
        case 1:
            return QIcon(":/icons/transaction_1");
        case 2:
            return QIcon(":/icons/transaction_2");
        case 3:
            return QIcon(":/icons/transaction_3");
        case 4:
            return QIcon(":/icons/transaction_4");
        default:
            return QIcon(":/icons/transaction_5");
        }
    case TransactionRecordStatus::Confirmed:
        return QIcon(":/icons/transaction_confirmed");
    case TransactionRecordStatus::Conflicted:
        return QIcon(":/icons/transaction_conflicted");
    case TransactionRecordStatus::Immature: {
        const int64_t total = wtx->status.depth + wtx->status.blocksToMaturity;
        // Splits the way to maturity into four icons. Depth 20 with 81 to go gives 80 / 101 + 1 =
        // 1, and depth 60 with 41 to go gives 240 / 101 + 1 = 3. While blocks are still missing
        // the depth is below the total, so the result never passes 4; the test for zero guards the
        // division.
        const int64_t part = total > 0 ? (wtx->status.depth * 4 / total) + 1 : 1;
        return QIcon(QString(":/icons/transaction_%1").arg(part));
    }
    case TransactionRecordStatus::UnseenByPeers:
    case TransactionRecordStatus::MinedNotAccepted:
        return QIcon(":/icons/transaction_0");
    }
    return COLOR_BLACK;
}

QVariant TransactionTableModel::txWatchonlyDecoration(const TransactionRecord* wtx) const
{
    if (wtx->watchOnlyInvolved) return QIcon(":/icons/eye");
    return QVariant();
}

QString TransactionTableModel::formatTooltip(const TransactionRecord* rec) const
{
    QString tooltip = formatTxStatus(rec) + QString("\n") + formatTxType(rec);
    // The remaining kinds show only status and type.
    if (rec->kind == TransactionRecord::SentTo || rec->kind == TransactionRecord::SentToOther ||
        rec->kind == TransactionRecord::ReceivedWith || rec->kind == TransactionRecord::ReceivedFrom) {
        tooltip += QString(" ") + formatTxToAddress(rec, true);
    }
    return tooltip;
}

// Builds one line of text from a row in a fixed order: date, status, type, label in brackets,
// address, amount. A labelled payment reads like "3/4/21 09:05 Confirmed (10 confirmations). Sent
// to (Shop) A1" followed by the amount.
QString TransactionTableModel::formatPlainText(const TransactionRecord* rec) const
{
    QString details;
    const QDateTime date = QDateTime::fromTime_t(static_cast<uint>(rec->txTime));
    const QString txLabel = labelForAddress(rec->addressText);

    details.append(date.toString("M/d/yy HH:mm"));
    details.append(" ");
    details.append(formatTxStatus(rec));
    details.append(". ");
    // Skipped for kinds without a type text, which would otherwise leave a double space.
    if (!formatTxType(rec).isEmpty()) {
        details.append(formatTxType(rec));
        details.append(" ");
    }
    if (!rec->addressText.empty()) {
        if (txLabel.isEmpty()) {
            details.append(tr("(no label)") + " ");
        } else {
            details.append("(");
            details.append(txLabel);
            details.append(") ");
        }
        details.append(QString::fromStdString(rec->addressText));
        details.append(" ");
    }
    details.append(formatTxAmount(rec, false, TAVRINUnits::SeparatorNever));
    return details;
}

QVariant TransactionTableModel::foreground(const TransactionRecord* rec, int column) const
{
    // Tested before the grey rule, which would take over an abandoned row that does not count
    // toward the balance.
    if (rec->status.code == TransactionRecordStatus::Abandoned) return COLOR_TX_STATUS_DANGER;
    // Rows that do not count toward the balance are greyed, immature ones aside.
    if (!rec->status.countedInBalance && rec->status.code != TransactionRecordStatus::Immature) {
        return COLOR_UNCONFIRMED;
    }
    // Reached only by rows that count or are immature, so an unconfirmed payment stays grey and
    // does not turn red.
    if (column == Amount && (rec->credit + rec->debit) < 0) return COLOR_NEGATIVE;
    if (column == ToAddress) return addressColor(rec);
    return QVariant();
}

QVariant TransactionTableModel::data(const QModelIndex& index, int role) const
{
    // The column check also bounds the read of column_alignments further down.
    if (!index.isValid() || index.column() < 0 || index.column() >= columns.size()) return QVariant();
    // index() stored this pointer. It holds as long as the row exists; the status read through it
    // is as fresh as the last index() call for the row, because data() itself refreshes nothing.
    TransactionRecord* rec = static_cast<TransactionRecord*>(index.internalPointer());

    switch (role) {
    case RawIconRole:
        switch (index.column()) {
        case Status:
            // May be a colour and not an icon, for open and offline rows.
            return txStatusDecoration(rec);
        case Watchonly:
            return txWatchonlyDecoration(rec);
        case ToAddress:
            return txAddressDecoration(rec);
        }
        break;
    case Qt::DecorationRole: {
        // Only icons decorate a cell; a colour of the status is for delegates.
        const QVariant raw = data(index, RawIconRole);
        return raw.canConvert<QIcon>() && raw.type() == QVariant::Icon ? qvariant_cast<QIcon>(raw) : QIcon();
    }
    case Qt::DisplayRole:
        switch (index.column()) {
        case Date:
            return formatTxDate(rec);
        case Type:
            return formatTxType(rec);
        case ToAddress:
            return formatTxToAddress(rec, false);
        case Amount:
            return formatTxAmount(rec, true, TAVRINUnits::SeparatorAlways);
        }
        break;
    case Qt::EditRole:
        // The sort role of the history.
        switch (index.column()) {
        case Status:
            // Sorts by block height first, where the visible status text would sort by wording.
            return QString::fromStdString(rec->status.sortKey);
        case Date:
            // Sorted as a number, since the formatted date would compare as text. The amount below
            // is treated the same way.
            return static_cast<qint64>(rec->txTime);
        case Type:
            return formatTxType(rec);
        case Watchonly:
            return rec->watchOnlyInvolved ? 1 : 0;
        case ToAddress:
            // The tooltip form puts the label first and the address after it, so rows with equal
            // labels are ordered by address.
            return formatTxToAddress(rec, true);
        case Amount:
            return static_cast<qint64>(rec->credit + rec->debit);
        }
        break;
    case Qt::ToolTipRole:
        return formatTooltip(rec);
    case Qt::TextAlignmentRole:
        return column_alignments[index.column()];
    case Qt::ForegroundRole:
        return foreground(rec, index.column());
    case KindRole:
        // The number is the bit position used by TransactionFilterProxy::TYPE: SentTo is 2, so its
        // filter bit is 1 << 2 = 4.
        return rec->kind;
    case DateRole:
        return QDateTime::fromTime_t(static_cast<uint>(rec->txTime));
    case WatchOnlyRole:
        return rec->watchOnlyInvolved;
    case WatchOnlyIconRole:
        return txWatchonlyDecoration(rec);
    case DescriptionHtmlRole:
        // This role and TxHexRole wait for the node's locks; the others work from the cached
        // record and the address book.
        return priv->describe(rec, displayUnit());
    case AddressRole:
        return QString::fromStdString(rec->addressText);
    case LabelRole:
        return labelForAddress(rec->addressText);
    case AmountRole:
        return static_cast<qint64>(rec->credit + rec->debit);
    case TxIdRole:
        return rec->getTxID();
    case TxHashRole:
        return QString::fromStdString(rec->txHash.ToString());
    case TxHexRole:
        return priv->getTxHex(rec);
    case PlainTextRole:
        return formatPlainText(rec);
    case ConfirmedRole:
        return rec->status.countedInBalance;
    case FormattedAmountRole:
        // Without brackets or separators, unlike the text of the amount cell.
        return formatTxAmount(rec, false, TAVRINUnits::SeparatorNever);
    case StatusRole:
        return rec->status.code;
    }
    return QVariant();
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Views also ask for vertical headers; those get nothing from here.
    if (orientation != Qt::Horizontal || section < 0 || section >= columns.size()) return QVariant();
    if (role == Qt::DisplayRole) return columns[section];
    if (role == Qt::TextAlignmentRole) return column_alignments[section];
    if (role == Qt::ToolTipRole) {
        switch (section) {
        case Status:
            return tr("Transaction status. Hover over this field to show number of confirmations.");
        case Date:
            return tr("Date and time of the transaction.");
        case Type:
            return tr("Type of transaction.");
        case Watchonly:
            return tr("Whether or not a watch-only address is involved in this transaction.");
        case ToAddress:
            return tr("User-defined intent/purpose of the transaction.");
        case Amount:
            return tr("Amount removed from or added to balance.");
        }
    }
    return QVariant();
}

QModelIndex TransactionTableModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || column < 0 || column >= columns.size()) return QModelIndex();
    // The row is checked in priv->index, which returns null when it is out of range. The same call
    // refreshes the status, so views pick up new confirmations by asking for indexes again.
    TransactionRecord* data = priv->index(row);
    if (data) return createIndex(row, column, data);
    return QModelIndex();
}

void TransactionTableModel::updateDisplayUnit()
{
    // The amount column's title and texts follow the unit.
    updateAmountColumnTitle();
    if (priv->size() > 0) Q_EMIT dataChanged(index(0, Amount), index(priv->size() - 1, Amount));
}

/** One wallet change on its way to the GUI thread. */
struct TransactionNotification {
public:
    TransactionNotification() {}
    TransactionNotification(uint256 hashIn, ChangeType statusIn, bool showTransactionIn)
        : hash(hashIn), status(statusIn), showTransaction(showTransactionIn)
    {
    }

    void invoke(QObject* ttm)
    {
        // The hash travels as text because arguments of a queued call must be of types known to
        // Qt's meta-object system, as QString, int and bool are.
        const QString strHash = QString::fromStdString(hash.GetHex());
        qDebug() << "NotifyTransactionChanged: " + strHash + " status= " + QString::number(status);
        // Queued, so that updateTransaction runs later on the model's own thread and the wallet's
        // thread does not wait for it.
        QMetaObject::invokeMethod(ttm, "updateTransaction", Qt::QueuedConnection, Q_ARG(QString, strHash),
                                  Q_ARG(int, status), Q_ARG(bool, showTransaction));
    }

private:
    uint256 hash;
    ChangeType status = CT_NEW;
    bool showTransaction = false;
};

// Both handlers run with the wallet lock held by the thread raising the
// signal, so they never run at the same time and need no lock of their own.
static bool fQueueNotifications = false;
// Filled between progress 0 and 100 and emptied in one go at 100, in the order the changes came.
static std::vector<TransactionNotification> vQueueNotifications;

static void NotifyTransactionChanged(TransactionTableModel* ttm, CWallet* wallet, const uint256& hash,
                                     ChangeType status)
{
    // Looked up here, on the wallet's thread, since the GUI thread cannot know.
    const std::map<uint256, CWalletTx>::iterator mi = wallet->mapWallet.find(hash);
    // Also false for a transaction no longer in the wallet, as after a deletion.
    const bool showTransaction = mi != wallet->mapWallet.end() && TransactionRecord::showTransaction(mi->second);

    TransactionNotification notification(hash, status, showTransaction);
    if (fQueueNotifications) {
        vQueueNotifications.push_back(notification);
        return;
    }
    notification.invoke(ttm);
}

static void ShowProgress(TransactionTableModel* ttm, const std::string& /*title*/, int nProgress)
{
    // Progress 0 opens the holding phase and 100 ends it; values in between change nothing.
    if (nProgress == 0) fQueueNotifications = true;

    if (nProgress == 100) {
        fQueueNotifications = false;
        // At most the last ten replayed changes may raise incoming-transaction notices.
        if (vQueueNotifications.size() > 10) {
            QMetaObject::invokeMethod(ttm, "setProcessingQueuedTransactions", Qt::QueuedConnection, Q_ARG(bool, true));
        }
        for (size_t i = 0; i < vQueueNotifications.size(); ++i) {
            // With 25 held changes, the flag is posted as true first and as false from i = 15 on,
            // so the first 15 are replayed quietly and the last ten are not. The calls share one
            // receiver and are queued in order, so each flag change lands between the right
            // updates.
            if (vQueueNotifications.size() - i <= 10) {
                QMetaObject::invokeMethod(ttm, "setProcessingQueuedTransactions", Qt::QueuedConnection,
                                          Q_ARG(bool, false));
            }
            vQueueNotifications[i].invoke(ttm);
        }
        // Swapping with a temporary gives the memory back, while clear() would normally keep the
        // capacity after a long rescan.
        std::vector<TransactionNotification>().swap(vQueueNotifications);
    }
}

void TransactionTableModel::subscribeToCoreSignals()
{
    // The handlers capture this raw pointer, so the connections are kept in vConnections for the
    // destructor to cut.
    TransactionTableModel* model = this;
    vConnections.push_back(wallet->NotifyTransactionChanged.connect(
        [model](CWallet* w, const uint256& hash, ChangeType status) { NotifyTransactionChanged(model, w, hash, status); }));
    vConnections.push_back(wallet->ShowProgress.connect(
        [model](const std::string& title, int nProgress) { ShowProgress(model, title, nProgress); }));
    // Labels are read again once the book has changed: at once on the GUI
    // thread, else as soon as the GUI thread gets to it.
    vConnections.push_back(wallet->NotifyAddressBookChanged.connect(
        [model](CWallet*, const CTxDestination&, const std::string&, bool, const std::string&, ChangeType) {
            // Passing the model as context runs the clearing on its thread, where data() reads the
            // cache, and drops the call if the model is destroyed first.
            QMetaObject::invokeMethod(model, [model] { model->labelCache.clear(); }, Qt::AutoConnection);
        }));
}

void TransactionTableModel::unsubscribeFromCoreSignals()
{
    for (boost::signals2::connection& c : vConnections) c.disconnect();
    // Emptied after disconnecting, so a second call finds nothing to do.
    vConnections.clear();
}
