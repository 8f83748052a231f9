// The dialog that signs a message with an address's key (unlocking the
// wallet for the one operation) and verifies a signed message against an
// address, the latter without a wallet. GUI thread only.
#ifndef TAVRIN_QT_SIGNVERIFYMESSAGEDIALOG_H
#define TAVRIN_QT_SIGNVERIFYMESSAGEDIALOG_H

#include <QDialog>

class PlatformStyle;
class WalletModel;

namespace Ui {
class SignVerifyMessageDialog;
}

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(const PlatformStyle* platformStyle, QWidget* parent);
    ~SignVerifyMessageDialog();

    void setModel(WalletModel* model);
    void setAddress_SM(const QString& address);
    void setAddress_VM(const QString& address);

    void showTab_SM(bool fShow);
    void showTab_VM(bool fShow);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    Ui::SignVerifyMessageDialog* ui;
    WalletModel* model;
    const PlatformStyle* platformStyle;

private Q_SLOTS:
    // The sign page.
    void on_addressBookButton_SM_clicked();
    void on_pasteButton_SM_clicked();
    void on_signMessageButton_SM_clicked();
    void on_copySignatureButton_SM_clicked();
    void on_clearButton_SM_clicked();
    // The verify page.
    void on_addressBookButton_VM_clicked();
    void on_verifyMessageButton_VM_clicked();
    void on_clearButton_VM_clicked();
};

#endif // TAVRIN_QT_SIGNVERIFYMESSAGEDIALOG_H
