/*
 * Runs the page on which the user enters payments, picks a fee and sends. The rows live in the
 * ui->entries layout, and the send slot and the coin-control labels both read them from there
 * afresh. Fee choices flow from the widgets into payTxFee and into the static
 * CoinControlDialog::coinControl, which is shared with the coin selection dialog and copied for a
 * send. The constructor restores stored settings before the fee signals are connected, setModel
 * connects them and brings the shared fee values in step, and the destructor stores the settings
 * again. Without a model the send slot and coinControlUpdateLabels return at once.
 */
#include "sendcoinsdialog.h"
#include "ui_sendcoinsdialog.h"

#include "TAVRINunits.h"
#include "addresstablemodel.h"
#include "clientmodel.h"
#include "coincontroldialog.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "platformstyle.h"
#include "sendcoinsentry.h"
#include "walletmodeltransaction.h"

#include "base/sync.h"
#include "mempool/txmempool.h"
#include "script/base58.h"
#include "types/chainparams.h"
#include "validation/validation.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QAction>
#include <QApplication>
#include <QScrollBar>
#include <QSettings>
#include <QTextDocument>

namespace {

/** Sets the wallet-wide fee rate the way the RPC command does: under cs_main, then the wallet's lock. */
void SetPayTxFee(const CFeeRate& rate)
{
    // A thread taking these two locks in the opposite order could deadlock with this one, so keep
    // cs_main first. The assignment is repeated in both branches because LOCK releases at the end
    // of its block: moved below the if, it would run without the wallet's lock.
    LOCK(cs_main);
    if (pwalletMain) {
        LOCK(pwalletMain->cs_wallet);
        payTxFee = rate;
    } else {
        payTxFee = rate;
    }
}

} // namespace

// Builds the page without a model: the first row gets a null one, and setModel hands out the real
// one later. The fee widgets are filled in here while their signals are still unconnected, so
// restoring them does not touch payTxFee.
SendCoinsDialog::SendCoinsDialog(const PlatformStyle* _platformStyle, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::SendCoinsDialog),
      clientModel(nullptr), model(nullptr), fPasteAllowed(true), fFeeSectionMinimized(true),
      platformStyle(_platformStyle)
{
    // setupUi also connects slots by name, which is how on_sendButton_clicked,
    // on_buttonChooseFee_clicked and on_buttonMinimizeFee_clicked get called. Renaming one of them
    // or its button breaks the link without a build error.
    ui->setupUi(this);

    if (!platformStyle->getImagesOnButtons()) {
        ui->addButton->setIcon(QIcon());
        ui->clearButton->setIcon(QIcon());
        ui->sendButton->setIcon(QIcon());
    } else {
        ui->addButton->setIcon(platformStyle->SingleColorIcon(":/icons/add"));
        ui->clearButton->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));
        ui->sendButton->setIcon(platformStyle->SingleColorIcon(":/icons/send2"));
    }

    GUIUtil::setupAddressWidget(ui->lineEditCoinControlChange, this);

    addEntry();

    connect(ui->addButton, &QPushButton::clicked, this, &SendCoinsDialog::addEntry);
    connect(ui->clearButton, &QPushButton::clicked, this, &SendCoinsDialog::clear);

    // Coin control.
    connect(ui->pushButtonCoinControl, &QPushButton::clicked, this, &SendCoinsDialog::coinControlButtonClicked);
    connect(ui->checkBoxCoinControlChange, &QCheckBox::stateChanged, this, &SendCoinsDialog::coinControlChangeChecked);
    connect(ui->lineEditCoinControlChange, &QLineEdit::textEdited, this, &SendCoinsDialog::coinControlChangeEdited);

    // QT_TR_NOOP only marks the texts for translation; the lookup happens in the tr call in the
    // loop. The actions have the page as parent and are deleted with it.
    const struct {
        const char* text;
        QLabel* label;
        void (SendCoinsDialog::*slot)();
    } clipboardActions[] = {
        {QT_TR_NOOP("Copy quantity"), ui->labelCoinControlQuantity, &SendCoinsDialog::coinControlClipboardQuantity},
        {QT_TR_NOOP("Copy amount"), ui->labelCoinControlAmount, &SendCoinsDialog::coinControlClipboardAmount},
        {QT_TR_NOOP("Copy fee"), ui->labelCoinControlFee, &SendCoinsDialog::coinControlClipboardFee},
        {QT_TR_NOOP("Copy after fee"), ui->labelCoinControlAfterFee, &SendCoinsDialog::coinControlClipboardAfterFee},
        {QT_TR_NOOP("Copy bytes"), ui->labelCoinControlBytes, &SendCoinsDialog::coinControlClipboardBytes},
        {QT_TR_NOOP("Copy dust"), ui->labelCoinControlLowOutput, &SendCoinsDialog::coinControlClipboardLowOutput},
        {QT_TR_NOOP("Copy change"), ui->labelCoinControlChange, &SendCoinsDialog::coinControlClipboardChange},
    };
    for (const auto& entry : clipboardActions) {
        QAction* action = new QAction(tr(entry.text), this);
        connect(action, &QAction::triggered, this, entry.slot);
        entry.label->addAction(action);
    }

    // The fee section as stored; the first run writes the defaults.
    QSettings settings;
    if (!settings.contains("fFeeSectionMinimized")) settings.setValue("fFeeSectionMinimized", true);
    // Read before the defaults are written. A stored fee above 0 with no stored radio choice
    // selects the custom fee and its "at least" option. With a stored fee of 5000 both radio
    // settings start at 1, without one both start at 0.
    const bool fStoredFee = settings.contains("nTransactionFee") && settings.value("nTransactionFee").toLongLong() > 0;
    // The conditional default must come before the plain one, which would create the key and so
    // turn this test off.
    if (!settings.contains("nFeeRadio") && fStoredFee) settings.setValue("nFeeRadio", 1);
    if (!settings.contains("nFeeRadio")) settings.setValue("nFeeRadio", 0);
    if (!settings.contains("nCustomFeeRadio") && fStoredFee) settings.setValue("nCustomFeeRadio", 1);
    if (!settings.contains("nCustomFeeRadio")) settings.setValue("nCustomFeeRadio", 0);
    if (!settings.contains("nSmartFeeSliderPosition")) settings.setValue("nSmartFeeSliderPosition", 0);
    if (!settings.contains("nTransactionFee")) settings.setValue("nTransactionFee", qint64(0));
    if (!settings.contains("fPayOnlyMinFee")) settings.setValue("fPayOnlyMinFee", false);
    ui->groupFee->setId(ui->radioSmartFee, 0);
    ui->groupFee->setId(ui->radioCustomFee, 1);
    // The clamp keeps the id within the two set above, since button() returns null for an unknown
    // id. A stored 7 selects 1, and a stored -1, which checkedId gives when nothing is checked,
    // selects 0.
    ui->groupFee->button(std::max(0, std::min(1, settings.value("nFeeRadio").toInt())))->setChecked(true);
    ui->groupCustomFee->setId(ui->radioCustomPerKilobyte, 0);
    ui->groupCustomFee->setId(ui->radioCustomAtLeast, 1);
    ui->groupCustomFee->button(std::max(0, std::min(1, settings.value("nCustomFeeRadio").toInt())))->setChecked(true);
    ui->customFee->setValue(settings.value("nTransactionFee").toLongLong());
    ui->checkBoxMinimumFee->setChecked(settings.value("fPayOnlyMinFee").toBool());
    minimizeFeeSection(settings.value("fFeeSectionMinimized").toBool());
}

// The smart fee label is refreshed when the block count changes, because the mempool's estimate
// can differ after a new block.
void SendCoinsDialog::setClientModel(ClientModel* _clientModel)
{
    clientModel = _clientModel;
    if (clientModel) connect(clientModel, &ClientModel::numBlocksChanged, this, &SendCoinsDialog::updateSmartFeeLabel);
}

// Connects the page to the wallet and then runs each fee update once by hand, since the signals
// report only later changes. A repeated call with a valid model would add the connections a second
// time, and each slot would then run twice per signal.
void SendCoinsDialog::setModel(WalletModel* _model)
{
    model = _model;
    if (!model || !model->getOptionsModel()) return;

    // Rows made before this call, such as the constructor's first one, still hold the earlier
    // model.
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) {
            entry->setModel(model);
        }
    }

    setBalance(model->getBalance(), model->getUnconfirmedBalance(), model->getImmatureBalance(),
               model->getWatchBalance(), model->getWatchUnconfirmedBalance(), model->getWatchImmatureBalance());
    connect(model, &WalletModel::balanceChanged, this, &SendCoinsDialog::setBalance);
    connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::updateDisplayUnit);
    updateDisplayUnit();

    // Coin control.
    connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(model->getOptionsModel(), &OptionsModel::coinControlFeaturesChanged, this,
            &SendCoinsDialog::coinControlFeatureChanged);
    ui->frameCoinControl->setVisible(model->getOptionsModel()->getCoinControlFeatures());
    coinControlUpdateLabels();

    // Fee section.
    connect(ui->sliderSmartFee, &QSlider::valueChanged, this, &SendCoinsDialog::updateSmartFeeLabel);
    // Slots run in the order they were connected. The shared fee values are therefore written
    // before coinControlUpdateLabels refreshes the estimate, here and in the groups below.
    connect(ui->sliderSmartFee, &QSlider::valueChanged, this, &SendCoinsDialog::updateGlobalFeeVariables);
    connect(ui->sliderSmartFee, &QSlider::valueChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    // idClicked is emitted for a user's click and not for setChecked, so code that switches a
    // radio button itself has to see to the updates on its own.
    connect(ui->groupFee, &QButtonGroup::idClicked, this, &SendCoinsDialog::updateFeeSectionControls);
    connect(ui->groupFee, &QButtonGroup::idClicked, this, &SendCoinsDialog::updateGlobalFeeVariables);
    connect(ui->groupFee, &QButtonGroup::idClicked, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(ui->groupCustomFee, &QButtonGroup::idClicked, this,
            &SendCoinsDialog::updateGlobalFeeVariables);
    connect(ui->groupCustomFee, &QButtonGroup::idClicked, this,
            &SendCoinsDialog::coinControlUpdateLabels);
    connect(ui->customFee, &TAVRINAmountField::valueChanged, this, &SendCoinsDialog::updateGlobalFeeVariables);
    connect(ui->customFee, &TAVRINAmountField::valueChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    // This has to be the first of the four: it sets the radio button and the amount that the next
    // three slots read.
    connect(ui->checkBoxMinimumFee, &QCheckBox::stateChanged, this, &SendCoinsDialog::setMinimumFee);
    connect(ui->checkBoxMinimumFee, &QCheckBox::stateChanged, this, &SendCoinsDialog::updateFeeSectionControls);
    connect(ui->checkBoxMinimumFee, &QCheckBox::stateChanged, this, &SendCoinsDialog::updateGlobalFeeVariables);
    connect(ui->checkBoxMinimumFee, &QCheckBox::stateChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    ui->customFee->setSingleStep(CWallet::GetRequiredFee(1000));
    updateFeeSectionControls();
    updateMinFeeLabel();
    updateSmartFeeLabel();
    updateGlobalFeeVariables();

    // A stored position of 0 counts as none: the slider then stands at the default target.
    QSettings settings;
    if (settings.value("nSmartFeeSliderPosition").toInt() == 0) {
        // The inverse of confirmationTarget. With a slider maximum of 23 and a default target of 6
        // the position is 23 - 6 + 2 = 19, which confirmationTarget turns back into 23 - 19 + 2 =
        // 6. Moving the slider fires the connections made above, so the labels and fee values
        // follow.
        ui->sliderSmartFee->setValue(ui->sliderSmartFee->maximum() - model->getDefaultConfirmTarget() + 2);
    } else {
        ui->sliderSmartFee->setValue(settings.value("nSmartFeeSliderPosition").toInt());
    }
}

// Stores the state under the keys the constructor reads. The values come straight from the
// widgets, so ui must be deleted last.
SendCoinsDialog::~SendCoinsDialog()
{
    QSettings settings;
    settings.setValue("fFeeSectionMinimized", fFeeSectionMinimized);
    settings.setValue("nFeeRadio", ui->groupFee->checkedId());
    settings.setValue("nCustomFeeRadio", ui->groupCustomFee->checkedId());
    settings.setValue("nSmartFeeSliderPosition", ui->sliderSmartFee->value());
    settings.setValue("nTransactionFee", qint64(ui->customFee->value()));
    settings.setValue("fPayOnlyMinFee", ui->checkBoxMinimumFee->isChecked());
    delete ui;
}

// Runs against the slider: its right end means 2 blocks, and each step to the left adds one. With
// a maximum of 23, position 23 gives 2 and position 20 gives 5. The default position in setModel
// relies on the same formula.
int SendCoinsDialog::confirmationTarget() const
{
    return ui->sliderSmartFee->maximum() - ui->sliderSmartFee->value() + 2;
}

// Takes the rows through the whole send. The rows are cleared only after a successful commit, so a
// cancelled or failed send leaves the user's input in place.
void SendCoinsDialog::on_sendButton_clicked()
{
    if (!model || !model->getOptionsModel()) return;

    QList<SendCoinsRecipient> recipients;
    bool valid = true;
    // The loop goes on after a bad row, so validate runs on each row and not just up to the first
    // failure. One bad row stops the whole send.
    for (int i = 0; i < ui->entries->count(); ++i) {
        SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (!entry) continue;
        if (entry->validate()) {
            recipients.append(entry->getValue());
        } else {
            valid = false;
        }
    }
    if (!valid || recipients.isEmpty()) return;

    // The unlock request and the confirmation box can run their own event loops, in which a
    // payment could reach pasteEntry. The flag keeps the rows unchanged until the send ends, so
    // each return from here on has to set it back to true.
    fPasteAllowed = false;
    // Held to the end, so that a wallet unlocked for this send is locked again.
    WalletModel::UnlockContext ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        fPasteAllowed = true;
        return;
    }

    WalletModelTransaction currentTransaction(recipients);

    // The shared coin control object is copied only while the feature is on; otherwise the
    // defaults apply and an earlier selection has no effect. Setting the target on the copy leaves
    // the shared object as it was. A target of 0 goes with the custom fee, whose rate is in
    // payTxFee.
    CCoinControl ctrl;
    if (model->getOptionsModel()->getCoinControlFeatures()) ctrl = *CoinControlDialog::coinControl;
    ctrl.nConfTarget = ui->radioSmartFee->isChecked() ? confirmationTarget() : 0;

    const WalletModel::SendCoinsReturn prepareStatus = model->prepareTransaction(currentTransaction, &ctrl);
    const int nUnit = model->getOptionsModel()->getDisplayUnit();
    // Called for success as well as failure, before the status is tested, so that the message can
    // name the fee that was worked out.
    processSendCoinsReturn(prepareStatus, TAVRINUnits::formatWithUnit(nUnit, currentTransaction.getTransactionFee()));
    if (prepareStatus.status != WalletModel::SendOk) {
        fPasteAllowed = true;
        return;
    }

    const CAmount txFee = currentTransaction.getTransactionFee();

    QStringList formatted;
    // The question is shown as rich text, hence the HtmlEscape on labels and merchant names, which
    // could otherwise be read as markup. A plain payment shows its label with the address in
    // brackets, or just the address if it has no label. A payment request shows the authenticated
    // merchant, or the address if there is none.
    for (const SendCoinsRecipient& rcp : currentTransaction.getRecipients()) {
        const QString amount = "<b>" + TAVRINUnits::formatHtmlWithUnit(nUnit, rcp.amount) + "</b>";
        const QString address = "<span style='font-family: monospace;'>" + rcp.address + "</span>";
        QString recipientElement;
        if (!rcp.paymentRequest.IsInitialized()) {
            if (rcp.label.length() > 0) {
                recipientElement = tr("%1 to %2").arg(amount, GUIUtil::HtmlEscape(rcp.label));
                recipientElement.append(QString(" (%1)").arg(address));
            } else {
                recipientElement = tr("%1 to %2").arg(amount, address);
            }
        } else if (!rcp.authenticatedMerchant.isEmpty()) {
            recipientElement = tr("%1 to %2").arg(amount, GUIUtil::HtmlEscape(rcp.authenticatedMerchant));
        } else {
            recipientElement = tr("%1 to %2").arg(amount, address);
        }
        formatted.append(recipientElement);
    }

    QString questionString = tr("Is this the correct amount of TAVRIN you want to send?");
    // This marker stays open until the text is complete and is then replaced by the list of
    // recipients. Text added in between must not bring in a marker of its own.
    questionString.append("<br /><br />%1");

    if (txFee > 0) {
        questionString.append("<hr /><span style='color:#aa0000;'>");
        questionString.append(TAVRINUnits::formatHtmlWithUnit(nUnit, txFee));
        questionString.append("</span> ");
        questionString.append(tr("added as transaction fee"));
        // The size is in bytes and shown in units of 1000, so 226 bytes read as 0.226 kB.
        questionString.append(" (" + QString::number(double(currentTransaction.getTransactionSize()) / 1000, 'g', 6) +
                              " kB)");
    }

    questionString.append("<hr />");
    const CAmount totalAmount = currentTransaction.getTotalTransactionAmount() + txFee;
    QStringList alternativeUnits;
    for (const TAVRINUnits::Unit u : TAVRINUnits::availableUnits()) {
        if (u != nUnit) alternativeUnits.append(TAVRINUnits::formatHtmlWithUnit(u, totalAmount));
    }
    questionString.append(tr("Total Amount %1").arg(TAVRINUnits::formatHtmlWithUnit(nUnit, totalAmount)));
    // The marker is filled in this separate string before it is appended. arg replaces the
    // lowest-numbered marker, so calling it on questionString would put the unit list where the
    // recipients belong.
    questionString.append(QString("<span style='font-size:10pt;font-weight:normal;'><br />(=%2)</span>")
                              .arg(alternativeUnits.join(" " + tr("or") + "<br />")));
    // One substitution, so that a "%1" inside a label stays as it is.
    questionString = questionString.arg(formatted.join("<br />"));

    SendConfirmationDialog confirmationDialog(tr("Send Confirmation"), questionString, 3, this);
    confirmationDialog.setIconPixmap(QPixmap(":/icons/question"));
    const int retval = confirmationDialog.exec();
    if (retval != QMessageBox::Yes) {
        fPasteAllowed = true;
        return;
    }

    const WalletModel::SendCoinsReturn sendStatus = model->sendCoins(currentTransaction);
    processSendCoinsReturn(sendStatus);
    if (sendStatus.status == WalletModel::SendOk) {
        // accept is overridden to empty the rows and does not close the page. The chosen inputs
        // are dropped as well, since this payment has used them, and the labels are refreshed
        // after that to show the empty selection.
        accept();
        CoinControlDialog::coinControl->UnchooseAll();
        coinControlUpdateLabels();
    }
    fPasteAllowed = true;
}

// Leaves the page with one empty row. takeAt removes the item from the layout at once, which is
// what ends the loop, and passes it to the caller to delete. The widget is not owned by the item
// and goes through deleteLater, so a row still handling an event is not destroyed under it.
void SendCoinsDialog::clear()
{
    while (ui->entries->count()) {
        QLayoutItem* item = ui->entries->takeAt(0);
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    addEntry();
    updateTabsAndLabels();
}

// QDialog would hide the page on Escape; here the key just resets the rows.
void SendCoinsDialog::reject()
{
    clear();
}

void SendCoinsDialog::accept()
{
    clear();
}

// Appends an empty row, gives it the focus and returns it for the caller to fill. The model may
// still be null here, during construction.
SendCoinsEntry* SendCoinsDialog::addEntry()
{
    SendCoinsEntry* entry = new SendCoinsEntry(platformStyle, this);
    entry->setModel(model);
    ui->entries->addWidget(entry);
    connect(entry, &SendCoinsEntry::removeEntry, this, &SendCoinsDialog::removeEntry);
    connect(entry, &SendCoinsEntry::payAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(entry, &SendCoinsEntry::subtractFeeFromAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);

    entry->clear();
    entry->setFocus();
    ui->scrollAreaWidgetContents->resize(ui->scrollAreaWidgetContents->sizeHint());
    // The scroll bar's range follows the new content size only after the pending layout events
    // have run. Without this step maximum() would be the old value and the new row could stay out
    // of sight. Other queued events run here too, so callers should not rely on layout positions
    // read before the call.
    qApp->processEvents();
    QScrollBar* bar = ui->scrollArea->verticalScrollBar();
    if (bar) bar->setSliderPosition(bar->maximum());

    updateTabsAndLabels();
    return entry;
}

// Needed after a change to the set of rows, as both the tab order and the coin-control amounts are
// built from it. The null argument rebuilds the order within the page without linking it to a
// widget before it.
void SendCoinsDialog::updateTabsAndLabels()
{
    setupTabChain(nullptr);
    coinControlUpdateLabels();
}

// deleteLater leaves the row in the layout until control returns to the event loop. Hiding it
// first makes coinControlUpdateLabels skip its amount in the meantime. If it is the last row, the
// replacement is added before the old one goes.
void SendCoinsDialog::removeEntry(SendCoinsEntry* entry)
{
    entry->hide();
    // The page never has zero rows.
    if (ui->entries->count() == 1) addEntry();
    entry->deleteLater();
    updateTabsAndLabels();
}

// The order runs through the rows from top to bottom, then Send, Clear and Add. Each row returns
// its last widget, to which the next row is linked.
QWidget* SendCoinsDialog::setupTabChain(QWidget* prev)
{
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) {
            prev = entry->setupTabChain(prev);
        }
    }
    QWidget::setTabOrder(prev, ui->sendButton);
    QWidget::setTabOrder(ui->sendButton, ui->clearButton);
    QWidget::setTabOrder(ui->clearButton, ui->addButton);
    return ui->addButton;
}

// A single row that is still empty is reused; otherwise a new row is added, so what the user has
// typed is not overwritten. pasteEntry picks its row in the same way.
void SendCoinsDialog::setAddress(const QString& address)
{
    SendCoinsEntry* entry = nullptr;
    if (ui->entries->count() == 1) {
        SendCoinsEntry* first = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(0)->widget());
        if (first && first->isClear()) entry = first;
    }
    if (!entry) entry = addEntry();
    entry->setAddress(address);
}

void SendCoinsDialog::pasteEntry(const SendCoinsRecipient& rv)
{
    // During a send the payment is dropped without a message.
    if (!fPasteAllowed) return;

    SendCoinsEntry* entry = nullptr;
    if (ui->entries->count() == 1) {
        SendCoinsEntry* first = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(0)->widget());
        if (first && first->isClear()) entry = first;
    }
    if (!entry) entry = addEntry();
    entry->setValue(rv);
    updateTabsAndLabels();
}

// Shows the spendable balance alone. The other amounts are there to match the balanceChanged
// signal, which is why updateDisplayUnit can pass zeros for them.
void SendCoinsDialog::setBalance(const CAmount& balance, const CAmount& unconfirmedBalance,
                                 const CAmount& immatureBalance, const CAmount& watchBalance,
                                 const CAmount& watchUnconfirmedBalance, const CAmount& watchImmatureBalance)
{
    Q_UNUSED(unconfirmedBalance);
    Q_UNUSED(immatureBalance);
    Q_UNUSED(watchBalance);
    Q_UNUSED(watchUnconfirmedBalance);
    Q_UNUSED(watchImmatureBalance);

    if (model && model->getOptionsModel()) {
        ui->labelBalance->setText(TAVRINUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), balance));
    }
}

void SendCoinsDialog::updateDisplayUnit()
{
    setBalance(model->getBalance(), 0, 0, 0, 0, 0);
    ui->customFee->setDisplayUnit(model->getOptionsModel()->getDisplayUnit());
    updateMinFeeLabel();
    updateSmartFeeLabel();
}

// Changes only what is visible, not the fee choice itself. The flag is kept for the destructor to
// store.
void SendCoinsDialog::minimizeFeeSection(bool fMinimize)
{
    ui->labelFeeMinimized->setVisible(fMinimize);
    ui->buttonChooseFee->setVisible(fMinimize);
    ui->buttonMinimizeFee->setVisible(!fMinimize);
    ui->frameFeeSelection->setVisible(!fMinimize);
    ui->horizontalLayoutSmartFee->setContentsMargins(0, (fMinimize ? 0 : 6), 0, 0);
    fFeeSectionMinimized = fMinimize;
}

void SendCoinsDialog::on_buttonChooseFee_clicked()
{
    minimizeFeeSection(false);
}

void SendCoinsDialog::on_buttonMinimizeFee_clicked()
{
    // The summary is brought up to date before it becomes visible, as the fee may have been
    // changed while the section was open.
    updateFeeMinimizedLabel();
    minimizeFeeSection(true);
}

// Connected to the checkbox's stateChanged, so it runs when the box is cleared as well as when it
// is ticked: the required fee then stays in the field as the starting value. GetRequiredFee(1000)
// is the fee for 1000 bytes, which is why the per-kilobyte option goes with it.
void SendCoinsDialog::setMinimumFee()
{
    ui->radioCustomPerKilobyte->setChecked(true);
    ui->customFee->setValue(CWallet::GetRequiredFee(1000));
}

void SendCoinsDialog::updateFeeSectionControls()
{
    const bool fSmart = ui->radioSmartFee->isChecked();
    const bool fCustom = ui->radioCustomFee->isChecked();
    const bool fMinimum = ui->checkBoxMinimumFee->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ui->sliderSmartFee, ui->labelSmartFee, ui->labelSmartFee2,
                                                      ui->labelSmartFee3, ui->labelFeeEstimation, ui->labelSmartFeeNormal,
                                                      ui->labelSmartFeeFast, ui->confirmationTargetLabel}) {
        w->setEnabled(fSmart);
    }
    ui->checkBoxMinimumFee->setEnabled(fCustom);
    ui->labelMinFeeWarning->setEnabled(fCustom);
    ui->radioCustomPerKilobyte->setEnabled(fCustom && !fMinimum);
    // "At least" sets a total fee and is offered only with inputs chosen by hand.
    // coinControlUpdateLabels applies the same condition when the selection changes, so the two
    // must be kept alike.
    ui->radioCustomAtLeast->setEnabled(fCustom && !fMinimum && CoinControlDialog::coinControl->HasChosen());
    ui->customFee->setEnabled(fCustom && !fMinimum);
}

// Carries the fee choice from the widgets to where the wallet code reads it. A smart fee clears
// both shared values, and the target is passed with the send itself. A custom fee sets the rate
// per 1000 bytes, and "at least" also makes the amount a minimum total: 10000 then gives a rate of
// 10000 per kB and nMinTotalFee of 10000.
void SendCoinsDialog::updateGlobalFeeVariables()
{
    if (ui->radioSmartFee->isChecked()) {
        const int nConfirmTarget = confirmationTarget();
        SetPayTxFee(CFeeRate(0));
        CoinControlDialog::coinControl->nMinTotalFee = 0;
        // Blocks times the target spacing gives seconds: with a spacing of 60, a target of 6
        // blocks is shown as the duration of 360 seconds.
        ui->confirmationTargetLabel->setText(
            GUIUtil::formatDurationStr(nConfirmTarget * Params().Consensus().nTargetSpacing) + " / " +
            tr("%n block(s)", "", nConfirmTarget));
    } else {
        SetPayTxFee(CFeeRate(ui->customFee->value(), 1000));
        CoinControlDialog::coinControl->nMinTotalFee = ui->radioCustomAtLeast->isChecked() ? ui->customFee->value() : 0;
    }
}

void SendCoinsDialog::updateFeeMinimizedLabel()
{
    if (!model || !model->getOptionsModel()) return;

    if (ui->radioSmartFee->isChecked()) {
        // Copies the text of another label, so that label has to be set first; updateSmartFeeLabel
        // calls this method as its last step for that reason.
        ui->labelFeeMinimized->setText(ui->labelSmartFee->text());
    } else {
        ui->labelFeeMinimized->setText(
            TAVRINUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), ui->customFee->value()) +
            (ui->radioCustomPerKilobyte->isChecked() ? "/kB" : ""));
    }
}

void SendCoinsDialog::updateMinFeeLabel()
{
    if (model && model->getOptionsModel()) {
        ui->checkBoxMinimumFee->setText(
            tr("Pay only the required fee of %1")
                .arg(TAVRINUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), CWallet::GetRequiredFee(1000)) +
                     "/kB"));
    }
}

void SendCoinsDialog::updateSmartFeeLabel()
{
    if (!model || !model->getOptionsModel()) return;

    const int nBlocksToConfirm = confirmationTarget();
    int estimateFoundAtBlocks = nBlocksToConfirm;
    // The estimator may answer for a different number of blocks than was asked and reports it
    // through the second argument, which is the number shown to the user.
    const CFeeRate feeRate = mempool.estimateSmartFee(nBlocksToConfirm, &estimateFoundAtBlocks);
    const int nUnit = model->getOptionsModel()->getDisplayUnit();
    // A rate of zero means no estimate is available: the fallback fee is shown instead, along with
    // labelSmartFee2. Both branches raise the figure to the required fee, so an estimate of 800
    // with a required 1000 is shown as 1000.
    if (feeRate <= CFeeRate(0)) {
        ui->labelSmartFee->setText(
            TAVRINUnits::formatWithUnit(nUnit, std::max(CWallet::fallbackFee.GetFee(1000), CWallet::GetRequiredFee(1000))) +
            "/kB");
        ui->labelSmartFee2->show();
        ui->labelFeeEstimation->setText("");
    } else {
        ui->labelSmartFee->setText(
            TAVRINUnits::formatWithUnit(nUnit, std::max(feeRate.GetFee(1000), CWallet::GetRequiredFee(1000))) + "/kB");
        ui->labelSmartFee2->hide();
        ui->labelFeeEstimation->setText(
            tr("Estimated to begin confirmation within %n block(s).", "", estimateFoundAtBlocks));
    }

    updateFeeMinimizedLabel();
}

void SendCoinsDialog::coinControlClipboardQuantity()
{
    GUIUtil::setClipboard(ui->labelCoinControlQuantity->text());
}

void SendCoinsDialog::coinControlClipboardAmount()
{
    GUIUtil::setClipboard(GUIUtil::UpToBlank(ui->labelCoinControlAmount->text()));
}

void SendCoinsDialog::coinControlClipboardFee()
{
    // text() returns a copy, so taking out the ASYMP_UTF8 mark changes the copied text and not the
    // label.
    GUIUtil::setClipboard(GUIUtil::UpToBlank(ui->labelCoinControlFee->text()).remove(GUIUtil::ASYMP_UTF8));
}

void SendCoinsDialog::coinControlClipboardAfterFee()
{
    GUIUtil::setClipboard(GUIUtil::UpToBlank(ui->labelCoinControlAfterFee->text()).remove(GUIUtil::ASYMP_UTF8));
}

void SendCoinsDialog::coinControlClipboardBytes()
{
    GUIUtil::setClipboard(ui->labelCoinControlBytes->text().remove(GUIUtil::ASYMP_UTF8));
}

void SendCoinsDialog::coinControlClipboardLowOutput()
{
    GUIUtil::setClipboard(ui->labelCoinControlLowOutput->text());
}

void SendCoinsDialog::coinControlClipboardChange()
{
    GUIUtil::setClipboard(GUIUtil::UpToBlank(ui->labelCoinControlChange->text()).remove(GUIUtil::ASYMP_UTF8));
}

void SendCoinsDialog::coinControlFeatureChanged(bool checked)
{
    ui->frameCoinControl->setVisible(checked);
    // Resets the selection and the custom change address, so that choices in a section no longer
    // on view are not kept. nMinTotalFee lives in the same object, which is why the fee values are
    // written again right after.
    if (!checked && model) CoinControlDialog::coinControl->SetDefaults();
    updateGlobalFeeVariables();
    coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlButtonClicked()
{
    CoinControlDialog dlg(platformStyle);
    dlg.setModel(model);
    dlg.exec();
    // The dialog works on the shared coinControl object and returns no selection, so the labels
    // are refreshed however it was closed.
    coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlChangeChecked(int state)
{
    if (state == Qt::Unchecked) {
        CoinControlDialog::coinControl->changeDest = CNoDestination();
        ui->labelCoinControlChangeLabel->clear();
    } else {
        // The text is kept while the box is off, so ticking it again puts that text through the
        // full check, including the question about a foreign address.
        coinControlChangeEdited(ui->lineEditCoinControlChange->text());
    }
    ui->lineEditCoinControlChange->setEnabled(state == Qt::Checked);
}

void SendCoinsDialog::coinControlChangeEdited(const QString& text)
{
    if (!model || !model->getAddressTableModel()) return;

    // The destination is cleared before the text is looked at, so a half-typed, invalid or refused
    // address leaves none set. It is set again only for an address of this wallet or after the
    // user's Yes.
    CoinControlDialog::coinControl->changeDest = CNoDestination();
    ui->labelCoinControlChangeLabel->setStyleSheet("QLabel{color:red;}");

    const CTAVRINAddress addr(text.toStdString());
    if (text.isEmpty()) {
        ui->labelCoinControlChangeLabel->setText("");
    } else if (!addr.IsValid()) {
        ui->labelCoinControlChangeLabel->setText(tr("Warning: Invalid TAVRIN address"));
    } else {
        CKeyID keyid;
        // An address that has no key id counts as unknown too, just like a key whose private part
        // the wallet does not hold.
        if (!addr.GetKeyID(keyid) || !model->havePrivKey(keyid)) {
            ui->labelCoinControlChangeLabel->setText(tr("Warning: Unknown change address"));

            const QMessageBox::StandardButton btnRetVal = QMessageBox::information(
                this, tr("Confirm custom change address"),
                tr("The address you selected for change is not part of this wallet. Any or all funds in your wallet "
                   "may be sent to this address. Are you sure?"),
                QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
            if (btnRetVal == QMessageBox::Yes) {
                CoinControlDialog::coinControl->changeDest = addr.Get();
            } else {
                // setText does not emit textEdited, so this does not call the slot again.
                ui->lineEditCoinControlChange->setText("");
                ui->labelCoinControlChangeLabel->setStyleSheet("QLabel{color:black;}");
                ui->labelCoinControlChangeLabel->setText("");
            }
        } else {
            ui->labelCoinControlChangeLabel->setStyleSheet("QLabel{color:black;}");
            const QString associatedLabel = model->getAddressTableModel()->labelForAddress(text);
            ui->labelCoinControlChangeLabel->setText(associatedLabel.isEmpty() ? tr("(no label)") : associatedLabel);
            CoinControlDialog::coinControl->changeDest = addr.Get();
        }
    }
}

void SendCoinsDialog::coinControlUpdateLabels()
{
    if (!model || !model->getOptionsModel()) return;

    // With the feature off the amounts and labels below are left alone, since their frame is
    // hidden.
    if (!model->getOptionsModel()->getCoinControlFeatures()) {
        ui->radioCustomAtLeast->setVisible(false);
        return;
    }
    ui->radioCustomAtLeast->setVisible(true);
    ui->radioCustomAtLeast->setEnabled(ui->radioCustomFee->isChecked() && !ui->checkBoxMinimumFee->isChecked() &&
                                       CoinControlDialog::coinControl->HasChosen());

    // These statics are the input for CoinControlDialog::updateLabels and are rebuilt from nothing
    // on each call. Rows of 2 and 3 give the list 2, 3, and one row that subtracts the fee is
    // enough to set the flag for the whole payment.
    CoinControlDialog::payAmounts.clear();
    CoinControlDialog::fSubtractFeeFromAmount = false;
    for (int i = 0; i < ui->entries->count(); ++i) {
        SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        // isHidden is true for a row that removeEntry has hidden but that is not deleted yet.
        // isVisible would not do, as it is also false for good rows while the page itself is not
        // on display.
        if (entry && !entry->isHidden()) {
            const SendCoinsRecipient rcp = entry->getValue();
            CoinControlDialog::payAmounts.append(rcp.amount);
            if (rcp.fSubtractFeeFromAmount) CoinControlDialog::fSubtractFeeFromAmount = true;
        }
    }

    if (CoinControlDialog::coinControl->HasChosen()) {
        CoinControlDialog::updateLabels(model, this);
        ui->labelCoinControlAutomaticallySelected->hide();
        ui->widgetCoinControl->show();
    } else {
        ui->labelCoinControlAutomaticallySelected->show();
        ui->widgetCoinControl->hide();
        ui->labelCoinControlInsuffFunds->hide();
    }
}

SendConfirmationDialog::SendConfirmationDialog(const QString& title, const QString& text, int _secDelay, QWidget* parent)
    : QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::Cancel, parent),
      secondsLeft(_secDelay)
{
    setStyleSheet("background-image: url(:/icons/Background);");
    // Pressing Enter straight away cancels and does not send.
    setDefaultButton(QMessageBox::Cancel);
    yesButton = button(QMessageBox::Yes);
    updateYesButton();
    connect(&countDownTimer, &QTimer::timeout, this, &SendConfirmationDialog::countDown);
}

// The count starts when the box opens, not when it is built. A delay of 3 shows Yes (3), (2) and
// (1) for a second each and then enables the button. With 0 the button is enabled from the start
// and the first tick stops the timer. secondsLeft is not refilled, so one object counts down once.
int SendConfirmationDialog::exec()
{
    updateYesButton();
    countDownTimer.start(1000);
    return QMessageBox::exec();
}

void SendConfirmationDialog::countDown()
{
    secondsLeft--;
    updateYesButton();
    if (secondsLeft <= 0) countDownTimer.stop();
}

void SendConfirmationDialog::updateYesButton()
{
    if (secondsLeft > 0) {
        yesButton->setEnabled(false);
        yesButton->setText(tr("Yes") + " (" + QString::number(secondsLeft) + ")");
    } else {
        yesButton->setEnabled(true);
        yesButton->setText(tr("Yes"));
    }
}
