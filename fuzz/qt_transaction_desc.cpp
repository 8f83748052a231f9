// A wallet transaction built from the input (inputs of the wallet or not,
// outputs to own, watched, foreign or raw scripts with any value, metadata,
// order form, lock time, depth, request count) broken into history rows and
// described as HTML in each display unit, with and without the debug section.
// No crash; every tag of the description is one the description writes, so
// nothing of the input reaches it as markup. Amounts beyond the money range
// may make the description throw std::runtime_error, its documented error.
#include "support/input.h"

#include "base/logging.h"
#include "base/sync.h"
#include "qt/transactiondesc.h"
#include "qt/transactionrecord.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/indextree.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <QString>
#include <QtGlobal>

#include <cassert>
#include <cstdint>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzz_qt_transaction_desc {

namespace {

// Created once by LLVMFuzzerInitialize and shared by all runs, so each run has to take its
// transaction out again before it returns.
CWallet* pwallet = nullptr;
std::vector<CScript> vOwn;
CScript scriptWatched;
uint256 hashFunding;

void QuietLog(QtMsgType, const QMessageLogContext&, const QString&) {}

// The secret is 31 zero bytes followed by chSeed, so equal seeds give equal scripts. Seeds 1 and 2
// would give the wallet's own keys, which is why the caller sets the top bit of the seed.
CScript KeyScript(unsigned char chSeed)
{
    std::vector<unsigned char> vch(32, 0);
    vch[31] = chSeed;
    CKey key;
    key.Set(vch.begin(), vch.end(), true);
    return GetScriptForDestination(key.GetPubKey().GetID());
}

/** Every tag in html is one of the description's own. */
void CheckTags(const QString& html)
{
    static const std::set<QString> setAllowed{"html", "font", "b", "br", "hr", "ul", "li", "span"};
    // For "</b>" j skips the slash and k stops at the '>', which leaves the name "b". Attributes
    // are not looked at: a font tag with a colour gives "font". A '<' with no letter after it
    // gives an empty name, which is not in the set, so a bare '<' from the input fails as well.
    for (int i = html.indexOf('<'); i != -1; i = html.indexOf('<', i + 1)) {
        int j = i + 1;
        if (j < html.size() && html[j] == '/') j++;
        int k = j;
        while (k < html.size() && html[k].isLetter()) k++;
        assert(setAllowed.count(html.mid(j, k - j)));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectParams(CBaseChainParams::REGTEST);
    ECC_Start();
    static ECCVerifyHandle handle;
    qInstallMessageHandler(QuietLog);
    // The tree is static because the active chain keeps pointing at its block indexes in every
    // later run. Its 30 blocks leave room for block 20 below and for depths of up to 25.
    static test::IndexTree tree(true);
    test::IndexTree::Activate(tree.Extend(nullptr, 30));

    pwallet = new CWallet();
    LOCK2(cs_main, pwallet->cs_wallet);
    for (unsigned char ch = 1; ch <= 2; ch++) {
        std::vector<unsigned char> vch(32, 0);
        vch[31] = ch;
        CKey key;
        key.Set(vch.begin(), vch.end(), true);
        pwallet->AddKeyPubKey(key, key.GetPubKey());
        vOwn.push_back(GetScriptForDestination(key.GetPubKey().GetID()));
    }
    scriptWatched = CScript() << OP_TRUE;
    pwallet->AddWatchOnly(scriptWatched);
    CTxDestination dest;
    ExtractDestination(vOwn[0], dest);
    pwallet->mapAddressBook[dest].name = "<b>shop & \"co\"</b>";

    // One confirmed receipt of each own script, for inputs of the wallet.
    CMutableTransaction funding;
    // The spent output belongs to no wallet transaction, so the funding counts as a receipt with
    // no debit.
    funding.vin.emplace_back(COutPoint(uint256S("01"), 0));
    funding.vout.emplace_back(5 * 100000000LL, vOwn[0]);
    funding.vout.emplace_back(7 * 100000000LL, vOwn[1]);
    funding.vout.emplace_back(3 * 100000000LL, scriptWatched);
    CWalletTx wtx(pwallet, MakeSharedTransaction(funding));
    wtx.hashBlock = chainActive[20]->GetBlockHash();
    wtx.nIndex = 1;
    hashFunding = wtx.GetHash();
    pwallet->LoadToWallet(wtx);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    CFuzzInput input(data, size);

    CMutableTransaction mtx;
    mtx.nVersion = input.Integral<int32_t>();
    const int nInputs = input.IntegralInRange<int>(0, 3);
    for (int i = 0; i < nInputs; i++) {
        switch (input.IntegralInRange<int>(0, 2)) {
        case 0:
            // Funding outputs 0 and 1 pay the two own keys and 2 the watched script; index 3 lies
            // past the end of a transaction the wallet does know.
            mtx.vin.emplace_back(COutPoint(hashFunding, input.IntegralInRange<uint32_t>(0, 3)));
            break;
        case 1:
            mtx.vin.emplace_back(COutPoint(uint256S("02"), input.Integral<uint32_t>()));
            break;
        default:
            // A null outpoint as the sole input makes the transaction a coinbase; beside other
            // inputs it does not.
            mtx.vin.emplace_back(COutPoint());
        }
        mtx.vin.back().nSequence = input.Integral<uint32_t>();
    }
    const int nOutputs = input.IntegralInRange<int>(0, 6);
    for (int i = 0; i < nOutputs; i++) {
        // Either any 64-bit value, negative ones and ones beyond the money range included, or a
        // plain amount from 0 to twice the funding's first output.
        const CAmount nValue = input.Bool() ? input.Integral<int64_t>() : input.IntegralInRange<int64_t>(0, 1000000000);
        CScript script;
        switch (input.IntegralInRange<int>(0, 4)) {
        case 0:
        case 1:
            script = vOwn[i % 2];
            break;
        case 2:
            script = scriptWatched;
            break;
        case 3:
            // Setting the top bit keeps the seed within 128 to 255, so the key is valid and never
            // one of the wallet's.
            script = KeyScript(input.Integral<uint8_t>() | 0x80);
            break;
        default: {
            const std::vector<unsigned char> vch = input.Bytes(input.IntegralInRange<int>(0, 40));
            script = CScript(vch.begin(), vch.end());
        }
        }
        mtx.vout.emplace_back(nValue, script);
    }
    mtx.nLockTime = input.Integral<uint32_t>();

    CWalletTx wtx(pwallet, MakeSharedTransaction(mtx));
    static const char* const KEYS[] = {"from", "to", "message", "comment", "other"};
    const int nValues = input.IntegralInRange<int>(0, 5);
    // A key drawn twice overwrites its earlier text, so the map may end up with fewer than nValues
    // entries. The order form below keeps repeated keys.
    for (int i = 0; i < nValues; i++) wtx.mapValue[KEYS[input.IntegralInRange<int>(0, 4)]] = input.String();
    static const char* const ORDER_KEYS[] = {"Message", "PaymentRequest", "Other"};
    const int nOrder = input.IntegralInRange<int>(0, 3);
    for (int i = 0; i < nOrder; i++) {
        const char* key = ORDER_KEYS[input.IntegralInRange<int>(0, 2)];
        wtx.vOrderForm.emplace_back(key, input.String());
    }
    wtx.nTimeReceived = input.Integral<uint32_t>();
    wtx.nTimeSmart = input.Bool() ? input.Integral<uint32_t>() : 0;
    const int nDepth = input.IntegralInRange<int>(-3, 25);
    if (nDepth != 0) {
        LOCK(cs_main);
        // Depth 1 picks the tip and depth 3 the block two below it. A negative depth picks the
        // same block as its positive twin, but the index of -1 marks the transaction as conflicted
        // with that block.
        wtx.hashBlock = chainActive[chainActive.Height() - (nDepth > 0 ? nDepth : -nDepth) + 1]->GetBlockHash();
        wtx.nIndex = nDepth > 0 ? 1 : -1;
    } else if (input.Bool()) {
        wtx.setAbandoned();
    }
    const int nRequests = input.IntegralInRange<int>(-1, 3);
    const bool fDebugSection = input.Bool();
    const uint256 hash = wtx.GetHash();
    // The cleanup erases by hash, so a transaction equal to the funding one would take away the
    // coins that later runs spend.
    if (hash == hashFunding) return 0;

    LOCK2(cs_main, pwallet->cs_wallet);
    pwallet->LoadToWallet(wtx);
    if (nRequests != -1) pwallet->mapRequestCount[hash] = nRequests;
    // The reference points into the map and holds until the erase at the end; the calls below work
    // on this entry, not on the local wtx.
    CWalletTx& stored = pwallet->mapWallet.at(hash);
    stored.MarkDirty();

    TransactionRecord::showTransaction(stored);
    QList<TransactionRecord> records = TransactionRecord::decomposeTransaction(pwallet, stored);
    // A transaction may break into no rows; a bare record still lets the description run.
    if (records.isEmpty()) records.append(TransactionRecord(hash, stored.GetTxTime()));
    fDebug = fDebugSection;
    for (TransactionRecord& rec : records) {
        rec.updateStatus(stored);
        // cs_main stays held from above, so the tip cannot move between the update and this check.
        assert(!rec.statusUpdateNeeded());
        for (int unit = 0; unit <= 2; unit++) {
            try {
                CheckTags(TransactionDesc::toHTML(pwallet, stored, &rec, unit));
            } catch (const std::runtime_error&) {
                // An amount out of range: the documented error of the wallet's sums.
            }
        }
    }
    fDebug = false;

    // Out of the wallet again, with its entries in the indexes.
    for (auto it = pwallet->mapTxSpends.begin(); it != pwallet->mapTxSpends.end();) {
        // Each input left its own entry here. Entries that stayed would make later runs see these
        // coins as spent by a transaction that is gone.
        it = it->second == hash ? pwallet->mapTxSpends.erase(it) : std::next(it);
    }
    for (auto it = pwallet->wtxOrdered.begin(); it != pwallet->wtxOrdered.end();) {
        // Entries are matched by the address of stored, so this has to come before the erase from
        // mapWallet.
        it = it->second.first == &stored ? pwallet->wtxOrdered.erase(it) : std::next(it);
    }
    pwallet->mapRequestCount.erase(hash);
    pwallet->mapWallet.erase(hash);
    // Amounts cached for the funding transaction may have been computed while this transaction
    // spent its outputs, so they are dropped for the next run.
    pwallet->MarkDirty();
    return 0;
}

} // namespace fuzz_qt_transaction_desc
