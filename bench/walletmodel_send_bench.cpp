// The GUI's send preparation on a wallet of 10,000 confirmed outputs to its
// own keys, paying three recipients:
//   PrepareTransaction/ours: WalletModel::prepareTransaction (recipient
//     checks, the balance, then the wallet's creation and signing).
//   PrepareTransaction/createtransaction: CWallet::CreateTransaction with
//     the same recipients, as the wallet alone does it.
//   Both with the same coin control, which sends the change to a wallet key.
//   Goal: within 1.2x.
#include "ecc.h"
#include "environment.h"
#include "walletkeys.h"

#include "util/indextree.h"

#include "qt/walletmodel.h"
#include "qt/walletmodeltransaction.h"
#include "script/base58.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace walletmodel_send_bench {

const uint32_t N_OUTPUTS = 10000;
const uint32_t N_KEYS = 100;

void QuietLog(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Setup : public bench::Environment
{
    bench::ECCContexts ecc;
    test::IndexTree tree{true};
    CWallet wallet;
    std::unique_ptr<WalletModel> model;
    QList<SendCoinsRecipient> recipients;
    std::vector<CRecipient> vecSend;
    CCoinControl coinControl;

    Setup()
    {
        SelectParams(CBaseChainParams::REGTEST);
        CBlockIndex* pindexTip = tree.Extend(nullptr, 20);
        test::IndexTree::Activate(pindexTip);
        {
            LOCK2(cs_main, wallet.cs_wallet);
            const std::vector<CScript> vScripts = bench::AddWalletKeys(wallet, N_KEYS);
            // Change goes to the first key: a wallet without a file has no key pool.
            if (!ExtractDestination(vScripts[0], coinControl.changeDest)) throw std::runtime_error("ExtractDestination");
            // Outputs of 0.001 to 10 TVN, each in a transaction of its own.
            for (uint32_t i = 0; i < N_OUTPUTS; i++) {
                CMutableTransaction mtx;
                mtx.vin.emplace_back(COutPoint(uint256(), i));
                mtx.vout.emplace_back(CAmount(i + 1) * 100000, vScripts[i % N_KEYS]);
                CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
                wtx.hashBlock = chainActive[1 + i % 10]->GetBlockHash();
                wtx.nIndex = 1;
                wallet.LoadToWallet(std::move(wtx));
            }
        }
        for (int i = 0; i < 3; i++) {
            CKey key;
            key.MakeNewKey(true);
            const CTxDestination dest = key.GetPubKey().GetID();
            const CAmount nAmount = (i + 1) * 25 * PELLARDS_PER_COIN / 10;
            recipients << SendCoinsRecipient(QString::fromStdString(CTAVRINAddress(dest).ToString()), "", nAmount, "");
            vecSend.push_back(CRecipient{GetScriptForDestination(dest), nAmount, false});
        }
        // The model's balance poll has no event loop to run in here.
        const QtMessageHandler prev = qInstallMessageHandler(QuietLog);
        model = std::make_unique<WalletModel>(nullptr, &wallet, nullptr);
        qInstallMessageHandler(prev);
        if (model->getBalance(&coinControl) <= 0) throw std::runtime_error("balance");
    }

    ~Setup() override
    {
        const QtMessageHandler prev = qInstallMessageHandler(QuietLog);
        model.reset();
        qInstallMessageHandler(prev);
    }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

void PrepareTransactionOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        WalletModelTransaction tx(setup.recipients);
        if (setup.model->prepareTransaction(tx, &setup.coinControl).status != WalletModel::SendOk) throw std::runtime_error("prepare");
    }
}

void PrepareTransactionCreate(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        CWalletTx wtx;
        CReserveKey key(&setup.wallet);
        CAmount nFee = 0;
        int nChangePos = -1;
        std::string strError;
        if (!setup.wallet.CreateTransaction(setup.vecSend, wtx, key, nFee, nChangePos, strError,
                                             &setup.coinControl))
            throw std::runtime_error(strError);
    }
}

} // namespace walletmodel_send_bench

BENCHMARK(walletmodel_send_bench::PrepareTransactionOurs)
    ->Name("PrepareTransaction/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(walletmodel_send_bench::PrepareTransactionCreate)
    ->Name("PrepareTransaction/createtransaction")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
