// The coin control dialog's tree: Space toggles the current row's tick and
// Escape closes the dialog as accepted. GUI thread only.
#ifndef TAVRIN_QT_COINCONTROLTREEWIDGET_H
#define TAVRIN_QT_COINCONTROLTREEWIDGET_H

#include <QKeyEvent>
#include <QTreeWidget>

class CoinControlTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CoinControlTreeWidget(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

#endif // TAVRIN_QT_COINCONTROLTREEWIDGET_H
