/*
 * Signs messages on one tab and verifies them on the other, with the suffixes _SM and _VM keeping
 * the two sets of widgets apart. Signing goes from address text to key ID, wallet unlock, private
 * key and signature, and stops with a red status at the first step that fails. Verifying hands the
 * three texts to VerifySignedMessage() and turns its result into a status, with no use of the
 * wallet model. A status stays until an event filter on the input fields sees a click or focus, or
 * the page is cleared.
 */
#include "signverifymessagedialog.h"
#include "ui_signverifymessagedialog.h"

#include "addressbookpage.h"
#include "guiutil.h"
#include "platformstyle.h"
#include "walletmodel.h"

#include "base/utilstrencodings.h"
#include "script/base58.h"
#include "script/key.h"
#include "validation/messagesign.h"

#include <QClipboard>
#include <QGuiApplication>

#include <string>

namespace {

// Colours are given as style sheets, so each new status replaces the colour of the one before.
const char* const STYLE_FAILED = "QLabel { color: red; }";
const char* const STYLE_DONE = "QLabel { color: green; }";

/** Sets the label's colour, then its text. */
void ShowStatus(QLabel* label, const char* style, const QString& text)
{
    label->setStyleSheet(style);
    label->setText(text);
}

} // namespace

// The parent owns the dialog in Qt's sense. The model starts as null, and until setModel() is
// called signing and the address book buttons do nothing, while verifying works.
SignVerifyMessageDialog::SignVerifyMessageDialog(const PlatformStyle* _platformStyle, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::SignVerifyMessageDialog),
      model(nullptr), platformStyle(_platformStyle)
{
    ui->setupUi(this);

    // Icons are optional: without a style the buttons keep what the form gave them.
    if (platformStyle) {
        ui->addressBookButton_SM->setIcon(platformStyle->SingleColorIcon(":/icons/address-book"));
        ui->pasteButton_SM->setIcon(platformStyle->SingleColorIcon(":/icons/editpaste"));
        ui->copySignatureButton_SM->setIcon(platformStyle->SingleColorIcon(":/icons/editcopy"));
        ui->signMessageButton_SM->setIcon(platformStyle->SingleColorIcon(":/icons/edit"));
        ui->clearButton_SM->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));
        ui->addressBookButton_VM->setIcon(platformStyle->SingleColorIcon(":/icons/address-book"));
        ui->verifyMessageButton_VM->setIcon(platformStyle->SingleColorIcon(":/icons/transaction_w"));
        ui->clearButton_VM->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));
    }

    ui->signatureOut_SM->setPlaceholderText(tr("Click \"Sign Message\" to generate signature"));

    GUIUtil::setupAddressWidget(ui->addressIn_SM, this);
    GUIUtil::setupAddressWidget(ui->addressIn_VM, this);

    // Fields listed here go through eventFilter(), which clears an old status when the user
    // returns to them. A new input field needs the same call, or a stale result stays beside
    // changed input.
    ui->addressIn_SM->installEventFilter(this);
    ui->messageIn_SM->installEventFilter(this);
    ui->signatureOut_SM->installEventFilter(this);
    ui->addressIn_VM->installEventFilter(this);
    ui->messageIn_VM->installEventFilter(this);
    ui->signatureIn_VM->installEventFilter(this);

    ui->signatureOut_SM->setFont(GUIUtil::fixedPitchFont());
    ui->signatureIn_VM->setFont(GUIUtil::fixedPitchFont());
    // The form's size is the least: the wrapped intros take what they need.
    GUIUtil::growToLayout(this);
}

// Only the holder is freed here; the widgets are children of the dialog and are deleted with it.
SignVerifyMessageDialog::~SignVerifyMessageDialog()
{
    delete ui;
}

void SignVerifyMessageDialog::setModel(WalletModel* _model)
{
    model = _model;
}

// Shared by outside callers, the address book and the paste button. Focus moves on to the message,
// the next thing to enter, and that focus event also clears the old status.
void SignVerifyMessageDialog::setAddress_SM(const QString& address)
{
    ui->addressIn_SM->setText(address);
    ui->messageIn_SM->setFocus();
}

void SignVerifyMessageDialog::setAddress_VM(const QString& address)
{
    ui->addressIn_VM->setText(address);
    ui->messageIn_VM->setFocus();
}

// With fShow false the tab is switched but the dialog is not brought up. The index 0 is the sign
// page here and in eventFilter(), so reordering the tabs means changing both.
void SignVerifyMessageDialog::showTab_SM(bool fShow)
{
    ui->tabWidget->setCurrentIndex(0);
    if (fShow) this->show();
}

void SignVerifyMessageDialog::showTab_VM(bool fShow)
{
    ui->tabWidget->setCurrentIndex(1);
    if (fShow) this->show();
}

void SignVerifyMessageDialog::on_addressBookButton_SM_clicked()
{
    if (!model || !model->getAddressTableModel()) return;
    // Signing needs a private key of this wallet, so the list offered is that of the receiving
    // addresses; the verify page offers the sending ones.
    AddressBookPage dlg(platformStyle, AddressBookPage::Choose, AddressBookPage::ReceivingAddresses, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec()) setAddress_SM(dlg.getChosenAddress());
}

void SignVerifyMessageDialog::on_pasteButton_SM_clicked()
{
    setAddress_SM(QGuiApplication::clipboard()->text());
}

// The address is checked before the unlock is requested, so a mistyped one never costs the user a
// passphrase prompt.
void SignVerifyMessageDialog::on_signMessageButton_SM_clicked()
{
    if (!model) return;

    // Goes first, so that a failed attempt cannot leave an earlier signature beside the new
    // message.
    ui->signatureOut_SM->clear();

    const CTAVRINAddress addr(ui->addressIn_SM->text().toStdString());
    if (!addr.IsValid()) {
        ShowStatus(ui->statusLabel_SM, STYLE_FAILED,
                   tr("The entered address is invalid.") + QString(" ") + tr("Please check the address and try again."));
        return;
    }
    CKeyID keyID;
    // An address can be valid and still not stand for a single key, as with a script address;
    // there is then nothing to sign with.
    if (!addr.GetKeyID(keyID)) {
        ui->addressIn_SM->setValid(false);
        ShowStatus(ui->statusLabel_SM, STYLE_FAILED,
                   tr("The entered address does not refer to a key.") + QString(" ") +
                       tr("Please check the address and try again."));
        return;
    }

    // Has to stay in scope until the signature is made: the unlock belongs to this object, and
    // both fetching the key and signing happen under it.
    const WalletModel::UnlockContext ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        ShowStatus(ui->statusLabel_SM, STYLE_FAILED, tr("Wallet unlock was cancelled."));
        return;
    }
    CKey key;
    // Reached for a well-formed address whose key this wallet does not hold, for instance someone
    // else's.
    if (!model->getPrivKey(keyID, key)) {
        ShowStatus(ui->statusLabel_SM, STYLE_FAILED, tr("Private key for the entered address is not available."));
        return;
    }

    std::string strSignature;
    // The signature covers the exact bytes of the plain text in UTF-8. The verify page converts
    // its text in the same way, so one added space or line break there makes the check fail.
    if (!SignMessageWithKey(key, ui->messageIn_SM->document()->toPlainText().toStdString(), strSignature)) {
        ShowStatus(ui->statusLabel_SM, STYLE_FAILED,
                   QString("<nobr>") + tr("Message signing failed.") + QString("</nobr>"));
        return;
    }

    // The nobr tags make the label treat the text as rich text and keep it on one line; the longer
    // messages go without them and may wrap.
    ShowStatus(ui->statusLabel_SM, STYLE_DONE, QString("<nobr>") + tr("Message signed.") + QString("</nobr>"));
    ui->signatureOut_SM->setText(QString::fromStdString(strSignature));
}

void SignVerifyMessageDialog::on_copySignatureButton_SM_clicked()
{
    GUIUtil::setClipboard(ui->signatureOut_SM->text());
}

void SignVerifyMessageDialog::on_clearButton_SM_clicked()
{
    ui->addressIn_SM->clear();
    ui->messageIn_SM->clear();
    ui->signatureOut_SM->clear();
    ui->statusLabel_SM->clear();

    ui->addressIn_SM->setFocus();
}

void SignVerifyMessageDialog::on_addressBookButton_VM_clicked()
{
    if (!model || !model->getAddressTableModel()) return;
    AddressBookPage dlg(platformStyle, AddressBookPage::Choose, AddressBookPage::SendingAddresses, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec()) setAddress_VM(dlg.getChosenAddress());
}

// Each result leads to one status. A field is marked only where the result points to it;
// ERR_NOT_SIGNED marks none, because the inputs were well formed but do not belong together.
void SignVerifyMessageDialog::on_verifyMessageButton_VM_clicked()
{
    const MessageVerifyResult result =
        VerifySignedMessage(ui->addressIn_VM->text().toStdString(), ui->signatureIn_VM->text().toStdString(),
                            ui->messageIn_VM->document()->toPlainText().toStdString());
    // There is no default, so a compiler can warn when a new result has no case.
    switch (result) {
    case MessageVerifyResult::ERR_INVALID_ADDRESS:
        ShowStatus(ui->statusLabel_VM, STYLE_FAILED,
                   tr("The entered address is invalid.") + QString(" ") + tr("Please check the address and try again."));
        return;
    case MessageVerifyResult::ERR_ADDRESS_NO_KEY:
        ui->addressIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, STYLE_FAILED,
                   tr("The entered address does not refer to a key.") + QString(" ") +
                       tr("Please check the address and try again."));
        return;
    case MessageVerifyResult::ERR_MALFORMED_SIGNATURE:
        ui->signatureIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, STYLE_FAILED,
                   tr("The signature could not be decoded.") + QString(" ") +
                       tr("Please check the signature and try again."));
        return;
    // The signature decoded, but no public key could be derived from it for this message, so there
    // is nothing to compare with the address.
    case MessageVerifyResult::ERR_PUBKEY_NOT_RECOVERED:
        ui->signatureIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, STYLE_FAILED,
                   tr("The signature did not match the message digest.") + QString(" ") +
                       tr("Please check the signature and try again."));
        return;
    // A key was recovered, but it is not the address's key: message, signature or address differs
    // from what was signed.
    case MessageVerifyResult::ERR_NOT_SIGNED:
        ShowStatus(ui->statusLabel_VM, STYLE_FAILED,
                   QString("<nobr>") + tr("Message verification failed.") + QString("</nobr>"));
        return;
    case MessageVerifyResult::OK:
        ShowStatus(ui->statusLabel_VM, STYLE_DONE, QString("<nobr>") + tr("Message verified.") + QString("</nobr>"));
        return;
    }
}

// Leaves the cursor in the address field, ready for the next check.
void SignVerifyMessageDialog::on_clearButton_VM_clicked()
{
    ui->addressIn_VM->clear();
    ui->signatureIn_VM->clear();
    ui->messageIn_VM->clear();
    ui->statusLabel_VM->clear();

    ui->addressIn_VM->setFocus();
}

// Clears the status of the current tab on a click or focus in a watched field. Events are then
// passed on, except those of the signature output.
bool SignVerifyMessageDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        if (ui->tabWidget->currentIndex() == 0) {
            ui->statusLabel_SM->clear();
            // A click into the signature selects all of it.
            if (object == ui->signatureOut_SM) {
                ui->signatureOut_SM->selectAll();
                // Swallows the event: handled by the field itself, the click would place the
                // cursor and undo the selection.
                return true;
            }
        } else if (ui->tabWidget->currentIndex() == 1) {
            ui->statusLabel_VM->clear();
        }
    }
    return QDialog::eventFilter(object, event);
}
