/*
 * Runs a node with its wallet inside the test process and moves the chain on by building blocks
 * itself. Start checks for the wallet and then mines; Pay and the counted Mine both end in the
 * single-block Mine, which extends the active tip and submits the result to ProcessNewBlock.
 * Mining, paying and NewAddress work on the global pwalletMain, so Start must have succeeded
 * first. The foreign-key helpers depend on their index alone.
 */
#include "walletfixture.h"

#include "paymentrequest.pb.h"

#include "util/blockbuilder.h"

#include "base/sync.h"
#include "base/utiltime.h"
#include "init/init.h"
#include "script/base58.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/crypto/sha256.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <memory>

namespace test {

bool WalletFixture::Start(int nBlocks, const std::vector<std::string>& vExtraArgs)
{
    std::vector<std::string> vArgs{"-keypool=20"};
    vArgs.insert(vArgs.end(), vExtraArgs.begin(), vExtraArgs.end());
    // The wallet pointer is looked at only once the node is up; a null one fails here, before Mine
    // would dereference it.
    if (!node.Start(vArgs, true) || !pwalletMain) return false;
    return Mine(nBlocks);
}

void WalletFixture::Stop()
{
    node.Stop();
}

CWallet* WalletFixture::Wallet() const
{
    return pwalletMain;
}

int WalletFixture::Height()
{
    LOCK(cs_main);
    return chainActive.Height();
}

bool WalletFixture::Mine(const std::vector<CMutableTransaction>& vtx, const CScript& coinbaseScript)
{
    CScript script = coinbaseScript;
    if (script.empty()) {
        CPubKey pubkey;
        {
            // cs_wallet is held for the key draw alone and released before cs_main is taken below,
            // so the two locks never nest here.
            LOCK(pwalletMain->cs_wallet);
            if (!pwalletMain->GetKeyFromPool(pubkey)) return false;
        }
        script = GetScriptForDestination(pubkey.GetID());
    }
    BlockContents contents;
    contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, script)};
    contents.vtx = vtx;
    BlockParent parent;
    {
        LOCK(cs_main);
        parent = BlockParent::Of(chainActive.Tip());
        // A recent chain: the first block a few hundred seconds back.
        if (parent.nHeight == 0) contents.nTime = static_cast<uint32_t>(GetTime() - 1000);
    }
    const CBlock block = BuildBlock<CBlock>(parent, contents);
    if (!ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr)) return false;
    LOCK(cs_main);
    // ProcessNewBlock can return true for a block that did not become the tip, so success is
    // decided by comparing hashes.
    return chainActive.Tip()->GetBlockHash() == block.GetHash();
}

bool WalletFixture::Mine(int n)
{
    // Stops at the first failure, leaving the blocks before it connected; n of 0 mines nothing and
    // succeeds.
    for (int i = 0; i < n; i++)
        if (!Mine()) return false;
    return true;
}

bool WalletFixture::Pay(const std::vector<CRecipient>& vecSend, const CCoinControl* control, SharedTransaction* txOut)
{
    CWalletTx wtx;
    CReserveKey reserve(pwalletMain);
    CAmount nFee = 0;
    int nChangePos = -1;
    std::string strError;
    if (!pwalletMain->CreateTransaction(vecSend, wtx, reserve, nFee, nChangePos, strError, control)) {
        qWarning("create: %s", strError.c_str());
        return false;
    }
    CValidationState state;
    if (!pwalletMain->CommitTransaction(wtx, reserve, g_connman.get(), state)) return false;
    // Set before mining, so the caller has the committed transaction even when the block then
    // fails.
    if (txOut) *txOut = wtx.tx;
    return Mine({CMutableTransaction(*wtx.tx)});
}

CKey WalletFixture::ForeignKey(int i)
{
    // A secret derived from the index, so that no wallet generates it.
    const std::string seed = "foreign key " + std::to_string(i);
    unsigned char secret[CSHA256::OUTPUT_SIZE];
    // The hash of the seed text is the 32-byte secret, so the same i gives the same key on each
    // call, and ForeignScript(i) and ForeignAddress(i) name the same key.
    CSHA256().Write(reinterpret_cast<const unsigned char*>(seed.data()), seed.size()).Finalize(secret);
    CKey key;
    key.Set(secret, secret + sizeof(secret), true);
    return key;
}

CScript WalletFixture::ForeignScript(int i)
{
    return GetScriptForDestination(ForeignKey(i).GetPubKey().GetID());
}

QString WalletFixture::ForeignAddress(int i)
{
    return QString::fromStdString(CTAVRINAddress(ForeignKey(i).GetPubKey().GetID()).ToString());
}

QString WalletFixture::NewAddress()
{
    CPubKey pubkey;
    LOCK(pwalletMain->cs_wallet);
    // An empty string tells the caller that no key could be drawn.
    if (!pwalletMain->GetKeyFromPool(pubkey)) return QString();
    return QString::fromStdString(CTAVRINAddress(pubkey.GetID()).ToString());
}

PaymentRequestPlus MakePaymentRequest(const std::vector<std::pair<CScript, uint64_t>>& vOutputs, int64_t nExpires)
{
    payments::PaymentDetails details;
    details.set_network("regtest");
    details.set_time(static_cast<uint64_t>(GetTime()));
    if (nExpires) details.set_expires(static_cast<uint64_t>(nExpires));
    for (const auto& output : vOutputs) {
        payments::Output* out = details.add_outputs();
        out->set_amount(output.second);
        out->set_script(std::string(output.first.begin(), output.first.end()));
    }
    payments::PaymentRequest request;
    // The details are embedded in the request as serialized bytes, so they must be complete before
    // this step.
    request.set_serialized_payment_details(details.SerializeAsString());
    const std::string bytes = request.SerializeAsString();
    PaymentRequestPlus plus;
    plus.parse(QByteArray(bytes.data(), static_cast<int>(bytes.size())));
    return plus;
}

} // namespace test
