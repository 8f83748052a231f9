// The first page of a wallet view: the wallet's six balances with their two
// totals, the five newest transactions, the node's warning banner and the
// out-of-sync warning buttons. GUI thread only.
#ifndef TAVRIN_QT_OVERVIEWPAGE_H
#define TAVRIN_QT_OVERVIEWPAGE_H

#include "types/amount.h"

#include <QModelIndex>
#include <QWidget>

class ClientModel;
class PlatformStyle;
class TransactionFilterProxy;
class TxViewDelegate;
class WalletModel;

namespace Ui {
class OverviewPage;
}

class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    explicit OverviewPage(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    ~OverviewPage();

    void setClientModel(ClientModel* clientModel);
    void setWalletModel(WalletModel* walletModel);
    void showOutOfSyncWarning(bool fShow);

public Q_SLOTS:
    void setBalance(const CAmount& balance, const CAmount& unconfirmedBalance, const CAmount& immatureBalance,
                    const CAmount& watchOnlyBalance, const CAmount& watchUnconfBalance,
                    const CAmount& watchImmatureBalance);

Q_SIGNALS:
    // A QModelIndex is good only until its model next changes, so a receiver should use it at once
    // and not store it.
    void transactionClicked(const QModelIndex& index);
    void outOfSyncWarningClicked();

private:
    // This header only forward-declares the form class, so code that creates or deletes the form
    // needs its full definition from elsewhere.
    Ui::OverviewPage* ui;
    ClientModel* clientModel;
    WalletModel* walletModel;
    // These six amounts pair up with the six arguments of setBalance, in the same order. They all
    // share one type, so swapped arguments compile without complaint and would put one balance in
    // another's place.
    CAmount currentBalance;
    CAmount currentUnconfirmedBalance;
    CAmount currentImmatureBalance;
    CAmount currentWatchOnlyBalance;
    CAmount currentWatchUnconfBalance;
    CAmount currentWatchImmatureBalance;

    TxViewDelegate* txdelegate;
    TransactionFilterProxy* filter;

private Q_SLOTS:
    void updateDisplayUnit();
    void handleTransactionClicked(const QModelIndex& index);
    void updateAlerts(const QString& warnings);
    void updateWatchOnlyLabels(bool showWatchOnly);
    void handleOutOfSyncWarningClicks();
};

#endif // TAVRIN_QT_OVERVIEWPAGE_H
