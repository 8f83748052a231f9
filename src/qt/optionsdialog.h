// The settings dialog: shows the options model on five tabs through a data
// widget mapper and writes every row back only on OK; it checks the proxy
// fields, warns when a change needs a restart and offers a full reset. Also
// the validator of its proxy-address fields. GUI thread only.
#ifndef TAVRIN_QT_OPTIONSDIALOG_H
#define TAVRIN_QT_OPTIONSDIALOG_H

#include <QDialog>
#include <QValidator>

class OptionsModel;
class QValidatedLineEdit;

QT_BEGIN_NAMESPACE
class QDataWidgetMapper;
QT_END_NAMESPACE

namespace Ui {
class OptionsDialog;
}

/** Accepts a numeric IP address, with or without a port; never looks a name up. */
class ProxyAddressValidator : public QValidator
{
    Q_OBJECT

public:
    explicit ProxyAddressValidator(QObject* parent);

    State validate(QString& input, int& pos) const override;
};

class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    /** Without the wallet the wallet tab is left out (its boxes stay bound). */
    explicit OptionsDialog(QWidget* parent, bool enableWallet);
    ~OptionsDialog();

    /** Binds the dialog to the model (not owned). */
    void setModel(OptionsModel* model);
    void setMapper();

private Q_SLOTS:
    void setOkButtonState(bool fState);
    void on_resetButton_clicked();
    void on_okButton_clicked();
    void on_cancelButton_clicked();

    void on_hideTrayIcon_stateChanged(int fState);

    void showRestartWarning(bool fPersistent = false);
    void clearStatusLabel();
    void updateProxyValidationState();
    /** Shows which networks the node reaches through the default proxy. */
    void updateDefaultProxyNets();

Q_SIGNALS:
    void proxyIpChecks(QValidatedLineEdit* pUiProxyIp, int nProxyPort);

private:
    Ui::OptionsDialog* ui;
    OptionsModel* model;
    QDataWidgetMapper* mapper;
};

#endif // TAVRIN_QT_OPTIONSDIALOG_H
