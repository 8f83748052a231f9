// A signed payment request's check: parse plus getMerchant of a request
// whose chain holds three RSA-2048 certificates (leaf, intermediate, root;
// signed with sha256), beside the same certificates, signed bytes and
// signature taken through OpenSSL directly (decode, chain verification,
// signature verification, common name).
#include "qt/paymentrequestplus.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cassert>
#include <string>
#include <vector>

namespace {

// With a null output pointer i2d_X509 allocates the buffer itself, so the bytes are copied into
// the string and the buffer is released with OPENSSL_free.
std::string Der(X509* cert)
{
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    std::string out(reinterpret_cast<const char*>(der), size_t(len));
    OPENSSL_free(der);
    return out;
}

// A null issuer makes a self-signed certificate: its own subject becomes the issuer name and its
// own key signs. The keys and the issuer are only borrowed; the caller owns the result and must
// free it with X509_free.
X509* MakeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool fCA, long serial)
{
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Offsets are in seconds from now: valid since an hour ago and for another 3650 days
    // (315,360,000 seconds).
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert, key);
    // This points into the certificate, so adding the entry changes the subject in place. It must
    // be filled before a self-signed certificate copies it as its issuer name.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    // Chain verification accepts an issuer only if it is marked as a CA, so the root and the
    // intermediate need this extension and the leaf goes without.
    if (fCA) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        // The certificate takes a copy of the extension, hence the free that follows; -1 appends
        // it at the end.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers every field set above.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

/** The request, its parts and a store holding its root; made once. */
struct SignedRequest {
    std::string strRequest;
    // DER in the order leaf, intermediate, root; the OpenSSL benchmark relies on index 0 being the
    // leaf.
    std::vector<std::string> vCerts;
    std::string strSigned, strSignature;
    X509_STORE* store = nullptr;

    SignedRequest()
    {
        EVP_PKEY* rootKey = EVP_RSA_gen(2048);
        EVP_PKEY* interKey = EVP_RSA_gen(2048);
        EVP_PKEY* leafKey = EVP_RSA_gen(2048);
        X509* root = MakeCert("Bench Root", rootKey, nullptr, nullptr, true, 1);
        X509* inter = MakeCert("Bench Intermediate", interKey, root, rootKey, true, 2);
        X509* leaf = MakeCert("Example Shop", leafKey, inter, interKey, false, 3);
        vCerts = {Der(leaf), Der(inter), Der(root)};
        store = X509_STORE_new();
        // The store takes its own reference to the root, which therefore outlives the X509_free at
        // the end of the constructor.
        X509_STORE_add_cert(store, root);

        payments::PaymentDetails details;
        details.set_time(1700000000);
        details.set_memo("order 42");
        payments::Output* out = details.add_outputs();
        out->set_amount(100000);
        out->set_script(std::string("\x76\xa9\x14", 3) + std::string(20, '\x11') + std::string("\x88\xac", 2));
        payments::X509Certificates chain;
        for (const std::string& der : vCerts) chain.add_certificate(der);
        payments::PaymentRequest request;
        request.set_pki_type("x509+sha256");
        request.set_pki_data(chain.SerializeAsString());
        request.set_serialized_payment_details(details.SerializeAsString());
        // The signature is made over the request with this field set to empty, so the bytes to
        // sign are serialized here and the real signature is filled in only afterwards.
        request.set_signature(std::string());
        strSigned = request.SerializeAsString();

        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t nSig = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, leafKey);
        // With a null buffer this call only reports the largest possible signature size. The
        // second call signs and stores the actual length in nSig, to which the string is then cut.
        EVP_DigestSign(ctx, nullptr, &nSig, reinterpret_cast<const unsigned char*>(strSigned.data()), strSigned.size());
        strSignature.resize(nSig);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&strSignature[0]), &nSig,
                       reinterpret_cast<const unsigned char*>(strSigned.data()), strSigned.size());
        strSignature.resize(nSig);
        EVP_MD_CTX_free(ctx);
        request.set_signature(strSignature);
        strRequest = request.SerializeAsString();

        X509_free(leaf);
        X509_free(inter);
        X509_free(root);
        EVP_PKEY_free(leafKey);
        EVP_PKEY_free(interKey);
        EVP_PKEY_free(rootKey);
    }
};

// The first call generates the keys and signs everything; later calls return the same object. Both
// benchmarks call it ahead of their timed loop, so that cost stays out of the figures.
const SignedRequest& Request()
{
    static const SignedRequest request;
    return request;
}

void QuietBenchLog(QtMsgType, const QMessageLogContext&, const QString&) {}

void PaymentRequestCheckOurs(benchmark::State& state)
{
    const SignedRequest& r = Request();
    const QByteArray bytes(r.strRequest.data(), int(r.strRequest.size()));
    qInstallMessageHandler(QuietBenchLog);
    for (auto _ : state) {
        PaymentRequestPlus request;
        QString merchant;
        bool ok = request.parse(bytes) && request.getMerchant(r.store, merchant);
        assert(ok && merchant == "Example Shop");
        benchmark::DoNotOptimize(ok);
    }
    // A null handler puts Qt's default message handler back.
    qInstallMessageHandler(nullptr);
}

void PaymentRequestCheckOpenSSL(benchmark::State& state)
{
    const SignedRequest& r = Request();
    for (auto _ : state) {
        std::vector<X509*> vCerts;
        for (const std::string& der : r.vCerts) {
            // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local
            // copy.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            vCerts.push_back(d2i_X509(nullptr, &p, long(der.size())));
        }
        STACK_OF(X509)* chain = sk_X509_new_null();
        // Pushes index 2 (root), then 1 (intermediate), and stops before the leaf, which is passed
        // separately as the certificate to verify. The stack takes no references of its own.
        for (size_t i = vCerts.size() - 1; i > 0; i--) sk_X509_push(chain, vCerts[i]);
        X509_STORE_CTX* storeCtx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(storeCtx, r.store, vCerts[0], chain);
        bool ok = X509_verify_cert(storeCtx) == 1;

        EVP_PKEY* pubkey = X509_get_pubkey(vCerts[0]);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // A failed step skips the later ones, yet the frees below run either way. EVP_VerifyFinal
        // can return a negative value on error, which would count as true without the comparison
        // with 1.
        ok = ok && EVP_VerifyInit_ex(ctx, EVP_sha256(), nullptr) &&
             EVP_VerifyUpdate(ctx, r.strSigned.data(), r.strSigned.size()) &&
             EVP_VerifyFinal(ctx, reinterpret_cast<const unsigned char*>(r.strSignature.data()),
                             (unsigned int)r.strSignature.size(), pubkey) == 1;
        char name[256];
        ok = ok && X509_NAME_get_text_by_NID(X509_get_subject_name(vCerts[0]), NID_commonName, name, sizeof(name)) > 0;
        assert(ok);
        benchmark::DoNotOptimize(ok);

        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(pubkey);
        X509_STORE_CTX_free(storeCtx);
        // Frees the stack alone; the certificates in it still belong to vCerts and are freed one
        // by one next.
        sk_X509_free(chain);
        for (X509* cert : vCerts) X509_free(cert);
    }
}

} // namespace

BENCHMARK(PaymentRequestCheckOurs)->Name("PaymentRequestCheck/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PaymentRequestCheckOpenSSL)->Name("PaymentRequestCheck/openssl")->Unit(benchmark::kMicrosecond);
