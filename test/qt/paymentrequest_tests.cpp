// Payment-request messages as python3-protobuf reads and writes them, and
// signed requests on a test authority made with openssl, each verdict beside
// that of "openssl verify"; the trusted roots from the options.
#include "qt/paymentrequestplus.h"
#include "qt/paymentserver.h"

#include "base/args.h"

#include "payment_fixture.h"
#include "qttest.h"

#include <openssl/x509_vfy.h>

#include <QtTest/QtTest>

namespace {

// Pointer and length are passed, so zero bytes inside a serialized message survive; a conversion
// through a C string would stop at the first one.
QByteArray Bytes(const std::string& s)
{
    return QByteArray(s.data(), int(s.size()));
}

/** Runs the program under Debian's python3 with the schema imported as pb;
 *  its output, trimmed. */
QByteArray ProtoPython(const QString& body, const QByteArray& input = QByteArray())
{
    QByteArray output;
    // A failed run comes back as the text "python failed", so a comparison at the caller shows the
    // cause instead of an empty value.
    if (!test::RunPython(test::ProtoPrelude() + body, input, &output, test::DEBIAN_PYTHON)) return "python failed";
    // Takes off the newline of the last print, while newlines between the lines stay: three prints
    // compare as "fail\nfail\nok".
    return output.trimmed();
}

// Complete details with one output, so the result can be put into an envelope as it stands. Tests
// that need a broken or odd message change the copy they get.
payments::PaymentDetails Details()
{
    payments::PaymentDetails details;
    details.set_network("regtest");
    details.set_time(1700000000);
    details.set_memo("order 42");
    payments::Output* out = details.add_outputs();
    out->set_amount(100000);
    // A pay-to-public-key-hash script of 3 + 20 + 2 = 25 bytes. The last byte of the first part,
    // 0x14, announces the 20 hash bytes that follow, so the filler must keep that length.
    out->set_script(std::string("\x76\xa9\x14", 3) + std::string(20, '\x11') + std::string("\x88\xac", 2));
    return details;
}

} // namespace

// QtTest runs the private slots in the order of their declaration, initTestCase first, and calls a
// slot once per row where a twin ending in _data exists. The slots share the certificates and keys
// in ca and the process-wide options, so a test that sets an option has to put it back.
class PaymentRequestTests : public QObject
{
    Q_OBJECT

    test::TestCA ca;

    /** A store holding the named roots' certificates. */
    X509_STORE* Store(const QStringList& roots)
    {
        // The caller owns the store and has to free it; signedRequests does so through a
        // unique_ptr.
        X509_STORE* store = X509_STORE_new();
        for (const QString& name : roots) {
            const QByteArray der = ca.Der(name);
            // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets this
            // copy and not the array's own pointer.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
            X509* cert = d2i_X509(nullptr, &p, der.size());
            // The store takes a reference of its own, which is why the certificate is freed here
            // although the store goes on using it.
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        return store;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When this check fails, QtTest runs none of the test functions, which could do nothing
        // without the certificates.
        QVERIFY(ca.Make(test::Home() + "/ca"));
    }

    // Goes both ways: messages written here are read by python3, then one written by python3 is
    // read here, once through PaymentRequestPlus and once as the bare message. Incomplete messages
    // follow, where both sides have to give the same verdict.
    void messagesReadBackByPython()
    {
        // Unset fields read as their defaults on both sides.
        payments::PaymentDetails bare;
        bare.set_time(5);
        payments::PaymentRequest envelope;
        // The details travel as a byte string inside the envelope, not as a nested message, so a
        // reader has to parse twice, as the python3 program does.
        envelope.set_serialized_payment_details(bare.SerializeAsString());
        // Only the time and the details are set here. Version 1, "none" and "main" are defaults
        // from the schema, and HasField tells that the type was not sent.
        QCOMPARE(ProtoPython("r = pb.PaymentRequest(); r.ParseFromString(sys.stdin.buffer.read())\n"
                             "d = pb.PaymentDetails(); d.ParseFromString(r.serialized_payment_details)\n"
                             "print(r.payment_details_version, r.pki_type, r.HasField('pki_type'), d.network, d.time)\n",
                             Bytes(envelope.SerializeAsString())),
                 QByteArray("1 none False main 5"));
        // The bytes cross as hex text because ProtoPython trims its output; raw bytes could lose a
        // leading or trailing byte that counts as white space.
        const QByteArray fromPython = QByteArray::fromHex(ProtoPython(
            "d = pb.PaymentDetails(time=7)\n"
            "print(pb.PaymentRequest(serialized_payment_details=d.SerializeToString()).SerializeToString().hex())\n"));
        PaymentRequestPlus plus;
        QVERIFY(plus.parse(fromPython));
        QCOMPARE(plus.getDetails().network(), std::string("main"));
        payments::PaymentRequest parsed;
        QVERIFY(parsed.ParseFromArray(fromPython.constData(), fromPython.size()));
        QCOMPARE(parsed.payment_details_version(), 1u);
        QCOMPARE(parsed.pki_type(), std::string("none"));

        // Zero bytes: required fields missing, except in the certificate list.
        QVERIFY(!payments::PaymentRequest().ParseFromArray("", 0));
        QVERIFY(!payments::PaymentDetails().ParseFromArray("", 0));
        // An empty certificate list is a complete message, so zero bytes parse here while they
        // fail for the two messages above.
        QVERIFY(payments::X509Certificates().ParseFromArray("", 0));
        QVERIFY(!PaymentRequestPlus().parse(QByteArray()));
        // The verdict is taken from IsInitialized, because python3's ParseFromString does not
        // report missing required fields itself.
        QCOMPARE(ProtoPython("for m in (pb.PaymentRequest, pb.PaymentDetails, pb.X509Certificates):\n"
                             "    x = m(); x.ParseFromString(b''); print('ok' if x.IsInitialized() else 'fail')\n"),
                 QByteArray("fail\nfail\nok"));

        // An output without script makes the details incomplete.
        payments::PaymentDetails noScript;
        // The time is set, so the script missing from the output is the one gap the checks below
        // can be reacting to.
        noScript.set_time(5);
        noScript.add_outputs()->set_amount(1);
        QVERIFY(!noScript.IsInitialized());
        // The ordinary serializer demands a complete message; the partial one writes the bytes
        // without that check.
        const std::string partial = noScript.SerializePartialAsString();
        // The bytes are well formed, yet parsing returns false, because the check for required
        // fields goes down into the outputs.
        QVERIFY(!payments::PaymentDetails().ParseFromString(partial));
        QCOMPARE(ProtoPython("x = pb.PaymentDetails(); x.ParseFromString(sys.stdin.buffer.read())\n"
                             "print('ok' if x.IsInitialized() else 'fail')\n",
                             Bytes(partial)),
                 QByteArray("fail"));
    }

    // A request has to come out of the wrapper byte for byte as it went in, or a signature made
    // over it would no longer match. The added key is 1000 * 8 + 0 = 8000: its low seven bits, 64,
    // with the continuation bit give 0xc0, the remaining 62 gives 0x3e, and the value is 7.
    void undeclaredFieldsAndEmptySignature()
    {
        payments::PaymentRequest envelope;
        envelope.set_payment_details_version(1);
        envelope.set_pki_type("none");
        envelope.set_serialized_payment_details(Details().SerializeAsString());
        // Setting an empty string still marks the field as present, so it is written with length
        // zero instead of being left out.
        envelope.set_signature(std::string());
        const QByteArray declared = Bytes(envelope.SerializeAsString());
        // Key 0x2a is field 5 with wire type 2 (5 * 8 + 2 = 42), and 0x00 is its length.
        QCOMPARE(declared.right(2), QByteArray("\x2a\x00", 2));
        // Field 1000 as a variable-length integer (key 8000) after field 5.
        const QByteArray withUnknown = declared + QByteArray("\xc0\x3e\x07", 3);

        PaymentRequestPlus plus;
        QVERIFY(plus.parse(withUnknown));
        std::string again;
        QVERIFY(plus.SerializeToString(&again));
        // Compared as hex, so a mismatch can be read in the test's output.
        QCOMPARE(Bytes(again).toHex(), withUnknown.toHex());
        QCOMPARE(ProtoPython("r = pb.PaymentRequest(); r.ParseFromString(sys.stdin.buffer.read())\n"
                             "print(r.HasField('signature'), repr(r.signature), r.SerializeToString().hex())\n",
                             Bytes(again)),
                 QByteArray("True b'' ") + withUnknown.toHex());
    }

    // One envelope is changed step by step: version 0 is accepted, version 2 is refused with a
    // warning, and details that cannot be parsed are refused under version 1.
    void detailsVersion()
    {
        payments::PaymentRequest envelope;
        envelope.set_serialized_payment_details(Details().SerializeAsString());
        envelope.set_payment_details_version(0);
        QVERIFY(PaymentRequestPlus().parse(Bytes(envelope.SerializeAsString())));

        envelope.set_payment_details_version(2);
        PaymentRequestPlus plus;
        {
            // The inner block ends this capture before the next one starts.
            test::LogCapture log;
            QVERIFY(!plus.parse(Bytes(envelope.SerializeAsString())));
            // The whole list is compared, so an additional log line fails the test as well.
            QCOMPARE(log.lines,
                     QStringList{"W: PaymentRequestPlus::parse: Received up-version payment details, version= 2"});
        }
        // Details that do not parse empty the wrapper.
        envelope.set_payment_details_version(1);
        // Byte 0x01 reads as a key with field number 0, which protobuf does not allow, so parsing
        // fails at the first byte.
        envelope.set_serialized_payment_details("\x01");
        test::LogCapture log;
        QVERIFY(!plus.parse(Bytes(envelope.SerializeAsString())));
        QVERIFY(!plus.IsInitialized());
        QVERIFY(log.Has("Error parsing payment details"));
    }

    /** An envelope that breaks off after its required field (an invalid tag,
     *  a length beyond the end) leaves the wrapper empty, also one that held
     *  a request before. */
    void brokenEnvelopeLeavesNothing()
    {
        payments::PaymentRequest envelope;
        envelope.set_serialized_payment_details(Details().SerializeAsString());
        const std::string whole = envelope.SerializeAsString();
        // The lengths are given because "\x00" alone would make an empty string. The first tail is
        // a key with field number 0; the second is the key of field 5 announcing 0x7f = 127 bytes
        // with none behind it.
        for (const std::string& tail : {std::string("\x00", 1), std::string("\x2a\x7f", 2)}) {
            PaymentRequestPlus plus;
            // The good request goes in first, so that an empty wrapper afterwards shows it was
            // cleared and not merely never filled.
            QVERIFY(plus.parse(Bytes(whole)));
            QVERIFY(plus.getDetails().has_time());
            test::LogCapture log;
            QVERIFY(!plus.parse(Bytes(whole + tail)));
            QVERIFY(log.Has("Error parsing payment request"));
            // The required field stands before the broken tail, so a message kept as far as it was
            // read would still count as initialized.
            QVERIFY(!plus.IsInitialized());
            QVERIFY(!plus.getDetails().has_time());
        }
    }

    // The chain is listed leaf first, and key names the file that signs the request. An empty
    // merchant means the request has to be refused. The last two columns are fragments to be found
    // in the log and in the output of "openssl verify".
    void signedRequests_data()
    {
        QTest::addColumn<QStringList>("chain");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<bool>("allowSelfSigned");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QString>("merchant");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("opensslVerify");

        const QString shop = "Example Shop";
        const QString noName = "SSL error:  Bad certificate, missing common name.";
        // The text is asked of the linked library, so the rows hold whatever wording its release
        // uses.
        const QString selfSigned = QString("SSL error:  ") + X509_verify_cert_error_string(18);
        const QString absentRoot = QString("SSL error:  ") + X509_verify_cert_error_string(19);
        QTest::newRow("sha256") << QStringList{"leaf", "inter"} << "leaf.key" << "-sha256" << QStringList{"root"}
                                << false << false << shop << "" << ": OK";
        // The digest is that of the request's own signature; the certificates are the same as in
        // the row before.
        QTest::newRow("sha1") << QStringList{"leaf", "inter"} << "leaf.key" << "-sha1" << QStringList{"root"} << false
                              << false << shop << "" << ": OK";
        // The openssl program still says OK, because the damage is in the request and not in the
        // chain.
        QTest::newRow("flipped signature")
            << QStringList{"leaf", "inter"} << "leaf.key" << "-sha256" << QStringList{"root"} << false << true << ""
            << "SSL error:  Bad signature, invalid payment request." << ": OK";
        // This chain is valid for openssl too; the refusal comes from the wrapper's own demand for
        // a name it can show as the merchant.
        QTest::newRow("no common name") << QStringList{"nocn", "inter"} << "leaf.key" << "-sha256"
                                        << QStringList{"root"} << false << false << "" << noName << ": OK";
        QTest::newRow("empty common name") << QStringList{"emptycn", "inter"} << "leaf.key" << "-sha256"
                                           << QStringList{"root"} << false << false << "" << noName << ": OK";
        // A name with a zero byte is refused as if it were missing, so a part of it is never shown
        // as the merchant.
        QTest::newRow("zero byte in common name") << QStringList{"zerocn", "inter"} << "leaf.key" << "-sha256"
                                                  << QStringList{"root"} << false << false << "" << noName << ": OK";
        QTest::newRow("expired intermediate")
            << QStringList{"leaf", "oldinter"} << "leaf.key" << "-sha256" << QStringList{"root"} << false << false << ""
            << "certificate expired or not yet active: " << "error 10 ";
        QTest::newRow("self-signed leaf") << QStringList{"self"} << "leaf.key" << "-sha256" << QStringList{"root"}
                                          << false << false << "" << selfSigned << "error 18 ";
        // The option changes the wrapper's answer only. The openssl program does not know it and
        // still reports error 18.
        QTest::newRow("self-signed leaf allowed")
            << QStringList{"self"} << "leaf.key" << "-sha256" << QStringList{"root"} << true << false << shop
            << "Allowing self signed root certificate" << "error 18 ";
        // The chain brings its own root along, but the store holds a different one: a root sent by
        // the merchant does not vouch for itself.
        QTest::newRow("absent root") << QStringList{"leaf", "inter", "root"} << "leaf.key" << "-sha256"
                                     << QStringList{"other"} << false << false << "" << absentRoot << "error 19 ";
        // The option covers a leaf that signed itself, not a self-signed root further up the
        // chain, so this row ends like the one before.
        QTest::newRow("absent root, self-signed allowed")
            << QStringList{"leaf", "inter", "root"} << "leaf.key" << "-sha256" << QStringList{"other"} << true << false
            << "" << absentRoot << "error 19 ";
    }

    // Builds the signed request of the row, asks the openssl program about the same chain and the
    // same roots, then compares the answer of getMerchant with the row.
    void signedRequests()
    {
        QFETCH(QStringList, chain);
        QFETCH(QString, key);
        QFETCH(QString, digest);
        QFETCH(QStringList, roots);
        QFETCH(bool, allowSelfSigned);
        QFETCH(bool, flip);
        QFETCH(QString, merchant);
        QFETCH(QString, logged);
        QFETCH(QString, opensslVerify);

        QList<QByteArray> ders;
        for (const QString& name : chain) ders.append(ca.Der(name));
        // The announced type follows the digest really used; if the two differed, the signature
        // check would fail in every row.
        const std::string pkiType = digest == "-sha1" ? "x509+sha1" : "x509+sha256";
        QByteArray request = ca.Signed(Details(), pkiType, ders, key, digest);
        QVERIFY(!request.isEmpty());
        // Changes a single bit ten bytes before the end. The length stays the same, so the request
        // still parses below and is refused for its signature.
        if (flip) request[request.size() - 10] = char(request[request.size() - 10] ^ 0x01);

        // The chain's verdict of the openssl program.
        QByteArray untrusted, store;
        // Starts at 1 because entry 0 is the leaf, which openssl takes as the certificate to be
        // judged and not as a helper.
        for (int i = 1; i < ders.size(); i++) untrusted += test::DerToPem(ders[i]);
        for (const QString& name : roots) store += test::DerToPem(ca.Der(name));
        QVERIFY(test::WriteFile(ca.Path("v_leaf.pem"), test::DerToPem(ders[0])));
        QVERIFY(test::WriteFile(ca.Path("v_untrusted.pem"), untrusted));
        QVERIFY(test::WriteFile(ca.Path("v_store.pem"), store));
        QByteArray verdict;
        // The result of the run is not checked, since openssl verify ends with an error status in
        // the rows it rejects; the verdict is read from its output. The file names are relative to
        // ca.dir, where the command runs. A chain of one certificate leaves out -untrusted, as its
        // file is empty.
        test::RunShell(QString("openssl verify -CAfile v_store.pem %1 v_leaf.pem")
                           .arg(untrusted.isEmpty() ? "" : "-untrusted v_untrusted.pem"),
                       ca.dir, &verdict);
        QVERIFY2(verdict.contains(opensslVerify.toUtf8()), verdict.constData());

        ForceSetArg("-allowselfsignedrootcertificates", allowSelfSigned ? "1" : "0");
        // The deleter frees the store also when a failed check leaves the function early.
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> x509Store(Store(roots), X509_STORE_free);
        PaymentRequestPlus plus;
        QVERIFY(plus.parse(request));
        // A refused request has to give an empty name, so a getMerchant that left its argument
        // untouched would be caught by this value.
        QString got = "sentinel";
        test::LogCapture log;
        QCOMPARE(plus.getMerchant(x509Store.get(), got), !merchant.isEmpty());
        QCOMPARE(got, merchant);
        if (!logged.isEmpty()) QVERIFY2(log.Has(logged), qPrintable(log.lines.join('\n')));
        ForceSetArg("-allowselfsignedrootcertificates", "0");
    }

    // The same leaf and intermediate are accepted in the "sha256" row. With a null store they are
    // refused with error 20, the one for an issuer that cannot be found.
    void noStoreTrustsNothing()
    {
        PaymentRequestPlus plus;
        QVERIFY(plus.parse(ca.Signed(Details(), "x509+sha256", {ca.Der("leaf"), ca.Der("inter")}, "leaf.key", "-sha256")));
        QString merchant;
        test::LogCapture log;
        QVERIFY(!plus.getMerchant(nullptr, merchant));
        QVERIFY(merchant.isEmpty());
        QVERIFY2(log.Has(X509_verify_cert_error_string(20)), qPrintable(log.lines.join('\n')));
    }

    void unsignedSchemes()
    {
        payments::PaymentRequest envelope;
        envelope.set_serialized_payment_details(Details().SerializeAsString());
        PaymentRequestPlus plus;
        QVERIFY(plus.parse(Bytes(envelope.SerializeAsString())));
        // Starts non-empty, so that the check below shows the name being cleared.
        QString merchant = "x";
        test::LogCapture log;
        QVERIFY(!plus.getMerchant(nullptr, merchant));
        QVERIFY(merchant.isEmpty());
        envelope.set_pki_type("x509+md5");
        QVERIFY(plus.parse(Bytes(envelope.SerializeAsString())));
        QVERIFY(!plus.getMerchant(nullptr, merchant));
        // Both refusals name the type and nothing else is logged: neither request gets as far as a
        // certificate.
        QCOMPARE(log.lines, (QStringList{"W: PaymentRequestPlus::getMerchant: Payment request: pki_type == none",
                                         "W: PaymentRequestPlus::getMerchant: Payment request: unknown pki_type  "
                                         "\"x509+md5\""}));
        // Amounts above the largest signed value come out negative.
        payments::PaymentDetails details = Details();
        // 2^63 is one more than the largest signed 64-bit number and turns into the smallest one,
        // -9223372036854775808. The request still parses; refusing such an amount is left to the
        // code that uses it.
        details.mutable_outputs(0)->set_amount(uint64_t(1) << 63);
        envelope.set_serialized_payment_details(details.SerializeAsString());
        QVERIFY(plus.parse(Bytes(envelope.SerializeAsString())));
        QVERIFY(plus.getPayTo().at(0).second < 0);
    }

    // LoadRootCAs runs three times, with the option empty, naming a file, and asking for the
    // system's roots. Each run replaces the store of the one before, so the blocks do not depend
    // on each other.
    void rootCertificates()
    {
        {
            ForceSetArg("-rootcertificates", "");
            test::LogCapture log;
            PaymentServer::LoadRootCAs();
            QCOMPARE(log.lines,
                     QStringList{"D: \"PaymentServer::LoadRootCAs: Payment request authentication via X.509 "
                                 "certificates disabled.\""});
            QVERIFY(PaymentServer::getCertStore());
            // Disabled means an empty store, not a missing one, so a caller gets a usable pointer
            // and finds no root in it.
            QCOMPARE(sk_X509_OBJECT_num(X509_STORE_get0_objects(PaymentServer::getCertStore())), 0);
        }
        {
            // Three certificates go into the file. Two are loaded and one is reported as invalid,
            // so a bad entry does not stop the ones around it.
            QVERIFY(test::WriteFile(ca.Path("roots.pem"), test::ReadFile(ca.Path("root.pem")) +
                                                              test::ReadFile(ca.Path("oldroot.pem")) +
                                                              test::ReadFile(ca.Path("other.pem"))));
            ForceSetArg("-rootcertificates", ca.Path("roots.pem").toStdString());
            test::LogCapture log;
            PaymentServer::LoadRootCAs();
            QVERIFY2(log.lines.contains("W: PaymentServer::LoadRootCAs: Loaded  2  root certificates"),
                     qPrintable(log.lines.join('\n')));
            QVERIFY(log.Has("ReportInvalidCertificate: Payment server found an invalid certificate: "));

            // A signed request checked against the loaded store shows that the root from the file
            // is really in use.
            PaymentRequestPlus plus;
            QVERIFY(plus.parse(ca.Signed(Details(), "x509+sha256", {ca.Der("leaf"), ca.Der("inter")}, "leaf.key",
                                         "-sha256")));
            QString merchant;
            QVERIFY(plus.getMerchant(PaymentServer::getCertStore(), merchant));
            QCOMPARE(merchant, QString("Example Shop"));
        }
        {
            ForceSetArg("-rootcertificates", "-system-");
            test::LogCapture log;
            PaymentServer::LoadRootCAs();
            QRegularExpression loaded("^W: PaymentServer::LoadRootCAs: Loaded  (\\d+)  root certificates$");
            // Stays -1 when no line matches, which tells a missing log line from a count of 0;
            // both fail below.
            int count = -1;
            for (const QString& line : log.lines) {
                const QRegularExpressionMatch m = loaded.match(line);
                if (m.hasMatch()) count = m.captured(1).toInt();
            }
            // The number of roots depends on the machine, so any positive count will do.
            QVERIFY2(count > 0, qPrintable(log.lines.join('\n')));
        }
    }
};

TAVRIN_QTEST_MAIN(PaymentRequestTests)
#include "paymentrequest_tests.moc"
