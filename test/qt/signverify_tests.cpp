// The message signing and verification dialog on a regtest wallet: its
// signatures equal python3's own (chaintools.py: the double SHA-256 digest,
// RFC 6979 nonces, low S), the verification outcomes with their colours, and
// signing on a locked wallet.
#include "qttest.h"
#include "walletfixture.h"

#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "qt/platformstyle.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/signverifymessagedialog.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "script/standard.h"
#include "validation/messagesign.h"
#include "wallet/wallet.h"

#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace {

// The label's whole style sheet is compared with these strings, so a difference in spacing alone
// fails a test.
const QString RED = "QLabel { color: red; }";
const QString GREEN = "QLabel { color: green; }";

// The slots share one wallet and one model, built in initTestCase, while each makes its own
// dialogs. Qt Test runs slots in the order they are declared, and that order matters here:
// signingOnALockedWallet encrypts the shared wallet and leaves it locked, so it must stay last,
// after the slots that take private keys from the model or sign without an unlock prompt.
class SignVerifyTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    // Built on the fixture's wallet, so it has to be released before the fixture stops.
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<const PlatformStyle> style;
    // Addresses of two keys the wallet holds, one with a compressed and one with an uncompressed
    // public key. Both are filled in by initTestCase.
    QString addrCompressed, addrUncompressed;

    // Looks a widget up by its object name in the form. findChild returns null when the name or
    // the type does not match, and callers use the result at once, so renaming a widget in the
    // form means changing the name here too.
    template <typename T>
    static T* Child(QDialog& d, const char* name)
    {
        return d.findChild<T*>(name);
    }

    /** python3's signature of the message with the secret, Base64. */
    static QString PythonSignature(const CKey& key, const QByteArray& message)
    {
        // The script reads three fields separated by spaces: the secret in hex, 1 or 0 for
        // compression, and the message in hex. Hex keeps line breaks, spaces and non-ASCII bytes
        // intact on the way, and an empty message simply arrives as an empty third field. The
        // digest covers the magic text and the message, each preceded by its compact-size length.
        const QString code = QString("import base64, sys\nsys.path.insert(0, '%1/test/functional')\n"
                                     "import chaintools as ct\n"
                                     "secret, compressed, msg = sys.stdin.buffer.read().split(b' ', 2)\n"
                                     "msg = bytes.fromhex(msg.decode())\n"
                                     "magic = b'TAVRIN Signed Message:\\n'\n"
                                     "d = ct.dsha256(ct.compact_size(len(magic)) + magic + ct.compact_size(len(msg)) + msg)\n"
                                     "print(base64.b64encode(ct.sign_compact(int(secret, 16), d, compressed == b'1')).decode())\n")
                                 .arg(TAVRIN_SOURCE_DIR);
        QByteArray out;
        const QByteArray input = QByteArray::fromStdString(HexStr(key.begin(), key.end())) + " " +
                                 (key.IsCompressed() ? "1" : "0") + " " + message.toHex();
        // QVERIFY returns without a value and cannot be used in a function that returns a string.
        // This text can't equal an 88-character signature, so the caller's comparison fails and
        // shows it.
        if (!test::RunPython(code, input, &out)) return "python failed";
        return QString::fromUtf8(out.trimmed());
    }

    /** Signs through the dialog: the status label's style and text, and the signature. */
    static void Sign(SignVerifyMessageDialog& d, const QString& address, const QString& message, QString* status,
                     QString* statusStyle, QString* signature)
    {
        // click() runs the connected slots before it returns, so the label and the output field
        // can be read directly afterwards.
        Child<QValidatedLineEdit>(d, "addressIn_SM")->setText(address);
        Child<QPlainTextEdit>(d, "messageIn_SM")->setPlainText(message);
        Child<QPushButton>(d, "signMessageButton_SM")->click();
        *status = Child<QLabel>(d, "statusLabel_SM")->text();
        *statusStyle = Child<QLabel>(d, "statusLabel_SM")->styleSheet();
        *signature = Child<QLineEdit>(d, "signatureOut_SM")->text();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test slots, so they can rely on the
        // wallet, the model and both addresses being ready.
        QVERIFY(fixture.Start(0));
        CWallet* wallet = fixture.Wallet();
        model = std::make_unique<WalletModel>(nullptr, wallet, nullptr);
        style.reset(PlatformStyle::instantiate("other"));
        addrCompressed = fixture.NewAddress();
        CKey uncompressed = test::WalletFixture::ForeignKey(900);
        // Keeps the same secret but marks the key as uncompressed. The public key is then
        // serialised in 65 bytes instead of 33, which gives it a different hash and so a different
        // address.
        uncompressed.Set(uncompressed.begin(), uncompressed.end(), false);
        {
            // AddKeyPubKey is called with the wallet lock held; the braces release it before the
            // address is built.
            LOCK(wallet->cs_wallet);
            QVERIFY(wallet->AddKeyPubKey(uncompressed, uncompressed.GetPubKey()));
        }
        addrUncompressed = QString::fromStdString(CTAVRINAddress(uncompressed.GetPubKey().GetID()).ToString());
    }

    void cleanupTestCase()
    {
        // The model goes first because it refers to the wallet that belongs to the fixture.
        model.reset();
        fixture.Stop();
    }

    void signaturesEqualPythons()
    {
        SignVerifyMessageDialog d(style.get(), nullptr);
        d.setModel(model.get());
        d.showTab_SM(true);
        // An empty message, a short one, one long enough for a multi-byte length, and one with a
        // non-ASCII letter, a line break and a trailing space. The last would give another
        // signature if the dialog trimmed the text or used an encoding other than UTF-8.
        const QString messages[] = {"", "hello", QString(300, QChar('m')), QString::fromUtf8("\xc3\xbc\n ")};
        for (const QString& address : {addrCompressed, addrUncompressed}) {
            CKey key;
            // boost::get throws if the address holds something other than a key hash; both
            // addresses here were made from public keys.
            QVERIFY(model->getPrivKey(CKeyID(boost::get<CKeyID>(CTAVRINAddress(address.toStdString()).Get())), key));
            QCOMPARE(key.IsCompressed(), address == addrCompressed);
            for (const QString& message : messages) {
                QString status, statusStyle, signature;
                Sign(d, address, message, &status, &statusStyle, &signature);
                QCOMPARE(status, QString("<nobr>Message signed.</nobr>"));
                QCOMPARE(statusStyle, GREEN);
                // A compact signature is 65 bytes: one header byte and two 32-byte numbers. Base64
                // turns each started group of three bytes into four characters, so 22 groups give
                // 88.
                QCOMPARE(signature.size(), 88);
                // Comparing the text itself works only because the nonce is derived from the key
                // and the digest; with random nonces two valid signatures would differ.
                QCOMPARE(signature, PythonSignature(key, message.toUtf8()));
                // The shared signer, as the wallet's command uses it, gives the same text.
                std::string strShared;
                QVERIFY(SignMessageWithKey(key, message.toStdString(), strShared));
                QCOMPARE(QString::fromStdString(strShared), signature);
                QCOMPARE(VerifySignedMessage(address.toStdString(), strShared, message.toStdString()),
                         MessageVerifyResult::OK);
            }
        }
        // The 300-byte message's length is a three-byte compact size.
        const uint256 hash = SignedMessageHash(std::string(300, 'm'));
        QVERIFY(!hash.IsNull());

        // grab() renders the dialog into a pixmap, and the picture is written to the directory the
        // test runs in.
        const QString path = QDir::currentPath() + "/signverify-sign.png";
        QVERIFY(d.grab().save(path));
        qInfo("screenshot: %s", qPrintable(path));
    }

    void signingRefusals()
    {
        SignVerifyMessageDialog d(style.get(), nullptr);
        d.setModel(model.get());
        d.showTab_SM(true);
        QString status, statusStyle, signature;
        // The three refusals go one step further each time: text that is no address, a valid
        // address of a script, and a valid key address whose key the wallet lacks.
        Sign(d, "nonsense", "m", &status, &statusStyle, &signature);
        QCOMPARE(status, QString("The entered address is invalid. Please check the address and try again."));
        QCOMPARE(statusStyle, RED);
        const QString scriptAddress = QString::fromStdString(CTAVRINAddress(CScriptID(CScript() << OP_TRUE)).ToString());
        Sign(d, scriptAddress, "m", &status, &statusStyle, &signature);
        QCOMPARE(status, QString("The entered address does not refer to a key. Please check the address and try again."));
        // The dialog marks a rejected field by putting this colour into its style sheet.
        QVERIFY(Child<QValidatedLineEdit>(d, "addressIn_SM")->styleSheet().contains("#FF8080"));
        Sign(d, test::WalletFixture::ForeignAddress(1), "m", &status, &statusStyle, &signature);
        QCOMPARE(status, QString("Private key for the entered address is not available."));
        QCOMPARE(signature, QString());

        // Without a model nothing happens.
        SignVerifyMessageDialog bare(style.get(), nullptr);
        Sign(bare, addrCompressed, "m", &status, &statusStyle, &signature);
        QCOMPARE(status, QString());
        QCOMPARE(signature, QString());
    }

    void verificationOutcomes()
    {
        std::string strSignature;
        CKey key;
        QVERIFY(model->getPrivKey(boost::get<CKeyID>(CTAVRINAddress(addrCompressed.toStdString()).Get()), key));
        // The reference signature comes from the shared signer and not from the dialog, so this
        // slot tests verification alone. The message ends in a line break on purpose, for the case
        // that drops it.
        QVERIFY(SignMessageWithKey(key, "pay 5\n", strSignature));
        const QString sig = QString::fromStdString(strSignature);
        const QString scriptAddress = QString::fromStdString(CTAVRINAddress(CScriptID(CScript() << OP_TRUE)).ToString());
        // One verification attempt and its expected result. The name is printed when a check
        // fails; marked is the object name of the field that must be coloured as invalid, or null
        // when neither may be.
        struct Case {
            const char* name;
            QString address;
            QString message;
            QString signature;
            QString text;
            QString style;
            const char* marked;
        };
        // Cutting the signature to 85 characters leaves 21 full Base64 groups and one stray
        // character, which cannot be decoded. An empty signature does decode, to no bytes, so it
        // fails later, when no public key can be recovered from it. With a changed message a key
        // is recovered, but its hash is not the one in the address, which gives the plain failure
        // text.
        const Case cases[] = {
            {"invalid address", "nonsense", "pay 5\n", sig,
             "The entered address is invalid. Please check the address and try again.", RED, nullptr},
            {"script-hash address", scriptAddress, "pay 5\n", sig,
             "The entered address does not refer to a key. Please check the address and try again.", RED, "addressIn_VM"},
            {"bad Base64", addrCompressed, "pay 5\n", sig.left(85),
             "The signature could not be decoded. Please check the signature and try again.", RED, "signatureIn_VM"},
            {"empty signature", addrCompressed, "pay 5\n", "",
             "The signature did not match the message digest. Please check the signature and try again.", RED,
             "signatureIn_VM"},
            {"a changed character", addrCompressed, "pay 6\n", sig, "<nobr>Message verification failed.</nobr>", RED, nullptr},
            {"a lost line break", addrCompressed, "pay 5", sig, "<nobr>Message verification failed.</nobr>", RED, nullptr},
            {"signed", addrCompressed, "pay 5\n", sig, "<nobr>Message verified.</nobr>", GREEN, nullptr},
        };
        // The same results are expected with and without a model, because checking a signature
        // needs no wallet. Signing differs: without a model it does nothing.
        for (bool fModel : {true, false}) {
            for (const Case& c : cases) {
                // A new dialog for each case keeps marks and status text from one case out of the
                // next.
                SignVerifyMessageDialog d(style.get(), nullptr);
                if (fModel) d.setModel(model.get());
                d.showTab_VM(true);
                Child<QValidatedLineEdit>(d, "addressIn_VM")->setText(c.address);
                Child<QPlainTextEdit>(d, "messageIn_VM")->setPlainText(c.message);
                Child<QValidatedLineEdit>(d, "signatureIn_VM")->setText(c.signature);
                Child<QPushButton>(d, "verifyMessageButton_VM")->click();
                QVERIFY2(Child<QLabel>(d, "statusLabel_VM")->text() == c.text, c.name);
                QVERIFY2(Child<QLabel>(d, "statusLabel_VM")->styleSheet() == c.style, c.name);
                for (const char* field : {"addressIn_VM", "signatureIn_VM"}) {
                    const bool fMarked = Child<QValidatedLineEdit>(d, field)->styleSheet().contains("#FF8080");
                    // Both fields are checked in each case, so a mark on the wrong field fails as
                    // well as a missing one. A null marked makes the expected value false for
                    // both.
                    QVERIFY2(fMarked == (c.marked && QString(c.marked) == field), c.name);
                }
                if (fModel && QString(c.name) == "signed") {
                    const QString path = QDir::currentPath() + "/signverify-verify.png";
                    QVERIFY(d.grab().save(path));
                    qInfo("screenshot: %s", qPrintable(path));
                }
            }
        }
    }

    void signatureOutputSelectsAndClears()
    {
        SignVerifyMessageDialog d(style.get(), nullptr);
        d.setModel(model.get());
        d.showTab_SM(true);
        QString status, statusStyle, signature;
        Sign(d, addrCompressed, "x", &status, &statusStyle, &signature);
        QVERIFY(!status.isEmpty());
        QLineEdit* out = Child<QLineEdit>(d, "signatureOut_SM");
        // Clicking the output field selects the whole signature, ready for copying, and also
        // clears the status text.
        QTest::mouseClick(out, Qt::LeftButton);
        QCOMPARE(out->selectedText(), signature);
        QCOMPARE(Child<QLabel>(d, "statusLabel_SM")->text(), QString());

        Child<QPushButton>(d, "clearButton_SM")->click();
        QCOMPARE(out->text(), QString());
        QCOMPARE(Child<QPlainTextEdit>(d, "messageIn_SM")->toPlainText(), QString());
        QCOMPARE(Child<QValidatedLineEdit>(d, "addressIn_SM")->text(), QString());

        // Uses the real clipboard of the application, so whatever it held before is replaced.
        QGuiApplication::clipboard()->setText(addrUncompressed);
        Child<QPushButton>(d, "pasteButton_SM")->click();
        QCOMPARE(Child<QValidatedLineEdit>(d, "addressIn_SM")->text(), addrUncompressed);
    }

    void signingOnALockedWallet()
    {
        // Encrypting leaves the wallet locked, as the first attempt below shows by asking for an
        // unlock. This is not undone afterwards.
        QVERIFY(model->setWalletEncrypted(true, "pw"));
        bool fUnlock = false;
        int nAsked = 0;
        // Stands in for the passphrase prompt. The handler runs inside the click, before the
        // dialog goes on, so unlocking here lets the same attempt continue, and doing nothing acts
        // like a user who cancels.
        connect(model.get(), &WalletModel::requireUnlock, [&] {
            nAsked++;
            if (fUnlock) model->setWalletLocked(false, "pw");
        });
        SignVerifyMessageDialog d(style.get(), nullptr);
        d.setModel(model.get());
        d.showTab_SM(true);
        QString status, statusStyle, signature;
        Sign(d, addrCompressed, "locked", &status, &statusStyle, &signature);
        // One attempt asks exactly once, and a refusal ends it without a second prompt.
        QCOMPARE(nAsked, 1);
        QCOMPARE(status, QString("Wallet unlock was cancelled."));
        QCOMPARE(statusStyle, RED);
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);

        fUnlock = true;
        Sign(d, addrCompressed, "locked", &status, &statusStyle, &signature);
        QCOMPARE(nAsked, 2);
        QCOMPARE(status, QString("<nobr>Message signed.</nobr>"));
        QCOMPARE(signature.size(), 88);
        // The wallet is locked again once the signature is made: the unlock lasts only for the one
        // signing, though the handler itself never locks it.
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);
    }
};

} // namespace

// As the Q_OBJECT class is defined in this source file, its moc output has to be included here for
// the test to link.
TAVRIN_QTEST_MAIN(SignVerifyTests)
#include "signverify_tests.moc"
