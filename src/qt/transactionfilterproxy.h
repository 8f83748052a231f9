// The sort and filter proxy between the transaction history model and its
// views: date range, kinds, watch-only involvement, a search text over
// address and label, a minimum absolute amount, conflicted rows, and a cap on
// the rows reported. GUI thread only.
#ifndef TAVRIN_QT_TRANSACTIONFILTERPROXY_H
#define TAVRIN_QT_TRANSACTIONFILTERPROXY_H

#include "types/amount.h"

#include <QDateTime>
#include <QSortFilterProxyModel>

#include <cstdint>

class TransactionFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TransactionFilterProxy(QObject* parent = nullptr);

    /** The earliest date that can be represented (Unix time 0). */
    static const QDateTime MIN_DATE;
    /** The last date that can be represented (the largest unsigned 32-bit Unix time). */
    static const QDateTime MAX_DATE;
    /** The mask of every kind. */
    static const quint32 ALL_TYPES = 0xFFFFFFFF;

    /** The filter bit of a TransactionRecord::Kind. */
    static quint32 TYPE(int type) { return 1u << type; }

    enum WatchOnlyFilter {
        WatchOnlyFilter_All,
        WatchOnlyFilter_Yes,
        WatchOnlyFilter_No,
    };

    void setDateRange(const QDateTime& from, const QDateTime& to);
    /** Text the address or the label must contain, case-insensitively. */
    void setAddressPrefix(const QString& addrPrefix);
    /** A mask of TYPE bits. */
    void setTypeFilter(quint32 modes);
    /** The least absolute amount shown. */
    void setMinAmount(const CAmount& minimum);
    void setWatchOnlyFilter(WatchOnlyFilter filter);
    /** The most rows reported, -1 for all; takes effect on the next row count. */
    void setLimit(int limit);
    /** Whether conflicted rows are shown. */
    void setShowInactive(bool showInactive);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QDateTime dateFrom;
    QDateTime dateTo;
    QString addrPrefix;
    quint32 typeFilter;
    WatchOnlyFilter watchOnlyFilter;
    CAmount minAmount;
    int limitRows;
    bool showInactive;
    /** The range is narrower than MIN_DATE to MAX_DATE, so dates must be read. */
    bool fDateRange;
};

#endif // TAVRIN_QT_TRANSACTIONFILTERPROXY_H
