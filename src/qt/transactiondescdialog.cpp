/*
 * Fills the window once, in the constructor, from two data roles of the given row.
 */
#include "qt/transactiondescdialog.h"
#include "ui_transactiondescdialog.h"

#include "qt/transactiontablemodel.h"

#include <QModelIndex>

TransactionDescDialog::TransactionDescDialog(const QModelIndex& idx, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::TransactionDescDialog)
{
    ui->setupUi(this);
    setWindowTitle(tr("Details for %1").arg(idx.data(TransactionTableModel::TxIdRole).toString()));
    ui->detailText->setHtml(idx.data(TransactionTableModel::DescriptionHtmlRole).toString());
}

TransactionDescDialog::~TransactionDescDialog()
{
    // The generated ui object has no Qt parent that would delete it.
    delete ui;
}
