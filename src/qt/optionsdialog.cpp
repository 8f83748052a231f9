/*
 * Connects the options form to the options model through a data mapper. setModel loads the values,
 * edits stay in the widgets, and only OK submits them, so Cancel needs no undo. Along the way the
 * dialog keeps OK disabled while a proxy entry is unusable and shows in the status label which
 * changes need a restart. The proxy error and both restart notices share that label, so the order
 * in which they are written and cleared matters.
 */
#include "qt/optionsdialog.h"
#include "ui_optionsdialog.h"

#include "base/util.h"
#include "net/netbase.h"
#include "qt/TAVRINunits.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"

#include <QApplication>
#include <QDataWidgetMapper>
#include <QDir>
#include <QIntValidator>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>

/** The most script-verification threads the spin box offers. */
static const int MAX_SCRIPTCHECK_THREADS_GUI = 16;
/** Bounds of the database cache in MB. */
static const int MIN_DB_CACHE_MB = 4;
static const int MAX_DB_CACHE_MB = 16384;

OptionsDialog::OptionsDialog(QWidget* parent, bool enableWallet)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::OptionsDialog), model(nullptr),
      mapper(nullptr)
{
    ui->setupUi(this);

    ui->databaseCache->setMinimum(MIN_DB_CACHE_MB);
    ui->databaseCache->setMaximum(MAX_DB_CACHE_MB);
    // The range reaches below zero, down to minus the number of cores: on a machine with 8 cores
    // the box runs from -8 to 16.
    ui->threadsScriptVerif->setMinimum(-GetNumCores());
    ui->threadsScriptVerif->setMaximum(MAX_SCRIPTCHECK_THREADS_GUI);

    // The proxy fields follow their check boxes.
    ui->proxyIp->setEnabled(false);
    ui->proxyPort->setEnabled(false);
    ui->proxyPort->setValidator(new QIntValidator(1, 65535, this));
    ui->proxyIpTor->setEnabled(false);
    ui->proxyPortTor->setEnabled(false);
    ui->proxyPortTor->setValidator(new QIntValidator(1, 65535, this));

    // toggled also fires when the mapper sets the box from the model, so the fields unlock for a
    // stored proxy too. A click signal would miss that.
    connect(ui->connectSocks, SIGNAL(toggled(bool)), ui->proxyIp, SLOT(setEnabled(bool)));
    connect(ui->connectSocks, SIGNAL(toggled(bool)), ui->proxyPort, SLOT(setEnabled(bool)));
    connect(ui->connectSocks, SIGNAL(toggled(bool)), this, SLOT(updateProxyValidationState()));
    connect(ui->connectSocksTor, SIGNAL(toggled(bool)), ui->proxyIpTor, SLOT(setEnabled(bool)));
    connect(ui->connectSocksTor, SIGNAL(toggled(bool)), ui->proxyPortTor, SLOT(setEnabled(bool)));
    connect(ui->connectSocksTor, SIGNAL(toggled(bool)), this, SLOT(updateProxyValidationState()));

    // removeTab takes the page out of view without deleting it, so the wallet widgets still exist
    // and setMapper can map them.
    if (!enableWallet) ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tabWallet));

    const QString appName = tr("TAVRIN Core");
    // The form's texts carry a placeholder that arg fills with the program name.
    ui->TAVRINAtStartup->setToolTip(ui->TAVRINAtStartup->toolTip().arg(appName));
    ui->TAVRINAtStartup->setText(ui->TAVRINAtStartup->text().arg(appName));
    ui->lang->setToolTip(ui->lang->toolTip().arg(appName));

    // The languages the program carries, after the system's own.
    ui->lang->addItem(QString("(") + tr("default") + QString(")"), QVariant(""));
    const QStringList entries = QDir(":translations").entryList();
    for (const QString& langStr : entries) {
        // The entry's name is the locale code and is kept as the item's data; the label is only
        // for reading. A code such as "pt_BR" also shows its country, a plain "de" just the
        // language.
        const QLocale locale(langStr);
        if (langStr.contains("_")) {
            ui->lang->addItem(locale.nativeLanguageName() + QString(" - ") + locale.nativeCountryName() +
                                  QString(" (") + langStr + QString(")"),
                              QVariant(langStr));
        } else {
            ui->lang->addItem(locale.nativeLanguageName() + QString(" (") + langStr + QString(")"), QVariant(langStr));
        }
    }
    ui->thirdPartyTxUrls->setPlaceholderText("https://example.com/tx/%s");

    ui->unit->setModel(new TAVRINUnits(this));

    mapper = new QDataWidgetMapper(this);
    // Holds every edit back until on_okButton_clicked calls submit.
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    // Each option is a row of the model, not a column, so the numbers given to addMapping are row
    // numbers.
    mapper->setOrientation(Qt::Vertical);

    // Owned by the dialog: a parent window outlives many dialogs.
    ui->proxyIp->setCheckValidator(new ProxyAddressValidator(this));
    ui->proxyIpTor->setCheckValidator(new ProxyAddressValidator(this));

    // The address check and the port texts report to one slot, which looks at all the fields
    // together; no single signal decides about OK.
    connect(ui->proxyIp, SIGNAL(validationDidChange(QValidatedLineEdit*)), this, SLOT(updateProxyValidationState()));
    connect(ui->proxyIpTor, SIGNAL(validationDidChange(QValidatedLineEdit*)), this, SLOT(updateProxyValidationState()));
    connect(ui->proxyPort, SIGNAL(textChanged(const QString&)), this, SLOT(updateProxyValidationState()));
    connect(ui->proxyPortTor, SIGNAL(textChanged(const QString&)), this, SLOT(updateProxyValidationState()));
}

OptionsDialog::~OptionsDialog()
{
    delete ui;
}

void OptionsDialog::setModel(OptionsModel* _model)
{
    this->model = _model;

    if (_model) {
        // A change made earlier in this run still needs the restart.
        if (_model->isRestartRequired()) showRestartWarning(true);

        const QString strLabel = _model->getOverriddenByCommandLine();
        ui->overriddenByCommandLineLabel->setText(strLabel.isEmpty() ? tr("none") : strLabel);

        // Giving the mapper a new model drops its mappings, so setMapper has to follow, and
        // toFirst after that to fill the widgets.
        mapper->setModel(_model);
        setMapper();
        // Loads the values before the connections below exist; otherwise filling the widgets would
        // itself raise the restart warning.
        mapper->toFirst();

        updateDefaultProxyNets();
    }

    // The settings that take effect only at the next start.
    connect(ui->databaseCache, SIGNAL(valueChanged(int)), this, SLOT(showRestartWarning()));
    connect(ui->threadsScriptVerif, SIGNAL(valueChanged(int)), this, SLOT(showRestartWarning()));
    // clicked fires for the user's own clicks, not for changes made by code. The slot is named
    // without a parameter so that the box's checked state is not taken for fPersistent.
    connect(ui->spendZeroConfChange, SIGNAL(clicked(bool)), this, SLOT(showRestartWarning()));
    connect(ui->allowIncoming, SIGNAL(clicked(bool)), this, SLOT(showRestartWarning()));
    connect(ui->connectSocks, SIGNAL(clicked(bool)), this, SLOT(showRestartWarning()));
    connect(ui->connectSocksTor, SIGNAL(clicked(bool)), this, SLOT(showRestartWarning()));
    connect(ui->lang, SIGNAL(valueChanged()), this, SLOT(showRestartWarning()));
    connect(ui->thirdPartyTxUrls, SIGNAL(textChanged(const QString&)), this, SLOT(showRestartWarning()));
}

void OptionsDialog::setMapper()
{
    // From here on the model's row and the widget are tied both ways: toFirst reads the row into
    // the widget, submit writes it back.
    mapper->addMapping(ui->TAVRINAtStartup, OptionsModel::StartOnLogin);
    mapper->addMapping(ui->threadsScriptVerif, OptionsModel::ThreadsScriptVerif);
    mapper->addMapping(ui->databaseCache, OptionsModel::DatabaseCache);
    mapper->addMapping(ui->spendZeroConfChange, OptionsModel::SpendZeroConfChange);
    mapper->addMapping(ui->coinControlFeatures, OptionsModel::CoinControlFeatures);

    mapper->addMapping(ui->mapPortUpnp, OptionsModel::UseUPnP);
    mapper->addMapping(ui->allowIncoming, OptionsModel::Listen);
    mapper->addMapping(ui->connectSocks, OptionsModel::UseProxy);
    mapper->addMapping(ui->proxyIp, OptionsModel::ProxyHost);
    mapper->addMapping(ui->proxyPort, OptionsModel::ProxyPort);
    mapper->addMapping(ui->connectSocksTor, OptionsModel::UseSeparateProxyTor);
    mapper->addMapping(ui->proxyIpTor, OptionsModel::TorProxyHost);
    mapper->addMapping(ui->proxyPortTor, OptionsModel::TorProxyPort);

    mapper->addMapping(ui->hideTrayIcon, OptionsModel::HideTrayIcon);
    mapper->addMapping(ui->minimizeToTray, OptionsModel::MinimizeToTray);
    mapper->addMapping(ui->minimizeOnClose, OptionsModel::MinimizeOnClose);

    mapper->addMapping(ui->lang, OptionsModel::Language);
    mapper->addMapping(ui->unit, OptionsModel::DisplayUnit);
    mapper->addMapping(ui->thirdPartyTxUrls, OptionsModel::ThirdPartyTxUrls);
}

void OptionsDialog::setOkButtonState(bool fState)
{
    ui->okButton->setEnabled(fState);
}

void OptionsDialog::on_resetButton_clicked()
{
    if (!model) return;
    QMessageBox box(QMessageBox::Information, tr("Confirm Options Reset"),
                    tr("Client restart required to activate changes.") + "<br><br>" +
                        tr("Client will be shut down. Do you want to proceed?"),
                    QMessageBox::Yes | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    // Cancel is the default button, so Enter or Escape leaves the settings untouched.
    if (box.exec() == QMessageBox::Cancel) return;

    model->Reset();
    // Only asks the event loop to end; this method still returns normally first.
    QApplication::quit();
}

void OptionsDialog::on_okButton_clicked()
{
    // Writes all mapped widgets to the model, including those the user did not touch.
    mapper->submit();
    accept();
    updateDefaultProxyNets();
}

void OptionsDialog::on_cancelButton_clicked()
{
    reject();
}

void OptionsDialog::on_hideTrayIcon_stateChanged(int fState)
{
    if (fState) {
        // Minimising to the tray makes no sense without a tray icon, so the choice is cleared and
        // locked. Showing the icon again unlocks the box but does not bring back an earlier tick.
        ui->minimizeToTray->setChecked(false);
        ui->minimizeToTray->setEnabled(false);
    } else {
        ui->minimizeToTray->setEnabled(true);
    }
}

// The persistent form says that a restart is already due and stays; the other announces what the
// edit would need and is cleared after ten seconds.
void OptionsDialog::showRestartWarning(bool fPersistent)
{
    ui->statusLabel->setStyleSheet("QLabel { color: red; }");
    if (fPersistent) {
        ui->statusLabel->setText(tr("Client restart required to activate changes."));
    } else {
        ui->statusLabel->setText(tr("This change would require a client restart."));
        // Shown for a while only.
        QTimer::singleShot(10000, this, SLOT(clearStatusLabel()));
    }
}

void OptionsDialog::clearStatusLabel()
{
    ui->statusLabel->clear();
    // A restart that is already due must outlast the clearing. The persistent form starts no
    // timer, so this does not repeat itself.
    if (model && model->isRestartRequired()) showRestartWarning(true);
}

void OptionsDialog::updateProxyValidationState()
{
    // A port counts only while its field is enabled. toInt gives 0 for empty or non-numeric text,
    // so an enabled but empty port fails the test and disables OK.
    if (ui->proxyIp->isValid() && (!ui->proxyPort->isEnabled() || ui->proxyPort->text().toInt() > 0) &&
        (!ui->proxyPortTor->isEnabled() || ui->proxyPortTor->text().toInt() > 0)) {
        // An invalid Tor proxy address holds OK back without a message of its own.
        setOkButtonState(ui->proxyIpTor->isValid());
        // Removes an earlier error text; a pending restart notice is put back by the same call.
        clearStatusLabel();
    } else {
        setOkButtonState(false);
        ui->statusLabel->setStyleSheet("QLabel { color: red; }");
        ui->statusLabel->setText(tr("The supplied proxy address is invalid."));
    }
}

// Ticks the networks whose proxy in use is the one in the main proxy fields. A network reached
// through another proxy, or through the same host on a different port, stays unticked, as does one
// with no proxy.
void OptionsDialog::updateDefaultProxyNets()
{
    const std::string strDefaultProxyGUI =
        ui->proxyIp->text().toStdString() + ":" + ui->proxyPort->text().toStdString();
    struct {
        Network net;
        QCheckBox* box;
    } const nets[] = {{NET_IPV4, ui->proxyReachIPv4}, {NET_IPV6, ui->proxyReachIPv6}, {NET_TOR, ui->proxyReachTor}};
    for (const auto& n : nets) {
        proxyType proxy;
        const bool fHave = GetProxy(n.net, proxy);
        // fHave is tested first, so an unset proxy is never compared.
        n.box->setChecked(fHave && proxy.proxy.ToStringIP() + ":" + proxy.proxy.ToStringPort() == strDefaultProxyGUI);
    }
}

ProxyAddressValidator::ProxyAddressValidator(QObject* parent) : QValidator(parent) {}

// Knows just two answers: a half-typed address is Invalid, not Intermediate, and the text is never
// altered.
QValidator::State ProxyAddressValidator::validate(QString& input, int& pos) const
{
    // No name lookup: only a numeric address passes.
    const CService serv(LookupNumeric(input.toStdString().c_str(), 9050));
    // Built only for this check and then dropped. The port field is tested separately, in
    // updateProxyValidationState.
    const proxyType addrProxy(serv, true);
    if (addrProxy.IsValid()) return QValidator::Acceptable;
    return QValidator::Invalid;
}
