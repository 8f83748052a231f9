// The traffic graph with its totals fed by the test: the sample arithmetic
// against python3's single-precision model, the bounded histories, the mended
// decrease and range, and the painted scale against python3's grid.
#include "qttest.h"

#include "qt/clientmodel.h"
#include "qt/trafficgraphwidget.h"

#include <QColor>
#include <QImage>
#include <QMetaMethod>
#include <QTimer>

#include <cstring>
#include <random>
#include <set>

namespace {

/** The graph with totals set by the test in place of the node's. */
class FedTrafficGraph : public TrafficGraphWidget
{
public:
    // Running byte totals, not rates. A test may also change them directly, which moves the totals
    // without taking a sample.
    quint64 nIn = 0;
    quint64 nOut = 0;

    /** One sample after the totals grew by these amounts. */
    void sample(quint64 nDeltaIn, quint64 nDeltaOut)
    {
        // The totals have to grow before updateRates(), which gets them through readTotals() and
        // turns the growth since its last reading into a rate.
        nIn += nDeltaIn;
        nOut += nDeltaOut;
        updateRates();
    }

protected:
    void readTotals(quint64& nBytesIn, quint64& nBytesOut) override
    {
        nBytesIn = nIn;
        nBytesOut = nOut;
    }
};

quint32 Bits(float f)
{
    // QCOMPARE treats nearly equal floats as equal; comparing the bit patterns as integers makes
    // the check exact.
    quint32 n;
    std::memcpy(&n, &f, sizeof(n));
    return n;
}

/** The timer that drives the samples. */
int Interval(const TrafficGraphWidget& graph)
{
    // In milliseconds. The range is spread over 800 samples, so 30 minutes give 30 * 60000 / 800 =
    // 2250.
    return graph.findChild<QTimer*>()->interval();
}

} // namespace

// Each test builds its own graph and shares one client model. A graph is given its totals first,
// then the model, whose setting takes the starting reading, then a range, and only then samples.
// In the histories the newest sample is at the front and the oldest at the back.
class TrafficGraphTests : public QObject
{
    Q_OBJECT

    ClientModel* clientModel = nullptr;

private Q_SLOTS:
    void initTestCase() { clientModel = new ClientModel(nullptr); }
    void cleanupTestCase() { delete clientModel; }

    void rangeAndClear()
    {
        FedTrafficGraph graph;
        // Set before the model is attached, so these 5000 bytes belong to the starting reading and
        // must not show up in the first rate.
        graph.nIn = 5000;
        graph.setClientModel(clientModel);
        QCOMPARE(graph.getGraphRangeMins(), 0);
        QVERIFY(!graph.findChild<QTimer*>()->isActive());
        graph.setGraphRangeMins(30);
        QCOMPARE(graph.getGraphRangeMins(), 30);
        QCOMPARE(Interval(graph), 2250);
        QVERIFY(graph.findChild<QTimer*>()->isActive());

        // 2304 bytes in 2.25 s is one KB/s; the first sample counts from the
        // totals read by setClientModel.
        graph.sample(2304, 0);
        // 2304 / 1024 is 2.25 KB, and 2.25 * 1000 / 2250 ms is 1.
        QCOMPARE(graph.getReceivedSamples(), QQueue<float>() << 1.0f);
        QCOMPARE(graph.getSentSamples(), QQueue<float>() << 0.0f);

        // The same range again still empties both histories, and the next
        // sample counts from the totals at the clear.
        graph.nIn += 1000000;
        graph.setGraphRangeMins(30);
        QVERIFY(graph.getReceivedSamples().isEmpty());
        QVERIFY(graph.getSentSamples().isEmpty());
        // 4608 / 2304 gives 2 and 2304 / 2304 gives 1. If the million bytes added before the clear
        // were counted, the received rate would be about 436.
        graph.sample(4608, 2304);
        QCOMPARE(graph.getReceivedSamples(), QQueue<float>() << 2.0f);
        QCOMPARE(graph.getSentSamples(), QQueue<float>() << 1.0f);
        graph.clear();
        QVERIFY(graph.getReceivedSamples().isEmpty() && graph.getSentSamples().isEmpty());

        // Mended: a range below one minute is one minute, never a zero
        // interval that would divide by zero.
        for (int mins : {0, -5}) {
            graph.setGraphRangeMins(mins);
            QCOMPARE(graph.getGraphRangeMins(), 1);
            QCOMPARE(Interval(graph), 75);
            // One minute gives 60000 / 800 = 75 ms, and 768 bytes are 0.75 KB, so the rate is 0.75
            // * 1000 / 75 = 10.
            graph.sample(768, 0);
            QCOMPARE(graph.getReceivedSamples().front(), 10.0f);
        }

        // Without a client model a tick does nothing.
        FedTrafficGraph unbound;
        unbound.setGraphRangeMins(5);
        // The fed totals do grow here; it is updateRates() that must add no sample while no model
        // is set.
        unbound.sample(1000, 1000);
        QVERIFY(unbound.getReceivedSamples().isEmpty());
    }

    void ratesMatchSinglePrecisionModel()
    {
        // The fixed seed repeats the same samples on each run with a given standard library, so a
        // failure can be reproduced.
        std::mt19937_64 rng(20261214);
        // Up to 2^40, far beyond the 24 significant bits of a float, so that rounding really takes
        // part in the comparison.
        std::uniform_int_distribution<quint64> delta(0, quint64(1) << 40);
        FedTrafficGraph graph;
        graph.setClientModel(clientModel);
        QByteArray input;
        std::vector<quint32> vBits;
        // Three intervals, the last dividing badly; 500 samples in all.
        const int ranges[] = {30, 7, 13};
        for (int r = 0; r < 3; r++) {
            graph.setGraphRangeMins(ranges[r]);
            const int nSamples = r < 2 ? 167 : 166;
            for (int i = 0; i < nSamples; i++) {
                // The first sample of each range is zero. The shift of 0 to 40 bits then spreads
                // the sizes from about 2^40 down to 0 or 1, so small and large deltas are both
                // covered.
                const quint64 nDelta = i == 0 ? 0 : delta(rng) >> (i % 41);
                graph.sample(nDelta, nDelta / 3);
                // One line per sample: bytes in, bytes out and the interval. The script answers
                // with two lines in the same order, matching the two values pushed below.
                input += QByteArray::number(nDelta) + ' ' + QByteArray::number(nDelta / 3) + ' ' +
                         QByteArray::number(Interval(graph)) + '\n';
                vBits.push_back(Bits(graph.getReceivedSamples().front()));
                vBits.push_back(Bits(graph.getSentSamples().front()));
            }
        }
        QCOMPARE(vBits.size(), size_t(1000));
        QByteArray output;
        // Python computes in double precision, so f() packs and unpacks each intermediate result
        // to round it to a float. The order of the steps matters for the last bit: convert, divide
        // by 1024, multiply by 1000, divide by the interval. The result is printed as its bit
        // pattern.
        QVERIFY(test::RunPython("import struct, sys\n"
                                "def f(x): return struct.unpack('f', struct.pack('f', x))[0]\n"
                                "def rate(d, ms):\n"
                                "    r = f(float(d))\n"
                                "    r = f(r * 2.0 ** -10)\n"
                                "    r = f(r * 1000.0)\n"
                                "    return f(r / f(float(ms)))\n"
                                "for line in sys.stdin:\n"
                                "    i, o, ms = map(int, line.split())\n"
                                "    for d in (i, o):\n"
                                "        print(struct.unpack('<I', struct.pack('<f', rate(d, ms)))[0])\n",
                                input, &output));
        // Without the trim, the final newline would add an empty last entry and the count would be
        // 1001.
        const QList<QByteArray> lines = output.trimmed().split('\n');
        QCOMPARE(lines.size(), 1000);
        for (int i = 0; i < 1000; i++) QCOMPARE(quint32(lines[i].toULong()), vBits[i]);
    }

    void historiesAreBounded()
    {
        FedTrafficGraph graph;
        graph.setClientModel(clientModel);
        graph.setGraphRangeMins(30);
        // Sample i is i KB/s in and 2i KB/s out.
        for (int i = 1; i <= 800; i++) graph.sample(quint64(i) * 2304, quint64(2 * i) * 2304);
        QCOMPARE(graph.getReceivedSamples().size(), 800);
        QCOMPARE(graph.getReceivedSamples().back(), 1.0f);
        // One sample beyond the limit pushes out the oldest, so the back moves on from sample 1 to
        // sample 2: 2 KB/s in and 4 KB/s out.
        graph.sample(801 * 2304, 1602 * 2304);
        QCOMPARE(graph.getReceivedSamples().size(), 800);
        QCOMPARE(graph.getSentSamples().size(), 800);
        QCOMPARE(graph.getReceivedSamples().front(), 801.0f);
        QCOMPARE(graph.getReceivedSamples().back(), 2.0f);
        QCOMPARE(graph.getSentSamples().back(), 4.0f);
    }

    void totalBelowLastCountsAsNone()
    {
        FedTrafficGraph graph;
        graph.nIn = 1000000;
        graph.nOut = 2000000;
        graph.setClientModel(clientModel);
        graph.setGraphRangeMins(30);
        // A new connection manager starts its totals again from 0.
        graph.nIn = 100;
        graph.nOut = 0;
        // Called directly, because sample() can only raise the totals. An unsigned subtraction of
        // the old total would wrap round to a huge rate here.
        graph.updateRates();
        QCOMPARE(graph.getReceivedSamples().front(), 0.0f);
        QCOMPARE(graph.getSentSamples().front(), 0.0f);
        // The lower totals must have become the new starting point. Against the old 1000000, the
        // new total of 2404 would still count as a decrease and give 0 again.
        graph.sample(2304, 4608);
        QCOMPARE(graph.getReceivedSamples().front(), 1.0f);
        QCOMPARE(graph.getSentSamples().front(), 2.0f);
    }

    void paintedScale()
    {
        // One maximum for each kind of grid: 250 is 2.5 steps of 100 and gets coarse and fine
        // lines, 500 is 5 steps and gets coarse ones only, and 100 has no coarse line below it,
        // only fine ones.
        const float maxima[] = {250.0f, 500.0f, 100.0f};
        QByteArray input;
        for (float fMax : maxima) input += QByteArray::number(double(fMax)) + '\n';
        // For each maximum: the rows of the coarse lines, then of the fine
        // ones, from the drawing formulas in single precision (h = 400).
        QByteArray output;
        // A line for value v lies at row 410 - 400 * v / m, cut to an integer: with m = 250, the
        // value 100 falls on row 250 and 200 on row 90. Lines stop short of the maximum itself,
        // and every tenth fine line is left out because a coarse one takes its place.
        QVERIFY(test::RunPython("import math, struct, sys\n"
                                "def f(x): return struct.unpack('f', struct.pack('f', x))[0]\n"
                                "def rows(m, step, skip):\n"
                                "    out, k = [], 1\n"
                                "    while f(k * step) < m:\n"
                                "        if not (skip and k % 10 == 0):\n"
                                "            out.append(int(f(410 - f(f(400 * f(k * step)) / m))))\n"
                                "        k += 1\n"
                                "    return out\n"
                                "for line in sys.stdin:\n"
                                "    m = f(float(line))\n"
                                "    base = math.floor(math.log10(m))\n"
                                "    step = f(10.0 ** base)\n"
                                "    fine = rows(m, f(10.0 ** (base - 1)), True) if f(m / step) <= 3 else []\n"
                                "    print(' '.join(map(str, rows(m, step, False))) + '|' + ' '.join(map(str, fine)))\n",
                                input, &output));
        const QList<QByteArray> grids = output.trimmed().split('\n');
        QCOMPARE(grids.size(), 3);
        // The oracle agrees with the worked cases.
        QCOMPARE(grids[0], QByteArray("250 90|394 378 362 346 330 314 298 282 266 234 218 202 186 170 154 138 122 106 74 58 42 26"));
        QVERIFY(grids[1].endsWith('|'));
        QVERIFY(grids[2].startsWith('|'));

        const QRgb gray = QColor(Qt::gray).rgb();
        const QRgb fineGray = QColor(Qt::gray).darker().rgb();
        for (int g = 0; g < 3; g++) {
            FedTrafficGraph graph;
            // Margins of 10 pixels a side leave 800x400 for the graph, which gives the script's
            // height of 400 and its base row of 410.
            graph.resize(820, 420);
            graph.setClientModel(clientModel);
            graph.setGraphRangeMins(30);
            // The largest sample oldest, at the left; the rest 0.
            const quint64 nDelta = quint64(maxima[g]) * 2304;
            graph.sample(nDelta, nDelta);
            // These 799 zeros fill the history to exactly 800. One more would push out the large
            // sample, and the scale would lose its maximum.
            for (int i = 1; i < 800; i++) graph.sample(0, 0);
            QImage image(820, 420, QImage::Format_RGB32);
            graph.render(&image);
            if (g == 0) {
                const QString path = QDir::current().absoluteFilePath("trafficgraph-250.png");
                QVERIFY(image.save(path));
                qInfo("saved %s", qPrintable(path));
            }

            std::set<int> coarse, fine;
            const QList<QByteArray> parts = grids[g].split('|');
            // Splitting an empty part yields one empty entry, which toInt() would turn into row 0.
            for (const QByteArray& row : parts[0].split(' ')) if (!row.isEmpty()) coarse.insert(row.toInt());
            for (const QByteArray& row : parts[1].split(' ')) if (!row.isEmpty()) fine.insert(row.toInt());
            // Column 808 is near the right edge, where the samples are 0, so only the grid, the
            // base line and the black background can appear in it.
            for (int y = 0; y < 420; y++) {
                QRgb expected = qRgb(0, 0, 0);
                if (y == 410) expected = QColor(Qt::red).rgb(); // the base line under both curves
                else if (coarse.count(y)) expected = gray;
                else if (fine.count(y)) expected = fineGray;
                QVERIFY2(image.pixel(808, y) == expected,
                         qPrintable(QString("max %1, y %2: %3").arg(maxima[g]).arg(y).arg(image.pixel(808, y), 0, 16)));
            }
            // The curves' outline reaches the top margin at the left.
            QCOMPARE(image.pixel(11, 10), QColor(Qt::red).rgb());
        }

        // A maximum of 0 paints black only.
        FedTrafficGraph graph;
        graph.resize(820, 420);
        graph.setClientModel(clientModel);
        graph.setGraphRangeMins(30);
        // The first pass paints an empty history, the second one holding a single zero sample; the
        // maximum is 0 in both.
        for (int i = 0; i < 2; i++) {
            QImage image(820, 420, QImage::Format_RGB32);
            // White beforehand, so a pixel the widget fails to paint shows up as a mismatch.
            image.fill(Qt::white);
            graph.render(&image);
            for (int y = 0; y < 420; y++) {
                for (int x = 0; x < 820; x++) QCOMPARE(image.pixel(x, y), qRgb(0, 0, 0));
            }
            graph.sample(0, 0);
        }
    }

    void methodTable()
    {
        const QMetaObject& meta = TrafficGraphWidget::staticMetaObject;
        QCOMPARE(meta.className(), "TrafficGraphWidget");
        QCOMPARE(meta.superClass(), &QWidget::staticMetaObject);
        const char* vSlots[] = {"updateRates()", "setGraphRangeMins(int)", "clear()"};
        // methodOffset() skips the inherited methods, so the three counted are the class's own.
        // The loop also fixes their order, as it looks them up by index.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), 3);
        for (int i = 0; i < 3; i++) {
            const QMetaMethod method = meta.method(meta.methodOffset() + i);
            QCOMPARE(method.methodSignature(), QByteArray(vSlots[i]));
            QCOMPARE(method.methodType(), QMetaMethod::Slot);
            QCOMPARE(method.access(), QMetaMethod::Public);
        }
        QCOMPARE(meta.method(meta.methodOffset() + 1).parameterNames(), QList<QByteArray>{"mins"});
        // Equal when the class adds no property to those it inherits.
        QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    }
};

TAVRIN_QTEST_MAIN(TrafficGraphTests)
#include "trafficgraph_tests.moc"
