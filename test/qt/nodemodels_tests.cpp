// The client model and the peer table model against a real regtest node in
// this process, with plain loopback sockets as peers; every table model is
// watched by QAbstractItemModelTester while it refreshes.
#include "qtnode.h"

#include "base/utiltime.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "qt/clientmodel.h"
#include "qt/peertablemodel.h"
#include "validation/chain.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace {

using test::LoopbackPeer;
using test::WaitFor;

/** The node ids of the connection manager's snapshot, in its order. */
std::vector<NodeId> ManagerOrder()
{
    std::vector<CNodeStats> vstats;
    g_connman->GetNodeStats(vstats);
    std::vector<NodeId> vIds;
    for (const CNodeStats& stats : vstats) vIds.push_back(stats.nodeid);
    return vIds;
}

std::vector<NodeId> TableOrder(PeerTableModel& model)
{
    std::vector<NodeId> vIds;
    for (int row = 0; row < model.rowCount(); row++) vIds.push_back(model.getNodeStats(row)->nodeStats.nodeid);
    return vIds;
}

/** Holds cs_main on its own thread until released. */
class MainLockHolder
{
public:
    MainLockHolder()
    {
        std::promise<void> locked;
        std::future<void> fLocked = locked.get_future();
        thread = std::thread([this, &locked] {
            LOCK(cs_main);
            locked.set_value();
            std::unique_lock<std::mutex> lock(mutex);
            cond.wait(lock, [this] { return fRelease; });
        });
        fLocked.wait();
    }
    ~MainLockHolder() { release(); }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fRelease = true;
        }
        cond.notify_all();
        if (thread.joinable()) thread.join();
    }

private:
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cond;
    bool fRelease = false;
};

/** Runs f on a thread of its own, as a node thread raises hub notices. */
template <typename F>
void OnOtherThread(F f)
{
    std::thread(f).join();
}

} // namespace

class NodeModelsTests : public QObject
{
    Q_OBJECT

    test::QtNode node;
    std::vector<std::unique_ptr<LoopbackPeer>> vPeers;

    void ConnectPeers(int n)
    {
        for (int i = 0; i < n; i++) {
            vPeers.emplace_back(new LoopbackPeer(node.Port()));
            QVERIFY(vPeers.back()->connected());
        }
        QVERIFY(WaitFor([n] { return g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL) == size_t(n); }));
    }
    void DisconnectPeers()
    {
        vPeers.clear();
        QVERIFY(WaitFor([] { return g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL) == 0; }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(node.Start());
        QVERIFY(WaitFor([] { return !fImporting && !fReindex; }));
    }

    void freshNode()
    {
        ClientModel model(nullptr);
        QCOMPARE(model.getNumBlocks(), 0);
        QCOMPARE(model.getHeaderTipHeight(), 0);
        QCOMPARE(model.getNumMiniBlocks(), -1);
        const QDateTime genesis = QDateTime::fromTime_t(Params().Genesis().nTime);
        QCOMPARE(model.getLastBlockDate(), genesis);
        QCOMPARE(model.getLastMiniBlockDate(), genesis);
        QCOMPARE(model.dataDir(), node.NetDataDir());
        QCOMPARE(model.getBlockSource(), BlockSource::NONE);
        QCOMPARE(model.getNumConnections(), 0);
        QVERIFY(model.getNetworkActive());
        QVERIFY(model.isReleaseVersion());
        QVERIFY(!model.formatFullVersion().isEmpty());
        QCOMPARE(model.formatSubVersion(), QString::fromStdString(strSubVersion));
        QCOMPARE(model.getMempoolSize(), 0L);
    }

    void pollTimerAnnouncesPoolAndTraffic()
    {
        ClientModel model(nullptr);
        QSignalSpy spyMempool(&model, &ClientModel::mempoolSizeChanged);
        QSignalSpy spyBytes(&model, &ClientModel::bytesChanged);
        QVERIFY(spyBytes.wait(2000));
        QVERIFY(WaitFor([&] { return !spyMempool.isEmpty(); }, 2000));
        QCOMPARE(spyMempool.first().at(0).value<long>(), 0L);
        QCOMPARE(spyBytes.first().at(0).value<quint64>(), quint64(g_connman->GetTotalBytesRecv()));
    }

    void connectionsAndNetworkActivity()
    {
        ClientModel model(nullptr);
        QSignalSpy spyConnections(&model, &ClientModel::numConnectionsChanged);
        QSignalSpy spyActive(&model, &ClientModel::networkActiveChanged);
        ConnectPeers(3);
        const struct {
            unsigned int flags;
            int count;
        } cases[] = {{1, 3}, {2, 0}, {3, 3}, {0, 0}, {4, 0}, {7, 0}};
        for (const auto& c : cases) QCOMPARE(model.getNumConnections(c.flags), c.count);
        QCOMPARE(model.getBlockSource(), BlockSource::NETWORK);
        QVERIFY(WaitFor([&] { return !spyConnections.isEmpty() && spyConnections.last().at(0).toInt() == 3; }));

        model.setNetworkActive(false);
        QVERIFY(WaitFor([&] { return !spyActive.isEmpty(); }));
        QCOMPARE(spyActive.last().at(0).toBool(), false);
        QVERIFY(!model.getNetworkActive());
        QVERIFY(WaitFor([&] { return model.getNumConnections() == 0; }));
        QCOMPARE(model.getNumConnections(ClientModel::CONNECTIONS_IN), 0);
        QCOMPARE(model.getBlockSource(), BlockSource::NONE);

        vPeers.clear();
        model.setNetworkActive(true);
        QVERIFY(WaitFor([&] { return spyActive.last().at(0).toBool(); }));
        QVERIFY(model.getNetworkActive());
    }

    void tipNoticesThrottledDuringInitialDownload()
    {
        ClientModel model(nullptr);
        QSignalSpy spy(&model, &ClientModel::numBlocksChanged);
        const CBlockIndex* pGenesis = [] {
            LOCK(cs_main);
            return chainActive.Genesis();
        }();
        QVERIFY(pGenesis);

        // Clock readings t, t+100, ... an hour ahead of every earlier stamp.
        const int64_t nBase = 3600LL * 1000 * 1000;
        auto at = [&](int64_t nMillis) { SetWallClockOffsetForTest(nBase + nMillis * 1000); };
        at(0);
        OnOtherThread([&] { uiInterface.NotifyBlockTip(true, pGenesis); });
        at(100);
        OnOtherThread([&] { uiInterface.NotifyHeaderTip(true, pGenesis); });
        at(200);
        OnOtherThread([&] { uiInterface.NotifyHeaderTip(true, pGenesis); });
        at(351);
        OnOtherThread([&] { uiInterface.NotifyHeaderTip(true, pGenesis); });
        at(400);
        OnOtherThread([&] { uiInterface.NotifyHeaderMiniBlockSyncing(true, pGenesis, 7); });
        SetWallClockOffsetForTest(0);

        // Nothing arrives before the event loop runs.
        QCOMPARE(spy.size(), 0);
        QVERIFY(WaitFor([&] { return spy.size() >= 3; }));
        QTest::qWait(50);
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy.at(0).at(6).toBool(), false); // block
        QCOMPARE(spy.at(1).at(6).toBool(), true);  // header at t+100
        QCOMPARE(spy.at(2).at(6).toBool(), true);  // header at t+351
        for (const QList<QVariant>& args : spy) {
            QCOMPARE(args.at(0).toInt(), 0);
            QCOMPARE(args.at(1).toInt(), -1);
            QCOMPARE(args.at(7).toBool(), false);
        }
        // The last dropped notice (the mini one) follows once the period passed;
        // the dropped header notice was overtaken by a passing one.
        QVERIFY(spy.wait(2000));
        QTest::qWait(400);
        QCOMPARE(spy.size(), 4);
        QCOMPARE(spy.at(3).at(0).toInt(), 0);
        QCOMPARE(spy.at(3).at(1).toInt(), 7);
        QCOMPARE(spy.at(3).at(6).toBool(), true);
        QCOMPARE(spy.at(3).at(7).toBool(), true);

        // Outside initial download every notice passes, the mini ones
        // carrying their height and flags.
        spy.clear();
        OnOtherThread([&] {
            uiInterface.NotifyBlockTip(false, pGenesis);
            uiInterface.NotifyHeaderTip(false, pGenesis);
            uiInterface.NotifyMiniBlockTip(false, pGenesis, 3);
            uiInterface.NotifyHeaderMiniTip(false, pGenesis, 4);
            uiInterface.NotifyHeaderMiniBlockSyncing(false, pGenesis, 5);
        });
        QVERIFY(WaitFor([&] { return spy.size() >= 5; }));
        QTest::qWait(50);
        QCOMPARE(spy.size(), 5);
        const struct {
            int count2;
            bool header;
            bool rec;
        } expected[] = {{-1, false, false}, {-1, true, false}, {3, true, false}, {4, true, false}, {5, true, true}};
        for (int i = 0; i < 5; i++) {
            QCOMPARE(spy.at(i).at(1).toInt(), expected[i].count2);
            QCOMPARE(spy.at(i).at(3).toDateTime(), model.getLastBlockDate());
            QCOMPARE(spy.at(i).at(6).toBool(), expected[i].header);
            QCOMPARE(spy.at(i).at(7).toBool(), expected[i].rec);
        }

        QVERIFY(WaitFor([&] {
            const QByteArray log = node.DebugLog();
            return log.contains("BlockTipChanged initialSync=True pass=True\n") &&
                   log.contains("BlockTipChanged initialSync=True pass=False\n") &&
                   log.contains("MiniBlockTipChanged initialSync=True pass=False recMiniblock=True\n") &&
                   log.contains("BlockTipChanged initialSync=False pass=False\n") &&
                   log.contains("MiniBlockTipChanged initialSync=False pass=False recMiniblock=True\n") &&
                   log.contains("MiniBlockTipChanged initialSync=False pass=False recMiniblock=False\n");
        }));

        // Unsubscribed, nothing arrives.
        spy.clear();
        model.unsubscribeFromCoreSignals();
        OnOtherThread([&] {
            uiInterface.NotifyBlockTip(false, pGenesis);
            uiInterface.NotifyHeaderMiniTip(false, pGenesis, 4);
            uiInterface.NotifyNumConnectionsChanged(9);
            uiInterface.NotifyAlertChanged();
        });
        QTest::qWait(100);
        QCOMPARE(spy.size(), 0);
    }

    void otherNoticesReachTheGuiThread()
    {
        ClientModel model(nullptr);
        QSignalSpy spyProgress(&model, &ClientModel::showProgress);
        QSignalSpy spyAlert(&model, &ClientModel::alertsChanged);
        QSignalSpy spyConnections(&model, &ClientModel::numConnectionsChanged);
        OnOtherThread([] {
            uiInterface.ShowProgress("Loading \xc3\xa9", 42);
            uiInterface.NotifyAlertChanged();
            uiInterface.NotifyNumConnectionsChanged(9);
        });
        QVERIFY(WaitFor([&] { return spyProgress.size() == 1 && spyAlert.size() == 1 && spyConnections.size() == 1; }));
        QCOMPARE(spyProgress.first().at(0).toString(), QString::fromUtf8("Loading \xc3\xa9"));
        QCOMPARE(spyProgress.first().at(1).toInt(), 42);
        QCOMPARE(spyAlert.first().at(0).toString(), model.getStatusBarWarnings());
        QCOMPARE(spyConnections.first().at(0).toInt(), 9);
    }

    void miniProgress()
    {
        CMiniBlockIndex entry;
        entry.nHeight = 250;
        ClientModel model(nullptr);
        QCOMPARE(model.getVerificationProgress2(&entry, 0), 0.0);
        QCOMPARE(model.getVerificationProgress2(nullptr, 0), 0.0);
        QCOMPARE(model.getVerificationProgress2(&entry, 500), 0.5);
        QCOMPARE(model.getVerificationProgress2(&entry, 0), 0.5);
        QCOMPARE(model.getVerificationProgress2(&entry, 300), 0.5);
        QCOMPARE(model.getVerificationProgress2(&entry, 1000), 0.25);
        QVERIFY(WaitFor([&] {
            return node.DebugLog().contains("GuessVerificationProgress nHeight(500), pindex->nHeight(250) resukt(0.500000) \n");
        }));

        // Each model keeps its own largest height.
        ClientModel fresh(nullptr);
        QCOMPARE(fresh.getVerificationProgress2(&entry, 0), 0.0);
    }

    void peerTable()
    {
        ClientModel clientModel(nullptr);
        PeerTableModel& model = *clientModel.getPeerTableModel();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.getNodeStats(0), nullptr);
        QCOMPARE(model.getRowByNodeId(0), -1);

        ConnectPeers(3);
        model.refresh();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 4);
        const QStringList headers{"NodeId", "Node/Service", "User Agent", "Ping"};
        for (int i = 0; i < 4; i++) QCOMPARE(model.headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), headers[i]);
        QVERIFY(!model.headerData(4, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QCOMPARE(model.data(model.index(0, 3), Qt::TextAlignmentRole).toInt(), 130);
        QVERIFY(!model.data(model.index(0, 0), Qt::TextAlignmentRole).isValid());
        QCOMPARE(int(model.flags(model.index(0, 0))), 33);
        QCOMPARE(int(model.flags(QModelIndex())), 0);
        QVERIFY(!model.index(3, 0).isValid());
        QVERIFY(!model.index(-1, 0).isValid());

        // Unsorted: the manager's order.
        QCOMPARE(TableOrder(model), ManagerOrder());
        for (int row = 0; row < 3; row++) {
            const CNodeCombinedStats* stats = model.getNodeStats(row);
            QCOMPARE(model.getRowByNodeId(stats->nodeStats.nodeid), row);
            QCOMPARE(model.data(model.index(row, 0), Qt::DisplayRole).toLongLong(), qint64(stats->nodeStats.nodeid));
            QCOMPARE(model.data(model.index(row, 1), Qt::DisplayRole).toString(),
                     QString::fromStdString(stats->nodeStats.addrName));
        }
        QCOMPARE(model.getRowByNodeId(1000000), -1);
        QCOMPARE(model.getNodeStats(3), nullptr);
        QCOMPARE(model.getNodeStats(-1), nullptr);

        model.sort(0, Qt::DescendingOrder);
        std::vector<NodeId> vIds = TableOrder(model);
        QVERIFY(vIds[0] > vIds[1] && vIds[1] > vIds[2]);
        for (int row = 0; row < 3; row++) QCOMPARE(model.getRowByNodeId(vIds[row]), row);

        model.sort(1, Qt::AscendingOrder);
        QByteArray addresses;
        for (int row = 0; row < 3; row++) addresses += QByteArray::fromStdString(model.getNodeStats(row)->nodeStats.addrName + "\n");
        QByteArray sorted;
        QVERIFY(test::RunPython("import sys\n"
                                "lines = sys.stdin.buffer.read().split(b'\\n')[:-1]\n"
                                "sys.stdout.buffer.write(b''.join(l + b'\\n' for l in sorted(lines)))\n",
                                addresses, &sorted));
        QCOMPARE(addresses, sorted);

        // Equal pings and an unknown column keep the manager's order.
        QCOMPARE(model.getNodeStats(0)->nodeStats.dMinPing, model.getNodeStats(1)->nodeStats.dMinPing);
        model.sort(3, Qt::DescendingOrder);
        QCOMPARE(TableOrder(model), ManagerOrder());
        model.sort(7, Qt::AscendingOrder);
        QCOMPARE(TableOrder(model), ManagerOrder());

        // The synchronisation statistics only when cs_main was free.
        {
            MainLockHolder holder;
            model.refresh();
            QCOMPARE(model.rowCount(), 3);
            for (int row = 0; row < 3; row++) {
                const CNodeCombinedStats* stats = model.getNodeStats(row);
                QVERIFY(!stats->fNodeStateStatsAvailable);
                QCOMPARE(stats->nodeStateStats.nPeerBestHeight, -1);
                QCOMPARE(stats->nodeStateStats.nCommonAncestorHeight, -1);
            }
        }
        model.refresh();
        for (int row = 0; row < 3; row++) {
            const CNodeCombinedStats* stats = model.getNodeStats(row);
            CNodeStateStats state;
            QVERIFY(GetNodeStateStats(stats->nodeStats.nodeid, state));
            QVERIFY(stats->fNodeStateStatsAvailable);
            QCOMPARE(stats->nodeStateStats.nMisbehaviorScore, state.nMisbehaviorScore);
        }

        // A view's selection follows its peer across refreshes.
        model.sort(0, Qt::AscendingOrder);
        const NodeId nLast = model.getNodeStats(2)->nodeStats.nodeid;
        QPersistentModelIndex selected(model.index(2, 1));
        model.sort(0, Qt::DescendingOrder);
        QCOMPARE(selected.row(), 0);
        QCOMPARE(model.data(selected, Qt::DisplayRole), model.data(model.index(0, 1), Qt::DisplayRole));
        QCOMPARE(model.getRowByNodeId(nLast), 0);

        // Auto-refresh picks up the peers leaving.
        model.startAutoRefresh();
        DisconnectPeers();
        QVERIFY(WaitFor([&] { return model.rowCount() == 0; }));
        model.stopAutoRefresh();
        QVERIFY(!selected.isValid());
        QCOMPARE(model.getNodeStats(0), nullptr);
        QCOMPARE(model.getRowByNodeId(nLast), -1);
    }

    void blockSourceFlags()
    {
        ClientModel model(nullptr);
        fReindex = true;
        fImporting = true;
        QCOMPARE(model.getBlockSource(), BlockSource::REINDEX);
        fReindex = false;
        QCOMPARE(model.getBlockSource(), BlockSource::DISK);
        fImporting = false;
        QCOMPARE(model.getBlockSource(), BlockSource::NONE);
    }

    // Last: the node goes away.
    void afterShutdown()
    {
        ClientModel model(nullptr);
        PeerTableModel& peers = *model.getPeerTableModel();
        QAbstractItemModelTester tester(&peers, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ConnectPeers(2);
        peers.refresh();
        QCOMPARE(peers.rowCount(), 2);
        vPeers.clear();
        node.Stop();
        QCOMPARE(g_connman.get(), nullptr);
        for (unsigned int flags : {0U, 1U, 2U, 3U}) QCOMPARE(model.getNumConnections(flags), 0);
        QCOMPARE(model.getTotalBytesRecv(), quint64(0));
        QCOMPARE(model.getTotalBytesSent(), quint64(0));
        QVERIFY(!model.getNetworkActive());
        model.setNetworkActive(true);
        QVERIFY(!model.getNetworkActive());
        QCOMPARE(model.getBlockSource(), BlockSource::NONE);
        QSignalSpy spyBytes(&model, &ClientModel::bytesChanged);
        QVERIFY(spyBytes.wait(2000));
        QCOMPARE(spyBytes.first().at(0).value<quint64>(), quint64(0));
        peers.refresh();
        QCOMPARE(peers.rowCount(), 0);
    }

    void cleanupTestCase() { node.Stop(); }
};

TAVRIN_QTEST_MAIN(NodeModelsTests)
#include "nodemodels_tests.moc"
