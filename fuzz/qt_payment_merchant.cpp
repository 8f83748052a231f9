// The merchant check with fuzzed certificates and signature: after a
// two-byte big-endian length, the input holds pki_data and then the
// signature; each request is checked under both signature schemes against
// a small fixed store of one generated root. No crash; a false result leaves
// the merchant empty, a true one names a merchant.
#include "qt/paymentrequestplus.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string>

namespace fuzz_qt_payment_merchant {

namespace {

void QuietMerchantLog(QtMsgType, const QMessageLogContext&, const QString&) {}

/** A store of one self-signed root with the common name "Fuzz Root". */
X509_STORE* FixedStore()
{
    static X509_STORE* store = [] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Fuzz Root"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        X509_STORE* s = X509_STORE_new();
        X509_STORE_add_cert(s, cert);
        X509_free(cert);
        EVP_PKEY_free(key);
        return s;
    }();
    return store;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 20000) return 0;
    qInstallMessageHandler(QuietMerchantLog);
    const size_t nPki = std::min(size - 2, size_t(data[0]) << 8 | data[1]);
    const std::string pki(reinterpret_cast<const char*>(data) + 2, nPki);
    const std::string signature(reinterpret_cast<const char*>(data) + 2 + nPki, size - 2 - nPki);

    payments::PaymentDetails details;
    details.set_time(1);
    for (const char* scheme : {"x509+sha256", "x509+sha1"}) {
        payments::PaymentRequest envelope;
        envelope.set_pki_type(scheme);
        envelope.set_pki_data(pki);
        envelope.set_signature(signature);
        envelope.set_serialized_payment_details(details.SerializeAsString());
        const std::string bytes = envelope.SerializeAsString();

        PaymentRequestPlus request;
        assert(request.parse(QByteArray(bytes.data(), int(bytes.size()))));
        QString merchant = "sentinel";
        if (request.getMerchant(FixedStore(), merchant)) {
            assert(!merchant.isEmpty());
        } else {
            assert(merchant.isEmpty());
        }
    }
    qInstallMessageHandler(nullptr);
    return 0;
}

} // namespace fuzz_qt_payment_merchant
