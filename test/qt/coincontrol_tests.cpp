// The coin-control estimate on a funded regtest wallet holding outputs of
// every kind: 2,000 seeded cases checked against a python3 model of the
// estimate and the wallet's fee rules, then a table of edge cases with their
// figures worked out by hand. Then the coin control dialog over the same
// wallet (list and tree, sorting, ticking, locks, keys, copies, settings),
// a send spending one ticked output to a custom change address (decoded by
// python3) and the change address field.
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

#include "qt/guiutil.h"
#include "qt/sendcoinsdialog.h"
#include "qt/sendcoinsentry.h"
#include "qt/TAVRINamountfield.h"
#include "qt/qvalidatedlineedit.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <memory>
#include <random>

namespace {

// Amounts are counted in pellards, 100,000,000 to the coin, and kept as integers: 11 * COIN / 10
// is exactly 1.1 TVN.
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
    // The dialog owns the inner widget, which owns the labels, so freeing the returned pointer
    // frees them all. With the default skip, a null string that equals none of the names, the full
    // set is made.
    auto dialog = std::make_unique<QDialog>();
    QWidget* inner = new QWidget(dialog.get());
    for (const char* name : LABELS) {
        if (skip == name) continue;
        QLabel* label = new QLabel(inner);
        label->setObjectName(name);
    }
    // The shortfall label starts hidden, so if it is visible later the estimate has shown it.
    // Without fInsuffFunds it does not exist, and the estimate has to manage without it.
    if (fInsuffFunds) {
        QLabel* label = new QLabel(inner);
        label->setObjectName("labelCoinControlInsuffFunds");
        label->hide();
    }
    return dialog;
}

// Returns null for a label that is not there, which Shown() and the missing-label test rely on.
// Child() below aborts instead.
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
        // Texts travel as the hex of their UTF-8 bytes, so the approximation sign and the thin
        // spaces between digit groups reach python unchanged and are compared byte for byte.
        shown[QString(name) + ".text"] = QString(label->text().toUtf8().toHex());
        shown[QString(name) + ".tip"] = QString(label->toolTip().toUtf8().toHex());
    }
    shown["lowstyle"] = Label(dialog, "labelCoinControlLowOutput")->styleSheet();
    // "enabled" and "disabled" each look at one caption and one value. If the labels were in a
    // mixed state both would be false, which matches no case of the model, since it wants exactly
    // one of the two to be true.
    shown["enabled"] = Label(dialog, "labelCoinControlChange")->isEnabled() &&
                       Label(dialog, "labelCoinControlLowOutputText")->isEnabled();
    shown["disabled"] = !Label(dialog, "labelCoinControlChangeText")->isEnabled() &&
                        !Label(dialog, "labelCoinControlLowOutput")->isEnabled();
    // Asks isHidden() because the dialog is not shown here: isVisible() would be false for the
    // label whatever the estimate did.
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

/** python3 reading a transaction without witness data: its inputs as
 *  "txid:n" and its outputs as "value:script", one line each. */
const char* const TX_PARTS = R"(
import struct, sys
b = bytes.fromhex(sys.stdin.read().strip())
p = 0
def take(k):
    global p
    v = b[p:p + k]; p += k; return v
def size():
    c = take(1)[0]
    if c < 253: return c
    return struct.unpack("<" + {253: "H", 254: "I", 255: "Q"}[c], take({253: 2, 254: 4, 255: 8}[c]))[0]
take(4)
ins = []
for _ in range(size()):
    ins.append("%s:%d" % (take(32)[::-1].hex(), struct.unpack("<I", take(4))[0])); take(size()); take(4)
outs = []
for _ in range(size()):
    v = struct.unpack("<q", take(8))[0]; outs.append("%d:%s" % (v, take(size()).hex()))
take(4)
assert p == len(b)
print(" ".join(ins)); print(" ".join(outs))
)";

// Searches the whole tree below parent by type and object name. A missing child ends the test
// program, so callers use the result without a check.
template <typename T>
T* Child(QObject* parent, const char* name)
{
    T* child = parent->findChild<T*>(name);
    if (!child) qFatal("no child %s", name);
    return child;
}

// Finds an action by its visible text, so a change of wording breaks the lookup. If two actions
// share the text, the first one found is returned. The return after qFatal only satisfies the
// compiler.
QAction* ActionOf(QObject* parent, const QString& text)
{
    for (QAction* action : parent->findChildren<QAction*>())
        if (action->text() == text) return action;
    qFatal("no action %s", qPrintable(text));
    return nullptr;
}

/** QAbstractItemModelTester on a tree widget's model, its findings
 *  collected. QTreeWidget's own model gives every column of a row the same
 *  children, which the tester's rule "the second column should not have the
 *  same children as the first" reports for every tree with children; that
 *  finding is set apart, every other one counts. */
class TreeModelWatch
{
public:
    // The handler goes in before the tester is made, because the tester already checks the model
    // in its constructor. One watch may exist at a time: a second would note Collect as the
    // previous handler, and Collect would then call itself for every foreign message.
    explicit TreeModelWatch(QAbstractItemModel* model)
    {
        Findings().clear();
        Previous() = qInstallMessageHandler(&TreeModelWatch::Collect);
        tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    // Puts the former handler back but leaves the findings, so the tests destroy the watch first
    // and then read Faults().
    ~TreeModelWatch() { qInstallMessageHandler(Previous()); }

    /** The findings other than the shared children of the columns. */
    static QStringList Faults()
    {
        QStringList faults;
        for (const QString& finding : Findings())
            if (!finding.contains("childIndex != childIndex1")) faults << finding;
        return faults;
    }

private:
    std::unique_ptr<QAbstractItemModelTester> tester;

    static QtMessageHandler& Previous()
    {
        static QtMessageHandler prev = nullptr;
        return prev;
    }
    // Static because a Qt message handler is a plain function without an object to write to. The
    // list lasts until the next watch clears it.
    static QStringList& Findings()
    {
        static QStringList findings;
        return findings;
    }
    static void Collect(QtMsgType type, const QMessageLogContext& context, const QString& msg)
    {
        // Takes the tester's messages by their category and passes the others on, so warnings and
        // test output of the same period are not swallowed. The category may be null and is
        // checked before it is compared.
        if (context.category && QByteArray(context.category) == "qt.modeltest") {
            Findings() << msg;
        } else if (Previous()) {
            Previous()(type, context, msg);
        }
    }
};

/** Answers the next modal message box with button, noting its title. */
void AnswerBox(QMessageBox::StandardButton button, QString* title, QMessageBox::Icon* icon = nullptr)
{
    // Must be called before the action that opens the box: the lambda is queued and runs in the
    // next event loop, normally the one of the box itself. It writes through title and icon, so
    // these must live until the box has been answered.
    QTimer::singleShot(0, [button, title, icon] {
        QMessageBox* box = nullptr;
        test::WaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); });
        if (!box) qFatal("no message box");
        *title = box->windowTitle();
        if (icon) *icon = box->icon();
        box->button(button)->click();
    });
}

/** One wallet output the cases may select, with its kind for the model:
 *  c compressed key, u uncompressed key, w witness program, s script id,
 *  k a key the wallet does not hold, spent, x an outpoint not in the wallet. */
struct Coin {
    COutPoint outpoint;
    QString kind;
    // In pellards; 0 for the outpoints the wallet does not know. The model ignores the value of
    // spent and unknown outputs.
    CAmount value;
};

} // namespace

class CoinControlTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    // Belongs to the fixture and is valid until fixture.Stop().
    CWallet* wallet = nullptr;
    // The model holds a raw pointer to the options, so they are declared before it and released
    // after it.
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;
    // Filled once in initTestCase and not changed afterwards. CoinOf() hands out references into
    // it, so nothing may be added while a test holds one.
    std::vector<Coin> vCoins;
    // Set in dialogSetup together with changeOfA. The dialog tests after it depend on both, so
    // they cannot run without it.
    QString addressA;
    COutPoint changeOfA;

    // Saves the picture into the current working directory. A failing QVERIFY leaves just this
    // helper, so the calling test goes on, although it is marked as failed.
    void Shot(QWidget* widget, const QString& name)
    {
        const QString path = QDir::current().absoluteFilePath(name);
        QVERIFY(widget->grab().save(path));
        qInfo("screenshot: %s", qPrintable(path));
    }

    // Replaces the chosen outpoints of the static coinControl, which the dialogs and the send page
    // share. The payments, the subtract flag and the minimum total fee are separate, and the tests
    // set them on their own.
    void SetSelection(const std::vector<COutPoint>& vOutpoints)
    {
        CoinControlDialog::coinControl->UnchooseAll();
        for (const COutPoint& outpoint : vOutpoints) CoinControlDialog::coinControl->Choose(outpoint);
    }

    // Returns the first match. For "c" the value has to be 50 TVN because change outputs carry
    // that kind as well, with uneven amounts. A kind that is missing ends the program.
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
        // The python model takes the fee estimator as empty and goes straight to the fallback fee.
        // An estimate above zero at this target would make its figures wrong.
        QCOMPARE(mempool.estimateSmartFee(6).GetFeePerKB(), CAmount(0));

        // An uncompressed key of the wallet, paid by a coinbase.
        CKey uncompressed;
        // The argument false asks for an uncompressed public key, 65 bytes instead of 33. That is
        // why the model counts 180 bytes for such an input and 148 for a compressed one.
        uncompressed.MakeNewKey(false);
        {
            LOCK(wallet->cs_wallet);
            QVERIFY(wallet->AddKeyPubKey(uncompressed, uncompressed.GetPubKey()));
        }
        QVERIFY(fixture.Mine({}, GetScriptForDestination(uncompressed.GetPubKey().GetID())));

        // One payment to a witness program, a script id and a foreign key; its change comes back.
        CScript witness;
        // OP_0 followed by a 20-byte push is the form of a version 0 key-hash program. One such
        // input makes the estimate add the witness bytes for the whole transaction.
        witness << OP_0 << std::vector<unsigned char>(20, 0x42);
        const CScript scriptId = GetScriptForDestination(CScriptID(CScript() << OP_TRUE));
        SharedTransaction tx;
        QVERIFY(fixture.Pay({{witness, 11 * COIN / 10, false}, {scriptId, 22 * COIN / 10, false},
                     {test::WalletFixture::ForeignScript(1), 33 * COIN / 10, false}},
                    nullptr, &tx));
        // Outputs are told apart by script and not by position, so it does not matter where the
        // wallet puts its change. Whatever matches none of the three scripts is that change and
        // counts as a compressed key.
        for (unsigned int n = 0; n < tx->vout.size(); ++n) {
            const CScript& script = tx->vout[n].scriptPubKey;
            const QString kind = script == witness ? "w" : script == scriptId ? "s" : script == test::WalletFixture::ForeignScript(1) ? "k" : "c";
            vCoins.push_back({COutPoint(tx->GetHash(), n), kind, tx->vout[n].nValue});
        }

        // Index in vCoins of the coinbase to spend, with 0 for "none yet". That works because the
        // outputs of the payment above already fill the first places, so a coinbase cannot have
        // index 0.
        size_t nSpent = 0;
        // Coinbases: the uncompressed one, compressed ones, and one that gets spent.
        {
            LOCK2(cs_main, wallet->cs_wallet);
            for (const auto& item : wallet->mapWallet) {
                const CWalletTx& wtx = item.second;
                if (!wtx.IsCoinBase()) continue;
                const CScript& script = wtx.tx->vout[0].scriptPubKey;
                const bool fUncompressed = script == GetScriptForDestination(uncompressed.GetPubKey().GetID());
                // Skips coinbases that are already used up, for example as inputs of the payment
                // above. They would otherwise enter the list as selectable.
                if (wallet->IsSpent(wtx.GetHash(), 0)) continue;
                // Takes the first compressed coinbase that is mature, since an immature one could
                // not be spent below.
                const bool fToSpend = !fUncompressed && !nSpent && wtx.GetBlocksToMaturity() == 0;
                // Stops adding ordinary compressed coinbases once the list has 15 entries. The
                // uncompressed one and the one to spend are added even then, so both kinds are
                // present whatever the order of the wallet's map.
                if (!fUncompressed && !fToSpend && vCoins.size() > 14) continue;
                if (fToSpend) nSpent = vCoins.size();
                vCoins.push_back({COutPoint(wtx.GetHash(), 0), fUncompressed ? "u" : "c", wtx.tx->vout[0].nValue});
            }
        }
        // Spend one chosen mature coinbase.
        QVERIFY(nSpent > 0);
        // A reference into vCoins, so it must not be used after the push_back calls below, which
        // may move the elements.
        Coin& spent = vCoins[nSpent];
        CCoinControl control;
        control.Choose(spent.outpoint);
        // The control names the chosen coinbase as input, and isSpent() then confirms that the
        // wallet really used it.
        QVERIFY(fixture.Pay({{test::WalletFixture::ForeignScript(2), COIN, false}}, &control, nullptr));
        spent.kind = "spent";
        QVERIFY(model->isSpent(spent.outpoint));
        for (int i = 0; i < 3; ++i) vCoins.push_back({COutPoint(uint256S(std::to_string(0x7001 + i)), i), "x", 0});
        // CoinOf() ends the program if a kind is missing, so a gap in the setup shows here and not
        // in the middle of the seeded cases.
        for (const QString kind : {"c", "u", "w", "s", "k", "spent", "x"}) QVERIFY(!CoinOf(kind).kind.isEmpty());
    }

    // The model goes before the options and the wallet it was given, and the fixture that owns the
    // wallet goes last. The global fee rate is put back in case a test failed halfway.
    void cleanupTestCase()
    {
        payTxFee = CFeeRate(0);
        model.reset();
        options.reset();
        fixture.Stop();
    }

    void estimateAgreesWithPythonModel()
    {
        // The fixed seed repeats the same cases on each run with one standard library. The
        // standard fixes the engine's numbers but not how the distribution maps them, so another
        // library may produce other cases.
        std::mt19937_64 rng(20261215);
        auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
        // Rates per 1,000 bytes. With 0 the user has set no rate, and the model falls through the
        // empty estimator to the fallback fee.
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
                // A coin drawn twice is taken once. The selection is a set of outpoints, while the
                // list sent to python would count the coin twice. A case may therefore hold fewer
                // coins than nPick, or none.
                if (std::find(vChosen.begin(), vChosen.end(), coin.outpoint) != vChosen.end()) continue;
                vChosen.push_back(coin.outpoint);
                selection.append(QJsonArray{coin.kind, qint64(coin.value)});
                // Adds up what the estimate should count. Spent and unknown outputs are left out,
                // as they are in the model, which has no size for these kinds.
                if (coin.kind != "spent" && coin.kind != "x") nSelected += coin.value;
            }
            QList<CAmount> pay;
            const int nPay = int(rnd(0, 4));
            for (int i = 0; i < nPay; ++i) {
                // One draw in six gives zero and one a negative amount, which lowers the sum but
                // is not dust. One gives 1 to 2,000 pellards, around the dust limit of 546, and
                // the other three give an ordinary amount.
                switch (rnd(0, 5)) {
                case 0: pay.append(0); break;
                case 1: pay.append(-rnd(1, 5 * COIN)); break;
                case 2: pay.append(rnd(1, 2000)); break;
                default: pay.append(rnd(1, 120 * COIN));
                }
            }
            // Often aim the payments at the selection: exactly, or leaving a small change.
            if (!pay.isEmpty() && nSelected > 0 && rnd(0, 2) == 0) {
                // Makes the last payment the remainder after the others. With 50 TVN selected and
                // 20 TVN in the others it becomes 30 TVN, or up to 1,100,000 pellards less. That
                // leaves change on both sides of the 1,000,000 below which the dust rule applies.
                // The remainder is negative if the others exceed the selection.
                CAmount nOthers = 0;
                for (int i = 0; i + 1 < pay.size(); ++i) nOthers += pay[i];
                pay.back() = nSelected - nOthers - (rnd(0, 1) ? 0 : rnd(1, 1100000));
            }
            const bool fSubtract = rnd(0, 2) == 0;
            const CAmount nPayTxFee = vPayTxFee[rnd(0, 5)];
            const CAmount nMinTotalFee = rnd(0, 2) == 0 ? rnd(1, 200000) : 0;

            // The estimate reads the selection, the payments, the flag, the minimum fee and
            // payTxFee from statics and globals, so all five must be set before updateLabels().
            SetSelection(vChosen);
            CoinControlDialog::payAmounts = pay;
            CoinControlDialog::fSubtractFeeFromAmount = fSubtract;
            CoinControlDialog::coinControl->nMinTotalFee = nMinTotalFee;
            payTxFee = CFeeRate(nPayTxFee);
            // A new dialog for each case, so that a label the estimate fails to write shows up
            // empty and not with the text of the case before.
            auto dialog = LabelDialog(true);
            // The estimate gives the captions a tooltip and an enabled state but must leave their
            // wording alone. The model expects these five texts back, so overwriting one would be
            // noticed.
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

            // JSON numbers may be held as doubles. Amounts of at most some hundred coins stay far
            // below 2^53 pellards and so pass exactly.
            QJsonArray payArray;
            for (CAmount a : pay) payArray.append(qint64(a));
            cases.append(QJsonObject{{"id", id}, {"pay", payArray}, {"subtract", fSubtract},
                                     {"minTotalFee", qint64(nMinTotalFee)}, {"payTxFee", qint64(nPayTxFee)},
                                     {"selection", selection}, {"shown", Shown(dialog.get())}});
        }
        payTxFee = CFeeRate(0);
        CoinControlDialog::coinControl->SetDefaults();

        // The rates come from the running program and not from constants in the script, so the
        // model follows them if a default changes.
        const QJsonObject params{{"minTxFee", qint64(CWallet::minTxFee.GetFeePerKB())},
                                 {"minRelayFee", qint64(minRelayTxFee.GetFeePerKB())},
                                 {"fallbackFee", qint64(CWallet::fallbackFee.GetFeePerKB())},
                                 {"maxTxFee", qint64(maxTxFee)},
                                 {"dustRelayFee", qint64(dustRelayFee.GetFeePerKB())}};
        // The same target for which initTestCase found no estimate, so the fallback fee applies to
        // the cases above.
        QCOMPARE(nTxConfirmTarget, 6u);
        QByteArray out;
        // The script stops at the first label that differs, names the case and the label on stderr
        // and exits with 1. The full count is printed only when every label of every case agrees.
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
        // The approximation sign in UTF-8. It stands before the fee if that is above zero and
        // above the minimum total fee. It stands before the change under the same condition, if
        // the change is positive and the fee is not subtracted from the payments.
        const QString A = QString::fromUtf8("\xE2\x89\x88");
        // Size: 148 for the input, 2 * 34 for the recipient and the change, 10 for the rest, so
        // 226. Change: 50 - 1 - 0.00000226 TVN.
        QTest::newRow("compressed key, one recipient") << QStringList{"c"} << QList<CAmount>{COIN} << false << CAmount(0)
                                                       << A + "226" << A + "0.00000226 TVN" << A + "48.99999774 TVN" << "no";
        QTest::newRow("uncompressed key") << QStringList{"u"} << QList<CAmount>{COIN} << false << CAmount(0) << A + "258"
                                          << A + "0.00000258 TVN" << A + "48.99999742 TVN" << "no";
        // 67 + 68 + 10 is 145, and the witness adds 2 bytes plus 1 for each selected input, so
        // 148. The output holds 1.1 TVN, which leaves 1 TVN less the fee.
        QTest::newRow("witness program") << QStringList{"w"} << QList<CAmount>{COIN / 10} << false << CAmount(0) << A + "148"
                                         << A + "0.00000148 TVN" << A + "0.99999852 TVN" << "no";
        QTest::newRow("two recipients") << QStringList{"c"} << QList<CAmount>{COIN, COIN} << false << CAmount(0) << A + "260"
                                        << A + "0.00000260 TVN" << A + "47.99999740 TVN" << "no";
        // Without recipients the size still allows for two outputs, 68 bytes. The change stays 0
        // because it is worked out only when something is paid.
        QTest::newRow("no recipients sized as one") << QStringList{"c"} << QList<CAmount>{} << false << CAmount(0)
                                                    << A + "226" << A + "0.00000226 TVN" << "0.00000000 TVN" << "no";
        // Selection and payment are equal and the fee comes out of the payment, so no change
        // output is needed: 226 - 34 = 192 bytes, and the fee is reckoned on the smaller size.
        QTest::newRow("subtract, selection equals payment") << QStringList{"c"} << QList<CAmount>{C50} << true << CAmount(0)
                                                            << A + "192" << A + "0.00000192 TVN" << "0.00000000 TVN" << "no";
        // The fee for 226 bytes leaves 500 pellards, below the dust limit of 546. They join the
        // fee, 226 + 500 = 726, and the change output goes, leaving 192 bytes. The fee is not
        // reckoned again for the smaller size.
        QTest::newRow("dust change joins the fee") << QStringList{"c"} << QList<CAmount>{C50 - 226 - 500} << false
                                                   << CAmount(0) << A + "192" << A + "0.00000726 TVN" << "0.00000000 TVN"
                                                   << "no";
        // With the fee subtracted from the payment, the change of 500 is raised to the dust limit
        // of 546. The output stays, so the size remains 226.
        QTest::newRow("dust change raised with subtract") << QStringList{"c"} << QList<CAmount>{C50 - 500} << true
                                                          << CAmount(0) << A + "226" << A + "0.00000226 TVN"
                                                          << "0.00000546 TVN" << "no";
        // Sits exactly on the bound: the dust rule looks at change below 1,000,000, so this one is
        // kept as it is.
        QTest::newRow("change of 1,000,000") << QStringList{"c"} << QList<CAmount>{C50 - 226 - 1000000} << false << CAmount(0)
                                             << A + "226" << A + "0.00000226 TVN" << A + "0.01000000 TVN" << "no";
        // The limit is three times the relay fee for 182 bytes, an output of 34 and the 148 to
        // spend it: 3 * 182 = 546. A payment of 545 is below it, one of 546 is not.
        QTest::newRow("545 is dust") << QStringList{"c"} << QList<CAmount>{545} << false << CAmount(0) << A + "226"
                                     << A + "0.00000226 TVN" << A + "49.99999229 TVN" << "yes";
        QTest::newRow("546 is not") << QStringList{"c"} << QList<CAmount>{546} << false << CAmount(0) << A + "226"
                                    << A + "0.00000226 TVN" << A + "49.99999228 TVN" << "no";
        // The fee by size would be 226, so the minimum of 5,000 takes its place. The result is
        // exact and no longer an estimate, so the sign is missing from both fee and change.
        QTest::newRow("minimum total fee replaces the fee") << QStringList{"c"} << QList<CAmount>{COIN} << false
                                                            << CAmount(5000) << A + "226" << "0.00005000 TVN"
                                                            << "48.99995000 TVN" << "no";
        // 50 - 60 - 0.00000226 TVN. A negative change is shown with a minus and without the sign,
        // and it brings up the shortfall label.
        QTest::newRow("short selection") << QStringList{"c"} << QList<CAmount>{60 * COIN} << false << CAmount(0) << A + "226"
                                         << A + "0.00000226 TVN" << "-10.00000226 TVN" << "no";
        // The dust check looks at the payments alone, so it answers "yes" even when there is no
        // selection and the other figures are zero.
        QTest::newRow("nothing selected") << QStringList{} << QList<CAmount>{545} << false << CAmount(0) << "0"
                                          << "0.00000000 TVN" << "0.00000000 TVN" << "yes";
        // The spent output is dropped from the selection before anything is added up, so the case
        // ends like an empty selection.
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
        // The expected figures start from exactly 50 TVN, so the coin is checked before they are
        // used.
        if (kinds == QStringList{"c"}) QCOMPARE(CoinOf("c").value, 50 * COIN);
        CoinControlDialog::payAmounts = pay;
        CoinControlDialog::fSubtractFeeFromAmount = subtract;
        CoinControlDialog::coinControl->nMinTotalFee = minTotalFee;
        payTxFee = CFeeRate(1000);
        auto dialog = LabelDialog(true);
        CoinControlDialog::updateLabels(model.get(), dialog.get());
        // Put back before the checks: a failing comparison leaves the function at once, and the
        // rate would carry over into the tests that follow.
        payTxFee = CFeeRate(0);

        QTEST(Label(dialog.get(), "labelCoinControlBytes")->text(), "bytes");
        QTEST(Label(dialog.get(), "labelCoinControlFee")->text(), "fee");
        QTEST(Label(dialog.get(), "labelCoinControlChange")->text(), "change");
        QTEST(Label(dialog.get(), "labelCoinControlLowOutput")->text(), "low");
        QCOMPARE(Label(dialog.get(), "labelCoinControlQuantity")->text(), QString::number(kinds == QStringList{"spent"} ? 0 : kinds.size()));
        // The expected state of the shortfall label is taken from the minus sign of the change, so
        // it needs no column of its own.
        const bool fShort = Label(dialog.get(), "labelCoinControlChange")->text().startsWith('-');
        QCOMPARE(!Label(dialog.get(), "labelCoinControlInsuffFunds")->isHidden(), fShort);
        for (const COutPoint& outpoint : vChosen) QCOMPARE(CoinControlDialog::coinControl->IsChosen(outpoint), kinds != QStringList{"spent"});
    }

    // The tooltip shows the rate per 1,000 bytes divided by 1,000, so 1234 gives "1.234". A rate
    // of 0 gives "1" because the required minimum of 1,000 applies when neither the user nor the
    // estimator provides a rate.
    void feeVariationTooltip()
    {
        SetSelection({CoinOf("c").outpoint});
        CoinControlDialog::payAmounts = {COIN};
        for (const auto& rate : std::vector<std::pair<CAmount, QString>>{{1000, "1"}, {25000, "25"}, {1234, "1.234"}, {0, "1"}}) {
            payTxFee = CFeeRate(rate.first);
            auto dialog = LabelDialog(false);
            CoinControlDialog::updateLabels(model.get(), dialog.get());
            const QString tip = "Can vary +/- " + rate.second + " pellard(s) per input.";
            for (const char* name : {"labelCoinControlFee", "labelCoinControlAfterFee", "labelCoinControlChange",
                                     "labelCoinControlFeeText", "labelCoinControlChangeText"})
                QCOMPARE(Label(dialog.get(), name)->toolTip(), tip);
        }
        payTxFee = CFeeRate(0);
        CoinControlDialog::coinControl->SetDefaults();
    }

    void zeroFeeIsNeverRaised()
    {
        SetSelection({CoinOf("c").outpoint});
        CoinControlDialog::payAmounts = {COIN};
        CoinControlDialog::fSubtractFeeFromAmount = false;
        CoinControlDialog::coinControl->nMinTotalFee = 5000;
        const CAmount nMaxTxFee = maxTxFee;
        // A maximum of 0 is the way to a fee of zero with coins selected. The minimum total fee of
        // 5,000 then must not apply, because it replaces only a fee above zero: the change is the
        // full 50 - 1 TVN.
        maxTxFee = 0;
        auto dialog = LabelDialog(false);
        CoinControlDialog::updateLabels(model.get(), dialog.get());
        // Restored before the checks, since a failing comparison would return with the global
        // still at 0.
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
        // The call without a model comes first, while the labels are still empty, so an empty
        // quantity afterwards shows that nothing was written.
        CoinControlDialog::updateLabels(nullptr, dialog.get());
        QCOMPARE(Label(dialog.get(), "labelCoinControlQuantity")->text(), QString());
        CoinControlDialog::updateLabels(model.get(), dialog.get());
        QCOMPARE(Label(dialog.get(), "labelCoinControlQuantity")->text(), QString("1"));
        QVERIFY(!Label(dialog.get(), "labelCoinControlFee"));
        QVERIFY(Label(dialog.get(), "labelCoinControlAfterFee")->text().endsWith(" TVN"));
        CoinControlDialog::coinControl->SetDefaults();
        CoinControlDialog::payAmounts.clear();
    }

    void dialogSetup()
    {
        // Address A, in the book as "Alice", gets 10, 9 and 2 TVN; the 2 TVN
        // are spent again, so that A also holds change traced back to it.
        addressA = fixture.NewAddress();
        const CTxDestination destA = CTAVRINAddress(addressA.toStdString()).Get();
        {
            LOCK(wallet->cs_wallet);
            QVERIFY(wallet->SetAddressBook(destA, "Alice", "receive"));
        }
        const CScript scriptA = GetScriptForDestination(destA);
        SharedTransaction tx;
        QVERIFY(fixture.Pay({{scriptA, 10 * COIN, false}, {scriptA, 9 * COIN, false}, {scriptA, 2 * COIN, false}}, nullptr, &tx));
        CCoinControl control;
        // Finds the 2 TVN output by its amount and makes it the input of the next payment. That
        // payment sends 0.5 TVN away, so the rest comes back as change.
        for (unsigned int n = 0; n < tx->vout.size(); ++n)
            if (tx->vout[n].nValue == 2 * COIN) control.Choose(COutPoint(tx->GetHash(), n));
        SharedTransaction spend;
        QVERIFY(fixture.Pay({{test::WalletFixture::ForeignScript(3), COIN / 2, false}}, &control, &spend));
        // The payment has one recipient, so the output that does not carry the recipient's script
        // is the change. A's group then has three outputs: 10 TVN, 9 TVN and this one.
        for (unsigned int n = 0; n < spend->vout.size(); ++n)
            if (spend->vout[n].scriptPubKey != test::WalletFixture::ForeignScript(3)) changeOfA = COutPoint(spend->GetHash(), n);
        QVERIFY(!changeOfA.IsNull());
        // Earlier tests leave payments and a selection in the statics, and an earlier run may have
        // left settings. Both are cleared so that the next dialog opens with its defaults, which
        // the following test checks.
        CoinControlDialog::coinControl->SetDefaults();
        CoinControlDialog::payAmounts.clear();
        CoinControlDialog::fSubtractFeeFromAmount = false;
        for (const char* key : {"nCoinControlMode", "nCoinControlSortColumn", "nCoinControlSortOrder"}) QSettings().remove(key);
    }

    void dialogListSortAndSettings()
    {
        {
            // The dialog lives in a block of its own, so it is gone before the settings are read
            // below, and anything saved as late as its destructor is included.
            CoinControlDialog dialog(PlatformStyle::instantiate("other"));
            QTreeWidget* tree = Child<QTreeWidget>(&dialog, "treeWidget");
            // Attached before setModel(), so the filling of the tree is watched too.
            auto watch = std::make_unique<TreeModelWatch>(tree->model());
            dialog.setModel(model.get());
            QVERIFY(Child<QRadioButton>(&dialog, "radioListMode")->isChecked());
            QVERIFY(tree->topLevelItemCount() > 4);
            // Amount descending, by number: 10 TVN above 9 TVN.
            int nTen = -1, nNine = -1;
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = tree->topLevelItem(i);
                QCOMPARE(item->text(COLUMN_TXHASH).size(), 64);
                // Compares the numbers behind the cells. As text "9.00000000" sorts above
                // "10.00000000", so an order by text would put 9 TVN first, which the check of
                // nTen and nNine rules out.
                if (i > 0) QVERIFY(tree->topLevelItem(i - 1)->data(COLUMN_AMOUNT, Qt::UserRole).toLongLong() >= item->data(COLUMN_AMOUNT, Qt::UserRole).toLongLong());
                if (item->text(COLUMN_AMOUNT) == "10.00000000") nTen = i;
                if (item->text(COLUMN_AMOUNT) == "9.00000000") nNine = i;
                if (item->text(COLUMN_ADDRESS) == addressA && item->text(COLUMN_AMOUNT) == "10.00000000") QCOMPARE(item->text(COLUMN_LABEL), QString("Alice"));
            }
            QVERIFY(nTen >= 0 && nNine > nTen);
            QCOMPARE(tree->header()->sortIndicatorSection(), int(COLUMN_AMOUNT));
            QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
            dialog.resize(1000, 500);
            Shot(&dialog, "coincontrol-list.png");

            // The header: the sort column flips, another column starts by its kind, column 0 keeps all.
            tree->header()->sectionClicked(COLUMN_AMOUNT);
            // Emitting sectionClicked by hand runs the connected slots but not the header's own
            // mouse handling, so a changed indicator is the dialog's work.
            QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
            QVERIFY(tree->topLevelItem(0)->data(COLUMN_AMOUNT, Qt::UserRole).toLongLong() <= tree->topLevelItem(1)->data(COLUMN_AMOUNT, Qt::UserRole).toLongLong());
            tree->header()->sectionClicked(COLUMN_LABEL);
            QCOMPARE(tree->header()->sortIndicatorSection(), int(COLUMN_LABEL));
            QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
            tree->header()->sectionClicked(COLUMN_CHECKBOX);
            QCOMPARE(tree->header()->sortIndicatorSection(), int(COLUMN_LABEL));
            tree->header()->sectionClicked(COLUMN_CONFIRMATIONS);
            QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
            // Fills the tree again under the watch and leaves tree mode as the saved choice, which
            // the settings check and the start of the next test expect.
            Child<QRadioButton>(&dialog, "radioTreeMode")->click();
            watch.reset();
            QCOMPARE(TreeModelWatch::Faults(), QStringList());
        }
        QSettings settings;
        QCOMPARE(settings.value("nCoinControlMode").toBool(), false);
        QCOMPARE(settings.value("nCoinControlSortColumn").toInt(), int(COLUMN_CONFIRMATIONS));
        QCOMPARE(settings.value("nCoinControlSortOrder").toInt(), int(Qt::DescendingOrder));
    }

    void dialogTreeTickLockAndKeys()
    {
        CoinControlDialog dialog(PlatformStyle::instantiate("other"));
        QTreeWidget* tree = Child<QTreeWidget>(&dialog, "treeWidget");
        auto watch = std::make_unique<TreeModelWatch>(tree->model());
        dialog.setModel(model.get());
        // No mode is set here: the dialog takes it from the settings the test before left behind.
        QVERIFY(Child<QRadioButton>(&dialog, "radioTreeMode")->isChecked());
        // While it switches mode and back.
        Child<QRadioButton>(&dialog, "radioListMode")->click();
        Child<QRadioButton>(&dialog, "radioTreeMode")->click();
        watch.reset();
        QCOMPARE(TreeModelWatch::Faults(), QStringList());
        dialog.resize(1000, 500);
        // The window has to be on screen for the row rectangles and the key presses used below.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QTreeWidgetItem* rowA = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(COLUMN_ADDRESS) == addressA) rowA = tree->topLevelItem(i);
        QVERIFY(rowA);
        // The 10 TVN, the 9 TVN and the change traced back to A; the 2 TVN output is spent and no
        // longer listed.
        QCOMPARE(rowA->text(COLUMN_CHECKBOX), QString("(3)"));
        QCOMPARE(rowA->text(COLUMN_LABEL), QString("Alice"));
        QTreeWidgetItem* change = nullptr;
        for (int i = 0; i < rowA->childCount(); ++i) {
            QTreeWidgetItem* child = rowA->child(i);
            // The change is the one output of A from the second payment, so its transaction ID is
            // enough to find it. The other children were paid to A itself and leave address and
            // label empty, as the parent row shows both.
            if (child->text(COLUMN_TXHASH) == QString::fromStdString(changeOfA.hash.GetHex())) {
                change = child;
            } else {
                QCOMPARE(child->text(COLUMN_ADDRESS), QString());
                QCOMPARE(child->text(COLUMN_LABEL), QString());
            }
        }
        QVERIFY(change);
        QCOMPARE(change->text(COLUMN_LABEL), QString("(change)"));
        QCOMPARE(change->toolTip(COLUMN_LABEL), "change from Alice (" + addressA + ")");
        QVERIFY(!change->text(COLUMN_ADDRESS).isEmpty() && change->text(COLUMN_ADDRESS) != addressA);
        // A child row has a rectangle only while its parent is expanded, and menuOn() below aims
        // at that rectangle.
        rowA->setExpanded(true);
        Shot(&dialog, "coincontrol-tree.png");

        // Lock the change of A through the context menu.
        auto menuOn = [&](QTreeWidgetItem* item) {
            tree->scrollToItem(item);
            // Queued before the menu opens, because the call may not return until the popup is
            // closed. The menu sets the state of the actions, which outlive it, so the test closes
            // it and then checks and triggers the actions directly.
            QTimer::singleShot(0, [] {
                test::WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 3000);
                if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            });
            QMetaObject::invokeMethod(&dialog, "showMenu", Q_ARG(QPoint, tree->visualItemRect(item).center()));
        };
        menuOn(change);
        QVERIFY(ActionOf(&dialog, "Lock unspent")->isEnabled());
        QVERIFY(!ActionOf(&dialog, "Unlock unspent")->isEnabled());
        ActionOf(&dialog, "Copy transaction ID")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(changeOfA.hash.GetHex()));
        ActionOf(&dialog, "Copy amount")->trigger();
        QVERIFY(!QApplication::clipboard()->text().contains(' ') && !QApplication::clipboard()->text().contains(QChar(0x2009)));
        // Ticked before it is locked, so that the lock has something to undo: it must also take
        // the output out of the selection.
        change->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
        QVERIFY(CoinControlDialog::coinControl->IsChosen(changeOfA));
        ActionOf(&dialog, "Lock unspent")->trigger();
        QVERIFY(model->isLockedCoin(changeOfA.hash, changeOfA.n));
        QVERIFY(!CoinControlDialog::coinControl->IsChosen(changeOfA));
        QCOMPARE(change->checkState(COLUMN_CHECKBOX), Qt::Unchecked);
        QVERIFY(change->isDisabled());
        QVERIFY(!Child<QLabel>(&dialog, "labelLocked")->isHidden());
        QCOMPARE(Child<QLabel>(&dialog, "labelLocked")->text(), QString("(1 locked)"));

        // Ticking A's row chooses its enabled outputs only; a locked row does not stay ticked.
        rowA->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
        int nChosen = 0;
        for (int i = 0; i < rowA->childCount(); ++i) {
            QTreeWidgetItem* child = rowA->child(i);
            // The outpoint is rebuilt from the transaction ID and index columns of the row, so the
            // check does not depend on the order of the children.
            const COutPoint outpoint(uint256S(child->text(COLUMN_TXHASH).toStdString()), child->text(COLUMN_VOUT_INDEX).toUInt());
            QCOMPARE(CoinControlDialog::coinControl->IsChosen(outpoint), child != change);
            nChosen += CoinControlDialog::coinControl->IsChosen(outpoint);
        }
        // Three children less the locked one.
        QCOMPARE(nChosen, 2);
        QCOMPARE(Child<QLabel>(&dialog, "labelCoinControlQuantity")->text(), QString("2"));
        change->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
        QCOMPARE(change->checkState(COLUMN_CHECKBOX), Qt::Unchecked);

        // Unlocking the last locked output hides the count.
        menuOn(change);
        QVERIFY(!ActionOf(&dialog, "Lock unspent")->isEnabled());
        ActionOf(&dialog, "Unlock unspent")->trigger();
        QVERIFY(!model->isLockedCoin(changeOfA.hash, changeOfA.n));
        QVERIFY(!change->isDisabled());
        QVERIFY(Child<QLabel>(&dialog, "labelLocked")->isHidden());

        // An address row offers the copies only.
        menuOn(rowA);
        QVERIFY(!ActionOf(&dialog, "Copy transaction ID")->isEnabled());
        QVERIFY(!ActionOf(&dialog, "Lock unspent")->isEnabled());
        ActionOf(&dialog, "Copy label")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString("Alice"));

        // Space on the current row toggles it; "(un)select all" clears everything.
        QTreeWidgetItem* tenOrNine = change == rowA->child(0) ? rowA->child(1) : rowA->child(0);
        // Takes a child other than the change, wherever the sort order has put that. It is still
        // ticked from A's row, so Space unticks it and the quantity falls from 2 to 1.
        tree->setCurrentItem(tenOrNine);
        QCOMPARE(tenOrNine->checkState(COLUMN_CHECKBOX), Qt::Checked);
        QTest::keyClick(tree, Qt::Key_Space);
        QCOMPARE(tenOrNine->checkState(COLUMN_CHECKBOX), Qt::Unchecked);
        QCOMPARE(Child<QLabel>(&dialog, "labelCoinControlQuantity")->text(), QString("1"));
        // An outpoint that no row shows. Unticking rows would leave it chosen, so the button has
        // to clear the selection itself.
        CoinControlDialog::coinControl->Choose(COutPoint(uint256S("0badf00d"), 7));
        Child<QPushButton>(&dialog, "pushButtonSelectAll")->click();
        QVERIFY(!CoinControlDialog::coinControl->HasChosen());
        // The first press found rows ticked and cleared them. Now none is ticked, so the same
        // button ticks them all.
        Child<QPushButton>(&dialog, "pushButtonSelectAll")->click();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) QCOMPARE(tree->topLevelItem(i)->checkState(COLUMN_CHECKBOX), Qt::Checked);
        QVERIFY(CoinControlDialog::coinControl->HasChosen());

        // The panel's copies: "Copy fee" drops the sign and the unit.
        QLabel* fee = Child<QLabel>(&dialog, "labelCoinControlFee");
        // Written by hand, so the expected copy does not depend on the selection at this point.
        fee->setText(QString::fromUtf8("\xE2\x89\x88") + "0.00000226 TVN");
        fee->actions().at(0)->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString("0.00000226"));
        QLabel* amount = Child<QLabel>(&dialog, "labelCoinControlAmount");
        amount->actions().at(0)->trigger();
        QCOMPARE(QApplication::clipboard()->text(), amount->text().section(' ', 0, 0));

        // Back to list mode, then Escape closes it, first as accepted.
        const int nOutputsOfA = rowA->childCount();
        Child<QRadioButton>(&dialog, "radioListMode")->click();
        QVERIFY(tree->topLevelItemCount() > nOutputsOfA);
        Child<QPushButton>(&dialog, "pushButtonSelectAll")->click();
        QVERIFY(!CoinControlDialog::coinControl->HasChosen());
        // The first signal carries the result that counts. The test asks for at least one signal
        // and not for exactly one, since closing may report more than once.
        QSignalSpy finished(&dialog, &QDialog::finished);
        QTest::keyClick(tree, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QVERIFY(!finished.isEmpty());
        QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
    }

    void sendOneTickedOutputToOwnChange()
    {
        // Switched on before the page gets the model, so that the coin control frame is there from
        // the start, and switched off again at the end of the test.
        options->setData(options->index(OptionsModel::CoinControlFeatures), true, Qt::EditRole);
        SendCoinsDialog page(PlatformStyle::instantiate("other"));
        page.setModel(model.get());
        QVERIFY(Child<QWidget>(&page, "frameCoinControl")->isVisibleTo(&page));
        {
            // The tick outlives this dialog because the selection is held in the static
            // coinControl, from which the page takes it. List mode makes each output a top-level
            // row, so the 9 TVN one is found without opening groups.
            CoinControlDialog dialog(PlatformStyle::instantiate("other"));
            dialog.setModel(model.get());
            QTreeWidget* tree = Child<QTreeWidget>(&dialog, "treeWidget");
            Child<QRadioButton>(&dialog, "radioListMode")->click();
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                if (tree->topLevelItem(i)->text(COLUMN_AMOUNT) == "9.00000000") tree->topLevelItem(i)->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
        }
        std::vector<COutPoint> vChosen;
        CoinControlDialog::coinControl->ListChosen(vChosen);
        QCOMPARE(vChosen.size(), size_t(1));
        // The dialog was not opened by the page's own button, so the page has to be told to read
        // the selection again.
        QMetaObject::invokeMethod(&page, "coinControlUpdateLabels");
        QVERIFY(Child<QWidget>(&page, "widgetCoinControl")->isVisibleTo(&page));
        QCOMPARE(Child<QLabel>(&page, "labelCoinControlQuantity")->text(), QString("1"));

        const QString ownChange = fixture.NewAddress();
        Child<QCheckBox>(&page, "checkBoxCoinControlChange")->setChecked(true);
        QLineEdit* changeEdit = Child<QLineEdit>(&page, "lineEditCoinControlChange");
        changeEdit->setText(ownChange);
        // setText() does not emit textEdited, so the slot that handles typing is called by name.
        QMetaObject::invokeMethod(&page, "coinControlChangeEdited", Q_ARG(QString, ownChange));
        QCOMPARE(Child<QLabel>(&page, "labelCoinControlChangeLabel")->text(), QString("(no label)"));

        SendCoinsEntry* row = page.findChild<SendCoinsEntry*>();
        Child<QValidatedLineEdit>(row, "payTo")->setText(test::WalletFixture::ForeignAddress(4));
        Child<TAVRINAmountField>(row, "payAmount")->setValue(COIN);
        QSignalSpy sent(model.get(), &WalletModel::coinsSent);
        // Queued before the send, which does not return until the confirmation is answered. The
        // three countDown calls stand in for the waiting time, because a click on a button that is
        // still disabled does nothing.
        QTimer::singleShot(0, [] {
            QMessageBox* box = nullptr;
            test::WaitFor([&] { return (box = qobject_cast<SendConfirmationDialog*>(QApplication::activeModalWidget())); });
            if (!box) qFatal("no confirmation box");
            for (int i = 0; i < 3; ++i) QMetaObject::invokeMethod(box, "countDown");
            box->button(QMessageBox::Yes)->click();
        });
        QMetaObject::invokeMethod(&page, "on_sendButton_clicked");
        QCOMPARE(sent.count(), 1);
        QVERIFY(!CoinControlDialog::coinControl->HasChosen());

        QByteArray out;
        // The third argument of the signal holds the bytes of the transaction. The script expects
        // no witness data and fails if any bytes are left over at the end.
        QVERIFY(test::RunPython(TX_PARTS, sent[0][2].toByteArray().toHex(), &out));
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        // The whole line is compared, so a second input would fail the test. Python reverses the
        // 32 hash bytes to match the order GetHex() prints.
        QCOMPARE(lines[0], QByteArray::fromStdString(vChosen[0].hash.GetHex()) + ":" + QByteArray::number(vChosen[0].n));
        const CScript changeScript = GetScriptForDestination(CTAVRINAddress(ownChange.toStdString()).Get());
        const QByteArray changeHex = QByteArray(reinterpret_cast<const char*>(changeScript.data()), int(changeScript.size())).toHex();
        int nToChange = 0;
        // The colon before the script makes the match cover the whole script and not just its end.
        // The amount of the change is not checked.
        for (const QByteArray& output : lines[1].split(' '))
            if (output.endsWith(":" + changeHex)) ++nToChange;
        QCOMPARE(nToChange, 1);
        options->setData(options->index(OptionsModel::CoinControlFeatures), false, Qt::EditRole);
    }

    void changeAddressField()
    {
        SendCoinsDialog page(PlatformStyle::instantiate("other"));
        page.setModel(model.get());
        QLabel* label = Child<QLabel>(&page, "labelCoinControlChangeLabel");
        QLineEdit* edit = Child<QLineEdit>(&page, "lineEditCoinControlChange");
        QCheckBox* check = Child<QCheckBox>(&page, "checkBoxCoinControlChange");
        check->setChecked(true);
        QVERIFY(edit->isEnabled());
        // Does what typing would do: it sets the text and calls the slot, which setText() alone
        // would not reach.
        auto edited = [&](const QString& text) {
            edit->setText(text);
            QMetaObject::invokeMethod(&page, "coinControlChangeEdited", Q_ARG(QString, text));
        };

        edited("nonsense");
        QCOMPARE(label->text(), QString("Warning: Invalid TAVRIN address"));
        // The pointer form of boost::get returns null when the variant holds another type, so this
        // holds only while no change address is set.
        QVERIFY(boost::get<CNoDestination>(&CoinControlDialog::coinControl->changeDest));

        // A foreign key and a script address: the box; Cancel empties both, Yes keeps the warning.
        const QString scriptAddress = QString::fromStdString(CTAVRINAddress(CScriptID(CScript() << OP_TRUE)).ToString());
        // Each address is entered twice, first answered with Cancel and then with Yes. Cancel
        // empties the field, so the second round starts afresh.
        for (const QString& foreign : {test::WalletFixture::ForeignAddress(5), scriptAddress}) {
            QString title;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            // Must come before edited(), which does not return until the box is closed. Title and
            // icon are therefore filled in when they are compared.
            AnswerBox(QMessageBox::Cancel, &title, &icon);
            edited(foreign);
            QCOMPARE(title, QString("Confirm custom change address"));
            QCOMPARE(icon, QMessageBox::Information);
            QCOMPARE(edit->text(), QString());
            QCOMPARE(label->text(), QString());
            QVERIFY(boost::get<CNoDestination>(&CoinControlDialog::coinControl->changeDest));
            AnswerBox(QMessageBox::Yes, &title);
            edited(foreign);
            QCOMPARE(label->text(), QString("Warning: Unknown change address"));
            // After Yes the address is used even though the warning stays.
            QVERIFY(CoinControlDialog::coinControl->changeDest == CTAVRINAddress(foreign.toStdString()).Get());
        }

        // The wallet's own address must raise no box: no answer is queued here, so a box would be
        // left waiting.
        edited(addressA);
        QCOMPARE(label->text(), QString("Alice"));
        // Clearing the tick also drops the stored change address, which would otherwise stay in
        // the static coinControl for the next send.
        check->setChecked(false);
        QVERIFY(!edit->isEnabled());
        QCOMPARE(label->text(), QString());
        QVERIFY(boost::get<CNoDestination>(&CoinControlDialog::coinControl->changeDest));
    }
};

TAVRIN_QTEST_MAIN(CoinControlTests)

#include "coincontrol_tests.moc"
