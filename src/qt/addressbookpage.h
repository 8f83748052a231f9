// One kind of address-book entries (to pay to, or own receiving addresses)
// in a filtered, sorted table: a chooser for other dialogs, or the window
// that manages the book with new, edit, copy, delete and export. GUI thread only.
#ifndef TAVRIN_QT_ADDRESSBOOKPAGE_H
#define TAVRIN_QT_ADDRESSBOOKPAGE_H

#include <QDialog>

class AddressTableModel;
class PlatformStyle;

namespace Ui {
class AddressBookPage;
}

QT_BEGIN_NAMESPACE
class QItemSelection;
class QMenu;
class QModelIndex;
class QSortFilterProxyModel;
class QTableView;
QT_END_NAMESPACE

class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Tabs {
        SendingAddresses = 0,
        ReceivingAddresses = 1
    };

    enum Mode {
        Choose, /**< Open the page to choose an address */
        Manage  /**< Open the page to edit the book */
    };

    explicit AddressBookPage(const PlatformStyle* platformStyle, Mode mode, Tabs tab, QWidget* parent);
    ~AddressBookPage();

    void setModel(AddressTableModel* model);
    const QString& getChosenAddress() const { return chosenAddress; }

public Q_SLOTS:
    void done(int retval) override;

private:
    Ui::AddressBookPage* ui;
    AddressTableModel* model;
    Mode mode;
    Tabs tab;
    QString chosenAddress;
    QSortFilterProxyModel* proxyModel;
    QMenu* contextMenu;
    QAction* deleteAction;
    /** The entry just created through New, selected when its row arrives. */
    QString pendingSelection;

private Q_SLOTS:
    void on_deleteAddress_clicked();
    void on_newAddress_clicked();
    void on_copyAddress_clicked();
    void onCopyLabelAction();
    void onEditAction();
    void on_exportButton_clicked();
    void selectionChanged();
    void contextualMenu(const QPoint& point);
    void selectNewAddress(const QModelIndex& parent, int begin, int /*end*/);
};

#endif // TAVRIN_QT_ADDRESSBOOKPAGE_H
