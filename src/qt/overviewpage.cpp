#include "overviewpage.h"
#include "ui_overviewpage.h"

#include "TAVRINunits.h"
#include "clientmodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "platformstyle.h"
#include "walletmodel.h"

#include <QIcon>
#include <QPixmap>

/** Side of the warning pixmap, also the disabled image of the warning icon. */
static const int WARNING_PIXMAP_SIZE = 64;

OverviewPage::OverviewPage(const PlatformStyle* platformStyle, QWidget* parent)
    : QWidget(parent), ui(new Ui::OverviewPage), clientModel(nullptr), walletModel(nullptr), currentBalance(-1),
      currentUnconfirmedBalance(-1), currentImmatureBalance(-1), currentWatchOnlyBalance(-1),
      currentWatchUnconfBalance(-1), currentWatchImmatureBalance(-1)
{
    ui->setupUi(this);

    QIcon icon = platformStyle->SingleColorIcon(":/icons/warning");
    icon.addPixmap(icon.pixmap(QSize(WARNING_PIXMAP_SIZE, WARNING_PIXMAP_SIZE), QIcon::Normal), QIcon::Disabled);
    ui->labelTransactionsStatus->setIcon(icon);
    ui->labelWalletStatus->setIcon(icon);

    // A new page is out of sync until the wallet view says otherwise.
    showOutOfSyncWarning(true);
    connect(ui->labelWalletStatus, &QPushButton::clicked, this, &OverviewPage::handleOutOfSyncWarningClicks);
    connect(ui->labelTransactionsStatus, &QPushButton::clicked, this, &OverviewPage::handleOutOfSyncWarningClicks);
}

void OverviewPage::handleOutOfSyncWarningClicks()
{
    Q_EMIT outOfSyncWarningClicked();
}

OverviewPage::~OverviewPage()
{
    delete ui;
}

void OverviewPage::setBalance(const CAmount& balance, const CAmount& unconfirmedBalance,
                              const CAmount& immatureBalance, const CAmount& watchOnlyBalance,
                              const CAmount& watchUnconfBalance, const CAmount& watchImmatureBalance)
{
    const int unit = walletModel->getOptionsModel()->getDisplayUnit();
    currentBalance = balance;
    currentUnconfirmedBalance = unconfirmedBalance;
    currentImmatureBalance = immatureBalance;
    currentWatchOnlyBalance = watchOnlyBalance;
    currentWatchUnconfBalance = watchUnconfBalance;
    currentWatchImmatureBalance = watchImmatureBalance;
    const auto fmt = [unit](CAmount amount) {
        return TAVRINUnits::formatWithUnit(unit, amount, false, TAVRINUnits::SeparatorAlways);
    };
    ui->labelBalance->setText(fmt(balance));
    ui->labelUnconfirmed->setText(fmt(unconfirmedBalance));
    ui->labelImmature->setText(fmt(immatureBalance));
    ui->labelTotal->setText(fmt(balance + unconfirmedBalance + immatureBalance));
    ui->labelWatchAvailable->setText(fmt(watchOnlyBalance));
    ui->labelWatchPending->setText(fmt(watchUnconfBalance));
    ui->labelWatchImmature->setText(fmt(watchImmatureBalance));
    ui->labelWatchTotal->setText(fmt(watchOnlyBalance + watchUnconfBalance + watchImmatureBalance));

    // Immature balances are only of interest to those who mine.
    const bool showImmature = immatureBalance != 0;
    const bool showWatchOnlyImmature = watchImmatureBalance != 0;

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

    if (!showWatchOnly) ui->labelWatchImmature->hide();
}

void OverviewPage::setClientModel(ClientModel* model)
{
    this->clientModel = model;
    if (model) {
        connect(model, &ClientModel::alertsChanged, this, &OverviewPage::updateAlerts);
        updateAlerts(model->getStatusBarWarnings());
    }
}

void OverviewPage::setWalletModel(WalletModel* model)
{
    this->walletModel = model;
    if (model && model->getOptionsModel()) {
        setBalance(model->getBalance(), model->getUnconfirmedBalance(), model->getImmatureBalance(),
                   model->getWatchBalance(), model->getWatchUnconfirmedBalance(), model->getWatchImmatureBalance());
        connect(model, &WalletModel::balanceChanged, this, &OverviewPage::setBalance);

        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &OverviewPage::updateDisplayUnit);

        updateWatchOnlyLabels(model->haveWatchOnly());
        connect(model, &WalletModel::notifyWatchonlyChanged, this, &OverviewPage::updateWatchOnlyLabels);
    }

    updateDisplayUnit();
}

void OverviewPage::updateDisplayUnit()
{
    if (!walletModel || !walletModel->getOptionsModel()) return;
    if (currentBalance != -1)
        setBalance(currentBalance, currentUnconfirmedBalance, currentImmatureBalance, currentWatchOnlyBalance,
                   currentWatchUnconfBalance, currentWatchImmatureBalance);
}

void OverviewPage::updateAlerts(const QString& warnings)
{
    ui->labelAlerts->setVisible(!warnings.isEmpty());
    ui->labelAlerts->setText(warnings);
}

void OverviewPage::showOutOfSyncWarning(bool fShow)
{
    ui->labelWalletStatus->setVisible(fShow);
    ui->labelTransactionsStatus->setVisible(fShow);
}
