// The table model behind the debug window's list of banned subnets: a copy of
// the connection manager's ban map, taken on every refresh and sorted as the
// view asks. GUI thread only.
#ifndef TAVRIN_QT_BANTABLEMODEL_H
#define TAVRIN_QT_BANTABLEMODEL_H

#include "net/addrdb.h"
#include "net/netaddress.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

class BanTablePriv;
class ClientModel;

/** One row of the ban table. */
struct CCombinedBan {
    CSubNet subnet;
    CBanEntry banEntry;
};

/** The sort predicate of a column and an order; any column but 0 and 1 keeps
 *  every pair as it is. */
class BannedNodeLessThan
{
public:
    BannedNodeLessThan(int nColumn, Qt::SortOrder fOrder) : column(nColumn), order(fOrder) {}
    bool operator()(const CCombinedBan& left, const CCombinedBan& right) const;

private:
    int column;
    Qt::SortOrder order;
};

class BanTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit BanTableModel(ClientModel* parent = nullptr);
    ~BanTableModel();

    enum ColumnIndex {
        Address = 0,
        Bantime = 1
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

    /** Whether there is any ban to show. */
    bool shouldShow();

public Q_SLOTS:
    void refresh();

private:
    ClientModel* clientModel;
    QStringList columns;
    std::unique_ptr<BanTablePriv> priv;
};

#endif
