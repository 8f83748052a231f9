/*
 * Shows the wallet's unspent outputs as a flat list or grouped under addresses and lets the user
 * tick the ones a payment should spend. The ticks go straight into the static coinControl, which
 * outlives the dialog, and the rows are rebuilt from it and from the wallet's locks whenever a
 * model is set or the mode changes. Each tick leads through viewItemChanged to updateLabels, which
 * estimates size, fee and change from the selection and payAmounts. A model has to be set before
 * rows appear; the view mode and sort order are kept in QSettings between dialogs.
 */
#include "coincontroldialog.h"
#include "ui_coincontroldialog.h"

#include "TAVRINunits.h"
#include "addresstablemodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "platformstyle.h"
#include "walletmodel.h"

#include "mempool/policy.h"
#include "mempool/txmempool.h"
#include "script/base58.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "validation/validation.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QCursor>
#include <QDialogButtonBox>
#include <QFlags>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

/** The stand-in output of every size and dust test: a push of 24 zero bytes,
 *  34 bytes serialised and never a witness program. */
CScript DummyScript()
{
    // One push opcode and 24 bytes make a 25-byte script; with 8 bytes of amount and 1 byte of
    // script length the output comes to 34, the figure updateLabels uses for each output.
    CScript script;
    script.push_back(0x18);
    script.insert(script.end(), 24, 0x00);
    return script;
}

/** The address book's label of address, empty when it has none. */
QString BookLabel(WalletModel* model, const QString& address)
{
    return model->getAddressTableModel()->labelForAddress(address);
}

/** Hashes a script's bytes, for the estimate's table of scripts. */
struct ScriptHasher {
    // The view reads the script's bytes in place, so nothing is copied. Equal scripts hold equal
    // bytes and so hash alike, as the unordered_map requires.
    size_t operator()(const CScript& script) const
    {
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(script.data()), script.size()));
    }
};

/** The estimated size of an input spending a witness program. */
const unsigned int WITNESS_INPUT_BYTES = 67;

/** The estimated size of an input spending script: a witness program, an
 *  uncompressed key of the wallet, or (everything else) a compressed key. */
unsigned int InputBytes(WalletModel* model, const CScript& script)
{
    // The witness test comes first, so the key lookup below is reached only for other scripts.
    int witnessVersion = 0;
    std::vector<unsigned char> witnessProgram;
    if (script.IsWitnessProgram(witnessVersion, witnessProgram)) return WITNESS_INPUT_BYTES;
    CTxDestination address;
    if (ExtractDestination(script, address)) {
        bool fCompressed = true;
        const CKeyID* keyid = boost::get<CKeyID>(&address);
        // When the wallet cannot supply the key, the test fails and the compressed size below
        // applies. An uncompressed public key takes 65 bytes instead of 33, hence 180 against 148.
        if (keyid && model->getPubKeyCompressed(*keyid, fCompressed)) return fCompressed ? 148 : 180;
    }
    return 148;
}


} // namespace

// Shared by all instances and by the static updateLabels, so a selection survives closing the
// dialog and can be totalled for another one. Updates write to this object directly; there is no
// separate copy to apply or discard.
CCoinControl* CoinControlDialog::coinControl = new CCoinControl();
// The recipients' amounts that updateLabels sums and tests for dust. An empty list still counts as
// one recipient when the transaction size is estimated.
QList<CAmount> CoinControlDialog::payAmounts;
// When true, the fee comes out of the recipients' amounts, so updateLabels does not deduct it from
// the change.
bool CoinControlDialog::fSubtractFeeFromAmount = false;

// Compares the raw numbers updateView stores under Qt::UserRole, because as text "10" would sort
// before "9". Address rows carry such a number only for the amount; for dates and confirmations
// their missing value reads as 0, so they compare equal. Other columns use Qt's own comparison.
bool CCoinControlWidgetItem::operator<(const QTreeWidgetItem& other) const
{
    const int column = treeWidget()->sortColumn();
    if (column == COLUMN_AMOUNT || column == COLUMN_DATE || column == COLUMN_CONFIRMATIONS) {
        return data(column, Qt::UserRole).toLongLong() < other.data(column, Qt::UserRole).toLongLong();
    }
    return QTreeWidgetItem::operator<(other);
}

// Builds the menus, connections and columns, then restores the stored mode and sort order. The
// model is still null here, so switching the mode does not fill the tree; setModel does that
// later.
CoinControlDialog::CoinControlDialog(const PlatformStyle* _platformStyle, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::CoinControlDialog), model(nullptr),
      sortColumn(COLUMN_AMOUNT), sortOrder(Qt::DescendingOrder), contextMenuItem(nullptr),
      platformStyle(_platformStyle)
{
    ui->setupUi(this);

    QAction* copyAddressAction = new QAction(tr("Copy address"), this);
    QAction* copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);
    copyTransactionHashAction = new QAction(tr("Copy transaction ID"), this);
    lockAction = new QAction(tr("Lock unspent"), this);
    unlockAction = new QAction(tr("Unlock unspent"), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(copyAmountAction);
    contextMenu->addAction(copyTransactionHashAction);
    contextMenu->addSeparator();
    contextMenu->addAction(lockAction);
    contextMenu->addAction(unlockAction);

    connect(ui->treeWidget, &QWidget::customContextMenuRequested, this, &CoinControlDialog::showMenu);
    connect(copyAddressAction, &QAction::triggered, this, &CoinControlDialog::copyAddress);
    connect(copyLabelAction, &QAction::triggered, this, &CoinControlDialog::copyLabel);
    connect(copyAmountAction, &QAction::triggered, this, &CoinControlDialog::copyAmount);
    connect(copyTransactionHashAction, &QAction::triggered, this, &CoinControlDialog::copyTransactionHash);
    connect(lockAction, &QAction::triggered, this, &CoinControlDialog::lockCoin);
    connect(unlockAction, &QAction::triggered, this, &CoinControlDialog::unlockCoin);

    // Pairs each total's label with its copy slot. QT_TR_NOOP only marks the text for translation;
    // tr() in the loop below translates it when the action is made.
    const struct {
        const char* text;
        QLabel* label;
        void (CoinControlDialog::*slot)();
    } clipboardActions[] = {
        {QT_TR_NOOP("Copy quantity"), ui->labelCoinControlQuantity, &CoinControlDialog::clipboardQuantity},
        {QT_TR_NOOP("Copy amount"), ui->labelCoinControlAmount, &CoinControlDialog::clipboardAmount},
        {QT_TR_NOOP("Copy fee"), ui->labelCoinControlFee, &CoinControlDialog::clipboardFee},
        {QT_TR_NOOP("Copy after fee"), ui->labelCoinControlAfterFee, &CoinControlDialog::clipboardAfterFee},
        {QT_TR_NOOP("Copy bytes"), ui->labelCoinControlBytes, &CoinControlDialog::clipboardBytes},
        {QT_TR_NOOP("Copy dust"), ui->labelCoinControlLowOutput, &CoinControlDialog::clipboardLowOutput},
        {QT_TR_NOOP("Copy change"), ui->labelCoinControlChange, &CoinControlDialog::clipboardChange},
    };
    for (const auto& entry : clipboardActions) {
        QAction* action = new QAction(tr(entry.text), this);
        connect(action, &QAction::triggered, this, entry.slot);
        entry.label->addAction(action);
    }

    connect(ui->radioTreeMode, &QRadioButton::toggled, this, &CoinControlDialog::radioTreeMode);
    connect(ui->radioListMode, &QRadioButton::toggled, this, &CoinControlDialog::radioListMode);
    connect(ui->treeWidget, &QTreeWidget::itemChanged, this, &CoinControlDialog::viewItemChanged);
    ui->treeWidget->header()->setSectionsClickable(true);
    connect(ui->treeWidget->header(), &QHeaderView::sectionClicked, this, &CoinControlDialog::headerSectionClicked);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &CoinControlDialog::buttonBoxClicked);
    connect(ui->pushButtonSelectAll, &QPushButton::clicked, this, &CoinControlDialog::buttonSelectAllClicked);

    ui->treeWidget->headerItem()->setText(COLUMN_CHECKBOX, QString());
    ui->treeWidget->setColumnWidth(COLUMN_CHECKBOX, 84);
    // Amounts and dates are shown whole in the font in use.
    ui->treeWidget->setColumnWidth(COLUMN_AMOUNT,
                                   GUIUtil::columnWidthForTexts(ui->treeWidget, GUIUtil::widestAmountTexts(false), 110));
    ui->treeWidget->setColumnWidth(COLUMN_LABEL, 190);
    ui->treeWidget->setColumnWidth(
        COLUMN_ADDRESS, GUIUtil::columnWidthForTexts(ui->treeWidget, {}, 320,
                                                     GUIUtil::addressTextWidth(QFontMetrics(ui->treeWidget->font()))));
    ui->treeWidget->setColumnWidth(COLUMN_DATE,
                                   GUIUtil::columnWidthForTexts(ui->treeWidget, {GUIUtil::widestDateTimeText()}, 130));
    ui->treeWidget->setColumnWidth(COLUMN_CONFIRMATIONS, 110);
    // The two hidden columns still hold the transaction ID and output index as text. The lock,
    // copy and tick handlers rebuild the output's COutPoint from them, so they must stay filled.
    ui->treeWidget->setColumnHidden(COLUMN_TXHASH, true);
    ui->treeWidget->setColumnHidden(COLUMN_VOUT_INDEX, true);

    // A default order, replaced below when both sort settings are stored.
    sortView(COLUMN_AMOUNT, Qt::DescendingOrder);

    QSettings settings;
    // The stored value is true for list mode, so only a stored false switches to the tree.
    if (settings.contains("nCoinControlMode") && !settings.value("nCoinControlMode").toBool()) {
        ui->radioTreeMode->click();
    }
    if (settings.contains("nCoinControlSortColumn") && settings.contains("nCoinControlSortOrder")) {
        sortView(settings.value("nCoinControlSortColumn").toInt(),
                 static_cast<Qt::SortOrder>(settings.value("nCoinControlSortOrder").toInt()));
    }
}

// Writes the settings the constructor reads. The mode and sort order have to be read before ui is
// deleted, since the radio button belongs to it.
CoinControlDialog::~CoinControlDialog()
{
    QSettings settings;
    settings.setValue("nCoinControlMode", ui->radioListMode->isChecked());
    settings.setValue("nCoinControlSortColumn", sortColumn);
    settings.setValue("nCoinControlSortOrder", static_cast<int>(sortOrder));
    delete ui;
}

// The order matters: updateView takes locked outputs out of the selection, so the totals are
// worked out after it. Nothing is filled in while the options or address table model is absent.
void CoinControlDialog::setModel(WalletModel* _model)
{
    model = _model;
    if (model && model->getOptionsModel() && model->getAddressTableModel()) {
        updateView();
        updateLabelLocked();
        CoinControlDialog::updateLabels(model, this);
    }
}

// Only a button with the accept role closes the dialog here. The ticks are already in coinControl
// by then, so accepting merely sets the dialog's result.
void CoinControlDialog::buttonBoxClicked(QAbstractButton* button)
{
    if (ui->buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole) done(QDialog::Accepted);
}

// Works as a toggle: if any top-level row is ticked or partly ticked, everything is cleared,
// otherwise everything is ticked. With three address rows of which one is partly ticked, the click
// clears all three.
void CoinControlDialog::buttonSelectAllClicked()
{
    Qt::CheckState state = Qt::Checked;
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
        if (ui->treeWidget->topLevelItem(i)->checkState(COLUMN_CHECKBOX) != Qt::Unchecked) {
            state = Qt::Unchecked;
            break;
        }
    }
    // viewItemChanged skips updateLabels while the tree is disabled, so the totals are computed
    // once at the end and not for each row. The selection itself is still updated row by row.
    ui->treeWidget->setEnabled(false);
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui->treeWidget->topLevelItem(i);
        if (item->checkState(COLUMN_CHECKBOX) != state) item->setCheckState(COLUMN_CHECKBOX, state);
    }
    ui->treeWidget->setEnabled(true);
    // Also drops chosen outputs that have no row in the tree, which the loop above cannot reach.
    if (state == Qt::Unchecked) coinControl->UnchooseAll();
    CoinControlDialog::updateLabels(model, this);
}

// Remembers the row under the pointer before the menu opens, since the copy and lock slots act on
// contextMenuItem. A click on empty space opens no menu.
void CoinControlDialog::showMenu(const QPoint& point)
{
    QTreeWidgetItem* item = ui->treeWidget->itemAt(point);
    if (!item) return;
    contextMenuItem = item;
    // A transaction ID is 64 hex digits, and only output rows have one. Address rows fail this
    // test, so locking and copying an ID are disabled for them.
    if (item->text(COLUMN_TXHASH).length() == 64) {
        copyTransactionHashAction->setEnabled(true);
        const bool fLocked =
            model && model->isLockedCoin(uint256S(item->text(COLUMN_TXHASH).toStdString()), item->text(COLUMN_VOUT_INDEX).toUInt());
        lockAction->setEnabled(!fLocked);
        unlockAction->setEnabled(fLocked);
    } else {
        copyTransactionHashAction->setEnabled(false);
        lockAction->setEnabled(false);
        unlockAction->setEnabled(false);
    }
    contextMenu->exec(QCursor::pos());
}

// Removes the ordinary and thin spaces (U+2009) that may group the digits, so that "1 234.5" is
// copied as "1234.5".
void CoinControlDialog::copyAmount()
{
    if (!contextMenuItem) return;
    QString text = contextMenuItem->text(COLUMN_AMOUNT);
    text.remove(QChar(' ')).remove(QChar(0x2009));
    GUIUtil::setClipboard(text);
}

// In tree mode updateView leaves an output's label blank when it belongs to the address it is
// filed under; the parent row's label is copied then.
void CoinControlDialog::copyLabel()
{
    if (!contextMenuItem) return;
    if (ui->radioTreeMode->isChecked() && contextMenuItem->text(COLUMN_LABEL).isEmpty() && contextMenuItem->parent()) {
        GUIUtil::setClipboard(contextMenuItem->parent()->text(COLUMN_LABEL));
    } else {
        GUIUtil::setClipboard(contextMenuItem->text(COLUMN_LABEL));
    }
}

// Falls back to the parent row as copyLabel does, because in tree mode an output's address is
// shown only where it differs from the parent's.
void CoinControlDialog::copyAddress()
{
    if (!contextMenuItem) return;
    if (ui->radioTreeMode->isChecked() && contextMenuItem->text(COLUMN_ADDRESS).isEmpty() && contextMenuItem->parent()) {
        GUIUtil::setClipboard(contextMenuItem->parent()->text(COLUMN_ADDRESS));
    } else {
        GUIUtil::setClipboard(contextMenuItem->text(COLUMN_ADDRESS));
    }
}

void CoinControlDialog::copyTransactionHash()
{
    if (!contextMenuItem) return;
    GUIUtil::setClipboard(contextMenuItem->text(COLUMN_TXHASH));
}

// Locks the output in the wallet and greys out its row. showMenu enables this action only for
// output rows, whose hidden columns identify the output.
void CoinControlDialog::lockCoin()
{
    if (!contextMenuItem || !model) return;
    // Unticking runs viewItemChanged, which takes the output out of coinControl and refreshes the
    // totals, so a locked output does not stay selected.
    if (contextMenuItem->checkState(COLUMN_CHECKBOX) == Qt::Checked) {
        contextMenuItem->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    }
    COutPoint outpt(uint256S(contextMenuItem->text(COLUMN_TXHASH).toStdString()),
                    contextMenuItem->text(COLUMN_VOUT_INDEX).toUInt());
    model->lockCoin(outpt);
    contextMenuItem->setDisabled(true);
    contextMenuItem->setIcon(COLUMN_CHECKBOX, platformStyle->SingleColorIcon(":/icons/lock_closed"));
    updateLabelLocked();
}

// Makes the row selectable again but leaves it unticked: locking removed the output from the
// selection, and unlocking does not bring it back.
void CoinControlDialog::unlockCoin()
{
    if (!contextMenuItem || !model) return;
    COutPoint outpt(uint256S(contextMenuItem->text(COLUMN_TXHASH).toStdString()),
                    contextMenuItem->text(COLUMN_VOUT_INDEX).toUInt());
    model->unlockCoin(outpt);
    contextMenuItem->setDisabled(false);
    contextMenuItem->setIcon(COLUMN_CHECKBOX, QIcon());
    updateLabelLocked();
}

void CoinControlDialog::clipboardQuantity()
{
    GUIUtil::setClipboard(ui->labelCoinControlQuantity->text());
}

void CoinControlDialog::clipboardAmount()
{
    GUIUtil::setClipboard(GUIUtil::UpToBlank(ui->labelCoinControlAmount->text()));
}

// The label may begin with the approximation sign updateLabels puts there; it is removed so that
// the copied text is a plain number. The after-fee, bytes and change slots do the same.
void CoinControlDialog::clipboardFee()
{
    GUIUtil::setClipboard(GUIUtil::UpToBlank(ui->labelCoinControlFee->text()).remove(GUIUtil::ASYMP_UTF8));
}

void CoinControlDialog::clipboardAfterFee()
{
    GUIUtil::setClipboard(GUIUtil::UpToBlank(ui->labelCoinControlAfterFee->text()).remove(GUIUtil::ASYMP_UTF8));
}

void CoinControlDialog::clipboardBytes()
{
    GUIUtil::setClipboard(ui->labelCoinControlBytes->text().remove(GUIUtil::ASYMP_UTF8));
}

void CoinControlDialog::clipboardLowOutput()
{
    GUIUtil::setClipboard(ui->labelCoinControlLowOutput->text());
}

void CoinControlDialog::clipboardChange()
{
    GUIUtil::setClipboard(GUIUtil::UpToBlank(ui->labelCoinControlChange->text()).remove(GUIUtil::ASYMP_UTF8));
}

// The one place that sorts the tree, moves the header's arrow and records both values. updateView
// reapplies the recorded order after a rebuild, and the destructor stores it.
void CoinControlDialog::sortView(int column, Qt::SortOrder order)
{
    sortColumn = column;
    sortOrder = order;
    ui->treeWidget->sortItems(column, order);
    ui->treeWidget->header()->setSortIndicator(sortColumn, sortOrder);
}

// A second click on the same column reverses the order. A newly chosen column starts ascending for
// labels and addresses and descending for the others, so amounts begin with the largest and dates
// with the newest.
void CoinControlDialog::headerSectionClicked(int logicalIndex)
{
    if (logicalIndex == COLUMN_CHECKBOX) {
        // The checkbox column is not sortable, so the arrow is put back on the column that is in
        // use.
        ui->treeWidget->header()->setSortIndicator(sortColumn, sortOrder);
        return;
    }
    if (sortColumn == logicalIndex) {
        sortOrder = sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        sortColumn = logicalIndex;
        sortOrder = (sortColumn == COLUMN_LABEL || sortColumn == COLUMN_ADDRESS) ? Qt::AscendingOrder : Qt::DescendingOrder;
    }
    sortView(sortColumn, sortOrder);
}

// Switching modes toggles both radio buttons, one off and one on. Acting only on the checked one
// rebuilds the tree once per switch.
void CoinControlDialog::radioTreeMode(bool checked)
{
    if (checked && model) updateView();
}

void CoinControlDialog::radioListMode(bool checked)
{
    if (checked && model) updateView();
}

// Carries a row's tick into coinControl. It also runs when code changes the checkbox column,
// including its icon, and when a ticked address row passes its state on to its children, each of
// which then arrives here as an output row.
void CoinControlDialog::viewItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != COLUMN_CHECKBOX) return;
    if (item->text(COLUMN_TXHASH).length() == 64) {
        COutPoint outpt(uint256S(item->text(COLUMN_TXHASH).toStdString()), item->text(COLUMN_VOUT_INDEX).toUInt());
        if (item->checkState(COLUMN_CHECKBOX) == Qt::Unchecked) {
            coinControl->Unchoose(outpt);
        } else if (item->isDisabled()) {
            // A locked row cannot be selected. Unticking it calls this slot again, and that nested
            // call removes the output from the selection.
            item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
        } else {
            coinControl->Choose(outpt);
        }
        // The tree is disabled during buttonSelectAllClicked, which updates the totals itself
        // afterwards.
        if (ui->treeWidget->isEnabled()) CoinControlDialog::updateLabels(model, this);
    } else if (item->childCount() > 0 && item->checkState(COLUMN_CHECKBOX) == Qt::PartiallyChecked &&
               item->child(0)->checkState(COLUMN_CHECKBOX) == Qt::PartiallyChecked) {
        item->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
    }
}

// Needs a non-null model, which its callers check first. The label is hidden when no output is
// locked.
void CoinControlDialog::updateLabelLocked()
{
    std::vector<COutPoint> vOutpts;
    model->listLockedCoins(vOutpts);
    if (vOutpts.empty()) {
        ui->labelLocked->setVisible(false);
    } else {
        ui->labelLocked->setText(tr("(%1 locked)").arg(vOutpts.size()));
        ui->labelLocked->setVisible(true);
    }
}

// Estimates the transaction from the selection and the recipients' amounts and writes the results
// into the given dialog's labels. It is static and finds labels by object name, so it works for
// any dialog that has some of them. It also changes shared state: outputs spent since they were
// chosen leave coinControl.
void CoinControlDialog::updateLabels(WalletModel* model, QDialog* dialog)
{
    if (!model) return;

    const CScript dummyScript = DummyScript();

    // Recipients.
    CAmount nPayAmount = 0;
    bool fDust = false;
    // A single dust amount is enough to set the warning. Zero amounts are not tested.
    for (const CAmount amount : CoinControlDialog::payAmounts) {
        nPayAmount += amount;
        if (amount > 0) {
            const CTxOut txout(amount, dummyScript);
            if (txout.IsDust(dustRelayFee)) fDust = true;
        }
    }

    // Selection.
    unsigned int nQuantity = 0;
    CAmount nAmount = 0;
    unsigned int nBytes = 0;
    unsigned int nBytesInputs = 0;
    CAmount nPayFee = 0;
    CAmount nAfterFee = 0;
    CAmount nChange = 0;
    bool fWitness = false;

    // Outputs repeat scripts: each script's input size is worked out once.
    std::unordered_map<CScript, unsigned int, ScriptHasher> mapInputBytes;
    std::vector<COutPoint> vCoinControl;
    std::vector<COutput> vOutputs;
    coinControl->ListChosen(vCoinControl);
    model->getOutputs(vCoinControl, vOutputs);
    for (const COutput& out : vOutputs) {
        const COutPoint outpt(out.pwtx->GetHash(), out.nOutIndex);
        // The loop runs over vOutputs, a separate list, so removing an entry from coinControl does
        // not disturb it. A spent output counts in none of the totals.
        if (model->isSpent(outpt)) {
            coinControl->Unchoose(outpt);
            continue;
        }
        const CTxOut& txout = out.pwtx->tx->vout[out.nOutIndex];
        ++nQuantity;
        nAmount += txout.nValue;

        auto it = mapInputBytes.find(txout.scriptPubKey);
        if (it == mapInputBytes.end()) {
            it = mapInputBytes.emplace(txout.scriptPubKey, InputBytes(model, txout.scriptPubKey)).first;
        }
        nBytesInputs += it->second;
        // The size identifies the kind of input, since InputBytes returns 148 or 180 for
        // everything else. This holds only while WITNESS_INPUT_BYTES differs from both.
        if (it->second == WITNESS_INPUT_BYTES) fWitness = true;
    }

    // With nothing selected, the size, fee and change all stay zero, and the insufficient-funds
    // label stays hidden.
    if (nQuantity > 0) {
        // One change output is always assumed.
        const unsigned int nOutputs = payAmounts.empty() ? 2 : payAmounts.size() + 1;
        // Two inputs with compressed keys and one recipient give 2 * 148 + 2 * 34 + 10 = 374
        // bytes.
        nBytes = nBytesInputs + nOutputs * 34 + 10;
        // The per-input byte applies to all inputs once one is a witness input. One input of 67
        // and one of 148 bytes with two outputs make 215 + 68 + 10 = 293, and 297 after this line.
        if (fWitness) nBytes += 2 + nQuantity;

        // With the fee taken from the amount and nothing left over there is no change output.
        if (fSubtractFeeFromAmount && nAmount == nPayAmount) nBytes -= 34;

        nPayFee = CWallet::GetMinimumFee(nBytes, nTxConfirmTarget, mempool);
        // The user's minimum total raises a fee that is above zero; a zero fee is left at zero.
        if (nPayFee > 0 && coinControl->nMinTotalFee > nPayFee) nPayFee = coinControl->nMinTotalFee;

        if (nPayAmount > 0) {
            // Choosing 100 to pay 60 with a fee of 1 leaves 39, or 40 when the fee comes out of
            // the amount. Choosing only 50 gives -11, which is kept negative because the sign
            // drives the insufficient-funds label at the end.
            nChange = nAmount - nPayAmount;
            if (!fSubtractFeeFromAmount) nChange -= nPayFee;

            // Change too small to be worth an output is either raised to the dust threshold, when
            // the recipients bear the fee, or added to the fee. In the second case a fee of 20 and
            // dust change of 5 become a fee of 25 and no change.
            if (nChange > 0 && nChange < MIN_CHANGE) {
                const CTxOut txout(nChange, dummyScript);
                if (txout.IsDust(dustRelayFee)) {
                    if (fSubtractFeeFromAmount) {
                        nChange = txout.GetDustThreshold(dustRelayFee);
                    } else {
                        nPayFee += nChange;
                        nChange = 0;
                    }
                }
            }

            // The fee is not recomputed for the smaller size.
            if (nChange == 0 && !fSubtractFeeFromAmount) nBytes -= 34;
        }

        // What the selection is worth once the fee is paid, regardless of the recipients' amounts;
        // it is shown as 0 when the fee exceeds the selection.
        nAfterFee = std::max<CAmount>(nAmount - nPayFee, 0);
    }

    const int nDisplayUnit = model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit() : TAVRINUnits::TVN;

    // findChild returns null for a label the dialog lacks, so each use below tests its pointer
    // first.
    auto find = [dialog](const char* name) { return dialog->findChild<QLabel*>(name); };
    QLabel* l1 = find("labelCoinControlQuantity");
    QLabel* l2 = find("labelCoinControlAmount");
    QLabel* l3 = find("labelCoinControlFee");
    QLabel* l4 = find("labelCoinControlAfterFee");
    QLabel* l5 = find("labelCoinControlBytes");
    QLabel* l7 = find("labelCoinControlLowOutput");
    QLabel* l8 = find("labelCoinControlChange");
    QLabel* l3Text = find("labelCoinControlFeeText");
    QLabel* l4Text = find("labelCoinControlAfterFeeText");
    QLabel* l5Text = find("labelCoinControlBytesText");
    QLabel* l7Text = find("labelCoinControlLowOutputText");
    QLabel* l8Text = find("labelCoinControlChangeText");

    // Dust and change mean nothing without an amount to pay, so their labels are greyed out until
    // there is one.
    for (QLabel* label : {l7Text, l7, l8Text, l8}) {
        if (label) label->setEnabled(nPayAmount > 0);
    }

    auto amountText = [nDisplayUnit](CAmount amount) {
        return TAVRINUnits::formatWithUnit(nDisplayUnit, amount, false, TAVRINUnits::SeparatorStandard);
    };
    // A fee raised to exactly nMinTotalFee is a fixed figure and gets no approximation sign; a
    // larger one is an estimate and does.
    const bool fApprox = nPayFee > 0 && nPayFee > coinControl->nMinTotalFee;
    const QString prefix = fApprox ? GUIUtil::ASYMP_UTF8 : QString();

    if (l1) l1->setText(QString::number(nQuantity));
    if (l2) l2->setText(amountText(nAmount));
    if (l3) l3->setText(prefix + amountText(nPayFee));
    if (l4) l4->setText(prefix + amountText(nAfterFee));
    if (l5) l5->setText(nBytes > 0 ? GUIUtil::ASYMP_UTF8 + QString::number(nBytes) : QString("0"));
    if (l7) {
        l7->setText(fDust ? tr("yes") : tr("no"));
        l7->setStyleSheet(fDust ? "color:red;" : "");
    }
    if (l8) {
        // The change is approximate only when an estimated fee was deducted from it. With the fee
        // taken from the amount, the sign is left out.
        l8->setText((fApprox && nChange > 0 && !fSubtractFeeFromAmount ? GUIUtil::ASYMP_UTF8 : QString()) + amountText(nChange));
    }

    // How much the fee may vary per input, in pellards per byte.
    CAmount nFeeRate = payTxFee.GetFee(1000);
    // The estimate is used only when payTxFee gives no rate; the required fee is then the lower
    // bound in both cases. A fee of 20000 for 1000 bytes is shown as 20.
    if (nFeeRate <= 0) nFeeRate = mempool.estimateSmartFee(nTxConfirmTarget).GetFee(1000);
    nFeeRate = std::max(nFeeRate, CWallet::GetRequiredFee(1000));
    const QString feeVary =
        tr("Can vary +/- %1 pellard(s) per input.").arg(QString::number(nFeeRate / 1000.0, 'g', 6));
    const QString dustTip = tr("This label turns red if any recipient receives an amount smaller than the current dust threshold.");
    if (l3) l3->setToolTip(feeVary);
    if (l4) l4->setToolTip(feeVary);
    if (l7) l7->setToolTip(dustTip);
    if (l8) l8->setToolTip(feeVary);
    if (l3Text && l3) l3Text->setToolTip(l3->toolTip());
    if (l4Text && l4) l4Text->setToolTip(l4->toolTip());
    if (l5Text && l5) l5Text->setToolTip(l5->toolTip());
    if (l7Text && l7) l7Text->setToolTip(l7->toolTip());
    if (l8Text && l8) l8Text->setToolTip(l8->toolTip());

    // Only a negative change shows this, and that takes both a selection and an amount to pay.
    if (QLabel* insuff = find("labelCoinControlInsuffFunds")) insuff->setVisible(nChange < 0);
}

// Rebuilds all rows from the wallet's coins. In tree mode each address gets a parent row with its
// outputs beneath it; in list mode the outputs are top-level rows. Ticks come from coinControl, so
// they survive a change of mode.
void CoinControlDialog::updateView()
{
    if (!model || !model->getOptionsModel() || !model->getAddressTableModel()) return;

    const bool treeMode = ui->radioTreeMode->isChecked();

    ui->treeWidget->clear();
    ui->treeWidget->setEnabled(false);
    // The rows' own change notices are not needed while building: every row
    // is made from the selection as it stands (locked ones unselected first),
    // and an address row's state follows from its output rows.
    const QSignalBlocker blocker(ui->treeWidget);
    ui->treeWidget->setAlternatingRowColors(false);
    const Qt::ItemFlags flgCheckbox = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    // With the auto-tristate flag Qt derives an address row's box from its children and passes a
    // tick on it down to them.
    const Qt::ItemFlags flgTristate = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate;

    const int nDisplayUnit = model->getOptionsModel()->getDisplayUnit();

    std::map<QString, std::vector<COutput>> mapCoins;
    model->listCoins(mapCoins);

    // Outputs repeat scripts and times: each is turned into text once.
    std::map<CScript, QString> mapAddressText;
    QHash<qint64, QString> mapDateText;

    for (const auto& coins : mapCoins) {
        CCoinControlWidgetItem* itemWalletAddress = nullptr;
        const QString sWalletAddress = coins.first;
        QString sWalletLabel = BookLabel(model, sWalletAddress);
        if (sWalletLabel.isEmpty()) sWalletLabel = tr("(no label)");

        if (treeMode) {
            itemWalletAddress = new CCoinControlWidgetItem();
            ui->treeWidget->addTopLevelItem(itemWalletAddress);
            // Texts before flags: a row without columns announces its flags with an invalid range.
            itemWalletAddress->setText(COLUMN_LABEL, sWalletLabel);
            itemWalletAddress->setText(COLUMN_ADDRESS, sWalletAddress);
            itemWalletAddress->setFlags(flgTristate);
            itemWalletAddress->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
        }

        CAmount nSum = 0;
        int nChildren = 0;
        for (const COutput& out : coins.second) {
            const CTxOut& txout = out.pwtx->tx->vout[out.nOutIndex];
            nSum += txout.nValue;
            ++nChildren;

            CCoinControlWidgetItem* itemOutput = treeMode ? new CCoinControlWidgetItem(itemWalletAddress)
                                                          : new CCoinControlWidgetItem(ui->treeWidget);
            itemOutput->setText(COLUMN_AMOUNT, TAVRINUnits::format(nDisplayUnit, txout.nValue, false, TAVRINUnits::SeparatorStandard));
            itemOutput->setFlags(flgCheckbox);
            itemOutput->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);

            auto itAddress = mapAddressText.find(txout.scriptPubKey);
            // A script without a recognisable address is stored with an empty text, so it too is
            // decoded only once.
            if (itAddress == mapAddressText.end()) {
                CTxDestination outputAddress;
                QString sText;
                if (ExtractDestination(txout.scriptPubKey, outputAddress)) {
                    sText = QString::fromStdString(CTAVRINAddress(outputAddress).ToString());
                }
                itAddress = mapAddressText.emplace(txout.scriptPubKey, sText).first;
            }
            const QString& sAddress = itAddress->second;
            // In tree mode an address equal to the parent's is left out; copyAddress then reads it
            // from the parent row.
            if (!sAddress.isEmpty() && (!treeMode || sAddress != sWalletAddress)) {
                itemOutput->setText(COLUMN_ADDRESS, sAddress);
            }

            if (sAddress != sWalletAddress) {
                // Change, filed under the address that funded it.
                itemOutput->setToolTip(COLUMN_LABEL, tr("change from %1 (%2)").arg(sWalletLabel).arg(sWalletAddress));
                itemOutput->setText(COLUMN_LABEL, tr("(change)"));
            } else if (!treeMode) {
                // The output's own address is the one it is filed under: its label is known.
                itemOutput->setText(COLUMN_LABEL, sWalletLabel);
            }

            // The raw value goes beside the formatted text because operator< sorts by it. The date
            // and confirmation columns below do likewise.
            itemOutput->setData(COLUMN_AMOUNT, Qt::UserRole, QVariant(qlonglong(txout.nValue)));
            const qint64 nTime = out.pwtx->GetTxTime();
            auto itDate = mapDateText.find(nTime);
            if (itDate == mapDateText.end()) itDate = mapDateText.insert(nTime, GUIUtil::dateTimeStr(nTime));
            itemOutput->setText(COLUMN_DATE, itDate.value());
            itemOutput->setData(COLUMN_DATE, Qt::UserRole, QVariant(qlonglong(nTime)));
            itemOutput->setText(COLUMN_CONFIRMATIONS, QString::number(out.nConfirmDepth));
            itemOutput->setData(COLUMN_CONFIRMATIONS, Qt::UserRole, QVariant(qlonglong(out.nConfirmDepth)));

            const uint256 txhash = out.pwtx->GetHash();
            itemOutput->setText(COLUMN_TXHASH, QString::fromStdString(txhash.GetHex()));
            itemOutput->setText(COLUMN_VOUT_INDEX, QString::number(out.nOutIndex));

            const COutPoint outpt(txhash, out.nOutIndex);
            // The output has to leave the selection before IsChosen is asked. With signals
            // blocked, viewItemChanged would not run to untick a locked row.
            if (model->isLockedCoin(txhash, out.nOutIndex)) {
                coinControl->Unchoose(outpt);
                itemOutput->setDisabled(true);
                itemOutput->setIcon(COLUMN_CHECKBOX, platformStyle->SingleColorIcon(":/icons/lock_closed"));
            }
            if (coinControl->IsChosen(outpt)) itemOutput->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
        }

        if (treeMode) {
            // The number of outputs appears next to the box, as in "(3)". The sum is also stored
            // raw, so that address rows sort by their total.
            itemWalletAddress->setText(COLUMN_CHECKBOX, "(" + QString::number(nChildren) + ")");
            itemWalletAddress->setText(COLUMN_AMOUNT, TAVRINUnits::format(nDisplayUnit, nSum, false, TAVRINUnits::SeparatorStandard));
            itemWalletAddress->setData(COLUMN_AMOUNT, Qt::UserRole, QVariant(qlonglong(nSum)));
        }
    }

    if (treeMode) {
        for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
            // A partly ticked address is opened to show which of its outputs are chosen; fully
            // ticked and unticked ones stay closed.
            if (ui->treeWidget->topLevelItem(i)->checkState(COLUMN_CHECKBOX) == Qt::PartiallyChecked) {
                ui->treeWidget->topLevelItem(i)->setExpanded(true);
            }
        }
    }

    // clear() discarded the sorted rows, so the remembered order is applied to the new ones once
    // they all exist.
    sortView(sortColumn, sortOrder);
    ui->treeWidget->setEnabled(true);
}
