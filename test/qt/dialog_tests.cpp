// The settings dialog offscreen over a settings model, its proxy validator,
// the meta-objects other windows connect to by signature, the validated line
// edit and the value combo box. Each tab is saved as optionsdialog-<tab>.png
// in the working folder for a reviewer to look at.
#include "qttest.h"

#include "base/args.h"
#include "net/netbase.h"
#include "qt/guiutil.h"
#include "qt/optionsdialog.h"
#include "qt/optionsmodel.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/qvaluecombobox.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <memory>
#include <netdb.h>

// Lets the validator's state travel in a QVariant, which the data columns of proxyValidator need.
// It has to stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(QValidator::State)

namespace {

// A global, because the resolver is a plain function pointer and has no object to keep a count in.
int g_nLookups = 0;

/** Counts the lookups that could ask a name server (numeric ones cannot). */
int CountingResolver(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    // Without hints, or without AI_NUMERICHOST, getaddrinfo may go out to resolve a name, so both
    // cases count. The call is passed on unchanged, so the code under test gets real answers.
    if (!hints || !(hints->ai_flags & AI_NUMERICHOST)) ++g_nLookups;
    return getaddrinfo(node, service, hints, res);
}

// Lists only the methods the class itself adds, signals before slots and each in order of
// declaration. A default argument gives a second, shorter entry.
QStringList Methods(const QMetaObject& mo)
{
    QStringList list;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) list << QString::fromLatin1(mo.method(i).methodSignature());
    return list;
}

// Finds a widget by type and object name. A missing name or a wrong type aborts the whole run with
// the name in the message, so the callers use the result without checking it.
template <typename T>
T* Child(QWidget* dialog, const char* name)
{
    T* w = dialog->findChild<T*>(name);
    if (!w) qFatal("no widget %s", name);
    return w;
}

/** A fresh store and model whose port mapping is recorded, not started. */
struct Fixture {
    std::unique_ptr<OptionsModel> model;
    // Counts the calls to the port mapping hook; okWritesEveryRow expects exactly one.
    int nMapPort = 0;

    // The order matters: the arguments are parsed and the stored settings wiped before the model
    // is built, so it starts from defaults and not from what the previous test saved. A test that
    // wants a stored value has to write it after this.
    Fixture()
    {
        const char* argv[] = {"tavrin-qt", "-regtest"};
        ParseParameters(2, argv);
        QSettings().clear();
        model.reset(new OptionsModel(nullptr, false));
        // The hook keeps a pointer to this fixture, so a Fixture must stay where it was built and
        // not be copied or moved. It is set after the model is constructed, so it counts only
        // later calls.
        model->fnMapPort = [this](bool) { ++nMapPort; };
    }
};

// Calls the slot by name, which works whatever its access. Within one thread the call is direct,
// so the verdict is in place on return.
void Check(QValidatedLineEdit* edit)
{
    QMetaObject::invokeMethod(edit, "checkValidity");
}

} // namespace

// The tests that need a model build a Fixture each and so start from empty settings. Proxies are
// different: reachBoxes sets them for the whole process and they remain for the slots after it.
class DialogTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Has to run before the first dialog exists, because tabsAndFirstLook expects exactly three
    // languages in the list.
    void initTestCase()
    {
        // Only the test catalogues: the program's own would fill the list.
        Q_CLEANUP_RESOURCE(TAVRIN_locale);
    }

    void metaObjects()
    {
        // The whole list is compared, so a changed name, argument type or order fails here.
        // Otherwise a string-based connection to a renamed slot would fail only at run time, with
        // no compile error.
        QCOMPARE(Methods(OptionsDialog::staticMetaObject),
                 (QStringList{"proxyIpChecks(QValidatedLineEdit*,int)", "setOkButtonState(bool)",
                              "on_resetButton_clicked()", "on_okButton_clicked()", "on_cancelButton_clicked()",
                              "on_hideTrayIcon_stateChanged(int)", "showRestartWarning(bool)", "showRestartWarning()",
                              "clearStatusLabel()", "updateProxyValidationState()", "updateDefaultProxyNets()"}));
        // Offset 7 is the form without the argument, which follows directly after the one with it.
        QCOMPARE(OptionsDialog::staticMetaObject.method(OptionsDialog::staticMetaObject.methodOffset() + 7).methodSignature(),
                 QByteArray("showRestartWarning()"));
        QCOMPARE(Methods(ProxyAddressValidator::staticMetaObject), QStringList());
        QCOMPARE(Methods(OptionsModel::staticMetaObject),
                 (QStringList{"displayUnitChanged(int)", "coinControlFeaturesChanged(bool)", "hideTrayIconChanged(bool)"}));
        QCOMPARE(Methods(QValidatedLineEdit::staticMetaObject),
                 (QStringList{"validationDidChange(QValidatedLineEdit*)", "setValid(bool)", "setEnabled(bool)",
                              "markValid()", "checkValidity()"}));
        QCOMPARE(Methods(QValueComboBox::staticMetaObject), (QStringList{"valueChanged()", "handleSelectionChanged(int)"}));
        QCOMPARE(Methods(GUIUtil::TableViewLastColumnResizingFixer::staticMetaObject),
                 (QStringList{"on_sectionResized(int,int,int)", "on_geometriesChanged()"}));
        QCOMPARE(Methods(GUIUtil::ClickableLabel::staticMetaObject), QStringList{"clicked(QPoint)"});
        QCOMPARE(Methods(GUIUtil::ClickableProgressBar::staticMetaObject), QStringList{"clicked(QPoint)"});
        // Qt's item delegates and data mapper read and write an editor through its user property.
        // For the combo box this has to be "value", and its notify signal tells listeners when the
        // selection changes.
        const QMetaProperty user = QValueComboBox::staticMetaObject.userProperty();
        QCOMPARE(QByteArray(user.name()), QByteArray("value"));
        QVERIFY(user.isDesignable() && user.isStored() && user.hasNotifySignal());
        QCOMPARE(user.notifySignal().methodSignature(), QByteArray("valueChanged()"));
    }

    void tabsAndFirstLook()
    {
        Fixture f;
        // The second argument decides whether the wallet page is shown; withoutWallet passes false
        // and gets one tab fewer.
        OptionsDialog dialog(nullptr, true);
        dialog.setModel(f.model.get());
        QTabWidget* tabs = Child<QTabWidget>(&dialog, "tabWidget");
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
        QCOMPARE(titles, (QStringList{"&Main", "W&allet", "&Network", "&Window", "&Display"}));
        QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("&Main"));
        QVERIFY(Child<QPushButton>(&dialog, "okButton")->isDefault());
        // These boxes only report which networks use the proxy, so a user cannot tick them.
        for (const char* name : {"proxyReachIPv4", "proxyReachIPv6", "proxyReachTor"}) {
            QVERIFY(!Child<QCheckBox>(&dialog, name)->isEnabled());
        }
        QCOMPARE(Child<QCheckBox>(&dialog, "TAVRINAtStartup")->text(), QString("&Start TAVRIN Core on System Login"));
        QCOMPARE(Child<QLabel>(&dialog, "overriddenByCommandLineLabel")->text(), QString("none"));
        // A label's mnemonic moves the focus to its buddy, so a lost buddy would leave the
        // shortcut without effect.
        QCOMPARE(Child<QLabel>(&dialog, "threadsScriptVerifLabel")->buddy(), Child<QWidget>(&dialog, "threadsScriptVerif"));
        QCOMPARE(Child<QLabel>(&dialog, "proxyIpTorLabel")->buddy(), Child<QWidget>(&dialog, "proxyIpTor"));
        QCOMPARE(Child<QLabel>(&dialog, "langLabel")->buddy(), Child<QWidget>(&dialog, "lang"));
        // The default, as the fixture emptied the store.
        QCOMPARE(Child<QSpinBox>(&dialog, "databaseCache")->value(), 1000);
        QCOMPARE(Child<QSpinBox>(&dialog, "databaseCache")->maximum(), 16384);
        // The address is filled in although the proxy is off and the field is disabled, so
        // switching it on starts from a usable value.
        QCOMPARE(Child<QLineEdit>(&dialog, "proxyIp")->text(), QString("127.0.0.1"));
        QVERIFY(!Child<QLineEdit>(&dialog, "proxyIp")->isEnabled());

        // The languages the resources carry, after the system's own.
        QValueComboBox* lang = Child<QValueComboBox>(&dialog, "lang");
        // The default entry and the two test catalogues, de and pt_BR.
        QCOMPARE(lang->count(), 3);
        QCOMPARE(lang->itemText(0), QString("(default)"));
        QCOMPARE(lang->itemData(0), QVariant(""));
        // A code without a country shows just the language name; pt_BR below adds the country's
        // name too. The expected names are taken from QLocale, so they follow the Qt in use.
        QCOMPARE(lang->itemText(1), QLocale("de").nativeLanguageName() + " (de)");
        QCOMPARE(lang->itemData(1), QVariant("de"));
        QCOMPARE(lang->itemText(2),
                 QLocale("pt_BR").nativeLanguageName() + " - " + QLocale("pt_BR").nativeCountryName() + " (pt_BR)");
        QCOMPARE(lang->itemData(2), QVariant("pt_BR"));
        QCOMPARE(Child<QValueComboBox>(&dialog, "unit")->count(), 3);

        dialog.resize(574, 440);
        // Indexed by tab number, so the names must be in tab order and as many as the tabs. The
        // comparison of the titles above has already fixed both.
        const char* names[] = {"main", "wallet", "network", "window", "display"};
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            const QString path = QDir::current().absoluteFilePath(QString("optionsdialog-%1.png").arg(names[i]));
            // grab() renders the dialog without it being shown. The size check catches an empty or
            // collapsed page before it is saved.
            const QPixmap shot = dialog.grab();
            QVERIFY(shot.width() >= 500 && shot.height() >= 400);
            QVERIFY(shot.save(path));
            qInfo("rendered %s", qPrintable(path));
        }
    }

    void withoutWallet()
    {
        Fixture f;
        OptionsDialog dialog(nullptr, false);
        dialog.setModel(f.model.get());
        QTabWidget* tabs = Child<QTabWidget>(&dialog, "tabWidget");
        QCOMPARE(tabs->count(), 4);
        // The page is out of the tab bar but still part of the dialog: Child would abort if it
        // were gone. Its boxes can therefore still be set below, and OK stores them like the
        // visible ones.
        QCOMPARE(tabs->indexOf(Child<QWidget>(&dialog, "tabWallet")), -1);
        Child<QCheckBox>(&dialog, "coinControlFeatures")->setChecked(true);
        Child<QCheckBox>(&dialog, "spendZeroConfChange")->setChecked(false);
        QTest::mouseClick(Child<QPushButton>(&dialog, "okButton"), Qt::LeftButton);
        QVERIFY(f.model->getCoinControlFeatures());
        QCOMPARE(QSettings().value("bSpendZeroConfChange").toBool(), false);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void okWritesEveryRow()
    {
        Fixture f;
        OptionsDialog dialog(nullptr, true);
        dialog.setModel(f.model.get());
        // The signal has a third argument with a default value; this string form connects to the
        // two-argument version, which is emitted along with it.
        QSignalSpy changed(f.model.get(), SIGNAL(dataChanged(QModelIndex, QModelIndex)));
        QSignalSpy unit(f.model.get(), SIGNAL(displayUnitChanged(int)));
        // Nothing was edited, so what follows shows that OK writes all rows and not just changed
        // ones.
        QTest::mouseClick(Child<QPushButton>(&dialog, "okButton"), Qt::LeftButton);
        QSet<int> rows;
        for (const QList<QVariant>& args : changed) rows.insert(args.at(0).value<QModelIndex>().row());
        // 19 signals over 19 different rows mean that each row is written exactly once. With one
        // row written twice and another missed, the first count would still hold and the second
        // would be 18.
        QCOMPARE(changed.size(), 19);
        QCOMPARE(rows.size(), 19);
        QCOMPARE(unit.size(), 1);
        QCOMPARE(f.nMapPort, 1);
        // Writing back an unchanged value must not ask for a restart.
        QVERIFY(!f.model->isRestartRequired());
        // The address and port are two fields in the dialog but are stored as one string.
        QCOMPARE(QSettings().value("addrProxy").toString(), QString("127.0.0.1:9050"));
    }

    void cancelWritesNothing()
    {
        Fixture f;
        OptionsDialog dialog(nullptr, true);
        dialog.setModel(f.model.get());
        QSignalSpy changed(f.model.get(), SIGNAL(dataChanged(QModelIndex, QModelIndex)));
        // Differs from the default of 1000, so a value that slipped through would be seen in the
        // store.
        Child<QSpinBox>(&dialog, "databaseCache")->setValue(2000);
        QTest::mouseClick(Child<QPushButton>(&dialog, "cancelButton"), Qt::LeftButton);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(QSettings().value("nDatabaseCache").toLongLong(), qint64(1000));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Qt Test pairs this with proxyValidator by its name and runs that slot once for each row.
    void proxyValidator_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QValidator::State>("state");
        QTest::newRow("IPv4") << "127.0.0.1" << QValidator::Acceptable;
        QTest::newRow("IPv6") << "::1" << QValidator::Acceptable;
        QTest::newRow("with port") << "127.0.0.1:9050" << QValidator::Acceptable;
        QTest::newRow("IPv6 with port") << "[::1]:9050" << QValidator::Acceptable;
        // Names are refused even when they could be resolved on this machine; only numeric
        // addresses pass.
        QTest::newRow("host name") << "localhost" << QValidator::Invalid;
        QTest::newRow("domain") << "proxy.example.com" << QValidator::Invalid;
        QTest::newRow("word") << "foo" << QValidator::Invalid;
        // Empty input is refused by the validator itself. The line edit is more lenient and shows
        // an empty field unmarked, as validatedLineEdit checks.
        QTest::newRow("empty") << "" << QValidator::Invalid;
    }

    void proxyValidator()
    {
        QFETCH(QString, input);
        QFETCH(QValidator::State, state);
        SetResolverFunction(CountingResolver);
        // The counter is shared by all rows, so it starts again at zero for each.
        g_nLookups = 0;
        ProxyAddressValidator v(nullptr);
        int pos = 0;
        QCOMPARE(v.validate(input, pos), state);
        // The verdict has to come without a possible query to a name server, which could block the
        // window while an address is being typed.
        QCOMPARE(g_nLookups, 0);
        SetResolverFunction(nullptr);
    }

    void proxyFields()
    {
        Fixture f;
        OptionsDialog dialog(nullptr, true);
        dialog.setModel(f.model.get());
        QPushButton* ok = Child<QPushButton>(&dialog, "okButton");
        QLabel* status = Child<QLabel>(&dialog, "statusLabel");
        QValidatedLineEdit* ip = Child<QValidatedLineEdit>(&dialog, "proxyIp");
        QValidatedLineEdit* ipTor = Child<QValidatedLineEdit>(&dialog, "proxyIpTor");
        QLineEdit* port = Child<QLineEdit>(&dialog, "proxyPort");
        const QString invalid("The supplied proxy address is invalid.");

        // Checked even while the proxy is off.
        ip->setText("foo");
        // Changing the text only clears an old mark, so the check is called explicitly to get a
        // verdict on the new address.
        Check(ip);
        QVERIFY(!ok->isEnabled());
        QCOMPARE(status->text(), invalid);
        ip->setText("127.0.0.1");
        Check(ip);
        QVERIFY(ok->isEnabled());
        QCOMPARE(status->text(), QString());

        ipTor->setText("foo");
        Check(ipTor);
        QVERIFY(!ok->isEnabled());
        // An invalid Tor address blocks OK as well, but puts no message in the status label.
        QCOMPARE(status->text(), QString());
        ipTor->setText("::1");
        Check(ipTor);
        QVERIFY(ok->isEnabled());

        // A port of 0 or none counts only while its proxy is on.
        port->setText("0");
        QVERIFY(ok->isEnabled());
        // Switching the proxy on has to judge the port again: the 0 was already there and was
        // ignored until now, and no text changes at this moment.
        Child<QCheckBox>(&dialog, "connectSocks")->setChecked(true);
        QVERIFY(ip->isEnabled() && port->isEnabled());
        QVERIFY(!ok->isEnabled());
        QCOMPARE(status->text(), invalid);
        port->setText("");
        QVERIFY(!ok->isEnabled());
        port->setText("9050");
        QVERIFY(ok->isEnabled());
        Child<QLineEdit>(&dialog, "proxyPortTor")->setText("0");
        QVERIFY(ok->isEnabled());
        // The Tor port follows the same rule with its own switch, so the valid main proxy does not
        // keep OK enabled.
        Child<QCheckBox>(&dialog, "connectSocksTor")->setChecked(true);
        QVERIFY(!ok->isEnabled());
    }

    void reachBoxes()
    {
        QVERIFY(SetProxy(NET_IPV4, proxyType(LookupNumeric("127.0.0.1", 9050))));
        QVERIFY(SetProxy(NET_TOR, proxyType(LookupNumeric("127.0.0.1", 9050))));
        Fixture f;
        OptionsDialog dialog(nullptr, true);
        dialog.setModel(f.model.get());
        // A box is ticked when its network's active proxy equals the address and port in the
        // fields.
        QVERIFY(Child<QCheckBox>(&dialog, "proxyReachIPv4")->isChecked());
        QVERIFY(!Child<QCheckBox>(&dialog, "proxyReachIPv6")->isChecked());
        QVERIFY(Child<QCheckBox>(&dialog, "proxyReachTor")->isChecked());
        // 9051 no longer matches the active proxy on 9050, so the tick has to go after the update.
        Child<QLineEdit>(&dialog, "proxyPort")->setText("9051");
        QMetaObject::invokeMethod(&dialog, "updateDefaultProxyNets");
        QVERIFY(!Child<QCheckBox>(&dialog, "proxyReachIPv4")->isChecked());
    }

    void trayRule()
    {
        Fixture f;
        OptionsDialog dialog(nullptr, true);
        dialog.setModel(f.model.get());
        QCheckBox* hide = Child<QCheckBox>(&dialog, "hideTrayIcon");
        QCheckBox* minimize = Child<QCheckBox>(&dialog, "minimizeToTray");
        minimize->setChecked(true);
        hide->setChecked(true);
        // Without a tray icon there is nothing to minimize to, so hiding it clears the other box
        // and locks it.
        QVERIFY(!minimize->isChecked() && !minimize->isEnabled());
        hide->setChecked(false);
        // Showing the icon again unlocks the box but does not bring the tick back.
        QVERIFY(!minimize->isChecked() && minimize->isEnabled());
        // Ticked once more so that hiding has something to clear, and OK must then store the
        // cleared state.
        minimize->setChecked(true);
        hide->setChecked(true);
        QTest::mouseClick(Child<QPushButton>(&dialog, "okButton"), Qt::LeftButton);
        QCOMPARE(QSettings().value("fMinimizeToTray").toBool(), false);
        QCOMPARE(QSettings().value("fHideTrayIcon").toBool(), true);
    }

    void restartWarning()
    {
        Fixture f;
        OptionsDialog dialog(nullptr, true);
        dialog.setModel(f.model.get());
        QLabel* status = Child<QLabel>(&dialog, "statusLabel");
        // Port mapping needs no restart, so this click leaves the status empty.
        Child<QCheckBox>(&dialog, "mapPortUpnp")->click();
        QCOMPARE(status->text(), QString());
        // The warning appears when the value changes, before anything is stored.
        Child<QSpinBox>(&dialog, "databaseCache")->setValue(2000);
        QCOMPARE(status->text(), QString("This change would require a client restart."));
        QCOMPARE(status->styleSheet(), QString("QLabel { color: red; }"));
        // Called directly instead of waiting for the dialog to do it. The text goes away because
        // no stored change needs a restart yet.
        QMetaObject::invokeMethod(&dialog, "clearStatusLabel");
        QCOMPARE(status->text(), QString());
        // With the flag set, the same call puts up the lasting message instead of an empty label.
        f.model->setRestartRequired(true);
        QMetaObject::invokeMethod(&dialog, "clearStatusLabel");
        QCOMPARE(status->text(), QString("Client restart required to activate changes."));

        // A dialog opened later in the run shows it at once.
        OptionsDialog later(nullptr, true);
        // The flag is kept in the model, so a dialog built later knows of it although it saw none
        // of the changes.
        later.setModel(f.model.get());
        QCOMPARE(Child<QLabel>(&later, "statusLabel")->text(), QString("Client restart required to activate changes."));
    }

    void resetAsks()
    {
        Fixture f;
        // Written after the fixture has emptied the store; its presence shows later whether the
        // reset took place.
        QSettings().setValue("language", "de");
        OptionsDialog dialog(nullptr, true);
        dialog.setModel(f.model.get());
        QString title, text;
        // The starting values differ from the expected ones, so the comparisons fail if the box
        // never appears.
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Has to be called before the click, because the box blocks inside mouseClick until it is
        // answered. The timer fires in the box's own event loop, records what it shows and presses
        // the button. The button is captured by value, since the parameter is gone when the timer
        // fires; the other variables live in the test and are captured by reference.
        auto answer = [&](QMessageBox::StandardButton button) {
            QTimer::singleShot(0, [&, button] {
                QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                title = box->windowTitle();
                text = box->text();
                defaultButton = box->standardButton(box->defaultButton());
                icon = box->icon();
                box->button(button)->click();
            });
        };
        answer(QMessageBox::Cancel);
        QTest::mouseClick(Child<QPushButton>(&dialog, "resetButton"), Qt::LeftButton);
        QCOMPARE(title, QString("Confirm Options Reset"));
        QCOMPARE(text, QString("Client restart required to activate changes.<br><br>Client will be shut down. Do you want to proceed?"));
        // Cancel is the default, so pressing Return in haste resets nothing.
        QCOMPARE(defaultButton, QMessageBox::Cancel);
        QCOMPARE(icon, QMessageBox::Information);
        QCOMPARE(QSettings().value("language").toString(), QString("de"));

        answer(QMessageBox::Yes);
        QTest::mouseClick(Child<QPushButton>(&dialog, "resetButton"), Qt::LeftButton);
        QVERIFY(!QSettings().contains("language"));
        // The reset empties the store but leaves this mark behind in it.
        QCOMPARE(QSettings().value("fReset").toBool(), true);
    }

    void validatedLineEdit()
    {
        QWidget parent;
        // Declared after its parent, so it is destroyed first and leaves the parent's children.
        // The other way round the parent would delete an object on the stack.
        QValidatedLineEdit edit(&parent);
        ProxyAddressValidator check(nullptr);
        edit.setCheckValidator(&check);
        const QString red("background:#FF8080");

        // Empty: shown valid, but isValid asks the check validator.
        Check(&edit);
        QCOMPARE(edit.styleSheet(), QString());
        QVERIFY(edit.isValid());
        // isValid is true when either the last verdict or the check validator says so. Here the
        // verdict is false and the validator refuses empty text, so both say no.
        edit.setValid(false);
        QVERIFY(!edit.isValid());
        edit.setText("127.0.0.1");
        // The verdict is set to false again after the new text; isValid still answers true,
        // because the validator accepts 127.0.0.1.
        edit.setValid(false);
        QVERIFY(edit.isValid());

        edit.setText("foo");
        QSignalSpy verdicts(&edit, SIGNAL(validationDidChange(QValidatedLineEdit*)));
        Check(&edit);
        QCOMPARE(edit.styleSheet(), red);
        QCOMPARE(verdicts.size(), 1);
        // Any edit removes the red at once, although "fo" is no more valid than "foo"; the field
        // is judged again at the next check.
        edit.setText("fo");
        QCOMPARE(edit.styleSheet(), QString());

        Check(&edit);
        // A disabled field shows no mark. Enabling it runs the check anew, so the red returns
        // without a further call.
        edit.setEnabled(false);
        QCOMPARE(edit.styleSheet(), QString());
        QVERIFY(!edit.isEnabled());
        edit.setEnabled(true);
        QCOMPARE(edit.styleSheet(), red);

        // The same verdict twice sets the style sheet once.
        edit.setValid(true);
        // A class inside a function cannot have Q_OBJECT, but overriding eventFilter does not need
        // it. Returning false lets each event go on to the line edit.
        struct StyleCounter : QObject {
            int n = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::StyleChange) ++n;
                return false;
            }
        } counter;
        edit.installEventFilter(&counter);
        edit.setValid(false);
        // One style sheet change may send more than one event, so the number is noted and only has
        // to stay the same.
        const int once = counter.n;
        QVERIFY(once > 0);
        edit.setValid(false);
        QCOMPARE(counter.n, once);

        // clear() removes the mark along with the text.
        edit.clear();
        QCOMPARE(edit.styleSheet(), QString());
        QCOMPARE(edit.text(), QString());
    }

    void valueComboBox()
    {
        QValueComboBox box;
        box.addItem("one", 1);
        box.addItem("two", 2);
        // The same value under two entries, then two strings that differ only in case: these are
        // the lookups where a careless search picks the wrong entry.
        box.addItem("two again", 2);
        box.addItem("de", "de");
        box.addItem("DE", "DE");
        QSignalSpy spy(&box, SIGNAL(valueChanged()));
        // Of the two entries with the value 2 the first one wins, so the index is 1 and not 2.
        box.setValue(2);
        QCOMPARE(box.currentIndex(), 1);
        QCOMPARE(spy.size(), 1);
        // The selection does not move, so no signal is sent.
        box.setValue(2);
        QCOMPARE(spy.size(), 1);
        // The search respects case; otherwise it would stop at "de", index 3.
        box.setValue("DE");
        QCOMPARE(box.currentIndex(), 4);
        QVERIFY(box.setProperty("value", "de"));
        QCOMPARE(box.currentIndex(), 3);
        QCOMPARE(box.property("value"), QVariant("de"));
        // A value that no entry has clears the selection, and the value read back is then an
        // invalid QVariant.
        box.setValue(9);
        QCOMPARE(box.currentIndex(), -1);
        QVERIFY(!box.value().isValid());
        // The signals so far came from 2, "DE", "de" and 9; the repeated 2 added none.
        QCOMPARE(spy.size(), 4);
        box.setCurrentIndex(0);
        QCOMPARE(spy.size(), 5);
        // The role decides which data of the current entry is its value: with the display role,
        // entry 0 gives its text "one" instead of the number 1.
        box.setRole(Qt::DisplayRole);
        QCOMPARE(box.value(), QVariant("one"));
    }
};

TAVRIN_QTEST_MAIN(DialogTests)
#include "dialog_tests.moc"
