// A line edit that shows invalid input in red, but only once the user has
// left the field; beside its input validator it may hold a check validator
// that judges the complete text. GUI thread only.
#ifndef TAVRIN_QT_QVALIDATEDLINEEDIT_H
#define TAVRIN_QT_QVALIDATEDLINEEDIT_H

#include <QLineEdit>

class QValidatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QValidatedLineEdit(QWidget* parent);
    /** Marks the field valid, then clears it. */
    void clear();
    /** The validator of the complete text (not owned; may be null). */
    void setCheckValidator(const QValidator* v);
    /** The check validator's verdict on the text when it accepts it, else the mark. */
    bool isValid();

protected:
    void focusInEvent(QFocusEvent* evt) override;
    void focusOutEvent(QFocusEvent* evt) override;

private:
    bool valid;
    const QValidator* checkValidator;

public Q_SLOTS:
    void setValid(bool valid);
    void setEnabled(bool enabled);

Q_SIGNALS:
    void validationDidChange(QValidatedLineEdit* validatedLineEdit);

private Q_SLOTS:
    void markValid();
    void checkValidity();
};

#endif // TAVRIN_QT_QVALIDATEDLINEEDIT_H
