// The coin control dialog: lists the wallet's spendable outputs (tree or
// list), lets the user choose the inputs of the next payment, lock and unlock
// outputs, and shows the estimate of size, fee and change. Also holds the
// selection shared with the send page and the estimate both pages show.
// GUI thread only; the shared state has no lock.
#ifndef TAVRIN_QT_COINCONTROLDIALOG_H
#define TAVRIN_QT_COINCONTROLDIALOG_H

#include "types/amount.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QList>
#include <QMenu>
#include <QPoint>
#include <QString>
#include <QTreeWidgetItem>

class PlatformStyle;
class WalletModel;

class CCoinControl;

namespace Ui {
class CoinControlDialog;
}

/** Column indices of the tree. */
enum CoinControlColumn {
    COLUMN_CHECKBOX = 0,
    COLUMN_AMOUNT,
    COLUMN_LABEL,
    COLUMN_ADDRESS,
    COLUMN_DATE,
    COLUMN_CONFIRMATIONS,
    COLUMN_TXHASH,
    COLUMN_VOUT_INDEX,
};

/** One row of the tree; amount, date and confirmations sort by their numbers. */
class CCoinControlWidgetItem : public QTreeWidgetItem
{
public:
    explicit CCoinControlWidgetItem(QTreeWidget* parent, int type = Type) : QTreeWidgetItem(parent, type) {}
    explicit CCoinControlWidgetItem(int type = Type) : QTreeWidgetItem(type) {}
    explicit CCoinControlWidgetItem(QTreeWidgetItem* parent, int type = Type) : QTreeWidgetItem(parent, type) {}

    bool operator<(const QTreeWidgetItem& other) const override;
};

class CoinControlDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CoinControlDialog(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    ~CoinControlDialog();

    void setModel(WalletModel* model);

    /** Computes the estimate from the shared state and writes it into the
     *  summary labels of dialog (found by object name). */
    static void updateLabels(WalletModel* model, QDialog* dialog);

    /** The manual selection and send options; made once, never freed. */
    static CCoinControl* coinControl;
    /** The amounts of the send page's visible payment targets. */
    static QList<CAmount> payAmounts;
    /** Some visible payment target subtracts the fee from its amount. */
    static bool fSubtractFeeFromAmount;

private:
    Ui::CoinControlDialog* ui;
    WalletModel* model;
    int sortColumn;
    Qt::SortOrder sortOrder;

    QMenu* contextMenu;
    QTreeWidgetItem* contextMenuItem;
    QAction* copyTransactionHashAction;
    QAction* lockAction;
    QAction* unlockAction;

    const PlatformStyle* platformStyle;

    void sortView(int column, Qt::SortOrder order);
    void updateView();

private Q_SLOTS:
    void showMenu(const QPoint& point);
    void copyAmount();
    void copyLabel();
    void copyAddress();
    void copyTransactionHash();
    void lockCoin();
    void unlockCoin();
    void clipboardQuantity();
    void clipboardAmount();
    void clipboardFee();
    void clipboardAfterFee();
    void clipboardBytes();
    void clipboardLowOutput();
    void clipboardChange();
    void radioTreeMode(bool checked);
    void radioListMode(bool checked);
    void viewItemChanged(QTreeWidgetItem* item, int column);
    void headerSectionClicked(int logicalIndex);
    void buttonBoxClicked(QAbstractButton* button);
    void buttonSelectAllClicked();
    void updateLabelLocked();
};

#endif // TAVRIN_QT_COINCONTROLDIALOG_H
