// One payment target as the GUI carries it: from a payment URI or the send
// page's entries to the wallet model. A plain copyable value, also stored as
// the core of a saved payment request (version, address, label, amount,
// message, the request's bytes, merchant; the subtract-fee flag is not kept).
#ifndef TAVRIN_QT_SENDCOINSRECIPIENT_H
#define TAVRIN_QT_SENDCOINSRECIPIENT_H

#include "paymentrequestplus.h"

#include "base/serialize.h"
#include "types/amount.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <string>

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

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        std::string sAddress = address.toStdString();
        std::string sLabel = label.toStdString();
        std::string sMessage = message.toStdString();
        std::string sPaymentRequest;
        if (!ser_action.ForRead() && paymentRequest.IsInitialized()) paymentRequest.SerializeToString(&sPaymentRequest);
        std::string sAuthenticatedMerchant = authenticatedMerchant.toStdString();

        READWRITE(this->nVersion);
        READWRITE(sAddress);
        READWRITE(sLabel);
        READWRITE(amount);
        READWRITE(sMessage);
        READWRITE(sPaymentRequest);
        READWRITE(sAuthenticatedMerchant);

        if (ser_action.ForRead()) {
            address = QString::fromStdString(sAddress);
            label = QString::fromStdString(sLabel);
            message = QString::fromStdString(sMessage);
            paymentRequest = PaymentRequestPlus();
            if (!sPaymentRequest.empty()) paymentRequest.parse(QByteArray::fromRawData(sPaymentRequest.data(), sPaymentRequest.size()));
            authenticatedMerchant = QString::fromStdString(sAuthenticatedMerchant);
            fSubtractFeeFromAmount = false;
        }
    }
};

Q_DECLARE_METATYPE(SendCoinsRecipient)

#endif // TAVRIN_QT_SENDCOINSRECIPIENT_H
