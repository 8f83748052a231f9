// The window with the HTML description of one history row, titled with the
// transaction id; a snapshot that does not follow later changes. GUI thread.
#ifndef TAVRIN_QT_TRANSACTIONDESCDIALOG_H
#define TAVRIN_QT_TRANSACTIONDESCDIALOG_H

#include <QDialog>

namespace Ui {
class TransactionDescDialog;
}

QT_BEGIN_NAMESPACE
class QModelIndex;
QT_END_NAMESPACE

class TransactionDescDialog : public QDialog
{
    Q_OBJECT

public:
    /** For a row of the history model or of a proxy over it. */
    explicit TransactionDescDialog(const QModelIndex& idx, QWidget* parent = nullptr);
    ~TransactionDescDialog();

private:
    Ui::TransactionDescDialog* ui;
};

#endif // TAVRIN_QT_TRANSACTIONDESCDIALOG_H
