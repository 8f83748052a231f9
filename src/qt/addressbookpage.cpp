/*
 * Shows one kind of address-book entry through a proxy that filters and sorts the table model, and
 * turns buttons, menu actions and double clicks into calls on that model or on an edit dialog. The
 * constructor fixes mode and tab and wires the widgets; setModel must follow before there is a
 * table to work on. Changes go to the model, and the view alters only when the model reports its
 * rows changed, which is also how an entry made through New comes to be selected. Accepting and
 * rejecting both end in done, which settles the address that the caller reads afterwards.
 */
#include "addressbookpage.h"
#include "ui_addressbookpage.h"

#include "addresstablemodel.h"
#include "csvmodelwriter.h"
#include "editaddressdialog.h"
#include "guiutil.h"
#include "platformstyle.h"

#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSortFilterProxyModel>

// The actions and the menu are made children of the dialog, so Qt frees them with it; only ui
// needs a delete of its own.
AddressBookPage::AddressBookPage(const PlatformStyle* platformStyle, Mode _mode, Tabs _tab, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::AddressBookPage), model(nullptr),
      mode(_mode), tab(_tab), proxyModel(nullptr), contextMenu(nullptr), deleteAction(nullptr)
{
    // Besides building the widgets, setupUi connects slots named on_<object>_<signal> to the
    // widgets of those names. Renaming such a slot or its widget silently cuts the button off.
    ui->setupUi(this);

    // A null style is accepted and gives plain buttons, like a style without button images.
    if (platformStyle && platformStyle->getImagesOnButtons()) {
        ui->newAddress->setIcon(platformStyle->SingleColorIcon(":/icons/add"));
        ui->copyAddress->setIcon(platformStyle->SingleColorIcon(":/icons/editcopy"));
        ui->deleteAddress->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));
        ui->exportButton->setIcon(platformStyle->SingleColorIcon(":/icons/export"));
    } else {
        ui->newAddress->setIcon(QIcon());
        ui->copyAddress->setIcon(QIcon());
        ui->deleteAddress->setIcon(QIcon());
        ui->exportButton->setIcon(QIcon());
    }

    switch (mode) {
    case Choose:
        switch (tab) {
        case SendingAddresses:
            setWindowTitle(tr("Choose the address to send coins to"));
            break;
        case ReceivingAddresses:
            setWindowTitle(tr("Choose which Address will Receive TAVRINs"));
            break;
        }
        connect(ui->tableView, &QTableView::doubleClicked, this, &QDialog::accept);
        // A double click accepts the dialog here, so it must not open a cell editor as well.
        ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        ui->tableView->setFocus(Qt::OtherFocusReason);
        ui->closeButton->setText(tr("C&hoose"));
        ui->exportButton->hide();
        break;
    case Manage:
        switch (tab) {
        case SendingAddresses:
            setWindowTitle(tr("Sending addresses"));
            break;
        case ReceivingAddresses:
            setWindowTitle(tr("Receiving addresses"));
            break;
        }
        break;
    }
    switch (tab) {
    case SendingAddresses:
        ui->labelExplanation->setText(tr("These are your TAVRIN addresses for sending payments. Always check the amount and the receiving address before sending coins."));
        ui->deleteAddress->setVisible(true);
        break;
    case ReceivingAddresses:
        ui->labelExplanation->setText(tr("These are your TAVRIN addresses for receiving payments. It is recommended to use a New Receiving Address for each transaction."));
        ui->deleteAddress->setVisible(false);
        break;
    }

    QAction* copyAddressAction = new QAction(tr("&Copy Address"), this);
    QAction* copyLabelAction = new QAction(tr("Copy &Label"), this);
    QAction* editAction = new QAction(tr("&Edit"), this);
    // Made for both tabs, because selectionChanged uses it without a null check; only the sending
    // tab puts it in the menu.
    deleteAction = new QAction(ui->deleteAddress->text(), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(editAction);
    if (tab == SendingAddresses) contextMenu->addAction(deleteAction);
    contextMenu->addSeparator();

    connect(copyAddressAction, &QAction::triggered, this, &AddressBookPage::on_copyAddress_clicked);
    connect(copyLabelAction, &QAction::triggered, this, &AddressBookPage::onCopyLabelAction);
    connect(editAction, &QAction::triggered, this, &AddressBookPage::onEditAction);
    connect(deleteAction, &QAction::triggered, this, &AddressBookPage::on_deleteAddress_clicked);

    // Qt emits this signal only under the view's Qt::CustomContextMenu policy, which the form has
    // to supply.
    connect(ui->tableView, &QWidget::customContextMenuRequested, this, &AddressBookPage::contextualMenu);

    // The button accepts in both modes; done turns that into a rejection when no address was
    // chosen.
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

AddressBookPage::~AddressBookPage()
{
    delete ui;
}

// Call it once with a real model, since each such call builds a proxy and makes the connections
// again. A null model is only stored, and the handlers then return early.
void AddressBookPage::setModel(AddressTableModel* _model)
{
    this->model = _model;
    if (!_model) return;

    proxyModel = new QSortFilterProxyModel(this);
    proxyModel->setSourceModel(_model);
    // Rows are filtered and sorted again when their data change, so a relabelled entry moves to
    // its new place by itself.
    proxyModel->setDynamicSortFilter(true);
    proxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    proxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Only the rows of this page's kind; hidden rows have none.
    proxyModel->setFilterRole(AddressTableModel::KindRole);
    // The filter looks for this text anywhere in the role's value and ignores case. That is exact
    // enough because the values are "S", "R" or nothing.
    proxyModel->setFilterFixedString(tab == ReceivingAddresses ? AddressTableModel::Receive : AddressTableModel::Send);
    ui->tableView->setModel(proxyModel);
    // The proxy compares display texts, so entries without a label sort under "(no label)".
    ui->tableView->sortByColumn(AddressTableModel::LabelColumn, Qt::AscendingOrder);

    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::LabelColumn, QHeaderView::Stretch);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::AddressColumn, QHeaderView::ResizeToContents);

    // The view gets its selection model from setModel above, so this connection cannot be made any
    // earlier.
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AddressBookPage::selectionChanged);
    // The entry made through New is selected when the wallet's notice inserts it.
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AddressBookPage::selectNewAddress);

    // Nothing is selected yet; this call puts the buttons into that state.
    selectionChanged();
}

void AddressBookPage::on_copyAddress_clicked()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::AddressColumn);
}

void AddressBookPage::onCopyLabelAction()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::LabelColumn);
}

void AddressBookPage::onEditAction()
{
    if (!model || !ui->tableView->selectionModel()) return;
    const QModelIndexList indexes = ui->tableView->selectionModel()->selectedRows();
    if (indexes.isEmpty()) return;

    EditAddressDialog dlg(tab == SendingAddresses ? EditAddressDialog::EditSendingAddress
                                                  : EditAddressDialog::EditReceivingAddress,
                          this);
    dlg.setModel(model);
    // The selection holds rows of the sorted view, but the dialog loads rows of the table model.
    // The first row on screen may be, say, row 5 of the model.
    const QModelIndex origIndex = proxyModel->mapToSource(indexes.at(0));
    dlg.loadRow(origIndex.row());
    dlg.exec();
}

void AddressBookPage::on_newAddress_clicked()
{
    if (!model) return;

    EditAddressDialog dlg(tab == SendingAddresses ? EditAddressDialog::NewSendingAddress
                                                  : EditAddressDialog::NewReceivingAddress,
                          this);
    dlg.setModel(model);
    // Only the address is noted here. The row comes with the wallet's notice, and selectNewAddress
    // then compares it with this text.
    if (dlg.exec()) pendingSelection = dlg.getAddress();
}

void AddressBookPage::on_deleteAddress_clicked()
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel()) return;

    const QModelIndexList indexes = table->selectionModel()->selectedRows();
    // The proxy maps the row and passes the removal to AddressTableModel::removeRows, which
    // refuses receiving entries. The row leaves the view only when the wallet's notice arrives.
    if (!indexes.isEmpty()) table->model()->removeRow(indexes.at(0).row());
}

void AddressBookPage::selectionChanged()
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel()) return;

    if (table->selectionModel()->hasSelection()) {
        switch (tab) {
        case SendingAddresses:
            ui->deleteAddress->setEnabled(true);
            ui->deleteAddress->setVisible(true);
            deleteAction->setEnabled(true);
            break;
        case ReceivingAddresses:
            // Own receiving addresses are never deleted.
            ui->deleteAddress->setEnabled(false);
            ui->deleteAddress->setVisible(false);
            deleteAction->setEnabled(false);
            break;
        }
        ui->copyAddress->setEnabled(true);
    } else {
        ui->deleteAddress->setEnabled(false);
        ui->copyAddress->setEnabled(false);
    }
}

void AddressBookPage::done(int retval)
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel() || !table->model()) return;

    // The chosen address is the selected row's.
    const QModelIndexList indexes = table->selectionModel()->selectedRows(AddressTableModel::AddressColumn);
    // Should several rows be selected, the last one listed wins.
    for (const QModelIndex& index : indexes) chosenAddress = table->model()->data(index).toString();

    // Without an address even an accept is reported as Rejected, so a caller that sees Accepted
    // can rely on getChosenAddress being non-empty.
    if (chosenAddress.isEmpty()) retval = Rejected;

    QDialog::done(retval);
}

void AddressBookPage::on_exportButton_clicked()
{
    const QString filename = GUIUtil::getSaveFileName(this, tr("Export Address List"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    // A null name means there is no file to write, and nothing is reported.
    if (filename.isNull()) return;

    CSVModelWriter writer(filename);
    // Only the rows this page shows, in its order.
    writer.setModel(proxyModel);
    // The edit role exports an empty label as empty, where the display role would write "(no
    // label)". The headings are not translated, so the file has the same columns in each language.
    writer.addColumn("Label", AddressTableModel::LabelColumn, Qt::EditRole);
    writer.addColumn("Address", AddressTableModel::AddressColumn, Qt::EditRole);

    if (!writer.write()) {
        QMessageBox::critical(this, tr("Exporting Failed"),
                              tr("There was an error trying to save the address list to %1. Please try again.").arg(filename));
    }
}

void AddressBookPage::contextualMenu(const QPoint& point)
{
    // Over empty space there is no row for the actions to work on, so no menu opens.
    const QModelIndex index = ui->tableView->indexAt(point);
    if (index.isValid()) contextMenu->exec(QCursor::pos());
}

// The proxy connected to the model in setSourceModel, before this slot did, so it has already
// taken in the new row when the slot runs. The model inserts one row at a time, which is why
// looking at begin is enough.
void AddressBookPage::selectNewAddress(const QModelIndex& parent, int begin, int /*end*/)
{
    const QModelIndex idx = proxyModel->mapFromSource(model->index(begin, AddressTableModel::AddressColumn, parent));
    // The index is invalid when the filter hides the row, as for an entry of the other kind.
    if (idx.isValid() && (idx.data(Qt::EditRole).toString() == pendingSelection)) {
        ui->tableView->setFocus(Qt::OtherFocusReason);
        ui->tableView->selectRow(idx.row());
        // Forgotten once used, so that a later insertion of the same address does not move the
        // selection.
        pendingSelection.clear();
    }
}
