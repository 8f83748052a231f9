// The amount entry widget: a spin box holding the amount as text in the
// chosen display unit, beside a combo box choosing the unit. Amounts go in
// and out as pellards. GUI thread only.
#ifndef TAVRIN_QT_TAVRINAMOUNTFIELD_H
#define TAVRIN_QT_TAVRINAMOUNTFIELD_H

#include "types/amount.h"

#include <QWidget>

class AmountSpinBox;
class QValueComboBox;

class TAVRINAmountField : public QWidget
{
    Q_OBJECT

    Q_PROPERTY(qint64 value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit TAVRINAmountField(QWidget* parent = nullptr);

    /** The amount of the text; 0 with *valid false (valid may be null) for
     *  text that does not parse or lies outside 0..maxMoney. */
    CAmount value(bool* valid = nullptr) const;
    void setValue(const CAmount& value);

    /** The amount one step adds or takes. */
    void setSingleStep(const CAmount& step);

    /** A read-only field offers no steps. */
    void setReadOnly(bool fReadOnly);

    /** Colours the spin box as invalid, or clears the colour. */
    void setValid(bool valid);
    /** Checks the text and colours the field accordingly; whether it holds an amount. */
    bool validate();

    /** Selects the display unit (a TAVRINUnits::Unit). */
    void setDisplayUnit(int unit);

    /** Empties the text and selects the first unit. */
    void clear();

    /** Enables or disables the spin box and the unit choice together. */
    void setEnabled(bool fEnabled);

    /** Tab order prev, spin box, unit choice; returns the unit choice to
     *  continue the chain from. */
    QWidget* setupTabChain(QWidget* prev);

Q_SIGNALS:
    void valueChanged();

protected:
    /** Focus-in clears the invalid colour; no event is swallowed. */
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    AmountSpinBox* amount;
    QValueComboBox* unit;

private Q_SLOTS:
    void unitChanged(int idx);
};

#endif // TAVRIN_QT_TAVRINAMOUNTFIELD_H
