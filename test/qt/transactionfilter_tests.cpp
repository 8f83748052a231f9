// The history's filter proxy over a plain item model carrying the history
// roles: random rows under random settings counted against a python3 model of
// the eight row tests, and the edges of the limit, amounts and dates.
#include "qttest.h"

#include "qt/transactionfilterproxy.h"
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardItemModel>

namespace {

typedef TransactionTableModel M;

// One source row in plain values. edges() fills it by position, so the order of the fields is part
// of how the rows there read.
struct Row {
    int kind;
    qint64 time;
    bool watchOnly;
    QString address;
    QString label;
    qint64 amount;
    int status;
};

// Stores the fields under the roles of a single item, with no display text. The model owns the
// item once it is appended, so nothing here deletes it.
void AddRow(QStandardItemModel& model, const Row& r)
{
    QStandardItem* item = new QStandardItem();
    item->setData(r.kind, M::KindRole);
    // The proxy gets a date-time, while the oracle gets the same moment as plain seconds.
    item->setData(QDateTime::fromSecsSinceEpoch(r.time), M::DateRole);
    item->setData(r.watchOnly, M::WatchOnlyRole);
    item->setData(r.address, M::AddressRole);
    item->setData(r.label, M::LabelRole);
    item->setData(r.amount, M::AmountRole);
    item->setData(r.status, M::StatusRole);
    model.appendRow(item);
}

/** The python3 model: for each setting, the number of rows all eight tests accept. */
const char* const ORACLE = R"(
import json, sys
d = json.load(sys.stdin)
out = []
for s in d['settings']:
    n = 0
    for r in d['rows']:
        if not s['showInactive'] and r['status'] == 6: continue
        if not (s['mask'] >> r['kind']) & 1: continue
        if r['watch'] and s['watch'] == 2: continue
        if not r['watch'] and s['watch'] == 1: continue
        if r['time'] < s['from'] or r['time'] > s['to']: continue
        p = s['search'].casefold()
        if p not in r['address'].casefold() and p not in r['label'].casefold(): continue
        if abs(r['amount']) < s['min']: continue
        n += 1
    if s['limit'] != -1: n = min(n, s['limit'])
    out.append(n)
print(json.dumps(out))
)";

} // namespace

class TransactionFilterTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Draws 500 rows and 50 settings, notes the proxy's count for each setting, then has python3
    // count the same data and compares the two lists by index.
    void randomAgainstOracle()
    {
        // The fixed seed repeats the same draws on each run, so a failing setting number can be
        // looked up again.
        QRandomGenerator rng(88);
        const QStringList words{"tAvRiN", "shop", "Rent", "SALARY", "coffee", "Tv", "aB", ""};
        QStandardItemModel source;
        QJsonArray rows;
        for (int i = 0; i < 500; i++) {
            Row r;
            r.kind = rng.bounded(7);
            // Half of the times lie in 1000 to 1999, where the random date ranges below cut; the
            // others spread over the 32-bit range.
            r.time = rng.bounded(2) ? rng.bounded(1000, 2000) : qint64(rng.bounded(0u, 0xFFFFFFFFu));
            r.watchOnly = rng.bounded(2);
            r.address = words[rng.bounded(words.size())] + QString::number(rng.bounded(100));
            r.label = rng.bounded(3) ? words[rng.bounded(words.size())] : QString();
            // Both signs and two scales occur, up to a magnitude of 300,000,000, to match the two
            // scales of the minimum below.
            r.amount = qint64(rng.bounded(-3000, 3000)) * (rng.bounded(2) ? 1 : 100000);
            r.status = rng.bounded(11);
            AddRow(source, r);
            rows.append(QJsonObject{{"kind", r.kind}, {"time", r.time}, {"watch", r.watchOnly}, {"address", r.address},
                                    {"label", r.label}, {"amount", r.amount}, {"status", r.status}});
        }

        TransactionFilterProxy proxy;
        proxy.setSourceModel(&source);
        // Before a setter has run, the defaults must let every row through, whatever its status,
        // sign or date.
        QCOMPARE(proxy.rowCount(), 500);

        QJsonArray settings;
        QList<int> counts;
        for (int i = 0; i < 50; i++) {
            // Kinds run from 0 to 6, so masks from 0 to 127 cover their seven bits. A mask of 0
            // hides everything.
            const quint32 mask = rng.bounded(4) ? quint32(rng.bounded(0, 128)) : TransactionFilterProxy::ALL_TYPES;
            const int watch = rng.bounded(3);
            // The two ends are drawn apart and may cross: from 1450 to 1410 is a valid setting
            // that matches no row.
            qint64 from = rng.bounded(4) ? rng.bounded(900, 1500) : 0;
            qint64 to = rng.bounded(4) ? rng.bounded(1400, 2100) : 0xFFFFFFFFLL;
            // A lower-case piece of one to three letters, such as "tav" for "tAvRiN", finds its
            // row only if case is ignored.
            const QString search = rng.bounded(2) ? words[rng.bounded(words.size())].toLower().left(rng.bounded(1, 4)) : "";
            const qint64 min = rng.bounded(2) ? qint64(rng.bounded(0, 3000)) * (rng.bounded(2) ? 1 : 100000) : 0;
            // A limit of -1 means no limit, while 0 is a real limit that leaves no rows.
            const int limit = rng.bounded(3) ? -1 : rng.bounded(0, 40);
            const bool showInactive = rng.bounded(2);
            // The same proxy is used for all 50 rounds, so each setter must fully replace the
            // value of the round before.
            proxy.setTypeFilter(mask);
            proxy.setWatchOnlyFilter(TransactionFilterProxy::WatchOnlyFilter(watch));
            proxy.setDateRange(QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(to));
            proxy.setAddressPrefix(search);
            proxy.setMinAmount(min);
            proxy.setLimit(limit);
            proxy.setShowInactive(showInactive);
            counts.append(proxy.rowCount());
            settings.append(QJsonObject{{"mask", qint64(mask)}, {"watch", watch}, {"from", from}, {"to", to},
                                        {"search", search}, {"min", min}, {"limit", limit},
                                        {"showInactive", showInactive}});
        }
        QByteArray out;
        // One python3 run handles the whole batch, which avoids starting a process per setting.
        QVERIFY(test::RunPython(ORACLE, QJsonDocument(QJsonObject{{"rows", rows}, {"settings", settings}}).toJson(),
                                &out));
        const QJsonArray expected = QJsonDocument::fromJson(out).array();
        // Output that is not JSON parses to an empty array, so this check stops the test before
        // the loop indexes into it.
        QCOMPARE(expected.size(), 50);
        int nNonTrivial = 0;
        for (int i = 0; i < 50; i++) {
            QVERIFY2(counts[i] == expected[i].toInt(),
                     qPrintable(QString("setting %1: %2 against %3").arg(i).arg(counts[i]).arg(expected[i].toInt())));
            if (counts[i] > 0 && counts[i] < 500) nNonTrivial++;
        }
        // Counts of 0 or 500 prove little, so at least ten settings must have kept some rows and
        // dropped others.
        QVERIFY(nNonTrivial >= 10);
    }

    void edges()
    {
        QStandardItemModel source;
        // Twelve rows at times 1000 to 1011; with the four special rows below the model holds 16.
        for (int i = 0; i < 12; i++) AddRow(source, {TransactionRecord::SentTo, 1000 + i, false, "addr", "", -1, 0});
        AddRow(source, {TransactionRecord::SentTo, 1000, false, "Payee", "My Landlord", -50000000, 0});
        AddRow(source, {TransactionRecord::PaymentToSelf, 1000, false, "", "", -1, 0});
        AddRow(source, {TransactionRecord::ReceivedWith, 1000, true, "x", "", 1, TransactionRecordStatus::Conflicted});
        AddRow(source, {TransactionRecord::ReceivedWith, 1000, false, "y", "", 1, TransactionRecordStatus::Abandoned});
        TransactionFilterProxy proxy;
        proxy.setSourceModel(&source);
        QCOMPARE(proxy.rowCount(), 16);

        // The limit caps the count at once, without a new filter pass.
        proxy.setLimit(5);
        QCOMPARE(proxy.rowCount(), 5);
        // Twelve rows match "addr" in another case, so the limit of 5 still decides. Raised to 20,
        // it no longer does and the count is 12.
        proxy.setAddressPrefix("ADDR");
        QCOMPARE(proxy.rowCount(), 5);
        proxy.setLimit(20);
        QCOMPARE(proxy.rowCount(), 12);
        proxy.setLimit(-1);

        // The magnitude of the amount, against the minimum.
        proxy.setAddressPrefix("");
        // The minimum is inclusive: the row of -50000000 passes at 50000000 and fails at 50000001.
        // The other rows have a magnitude of 1.
        proxy.setMinAmount(50000000);
        QCOMPARE(proxy.rowCount(), 1);
        proxy.setMinAmount(50000001);
        QCOMPARE(proxy.rowCount(), 0);
        proxy.setMinAmount(0);

        // Case-insensitive, anywhere in the address or the label.
        proxy.setAddressPrefix("landl");
        // "landl" is found inside the label "My Landlord", and "PAY" below in the address "Payee"
        // of the same row.
        QCOMPARE(proxy.rowCount(), 1);
        proxy.setAddressPrefix("PAY");
        QCOMPARE(proxy.rowCount(), 1);
        proxy.setAddressPrefix("");

        // Both ends of the range are inside it.
        proxy.setDateRange(QDateTime::fromSecsSinceEpoch(1003), QDateTime::fromSecsSinceEpoch(1005));
        // The seconds 1003, 1004 and 1005 match. The four special rows are all at 1000 and stay
        // out.
        QCOMPARE(proxy.rowCount(), 3);
        proxy.setDateRange(TransactionFilterProxy::MIN_DATE, TransactionFilterProxy::MAX_DATE);
        QCOMPARE(TransactionFilterProxy::MAX_DATE.toSecsSinceEpoch(), qint64(4294967295LL));
        QCOMPARE(TransactionFilterProxy::MIN_DATE.toSecsSinceEpoch(), qint64(0));

        proxy.setTypeFilter(0);
        QCOMPARE(proxy.rowCount(), 0);
        // TYPE turns a kind into its bit of the mask; one row has this kind.
        proxy.setTypeFilter(TransactionFilterProxy::TYPE(TransactionRecord::PaymentToSelf));
        QCOMPARE(proxy.rowCount(), 1);
        proxy.setTypeFilter(TransactionFilterProxy::ALL_TYPES);

        // Only conflicted rows are inactive.
        proxy.setShowInactive(false);
        QCOMPARE(proxy.rowCount(), 15);
        // Inactive rows must be back before the next check, because the one watch-only row is also
        // the conflicted one.
        proxy.setShowInactive(true);

        proxy.setWatchOnlyFilter(TransactionFilterProxy::WatchOnlyFilter_Yes);
        QCOMPARE(proxy.rowCount(), 1);
        proxy.setWatchOnlyFilter(TransactionFilterProxy::WatchOnlyFilter_No);
        QCOMPARE(proxy.rowCount(), 15);
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it.
TAVRIN_QTEST_MAIN(TransactionFilterTests)
#include "transactionfilter_tests.moc"
