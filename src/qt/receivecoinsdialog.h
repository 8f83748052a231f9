// The receive page of a wallet view: a form that makes payment requests
// (label, amount, message, optionally an earlier receiving address), opens a
// request window for each and keeps them in the history below, from which
// requests are shown again, removed and copied. GUI thread only.
#ifndef TAVRIN_QT_RECEIVECOINSDIALOG_H
#define TAVRIN_QT_RECEIVECOINSDIALOG_H

#include "guiutil.h"

#include <QDialog>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMenu>
#include <QModelIndex>
#include <QPoint>

class PlatformStyle;
class WalletModel;

namespace Ui {
class ReceiveCoinsDialog;
}

class ReceiveCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    enum ColumnWidths {
        DATE_COLUMN_WIDTH = 130,
        LABEL_COLUMN_WIDTH = 120,
        AMOUNT_MINIMUM_COLUMN_WIDTH = 180,
        MINIMUM_COLUMN_WIDTH = 130,
        /** The label column grows to fit the labels up to this many average characters. */
        LABEL_COLUMN_MAXIMUM_CHARS = 32
    };

    explicit ReceiveCoinsDialog(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    ~ReceiveCoinsDialog();

    void setModel(WalletModel* model);

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;

protected:
    virtual void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::ReceiveCoinsDialog* ui;
    GUIUtil::TableViewLastColumnResizingFixer* columnResizingFixer;
    WalletModel* model;
    QMenu* contextMenu;
    const PlatformStyle* platformStyle;

    /** The label column's width for the labels of the rows first to last:
     *  never less than LABEL_COLUMN_WIDTH. */
    int labelColumnWidth(int first, int last) const;
    /** Column 0 of the first selected history row, or an invalid index. */
    QModelIndex selectedRow();
    /** Puts the edit text of the selected row's column on the clipboard. */
    void copyColumnToClipboard(int column);
    virtual void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void on_receiveButton_clicked();
    void on_showRequestButton_clicked();
    void on_removeRequestButton_clicked();
    void on_recentRequestsView_doubleClicked(const QModelIndex& index);
    void recentRequestsView_selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void updateDisplayUnit();
    void showMenu(const QPoint& point);
    void copyURI();
    void copyLabel();
    void copyMessage();
    void copyAmount();
};

#endif // TAVRIN_QT_RECEIVECOINSDIALOG_H
