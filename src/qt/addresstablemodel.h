// The GUI's table of the wallet's address book: one row per destination with
// its label, address text and kind (to pay to, own receiving, hidden). Edits
// are written to the wallet only; rows change when the wallet's notice comes
// back through the wallet model (updateEntry). GUI thread only.
#ifndef TAVRIN_QT_ADDRESSTABLEMODEL_H
#define TAVRIN_QT_ADDRESSTABLEMODEL_H

#include <QAbstractTableModel>
#include <QStringList>

class AddressTablePriv;
class WalletModel;

class CWallet;

class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit AddressTableModel(CWallet* wallet, WalletModel* parent = nullptr);
    ~AddressTableModel();

    enum Column {
        LabelColumn = 0,
        AddressColumn = 1
    };

    enum RoleIndex {
        /** "S" for a sending row, "R" for a receiving row, nothing for a hidden one. */
        KindRole = Qt::UserRole
    };

    /** The outcome of the last setData or addRow. */
    enum EditResult {
        EditOk,
        EditUnchanged,
        EditAddressInvalid,
        EditAddressDuplicate,
        EditUnlockFailed,
        EditKeyFailed,
        /** The wallet file could not be written. */
        EditWriteFailed
    };

    static const QString Send;    /**< Kind of a sending row */
    static const QString Receive; /**< Kind of a receiving row */

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /** Adds an entry of the type (Send or Receive) through the wallet; the
     *  address, or "" with the reason in getEditResult. */
    QString addRow(const QString& type, const QString& label, const QString& address);

    /** The book's label of the address, read from the wallet; "" when absent. */
    QString labelForAddress(const QString& address) const;

    /** The row of the address, -1 when absent. */
    int lookupAddress(const QString& address) const;

    EditResult getEditResult() const { return editResult; }

private:
    WalletModel* walletModel;
    CWallet* wallet;
    AddressTablePriv* priv;
    QStringList columns;
    EditResult editResult;

    /** Every cell of the row changed. */
    void emitDataChanged(int index);

public Q_SLOTS:
    /** A notice of the wallet's address book, queued by the wallet model. */
    void updateEntry(const QString& address, const QString& label, bool isMine, const QString& purpose, int status);

    friend class AddressTablePriv;
};

#endif // TAVRIN_QT_ADDRESSTABLEMODEL_H
