// The network-traffic graph of the debug window: samples the node's received
// and sent totals on a timer, keeps the last 800 rates of each in KB/s and
// draws them as two filled curves over a power-of-ten scale. GUI thread only.
#ifndef TAVRIN_QT_TRAFFICGRAPHWIDGET_H
#define TAVRIN_QT_TRAFFICGRAPHWIDGET_H

#include <QQueue>
#include <QWidget>

class ClientModel;

QT_BEGIN_NAMESPACE
class QPaintEvent;
class QPainterPath;
class QTimer;
QT_END_NAMESPACE

class TrafficGraphWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TrafficGraphWidget(QWidget* parent = nullptr);
    /** Stores the model (not owned) and takes its totals as the last ones. */
    void setClientModel(ClientModel* model);
    int getGraphRangeMins() const;
    /** The rates in KB/s, newest first; at most 800 each. */
    const QQueue<float>& getReceivedSamples() const { return vSamplesIn; }
    const QQueue<float>& getSentSamples() const { return vSamplesOut; }

protected:
    void paintEvent(QPaintEvent*) override;
    /** The node's total bytes received and sent; by default the client
     *  model's totals. Called only with a client model set. */
    virtual void readTotals(quint64& nBytesIn, quint64& nBytesOut);

public Q_SLOTS:
    void updateRates();
    void setGraphRangeMins(int mins);
    void clear();

private:
    void paintPath(QPainterPath& path, QQueue<float>& samples);

    QTimer* timer;
    /** The largest sample of either history; the top of the drawing area. */
    float fMax;
    int nMins;
    QQueue<float> vSamplesIn;
    QQueue<float> vSamplesOut;
    quint64 nLastBytesIn;
    quint64 nLastBytesOut;
    ClientModel* clientModel;
};

#endif
