// Payment-request pieces of the GUI's tests: a test certificate authority
// made with the openssl program (root, intermediate, leaf "Example Shop" and
// its odd siblings), certificates the program cannot make (an empty or
// zero-byte common name, expired certificates) made through OpenSSL's
// library, requests signed with "openssl dgst", a capture of Qt's log
// messages, and python3-protobuf (Debian's interpreter) as an oracle.
#ifndef TAVRIN_TEST_QT_PAYMENT_FIXTURE_H
#define TAVRIN_TEST_QT_PAYMENT_FIXTURE_H

#include "paymentrequest.pb.h"

#include "qttest.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <string>

namespace test {

/** Runs a shell script in `dir`; false unless it ends with exit code 0. */
inline bool RunShell(const QString& script, const QString& dir, QByteArray* output = nullptr)
{
    QProcess sh;
    sh.setWorkingDirectory(dir);
    // Error output joins the normal output, so the warning below shows why a command failed.
    sh.setProcessChannelMode(QProcess::MergedChannels);
    sh.start("/bin/sh", {"-c", script});
    // Two minutes at most. A shell that cannot start also ends here, and in both cases output
    // stays untouched.
    if (!sh.waitForFinished(120000)) return false;
    const QByteArray out = sh.readAll();
    // Filled before the exit code is looked at, so the caller gets the text of a failed script
    // too.
    if (output) *output = out;
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (sh.exitStatus() != QProcess::NormalExit || sh.exitCode() != 0) {
        qWarning("sh: %s", out.constData());
        return false;
    }
    return true;
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

inline bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // write returns the number of bytes taken, or -1, so a short write counts as a failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

/** The python3 lines that compile the message schema and import it as pb. */
inline QString ProtoPrelude()
{
    // Both %1 marks take the same folder. _schema stays a global of the script because the
    // temporary folder is removed once the object goes, and the import needs it. protoc has to be
    // on the PATH; check_call raises if it fails.
    return QString("import subprocess, sys, tempfile\n"
                   "_schema = tempfile.TemporaryDirectory()\n"
                   "subprocess.check_call(['protoc', '--proto_path=%1', '--python_out=' + _schema.name, "
                   "'%1/paymentrequest.proto'])\n"
                   "sys.path.insert(0, _schema.name)\n"
                   "import paymentrequest_pb2 as pb\n")
        .arg(TAVRIN_SOURCE_DIR "/src/qt");
}

/** Every message Qt's log receives while it lives, as "W: text" or "D: text". */
class LogCapture
{
public:
    // lines is declared before prev and so exists before the handler is installed. A message
    // arriving before Current() is set is dropped by the null check in Handler.
    LogCapture() : prev(qInstallMessageHandler(&LogCapture::Handler)) { Current() = &lines; }
    ~LogCapture()
    {
        // The earlier handler returns first; then the pointer is cleared, so it never outlives the
        // list. It is cleared and not restored, so captures must not be nested.
        qInstallMessageHandler(prev);
        Current() = nullptr;
    }
    // A copy would put the handler back and clear the pointer a second time, while the original
    // still records.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines;

    bool Has(const QString& text) const
    {
        for (const QString& l : lines)
            if (l.contains(text)) return true;
        return false;
    }

private:
    // The handler in place before, put back by the destructor.
    QtMessageHandler prev;

    // Returned by reference so the constructor and destructor can assign it. As a static local it
    // needs no definition outside the header.
    static QStringList*& Current()
    {
        static QStringList* current = nullptr;
        return current;
    }
    // Qt takes a plain function pointer with no object, which is why the list is reached through
    // Current().
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        // Anything that isn't a debug message gets "W: ", informational ones included. Nothing is
        // passed on to the earlier handler, so captured messages don't appear in the test's
        // output.
        if (Current()) Current()->append((type == QtDebugMsg ? "D: " : "W: ") + msg);
    }
};

/** A certificate made through the library: subject CN of `cn` (none when
 *  fNoCN; any bytes, an empty text or a zero byte included), valid from
 *  now + nFrom to now + nTo seconds, signed by the issuer (itself when null). */
inline QByteArray MakeCertDer(const QByteArray& cn, bool fNoCN, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                              long nFrom, long nTo, bool fCA, long nSerial)
{
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), nSerial);
    // Offsets count from the current time, and a negative one lies in the past: -60 makes a
    // certificate valid since a minute ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), nFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), nTo);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (!fNoCN) {
        // The length is passed explicitly, since -1 would stop at the first zero byte and lose the
        // rest of the name.
        X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(cn.constData()), cn.size(), -1, 0);
    }
    // When self-signed, the issuer is the subject's own name, so this has to follow the common
    // name entry.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    if (fCA) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        // The certificate takes its own copy of the extension, so ext is freed here.
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields set above. With no issuer key the
    // certificate's own key signs; a failure gives an empty array.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) return QByteArray();
    // With a null pointer i2d_X509 allocates the buffer itself. The bytes are copied into out
    // before it is freed.
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert.get(), &der);
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return out;
}

inline QByteArray DerToPem(const QByteArray& der)
{
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a pointer of its
    // own.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, der.size()), X509_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char* data = nullptr;
    // The data still belongs to the BIO; the returned array copies it before the BIO is freed.
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(len));
}

/** The test authority in a folder: NAME.pem/.der/.key files. */
class TestCA
{
public:
    QString dir;

    bool Make(const QString& folder)
    {
        dir = folder;
        QDir().mkpath(dir);
        const char* script =
            "set -e\n"
            "q() { \"$@\" >/dev/null 2>&1 || { echo failed: \"$@\"; exit 1; }; }\n"
            "q openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 -subj '/CN=Test Root'\n"
            "q openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj '/CN=Test Intermediate'\n"
            "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > ca.ext\n"
            "q openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 -extfile ca.ext -out inter.pem\n"
            "q openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/CN=Example Shop'\n"
            "q openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 365 -out leaf.pem\n"
            "q openssl req -new -key leaf.key -out nocn.csr -subj '/O=Example Shop'\n"
            "q openssl x509 -req -in nocn.csr -CA inter.pem -CAkey inter.key -set_serial 4 -days 365 -out nocn.pem\n"
            "q openssl req -x509 -key leaf.key -out self.pem -days 365 -subj '/CN=Example Shop'\n"
            "q openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 3650 -subj '/CN=Other Root'\n"
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext\n"
            "q openssl req -new -key leaf.key -out srv.csr -subj '/CN=127.0.0.1'\n"
            "q openssl x509 -req -in srv.csr -CA root.pem -CAkey root.key -set_serial 5 -days 365 -extfile san.ext -out srv.pem\n"
            "q openssl req -x509 -key other.key -out srvself.pem -days 365 -subj '/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1\n"
            "cp other.key srvself.key\n"
            "for c in root inter leaf nocn self other; do q openssl x509 -in $c.pem -outform DER -out $c.der; done\n";
        if (!RunShell(script, dir)) return false;

        // What the program cannot make: odd common names and expired certificates.
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> leafKey(LoadKey("leaf.key"), EVP_PKEY_free);
        // inter.key and root.key sign below as the issuers, so these certificates fit into the
        // script's chain.
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> interKey(LoadKey("inter.key"), EVP_PKEY_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rootKey(LoadKey("root.key"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> inter(LoadCert("inter.pem"), X509_free);
        std::unique_ptr<X509, decltype(&X509_free)> root(LoadCert("root.pem"), X509_free);
        if (!leafKey || !interKey || !rootKey || !inter || !root) return false;
        const long YEAR = 365L * 24 * 3600;
        // The serials 6 to 9 go on from the script's 2 to 5. In zerocn the length 18 is 12 for
        // "shop.example", 1 for the zero byte and 5 for ".evil". oldinter has the name and key of
        // inter, so the leaf's signature still matches it and its dates, from two years ago to one
        // year ago, are what fails. The first failed write ends the chain with false.
        return WriteFile(dir + "/emptycn.der",
                         MakeCertDer("", false, leafKey.get(), inter.get(), interKey.get(), -60, YEAR, false, 6)) &&
               WriteFile(dir + "/zerocn.der", MakeCertDer(QByteArray("shop.example\0.evil", 18), false, leafKey.get(),
                                                          inter.get(), interKey.get(), -60, YEAR, false, 7)) &&
               WriteFile(dir + "/oldinter.der", MakeCertDer("Test Intermediate", false, interKey.get(), root.get(),
                                                            rootKey.get(), -2 * YEAR, -YEAR, true, 8)) &&
               WriteFile(dir + "/oldroot.pem", DerToPem(MakeCertDer("Old Root", false, rootKey.get(), nullptr, nullptr,
                                                                    -2 * YEAR, -YEAR, true, 9)));
    }

    QString Path(const QString& name) const { return dir + "/" + name; }
    QByteArray Der(const QString& name) const { return ReadFile(Path(name + ".der")); }

    /** An envelope over the details, signed by `key` with "openssl dgst -sha256|-sha1 -sign". */
    QByteArray Signed(const payments::PaymentDetails& details, const std::string& pkiType, const QList<QByteArray>& chain,
                      const QString& key, const QString& digest) const
    {
        payments::PaymentRequest request;
        request.set_pki_type(pkiType);
        payments::X509Certificates certs;
        // The certificates keep the caller's order.
        for (const QByteArray& der : chain) certs.add_certificate(der.constData(), der.size());
        request.set_pki_data(certs.SerializeAsString());
        request.set_serialized_payment_details(details.SerializeAsString());
        // Payment requests are signed with the signature field present but empty. Setting it to an
        // empty string writes the field with length zero; leaving it unset would omit it and
        // change the signed bytes.
        request.set_signature(std::string());
        const std::string unsignedBytes = request.SerializeAsString();
        // digest and key go into the shell command unquoted, and key names a file in the
        // authority's folder. unsigned.bin and sig.bin are overwritten by each call. If writing or
        // signing fails, the caller gets an empty array.
        if (!WriteFile(Path("unsigned.bin"), QByteArray(unsignedBytes.data(), int(unsignedBytes.size()))) ||
            !RunShell(QString("openssl dgst %1 -sign %2 -out sig.bin unsigned.bin").arg(digest, key), dir)) {
            return QByteArray();
        }
        // Replaces only the empty signature; the other fields stay as they were signed.
        request.set_signature(ReadFile(Path("sig.bin")).toStdString());
        const std::string out = request.SerializeAsString();
        return QByteArray(out.data(), int(out.size()));
    }

private:
    // The caller owns the key and has to free it. A file that is missing or cannot be parsed gives
    // null, which Make checks for.
    EVP_PKEY* LoadKey(const QString& name) const
    {
        FILE* f = std::fopen(Path(name).toLocal8Bit().constData(), "r");
        if (!f) return nullptr;
        // The script writes its keys unencrypted (-nodes), so no passphrase callback is needed.
        EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        return key;
    }
    // Same ownership and null result as LoadKey, but freed with X509_free.
    X509* LoadCert(const QString& name) const
    {
        FILE* f = std::fopen(Path(name).toLocal8Bit().constData(), "r");
        if (!f) return nullptr;
        X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        return cert;
    }
};

} // namespace test

#endif // TAVRIN_TEST_QT_PAYMENT_FIXTURE_H
