// The settings model over the settings store (read back with python3's
// configparser) and the start-on-login entry.
#include "qttest.h"

#include "base/args.h"
#include "net/netbase.h"
#include "qt/guiutil.h"
#include "qt/intro.h"
#include "qt/optionsmodel.h"
#include "types/chainparamsbase.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSettings>

#include <vector>

namespace {

// Puts a program name first because ParseParameters() starts reading at argv[1]. The tests count
// on a new call replacing the arguments of the call before, so SetArgs({}) means a bare command
// line.
void SetArgs(const std::vector<std::string>& args)
{
    // The pointers borrow the text of args, so they are good only while args lives, which covers
    // the call below.
    std::vector<const char*> argv{"tavrin-qt"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    ParseParameters(int(argv.size()), argv.data());
}

/** An empty store, or one holding the given keys. */
void SetStore(const QVariantMap& values)
{
    // clear() comes first so that no key of an earlier test survives, and sync() last so that the
    // file on disk, which ReadStore() hands to another process, holds the new state.
    QSettings settings;
    settings.clear();
    for (auto it = values.begin(); it != values.end(); ++it) settings.setValue(it.key(), it.value());
    settings.sync();
}

// QSettings builds this path from the organisation and application names. The text here must match
// the names the test program sets, or ReadStore() would find no file and return an empty object.
QString StoreFile()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/TAVRIN/TAVRIN-Qt-testnet.conf";
}

/** The store's keys and texts as python3's configparser reads the file. */
bool ReadStore(QJsonObject* out)
{
    // QSettings objects on the same store share their data within a process, so syncing a
    // temporary one also writes out what the model has set through its own.
    QSettings().sync();
    QByteArray json;
    // interpolation=None keeps a percent sign as plain text, and optionxform = str keeps the case
    // of the keys, which configparser would otherwise lower. QSettings files keys without a group
    // under General. Each value arrives as text, so a stored false is compared as "false" and 1000
    // as "1000".
    if (!test::RunPython("import configparser, json, sys\n"
                         "p = configparser.ConfigParser(interpolation=None)\n"
                         "p.optionxform = str\n"
                         "p.read(sys.stdin.readline().rstrip('\\n'), encoding='utf-8')\n"
                         "print(json.dumps(dict(p['General']) if p.has_section('General') else {}))\n",
                         StoreFile().toUtf8() + "\n", &json))
        return false;
    *out = QJsonDocument::fromJson(json).object();
    return true;
}

// Reads the variable at each call, so a test that changes XDG_CONFIG_HOME must put it back before
// this is used again.
QString AutostartDir()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/autostart";
}

} // namespace

// Qt Test runs each private slot as a test, except init(), which it calls before each one, and the
// _data slots, which fill the table for the test of the same name.
class OptionsTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and before each row of a table, so a test may leave arguments, stored
    // keys or a login entry behind. Other process-wide state, such as the node's proxy or the
    // environment, is not reset here.
    void init()
    {
        SetArgs({});
        SetStore({});
        QDir(AutostartDir()).removeRecursively();
    }

    void firstStartWritesDefaults()
    {
        // The second argument is the reset flag. With false, the constructor loads the store as it
        // is and writes a default for each key it finds missing.
        OptionsModel model(nullptr, false);
        QJsonObject store;
        QVERIFY(ReadStore(&store));
        // The whole object is compared, so a key too many fails as well as a missing one. A new
        // setting with a stored default has to be added here.
        const QJsonObject expected{
            {"fHideTrayIcon", "false"}, {"fMinimizeToTray", "false"}, {"fMinimizeOnClose", "false"},
            {"nDisplayUnit", "0"}, {"strThirdPartyTxUrls", ""}, {"fCoinControlFeatures", "false"},
            {"nDatabaseCache", "1000"}, {"nThreadsScriptVerif", "0"}, {"strDataDir", Intro::getDefaultDataDirectory()},
            {"bSpendZeroConfChange", "true"}, {"fUseUPnP", "false"}, {"fListen", "true"}, {"fUseProxy", "false"},
            {"addrProxy", "127.0.0.1:9050"}, {"fUseSeparateProxyTor", "false"},
            {"addrSeparateProxyTor", "127.0.0.1:9050"}, {"language", ""}, {"nSettingsVersion", "160604"},
            {"fRestartRequired", "false"}};
        QCOMPARE(store, expected);
        QVERIFY(Intro::getDefaultDataDirectory().startsWith(test::Home()));

        // The fallback "x" is no value the model would pass on, so getting it back would mean the
        // argument was never set. Booleans reach the node as "1" and "0", not as the store's
        // "true" and "false".
        QCOMPARE(GetArg("-dbcache", "x"), std::string("1000"));
        QCOMPARE(GetArg("-par", "x"), std::string("0"));
        QCOMPARE(GetArg("-spendzeroconfchange", "x"), std::string("1"));
        QCOMPARE(GetArg("-upnp", "x"), std::string("0"));
        QCOMPARE(GetArg("-listen", "x"), std::string("1"));
        // An empty language still sets -lang. The proxy arguments stay unset although both
        // addresses have defaults, since fUseProxy and fUseSeparateProxyTor are false in this
        // store.
        QVERIFY(IsArgSet("-lang"));
        QCOMPARE(GetArg("-lang", "x"), std::string(""));
        QVERIFY(!IsArgSet("-proxy"));
        QVERIFY(!IsArgSet("-onion"));
        QCOMPARE(model.getOverriddenByCommandLine(), QString());
        QVERIFY(!model.isRestartRequired());
    }

    void commandLineWins()
    {
        SetStore({{"nDatabaseCache", 500}, {"fUseProxy", false}, {"fUseSeparateProxyTor", true},
                  {"addrSeparateProxyTor", "[::1]:9150"}});
        SetArgs({"-dbcache=300", "-proxy=127.0.0.1:9999", "-listen=0"});
        // The model must be built after SetArgs(), because its constructor decides for each
        // setting whether the command line has already given it.
        OptionsModel model(nullptr, false);
        // The text follows the model's own order, not that of the command line, and each part ends
        // with a space, the last one too. Options that were not given do not appear.
        QCOMPARE(model.getOverriddenByCommandLine(), QString("-dbcache=300 -listen=0 -proxy=127.0.0.1:9999 "));
        QCOMPARE(GetArg("-dbcache", ""), std::string("300"));
        QCOMPARE(GetArg("-onion", ""), std::string("[::1]:9150"));
        QCOMPARE(QSettings().value("nDatabaseCache").toLongLong(), qint64(500));

        // "-proxy" takes the bracketed form the store keeps.
        int port = 0;
        std::string host;
        // The split takes the brackets off, giving ::1 and 9150. Starting port at 0 makes sure the
        // 9150 comes from the text.
        SplitHostPort(GetArg("-onion", ""), port, host);
        QCOMPARE(host, std::string("::1"));
        QCOMPARE(port, 9150);
    }

    void migration_data()
    {
        // A QVariant rather than an int, so that an invalid value can stand for a store without a
        // version.
        QTest::addColumn<QVariant>("version");
        QTest::addColumn<qint64>("cache");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("0.12 with 100") << QVariant(120000) << qint64(100) << qint64(1000);
        QTest::newRow("0.12 with 500") << QVariant(120000) << qint64(500) << qint64(500);
        QTest::newRow("0.13 with 100") << QVariant(130000) << qint64(100) << qint64(100);
        QTest::newRow("no version with 100") << QVariant() << qint64(100) << qint64(1000);
        QTest::newRow("current with 100") << QVariant(160604) << qint64(100) << qint64(100);
    }

    // A cache of 100 counts as an old default when the version is 120000 or missing, and becomes
    // 1000. A value of 500 is taken as the user's choice and kept, and from version 130000 on 100
    // is kept too. The stored version ends as 160604 in each case, and -dbcache gets the value
    // after migration, not before.
    void migration()
    {
        QFETCH(QVariant, version);
        QFETCH(qint64, cache);
        QFETCH(qint64, expected);
        QVariantMap store{{"nDatabaseCache", cache}};
        // Leaves the key out altogether instead of storing an invalid value under it.
        if (version.isValid()) store["nSettingsVersion"] = version;
        SetStore(store);
        OptionsModel model(nullptr, false);
        QSettings settings;
        QCOMPARE(settings.value("nDatabaseCache").toLongLong(), expected);
        QCOMPARE(settings.value("nSettingsVersion").toInt(), 160604);
        QCOMPARE(GetArg("-dbcache", ""), std::to_string(expected));
    }

    // The rule that a hidden tray icon rules out minimizing to the tray is applied on loading:
    // both flags are stored as true, yet the second reads false. setData() does not apply it, so a
    // later write of true is taken and stored even though the icon is still hidden.
    void trayRule()
    {
        SetStore({{"fHideTrayIcon", true}, {"fMinimizeToTray", true}});
        OptionsModel model(nullptr, false);
        QVERIFY(model.getHideTrayIcon());
        QVERIFY(!model.getMinimizeToTray());
        QVERIFY(model.setData(model.index(OptionsModel::MinimizeToTray), true));
        QVERIFY(model.getMinimizeToTray());
        QCOMPARE(QSettings().value("fMinimizeToTray").toBool(), true);
    }

    // One long sequence on a single model. The restart flag and the signal counts carry over from
    // step to step, so a step added or moved changes what the later checks must expect.
    void rows()
    {
        OptionsModel model(nullptr, false);
        std::vector<bool> mapped;
        // Records each call in place of a real port mapping, so the test sees both that the hook
        // ran and with which value.
        model.fnMapPort = [&](bool f) { mapped.push_back(f); };
        // The spies must exist before the first write, as the totals checked further down count
        // from here.
        QSignalSpy changed(&model, SIGNAL(dataChanged(QModelIndex, QModelIndex)));
        QSignalSpy unit(&model, SIGNAL(displayUnitChanged(int)));
        QSignalSpy coin(&model, SIGNAL(coinControlFeaturesChanged(bool)));
        QSignalSpy tray(&model, SIGNAL(hideTrayIconChanged(bool)));
        QSettings settings;
        auto row = [&](int r) { return model.index(r); };

        QCOMPARE(model.rowCount(), 19);
        // The parent index is ignored: asking for the children of row 4 gives the same 19.
        QCOMPARE(model.rowCount(row(4)), 19);
        for (int r = 0; r < 19; ++r) {
            // Values are given for the edit role alone. Rows 0 to 18 must each have one, while row
            // 19, just past the end, gives an invalid value.
            QVERIFY(!model.data(row(r), Qt::DisplayRole).isValid());
            QVERIFY(model.data(row(r), Qt::EditRole).isValid());
        }
        QVERIFY(!model.data(model.index(19), Qt::EditRole).isValid());
        QCOMPARE(model.data(row(OptionsModel::ProxyHost), Qt::EditRole).toString(), QString("127.0.0.1"));
        QCOMPARE(model.data(row(OptionsModel::ProxyPort), Qt::EditRole).toString(), QString("9050"));
        QCOMPARE(model.data(row(OptionsModel::DatabaseCache), Qt::EditRole).toLongLong(), qint64(1000));

        // UPnP: applied at once, never a restart.
        QVERIFY(model.setData(row(OptionsModel::UseUPnP), true));
        QCOMPARE(mapped, std::vector<bool>{true});
        QVERIFY(!model.isRestartRequired());
        QCOMPARE(settings.value("fUseUPnP").toBool(), true);

        // "1000" in the store equals 1000.
        QVERIFY(model.setData(row(OptionsModel::DatabaseCache), 1000));
        QVERIFY(!model.isRestartRequired());

        // A port written unchanged stores nothing (a write would add brackets).
        settings.setValue("addrProxy", "::1:9050");
        QVERIFY(model.setData(row(OptionsModel::ProxyPort), "9050"));
        QCOMPARE(settings.value("addrProxy").toString(), QString("::1:9050"));
        QVERIFY(!model.isRestartRequired());
        // Three writes so far, three signals: the row is announced even when the value was equal
        // and the store was left alone.
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.last().at(0).value<QModelIndex>().row(), int(OptionsModel::ProxyPort));

        // An IPv6 host round-trips through the store.
        QVERIFY(model.setData(row(OptionsModel::ProxyPort), "9150"));
        QCOMPARE(settings.value("addrProxy").toString(), QString("[::1]:9150"));
        QVERIFY(model.isRestartRequired());
        QCOMPARE(model.data(row(OptionsModel::ProxyHost), Qt::EditRole).toString(), QString("::1"));
        QCOMPARE(model.data(row(OptionsModel::ProxyPort), Qt::EditRole).toString(), QString("9150"));

        // A damaged stored address reads as the default and is written whole.
        settings.setValue("addrSeparateProxyTor", "garbage");
        QCOMPARE(model.data(row(OptionsModel::TorProxyHost), Qt::EditRole).toString(), QString("127.0.0.1"));
        QCOMPARE(model.data(row(OptionsModel::TorProxyPort), Qt::EditRole).toString(), QString("9050"));
        QVERIFY(model.setData(row(OptionsModel::TorProxyHost), "10.0.0.1"));
        QCOMPARE(settings.value("addrSeparateProxyTor").toString(), QString("10.0.0.1:9050"));
        // Also when the value written is the one the damaged text reads as.
        settings.setValue("addrSeparateProxyTor", "garbage");
        // Here 9050 equals the port already read, which for a well-formed address would mean no
        // write, as with addrProxy above. Text that cannot be parsed must be replaced all the
        // same.
        QVERIFY(model.setData(row(OptionsModel::TorProxyPort), "9050"));
        QCOMPARE(settings.value("addrSeparateProxyTor").toString(), QString("127.0.0.1:9050"));

        // The flag stays set once a change has raised it, so it is cleared to watch the next
        // writes. Writing false over the default false is no change; writing true is one and needs
        // a restart.
        model.setRestartRequired(false);
        QVERIFY(model.setData(row(OptionsModel::UseProxy), false));
        QVERIFY(!model.isRestartRequired());
        QVERIFY(model.setData(row(OptionsModel::UseProxy), true));
        QVERIFY(model.isRestartRequired());

        QVERIFY(model.setData(row(OptionsModel::DisplayUnit), 2));
        QCOMPARE(unit.size(), 1);
        QCOMPARE(unit.at(0).at(0).toInt(), 2);
        // An invalid value is ignored, so the unit stays at 2.
        model.setDisplayUnit(QVariant());
        QCOMPARE(model.getDisplayUnit(), 2);
        QVERIFY(model.setData(row(OptionsModel::CoinControlFeatures), true));
        QCOMPARE(coin.size(), 1);
        QVERIFY(model.setData(row(OptionsModel::HideTrayIcon), true));
        QCOMPARE(tray.size(), 1);

        // The display role writes nothing but still announces the row.
        const int before = changed.size();
        QVERIFY(model.setData(row(OptionsModel::Language), "de", Qt::DisplayRole));
        QCOMPARE(settings.value("language").toString(), QString());
        QCOMPARE(changed.size(), before + 1);

        // Row 0 is the start-on-login entry.
        QVERIFY(model.setData(row(OptionsModel::StartOnLogin), true));
        QCOMPARE(model.data(row(OptionsModel::StartOnLogin), Qt::EditRole).toBool(), true);
    }

    void proxyTexts_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::newRow("IPv4") << "127.0.0.1:9050" << "127.0.0.1" << "9050";
        QTest::newRow("IPv6 in brackets") << "[::1]:9050" << "::1" << "9050";
        QTest::newRow("IPv6 bare") << "::1:9050" << "::1" << "9050";
        QTest::newRow("brackets without colon kept") << "[a]:1" << "[a]" << "1";
        QTest::newRow("no colon") << "garbage" << "127.0.0.1" << "9050";
        QTest::newRow("no host") << ":9050" << "127.0.0.1" << "9050";
        QTest::newRow("no port") << "host:" << "127.0.0.1" << "9050";
        QTest::newRow("empty") << "" << "127.0.0.1" << "9050";
    }

    void proxyTexts()
    {
        QFETCH(QString, stored);
        QFETCH(QString, ip);
        QFETCH(QString, port);
        const ProxySetting s = GetProxySetting(stored);
        QCOMPARE(s.ip, ip);
        QCOMPARE(s.port, port);
        // Joining the two parts and reading them again must give the same pair, also for ::1,
        // which needs its brackets, and for [a], which must not lose them.
        const ProxySetting again = GetProxySetting(ProxySettingText(s.ip, s.port));
        QCOMPARE(again.ip, ip);
        QCOMPARE(again.port, port);
    }

    // The answer comes from the proxy set in the node, not from the stored settings. The first
    // check needs a process in which nothing has called SetProxy() yet, since init() does not undo
    // that call.
    void proxySettingsOfTheNode()
    {
        OptionsModel model(nullptr, false);
        QNetworkProxy proxy;
        QVERIFY(!model.getProxySettings(proxy));
        // A newly made QNetworkProxy has the type DefaultProxy, so NoProxy shows that the call set
        // the type even though it returned false.
        QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
        QVERIFY(SetProxy(NET_IPV4, proxyType(LookupNumeric("127.0.0.1", 9050))));
        QVERIFY(model.getProxySettings(proxy));
        QCOMPARE(proxy.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(proxy.hostName(), QString("127.0.0.1"));
        QCOMPARE(proxy.port(), quint16(9050));
    }

    void resetKeepsDataDir()
    {
        SetArgs({"-regtest"});
        SetStore({{"strDataDir", "/somewhere/else"}, {"nDatabaseCache", 700}, {"language", "de"}});
        QVERIFY(GUIUtil::SetStartOnSystemStartup(true));
        OptionsModel model(nullptr, false);
        // Reset() empties the store except for the data directory, leaves fReset as a mark and
        // removes the login entry. It writes no defaults, which is why exactly two keys remain;
        // those come when a model is next constructed.
        model.Reset();
        QJsonObject store;
        QVERIFY(ReadStore(&store));
        QCOMPARE(store, (QJsonObject{{"strDataDir", "/somewhere/else"}, {"fReset", "true"}}));
        QVERIFY(!GUIUtil::GetStartOnSystemStartup());

        // The reset flag of the constructor does the same before loading.
        SetStore({{"nDatabaseCache", 700}});
        OptionsModel fresh(nullptr, true);
        QCOMPARE(QSettings().value("nDatabaseCache").toLongLong(), qint64(1000));
        QCOMPARE(QSettings().value("fReset").toBool(), true);
    }

    void startOnLoginEntry()
    {
        SetArgs({"-regtest"});
        const QString path = AutostartDir() + "/TAVRIN (regtest).desktop";
        QCOMPARE(GUIUtil::StartupShortcutPath(), path);
        QVERIFY(!GUIUtil::GetStartOnSystemStartup());
        QVERIFY(GUIUtil::SetStartOnSystemStartup(true));
        // Switching on a second time must succeed over the existing entry. The listing below,
        // which includes hidden names, shows that no second or temporary file stays behind.
        QVERIFY(GUIUtil::SetStartOnSystemStartup(true));
        QCOMPARE(QDir(AutostartDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"TAVRIN (regtest).desktop"});
        QVERIFY(GUIUtil::GetStartOnSystemStartup());
        // The mask leaves just the two read bits of group and others, and both must be off.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

        QByteArray json;
        // shlex.split undoes the quoting of the Exec line and yields the argument list. The keys
        // are listed in file order, so the check on them below also fixes the order in which they
        // are written.
        QVERIFY(test::RunPython("import configparser, json, shlex, sys\n"
                                "p = configparser.ConfigParser(interpolation=None)\n"
                                "p.optionxform = str\n"
                                "p.read(sys.stdin.readline().rstrip('\\n'), encoding='utf-8')\n"
                                "e = p['Desktop Entry']\n"
                                "print(json.dumps({'keys': list(e.keys()), 'exec': shlex.split(e['Exec']),\n"
                                "                  'name': e['Name'], 'path': e['Path'], 'type': e['Type'],\n"
                                "                  'terminal': e['Terminal']}))\n",
                                path.toUtf8() + "\n", &json));
        const QJsonObject entry = QJsonDocument::fromJson(json).object();
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        // The test program itself has to lie at a path with a space. Without one, the Exec check
        // below would pass even if the path were not quoted.
        QVERIFY2(program.contains(' '), qPrintable(program));
        QCOMPARE(entry["exec"].toVariant().toStringList(), (QStringList{program, "-min", "-testnet=0", "-regtest=1"}));
        QCOMPARE(entry["name"].toString(), QString("TAVRIN (regtest)"));
        QCOMPARE(entry["path"].toString(), QFileInfo(program).absolutePath());
        QCOMPARE(entry["type"].toString(), QString("Application"));
        QCOMPARE(entry["terminal"].toString(), QString("false"));
        QCOMPARE(entry["keys"].toVariant().toStringList(), (QStringList{"Type", "Name", "Exec", "Path", "Terminal"}));

        QVERIFY(GUIUtil::SetStartOnSystemStartup(false));
        QVERIFY(!QFileInfo::exists(path));
        // Switching off when there is no entry counts as success.
        QVERIFY(GUIUtil::SetStartOnSystemStartup(false));
    }

    // The main network has no suffix. The name differs for each network, so their login entries
    // can exist side by side.
    void entryNames()
    {
        SetArgs({});
        QCOMPARE(QFileInfo(GUIUtil::StartupShortcutPath()).fileName(), QString("TAVRIN.desktop"));
        SetArgs({"-testnet"});
        QCOMPARE(QFileInfo(GUIUtil::StartupShortcutPath()).fileName(), QString("TAVRIN (testnet).desktop"));
    }

    void directoryAtTheEntry()
    {
        SetArgs({"-regtest"});
        const QString path = GUIUtil::StartupShortcutPath();
        QVERIFY(QDir().mkpath(path));
        // Whatever exists at the path counts as switched on, even a directory.
        QVERIFY(GUIUtil::GetStartOnSystemStartup());
        // An empty directory is replaced; a non-empty one cannot be.
        QVERIFY(GUIUtil::SetStartOnSystemStartup(true));
        QVERIFY(QFileInfo(path).isFile());
        // The file just written has to go first, because mkpath() cannot make a directory where a
        // file stands.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + "/inside"));
        QVERIFY(!GUIUtil::SetStartOnSystemStartup(true));
        QVERIFY(!GUIUtil::SetStartOnSystemStartup(false));
        // Both failed calls must leave the contents of the directory as they were.
        QVERIFY(QFileInfo(path + "/inside").isDir());
    }

    // Without an absolute XDG_CONFIG_HOME or a usable HOME there is no place for the entry: the
    // path is empty, and switching on and off both fail. The loops cover an empty and a relative
    // XDG_CONFIG_HOME, each with HOME unset and with HOME empty, which getenv() reports
    // differently.
    void noAutostartFolder()
    {
        SetArgs({"-regtest"});
        const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
        const QString cwd = QDir::currentPath();
        QTemporaryDir work;
        // Should a relative path be used after all, its files would land in this empty directory,
        // where the listing below would find them.
        QDir::setCurrent(work.path());
        for (const QByteArray& relative : {QByteArray(), QByteArray("relative/config")}) {
            for (bool fHomeEmpty : {false, true}) {
                qputenv("XDG_CONFIG_HOME", relative);
                if (fHomeEmpty) {
                    qputenv("HOME", "");
                } else {
                    qunsetenv("HOME");
                }
                QCOMPARE(GUIUtil::StartupShortcutPath(), QString());
                QVERIFY(!GUIUtil::SetStartOnSystemStartup(true));
                QVERIFY(!GUIUtil::SetStartOnSystemStartup(false));
                QVERIFY(!GUIUtil::GetStartOnSystemStartup());
            }
        }
        // The environment belongs to the whole process, and StoreFile() and AutostartDir() read it
        // for the tests that follow.
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", config);
        QDir::setCurrent(cwd);
        // Hidden is needed in the filter, as a stray .config would not be listed without it.
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        // A relative XDG_CONFIG_HOME falls back to HOME.
        qputenv("XDG_CONFIG_HOME", "relative");
        QCOMPARE(GUIUtil::StartupShortcutPath(), QString::fromLocal8Bit(home) + "/.config/autostart/TAVRIN (regtest).desktop");
        qputenv("XDG_CONFIG_HOME", config);
    }
};

// The class has Q_OBJECT in a .cpp file, so the generated .moc must be included after it;
// otherwise its meta-object code would be missing when linking.
TAVRIN_QTEST_MAIN(OptionsTests)
#include "options_tests.moc"
