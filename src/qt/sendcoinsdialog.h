// The send page: payment-target rows, the coin-control section with its
// estimate, the fee section, and the send sequence (validate, unlock,
// prepare, confirm with a count-down, commit). Also SendConfirmationDialog,
// the confirmation box whose Yes button stays disabled for a few seconds.
// GUI thread only.
#ifndef TAVRIN_QT_SENDCOINSDIALOG_H
#define TAVRIN_QT_SENDCOINSDIALOG_H

#include "walletmodel.h"

#include "types/amount.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QTimer>

class ClientModel;
class PlatformStyle;
class SendCoinsEntry;
class SendCoinsRecipient;

namespace Ui {
class SendCoinsDialog;
}

QT_BEGIN_NAMESPACE
class QUrl;
QT_END_NAMESPACE

class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    ~SendCoinsDialog();

    void setClientModel(ClientModel* clientModel);
    void setModel(WalletModel* model);

    /** Chains the tab order after prev; returns the last widget of the page. */
    QWidget* setupTabChain(QWidget* prev);

    void setAddress(const QString& address);
    void pasteEntry(const SendCoinsRecipient& rv);
    /** Takes a payment URI or request into a row; false, with a warning,
     *  while a send is in progress. */
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;
    SendCoinsEntry* addEntry();
    void updateTabsAndLabels();
    void setBalance(const CAmount& balance, const CAmount& unconfirmedBalance, const CAmount& immatureBalance,
                    const CAmount& watchOnlyBalance, const CAmount& watchUnconfBalance,
                    const CAmount& watchImmatureBalance);

protected:
    /** Emits the message of a send step's status; msgArg fills the fee text. */
    void processSendCoinsReturn(const WalletModel::SendCoinsReturn& sendCoinsReturn,
                                const QString& msgArg = QString());

private:
    Ui::SendCoinsDialog* ui;
    ClientModel* clientModel;
    WalletModel* model;
    bool fPasteAllowed;
    bool fFeeSectionMinimized;
    const PlatformStyle* platformStyle;

    void minimizeFeeSection(bool fMinimize);
    void updateFeeMinimizedLabel();
    /** The slider's confirmation target in blocks. */
    int confirmationTarget() const;

private Q_SLOTS:
    void on_sendButton_clicked();
    void on_buttonChooseFee_clicked();
    void on_buttonMinimizeFee_clicked();
    void removeEntry(SendCoinsEntry* entry);
    void updateDisplayUnit();
    void coinControlFeatureChanged(bool);
    void coinControlButtonClicked();
    void coinControlChangeChecked(int);
    void coinControlChangeEdited(const QString&);
    void coinControlUpdateLabels();
    void coinControlClipboardQuantity();
    void coinControlClipboardAmount();
    void coinControlClipboardFee();
    void coinControlClipboardAfterFee();
    void coinControlClipboardBytes();
    void coinControlClipboardLowOutput();
    void coinControlClipboardChange();
    void setMinimumFee();
    void updateFeeSectionControls();
    void updateMinFeeLabel();
    void updateSmartFeeLabel();
    void updateGlobalFeeVariables();

Q_SIGNALS:
    // A send result for the user: title, text and message style.
    void message(const QString& title, const QString& message, unsigned int style);
};

/** The send confirmation: Yes stays disabled for secDelay seconds, Cancel is the default. */
class SendConfirmationDialog : public QMessageBox
{
    Q_OBJECT

public:
    SendConfirmationDialog(const QString& title, const QString& text, int secDelay = 0, QWidget* parent = nullptr);
    int exec() override;

private Q_SLOTS:
    void countDown();
    void updateYesButton();

private:
    QAbstractButton* yesButton;
    QTimer countDownTimer;
    int secondsLeft;
};

#endif // TAVRIN_QT_SENDCOINSDIALOG_H
