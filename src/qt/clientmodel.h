// The GUI's model of the running node: getters over the node's state (taking
// its locks where the data needs them), a 250 ms poll of the memory pool and
// the traffic totals, and the user-interface hub's notices re-posted to the
// GUI thread as queued calls, tip notices throttled during initial download
// (the latest dropped one of a kind follows once the throttle's period passed).
// Create, use and destroy it on the GUI thread; the getters may be called
// from any thread.
#ifndef TAVRIN_QT_CLIENTMODEL_H
#define TAVRIN_QT_CLIENTMODEL_H

#include "types/uint256.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class BanTableModel;
class CBlockIndex;
class CMiniBlockIndex;
class OptionsModel;
class PeerTableModel;

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

enum class BlockSource {
    NONE = 0,
    REINDEX = 1,
    DISK = 2,
    NETWORK = 3
};

class ClientModel : public QObject
{
    Q_OBJECT

public:
    explicit ClientModel(OptionsModel* optionsModel, QObject* parent = nullptr);
    ~ClientModel();

    /** Which connections getNumConnections counts (flags). */
    enum ConnectionDirection : unsigned int {
        CONNECTIONS_IN = (1U << 0),
        CONNECTIONS_OUT = (1U << 1),
        CONNECTIONS_ALL = (CONNECTIONS_IN | CONNECTIONS_OUT),
    };

    OptionsModel* getOptionsModel() const { return optionsModel; }
    PeerTableModel* getPeerTableModel() const { return peerTableModel; }
    BanTableModel* getBanTableModel() const { return banTableModel; }

    /** Connections of the given directions (ConnectionDirection flags); any
     *  other value counts none; 0 without a connection manager. */
    int getNumConnections(unsigned int flags = CONNECTIONS_ALL) const;
    int getNumBlocks() const;
    int getNumMiniBlocks() const;
    int getHeaderTipHeight() const;
    int64_t getHeaderTipTime() const;
    /** The tip's block time; the genesis block's without a tip. */
    QDateTime getLastBlockDate() const;
    /** The mini tip's block time; getLastBlockDate() without one. */
    QDateTime getLastMiniBlockDate() const;
    long getMempoolSize() const;
    size_t getMempoolDynamicUsage() const;
    quint64 getTotalBytesRecv() const;
    quint64 getTotalBytesSent() const;

    /** Progress of the full chain up to pindex (the tip when null). */
    double getVerificationProgress(const CBlockIndex* pindex) const;
    /** Progress of the mini chain up to pindex (the mini tip when null) over
     *  the largest mini height seen, which nHeight may raise first. */
    double getVerificationProgress2(const CMiniBlockIndex* pindex, int nHeight);

    bool inInitialBlockDownload() const;
    BlockSource getBlockSource() const;
    void setNetworkActive(bool active);
    bool getNetworkActive() const;
    QString getStatusBarWarnings() const;

    QString formatFullVersion() const;
    QString formatSubVersion() const;
    bool isReleaseVersion() const;
    QString formatClientStartupTime() const;
    /** The network's data directory. */
    QString dataDir() const;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();

    /** The two throttled kinds of tip notice: block tips, and header or mini tips. */
    enum TipKind { TIP_BLOCK = 0, TIP_HEADER = 1 };
    /** A tip notice as a hub handler received it (on a node thread). */
    struct TipNotice {
        uint256 hash;
        bool fMini;
        int nMiniHeight;
        bool fHeader;
        bool fRecMiniblock;
        bool fInitialSync;
    };
    /** Hub handlers: a notice of that kind was posted, so an older dropped
     *  one is stale; or one was dropped by the throttle, so it is delivered
     *  (the latest of its kind) once the throttle's period has passed. */
    void tipNoticePosted(TipKind kind);
    void tipNoticeDropped(TipKind kind, const TipNotice& notice);

private:
    OptionsModel* optionsModel;
    PeerTableModel* peerTableModel;
    BanTableModel* banTableModel;
    QTimer* pollTimer;
    /** The largest mini-block height a notice carried; only grows. */
    std::atomic<int> nLargestMiniHeight{0};
    /** Dropped tip notices waiting for delivery, by TipKind, and whether
     *  their delivery is scheduled; under mutexDropped. */
    std::mutex mutexDropped;
    TipNotice vDropped[2];
    bool vDroppedPending[2] = {false, false};
    bool vDroppedScheduled[2] = {false, false};
    /** Monotonic milliseconds of the kind's last delivery; under mutexDropped. */
    int64_t vLastDelivered[2] = {0, 0};
    /** Single-shot timers delivering the dropped notices, by TipKind. */
    QTimer* vDroppedTimers[2];
    /** Starts the delivery timer of a kind unless it runs. */
    void scheduleDropped(TipKind kind);
    void deliverDropped(TipKind kind);
    /** The hub bindings, in connection order. */
    std::vector<boost::signals2::connection> vHubConnections;

Q_SIGNALS:
    void numConnectionsChanged(int count);
    void numBlocksChanged(int count, int count2, const QDateTime& blockDate, const QDateTime& blockDate2,
                          double nVerificationProgress, double nVerificationProgress2, bool header,
                          bool recMiniblock);
    void mempoolSizeChanged(long count, size_t mempoolSizeInBytes);
    void networkActiveChanged(bool networkActive);
    void alertsChanged(const QString& warnings);
    void bytesChanged(quint64 totalBytesIn, quint64 totalBytesOut);
    void message(const QString& title, const QString& message, unsigned int style);
    void showProgress(const QString& title, int nProgress);

public Q_SLOTS:
    void updateTimer();
    void updateNumConnections(int numConnections);
    void updateNetworkActive(bool networkActive);
    void updateAlert();
    void updateBanlist();
};

#endif
