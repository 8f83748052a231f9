/*
 * Narrows the transaction history to the rows that pass every active filter. Each filter setter
 * stores its value and calls invalidateFilter, which makes the base class run filterAcceptsRow
 * again over the source rows. The row limit works apart from this: it only caps the count that
 * rowCount reports.
 */
#include "qt/transactionfilterproxy.h"

#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"

#include <algorithm>
#include <cstdlib>

// These two bounds also stand for "no date limit" in setDateRange.
const QDateTime TransactionFilterProxy::MIN_DATE = QDateTime::fromTime_t(0);
const QDateTime TransactionFilterProxy::MAX_DATE = QDateTime::fromTime_t(0xFFFFFFFF);

TransactionFilterProxy::TransactionFilterProxy(QObject* parent)
    : QSortFilterProxyModel(parent),
      dateFrom(MIN_DATE),
      dateTo(MAX_DATE),
      addrPrefix(),
      typeFilter(ALL_TYPES),
      watchOnlyFilter(WatchOnlyFilter_All),
      minAmount(0),
      limitRows(-1),
      showInactive(true),
      fDateRange(false)
{
}

bool TransactionFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);

    // The tests in their order. Each value is read only when its test can
    // reject the row: a date costs two conversions of local time, and
    // filters run over every row on each keystroke.
    if (!showInactive && index.data(TransactionTableModel::StatusRole).toInt() == TransactionRecordStatus::Conflicted) {
        return false;
    }
    // The row's kind becomes a bit pattern through TYPE and passes if it shares a bit with the
    // mask; a mask of 0 rejects every row.
    if (!(TYPE(index.data(TransactionTableModel::KindRole).toInt()) & typeFilter)) return false;
    if (watchOnlyFilter != WatchOnlyFilter_All) {
        const bool involvesWatchAddress = index.data(TransactionTableModel::WatchOnlyRole).toBool();
        if (involvesWatchAddress && watchOnlyFilter == WatchOnlyFilter_No) return false;
        if (!involvesWatchAddress && watchOnlyFilter == WatchOnlyFilter_Yes) return false;
    }
    if (fDateRange) {
        const QDateTime datetime = index.data(TransactionTableModel::DateRole).toDateTime();
        // Both ends of the range are included.
        if (datetime < dateFrom || datetime > dateTo) return false;
    }
    // Despite its name the prefix may match anywhere, in the address or the label.
    if (!addrPrefix.isEmpty() &&
        !index.data(TransactionTableModel::AddressRole).toString().contains(addrPrefix, Qt::CaseInsensitive) &&
        !index.data(TransactionTableModel::LabelRole).toString().contains(addrPrefix, Qt::CaseInsensitive)) {
        return false;
    }
    // The magnitude counts: a payment of -x passes a minimum of x.
    if (minAmount > 0 && std::llabs(index.data(TransactionTableModel::AmountRole).toLongLong()) < minAmount) {
        return false;
    }
    return true;
}

void TransactionFilterProxy::setDateRange(const QDateTime& from, const QDateTime& to)
{
    dateFrom = from;
    dateTo = to;
    // Restoring both default bounds clears the flag, so dates are no longer read.
    fDateRange = from != MIN_DATE || to != MAX_DATE;
    invalidateFilter();
}

void TransactionFilterProxy::setAddressPrefix(const QString& prefix)
{
    addrPrefix = prefix;
    invalidateFilter();
}

void TransactionFilterProxy::setTypeFilter(quint32 modes)
{
    typeFilter = modes;
    invalidateFilter();
}

void TransactionFilterProxy::setMinAmount(const CAmount& minimum)
{
    minAmount = minimum;
    invalidateFilter();
}

void TransactionFilterProxy::setWatchOnlyFilter(WatchOnlyFilter filter)
{
    watchOnlyFilter = filter;
    invalidateFilter();
}

void TransactionFilterProxy::setLimit(int limit)
{
    // No new filter run is needed, as filterAcceptsRow does not use the limit.
    limitRows = limit;
}

void TransactionFilterProxy::setShowInactive(bool fShowInactive)
{
    showInactive = fShowInactive;
    invalidateFilter();
}

int TransactionFilterProxy::rowCount(const QModelIndex& parent) const
{
    // -1 means no limit. A limit of 5 reports 5 of 12 accepted rows, but 3 when only 3 were
    // accepted.
    if (limitRows != -1) return std::min(QSortFilterProxyModel::rowCount(parent), limitRows);
    return QSortFilterProxyModel::rowCount(parent);
}
