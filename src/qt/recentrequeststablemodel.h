// The table of the payment requests made on the receive page: one row per
// request, newest first, each also kept in the wallet as destination data of
// its receiving address under "rr" and the decimal id (the stored request
// record, read and written by ReadRecentRequest and WriteRecentRequest).
// All storage goes through the wallet model. GUI thread only.
#ifndef TAVRIN_QT_RECENTREQUESTSTABLEMODEL_H
#define TAVRIN_QT_RECENTREQUESTSTABLEMODEL_H

#include "sendcoinsrecipient.h"

#include "base/serialize.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <string>

class WalletModel;

class CWallet;

/** One payment request as the table holds it. */
class RecentRequestEntry
{
public:
    RecentRequestEntry() : nVersion(RecentRequestEntry::CURRENT_VERSION), id(0) {}

    static const int CURRENT_VERSION = 1;
    int nVersion;
    int64_t id;
    QDateTime date;
    SendCoinsRecipient recipient;

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        // The creation time is stored as unsigned 32-bit seconds since 1970.
        unsigned int nDate = date.toTime_t();

        READWRITE(this->nVersion);
        READWRITE(id);
        READWRITE(nDate);
        READWRITE(recipient);

        if (ser_action.ForRead()) date = QDateTime::fromTime_t(nDate);
    }
};

/** Reads one stored request record into entry; bytes after the last field are
 *  ignored. False, with the stream's reason in strError, for a record that
 *  ends early or holds a malformed length. */
bool ReadRecentRequest(const std::string& sRecord, RecentRequestEntry& entry, std::string& strError);
/** The stored request record of entry. */
std::string WriteRecentRequest(const RecentRequestEntry& entry);

/** The sort order of the table: by one column, either way, with no second key. */
class RecentRequestEntryLessThan
{
public:
    RecentRequestEntryLessThan(int nColumn, Qt::SortOrder fOrder) : column(nColumn), order(fOrder) {}
    bool operator()(RecentRequestEntry& left, RecentRequestEntry& right) const;

private:
    int column;
    Qt::SortOrder order;
};

class RecentRequestsTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit RecentRequestsTableModel(CWallet* wallet, WalletModel* parent);
    ~RecentRequestsTableModel();

    enum ColumnIndex {
        Date = 0,
        Label = 1,
        Message = 2,
        Amount = 3,
        NUMBER_OF_COLUMNS
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /** What the amount column shows for a request without an amount. */
    static QString noAmountText();

    const RecentRequestEntry& entry(int row) const { return list[row]; }
    /** Makes a request of the target, stores it and shows it at row 0. */
    void addNewRequest(const SendCoinsRecipient& recipient);
    /** Reads one stored record and shows it at row 0; a record that cannot be
     *  read is skipped with a warning in the log. */
    void addNewRequest(const std::string& recipient);
    /** Shows a copy of the entry at row 0. */
    void addNewRequest(RecentRequestEntry& recipient);

public Q_SLOTS:
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    void updateDisplayUnit();

private:
    WalletModel* walletModel;
    QStringList columns;
    QList<RecentRequestEntry> list;
    int64_t nReceiveRequestsMaxId;

    /** Sets the amount caption to the current unit and announces it. */
    void updateAmountColumnTitle();
    /** "Requested (<unit>)", or "" without an options model. */
    QString getAmountTitle();
};

#endif // TAVRIN_QT_RECENTREQUESTSTABLEMODEL_H
