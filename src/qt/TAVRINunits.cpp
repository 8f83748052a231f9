/*
 * Converts amounts between a whole number of smallest units and decimal text in one of three
 * display units, and offers those units as rows of a list model. For a valid unit the factor is
 * ten to the power of its decimals, and formatting and parsing depend on that pairing to agree.
 * The conversions work on integers and strings, never floating point, and keep no state; the model
 * part reads the unit list filled in the constructor.
 */
#include "qt/TAVRINunits.h"

#include <QStringList>

namespace {

// format() groups digits with it and parse() strips it, so grouped text can be read back.
const QChar THIN_SP(0x2009);

} // namespace

TAVRINUnits::TAVRINUnits(QObject* parent) : QAbstractListModel(parent), unitlist(availableUnits()) {}

QList<TAVRINUnits::Unit> TAVRINUnits::availableUnits()
{
    return {TVN, mTVN, uTVN};
}

bool TAVRINUnits::valid(int unit)
{
    return unit == TVN || unit == mTVN || unit == uTVN;
}

QString TAVRINUnits::name(int unit)
{
    switch (unit) {
    case TVN: return QStringLiteral("TVN");
    case mTVN: return QStringLiteral("mTVN");
    case uTVN: return QString(QChar(0x03BC)) + QStringLiteral("TVN");
    default: return QStringLiteral("???");
    }
}

QString TAVRINUnits::description(int unit)
{
    switch (unit) {
    case TVN: return tr("TAVRINs");
    case mTVN: return tr("Milli-TAVRINs (1 / 1%1%2)").arg(THIN_SP, QStringLiteral("000"));
    case uTVN: return tr("Micro-TAVRINs (1 / 1%1%2%1%2)").arg(THIN_SP, QStringLiteral("000"));
    default: return QStringLiteral("???");
    }
}

qint64 TAVRINUnits::factor(int unit)
{
    switch (unit) {
    case mTVN: return 100000;
    case uTVN: return 100;
    // An unknown unit gets this factor but 0 decimals, a pair that does not match, so format()
    // checks valid() first.
    default: return 100000000;
    }
}

int TAVRINUnits::decimals(int unit)
{
    switch (unit) {
    case TVN: return 8;
    case mTVN: return 5;
    case uTVN: return 2;
    default: return 0;
    }
}

QString TAVRINUnits::format(int unit, const CAmount& nIn, bool fPlus, SeparatorStyle separators)
{
    if (!valid(unit)) return QString();
    const quint64 coin = static_cast<quint64>(factor(unit));
    const int num_decimals = decimals(unit);
    // The magnitude as unsigned, so that the most negative amount has one too.
    const quint64 n_abs = nIn < 0 ? 0 - static_cast<quint64>(nIn) : static_cast<quint64>(nIn);
    QString quotient_str = QString::number(n_abs / coin);
    // The zeros on the left keep the place value: 5000000 in TVN leaves remainder 5000000, padded
    // to "05000000", hence 0.05000000.
    const QString remainder_str = QString::number(n_abs % coin).rightJustified(num_decimals, '0');

    const int q_size = quotient_str.size();
    if (separators == SeparatorAlways || (separators == SeparatorStandard && q_size > 4)) {
        // Works from the right with positions based on the original length, so earlier insertions
        // do not shift later ones: 1234567 is split at 4, then at 1.
        for (int i = 3; i < q_size; i += 3) quotient_str.insert(q_size - i, THIN_SP);
    }

    if (nIn < 0) {
        quotient_str.insert(0, '-');
    } else if (fPlus && nIn > 0) {
        quotient_str.insert(0, '+');
    }
    return quotient_str + QString(".") + remainder_str;
}

QString TAVRINUnits::formatWithUnit(int unit, const CAmount& amount, bool plussign, SeparatorStyle separators)
{
    return format(unit, amount, plussign, separators) + QString(" ") + name(unit);
}

QString TAVRINUnits::formatHtmlWithUnit(int unit, const CAmount& amount, bool plussign, SeparatorStyle separators)
{
    QString str(formatWithUnit(unit, amount, plussign, separators));
    str.replace(THIN_SP, QStringLiteral("<span style='white-space: nowrap; font-size: 6pt'> </span>"));
    return QStringLiteral("<span style='white-space: nowrap;'>%1</span>").arg(str);
}

bool TAVRINUnits::parse(int unit, const QString& value, CAmount* val_out)
{
    if (!valid(unit) || value.isEmpty()) return false;
    const int num_decimals = decimals(unit);

    QString cleaned = value;
    cleaned.remove(' ');
    cleaned.remove(THIN_SP);
    // Empty parts are kept so that ".5" still yields a whole part, here empty, and a fraction.
    const QStringList parts = cleaned.split('.', Qt::KeepEmptyParts);
    if (parts.size() > 2) return false;
    const QString whole = parts[0];
    QString decimals_str;
    if (parts.size() > 1) decimals_str = parts[1];
    // Excess decimals are refused, not rounded.
    if (decimals_str.size() > num_decimals) return false;

    // Filling the fraction to full width does the scaling: "1.5" in mTVN becomes "1" + "50000", or
    // 150000 smallest units.
    const QString str = whole + decimals_str.leftJustified(num_decimals, '0');
    if (str.size() > 18) return false; // longer numbers could exceed 63 bits

    // A sign belongs in front of the integer part only; everything else is a
    // digit (the conversion alone would also take blanks around the number).
    bool ok = true;
    for (int i = 0; i < str.size(); ++i) {
        const QChar c = str[i];
        const bool fSign = i == 0 && (c == '+' || c == '-');
        if (!fSign && (c < '0' || c > '9')) ok = false;
    }
    // With an empty whole part, a sign opening the fraction comes first in str and passes the loop
    // above; this one rejects ".-5".
    for (const QChar c : decimals_str) {
        if (c < '0' || c > '9') ok = false;
    }
    CAmount retvalue = 0;
    if (ok) retvalue = str.toLongLong(&ok);
    // A bad character stores 0, while the early returns above leave the caller's value untouched.
    if (val_out) *val_out = ok ? retvalue : 0;
    return ok;
}

QString TAVRINUnits::getAmountColumnTitle(int unit)
{
    QString amountTitle = tr("Amount");
    if (valid(unit)) amountTitle += QString(" (") + name(unit) + QString(")");
    return amountTitle;
}

CAmount TAVRINUnits::maxMoney()
{
    return MONEY_LIMIT;
}

int TAVRINUnits::rowCount(const QModelIndex& parent) const
{
    return unitlist.size();
}

QVariant TAVRINUnits::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and ends here with an empty value.
    if (row < 0 || row >= unitlist.size()) return QVariant();
    const Unit unit = unitlist.at(row);
    switch (role) {
    case Qt::EditRole:
    case Qt::DisplayRole: return QVariant(name(unit));
    case Qt::ToolTipRole: return QVariant(description(unit));
    case UnitRole: return QVariant(static_cast<int>(unit));
    }
    return QVariant();
}
