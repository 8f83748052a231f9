// The client model and the peer table model against a real regtest node in
// this process, with plain loopback sockets as peers; every table model is
// watched by QAbstractItemModelTester while it refreshes.
#include "qtnode.h"

#include "base/utiltime.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/netbase.h"
#include "qt/bantablemodel.h"
#include "qt/clientmodel.h"
#include "qt/peertablemodel.h"
#include "validation/chain.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTimer>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include <time.h>

namespace {

using test::LoopbackPeer;
using test::WaitFor;

/** The node ids of the connection manager's snapshot, in its order. */
std::vector<NodeId> ManagerOrder()
{
    // The snapshot is taken anew on each call, so comparing it with a table holds just as long as
    // no peer joins or leaves between the two readings.
    std::vector<CNodeStats> vstats;
    g_connman->GetNodeStats(vstats);
    std::vector<NodeId> vIds;
    for (const CNodeStats& stats : vstats) vIds.push_back(stats.nodeid);
    return vIds;
}

std::vector<NodeId> TableOrder(PeerTableModel& model)
{
    std::vector<NodeId> vIds;
    // getNodeStats gives null outside the table, so the loop stays below rowCount() and may
    // dereference the result directly.
    for (int row = 0; row < model.rowCount(); row++) vIds.push_back(model.getNodeStats(row)->nodeStats.nodeid);
    return vIds;
}

/** Holds cs_main on its own thread until released. */
class MainLockHolder
{
public:
    // Returns once the new thread holds cs_main, so a caller can rely on the lock being taken from
    // the next statement on. The thread is started in the body and not in the initializer list: it
    // is declared before mutex, cond and fRelease, and would otherwise use them before they are
    // constructed.
    MainLockHolder()
    {
        std::promise<void> locked;
        std::future<void> fLocked = locked.get_future();
        thread = std::thread([this, &locked] {
            LOCK(cs_main);
            // Signals the constructor after LOCK has succeeded; set any earlier, the caller could
            // run while cs_main is still free.
            locked.set_value();
            std::unique_lock<std::mutex> lock(mutex);
            // The wait gives up the private mutex but keeps cs_main, whose LOCK lasts to the end
            // of the lambda. The predicate covers a spurious wakeup and a release() that comes
            // before the wait has begun.
            cond.wait(lock, [this] { return fRelease; });
        });
        fLocked.wait();
    }
    ~MainLockHolder() { release(); }
    // Can be called by hand and then again by the destructor: the second call sets the same flag
    // and finds nothing to join. Once it returns the thread has ended, and cs_main with it is
    // free.
    void release()
    {
        {
            // The flag changes under the mutex so that the holder cannot read it as false and then
            // fall asleep after the notification has gone by.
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
    // Joining at once lets f capture the caller's locals by reference and puts successive calls in
    // a fixed order. What f posts to the GUI thread is still pending on return, because this
    // thread has not run its event loop meanwhile.
    std::thread(f).join();
}

} // namespace

// One node serves the whole class, and Qt Test runs the slots in the order of their declaration. A
// test that connects peers, adds bans or sets global flags therefore has to undo this before it
// ends, since later tests count from zero.
class NodeModelsTests : public QObject
{
    Q_OBJECT

    test::QtNode node;
    // Owns the peers' ends of the connections; destroying an entry is how the tests make a peer
    // leave. The node notices that some time later, so a removal is followed by a wait where the
    // count matters.
    std::vector<std::unique_ptr<LoopbackPeer>> vPeers;

    /** n peers, from 127.0.0.1 or from the given loopback sources. */
    void ConnectPeers(int n, const std::vector<const char*>& vSources = {})
    {
        // A list of sources that is not empty needs at least n entries, as it is indexed by i. The
        // final wait compares the node's total with n, so the helper expects to start without
        // peers: with one already connected, ConnectPeers(1) could return before the new one is
        // registered.
        for (int i = 0; i < n; i++) {
            vPeers.emplace_back(new LoopbackPeer(node.Port(), vSources.empty() ? nullptr : vSources[i]));
            QVERIFY(vPeers.back()->connected());
        }
        QVERIFY(WaitFor([n] { return g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL) == size_t(n); }));
    }
    void DisconnectPeers()
    {
        vPeers.clear();
        // Waits for the node to drop its side too, so that the next test does not count peers that
        // are on their way out.
        QVERIFY(WaitFor([] { return g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL) == 0; }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(node.Start());
        // While importing or reindexing, getBlockSource answers DISK or REINDEX, and freshNode
        // expects NONE; the tests start after both flags have fallen.
        QVERIFY(WaitFor([] { return !fImporting && !fReindex; }));
    }

    void freshNode()
    {
        ClientModel model(nullptr);
        QCOMPARE(model.getNumBlocks(), 0);
        QCOMPARE(model.getHeaderTipHeight(), 0);
        // No mini block gives -1, which sets it apart from height 0, the height of the genesis
        // block. The date of the last mini block is the genesis time in that case.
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
        // Nothing in this test raises a notice; the signals come from the model's own timer while
        // the spy's wait runs the event loop.
        QVERIFY(spyBytes.wait(2000));
        // The pool signal may have come along with the first traffic signal. QSignalSpy::wait
        // would ask for a further emission, so the spy's content is polled instead.
        QVERIFY(WaitFor([&] { return !spyMempool.isEmpty(); }, 2000));
        QCOMPARE(spyMempool.first().at(0).value<long>(), 0L);
        // The live total can be compared with the earlier signal because no peer is connected and
        // the counter stands still.
        QCOMPARE(spyBytes.first().at(0).value<quint64>(), quint64(g_connman->GetTotalBytesRecv()));
    }

    void connectionsAndNetworkActivity()
    {
        ClientModel model(nullptr);
        QSignalSpy spyConnections(&model, &ClientModel::numConnectionsChanged);
        QSignalSpy spyActive(&model, &ClientModel::networkActiveChanged);
        ConnectPeers(3);
        // The peers dial the node, so they count as inbound: flag 1 gives 3, flag 2 gives 0 and
        // both together give 3. Other values give 0; 7 is not cut down to its low two bits, which
        // would give 3.
        const struct {
            unsigned int flags;
            int count;
        } cases[] = {{1, 3}, {2, 0}, {3, 3}, {0, 0}, {4, 0}, {7, 0}};
        for (const auto& c : cases) QCOMPARE(model.getNumConnections(c.flags), c.count);
        QCOMPARE(model.getBlockSource(), BlockSource::NETWORK);
        // The count may climb in several notices, so the test waits for the latest one to say 3
        // and not for the first.
        QVERIFY(WaitFor([&] { return !spyConnections.isEmpty() && spyConnections.last().at(0).toInt() == 3; }));

        model.setNetworkActive(false);
        QVERIFY(WaitFor([&] { return !spyActive.isEmpty(); }));
        QCOMPARE(spyActive.last().at(0).toBool(), false);
        QVERIFY(!model.getNetworkActive());
        // Switching the network off makes the node drop its peers, but not within the call, hence
        // the polling.
        QVERIFY(WaitFor([&] { return model.getNumConnections() == 0; }));
        QCOMPARE(model.getNumConnections(ClientModel::CONNECTIONS_IN), 0);
        QCOMPARE(model.getBlockSource(), BlockSource::NONE);

        // The test's own ends are closed before the network comes back, which leaves no stale
        // entries in vPeers for the next ConnectPeers.
        vPeers.clear();
        model.setNetworkActive(true);
        // The spy already holds the notice with false, so last() is valid here and the loop waits
        // for a second one with true.
        QVERIFY(WaitFor([&] { return spyActive.last().at(0).toBool(); }));
        QVERIFY(model.getNetworkActive());
    }

    void tipNoticesThrottledDuringInitialDownload()
    {
        ClientModel model(nullptr);
        QSignalSpy spy(&model, &ClientModel::numBlocksChanged);
        // The lambda keeps cs_main just for this read. It has to be free again before the notices
        // go out, because OnOtherThread makes this thread wait for another one.
        const CBlockIndex* pGenesis = [] {
            LOCK(cs_main);
            return chainActive.Genesis();
        }();
        QVERIFY(pGenesis);

        // Clock readings t, t+100, ... an hour ahead of every earlier stamp.
        const int64_t nBase = 3600LL * 1000 * 1000;
        // The clock stands still between the steps, so each notice reads
        // exactly its step's time however slowly the machine runs.
        auto at = [&](int64_t nMillis) { SetWallClockOffsetForTest(nBase + nMillis * 1000); };
        {
            const CFrozenWallClockForTest frozen(GetTimeMicros());
            // Offsets are in microseconds: at(100) adds 3,600,000,000 + 100,000 to the frozen
            // time. The first header notice passes at 100, the one at 200 is dropped 100 ms later,
            // the one at 351 passes 251 ms after the first, and the mini one at 400 is dropped 49
            // ms after that.
            at(0);
            OnOtherThread([&] { uiInterface.NotifyBlockTip(true, pGenesis); });
            at(100);
            // Passes although a block notice went through 100 ms before: a header notice is not
            // held back by a block notice.
            OnOtherThread([&] { uiInterface.NotifyHeaderTip(true, pGenesis); });
            at(200);
            OnOtherThread([&] { uiInterface.NotifyHeaderTip(true, pGenesis); });
            at(351);
            OnOtherThread([&] { uiInterface.NotifyHeaderTip(true, pGenesis); });
            at(400);
            OnOtherThread([&] { uiInterface.NotifyHeaderMiniBlockSyncing(true, pGenesis, 7); });
            // The offset is taken back before the event loop runs, so the rest of this test and
            // the later tests read a clock that is not an hour ahead.
            SetWallClockOffsetForTest(0);
        }

        // Nothing arrives before the event loop runs.
        QCOMPARE(spy.size(), 0);
        QVERIFY(WaitFor([&] { return spy.size() >= 3; }));
        // Gives a notice that should have been dropped time to show up, yet is short enough that
        // the deferred one is not due.
        QTest::qWait(50);
        QCOMPARE(spy.size(), 3);
        // Positions follow the signal's parameters: 0 is count, 1 is count2, 3 is blockDate2, 6 is
        // header and 7 is recMiniblock.
        QCOMPARE(spy.at(0).at(6).toBool(), false); // block
        QCOMPARE(spy.at(1).at(6).toBool(), true);  // header at t+100
        QCOMPARE(spy.at(2).at(6).toBool(), true);  // header at t+351
        for (const QList<QVariant>& args : spy) {
            // Count 0 is the height of the genesis block; -1 in count2 says that the notice
            // carries no mini height.
            QCOMPARE(args.at(0).toInt(), 0);
            QCOMPARE(args.at(1).toInt(), -1);
            QCOMPARE(args.at(7).toBool(), false);
        }
        // The last dropped notice (the mini one) follows once the period passed;
        // the dropped header notice was overtaken by a passing one.
        QVERIFY(spy.wait(2000));
        // Longer than the 251 ms that let a header notice pass above, so a second deferred notice,
        // such as the header one dropped at t+200, would appear in this time and fail the count.
        QTest::qWait(400);
        QCOMPARE(spy.size(), 4);
        QCOMPARE(spy.at(3).at(0).toInt(), 0);
        QCOMPARE(spy.at(3).at(1).toInt(), 7);
        QCOMPARE(spy.at(3).at(6).toBool(), true);
        QCOMPARE(spy.at(3).at(7).toBool(), true);

        // Outside initial download every notice passes, the mini ones
        // carrying their height and flags.
        spy.clear();
        // The five notices follow each other with no pause and no clock step. Under the throttling
        // above most of them would be dropped; the first argument, now false, turns it off.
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
        // In the order they were raised. A mini block tip comes out with header set, just like a
        // mini header tip; recMiniblock is set by the syncing notice alone.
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

        // The newline directly after pass= matters: "MiniBlockTipChanged" contains
        // "BlockTipChanged", but its lines go on with recMiniblock and so cannot satisfy the plain
        // patterns. Outside initial download the log reads pass=False although the notices got
        // through, so pass records the throttle's decision and not the delivery.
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
        // A check that nothing arrives has to run the event loop first, or queued signals would go
        // unseen.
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
        // The bytes c3 a9 are one character in UTF-8. Read as Latin-1 they would become two, and
        // the comparison would fail.
        QCOMPARE(spyProgress.first().at(0).toString(), QString::fromUtf8("Loading \xc3\xa9"));
        QCOMPARE(spyProgress.first().at(1).toInt(), 42);
        // The notice has no argument, so the text in the signal is one the model looked up itself.
        QCOMPARE(spyAlert.first().at(0).toString(), model.getStatusBarWarnings());
        // No peer is connected, so a 9 shows that the model hands on the number it was given and
        // does not ask the connection manager.
        QCOMPARE(spyConnections.first().at(0).toInt(), 9);
    }

    void miniProgress()
    {
        CMiniBlockIndex entry;
        entry.nHeight = 250;
        ClientModel model(nullptr);
        // The result is the entry's height over the largest height the model has been given so
        // far. With none given yet it is 0; 500 makes it 250/500 = 0.5; 0 and 300 leave 500 in
        // force, where 300 would give about 0.83; 1000 raises it, giving 250/1000 = 0.25.
        QCOMPARE(model.getVerificationProgress2(&entry, 0), 0.0);
        QCOMPARE(model.getVerificationProgress2(nullptr, 0), 0.0);
        QCOMPARE(model.getVerificationProgress2(&entry, 500), 0.5);
        QCOMPARE(model.getVerificationProgress2(&entry, 0), 0.5);
        QCOMPARE(model.getVerificationProgress2(&entry, 300), 0.5);
        QCOMPARE(model.getVerificationProgress2(&entry, 1000), 0.25);
        // The text has to match the log byte for byte, including its spelling and the space before
        // the newline.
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
        // In Fatal mode a breach of the item model rules, such as rows changed without the
        // matching begin and end calls, aborts the run at the point where it happens.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.getNodeStats(0), nullptr);
        QCOMPARE(model.getRowByNodeId(0), -1);

        // Three peers from their own loopback sources; no traffic, so their
        // minimum pings are all the same.
        ConnectPeers(3, {"127.0.0.9", "127.0.0.10", "127.0.0.11"});
        // Auto-refresh has not been started yet, so the table is filled by hand.
        model.refresh();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 4);
        const QStringList headers{"NodeId", "Node/Service", "User Agent", "Ping"};
        for (int i = 0; i < 4; i++) QCOMPARE(model.headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), headers[i]);
        QVERIFY(!model.headerData(4, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        // 130 is Qt::AlignRight (2) with Qt::AlignVCenter (128).
        QCOMPARE(model.data(model.index(0, 3), Qt::TextAlignmentRole).toInt(), 130);
        QVERIFY(!model.data(model.index(0, 0), Qt::TextAlignmentRole).isValid());
        // 33 is Qt::ItemIsSelectable (1) with Qt::ItemIsEnabled (32).
        QCOMPARE(int(model.flags(model.index(0, 0))), 33);
        QCOMPARE(int(model.flags(QModelIndex())), 0);
        QVERIFY(!model.index(3, 0).isValid());
        QVERIFY(!model.index(-1, 0).isValid());

        // After every refresh the row map names each row's own row.
        auto checkRowMap = [&] {
            // Goes from row to node id and back, so a map left over from an earlier order is found
            // as soon as one row has moved.
            for (int row = 0; row < model.rowCount(); row++) {
                if (model.getRowByNodeId(model.getNodeStats(row)->nodeStats.nodeid) != row) return false;
            }
            return true;
        };

        // Unsorted: the manager's order.
        QCOMPARE(TableOrder(model), ManagerOrder());
        QVERIFY(checkRowMap());
        for (int row = 0; row < 3; row++) {
            const CNodeCombinedStats* stats = model.getNodeStats(row);
            QCOMPARE(model.data(model.index(row, 0), Qt::DisplayRole).toLongLong(), qint64(stats->nodeStats.nodeid));
            QCOMPARE(model.data(model.index(row, 1), Qt::DisplayRole).toString(),
                     QString::fromStdString(stats->nodeStats.addrName));
        }
        QCOMPARE(model.getRowByNodeId(1000000), -1);
        // Row 3 is one past the end and -1 is before the start; both give null and not the nearest
        // row.
        QCOMPARE(model.getNodeStats(3), nullptr);
        QCOMPARE(model.getNodeStats(-1), nullptr);

        model.sort(0, Qt::DescendingOrder);
        std::vector<NodeId> vIds = TableOrder(model);
        QVERIFY(vIds[0] > vIds[1] && vIds[1] > vIds[2]);
        QVERIFY(checkRowMap());

        // Addresses sort as text: 10 and 11 before 9.
        model.sort(1, Qt::AscendingOrder);
        // The colon ends the address, and the port after it differs from run to run, hence the
        // comparison by prefix.
        const char* expected[] = {"127.0.0.10:", "127.0.0.11:", "127.0.0.9:"};
        for (int row = 0; row < 3; row++) {
            QVERIFY(QString::fromStdString(model.getNodeStats(row)->nodeStats.addrName).startsWith(expected[row]));
        }
        QVERIFY(checkRowMap());

        // Equal pings in both directions and an unknown column keep the
        // manager's order.
        QCOMPARE(model.getNodeStats(0)->nodeStats.dMinPing, model.getNodeStats(1)->nodeStats.dMinPing);
        QCOMPARE(model.getNodeStats(1)->nodeStats.dMinPing, model.getNodeStats(2)->nodeStats.dMinPing);
        // With equal keys a descending sort must not turn the list around, so both directions give
        // the same order. Column 5 lies past the last column, 3.
        for (const std::pair<int, Qt::SortOrder>& sort :
             {std::make_pair(3, Qt::AscendingOrder), std::make_pair(3, Qt::DescendingOrder),
              std::make_pair(5, Qt::AscendingOrder)}) {
            model.sort(sort.first, sort.second);
            QCOMPARE(TableOrder(model), ManagerOrder());
            QVERIFY(checkRowMap());
        }

        // The synchronisation statistics only when cs_main was free; a refresh
        // never waits for it (the holder lets go only after the refresh).
        {
            MainLockHolder holder;
            model.refresh();
            QCOMPARE(model.rowCount(), 3);
            for (int row = 0; row < 3; row++) {
                const CNodeCombinedStats* stats = model.getNodeStats(row);
                QVERIFY(!stats->fNodeStateStatsAvailable);
                // Without the statistics the heights read -1, which cannot be mistaken for a peer
                // at height 0.
                QCOMPARE(stats->nodeStateStats.nPeerBestHeight, -1);
                QCOMPARE(stats->nodeStateStats.nCommonAncestorHeight, -1);
            }
            QVERIFY(checkRowMap());
        }
        // The holder's destructor has joined its thread at the end of the block, so cs_main is
        // free and the same refresh now gets the statistics.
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
        // In ascending order the highest id sits in the last row, 2. Turning the order round has
        // to carry the persistent index to row 0 along with its peer.
        const NodeId nLast = model.getNodeStats(2)->nodeStats.nodeid;
        QPersistentModelIndex selected(model.index(2, 1));
        model.sort(0, Qt::DescendingOrder);
        QCOMPARE(selected.row(), 0);
        QCOMPARE(model.data(selected, Qt::DisplayRole), model.data(model.index(0, 1), Qt::DisplayRole));
        QCOMPARE(model.getRowByNodeId(nLast), 0);

        // Auto-refresh picks up the peers leaving, one by one.
        model.startAutoRefresh();
        vPeers.pop_back();
        // Nothing calls refresh() here; WaitFor has to let the event loop run so that the model's
        // timer can do it.
        QVERIFY(WaitFor([&] { return model.rowCount() == 2; }));
        QVERIFY(checkRowMap());
        DisconnectPeers();
        QVERIFY(WaitFor([&] { return model.rowCount() == 0; }));
        model.stopAutoRefresh();
        // The row the index pointed to has been removed, and Qt makes a persistent index invalid
        // in that case.
        QVERIFY(!selected.isValid());
        QCOMPARE(model.getNodeStats(0), nullptr);
        QCOMPARE(model.getRowByNodeId(nLast), -1);
    }

    void banTable()
    {
        ClientModel clientModel(nullptr);
        QSignalSpy spyMessage(&clientModel, &ClientModel::message);
        BanTableModel& model = *clientModel.getBanTableModel();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 2);
        QVERIFY(!model.shouldShow());
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("IP/Netmask"));
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Banned Until"));

        // Two bans end together, a third later; a peer outside them stays.
        ConnectPeers(1);
        const int64_t nEnd = GetTime() + 3600;
        const struct {
            const char* subnet;
            int64_t nEnd;
        } bans[] = {{"192.168.0.0/16", nEnd}, {"10.0.0.0/8", nEnd}, {"9.9.9.9/32", nEnd + 600}};
        for (const auto& ban : bans) {
            CSubNet subnet;
            QVERIFY(LookupSubNet(ban.subnet, subnet));
            g_connman->Ban(subnet, BanReasonManuallyAdded, ban.nEnd, true);
        }
        // The hub's notice reaches the model queued.
        QVERIFY(WaitFor([&] { return model.rowCount() == 3; }));
        QVERIFY(model.shouldShow());

        auto column0 = [&] {
            QStringList texts;
            for (int row = 0; row < model.rowCount(); row++) texts << model.data(model.index(row, 0), Qt::DisplayRole).toString();
            return texts;
        };
        // The order of the ban map goes by address value, so 9 comes before 10. As text, "10"
        // comes before "9", which is what sorting by column 0 gives.
        const QStringList mapOrder{"9.9.9.9/32", "10.0.0.0/8", "192.168.0.0/16"};
        QCOMPARE(column0(), mapOrder);
        model.sort(0, Qt::AscendingOrder);
        QCOMPARE(column0(), (QStringList{"10.0.0.0/8", "192.168.0.0/16", "9.9.9.9/32"}));
        model.sort(1, Qt::DescendingOrder);
        QCOMPARE(column0(), (QStringList{"9.9.9.9/32", "10.0.0.0/8", "192.168.0.0/16"}));
        model.sort(1, Qt::AscendingOrder);
        QCOMPARE(column0(), (QStringList{"10.0.0.0/8", "192.168.0.0/16", "9.9.9.9/32"}));
        // Neither 2 nor -1 is a column; both bring back the map order and do not keep the sort set
        // before.
        model.sort(2, Qt::DescendingOrder);
        QCOMPARE(column0(), mapOrder);
        model.sort(-1, Qt::AscendingOrder);
        QCOMPARE(column0(), mapOrder);

        const QModelIndex first = model.index(0, 1);
        QCOMPARE(model.data(first, Qt::DisplayRole).toString(),
                 QLocale::system().toString(QDateTime::fromSecsSinceEpoch(nEnd + 600), QLocale::LongFormat));
        QVERIFY(!model.data(first, Qt::ToolTipRole).isValid());
        QVERIFY(!model.data(first, Qt::EditRole).isValid());
        QVERIFY(!model.data(model.index(0, 2), Qt::DisplayRole).isValid());
        QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
        QVERIFY(!model.headerData(2, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QVERIFY(!model.index(3, 0).isValid());
        QVERIFY(!model.index(-1, 0).isValid());
        QCOMPARE(int(model.flags(first)), int(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
        QCOMPARE(int(model.flags(QModelIndex())), 0);

        // A selection follows its subnet across a sort.
        QPersistentModelIndex selected(model.index(0, 0));
        model.sort(0, Qt::DescendingOrder);
        QCOMPARE(selected.row(), 0);
        model.sort(0, Qt::AscendingOrder);
        QCOMPARE(selected.row(), 2);
        QCOMPARE(model.data(selected, Qt::DisplayRole).toString(), QString("9.9.9.9/32"));

        // The client model's method 12 refreshes the table.
        const QMetaMethod updateBanlist = clientModel.metaObject()->method(clientModel.metaObject()->methodOffset() + 12);
        // The index counts from methodOffset(), past the methods of QObject. Checking the
        // signature first keeps a changed method order from invoking a different method.
        QCOMPARE(updateBanlist.methodSignature(), QByteArray("updateBanlist()"));
        banmap_t banMap;
        g_connman->GetBanned(banMap);
        CBanEntry epoch(0);
        banMap[CSubNet(CNetAddr(in_addr{htonl(0x08080808)}))] = epoch;
        g_connman->SetBanned(banMap);
        // Storing the list has not touched the rows yet. The direct invocation then runs the slot
        // inside the call, and the fourth row is there with no turn of the event loop.
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(updateBanlist.invoke(&clientModel, Qt::DirectConnection));
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QString("10.0.0.0/8"));
        QCOMPARE(model.data(model.index(3, 0), Qt::DisplayRole).toString(), QString("9.9.9.9/32"));
        QCOMPARE(selected.row(), 3);

        // An ended ban shows until it is swept: an end of 0 is the epoch.
        const QByteArray oldTz = qgetenv("TZ");
        // In a zone west of UTC the epoch would show as 31 December 1969. The C library takes up
        // the new value at the tzset call that follows.
        qputenv("TZ", "UTC");
        ::tzset();
        const QString epochText = model.data(model.index(2, 1), Qt::DisplayRole).toString();
        const QString expectedEpoch = QLocale::system().toString(QDateTime(QDate(1970, 1, 1), QTime(0, 0)), QLocale::LongFormat);
        // The zone is put back before the checks, because a failed check returns at once and would
        // leave UTC to the later tests. isNull tells a variable that was not set from one set to
        // an empty text.
        if (oldTz.isNull()) qunsetenv("TZ");
        else qputenv("TZ", oldTz);
        ::tzset();
        QCOMPARE(model.data(model.index(2, 0), Qt::DisplayRole).toString(), QString("8.8.8.8/32"));
        QCOMPARE(epochText, expectedEpoch);
        // The comparison above would also pass if both texts were wrong in the same way, so the
        // date is checked by its parts. The month name needs an English system locale.
        QVERIFY2(epochText.contains("1970") && epochText.contains("January") && epochText.contains("00:00:00"),
                 qPrintable(epochText));

        // Unbanning reaches the table through the hub; the peer stayed.
        g_connman->ClearBanned();
        QVERIFY(WaitFor([&] { return model.rowCount() == 0; }));
        QVERIFY(!model.shouldShow());
        QVERIFY(!selected.isValid());
        QCOMPARE(g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL), size_t(1));

        // Banning a connected peer drops it from the peer table.
        PeerTableModel& peers = *clientModel.getPeerTableModel();
        QAbstractItemModelTester peerTester(&peers, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Added by hand and not through ConnectPeers, whose wait compares with the total: it would
        // look for one peer while two are expected.
        vPeers.emplace_back(new LoopbackPeer(node.Port(), "127.0.0.12"));
        QVERIFY(WaitFor([] { return g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL) == 2; }));
        peers.sort(1, Qt::DescendingOrder);
        peers.startAutoRefresh();
        QVERIFY(WaitFor([&] { return peers.rowCount() == 2; }));
        CSubNet banned;
        QVERIFY(LookupSubNet("127.0.0.12", banned));
        g_connman->Ban(banned, BanReasonManuallyAdded, 3600);
        // The two tables learn of the ban by different ways: the ban table through the queued
        // notice, the peer table through its auto-refresh once the node has dropped the peer.
        QVERIFY(WaitFor([&] { return model.rowCount() == 1 && peers.rowCount() == 1; }));
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QString("127.0.0.12/32"));
        QVERIFY(QString::fromStdString(peers.getNodeStats(0)->nodeStats.addrName).startsWith("127.0.0.1:"));
        peers.stopAutoRefresh();
        // afterShutdown expects its own ban to be the single row, so none may be left here.
        g_connman->ClearBanned();
        QVERIFY(WaitFor([&] { return model.rowCount() == 0; }));
        DisconnectPeers();
        QCOMPARE(spyMessage.size(), 0);
    }

    void clientModelMethodTable()
    {
        const QMetaObject& meta = ClientModel::staticMetaObject;
        QCOMPARE(meta.className(), "ClientModel");
        QCOMPARE(meta.superClass(), &QObject::staticMetaObject);
        const struct {
            const char* signature;
            QMetaMethod::MethodType type;
            const char* names;
        } expected[] = {
            {"numConnectionsChanged(int)", QMetaMethod::Signal, "count"},
            {"numBlocksChanged(int,int,QDateTime,QDateTime,double,double,bool,bool)", QMetaMethod::Signal,
             "count,count2,blockDate,blockDate2,nVerificationProgress,nVerificationProgress2,header,recMiniblock"},
            {"mempoolSizeChanged(long,size_t)", QMetaMethod::Signal, "count,mempoolSizeInBytes"},
            {"networkActiveChanged(bool)", QMetaMethod::Signal, "networkActive"},
            {"alertsChanged(QString)", QMetaMethod::Signal, "warnings"},
            {"bytesChanged(qulonglong,qulonglong)", QMetaMethod::Signal, "totalBytesIn,totalBytesOut"},
            {"message(QString,QString,uint)", QMetaMethod::Signal, "title,message,style"},
            {"showProgress(QString,int)", QMetaMethod::Signal, "title,nProgress"},
            {"updateTimer()", QMetaMethod::Slot, ""},
            {"updateNumConnections(int)", QMetaMethod::Slot, "numConnections"},
            {"updateNetworkActive(bool)", QMetaMethod::Slot, "networkActive"},
            {"updateAlert()", QMetaMethod::Slot, ""},
            {"updateBanlist()", QMetaMethod::Slot, ""},
        };
        // Eight signals and five slots, in the order moc numbers them, signals first. banTable
        // reaches updateBanlist by its index 12, so a method added or moved has to be followed
        // there and in this list.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), 13);
        for (int i = 0; i < 13; i++) {
            const QMetaMethod method = meta.method(meta.methodOffset() + i);
            QCOMPARE(method.methodSignature(), QByteArray(expected[i].signature));
            QCOMPARE(method.methodType(), expected[i].type);
            QCOMPARE(method.access(), QMetaMethod::Public);
            QCOMPARE(method.parameterNames().join(','), QByteArray(expected[i].names));
        }
        QCOMPARE(meta.propertyCount(), meta.propertyOffset());

        // Receivers connect by the signatures they know.
        ClientModel model(nullptr);
        QTimer receiver;
        // The text says quint64 where the table above reads qulonglong. Connecting by signature
        // must accept this spelling; stop() may take fewer arguments than the signal sends.
        QVERIFY(QObject::connect(&model, SIGNAL(bytesChanged(quint64,quint64)), &receiver, SLOT(stop())));

        for (const QMetaObject* table : {&PeerTableModel::staticMetaObject, &BanTableModel::staticMetaObject}) {
            QCOMPARE(table->superClass(), &QAbstractTableModel::staticMetaObject);
            // refresh() is the one method each table adds to those it inherits, so it stands
            // exactly at methodOffset().
            QCOMPARE(table->methodCount() - table->methodOffset(), 1);
            const QMetaMethod refresh = table->method(table->methodOffset());
            QCOMPARE(refresh.methodSignature(), QByteArray("refresh()"));
            QCOMPARE(refresh.methodType(), QMetaMethod::Slot);
            QCOMPARE(refresh.access(), QMetaMethod::Public);
            QCOMPARE(table->propertyCount(), table->propertyOffset());
        }
        QCOMPARE(PeerTableModel::staticMetaObject.className(), "PeerTableModel");
        QCOMPARE(BanTableModel::staticMetaObject.className(), "BanTableModel");
    }

    void blockSourceFlags()
    {
        ClientModel model(nullptr);
        // Both flags are set by hand to show which one wins: reindexing comes before importing.
        // They are lowered again one after the other, and without peers NONE remains; left up,
        // they would change what later tests read.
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
        BanTableModel& bans = *model.getBanTableModel();
        QAbstractItemModelTester tester(&peers, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QAbstractItemModelTester banTester(&bans, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Two peers and a ban first, so that the empty tables at the end show rows being removed
        // and not tables that had never been filled.
        ConnectPeers(2);
        peers.refresh();
        QCOMPARE(peers.rowCount(), 2);
        // The ids are copied while the rows exist, because the table can no longer name them after
        // the shutdown.
        const std::vector<NodeId> vIdsBefore = TableOrder(peers);
        CSubNet subnet;
        QVERIFY(LookupSubNet("10.0.0.0/8", subnet));
        g_connman->Ban(subnet, BanReasonManuallyAdded, 3600);
        bans.refresh();
        QCOMPARE(bans.rowCount(), 1);
        vPeers.clear();
        node.Stop();
        // From here on the models live without a connection manager, and each call below has to
        // find that out for itself.
        QCOMPARE(g_connman.get(), nullptr);
        for (unsigned int flags : {0U, 1U, 2U, 3U}) QCOMPARE(model.getNumConnections(flags), 0);
        QCOMPARE(model.getTotalBytesRecv(), quint64(0));
        QCOMPARE(model.getTotalBytesSent(), quint64(0));
        QVERIFY(!model.getNetworkActive());
        // With no manager there is nothing to switch, so the request has no effect and the state
        // still reads as inactive.
        model.setNetworkActive(true);
        QVERIFY(!model.getNetworkActive());
        QCOMPARE(model.getBlockSource(), BlockSource::NONE);
        QSignalSpy spyBytes(&model, &ClientModel::bytesChanged);
        // The model's timer outlives the node and goes on sending, now with totals of 0.
        QVERIFY(spyBytes.wait(2000));
        QCOMPARE(spyBytes.first().at(0).value<quint64>(), quint64(0));
        peers.refresh();
        QCOMPARE(peers.rowCount(), 0);
        // The row map is empty: the peers of before have no row.
        for (NodeId id : vIdsBefore) QCOMPARE(peers.getRowByNodeId(id), -1);
        bans.refresh();
        QCOMPARE(bans.rowCount(), 0);
        QVERIFY(!bans.shouldShow());
    }

    // After a full run this is the second Stop(), as afterShutdown has already called it, so
    // Stop() has to accept a node that is down.
    void cleanupTestCase() { node.Stop(); }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it is included
// below, after the full definition it needs.
TAVRIN_QTEST_MAIN(NodeModelsTests)
#include "nodemodels_tests.moc"
