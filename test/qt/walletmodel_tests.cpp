// The wallet model on a funded regtest wallet: its meta-object, the balance
// poll, stored payment requests, coin locks and queries, the send sequence
// (statuses, fee, subtract-fee, commit, address book, coinsSent, order form)
// and, last since they leave the wallet encrypted, encryption and unlocking.
// python3 is the oracle of the balances, the stored records and the bytes.
#include "qttest.h"
#include "walletfixture.h"

#include "base/streams.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "mempool/txmempool.h"
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"
#include "qt/walletmodel.h"
#include "qt/walletmodeltransaction.h"
#include "script/base58.h"
#include "script/standard.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/coincontrol.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

// Drives one WalletModel over a real regtest wallet as Qt Test slots, which run in the order of
// their declaration. State carries over: the slot on the first tick builds the model the later
// ones use, each payment changes the balance the next slot starts from, and the coins locked in
// the pool refusal test are the ones the lock queries release. Expected values come from the
// wallet itself or from python3, so the model is compared with a source other than its own cache.
// Slots that count balance signals stop the poll timer and call the poll by hand, then start the
// timer again for the slots that wait on ticks.
Q_DECLARE_METATYPE(CWallet*)

namespace {

// The first balance check fixes the scale: ten mature coinbases of 50 COIN give 50000000000, so
// one COIN is 100000000 pellards.
const CAmount COIN = PELLARDS_PER_COIN;

// The argument order differs from the constructor's: the amount comes before the label here, so
// that the many callers without a label can stop after two arguments.
SendCoinsRecipient Rcp(const QString& address, CAmount amount, const QString& label = "", const QString& message = "")
{
    return SendCoinsRecipient(address, label, amount, message);
}

/** n plain recipients of one amount each, to n foreign addresses. */
QList<SendCoinsRecipient> Spread(int n, CAmount amount)
{
    // The index differs for each recipient, so a long list is judged by its amounts and not
    // refused for a repeated address.
    QList<SendCoinsRecipient> recipients;
    for (int i = 0; i < n; i++) recipients.append(Rcp(test::WalletFixture::ForeignAddress(1000 + i), amount));
    return recipients;
}

// Address, label and amount keep their defaults; what is to be paid comes from the outputs inside
// the request.
SendCoinsRecipient RequestRcp(const PaymentRequestPlus& request)
{
    SendCoinsRecipient rcp;
    rcp.paymentRequest = request;
    return rcp;
}

// The explicit size keeps zero bytes, with which one of the stored test requests begins.
QByteArray Hex(const std::string& s)
{
    return QByteArray(s.data(), static_cast<int>(s.size())).toHex();
}

/** python3 reading a transaction without witness data: its id and outputs. */
const char* const TX_DECODER = R"(
import hashlib, struct, sys
b = sys.stdin.buffer.read()
p = 0
def take(n):
    global p
    assert p + n <= len(b)
    v = b[p:p + n]; p += n
    return v
def size():
    c = take(1)[0]
    if c < 253: return c
    return struct.unpack("<" + {253: "H", 254: "I", 255: "Q"}[c], take({253: 2, 254: 4, 255: 8}[c]))[0]
take(4)
for _ in range(size()):
    take(36); take(size()); take(4)
outs = []
for _ in range(size()):
    v = struct.unpack("<q", take(8))[0]
    outs.append("%d:%s" % (v, take(size()).hex()))
take(4)
assert p == len(b)
print(hashlib.sha256(hashlib.sha256(b).digest()).digest()[::-1].hex())
print(" ".join(outs))
)";

// Qt Test runs just the private slots, with initTestCase first and cleanupTestCase last; the
// helpers above them are ordinary methods. A slot added between two others sees, and may disturb,
// the wallet state passed from one to the next.
class WalletModelTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    // Borrowed from the fixture and valid between its Start and Stop.
    CWallet* wallet = nullptr;
    // Null until the first-tick test creates it. It works on the borrowed wallet, so it has to be
    // destroyed before the fixture stops.
    std::unique_ptr<WalletModel> model;

    // Looks the timer up by type among the model's children, so the tests need no accessor in the
    // model. The result is the poll timer as long as the model has no other QTimer child; the
    // interval check in the first-tick test would notice a different one.
    QTimer* PollTimer() { return model->findChild<QTimer*>(); }

    /** The six balances python3 computes from the wallet's coinbase values and
     *  heights, and the tip, with maturity 101; watch-only ones count as
     *  watch-only. Only coinbases and confirmed spends of none are expected. */
    QList<CAmount> PythonBalances()
    {
        // The script reads the tip on the first line, then one "value height kind" line for each
        // output. With tip 110, a coinbase at height 10 has depth 110 - 10 + 1 = 101 and lands in
        // slot 0, or 3 if watch-only; one at height 11 has depth 100 and lands in slot 2 or 5.
        // Slots 1 and 4, the unconfirmed balances, stay 0.
        QByteArray input;
        {
            // Tip, depths and wallet transactions are read under both locks in one go, so the
            // heights and the tip belong to the same chain state. The scope ends before python3
            // runs, so the node is not held up by it.
            LOCK2(cs_main, wallet->cs_wallet);
            input += QByteArray::number(chainActive.Height()) + "\n";
            for (const auto& item : wallet->mapWallet) {
                const CWalletTx& wtx = item.second;
                // The script knows nothing of spends. Any other kind of transaction gives an empty
                // list, which cannot equal six expected values, so this helper is usable just
                // until the first payment.
                if (!wtx.IsCoinBase()) return {};
                const CBlockIndex* pindex = nullptr;
                // Depth 0 or less means no block in the main chain. Past this check pindex points
                // to the block whose height is used below.
                if (wtx.GetDepthInMainChain(pindex) <= 0) return {};
                for (const CTxOut& out : wtx.tx->vout) {
                    const OwnershipType mine = wallet->IsMine(out);
                    // A coinbase may carry outputs that do not pay the wallet; they belong to none
                    // of the six balances.
                    if (mine == NOT_MINE) continue;
                    input += QByteArray::number(qlonglong(out.nValue)) + " " + QByteArray::number(pindex->nHeight) +
                             " " + (mine == SPENDABLE ? "mine" : "watch") + "\n";
                }
            }
        }
        const QString code = "import sys\n"
                             "lines = sys.stdin.read().split('\\n')\n"
                             "tip = int(lines[0]); b = [0] * 6\n"
                             "for l in lines[1:]:\n"
                             "    if not l: continue\n"
                             "    v, h, kind = l.split(); v = int(v); h = int(h)\n"
                             "    base = 0 if kind == 'mine' else 3\n"
                             "    b[base + (0 if tip - h + 1 >= 101 else 2)] += v\n"
                             "print(' '.join(map(str, b)))\n";
        QByteArray out;
        // A failed script also gives the empty list, so the comparison in the caller fails instead
        // of passing on missing data.
        if (!test::RunPython(code, input, &out)) return {};
        QList<CAmount> result;
        for (const QByteArray& v : out.trimmed().split(' ')) result << v.toLongLong();
        return result;
    }

    // Turns one recorded balanceChanged emission into numbers, in the order of the signal's
    // arguments: available, unconfirmed and immature, then the same three for watch-only. It needs
    // CAmount registered as a metatype, which initTestCase does.
    static QList<CAmount> Args(const QList<QVariant>& args)
    {
        QList<CAmount> result;
        for (const QVariant& v : args) result << v.value<CAmount>();
        return result;
    }

    /** Creates and commits a payment through the wallet itself; its id, null on failure. */
    uint256 SendDirect(const CScript& script, CAmount amount)
    {
        // Going round the model means no coinsSent signal and no poll made by the model; it learns
        // of the payment from the wallet's notices alone.
        CWalletTx wtx;
        CReserveKey key(wallet);
        CAmount nFee = 0;
        int nChangePos = -1;
        std::string strError;
        // The false in the recipient leaves the fee on top of the amount, so the payee gets the
        // amount in full.
        if (!wallet->CreateTransaction({CRecipient{script, amount, false}}, wtx, key, nFee, nChangePos, strError))
            return uint256();
        CValidationState state;
        // Both results count: a payment that was committed but left the state invalid is reported
        // as a failure too, so a hash returned here stands for a payment without either.
        if (!wallet->CommitTransaction(wtx, key, nullptr, state) || !state.IsValid()) return uint256();
        return wtx.GetHash();
    }

    /** Confirms what the memory pool holds in a new block. */
    bool ConfirmPool()
    {
        std::vector<CMutableTransaction> vtx;
        {
            // Held while the pool's entries are looked up by iterator. The transactions are copied
            // out, so mining runs after the lock is released.
            LOCK(mempool.cs);
            std::vector<TxMempoolInfo> infos = mempool.infoAll();
            // Parents before children: by the count of ancestors in the pool.
            std::vector<std::pair<uint64_t, CMutableTransaction>> sorted;
            for (const TxMempoolInfo& info : infos) {
                const auto it = mempool.mapTx.find(info.sharedTx->GetHash());
                // The count includes the transaction itself: a parent without ancestors has 1, its
                // child at least 2. An ascending sort therefore puts each parent first, as a block
                // requires of transactions that spend one another.
                sorted.emplace_back(it->GetCountWithAncestors(), CMutableTransaction(*info.sharedTx));
            }
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& item : sorted) vtx.push_back(item.second);
        }
        return fixture.Mine(vtx);
    }

    // Runs the model's preparation and compares its status. The transaction also comes back when
    // the expected status is a failure, so a caller can still read the fee or amounts; null means
    // that the outcome was not the expected one. The status is printed because null alone would
    // not tell which one came.
    std::unique_ptr<WalletModelTransaction> Prepare(const QList<SendCoinsRecipient>& recipients,
                                                    WalletModel::SendStatus expected,
                                                    const CCoinControl* coinControl = nullptr)
    {
        auto tx = std::make_unique<WalletModelTransaction>(recipients);
        const WalletModel::SendCoinsReturn ret = model->prepareTransaction(*tx, coinControl);
        if (ret.status != expected) {
            qWarning("prepareTransaction gave %d, expected %d", int(ret.status), int(expected));
            return nullptr;
        }
        // Preparation commits nothing, so a reason for a failed commit would be out of place with
        // any status.
        if (!ret.reasonCommitFailed.isEmpty()) return nullptr;
        return tx;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy stores arguments as QVariant and needs these types known at run time. The
        // registered names match those in the signal signatures.
        qRegisterMetaType<CAmount>("CAmount");
        qRegisterMetaType<CWallet*>("CWallet*");
        qRegisterMetaType<SendCoinsRecipient>("SendCoinsRecipient");
        // With 110 blocks and maturity 101, the coinbases of heights 1 to 10 are spendable. The
        // ancestor limit of 1 counts a transaction itself, so the pool refuses one that spends
        // unconfirmed change; the pool refusal test is built on that.
        QVERIFY(fixture.Start(110, {"-limitancestorcount=1"}));
        wallet = fixture.Wallet();
        QVERIFY(wallet);
        QCOMPARE(test::WalletFixture::Height(), 110);
    }

    void cleanupTestCase()
    {
        // The model goes first, while the wallet it refers to still exists.
        model.reset();
        fixture.Stop();
    }

    // Pins the interface that string-based connections and queued calls see. The lists are
    // compared whole, so a signal or public slot that is added, renamed or moved in the header has
    // to be changed here as well.
    void metaObjectListsSignalsAndSlotsInOrder()
    {
        const QMetaObject& mo = WalletModel::staticMetaObject;
        QStringList signalList, slotList;
        // Starting at methodOffset leaves out what QObject itself declares, such as destroyed and
        // deleteLater.
        for (int i = mo.methodOffset(); i < mo.methodCount(); i++) {
            const QMetaMethod m = mo.method(i);
            if (m.methodType() == QMetaMethod::Signal) signalList << m.methodSignature();
            // Private and protected slots are left out, so they may change without touching this
            // list.
            if (m.methodType() == QMetaMethod::Slot && m.access() == QMetaMethod::Public) slotList << m.methodSignature();
        }
        QCOMPARE(signalList, QStringList({"balanceChanged(CAmount,CAmount,CAmount,CAmount,CAmount,CAmount)",
                                          "encryptionStatusChanged(int)", "requireUnlock()",
                                          "message(QString,QString,uint)",
                                          "coinsSent(CWallet*,SendCoinsRecipient,QByteArray)",
                                          "showProgress(QString,int)", "notifyWatchonlyChanged(bool)"}));
        QCOMPARE(slotList, QStringList({"updateStatus()", "updateTransaction()",
                                        "updateAddressBook(QString,QString,bool,QString,int)",
                                        "updateWatchOnlyFlag(bool)", "pollBalanceChanged()"}));
    }

    void firstTickAnnouncesTheBalancesOnce()
    {
        const QList<CAmount> expected = PythonBalances();
        // Ten mature coinbases of 50 COIN make 500 COIN and the hundred younger ones 5000 COIN.
        // The literal numbers also catch a script that fails and returns an empty list.
        QCOMPARE(expected, QList<CAmount>({50000000000LL, 0, 500000000000LL, 0, 0, 0}));

        // Built after the python3 figures are taken, and kept for the slots that follow. No
        // options model is passed, which the query test checks later.
        model = std::make_unique<WalletModel>(nullptr, wallet, nullptr);
        QVERIFY(PollTimer());
        QCOMPARE(PollTimer()->interval(), 250);
        // Attached before the event loop runs again, so the first tick cannot slip by unrecorded.
        QSignalSpy spy(model.get(), &WalletModel::balanceChanged);
        QVERIFY(spy.wait(2000));
        QCOMPARE(Args(spy.at(0)), expected);
        // Nothing changed: the next ticks stay silent.
        QTest::qWait(1200);
        // The wait of 1200 ms has room for four intervals of 250 ms, so a poll that announced
        // unchanged balances would have been counted.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(model->getBalance(), expected[0]);
        QCOMPARE(model->getImmatureBalance(), expected[2]);
        QCOMPARE(model->getUnconfirmedBalance(), CAmount(0));
        QVERIFY(!model->haveWatchOnly());
    }

    void noticesBetweenTwoTicksGiveOneRecomputation()
    {
        // Without the timer, only the explicit polls below can emit, and the counts become exact.
        PollTimer()->stop();
        QSignalSpy spy(model.get(), &WalletModel::balanceChanged);
        // The handler runs in whichever thread raises the notice, here the test's and the
        // notifier's, hence the atomic. It is declared before the connection, so the connection is
        // cut before the counter goes.
        std::atomic<int> nNotices{0};
        boost::signals2::scoped_connection counter =
            wallet->NotifyTransactionChanged.connect([&](CWallet*, const uint256&, ChangeType) { nNotices++; });

        // A payment to a foreign key changes the balance and raises notices;
        // a node thread raises the rest up to 20.
        QVERIFY(!SendDirect(test::WalletFixture::ForeignScript(1), 3 * COIN).IsNull());
        // The send itself raised at least one notice and fewer than 20, so the thread still has
        // some to add.
        QVERIFY(nNotices > 0 && nNotices < 20);
        // The signal calls its handlers synchronously, so each call has raised the counter by the
        // time the loop looks again, and it stops at 20 exactly.
        std::thread notifier([&] {
            while (nNotices < 20) wallet->NotifyTransactionChanged(wallet, uint256(), CT_UPDATED);
        });
        notifier.join();
        QCOMPARE(int(nNotices), 20);
        // Delivers whatever the notices queued; even then no balance goes out before a poll.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);

        model->pollBalanceChanged();
        QCOMPARE(spy.count(), 1);
        // The last three are 0 because nothing watch-only has been added yet.
        QCOMPARE(Args(spy.at(0)), QList<CAmount>({wallet->GetBalance(), wallet->GetUnconfirmedBalance(),
                                                  wallet->GetImmatureBalance(), 0, 0, 0}));
        // The bound is 500 - 3 = 497 COIN and the comparison is strict, since the fee has left the
        // wallet as well.
        QVERIFY(spy.at(0).at(0).value<CAmount>() < 50000000000LL - 3 * COIN);
        // The first poll used up all 20 notices, so a second one finds nothing to announce.
        model->pollBalanceChanged();
        QCOMPARE(spy.count(), 1);
        PollTimer()->start();
    }

    void busyChainLockSkipsTicks()
    {
        // Confirms the payment of the previous test, so there is a change for the model to
        // announce once it gets the lock.
        QVERIFY(ConfirmPool());
        // The history takes cs_main for the block's new rows: they go in first.
        QCoreApplication::processEvents();
        QSignalSpy spy(model.get(), &WalletModel::balanceChanged);

        // Another thread holds cs_main until asked to let go, or until a bound
        // that only catches a poll that waits for the lock (which would
        // otherwise never return to the event loop that asks).
        std::mutex m;
        // fHeld and fRelease are read and written under m. fHolding is atomic because the tick
        // handler reads it without taking m.
        std::condition_variable cv;
        bool fHeld = false, fRelease = false;
        std::atomic<bool> fHolding{false};
        // Takes cs_main first and m second. The wait gives up m but keeps cs_main, so the test
        // thread can set fRelease while the chain stays locked.
        std::thread holder([&] {
            LOCK(cs_main);
            std::unique_lock<std::mutex> lock(m);
            fHeld = true;
            fHolding = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return fRelease; });
            // Cleared while cs_main is still held, as the lock goes when the function returns. A
            // tick that reads true therefore ran with the lock taken.
            fHolding = false;
        });
        {
            // Waits until the holder has cs_main; otherwise the first ticks could find the lock
            // free.
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return fHeld; });
        }
        // The new block is pending. Each tick's poll returns to the event loop
        // while the lock is still held: this slot runs after the model's.
        int nTicksWhileHeld = 0;
        // Runs in this thread from the event loop, so the tick counter needs no protection.
        const QMetaObject::Connection counter = connect(PollTimer(), &QTimer::timeout, [&] {
            if (fHolding) nTicksWhileHeld++;
        });
        const int TICKS = 8;
        // Eight ticks of 250 ms take about two seconds. The wait also ends when the holder gives
        // up after its 60 seconds, and its own bound of 90 is the longer one, so a blocked poll
        // ends as a failed check and not as a hang.
        const bool fTicked = test::WaitFor([&] { return nTicksWhileHeld >= TICKS || !fHolding; }, 90000);
        // The handler refers to locals of this function and must not outlive the wait.
        disconnect(counter);
        // Read before the release, so a balance announced by a later tick cannot be mistaken for
        // one announced under the lock.
        const int nDuring = spy.count();
        {
            std::lock_guard<std::mutex> lock(m);
            fRelease = true;
        }
        cv.notify_all();
        holder.join();
        // The checks wait until after the join: QVERIFY returns from the function on failure, and
        // destroying a thread that is still joinable would terminate the program.
        QVERIFY(fTicked);
        QVERIFY2(nTicksWhileHeld >= TICKS, qPrintable(QString("%1 ticks returned while cs_main was held").arg(nTicksWhileHeld)));
        QCOMPARE(nDuring, 0);
        // Free again: the next tick reads the balances.
        QVERIFY(spy.wait(60000));
        QCOMPARE(Args(spy.at(0)).mid(0, 3), QList<CAmount>({wallet->GetBalance(), wallet->GetUnconfirmedBalance(),
                                                            wallet->GetImmatureBalance()}));
    }

    void historyFollowsEachBlock()
    {
        // Stopped so that the poll which announces the block is one made below, at a known moment.
        PollTimer()->stop();
        TransactionTableModel* history = model->getTransactionTableModel();
        QVERIFY(history);
        // A payment to the wallet itself, in the pool: its row comes in
        // through the event queue, and a poll takes in its notices.
        const CTxDestination dest = CTAVRINAddress(fixture.NewAddress().toStdString()).Get();
        // 9 * COIN / 2 is 4.5 COIN, or 450000000 pellards, in whole-number arithmetic.
        const uint256 hash = SendDirect(GetScriptForDestination(dest), 9 * COIN / 2);
        QVERIFY(!hash.IsNull());
        int nRow = -1;
        // Looks the row up by transaction id, since its position depends on the table's order.
        // WaitFor keeps the event loop running, which the new row needs in order to arrive.
        QVERIFY(test::WaitFor([&] {
            for (int i = 0; i < history->rowCount(); i++) {
                if (history->index(i, 0).data(TransactionTableModel::TxHashRole).toString() ==
                    QString::fromStdString(hash.GetHex())) {
                    nRow = i;
                }
            }
            return nRow >= 0;
        }));
        // Uses up the notices of the payment itself, so what is announced after the next block is
        // due to that block.
        model->pollBalanceChanged();
        // A status is read only when the node's locks are free at once.
        QVERIFY(test::WaitFor([&] {
            return history->index(nRow, 0).data(TransactionTableModel::StatusRole).toInt() ==
                   int(TransactionRecordStatus::Unconfirmed);
        }));

        // One block and one poll, with nothing else run in between: the
        // history announces every row's status and address cells, and the
        // payment's status, asked for again, has its confirmation.
        QVERIFY(ConfirmPool());
        // Attached after mining but before any event or poll has run, so it records what the
        // coming poll announces.
        QSignalSpy changed(history, &QAbstractItemModel::dataChanged);
        QString strStatus;
        // Reads the text from inside the signal, as a view would when told that its cells changed.
        // The emptiness test keeps the first text read, so a later announcement cannot hide a
        // stale one.
        const QMetaObject::Connection reader = connect(history, &QAbstractItemModel::dataChanged, [&](const QModelIndex& topLeft) {
            if (topLeft.column() == TransactionTableModel::Status && strStatus.isEmpty())
                strStatus = history->index(nRow, 0).data(Qt::ToolTipRole).toString();
        });
        // A poll that finds a lock busy does nothing; the next one counts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        model->pollBalanceChanged();
        // Stops at the first poll that announces something, which keeps the signals to those of
        // one poll. It sleeps instead of running the event loop, so no queued event can be what
        // refreshes the rows.
        while (changed.isEmpty() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            model->pollBalanceChanged();
        }
        disconnect(reader);
        PollTimer()->start();
        const int nLast = history->rowCount() - 1;
        // One signal spans the whole Status column and one the whole ToAddress column, each from
        // row 0 to the last row, in that order.
        QCOMPARE(changed.count(), 2);
        for (int i = 0; i < 2; i++) {
            const int nColumn = i == 0 ? TransactionTableModel::Status : TransactionTableModel::ToAddress;
            QCOMPARE(changed.at(i).at(0).toModelIndex(), history->index(0, nColumn));
            QCOMPARE(changed.at(i).at(1).toModelIndex(), history->index(nLast, nColumn));
        }
        // The payment is in the newest block, so its depth is 1.
        QVERIFY2(strStatus.startsWith("Confirming (1 of 6 recommended confirmations)"), qPrintable(strStatus));
        QCOMPARE(history->index(nRow, 0).data(TransactionTableModel::StatusRole).toInt(),
                 int(TransactionRecordStatus::Confirming));
    }

    void watchOnlyValuesAppear()
    {
        QSignalSpy watch(model.get(), &WalletModel::notifyWatchonlyChanged);
        QSignalSpy spy(model.get(), &WalletModel::balanceChanged);
        {
            LOCK(wallet->cs_wallet);
            // The script belongs to a foreign key: the wallet can see payments to it but not spend
            // them.
            QVERIFY(wallet->AddWatchOnly(test::WalletFixture::ForeignScript(2)));
        }
        // wait succeeds on a signal that arrives after it has started, so the model has to pass
        // the wallet's notice on through the event loop and not from inside AddWatchOnly.
        QVERIFY(watch.wait(2000));
        QCOMPARE(watch.count(), 1);

        // A rescan's progress arrives as the model's own signal.
        QSignalSpy progress(model.get(), &WalletModel::showProgress);
        // Raised from here in place of a real rescan; the wait below again requires delivery
        // through the event queue.
        wallet->ShowProgress("Rescanning...", 37);
        QVERIFY(progress.wait(2000));
        QCOMPARE(progress.at(0).at(0).toString(), QString("Rescanning..."));
        QCOMPARE(progress.at(0).at(1).toInt(), 37);
        QCOMPARE(watch.at(0).at(0).toBool(), true);
        QVERIFY(model->haveWatchOnly());

        // The coinbase of this block goes to the watched script, so 50 COIN appear as immature and
        // watch-only.
        QVERIFY(fixture.Mine({}, test::WalletFixture::ForeignScript(2)));
        // Asks for a recorded signal instead of waiting for a new one: a balance announced before
        // this line would otherwise be missed.
        QVERIFY(test::WaitFor([&] { return !spy.isEmpty(); }, 3000));
        // More than one announcement may have come in; the last has the final figures.
        const QList<CAmount> values = Args(spy.last());
        QCOMPARE(values.mid(3), QList<CAmount>({0, 0, 50 * COIN}));
        QCOMPARE(model->getWatchImmatureBalance(), 50 * COIN);
    }

    void storedPaymentRequests()
    {
        const QString address = fixture.NewAddress();
        const std::string strAddress = address.toStdString();
        // The length is given because the text starts with a zero byte, at which a plain C string
        // would end: 2 bytes, 13 letters and a space among them, and the final byte make 16.
        const std::string request7("\x00\x01request seven\xff", 16);
        QVERIFY(model->saveReceiveRequest(strAddress, 7, request7));
        QVERIFY(model->saveReceiveRequest(strAddress, -3, "minus three"));
        QVERIFY(model->saveReceiveRequest(strAddress, 12, "twelve"));
        // An empty value erases; an absent key or an invalid address gives false.
        QVERIFY(model->saveReceiveRequest(strAddress, 12, ""));
        QVERIFY(!model->saveReceiveRequest(strAddress, 13, ""));
        QVERIFY(!model->saveReceiveRequest("not an address", 1, "x"));
        QVERIFY(!model->saveReceiveRequest("not an address", 1, ""));

        // The file, read through a backup by db5.3_dump and python3.
        const QString backup = test::Home() + "/requests-backup.dat";
        QVERIFY(model->backupWallet(backup));
        // The dump gives a key line and a value line in hex by turns. A key is a row of strings
        // with a length byte before each, so "rr7" appears as 03 72 72 37; record type, address
        // and request key are its three parts. One length byte is enough because the test strings
        // are short, and the assertion on the value would catch a longer one.
        const QString code =
            "import subprocess, sys\n"
            "out = subprocess.run(['db5.3_dump', '-s', 'main', sys.argv[1]], capture_output=True, text=True).stdout\n"
            "lines = out.split('\\n'); lines = lines[lines.index('HEADER=END') + 1:]\n"
            "lines = [l.strip() for l in lines[:lines.index('DATA=END')]]\n"
            "def strings(b):\n"
            "    r = []\n"
            "    while b:\n"
            "        n = b[0]; r.append(b[1:1 + n]); b = b[1 + n:]\n"
            "    return r\n"
            "for i in range(0, len(lines), 2):\n"
            "    k = strings(bytes.fromhex(lines[i]))\n"
            "    if k[0] != b'destdata': continue\n"
            "    v = bytes.fromhex(lines[i + 1])\n"
            "    assert v[0] == len(v) - 1\n"
            "    print(k[1].decode(), k[2].decode(), v[1:].hex())\n";
        // Started directly because the script takes the backup's path as an argument, while
        // RunPython passes its data on standard input.
        QProcess python;
        python.start(TAVRIN_PYTHON, {"-c", code, backup});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        const QByteArray records = python.readAllStandardOutput();
        // In the file's key order: the shorter key first.
        QCOMPARE(records, address.toUtf8() + " rr7 " + Hex(request7) + "\n" + address.toUtf8() + " rr-3 " +
                              Hex("minus three") + "\n");

        // Reading back: "rr10" before "rr2" within the address; "rr" and "xr1" skipped.
        {
            LOCK(wallet->cs_wallet);
            const CTxDestination dest = CTAVRINAddress(strAddress).Get();
            QVERIFY(wallet->AddDestData(dest, "rr10", "ten"));
            QVERIFY(wallet->AddDestData(dest, "rr2", "two"));
            QVERIFY(wallet->AddDestData(dest, "rr", "bare"));
            QVERIFY(wallet->AddDestData(dest, "xr1", "other"));
        }
        std::vector<std::string> loaded;
        model->loadReceiveRequests(loaded);
        // In memory the keys sort as text, with no length byte: "rr-3", "rr10", "rr2", "rr7", as
        // '-' comes before the digits and '1' before '2'. The file's order above is thus the
        // reverse for the two requests saved first.
        QCOMPARE(loaded, std::vector<std::string>({"minus three", "ten", "two", request7}));
    }

    void prepareStatuses()
    {
        // The cases at the edge of the balance are built from this value, so the wallet must not
        // change while they run; preparing commits nothing.
        const CAmount nBalance = model->getBalance();
        const QString a1 = test::WalletFixture::ForeignAddress(11), a2 = test::WalletFixture::ForeignAddress(12);
        const CScript s1 = test::WalletFixture::ForeignScript(11);

        // Nothing to send: nothing created, no fee.
        auto empty = Prepare({}, WalletModel::SendOk);
        QVERIFY(empty);
        QCOMPARE(empty->getTransactionFee(), CAmount(0));
        QVERIFY(empty->getTransaction()->tx->vout.empty());
        QVERIFY(!empty->getPossibleKeyChange());
        // An empty transaction is 4 bytes of version, 1 for the input count, 1 for the output
        // count and 4 of lock time.
        QCOMPARE(empty->getTransactionSize(), 10u);

        struct Case {
            const char* name;
            QList<SendCoinsRecipient> recipients;
            WalletModel::SendStatus status;
        };
        // One more than a signed 64-bit amount can hold, so it turns negative if it is converted
        // before it is checked.
        const uint64_t nHuge = uint64_t(1) << 63;
        // The 2^64-1 output beside a valid one shows why each output is checked and not just the
        // sum: read as -1, it would add up with 200000000 to a plausible 199999999. Two outputs of
        // 2^62 sum to 2^63, one past the signed maximum. The recipients of nBalance - COIN and
        // COIN + 1 exceed the balance by one pellard, while a total equal to it fails later, on
        // the fee. The mixed cases fix the order of checks: address before amount, recipients from
        // first to last.
        const Case cases[] = {
            {"one address twice", {Rcp(a1, COIN), Rcp(a2, COIN), Rcp(a1, 2 * COIN)}, WalletModel::AddressDuplicate},
            {"invalid address and amount 0", {Rcp("mmmm", 0)}, WalletModel::AddressInvalid},
            {"first failure decides", {Rcp(a1, 0), Rcp("mmmm", COIN)}, WalletModel::AmountInvalid},
            {"amount 0", {Rcp(a1, 0)}, WalletModel::AmountInvalid},
            {"negative amount", {Rcp(a1, -1)}, WalletModel::AmountInvalid},
            {"request of zero outputs", {RequestRcp(test::MakePaymentRequest({{s1, 0}, {s1, 0}}))}, WalletModel::AmountInvalid},
            {"request without outputs", {RequestRcp(test::MakePaymentRequest({}))}, WalletModel::AmountInvalid},
            {"request output of 2^63", {RequestRcp(test::MakePaymentRequest({{s1, nHuge}}))}, WalletModel::AmountInvalid},
            {"request output of 2^64-1", {RequestRcp(test::MakePaymentRequest({{s1, ~uint64_t(0)}}))}, WalletModel::AmountInvalid},
            {"request output of 2^64-1 beside a valid one",
             {RequestRcp(test::MakePaymentRequest({{s1, ~uint64_t(0)}, {s1, uint64_t(2 * COIN)}}))},
             WalletModel::AmountInvalid},
            {"request outputs overflowing the sum",
             {RequestRcp(test::MakePaymentRequest({{s1, nHuge / 2}, {s1, nHuge / 2}}))}, WalletModel::AmountInvalid},
            {"request outputs summing past the money range",
             {RequestRcp(test::MakePaymentRequest({{s1, uint64_t(MONEY_LIMIT)}, {s1, uint64_t(MONEY_LIMIT)}}))},
             WalletModel::AmountInvalid},
            {"request outputs do not count as duplicates",
             {RequestRcp(test::MakePaymentRequest({{s1, uint64_t(COIN)}})), Rcp(a1, COIN)}, WalletModel::SendOk},
            {"total above the balance", {Rcp(a1, nBalance - COIN), Rcp(a2, COIN + 1)}, WalletModel::AmountOverBalance},
            {"total equal to the balance", {Rcp(a1, nBalance)}, WalletModel::AmountWithFeeOverBalance},
            {"amount of 2^63-1", {Rcp(a1, std::numeric_limits<CAmount>::max())}, WalletModel::AmountOverBalance},
            {"amounts of 2^63-1 beside one", {Rcp(a2, COIN), Rcp(a1, std::numeric_limits<CAmount>::max())},
             WalletModel::AmountOverBalance},
            {"37 amounts of the money range summing past 2^63", Spread(37, MONEY_LIMIT), WalletModel::AmountOverBalance},
        };
        QSignalSpy messages(model.get(), &WalletModel::message);
        // The name is printed on failure, as the line number is the same for each case.
        for (const Case& c : cases) QVERIFY2(Prepare(c.recipients, c.status), c.name);
        // These statuses are left to the caller to explain; the model shows a message of its own
        // for a failed creation, as checked further down.
        QCOMPARE(messages.count(), 0);

        // With the fee taken from the amount, the whole balance goes out.
        SendCoinsRecipient all = Rcp(a1, nBalance);
        all.fSubtractFeeFromAmount = true;
        auto whole = Prepare({all}, WalletModel::SendOk);
        QVERIFY(whole);
        QVERIFY(whole->getTransactionFee() > 0);
        // Preparation writes the reduced amount back to the recipient, so the total shown is what
        // arrives and not what was typed.
        QCOMPARE(whole->getTotalTransactionAmount(), nBalance - whole->getTransactionFee());
        // Everything is spent, so there is no change output.
        QCOMPARE(whole->getTransaction()->tx->vout.size(), size_t(1));

        // The fee cap: a fee equal to it passes, one pellard more does not.
        CCoinControl control;
        // Sets a floor under the total fee, which lets the test hit the cap exactly without
        // knowing the transaction's size or rate.
        control.nMinTotalFee = maxTxFee;
        auto atCap = Prepare({Rcp(a1, COIN)}, WalletModel::SendOk, &control);
        QVERIFY(atCap);
        QCOMPARE(atCap->getTransactionFee(), maxTxFee);
        control.nMinTotalFee = maxTxFee + 1;
        auto overCap = Prepare({Rcp(a1, COIN)}, WalletModel::FeeTooHigh, &control);
        QVERIFY(overCap);
        // The fee is kept on the refused transaction, so a caller can tell the user what it would
        // have been.
        QCOMPARE(overCap->getTransactionFee(), maxTxFee + 1);

        // A creation failure shows the wallet's own text once, as an error.
        std::string strReason;
        {
            CWalletTx wtx;
            CReserveKey key(wallet);
            CAmount nFee = 0;
            int nPos = -1;
            // Asks the wallet directly for the reason it gives for a one-pellard output, so the
            // expected text follows the wallet's wording and is not spelled out here.
            QVERIFY(!wallet->CreateTransaction({CRecipient{s1, 1, false}}, wtx, key, nFee, nPos, strReason));
        }
        QVERIFY(Prepare({Rcp(a1, 1)}, WalletModel::CreateFailed));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QString("Send Coins"));
        QCOMPARE(messages.at(0).at(1).toString(), QString::fromStdString(strReason));
        QCOMPARE(messages.at(0).at(2).toUInt(), 0x10000402u);
    }

    void creationFailureIsShownWithTheLocksFree()
    {
        const CScript script = test::WalletFixture::ForeignScript(71);
        std::string strReason;
        {
            CWalletTx wtx;
            CReserveKey key(wallet);
            CAmount nFee = 0;
            int nPos = -1;
            QVERIFY(!wallet->CreateTransaction({CRecipient{script, 1, false}}, wtx, key, nFee, nPos, strReason));
        }
        QSignalSpy messages(model.get(), &WalletModel::message);
        // The error may open a modal box: it comes with both locks free, as
        // another thread finds them.
        std::atomic<bool> fLocksFree{false};
        // The probe needs a thread of its own: the locks are recursive, so a try from this thread
        // would succeed even while the model holds them. Trying instead of waiting matters too, as
        // the join would hang forever on a lock held by the caller.
        const QMetaObject::Connection probe = connect(model.get(), &WalletModel::message, this, [&] {
            std::thread([&] {
                TRY_LOCK(cs_main, lockMain);
                TRY_LOCK(wallet->cs_wallet, lockWallet);
                fLocksFree = lockMain && lockWallet;
            }).join();
        });
        // Kept as a bool so that the probe is disconnected before a check can return; the handler
        // refers to locals of this function.
        const bool fPrepared = Prepare({Rcp(test::WalletFixture::ForeignAddress(71), 1)}, WalletModel::CreateFailed) != nullptr;
        disconnect(probe);
        QVERIFY(fPrepared);
        QCOMPARE(messages.count(), 1);
        QVERIFY(fLocksFree);
        QCOMPARE(messages.at(0).at(0).toString(), QString("Send Coins"));
        QCOMPARE(messages.at(0).at(1).toString(), QString::fromStdString(strReason));
        QCOMPARE(messages.at(0).at(2).toUInt(), 0x10000402u);
    }

    void subtractFeeWithChangeFirst()
    {
        const CScript script = test::WalletFixture::ForeignScript(21);
        SendCoinsRecipient rcp = Rcp(test::WalletFixture::ForeignAddress(21), 10 * COIN);
        rcp.fSubtractFeeFromAmount = true;
        std::unique_ptr<WalletModelTransaction> tx;
        // The wallet places the change at random; try until it comes first.
        for (int i = 0; i < 64; i++) {
            tx = Prepare({rcp}, WalletModel::SendOk);
            QVERIFY(tx);
            const CTransaction& created = *tx->getTransaction()->tx;
            QCOMPARE(created.vout.size(), size_t(2));
            if (created.vout[0].scriptPubKey != script) break;
        }
        const CTransaction& created = *tx->getTransaction()->tx;
        // Fails if no try put the change first, and makes sure that output 1 is the payment for
        // the checks below.
        QVERIFY(created.vout[1].scriptPubKey == script);
        const CAmount nFee = tx->getTransactionFee();
        // With the change at index 0, a model that took the recipient's amount from the output of
        // the same index would report the change here.
        QCOMPARE(tx->getRecipients()[0].amount, created.vout[1].nValue);
        QCOMPARE(tx->getRecipients()[0].amount, 10 * COIN - nFee);
        QCOMPARE(tx->getTotalTransactionAmount(), 10 * COIN - nFee);
        QVERIFY(tx->getTransactionSize() > 0);

        QByteArray input;
        {
            // A transaction names the outputs it spends but not their values; those come from the
            // earlier transactions, held by the wallet.
            LOCK(wallet->cs_wallet);
            QByteArray values;
            for (const CTxIn& in : created.vin)
                values += QByteArray::number(qlonglong(wallet->mapWallet.at(in.prevout.hash).tx->vout[in.prevout.n].nValue)) + " ";
            input = values.trimmed() + "\n";
        }
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        ss << created;
        input += QByteArray(reinterpret_cast<const char*>(ss.data()), int(ss.size())).toHex() + "\n";
        input += QByteArray::number(qlonglong(tx->getRecipients()[0].amount)) + " " +
                 QByteArray::number(qlonglong(nFee)) + "\n";
        // Reads the raw bytes independently of the node and checks that inputs = amount + fee +
        // change. With a single 50 COIN input, for example, the payment is 10 COIN less the fee
        // and the change exactly 40 COIN: the recipient bears the whole fee. The parser expects
        // the input count right after the version, as in the form without witness data.
        const QString code = "import struct, sys\n"
                             "ins, raw, rest = sys.stdin.read().split('\\n')[:3]\n"
                             "b = bytes.fromhex(raw); amount, fee = map(int, rest.split())\n"
                             "p = 4\n"
                             "def size():\n"
                             "    global p\n"
                             "    c = b[p]; p += 1\n"
                             "    assert c < 253\n"
                             "    return c\n"
                             "for _ in range(size()):\n"
                             "    p += 36; n = size(); p += n + 4\n"
                             "values = []\n"
                             "for _ in range(size()):\n"
                             "    values.append(struct.unpack('<q', b[p:p + 8])[0]); p += 8; n = size(); p += n\n"
                             "change = values[0]\n"
                             "print(sum(map(int, ins.split())) == amount + fee + change and values[1] == amount)\n";
        QByteArray out;
        QVERIFY(test::RunPython(code, input, &out));
        QCOMPARE(out, QByteArray("True\n"));
    }

    void sendCoinsCommitsFilesAndAnnounces()
    {
        // Mines whatever is in the pool, so the payment can draw on confirmed coins; the pool
        // would refuse one that spends unconfirmed change.
        QVERIFY(ConfirmPool());
        const QString aNew = test::WalletFixture::ForeignAddress(31), aRelabel = test::WalletFixture::ForeignAddress(32),
                      aSame = test::WalletFixture::ForeignAddress(33);
        const CTxDestination dRelabel = CTAVRINAddress(aRelabel.toStdString()).Get();
        const CTxDestination dSame = CTAVRINAddress(aSame.toStdString()).Get();
        // Two entries that exist beforehand: one whose label will change and whose purpose differs
        // from that of a send, and one that already matches.
        QVERIFY(wallet->SetAddressBook(dRelabel, "old", "receive"));
        QVERIFY(wallet->SetAddressBook(dSame, "same", "send"));

        const QString message = QString::fromUtf8("thanks \xc3\xa9");
        const PaymentRequestPlus request = test::MakePaymentRequest({{test::WalletFixture::ForeignScript(34), uint64_t(2 * COIN)}});
        std::string requestBytes;
        QVERIFY(request.SerializeToString(&requestBytes));
        // One recipient for each path: an unknown address with a message, a payment request, a
        // known address with a new label and a known one with the same label.
        const QList<SendCoinsRecipient> recipients = {Rcp(aNew, COIN, "new one", message), RequestRcp(request),
                                                      Rcp(aRelabel, COIN, "relabelled"), Rcp(aSame, COIN, "same")};
        auto tx = Prepare(recipients, WalletModel::SendOk);
        QVERIFY(tx);

        std::vector<std::string> vChanged;
        boost::signals2::scoped_connection book = wallet->NotifyAddressBookChanged.connect(
            [&](CWallet*, const CTxDestination& dest, const std::string&, bool, const std::string&, ChangeType) {
                // Records who was announced, which shows a needless write that the final contents
                // of the book would not reveal.
                vChanged.push_back(CTAVRINAddress(dest).ToString());
            });
        // With the timer off, the single balanceChanged below can only come from sendCoins itself.
        PollTimer()->stop();
        QSignalSpy sent(model.get(), &WalletModel::coinsSent);
        QSignalSpy balance(model.get(), &WalletModel::balanceChanged);
        QSignalSpy messages(model.get(), &WalletModel::message);
        const WalletModel::SendCoinsReturn ret = model->sendCoins(*tx);
        QCOMPARE(int(ret.status), int(WalletModel::SendOk));
        QCOMPARE(ret.reasonCommitFailed, QString());
        // The new balance without waiting for a tick.
        QCOMPARE(balance.count(), 1);
        QCOMPARE(balance.at(0).at(0).value<CAmount>(), wallet->GetBalance());
        QCOMPARE(messages.count(), 0);
        PollTimer()->start();

        // One signal for each recipient, the payment request included, in the order of the list.
        QCOMPARE(sent.count(), 4);
        const uint256 hash = tx->getTransaction()->tx->GetHash();
        const QByteArray bytes = sent.at(0).at(2).toByteArray();
        for (int i = 0; i < 4; i++) {
            QCOMPARE(sent.at(i).at(0).value<CWallet*>(), wallet);
            const SendCoinsRecipient r = sent.at(i).at(1).value<SendCoinsRecipient>();
            QCOMPARE(r.address, recipients[i].address);
            QCOMPARE(r.paymentRequest.IsInitialized(), recipients[i].paymentRequest.IsInitialized());
            // All four belong to one transaction and carry the same serialized bytes.
            QCOMPARE(sent.at(i).at(2).toByteArray(), bytes);
        }
        QByteArray out;
        // The decoder recomputes the id as the double SHA-256 of the bytes, printed in reverse,
        // and asserts that none are left over, so the signal has to carry one whole transaction in
        // the form without witness data.
        QVERIFY(test::RunPython(TX_DECODER, bytes, &out));
        QString outputs;
        for (const CTxOut& o : tx->getTransaction()->tx->vout)
            outputs += QString("%1:%2 ").arg(o.nValue).arg(QString::fromStdString(HexStr(o.scriptPubKey)));
        QCOMPARE(QString::fromUtf8(out), QString::fromStdString(hash.GetHex()) + "\n" + outputs.trimmed() + "\n");

        {
            LOCK(wallet->cs_wallet);
            QVERIFY(wallet->mapWallet.count(hash));
            const CWalletTx& wtx = wallet->mapWallet.at(hash);
            // The order form follows the recipients: the message of the first, then the serialized
            // request of the second. The two without message or request add nothing.
            QVERIFY(wtx.vOrderForm == (std::vector<std::pair<std::string, std::string>>{
                                          {"Message", message.toStdString()}, {"PaymentRequest", requestBytes}}));
            QCOMPARE(QString::fromStdString(wallet->mapAddressBook.at(CTAVRINAddress(aNew.toStdString()).Get()).name),
                     QString("new one"));
            QCOMPARE(QString::fromStdString(wallet->mapAddressBook.at(CTAVRINAddress(aNew.toStdString()).Get()).purpose),
                     QString("send"));
            QCOMPARE(QString::fromStdString(wallet->mapAddressBook.at(dRelabel).name), QString("relabelled"));
            // A new label leaves the purpose alone; an address of the wallet's "receive" list
            // stays there after being paid.
            QCOMPARE(QString::fromStdString(wallet->mapAddressBook.at(dRelabel).purpose), QString("receive"));
            QCOMPARE(QString::fromStdString(wallet->mapAddressBook.at(dSame).name), QString("same"));
        }
        // The label was the same already, so the entry is not written again and nobody is told.
        QVERIFY(std::find(vChanged.begin(), vChanged.end(), aSame.toStdString()) == vChanged.end());
        QVERIFY(std::find(vChanged.begin(), vChanged.end(), aNew.toStdString()) != vChanged.end());
        QVERIFY(std::find(vChanged.begin(), vChanged.end(), aRelabel.toStdString()) != vChanged.end());
        {
            LOCK(mempool.cs);
            QVERIFY(mempool.exists(hash));
        }
    }

    void expiredRequestCommitsNothing()
    {
        // The previous test left its payment, and any change from it, unconfirmed in the pool.
        QVERIFY(ConfirmPool());
        const PaymentRequestPlus request =
            test::MakePaymentRequest({{test::WalletFixture::ForeignScript(41), uint64_t(COIN)}}, GetTime() + 2);
        auto tx = Prepare({RequestRcp(request)}, WalletModel::SendOk);
        QVERIFY(tx);
        // Preparation happens while the request is valid, and the expiry is met at sending. Time
        // counts in whole seconds: from any point within second t, 3.1 seconds later the clock
        // shows at least t + 3, past the expiry at t + 2.
        QTest::qWait(3100);
        size_t nBefore;
        {
            LOCK(wallet->cs_wallet);
            // Compared again after the attempt, so a transaction stored under another id would be
            // noticed too.
            nBefore = wallet->mapWallet.size();
        }
        QSignalSpy sent(model.get(), &WalletModel::coinsSent);
        QCOMPARE(int(model->sendCoins(*tx).status), int(WalletModel::RequestExpired));
        QCOMPARE(sent.count(), 0);
        LOCK(wallet->cs_wallet);
        QCOMPARE(wallet->mapWallet.size(), nBefore);
        QVERIFY(!wallet->mapWallet.count(tx->getTransaction()->tx->GetHash()));
    }

    void failedWriteIsCommitFailed()
    {
        auto tx = Prepare({Rcp(test::WalletFixture::ForeignAddress(51), COIN)}, WalletModel::SendOk);
        QVERIFY(tx);
        // Keys start with the length and name of the record type, so byte 2 followed by "tx" picks
        // out the transaction records; writes of other records still go through.
        g_dbWriteFailureHook = [](const char* op, const CDataStream& ssKey) {
            return std::string(op) == "write" && ssKey.size() >= 3 && std::string(ssKey.begin(), ssKey.begin() + 3) == "\x02tx";
        };
        QSignalSpy sent(model.get(), &WalletModel::coinsSent);
        const WalletModel::SendCoinsReturn ret = model->sendCoins(*tx);
        // Cleared before the first check, as a failing check returns at once and would leave the
        // hook on for the later tests.
        g_dbWriteFailureHook = nullptr;
        QCOMPARE(int(ret.status), int(WalletModel::CommitFailed));
        QCOMPARE(ret.reasonCommitFailed, QString("wallet-write-failed"));
        QCOMPARE(sent.count(), 0);
        LOCK(wallet->cs_wallet);
        // A transaction that could not be written must not stay in memory either, or the wallet
        // would show a payment that is gone after a restart.
        QVERIFY(!wallet->mapWallet.count(tx->getTransaction()->tx->GetHash()));
    }

    void poolRefusalIsStoredWithAWarning()
    {
        QVERIFY(ConfirmPool());
        // One send leaves unconfirmed change; with every confirmed coin locked
        // the next one spends it, which one ancestor allowed makes the pool refuse.
        const uint256 hashInPool = SendDirect(test::WalletFixture::ForeignScript(61), COIN);
        QVERIFY(!hashInPool.IsNull());
        std::vector<COutput> vCoins;
        // The false lets unconfirmed coins into the list as well, hence the depth test in the
        // loop.
        wallet->AvailableCoins(vCoins, false);
        for (const COutput& out : vCoins) {
            if (out.nConfirmDepth > 0) {
                COutPoint outpoint(out.pwtx->GetHash(), out.nOutIndex);
                // The locks stay on after this test; the next one needs them as its starting
                // point.
                model->lockCoin(outpoint);
            }
        }
        auto tx = Prepare({Rcp(test::WalletFixture::ForeignAddress(62), COIN)}, WalletModel::SendOk);
        QVERIFY(tx);
        QSignalSpy messages(model.get(), &WalletModel::message);
        QSignalSpy sent(model.get(), &WalletModel::coinsSent);
        // The warning may open a modal box: it comes with both locks free,
        // as another thread finds them.
        std::atomic<bool> fLocksFree{false};
        // The same probe as for a failed creation: a separate thread, because the locks are
        // recursive and this thread could take again what it already holds.
        const QMetaObject::Connection probe = connect(model.get(), &WalletModel::message, this, [&] {
            std::thread([&] {
                TRY_LOCK(cs_main, lockMain);
                TRY_LOCK(wallet->cs_wallet, lockWallet);
                fLocksFree = lockMain && lockWallet;
            }).join();
        });
        const WalletModel::SendCoinsReturn ret = model->sendCoins(*tx);
        disconnect(probe);
        // A refusal by the pool is no failed send: the transaction is in the wallet, so the status
        // is SendOk and coinsSent still goes out, with the warning beside it.
        QCOMPARE(int(ret.status), int(WalletModel::SendOk));
        QCOMPARE(sent.count(), 1);
        QCOMPARE(messages.count(), 1);
        QVERIFY(fLocksFree);
        QCOMPARE(messages.at(0).at(0).toString(), QString("Send Coins"));
        QVERIFY2(messages.at(0).at(1).toString().startsWith(
                     "The transaction was stored in the wallet but the memory pool refused it: "),
                 qPrintable(messages.at(0).at(1).toString()));
        // The fixed text has 73 characters, so at least 3 more of the pool's own reason have to
        // follow.
        QVERIFY(messages.at(0).at(1).toString().size() > 75);
        QCOMPARE(messages.at(0).at(2).toUInt(), 0x10000401u);
        const uint256 hash = tx->getTransaction()->tx->GetHash();
        {
            LOCK(wallet->cs_wallet);
            QVERIFY(wallet->mapWallet.count(hash));
        }
        {
            LOCK(mempool.cs);
            QVERIFY(!mempool.exists(hash));
        }
        // Kept outside the pool, it may be abandoned; the one in the pool may not.
        QVERIFY(!model->transactionCanBeAbandoned(hashInPool));
        QVERIFY(model->transactionCanBeAbandoned(hash));
        QVERIFY(model->abandonTransaction(hash));
        // Abandoning works once; an abandoned transaction is no longer offered for it.
        QVERIFY(!model->transactionCanBeAbandoned(hash));
    }

    void coinLocksAndQueries()
    {
        std::vector<COutPoint> vLocked;
        model->listLockedCoins(vLocked);
        // Relies on the coins locked in the pool refusal test; run alone, this slot fails here.
        QVERIFY(!vLocked.empty());
        for (COutPoint& outpoint : vLocked) {
            QVERIFY(model->isLockedCoin(outpoint.hash, outpoint.n));
            model->unlockCoin(outpoint);
            QVERIFY(!model->isLockedCoin(outpoint.hash, outpoint.n));
        }
        std::vector<COutPoint> vNone;
        model->listLockedCoins(vNone);
        QVERIFY(vNone.empty());

        // getOutputs keeps the order and drops ids the wallet does not hold.
        std::vector<COutPoint> vAsked{vLocked.back(), COutPoint(uint256S("01"), 0), vLocked.front()};
        std::vector<COutput> vOutputs;
        model->getOutputs(vAsked, vOutputs);
        QCOMPARE(vOutputs.size(), size_t(2));
        QVERIFY(vOutputs[0].pwtx->GetHash() == vLocked.back().hash);
        QVERIFY(vOutputs[1].pwtx->GetHash() == vLocked.front().hash);

        QVERIFY(!model->transactionCanBeAbandoned(uint256S("01")));
        // The locked coins were chosen for having a depth above 0, and a confirmed transaction
        // cannot be abandoned.
        QVERIFY(!model->transactionCanBeAbandoned(vLocked.front().hash));

        std::map<QString, std::vector<COutput>> mapCoins;
        model->listCoins(mapCoins);
        QVERIFY(!mapCoins.empty());
        // The coins are grouped by address, so each key has to pass the model's own validation.
        for (const auto& entry : mapCoins) QVERIFY(model->validateAddress(entry.first));

        QVERIFY(WalletModel::isWalletEnabled());
        QVERIFY(model->hdEnabled());
        QCOMPARE(model->getDefaultConfirmTarget(), 6);
        QVERIFY(model->validateAddress(fixture.NewAddress()));
        // In base58 a leading "1" stands for one more zero byte, so the decoded data no longer has
        // the form of an address.
        QVERIFY(!model->validateAddress("1" + fixture.NewAddress()));
        QCOMPARE(model->getOptionsModel(), static_cast<OptionsModel*>(nullptr));

        // The accented letter checks that the path survives the conversion from QString to a file
        // name.
        const QString backup = test::Home() + QString::fromUtf8("/w\xc3\xa9.dat");
        QVERIFY(model->backupWallet(backup));
        QVERIFY(QFileInfo(backup).isFile());
        // The target is the wallet's own file, and a backup onto itself has to be refused.
        QVERIFY(!model->backupWallet(fixture.Node().NetDataDir() + "/wallet.dat"));
    }

    void encryptionAndUnlocking()
    {
        enum Handler { NONE, UNLOCK, CANCEL };
        Handler handler = NONE;
        int nRequests = 0;
        // The handler is called from inside requestUnlock, which looks at the wallet's state again
        // once it returns. It plays the passphrase dialog: UNLOCK enters the right one, while
        // CANCEL just counts the request and leaves the wallet locked.
        connect(model.get(), &WalletModel::requireUnlock, [&] {
            nRequests++;
            if (handler == UNLOCK) QVERIFY(model->setWalletLocked(false, "pw"));
        });
        QSignalSpy status(model.get(), &WalletModel::encryptionStatusChanged);

        // Unencrypted: a valid context that relocks nothing.
        {
            const WalletModel::UnlockContext ctx = model->requestUnlock();
            QVERIFY(ctx.isValid());
        }
        QCOMPARE(nRequests, 0);
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Unencrypted);
        model->updateStatus();
        // updateStatus announces a change, not the state as such; nothing has changed since the
        // model was built.
        QCOMPARE(status.count(), 0);

        // Decryption is not offered.
        QVERIFY(!model->setWalletEncrypted(false, "pw"));
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Unencrypted);

        QVERIFY(model->setWalletEncrypted(true, "pw"));
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);
        // The model reads Locked at once, but the signal comes later, through the event loop.
        QVERIFY(status.wait(3000));
        QCOMPARE(status.last().at(0).toInt(), int(WalletModel::Locked));
        QVERIFY(!model->setWalletEncrypted(false, "pw"));
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);

        // A handler that unlocks: valid, locked again at the end; of a copy
        // only the last holder relocks.
        handler = UNLOCK;
        {
            // Held by pointer so that the test decides which of the two contexts ends first.
            std::unique_ptr<WalletModel::UnlockContext> first =
                std::make_unique<WalletModel::UnlockContext>(model->requestUnlock());
            QCOMPARE(nRequests, 1);
            QVERIFY(first->isValid());
            QCOMPARE(model->getEncryptionStatus(), WalletModel::Unlocked);
            std::unique_ptr<WalletModel::UnlockContext> copy = std::make_unique<WalletModel::UnlockContext>(*first);
            QVERIFY(copy->isValid());
            // The original ends while the copy is in use. If it relocked here, whoever holds the
            // copy would find the wallet locked in the middle of its work.
            first.reset();
            QCOMPARE(model->getEncryptionStatus(), WalletModel::Unlocked);
            copy.reset();
            QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);
        }

        // Already unlocked: no request, nothing relocked at the end.
        QVERIFY(model->setWalletLocked(false, "pw"));
        {
            const WalletModel::UnlockContext ctx = model->requestUnlock();
            QVERIFY(ctx.isValid());
        }
        // Still the one request from the block above; the user is not asked while the wallet is
        // open.
        QCOMPARE(nRequests, 1);
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Unlocked);
        // The context left the wallet open, so it is locked by hand for the next case.
        QVERIFY(model->setWalletLocked(true));

        // A handler that cancels: invalid, nothing happens at the end.
        handler = CANCEL;
        int nStatusNotices = 0;
        // Counts the wallet's own notices, which shows a needless lock call that the state alone
        // would not: the wallet is Locked either way.
        boost::signals2::scoped_connection counter =
            wallet->NotifyStatusChanged.connect([&](CCryptoKeyStore*) { nStatusNotices++; });
        {
            const WalletModel::UnlockContext ctx = model->requestUnlock();
            QCOMPARE(nRequests, 2);
            QVERIFY(!ctx.isValid());
        }
        QCOMPARE(nStatusNotices, 0);
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);

        // A wrong passphrase does not unlock.
        QVERIFY(!model->setWalletLocked(false, "wrong"));
        // Changing the passphrase leaves the wallet locked, also from unlocked.
        QVERIFY(model->setWalletLocked(false, "pw"));
        // The change is made from the unlocked state, so Locked on the next line is an effect of
        // the change itself.
        QCOMPARE(model->changeWalletPassphrase("pw", "pw2"), WalletModel::PassphraseChanged);
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);
        // "pw" has just been replaced, so it fails as the old passphrase; "pw2" then opens the
        // wallet, which shows that the failed attempt altered nothing.
        QCOMPARE(model->changeWalletPassphrase("pw", "pw3"), WalletModel::PassphraseIncorrect);
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);
        QVERIFY(model->setWalletLocked(false, "pw2"));
        QVERIFY(model->setWalletLocked(true));

        // Every key-store notice of an encrypted wallet announces its state.
        status.clear();
        // With the earlier records cleared, this needs a signal delivered from now on: the
        // unlocking and locking above reached the model as queued notices. The last one has to
        // show the state the wallet ended in.
        QVERIFY(status.wait(3000));
        QCOMPARE(status.last().at(0).toInt(), int(WalletModel::Locked));
    }
};

} // namespace

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included at the end,
// after the full definition.
TAVRIN_QTEST_MAIN(WalletModelTests)
#include "walletmodel_tests.moc"
