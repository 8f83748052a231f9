// The per-network look: the settings store's application name, the program
// icon recoloured for the test networks, the splash images and the title
// suffix. Immutable once built; GUI thread.
#ifndef TAVRIN_QT_NETWORKSTYLE_H
#define TAVRIN_QT_NETWORKSTYLE_H

#include <QIcon>
#include <QImage>
#include <QString>

class NetworkStyle
{
public:
    /** The style of the network id ("main", "test", "regtest"), owned by the
     *  caller; null for any other id. */
    static const NetworkStyle* instantiate(const QString& networkId);

    NetworkStyle(const QString& appName, int iconColorHueShift, int iconColorSaturationReduction,
                 const char* titleAddText);

    const QString& getAppName() const { return appName; }
    const QIcon& getLogoIcon() const { return logoIcon; }
    const QIcon& getVaneIcon() const { return vaneIcon; }
    const QIcon& getQ4mIcon() const { return q4mIcon; }
    const QIcon& getTrayWindowIcon() const { return trayWindowIcon; }
    const QString& getTitleSuffix() const { return titleSuffix; }

    /** Adds nHueShift to every pixel's hue and takes nSaturationReduction from
     *  a saturation above it; lightness and alpha stay. */
    static void ShiftColours(QImage& img, int nHueShift, int nSaturationReduction);

private:
    QString appName;
    QIcon logoIcon;
    QIcon vaneIcon;
    QIcon q4mIcon;
    QIcon trayWindowIcon;
    QString titleSuffix;
};

#endif // TAVRIN_QT_NETWORKSTYLE_H
