// A received payment request: the envelope as received and its parsed
// details, with the outputs to pay and the merchant's authentication against
// a store of trusted root certificates. A plain value; GUI thread only.
#ifndef TAVRIN_QT_PAYMENTREQUESTPLUS_H
#define TAVRIN_QT_PAYMENTREQUESTPLUS_H

#include "paymentrequest.pb.h"

#include "script/script.h"
#include "types/amount.h"

#include <openssl/x509.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>
#include <string>
#include <utility>

/** Whether a signing certificate that is itself self-signed and outside the
 *  trusted store is accepted by default ("-allowselfsignedrootcertificates"). */
static const bool DEFAULT_SELFSIGNED_ROOTCERTS = false;

/** A failure inside the merchant check; never leaves getMerchant. */
class SSLVerifyError : public std::runtime_error
{
public:
    explicit SSLVerifyError(const std::string& err) : std::runtime_error(err) {}
};

class PaymentRequestPlus
{
public:
    PaymentRequestPlus() {}

    /** Fills the wrapper from an encoded envelope; false (with a warning) for
     *  bytes that do not parse or details that do not parse (the wrapper is
     *  then emptied), and for details of a later version (the envelope is
     *  kept as read). */
    bool parse(const QByteArray& data);
    /** The envelope's encoding, for storage. */
    bool SerializeToString(std::string* output) const;
    /** Whether the wrapper holds a payment request at all. */
    bool IsInitialized() const;
    /** Authenticates the request against certStore; true with the common name
     *  of the signing certificate in merchant, false with merchant empty. */
    bool getMerchant(X509_STORE* certStore, QString& merchant) const;
    /** The outputs to pay, in order; amounts as signed numbers, unchecked. */
    QList<std::pair<CScript, CAmount>> getPayTo() const;
    const payments::PaymentDetails& getDetails() const { return details; }

private:
    payments::PaymentRequest paymentRequest;
    payments::PaymentDetails details;
};

#endif // TAVRIN_QT_PAYMENTREQUESTPLUS_H
