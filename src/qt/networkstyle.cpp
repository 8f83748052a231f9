/*
 * Looks up a network's row in a fixed table and builds its icons and title suffix from it. Only
 * the tray and window icon is recoloured; the other images are used as loaded. The constructor
 * needs a running QApplication, for its pixmaps and for the translation.
 */
#include "qt/networkstyle.h"

#include <QApplication>
#include <QPixmap>

namespace {

struct NetworkStyleRow {
    const char* networkId;
    const char* appName;
    int iconColorHueShift;
    int iconColorSaturationReduction;
    const char* titleAddText;
};

// The suffixes are only marked for translation here; the constructor translates them when the
// application object exists.
const NetworkStyleRow network_styles[] = {
    {"main", "TAVRIN-Qt", 0, 0, ""},
    {"test", "TAVRIN-Qt-testnet", 70, 30, QT_TRANSLATE_NOOP("SplashScreen", "[testnet]")},
    {"regtest", "TAVRIN-Qt-testnet", 160, 30, QT_TRANSLATE_NOOP("SplashScreen", "[regtest]")},
};

} // namespace

void NetworkStyle::ShiftColours(QImage& img, int nHueShift, int nSaturationReduction)
{
    for (int y = 0; y < img.height(); y++) {
        for (int x = 0; x < img.width(); x++) {
            const QRgb rgb = img.pixel(x, y);
            int h, s, l, a;
            QColor col(rgb);
            col.getHsl(&h, &s, &l, &a);
            // With a shift of 70 and a reduction of 30, hue 200 and saturation 100 become 270 and
            // 70, while a saturation of 20 stays 20. Greys have no saturation and stay grey.
            h += nHueShift;
            if (s > nSaturationReduction) s -= nSaturationReduction;
            // Alpha comes from the source pixel because QColor built from a QRgb ignores it and
            // reports opaque.
            col.setHsl(h, s, l, qAlpha(rgb));
            img.setPixel(x, y, col.rgba());
        }
    }
}

NetworkStyle::NetworkStyle(const QString& appNameIn, int iconColorHueShift, int iconColorSaturationReduction,
                           const char* titleAddText)
    : appName(appNameIn), titleSuffix(qApp->translate("SplashScreen", titleAddText))
{
    QPixmap pixmap(":/icons/TAVRIN");
    const QPixmap logo(":/icons/about2");
    const QPixmap vane(":/icons/vane");
    const QPixmap q4m(":/icons/q4m");

    // The "main" row has zero for both values and keeps the icon's own colours.
    if (iconColorHueShift != 0 && iconColorSaturationReduction != 0) {
        QImage img = pixmap.toImage();
        ShiftColours(img, iconColorHueShift, iconColorSaturationReduction);
        pixmap.convertFromImage(img);
    }

    logoIcon = QIcon(logo);
    vaneIcon = QIcon(vane);
    q4mIcon = QIcon(q4m);
    trayWindowIcon = QIcon(pixmap.scaled(QSize(256, 256), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

const NetworkStyle* NetworkStyle::instantiate(const QString& networkId)
{
    for (const NetworkStyleRow& row : network_styles) {
        if (networkId == row.networkId) {
            return new NetworkStyle(row.appName, row.iconColorHueShift, row.iconColorSaturationReduction,
                                    row.titleAddText);
        }
    }
    return nullptr;
}
