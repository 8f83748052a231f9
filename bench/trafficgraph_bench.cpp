// One repaint of the debug window's traffic graph holding two full 800-sample
// histories, into an 800x300 image, beside filling and stroking the same two
// 802-point curves with the same brushes and pens on the same image: the
// scale's lines and labels and the black background are the difference.
#include "qt/clientmodel.h"
#include "qt/trafficgraphwidget.h"

#include "qtapp.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace trafficgraph_bench {

const int WIDTH = 800;
const int HEIGHT = 300;
const int SAMPLES = 800;

/** The graph with its totals fed from a fixed random stream. */
class FedTrafficGraph : public TrafficGraphWidget
{
public:
    quint64 nIn = 0;
    quint64 nOut = 0;

protected:
    void readTotals(quint64& nBytesIn, quint64& nBytesOut) override
    {
        nBytesIn = nIn;
        nBytesOut = nOut;
    }
};

/** A graph of WIDTH x HEIGHT with both histories full. */
struct GraphEnv {
    ClientModel model{nullptr};
    FedTrafficGraph graph;

    GraphEnv()
    {
        graph.resize(WIDTH, HEIGHT);
        graph.setClientModel(&model);
        graph.setGraphRangeMins(30);
        std::mt19937_64 rng(7);
        std::uniform_int_distribution<quint64> delta(0, 2000000);
        for (int i = 0; i < SAMPLES; i++) {
            graph.nIn += delta(rng);
            graph.nOut += delta(rng) / 2;
            graph.updateRates();
        }
    }
};

/** The curve of one history as the graph draws it. */
QPainterPath Curve(const QQueue<float>& samples, float fMax)
{
    const int w = WIDTH - 20;
    const int h = HEIGHT - 20;
    QPainterPath path;
    int x = 10 + w;
    path.moveTo(x, 10 + h);
    for (int i = 0; i < samples.size(); i++) {
        x = 10 + w - w * i / SAMPLES;
        path.lineTo(x, 10 + h - static_cast<int>(h * samples.at(i) / fMax));
    }
    path.lineTo(x, 10 + h);
    return path;
}

void TrafficGraphPaintOurs(benchmark::State& state)
{
    bench::App();
    GraphEnv env;
    QImage image(WIDTH, HEIGHT, QImage::Format_RGB32);
    for (auto _ : state) {
        env.graph.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void TrafficGraphPaintCurves(benchmark::State& state)
{
    bench::App();
    GraphEnv env;
    float fMax = 0.0f;
    for (float f : env.graph.getReceivedSamples()) fMax = std::max(fMax, f);
    for (float f : env.graph.getSentSamples()) fMax = std::max(fMax, f);
    const QPainterPath in = Curve(env.graph.getReceivedSamples(), fMax);
    const QPainterPath out = Curve(env.graph.getSentSamples(), fMax);
    if (env.graph.getReceivedSamples().size() != SAMPLES || env.graph.getSentSamples().size() != SAMPLES) {
        state.SkipWithError("histories not full");
    }
    QImage image(WIDTH, HEIGHT, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillPath(in, QColor(0, 255, 0, 128));
        painter.setPen(Qt::green);
        painter.drawPath(in);
        painter.fillPath(out, QColor(255, 0, 0, 128));
        painter.setPen(Qt::red);
        painter.drawPath(out);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

BENCHMARK(TrafficGraphPaintOurs)->Name("TrafficGraphPaint/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(TrafficGraphPaintCurves)->Name("TrafficGraphPaint/curves")->Unit(benchmark::kMicrosecond);

} // namespace trafficgraph_bench
