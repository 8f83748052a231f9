/*
 * Serves a two-column Qt table of banned subnets and ban end times from a private copy of the
 * connection manager's ban map. A refresh replaces the whole copy and re-applies the column and
 * order last asked for; a sort request only records its choice and refreshes. Model indexes carry
 * raw pointers into the copied rows, so a refill makes older ones stale, and the refresh remaps
 * the persistent ones between the two layout signals.
 */
#include "qt/bantablemodel.h"

#include "init/init.h"
#include "net/net.h"
#include "qt/clientmodel.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <vector>

bool BannedNodeLessThan::operator()(const CCombinedBan& left, const CCombinedBan& right) const
{
    // Descending order swaps the operands instead of negating the result: equal rows then compare
    // false both ways, as std::stable_sort requires.
    const CCombinedBan* pLeft = &left;
    const CCombinedBan* pRight = &right;
    if (order == Qt::DescendingOrder) std::swap(pLeft, pRight);

    switch (column) {
    case BanTableModel::Address:
        return pLeft->subnet.ToString().compare(pRight->subnet.ToString()) < 0;
    case BanTableModel::Bantime:
        return pLeft->banEntry.nBanEndTime < pRight->banEntry.nBanEndTime;
    }
    return false;
}

/** The copied rows of the ban table. */
class BanTablePriv
{
public:
    /** Rows in display order. */
    std::vector<CCombinedBan> vBans;
    /** The column last asked for; -1: the ban map's order. */
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;

    // Without a connection manager the map stays empty, and so does the table.
    void refreshBanlist()
    {
        banmap_t banMap;
        if (g_connman) g_connman->GetBanned(banMap);

        vBans.clear();
        vBans.reserve(banMap.size());
        for (const auto& entry : banMap) vBans.push_back(CCombinedBan{entry.first, entry.second});

        // Rows with equal keys stay in the ban map's order because the sort is stable.
        if (sortColumn >= 0) {
            std::stable_sort(vBans.begin(), vBans.end(), BannedNodeLessThan(sortColumn, sortOrder));
        }
    }

    int size() const { return static_cast<int>(vBans.size()); }

    // The pointer holds until the next refreshBanlist(). Null for a row out of range, including
    // the -1 that refresh() passes for a vanished subnet.
    CCombinedBan* index(int idx)
    {
        if (idx >= 0 && idx < size()) return &vBans[idx];
        return nullptr;
    }
};

BanTableModel::BanTableModel(ClientModel* parent)
    : QAbstractTableModel(parent), clientModel(parent), priv(new BanTablePriv())
{
    columns << tr("IP/Netmask") << tr("Banned Until");
    refresh();
}

// Defined here because the unique_ptr must see the complete BanTablePriv to delete it; the header
// only declares it.
BanTableModel::~BanTableModel() = default;

int BanTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no rows below an item.
    if (parent.isValid()) return 0;
    return priv->size();
}

int BanTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return columns.length();
}

QVariant BanTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
    // The pointer was stored by index() and points into vBans.
    const CCombinedBan* rec = static_cast<const CCombinedBan*>(index.internalPointer());

    switch (index.column()) {
    case Address:
        return QString::fromStdString(rec->subnet.ToString());
    case Bantime: {
        QDateTime date = QDateTime::fromMSecsSinceEpoch(0);
        // The end time counts seconds from the epoch, hence addSecs on a zero date.
        date = date.addSecs(rec->banEntry.nBanEndTime);
        // The system locale's long format (Qt::SystemLocaleLongDate).
        return QLocale::system().toString(date, QLocale::LongFormat);
    }
    }
    return QVariant();
}

QVariant BanTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size()) {
        return columns[section];
    }
    return QVariant();
}

Qt::ItemFlags BanTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QModelIndex BanTableModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid()) return QModelIndex();
    CCombinedBan* data = priv->index(row);
    if (data) return createIndex(row, column, data);
    return QModelIndex();
}

void BanTableModel::refresh()
{
    Q_EMIT layoutAboutToBeChanged();

    // Persistent indexes (a view's selection) follow their subnet to its new
    // row, or become invalid when it is gone.
    const QModelIndexList vPersistent = persistentIndexList();
    // Copied by value, since the refill below destroys the rows the old indexes point to.
    std::vector<CSubNet> vPersistentSubnets;
    vPersistentSubnets.reserve(vPersistent.size());
    for (const QModelIndex& index : vPersistent) {
        vPersistentSubnets.push_back(static_cast<const CCombinedBan*>(index.internalPointer())->subnet);
    }

    priv->refreshBanlist();

    QModelIndexList vMoved;
    vMoved.reserve(vPersistent.size());
    for (int i = 0; i < vPersistent.size(); i++) {
        int nRow = -1;
        for (int row = 0; row < priv->size(); row++) {
            if (priv->vBans[row].subnet == vPersistentSubnets[i]) {
                nRow = row;
                break;
            }
        }
        vMoved.append(index(nRow, vPersistent[i].column()));
    }
    // The lists pair up by position, so vMoved holds one entry per old index, invalid ones
    // included.
    changePersistentIndexList(vPersistent, vMoved);

    Q_EMIT layoutChanged();
}

void BanTableModel::sort(int column, Qt::SortOrder order)
{
    // Kept so that later refreshes, such as after a new ban, hold the chosen order.
    priv->sortColumn = column;
    priv->sortOrder = order;
    refresh();
}

bool BanTableModel::shouldShow()
{
    return priv->size() > 0;
}
