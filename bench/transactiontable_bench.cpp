// The transaction history over a wallet of 10,000 received transactions:
// building the table model, beside the same walk over mapWallet that only
// breaks each transaction into rows; and the history proxy's sort by date
// with 20 keystrokes of a search, beside a plain sort and filter proxy over
// an item model holding the same cells.
#include "base/random.h"
#include "base/sync.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/indextree.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include "ecc.h"
#include "environment.h"
#include "qtapp.h"

#include <QDir>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace transactiontable_bench {

const int TRANSACTIONS = 10000;
// Length of the search text and also the number of filter changes per pass, one for each character
// typed.
const int KEYSTROKES = 20;

/** A wallet of TRANSACTIONS confirmed receipts, each on an address of its own
 *  (100 keys), and its wallet model; made once per run of this file's cases. */
struct HistoryEnv : public bench::Environment {
    // Members are destroyed in reverse order, so this order matters: the wallet model goes before
    // the options and the wallet it was given pointers to, and the ECC contexts go last, after the
    // wallet with its keys.
    bench::ECCContexts ecc;
    test::IndexTree tree{true};
    CWallet wallet;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> walletModel;
    /** Text a user searches for: a full address. */
    QString strSearch;

    HistoryEnv()
    {
        bench::App();
        // The model's debug lines stay out of the results.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        SelectParams(CBaseChainParams::REGTEST);
        // The chain must reach at least height 90, as the transactions below are placed in blocks
        // 1 to 90.
        CBlockIndex* tip = tree.Extend(nullptr, 100);
        test::IndexTree::Activate(tip);
        std::vector<CScript> vScripts;
        {
            // cs_main is taken before cs_wallet, the same order as in TxTableLoad_decompose; keep
            // it, since mixed orders can deadlock.
            LOCK2(cs_main, wallet.cs_wallet);
            for (int i = 0; i < 100; i++) {
                CKey key;
                key.MakeNewKey(true);
                wallet.AddKeyPubKey(key, key.GetPubKey());
                vScripts.push_back(GetScriptForDestination(key.GetPubKey().GetID()));
            }
            for (int i = 0; i < TRANSACTIONS; i++) {
                CMutableTransaction mtx;
                // A random outpoint is not one of the wallet's own, so the transaction is a plain
                // receipt and not a spend.
                mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
                // With 100 scripts and 10,000 transactions each address receives 100 times, in
                // values from 1000 to 10999.
                mtx.vout.emplace_back(1000 + i, vScripts[i % vScripts.size()]);
                CWalletTx wtx(&wallet, MakeSharedTransaction(mtx));
                // Spreads the transactions over heights 1 to 90: i = 95 lands at height 6. Height
                // 0, the first block, is left out.
                wtx.hashBlock = chainActive[1 + i % 90]->GetBlockHash();
                wtx.nIndex = 1;
                // Times 37 seconds apart are all different, so the sort by date has no ties. The
                // wallet's map is keyed by transaction hash, so its entries do not follow these
                // times.
                wtx.nTimeReceived = 1600000000 + 37 * i;
                wallet.LoadToWallet(wtx);
            }
        }
        options.reset(new OptionsModel());
        walletModel.reset(new WalletModel(PlatformStyle::instantiate("other"), &wallet, options.get(), nullptr));
        CTxDestination dest;
        ExtractDestination(vScripts[42], dest);
        // Keeps only the first 20 characters of the address, so that each of the 20 keystrokes
        // adds one more.
        strSearch = QString::fromStdString(CTAVRINAddress(dest).ToString()).left(KEYSTROKES);
    }
};

HistoryEnv& Env() { return bench::Exclusive<HistoryEnv>(); }

void TxTableLoad_ours(benchmark::State& state)
{
    // Fetched before the loop, so making the keys and the wallet is not timed.
    HistoryEnv& env = Env();
    for (auto _ : state) {
        // A new model on each pass loads the whole wallet again; its destruction is part of the
        // time too.
        TransactionTableModel model(PlatformStyle::instantiate("other"), &env.wallet, env.walletModel.get());
        benchmark::DoNotOptimize(model.rowCount());
    }
}

void TxTableLoad_decompose(benchmark::State& state)
{
    HistoryEnv& env = Env();
    for (auto _ : state) {
        QList<TransactionRecord> rows;
        // The locks are taken after rows is declared, so they are released before the list is
        // freed.
        LOCK2(cs_main, env.wallet.cs_wallet);
        for (const std::pair<const uint256, CWalletTx>& entry : env.wallet.mapWallet) {
            if (TransactionRecord::showTransaction(entry.second)) {
                // One transaction can break into several rows, so a list is appended and not a
                // single record.
                rows.append(TransactionRecord::decomposeTransaction(&env.wallet, entry.second));
            }
        }
        benchmark::DoNotOptimize(rows.size());
    }
}

void TxFilter_ours(benchmark::State& state)
{
    HistoryEnv& env = Env();
    // The wallet model's own table, already loaded, so that only the proxy's work is timed.
    TransactionTableModel* source = env.walletModel->getTransactionTableModel();
    for (auto _ : state) {
        TransactionFilterProxy proxy;
        proxy.setSourceModel(source);
        proxy.setDynamicSortFilter(true);
        proxy.setSortRole(Qt::EditRole);
        // Sorting comes before the search text is set, so it covers the full history, newest
        // first.
        proxy.sort(TransactionTableModel::Date, Qt::DescendingOrder);
        // The prefix grows from 1 to 20 characters, and each step sets a new filter on the proxy,
        // as typing would.
        for (int i = 1; i <= KEYSTROKES; i++) proxy.setAddressPrefix(env.strSearch.left(i));
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

void TxFilter_plain(benchmark::State& state)
{
    HistoryEnv& env = Env();
    TransactionTableModel* source = env.walletModel->getTransactionTableModel();
    // The same cells: display texts, and the sort values under the edit role.
    QStandardItemModel cells(source->rowCount(), source->columnCount());
    for (int row = 0; row < source->rowCount(); row++) {
        for (int column = 0; column < source->columnCount(); column++) {
            const QModelIndex index = source->index(row, column);
            QStandardItem* item = new QStandardItem(index.data(Qt::DisplayRole).toString());
            item->setData(index.data(Qt::EditRole), Qt::EditRole);
            // The filter of the plain proxy reads this role, so the address has to be stored
            // beside the other values.
            item->setData(index.data(TransactionTableModel::AddressRole), TransactionTableModel::AddressRole);
            // The model takes ownership of the item, which is why nothing here deletes it.
            cells.setItem(row, column, item);
        }
    }
    for (auto _ : state) {
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&cells);
        proxy.setDynamicSortFilter(true);
        proxy.setSortRole(Qt::EditRole);
        proxy.setFilterKeyColumn(TransactionTableModel::ToAddress);
        proxy.setFilterRole(TransactionTableModel::AddressRole);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        proxy.sort(TransactionTableModel::Date, Qt::DescendingOrder);
        // The text is matched literally and may occur anywhere in the address, not only at its
        // start. Each call replaces the previous pattern.
        for (int i = 1; i <= KEYSTROKES; i++) proxy.setFilterFixedString(env.strSearch.left(i));
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

BENCHMARK(TxTableLoad_ours)->Name("TxTableLoad/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(TxTableLoad_decompose)->Name("TxTableLoad/decompose")->Unit(benchmark::kMillisecond);
BENCHMARK(TxFilter_ours)->Name("TxFilter/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(TxFilter_plain)->Name("TxFilter/plain")->Unit(benchmark::kMillisecond);

} // namespace transactiontable_bench
