// The synchronisation overlay: a panel that slides over the main window's
// central area while the node catches up, with the blocks and mini blocks
// left, the newest tips' times, both chains' progress, the progress per hour
// and the time left. GUI thread only.
#ifndef TAVRIN_QT_MODALOVERLAY_H
#define TAVRIN_QT_MODALOVERLAY_H

#include <QDateTime>
#include <QPair>
#include <QVector>
#include <QWidget>

namespace Ui {
class ModalOverlay;
}

/** Fewer estimated missing headers than this count as synced headers; more
 *  show the header-sync text. */
static const int HEADER_HEIGHT_DELTA_SYNC = 24;

class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    /** Follows the parent's size and stays above its other children. */
    explicit ModalOverlay(QWidget* parent);
    ~ModalOverlay();

public Q_SLOTS:
    void tipUpdate(int count, const QDateTime& blockDate, double nVerificationProgress);
    void miniTipUpdate(int count, const QDateTime& blockDate, double nVerificationProgress);
    /** Raise the best known header; a lower or equal height changes nothing. */
    void setKnownBestHeight(int count, const QDateTime& blockDate);
    void setKnownBestMiniHeight(int count, const QDateTime& blockDate);

    void toggleVisibility();
    /** Slides the panel in (hide false) or out; an automatic show is ignored
     *  once the user closed the panel. */
    void showHide(bool hide = false, bool userRequested = false);
    void closeClicked();
    bool isLayerVisible() const { return layerIsVisible; }
    /** Whether the node is in its initial download; once it is not, the
     *  overlay shows no estimate of the time left. */
    void setInitialDownload(bool fInitialDownloadIn);

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;
    bool event(QEvent* ev) override;

private:
    /** (milliseconds since the epoch, progress), newest first. */
    typedef QVector<QPair<qint64, double>> Samples;

    Ui::ModalOverlay* ui;
    int bestHeaderHeight = 0;
    QDateTime bestHeaderDate;
    int bestMiniHeaderHeight = 0;
    QDateTime bestMiniHeaderDate;
    Samples blockProcessTime;
    Samples miniBlockProcessTime;
    bool layerIsVisible = false;
    bool userClosed = false;
    bool fInitialDownload = true;

    /** Adds a sample and, with an older one to compare, shows the rate and
     *  the time left. */
    void updateRate(Samples& samples, qint64 nNowMs, double nVerificationProgress);
};

#endif // TAVRIN_QT_MODALOVERLAY_H
