// The stored form of a payment target: its bytes at the disk version of the
// saved payment requests, decoded independently by python3, read back, and
// cut records.
#include "qttest.h"
#include "walletfixture.h"

#include "base/streams.h"
#include "qt/sendcoinsrecipient.h"

#include <ios>
#include <string>

namespace {

/** The disk version the saved payment requests are written at. */
const int REQUEST_DISK_VERSION = 160604;

// Serialises one record the way a saved request is stored. The returned array is a copy of the
// stream's data, so it stays valid after the stream is gone.
QByteArray Bytes(const SendCoinsRecipient& rcp)
{
    CDataStream ss(STREAM_DISK, REQUEST_DISK_VERSION);
    ss << rcp;
    return QByteArray(reinterpret_cast<const char*>(ss.data()), static_cast<int>(ss.size()));
}

// Reads one record from the front of the bytes. Input that ends too early makes the stream throw
// std::ios_base::failure, which passes straight through to the caller; bytes left over after the
// record are not checked here, while the Python decoder does refuse them.
SendCoinsRecipient Read(const QByteArray& bytes)
{
    CDataStream ss(bytes.constData(), bytes.constData() + bytes.size(), STREAM_DISK, REQUEST_DISK_VERSION);
    SendCoinsRecipient rcp;
    ss >> rcp;
    return rcp;
}

/** python3's reading of a record: the fields as JSON, the texts decoded as UTF-8. */
const char* const DECODER = R"(
import json, struct, sys
b = sys.stdin.buffer.read()
p = 0
def take(n):
    global p
    if p + n > len(b): raise SystemExit("cut")
    v = b[p:p + n]; p += n
    return v
def size():
    c = take(1)[0]
    if c < 253: return c
    return struct.unpack("<" + {253: "H", 254: "I", 255: "Q"}[c], take({253: 2, 254: 4, 255: 8}[c]))[0]
def string(): return take(size())
version = struct.unpack("<i", take(4))[0]
address = string().decode(); label = string().decode()
amount = struct.unpack("<q", take(8))[0]
message = string().decode(); request = string().hex(); merchant = string().decode()
if p != len(b): raise SystemExit("trailing bytes")
print(json.dumps([version, address, label, amount, message, request, merchant]))
)";

// Each slot builds its own recipient, so the slots share no state and can run in any order. The
// Python decoder stands as a second reader of the format: a mistake made alike in writing and
// reading would survive a round trip but not this comparison.
class SendCoinsRecipientTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults()
    {
        const SendCoinsRecipient rcp;
        QCOMPARE(rcp.nVersion, 1);
        QCOMPARE(rcp.amount, CAmount(0));
        QVERIFY(!rcp.fSubtractFeeFromAmount);
        QVERIFY(!rcp.paymentRequest.IsInitialized());
    }

    void bytesDecodedByPython()
    {
        // The texts are chosen so that characters and bytes differ: the address has 7 characters
        // but 8 bytes in UTF-8, which puts the label's length at offset 4 + 1 + 8 = 13.
        SendCoinsRecipient rcp(QString("mzAddr\u00e9"), QString(300, QChar('L')), 123456789012LL,
                               QString::fromUtf8("pay \xe2\x82\xac 5"));
        rcp.authenticatedMerchant = "Example Shop";
        // Set to the opposite of its default, so that finding it false after reading shows it was
        // not stored.
        rcp.fSubtractFeeFromAmount = true;
        const QByteArray bytes = Bytes(rcp);

        // The 300-byte label's length is a three-byte compact size.
        const int labelAt = 4 + 1 + rcp.address.toUtf8().size();
        // 300 is 0x012c, written as the marker fd and then the two bytes 2c 01, low byte first.
        QCOMPARE(bytes.mid(labelAt, 3).toHex(), QByteArray("fd2c01"));

        QByteArray out;
        QVERIFY(test::RunPython(DECODER, bytes, &out));
        const QByteArray expected = QString("[1, \"mzAddr\\u00e9\", \"%1\", 123456789012, \"pay \\u20ac 5\", \"\", "
                                            "\"Example Shop\"]\n")
                                        .arg(QString(300, QChar('L')))
                                        .toUtf8();
        QCOMPARE(out, expected);

        const SendCoinsRecipient back = Read(bytes);
        QCOMPARE(back.nVersion, 1);
        QCOMPARE(back.address, rcp.address);
        QCOMPARE(back.label, rcp.label);
        QCOMPARE(back.amount, rcp.amount);
        QCOMPARE(back.message, rcp.message);
        QCOMPARE(back.authenticatedMerchant, rcp.authenticatedMerchant);
        QVERIFY(!back.paymentRequest.IsInitialized());
        // The flag is held in memory only.
        QVERIFY(!back.fSubtractFeeFromAmount);
    }

    void paymentRequestKeptAsItsBytes()
    {
        SendCoinsRecipient rcp;
        rcp.paymentRequest = test::MakePaymentRequest({{CScript() << OP_TRUE, 5000}, {CScript() << OP_2, 7}});
        QVERIFY(rcp.paymentRequest.IsInitialized());
        std::string requestBytes;
        QVERIFY(rcp.paymentRequest.SerializeToString(&requestBytes));

        const QByteArray bytes = Bytes(rcp);
        QByteArray out;
        QVERIFY(test::RunPython(DECODER, bytes, &out));
        // The decoder prints the request field as hex, so finding the hex of protobuf's own output
        // shows that the message is stored unchanged.
        QVERIFY(out.contains(QByteArray(requestBytes.data(), int(requestBytes.size())).toHex()));

        const SendCoinsRecipient back = Read(bytes);
        QVERIFY(back.paymentRequest.IsInitialized());
        std::string backBytes;
        QVERIFY(back.paymentRequest.SerializeToString(&backBytes));
        QVERIFY(backBytes == requestBytes);
        QCOMPARE(back.paymentRequest.getDetails().outputs_size(), 2);
        // Writing the record that was read gives the same bytes again, so loading and saving does
        // not alter a stored request.
        QCOMPARE(Bytes(back), bytes);
    }

    void cutRecordIsAStreamFailure()
    {
        SendCoinsRecipient rcp("addr", "label", 42, "message");
        rcp.paymentRequest = test::MakePaymentRequest({{CScript() << OP_TRUE, 1}});
        rcp.authenticatedMerchant = "m";
        const QByteArray bytes = Bytes(rcp);
        // Tries each proper prefix, from no bytes up to one byte short. The full length is left
        // out because that record reads successfully.
        for (int n = 0; n < bytes.size(); n++) {
            bool fFailed = false;
            try {
                Read(bytes.left(n));
            } catch (const std::ios_base::failure&) {
                fFailed = true;
            }
            QVERIFY2(fFailed, qPrintable(QString("cut at %1").arg(n)));
        }
        // A length announced far beyond the data fails without reading on.
        QByteArray huge = bytes.left(4);
        // After the four version bytes, the marker ff announces an eight-byte length, here
        // 0x7fffffffffffffff, in the place of the address length. No text bytes follow it.
        huge.append(QByteArray::fromHex("ffffffffffffffff7f"));
        bool fFailed = false;
        try {
            Read(huge);
        } catch (const std::ios_base::failure&) {
            fFailed = true;
        }
        QVERIFY(fFailed);
    }
};

} // namespace

// The moc include after this line is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
TAVRIN_QTEST_MAIN(SendCoinsRecipientTests)
#include "sendcoinsrecipient_tests.moc"
