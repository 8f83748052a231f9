// The GUI's persisted settings: a list model with one row per option over the
// platform settings store (QSettings under the names program entry sets). It
// loads once at start-up, before the node reads its options, and hands the
// node-side settings to the option table as soft defaults; an option given on
// the command line or in the configuration file wins and is recorded. Also
// the store's texts of a proxy address. GUI thread only.
#ifndef TAVRIN_QT_OPTIONSMODEL_H
#define TAVRIN_QT_OPTIONSMODEL_H

#include "types/amount.h"

#include <QAbstractListModel>

#include <functional>
#include <string>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

/** A proxy address as the store keeps it: host and port. */
struct ProxySetting {
    QString ip;
    QString port;
};

/** Reads a stored proxy text "host:port", split at the last colon; a host in
 *  brackets holding a colon loses its brackets. A text without both a host
 *  and a port gives 127.0.0.1 and 9050. */
ProxySetting GetProxySetting(const QString& stored);
/** The stored text of a host and a port; a host holding a colon (IPv6) is
 *  put in brackets, so that GetProxySetting gives both back. */
QString ProxySettingText(const QString& ip, const QString& port);

class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit OptionsModel(QObject* parent = nullptr, bool resetSettings = false);

    /** The rows, one per option; the comment gives the value's type. */
    enum OptionRow {
        StartOnLogin,        // bool: the start-on-login entry exists
        HideTrayIcon,        // bool
        MinimizeToTray,      // bool
        UseUPnP,             // bool, applied at once
        MinimizeOnClose,     // bool
        UseProxy,            // bool
        ProxyHost,           // text
        ProxyPort,           // text (digits)
        UseSeparateProxyTor, // bool
        TorProxyHost,        // text
        TorProxyPort,        // text (digits)
        DisplayUnit,         // int, a TAVRINUnits::Unit
        ThirdPartyTxUrls,    // text
        Language,            // text
        CoinControlFeatures, // bool
        ThreadsScriptVerif,  // int
        DatabaseCache,       // 64-bit int (MB)
        SpendZeroConfChange, // bool
        Listen,              // bool
        OptionRowCount,
    };

    /** Loads the settings, after clearing them when resetSettings is set. */
    void Init(bool resetSettings = false);
    /** Clears the store but the data directory, marks the reset and removes
     *  the start-on-login entry. */
    void Reset();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    /** Stores a new display unit and announces it; a null value changes nothing. */
    void setDisplayUnit(const QVariant& value);

    bool getHideTrayIcon() const { return fHideTrayIcon; }
    bool getMinimizeToTray() const { return fMinimizeToTray; }
    bool getMinimizeOnClose() const { return fMinimizeOnClose; }
    int getDisplayUnit() const { return nDisplayUnit; }
    QString getThirdPartyTxUrls() const { return strThirdPartyTxUrls; }
    /** The node's IPv4 proxy as a SOCKS5 proxy; false (and no proxy) without one. */
    bool getProxySettings(QNetworkProxy& proxy) const;
    bool getCoinControlFeatures() const { return fCoinControlFeatures; }
    const QString& getOverriddenByCommandLine() { return strOverriddenByCommandLine; }

    /** The persisted flag that a changed setting takes effect at the next start. */
    void setRestartRequired(bool fRequired);
    bool isRestartRequired() const;

    /** Starts or stops the port mapping when row 3 is written; tests replace it. */
    std::function<void(bool)> fnMapPort;

private:
    bool fHideTrayIcon;
    bool fMinimizeToTray;
    bool fMinimizeOnClose;
    int nDisplayUnit;
    QString strThirdPartyTxUrls;
    bool fCoinControlFeatures;
    /** Options given on the command line or in the configuration file that
     *  override stored settings: "name=value " each. */
    QString strOverriddenByCommandLine;

    void addOverriddenOption(const std::string& option);
    /** Brings a store written by an older version up to date. */
    void checkAndMigrate();

Q_SIGNALS:
    void displayUnitChanged(int unit);
    void coinControlFeaturesChanged(bool);
    void hideTrayIconChanged(bool);
};

#endif // TAVRIN_QT_OPTIONSMODEL_H
