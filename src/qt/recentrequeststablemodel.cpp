/*
 * Holds the payment requests of the receive page as a table in memory and mirrors each one to the
 * wallet as a serialized record. At start the stored records are read back one by one; a new
 * request takes the next id, is saved first and is shown once that has succeeded. Deletion goes
 * the same way round, storage first and rows second, so the list follows what the wallet accepted.
 * Views read cells and captions through the Qt model calls, and the amount caption follows the
 * display unit of the options model.
 */
#include "recentrequeststablemodel.h"

#include "TAVRINunits.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "walletmodel.h"

#include "base/clientversion.h"
#include "base/streams.h"
#include "base/version.h"

#include <QDebug>
#include <algorithm>
#include <exception>
#include <vector>

// The stream throws when a read fails, and that exception becomes the return value here. The entry
// may be half filled by then, so a caller must not use it after false.
bool ReadRecentRequest(const std::string& sRecord, RecentRequestEntry& entry, std::string& strError)
{
    CDataStream ss(sRecord.data(), sRecord.data() + sRecord.size(), STREAM_DISK, CLIENT_VERSION);
    try {
        ss >> entry;
    } catch (const std::exception& e) {
        strError = e.what();
        return false;
    }
    return true;
}

std::string WriteRecentRequest(const RecentRequestEntry& entry)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << entry;
    return ss.str();
}

RecentRequestsTableModel::RecentRequestsTableModel(CWallet* wallet, WalletModel* parent)
    : QAbstractTableModel(parent), walletModel(parent), nReceiveRequestsMaxId(0)
{
    // Everything goes through the wallet model.
    Q_UNUSED(wallet);

    // Records are prepended as they are read, so the one loaded last ends up at row 0. Reading
    // them also raises nReceiveRequestsMaxId, which has to happen before the first new request
    // takes an id.
    std::vector<std::string> vReceiveRequests;
    parent->loadReceiveRequests(vReceiveRequests);
    for (const std::string& request : vReceiveRequests) addNewRequest(request);

    // The order must match ColumnIndex, because data, headerData and updateAmountColumnTitle
    // address the columns by number. getAmountTitle reads walletModel, which the initializer list
    // has already set.
    columns << tr("Date") << tr("Label") << tr("Message") << getAmountTitle();

    if (walletModel->getOptionsModel())
        connect(walletModel->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &RecentRequestsTableModel::updateDisplayUnit);
}

RecentRequestsTableModel::~RecentRequestsTableModel() {}

// A flat table: rows have no children.
int RecentRequestsTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : list.length();
}

int RecentRequestsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns.length();
}

QVariant RecentRequestsTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= list.length()) return QVariant();

    const RecentRequestEntry* rec = &list[index.row()];

    // Both roles share the switch, but the texts in brackets are for display. A reader using the
    // edit role gets the empty label or message itself, and an amount of 0 as a formatted number.
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case Date:
            return GUIUtil::dateTimeStr(rec->date);
        case Label:
            if (rec->recipient.label.isEmpty() && role == Qt::DisplayRole) return tr("(no label)");
            return rec->recipient.label;
        case Message:
            if (rec->recipient.message.isEmpty() && role == Qt::DisplayRole) return tr("(no message)");
            return rec->recipient.message;
        case Amount: {
            const int unit = walletModel->getOptionsModel() ? walletModel->getOptionsModel()->getDisplayUnit()
                                                             : TAVRINUnits::TVN;
            if (rec->recipient.amount == 0 && role == Qt::DisplayRole) return noAmountText();
            if (role == Qt::EditRole)
                return TAVRINUnits::format(unit, rec->recipient.amount, false, TAVRINUnits::SeparatorNever);
            return TAVRINUnits::format(unit, rec->recipient.amount);
        }
        }
    } else if (role == Qt::TextAlignmentRole) {
        if (index.column() == Amount) return (int)(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QVariant();
}

QString RecentRequestsTableModel::noAmountText()
{
    return tr("(no amount requested)");
}

bool RecentRequestsTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    Q_UNUSED(index);
    Q_UNUSED(value);
    Q_UNUSED(role);
    return true;
}

QVariant RecentRequestsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size())
        return columns[section];
    return QVariant();
}

void RecentRequestsTableModel::updateAmountColumnTitle()
{
    // Needs columns to be filled; the constructor connects displayUnitChanged after doing that.
    columns[Amount] = getAmountTitle();
    Q_EMIT headerDataChanged(Qt::Horizontal, Amount, Amount);
}

QString RecentRequestsTableModel::getAmountTitle()
{
    if (!walletModel->getOptionsModel()) return QString();
    return tr("Requested") + " (" + TAVRINUnits::name(walletModel->getOptionsModel()->getDisplayUnit()) + ")";
}

QModelIndex RecentRequestsTableModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent)) return QModelIndex();
    return createIndex(row, column);
}

bool RecentRequestsTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // An empty range is refused as well, so beginRemoveRows is not given a last row that lies
    // before the first.
    if (count <= 0 || row < 0 || row + count > list.size()) return false;

    // Erase record by record; when one fails, the rows whose records are
    // already gone leave the list too, so list and wallet stay in step.
    int nErased = 0;
    for (int i = 0; i < count; ++i) {
        const RecentRequestEntry* rec = &list[row + i];
        // The empty string in place of a record is what asks for the erasure.
        if (!walletModel->saveReceiveRequest(rec->recipient.address.toStdString(), rec->id, "")) break;
        ++nErased;
    }

    // beginRemoveRows takes the last row itself, while erase takes the position after it. With row
    // 2 and three of five records erased, rows 2 to 4 go and the method returns false.
    if (nErased > 0) {
        beginRemoveRows(parent, row, row + nErased - 1);
        list.erase(list.begin() + row, list.begin() + row + nErased);
        endRemoveRows();
    }
    return nErased == count;
}

Qt::ItemFlags RecentRequestsTableModel::flags(const QModelIndex& index) const
{
    // The root is no item.
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void RecentRequestsTableModel::addNewRequest(const SendCoinsRecipient& recipient)
{
    RecentRequestEntry newEntry;
    // The id is used up even when saving fails below; that leaves a gap in the numbers, not a
    // repeat.
    newEntry.id = ++nReceiveRequestsMaxId;
    newEntry.date = QDateTime::currentDateTime();
    newEntry.recipient = recipient;

    if (!walletModel->saveReceiveRequest(recipient.address.toStdString(), newEntry.id, WriteRecentRequest(newEntry)))
        return;

    addNewRequest(newEntry);
}

void RecentRequestsTableModel::addNewRequest(const std::string& recipient)
{
    RecentRequestEntry entry;
    std::string strError;
    if (!ReadRecentRequest(recipient, entry, strError)) {
        qWarning().noquote() << "RecentRequestsTableModel: skipped a stored request that cannot be read:"
                             << QString::fromStdString(strError);
        return;
    }

    // The counter is raised before use, so numbering starts at 1 and 0 marks an entry that was not
    // given an id. Such a record is dropped without a warning.
    if (entry.id == 0) return;

    // With stored ids 3, 7 and 5 the counter ends at 7, and the next request gets 8.
    if (entry.id > nReceiveRequestsMaxId) nReceiveRequestsMaxId = entry.id;

    addNewRequest(entry);
}

void RecentRequestsTableModel::addNewRequest(RecentRequestEntry& recipient)
{
    beginInsertRows(QModelIndex(), 0, 0);
    list.prepend(recipient);
    endInsertRows();
}

void RecentRequestsTableModel::sort(int column, Qt::SortOrder order)
{
    // The order is applied once and not remembered: a request added later still goes to row 0,
    // whatever column was sorted.
    std::sort(list.begin(), list.end(), RecentRequestEntryLessThan(column, order));
    if (list.isEmpty()) return;
    Q_EMIT dataChanged(index(0, 0, QModelIndex()), index(list.size() - 1, NUMBER_OF_COLUMNS - 1, QModelIndex()));
}

void RecentRequestsTableModel::updateDisplayUnit()
{
    updateAmountColumnTitle();
}

// Descending order swaps the operands instead of negating the result. Equal entries then compare
// false both ways, as std::sort requires; a negated comparison would be true both ways and break
// the sort.
bool RecentRequestEntryLessThan::operator()(RecentRequestEntry& left, RecentRequestEntry& right) const
{
    RecentRequestEntry* pLeft = &left;
    RecentRequestEntry* pRight = &right;
    if (order == Qt::DescendingOrder) std::swap(pLeft, pRight);

    switch (column) {
    case RecentRequestsTableModel::Date:
        // Compared in whole seconds, so two requests made within the same second count as equal.
        return pLeft->date.toTime_t() < pRight->date.toTime_t();
    case RecentRequestsTableModel::Label:
        return pLeft->recipient.label < pRight->recipient.label;
    case RecentRequestsTableModel::Message:
        return pLeft->recipient.message < pRight->recipient.message;
    case RecentRequestsTableModel::Amount:
        return pLeft->recipient.amount < pRight->recipient.amount;
    default:
        return pLeft->id < pRight->id;
    }
}
