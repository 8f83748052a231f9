/*
 * Loads the GUI's stored settings into member fields and soft defaults for the node, then serves
 * them row by row through data() and setData(). Rows with a cached field are read from it; the
 * others are read from the store on each call. Functions open their own QSettings object, and all
 * of these see the same store. Init has a fixed order: reset, then migration, then filling in
 * missing keys and handing values to the node. Writes that need a new start raise a flag kept in
 * the store, which the next Init clears.
 */
#include "qt/optionsmodel.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "net/net.h"
#include "net/netbase.h"
#include "qt/TAVRINunits.h"
#include "qt/guiutil.h"
#include "qt/intro.h"

#include <QNetworkProxy>
#include <QSettings>

namespace {

// The port is text like the host, because both are cut from and joined into one stored string.
const char* const DEFAULT_GUI_PROXY_HOST = "127.0.0.1";
const char* const DEFAULT_GUI_PROXY_PORT = "9050";
/** Default of the database cache in MB, written to the store at first start. */
const qint64 DEFAULT_GUI_DBCACHE = 1000;

/** Writes `value` under `key` unless the store already holds the key. */
void SetDefault(QSettings& settings, const QString& key, const QVariant& value)
{
    // Tests for the key, not the value, so a stored false, 0 or empty text counts as a choice and
    // stays.
    if (!settings.contains(key)) settings.setValue(key, value);
}

/** The store key of rows 13 and 15 to 18, which keep their value as given. */
QString PlainRowKey(int row)
{
    // Both callers pass only the rows listed here; any other row would give a null key. A new
    // plain row needs a case here as well as in data() and setData().
    switch (row) {
    case OptionsModel::Language: return "language";
    case OptionsModel::ThreadsScriptVerif: return "nThreadsScriptVerif";
    case OptionsModel::DatabaseCache: return "nDatabaseCache";
    case OptionsModel::SpendZeroConfChange: return "bSpendZeroConfChange";
    case OptionsModel::Listen: return "fListen";
    }
    return QString();
}

/** Whether the store holds a proxy text under `key` with a host and a port of its own. */
bool HasProxySetting(const QSettings& settings, const QString& key)
{
    const QString stored = settings.value(key).toString();
    const int nColon = stored.lastIndexOf(':');
    return nColon > 0 && nColon < stored.size() - 1;
}

} // namespace

ProxySetting GetProxySetting(const QString& stored)
{
    // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:9050"
    // splits at position 5 into "[::1]" and "9050".
    const int nColon = stored.lastIndexOf(':');
    QString ip = nColon < 0 ? QString() : stored.left(nColon);
    const QString port = nColon < 0 ? QString() : stored.mid(nColon + 1);
    // "[::1]" becomes "::1", while "[abc]" keeps its brackets because there is no colon inside.
    // The size test leaves "[]" alone.
    if (ip.size() > 2 && ip.startsWith('[') && ip.endsWith(']') && ip.mid(1, ip.size() - 2).contains(':')) {
        ip = ip.mid(1, ip.size() - 2);
    }
    if (ip.isEmpty() || port.isEmpty()) return {DEFAULT_GUI_PROXY_HOST, DEFAULT_GUI_PROXY_PORT};
    return {ip, port};
}

QString ProxySettingText(const QString& ip, const QString& port)
{
    // Without brackets the end of an IPv6 host could not be told from the port: "::1" and "9050"
    // become "[::1]:9050".
    if (ip.contains(':')) return "[" + ip + "]:" + port;
    return ip + ":" + port;
}

OptionsModel::OptionsModel(QObject* parent, bool resetSettings)
    : QAbstractListModel(parent), fnMapPort(MapPort), fHideTrayIcon(false), fMinimizeToTray(false),
      fMinimizeOnClose(false), nDisplayUnit(TAVRINUnits::TVN), fCoinControlFeatures(false)
{
    // The values in the initializer list are placeholders that Init replaces. Signals sent by Init
    // from here reach no outside receiver, since none can be connected yet, so users of the model
    // must read the getters first.
    Init(resetSettings);
}

void OptionsModel::addOverriddenOption(const std::string& option)
{
    // Called after a soft set has failed or a value was found, so GetArg returns the value that
    // wins. The trailing space separates the entries, as in "-dbcache=300 -par=2 ".
    strOverriddenByCommandLine +=
        QString::fromStdString(option) + "=" + QString::fromStdString(GetArg(option, "")) + " ";
}

void OptionsModel::Init(bool resetSettings)
{
    // Must come first: the later steps then find an almost empty store and fill it with defaults.
    if (resetSettings) Reset();

    // Must run before the cache size is handed to the node below, or a migrated value would only
    // count from the next start.
    checkAndMigrate();

    QSettings settings;

    // A restart flag left from the last run means nothing now.
    setRestartRequired(false);

    // Settings of the GUI alone.
    SetDefault(settings, "fHideTrayIcon", false);
    fHideTrayIcon = settings.value("fHideTrayIcon").toBool();
    Q_EMIT hideTrayIconChanged(fHideTrayIcon);

    SetDefault(settings, "fMinimizeToTray", false);
    // Minimizing to the tray needs a tray icon. Only the field is masked; the store keeps the
    // user's choice, which counts again once the icon is shown at a later start.
    fMinimizeToTray = settings.value("fMinimizeToTray").toBool() && !fHideTrayIcon;

    SetDefault(settings, "fMinimizeOnClose", false);
    fMinimizeOnClose = settings.value("fMinimizeOnClose").toBool();

    SetDefault(settings, "nDisplayUnit", static_cast<int>(TAVRINUnits::TVN));
    nDisplayUnit = settings.value("nDisplayUnit").toInt();

    SetDefault(settings, "strThirdPartyTxUrls", "");
    strThirdPartyTxUrls = settings.value("strThirdPartyTxUrls", "").toString();

    SetDefault(settings, "fCoinControlFeatures", false);
    fCoinControlFeatures = settings.value("fCoinControlFeatures", false).toBool();

    // Settings that reach the node as soft defaults of its options; one the
    // user gave is recorded as overriding.
    SetDefault(settings, "nDatabaseCache", DEFAULT_GUI_DBCACHE);
    // The soft set fails when the option already has a value, and that failure is how an override
    // is noticed here and for the options below.
    if (!SoftSetArg("-dbcache", settings.value("nDatabaseCache").toString().toStdString()))
        addOverriddenOption("-dbcache");

    SetDefault(settings, "nThreadsScriptVerif", 0);
    if (!SoftSetArg("-par", settings.value("nThreadsScriptVerif").toString().toStdString()))
        addOverriddenOption("-par");

    SetDefault(settings, "strDataDir", Intro::getDefaultDataDirectory());

    SetDefault(settings, "bSpendZeroConfChange", true);
    if (!SoftSetBoolArg("-spendzeroconfchange", settings.value("bSpendZeroConfChange").toBool()))
        addOverriddenOption("-spendzeroconfchange");

    SetDefault(settings, "fUseUPnP", false);
    if (!SoftSetBoolArg("-upnp", settings.value("fUseUPnP").toBool())) addOverriddenOption("-upnp");

    SetDefault(settings, "fListen", true);
    if (!SoftSetBoolArg("-listen", settings.value("fListen").toBool())) addOverriddenOption("-listen");

    const QString defaultProxy = ProxySettingText(DEFAULT_GUI_PROXY_HOST, DEFAULT_GUI_PROXY_PORT);
    SetDefault(settings, "fUseProxy", false);
    SetDefault(settings, "addrProxy", defaultProxy);
    // The address stays in the store while the proxy is switched off, but it is handed on only
    // when switched on. In the off case there is nothing to soft-set, so a non-empty -proxy value
    // is looked up directly to record the override.
    if (settings.value("fUseProxy").toBool()) {
        if (!SoftSetArg("-proxy", settings.value("addrProxy").toString().toStdString())) addOverriddenOption("-proxy");
    } else if (!GetArg("-proxy", "").empty()) {
        addOverriddenOption("-proxy");
    }

    SetDefault(settings, "fUseSeparateProxyTor", false);
    SetDefault(settings, "addrSeparateProxyTor", defaultProxy);
    // Follows the same pattern as -proxy, with a switch and an address of its own.
    if (settings.value("fUseSeparateProxyTor").toBool()) {
        if (!SoftSetArg("-onion", settings.value("addrSeparateProxyTor").toString().toStdString()))
            addOverriddenOption("-onion");
    } else if (!GetArg("-onion", "").empty()) {
        addOverriddenOption("-onion");
    }

    SetDefault(settings, "language", "");
    if (!SoftSetArg("-lang", settings.value("language").toString().toStdString())) addOverriddenOption("-lang");
}

void OptionsModel::Reset()
{
    QSettings settings;

    // The chosen data directory survives a reset.
    const QString dataDir = settings.value("strDataDir", Intro::getDefaultDataDirectory()).toString();
    // The directory has to be read before this line, which removes every key, including the
    // settings version. Cached fields and node options keep their values until Init runs again.
    settings.clear();
    settings.setValue("strDataDir", dataDir);
    settings.setValue("fReset", true);

    // The login entry is kept outside this store, so clear() does not remove it.
    if (GUIUtil::GetStartOnSystemStartup()) GUIUtil::SetStartOnSystemStartup(false);
}

int OptionsModel::rowCount(const QModelIndex& parent) const
{
    // The enumerator after the last option equals the number of rows, so new rows must go before
    // it.
    return OptionRowCount;
}

QVariant OptionsModel::data(const QModelIndex& index, int role) const
{
    // Views asking for other roles, such as the display role, get an empty value; a widget mapper
    // uses the edit role.
    if (role != Qt::EditRole) return QVariant();
    QSettings settings;
    switch (index.row()) {
    case StartOnLogin: return GUIUtil::GetStartOnSystemStartup();
    case HideTrayIcon: return fHideTrayIcon;
    case MinimizeToTray: return fMinimizeToTray;
    case UseUPnP: return settings.value("fUseUPnP");
    case MinimizeOnClose: return fMinimizeOnClose;
    case UseProxy: return settings.value("fUseProxy", false);
    // Host and port are two rows over one stored text, so if either part is missing both rows show
    // the fallback.
    case ProxyHost: return GetProxySetting(settings.value("addrProxy").toString()).ip;
    case ProxyPort: return GetProxySetting(settings.value("addrProxy").toString()).port;
    case UseSeparateProxyTor: return settings.value("fUseSeparateProxyTor", false);
    case TorProxyHost: return GetProxySetting(settings.value("addrSeparateProxyTor").toString()).ip;
    case TorProxyPort: return GetProxySetting(settings.value("addrSeparateProxyTor").toString()).port;
    case DisplayUnit: return nDisplayUnit;
    case ThirdPartyTxUrls: return strThirdPartyTxUrls;
    case CoinControlFeatures: return fCoinControlFeatures;
    case Language:
    case ThreadsScriptVerif:
    case DatabaseCache:
    case SpendZeroConfChange:
    case Listen: return settings.value(PlainRowKey(index.row()));
    }
    return QVariant();
}

bool OptionsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the start-on-login row can turn this to false; the other rows report success.
    bool successful = true;
    if (role == Qt::EditRole) {
        QSettings settings;
        const int row = index.row();
        switch (row) {
        case StartOnLogin: successful = GUIUtil::SetStartOnSystemStartup(value.toBool()); break;
        case HideTrayIcon:
            fHideTrayIcon = value.toBool();
            settings.setValue("fHideTrayIcon", fHideTrayIcon);
            Q_EMIT hideTrayIconChanged(fHideTrayIcon);
            break;
        case MinimizeToTray:
            fMinimizeToTray = value.toBool();
            settings.setValue("fMinimizeToTray", fMinimizeToTray);
            break;
        case UseUPnP:
            // Applied at once, so no restart is needed.
            settings.setValue("fUseUPnP", value.toBool());
            // Goes through the replaceable function object, so a test can watch the call without
            // touching the network.
            fnMapPort(value.toBool());
            break;
        case MinimizeOnClose:
            fMinimizeOnClose = value.toBool();
            settings.setValue("fMinimizeOnClose", fMinimizeOnClose);
            break;
        case UseProxy:
        case UseSeparateProxyTor: {
            const QString key = row == UseProxy ? "fUseProxy" : "fUseSeparateProxyTor";
            // The dialog writes every row on OK, so without this comparison an OK with no edits
            // would ask for a restart. The cases below compare for the same reason.
            if (settings.value(key) != value) {
                settings.setValue(key, value.toBool());
                setRestartRequired(true);
            }
            break;
        }
        case ProxyHost:
        case TorProxyHost: {
            const QString key = row == ProxyHost ? "addrProxy" : "addrSeparateProxyTor";
            const ProxySetting ip_port = GetProxySetting(settings.value(key).toString());
            if (!HasProxySetting(settings, key) || ip_port.ip != value.toString()) {
                settings.setValue(key, ProxySettingText(value.toString(), ip_port.port));
                setRestartRequired(true);
            }
            break;
        }
        case ProxyPort:
        case TorProxyPort: {
            const QString key = row == ProxyPort ? "addrProxy" : "addrSeparateProxyTor";
            // Reads the text afresh, so a host written just before is kept when the port is
            // replaced.
            const ProxySetting ip_port = GetProxySetting(settings.value(key).toString());
            if (!HasProxySetting(settings, key) || ip_port.port != value.toString()) {
                settings.setValue(key, ProxySettingText(ip_port.ip, value.toString()));
                setRestartRequired(true);
            }
            break;
        }
        case DisplayUnit: setDisplayUnit(value); break;
        case ThirdPartyTxUrls:
            if (strThirdPartyTxUrls != value.toString()) {
                strThirdPartyTxUrls = value.toString();
                settings.setValue("strThirdPartyTxUrls", strThirdPartyTxUrls);
                setRestartRequired(true);
            }
            break;
        case CoinControlFeatures:
            fCoinControlFeatures = value.toBool();
            settings.setValue("fCoinControlFeatures", fCoinControlFeatures);
            // Listeners switch at once, so this row raises no restart flag.
            Q_EMIT coinControlFeaturesChanged(fCoinControlFeatures);
            break;
        case Language:
        case ThreadsScriptVerif:
        case DatabaseCache:
        case SpendZeroConfChange:
        case Listen: {
            const QString key = PlainRowKey(row);
            if (settings.value(key) != value) {
                settings.setValue(key, value);
                setRestartRequired(true);
            }
            break;
        }
        default: break;
        }
    }

    // Sent whether or not the value differed, so a receiver must not take it as proof of a change.
    Q_EMIT dataChanged(index, index);
    return successful;
}

void OptionsModel::setDisplayUnit(const QVariant& value)
{
    if (value.isNull()) return;
    QSettings settings;
    nDisplayUnit = value.toInt();
    settings.setValue("nDisplayUnit", nDisplayUnit);
    // Sent after the field is set, because receivers such as the overview page call
    // getDisplayUnit() in response.
    Q_EMIT displayUnitChanged(nDisplayUnit);
}

bool OptionsModel::getProxySettings(QNetworkProxy& proxy) const
{
    proxyType curProxy;
    // Asks the running node, not the store, so a proxy changed in the dialog does not show up here
    // before the restart.
    if (GetProxy(NET_IPV4, curProxy)) {
        proxy.setType(QNetworkProxy::Socks5Proxy);
        proxy.setHostName(QString::fromStdString(curProxy.proxy.ToStringIP()));
        proxy.setPort(curProxy.proxy.GetPort());
        return true;
    }
    // The caller's object is changed on failure too: its type is cleared, while its host and port
    // are left as they were.
    proxy.setType(QNetworkProxy::NoProxy);
    return false;
}

void OptionsModel::setRestartRequired(bool fRequired)
{
    QSettings settings;
    // Kept in the store and not in a field, so the flag is shared by everything that opens the
    // store and lasts until Init clears it.
    settings.setValue("fRestartRequired", fRequired);
}

bool OptionsModel::isRestartRequired() const
{
    QSettings settings;
    return settings.value("fRestartRequired", false).toBool();
}

void OptionsModel::checkAndMigrate()
{
    QSettings settings;
    // A store without a version counts as version 0, the oldest; one written by a newer version is
    // left untouched.
    const int settingsVersion = settings.contains("nSettingsVersion") ? settings.value("nSettingsVersion").toInt() : 0;
    if (settingsVersion < CLIENT_VERSION) {
        // Stores of versions before 0.13 kept the old default cache of 100 MB.
        if (settingsVersion < 130000 && settings.contains("nDatabaseCache") &&
            settings.value("nDatabaseCache").toLongLong() == 100) {
            // A store at 120000 with a cache of 100 moves to 1000, while one with 300 keeps 300.
            settings.setValue("nDatabaseCache", DEFAULT_GUI_DBCACHE);
        }
        // Stamping the version makes this a one-time step, so a user who later picks 100 again
        // keeps it.
        settings.setValue("nSettingsVersion", CLIENT_VERSION);
    }
}
