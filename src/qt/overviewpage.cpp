/*
 * Shows the wallet's balances, its latest transactions and any warnings on one page. Balances
 * arrive through setBalance, which remembers the amounts so that a change of display unit can
 * redraw them without asking the wallet. Transactions pass from the wallet's table through a
 * sorting and limiting proxy to the list, where a delegate paints each row from the model's roles.
 * The client model supplies only the alerts. Clicks leave the page as signals, and the out-of-sync
 * marks are switched from outside.
 */
#include "overviewpage.h"
#include "ui_overviewpage.h"

#include "TAVRINunits.h"
#include "clientmodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "platformstyle.h"
#include "transactionfilterproxy.h"
#include "transactiontablemodel.h"
#include "walletmodel.h"

#include <QAbstractItemDelegate>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

/** Side of the warning pixmap, also the disabled image of the warning icon. */
static const int WARNING_PIXMAP_SIZE = 64;
/** Icon size and row height of the recent transactions. */
static const int DECORATION_SIZE = 54;
/** Transactions shown on the page. */
static const int NUM_ITEMS = 5;
/** Minimum height of the list. */
static const int LIST_MINIMUM_HEIGHT = 280;
/** Space above the amount line and below the address line. */
static const int VERTICAL_INSET = 6;
/** Left edge of the texts: the icon and a gap. */
static const int TEXT_OFFSET = DECORATION_SIZE + 8;
/** Width of the watch-only icon and its gap after the address. */
static const int WATCHONLY_ICON_WIDTH = 16;
static const int WATCHONLY_ICON_GAP = 5;

/** Draws one recent transaction: type icon, date, amount and address. */
class TxViewDelegate : public QAbstractItemDelegate
{
    Q_OBJECT
public:
    // The unit is a starting value that the page replaces in updateDisplayUnit. The style is
    // borrowed and must outlive the delegate.
    explicit TxViewDelegate(const PlatformStyle* _platformStyle, QObject* parent = nullptr)
        : QAbstractItemDelegate(parent), unit(TAVRINUnits::TVN), platformStyle(_platformStyle)
    {
    }

    inline void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view uses one painter for many rows, so pen changes made here must be undone by the
        // restore at the end.
        painter->save();

        const QVariant iconValue = index.data(TransactionTableModel::RawIconRole);
        QIcon icon = iconValue.canConvert<QIcon>() ? qvariant_cast<QIcon>(iconValue) : QIcon();
        const QRect mainRect = option.rect;
        const QRect decorationRect(mainRect.topLeft(), QSize(DECORATION_SIZE, DECORATION_SIZE));
        // Splits what the insets leave into two equal lines: a row 54 high gives (54 - 12) / 2 =
        // 21, so the amount line starts at 6, the address line at 27, and 6 remain below.
        const int halfheight = (mainRect.height() - 2 * VERTICAL_INSET) / 2;
        const QRect amountRect(mainRect.left() + TEXT_OFFSET, mainRect.top() + VERTICAL_INSET,
                               mainRect.width() - TEXT_OFFSET, halfheight);
        const QRect addressRect(mainRect.left() + TEXT_OFFSET, mainRect.top() + VERTICAL_INSET + halfheight,
                                mainRect.width() - TEXT_OFFSET, halfheight);
        icon = platformStyle->SingleColorIcon(icon);
        icon.paint(painter, decorationRect);

        const QDateTime date = index.data(TransactionTableModel::DateRole).toDateTime();
        const QString address = index.data(Qt::DisplayRole).toString();
        const qint64 amount = index.data(TransactionTableModel::AmountRole).toLongLong();
        const bool confirmed = index.data(TransactionTableModel::ConfirmedRole).toBool();
        const QVariant value = index.data(Qt::ForegroundRole);
        QColor foreground = option.palette.color(QPalette::Text);
        // The model's own colour is used for the address only when it supplies one; otherwise the
        // palette's text colour stays.
        if (value.canConvert<QBrush>()) foreground = qvariant_cast<QBrush>(value).color();

        painter->setPen(foreground);
        QRect boundingRect;
        // Also reports the rectangle the text really took, which places the watch-only icon right
        // after the address.
        painter->drawText(addressRect, Qt::AlignLeft | Qt::AlignVCenter, address, &boundingRect);

        if (index.data(TransactionTableModel::WatchOnlyRole).toBool()) {
            const QIcon iconWatchonly = qvariant_cast<QIcon>(index.data(TransactionTableModel::WatchOnlyIconRole));
            const QRect watchonlyRect(boundingRect.right() + WATCHONLY_ICON_GAP,
                                      mainRect.top() + VERTICAL_INSET + halfheight, WATCHONLY_ICON_WIDTH, halfheight);
            iconWatchonly.paint(painter, watchonlyRect);
        }

        // The sign is tested first, so an unconfirmed outgoing amount is red, not grey; its
        // brackets still mark it as unconfirmed.
        if (amount < 0) {
            foreground = COLOR_NEGATIVE;
        } else if (!confirmed) {
            foreground = COLOR_UNCONFIRMED;
        } else {
            foreground = option.palette.color(QPalette::Text);
        }
        painter->setPen(foreground);
        QString amountText = TAVRINUnits::formatWithUnit(unit, amount, true, TAVRINUnits::SeparatorAlways);
        if (!confirmed) amountText = QString("[") + amountText + QString("]");
        // Amount and date share this rectangle, one at each edge. Nothing here keeps them apart;
        // the list's minimum width does.
        painter->drawText(amountRect, Qt::AlignRight | Qt::AlignVCenter, amountText);

        // Resets the pen so that the date does not take the amount's red or grey.
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(amountRect, Qt::AlignLeft | Qt::AlignVCenter, GUIUtil::dateTimeStr(date));

        painter->restore();
    }

    inline QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        Q_UNUSED(index);
        // The height is that of the icon whatever the font, while the width follows the font.
        return QSize(minimumWidth(option.fontMetrics), DECORATION_SIZE);
    }

    /** The width a row needs for the widest date and amount side by side. */
    static int minimumWidth(const QFontMetrics& fm)
    {
        // Takes the maximum over several sample texts, since which one is widest depends on the
        // font.
        int nAmount = 0;
        for (const QString& text : GUIUtil::widestAmountTexts(true)) nAmount = std::max(nAmount, fm.horizontalAdvance(text));
        // The icon and its gap take 54 + 8 = 62 pixels, and four spaces separate the date from the
        // amount.
        return TEXT_OFFSET + fm.horizontalAdvance(GUIUtil::widestDateTimeText()) + fm.horizontalAdvance("    ") + nAmount;
    }

    // Public because the page writes a new unit straight into it.
    int unit;
    const PlatformStyle* platformStyle;

private:
    const QColor COLOR_NEGATIVE = QColor(255, 0, 0);
    const QColor COLOR_UNCONFIRMED = QColor(128, 128, 128);
};
#include "overviewpage.moc"

// A balance of -1 means none has arrived yet, which updateDisplayUnit checks. The delegate is a
// child of the page, so Qt deletes it.
OverviewPage::OverviewPage(const PlatformStyle* platformStyle, QWidget* parent)
    : QWidget(parent), ui(new Ui::OverviewPage), clientModel(nullptr), walletModel(nullptr), currentBalance(-1),
      currentUnconfirmedBalance(-1), currentImmatureBalance(-1), currentWatchOnlyBalance(-1),
      currentWatchUnconfBalance(-1), currentWatchImmatureBalance(-1),
      txdelegate(new TxViewDelegate(platformStyle, this)), filter(nullptr)
{
    // Creates the widgets, so nothing may use the ui members before it.
    ui->setupUi(this);

    QIcon icon = platformStyle->SingleColorIcon(":/icons/warning");
    // Qt greys out the icon of a disabled button unless the icon has a pixmap for that state, so
    // the normal image is added as the disabled one.
    icon.addPixmap(icon.pixmap(QSize(WARNING_PIXMAP_SIZE, WARNING_PIXMAP_SIZE), QIcon::Normal), QIcon::Disabled);
    ui->labelTransactionsStatus->setIcon(icon);
    ui->labelWalletStatus->setIcon(icon);

    // The view does not take ownership of a delegate, which is why it was given the page as
    // parent.
    ui->listTransactions->setItemDelegate(txdelegate);
    ui->listTransactions->setIconSize(QSize(DECORATION_SIZE, DECORATION_SIZE));
    ui->listTransactions->setMinimumHeight(LIST_MINIMUM_HEIGHT);
    // Room for a row's date and amount, the frame and the scroll bar.
    ui->listTransactions->setMinimumWidth(
        TxViewDelegate::minimumWidth(ui->listTransactions->fontMetrics()) + 2 * ui->listTransactions->frameWidth() +
        ui->listTransactions->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ui->listTransactions));
    ui->listTransactions->setAttribute(Qt::WA_MacShowFocusRect, false);

    connect(ui->listTransactions, &QListView::clicked, this, &OverviewPage::handleTransactionClicked);

    // A new page is out of sync until the wallet view says otherwise.
    showOutOfSyncWarning(true);
    connect(ui->labelWalletStatus, &QPushButton::clicked, this, &OverviewPage::handleOutOfSyncWarningClicks);
    connect(ui->labelTransactionsStatus, &QPushButton::clicked, this, &OverviewPage::handleOutOfSyncWarningClicks);
}

void OverviewPage::handleTransactionClicked(const QModelIndex& index)
{
    // The index belongs to the proxy, where row 0 is the newest transaction; it is mapped back so
    // that receivers get a row of the wallet's table. Before a wallet model is set there is no
    // filter and nothing is sent.
    if (filter) Q_EMIT transactionClicked(filter->mapToSource(index));
}

void OverviewPage::handleOutOfSyncWarningClicks()
{
    // Both warning buttons end here, so receivers need only one signal.
    Q_EMIT outOfSyncWarningClicked();
}

OverviewPage::~OverviewPage()
{
    // The filter is created without a parent and the ui object is not a QObject, so Qt deletes
    // neither of them.
    delete filter;
    delete ui;
}

void OverviewPage::setBalance(const CAmount& balance, const CAmount& unconfirmedBalance,
                              const CAmount& immatureBalance, const CAmount& watchOnlyBalance,
                              const CAmount& watchUnconfBalance, const CAmount& watchImmatureBalance)
{
    // Needs a wallet model with an options model; setWalletModel stores the pointer before it
    // first calls this.
    const int unit = walletModel->getOptionsModel()->getDisplayUnit();
    // Remembered for updateDisplayUnit, which passes the same amounts back in when the unit
    // changes.
    currentBalance = balance;
    currentUnconfirmedBalance = unconfirmedBalance;
    currentImmatureBalance = immatureBalance;
    currentWatchOnlyBalance = watchOnlyBalance;
    currentWatchUnconfBalance = watchUnconfBalance;
    currentWatchImmatureBalance = watchImmatureBalance;
    // Captures the unit once, so the labels filled below all show the same one.
    const auto fmt = [unit](CAmount amount) {
        return TAVRINUnits::formatWithUnit(unit, amount, false, TAVRINUnits::SeparatorAlways);
    };
    ui->labelBalance->setText(fmt(balance));
    ui->labelUnconfirmed->setText(fmt(unconfirmedBalance));
    ui->labelImmature->setText(fmt(immatureBalance));
    // Adds the three parts of the spendable side only; watch-only amounts have their own total
    // further down.
    ui->labelTotal->setText(fmt(balance + unconfirmedBalance + immatureBalance));
    ui->labelWatchAvailable->setText(fmt(watchOnlyBalance));
    ui->labelWatchPending->setText(fmt(watchUnconfBalance));
    ui->labelWatchImmature->setText(fmt(watchImmatureBalance));
    ui->labelWatchTotal->setText(fmt(watchOnlyBalance + watchUnconfBalance + watchImmatureBalance));

    // Immature balances are only of interest to those who mine.
    const bool showImmature = immatureBalance != 0;
    const bool showWatchOnlyImmature = watchImmatureBalance != 0;

    // The caption and the spendable amount also appear when only the watch-only side is immature:
    // with 0 and 50 all three labels show, the first amount as zero. With 50 and 0 the watch-only
    // label stays hidden.
    ui->labelImmature->setVisible(showImmature || showWatchOnlyImmature);
    ui->labelImmatureText->setVisible(showImmature || showWatchOnlyImmature);
    ui->labelWatchImmature->setVisible(showWatchOnlyImmature);
}

void OverviewPage::updateWatchOnlyLabels(bool showWatchOnly)
{
    ui->labelSpendable->setVisible(showWatchOnly);
    ui->labelWatchonly->setVisible(showWatchOnly);
    ui->lineWatchBalance->setVisible(showWatchOnly);
    ui->labelWatchAvailable->setVisible(showWatchOnly);
    ui->labelWatchPending->setVisible(showWatchOnly);
    ui->labelWatchTotal->setVisible(showWatchOnly);

    // The label is only ever hidden here. Whether it may show depends on its amount, which
    // setBalance decides, so turning the watch-only column on must not force it visible.
    if (!showWatchOnly) ui->labelWatchImmature->hide();
}

void OverviewPage::setClientModel(ClientModel* model)
{
    this->clientModel = model;
    if (model) {
        connect(model, &ClientModel::alertsChanged, this, &OverviewPage::updateAlerts);
        // The signal brings later changes only, so the warnings already present are fetched once.
        updateAlerts(model->getStatusBarWarnings());
    }
}

void OverviewPage::setWalletModel(WalletModel* model)
{
    this->walletModel = model;
    if (model && model->getOptionsModel()) {
        // The five newest transactions that are not conflicted.
        TransactionFilterProxy* newFilter = new TransactionFilterProxy();
        // A later call builds a new proxy in place of the old one. On the first call the pointer
        // is null, which delete accepts.
        delete filter;
        filter = newFilter;
        filter->setSourceModel(model->getTransactionTableModel());
        filter->setLimit(NUM_ITEMS);
        // Keeps the order as the source changes, so a new transaction moves into place without
        // another call to sort().
        filter->setDynamicSortFilter(true);
        // Compares the edit-role data of the date column instead of the default display text,
        // whose alphabetical order need not follow time.
        filter->setSortRole(Qt::EditRole);
        filter->setShowInactive(false);
        filter->sort(TransactionTableModel::Date, Qt::DescendingOrder);

        ui->listTransactions->setModel(filter);
        // A list view shows a single column. This one makes the display role give the delegate its
        // address; it reads the rest through other roles of the same index.
        ui->listTransactions->setModelColumn(TransactionTableModel::ToAddress);

        // Fills the labels at once; the signal connected next brings later changes.
        setBalance(model->getBalance(), model->getUnconfirmedBalance(), model->getImmatureBalance(),
                   model->getWatchBalance(), model->getWatchUnconfirmedBalance(), model->getWatchImmatureBalance());
        connect(model, &WalletModel::balanceChanged, this, &OverviewPage::setBalance);

        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &OverviewPage::updateDisplayUnit);

        // Comes after setBalance, so a wallet without watch-only addresses ends with that whole
        // column hidden.
        updateWatchOnlyLabels(model->haveWatchOnly());
        connect(model, &WalletModel::notifyWatchonlyChanged, this, &OverviewPage::updateWatchOnlyLabels);
    }

    // Gives the delegate the unit, which setBalance does not touch. With a null model it returns
    // at once.
    updateDisplayUnit();
}

void OverviewPage::updateDisplayUnit()
{
    if (!walletModel || !walletModel->getOptionsModel()) return;
    // The arguments refer to the same members that setBalance assigns, so the amounts stay as they
    // are and only their text changes. With -1 there is nothing to show yet, but the delegate
    // still gets its unit.
    if (currentBalance != -1)
        setBalance(currentBalance, currentUnconfirmedBalance, currentImmatureBalance, currentWatchOnlyBalance,
                   currentWatchUnconfBalance, currentWatchImmatureBalance);

    // The list is drawn in the new unit at its next repaint.
    txdelegate->unit = walletModel->getOptionsModel()->getDisplayUnit();
    // The view cannot notice a plain write to the delegate's field, so the repaint is requested
    // here.
    ui->listTransactions->update();
}

void OverviewPage::updateAlerts(const QString& warnings)
{
    // An empty text hides the label, so it takes no room in the layout when there is nothing to
    // report.
    ui->labelAlerts->setVisible(!warnings.isEmpty());
    ui->labelAlerts->setText(warnings);
}

void OverviewPage::showOutOfSyncWarning(bool fShow)
{
    // The two marks are switched together and stay visible from construction until a caller passes
    // false.
    ui->labelWalletStatus->setVisible(fShow);
    ui->labelTransactionsStatus->setVisible(fShow);
}
