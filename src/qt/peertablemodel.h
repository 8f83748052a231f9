// The table model behind the debug window's peer list: a snapshot of every
// connected peer's statistics with its synchronisation statistics, refreshed
// every 250 ms while auto-refresh runs, sorted as the view asks and indexed by
// node id. GUI thread only; a refresh never waits for cs_main.
#ifndef TAVRIN_QT_PEERTABLEMODEL_H
#define TAVRIN_QT_PEERTABLEMODEL_H

#include "net/net.h"
#include "net/net_processing.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

class ClientModel;
class PeerTablePriv;

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

/** One row of the peer table. */
struct CNodeCombinedStats {
    CNodeStats nodeStats;
    CNodeStateStats nodeStateStats;
    /** Whether nodeStateStats were obtained at the last refresh. */
    bool fNodeStateStatsAvailable;
};

/** The sort predicate of a column and an order; any column but 0 to 3 keeps
 *  every pair as it is. */
class NodeLessThan
{
public:
    NodeLessThan(int nColumn, Qt::SortOrder fOrder) : column(nColumn), order(fOrder) {}
    bool operator()(const CNodeCombinedStats& left, const CNodeCombinedStats& right) const;

private:
    int column;
    Qt::SortOrder order;
};

class PeerTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit PeerTableModel(ClientModel* parent = nullptr);
    ~PeerTableModel();

    /** The row at that position, valid until the next refresh; null when out of range. */
    const CNodeCombinedStats* getNodeStats(int idx);
    /** The row of the node in the last refresh, or -1. */
    int getRowByNodeId(NodeId nodeid);
    void startAutoRefresh();
    void stopAutoRefresh();

    enum ColumnIndex {
        NetNodeId = 0,
        Address = 1,
        Subversion = 2,
        Ping = 3
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

public Q_SLOTS:
    void refresh();

private:
    ClientModel* clientModel;
    QStringList columns;
    std::unique_ptr<PeerTablePriv> priv;
    QTimer* timer;
};

#endif
