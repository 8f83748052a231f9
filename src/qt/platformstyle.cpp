#include "qt/platformstyle.h"

#include <QApplication>
#include <QPalette>
#include <QPixmap>

namespace {

struct PlatformStyleRow {
    const char* platformId;
    bool imagesOnButtons;
    bool colorizeIcons;
    bool useExtraSpacing;
};

const PlatformStyleRow platform_styles[] = {
    {"macosx", false, false, true},
    {"windows", true, false, false},
    {"other", true, true, false},
};

/** Every pixel takes the colour's red, green and blue and keeps its alpha. */
void MakeSingleColorImage(QImage& img, const QColor& colorbase)
{
    img = img.convertToFormat(QImage::Format_ARGB32);
    for (int x = img.width(); x--;) {
        for (int y = img.height(); y--;) {
            const QRgb rgb = img.pixel(x, y);
            img.setPixel(x, y, qRgba(colorbase.red(), colorbase.green(), colorbase.blue(), qAlpha(rgb)));
        }
    }
}

QIcon ColorizeIcon(const QIcon& ico, const QColor& colorbase)
{
    QIcon new_ico;
    for (const QSize& sz : ico.availableSizes(QIcon::Normal, QIcon::Off)) {
        QImage img(ico.pixmap(sz).toImage());
        MakeSingleColorImage(img, colorbase);
        new_ico.addPixmap(QPixmap::fromImage(img), QIcon::Normal, QIcon::Off);
    }
    return new_ico;
}

QImage ColorizeImage(const QString& filename, const QColor& colorbase)
{
    QImage img(filename);
    MakeSingleColorImage(img, colorbase);
    return img;
}

QIcon ColorizeIcon(const QString& filename, const QColor& colorbase)
{
    return QIcon(QPixmap::fromImage(ColorizeImage(filename, colorbase)));
}

} // namespace

PlatformStyle::PlatformStyle(const QString& nameIn, bool imagesOnButtonsIn, bool colorizeIconsIn,
                             bool useExtraSpacingIn)
    : name(nameIn), imagesOnButtons(imagesOnButtonsIn), colorizeIcons(colorizeIconsIn),
      useExtraSpacing(useExtraSpacingIn), singleColor(0, 0, 0), textColor(0, 0, 0)
{
    const QPalette palette = QApplication::palette();
    if (colorizeIcons) {
        const QColor colorHighlightBg(palette.color(QPalette::Highlight));
        const QColor colorHighlightFg(palette.color(QPalette::HighlightedText));
        const QColor colorText(palette.color(QPalette::WindowText));
        const int colorTextLightness = colorText.lightness();
        if (abs(colorHighlightBg.lightness() - colorTextLightness) <
            abs(colorHighlightFg.lightness() - colorTextLightness)) {
            singleColor = colorHighlightBg;
        } else {
            singleColor = colorHighlightFg;
        }
    }
    textColor = QColor(palette.color(QPalette::WindowText));
}

QImage PlatformStyle::SingleColorImage(const QString& filename) const
{
    if (!colorizeIcons) return QImage(filename);
    return ColorizeImage(filename, singleColor);
}

QIcon PlatformStyle::SingleColorIcon(const QString& filename) const
{
    if (!colorizeIcons) return QIcon(filename);
    return ColorizeIcon(filename, singleColor);
}

QIcon PlatformStyle::SingleColorIcon(const QIcon& icon) const
{
    if (!colorizeIcons) return icon;
    return ColorizeIcon(icon, singleColor);
}

QIcon PlatformStyle::TextColorIcon(const QString& filename) const
{
    return ColorizeIcon(filename, textColor);
}

QIcon PlatformStyle::TextColorIcon(const QIcon& icon) const
{
    return ColorizeIcon(icon, textColor);
}

const PlatformStyle* PlatformStyle::instantiate(const QString& platformId)
{
    for (const PlatformStyleRow& row : platform_styles) {
        if (platformId == row.platformId) {
            return new PlatformStyle(row.platformId, row.imagesOnButtons, row.colorizeIcons, row.useExtraSpacing);
        }
    }
    return nullptr;
}
