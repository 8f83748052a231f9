// The receive side on a regtest wallet: the stored request record (read back
// from the wallet file by db5.3_dump and python3), loading and removing
// stored requests, the request table, the request window with its QR code
// (decoded by zbarimg, its pixels read by python3) and the receive page.
#include "modalhandler.h"
#include "qttest.h"
#include "walletfixture.h"

#include "base/clientversion.h"
#include "base/streams.h"
#include "base/sync.h"
#include "qt/TAVRINamountfield.h"
#include "qt/TAVRINunits.h"
#include "qt/addressbookpage.h"
#include "qt/askpassphrasedialog.h"
#include "qt/addresstablemodel.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/receivecoinsdialog.h"
#include "qt/receiverequestdialog.h"
#include "qt/recentrequeststablemodel.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "wallet/wallet.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>

#include <qrencode.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

namespace {

// Runs the receive side of the wallet GUI against one live regtest wallet and checks what it
// leaves behind with separate programs, so a mistake shared by the writing and reading code would
// still show. Requests enter the table through the model, through the page, or as raw records put
// straight into the wallet, and are read back from the table and from a backup of the wallet file.
// The test slots run in the order they are declared and share one wallet, one options object and
// one model, so rows and settings left by a slot are there for the next. NewModel replaces the
// model in between, which forces a reload from stored records.
const CAmount COIN = PELLARDS_PER_COIN;
// Used as the start of a regular expression: each expected warning adds its own tail, so one
// prefix serves both the truncated and the badly encoded record.
const char* const SKIPPED = "^RecentRequestsTableModel: skipped a stored request that cannot be read: ";

/** Reads the wallet's "destdata" records through a backup: lines of
 *  "address key hexvalue". */
const char* const DESTDATA_READER = R"(
import subprocess, sys
out = subprocess.run(['db5.3_dump', '-s', 'main', sys.argv[1]], capture_output=True, text=True).stdout
lines = out.split('\n'); lines = lines[lines.index('HEADER=END') + 1:]
lines = [l.strip() for l in lines[:lines.index('DATA=END')]]
def size(b):
    if b[0] < 253: return b[0], 1
    n = {253: 2, 254: 4, 255: 8}[b[0]]
    return int.from_bytes(b[1:1 + n], 'little'), 1 + n
def strings(b):
    r = []
    while b:
        n, h = size(b); r.append(b[h:h + n]); b = b[h + n:]
    return r
for i in range(0, len(lines), 2):
    k = strings(bytes.fromhex(lines[i]))
    if k[0] != b'destdata': continue
    v = bytes.fromhex(lines[i + 1]); n, h = size(v)
    assert n == len(v) - h
    print(k[1].decode(), k[2].decode(), v[h:].hex())
)";

/** python3 decoding a stored request record field by field with struct. */
const char* const RECORD_DECODER = R"(
import struct, sys, json
b = bytes.fromhex(sys.stdin.read().strip()); p = 0
def take(n):
    global p
    assert p + n <= len(b); v = b[p:p + n]; p += n; return v
def string():
    n = take(1)[0]; assert n < 253; return take(n)
f = []
f.append(struct.unpack('<i', take(4))[0]); f.append(struct.unpack('<q', take(8))[0])
f.append(struct.unpack('<I', take(4))[0]); f.append(struct.unpack('<i', take(4))[0])
f.append(string().decode('utf-8')); f.append(string().decode('utf-8'))
f.append(struct.unpack('<q', take(8))[0]); f.append(string().decode('utf-8'))
f.append(string().hex()); f.append(string().decode('utf-8'))
assert p == len(b)
print(json.dumps(f))
)";

/** python3 reading a PNG of 8-bit RGB or RGBA pixels (zlib, struct) and
 *  checking the QR image: the quiet zone of q pixels white on every side of
 *  the code, dark pixels of the address in rows 300-311 and none below. */
const char* const PNG_CHECKER = R"(
import struct, sys, zlib
path, q = sys.argv[1], int(sys.argv[2])
d = open(path, 'rb').read(); assert d[:8] == b'\x89PNG\r\n\x1a\n'
p = 8; idat = b''
while p < len(d):
    n, t = struct.unpack('>I4s', d[p:p + 8]); c = d[p + 8:p + 8 + n]; p += 12 + n
    if t == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', c[:10])
    if t == b'IDAT': idat += c
assert depth == 8 and ctype in (2, 6)
bpp = 3 if ctype == 2 else 4; raw = zlib.decompress(idat); stride = w * bpp
rows = []; prev = bytearray(stride); i = 0
for y in range(h):
    f = raw[i]; line = bytearray(raw[i + 1:i + 1 + stride]); i += 1 + stride
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0; b = prev[x]; c = prev[x - bpp] if x >= bpp else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line); prev = line
def px(x, y): return tuple(rows[y][x * bpp:x * bpp + 3])
assert (w, h) == (300, 320)
white = (255, 255, 255)
dark = lambda y: any(max(px(x, y)) < 64 for x in range(300))
# The address, bottom-aligned in the top 312 rows at 12 pixels, reaches up
# into row 298 with its tallest glyphs; the code's quiet zone is white above.
for y in range(298):
    for x in range(300):
        if x < q or y < q or x >= 300 - q or y >= 300 - q:
            assert px(x, y) == white, (x, y, px(x, y))
assert any(dark(y) for y in range(300, 312))
assert not any(dark(y) for y in range(312, 320))
assert not any(dark(y) for y in range(300 - q, 298))
print('ok')
)";

// The order of the slots is part of the design: removingRows leaves a row without a record for
// tableRolesAndSorting to reload away, and lockedWalletWithoutKeys comes last because it encrypts
// the wallet and empties its key pool. A new slot that needs fresh keys from an open wallet
// belongs before that one.
class ReceiveTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    // Owned by the fixture and usable only between Start in initTestCase and Stop in
    // cleanupTestCase.
    CWallet* wallet = nullptr;
    std::unique_ptr<OptionsModel> options;
    // Built from raw pointers to style, wallet and options, so all three have to be in place
    // before NewModel runs and must outlast the model.
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<const PlatformStyle> style;

    // Fetched anew on each call because NewModel destroys the table along with its model; a
    // pointer kept across that call would dangle.
    RecentRequestsTableModel* Table() { return model->getRecentRequestsTableModel(); }

    // Serialises a request with the wallet GUI's own writer, but with an id and time of the
    // caller's choosing, which addNewRequest would assign itself. That allows records with odd
    // ids, old dates, or bytes damaged afterwards.
    static std::string Record(int64_t id, unsigned int nTime, const QString& address, const QString& label = "",
                              CAmount amount = 0)
    {
        RecentRequestEntry entry;
        entry.id = id;
        entry.date = QDateTime::fromTime_t(nTime);
        entry.recipient = SendCoinsRecipient(address, label, amount, "");
        return WriteRecentRequest(entry);
    }

    // Bypasses the request table, so a stored record shows up there only after NewModel. The key
    // is free text and need not match the id inside the value. A failing QVERIFY leaves just this
    // helper: the test is marked failed but its caller carries on.
    void Store(const QString& address, const std::string& key, const std::string& value)
    {
        LOCK(wallet->cs_wallet);
        QVERIFY(wallet->AddDestData(CTAVRINAddress(address.toStdString()).Get(), key, value));
    }

    /** "address key hex" lines of the wallet file's destination data. */
    QStringList FileDestData()
    {
        // Reading a backup rather than the live file means the check sees what the wallet really
        // hands to storage. The previous backup is deleted first so that an old copy can't answer
        // for a new one.
        const QString backup = test::Home() + "/receive-backup.dat";
        QFile::remove(backup);
        if (!model->backupWallet(backup)) return {};
        QProcess python;
        python.start(TAVRIN_PYTHON, {"-c", DESTDATA_READER, backup});
        // The stand-alone text has no address or key in it, so it matches no prefix in FileRecord
        // but is visible when the list itself is printed.
        if (!python.waitForFinished(60000) || python.exitCode() != 0) return {"python failed"};
        return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    // Gives the record's value as hex. The result is empty if no line matches, which includes a
    // backup or reader that failed, so the tests also check that records expected to exist are
    // found.
    QString FileRecord(const QString& address, int64_t id)
    {
        // The closing space ends the key: a search for rr1 must not stop at rr10.
        const QString prefix = address + " rr" + QString::number(id) + " ";
        for (const QString& line : FileDestData())
            if (line.startsWith(prefix)) return line.mid(prefix.size());
        return QString();
    }

    // A set, because the order in which stored requests are loaded is not something the tests rely
    // on.
    std::set<int64_t> Ids()
    {
        std::set<int64_t> ids;
        for (int i = 0; i < Table()->rowCount(); ++i) ids.insert(Table()->entry(i).id);
        return ids;
    }

    QVariant Cell(int row, int column, int role = Qt::DisplayRole)
    {
        return Table()->data(Table()->index(row, column), role);
    }

    void NewModel()
    {
        // Reset first: assigning the new model directly would construct it while the old one was
        // still attached to the same wallet.
        model.reset();
        model = std::make_unique<WalletModel>(style.get(), wallet, options.get());
        // The tester watches the table for the rest of its life and aborts the run on any breach
        // of the item model rules, such as rows changing without the matching signals. Its parent
        // is the table, so both go together.
        new QAbstractItemModelTester(Table(), QAbstractItemModelTester::FailureReportingMode::Fatal, Table());
    }

    // Saves the picture in the current directory for a person to look at. A failed save is not an
    // error, it just goes unlogged.
    static QImage Shot(QWidget& w, const QString& name)
    {
        const QImage image = w.grab().toImage();
        const QString path = QDir::current().absoluteFilePath(name);
        if (image.save(path)) qInfo("screenshot: %s", qPrintable(path));
        return image;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fixture.Start(0));
        wallet = fixture.Wallet();
        options = std::make_unique<OptionsModel>(nullptr, true);
        style.reset(PlatformStyle::instantiate("other"));
        NewModel();
    }

    void cleanupTestCase()
    {
        // The model holds a pointer to the fixture's wallet, so it has to go before Stop.
        model.reset();
        fixture.Stop();
    }

    // Plants good, odd and damaged records, reloads, and checks which survive and which id comes
    // next. It needs an empty table at the start, so it must stay the first slot that creates
    // requests.
    void loadingStoredRequests()
    {
        QCOMPARE(Table()->rowCount(), 0);
        const QString a1 = fixture.NewAddress(), a2 = fixture.NewAddress();
        // The ids have gaps and are not stored in order, so the next id can only be right if it is
        // taken from the largest loaded id, not from the number of rows or the last record read.
        Store(a1, "rr3", Record(3, 1000, a1, "three"));
        Store(a2, "rr9", Record(9, 2000, a2, "nine"));
        // Id 0: not shown and no effect on the next id; extra bytes are ignored.
        Store(a2, "rr11", Record(0, 3000, a2));
        Store(a1, "rr4", Record(4, 4000, a1, "four") + "trailing bytes");
        // A bare "rr" key is not a request.
        Store(a1, "rr", Record(50, 5000, a1));
        // Cut short, and a label length written non-canonically (FD 05 00).
        const std::string cut = Record(60, 6000, a1);
        // The last three bytes are the zero lengths of the three closing strings. Without them the
        // reader gets through the amount and then runs out of data at the next length.
        Store(a1, "rr60", cut.substr(0, cut.size() - 3));
        std::string noncanon = Record(70, 7000, a2);
        // Offset of the label's length byte: 4 + 8 + 4 + 4 = 20 bytes of fixed fields, one length
        // byte for the address, then the address. With 34 characters that is 55. The check below
        // makes sure an empty label's zero is really there before it is replaced.
        const size_t nLabel = 20 + 1 + a2.size();
        QCOMPARE(noncanon[nLabel], '\0');
        // FD announces a two-byte length, here 05 00 for 5, but lengths under 253 must be written
        // as one byte, so the reader rejects it even though five bytes do follow. The explicit
        // count of 3 keeps the zero byte, at which a plain C string would end.
        noncanon.replace(nLabel, 1, std::string("\xfd\x05\x00", 3) + "hello");
        Store(a2, "rr70", noncanon);

        // Both patterns must be registered before the reload that triggers them. QtTest also fails
        // the test if an announced message never arrives, so these lines demand the warnings as
        // well as silence them.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString(SKIPPED) + ".*end of data"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString(SKIPPED) + "non-canonical"));
        NewModel();
        // Ids 0, 50, 60 and 70 are absent: zero id, bare key, cut record and bad length in turn.
        QCOMPARE(Ids(), std::set<int64_t>({3, 4, 9}));
        // Looks the row up by id, since three rows may have been loaded in any order.
        const int row4 = Table()->entry(0).id == 4 ? 0 : Table()->entry(1).id == 4 ? 1 : 2;
        QCOMPARE(Table()->entry(row4).recipient.label, QString("four"));
        QCOMPARE(Table()->entry(row4).date.toTime_t(), 4000u);
        QCOMPARE(Table()->entry(row4).recipient.nVersion, 1);

        // The next request takes id 10, stored under rr10.
        Table()->addNewRequest(SendCoinsRecipient(a1, "", 0, ""));
        // 9 is the largest id that was loaded. The rejected records with ids 50, 60 and 70 and the
        // number in key rr11 must not push the counter on.
        QCOMPARE(Table()->entry(0).id, int64_t(10));
        QVERIFY(!FileRecord(a1, 10).isEmpty());
    }

    // Pins the stored format byte for byte, since existing wallet files depend on it. Any change
    // to field order, width or byte order has to fail here.
    void storedRecordBytes()
    {
        const QString address = fixture.NewAddress();
        QCOMPARE(address.size(), 34);
        // Taken on both sides of the call, as the table stamps the time itself and the clock may
        // tick over in between.
        const uint32_t nBefore = QDateTime::currentDateTime().toTime_t();
        Table()->addNewRequest(SendCoinsRecipient(address, "", 0, ""));
        const uint32_t nAfter = QDateTime::currentDateTime().toTime_t();
        // A copy, not a reference into the table: new requests are inserted at row 0 and would
        // shift this one down.
        const RecentRequestEntry plain = Table()->entry(0);
        const QString hex = FileRecord(address, plain.id);
        // 20 bytes of fixed fields, 1 + 34 for the address, 1 for the empty label, 8 for the
        // amount and 3 for three empty strings make 67, with two hex digits to a byte.
        QCOMPARE(hex.size(), 2 * 67);
        QByteArray out;
        QVERIFY(test::RunPython(RECORD_DECODER, hex.toLatin1(), &out));
        const QJsonArray f = QJsonDocument::fromJson(out).array();
        QCOMPARE(f.size(), 10);
        QCOMPARE(f[0].toInt(), 1);
        // JSON numbers are doubles here. Small ids are exact in a double, while toInt would stop
        // at 32 signed bits.
        QCOMPARE(qint64(f[1].toDouble()), qint64(plain.id));
        QVERIFY(uint32_t(f[2].toDouble()) >= nBefore && uint32_t(f[2].toDouble()) <= nAfter);
        QCOMPARE(f[3].toInt(), 1);
        QCOMPARE(f[4].toString(), address);
        // Positions of the string fields after the address: label, message, payment request and
        // one last string. All are empty for a plain request.
        for (int i : {5, 7, 8, 9}) QCOMPARE(f[i].toString(), QString());
        QCOMPARE(f[6].toInt(), 0);
        // The exact layout: int32 1 | int64 id | uint32 time | int32 1 | 0x22 address | 00 | int64 0 | 00 00 00.
        QByteArray expect;
        // The stream writes the fixed fields straight into the array. Its position does not follow
        // the appends below, so nothing more may be streamed once they have begun.
        QDataStream ds(&expect, QIODevice::WriteOnly);
        ds.setByteOrder(QDataStream::LittleEndian);
        ds << qint32(1) << qint64(plain.id) << quint32(plain.date.toTime_t()) << qint32(1) << quint8(0x22);
        expect += address.toLatin1();
        expect += QByteArray(1, '\0') + QByteArray(8, '\0') + QByteArray(3, '\0');
        QCOMPARE(hex.toLatin1(), expect.toHex());

        // Label, amount, message as UTF-8; a payment request's bytes in field 9.
        SendCoinsRecipient rich(address, "Shop & Co", 150000000, QString::fromUtf8("\xc3\xa9"));
        // The payment request asks for 5 coins while the recipient's amount is 1.5, so the decoded
        // amount shows which of the two is stored. Its serialised form has to stay under 253
        // bytes, because the decoder accepts only one-byte lengths.
        rich.paymentRequest = test::MakePaymentRequest({{test::WalletFixture::ForeignScript(1), 5 * COIN}});
        QVERIFY(rich.paymentRequest.IsInitialized());
        std::string strRequest;
        QVERIFY(rich.paymentRequest.SerializeToString(&strRequest));
        Table()->addNewRequest(rich);
        QVERIFY(test::RunPython(RECORD_DECODER, FileRecord(address, Table()->entry(0).id).toLatin1(), &out));
        const QJsonArray g = QJsonDocument::fromJson(out).array();
        QCOMPARE(g[5].toString(), QString("Shop & Co"));
        QCOMPARE(qint64(g[6].toDouble()), qint64(150000000));
        QCOMPARE(g[7].toString(), QString::fromUtf8("\xc3\xa9"));
        QCOMPARE(g[8].toString(), QString(QByteArray::fromStdString(strRequest).toHex()));
        QCOMPARE(g[9].toString(), QString());

        // A failed store adds nothing but uses up the id.
        const int nRows = Table()->rowCount();
        // The id the failing request will use up. If the newest row has id 12, the bad address
        // consumes 13, no row appears, and the next good request gets 14.
        const int64_t nextId = Table()->entry(0).id + 1;
        Table()->addNewRequest(SendCoinsRecipient("not an address", "", 0, ""));
        QCOMPARE(Table()->rowCount(), nRows);
        Table()->addNewRequest(SendCoinsRecipient(address, "", 0, ""));
        QCOMPARE(Table()->entry(0).id, nextId + 1);
    }

    // Checks that list and wallet file stay in step, including when a removal fails halfway. It
    // leaves behind one row with no record, which only a reload clears.
    void removingRows()
    {
        const QString address = fixture.NewAddress();
        for (int i = 0; i < 3; ++i) Table()->addNewRequest(SendCoinsRecipient(address, QString::number(i), 0, ""));
        const int nRows = Table()->rowCount();
        // New requests go on top, so id0 is the newest of the three and id2 the oldest.
        const int64_t id0 = Table()->entry(0).id, id1 = Table()->entry(1).id, id2 = Table()->entry(2).id;

        // Nothing to remove, or rows out of range: false and nothing erased.
        for (const auto& args : std::vector<std::pair<int, int>>{{0, 0}, {-1, 1}, {nRows - 1, 2}, {0, -1}}) {
            // In turn: a count of zero, a negative row, a range reaching one row past the end, and
            // a negative count.
            QVERIFY(!Table()->removeRows(args.first, args.second));
            QCOMPARE(Table()->rowCount(), nRows);
        }
        QVERIFY(!FileRecord(address, id0).isEmpty());

        // The second record vanishes behind the model: the first row goes
        // from list and file, the call fails and the other two stay.
        {
            LOCK(wallet->cs_wallet);
            QVERIFY(wallet->EraseDestData(CTAVRINAddress(address.toStdString()).Get(), "rr" + std::to_string(id1)));
        }
        QSignalSpy removed(Table(), &QAbstractItemModel::rowsRemoved);
        // Say the rows hold ids 17, 16 and 15 and the record of 16 is gone: 17 is removed, 16
        // cannot be erased and makes the call return false, 15 is left alone. The single signal
        // shows that views were told about the one row that went.
        QVERIFY(!Table()->removeRows(0, 3));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(Table()->rowCount(), nRows - 1);
        QCOMPARE(Table()->entry(0).id, id1);
        QCOMPARE(Table()->entry(1).id, id2);
        QVERIFY(FileRecord(address, id0).isEmpty());
        QVERIFY(!FileRecord(address, id2).isEmpty());

        // Row 0's record is gone already, so only row 1 can be removed now.
        QVERIFY(Table()->removeRows(1, 1));
        QVERIFY(FileRecord(address, id2).isEmpty());
        // The row without a record is still listed, because a row leaves the list only when its
        // record could be erased.
        QCOMPARE(Table()->entry(0).id, id1);
    }

    // Covers what the table shows, copies and sorts by. The reload at the start matters for more
    // than tidiness: a row without a record can't be removed, so the loops that empty the table
    // would fail on it.
    void tableRolesAndSorting()
    {
        // Fresh from the file: the row whose record vanished is gone.
        NewModel();
        const QString address = fixture.NewAddress();
        Table()->addNewRequest(SendCoinsRecipient(address, "", 0, ""));
        QCOMPARE(Cell(0, 1).toString(), QString("(no label)"));
        QCOMPARE(Cell(0, 2).toString(), QString("(no message)"));
        QCOMPARE(Cell(0, 3).toString(), QString("(no amount requested)"));
        // The edit role gives the bare value without the bracketed placeholders; copying from the
        // page relies on this.
        QCOMPARE(Cell(0, 1, Qt::EditRole).toString(), QString(""));
        QCOMPARE(Cell(0, 2, Qt::EditRole).toString(), QString(""));
        QCOMPARE(Cell(0, 3, Qt::EditRole).toString(), QString("0.00000000"));
        QCOMPARE(Cell(0, 0).toString(), GUIUtil::dateTimeStr(Table()->entry(0).date));
        QCOMPARE(Cell(0, 3, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
        QVERIFY(!Cell(0, 1, Qt::TextAlignmentRole).isValid());
        QVERIFY(!Cell(Table()->rowCount(), 1).isValid());
        // The call reports success yet changes nothing, as the next line shows, and the flags mark
        // cells as not editable.
        QVERIFY(Table()->setData(Table()->index(0, 1), "changed", Qt::EditRole));
        QCOMPARE(Cell(0, 1, Qt::EditRole).toString(), QString(""));
        QCOMPARE(Table()->flags(Table()->index(0, 1)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

        // The amount caption follows the unit, announced for section 3 alone.
        QCOMPARE(Table()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Requested (TVN)"));
        // The spy can record the signal's first argument only if its type is known to the
        // meta-object system, so this comes before the spy.
        qRegisterMetaType<Qt::Orientation>();
        QSignalSpy header(Table(), &QAbstractItemModel::headerDataChanged);
        options->setDisplayUnit(TAVRINUnits::mTVN);
        QCOMPARE(header.size(), 1);
        QCOMPARE(header[0][0].value<Qt::Orientation>(), Qt::Horizontal);
        QCOMPARE(header[0][1].toInt(), 3);
        QCOMPARE(header[0][2].toInt(), 3);
        QCOMPARE(Table()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Requested (mTVN)"));
        // The options object is shared with the slots below, so the unit is put back.
        options->setDisplayUnit(TAVRINUnits::TVN);

        // Sorting: code-unit order for texts, signed amounts, unsigned seconds.
        while (Table()->rowCount()) QVERIFY(Table()->removeRows(0, 1));
        // By code unit B is 0x42, a is 0x61 and b is 0x62, so descending order is b, a, B. A
        // comparison that ignored case would put a last instead.
        for (const char* label : {"a", "B", "b"}) Table()->addNewRequest(SendCoinsRecipient(address, label, 0, ""));
        Table()->sort(RecentRequestsTableModel::Label, Qt::DescendingOrder);
        QCOMPARE(QStringList({Cell(0, 1).toString(), Cell(1, 1).toString(), Cell(2, 1).toString()}),
                 QStringList({"b", "a", "B"}));
        while (Table()->rowCount()) QVERIFY(Table()->removeRows(0, 1));
        // The negative amount would come out last if amounts were compared as unsigned numbers.
        for (CAmount amount : {CAmount(5), CAmount(-7), CAmount(3)})
            Table()->addNewRequest(SendCoinsRecipient(address, "", amount, ""));
        Table()->sort(RecentRequestsTableModel::Amount, Qt::AscendingOrder);
        QCOMPARE(QList<CAmount>({Table()->entry(0).recipient.amount, Table()->entry(1).recipient.amount,
                                 Table()->entry(2).recipient.amount}),
                 QList<CAmount>({-7, 3, 5}));
        while (Table()->rowCount()) QVERIFY(Table()->removeRows(0, 1));
        // 0x90000000 is 2415919104 seconds. Read as a signed 32-bit number it would be negative
        // and sort before 1. These records are stored directly because addNewRequest stamps the
        // present time.
        Store(address, "rr900", Record(900, 0x90000000u, address, "late"));
        Store(address, "rr901", Record(901, 1, address, "early"));
        NewModel();
        Table()->sort(RecentRequestsTableModel::Date, Qt::AscendingOrder);
        QCOMPARE(Table()->entry(0).recipient.label, QString("early"));
        QCOMPARE(Table()->entry(1).recipient.label, QString("late"));

        // A new request goes to the top whatever the sort.
        Table()->addNewRequest(SendCoinsRecipient(address, "zzz newest", 0, ""));
        QCOMPARE(Cell(0, 1).toString(), QString("zzz newest"));
        while (Table()->rowCount()) QVERIFY(Table()->removeRows(0, 1));
    }

    // Follows one window through a series of setInfo calls, so each step also checks that nothing
    // of the previous request is left in the title, text, image or Save button.
    void requestWindow()
    {
        const QString address = fixture.NewAddress();
        ReceiveRequestDialog dialog;
        dialog.setModel(options.get());
        SendCoinsRecipient info(address, "Shop & Co", 150000000, "");
        dialog.setInfo(info);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QString("Request Payment To: Shop & Co"));
        QRImageWidget* qr = dialog.findChild<QRImageWidget*>("lblQRCode");
        QPushButton* save = dialog.findChild<QPushButton*>("btnSaveAs");
        const QImage image = qr->exportImage();
        QCOMPARE(image.size(), QSize(300, 320));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QVERIFY(save->isEnabled());
        Shot(dialog, "receiverequest.png");

        // Saved through the file dialog, decoded by zbarimg, read by python3.
        const QString path = test::Home() + "/request.png";
        {
            // The handler must exist before the click: the file dialog is modal and click does not
            // return until something has answered it.
            test::ModalHandler handler([&](QWidget* w) {
                if (QFileDialog* fd = qobject_cast<QFileDialog*>(w)) {
                    test::AnswerFileDialog(fd, path);
                }
            });
            save->click();
        }
        QVERIFY(QFile::exists(path));
        QProcess zbar;
        zbar.start("zbarimg", {"--raw", "-q", path});
        QVERIFY(zbar.waitForFinished(60000));
        QCOMPARE(zbar.exitCode(), 0);
        QByteArray decoded = zbar.readAllStandardOutput();
        // zbarimg ends its output with a newline that is not part of the code.
        if (decoded.endsWith('\n')) decoded.chop(1);
        const QString uri = GUIUtil::formatTAVRINURI(info);
        QCOMPARE(QString::fromUtf8(decoded), uri);
        // Encodes the same URI again just to learn the code's width in modules. Version 0 lets the
        // library pick the smallest size that fits, and the final 1 keeps upper and lower case
        // apart.
        QRcode* code = QRcode_encodeString(uri.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
        QVERIFY(code);
        // Four white modules on each side are scaled into 300 pixels with the code. For a code 33
        // modules wide that is 1200 / 41 = 29 pixels. The checker is given one less, which leaves
        // a pixel of slack at the code's edge.
        const int nQuiet = 4 * 300 / (code->width + 8);
        QRcode_free(code);
        QProcess python;
        python.start(TAVRIN_PYTHON, {"-c", PNG_CHECKER, path, QString::number(nQuiet - 1)});
        QVERIFY(python.waitForFinished(60000));
        const QByteArray err = python.readAllStandardError();
        if (!err.isEmpty()) qWarning("python3: %s", err.constData());
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("ok"));

        // A failed write is reported.
        const QString bad = test::Home() + "/no such folder/qr.png";
        QStringList boxes;
        {
            // Two dialogs follow from one click here: the file dialog, then the error box once the
            // write has failed.
            test::ModalHandler handler([&](QWidget* w) {
                if (QFileDialog* fd = qobject_cast<QFileDialog*>(w)) {
                    test::AnswerFileDialog(fd, bad);
                } else if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
                    boxes << box->windowTitle() << box->text();
                    box->button(QMessageBox::Ok)->click();
                }
            });
            save->click();
        }
        QCOMPARE(boxes, QStringList({"Save QR Code", QString("The QR code could not be saved to %1.").arg(bad)}));

        // Unlabelled: titled with the address; only the three lines.
        dialog.setInfo(SendCoinsRecipient(address, "", 0, ""));
        QCOMPARE(dialog.windowTitle(), QString("Request Payment To: %1").arg(address));
        QTextEdit* text = dialog.findChild<QTextEdit*>("outUri");
        QCOMPARE(text->toPlainText().split('\n', Qt::SkipEmptyParts),
                 QStringList({"Payment Information:", "URI: TAVRIN:" + address, "Address: " + address}));

        // A label with markup: escaped in the text, plain in the title.
        dialog.setInfo(SendCoinsRecipient(address, "<a&b>", 0, ""));
        QCOMPARE(dialog.windowTitle(), QString("Request Payment To: <a&b>"));
        // The text field renders HTML, so the label reads back whole only if it was escaped; left
        // raw it would be taken for a tag.
        QVERIFY(text->toPlainText().contains("Label: <a&b>"));

        // 255 UTF-16 units get a code, 256 the notice.
        const int nBase = GUIUtil::formatTAVRINURI(SendCoinsRecipient(address, "", 0, "x")).size() - 1;
        // The base length was measured with a one-letter message, less that letter, because an
        // empty message leaves the parameter out of the URI altogether. An m needs no percent
        // encoding, so each adds exactly one: a base of 50 would take 205 of them to reach 255.
        dialog.setInfo(SendCoinsRecipient(address, "", 0, QString(255 - nBase, 'm')));
        QCOMPARE(GUIUtil::formatTAVRINURI(SendCoinsRecipient(address, "", 0, QString(255 - nBase, 'm'))).size(), 255);
        QVERIFY(!qr->exportImage().isNull());
        QVERIFY(save->isEnabled());
        dialog.setInfo(SendCoinsRecipient(address, "", 0, QString(256 - nBase, 'm')));
        // The window had an image a moment ago, so this also shows that the old code is dropped
        // and can't be saved for the new request.
        QVERIFY(qr->exportImage().isNull());
        QCOMPARE(qr->text(), QString("Resulting URI too long, try to reduce the text for label / message."));
        QVERIFY(!save->isEnabled());
        Shot(dialog, "receiverequest-toolong.png");
        // No menu and no drag without an image.
        QWidget* popup = nullptr;
        // A context menu would block in its own event loop. The timer fires inside that loop,
        // notes the popup and closes it, so the test can go on to report it.
        QTimer::singleShot(200, [&] {
            popup = QApplication::activePopupWidget();
            if (popup) popup->close();
        });
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), qr->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(qr, &menuEvent);
        // Has to outlast the 200 ms timer, whose callback writes to popup by reference.
        QTest::qWait(300);
        QVERIFY(!popup);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(qr, &press);
        // A new event counts as accepted, so this shows the press was turned down, not merely left
        // alone.
        QVERIFY(!press.isAccepted());
    }

    // Drives the page as a user would: creating requests from the form, reusing an address, then
    // showing, copying and removing rows. Key presses depend on focus, so the page has to be the
    // active window first.
    void receivePage()
    {
        ReceiveCoinsDialog page(style.get());
        page.setModel(model.get());
        page.resize(900, 500);
        page.show();
        QApplication::setActiveWindow(&page);
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QLineEdit* label = page.findChild<QLineEdit*>("reqLabel");
        QLineEdit* message = page.findChild<QLineEdit*>("reqMessage");
        TAVRINAmountField* amount = page.findChild<TAVRINAmountField*>("reqAmount");
        QTableView* view = page.findChild<QTableView*>("recentRequestsView");
        QPushButton* show = page.findChild<QPushButton*>("showRequestButton");
        QPushButton* remove = page.findChild<QPushButton*>("removeRequestButton");
        const auto windows = [&] { return page.findChildren<ReceiveRequestDialog*>().size(); };
        // Closing only queues the deletion of these windows. The queued deletions are delivered at
        // once so that the next count of windows starts from zero.
        const auto closeWindows = [&] {
            for (ReceiveRequestDialog* d : page.findChildren<ReceiveRequestDialog*>()) d->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };

        // Return in each of the three fields makes a request; sorted by label, the new one is on top.
        Table()->sort(RecentRequestsTableModel::Label, Qt::AscendingOrder);
        int nRows = Table()->rowCount();
        // A unit other than TVN, so that clearing the form can be seen to reset the amount without
        // resetting the unit.
        options->setDisplayUnit(TAVRINUnits::mTVN);
        for (QWidget* field : std::initializer_list<QWidget*>{label, amount, message}) {
            label->setText("zz request");
            amount->setValue(2 * COIN);
            message->setText("thanks");
            // The request window opened in the previous round may have taken activation, and
            // without an active window the field would not get focus.
            QApplication::setActiveWindow(&page);
            field->setFocus();
            QVERIFY(field->hasFocus());
            // The key goes to the page, not to the field, so what happens depends on which child
            // has focus.
            QTest::keyClick(&page, Qt::Key_Return);
            QCOMPARE(Table()->rowCount(), ++nRows);
            QCOMPARE(Cell(0, 1).toString(), QString("zz request"));
            QCOMPARE(Table()->entry(0).recipient.amount, 2 * COIN);
            QCOMPARE(label->text(), QString());
            QCOMPARE(message->text(), QString());
            QCOMPARE(amount->value(), CAmount(0));
            QCOMPARE(amount->findChild<QComboBox*>()->currentText(), QString("mTVN"));
            QCOMPARE(windows(), 1);
            closeWindows();
        }
        // Return in the history and keypad Enter make none.
        QApplication::setActiveWindow(&page);
        view->setFocus();
        QVERIFY(view->hasFocus());
        QTest::keyClick(&page, Qt::Key_Return);
        // Focus is on a form field this time, where Return would make a request, so the key alone
        // makes the difference.
        label->setFocus();
        QTest::keyClick(&page, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(Table()->rowCount(), nRows);
        options->setDisplayUnit(TAVRINUnits::TVN);
        Shot(page, "receive.png");

        // Reuse: an empty label takes the book's, a typed one wins, a cancelled chooser does nothing.
        const QString booked = model->getAddressTableModel()->addRow(AddressTableModel::Receive, "book label", "");
        QVERIFY(!booked.isEmpty());
        // Picks the address by its value in the model the view shows, since row numbers there may
        // differ from those of the address table.
        const auto chooseBooked = [&](QWidget* w) {
            if (AddressBookPage* book = qobject_cast<AddressBookPage*>(w)) {
                QTableView* table = book->findChild<QTableView*>("tableView");
                for (int r = 0; r < table->model()->rowCount(); ++r) {
                    const QModelIndex i = table->model()->index(r, AddressTableModel::AddressColumn);
                    if (i.data(Qt::EditRole).toString() == booked) {
                        table->selectRow(r);
                        break;
                    }
                }
                book->accept();
            }
        };
        QCheckBox* reuse = page.findChild<QCheckBox*>("reuseAddress");
        // With nothing typed the request takes the book's label; with something typed it keeps
        // that. The tick is cleared after each request, so it is set again in every round.
        for (const QString& typed : {QString(), QString("typed")}) {
            reuse->setChecked(true);
            label->setText(typed);
            {
                test::ModalHandler handler(chooseBooked);
                page.findChild<QPushButton*>("receiveButton")->click();
            }
            QCOMPARE(Table()->entry(0).recipient.address, booked);
            QCOMPARE(Table()->entry(0).recipient.label, typed.isEmpty() ? QString("book label") : typed);
            QVERIFY(!reuse->isChecked());
            closeWindows();
        }
        // A label typed for a request belongs to that request only and does not rename the address
        // book entry.
        QCOMPARE(model->getAddressTableModel()->labelForAddress(booked), QString("book label"));
        reuse->setChecked(true);
        label->setText("kept");
        {
            test::ModalHandler handler([](QWidget* w) {
                if (AddressBookPage* book = qobject_cast<AddressBookPage*>(w)) book->reject();
            });
            // Taken before the click, as a cancelled chooser must leave the rows, the typed label
            // and the number of windows as they were.
            nRows = Table()->rowCount();
            page.findChild<QPushButton*>("receiveButton")->click();
        }
        QCOMPARE(Table()->rowCount(), nRows);
        QCOMPARE(label->text(), QString("kept"));
        QCOMPARE(windows(), 0);
        page.clear();

        // Show and Remove follow the selection; copies give the edit role.
        view->clearSelection();
        // With nothing selected there is no request to act on, so both buttons are off.
        QVERIFY(!show->isEnabled() && !remove->isEnabled());
        Table()->addNewRequest(SendCoinsRecipient(fixture.NewAddress(), "", 0, ""));
        view->selectRow(0);
        QVERIFY(show->isEnabled() && remove->isEnabled());
        QAction* copyLabel = nullptr;
        QAction* copyAmount = nullptr;
        // The menu actions are found by their visible text, so rewording an entry breaks this
        // lookup.
        for (QAction* a : page.findChildren<QAction*>()) {
            if (a->text() == "Copy label") copyLabel = a;
            if (a->text() == "Copy amount") copyAmount = a;
        }
        QVERIFY(copyLabel && copyAmount);
        copyLabel->trigger();
        // The copy is empty, not the placeholder shown in the cell.
        QCOMPARE(QApplication::clipboard()->text(), QString(""));
        copyAmount->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString("0.00000000"));
        Table()->addNewRequest(SendCoinsRecipient(fixture.NewAddress(), "", 1234 * COIN, ""));
        // Selected again because the new request went in above the row that was selected.
        view->selectRow(0);
        copyAmount->trigger();
        // Four digits before the point show that no group separator is copied.
        QCOMPARE(QApplication::clipboard()->text(), QString("1234.00000000"));

        // Three selected rows: Show opens three windows, Remove erases their records.
        view->clearSelection();
        // Rows 0 to 2 across columns 0 to 3; the Rows flag makes them count as whole selected
        // rows.
        view->selectionModel()->select(QItemSelection(Table()->index(0, 0), Table()->index(2, 3)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        show->click();
        QCOMPARE(windows(), 3);
        closeWindows();
        std::vector<std::pair<QString, int64_t>> gone;
        // Addresses and ids are noted before the removal, as the rows can't be asked afterwards.
        for (int r = 0; r < 3; ++r) gone.emplace_back(Table()->entry(r).recipient.address, Table()->entry(r).id);
        nRows = Table()->rowCount();
        remove->click();
        QCOMPARE(Table()->rowCount(), nRows - 3);
        for (const auto& g : gone) QVERIFY(FileRecord(g.first, g.second).isEmpty());
    }

    // Checks that a request is given up cleanly when it needs a new key and the unlock is
    // cancelled. Encrypting the wallet leaves it locked, and only an empty key pool makes the page
    // ask for an unlock.
    void lockedWalletWithoutKeys()
    {
        ReceiveCoinsDialog page(style.get());
        page.setModel(model.get());
        page.show();
        QVERIFY(model->setWalletEncrypted(true, "pw"));
        {
            LOCK(wallet->cs_wallet);
            // Drain the key pool so a new address needs an unlock.
            CPubKey key;
            // A locked wallet can't make new keys, so the calls end up failing once the pool is
            // used up. The limit of 1000 keeps the loop finite in any case.
            for (int i = 0; i < 1000 && wallet->GetKeyFromPool(key); ++i) {
            }
        }
        QLineEdit* label = page.findChild<QLineEdit*>("reqLabel");
        label->setText("stays");
        const int nRows = Table()->rowCount();
        QStringList boxes;
        {
            test::ModalHandler handler([&](QWidget* w) {
                // Tested first because a message box is also a QDialog and would otherwise be
                // rejected before its text was noted.
                if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
                    boxes << box->windowTitle() << box->text();
                    box->button(QMessageBox::Ok)->click();
                } else if (QDialog* d = qobject_cast<QDialog*>(w)) {
                    d->reject(); // the passphrase dialog, cancelled
                }
            });
            // The unlock request answered as the wallet view does.
            QObject::connect(model.get(), &WalletModel::requireUnlock, &page, [&] {
                // Runs inside the signal emission, so the unlock has been answered by the time the
                // page goes on. The connection is tied to the page and ends with it, which matters
                // because the model lives longer and the lambda refers to the page.
                AskPassphraseDialog dlg(AskPassphraseDialog::Unlock, &page);
                dlg.setModel(model.get());
                dlg.exec();
            });
            page.findChild<QPushButton*>("receiveButton")->click();
        }
        QCOMPARE(boxes, QStringList({"Request payment", "Could not unlock wallet."}));
        QCOMPARE(Table()->rowCount(), nRows);
        // The form is cleared only after a request has been made, so the user can try again
        // without retyping.
        QCOMPARE(label->text(), QString("stays"));
        QCOMPARE(page.findChildren<ReceiveRequestDialog*>().size(), 0);
    }
};

} // namespace

// The class is declared in a source file, so the moc output has to be included below, after the
// class definition.
TAVRIN_QTEST_MAIN(ReceiveTests)
#include "receive_tests.moc"
