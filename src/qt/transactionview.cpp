/*
 * Shows the wallet's transaction history as a sortable table under a row of filter controls, with
 * a context menu and CSV export. The constructor builds the controls and wires their signals;
 * setModel then puts a filter proxy between the wallet's transaction model and the table. A change
 * in a control runs a slot that sets one filter on the proxy, and the table follows. The filter
 * slots return early while there is no proxy, so the controls can exist before a model does.
 * Actions on a row start from the table's selection and read its data through item-data roles.
 */
#include "qt/transactionview.h"

#include "qt/TAVRINunits.h"
#include "qt/addresstablemodel.h"
#include "qt/csvmodelwriter.h"
#include "qt/editaddressdialog.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/transactiondescdialog.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"
#include "qt/walletmodel.h"
#include "types/uint256.h"
#include "validation/ui_interface.h"
#include "wallet/wallet.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDoubleValidator>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QScrollBar>
#include <QSignalMapper>
#include <QStyle>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Holds the replacement for the clock, shared by all views in the process. It starts empty, which
// today() takes to mean the real date.
std::function<QDate()>& TodaySource()
{
    static std::function<QDate()> fn;
    return fn;
}

/** Midnight, local time, at the start of the date. */
QDateTime StartOf(const QDate& date)
{
    // Where a clock change skips midnight, startOfDay gives the first moment that does exist on
    // that date, so the result stays a valid bound.
    return date.startOfDay();
}

} // namespace

// Set this before building a view if the range editors should start from the test's date, since
// the constructor already calls today(). Passing an empty function brings the real clock back.
void TransactionView::setTodayForTests(std::function<QDate()> fnToday)
{
    TodaySource() = std::move(fnToday);
}

// The date is asked for again at each call and not stored, so a filter chosen after midnight uses
// the new day.
QDate TransactionView::today()
{
    if (TodaySource()) return TodaySource()();
    return QDate::currentDate();
}

// Widgets and actions are given this view as parent, directly or through a layout, so Qt deletes
// them with it. The members set to null here are what later methods test to learn whether setModel
// has run.
TransactionView::TransactionView(const PlatformStyle* platformStyle, QWidget* parent)
    : QWidget(parent),
      model(nullptr),
      transactionProxyModel(nullptr),
      transactionView(nullptr),
      abandonAction(nullptr),
      columnResizingFixer(nullptr)
{
    setContentsMargins(0, 0, 0, 0);

    // Created without a parent; adding it to the vertical layout below hands over its ownership.
    QHBoxLayout* hlayout = new QHBoxLayout();
    hlayout->setContentsMargins(0, 0, 0, 0);
    if (platformStyle->getUseExtraSpacing()) {
        hlayout->setSpacing(5);
        hlayout->addSpacing(26);
    } else {
        hlayout->setSpacing(0);
        hlayout->addSpacing(23);
    }

    // The filter value travels as item data and chooseWatchonly reads that, not the position, so
    // entries can be reordered without touching the slot.
    watchOnlyWidget = new QComboBox(this);
    watchOnlyWidget->setFixedWidth(24);
    watchOnlyWidget->addItem("", TransactionFilterProxy::WatchOnlyFilter_All);
    watchOnlyWidget->addItem(platformStyle->SingleColorIcon(":/icons/eye_plus"), "", TransactionFilterProxy::WatchOnlyFilter_Yes);
    watchOnlyWidget->addItem(platformStyle->SingleColorIcon(":/icons/eye_minus"), "", TransactionFilterProxy::WatchOnlyFilter_No);
    hlayout->addWidget(watchOnlyWidget);

    dateWidget = new QComboBox(this);
    dateWidget->setFixedWidth(platformStyle->getUseExtraSpacing() ? 121 : 120);
    dateWidget->addItem(tr("All"), All);
    dateWidget->addItem(tr("Today"), Today);
    dateWidget->addItem(tr("This week"), ThisWeek);
    dateWidget->addItem(tr("This month"), ThisMonth);
    dateWidget->addItem(tr("Last month"), LastMonth);
    dateWidget->addItem(tr("This year"), ThisYear);
    dateWidget->addItem(tr("Range..."), Range);
    hlayout->addWidget(dateWidget);

    typeWidget = new QComboBox(this);
    typeWidget->setFixedWidth(platformStyle->getUseExtraSpacing() ? 121 : 120);
    typeWidget->addItem(tr("All"), TransactionFilterProxy::ALL_TYPES);
    // Kinds are combined with a bitwise or, so one entry lets through two kinds. chooseType hands
    // the combined mask to the proxy as it is.
    typeWidget->addItem(tr("Received with"), TransactionFilterProxy::TYPE(TransactionRecord::ReceivedWith) |
                                                 TransactionFilterProxy::TYPE(TransactionRecord::ReceivedFrom));
    typeWidget->addItem(tr("Sent to"), TransactionFilterProxy::TYPE(TransactionRecord::SentTo) |
                                           TransactionFilterProxy::TYPE(TransactionRecord::SentToOther));
    typeWidget->addItem(tr("To yourself"), TransactionFilterProxy::TYPE(TransactionRecord::PaymentToSelf));
    typeWidget->addItem(tr("Mined"), TransactionFilterProxy::TYPE(TransactionRecord::Mined));
    typeWidget->addItem(tr("Other"), TransactionFilterProxy::TYPE(TransactionRecord::Other));
    hlayout->addWidget(typeWidget);

    addressWidget = new QLineEdit(this);
    addressWidget->setPlaceholderText(tr("Enter address or label to search"));
    hlayout->addWidget(addressWidget);

    amountWidget = new QLineEdit(this);
    amountWidget->setPlaceholderText(tr("Min amount"));
    amountWidget->setFixedWidth(platformStyle->getUseExtraSpacing() ? 97 : 100);
    // Allows up to eight decimals. The validator does not hold back unfinished input such as an
    // empty box, and textChanged still fires for it, so changedAmount must cope with text that is
    // no amount.
    amountWidget->setValidator(new QDoubleValidator(0, 1e20, 8, this));
    hlayout->addWidget(amountWidget);

    QVBoxLayout* vlayout = new QVBoxLayout(this);
    vlayout->setContentsMargins(0, 0, 0, 0);
    vlayout->setSpacing(0);

    QTableView* view = new QTableView(this);
    vlayout->addLayout(hlayout);
    // The date range frame has no parent when it is returned; this call gives it one. It takes up
    // no room between filters and table while hidden.
    vlayout->addWidget(createDateRangeWidget());
    vlayout->addWidget(view);
    vlayout->setSpacing(0);
    // The filter controls end where the table's vertical scroll bar begins.
    const int width = view->verticalScrollBar()->sizeHint().width();
    hlayout->addSpacing(platformStyle->getUseExtraSpacing() ? width + 2 : width);

    view->setStyleSheet("color: #00B0C4; background: white;");
    view->horizontalHeader()->setStyleSheet("color: black;");
    // The bar is shown even when all rows fit, so the gap left for it at the end of the filter row
    // stays right for any number of rows.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab leaves the table for the next widget instead of walking through the cells.
    view->setTabKeyNavigation(false);
    // With this policy the view emits customContextMenuRequested, which is connected to
    // contextualMenu below, instead of handling the menu itself.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see key presses before the table does, so Ctrl+C copies the full details
    // and not the table's own choice of text.
    view->installEventFilter(this);
    transactionView = view;

    // Kept as a member, unlike the other actions, because contextualMenu enables or disables it
    // each time the menu is asked for.
    abandonAction = new QAction(tr("Abandon transaction"), this);
    QAction* copyAddressAction = new QAction(tr("Copy address"), this);
    QAction* copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);
    QAction* copyTxIDAction = new QAction(tr("Copy transaction ID"), this);
    QAction* copyTxHexAction = new QAction(tr("Copy raw transaction"), this);
    QAction* copyTxPlainText = new QAction(tr("Copy full transaction details"), this);
    QAction* editLabelAction = new QAction(tr("Edit label"), this);
    QAction* showDetailsAction = new QAction(tr("Show transaction details"), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(copyAmountAction);
    contextMenu->addAction(copyTxIDAction);
    contextMenu->addAction(copyTxHexAction);
    contextMenu->addAction(copyTxPlainText);
    contextMenu->addAction(showDetailsAction);
    contextMenu->addSeparator();
    contextMenu->addAction(abandonAction);
    contextMenu->addAction(editLabelAction);

    // The triggered signal carries no URL. The mapper looks up the text stored for the action that
    // fired and passes it to openThirdPartyTxUrl; setModel fills in the pairs.
    mapperThirdPartyTxUrls = new QSignalMapper(this);
    connect(mapperThirdPartyTxUrls, SIGNAL(mapped(QString)), this, SLOT(openThirdPartyTxUrl(QString)));

    // The activated signal comes only from a choice by the user. Code that sets a combo box's
    // index itself must also call the slot, or the proxy keeps its old filter.
    connect(dateWidget, SIGNAL(activated(int)), this, SLOT(chooseDate(int)));
    connect(typeWidget, SIGNAL(activated(int)), this, SLOT(chooseType(int)));
    connect(watchOnlyWidget, SIGNAL(activated(int)), this, SLOT(chooseWatchonly(int)));
    connect(addressWidget, SIGNAL(textChanged(QString)), this, SLOT(changedPrefix(QString)));
    connect(amountWidget, SIGNAL(textChanged(QString)), this, SLOT(changedAmount(QString)));

    // Passed on unchanged, so the index belongs to the filter proxy and not to the transaction
    // table model. A receiver that needs a source row has to map it.
    connect(view, SIGNAL(doubleClicked(QModelIndex)), this, SIGNAL(doubleClicked(QModelIndex)));
    connect(view, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(contextualMenu(QPoint)));

    connect(abandonAction, SIGNAL(triggered()), this, SLOT(abandonTx()));
    connect(copyAddressAction, SIGNAL(triggered()), this, SLOT(copyAddress()));
    connect(copyLabelAction, SIGNAL(triggered()), this, SLOT(copyLabel()));
    connect(copyAmountAction, SIGNAL(triggered()), this, SLOT(copyAmount()));
    connect(copyTxIDAction, SIGNAL(triggered()), this, SLOT(copyTxID()));
    connect(copyTxHexAction, SIGNAL(triggered()), this, SLOT(copyTxHex()));
    connect(copyTxPlainText, SIGNAL(triggered()), this, SLOT(copyTxPlainText()));
    connect(editLabelAction, SIGNAL(triggered()), this, SLOT(editLabel()));
    connect(showDetailsAction, SIGNAL(triggered()), this, SLOT(showDetails()));
}

// A null model is stored and nothing else is done. Call this once with a real model: each such
// call creates another proxy and column fixer and appends the outside pages to the menu again.
void TransactionView::setModel(WalletModel* modelIn)
{
    model = modelIn;
    if (!model) return;

    transactionProxyModel = new TransactionFilterProxy(this);
    transactionProxyModel->setSourceModel(model->getTransactionTableModel());
    // Rows that arrive or change later are filtered and sorted into place without a further call.
    transactionProxyModel->setDynamicSortFilter(true);
    transactionProxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    transactionProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Order is decided by the edit values and not by the displayed text; compared as text, 10
    // would come before 9.
    transactionProxyModel->setSortRole(Qt::EditRole);

    // Without a horizontal bar a column past the edge could not be reached. The minimum width set
    // below and the stretching in resizeEvent keep the columns within the view.
    transactionView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transactionView->setModel(transactionProxyModel);
    transactionView->setAlternatingRowColors(false);
    transactionView->setSelectionBehavior(QAbstractItemView::SelectRows);
    transactionView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    transactionView->setSortingEnabled(true);
    transactionView->sortByColumn(TransactionTableModel::Date, Qt::DescendingOrder);
    transactionView->verticalHeader()->hide();

    // Column widths can be set only now, because the header has no columns until the table has a
    // model.
    transactionView->setColumnWidth(TransactionTableModel::Status, STATUS_COLUMN_WIDTH);
    transactionView->setColumnWidth(TransactionTableModel::Watchonly, WATCHONLY_COLUMN_WIDTH);
    // Dates and amounts are shown whole in the font in use.
    const int nDateWidth =
        GUIUtil::columnWidthForTexts(transactionView, {GUIUtil::widestDateTimeText()}, DATE_COLUMN_WIDTH);
    const int nAmountWidth =
        GUIUtil::columnWidthForTexts(transactionView, GUIUtil::widestAmountTexts(false), AMOUNT_MINIMUM_COLUMN_WIDTH);
    // So are the kinds' names.
    QStringList vTypes;
    // Relies on the kinds being consecutive numbers from Other to PaymentToSelf. A kind added
    // outside that range would not be measured, and its name could be cut off.
    for (int kind = TransactionRecord::Other; kind <= TransactionRecord::PaymentToSelf; ++kind) {
        vTypes << TransactionTableModel::typeText(static_cast<TransactionRecord::Kind>(kind));
    }
    const int nTypeWidth = GUIUtil::columnWidthForTexts(transactionView, vTypes, TYPE_COLUMN_WIDTH);
    transactionView->setColumnWidth(TransactionTableModel::Date, nDateWidth);
    transactionView->setColumnWidth(TransactionTableModel::Type, nTypeWidth);
    transactionView->setColumnWidth(TransactionTableModel::Amount, nAmountWidth);
    // The filters above keep to their columns.
    dateWidget->setFixedWidth(std::max(dateWidget->width(), nDateWidth));
    // The width given in the constructor is a lower limit: a type column of 150 widens a box of
    // 120 to 150, while one of 90 leaves it at 120.
    typeWidget->setFixedWidth(std::max(typeWidget->width(), nTypeWidth));
    amountWidget->setFixedWidth(std::max(amountWidget->width(), nAmountWidth));

    columnResizingFixer =
        new GUIUtil::TableViewLastColumnResizingFixer(transactionView, nAmountWidth, MINIMUM_COLUMN_WIDTH, this);
    // The address column takes what the others leave: room for an address
    // in brackets beside its icon.
    const QFontMetrics fm(transactionView->font());
    const int nIcon = transactionView->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, transactionView);
    const int nAddressWidth = GUIUtil::columnWidthForTexts(
        transactionView, {}, 0, GUIUtil::addressTextWidth(fm) + fm.horizontalAdvance(" ()") + nIcon + 2 * fm.averageCharWidth());
    // The sum of all six columns plus the frame on both sides and the vertical scroll bar, so the
    // address column keeps its full estimate even at the smallest size.
    transactionView->setMinimumWidth(STATUS_COLUMN_WIDTH + WATCHONLY_COLUMN_WIDTH + nDateWidth + nTypeWidth +
                                     nAddressWidth + nAmountWidth + 2 * transactionView->frameWidth() +
                                     transactionView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, transactionView));

    if (model->getOptionsModel()) {
        // Menu items for the user's outside transaction pages.
        const QStringList listUrls =
            model->getOptionsModel()->getThirdPartyTxUrls().split("|", Qt::SkipEmptyParts);
        for (int i = 0; i < listUrls.size(); ++i) {
            const QString url = listUrls[i].trimmed();
            const QString host = QUrl(url, QUrl::StrictMode).host();
            // An entry from which no host can be read gets no menu item, since the host is the
            // item's text.
            if (host.isEmpty()) continue;
            QAction* thirdPartyTxUrlAction = new QAction(host, this);
            if (i == 0) contextMenu->addSeparator();
            contextMenu->addAction(thirdPartyTxUrlAction);
            connect(thirdPartyTxUrlAction, SIGNAL(triggered()), mapperThirdPartyTxUrls, SLOT(map()));
            // The URL is stored with its %s placeholder still in it; the transaction is filled in
            // only when the item is chosen.
            mapperThirdPartyTxUrls->setMapping(thirdPartyTxUrlAction, url);
        }
    }

    // The signal reports later changes only, so the present state is applied by hand first.
    updateWatchOnlyColumn(model->haveWatchOnly());
    connect(model, SIGNAL(notifyWatchonlyChanged(bool)), this, SLOT(updateWatchOnlyColumn(bool)));
}

// Turns the chosen period into two bounds for the proxy. The day is read once, so both bounds rest
// on the same date, and they stay fixed until the next choice: Today picked before midnight goes
// on starting at that day.
void TransactionView::chooseDate(int idx)
{
    if (!transactionProxyModel) return;
    const QDate current = today();
    // Hidden for every choice first; only the Range case shows it again.
    dateRangeWidget->setVisible(false);
    switch (dateWidget->itemData(idx).toInt()) {
    case All:
        transactionProxyModel->setDateRange(TransactionFilterProxy::MIN_DATE, TransactionFilterProxy::MAX_DATE);
        break;
    case Today:
        transactionProxyModel->setDateRange(StartOf(current), TransactionFilterProxy::MAX_DATE);
        break;
    // dayOfWeek runs from 1 for Monday to 7 for Sunday. A Wednesday is 3 and goes back two days; a
    // Monday goes back none.
    case ThisWeek: {
        // The week starts on Monday.
        const QDate startOfWeek = current.addDays(-(current.dayOfWeek() - 1));
        transactionProxyModel->setDateRange(StartOf(startOfWeek), TransactionFilterProxy::MAX_DATE);
        break;
    }
    case ThisMonth:
        transactionProxyModel->setDateRange(StartOf(QDate(current.year(), current.month(), 1)),
                                            TransactionFilterProxy::MAX_DATE);
        break;
    // Steps back from the first of the month, a day that each month has. In January this gives the
    // first of December of the year before, and the upper bound is the start of January.
    case LastMonth:
        transactionProxyModel->setDateRange(StartOf(QDate(current.year(), current.month(), 1).addMonths(-1)),
                                            StartOf(QDate(current.year(), current.month(), 1)));
        break;
    case ThisYear:
        transactionProxyModel->setDateRange(StartOf(QDate(current.year(), 1, 1)), TransactionFilterProxy::MAX_DATE);
        break;
    case Range:
        // The editors' present dates are applied at once, so the table matches the frame before
        // either date is edited.
        dateRangeWidget->setVisible(true);
        dateRangeChanged();
        break;
    }
}

void TransactionView::chooseType(int idx)
{
    if (!transactionProxyModel) return;
    transactionProxyModel->setTypeFilter(typeWidget->itemData(idx).toUInt());
}

void TransactionView::chooseWatchonly(int idx)
{
    if (!transactionProxyModel) return;
    transactionProxyModel->setWatchOnlyFilter(
        static_cast<TransactionFilterProxy::WatchOnlyFilter>(watchOnlyWidget->itemData(idx).toInt()));
}

void TransactionView::changedPrefix(const QString& prefix)
{
    if (!transactionProxyModel) return;
    transactionProxyModel->setAddressPrefix(prefix);
}

// Reads the text in the unit chosen in the options, or in TVN without an options model. Text that
// does not parse, such as an emptied box, sets the minimum back to 0 so that an earlier amount
// does not linger.
void TransactionView::changedAmount(const QString& amount)
{
    if (!transactionProxyModel) return;
    CAmount amount_parsed = 0;
    const int unit = model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit() : TAVRINUnits::TVN;
    if (TAVRINUnits::parse(unit, amount, &amount_parsed)) {
        transactionProxyModel->setMinAmount(amount_parsed);
    } else {
        transactionProxyModel->setMinAmount(0);
    }
}

void TransactionView::exportClicked()
{
    if (!model) return;
    // The rows as the table shows them: filtered and in the current order.
    const QString filename = GUIUtil::getSaveFileName(this, tr("Export Transaction History."), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    // Cancelling the file dialog gives an empty name, and the export ends without a message.
    if (filename.isEmpty()) return;

    CSVModelWriter writer(filename);
    writer.setModel(transactionProxyModel);
    // Roles such as this one describe the whole row, so column 0 serves for them. Watch-only and
    // Type are instead read from their own columns.
    writer.addColumn(tr("Confirmed"), 0, TransactionTableModel::ConfirmedRole);
    if (model->haveWatchOnly()) writer.addColumn(tr("Watch-only"), TransactionTableModel::Watchonly);
    writer.addColumn(tr("Date"), 0, TransactionTableModel::DateRole);
    writer.addColumn(tr("Type"), TransactionTableModel::Type, Qt::EditRole);
    writer.addColumn(tr("Label"), 0, TransactionTableModel::LabelRole);
    writer.addColumn(tr("Address"), 0, TransactionTableModel::AddressRole);
    const int unit = model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit() : TAVRINUnits::TVN;
    writer.addColumn(TAVRINUnits::getAmountColumnTitle(unit), 0, TransactionTableModel::FormattedAmountRole);
    writer.addColumn(tr("ID"), 0, TransactionTableModel::TxIdRole);

    if (!writer.write()) {
        Q_EMIT message(tr("Exporting Failed"),
                       tr("There was an error trying to save the transaction history to %1.").arg(filename),
                       CClientUIInterface::MSG_ERROR);
    } else {
        Q_EMIT message(tr("Exporting Successful"),
                       tr("The transaction history was successfully saved to %1.").arg(filename),
                       CClientUIInterface::MSG_INFORMATION);
    }
}

// The menu opens only over a row and with something selected. With several rows selected, the
// first index of the selection decides whether abandoning is offered, and abandonTx acts on that
// same one.
void TransactionView::contextualMenu(const QPoint& point)
{
    const QModelIndex index = transactionView->indexAt(point);
    // There is no selection model until setModel has given the table a model, so this also guards
    // the use of the wallet model below.
    if (!transactionView->selectionModel()) return;
    const QModelIndexList selection = transactionView->selectionModel()->selectedRows(0);
    if (selection.empty()) return;

    // Only an unconfirmed transaction outside the memory pool can be abandoned.
    uint256 hash;
    hash.SetHex(selection.at(0).data(TransactionTableModel::TxHashRole).toString().toStdString());
    abandonAction->setEnabled(model->transactionCanBeAbandoned(hash));

    // popup wants a global position, while the point received is relative to the table, hence the
    // cursor's position. The call returns at once; the chosen action's slot runs later.
    if (index.isValid()) contextMenu->popup(QCursor::pos());
}

// Checks the selection afresh, as it runs some time after the menu opened. If the wallet refuses,
// its reason is shown and the table is left as it was.
void TransactionView::abandonTx()
{
    if (!transactionView || !transactionView->selectionModel()) return;
    const QModelIndexList selection = transactionView->selectionModel()->selectedRows(0);
    if (selection.empty()) return;

    // Kept as text because it is needed twice: parsed for the wallet call and passed on to the
    // table model, which takes the id as hex.
    const QString hashQStr = selection.at(0).data(TransactionTableModel::TxHashRole).toString();
    uint256 hash;
    hash.SetHex(hashQStr.toStdString());
    QString strFailure;
    if (!model->abandonTransaction(hash, &strFailure)) {
        Q_EMIT message(tr("Abandon transaction"), strFailure, CClientUIInterface::MSG_ERROR);
        return;
    }

    // The rows go at once; the wallet's own notice, queued meanwhile, brings
    // them back with their new status.
    model->getTransactionTableModel()->updateTransaction(hashQStr, CT_UPDATED, false);
}

// The copy slots from here on differ only in the role they ask for. Column 0 is enough because
// these roles belong to the row and not to a column.
void TransactionView::copyAddress()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::AddressRole);
}

void TransactionView::copyLabel()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::LabelRole);
}

void TransactionView::copyAmount()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::FormattedAmountRole);
}

// Uses TxIdRole, whereas abandoning and the outside pages work with TxHashRole; the two are
// separate roles and should not be swapped.
void TransactionView::copyTxID()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::TxIdRole);
}

void TransactionView::copyTxHex()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::TxHexRole);
}

// Same role as the Ctrl+C handling in eventFilter, so menu and keyboard copy the same text.
void TransactionView::copyTxPlainText()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::PlainTextRole);
}

void TransactionView::editLabel()
{
    if (!transactionView->selectionModel() || !model) return;
    const QModelIndexList selection = transactionView->selectionModel()->selectedRows();
    if (selection.isEmpty()) return;
    AddressTableModel* addressBook = model->getAddressTableModel();
    if (!addressBook) return;
    // Copied out before a dialog opens. exec runs its own event loop, in which the table can
    // change, so the selection is not consulted again afterwards.
    const QString address = selection.at(0).data(TransactionTableModel::AddressRole).toString();
    if (address.isEmpty()) return;

    // An address of the book is edited in place; any other becomes a new sending entry.
    const int idx = addressBook->lookupAddress(address);
    if (idx != -1) {
        // The entry's type in the book, not the kind of transaction, decides whether the dialog
        // edits a receiving or a sending address.
        const QString type = addressBook->index(idx, 0).data(Qt::UserRole).toString();
        EditAddressDialog dlg(type == AddressTableModel::Receive ? EditAddressDialog::EditReceivingAddress
                                                                  : EditAddressDialog::EditSendingAddress,
                              this);
        dlg.setModel(addressBook);
        dlg.loadRow(idx);
        dlg.exec();
    } else {
        EditAddressDialog dlg(EditAddressDialog::NewSendingAddress, this);
        dlg.setModel(addressBook);
        dlg.setAddress(address);
        dlg.exec();
    }
}

void TransactionView::showDetails()
{
    if (!transactionView->selectionModel()) return;
    const QModelIndexList selection = transactionView->selectionModel()->selectedRows();
    if (selection.isEmpty()) return;
    // The dialog has no parent and show returns at once, so it must live on the heap and outlast
    // this method. WA_DeleteOnClose is what frees it.
    TransactionDescDialog* dlg = new TransactionDescDialog(selection.at(0));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
}

// Takes the URL by value because the placeholder is replaced in the copy; the mapper's stored text
// stays reusable. Each %s becomes the first selected transaction's hash, and with no selection the
// URL is opened as stored.
void TransactionView::openThirdPartyTxUrl(QString url)
{
    if (transactionView && transactionView->selectionModel()) {
        const QModelIndexList selection = transactionView->selectionModel()->selectedRows(0);
        if (!selection.isEmpty()) {
            url.replace("%s", selection.at(0).data(TransactionTableModel::TxHashRole).toString(), Qt::CaseSensitive);
        }
    }
    QDesktopServices::openUrl(QUrl::fromUserInput(url));
}

// Called from the constructor while there is no proxy yet. The frame starts hidden and chooseDate
// shows it for the Range entry.
QWidget* TransactionView::createDateRangeWidget()
{
    dateRangeWidget = new QFrame();
    dateRangeWidget->setFrameStyle(QFrame::Panel | QFrame::Raised);
    dateRangeWidget->setContentsMargins(1, 1, 1, 1);
    QHBoxLayout* layout = new QHBoxLayout(dateRangeWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(23);
    layout->addWidget(new QLabel(tr("Range:")));

    dateFrom = new QDateTimeEdit(this);
    dateFrom->setDisplayFormat("dd/MM/yy");
    dateFrom->setCalendarPopup(true);
    dateFrom->setMinimumWidth(100);
    // The starting range goes from seven days ago through today. With today the 15th it begins on
    // the 8th and covers eight days, as the last day counts in full.
    dateFrom->setDate(today().addDays(-7));
    layout->addWidget(dateFrom);
    layout->addWidget(new QLabel(tr("to")));

    dateTo = new QDateTimeEdit(this);
    dateTo->setDisplayFormat("dd/MM/yy");
    dateTo->setCalendarPopup(true);
    dateTo->setMinimumWidth(100);
    dateTo->setDate(today());
    layout->addWidget(dateTo);
    layout->addStretch();

    dateRangeWidget->setVisible(false);

    // Connected after the starting dates are set, so filling them in does not call the slot.
    // Either editor triggers a new reading of both.
    connect(dateFrom, SIGNAL(dateChanged(QDate)), this, SLOT(dateRangeChanged()));
    connect(dateTo, SIGNAL(dateChanged(QDate)), this, SLOT(dateRangeChanged()));

    return dateRangeWidget;
}

// Only the date parts count. From the 3rd to the 5th runs from the start of the 3rd to the start
// of the 6th; the same date in both gives that one day.
void TransactionView::dateRangeChanged()
{
    if (!transactionProxyModel) return;
    // The to-date's whole day is inside the range.
    transactionProxyModel->setDateRange(StartOf(dateFrom->date()), StartOf(dateTo->date()).addDays(1));
}

// Expects an index of the transaction table model, not of the proxy. The filters are left as they
// are, so a row they hide maps to an invalid index and is not scrolled to.
void TransactionView::focusTransaction(const QModelIndex& idx)
{
    if (!transactionProxyModel) return;
    const QModelIndex targetIdx = transactionProxyModel->mapFromSource(idx);
    transactionView->scrollTo(targetIdx);
    transactionView->setCurrentIndex(targetIdx);
    transactionView->setFocus();
}

void TransactionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize can come before setModel has made the fixer. The address column is the one that
    // takes up the change in width.
    if (columnResizingFixer) columnResizingFixer->stretchColumnWidth(TransactionTableModel::ToAddress);
}

// Returning true ends the key press here, so the table does not act on it as well; other events go
// on as usual. Only Control is tested for, so Ctrl+Shift+C copies too.
bool TransactionView::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_C && ke->modifiers().testFlag(Qt::ControlModifier)) {
            GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::PlainTextRole);
            return true;
        }
    }
    return QWidget::eventFilter(obj, event);
}

// The filter box and the column appear and vanish together. Runs once from setModel and then
// whenever the wallet model reports a change.
void TransactionView::updateWatchOnlyColumn(bool fHaveWatchOnly)
{
    watchOnlyWidget->setVisible(fHaveWatchOnly);
    transactionView->setColumnHidden(TransactionTableModel::Watchonly, !fHaveWatchOnly);
}
