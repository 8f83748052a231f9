/*
 * Shows and edits one payment target as a stack of three faces: an editable form and two for
 * payment requests. setValue() stores a recipient and picks the face, validate() checks the form
 * and marks its bad fields, and getValue() reads the form back into the same stored recipient.
 * Once that recipient holds an initialised payment request, validate() and getValue() pass the
 * form by. A change of the address text, typed or set by code, runs a label lookup, so a caller's
 * own label has to be set after the address.
 */
#include "sendcoinsentry.h"
#include "ui_sendcoinsentry.h"

#include "TAVRINamountfield.h"
#include "addressbookpage.h"
#include "addresstablemodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "platformstyle.h"
#include "walletmodel.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QPalette>

namespace {

/** The background palette of a payment-request face. */
struct RequestColours {
    // Fills Window and Button, and for disabled widgets also Base and AlternateBase.
    const char* window;
    const char* light;
    const char* midlight;
    const char* alternateBase;
    // Doubles as the text colour of disabled widgets, e.g. #7F7F3F on #FFFF7F on the yellow face.
    const char* dark;
    const char* mid;
    const char* base;
    const char* brightText;
};

const RequestColours UNAUTHENTICATED{"#FFFF7F", "#FFFFFF", "#FFFFBF", "#FFFFBF", "#7F7F3F", "#AAAA54", "#FFFFFF", "#FFFFFF"};
// Stands for a verified sender: setValue() shows this face only when authenticatedMerchant is not
// empty.
const RequestColours AUTHENTICATED{"#8CE877", "#E6FFE0", "#B9F3AB", "#C5F3BB", "#46743B", "#5D9B4F", "#77FFE9", "#9BFF93"};

// Starts from the page's current palette, so roles not set here keep their colours. Qt looks
// colours up by group, so each of the three is filled; otherwise the face would change when its
// window loses focus.
void SetRequestPalette(QWidget* page, const RequestColours& c)
{
    QPalette palette = page->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, QColor(c.window));
        palette.setColor(group, QPalette::Button, QColor(c.window));
        palette.setColor(group, QPalette::Light, QColor(c.light));
        palette.setColor(group, QPalette::Midlight, QColor(c.midlight));
        palette.setColor(group, QPalette::Dark, QColor(c.dark));
        palette.setColor(group, QPalette::Mid, QColor(c.mid));
        palette.setColor(group, QPalette::BrightText, QColor(c.brightText));
        palette.setColor(group, QPalette::Shadow, Qt::black);
        palette.setColor(group, QPalette::ToolTipBase, QColor("#FFFFDC"));
        palette.setColor(group, QPalette::ToolTipText, Qt::black);
        if (group == QPalette::Disabled) {
            palette.setColor(group, QPalette::WindowText, QColor(c.dark));
            palette.setColor(group, QPalette::Text, QColor(c.dark));
            palette.setColor(group, QPalette::ButtonText, QColor(c.dark));
            palette.setColor(group, QPalette::Base, QColor(c.window));
            palette.setColor(group, QPalette::AlternateBase, QColor(c.window));
        } else {
            // Fixed black, because the backgrounds are fixed light colours and a desktop theme
            // with light text would be unreadable on them.
            palette.setColor(group, QPalette::WindowText, Qt::black);
            palette.setColor(group, QPalette::Text, Qt::black);
            palette.setColor(group, QPalette::ButtonText, Qt::black);
            palette.setColor(group, QPalette::Base, QColor(c.base));
            palette.setColor(group, QPalette::AlternateBase, QColor(c.alternateBase));
        }
    }
    page->setPalette(palette);
}

} // namespace

SendCoinsEntry::SendCoinsEntry(const PlatformStyle* _platformStyle, QWidget* parent)
    : QStackedWidget(parent), ui(new Ui::SendCoinsEntry), model(nullptr), platformStyle(_platformStyle)
{
    // Lets Qt carry the pointer type as an argument of queued signals.
    qRegisterMetaType<SendCoinsEntry*>("SendCoinsEntry*");
    // Creates the widgets, so ui can be used only after it. It also connects the slots named
    // on_object_signal by name: renaming such a slot breaks its connection without a compile
    // error.
    ui->setupUi(this);

    ui->addressBookButton->setIcon(platformStyle->SingleColorIcon(":/icons/address-book"));
    ui->pasteButton->setIcon(platformStyle->SingleColorIcon(":/icons/editpaste"));
    ui->deleteButton->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));
    ui->deleteButton_is->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));
    ui->deleteButton_s->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));

    SetRequestPalette(ui->SendCoins_UnauthenticatedPaymentRequest, UNAUTHENTICATED);
    SetRequestPalette(ui->SendCoins_AuthenticatedPaymentRequest, AUTHENTICATED);

    setCurrentWidget(ui->SendCoins);

    if (platformStyle->getUseExtraSpacing()) ui->payToLayout->setSpacing(4);

    ui->addAsLabel->setPlaceholderText(tr("Enter a label for this address to add it to your address book."));
    GUIUtil::setupAddressWidget(ui->payTo, this);
    ui->payTo_is->setFont(GUIUtil::fixedPitchFont());

    connect(ui->payAmount, &TAVRINAmountField::valueChanged, this, &SendCoinsEntry::payAmountChanged);
    connect(ui->checkboxSubtractFeeFromAmount, &QCheckBox::toggled, this, &SendCoinsEntry::subtractFeeFromAmountChanged);
    // Each face has its own delete button; the three share one slot.
    connect(ui->deleteButton, &QToolButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(ui->deleteButton_is, &QToolButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(ui->deleteButton_s, &QToolButton::clicked, this, &SendCoinsEntry::deleteClicked);
}

// Frees only the holder made in the constructor; the widgets it points to are children of this one
// and go with their parent.
SendCoinsEntry::~SendCoinsEntry()
{
    delete ui;
}

void SendCoinsEntry::on_pasteButton_clicked()
{
    ui->payTo->setText(QApplication::clipboard()->text());
}

// exec() blocks until the dialog closes and gives nonzero when a choice was accepted, so a cancel
// leaves the fields alone.
void SendCoinsEntry::on_addressBookButton_clicked()
{
    if (!model) return;
    AddressBookPage dlg(platformStyle, AddressBookPage::Choose, AddressBookPage::SendingAddresses, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec()) {
        ui->payTo->setText(dlg.getChosenAddress());
        ui->payAmount->setFocus();
    }
}

void SendCoinsEntry::on_payTo_textChanged(const QString& address)
{
    updateLabel(address);
}

// Takes null too, after which validate() fails. The form is cleared, so the model has to be set
// before setValue() or setAddress().
void SendCoinsEntry::setModel(WalletModel* _model)
{
    model = _model;
    if (model && model->getOptionsModel()) {
        // Setting the same model twice would otherwise connect the slot twice.
        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &SendCoinsEntry::updateDisplayUnit,
                Qt::UniqueConnection);
    }
    clear();
}

void SendCoinsEntry::clear()
{
    // The address goes before the label: its change runs updateLabel(), and whatever that fills in
    // is wiped next.
    ui->payTo->clear();
    ui->payTo->setValid(true);
    ui->addAsLabel->clear();
    ui->payAmount->clear();
    ui->checkboxSubtractFeeFromAmount->setCheckState(Qt::Unchecked);
    ui->messageTextLabel->clear();
    ui->messageTextLabel->hide();
    ui->messageLabel->hide();
    ui->payTo_is->clear();
    ui->memoTextLabel_is->clear();
    ui->payAmount_is->clear();
    ui->payTo_s->clear();
    ui->memoTextLabel_s->clear();
    ui->payAmount_s->clear();
    // Also how setModel() brings in the unit of a new model.
    updateDisplayUnit();
}

// Only asks for removal; the entry does not delete itself, the receiver of the signal has to act.
void SendCoinsEntry::deleteClicked()
{
    Q_EMIT removeEntry(this);
}

// Tests address and amount before giving up, so one pass marks both: a bad address with amount 0
// gets two marked fields.
bool SendCoinsEntry::validate()
{
    if (!model) return false;

    // Payment requests were checked when they arrived.
    if (recipient.paymentRequest.IsInitialized()) return true;

    bool retval = true;
    if (!model->validateAddress(ui->payTo->text())) {
        ui->payTo->setValid(false);
        retval = false;
    }
    if (!ui->payAmount->validate()) retval = false;

    if (ui->payAmount->value(nullptr) <= 0) {
        ui->payAmount->setValid(false);
        return false;
    }
    if (!retval) return false;

    // Comes last, as it needs a valid address and an amount above 0. Whether an amount is dust
    // depends on the output's type as well, hence the address.
    if (GUIUtil::isDust(ui->payTo->text(), ui->payAmount->value())) {
        ui->payAmount->setValid(false);
        return false;
    }
    return true;
}

// More than a getter: it writes the form into the stored recipient, and members without a widget,
// such as nVersion, keep what setValue() gave them.
SendCoinsRecipient SendCoinsEntry::getValue()
{
    if (recipient.paymentRequest.IsInitialized()) return recipient;

    recipient.address = ui->payTo->text();
    recipient.label = ui->addAsLabel->text();
    recipient.amount = ui->payAmount->value();
    recipient.message = ui->messageTextLabel->text();
    recipient.fSubtractFeeFromAmount = (ui->checkboxSubtractFeeFromAmount->checkState() == Qt::Checked);
    return recipient;
}

// Links pairs in sequence, each starting where the last one ended; the returned delete button
// serves as prev for whatever follows. Only the plain form is chained.
QWidget* SendCoinsEntry::setupTabChain(QWidget* prev)
{
    QWidget::setTabOrder(prev, ui->payTo);
    QWidget::setTabOrder(ui->payTo, ui->addAsLabel);
    // The amount field chains its own inner widgets and returns the last of them.
    QWidget* w = ui->payAmount->setupTabChain(ui->addAsLabel);
    QWidget::setTabOrder(w, ui->checkboxSubtractFeeFromAmount);
    QWidget::setTabOrder(ui->checkboxSubtractFeeFromAmount, ui->addressBookButton);
    QWidget::setTabOrder(ui->addressBookButton, ui->pasteButton);
    QWidget::setTabOrder(ui->pasteButton, ui->deleteButton);
    return ui->deleteButton;
}

void SendCoinsEntry::setValue(const SendCoinsRecipient& value)
{
    recipient = value;

    if (recipient.paymentRequest.IsInitialized()) {
        // The merchant's name alone decides the face: empty shows the address, set shows the name
        // in its place.
        if (recipient.authenticatedMerchant.isEmpty()) {
            ui->payTo_is->setText(recipient.address);
            ui->memoTextLabel_is->setText(recipient.message);
            ui->payAmount_is->setValue(recipient.amount);
            ui->payAmount_is->setReadOnly(true);
            setCurrentWidget(ui->SendCoins_UnauthenticatedPaymentRequest);
        } else {
            ui->payTo_s->setText(recipient.authenticatedMerchant);
            ui->memoTextLabel_s->setText(recipient.message);
            ui->payAmount_s->setValue(recipient.amount);
            ui->payAmount_s->setReadOnly(true);
            setCurrentWidget(ui->SendCoins_AuthenticatedPaymentRequest);
        }
        return;
    }

    ui->messageTextLabel->setText(recipient.message);
    ui->messageTextLabel->setVisible(!recipient.message.isEmpty());
    ui->messageLabel->setVisible(!recipient.message.isEmpty());

    // Drops an earlier target's label, which would stay if the book has none for the new address.
    ui->addAsLabel->clear();
    ui->payTo->setText(recipient.address); // fills the label from the address book
    // An empty label of the target keeps the book's.
    if (!recipient.label.isEmpty()) ui->addAsLabel->setText(recipient.label);
    ui->payAmount->setValue(recipient.amount);
}

// Leaves the label to the lookup that the text change starts.
void SendCoinsEntry::setAddress(const QString& address)
{
    ui->payTo->setText(address);
    ui->payAmount->setFocus();
}

// Looks at the address field of each face, since only one face is in use at a time; label and
// amount do not count.
bool SendCoinsEntry::isClear()
{
    return ui->payTo->text().isEmpty() && ui->payTo_is->text().isEmpty() && ui->payTo_s->text().isEmpty();
}

// Hides QWidget::setFocus(), which is not virtual: a call through a QWidget pointer does not come
// here.
void SendCoinsEntry::setFocus()
{
    ui->payTo->setFocus();
}

void SendCoinsEntry::updateDisplayUnit()
{
    if (model && model->getOptionsModel()) {
        const int unit = model->getOptionsModel()->getDisplayUnit();
        // Hidden faces are updated too, so a later switch shows the right unit.
        ui->payAmount->setDisplayUnit(unit);
        ui->payAmount_is->setDisplayUnit(unit);
        ui->payAmount_s->setDisplayUnit(unit);
    }
}

bool SendCoinsEntry::updateLabel(const QString& address)
{
    if (!model) return false;

    // Fill in the label from the address book when it has one.
    const QString associatedLabel = model->getAddressTableModel()->labelForAddress(address);
    // A label from the book replaces one already typed; without one the field stays as it is.
    if (!associatedLabel.isEmpty()) {
        ui->addAsLabel->setText(associatedLabel);
        return true;
    }
    return false;
}
