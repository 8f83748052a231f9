// The coin control dialog on a wallet of 10,000 confirmed outputs to 100 of
// its own keys, offscreen:
//   CoinControlList/ours, CoinControlTree/ours: CoinControlDialog::setModel
//     on a fresh dialog (list mode, then tree mode: 100 address rows); making
//     and destroying the dialog is not timed.
//   CoinControlList/treewidget, CoinControlTree/treewidget: a QTreeWidget
//     filled with the same 10,000 prepared rows (texts, numbers, check
//     boxes; under the same 100 address rows for the tree) and sorted.
//   Goal: within 2x.
//   CoinControlLabels/ours: CoinControlDialog::updateLabels with all 10,000
//     outputs chosen and one recipient.
//   CoinControlLabels/lookups: the chosen outpoints listed from the
//     selection, WalletModel::getOutputs of them, WalletModel::isSpent of
//     each and one CWallet::GetMinimumFee.
//   Goal: within 1.5x.
#include "ecc.h"
#include "environment.h"
#include "qtapp.h"
#include "walletkeys.h"

#include "util/indextree.h"

#include "mempool/txmempool.h"
#include "qt/TAVRINunits.h"
#include "qt/coincontroldialog.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QLabel>
#include <QSettings>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace coincontrol_bench {

// Times the coin control dialog against a plain Qt tree and bare wallet calls, all over one
// fixture. Setup builds a short chain, a wallet and its model, then turns the model's own coin
// list into ready-made rows for the tree baseline. The view cases store the display mode in
// QSettings before making a dialog; the label cases put their selection in the static
// CoinControlDialog::coinControl. That selection outlives any dialog, so each label case empties
// it again at its end. Every case checks a row or output count and throws when it is wrong.
const uint32_t N_OUTPUTS = 10000;
const uint32_t N_KEYS = 100;

// Drops every Qt message. It is installed only while the models are made or destroyed, and the
// former handler is put back right after.
void QuietLog(QtMsgType, const QMessageLogContext&, const QString&) {}

/** One output row's texts and numbers, made ready beforehand. */
struct PreparedRow {
    // Indexed directly by the COLUMN_ constants, so every column used with it must be below 8.
    QString texts[8];
    qlonglong nAmount;
    qlonglong nTime;
    qlonglong nDepth;
};

// Holds what the cases share. The model is given raw pointers to wallet and options, so both must
// outlive it; the destructor therefore drops model first, then options, while wallet lasts until
// the members are destroyed.
struct Setup : public bench::Environment
{
    bench::ECCContexts ecc;
    test::IndexTree tree{true};
    CWallet wallet;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;
    std::vector<COutPoint> vOutpoints;
    std::map<QString, std::vector<PreparedRow>> mapRows;
    const PlatformStyle* style = nullptr;

    Setup()
    {
        bench::App();
        SelectParams(CBaseChainParams::REGTEST);
        // The transactions below name blocks at heights 1 to 10 of the active chain, so this chain
        // must be active and longer than that before the wallet is filled.
        CBlockIndex* pindexTip = tree.Extend(nullptr, 20);
        test::IndexTree::Activate(pindexTip);
        {
            // Held while the chain is read and the wallet filled, and released at the end of this
            // block, before the model is made.
            LOCK2(cs_main, wallet.cs_wallet);
            const std::vector<CScript> vScripts = bench::AddWalletKeys(wallet, N_KEYS);
            // Outputs of 0.001 to 10 TVN, each in a transaction of its own.
            for (uint32_t i = 0; i < N_OUTPUTS; i++) {
                CMutableTransaction mtx;
                // A different outpoint for each i, so no two transactions spend the same input and
                // none conflicts with another.
                mtx.vin.emplace_back(COutPoint(uint256(), i));
                // i = 0 pays 100,000 and i = 9,999 pays 1,000,000,000. The keys are taken in turn,
                // so each of the 100 receives 100 outputs.
                mtx.vout.emplace_back(CAmount(i + 1) * 100000, vScripts[i % N_KEYS]);
                CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
                // Spreads the transactions evenly over heights 1 to 10, 1,000 to a block: i = 0
                // goes to height 1, i = 9 to height 10, i = 10 to height 1 again.
                wtx.hashBlock = chainActive[1 + i % 10]->GetBlockHash();
                wtx.nIndex = 1;
                // The hash has to be read before the next line moves wtx away.
                vOutpoints.emplace_back(wtx.GetHash(), 0);
                wallet.LoadToWallet(std::move(wtx));
            }
        }
        style = PlatformStyle::instantiate("other");
        // The model's balance poll has no event loop to run in here.
        const QtMessageHandler prev = qInstallMessageHandler(QuietLog);
        options = std::make_unique<OptionsModel>();
        model = std::make_unique<WalletModel>(style, &wallet, options.get());
        qInstallMessageHandler(prev);
        if (!model->getAddressTableModel()) throw std::runtime_error("no address table");

        std::map<QString, std::vector<COutput>> mapCoins;
        // Taking the rows from the model gives the baseline the wallet's own coins, grouped by
        // address as the tree shows them.
        model->listCoins(mapCoins);
        for (const auto& coins : mapCoins) {
            for (const COutput& out : coins.second) {
                const CTxOut& txout = out.pwtx->tx->vout[out.nOutIndex];
                PreparedRow row;
                // The numbers are set before the texts because the date and confirmation texts
                // below are made from nTime and nDepth.
                row.nAmount = txout.nValue;
                row.nTime = out.pwtx->GetTxTime();
                row.nDepth = out.nConfirmDepth;
                row.texts[COLUMN_AMOUNT] = TAVRINUnits::format(TAVRINUnits::TVN, txout.nValue);
                row.texts[COLUMN_LABEL] = "(no label)";
                row.texts[COLUMN_ADDRESS] = coins.first;
                row.texts[COLUMN_DATE] = GUIUtil::dateTimeStr(row.nTime);
                row.texts[COLUMN_CONFIRMATIONS] = QString::number(row.nDepth);
                row.texts[COLUMN_TXHASH] = QString::fromStdString(out.pwtx->GetHash().GetHex());
                row.texts[COLUMN_VOUT_INDEX] = QString::number(out.nOutIndex);
                mapRows[coins.first].push_back(row);
            }
        }
        // mapRows has one entry per address, so a count other than 100 means that coins of some
        // key were not listed.
        if (vOutpoints.size() != N_OUTPUTS || mapRows.size() != N_KEYS) throw std::runtime_error("outputs");
    }

    ~Setup() override
    {
        // The selection and pay amounts are static and the settings are stored outside this
        // object, so none of them would go away with it.
        CoinControlDialog::coinControl->SetDefaults();
        CoinControlDialog::payAmounts.clear();
        QSettings settings;
        for (const char* key : {"nCoinControlMode", "nCoinControlSortColumn", "nCoinControlSortOrder"}) settings.remove(key);
        const QtMessageHandler prev = qInstallMessageHandler(QuietLog);
        model.reset();
        options.reset();
        qInstallMessageHandler(prev);
    }

    // Has to run before a dialog is made. ViewOurs proves that the mode took effect by counting
    // top-level rows.
    void SetMode(bool fList) { QSettings().setValue("nCoinControlMode", fList); }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

// Fills one output row the same way for both modes; the caller has already attached the item to
// the view or to its address row. The loop relies on the columns from COLUMN_AMOUNT to
// COLUMN_VOUT_INDEX being consecutive. The raw numbers go under Qt::UserRole, beside the visible
// texts.
void FillRow(QTreeWidgetItem* item, const PreparedRow& row)
{
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    for (int column = COLUMN_AMOUNT; column <= COLUMN_VOUT_INDEX; ++column) item->setText(column, row.texts[column]);
    item->setData(COLUMN_AMOUNT, Qt::UserRole, row.nAmount);
    item->setData(COLUMN_DATE, Qt::UserRole, row.nTime);
    item->setData(COLUMN_CONFIRMATIONS, Qt::UserRole, row.nDepth);
}

// The clock runs only around setModel. Each iteration needs a fresh dialog, as a second setModel
// on the same one would not be the first fill that is measured here.
void ViewOurs(benchmark::State& state, bool fList)
{
    Setup& setup = GetSetup();
    setup.SetMode(fList);
    for (auto _ : state) {
        state.PauseTiming();
        auto dialog = std::make_unique<CoinControlDialog>(setup.style);
        state.ResumeTiming();
        dialog->setModel(setup.model.get());
        state.PauseTiming();
        QTreeWidget* view = dialog->findChild<QTreeWidget*>("treeWidget");
        // List mode has each output at the top level, 10,000 rows; tree mode has only the 100
        // addresses there.
        if (!view || view->topLevelItemCount() != int(fList ? N_OUTPUTS : N_KEYS)) throw std::runtime_error("rows");
        dialog.reset();
        state.ResumeTiming();
    }
}

// Builds the same shape from mapRows: in tree mode an address item with its outputs as children,
// in list mode all outputs at the top level. Nothing is paused, so making and destroying the view
// count too.
void ViewTreeWidget(benchmark::State& state, bool fList)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        QTreeWidget view;
        view.setColumnCount(10);
        for (const auto& rows : setup.mapRows) {
            QTreeWidgetItem* parent = nullptr;
            if (!fList) {
                // Items made with a parent are attached to it and owned by it, so the view frees
                // them all when it goes out of scope.
                parent = new QTreeWidgetItem(&view);
                // With ItemIsAutoTristate the box of an address follows the boxes of its children.
                parent->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
                parent->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
                parent->setText(COLUMN_ADDRESS, rows.first);
            }
            for (const PreparedRow& row : rows.second) FillRow(parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&view), row);
        }
        view.sortItems(COLUMN_AMOUNT, Qt::DescendingOrder);
        if (view.topLevelItemCount() != int(fList ? N_OUTPUTS : N_KEYS)) throw std::runtime_error("rows");
    }
}

void ListOurs(benchmark::State& state) { ViewOurs(state, true); }
void TreeOurs(benchmark::State& state) { ViewOurs(state, false); }
void ListTreeWidget(benchmark::State& state) { ViewTreeWidget(state, true); }
void TreeTreeWidget(benchmark::State& state) { ViewTreeWidget(state, false); }

// Chooses every output once, outside the timed loop, then repeats updateLabels on one dialog. The
// function is static: it is handed the model and the dialog, while the selection and amounts are
// set through static members.
void LabelsOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (const COutPoint& outpoint : setup.vOutpoints) CoinControlDialog::coinControl->Choose(outpoint);
    CoinControlDialog::payAmounts = {PELLARDS_PER_COIN};
    CoinControlDialog dialog(setup.style);
    for (auto _ : state) CoinControlDialog::updateLabels(setup.model.get(), &dialog);
    // Read after the last pass: the label must show 10000, or the labels were not worked out over
    // the whole selection.
    if (dialog.findChild<QLabel*>("labelCoinControlQuantity")->text() != QString::number(N_OUTPUTS)) throw std::runtime_error("quantity");
    CoinControlDialog::coinControl->UnchooseAll();
    CoinControlDialog::payAmounts.clear();
}

// The lower-level calls on the same selection, without a dialog or labels. Listing the selection
// is inside the loop, so it is timed as well.
void LabelsLookups(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (const COutPoint& outpoint : setup.vOutpoints) CoinControlDialog::coinControl->Choose(outpoint);
    for (auto _ : state) {
        std::vector<COutPoint> vChosen;
        CoinControlDialog::coinControl->ListChosen(vChosen);
        std::vector<COutput> vOutputs;
        setup.model->getOutputs(vChosen, vOutputs);
        unsigned int nUnspent = 0;
        for (const COutput& out : vOutputs) {
            if (!setup.model->isSpent(COutPoint(out.pwtx->GetHash(), out.nOutIndex))) ++nUnspent;
        }
        // With all 10,000 outputs unspent the first argument is 10,000 * 148 + 78 = 1,480,078.
        // DoNotOptimize keeps the compiler from dropping the unused fee.
        benchmark::DoNotOptimize(CWallet::GetMinimumFee(nUnspent * 148 + 78, nTxConfirmTarget, mempool));
        if (nUnspent != N_OUTPUTS) throw std::runtime_error("outputs");
    }
    CoinControlDialog::coinControl->UnchooseAll();
}

} // namespace coincontrol_bench

// The part of a name before the slash pairs a case with its baseline. All six are measured in
// wall-clock time.
BENCHMARK(coincontrol_bench::ListOurs)->Name("CoinControlList/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(coincontrol_bench::ListTreeWidget)->Name("CoinControlList/treewidget")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(coincontrol_bench::TreeOurs)->Name("CoinControlTree/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(coincontrol_bench::TreeTreeWidget)->Name("CoinControlTree/treewidget")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(coincontrol_bench::LabelsOurs)->Name("CoinControlLabels/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(coincontrol_bench::LabelsLookups)->Name("CoinControlLabels/lookups")->Unit(benchmark::kMillisecond)->UseRealTime();
