/*
 * Decodes a payment request and decides which merchant name, if any, may be shown for it. Parsing
 * goes through two layers, the envelope and then the details serialized inside it. The merchant
 * check takes the certificate chain from the envelope, tests dates and blacklist, lets OpenSSL
 * verify the chain against the caller's store, checks the signature with the first certificate's
 * key, and hands out that certificate's common name last. Blacklist verdicts are kept between
 * calls behind a mutex; everything else belongs to the object or the call.
 */
#include "paymentrequestplus.h"

#include "base/args.h"
#include "types/crypto/sha256.h"
#include "types/uint256.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

#include <QDateTime>
#include <QDebug>
#include <QSslCertificate>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
// Frees the stack but not the certificates on it, which vCerts owns in getMerchant.
// sk_X509_pop_free here would free them twice.
struct X509StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

/** An ASN.1 time as seconds since 1970; false when it cannot be read. */
bool Seconds(const ASN1_TIME* time, int64_t& nSeconds)
{
    // The null test matters: OpenSSL fills tm with the current time when given a null time, which
    // would read as a valid date.
    struct tm tm;
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return false;
    // timegm reads the broken-down time as UTC, as certificate times are. mktime would shift it by
    // the local time zone.
    nSeconds = int64_t(timegm(&tm));
    return true;
}

/** Whether Qt's list of blacklisted certificates holds the certificate. The
 *  verdict of a certificate never changes, so it is kept, by the hash of its
 *  encoding, for the requests checked again and again (the history, the send
 *  page); reading a certificate into Qt costs two decodings. */
bool IsBlacklisted(const std::string& der)
{
    static const size_t MAX_KEPT = 1024;
    static std::mutex cs;
    static std::map<uint256, bool> mapVerdicts;

    uint256 hash;
    CSHA256().Write(reinterpret_cast<const unsigned char*>(der.data()), der.size()).Finalize(hash.begin());
    {
        // The lock is released before the slow decoding below, so two threads may both work out
        // the same verdict. That is harmless, as emplace keeps the first and both are equal.
        std::lock_guard<std::mutex> lock(cs);
        const auto it = mapVerdicts.find(hash);
        if (it != mapVerdicts.end()) return it->second;
    }
    const bool fBlacklisted = QSslCertificate(QByteArray(der.data(), int(der.size())), QSsl::Der).isBlacklisted();
    std::lock_guard<std::mutex> lock(cs);
    // A full map is emptied as a whole, so it holds at most 1024 verdicts. Losing them costs
    // another decoding and changes no result.
    if (mapVerdicts.size() >= MAX_KEPT) mapVerdicts.clear();
    mapVerdicts.emplace(hash, fBlacklisted);
    return fBlacklisted;
}

} // namespace

bool PaymentRequestPlus::parse(const QByteArray& data)
{
    if (!paymentRequest.ParseFromArray(data.data(), data.size())) {
        qWarning() << "PaymentRequestPlus::parse: Error parsing payment request";
        // What came before the fault may already make a complete envelope:
        // nothing of it is kept, so a request is never half read.
        paymentRequest.Clear();
        details.Clear();
        return false;
    }
    if (paymentRequest.payment_details_version() > 1) {
        qWarning() << "PaymentRequestPlus::parse: Received up-version payment details, version="
                   << paymentRequest.payment_details_version();
        // The envelope stays filled here, so IsInitialized can be true after a failed parse.
        // Callers have to go by the return value.
        return false;
    }
    if (!details.ParseFromString(paymentRequest.serialized_payment_details())) {
        qWarning() << "PaymentRequestPlus::parse: Error parsing payment details";
        paymentRequest.Clear();
        return false;
    }
    return true;
}

bool PaymentRequestPlus::SerializeToString(std::string* output) const
{
    // Only the envelope is written, since the details travel inside it as serialized bytes and
    // parse can rebuild them.
    return paymentRequest.SerializeToString(output);
}

bool PaymentRequestPlus::IsInitialized() const
{
    return paymentRequest.IsInitialized();
}

bool PaymentRequestPlus::getMerchant(X509_STORE* certStore, QString& merchant) const
{
    // Cleared first and set as the last step of the check, so that every failure leaves it empty.
    // PaymentServer::processPaymentRequest ignores the return value and relies on this.
    merchant.clear();
    if (!IsInitialized()) return false;

    // The PKI type selects just the digest for the signature; both certificate-based types go
    // through the same chain check.
    const EVP_MD* digestAlgorithm = nullptr;
    if (paymentRequest.pki_type() == "x509+sha256") {
        digestAlgorithm = EVP_sha256();
    } else if (paymentRequest.pki_type() == "x509+sha1") {
        digestAlgorithm = EVP_sha1();
    } else if (paymentRequest.pki_type() == "none") {
        qWarning() << "PaymentRequestPlus::getMerchant: Payment request: pki_type == none";
        return false;
    } else {
        qWarning() << "PaymentRequestPlus::getMerchant: Payment request: unknown pki_type "
                   << QString::fromStdString(paymentRequest.pki_type());
        return false;
    }

    payments::X509Certificates certChain;
    if (!certChain.ParseFromString(paymentRequest.pki_data())) {
        qWarning() << "PaymentRequestPlus::getMerchant: Payment request: error parsing pki_data";
        return false;
    }

    std::vector<std::unique_ptr<X509, X509Free>> vCerts;
    const QDateTime currentTime = QDateTime::currentDateTime();
    const int64_t nNow = currentTime.toSecsSinceEpoch();
    for (int i = 0; i < certChain.certificate_size(); i++) {
        const std::string& der = certChain.certificate(i);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        // d2i_X509 moves the pointer it is given past what it read, which is why it gets p and not
        // the string's own data pointer.
        std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, long(der.size())));

        // Decoding dominates the check, so an entry is decoded once: its dates
        // are read from OpenSSL's copy. Qt's own reading is needed only for
        // an entry OpenSSL cannot decode and for the log.
        bool fOutOfDate;
        if (cert) {
            int64_t nNotBefore = 0, nNotAfter = 0;
            fOutOfDate = !Seconds(X509_get0_notBefore(cert.get()), nNotBefore) ||
                         !Seconds(X509_get0_notAfter(cert.get()), nNotAfter) || nNow < nNotBefore || nNow > nNotAfter;
        } else {
            const QSslCertificate qCert(QByteArray(der.data(), int(der.size())), QSsl::Der);
            fOutOfDate = currentTime < qCert.effectiveDate() || currentTime > qCert.expiryDate();
        }
        // One certificate outside its dates refuses the whole request, wherever it stands in the
        // chain.
        if (fOutOfDate) {
            qWarning() << "PaymentRequestPlus::getMerchant: Payment request: certificate expired or not yet active: "
                       << QSslCertificate(QByteArray(der.data(), int(der.size())), QSsl::Der);
            return false;
        }
        if (IsBlacklisted(der)) {
            qWarning() << "PaymentRequestPlus::getMerchant: Payment request: certificate blacklisted: "
                       << QSslCertificate(QByteArray(der.data(), int(der.size())), QSsl::Der);
            return false;
        }
        if (cert) vCerts.push_back(std::move(cert));
    }

    if (vCerts.empty()) {
        qWarning() << "PaymentRequestPlus::getMerchant: Payment request: empty certificate chain";
        return false;
    }

    // The first certificate is the signer's; the others serve only to link it to a trusted root.
    X509* signingCert = vCerts[0].get();
    std::unique_ptr<STACK_OF(X509), X509StackFree> chain(sk_X509_new_null());
    if (!chain) {
        qWarning() << "PaymentRequestPlus::getMerchant: Payment request: error creating X509_STORE_CTX";
        return false;
    }
    // Runs from the last certificate down to index 1 and leaves out the signer: three certificates
    // push 2, then 1, and a single one pushes nothing. The unsigned counter can't wrap, because an
    // empty list returned above.
    for (size_t i = vCerts.size() - 1; i > 0; i--) {
        // The push takes no reference, so vCerts has to outlive the stack. Being declared earlier,
        // it is destroyed later.
        if (!sk_X509_push(chain.get(), vCerts[i].get())) {
            qWarning() << "PaymentRequestPlus::getMerchant: Payment request: error creating X509_STORE_CTX";
            return false;
        }
    }

    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> storeCtx(X509_STORE_CTX_new());
    if (!storeCtx) {
        qWarning() << "PaymentRequestPlus::getMerchant: Payment request: error creating X509_STORE_CTX";
        return false;
    }

    // Before the roots are loaded nothing is trusted.
    std::unique_ptr<X509_STORE, StoreFree> emptyStore(certStore ? nullptr : X509_STORE_new());
    try {
        if (!X509_STORE_CTX_init(storeCtx.get(), certStore ? certStore : emptyStore.get(), signingCert, chain.get())) {
            const int error = X509_STORE_CTX_get_error(storeCtx.get());
            throw SSLVerifyError(X509_verify_cert_error_string(error));
        }

        if (X509_verify_cert(storeCtx.get()) != 1) {
            const int error = X509_STORE_CTX_get_error(storeCtx.get());
            // Only a lone self-signed signer outside the store can be let through, and only with
            // the option on. The signature check below still applies to it.
            if (error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT &&
                GetBoolArg("-allowselfsignedrootcertificates", DEFAULT_SELFSIGNED_ROOTCERTS)) {
                qDebug() << "PaymentRequestPlus::getMerchant: Allowing self signed root certificate, because "
                            "-allowselfsignedrootcertificates is true.";
            } else {
                throw SSLVerifyError(X509_verify_cert_error_string(error));
            }
        }

        // The signature covers the envelope with the signature field present and empty.
        payments::PaymentRequest rcopy(paymentRequest);
        // Setting an empty string keeps the field in the encoding with length zero.
        // clear_signature would drop the field and change the bytes that are checked.
        rcopy.set_signature(std::string());
        std::string data_to_verify;
        rcopy.SerializeToString(&data_to_verify);

        std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
        std::unique_ptr<EVP_PKEY, PKeyFree> pubkey(X509_get_pubkey(signingCert));
        const std::string& signature = paymentRequest.signature();
        // EVP_VerifyFinal gives 1 for a good signature, 0 for a bad one and a negative number for
        // an error, so it is compared with 1. A plain truth test would take an error for success.
        if (!ctx || !pubkey || !EVP_VerifyInit_ex(ctx.get(), digestAlgorithm, nullptr) ||
            !EVP_VerifyUpdate(ctx.get(), data_to_verify.data(), data_to_verify.size()) ||
            EVP_VerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            (unsigned int)signature.size(), pubkey.get()) != 1) {
            throw SSLVerifyError("Bad signature, invalid payment request.");
        }

        // The whole common name, or none: a name holding a zero byte could
        // otherwise pass for its first part.
        X509_NAME* certname = X509_get_subject_name(signingCert);
        // With a null buffer the call returns the length without the terminator, or a negative
        // number when there is no common name. A name of 11 bytes thus needs a buffer of 12.
        const int textlen = X509_NAME_get_text_by_NID(certname, NID_commonName, nullptr, 0);
        if (textlen <= 0) throw SSLVerifyError("Bad certificate, missing common name.");
        std::vector<char> website(size_t(textlen) + 1);
        if (X509_NAME_get_text_by_NID(certname, NID_commonName, website.data(), textlen + 1) != textlen ||
            std::memchr(website.data(), 0, size_t(textlen)) != nullptr) {
            throw SSLVerifyError("Bad certificate, missing common name.");
        }
        merchant = QString::fromUtf8(website.data(), textlen);
    } catch (const SSLVerifyError& err) {
        qWarning() << "PaymentRequestPlus::getMerchant: SSL error: " << err.what();
        return false;
    }
    return true;
}

QList<std::pair<CScript, CAmount>> PaymentRequestPlus::getPayTo() const
{
    QList<std::pair<CScript, CAmount>> result;
    for (int i = 0; i < details.outputs_size(); i++) {
        const std::string& script = details.outputs(i).script();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(script.data());
        CScript s(p, p + script.size());
        // The cast can turn a huge amount into a negative one. PaymentServer::verifyAmount refuses
        // such values, so callers must check before adding amounts up.
        result.append(std::make_pair(s, CAmount(details.outputs(i).amount())));
    }
    return result;
}
