#include "qt/clientmodel.h"

#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "base/warnings.h"
#include "init/init.h"
#include "net/net.h"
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

/** Steps 1-3 of the throttle: the current time (0 outside initial download),
 *  the stamp of the notice's kind and whether it passes. */
struct ThrottleCheck {
    int64_t nNow;
    std::atomic<int64_t>& nStamp;
    bool fPass;
};

ThrottleCheck CheckThrottle(bool fInitialSync, bool fHeader)
{
    const int64_t nNow = fInitialSync ? GetTimeMillis() : 0;
    std::atomic<int64_t>& nStamp = fHeader ? nLastHeaderTipUpdateNotification : nLastBlockTipUpdateNotification;
    return ThrottleCheck{nNow, nStamp, nNow - nStamp.load() > MODEL_UPDATE_DELAY_MS};
}

void PostNumBlocks(ClientModel* model, int nHeight, int nMiniHeight, const QDateTime& blockDate,
                   const QDateTime& miniBlockDate, double dProgress, double dMiniProgress, bool fHeader,
                   bool fRecMiniblock)
{
    QMetaObject::invokeMethod(model, "numBlocksChanged", Qt::QueuedConnection, Q_ARG(int, nHeight),
                              Q_ARG(int, nMiniHeight), Q_ARG(QDateTime, blockDate), Q_ARG(QDateTime, miniBlockDate),
                              Q_ARG(double, dProgress), Q_ARG(double, dMiniProgress), Q_ARG(bool, fHeader),
                              Q_ARG(bool, fRecMiniblock));
}

void BlockTipChanged(ClientModel* model, bool fInitialSync, const CBlockIndex* pIndex, bool fHeader,
                     bool fRecMiniblock)
{
    ThrottleCheck check = CheckThrottle(fInitialSync, fHeader);
    LogPrintStr(strprintf("BlockTipChanged initialSync=%s pass=%s\n", TrueFalse(fInitialSync), TrueFalse(check.fPass)));
    if (fInitialSync && !check.fPass) return;

    int nMiniHeight;
    CMiniBlockIndex* pMiniTip;
    {
        LOCK(cs_main);
        nMiniHeight = miniChainActive.Height();
        pMiniTip = miniChainActive.Tip();
    }
    PostNumBlocks(model, pIndex->nHeight, nMiniHeight, QDateTime::fromTime_t(pIndex->nTime),
                  model->getLastMiniBlockDate(), model->getVerificationProgress(pIndex),
                  model->getVerificationProgress2(pMiniTip, 0), fHeader, fRecMiniblock);
    check.nStamp = check.nNow;
}

void MiniBlockTipChanged(ClientModel* model, bool fInitialSync, const CBlockIndex* pIndex, int nMiniHeight,
                         bool fHeader, bool fRecMiniblock)
{
    ThrottleCheck check = CheckThrottle(fInitialSync, fHeader);
    LogPrintStr(strprintf("MiniBlockTipChanged initialSync=%s pass=%s recMiniblock=%s\n", TrueFalse(fInitialSync),
                          TrueFalse(check.fPass), TrueFalse(fRecMiniblock)));
    if (fInitialSync && !check.fPass) return;

    CMiniBlockIndex* pMiniTip;
    {
        LOCK(cs_main);
        pMiniTip = miniChainActive.Tip();
    }
    PostNumBlocks(model, pIndex->nHeight, nMiniHeight, QDateTime::fromTime_t(pIndex->nTime),
                  model->getLastMiniBlockDate(), model->getVerificationProgress(pIndex),
                  model->getVerificationProgress2(pMiniTip, nMiniHeight), fHeader, fRecMiniblock);
    check.nStamp = check.nNow;
}

} // namespace

ClientModel::ClientModel(OptionsModel* optionsModelIn, QObject* parent)
    : QObject(parent), optionsModel(optionsModelIn), peerTableModel(nullptr), pollTimer(nullptr)
{
    // mempoolSizeChanged may be delivered queued.
    qRegisterMetaType<size_t>("size_t");
    peerTableModel = new PeerTableModel(this);
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &ClientModel::updateTimer);
    pollTimer->start(MODEL_UPDATE_DELAY_MS);
    subscribeToCoreSignals();
}

ClientModel::~ClientModel()
{
    unsubscribeFromCoreSignals();
}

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
    return QDateTime::fromTime_t(Params().Genesis().nTime);
}

QDateTime ClientModel::getLastMiniBlockDate() const
{
    {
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

double ClientModel::getVerificationProgress(const CBlockIndex* pindex) const
{
    CBlockIndex* pEntry = const_cast<CBlockIndex*>(pindex);
    if (!pEntry) {
        LOCK(cs_main);
        pEntry = chainActive.Tip();
    }
    return GuessVerificationProgress(Params().TransactionData(), pEntry);
}

double ClientModel::getVerificationProgress2(const CMiniBlockIndex* pindex, int nHeight)
{
    int nLargest = nLargestMiniHeight.load();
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

BlockSource ClientModel::getBlockSource() const
{
    if (fReindex) return BlockSource::REINDEX;
    if (fImporting) return BlockSource::DISK;
    if (getNumConnections(CONNECTIONS_ALL) > 0) return BlockSource::NETWORK;
    return BlockSource::NONE;
}

void ClientModel::setNetworkActive(bool active)
{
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
    Q_EMIT alertsChanged(getStatusBarWarnings());
}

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
    vHubConnections.push_back(uiInterface.NotifyHeaderMiniBlockSyncing.connect(
        [model](bool fInitialSync, const CBlockIndex* pIndex, int nMiniHeight) {
            MiniBlockTipChanged(model, fInitialSync, pIndex, nMiniHeight, true, true);
        }));
}

void ClientModel::unsubscribeFromCoreSignals()
{
    for (boost::signals2::connection& connection : vHubConnections) connection.disconnect();
    vHubConnections.clear();
}
