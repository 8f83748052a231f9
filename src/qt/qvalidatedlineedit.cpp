#include "qt/qvalidatedlineedit.h"

#include <QValidator>

QValidatedLineEdit::QValidatedLineEdit(QWidget* parent) : QLineEdit(parent), valid(true), checkValidator(nullptr)
{
    connect(this, SIGNAL(textChanged(QString)), this, SLOT(markValid()));
}

void QValidatedLineEdit::setValid(bool _valid)
{
    if (_valid == this->valid) return;
    setStyleSheet(_valid ? QString() : QStringLiteral("background:#FF8080"));
    this->valid = _valid;
}

void QValidatedLineEdit::focusInEvent(QFocusEvent* evt)
{
    // No red while the user edits.
    setValid(true);
    QLineEdit::focusInEvent(evt);
}

void QValidatedLineEdit::focusOutEvent(QFocusEvent* evt)
{
    checkValidity();
    QLineEdit::focusOutEvent(evt);
}

void QValidatedLineEdit::markValid()
{
    setValid(true);
}

void QValidatedLineEdit::clear()
{
    setValid(true);
    QLineEdit::clear();
}

void QValidatedLineEdit::setEnabled(bool enabled)
{
    if (!enabled) {
        // A disabled field shows no verdict.
        setValid(true);
    } else {
        checkValidity();
    }
    QLineEdit::setEnabled(enabled);
}

void QValidatedLineEdit::checkValidity()
{
    if (text().isEmpty()) {
        setValid(true);
    } else if (hasAcceptableInput()) {
        setValid(true);
        if (checkValidator) {
            QString address = text();
            int pos = 0;
            setValid(checkValidator->validate(address, pos) == QValidator::Acceptable);
        }
    } else {
        setValid(false);
    }
    Q_EMIT validationDidChange(this);
}

void QValidatedLineEdit::setCheckValidator(const QValidator* v)
{
    checkValidator = v;
}

bool QValidatedLineEdit::isValid()
{
    if (checkValidator) {
        QString address = text();
        int pos = 0;
        if (checkValidator->validate(address, pos) == QValidator::Acceptable) return true;
    }
    return valid;
}
