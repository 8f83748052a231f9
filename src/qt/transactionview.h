// The history page's widget: a row of filter controls, a custom date range,
// and the sorted, filtered table of the wallet's transactions with its
// context menu (copying, details, abandoning, label editing, outside
// transaction pages) and the CSV export. GUI thread only.
#ifndef TAVRIN_QT_TRANSACTIONVIEW_H
#define TAVRIN_QT_TRANSACTIONVIEW_H

#include "qt/guiutil.h"

#include <QDate>
#include <QWidget>

#include <functional>

class PlatformStyle;
class TransactionFilterProxy;
class WalletModel;

QT_BEGIN_NAMESPACE
class QAction;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QLineEdit;
class QMenu;
class QModelIndex;
class QSignalMapper;
class QTableView;
QT_END_NAMESPACE

class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(const PlatformStyle* platformStyle, QWidget* parent = nullptr);

    void setModel(WalletModel* model);

    /** Entries of the date combo, as its item data. */
    enum DateEnum {
        All,
        Today,
        ThisWeek,
        ThisMonth,
        LastMonth,
        ThisYear,
        Range,
    };

    /** Replaces the source of today's date (null: the system clock). */
    static void setTodayForTests(std::function<QDate()> fnToday);

    enum ColumnWidths {
        STATUS_COLUMN_WIDTH = 30,
        WATCHONLY_COLUMN_WIDTH = 23,
        DATE_COLUMN_WIDTH = 120,
        TYPE_COLUMN_WIDTH = 113,
        AMOUNT_MINIMUM_COLUMN_WIDTH = 120,
        MINIMUM_COLUMN_WIDTH = 23,
    };

private:
    WalletModel* model;
    TransactionFilterProxy* transactionProxyModel;
    QTableView* transactionView;

    QComboBox* dateWidget;
    QComboBox* typeWidget;
    QComboBox* watchOnlyWidget;
    QLineEdit* addressWidget;
    QLineEdit* amountWidget;

    QMenu* contextMenu;
    QSignalMapper* mapperThirdPartyTxUrls;

    QFrame* dateRangeWidget;
    QDateTimeEdit* dateFrom;
    QDateTimeEdit* dateTo;
    QAction* abandonAction;

    GUIUtil::TableViewLastColumnResizingFixer* columnResizingFixer;

    QWidget* createDateRangeWidget();
    static QDate today();

    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* obj, QEvent* event) override;

Q_SIGNALS:
    void doubleClicked(const QModelIndex&);
    /** A message for the main window: title, text and message style. */
    void message(const QString& title, const QString& message, unsigned int style);

private Q_SLOTS:
    void contextualMenu(const QPoint&);
    void dateRangeChanged();
    void showDetails();
    void copyAddress();
    void editLabel();
    void copyLabel();
    void copyAmount();
    void copyTxID();
    void copyTxHex();
    void copyTxPlainText();
    void openThirdPartyTxUrl(QString url);
    void updateWatchOnlyColumn(bool fHaveWatchOnly);
    void abandonTx();

public Q_SLOTS:
    void chooseDate(int idx);
    void chooseType(int idx);
    void chooseWatchonly(int idx);
    void changedPrefix(const QString& prefix);
    void changedAmount(const QString& amount);
    void exportClicked();
    void focusTransaction(const QModelIndex&);
};

#endif // TAVRIN_QT_TRANSACTIONVIEW_H
