// The per-platform look of dialogs (icons on buttons, spacing) and the
// recolouring of single-colour icons from the palette. Immutable once built;
// GUI thread.
#ifndef TAVRIN_QT_PLATFORMSTYLE_H
#define TAVRIN_QT_PLATFORMSTYLE_H

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

class PlatformStyle
{
public:
    /** The style of the platform id ("macosx", "windows", "other"), owned by
     *  the caller; null for any other id. */
    static const PlatformStyle* instantiate(const QString& platformId);

    PlatformStyle(const QString& name, bool imagesOnButtons, bool colorizeIcons, bool useExtraSpacing);

    const QString& getName() const { return name; }
    bool getImagesOnButtons() const { return imagesOnButtons; }
    bool getUseExtraSpacing() const { return useExtraSpacing; }
    QColor getSingleColor() const { return singleColor; }
    QColor getTextColor() const { return textColor; }

    QImage SingleColorImage(const QString& filename) const;
    QIcon SingleColorIcon(const QString& filename) const;
    QIcon SingleColorIcon(const QIcon& icon) const;
    QIcon TextColorIcon(const QString& filename) const;
    QIcon TextColorIcon(const QIcon& icon) const;

private:
    QString name;
    bool imagesOnButtons;
    bool colorizeIcons;
    bool useExtraSpacing;
    QColor singleColor;
    QColor textColor;
};

#endif // TAVRIN_QT_PLATFORMSTYLE_H
