/*
 * Connects the node's core to the GUI: core signals are turned into queued calls on the model,
 * which re-emits them as Qt signals from its own thread. During initial download, tip notices are
 * throttled separately for block and header tips; the latest one dropped of each kind is kept and
 * delivered by a timer once the period has passed. A second timer polls memory pool and traffic
 * figures. Getters read chain state under cs_main and return zero or false for network figures
 * when there is no connection manager.
 */
#include "qt/clientmodel.h"

#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "base/warnings.h"
#include "init/init.h"
#include "net/net.h"
#include "qt/bantablemodel.h"
#include "qt/guiutil.h"
#include "qt/peertablemodel.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

#include <string>

namespace {

/** Milliseconds of the last posted block-tip notice (header flag false). */
std::atomic<int64_t> nLastBlockTipUpdateNotification{0};
/** The same for header-tip and mini-block notices (header flag true). */
std::atomic<int64_t> nLastHeaderTipUpdateNotification{0};
/** When the program was loaded, in seconds. */
const int64_t nClientStartupTime = GetTime();

/** Tip notices during initial download pass at most once per this many ms. */
constexpr int64_t MODEL_UPDATE_DELAY_MS = 250;

const char* TrueFalse(bool f) { return f ? "True" : "False"; }

// The queued call copies its arguments and runs later on the model's thread. The method is looked
// up by name at run time, so a renamed method or changed argument type still compiles but is no
// longer called.
void ShowProgress(ClientModel* model, const std::string& title, int nProgress)
{
    QMetaObject::invokeMethod(model, "showProgress", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(title)), Q_ARG(int, nProgress));
}

void NotifyNumConnectionsChanged(ClientModel* model, int newNumConnections)
{
    QMetaObject::invokeMethod(model, "updateNumConnections", Qt::QueuedConnection, Q_ARG(int, newNumConnections));
}

void NotifyNetworkActiveChanged(ClientModel* model, bool networkActive)
{
    QMetaObject::invokeMethod(model, "updateNetworkActive", Qt::QueuedConnection, Q_ARG(bool, networkActive));
}

void NotifyAlertChanged(ClientModel* model)
{
    qDebug() << "NotifyAlertChanged";
    QMetaObject::invokeMethod(model, "updateAlert", Qt::QueuedConnection);
}

// Goes through the queue so that the ban table is refilled on the model's thread, where views read
// it.
void BannedListChanged(ClientModel* model)
{
    qDebug() << QString("%1: Requesting update for peer banlist").arg(__func__);
    QMetaObject::invokeMethod(model, "updateBanlist", Qt::QueuedConnection);
}

/** The throttle's test: the current time (0 outside initial download), the
 *  stamp of the notice's kind and whether it passes. */
struct ThrottleCheck {
    int64_t nNow;
    // A reference, so that the caller writes the new time back to the stamp that was tested.
    std::atomic<int64_t>& nStamp;
    bool fPass;
};

// With a stamp of 1000000, a notice at 1000250 is held back and one at 1000251 passes. Outside
// initial download nNow is 0 and fPass comes out false, so the caller must test fInitialSync as
// well.
ThrottleCheck CheckThrottle(bool fInitialSync, bool fHeader)
{
    const int64_t nNow = fInitialSync ? GetTimeMillis() : 0;
    std::atomic<int64_t>& nStamp = fHeader ? nLastHeaderTipUpdateNotification : nLastBlockTipUpdateNotification;
    return ThrottleCheck{nNow, nStamp, nNow - nStamp.load() > MODEL_UPDATE_DELAY_MS};
}

/** The values of numBlocksChanged for a tip notice on pIndex; a mini notice
 *  offers its height as the largest mini height. */
struct TipValues {
    int nHeight;
    int nMiniHeight;
    QDateTime blockDate;
    QDateTime miniBlockDate;
    double dProgress;
    double dMiniProgress;
};

// Called on the notifying thread by TipChanged and on the model's thread by deliverDropped. pIndex
// must not be null, since its height and time are read directly.
TipValues ComputeTipValues(ClientModel* model, const CBlockIndex* pIndex, bool fMini, int nNoticeMiniHeight)
{
    int nMiniChainHeight;
    CMiniBlockIndex* pMiniTip;
    {
        // Height and tip are read under one lock so that they belong together. It is released
        // before the getters below, which lock cs_main themselves.
        LOCK(cs_main);
        nMiniChainHeight = miniChainActive.Height();
        pMiniTip = miniChainActive.Tip();
    }
    return TipValues{pIndex->nHeight,
                     fMini ? nNoticeMiniHeight : nMiniChainHeight,
                     QDateTime::fromTime_t(pIndex->nTime),
                     model->getLastMiniBlockDate(),
                     model->getVerificationProgress(pIndex),
                     model->getVerificationProgress2(pMiniTip, fMini ? nNoticeMiniHeight : 0)};
}

/** Both tip handlers: the throttle, its log line, and the queued call. */
void TipChanged(ClientModel* model, bool fInitialSync, const CBlockIndex* pIndex, bool fMini, int nMiniHeight,
                bool fHeader, bool fRecMiniblock)
{
    ThrottleCheck check = CheckThrottle(fInitialSync, fHeader);
    if (fMini) {
        LogPrintStr(strprintf("MiniBlockTipChanged initialSync=%s pass=%s recMiniblock=%s\n", TrueFalse(fInitialSync),
                              TrueFalse(check.fPass), TrueFalse(fRecMiniblock)));
    } else {
        LogPrintStr(strprintf("BlockTipChanged initialSync=%s pass=%s\n", TrueFalse(fInitialSync), TrueFalse(check.fPass)));
    }
    // The kind follows fHeader, not fMini: mini-block notices arrive with fHeader set and so share
    // the stamp, the kept notice and the timer of header tips.
    const ClientModel::TipKind kind = fHeader ? ClientModel::TIP_HEADER : ClientModel::TIP_BLOCK;
    if (fInitialSync && !check.fPass) {
        // Keeps the block's hash rather than the pointer; deliverDropped looks the block up again
        // when it sends the notice.
        model->tipNoticeDropped(kind, ClientModel::TipNotice{pIndex->GetBlockHash(), fMini, nMiniHeight, fHeader,
                                                             fRecMiniblock, fInitialSync});
        return;
    }
    // Cancels an older kept notice of this kind, which would otherwise be delivered after this
    // newer one and set the display back.
    model->tipNoticePosted(kind);
    const TipValues values = ComputeTipValues(model, pIndex, fMini, nMiniHeight);
    QMetaObject::invokeMethod(model, "numBlocksChanged", Qt::QueuedConnection, Q_ARG(int, values.nHeight),
                              Q_ARG(int, values.nMiniHeight), Q_ARG(QDateTime, values.blockDate),
                              Q_ARG(QDateTime, values.miniBlockDate), Q_ARG(double, values.dProgress),
                              Q_ARG(double, values.dMiniProgress), Q_ARG(bool, fHeader), Q_ARG(bool, fRecMiniblock));
    // Outside initial download this stores 0, so the first notice of a later initial-download
    // phase passes at once.
    check.nStamp = check.nNow;
}

void BlockTipChanged(ClientModel* model, bool fInitialSync, const CBlockIndex* pIndex, bool fHeader,
                     bool fRecMiniblock)
{
    // The height of 0 is a filler: for a plain tip ComputeTipValues takes the mini chain's own
    // height.
    TipChanged(model, fInitialSync, pIndex, false, 0, fHeader, fRecMiniblock);
}

void MiniBlockTipChanged(ClientModel* model, bool fInitialSync, const CBlockIndex* pIndex, int nMiniHeight,
                         bool fHeader, bool fRecMiniblock)
{
    TipChanged(model, fInitialSync, pIndex, true, nMiniHeight, fHeader, fRecMiniblock);
}

} // namespace

ClientModel::ClientModel(OptionsModel* optionsModelIn, QObject* parent)
    : QObject(parent), optionsModel(optionsModelIn), peerTableModel(nullptr), banTableModel(nullptr), pollTimer(nullptr)
{
    // mempoolSizeChanged may be delivered queued.
    qRegisterMetaType<size_t>("size_t");
    peerTableModel = new PeerTableModel(this);
    banTableModel = new BanTableModel(this);
    for (QTimer*& timer : vDroppedTimers) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
    }
    // With the model as context object the functor runs on the model's thread and the connection
    // ends with the model.
    connect(vDroppedTimers[TIP_BLOCK], &QTimer::timeout, this, [this] { deliverDropped(TIP_BLOCK); });
    connect(vDroppedTimers[TIP_HEADER], &QTimer::timeout, this, [this] { deliverDropped(TIP_HEADER); });
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &ClientModel::updateTimer);
    // The throttle's period also serves as the polling interval: 250 ms gives about four updates a
    // second.
    pollTimer->start(MODEL_UPDATE_DELAY_MS);
    // Connected last, because core signals can arrive from here on and their handlers count on the
    // tables and timers above.
    subscribeToCoreSignals();
}

ClientModel::~ClientModel()
{
    // The handlers hold a plain pointer to this model, so they are disconnected before its members
    // go away.
    unsubscribeFromCoreSignals();
}

// Only the three exact flag values are translated; any other value is counted as CONNECTIONS_NONE.
int ClientModel::getNumConnections(unsigned int flags) const
{
    CConnman::NumConnections connections = CConnman::CONNECTIONS_NONE;
    if (flags == CONNECTIONS_IN) connections = CConnman::CONNECTIONS_IN;
    else if (flags == CONNECTIONS_OUT) connections = CConnman::CONNECTIONS_OUT;
    else if (flags == CONNECTIONS_ALL) connections = CConnman::CONNECTIONS_ALL;
    if (!g_connman) return 0;
    return static_cast<int>(g_connman->GetNodeCount(connections));
}

int ClientModel::getNumBlocks() const
{
    LOCK(cs_main);
    return chainActive.Height();
}

int ClientModel::getNumMiniBlocks() const
{
    LOCK(cs_main);
    return miniChainActive.Height();
}

int ClientModel::getHeaderTipHeight() const
{
    LOCK(cs_main);
    // 0 until a best header is known.
    return pindexBestHeader ? pindexBestHeader->nHeight : 0;
}

int64_t ClientModel::getHeaderTipTime() const
{
    LOCK(cs_main);
    return pindexBestHeader ? pindexBestHeader->GetBlockTime() : 0;
}

QDateTime ClientModel::getLastBlockDate() const
{
    LOCK(cs_main);
    if (chainActive.Tip()) return QDateTime::fromTime_t(chainActive.Tip()->nTime);
    // An empty chain reports the genesis block's time, so the date is valid in any case.
    return QDateTime::fromTime_t(Params().Genesis().nTime);
}

QDateTime ClientModel::getLastMiniBlockDate() const
{
    {
        // The inner scope releases cs_main before the fallback, which takes the lock itself. With
        // no mini block the date is that of the last block, and failing that the genesis block's.
        LOCK(cs_main);
        if (miniChainActive.Tip()) return QDateTime::fromTime_t(miniChainActive.Tip()->nTime);
    }
    return getLastBlockDate();
}

long ClientModel::getMempoolSize() const
{
    LOCK(mempool.cs);
    return static_cast<long>(mempool.size());
}

size_t ClientModel::getMempoolDynamicUsage() const
{
    return mempool.DynamicMemoryUsage();
}

quint64 ClientModel::getTotalBytesRecv() const
{
    return g_connman ? g_connman->GetTotalBytesRecv() : 0;
}

quint64 ClientModel::getTotalBytesSent() const
{
    return g_connman ? g_connman->GetTotalBytesSent() : 0;
}

// A null pindex stands for the current tip of the active chain.
double ClientModel::getVerificationProgress(const CBlockIndex* pindex) const
{
    CBlockIndex* pEntry = const_cast<CBlockIndex*>(pindex);
    if (!pEntry) {
        LOCK(cs_main);
        pEntry = chainActive.Tip();
    }
    return GuessVerificationProgress(Params().TransactionData(), pEntry);
}

// Measures progress against the largest mini height offered so far, after counting nHeight in. A
// null pindex stands for the mini chain's tip.
double ClientModel::getVerificationProgress2(const CMiniBlockIndex* pindex, int nHeight)
{
    int nLargest = nLargestMiniHeight.load();
    // Raises the shared maximum without a lock. If it is 100 and two threads offer 120 and 110, a
    // failed exchange reloads nLargest; once 120 is stored, the thread with 110 sees it and stops,
    // so the value never falls.
    while (nHeight > nLargest && !nLargestMiniHeight.compare_exchange_weak(nLargest, nHeight)) {
    }
    CMiniBlockIndex* pEntry = const_cast<CMiniBlockIndex*>(pindex);
    if (!pEntry) {
        LOCK(cs_main);
        pEntry = miniChainActive.Tip();
    }
    return GuessVerificationProgress(Params().MiniTransactionData(), pEntry, nLargestMiniHeight.load());
}

bool ClientModel::inInitialBlockDownload() const
{
    return IsInitialBlockDownload();
}

// The order decides when several hold: a reindex with peers connected reports REINDEX, and the
// network is named only when no local source is at work.
BlockSource ClientModel::getBlockSource() const
{
    if (fReindex) return BlockSource::REINDEX;
    if (fImporting) return BlockSource::DISK;
    if (getNumConnections(CONNECTIONS_ALL) > 0) return BlockSource::NETWORK;
    return BlockSource::NONE;
}

void ClientModel::setNetworkActive(bool active)
{
    // Without a connection manager the request is dropped, not remembered.
    if (g_connman) g_connman->SetNetworkActive(active);
}

bool ClientModel::getNetworkActive() const
{
    return g_connman ? g_connman->GetNetworkActive() : false;
}

QString ClientModel::getStatusBarWarnings() const
{
    return QString::fromStdString(GetWarnings("gui"));
}

QString ClientModel::formatFullVersion() const
{
    return QString::fromStdString(FormatFullVersion());
}

QString ClientModel::formatSubVersion() const
{
    return QString::fromStdString(strSubVersion);
}

bool ClientModel::isReleaseVersion() const
{
    return true;
}

QString ClientModel::formatClientStartupTime() const
{
    return QDateTime::fromTime_t(static_cast<uint>(nClientStartupTime)).toString();
}

QString ClientModel::dataDir() const
{
    return GUIUtil::boostPathToQString(GetDataDir(true));
}

// Emits on every tick, whether or not the figures have changed.
void ClientModel::updateTimer()
{
    Q_EMIT mempoolSizeChanged(getMempoolSize(), getMempoolDynamicUsage());
    Q_EMIT bytesChanged(getTotalBytesRecv(), getTotalBytesSent());
}

void ClientModel::updateNumConnections(int numConnections)
{
    Q_EMIT numConnectionsChanged(numConnections);
}

void ClientModel::updateNetworkActive(bool networkActive)
{
    Q_EMIT networkActiveChanged(networkActive);
}

void ClientModel::updateAlert()
{
    // The text is fetched at delivery, not when the core signalled, so several queued alerts all
    // show the warnings current by then.
    Q_EMIT alertsChanged(getStatusBarWarnings());
}

void ClientModel::updateBanlist()
{
    banTableModel->refresh();
}

// Runs on the notifying thread, hence the mutex. vDroppedScheduled stays as it is: a delivery
// already on its way finds nothing pending and clears the flag itself.
void ClientModel::tipNoticePosted(TipKind kind)
{
    std::lock_guard<std::mutex> lock(mutexDropped);
    vDroppedPending[kind] = false;
    // A monotonic clock, so that setting the system time cannot stretch or cut the wait in
    // deliverDropped.
    vLastDelivered[kind] = GetMonotonicTimeMillis();
}

void ClientModel::tipNoticeDropped(TipKind kind, const TipNotice& notice)
{
    std::lock_guard<std::mutex> lock(mutexDropped);
    // Only the newest notice of a kind is kept; it replaces an older one not yet sent.
    vDropped[kind] = notice;
    vDroppedPending[kind] = true;
    // One delivery per kind is outstanding at a time: a hundred drops in a row post a single call,
    // and the delivery picks up the last of them.
    if (vDroppedScheduled[kind]) return;
    vDroppedScheduled[kind] = true;
    // A functor call, so the model's method table holds only its signals and
    // public slots; it is dropped with the model like any queued call.
    QMetaObject::invokeMethod(this, [this, kind] { scheduleDropped(kind); }, Qt::QueuedConnection);
}

// A QTimer must be started from its own thread, which is why tipNoticeDropped gets here through a
// queued call.
void ClientModel::scheduleDropped(TipKind kind)
{
    // The delivery itself works out how long is left of the period.
    if (!vDroppedTimers[kind]->isActive()) vDroppedTimers[kind]->start(0);
}

// Sends the kept notice of one kind, or waits again if its period is not over. The mutex covers
// only the flags and the copy; it is released before cs_main is taken, so the two are not nested
// here.
void ClientModel::deliverDropped(TipKind kind)
{
    TipNotice notice;
    {
        std::lock_guard<std::mutex> lock(mutexDropped);
        // A newer notice went out in the meantime, so there is nothing left to send; clearing the
        // flag lets the next drop schedule again.
        if (!vDroppedPending[kind]) {
            vDroppedScheduled[kind] = false;
            return;
        }
        // During initial download a delivery since the drop restarts the wait.
        const int64_t nNow = GetMonotonicTimeMillis();
        // Delivered at 5000 and now at 5100, the wait is 5000 + 250 - 5100 = 150 ms. The timer is
        // restarted for that time and vDroppedScheduled stays set, so drops until then only
        // replace the notice.
        const int64_t nWait = vLastDelivered[kind] + MODEL_UPDATE_DELAY_MS - nNow;
        if (vDropped[kind].fInitialSync && nWait > 0) {
            vDroppedTimers[kind]->start(static_cast<int>(nWait));
            return;
        }
        // Cleared under the same lock that copies the notice, so a drop arriving afterwards
        // schedules a delivery of its own.
        vDroppedScheduled[kind] = false;
        vDroppedPending[kind] = false;
        vLastDelivered[kind] = nNow;
        notice = vDropped[kind];
    }
    const CBlockIndex* pIndex;
    {
        LOCK(cs_main);
        const auto it = mapBlockIndex.find(notice.hash);
        // A hash no longer in the index ends the delivery without a signal.
        if (it == mapBlockIndex.end()) return;
        pIndex = it->second;
    }
    // Counts as the kind's delivery for the throttle.
    std::atomic<int64_t>& nStamp = kind == TIP_HEADER ? nLastHeaderTipUpdateNotification : nLastBlockTipUpdateNotification;
    if (notice.fInitialSync) nStamp = GetTimeMillis();
    const TipValues values = ComputeTipValues(this, pIndex, notice.fMini, notice.nMiniHeight);
    // Emitted directly, since the timer already runs this on the model's thread.
    Q_EMIT numBlocksChanged(values.nHeight, values.nMiniHeight, values.blockDate, values.miniBlockDate, values.dProgress,
                            values.dMiniProgress, notice.fHeader, notice.fRecMiniblock);
}

// Each connection is kept, because the lambdas capture a plain pointer and must be disconnected
// before the model is gone.
void ClientModel::subscribeToCoreSignals()
{
    ClientModel* model = this;
    vHubConnections.push_back(uiInterface.ShowProgress.connect(
        [model](const std::string& title, int nProgress) { ShowProgress(model, title, nProgress); }));
    vHubConnections.push_back(uiInterface.NotifyNumConnectionsChanged.connect(
        [model](int newNumConnections) { NotifyNumConnectionsChanged(model, newNumConnections); }));
    vHubConnections.push_back(uiInterface.NotifyNetworkActiveChanged.connect(
        [model](bool networkActive) { NotifyNetworkActiveChanged(model, networkActive); }));
    vHubConnections.push_back(uiInterface.NotifyAlertChanged.connect([model] { NotifyAlertChanged(model); }));
    vHubConnections.push_back(uiInterface.BannedListChanged.connect([model] { BannedListChanged(model); }));
    // The two trailing flags are fHeader and fRecMiniblock; this is the one subscription that uses
    // the block-tip stamp.
    vHubConnections.push_back(uiInterface.NotifyBlockTip.connect(
        [model](bool fInitialSync, const CBlockIndex* pIndex) { BlockTipChanged(model, fInitialSync, pIndex, false, false); }));
    vHubConnections.push_back(uiInterface.NotifyHeaderTip.connect(
        [model](bool fInitialSync, const CBlockIndex* pIndex) { BlockTipChanged(model, fInitialSync, pIndex, true, false); }));
    vHubConnections.push_back(uiInterface.NotifyMiniBlockTip.connect(
        [model](bool fInitialSync, const CBlockIndex* pIndex, int nMiniHeight) {
            MiniBlockTipChanged(model, fInitialSync, pIndex, nMiniHeight, true, false);
        }));
    vHubConnections.push_back(uiInterface.NotifyHeaderMiniTip.connect(
        [model](bool fInitialSync, const CBlockIndex* pIndex, int nMiniHeight) {
            MiniBlockTipChanged(model, fInitialSync, pIndex, nMiniHeight, true, false);
        }));
    // Differs from the two mini-block subscriptions above only in setting fRecMiniblock, which is
    // passed on to numBlocksChanged.
    vHubConnections.push_back(uiInterface.NotifyHeaderMiniBlockSyncing.connect(
        [model](bool fInitialSync, const CBlockIndex* pIndex, int nMiniHeight) {
            MiniBlockTipChanged(model, fInitialSync, pIndex, nMiniHeight, true, true);
        }));
}

void ClientModel::unsubscribeFromCoreSignals()
{
    for (boost::signals2::connection& connection : vHubConnections) connection.disconnect();
    // Emptying the list makes a second call do nothing.
    vHubConnections.clear();
}
