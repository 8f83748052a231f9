// One payment target of the send page: a plain recipient typed or pasted by
// the user, or a payment request shown read-only (yellow when its sender is
// not verified, green with the verified merchant's name). GUI thread only.
#ifndef TAVRIN_QT_SENDCOINSENTRY_H
#define TAVRIN_QT_SENDCOINSENTRY_H

#include "sendcoinsrecipient.h"

#include <QStackedWidget>

class PlatformStyle;
class WalletModel;

namespace Ui {
class SendCoinsEntry;
}

class SendCoinsEntry : public QStackedWidget
{
    Q_OBJECT

public:
    explicit SendCoinsEntry(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    ~SendCoinsEntry();

    void setModel(WalletModel* model);
    /** Tests the plain face and marks its bad fields. */
    bool validate();
    SendCoinsRecipient getValue();

    /** Address, label and amount all empty. */
    bool isClear();

    void setValue(const SendCoinsRecipient& value);
    void setAddress(const QString& address);

    /** Chains the tab order after prev; returns the last widget of the entry. */
    QWidget* setupTabChain(QWidget* prev);

    void setFocus();

public Q_SLOTS:
    void clear();

Q_SIGNALS:
    void removeEntry(SendCoinsEntry* entry);
    void payAmountChanged();
    void subtractFeeFromAmountChanged();

private Q_SLOTS:
    void deleteClicked();
    void on_payTo_textChanged(const QString& address);
    void on_addressBookButton_clicked();
    void on_pasteButton_clicked();
    void updateDisplayUnit();

private:
    SendCoinsRecipient recipient;
    Ui::SendCoinsEntry* ui;
    WalletModel* model;
    const PlatformStyle* platformStyle;

    /** Fills the label from the address book; false when it has none. */
    bool updateLabel(const QString& address);
};

#endif // TAVRIN_QT_SENDCOINSENTRY_H
