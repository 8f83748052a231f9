// The history's rows and descriptions on a wallet in memory: how each kind of
// wallet transaction breaks down into rows, the row statuses with their sort
// keys, the status line and the HTML description (read back by python3's
// html.parser), with the merchant of a request signed by the test authority.
#include "payment_fixture.h"
#include "qttest.h"
#include "txwallet.h"

#include "base/logging.h"
#include "qt/TAVRINunits.h"
#include "qt/paymentserver.h"
#include "qt/transactiondesc.h"
#include "qt/transactionrecord.h"
#include "script/base58.h"

#include <QRegularExpression>

#include <memory>

namespace {

// The mocked time for the whole class. Tests that move the clock set it back to this value, since
// later ages and statuses are measured from it.
const int64_t NOW = 1700000000;
const CAmount COIN = 100000000;

// Gives the expected address text straight from an output script, without going through the record
// under test.
std::string AddressOf(const CScript& script)
{
    CTxDestination dest;
    ExtractDestination(script, dest);
    return CTAVRINAddress(dest).ToString();
}

/** The start tags python3's html.parser finds, one per line, then "DATA:" and
 *  the text with the entities resolved. */
QByteArray ParseHtml(const QString& html)
{
    // The tags are sorted and freed of duplicates, so the result tells which tags occur, not how
    // often. Self-closing tags count like start tags.
    const QString code =
        "import sys\n"
        "from html.parser import HTMLParser\n"
        "class P(HTMLParser):\n"
        "    def __init__(self):\n"
        "        super().__init__(convert_charrefs=True)\n"
        "        self.tags = []\n"
        "        self.text = []\n"
        "    def handle_starttag(self, tag, attrs): self.tags.append(tag)\n"
        "    def handle_startendtag(self, tag, attrs): self.tags.append(tag)\n"
        "    def handle_data(self, data): self.text.append(data)\n"
        "p = P()\n"
        "p.feed(sys.stdin.read())\n"
        "p.close()\n"
        "print('\\n'.join(sorted(set(p.tags))))\n"
        "print('DATA:' + ''.join(p.text))\n";
    QByteArray out;
    // This text has no "DATA:" in it, so the caller's search for that marker fails and prints it
    // as the reason.
    if (!test::RunPython(code, html.toUtf8(), &out)) return "python failed";
    return out;
}

} // namespace

// The slots share one wallet and chain, and run in the order they are declared. Transactions pile
// up and sortKeyAndStaleness() adds a block, so tests that need the chain's height read it
// themselves.
class TransactionRecordTests : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TxWallet> w;
    // Scripts of keys the wallet holds, made once in initTestCase(). Outputs to them count as the
    // wallet's own in every test.
    CScript own1, own2, own3;

    // Breaks the transaction into rows and returns a copy of row i with its status brought up to
    // date. Without such a row the result has a null hash and a status that was never updated.
    TransactionRecord Row(const CWalletTx& wtx, int i = 0)
    {
        LOCK2(cs_main, w->wallet.cs_wallet);
        QList<TransactionRecord> rows = TransactionRecord::decomposeTransaction(&w->wallet, wtx);
        if (i >= rows.size()) return TransactionRecord(uint256(), 0);
        rows[i].updateStatus(wtx);
        return rows[i];
    }

    /** A confirmed receipt of nValue on the script; its transaction. */
    CWalletTx& Fund(const CScript& script, CAmount nValue, int nDepth = 10)
    {
        // The input spends an outpoint that is not the wallet's, so the wallet has no debit and
        // the output is a plain receipt.
        return w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(nValue, script)}), nDepth);
    }

    // Describes the first row of the transaction. If it breaks down into no rows, a bare record
    // for its hash stands in, so the description can still be asked for.
    QString Html(CWalletTx& wtx)
    {
        LOCK2(cs_main, w->wallet.cs_wallet);
        QList<TransactionRecord> rows = TransactionRecord::decomposeTransaction(&w->wallet, wtx);
        TransactionRecord rec = rows.isEmpty() ? TransactionRecord(wtx.GetHash(), 0) : rows[0];
        return TransactionDesc::toHTML(&w->wallet, wtx, &rec, TAVRINUnits::TVN);
    }

    QString Status(const CWalletTx& wtx)
    {
        LOCK2(cs_main, w->wallet.cs_wallet);
        return TransactionDesc::FormatTxStatus(wtx);
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots. The elliptic curve code must be started before the
    // wallet makes keys, and the clock is fixed before the first transaction gets a time.
    void initTestCase()
    {
        ECC_Start();
        SetMockTime(NOW);
        w.reset(new test::TxWallet(1300));
        own1 = w->NewKeyScript();
        own2 = w->NewKeyScript();
        own3 = w->NewKeyScript();
    }

    // Undoes initTestCase() in reverse: the wallet with its keys goes before the elliptic curve
    // code stops. A mock time of 0 gives back the real clock.
    void cleanupTestCase()
    {
        w.reset();
        SetMockTime(0);
        ECC_Stop();
    }

    // Builds one transaction for each way a wallet can be involved, then compares the rows field
    // by field with a table. The references returned by Add() are used after further calls, so the
    // wallet must keep its entries in place.
    void decomposition()
    {
        const CScript foreignA = test::TxWallet::ForeignScript();
        const CScript foreignB = test::TxWallet::ForeignScript();
        const CScript watched = CScript() << OP_TRUE;
        {
            LOCK(w->wallet.cs_wallet);
            // The bare OP_TRUE script has no address and no key in the wallet. Registering it is
            // what makes an output to it the wallet's, as watch-only.
            QVERIFY(w->wallet.AddWatchOnly(watched));
        }

        // Immature coinbase: its credit is 0, yet every own output is a row.
        CWalletTx& coinbase = w->Add(test::MakeCoinbaseTx(1200, {CTxOut(30 * COIN, own1), CTxOut(5 * COIN, foreignA),
                                                                  CTxOut(20 * COIN, own2)}),
                                     3);
        // Two payments with a fee of 1,000 and change between them.
        CWalletTx& funding = Fund(own1, 10 * COIN);
        // The input is 10 coins and the outputs sum to 10 coins less 1,000, which is the fee. The
        // first payment's row carries it, giving -(3 * COIN + 1000); the second shows its bare
        // amount, and the change to own3 gets no row.
        CWalletTx& payment = w->Add(test::MakeTx({COutPoint(funding.GetHash(), 0)},
                                                 {CTxOut(3 * COIN, foreignA), CTxOut(2 * COIN, own3),
                                                  CTxOut(5 * COIN - 1000, foreignB)}),
                                    2);
        // One own and one foreign input: a single row of the net amount.
        CWalletTx& funding2 = Fund(own2, 4 * COIN);
        // The wallet puts in 4 coins and gets nothing back, so the net is -4 coins. With a foreign
        // input the 6 coin output can't be charged to the wallet, and the row has no address.
        CWalletTx& mixed = w->Add(test::MakeTx({COutPoint(funding2.GetHash(), 0), test::TxWallet::ForeignOutpoint()},
                                               {CTxOut(6 * COIN, foreignA)}),
                                  1);
        // Every input and output the wallet's: a payment to self.
        CWalletTx& funding3 = Fund(own3, 10 * COIN);
        // 10 coins go in and 7 plus 3 less 1,000 come back, so the single row shows just the fee
        // of 1,000 as its debit.
        CWalletTx& self = w->Add(test::MakeTx({COutPoint(funding3.GetHash(), 0)},
                                              {CTxOut(7 * COIN, own1), CTxOut(3 * COIN - 1000, own2)}),
                                 1);
        // An own script without an own address: the sender from the metadata.
        CWalletTx& watchOnly = w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN, watched)}), 1, 0,
                                      -1, {{"from", "Alice"}});
        // Outputs worth at least the inputs: no fee on any row.
        CWalletTx& funding4 = Fund(own1, COIN);
        CWalletTx& noFee = w->Add(test::MakeTx({COutPoint(funding4.GetHash(), 0)}, {CTxOut(COIN, foreignA)}), 1);

        // One expected row. Debits are zero or negative, credits zero or positive, and output is
        // the index in the transaction, so it skips outputs without a row: the coinbase's rows
        // have 0 and 2.
        struct Expected {
            TransactionRecord::Kind kind;
            std::string address;
            CAmount debit;
            CAmount credit;
            int output;
            bool watchOnly;
        };
        const struct {
            const char* name;
            const CWalletTx* wtx;
            std::vector<Expected> rows;
        } cases[] = {
            {"coinbase",
             &coinbase,
             {{TransactionRecord::Mined, AddressOf(own1), 0, 30 * COIN, 0, false},
              {TransactionRecord::Mined, AddressOf(own2), 0, 20 * COIN, 2, false}}},
            {"receipt", &funding, {{TransactionRecord::ReceivedWith, AddressOf(own1), 0, 10 * COIN, 0, false}}},
            {"payment",
             &payment,
             {{TransactionRecord::SentTo, AddressOf(foreignA), -(3 * COIN + 1000), 0, 0, false},
              {TransactionRecord::SentTo, AddressOf(foreignB), -(5 * COIN - 1000), 0, 2, false}}},
            {"mixed inputs", &mixed, {{TransactionRecord::Other, "", -4 * COIN, 0, 0, false}}},
            {"to self", &self, {{TransactionRecord::PaymentToSelf, "", -1000, 0, 0, false}}},
            {"watch-only", &watchOnly, {{TransactionRecord::ReceivedFrom, "Alice", 0, COIN, 0, true}}},
            {"no fee", &noFee, {{TransactionRecord::SentTo, AddressOf(foreignA), -COIN, 0, 0, false}}},
        };
        for (const auto& c : cases) {
            LOCK2(cs_main, w->wallet.cs_wallet);
            const QList<TransactionRecord> rows = TransactionRecord::decomposeTransaction(&w->wallet, *c.wtx);
            // The sizes must agree before the loop below, which indexes the actual rows by the
            // expected ones.
            QVERIFY2(rows.size() == static_cast<int>(c.rows.size()), c.name);
            for (size_t i = 0; i < c.rows.size(); i++) {
                const TransactionRecord& r = rows[static_cast<int>(i)];
                const Expected& e = c.rows[i];
                QVERIFY2(r.txHash == c.wtx->GetHash(), c.name);
                QVERIFY2(r.kind == e.kind, c.name);
                QVERIFY2(r.addressText == e.address, c.name);
                QVERIFY2(r.debit == e.debit, c.name);
                QVERIFY2(r.credit == e.credit, c.name);
                QVERIFY2(r.getOutputIndex() == e.output, c.name);
                QVERIFY2(r.watchOnlyInvolved == e.watchOnly, c.name);
                QVERIFY2(r.txTime == c.wtx->GetTxTime(), c.name);
                // Breaking down a transaction does not work out its status. A fresh row keeps the
                // height -1 and the code Offline until updateStatus() runs.
                QVERIFY2(r.status.heightAtUpdate == -1 && r.status.code == TransactionRecordStatus::Offline, c.name);
            }
        }
        QCOMPARE(rowsOf(coinbase).first().getTxID(), QString::fromStdString(coinbase.GetHash().GetHex()));

        // A coinbase off the main chain has no rows in the history.
        QVERIFY(TransactionRecord::showTransaction(coinbase));
        // Depth 0 takes the transaction out of the main chain. The coinbase is then hidden, while
        // the ordinary payment to self below stays visible at the same depth.
        w->Place(coinbase, 0);
        QVERIFY(!TransactionRecord::showTransaction(coinbase));
        QVERIFY(TransactionRecord::showTransaction(self));
        w->Place(self, 0);
        QVERIFY(TransactionRecord::showTransaction(self));
    }

    void outOfRangeAmount()
    {
        // An amount beyond the money range makes the wallet's sums throw:
        // no rows and one warning, instead of an exception in a model call.
        CWalletTx& bad = Fund(own1, 25000000000 * COIN, 1);
        // The expected warning has to be announced before the call that logs it, and Qt Test fails
        // the test if it never comes. The pattern ends after the hash, which leaves the
        // exception's own text open.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^TransactionRecord::decomposeTransaction: " +
                                                              QString::fromStdString(bad.GetHash().GetHex()) + ": "));
        LOCK2(cs_main, w->wallet.cs_wallet);
        QVERIFY(TransactionRecord::decomposeTransaction(&w->wallet, bad).isEmpty());
    }

    // Makes one transaction for each status and checks the codes together with the figures that go
    // with them. Several fit more than one status, which pins down the order of the tests in
    // updateStatus().
    void statuses()
    {
        typedef TransactionRecordStatus S;
        const CScript foreign = test::TxWallet::ForeignScript();
        // The age is in seconds before the mocked time. A request count of -1 means that requests
        // are not tracked, and 0 that no node has asked for the transaction.
        auto receipt = [&](int nDepth, int64_t nAge = 0, int nRequests = -1, uint32_t nLockTime = 0) -> CWalletTx& {
            return w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN, own1)}, nLockTime), nDepth,
                          nAge, nRequests);
        };
        auto mined = [&](int nDepth, int64_t nAge = 0, int nRequests = -1) -> CWalletTx& {
            // The height goes up with each call, so no two coinbases are built from the same
            // arguments.
            static int nHeight = 100;
            return w->Add(test::MakeCoinbaseTx(++nHeight, {CTxOut(50 * COIN, own2)}), nDepth, nAge, nRequests);
        };
        int nHeight;
        {
            LOCK(cs_main);
            // Read once for the table below. It stays right because nothing in this test mines a
            // block.
            nHeight = chainActive.Height();
        }

        // 499999999 is the highest lock time that is read as a block height; from 500000000 on it
        // is a time in seconds.
        CWalletTx& openBlock = receipt(0, 0, -1, 499999999);
        // Abandoned, old and never requested, yet the open lock is tested first and decides the
        // status.
        CWalletTx& abandonedOpen = receipt(0, 500, 0, 499999999);
        abandonedOpen.setAbandoned();
        // The mocked time is already past this lock, so the case is checked apart from the table
        // with the clock set back.
        CWalletTx& openDate = receipt(0, 0, -1, 500000000);
        // Ages of 121 and 119 seconds fall on either side of the point where an unrequested
        // transaction counts as offline. Past it, Offline wins over Abandoned.
        CWalletTx& offline = receipt(0, 121, 0);
        offline.setAbandoned();
        CWalletTx& abandoned = receipt(0, 119, 0);
        abandoned.setAbandoned();
        // At 500 seconds it would be offline if requests were tracked; with -1 it stays
        // Unconfirmed.
        CWalletTx& unconfirmed = receipt(0, 500, -1);
        // A negative depth means a conflict with a transaction that many blocks deep. It wins over
        // the offline test, which age and requests would also meet.
        CWalletTx& conflicted = receipt(-2, 500, 0);
        // Depth 8 without requests still reads Offline, but the amount is counted in the balance,
        // since that depends on the depth.
        CWalletTx& offlineDeep = receipt(8, 121, 0);
        // A coinbase matures at depth 101, so at depth 3 it has 98 blocks to go.
        CWalletTx& immature = mined(3);
        CWalletTx& unseen = mined(3, 121, 0);
        // At depth 101 nothing is left to mature, and the missing requests no longer matter.
        CWalletTx& mature = mined(101, 500, 0);
        CWalletTx& notAccepted = mined(0);

        const struct {
            const char* name;
            const CWalletTx* wtx;
            S::Code code;
            int64_t openFor;
            int blocksToMaturity;
            bool counted;
        } cases[] = {
            {"lock height", &openBlock, S::OpenUntilBlock, 499999999 - nHeight, 0, false},
            {"abandoned, lock height", &abandonedOpen, S::OpenUntilBlock, 499999999 - nHeight, 0, false},
            {"abandoned, 121 s", &offline, S::Offline, 0, 0, false},
            {"abandoned, 119 s", &abandoned, S::Abandoned, 0, 0, false},
            {"not tracked", &unconfirmed, S::Unconfirmed, 0, 0, false},
            {"conflicted", &conflicted, S::Conflicted, 0, 0, false},
            {"deep, unrequested", &offlineDeep, S::Offline, 0, 0, true},
            {"immature", &immature, S::Immature, 0, 98, false},
            {"immature, unrequested", &unseen, S::UnseenByPeers, 0, 98, false},
            {"mature", &mature, S::Confirmed, 0, 0, true},
            {"mined off chain", &notAccepted, S::MinedNotAccepted, 0, 0, false},
        };
        for (const auto& c : cases) {
            const TransactionRecord r = Row(*c.wtx);
            QVERIFY2(r.status.code == c.code, c.name);
            QVERIFY2(r.status.openFor == c.openFor, c.name);
            QVERIFY2(r.status.blocksToMaturity == c.blocksToMaturity, c.name);
            QVERIFY2(r.status.countedInBalance == c.counted, c.name);
            // The height is stored with the status. statusUpdateNeeded() relies on it to notice a
            // new block.
            QVERIFY2(r.status.heightAtUpdate == nHeight, c.name);
        }

        // A time lock is open while the adjusted time is below it.
        SetMockTime(499000000);
        const TransactionRecord date = Row(openDate);
        // The clock is put back before the checks, because a failing check leaves the function at
        // once and later tests would run at the wrong time.
        SetMockTime(NOW);
        QCOMPARE(int(date.status.code), int(S::OpenUntilDate));
        // For a time lock openFor holds the lock time itself, while for a height lock it is the
        // number of blocks left.
        QCOMPARE(date.status.openFor, int64_t(500000000));

        for (int nDepth = 1; nDepth <= 7; nDepth++) {
            const TransactionRecord r = Row(receipt(nDepth));
            // Six confirmations are the boundary: depths 1 to 5 are Confirming, 6 and 7 are
            // Confirmed.
            QCOMPARE(int(r.status.code), int(nDepth < 6 ? S::Confirming : S::Confirmed));
            QCOMPARE(r.status.depth, int64_t(nDepth));
        }
    }

    // Checks the text that orders the history, on and off the chain, and then what makes a stored
    // status out of date.
    void sortKeyAndStaleness()
    {
        int nDepth;
        {
            LOCK(cs_main);
            // A transaction at depth d sits in block height - d + 1. Solved for block 1234, a
            // chain of height 1300 would need depth 67.
            nDepth = chainActive.Height() - 1234 + 1;
        }
        // The own output comes last, so the row's index is 2 and not simply 0. The age of NOW -
        // 86400 seconds makes the received time 86400.
        CWalletTx& wtx = w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()},
                                             {CTxOut(COIN, test::TxWallet::ForeignScript()),
                                              CTxOut(COIN, test::TxWallet::ForeignScript()), CTxOut(COIN, own1)}),
                                nDepth, NOW - 86400);
        TransactionRecord r = Row(wtx);
        QCOMPARE(r.getOutputIndex(), 2);
        // The block height, the time and the output index are padded with zeros, so that comparing
        // the keys as text orders them like the numbers.
        QCOMPARE(QString::fromStdString(r.status.sortKey), QString("0000001234-0-0000086400-002"));

        w->Place(wtx, 0);
        // Off the chain the height field becomes the largest 32-bit signed number, which sorts the
        // row after every block.
        QCOMPARE(QString::fromStdString(Row(wtx).status.sortKey).left(11), QString("2147483647-"));

        // Only the chain's height makes a status stale, not the clock.
        {
            LOCK2(cs_main, w->wallet.cs_wallet);
            // The row was updated earlier by Row(); after this call it matches the present chain,
            // which gives the next checks a known start.
            r.updateStatus(wtx);
            QVERIFY(!r.statusUpdateNeeded());
        }
        SetMockTime(NOW + 3600);
        {
            LOCK(cs_main);
            QVERIFY(!r.statusUpdateNeeded());
        }
        SetMockTime(NOW);
        // One more block makes the stored height differ from the chain's. The lock scopes above
        // are closed, so the block is mined without cs_main held here.
        w->Mine(1);
        LOCK(cs_main);
        QVERIFY(r.statusUpdateNeeded());
    }

    // Compares the status line with exact texts for fixed depths, ages and request counts.
    void statusText()
    {
        auto receipt = [&](int nDepth, int64_t nAge, int nRequests, uint32_t nLockTime = 0) -> CWalletTx& {
            return w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN, own1)}, nLockTime), nDepth,
                          nAge, nRequests);
        };
        int nHeight;
        {
            LOCK(cs_main);
            nHeight = chainActive.Height();
        }
        // Made ahead of the table because it has to be marked abandoned after it is added; the
        // table creates the others in place.
        CWalletTx& abandoned = receipt(0, 0, -1);
        abandoned.setAbandoned();
        // The two cases at depth 6 and 121 seconds differ just in the request count: 0 gives
        // "offline", -1 gives the normal text. A depth of -3 is printed as 3 confirmations of the
        // other transaction.
        const struct {
            const char* name;
            const CWalletTx* wtx;
            QString text;
        } cases[] = {
            {"lock height", &receipt(0, 0, -1, 499999999),
             QString("Open for %1 more block(s)").arg(499999999 - nHeight)},
            {"offline at depth 6", &receipt(6, 121, 0), "6/offline"},
            {"untracked never offline", &receipt(6, 121, -1), "6 confirmations"},
            {"abandoned", &abandoned, "0/unconfirmed, not in memory pool, abandoned"},
            {"depth 5", &receipt(5, 0, -1), "5/unconfirmed"},
            {"depth 6", &receipt(6, 0, -1), "6 confirmations"},
            {"conflicted", &receipt(-3, 0, 1), "conflicted with a transaction with 3 confirmations"},
        };
        for (const auto& c : cases) QVERIFY2(Status(*c.wtx) == c.text, qPrintable(c.name + (": " + Status(*c.wtx))));

        CWalletTx& date = receipt(0, 0, -1, 500000000);
        SetMockTime(499000000);
        // The text must be made while the clock is still before the lock at 500000000; at NOW the
        // lock would have expired.
        const QString text = Status(date);
        SetMockTime(NOW);
        // "Open until " is 11 characters long, so a longer text shows that a date follows. The
        // date's format is left open.
        QVERIFY2(text.startsWith("Open until ") && text.size() > 11, qPrintable(text));
    }

    // Checks the HTML in two ways: exact fragments for single lines, and a real parser for what
    // the markup as a whole contains.
    void description()
    {
        // Metadata is escaped, never markup.
        CWalletTx& wtx = w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN, own1)}), 2, 0, 3,
                                {{"message", "<b>&\nsecond"}, {"comment", "c<i>"}, {"from", "Bob <x>"}});
        const QString html = Html(wtx);
        QVERIFY(html.startsWith("<html><font face='verdana, arial, helvetica, sans-serif'>"));
        QVERIFY(html.endsWith("</font></html>"));
        // Special characters are escaped first and the line break is turned into a tag afterwards;
        // the other way round, the added <br> would be escaped too.
        QVERIFY(html.contains("&lt;b&gt;&amp;<br>\nsecond"));
        QVERIFY(html.contains("<b>From:</b> Bob &lt;x&gt;<br>"));
        QVERIFY(html.contains("<b>Status:</b> 2/unconfirmed, broadcast through 3 node(s)<br>"));
        QVERIFY(html.contains("<b>Transaction ID:</b> " + QString::fromStdString(wtx.GetHash().GetHex()) + "<br>"));
        QVERIFY(html.contains(QString("<b>Transaction total size:</b> %1 bytes<br>").arg(wtx.tx->GetTotalSize())));
        const QByteArray parsed = ParseHtml(html);
        const int nData = parsed.indexOf("DATA:");
        // A position above 0 means that tag names come before the marker. The failure text of
        // ParseHtml() gives -1 and is printed.
        QVERIFY2(nData > 0, parsed.constData());
        for (const QByteArray& tag : parsed.left(nData).split('\n')) {
            if (tag.isEmpty()) continue;
            // The "i" and "x" of the metadata are not in this list and would fail here if they got
            // through as tags. A "b" is allowed, so the message's own "<b>" is covered by the text
            // check below.
            QVERIFY2(QList<QByteArray>({"html", "font", "b", "br", "hr", "ul", "li", "span"}).contains(tag),
                     tag.constData());
        }
        QVERIFY(parsed.contains("<b>&\nsecond"));
        QVERIFY(parsed.contains("c<i>"));

        // A payment to self: totals, the fee and a net of minus the fee.
        CWalletTx& funding = Fund(own3, 10 * COIN);
        CWalletTx& self = w->Add(test::MakeTx({COutPoint(funding.GetHash(), 0)},
                                              {CTxOut(7 * COIN, own1), CTxOut(3 * COIN - 1000, own2)}),
                                 1);
        const QString selfHtml = Html(self);
        QVERIFY(selfHtml.contains("<b>Total debit:</b> "));
        QVERIFY(selfHtml.contains("<b>Total credit:</b> "));
        // 10 coins in and 10 coins less 1,000 out leave a fee of 1,000, shown as a negative
        // amount. With all the money coming back, the net amount is the same figure.
        QVERIFY(selfHtml.contains("<b>Transaction fee:</b> " +
                                  TAVRINUnits::formatHtmlWithUnit(TAVRINUnits::TVN, -1000) + "<br>"));
        QVERIFY(selfHtml.contains("<b>Net amount:</b> " +
                                  TAVRINUnits::formatHtmlWithUnit(TAVRINUnits::TVN, -1000, true) + "<br>"));
        // A payment to self is summed up in totals, so the lines for single payments must be
        // absent.
        QVERIFY(!selfHtml.contains("<b>To:</b>"));
        QVERIFY(!selfHtml.contains("<b>Debit:</b>"));

        // An immature coinbase on the main chain, and one off it.
        CWalletTx& coinbase = w->Add(test::MakeCoinbaseTx(1250, {CTxOut(50 * COIN, own2)}), 3);
        const QString coinbaseHtml = Html(coinbase);
        QVERIFY(coinbaseHtml.contains("<b>Source:</b> Generated<br>"));
        // The full 50 coins are shown although they can't be spent yet; at depth 3 of 101, 98
        // blocks remain.
        QVERIFY(coinbaseHtml.contains("<b>Credit:</b> " + TAVRINUnits::formatHtmlWithUnit(TAVRINUnits::TVN, 50 * COIN) +
                                      " (matures in 98 more block(s))<br>"));
        QVERIFY(coinbaseHtml.contains("<br>Generated coins must mature 101 blocks before they can be spent."));
        QVERIFY(coinbaseHtml.contains("state will change to \"not accepted\" and"));
        // The same transaction is described again after leaving the chain, which shows that the
        // credit line follows its present depth and is not stored.
        w->Place(coinbase, 0);
        QVERIFY(Html(coinbase).contains("<b>Credit:</b> (not accepted)<br>"));

        // No date for a time of 0; no debug section while debugging is off.
        CWalletTx& timeless = Fund(own1, COIN, 1);
        // Fund() returns the wallet's own entry, so this change is seen by the description. The
        // label stays and just its value is empty.
        timeless.nTimeReceived = 0;
        const QString timelessHtml = Html(timeless);
        QVERIFY(timelessHtml.contains("<b>Date:</b> <br>"));
        QVERIFY(!timelessHtml.contains("Debug information"));
        // This is a global switch. It is turned off right after the description is made, before a
        // check can fail and leave it on for later tests.
        fDebug = true;
        const QString debugHtml = Html(timeless);
        fDebug = false;
        QVERIFY(debugHtml.contains("<hr><br>Debug information<br><br>"));
        // The list is present but has no entries for this transaction, whose single input is
        // foreign.
        QVERIFY(debugHtml.contains("<ul></ul></font></html>"));
    }

    // Stores a signed, an unsigned and an unreadable payment request with otherwise like
    // transactions. The merchant may appear for the first alone.
    void merchant()
    {
        test::TestCA ca;
        QVERIFY(ca.Make(test::Home() + "/ca"));
        payments::PaymentDetails details;
        details.set_network("regtest");
        details.set_time(NOW);
        payments::Output* out = details.add_outputs();
        out->set_amount(COIN);
        // A standard pay-to-public-key-hash script of 3 + 20 + 2 = 25 bytes. The lengths are given
        // so that the strings are taken as raw bytes.
        out->set_script(std::string("\x76\xa9\x14", 3) + std::string(20, '\x11') + std::string("\x88\xac", 2));
        // The request carries the leaf and the intermediate certificate. The root is left out and
        // has to come from the store loaded below.
        const QByteArray signedRequest =
            ca.Signed(details, "x509+sha256", {ca.Der("leaf"), ca.Der("inter")}, "leaf.key", "-sha256");
        // Same details, but without a signature, so that its absence is what makes the merchant
        // disappear.
        const QByteArray unsignedRequest = ca.Signed(details, "none", {}, "leaf.key", "-sha256");
        // Without this check a failed signing would give an empty request, and the test for a
        // missing merchant would pass for the wrong reason.
        QVERIFY(!signedRequest.isEmpty() && !unsignedRequest.isEmpty());

        X509_STORE* store = X509_STORE_new();
        const QByteArray der = ca.Der("root");
        // d2i_X509 moves the pointer it is given past the bytes it reads, so it gets a variable of
        // its own and der keeps the data alive meanwhile.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
        X509* root = d2i_X509(nullptr, &p, der.size());
        X509_STORE_add_cert(store, root);
        // The store holds its own reference to the certificate, so the one from d2i_X509 is
        // released here.
        X509_free(root);
        // The root must be loaded before the first description, as the signed request's chain ends
        // at it. The store is handed over and not freed in this test.
        PaymentServer::LoadRootCAs(store);

        // Adds a receipt whose order form holds a message and the request's raw bytes. Each call
        // makes a new transaction, so the three requests do not mix.
        auto paid = [&](const QByteArray& request) -> CWalletTx& {
            CWalletTx& wtx = Fund(own1, COIN, 1);
            wtx.vOrderForm.emplace_back("Message", "thanks & bye");
            wtx.vOrderForm.emplace_back("PaymentRequest", request.toStdString());
            return wtx;
        };
        const QString signedHtml = Html(paid(signedRequest));
        // The payment details name no merchant, so the name has to come from the signing
        // certificate.
        QVERIFY(signedHtml.contains("<b>Merchant:</b> Example Shop<br>"));
        QVERIFY(signedHtml.contains("<br><b>Message:</b><br>thanks &amp; bye<br>"));
        QVERIFY(!Html(paid(unsignedRequest)).contains("Merchant"));
        // Bytes that do not parse as a request must leave the merchant out and not break the
        // description.
        QVERIFY(!Html(paid("not a request")).contains("Merchant"));
    }

private:
    // Takes the locks itself, for use where none are held. Unlike Row() it returns all rows and
    // leaves their statuses as they are.
    QList<TransactionRecord> rowsOf(const CWalletTx& wtx)
    {
        LOCK2(cs_main, w->wallet.cs_wallet);
        return TransactionRecord::decomposeTransaction(&w->wallet, wtx);
    }
};

TAVRIN_QTEST_MAIN(TransactionRecordTests)
#include "transactionrecord_tests.moc"
