// The two validators of address fields: one filters what is typed or pasted,
// the other accepts only a complete address of the selected network. GUI
// thread only.
#ifndef TAVRIN_QT_TAVRINADDRESSVALIDATOR_H
#define TAVRIN_QT_TAVRINADDRESSVALIDATOR_H

#include <QValidator>

/** Removes white space and zero-width characters and refuses characters that
 *  cannot be part of an address: anything but ASCII letters and digits, and
 *  the look-alikes 0, O, I and l. */
class TAVRINAddressEntryValidator : public QValidator
{
    Q_OBJECT

public:
    explicit TAVRINAddressEntryValidator(QObject* parent);

    State validate(QString& input, int& pos) const override;
};

/** Acceptable exactly when the text is a valid address of the selected network. */
class TAVRINAddressCheckValidator : public QValidator
{
    Q_OBJECT

public:
    explicit TAVRINAddressCheckValidator(QObject* parent);

    State validate(QString& input, int& pos) const override;
};

#endif // TAVRIN_QT_TAVRINADDRESSVALIDATOR_H
