/*
 * Joins a spin box for the amount's text with a combo box for its unit. The combo box leads: a new
 * index reaches unitChanged, which has the spin box rewrite the same amount in the new unit. Typed
 * edits and values set by code both come out as the field's valueChanged signal. Amounts cross the
 * interface as CAmount, whatever unit is displayed.
 */
#include "TAVRINamountfield.h"

#include "TAVRINunits.h"
#include "qvaluecombobox.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

/** A spin box for amounts: its only state is the line edit's text, read in
 *  the current unit. Every keystroke is checked, so text that cannot become
 *  an amount is refused as it is typed; a comma is taken as the decimal point. */
class AmountSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit AmountSpinBox(QWidget* parent) : QAbstractSpinBox(parent), currentUnit(TAVRINUnits::TVN), singleStep(100000)
    {
        setAlignment(Qt::AlignRight);
        // textEdited reports the user's edits only, not setText, which is why setValue emits
        // valueChanged itself.
        connect(lineEdit(), &QLineEdit::textEdited, this, &AmountSpinBox::valueChanged);
    }

    QValidator::State validate(QString& text, int& pos) const override
    {
        Q_UNUSED(pos);
        // Empty text has to be allowed, or the user could not delete the last character.
        if (text.isEmpty()) return QValidator::Intermediate;
        bool valid = false;
        parse(text, &valid);
        // Never Acceptable, so that fixup runs whenever editing ends.
        return valid ? QValidator::Intermediate : QValidator::Invalid;
    }

    // Rewrites a readable amount in the standard format with separators when editing ends. The
    // amount stays the same, so no valueChanged is emitted; unreadable text is left alone.
    void fixup(QString& input) const override
    {
        bool valid = false;
        const CAmount val = parse(input, &valid);
        if (valid) {
            input = TAVRINUnits::format(currentUnit, val, false, TAVRINUnits::SeparatorAlways);
            lineEdit()->setText(input);
        }
    }

    // Unreadable text gives 0 as well; only valid_out tells it from a real zero.
    CAmount value(bool* valid_out = nullptr) const { return parse(text(), valid_out); }

    void setValue(const CAmount& value)
    {
        lineEdit()->setText(TAVRINUnits::format(currentUnit, value, false, TAVRINUnits::SeparatorAlways));
        Q_EMIT valueChanged();
    }

    void stepBy(int steps) override
    {
        bool valid = false;
        CAmount val = value(&valid);
        // Unreadable or empty text counts as 0 here, so one step up from an empty field gives
        // singleStep. The result is clamped: from 250000 with a step of 100000, three steps down
        // give -50000, which becomes 0.
        val = val + steps * singleStep;
        val = qMin(qMax(val, CAmount(0)), TAVRINUnits::maxMoney());
        setValue(val);
    }

    void setDisplayUnit(int unit)
    {
        bool valid = false;
        // Read before currentUnit changes, because the text has a meaning only in the unit it was
        // written in. Text without a valid amount is cleared, as it could not be converted.
        const CAmount val = value(&valid);
        currentUnit = unit;
        if (valid)
            setValue(val);
        else
            clear();
    }

    void setSingleStep(const CAmount& step) { singleStep = step; }

    QSize minimumSizeHint() const override
    {
        // Computed once and then kept; the member is mutable because this method is const.
        if (cachedMinimumSizeHint.isEmpty()) {
            ensurePolished();

            const QFontMetrics fm(fontMetrics());
            const int h = lineEdit()->minimumSizeHint().height();
            // The widest text expected is the largest amount written in TVN with separators.
            const int w = fm.horizontalAdvance(TAVRINUnits::format(TAVRINUnits::TVN, TAVRINUnits::maxMoney(), false,
                                                                   TAVRINUnits::SeparatorAlways));
            // Two pixels for the cursor.
            QSize hint(w + 2, h);

            QStyleOptionSpinBox opt;
            initStyleOption(&opt);
            QSize extra(35, 6);
            // The edit field's share of the whole box, found by asking twice.
            for (int i = 0; i < 2; i++) {
                opt.rect.setSize(hint + extra);
                // Adds what the edit field still lacks. With a hint 120 wide and 35 extra, a style
                // that leaves 115 for the field raises extra to 40; the second pass then finds 120
                // and adds nothing.
                extra += hint - style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, this).size();
            }
            hint += extra;
            // Only the width found above is kept; the height goes back to the line edit's own.
            hint.setHeight(h);

            opt.rect = rect();
            cachedMinimumSizeHint =
                style()->sizeFromContents(QStyle::CT_SpinBox, &opt, hint, this).expandedTo(QApplication::globalStrut());
        }
        return cachedMinimumSizeHint;
    }

private:
    int currentUnit;
    CAmount singleStep;
    mutable QSize cachedMinimumSizeHint;

    /** The text's amount in the current unit; valid only when it parses and
     *  lies in 0..maxMoney, else 0. */
    CAmount parse(const QString& text, bool* valid_out = nullptr) const
    {
        CAmount val = 0;
        bool valid = TAVRINUnits::parse(currentUnit, text, &val);
        // Both ends of the range, 0 and maxMoney, are valid.
        if (valid && (val < 0 || val > TAVRINUnits::maxMoney())) valid = false;
        if (valid_out) *valid_out = valid;
        return valid ? val : 0;
    }

protected:
    bool event(QEvent* event) override
    {
        // Press and release are both replaced, so the line edit sees a matching pair of period
        // events.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            QKeyEvent* keyEvent = static_cast<QKeyEvent*>(event);
            if (keyEvent->key() == Qt::Key_Comma) {
                // Whatever the keyboard's locale, a comma types the decimal point.
                QKeyEvent periodKeyEvent(event->type(), Qt::Key_Period, keyEvent->modifiers(), ".",
                                         keyEvent->isAutoRepeat(), keyEvent->count());
                return QAbstractSpinBox::event(&periodKeyEvent);
            }
        }
        return QAbstractSpinBox::event(event);
    }

    StepEnabled stepEnabled() const override
    {
        if (isReadOnly()) return StepNone;
        // Fits stepBy, which starts from 0 when the field is empty.
        if (text().isEmpty()) return StepUpEnabled;

        StepEnabled rv = StepNone;
        bool valid = false;
        const CAmount val = value(&valid);
        if (valid) {
            // At 0 only the way up is open, at maxMoney only the way down; unreadable text allows
            // neither.
            if (val > 0) rv |= StepDownEnabled;
            if (val < TAVRINUnits::maxMoney()) rv |= StepUpEnabled;
        }
        return rv;
    }

Q_SIGNALS:
    void valueChanged();
};

#include "TAVRINamountfield.moc"

TAVRINAmountField::TAVRINAmountField(QWidget* parent) : QWidget(parent), amount(nullptr)
{
    amount = new AmountSpinBox(this);
    // The C locale keeps the period as decimal point on every system, in line with the comma's
    // replacement in event().
    amount->setLocale(QLocale::c());
    // Lets eventFilter see when the spin box gets the focus.
    amount->installEventFilter(this);
    amount->setMaximumWidth(170);

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->addWidget(amount);
    unit = new QValueComboBox(this);
    unit->setModel(new TAVRINUnits(this));
    layout->addWidget(unit);
    layout->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);

    setLayout(layout);

    setFocusPolicy(Qt::TabFocus);
    // Focus given to the whole field goes to the spin box.
    setFocusProxy(amount);

    connect(amount, &AmountSpinBox::valueChanged, this, &TAVRINAmountField::valueChanged);
    connect(unit, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &TAVRINAmountField::unitChanged);

    // The model was set before the signal was connected, so the first unit and its tooltip are
    // applied by hand.
    unitChanged(unit->currentIndex());
}

void TAVRINAmountField::clear()
{
    // Emptied first, so a change of unit in the next line finds no amount to convert.
    amount->clear();
    unit->setCurrentIndex(0);
}

void TAVRINAmountField::setEnabled(bool fEnabled)
{
    amount->setEnabled(fEnabled);
    unit->setEnabled(fEnabled);
}

bool TAVRINAmountField::validate()
{
    // Marks the field red if its text gives no valid amount, and returns the same verdict.
    bool valid = false;
    value(&valid);
    setValid(valid);
    return valid;
}

void TAVRINAmountField::setValid(bool valid)
{
    if (valid)
        amount->setStyleSheet("");
    else
        amount->setStyleSheet("background:#FF8080");
}

bool TAVRINAmountField::eventFilter(QObject* object, QEvent* event)
{
    // The red mark disappears as soon as the user returns to the spin box. The event is only
    // watched: the base class returns false, so it still reaches the box.
    if (event->type() == QEvent::FocusIn) setValid(true);
    return QWidget::eventFilter(object, event);
}

QWidget* TAVRINAmountField::setupTabChain(QWidget* prev)
{
    QWidget::setTabOrder(prev, amount);
    QWidget::setTabOrder(amount, unit);
    // The last widget of the chain, for the caller to pass on as the next field's prev.
    return unit;
}

CAmount TAVRINAmountField::value(bool* valid_out) const
{
    return amount->value(valid_out);
}

void TAVRINAmountField::setValue(const CAmount& value)
{
    amount->setValue(value);
}

void TAVRINAmountField::setReadOnly(bool fReadOnly)
{
    amount->setReadOnly(fReadOnly);
}

void TAVRINAmountField::unitChanged(int idx)
{
    unit->setToolTip(unit->itemData(idx, Qt::ToolTipRole).toString());

    // The index is only a row of the model; the unit itself is stored there under UnitRole.
    const int newUnit = unit->itemData(idx, TAVRINUnits::UnitRole).toInt();

    amount->setDisplayUnit(newUnit);
}

void TAVRINAmountField::setDisplayUnit(int newUnit)
{
    // Changes the combo box only; its index change calls unitChanged, which updates the spin box.
    // This keeps the two from showing different units.
    unit->setValue(newUnit);
}

void TAVRINAmountField::setSingleStep(const CAmount& step)
{
    amount->setSingleStep(step);
}
