/*
 * Catches Space and Escape ahead of QTreeWidget's own key handling and passes other keys on to it.
 */
#include "coincontroltreewidget.h"

#include "coincontroldialog.h"

#include <QDialog>

CoinControlTreeWidget::CoinControlTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

void CoinControlTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        event->ignore();
        if (QTreeWidgetItem* item = currentItem()) {
            // A partly ticked row counts as not ticked, so Space ticks it fully.
            item->setCheckState(COLUMN_CHECKBOX,
                                item->checkState(COLUMN_CHECKBOX) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
    } else if (event->key() == Qt::Key_Escape) {
        event->ignore();
        // Without a dialog as direct parent the cast gives null and nothing closes.
        if (QDialog* dialog = qobject_cast<QDialog*>(parentWidget())) dialog->done(QDialog::Accepted);
    } else {
        QTreeWidget::keyPressEvent(event);
    }
}
