// The coin-control estimate on a funded regtest wallet holding outputs of
// every kind: 2,000 seeded cases checked against a python3 model of the
// estimate and the wallet's fee rules, then a table of edge cases with their
// figures worked out by hand.
#include "qttest.h"
#include "walletfixture.h"

#include "base/sync.h"
#include "init/init.h"
#include "mempool/policy.h"
#include "mempool/txmempool.h"
#include "qt/coincontroldialog.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "script/standard.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <memory>
#include <random>

namespace {

const CAmount COIN = PELLARDS_PER_COIN;

/** The twelve labels the estimate needs, in a fixed order, and the optional one. */
const char* const LABELS[] = {
    "labelCoinControlQuantity",     "labelCoinControlAmount",       "labelCoinControlFee",
    "labelCoinControlAfterFee",     "labelCoinControlBytes",        "labelCoinControlLowOutput",
    "labelCoinControlChange",       "labelCoinControlFeeText",      "labelCoinControlAfterFeeText",
    "labelCoinControlBytesText",    "labelCoinControlLowOutputText", "labelCoinControlChangeText",
};

/** A dialog holding the labels, nested one level down like a form's. */
std::unique_ptr<QDialog> LabelDialog(bool fInsuffFunds, const QString& skip = QString())
{
    auto dialog = std::make_unique<QDialog>();
    QWidget* inner = new QWidget(dialog.get());
    for (const char* name : LABELS) {
        if (skip == name) continue;
        QLabel* label = new QLabel(inner);
        label->setObjectName(name);
    }
    if (fInsuffFunds) {
        QLabel* label = new QLabel(inner);
        label->setObjectName("labelCoinControlInsuffFunds");
        label->hide();
    }
    return dialog;
}

QLabel* Label(QDialog* dialog, const char* name)
{
    return dialog->findChild<QLabel*>(name);
}

/** What the estimate wrote: text and tooltip of every label, the dust
 *  style, the enabled states and the shortfall label's visibility. */
QJsonObject Shown(QDialog* dialog)
{
    QJsonObject shown;
    for (const char* name : LABELS) {
        QLabel* label = Label(dialog, name);
        shown[QString(name) + ".text"] = QString(label->text().toUtf8().toHex());
        shown[QString(name) + ".tip"] = QString(label->toolTip().toUtf8().toHex());
    }
    shown["lowstyle"] = Label(dialog, "labelCoinControlLowOutput")->styleSheet();
    shown["enabled"] = Label(dialog, "labelCoinControlChange")->isEnabled() &&
                       Label(dialog, "labelCoinControlLowOutputText")->isEnabled();
    shown["disabled"] = !Label(dialog, "labelCoinControlChangeText")->isEnabled() &&
                        !Label(dialog, "labelCoinControlLowOutput")->isEnabled();
    if (QLabel* insuff = Label(dialog, "labelCoinControlInsuffFunds")) shown["insuff"] = !insuff->isHidden();
    return shown;
}

/** python3's model of the estimate, written from the rules of the estimate
 *  and of the wallet's fees; it prints the number of cases that agree. */
const char* const ESTIMATE_MODEL = R"(
import json, sys
d = json.load(sys.stdin)
P = d["params"]
def getfee(rate, size):
    f = abs(rate * size) // 1000
    f = f if rate * size >= 0 else -f
    if f == 0 and size != 0:
        f = 1 if rate > 0 else (-1 if rate < 0 else 0)
    return f
def required(n):
    return max(getfee(P["minTxFee"], n), getfee(P["minRelayFee"], n))
def minimum(n, paytxfee):
    fee = getfee(paytxfee, n)
    if fee == 0:
        fee = getfee(0, n)  # the estimator is empty
        if fee == 0:
            fee = getfee(P["fallbackFee"], n)
    fee = max(fee, required(n))
    return min(fee, P["maxTxFee"])
DUST = 3 * getfee(P["dustRelayFee"], 8 + 1 + 25 + 148)
def fmt(v):
    q = str(abs(v) // 100000000)
    if len(q) > 4:
        parts = []
        while len(q) > 3:
            parts.insert(0, q[-3:]); q = q[:-3]
        q = "\u2009".join([q] + parts)
    return ("-" if v < 0 else "") + q + "." + str(abs(v) % 100000000).rjust(8, "0") + " TVN"
SIZE = {"c": 148, "u": 180, "w": 67, "s": 148, "k": 148}
A = "\u2248"
hexed = lambda s: s.encode("utf-8").hex()
good = 0
for case in d["cases"]:
    pays, sub, mintotal, paytxfee = case["pay"], case["subtract"], case["minTotalFee"], case["payTxFee"]
    pay = sum(pays)
    dust = any(0 < a < DUST for a in pays)
    sel = [(k, v) for k, v in case["selection"] if k in SIZE]
    n = len(sel)
    amount = size = fee = after = change = 0
    if n:
        witness = any(k == "w" for k, v in sel)
        amount = sum(v for k, v in sel)
        size = sum(SIZE[k] for k, v in sel) + (34 * (len(pays) + 1) if pays else 68) + 10
        if witness:
            size += 2 + n
        if sub and amount == pay:
            size -= 34
        fee = minimum(size, paytxfee)
        if fee > 0 and mintotal > fee:
            fee = mintotal
        if pay > 0:
            change = amount - pay - (0 if sub else fee)
            if 0 < change < 1000000 and change < DUST:
                if sub:
                    change = DUST
                else:
                    fee += change; change = 0
            if change == 0 and not sub:
                size -= 34
        after = max(amount - fee, 0)
    approx = fee > 0 and fee > mintotal
    rate = getfee(paytxfee, 1000)
    if rate <= 0:
        rate = getfee(0, 1000)
    rate = max(rate, required(1000))
    vary = "Can vary +/- %s pellard(s) per input." % ("%g" % (rate / 1000.0))
    tip = "This label turns red if any recipient receives an amount smaller than the current dust threshold."
    want = {}
    def put(name, text, tooltip):
        want[name + ".text"] = hexed(text); want[name + ".tip"] = hexed(tooltip)
    pre = A if approx else ""
    put("labelCoinControlQuantity", str(n), "")
    put("labelCoinControlAmount", fmt(amount), "")
    put("labelCoinControlFee", pre + fmt(fee), vary)
    put("labelCoinControlAfterFee", pre + fmt(after), vary)
    put("labelCoinControlBytes", A + str(size) if size else "0", "")
    put("labelCoinControlLowOutput", "yes" if dust else "no", tip)
    put("labelCoinControlChange", (A if approx and change > 0 and not sub else "") + fmt(change), vary)
    put("labelCoinControlFeeText", "Fee:", vary)
    put("labelCoinControlAfterFeeText", "After Fee:", vary)
    put("labelCoinControlBytesText", "Bytes:", "")
    put("labelCoinControlLowOutputText", "Dust:", tip)
    put("labelCoinControlChangeText", "Change:", vary)
    want["lowstyle"] = "color:red;" if dust else ""
    want["enabled"] = pay > 0
    want["disabled"] = not pay > 0
    want["insuff"] = change < 0
    got = case["shown"]
    for key in want:
        if want[key] != got.get(key):
            sys.stderr.write("case %d, %s: want %r, got %r\n" % (case["id"], key, want[key], got.get(key)))
            sys.exit(1)
    good += 1
print(good)
)";

/** One wallet output the cases may select, with its kind for the model:
 *  c compressed key, u uncompressed key, w witness program, s script id,
 *  k a key the wallet does not hold, spent, x an outpoint not in the wallet. */
struct Coin {
    COutPoint outpoint;
    QString kind;
    CAmount value;
};

} // namespace

class CoinControlTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    CWallet* wallet = nullptr;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;
    std::vector<Coin> vCoins;

    /** The wallet pays vecSend from chosen (or any) coins; committed and mined. */
    bool Pay(const std::vector<CRecipient>& vecSend, const CCoinControl* control, SharedTransaction* txOut)
    {
        CWalletTx wtx;
        CReserveKey reserve(wallet);
        CAmount nFee = 0;
        int nChangePos = -1;
        std::string strError;
        if (!wallet->CreateTransaction(vecSend, wtx, reserve, nFee, nChangePos, strError, control)) {
            qWarning("create: %s", strError.c_str());
            return false;
        }
        CValidationState state;
        if (!wallet->CommitTransaction(wtx, reserve, g_connman.get(), state)) return false;
        if (txOut) *txOut = wtx.tx;
        return fixture.Mine({CMutableTransaction(*wtx.tx)});
    }

    void SetSelection(const std::vector<COutPoint>& vOutpoints)
    {
        CoinControlDialog::coinControl->UnchooseAll();
        for (const COutPoint& outpoint : vOutpoints) CoinControlDialog::coinControl->Choose(outpoint);
    }

    const Coin& CoinOf(const QString& kind) const
    {
        // A coinbase of 50 TVN for "c", so that the figures below are round.
        for (const Coin& coin : vCoins)
            if (coin.kind == kind && (kind != "c" || coin.value == 50 * COIN)) return coin;
        qFatal("no coin of kind %s", qPrintable(kind));
        return vCoins.front();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fixture.Start(110));
        wallet = fixture.Wallet();
        options = std::make_unique<OptionsModel>();
        model = std::make_unique<WalletModel>(PlatformStyle::instantiate("other"), wallet, options.get());
        QCOMPARE(mempool.estimateSmartFee(6).GetFeePerKB(), CAmount(0));

        // An uncompressed key of the wallet, paid by a coinbase.
        CKey uncompressed;
        uncompressed.MakeNewKey(false);
        {
            LOCK(wallet->cs_wallet);
            QVERIFY(wallet->AddKeyPubKey(uncompressed, uncompressed.GetPubKey()));
        }
        QVERIFY(fixture.Mine({}, GetScriptForDestination(uncompressed.GetPubKey().GetID())));

        // One payment to a witness program, a script id and a foreign key; its change comes back.
        CScript witness;
        witness << OP_0 << std::vector<unsigned char>(20, 0x42);
        const CScript scriptId = GetScriptForDestination(CScriptID(CScript() << OP_TRUE));
        SharedTransaction tx;
        QVERIFY(Pay({{witness, 11 * COIN / 10, false}, {scriptId, 22 * COIN / 10, false},
                     {test::WalletFixture::ForeignScript(1), 33 * COIN / 10, false}},
                    nullptr, &tx));
        for (unsigned int n = 0; n < tx->vout.size(); ++n) {
            const CScript& script = tx->vout[n].scriptPubKey;
            const QString kind = script == witness ? "w" : script == scriptId ? "s" : script == test::WalletFixture::ForeignScript(1) ? "k" : "c";
            vCoins.push_back({COutPoint(tx->GetHash(), n), kind, tx->vout[n].nValue});
        }

        size_t nSpent = 0;
        // Coinbases: the uncompressed one, compressed ones, and one that gets spent.
        {
            LOCK2(cs_main, wallet->cs_wallet);
            for (const auto& item : wallet->mapWallet) {
                const CWalletTx& wtx = item.second;
                if (!wtx.IsCoinBase()) continue;
                const CScript& script = wtx.tx->vout[0].scriptPubKey;
                const bool fUncompressed = script == GetScriptForDestination(uncompressed.GetPubKey().GetID());
                if (wallet->IsSpent(wtx.GetHash(), 0)) continue;
                const bool fToSpend = !fUncompressed && !nSpent && wtx.GetBlocksToMaturity() == 0;
                if (!fUncompressed && !fToSpend && vCoins.size() > 14) continue;
                if (fToSpend) nSpent = vCoins.size();
                vCoins.push_back({COutPoint(wtx.GetHash(), 0), fUncompressed ? "u" : "c", wtx.tx->vout[0].nValue});
            }
        }
        // Spend one chosen mature coinbase.
        QVERIFY(nSpent > 0);
        Coin& spent = vCoins[nSpent];
        CCoinControl control;
        control.Choose(spent.outpoint);
        QVERIFY(Pay({{test::WalletFixture::ForeignScript(2), COIN, false}}, &control, nullptr));
        spent.kind = "spent";
        QVERIFY(model->isSpent(spent.outpoint));
        for (int i = 0; i < 3; ++i) vCoins.push_back({COutPoint(uint256S(std::to_string(0x7001 + i)), i), "x", 0});
        for (const QString kind : {"c", "u", "w", "s", "k", "spent", "x"}) QVERIFY(!CoinOf(kind).kind.isEmpty());
    }

    void cleanupTestCase()
    {
        payTxFee = CFeeRate(0);
        model.reset();
        options.reset();
        fixture.Stop();
    }

    void estimateAgreesWithPythonModel()
    {
        std::mt19937_64 rng(20261215);
        auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
        const CAmount vPayTxFee[] = {0, 500, 1000, 1234, 25000, 9000000};

        QJsonArray cases;
        for (int id = 0; id < 2000; ++id) {
            std::vector<COutPoint> vChosen;
            QJsonArray selection;
            CAmount nSelected = 0;
            std::vector<const Coin*> vKnown;
            const int nPick = int(rnd(0, 8));
            for (int i = 0; i < nPick; ++i) {
                const Coin& coin = vCoins[rnd(0, vCoins.size() - 1)];
                if (std::find(vChosen.begin(), vChosen.end(), coin.outpoint) != vChosen.end()) continue;
                vChosen.push_back(coin.outpoint);
                selection.append(QJsonArray{coin.kind, qint64(coin.value)});
                if (coin.kind != "spent" && coin.kind != "x") nSelected += coin.value;
            }
            QList<CAmount> pay;
            const int nPay = int(rnd(0, 4));
            for (int i = 0; i < nPay; ++i) {
                switch (rnd(0, 5)) {
                case 0: pay.append(0); break;
                case 1: pay.append(-rnd(1, 5 * COIN)); break;
                case 2: pay.append(rnd(1, 2000)); break;
                default: pay.append(rnd(1, 120 * COIN));
                }
            }
            // Often aim the payments at the selection: exactly, or leaving a small change.
            if (!pay.isEmpty() && nSelected > 0 && rnd(0, 2) == 0) {
                CAmount nOthers = 0;
                for (int i = 0; i + 1 < pay.size(); ++i) nOthers += pay[i];
                pay.back() = nSelected - nOthers - (rnd(0, 1) ? 0 : rnd(1, 1100000));
            }
            const bool fSubtract = rnd(0, 2) == 0;
            const CAmount nPayTxFee = vPayTxFee[rnd(0, 5)];
            const CAmount nMinTotalFee = rnd(0, 2) == 0 ? rnd(1, 200000) : 0;

            SetSelection(vChosen);
            CoinControlDialog::payAmounts = pay;
            CoinControlDialog::fSubtractFeeFromAmount = fSubtract;
            CoinControlDialog::coinControl->nMinTotalFee = nMinTotalFee;
            payTxFee = CFeeRate(nPayTxFee);
            auto dialog = LabelDialog(true);
            Label(dialog.get(), "labelCoinControlFeeText")->setText("Fee:");
            Label(dialog.get(), "labelCoinControlAfterFeeText")->setText("After Fee:");
            Label(dialog.get(), "labelCoinControlBytesText")->setText("Bytes:");
            Label(dialog.get(), "labelCoinControlLowOutputText")->setText("Dust:");
            Label(dialog.get(), "labelCoinControlChangeText")->setText("Change:");
            CoinControlDialog::updateLabels(model.get(), dialog.get());

            // Spent outputs leave the selection; unknown ones stay.
            for (const Coin& coin : vCoins) {
                if (std::find(vChosen.begin(), vChosen.end(), coin.outpoint) == vChosen.end()) continue;
                QCOMPARE(CoinControlDialog::coinControl->IsChosen(coin.outpoint), coin.kind != "spent");
            }

            QJsonArray payArray;
            for (CAmount a : pay) payArray.append(qint64(a));
            cases.append(QJsonObject{{"id", id}, {"pay", payArray}, {"subtract", fSubtract},
                                     {"minTotalFee", qint64(nMinTotalFee)}, {"payTxFee", qint64(nPayTxFee)},
                                     {"selection", selection}, {"shown", Shown(dialog.get())}});
        }
        payTxFee = CFeeRate(0);
        CoinControlDialog::coinControl->SetDefaults();

        const QJsonObject params{{"minTxFee", qint64(CWallet::minTxFee.GetFeePerKB())},
                                 {"minRelayFee", qint64(minRelayTxFee.GetFeePerKB())},
                                 {"fallbackFee", qint64(CWallet::fallbackFee.GetFeePerKB())},
                                 {"maxTxFee", qint64(maxTxFee)},
                                 {"dustRelayFee", qint64(dustRelayFee.GetFeePerKB())}};
        QCOMPARE(nTxConfirmTarget, 6u);
        QByteArray out;
        QVERIFY(test::RunPython(ESTIMATE_MODEL, QJsonDocument(QJsonObject{{"params", params}, {"cases", cases}}).toJson(), &out));
        QCOMPARE(out.trimmed(), QByteArray("2000"));
    }

    void estimateEdgeCases_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QList<CAmount>>("pay");
        QTest::addColumn<bool>("subtract");
        QTest::addColumn<CAmount>("minTotalFee");
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("fee");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("low");

        // payTxFee is 1000 per kB: a fee of one pellard per byte. Selection "c" is 50 TVN.
        const CAmount C50 = 50 * COIN;
        const QString A = QString::fromUtf8("\xE2\x89\x88");
        QTest::newRow("compressed key, one recipient") << QStringList{"c"} << QList<CAmount>{COIN} << false << CAmount(0)
                                                       << A + "226" << A + "0.00000226 TVN" << A + "48.99999774 TVN" << "no";
        QTest::newRow("uncompressed key") << QStringList{"u"} << QList<CAmount>{COIN} << false << CAmount(0) << A + "258"
                                          << A + "0.00000258 TVN" << A + "48.99999742 TVN" << "no";
        QTest::newRow("witness program") << QStringList{"w"} << QList<CAmount>{COIN / 10} << false << CAmount(0) << A + "148"
                                         << A + "0.00000148 TVN" << A + "0.99999852 TVN" << "no";
        QTest::newRow("two recipients") << QStringList{"c"} << QList<CAmount>{COIN, COIN} << false << CAmount(0) << A + "260"
                                        << A + "0.00000260 TVN" << A + "47.99999740 TVN" << "no";
        QTest::newRow("no recipients sized as one") << QStringList{"c"} << QList<CAmount>{} << false << CAmount(0)
                                                    << A + "226" << A + "0.00000226 TVN" << "0.00000000 TVN" << "no";
        QTest::newRow("subtract, selection equals payment") << QStringList{"c"} << QList<CAmount>{C50} << true << CAmount(0)
                                                            << A + "192" << A + "0.00000192 TVN" << "0.00000000 TVN" << "no";
        QTest::newRow("dust change joins the fee") << QStringList{"c"} << QList<CAmount>{C50 - 226 - 500} << false
                                                   << CAmount(0) << A + "192" << A + "0.00000726 TVN" << "0.00000000 TVN"
                                                   << "no";
        QTest::newRow("dust change raised with subtract") << QStringList{"c"} << QList<CAmount>{C50 - 500} << true
                                                          << CAmount(0) << A + "226" << A + "0.00000226 TVN"
                                                          << "0.00000546 TVN" << "no";
        QTest::newRow("change of 1,000,000") << QStringList{"c"} << QList<CAmount>{C50 - 226 - 1000000} << false << CAmount(0)
                                             << A + "226" << A + "0.00000226 TVN" << A + "0.01000000 TVN" << "no";
        QTest::newRow("545 is dust") << QStringList{"c"} << QList<CAmount>{545} << false << CAmount(0) << A + "226"
                                     << A + "0.00000226 TVN" << A + "49.99999229 TVN" << "yes";
        QTest::newRow("546 is not") << QStringList{"c"} << QList<CAmount>{546} << false << CAmount(0) << A + "226"
                                    << A + "0.00000226 TVN" << A + "49.99999228 TVN" << "no";
        QTest::newRow("minimum total fee replaces the fee") << QStringList{"c"} << QList<CAmount>{COIN} << false
                                                            << CAmount(5000) << A + "226" << "0.00005000 TVN"
                                                            << "48.99995000 TVN" << "no";
        QTest::newRow("short selection") << QStringList{"c"} << QList<CAmount>{60 * COIN} << false << CAmount(0) << A + "226"
                                         << A + "0.00000226 TVN" << "-10.00000226 TVN" << "no";
        QTest::newRow("nothing selected") << QStringList{} << QList<CAmount>{545} << false << CAmount(0) << "0"
                                          << "0.00000000 TVN" << "0.00000000 TVN" << "yes";
        QTest::newRow("only a spent output") << QStringList{"spent"} << QList<CAmount>{COIN} << false << CAmount(0) << "0"
                                             << "0.00000000 TVN" << "0.00000000 TVN" << "no";
    }

    void estimateEdgeCases()
    {
        QFETCH(QStringList, kinds);
        QFETCH(QList<CAmount>, pay);
        QFETCH(bool, subtract);
        QFETCH(CAmount, minTotalFee);
        std::vector<COutPoint> vChosen;
        for (const QString& kind : kinds) vChosen.push_back(CoinOf(kind).outpoint);
        SetSelection(vChosen);
        if (kinds == QStringList{"c"}) QCOMPARE(CoinOf("c").value, 50 * COIN);
        CoinControlDialog::payAmounts = pay;
        CoinControlDialog::fSubtractFeeFromAmount = subtract;
        CoinControlDialog::coinControl->nMinTotalFee = minTotalFee;
        payTxFee = CFeeRate(1000);
        auto dialog = LabelDialog(true);
        CoinControlDialog::updateLabels(model.get(), dialog.get());
        payTxFee = CFeeRate(0);

        QTEST(Label(dialog.get(), "labelCoinControlBytes")->text(), "bytes");
        QTEST(Label(dialog.get(), "labelCoinControlFee")->text(), "fee");
        QTEST(Label(dialog.get(), "labelCoinControlChange")->text(), "change");
        QTEST(Label(dialog.get(), "labelCoinControlLowOutput")->text(), "low");
        QCOMPARE(Label(dialog.get(), "labelCoinControlQuantity")->text(), QString::number(kinds == QStringList{"spent"} ? 0 : kinds.size()));
        const bool fShort = Label(dialog.get(), "labelCoinControlChange")->text().startsWith('-');
        QCOMPARE(!Label(dialog.get(), "labelCoinControlInsuffFunds")->isHidden(), fShort);
        for (const COutPoint& outpoint : vChosen) QCOMPARE(CoinControlDialog::coinControl->IsChosen(outpoint), kinds != QStringList{"spent"});
    }

    void zeroFeeIsNeverRaised()
    {
        SetSelection({CoinOf("c").outpoint});
        CoinControlDialog::payAmounts = {COIN};
        CoinControlDialog::fSubtractFeeFromAmount = false;
        CoinControlDialog::coinControl->nMinTotalFee = 5000;
        const CAmount nMaxTxFee = maxTxFee;
        maxTxFee = 0;
        auto dialog = LabelDialog(false);
        CoinControlDialog::updateLabels(model.get(), dialog.get());
        maxTxFee = nMaxTxFee;
        QCOMPARE(Label(dialog.get(), "labelCoinControlFee")->text(), QString("0.00000000 TVN"));
        QCOMPARE(Label(dialog.get(), "labelCoinControlChange")->text(), QString("49.00000000 TVN"));
        CoinControlDialog::coinControl->SetDefaults();
    }

    void missingLabelIsSkippedAndNullModelWritesNothing()
    {
        SetSelection({CoinOf("c").outpoint});
        CoinControlDialog::payAmounts = {COIN};
        auto dialog = LabelDialog(false, "labelCoinControlFee");
        CoinControlDialog::updateLabels(nullptr, dialog.get());
        QCOMPARE(Label(dialog.get(), "labelCoinControlQuantity")->text(), QString());
        CoinControlDialog::updateLabels(model.get(), dialog.get());
        QCOMPARE(Label(dialog.get(), "labelCoinControlQuantity")->text(), QString("1"));
        QVERIFY(!Label(dialog.get(), "labelCoinControlFee"));
        QVERIFY(Label(dialog.get(), "labelCoinControlAfterFee")->text().endsWith(" TVN"));
        CoinControlDialog::coinControl->SetDefaults();
        CoinControlDialog::payAmounts.clear();
    }
};

TAVRIN_QTEST_MAIN(CoinControlTests)

#include "coincontrol_tests.moc"
