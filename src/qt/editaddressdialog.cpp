/*
 * Runs one dialog in four modes, chosen at construction, over a row of the address table model.
 * The caller gives it the model with setModel, then selects a row with loadRow when editing; the
 * mapper fills the two fields from that row. On OK, accept calls saveCurrentRow, which adds or
 * changes the row, and then asks the model how the write went. The dialog closes only when both
 * agree; otherwise it shows the reason and stays open with the typed text.
 */
#include "editaddressdialog.h"
#include "ui_editaddressdialog.h"

#include "addresstablemodel.h"
#include "guiutil.h"

#include <QDataWidgetMapper>
#include <QMessageBox>

EditAddressDialog::EditAddressDialog(Mode _mode, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::EditAddressDialog), mapper(nullptr),
      mode(_mode), model(nullptr)
{
    ui->setupUi(this);

    GUIUtil::setupAddressWidget(ui->addressEdit, this);

    switch (mode) {
    case NewReceivingAddress:
        setWindowTitle(tr("New Receiving Address"));
        // Receiving addresses come from the wallet's keys, so in both receiving modes the field
        // cannot be typed in and just the label is open to change.
        ui->addressEdit->setEnabled(false);
        break;
    case NewSendingAddress:
        setWindowTitle(tr("New sending address"));
        break;
    case EditReceivingAddress:
        setWindowTitle(tr("Edit Receiving Address Label"));
        ui->addressEdit->setEnabled(false);
        break;
    case EditSendingAddress:
        setWindowTitle(tr("Edit sending address"));
        break;
    }

    mapper = new QDataWidgetMapper(this);
    // With manual submit, typing changes nothing in the model; cancelling the dialog therefore
    // needs no undo.
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
}

EditAddressDialog::~EditAddressDialog()
{
    delete ui;
}

void EditAddressDialog::setModel(AddressTableModel* _model)
{
    this->model = _model;
    if (!_model) return;

    // The model goes in before the mappings, because the mapper drops its mappings when it is
    // given another model.
    mapper->setModel(_model);
    mapper->addMapping(ui->labelEdit, AddressTableModel::LabelColumn);
    mapper->addMapping(ui->addressEdit, AddressTableModel::AddressColumn);
}

void EditAddressDialog::loadRow(int row)
{
    mapper->setCurrentIndex(row);
}

// Returns whether an address is on hand, not whether every write succeeded; accept must also look
// at the model's edit result.
bool EditAddressDialog::saveCurrentRow()
{
    if (!model) return false;

    switch (mode) {
    case NewReceivingAddress:
    case NewSendingAddress:
        // An empty return means no row was added, and the result code read in accept tells why.
        address = model->addRow(mode == NewSendingAddress ? AddressTableModel::Send : AddressTableModel::Receive,
                                ui->labelEdit->text(), ui->addressEdit->text());
        break;
    case EditReceivingAddress:
    case EditSendingAddress: {
        // The mapped cells are written as the mapper's submit would, label
        // first, but each outcome is looked at: the address cell's result
        // would otherwise hide a label the wallet file refused.
        const int row = mapper->currentIndex();
        const QModelIndex labelIndex = model->index(row, AddressTableModel::LabelColumn);
        // No valid row is loaded, so there is nothing to write to.
        if (!labelIndex.isValid()) break;
        model->setData(labelIndex, ui->labelEdit->text(), Qt::EditRole);
        // Leaves before the address write, which would replace this result with its own.
        if (model->getEditResult() == AddressTableModel::EditWriteFailed) break;
        model->setData(model->index(row, AddressTableModel::AddressColumn), ui->addressEdit->text(), Qt::EditRole);
        address = ui->addressEdit->text();
    } break;
    }
    // The member may still hold a text from setAddress, so after a failed label write this can be
    // true; accept catches that case through EditWriteFailed.
    return !address.isEmpty();
}

void EditAddressDialog::accept()
{
    if (!model) return;

    // The sending editor's address write is checked too: an address the
    // book refuses, or a book the wallet file refuses, keeps the dialog open
    // with its message.
    const bool fSaved = saveCurrentRow();
    const AddressTableModel::EditResult result = model->getEditResult();
    // A failed file write counts in every mode. An invalid or duplicate address counts here only
    // when editing a sending entry: for a receiving entry the address field is locked, and in the
    // two new modes a refused row already shows as an empty address.
    const bool fRefused = result == AddressTableModel::EditWriteFailed ||
                          (mode == EditSendingAddress && (result == AddressTableModel::EditAddressInvalid ||
                                                          result == AddressTableModel::EditAddressDuplicate));
    if (fSaved && !fRefused) {
        QDialog::accept();
        return;
    }

    // Reached only when the dialog stays open, so each message leaves the user's input in place
    // for another try.
    switch (result) {
    case AddressTableModel::EditOk:
    case AddressTableModel::EditUnchanged:
        break;
    case AddressTableModel::EditAddressInvalid:
        QMessageBox::warning(this, windowTitle(),
                             tr("The entered address \"%1\" is not a valid TAVRIN address.").arg(ui->addressEdit->text()),
                             QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditAddressDuplicate:
        QMessageBox::warning(this, windowTitle(),
                             tr("The entered address \"%1\" is already in the address book.").arg(ui->addressEdit->text()),
                             QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditUnlockFailed:
        QMessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditKeyFailed:
        QMessageBox::critical(this, windowTitle(), tr("New key generation failed."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditWriteFailed:
        QMessageBox::critical(this, windowTitle(), tr("The address book could not be written to the wallet file."),
                              QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
}

QString EditAddressDialog::getAddress() const
{
    return address;
}

// Sets both the field and the stored address, so getAddress returns this text even before anything
// is saved.
void EditAddressDialog::setAddress(const QString& _address)
{
    this->address = _address;
    ui->addressEdit->setText(_address);
}
