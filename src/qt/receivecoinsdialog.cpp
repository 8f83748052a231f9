#include "receivecoinsdialog.h"
#include "ui_receivecoinsdialog.h"

#include "TAVRINunits.h"
#include "addressbookpage.h"
#include "addresstablemodel.h"
#include "optionsmodel.h"
#include "platformstyle.h"
#include "receiverequestdialog.h"
#include "recentrequeststablemodel.h"
#include "walletmodel.h"

#include <QAction>
#include <QCursor>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>

ReceiveCoinsDialog::ReceiveCoinsDialog(const PlatformStyle* _platformStyle, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::ReceiveCoinsDialog),
      columnResizingFixer(nullptr), model(nullptr), platformStyle(_platformStyle)
{
    ui->setupUi(this);

    if (!_platformStyle->getImagesOnButtons()) {
        ui->clearButton->setIcon(QIcon());
        ui->receiveButton->setIcon(QIcon());
        ui->showRequestButton->setIcon(QIcon());
        ui->removeRequestButton->setIcon(QIcon());
    } else {
        ui->clearButton->setIcon(_platformStyle->SingleColorIcon(":/icons/remove"));
        ui->receiveButton->setIcon(_platformStyle->SingleColorIcon(":/icons/receiving_addresses"));
        ui->showRequestButton->setIcon(_platformStyle->SingleColorIcon(":/icons/eye"));
        ui->removeRequestButton->setIcon(_platformStyle->SingleColorIcon(":/icons/remove"));
    }

    QAction* copyURIAction = new QAction(tr("Copy URI"), this);
    QAction* copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyMessageAction = new QAction(tr("Copy message"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyURIAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(copyMessageAction);
    contextMenu->addAction(copyAmountAction);

    connect(ui->recentRequestsView, &QTableView::customContextMenuRequested, this, &ReceiveCoinsDialog::showMenu);
    connect(copyURIAction, &QAction::triggered, this, &ReceiveCoinsDialog::copyURI);
    connect(copyLabelAction, &QAction::triggered, this, &ReceiveCoinsDialog::copyLabel);
    connect(copyMessageAction, &QAction::triggered, this, &ReceiveCoinsDialog::copyMessage);
    connect(copyAmountAction, &QAction::triggered, this, &ReceiveCoinsDialog::copyAmount);

    connect(ui->clearButton, &QPushButton::clicked, this, &ReceiveCoinsDialog::clear);
}

void ReceiveCoinsDialog::setModel(WalletModel* _model)
{
    this->model = _model;

    if (_model && _model->getOptionsModel()) {
        _model->getRecentRequestsTableModel()->sort(RecentRequestsTableModel::Date, Qt::DescendingOrder);
        connect(_model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &ReceiveCoinsDialog::updateDisplayUnit);
        updateDisplayUnit();

        QTableView* tableView = ui->recentRequestsView;

        tableView->verticalHeader()->hide();
        tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tableView->setModel(_model->getRecentRequestsTableModel());
        tableView->setAlternatingRowColors(false);
        tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
        tableView->setSelectionMode(QAbstractItemView::ContiguousSelection);
        // Dates and amounts, or the lack of one, are shown whole in the font in use.
        const int nAmountWidth = GUIUtil::columnWidthForTexts(
            tableView, GUIUtil::widestAmountTexts(false) << RecentRequestsTableModel::noAmountText(),
            AMOUNT_MINIMUM_COLUMN_WIDTH);
        tableView->setColumnWidth(RecentRequestsTableModel::Date,
                                  GUIUtil::columnWidthForTexts(tableView, {GUIUtil::widestDateTimeText()}, DATE_COLUMN_WIDTH));
        tableView->setColumnWidth(RecentRequestsTableModel::Label, labelColumnWidth(0, tableView->model()->rowCount() - 1));
        tableView->setColumnWidth(RecentRequestsTableModel::Amount, nAmountWidth);
        // A new request's label widens the column when it needs more.
        connect(tableView->model(), &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    const int nWidth = labelColumnWidth(first, last);
                    if (nWidth > ui->recentRequestsView->columnWidth(RecentRequestsTableModel::Label)) {
                        ui->recentRequestsView->setColumnWidth(RecentRequestsTableModel::Label, nWidth);
                    }
                });

        connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &ReceiveCoinsDialog::recentRequestsView_selectionChanged);
        columnResizingFixer = new GUIUtil::TableViewLastColumnResizingFixer(tableView, nAmountWidth,
                                                                            MINIMUM_COLUMN_WIDTH, this);
    }
}

int ReceiveCoinsDialog::labelColumnWidth(int first, int last) const
{
    const QTableView* tableView = ui->recentRequestsView;
    QStringList labels;
    for (int row = first; row <= last; ++row) {
        labels << tableView->model()->index(row, RecentRequestsTableModel::Label).data().toString();
    }
    // A long label is elided beyond a width the other columns can spare.
    const int nMost = QFontMetrics(tableView->font()).averageCharWidth() * LABEL_COLUMN_MAXIMUM_CHARS;
    return std::min(std::max(nMost, int(LABEL_COLUMN_WIDTH)),
                    GUIUtil::columnWidthForTexts(tableView, labels, LABEL_COLUMN_WIDTH));
}

ReceiveCoinsDialog::~ReceiveCoinsDialog()
{
    delete ui;
}

void ReceiveCoinsDialog::clear()
{
    ui->reqAmount->clear();
    ui->reqLabel->setText("");
    ui->reqMessage->setText("");
    ui->reuseAddress->setChecked(false);
    updateDisplayUnit();
}

void ReceiveCoinsDialog::reject()
{
    clear();
}

void ReceiveCoinsDialog::accept()
{
    clear();
}

void ReceiveCoinsDialog::updateDisplayUnit()
{
    if (model && model->getOptionsModel()) ui->reqAmount->setDisplayUnit(model->getOptionsModel()->getDisplayUnit());
}

void ReceiveCoinsDialog::on_receiveButton_clicked()
{
    if (!model || !model->getOptionsModel() || !model->getAddressTableModel() || !model->getRecentRequestsTableModel())
        return;

    QString address;
    QString label = ui->reqLabel->text();
    if (ui->reuseAddress->isChecked()) {
        AddressBookPage dlg(platformStyle, AddressBookPage::Choose, AddressBookPage::ReceivingAddresses, this);
        dlg.setModel(model->getAddressTableModel());
        if (!dlg.exec()) return;
        address = dlg.getChosenAddress();
        if (label.isEmpty()) label = model->getAddressTableModel()->labelForAddress(address);
    } else {
        address = model->getAddressTableModel()->addRow(AddressTableModel::Receive, label, "");
        if (address.isEmpty()) {
            // No address, no request: the form keeps its entries.
            const QString reason = model->getAddressTableModel()->getEditResult() == AddressTableModel::EditUnlockFailed
                                       ? tr("Could not unlock wallet.")
                                       : tr("New key generation failed.");
            QMessageBox::critical(this, tr("Request payment"), reason, QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
    }
    SendCoinsRecipient info(address, label, ui->reqAmount->value(), ui->reqMessage->text());
    ReceiveRequestDialog* dialog = new ReceiveRequestDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModel(model->getOptionsModel());
    dialog->setInfo(info);
    dialog->show();
    clear();

    model->getRecentRequestsTableModel()->addNewRequest(info);
}

void ReceiveCoinsDialog::on_recentRequestsView_doubleClicked(const QModelIndex& index)
{
    const RecentRequestsTableModel* submodel = model->getRecentRequestsTableModel();
    ReceiveRequestDialog* dialog = new ReceiveRequestDialog(this);
    dialog->setModel(model->getOptionsModel());
    dialog->setInfo(submodel->entry(index.row()).recipient);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void ReceiveCoinsDialog::recentRequestsView_selectionChanged(const QItemSelection& selected,
                                                             const QItemSelection& deselected)
{
    Q_UNUSED(selected);
    Q_UNUSED(deselected);
    const bool enable = !ui->recentRequestsView->selectionModel()->selectedRows().isEmpty();
    ui->showRequestButton->setEnabled(enable);
    ui->removeRequestButton->setEnabled(enable);
}

void ReceiveCoinsDialog::on_showRequestButton_clicked()
{
    if (!model || !model->getRecentRequestsTableModel() || !ui->recentRequestsView->selectionModel()) return;
    const QModelIndexList selection = ui->recentRequestsView->selectionModel()->selectedRows();

    for (const QModelIndex& index : selection) on_recentRequestsView_doubleClicked(index);
}

void ReceiveCoinsDialog::on_removeRequestButton_clicked()
{
    if (!model || !model->getRecentRequestsTableModel() || !ui->recentRequestsView->selectionModel()) return;
    const QModelIndexList selection = ui->recentRequestsView->selectionModel()->selectedRows();
    if (selection.empty()) return;
    // The selection is contiguous: its first row and its size name the rows.
    const QModelIndex firstIndex = selection.at(0);
    model->getRecentRequestsTableModel()->removeRows(firstIndex.row(), selection.length(), firstIndex.parent());
}

void ReceiveCoinsDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (columnResizingFixer) columnResizingFixer->stretchColumnWidth(RecentRequestsTableModel::Message);
}

void ReceiveCoinsDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return) {
        // Return in one of the form's fields makes the request.
        if (ui->reqLabel->hasFocus() || ui->reqAmount->hasFocus() || ui->reqMessage->hasFocus()) {
            event->ignore();
            on_receiveButton_clicked();
            return;
        }
    }

    this->QDialog::keyPressEvent(event);
}

QModelIndex ReceiveCoinsDialog::selectedRow()
{
    if (!model || !model->getRecentRequestsTableModel() || !ui->recentRequestsView->selectionModel())
        return QModelIndex();
    const QModelIndexList selection = ui->recentRequestsView->selectionModel()->selectedRows();
    if (selection.empty()) return QModelIndex();
    return selection[0];
}

void ReceiveCoinsDialog::copyColumnToClipboard(int column)
{
    const QModelIndex firstIndex = selectedRow();
    if (!firstIndex.isValid()) return;
    GUIUtil::setClipboard(model->getRecentRequestsTableModel()
                              ->data(firstIndex.sibling(firstIndex.row(), column), Qt::EditRole)
                              .toString());
}

void ReceiveCoinsDialog::showMenu(const QPoint& point)
{
    Q_UNUSED(point);
    if (!selectedRow().isValid()) return;
    contextMenu->exec(QCursor::pos());
}

void ReceiveCoinsDialog::copyURI()
{
    const QModelIndex sel = selectedRow();
    if (!sel.isValid()) return;

    const RecentRequestsTableModel* const submodel = model->getRecentRequestsTableModel();
    GUIUtil::setClipboard(GUIUtil::formatTAVRINURI(submodel->entry(sel.row()).recipient));
}

void ReceiveCoinsDialog::copyLabel()
{
    copyColumnToClipboard(RecentRequestsTableModel::Label);
}

void ReceiveCoinsDialog::copyMessage()
{
    copyColumnToClipboard(RecentRequestsTableModel::Message);
}

void ReceiveCoinsDialog::copyAmount()
{
    copyColumnToClipboard(RecentRequestsTableModel::Amount);
}
