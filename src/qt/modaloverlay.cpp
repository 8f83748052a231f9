/*
 * Keeps the sync panel's labels and bars current and slides the panel over its parent. Header
 * heights arrive through the two setKnownBest methods, and the tip updates subtract their own
 * height from them to show what is left. Each chain has its own list of samples, but both write
 * the same rate and time-left labels. An event filter on the parent keeps the panel's size and
 * stacking right, while layerIsVisible, not isVisible(), tells whether it is slid in.
 */
#include "qt/modaloverlay.h"
#include "ui_modaloverlay.h"

#include "qt/guiutil.h"
#include "types/chainparams.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QResizeEvent>

namespace {

/** Samples kept per chain. */
const int MAX_SAMPLES = 5000;
/** The rate is taken over at least this span when the samples reach back so far. */
const qint64 RATE_SPAN_MS = 500 * 1000;

/** The least percentage that shows as more than 0.00 with two decimals. */
const double MIN_SHOWN_PERCENT = 0.005;

// Takes a percentage, not a fraction, so callers multiply by 100 first: a progress of 0.5 is
// passed as 50 and gives "50.00%".
QString FormatPercent(double value)
{
    return QString::number(value, 'f', 2) + "%";
}

} // namespace

ModalOverlay::ModalOverlay(QWidget* parent) : QWidget(parent), ui(new Ui::ModalOverlay)
{
    ui->setupUi(this);
    // The content scrolls when the window is too small for it, over the
    // overlay's own background.
    ui->scrollArea->viewport()->setAutoFillBackground(false);
    ui->contentWidget->setAutoFillBackground(false);
    // Until the first notice the labels show "~": the bars show no value,
    // an empty groove.
    for (QProgressBar* bar : {ui->progressBar, ui->progressMiniBar}) {
        bar->setStyleSheet(GUIUtil::progressBarStyleSheet("#11759C", "#00B0C4"));
        bar->reset();
    }
    connect(ui->closeButton, &QPushButton::clicked, this, &ModalOverlay::closeClicked);
    if (parent) {
        parent->installEventFilter(this);
        raise();
    }
    blockProcessTime.clear();
    miniBlockProcessTime.clear();
    // Matches layerIsVisible being false at the start; showHide makes the widget visible on the
    // first slide in.
    setVisible(false);
}

ModalOverlay::~ModalOverlay()
{
    delete ui;
}

bool ModalOverlay::eventFilter(QObject* obj, QEvent* ev)
{
    if (obj == parent()) {
        if (ev->type() == QEvent::Resize) {
            QResizeEvent* rev = static_cast<QResizeEvent*>(ev);
            resize(rev->size());
            // A panel that is slid out stays visible to Qt, parked one height below the top. If
            // the parent grew from 400 to 600 pixels, a panel left at 400 would show its upper
            // 200.
            if (!layerIsVisible) setGeometry(0, height(), width(), height());
        } else if (ev->type() == QEvent::ChildAdded) {
            // A child added later is stacked on top, so the panel is raised again.
            raise();
        }
    }
    return QWidget::eventFilter(obj, ev);
}

bool ModalOverlay::event(QEvent* ev)
{
    // The content was sized while hidden: it is laid out again for the
    // size the scroll area gives it.
    if (ev->type() == QEvent::Show) ui->contentWidget->layout()->invalidate();
    if (ev->type() == QEvent::ParentAboutToChange) {
        // Here parent() is still the old parent; in ParentChange below it is the new one, so the
        // filter moves along with the panel.
        if (parent()) parent()->removeEventFilter(this);
    } else if (ev->type() == QEvent::ParentChange) {
        if (parent()) {
            parent()->installEventFilter(this);
            raise();
        }
    }
    return QWidget::event(ev);
}

void ModalOverlay::updateRate(Samples& samples, qint64 nNowMs, double nVerificationProgress)
{
    samples.push_front(qMakePair(nNowMs, nVerificationProgress));
    if (samples.size() < 2) return;

    const double progressStart = samples[0].second;
    const qint64 timeStart = samples[0].first;
    // Walks back to the first sample older than the span, or to the oldest one. With samples at
    // 900, 600, 300 and 0 s and now at 900, the limit is 400, so the sample at 300 is compared.
    int i = 1;
    while (i < samples.size() - 1 && samples[i].first >= nNowMs - RATE_SPAN_MS) ++i;
    const double progressDelta = progressStart - samples[i].second;
    const qint64 timeDelta = timeStart - samples[i].first;
    // Only a rate that shows as positive gives an estimate: a rounding
    // difference between two samples of a current chain is no progress. With
    // none, or with a current chain, the labels keep what they show.
    const double progressPerHour =
        (progressDelta > 0 && timeDelta > 0) ? progressDelta / static_cast<double>(timeDelta) * 1000 * 3600 : 0.0;
    // Passing this test also means progressDelta is above zero, which the division below relies
    // on.
    if (fInitialDownload && progressPerHour * 100 >= MIN_SHOWN_PERCENT) {
        // Example: a gain of 0.01 in 600 s is 6.00% per hour; at a progress of 0.94 the missing
        // 0.06 takes six such spans, one hour.
        const qint64 remainingMSecs =
            static_cast<qint64>((1.0 - nVerificationProgress) / progressDelta * static_cast<double>(timeDelta));
        ui->progressIncreasePerH->setText(FormatPercent(progressPerHour * 100));
        ui->expectedTimeLeft->setText(GUIUtil::formatNiceTimeOffset(static_cast<qint64>(remainingMSecs / 1000.0)));
    }
    // New samples go in at the front, so cutting the tail drops the oldest.
    if (samples.size() > MAX_SAMPLES) samples.remove(MAX_SAMPLES, samples.size() - MAX_SAMPLES);
}

void ModalOverlay::tipUpdate(int count, const QDateTime& blockDate, double nVerificationProgress)
{
    const QDateTime currentDate = QDateTime::currentDateTime();
    updateRate(blockProcessTime, currentDate.toMSecsSinceEpoch(), nVerificationProgress);

    ui->newestBlockDate->setText(blockDate.toString(Qt::TextDate));
    ui->percentageProgress->setText(FormatPercent(nVerificationProgress * 100));
    // The cast drops the fraction: at 99.9 percent the bar gets 99 while the label shows 99.90%.
    ui->progressBar->setValue(static_cast<int>(nVerificationProgress * 100));

    // With no header known yet there is no age to estimate from, so the labels for what is left
    // stay as they are.
    if (!bestHeaderDate.isValid()) return;

    // The best header's age divided by the block spacing. If the spacing were 60 s, a header one
    // hour old would mean 60 missing headers and the header-sync text, one ten minutes old only 10
    // and a block count.
    const int estimateNumHeadersLeft =
        static_cast<int>(bestHeaderDate.secsTo(currentDate) / Params().Consensus().nTargetSpacing);
    if (estimateNumHeadersLeft < HEADER_HEIGHT_DELTA_SYNC && bestHeaderHeight >= count) {
        ui->numberOfBlocksLeft->setText(QString::number(bestHeaderHeight - count));
    } else {
        ui->numberOfBlocksLeft->setText(tr("Unknown. Syncing Headers (%1)...").arg(bestHeaderHeight));
        // Must come after updateRate, which may just have written an estimate into this label.
        ui->expectedTimeLeft->setText(tr("Unknown..."));
    }
}

void ModalOverlay::miniTipUpdate(int count, const QDateTime& blockDate, double nVerificationProgress)
{
    updateRate(miniBlockProcessTime, QDateTime::currentDateTime().toMSecsSinceEpoch(), nVerificationProgress);

    ui->percentageMiniProgress->setText(FormatPercent(nVerificationProgress * 100));
    ui->progressMiniBar->setValue(static_cast<int>(nVerificationProgress * 100));

    // A height of 0 means no mini block header has been reported yet.
    if (bestMiniHeaderHeight != 0) {
        // A negative count is taken as 0, so with a best header of 500 a count of -1 shows 500
        // left, not 501.
        ui->numberOfMiniBlocksLeft->setText(QString::number(bestMiniHeaderHeight - std::max(count, 0)));
        if (count > 0) ui->newestMiniBlockDate->setText(blockDate.toString(Qt::TextDate));
    }
}

void ModalOverlay::setInitialDownload(bool fInitialDownloadIn)
{
    if (fInitialDownload == fInitialDownloadIn) return;
    fInitialDownload = fInitialDownloadIn;
    if (!fInitialDownload) {
        // updateRate writes these labels only during the initial download, so the last estimate
        // would otherwise stay on screen.
        ui->progressIncreasePerH->setText(tr("Unknown..."));
        ui->expectedTimeLeft->setText(tr("Unknown..."));
    }
}

void ModalOverlay::setKnownBestHeight(int count, const QDateTime& blockDate)
{
    if (count > bestHeaderHeight) {
        // Height and date change together, as tipUpdate judges the height by the age of its
        // header.
        bestHeaderHeight = count;
        bestHeaderDate = blockDate;
    }
}

void ModalOverlay::setKnownBestMiniHeight(int count, const QDateTime& blockDate)
{
    if (count > bestMiniHeaderHeight) {
        bestMiniHeaderHeight = count;
        bestMiniHeaderDate = blockDate;
    }
}

void ModalOverlay::toggleVisibility()
{
    // Passing the current state as the hide flag flips it; userRequested lets the panel return
    // even after the user closed it.
    showHide(layerIsVisible, true);
    // layerIsVisible already holds the new state here, so this records a closing, not an opening.
    if (!layerIsVisible) userClosed = true;
}

void ModalOverlay::showHide(bool hide, bool userRequested)
{
    if ((layerIsVisible && !hide) || (!layerIsVisible && hide) || (!hide && userClosed && !userRequested)) return;

    if (!isVisible() && !hide) setVisible(true);

    setGeometry(0, hide ? 0 : height(), width(), height());

    QPropertyAnimation* animation = new QPropertyAnimation(this, "pos");
    animation->setDuration(300);
    animation->setStartValue(QPoint(0, hide ? 0 : height()));
    animation->setEndValue(QPoint(0, hide ? height() : 0));
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // Set when the slide starts, not when it ends, so a call during the 300 ms already sees the
    // new state.
    layerIsVisible = !hide;
}

void ModalOverlay::closeClicked()
{
    showHide(true);
    userClosed = true;
}
