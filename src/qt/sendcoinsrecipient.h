// One payment target as the GUI carries it: from a payment URI or the send
// page's entries to the wallet model. A plain copyable value.
#ifndef TAVRIN_QT_SENDCOINSRECIPIENT_H
#define TAVRIN_QT_SENDCOINSRECIPIENT_H

#include "paymentrequestplus.h"

#include "types/amount.h"

#include <QString>

class SendCoinsRecipient
{
public:
    SendCoinsRecipient() : amount(0), fSubtractFeeFromAmount(false), nVersion(SendCoinsRecipient::CURRENT_VERSION) {}
    SendCoinsRecipient(const QString& addr, const QString& _label, const CAmount& _amount, const QString& _message)
        : address(addr), label(_label), amount(_amount), message(_message), fSubtractFeeFromAmount(false),
          nVersion(SendCoinsRecipient::CURRENT_VERSION)
    {
    }

    /** The payment address as text. */
    QString address;
    /** The label to file the address under in the address book. */
    QString label;
    /** Pellards to pay. */
    CAmount amount;
    /** A free message, recorded with the wallet transaction. */
    QString message;
    /** The payment request this target came from; empty (not initialised)
     *  for a plain URI or a typed entry. */
    PaymentRequestPlus paymentRequest;
    /** The merchant's name of a verified payment request; empty otherwise. */
    QString authenticatedMerchant;
    /** The fee is taken out of this recipient's amount (never stored). */
    bool fSubtractFeeFromAmount;

    static const int CURRENT_VERSION = 1;
    int nVersion;
};

#endif // TAVRIN_QT_SENDCOINSRECIPIENT_H
