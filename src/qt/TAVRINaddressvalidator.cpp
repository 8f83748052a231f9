/*
 * Implements the two checks for address fields: one cleans the text in place and tests it
 * character by character, the other has CTAVRINAddress judge it as a whole.
 */
#include "qt/TAVRINaddressvalidator.h"

#include "script/base58.h"

TAVRINAddressEntryValidator::TAVRINAddressEntryValidator(QObject* parent) : QValidator(parent) {}

QValidator::State TAVRINAddressEntryValidator::validate(QString& input, int& pos) const
{
    if (input.isEmpty()) return QValidator::Intermediate;

    // Pasted text often carries blanks, line ends or invisible characters.
    for (int idx = 0; idx < input.size();) {
        const QChar c = input.at(idx);
        if (c.isSpace() || c == QChar(0x200B) || c == QChar(0xFEFF)) {
            // The next character moves into this position, so idx stays: in "a", blank, blank, "b"
            // both blanks are removed at index 1.
            input.remove(idx, 1);
        } else {
            ++idx;
        }
    }

    for (const QChar c : input) {
        const ushort ch = c.unicode();
        const bool fAlnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        if (!fAlnum || ch == '0' || ch == 'O' || ch == 'I' || ch == 'l') return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}

TAVRINAddressCheckValidator::TAVRINAddressCheckValidator(QObject* parent) : QValidator(parent) {}

QValidator::State TAVRINAddressCheckValidator::validate(QString& input, int& pos) const
{
    // Judges the text as it stands, without removing blanks first.
    const CTAVRINAddress addr(input.toStdString());
    return addr.IsValid() ? QValidator::Acceptable : QValidator::Invalid;
}
