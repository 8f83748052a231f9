// The modal dialog that encrypts the wallet, unlocks it, changes its
// passphrase or answers a request to decrypt it, with a Caps Lock warning.
// Passphrases leave the fields only as secure strings. GUI thread only.
#ifndef TAVRIN_QT_ASKPASSPHRASEDIALOG_H
#define TAVRIN_QT_ASKPASSPHRASEDIALOG_H

#include <QDialog>

class WalletModel;

namespace Ui {
class AskPassphraseDialog;
}

class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        Encrypt,          /**< Ask the new passphrase twice and encrypt */
        Unlock,           /**< Ask the passphrase and unlock */
        ChangePassphrase, /**< Ask the old passphrase and the new one twice */
        Decrypt           /**< Ask the passphrase and decrypt */
    };

    explicit AskPassphraseDialog(Mode mode, QWidget* parent);
    ~AskPassphraseDialog();

    void accept() override;

    void setModel(WalletModel* model);

private:
    Ui::AskPassphraseDialog* ui;
    Mode mode;
    WalletModel* model;
    bool capsLockOn;

private Q_SLOTS:
    void textChanged();
    void secureClearPassFields();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;
};

#endif // TAVRIN_QT_ASKPASSPHRASEDIALOG_H
