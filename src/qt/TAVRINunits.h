// Display units of amounts: their names, formatting and parsing of amounts in
// each unit, and a list model of the units for combo boxes. The static
// operations keep no state and may be called from any thread; the list model
// belongs to the GUI thread.
#ifndef TAVRIN_QT_TAVRINUNITS_H
#define TAVRIN_QT_TAVRINUNITS_H

#include "types/amount.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

class TAVRINUnits : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TAVRINUnits(QObject* parent);

    enum Unit {
        TVN,
        mTVN,
        uTVN
    };

    enum SeparatorStyle {
        SeparatorNever,
        SeparatorStandard,
        SeparatorAlways
    };

    /** TVN, mTVN, uTVN. */
    static QList<Unit> availableUnits();
    static bool valid(int unit);
    /** The short name; "???" for an invalid unit. */
    static QString name(int unit);
    static QString description(int unit);
    /** Pellards per unit. */
    static qint64 factor(int unit);
    static int decimals(int unit);
    /** The amount with every decimal of the unit and a full stop as the decimal
     *  point; empty for an invalid unit. */
    static QString format(int unit, const CAmount& amount, bool plussign = false, SeparatorStyle separators = SeparatorStandard);
    /** format, a blank and the unit's name. */
    static QString formatWithUnit(int unit, const CAmount& amount, bool plussign = false, SeparatorStyle separators = SeparatorStandard);
    /** formatWithUnit kept on one line, its thin blanks shown as narrow gaps. */
    static QString formatHtmlWithUnit(int unit, const CAmount& amount, bool plussign = false, SeparatorStyle separators = SeparatorStandard);
    /** Reads a decimal text in the unit, ordinary and thin blanks ignored, a
     *  sign allowed only in front of the integer part. The result may be
     *  negative; out (may be null) is written only when the unit is valid and
     *  the text not empty. */
    static bool parse(int unit, const QString& value, CAmount* out);
    /** "Amount (<unit>)", or "Amount" for an invalid unit. */
    static QString getAmountColumnTitle(int unit);
    /** The largest amount the GUI accepts. */
    static CAmount maxMoney();

    enum RoleIndex {
        UnitRole = Qt::UserRole
    };
    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Unit> unitlist;
};

typedef TAVRINUnits::Unit TAVRINUnit;

#endif // TAVRIN_QT_TAVRINUNITS_H
