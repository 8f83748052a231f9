#include "qt/trafficgraphwidget.h"

#include "qt/clientmodel.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

/** Blank pixels on every side of the drawing area. */
constexpr int XMARGIN = 10;
constexpr int YMARGIN = 10;
/** Samples kept per history, and sample steps across the drawing area. */
constexpr int DESIRED_SAMPLES = 800;
/** Timer interval per minute of range, so that the samples span the range. */
constexpr int MS_PER_RANGE_MINUTE = 75;

/** The rate in KB/s of nBytes over nIntervalMs, in single precision. */
float RateKBps(quint64 nBytes, int nIntervalMs)
{
    float fRate = static_cast<float>(nBytes);
    fRate *= 1.0f / 1024.0f;
    fRate *= 1000.0f;
    fRate /= static_cast<float>(nIntervalMs);
    return fRate;
}

/** The bytes since the last total, which becomes nTotal; a total below the
 *  last one (a new connection manager) counts as no traffic. */
quint64 TakeDifference(quint64 nTotal, quint64& nLast)
{
    const quint64 nDiff = nTotal >= nLast ? nTotal - nLast : 0;
    nLast = nTotal;
    return nDiff;
}

} // namespace

TrafficGraphWidget::TrafficGraphWidget(QWidget* parent)
    : QWidget(parent),
      timer(nullptr),
      fMax(0.0f),
      nMins(0),
      vSamplesIn(),
      vSamplesOut(),
      nLastBytesIn(0),
      nLastBytesOut(0),
      clientModel(nullptr)
{
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &TrafficGraphWidget::updateRates);
}

void TrafficGraphWidget::setClientModel(ClientModel* model)
{
    clientModel = model;
    if (model) readTotals(nLastBytesIn, nLastBytesOut);
}

int TrafficGraphWidget::getGraphRangeMins() const
{
    return nMins;
}

void TrafficGraphWidget::readTotals(quint64& nBytesIn, quint64& nBytesOut)
{
    nBytesIn = clientModel->getTotalBytesRecv();
    nBytesOut = clientModel->getTotalBytesSent();
}

void TrafficGraphWidget::paintPath(QPainterPath& path, QQueue<float>& samples)
{
    const int h = height() - YMARGIN * 2;
    const int w = width() - XMARGIN * 2;
    const int nSamples = samples.size();
    if (nSamples == 0) return;
    int x = XMARGIN + w;
    path.moveTo(x, YMARGIN + h);
    for (int i = 0; i < nSamples; ++i) {
        x = XMARGIN + w - w * i / DESIRED_SAMPLES;
        const int y = YMARGIN + h - static_cast<int>(h * samples.at(i) / fMax);
        path.lineTo(x, y);
    }
    path.lineTo(x, YMARGIN + h);
}

void TrafficGraphWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);

    if (fMax <= 0.0f) return;

    QColor axisCol(Qt::gray);
    const int h = height() - YMARGIN * 2;
    painter.setPen(axisCol);
    painter.drawLine(XMARGIN, YMARGIN + h, width() - XMARGIN, YMARGIN + h);

    // The scale: lines at each multiple of the largest power of ten not above
    // the maximum, and, when there are at most three of them, also at each
    // tenth of it.
    const int base = static_cast<int>(std::floor(std::log10(static_cast<double>(fMax))));
    float step = static_cast<float>(std::pow(10.0, base));
    const QString units = tr("KB/s");
    const float yMarginText = 2.0f;

    painter.drawText(XMARGIN, static_cast<int>(YMARGIN + h - h * step / fMax - yMarginText),
                     QString("%1 %2").arg(static_cast<double>(step), 0, 'g', -1).arg(units));
    for (int k = 1; k * step < fMax; ++k) {
        const int yy = static_cast<int>(YMARGIN + h - h * (k * step) / fMax);
        painter.drawLine(XMARGIN, yy, width() - XMARGIN, yy);
    }
    if (fMax / step <= 3.0f) {
        axisCol = axisCol.darker();
        step = static_cast<float>(std::pow(10.0, base - 1));
        painter.setPen(axisCol);
        painter.drawText(XMARGIN, static_cast<int>(YMARGIN + h - h * step / fMax - yMarginText),
                         QString("%1 %2").arg(static_cast<double>(step), 0, 'g', -1).arg(units));
        for (int k = 1; k * step < fMax; ++k) {
            // Every tenth line is a line of the coarse scale.
            if (k % 10 == 0) continue;
            const int yy = static_cast<int>(YMARGIN + h - h * (k * step) / fMax);
            painter.drawLine(XMARGIN, yy, width() - XMARGIN, yy);
        }
    }

    if (!vSamplesIn.isEmpty()) {
        QPainterPath p;
        paintPath(p, vSamplesIn);
        painter.fillPath(p, QColor(0, 255, 0, 128));
        painter.setPen(Qt::green);
        painter.drawPath(p);
    }
    if (!vSamplesOut.isEmpty()) {
        QPainterPath p;
        paintPath(p, vSamplesOut);
        painter.fillPath(p, QColor(255, 0, 0, 128));
        painter.setPen(Qt::red);
        painter.drawPath(p);
    }
}

void TrafficGraphWidget::updateRates()
{
    if (!clientModel) return;

    quint64 nBytesIn = 0;
    quint64 nBytesOut = 0;
    readTotals(nBytesIn, nBytesOut);
    const int nInterval = timer->interval();
    const float fInRate = RateKBps(TakeDifference(nBytesIn, nLastBytesIn), nInterval);
    const float fOutRate = RateKBps(TakeDifference(nBytesOut, nLastBytesOut), nInterval);
    vSamplesIn.push_front(fInRate);
    vSamplesOut.push_front(fOutRate);

    while (vSamplesIn.size() > DESIRED_SAMPLES) vSamplesIn.pop_back();
    while (vSamplesOut.size() > DESIRED_SAMPLES) vSamplesOut.pop_back();

    float fTmpMax = 0.0f;
    for (float f : vSamplesIn) fTmpMax = std::max(fTmpMax, f);
    for (float f : vSamplesOut) fTmpMax = std::max(fTmpMax, f);
    fMax = fTmpMax;
    update();
}

void TrafficGraphWidget::setGraphRangeMins(int mins)
{
    // The interval divides every rate, so it must not be 0; nor may it
    // overflow the timer's int.
    nMins = std::min(std::max(mins, 1), std::numeric_limits<int>::max() / MS_PER_RANGE_MINUTE);
    timer->stop();
    timer->setInterval(nMins * MS_PER_RANGE_MINUTE);
    clear();
}

void TrafficGraphWidget::clear()
{
    timer->stop();

    vSamplesOut.clear();
    vSamplesIn.clear();
    fMax = 0.0f;

    if (clientModel) readTotals(nLastBytesIn, nLastBytesOut);
    timer->start();
}
