// Display units, address validators, the CSV writer, payment URIs and the
// shared GUI helpers.
#include "qttest.h"

#include "base/args.h"
#include "qt/TAVRINaddressvalidator.h"
#include "qt/TAVRINunits.h"
#include "qt/csvmodelwriter.h"
#include "qt/guiutil.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/sendcoinsrecipient.h"
#include "script/base58.h"
#include "support/file_limit.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"

#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <limits>
#include <random>

// Checks display units, address validators, CSV export, payment URIs and the GUI helpers against
// fixed tables, seeded random values and results computed by short Python scripts. Qt Test runs
// the private slots of the one test class in turn and feeds the rows of a "_data" slot to the slot
// of the same name. What the tests share is the process-wide chain selection, set to regtest first
// and put back whenever an address for another network is built. The metatype declaration lets a
// validator state be a column of such a table.
Q_DECLARE_METATYPE(QValidator::State)

namespace {

const QChar THIN(0x2009);
// QTest checks the type of each cell against its column, so amounts in the tables are qint64
// products of this constant or explicit qint64 casts; a plain int would not match the column.
const qint64 COIN = 100000000;

// Lets expected texts show a thin space (U+2009) as an underscore: Thin("10_000") is "10", a thin
// space, "000". The argument is a copy, so the caller's string stays as it was.
QString Thin(QString s)
{
    return s.replace('_', THIN);
}

// Builds an address whose 20 hash bytes all equal fill, as a key hash or a script hash. The text
// depends on the selected chain, so the network is switched for the encoding only.
std::string AddressOf(const std::string& network, bool fScript, unsigned char fill)
{
    SelectParams(network);
    const uint160 hash(std::vector<unsigned char>(20, fill));
    const std::string s = fScript ? CTAVRINAddress(CScriptID(hash)).ToString() : CTAVRINAddress(CKeyID(hash)).ToString();
    // Without this the next validator or address check would run under the network asked for here,
    // since the selection is global.
    SelectParams(CBaseChainParams::REGTEST);
    return s;
}

} // namespace

class UtilTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before the first test; the address tests rely on regtest being active.
    void initTestCase()
    {
        SelectParams(CBaseChainParams::REGTEST);
    }

    // The unit is 0, 1 or 2 with 8, 5 or 2 decimals, and the amount is in the smallest unit. For
    // example 150000000 in unit 1 is divided by 100000 and gives 1500.00000.
    void unitsFormat_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<int>("separators");
        QTest::addColumn<QString>("expected");
        // Plain ints because the column is an int; unitsFormat casts them back to the enum.
        const int N = TAVRINUnits::SeparatorNever, S = TAVRINUnits::SeparatorStandard, A = TAVRINUnits::SeparatorAlways;
        QTest::newRow("zero") << 0 << qint64(0) << false << S << "0.00000000";
        QTest::newRow("one pellard in uTVN") << 2 << qint64(1) << false << S << "0.01";
        QTest::newRow("minus one pellard") << 0 << qint64(-1) << false << S << "-0.00000001";
        QTest::newRow("plus above zero") << 0 << qint64(1) << true << S << "+0.00000001";
        QTest::newRow("no plus at zero") << 0 << qint64(0) << true << S << "0.00000000";
        QTest::newRow("no plus below zero") << 0 << qint64(-1) << true << S << "-0.00000001";
        QTest::newRow("mTVN") << 1 << qint64(150000000) << false << S << "1500.00000";
        QTest::newRow("4 digits always") << 0 << 1000 * COIN << false << A << Thin("1_000.00000000");
        // The standard style leaves four integer digits ungrouped and starts grouping at five, as
        // the next row shows; the "always" style groups from four.
        QTest::newRow("4 digits standard") << 0 << 1000 * COIN << false << S << "1000.00000000";
        QTest::newRow("5 digits standard") << 0 << 10000 * COIN << false << S << Thin("10_000.00000000");
        QTest::newRow("5 digits always") << 0 << -10000 * COIN << false << A << Thin("-10_000.00000000");
        QTest::newRow("5 digits never") << 0 << 10000 * COIN << false << N << "10000.00000000";
        QTest::newRow("maxMoney") << 0 << qint64(TAVRINUnits::maxMoney()) << false << A << Thin("2_500_000_000.00000000");
        // The magnitude of this value, 2^63, does not fit in a qint64, so formatting must not
        // depend on negating the signed number.
        QTest::newRow("most negative") << 0 << std::numeric_limits<qint64>::min() << false << N << "-92233720368.54775808";
        // A unit that does not exist gives an empty text, not a number in some default unit.
        QTest::newRow("invalid unit") << 3 << qint64(5) << false << S << "";
    }

    void unitsFormat()
    {
        QFETCH(int, unit);
        QFETCH(qint64, amount);
        QFETCH(bool, plus);
        QFETCH(int, separators);
        QFETCH(QString, expected);
        QCOMPARE(TAVRINUnits::format(unit, amount, plus, TAVRINUnits::SeparatorStyle(separators)), expected);
    }

    void unitsNames()
    {
        QCOMPARE(TAVRINUnits::formatWithUnit(3, 5), QString(" ???"));
        // The first letter must be the Greek small mu, U+03BC, and not the look-alike micro sign
        // U+00B5.
        QCOMPARE(TAVRINUnits::name(TAVRINUnits::uTVN).at(0).unicode(), ushort(0x03BC));
        QCOMPARE(TAVRINUnits::description(TAVRINUnits::mTVN), Thin("Milli-TAVRINs (1 / 1_000)"));
        QCOMPARE(TAVRINUnits::description(TAVRINUnits::uTVN), Thin("Micro-TAVRINs (1 / 1_000_000)"));
        QCOMPARE(TAVRINUnits::formatWithUnit(0, COIN), QString("1.00000000 TVN"));
        QCOMPARE(TAVRINUnits::getAmountColumnTitle(0), QString("Amount (TVN)"));
        QCOMPARE(TAVRINUnits::getAmountColumnTitle(7), QString("Amount"));
        // The group separator gets a smaller font in a span of its own, and the outer span keeps
        // number and unit on one line.
        QCOMPARE(TAVRINUnits::formatHtmlWithUnit(0, 10000 * COIN),
                 QString("<span style='white-space: nowrap;'>10<span style='white-space: nowrap; font-size: 6pt'> "
                         "</span>000.00000000 TVN</span>"));
    }

    // The amount column also tells failures apart. unitsParse presets its output to -7, so -7
    // marks a text refused with the output untouched, and 0 one refused after the output was
    // already written.
    void unitsParse_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("amount");
        QTest::newRow("trailing point") << 0 << "1." << true << COIN;
        QTest::newRow("leading point") << 0 << ".5" << true << COIN / 2;
        QTest::newRow("plus before point") << 0 << "+.5" << true << COIN / 2;
        QTest::newRow("blank group") << 0 << "1 000" << true << 1000 * COIN;
        // Separators are dropped wherever they stand, not only between groups of three: this reads
        // as 100.5, that is 10050000000.
        QTest::newRow("thin blanks anywhere") << 0 << Thin("_1_0_0.5_") << true << 100 * COIN + COIN / 2;
        // Blanks alone are accepted as zero, whereas the empty text below is refused.
        QTest::newRow("blanks only") << 0 << "   " << true << qint64(0);
        QTest::newRow("negative") << 0 << "-1" << true << -COIN;
        QTest::newRow("8 decimals") << 0 << "0.00000001" << true << qint64(1);
        // Integer digits and the unit's decimals together may reach 18: 10 + 8 here, 13 + 5 and 16
        // + 2 in the next two rows. One more integer digit is refused further down.
        QTest::newRow("10 integer digits") << 0 << "1234567890" << true << 1234567890 * COIN;
        QTest::newRow("13 digits in mTVN") << 1 << "1234567890123" << true << qint64(123456789012300000);
        QTest::newRow("16 digits in uTVN") << 2 << "1234567890123456" << true << qint64(123456789012345600);
        QTest::newRow("empty") << 0 << "" << false << qint64(-7);
        QTest::newRow("two points") << 0 << "1.2.3" << false << qint64(-7);
        QTest::newRow("comma") << 0 << "1,5" << false << qint64(0);
        QTest::newRow("9 decimals") << 0 << "0.123456789" << false << qint64(-7);
        QTest::newRow("11 integer digits") << 0 << "12345678901" << false << qint64(-7);
        QTest::newRow("14 digits in mTVN") << 1 << "12345678901234" << false << qint64(-7);
        QTest::newRow("17 digits in uTVN") << 2 << "12345678901234567" << false << qint64(-7);
        // A sign is valid only at the very start; after the point it must not slip through as part
        // of a number.
        QTest::newRow("plus in fraction") << 0 << ".+5" << false << qint64(0);
        QTest::newRow("minus in fraction") << 0 << ".-5" << false << qint64(0);
        QTest::newRow("minus after point") << 0 << "1.-5" << false << qint64(0);
        QTest::newRow("tab") << 0 << "\t1" << false << qint64(0);
        QTest::newRow("line feed") << 0 << "1\n" << false << qint64(0);
        QTest::newRow("invalid unit") << 3 << "1" << false << qint64(-7);
    }

    void unitsParse()
    {
        QFETCH(int, unit);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, amount);
        // A value that no row expects from a successful parse, so an untouched output can be
        // recognised.
        CAmount out = -7;
        QCOMPARE(TAVRINUnits::parse(unit, text, &out), ok);
        QCOMPARE(qint64(out), amount);
        // The output pointer is optional, and leaving it out must not change the verdict.
        QCOMPARE(TAVRINUnits::parse(unit, text, nullptr), ok);
    }

    // Whatever format writes, parse must read back to the same amount, in each unit, with and
    // without a sign and in two separator styles. The fixed seed makes a failure repeatable.
    void unitsRoundTrip()
    {
        std::mt19937_64 rng(51);
        for (int unit : {0, 1, 2}) {
            for (int i = 0; i < 3000; ++i) {
                // A sign counts among the 18 characters.
                const bool fNegative = rng() & 1;
                const bool fPlus = rng() & 1;
                // Gives 1 to 17 digits when a sign may be written and 1 to 18 otherwise.
                const int nDigits = 1 + int(rng() % (fNegative || fPlus ? 17 : 18));
                // Becomes 10 to the power nDigits, at most 10^18, which still fits in a qint64.
                // The remainder then lies below it: three digits give 0 to 999.
                qint64 limit = 1;
                for (int d = 0; d < nDigits; ++d) limit *= 10;
                const qint64 magnitude = qint64(rng() % quint64(limit));
                const CAmount amount = fNegative ? -magnitude : magnitude;
                for (int sep : {0, 2}) {
                    const QString text = TAVRINUnits::format(unit, amount, fPlus, TAVRINUnits::SeparatorStyle(sep));
                    CAmount back = 0;
                    QVERIFY2(TAVRINUnits::parse(unit, text, &back), qPrintable(text));
                    QCOMPARE(back, amount);
                }
            }
        }
    }

    // The row number is also the unit's id. Role 256 is Qt::UserRole, through which a view's user
    // gets that id; a role the model does not serve or a row past the end must yield an invalid
    // QVariant.
    void unitsListModel()
    {
        TAVRINUnits model(nullptr);
        QCOMPARE(model.rowCount(QModelIndex()), 3);
        const QModelIndex micro = model.index(2, 0);
        QCOMPARE(model.data(micro, Qt::DisplayRole).toString(), TAVRINUnits::name(2));
        QCOMPARE(model.data(micro, Qt::EditRole).toString(), TAVRINUnits::name(2));
        QCOMPARE(model.data(micro, Qt::ToolTipRole).toString(), TAVRINUnits::description(2));
        QCOMPARE(model.data(micro, 256), QVariant(2));
        QVERIFY(!model.data(micro, Qt::DecorationRole).isValid());
        QVERIFY(!model.data(model.index(3, 0), Qt::DisplayRole).isValid());
        QCOMPARE(model.data(model.index(0, 0), 256), QVariant(0));
    }

    // Blanks and invisible characters are removed, while letters outside base 58 (0, O, I, l),
    // punctuation and non-ASCII letters are refused with the text left as it was.
    void entryValidator_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QValidator::State>("state");
        QTest::addColumn<QString>("corrected");
        // The leading space, the zero-width space, the byte order mark and the line feed all go,
        // leaving mxAbc9.
        QTest::newRow("pasted") << QString(" mxAbc\u200B9\uFEFF\n") << QValidator::Acceptable << "mxAbc9";
        QTest::newRow("no-break space") << QString("ab\u00A0c") << QValidator::Acceptable << "abc";
        // Text that becomes empty by cleaning is Acceptable, but text that was empty from the
        // start is Intermediate, as the next row shows.
        QTest::newRow("blanks only") << "   " << QValidator::Acceptable << "";
        QTest::newRow("empty") << "" << QValidator::Intermediate << "";
        QTest::newRow("zero") << "a0" << QValidator::Invalid << "a0";
        QTest::newRow("capital O") << "aO" << QValidator::Invalid << "aO";
        QTest::newRow("capital I") << "aI" << QValidator::Invalid << "aI";
        QTest::newRow("small l") << "al" << QValidator::Invalid << "al";
        QTest::newRow("punctuation") << "a-b" << QValidator::Invalid << "a-b";
        QTest::newRow("non-ASCII letter") << QString("a\u00E9") << QValidator::Invalid << QString("a\u00E9");
    }

    void entryValidator()
    {
        QFETCH(QString, input);
        QFETCH(QValidator::State, state);
        QFETCH(QString, corrected);
        TAVRINAddressEntryValidator v(nullptr);
        int pos = 0;
        QCOMPARE(v.validate(input, pos), state);
        // validate takes the text by reference and edits it in place, so the cleaned text is read
        // from the same variable.
        QCOMPARE(input, corrected);
    }

    // Unlike the entry validator, this one judges a finished address: it has to decode and belong
    // to the active network, and an empty text is Invalid rather than Intermediate.
    void checkValidator()
    {
        TAVRINAddressCheckValidator v(nullptr);
        int pos = 0;
        QString regtest = QString::fromStdString(AddressOf(CBaseChainParams::REGTEST, false, 7));
        QString mainnet = QString::fromStdString(AddressOf(CBaseChainParams::MAIN, false, 7));
        QString script = QString::fromStdString(AddressOf(CBaseChainParams::REGTEST, true, 7));
        // Replaces the last character by one that surely differs, z or, if it is z already, y, so
        // the checksum no longer fits.
        QString broken = regtest.left(regtest.size() - 1) + (regtest.endsWith('z') ? "y" : "z");
        QCOMPARE(v.validate(regtest, pos), QValidator::Acceptable);
        QCOMPARE(v.validate(script, pos), QValidator::Acceptable);
        QCOMPARE(v.validate(mainnet, pos), QValidator::Invalid);
        QCOMPARE(v.validate(broken, pos), QValidator::Invalid);
        QString empty;
        QCOMPARE(v.validate(empty, pos), QValidator::Invalid);
    }

    // Writes cells with quotes, commas, line feeds, non-ASCII text and nothing at all, then has
    // Python's csv module read them, so the quoting is judged by an independent reader.
    void csvReadBackByPython()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("export.csv");
        QStandardItemModel model(3, 2);
        const QStringList cells = {QString("plain"), QString("say \"hi\""), QString("a,b"), QString("two\nlines"),
                                   QString("caf\u00E9 \u4E2D \U0001F600"), QString("")};
        // Fills row by row: cell 3 goes to row 1, column 1. The model takes ownership of the
        // items.
        for (int i = 0; i < cells.size(); ++i) model.setItem(i / 2, i % 2, new QStandardItem(cells[i]));
        CSVModelWriter writer(path);
        writer.setModel(&model);
        writer.addColumn("Label \"quoted\"", 0);
        writer.addColumn("Address", 1);
        // The model has two columns, so column 5 does not exist; its header is still written and
        // each row gets an empty field there.
        writer.addColumn("Missing", 5);
        QVERIFY(writer.write());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Records end in a bare line feed, and line feeds within a cell are not expanded either.
        QVERIFY(!bytes.contains('\r'));
        // The last field of the last row belongs to the missing column, so the file must end with
        // an empty quoted field and one line feed.
        QVERIFY(bytes.endsWith("\"\"\n"));
        // The export must not be readable by group or others.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

        QByteArray out;
        // The path travels as the first line of standard input, and the script falls back to that
        // when it has no argument. newline='' keeps Python from altering line feeds inside quoted
        // cells.
        QVERIFY(test::RunPython("import csv, json, sys\n"
                                "with open(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip(), newline='', encoding='utf-8') as f:\n"
                                "    print(json.dumps(list(csv.reader(f))))\n",
                                path.toUtf8() + "\n", &out));
        QJsonArray expected;
        expected.append(QJsonArray{"Label \"quoted\"", "Address", "Missing"});
        for (int r = 0; r < 3; ++r) expected.append(QJsonArray{cells[2 * r], cells[2 * r + 1], ""});
        QCOMPARE(QJsonDocument::fromJson(out).array(), expected);
    }

    // Covers a writer with no model, which succeeds with just the header, and a write that fails
    // halfway.
    void csvWithoutModelAndOnFailure()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("export.csv");
        CSVModelWriter header(path);
        header.addColumn("A", 0);
        header.addColumn("B", 1);
        QVERIFY(header.write());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("\"A\",\"B\"\n"));
        // The same QFile is opened again after the failed write, and opening an already open file
        // fails.
        file.close();

        // A full disk: false, and the earlier file is still whole.
        QStandardItemModel model(2000, 1);
        // Each record takes 103 bytes with its quotes and line feed, about 206000 in all, far
        // beyond the 4096 allowed below.
        for (int i = 0; i < 2000; ++i) model.setItem(i, 0, new QStandardItem(QString(100, 'x')));
        CSVModelWriter big(path);
        big.setModel(&model);
        big.addColumn("A", 0);
        {
            // The limit applies to this block only, so the checks after it run without it.
            test::ScopedFileSizeLimit limit(4096);
            QVERIFY(!big.write());
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("\"A\",\"B\"\n"));
        // Hidden files are listed too, so a partial or temporary file left behind by the failed
        // write would show up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"export.csv"});
    }

    // Parameters come in the order amount, label, message. A zero amount or an empty text is left
    // out, and with none left there is no question mark either.
    void uriFormat()
    {
        QCOMPARE(GUIUtil::formatTAVRINURI(SendCoinsRecipient("A", "Shop & Co", 0, "")),
                 QString("TAVRIN:A?label=Shop%20%26%20Co"));
        QCOMPARE(GUIUtil::formatTAVRINURI(SendCoinsRecipient("A", "", 150000000, "hi")),
                 QString("TAVRIN:A?amount=1.50000000&message=hi"));
        QCOMPARE(GUIUtil::formatTAVRINURI(SendCoinsRecipient("A", "l", -COIN / 2, "m")),
                 QString("TAVRIN:A?amount=-0.50000000&label=l&message=m"));
        QCOMPARE(GUIUtil::formatTAVRINURI(SendCoinsRecipient("A", "", 0, "")), QString("TAVRIN:A"));
    }

    // A parameter with the prefix "req-" must be understood or the whole URI is refused; other
    // unknown ones are skipped.
    void uriParse_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message");
        // QUrl lower-cases a host name, yet the address must come out with its case kept, since
        // base 58 is case-sensitive.
        QTest::newRow("double slash") << "tavrin://A?amount=2" << true << "A" << 2 * COIN << "" << "";
        QTest::newRow("scheme case") << "TaVrIn:A?amount=1.5" << true << "A" << COIN * 3 / 2 << "" << "";
        QTest::newRow("trailing slash") << "TAVRIN:A/" << true << "A" << qint64(0) << "" << "";
        QTest::newRow("required label") << "TAVRIN:A?req-label=x" << true << "A" << qint64(0) << "x" << "";
        QTest::newRow("required message") << "TAVRIN:A?req-message=m&req-amount=1" << true << "A" << COIN << "" << "m";
        QTest::newRow("unknown required") << "TAVRIN:A?req-foo=1" << false << "" << qint64(0) << "" << "";
        QTest::newRow("unknown ignored") << "TAVRIN:A?foo=1&r=http://x" << true << "A" << qint64(0) << "" << "";
        // An amount with no value counts as zero, while one that cannot be parsed refuses the
        // whole URI.
        QTest::newRow("empty amount") << "TAVRIN:A?amount=" << true << "A" << qint64(0) << "" << "";
        QTest::newRow("bad amount") << "TAVRIN:A?amount=abc" << false << "" << qint64(0) << "" << "";
        QTest::newRow("9 decimals") << "TAVRIN:A?amount=0.123456789" << false << "" << qint64(0) << "" << "";
        QTest::newRow("sign in fraction") << "TAVRIN:A?amount=.-5" << false << "" << qint64(0) << "" << "";
        QTest::newRow("later wins") << "TAVRIN:A?label=x&label=y" << true << "A" << qint64(0) << "y" << "";
        // Parameters are split before decoding, so %26 becomes an ampersand within the label
        // instead of ending it. A plus stays a plus and is not read as a blank, and the trailing
        // %20 is kept.
        QTest::newRow("escapes decoded") << "TAVRIN:A?label=a%2Bb%25c%26d+e&message=%E2%82%AC%20" << true << "A"
                                         << qint64(0) << "a+b%c&d+e" << QString("\u20AC ");
        QTest::newRow("key case") << "TAVRIN:A?Label=x" << true << "A" << qint64(0) << "" << "";
        QTest::newRow("other scheme") << "other:A" << false << "" << qint64(0) << "" << "";
        QTest::newRow("no scheme") << "A?amount=1" << false << "" << qint64(0) << "" << "";
    }

    void uriParse()
    {
        QFETCH(QString, uri);
        QFETCH(bool, ok);
        QFETCH(QString, address);
        QFETCH(qint64, amount);
        QFETCH(QString, label);
        QFETCH(QString, message);
        // Each field starts with a value that is not its default, so the checks can tell a field
        // that was reset from one that was never touched.
        SendCoinsRecipient rv("old", "old label", 77, "old message");
        rv.authenticatedMerchant = "merchant";
        rv.fSubtractFeeFromAmount = true;
        rv.nVersion = 9;
        QCOMPARE(GUIUtil::parseTAVRINURI(uri, &rv), ok);
        // The output may be left out to test a URI without using its contents.
        QCOMPARE(GUIUtil::parseTAVRINURI(uri, nullptr), ok);
        if (ok) {
            QCOMPARE(rv.address, address);
            QCOMPARE(qint64(rv.amount), amount);
            QCOMPARE(rv.label, label);
            QCOMPARE(rv.message, message);
            // Success replaces the whole recipient: fields that a URI cannot carry return to their
            // defaults rather than keeping earlier values.
            QCOMPARE(rv.authenticatedMerchant, QString());
            QCOMPARE(rv.fSubtractFeeFromAmount, false);
            QCOMPARE(rv.nVersion, 1);
        } else {
            // A refused URI must leave the recipient entirely as it was, including fields parsed
            // before the bad parameter.
            QCOMPARE(rv.address, QString("old"));
            QCOMPARE(rv.label, QString("old label"));
            QCOMPARE(qint64(rv.amount), qint64(77));
            QCOMPARE(rv.message, QString("old message"));
            QCOMPARE(rv.authenticatedMerchant, QString("merchant"));
            QCOMPARE(rv.fSubtractFeeFromAmount, true);
            QCOMPARE(rv.nVersion, 9);
        }
    }

    // Uses the QUrl overload with a host whose bracket is never closed and with an empty URL; both
    // are refused without touching the recipient.
    void uriInvalidUrl()
    {
        SendCoinsRecipient rv("old", "", 5, "");
        QVERIFY(!GUIUtil::parseTAVRINURI(QUrl("tavrin://[zz"), &rv));
        QVERIFY(!GUIUtil::parseTAVRINURI(QUrl(), &rv));
        QCOMPARE(rv.address, QString("old"));
        QCOMPARE(qint64(rv.amount), qint64(5));
    }

    // Python builds each URI on its own from the same record. formatTAVRINURI must produce exactly
    // that text, and parseTAVRINURI must return the original fields from it.
    void uriRoundTripWithPython()
    {
        std::mt19937_64 rng(5151);
        // Characters with a meaning in URIs, unreserved ones that stay unescaped, multi-byte ones,
        // and texts that already look like escapes. A literal "%25" has to travel as "%2525" and
        // come back unchanged.
        const QStringList pieces = {"a", "Z", "7", " ", "%", "&", "=", "#", "+", "?", "/", "~", "-", "_", ".",
                                    QString("\u00E9"), QString("\u4E2D"), QString("\U0001F600"), "%25", "%2B"};
        auto randomText = [&]() {
            QString s;
            const int n = int(rng() % 8);
            for (int i = 0; i < n; ++i) s += pieces[int(rng() % pieces.size())];
            return s;
        };
        const QString address = QString::fromStdString(AddressOf(CBaseChainParams::REGTEST, false, 3));
        QJsonArray records;
        QList<SendCoinsRecipient> list;
        for (int i = 0; i < 300; ++i) {
            CAmount amount = 0;
            switch (rng() % 4) {
            case 0: amount = 0; break;
            case 1: amount = TAVRINUnits::maxMoney(); break;
            // The + 1 makes the maximum itself a possible result of the remainder.
            default: amount = CAmount(rng() % quint64(TAVRINUnits::maxMoney() + 1));
            }
            SendCoinsRecipient r(address, randomText(), amount, randomText());
            list.append(r);
            // The amount goes as a string because a JSON number in Qt may pass through a double,
            // exact only up to 2^53, while amounts here reach 2.5 x 10^17.
            records.append(QJsonObject{{"address", r.address}, {"amount", QString::number(amount)},
                                       {"label", r.label}, {"message", r.message}});
        }
        QByteArray out;
        QVERIFY(test::RunPython(R"PY(
import json, sys
from urllib.parse import quote
for r in json.load(sys.stdin):
    params = []
    a = int(r["amount"])
    if a:
        params.append("amount=%d.%08d" % (a // 100000000, a % 100000000))
    if r["label"]:
        params.append("label=" + quote(r["label"], safe=""))
    if r["message"]:
        params.append("message=" + quote(r["message"], safe=""))
    uri = "TAVRIN:" + r["address"] + ("?" + "&".join(params) if params else "")
    print(json.dumps(uri))
)PY",
                                QJsonDocument(records).toJson(), &out));
        const QList<QByteArray> lines = out.trimmed().split('\n');
        // Also guards the loop, which indexes both lists with the same i.
        QCOMPARE(lines.size(), list.size());
        for (int i = 0; i < list.size(); ++i) {
            // Each line is a bare JSON string, but QJsonDocument wants an array or object at the
            // top, hence the brackets.
            const QString uri = QJsonDocument::fromJson("[" + lines[i] + "]").array().at(0).toString();
            QCOMPARE(GUIUtil::formatTAVRINURI(list[i]), uri);
            SendCoinsRecipient back;
            QVERIFY2(GUIUtil::parseTAVRINURI(uri, &back), qPrintable(uri));
            QCOMPARE(back.address, list[i].address);
            QCOMPARE(back.amount, list[i].amount);
            QCOMPARE(back.label, list[i].label);
            QCOMPARE(back.message, list[i].message);
        }
    }

    void formatters()
    {
        QCOMPARE(GUIUtil::formatDurationStr(0), QString("0 s"));
        QCOMPARE(GUIUtil::formatDurationStr(60), QString("1 m"));
        // 90061 is 86400 + 3600 + 60 + 1. Parts that are zero are left out, as the next row shows
        // with exactly one day.
        QCOMPARE(GUIUtil::formatDurationStr(90061), QString("1 d 1 h 1 m 1 s"));
        QCOMPARE(GUIUtil::formatDurationStr(86400), QString("1 d"));
        QCOMPARE(GUIUtil::formatDurationStr(3725), QString("1 h 2 m 5 s"));

        QCOMPARE(GUIUtil::formatNiceTimeOffset(59), QString("59 second(s)"));
        // A tip stamped ahead of the clock: no negative count left unfilled.
        QCOMPARE(GUIUtil::formatNiceTimeOffset(-1), QString("0 second(s)"));
        QCOMPARE(GUIUtil::formatNiceTimeOffset(-7200), QString("0 second(s)"));
        // A larger unit takes over only at two of it: 7199 seconds are still 119 whole minutes,
        // and 7200 become 2 hours. Days and weeks follow the same rule.
        QCOMPARE(GUIUtil::formatNiceTimeOffset(7199), QString("119 minute(s)"));
        QCOMPARE(GUIUtil::formatNiceTimeOffset(7200), QString("2 hour(s)"));
        QCOMPARE(GUIUtil::formatNiceTimeOffset(172800), QString("2 day(s)"));
        QCOMPARE(GUIUtil::formatNiceTimeOffset(1209600), QString("2 week(s)"));
        // Years, of 365.2425 days, take over at one and not at two, and show the remaining whole
        // weeks even when there are none.
        QCOMPARE(GUIUtil::formatNiceTimeOffset(31556952), QString("1 year(s) and 0 week(s)"));
        QCOMPARE(GUIUtil::formatNiceTimeOffset(2 * 31556952 + 3 * 604800), QString("2 year(s) and 3 week(s)"));

        QCOMPARE(GUIUtil::formatServicesStr(0), QString("None"));
        // 9 is bits 1 and 8. Only the lowest eight bits are looked at, so 256 alone gives "None"
        // and 0x1FF lists eight entries, unnamed bits by their value.
        QCOMPARE(GUIUtil::formatServicesStr(9), QString("NETWORK & WITNESS"));
        QCOMPARE(GUIUtil::formatServicesStr(32), QString("UNKNOWN[32]"));
        QCOMPARE(GUIUtil::formatServicesStr(256), QString("None"));
        QCOMPARE(GUIUtil::formatServicesStr(0x1FF),
                 QString("NETWORK & GETUTXO & BLOOM & WITNESS & XTHIN & UNKNOWN[32] & UNKNOWN[64] & UNKNOWN[128]"));

        QCOMPARE(GUIUtil::formatPingTime(0), QString("N/A"));
        // The value of a peer that has not answered a ping, as the node's peer statistics give it.
        QCOMPARE(GUIUtil::formatPingTime(static_cast<double>(std::numeric_limits<int64_t>::max()) / 1e6), QString("N/A"));
        // Milliseconds are cut off, not rounded: 45.6 becomes 45 and 1999.9 becomes 1999.
        QCOMPARE(GUIUtil::formatPingTime(0.0456), QString("45 ms"));
        QCOMPARE(GUIUtil::formatPingTime(1.9999), QString("1999 ms"));
        QCOMPARE(GUIUtil::formatTimeOffset(-3), QString("-3 s"));

        // With the flag set a line feed gains a <br> and is itself kept; without it line feeds
        // pass through unchanged.
        QCOMPARE(GUIUtil::HtmlEscape(QString("a<b>&\"c\nd"), true), QString("a&lt;b&gt;&amp;&quot;c<br>\nd"));
        QCOMPARE(GUIUtil::HtmlEscape(std::string("x<\ny"), false), QString("x&lt;\ny"));
    }

    // The suffix is taken from the filter's pattern, and "*" has none. It is appended only to a
    // name without one: "export." gets no second point, "export.txt" keeps its own suffix, and an
    // empty name stays empty.
    void fileDialogSuffix()
    {
        const QString csv = GUIUtil::FilterSuffix("Comma separated file (*.csv)");
        QCOMPARE(csv, QString("csv"));
        QCOMPARE(GUIUtil::FilterSuffix("All files (*)"), QString());
        QCOMPARE(GUIUtil::AppendSuffix("export", csv), QString("export.csv"));
        QCOMPARE(GUIUtil::AppendSuffix("export.", csv), QString("export.csv"));
        QCOMPARE(GUIUtil::AppendSuffix("export.txt", csv), QString("export.txt"));
        QCOMPARE(GUIUtil::AppendSuffix("export", QString()), QString("export"));
        QCOMPARE(GUIUtil::AppendSuffix(QString(), csv), QString());
    }

    void toolTipFilter()
    {
        GUIUtil::ToolTipToRichTextFilter filter(80);
        QWidget w;
        w.installEventFilter(&filter);
        const QString exact(80, 'a');
        w.setToolTip(exact);
        QCOMPARE(w.toolTip(), exact);
        // 81 characters, one over the limit, so it is escaped and wrapped; the text of exactly 80
        // above is left alone.
        const QString longer = QString(79, 'a') + "<>";
        w.setToolTip(longer);
        QCOMPARE(w.toolTip(), "<qt>" + QString(79, 'a') + "&lt;&gt;</qt>");
        // Longer than the limit but already rich text. Wrapping it again would escape its tags and
        // show them to the user.
        const QString rich = "<qt>" + QString(90, 'b') + "</qt>";
        w.setToolTip(rich);
        QCOMPARE(w.toolTip(), rich);
    }

    // Position and size are stored under the given name followed by "Pos" and "Size".
    void windowGeometry()
    {
        QSettings settings;
        QWidget w;
        settings.setValue("nTestPos", QPoint(0, 0));
        settings.setValue("nTestSize", QSize(300, 200));
        // A stored position of (0, 0) counts as none: the stored size is used, but the window is
        // centred.
        GUIUtil::restoreWindowGeometry("nTest", QSize(100, 100), &w);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(w.size(), QSize(300, 200));
        QCOMPARE(w.pos(), QPoint((screen.width() - 300) / 2, (screen.height() - 200) / 2));

        // With nothing stored, the default size applies and the window is centred.
        settings.remove("nTestPos");
        settings.remove("nTestSize");
        GUIUtil::restoreWindowGeometry("nTest", QSize(120, 80), &w);
        QCOMPARE(w.size(), QSize(120, 80));
        QCOMPARE(w.pos(), QPoint((screen.width() - 120) / 2, (screen.height() - 80) / 2));

        w.move(17, 23);
        w.resize(210, 110);
        GUIUtil::saveWindowGeometry("nOther", &w);
        QCOMPARE(settings.value("nOtherPos").toPoint(), QPoint(17, 23));
        QCOMPARE(settings.value("nOtherSize").toSize(), QSize(210, 110));
        QWidget again;
        // The tiny default size would show if the stored geometry were ignored.
        GUIUtil::restoreWindowGeometry("nOther", QSize(1, 1), &again);
        QCOMPARE(again.pos(), QPoint(17, 23));
        QCOMPARE(again.size(), QSize(210, 110));
    }

    void dustAtPythonBoundaries()
    {
        QByteArray out;
        // 3 x the fee at 1000 pellards per 1000 bytes of the output and the
        // input spending it (148 bytes), for a 25-byte and a 23-byte script.
        QVERIFY(test::RunPython("for n in (25, 23):\n"
                                "    size = 8 + 1 + n + 32 + 4 + 1 + 107 + 4\n"
                                "    print(3 * (1000 * size // 1000))\n",
                                "", &out));
        const QList<QByteArray> thresholds = out.trimmed().split('\n');
        // Pins the computed limits: 34 + 148 = 182 bytes times 3 is 546, and 32 + 148 = 180 times
        // 3 is 540. The amounts below lie on either side of them, and the limit itself is not
        // dust.
        QCOMPARE(thresholds, (QList<QByteArray>{"546", "540"}));
        const QString keyHash = QString::fromStdString(AddressOf(CBaseChainParams::REGTEST, false, 1));
        const QString scriptHash = QString::fromStdString(AddressOf(CBaseChainParams::REGTEST, true, 1));
        QVERIFY(GUIUtil::isDust(keyHash, 545));
        QVERIFY(!GUIUtil::isDust(keyHash, 546));
        QVERIFY(GUIUtil::isDust(scriptHash, 539));
        QVERIFY(!GUIUtil::isDust(scriptHash, 540));
    }

    void addressPlaceholder()
    {
        QWidget parent;
        // The parent deletes the line edit when it goes out of scope.
        QValidatedLineEdit* edit = new QValidatedLineEdit(&parent);
        GUIUtil::setupAddressWidget(edit, &parent);
        QCOMPARE(parent.focusProxy(), edit);
        QVERIFY(edit->validator());

        QByteArray out;
        // Works out the placeholder independently: the last byte is raised, modulo 256, until the
        // 25 bytes no longer form a valid address, and the result is written in base 58.
        QVERIFY(test::RunPython(R"PY(
import hashlib, sys
ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
def b58(b):
    n = int.from_bytes(b, "big")
    s = ""
    while n:
        n, r = divmod(n, 58)
        s = ALPHABET[r] + s
    return "1" * (len(b) - len(b.lstrip(b"\0"))) + s
def valid(b):
    # A valid address: 1 prefix byte 111 (regtest key hash) or 196, 20 bytes, checksum.
    if len(b) != 25: return False
    if hashlib.sha256(hashlib.sha256(b[:21]).digest()).digest()[:4] != b[21:]: return False
    return b[0] in (111, 196)
data = bytearray([111]) + bytes.fromhex("EB15231DFCEB60925886B67D065299925915AEB172C06647")
for _ in range(256):
    if not valid(bytes(data)):
        print(b58(bytes(data)))
        break
    data[-1] = (data[-1] + 1) % 256
)PY",
                                "", &out));
        const QString example = QString::fromUtf8(out.trimmed());
        QVERIFY(!example.isEmpty());
        QCOMPARE(edit->placeholderText(), QString("Enter an TAVRIN Address (e.g. %1)").arg(example));
        QCOMPARE(GUIUtil::DummyAddress(Params()), example);
        // The example must never be accepted as an address, or a user could copy it and pay to it.
        QVERIFY(!CTAVRINAddress(example.toStdString()).IsValid());
    }

    void viewsAndClicks()
    {
        // Both helpers must cope with a missing view: one returns an empty list and the other does
        // nothing.
        QVERIFY(GUIUtil::getEntryData(nullptr, 0).isEmpty());
        GUIUtil::copyEntryData(nullptr, 0);
        QStandardItemModel model(3, 2);
        model.setItem(1, 1, new QStandardItem("picked"));
        QTableView view;
        view.setModel(&model);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        QVERIFY(GUIUtil::getEntryData(&view, 1).isEmpty());
        view.selectRow(1);
        // The whole row is selected, but only the cell of the requested column comes back.
        QCOMPARE(GUIUtil::getEntryData(&view, 1).size(), 1);
        GUIUtil::copyEntryData(&view, 1);
        QCOMPARE(QApplication::clipboard()->text(), QString("picked"));

        GUIUtil::ClickableLabel label;
        label.resize(50, 20);
        QSignalSpy spy(&label, SIGNAL(clicked(QPoint)));
        // QTest takes the point (0, 0) for the centre: send the event itself.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0.4, 0.2), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&label, &release);
        QCOMPARE(spy.size(), 1);
        // The point (0.4, 0.2) is rounded to whole pixels before it is emitted.
        QCOMPARE(spy.at(0).at(0).toPoint(), QPoint(0, 0));

        // On the GUI thread a blocking queued call to itself would wait forever, so the helper
        // answers with a direct connection there and a blocking one on other threads.
        QCOMPARE(GUIUtil::blockingGUIThreadConnection(), Qt::DirectConnection);
        // Starts with a value that neither branch returns, so a thread that never set it would be
        // noticed.
        Qt::ConnectionType other = Qt::AutoConnection;
        QThread* thread = QThread::create([&] { other = GUIUtil::blockingGUIThreadConnection(); });
        thread->start();
        // Waiting for the thread to end makes its write to the variable visible before it is read.
        thread->wait();
        delete thread;
        QCOMPARE(other, Qt::BlockingQueuedConnection);
    }

    // The windows share x from 100 to 199, and the raised one covers that half of the other. Only
    // the covered window counts as obscured.
    void obscuredWindow()
    {
        QWidget below, above;
        below.setGeometry(0, 0, 200, 200);
        above.setGeometry(100, 0, 200, 200);
        below.show();
        above.show();
        above.raise();
        // Stacking can be judged only once the window system has actually shown the windows.
        QVERIFY(QTest::qWaitForWindowExposed(&above));
        QVERIFY(GUIUtil::isObscured(&below));
        QVERIFY(!GUIUtil::isObscured(&above));
    }

    // Paths hold UTF-8 bytes, so non-ASCII names survive the way there and back, and an empty path
    // gives an empty text.
    void paths()
    {
        const QString text = QString("/tmp/caf\u00E9/\u4E2D");
        QCOMPARE(GUIUtil::boostPathToQString(GUIUtil::qstringToBoostPath(text)), text);
        QCOMPARE(GUIUtil::qstringToBoostPath(text).string(), std::string(text.toUtf8().constData()));
        QCOMPARE(GUIUtil::boostPathToQString(fs::path()), QString());
    }
};

// The class is declared in a source file, not a header, so its generated moc code has to be
// included after it.
TAVRIN_QTEST_MAIN(UtilTests)
#include "util_tests.moc"
