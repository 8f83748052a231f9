/*
 * Keeps a sorted copy of the peer statistics and serves it to a Qt view. A refresh, started by the
 * timer, by a sort request or by the constructor, refills the row vector, sorts it, rebuilds the
 * id-to-row map and then moves the persistent indexes. Model indexes carry raw pointers into that
 * vector, so a refresh leaves earlier ones dangling, and only persistent indexes are renewed. The
 * chosen column and order are stored with the rows, so later refreshes sort the same way.
 */
#include "qt/peertablemodel.h"

#include "init/init.h"
#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "validation/validation.h"

#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

bool NodeLessThan::operator()(const CNodeCombinedStats& left, const CNodeCombinedStats& right) const
{
    const CNodeStats* pLeft = &left.nodeStats;
    const CNodeStats* pRight = &right.nodeStats;
    // Swapping the operands, rather than negating the result, keeps equal rows unordered both
    // ways, as the sort requires. With descending pings 20 and 10, the test becomes 10 < 20, so 20
    // goes first.
    if (order == Qt::DescendingOrder) std::swap(pLeft, pRight);

    switch (column) {
    case PeerTableModel::NetNodeId:
        return pLeft->nodeid < pRight->nodeid;
    case PeerTableModel::Address:
        return pLeft->addrName.compare(pRight->addrName) < 0;
    case PeerTableModel::Subversion:
        return pLeft->cleanSubVer.compare(pRight->cleanSubVer) < 0;
    case PeerTableModel::Ping:
        return pLeft->dMinPing < pRight->dMinPing;
    }
    return false;
}

/** The cached rows of the peer table. */
class PeerTablePriv
{
public:
    /** Rows in display order. */
    std::vector<CNodeCombinedStats> cachedNodeStats;
    /** The column last asked for; -1: no sorting. */
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    /** Node id to row number in cachedNodeStats. */
    std::map<NodeId, int> mapNodeRows;

    void refreshPeers()
    {
        cachedNodeStats.clear();
        // Without a connection manager the buffer is emptied, so the table shows no rows instead
        // of refilling from the previous round's moved-from entries.
        if (g_connman) g_connman->GetNodeStats(vStatsBuffer);
        else vStatsBuffer.clear();
        cachedNodeStats.reserve(vStatsBuffer.size());
        for (CNodeStats& nodeStats : vStatsBuffer) {
            // The flag starts false and stays so when the lock below is busy, which marks the
            // default state statistics as not obtained.
            cachedNodeStats.push_back(CNodeCombinedStats{std::move(nodeStats), CNodeStateStats(), false});
        }

        // Only try the lock: the GUI thread must not wait behind validation.
        {
            TRY_LOCK(cs_main, lockMain);
            if (lockMain) {
                for (CNodeCombinedStats& stats : cachedNodeStats) {
                    stats.fNodeStateStatsAvailable = GetNodeStateStats(stats.nodeStats.nodeid, stats.nodeStateStats);
                }
            }
        }

        if (sortColumn >= 0) {
            // Being stable, the sort leaves peers with equal keys in the order the connection
            // manager gave them.
            std::stable_sort(cachedNodeStats.begin(), cachedNodeStats.end(), NodeLessThan(sortColumn, sortOrder));
        }

        // Must follow the sort, since the map records final positions.
        mapNodeRows.clear();
        int row = 0;
        for (const CNodeCombinedStats& stats : cachedNodeStats) mapNodeRows.emplace(stats.nodeStats.nodeid, row++);
    }

    int size() const { return static_cast<int>(cachedNodeStats.size()); }

    // The pointer refers to an element of the vector and dies at the next refreshPeers().
    CNodeCombinedStats* index(int idx)
    {
        if (idx >= 0 && idx < size()) return &cachedNodeStats[idx];
        return nullptr;
    }

private:
    /** The connection manager's snapshot, kept to reuse its room. */
    std::vector<CNodeStats> vStatsBuffer;
};

// The first refresh fills the table at once; the timer stays stopped until startAutoRefresh().
PeerTableModel::PeerTableModel(ClientModel* parent)
    : QAbstractTableModel(parent), clientModel(parent), priv(new PeerTablePriv()), timer(nullptr)
{
    columns << tr("NodeId") << tr("Node/Service") << tr("User Agent") << tr("Ping");
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &PeerTableModel::refresh);
    timer->setInterval(250);
    refresh();
}

// Defined here because the unique_ptr needs the complete PeerTablePriv to delete it.
PeerTableModel::~PeerTableModel() = default;

void PeerTableModel::startAutoRefresh()
{
    // The first automatic refresh comes one interval later, not immediately.
    timer->start();
}

void PeerTableModel::stopAutoRefresh()
{
    timer->stop();
}

int PeerTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no rows below an item.
    if (parent.isValid()) return 0;
    return priv->size();
}

int PeerTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return columns.length();
}

QVariant PeerTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return QVariant();
    // This pointer was stored by index(), so the model index must stem from the current refresh.
    const CNodeCombinedStats* rec = static_cast<const CNodeCombinedStats*>(index.internalPointer());

    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NetNodeId:
            return static_cast<qint64>(rec->nodeStats.nodeid);
        case Address:
            return QString::fromStdString(rec->nodeStats.addrName);
        case Subversion:
            return QString::fromStdString(rec->nodeStats.cleanSubVer);
        case Ping:
            return GUIUtil::formatPingTime(rec->nodeStats.dMinPing);
        }
    } else if (role == Qt::TextAlignmentRole) {
        if (index.column() == Ping) return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QVariant();
}

QVariant PeerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size()) {
        return columns[section];
    }
    return QVariant();
}

Qt::ItemFlags PeerTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QModelIndex PeerTableModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid()) return QModelIndex();
    CNodeCombinedStats* data = priv->index(row);
    // The row's address travels in the index, sparing data() a lookup; a row out of range, such as
    // -1, gives an invalid index.
    if (data) return createIndex(row, column, data);
    return QModelIndex();
}

const CNodeCombinedStats* PeerTableModel::getNodeStats(int idx)
{
    return priv->index(idx);
}

void PeerTableModel::refresh()
{
    // Must be emitted before the rows change, so that views can save their state as persistent
    // indexes.
    Q_EMIT layoutAboutToBeChanged();

    // Persistent indexes (a view's selection) follow their peer to its new
    // row, or become invalid when it is gone.
    const QModelIndexList vPersistent = persistentIndexList();
    // Ids are copied out first because refreshPeers() destroys the rows the internal pointers
    // refer to.
    std::vector<NodeId> vPersistentIds;
    vPersistentIds.reserve(vPersistent.size());
    for (const QModelIndex& index : vPersistent) {
        vPersistentIds.push_back(static_cast<const CNodeCombinedStats*>(index.internalPointer())->nodeStats.nodeid);
    }

    priv->refreshPeers();

    QModelIndexList vMoved;
    vMoved.reserve(vPersistent.size());
    for (int i = 0; i < vPersistent.size(); i++) {
        // If peer 7 moves from row 2 to row 0, its index becomes row 0 in the same column. A
        // vanished peer yields row -1 and hence an invalid index.
        vMoved.append(index(getRowByNodeId(vPersistentIds[i]), vPersistent[i].column()));
    }
    // Both lists must match entry by entry, as each old index is replaced by the one at the same
    // position.
    changePersistentIndexList(vPersistent, vMoved);

    Q_EMIT layoutChanged();
}

int PeerTableModel::getRowByNodeId(NodeId nodeid)
{
    const auto it = priv->mapNodeRows.find(nodeid);
    if (it == priv->mapNodeRows.end()) return -1;
    return it->second;
}

void PeerTableModel::sort(int column, Qt::SortOrder order)
{
    // Stored before refreshing, which fetches new statistics as well as reordering. A column of -1
    // returns the rows to the connection manager's order.
    priv->sortColumn = column;
    priv->sortOrder = order;
    refresh();
}
