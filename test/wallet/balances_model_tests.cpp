// The six balances of seeded random wallets against a python3 model that
// knows only the rules: trust, maturity at depth 101 and spent-ness.
#include "wallet/wallet.h"

#include "support/helpers.h"
#include "support/oracle.h"
#include "wallet_chain_env.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the same random transactions through the wallet and through a small Python model, then
// compares the balances as text. Generate loads each transaction into the wallet and also
// describes it in "tx", "in" and "out" lines, which the script reads from its standard input. The
// script prints six sums for each setting of spending unconfirmed change, first on, then off, in
// the order in which Balances prints the wallet's own. The line format, the output class numbers
// and the order of the sums are therefore shared by both sides and must change together.
const char* const PY_BALANCES = R"PY(
import sys
txs = []
for line in sys.stdin.read().split("\n"):
    f = line.split()
    if not f:
        continue
    if f[0] == "tx":
        cur = {"cb": f[1] == "1", "depth": int(f[2]), "ab": f[3] == "1", "pool": f[4] == "1", "ins": [], "outs": []}
        txs.append(cur)
    elif f[0] == "in":
        cur["ins"].append((int(f[1]), int(f[2])))
    elif f[0] == "out":
        cur["outs"].append((int(f[1]), int(f[2])))
spenders = {}
for i, t in enumerate(txs):
    if not t["cb"]:
        for p in t["ins"]:
            spenders.setdefault(p, []).append(i)
def spent(i, n):
    return any(txs[s]["depth"] > 0 or (txs[s]["depth"] == 0 and not txs[s]["ab"]) for s in spenders.get((i, n), []))
def debit(t, flt):
    return sum(txs[p]["outs"][n][0] for p, n in t["ins"] if p >= 0 and txs[p]["outs"][n][1] & flt)
def to_maturity(t):
    return max(0, 101 - t["depth"]) if t["cb"] else 0
def trusted(t, zc):
    if t["depth"] >= 1:
        return True
    if t["depth"] < 0 or not zc or debit(t, 7) <= 0 or not t["pool"]:
        return False
    return all(p >= 0 and txs[p]["outs"][n][1] == 4 for p, n in t["ins"])
def available(i, flt):
    t = txs[i]
    if to_maturity(t) > 0:
        return 0
    return sum(v for n, (v, c) in enumerate(t["outs"]) if c & flt and not spent(i, n))
def immature(t, flt):
    if not (t["cb"] and to_maturity(t) > 0 and t["depth"] > 0):
        return 0
    return sum(v for v, c in t["outs"] if c & flt)
for zc in (1, 0):
    b = [0] * 6
    for i, t in enumerate(txs):
        tr = trusted(t, zc)
        unconfirmed = not tr and t["depth"] == 0 and t["pool"]
        if tr:
            b[0] += available(i, 4)
            b[3] += available(i, 3)
        if unconfirmed:
            b[1] += available(i, 4)
            b[4] += available(i, 3)
        b[2] += immature(t, 4)
        b[5] += immature(t, 3)
    print(*b)
)PY";

class BalancesModel : public test::WalletChainTest
{
protected:
    // The wallet gets keySpend in full, of keyWatch only a script to watch, and nothing of
    // keyForeign.
    CKey keySpend, keyWatch, keyForeign;
    CScript scriptSpend, scriptWatchSolvable, scriptWatchUnsolvable, scriptForeign;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        keySpend.MakeNewKey(true);
        keyWatch.MakeNewKey(true);
        keyForeign.MakeNewKey(true);
        scriptSpend = GetScriptForDestination(keySpend.GetPubKey().GetID());
        const CPubKey pubkeyWatch = keyWatch.GetPubKey();
        // Pays to the bare public key. The script itself holds what is needed to know how to spend
        // it, so it is solvable although the wallet lacks the private key.
        scriptWatchSolvable = CScript() << std::vector<unsigned char>(pubkeyWatch.begin(), pubkeyWatch.end()) << OP_CHECKSIG;
        // Matches no standard form, so the wallet can watch the script but not work out how to
        // spend it.
        scriptWatchUnsolvable = CScript() << OP_9 << OP_EQUAL;
        scriptForeign = GetScriptForDestination(keyForeign.GetPubKey().GetID());
        // Generate picks depths up to 125, so the chain has to be longer than that.
        Mine(130);
    }

    // Also checks that each script falls into the class ScriptOf uses it for. A wrong class would
    // otherwise show up only as a balance that differs from the model.
    void AddKeys(CWallet& wallet)
    {
        LOCK(wallet.cs_wallet);
        ASSERT_TRUE(wallet.AddKeyPubKey(keySpend, keySpend.GetPubKey()));
        ASSERT_TRUE(wallet.AddWatchOnly(scriptWatchSolvable));
        ASSERT_TRUE(wallet.AddWatchOnly(scriptWatchUnsolvable));
        ASSERT_EQ(wallet.IsMine(CTxOut(1, scriptSpend)), SPENDABLE);
        ASSERT_EQ(wallet.IsMine(CTxOut(1, scriptWatchSolvable)), WATCH_ONLY_SOLVABLE);
        ASSERT_EQ(wallet.IsMine(CTxOut(1, scriptWatchUnsolvable)), WATCH_ONLY_UNSOLVABLE);
        ASSERT_EQ(wallet.IsMine(CTxOut(1, scriptForeign)), NOT_MINE);
    }

    const CScript& ScriptOf(int nClass) const
    {
        switch (nClass) {
        case SPENDABLE: return scriptSpend;
        case WATCH_ONLY_SOLVABLE: return scriptWatchSolvable;
        case WATCH_ONLY_UNSOLVABLE: return scriptWatchUnsolvable;
        default: return scriptForeign;
        }
    }

    /** Fills the wallet with 60 random transactions; their description for the model. */
    std::string Generate(CWallet& wallet, uint32_t nSeed)
    {
        // The seed fixes the sequence of draws, so a failing seed gives the same shapes and
        // amounts when run again with the same library. The keys are new in each run, so the
        // hashes differ.
        std::mt19937 rng(nSeed);
        // Gives 0 to n - 1, so n must be at least 1; the empty check on vSpendable below ensures
        // that for the spends.
        auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        struct Out {
            int nTx;
            uint32_t n;
            int nClass;
        };
        std::vector<uint256> vIds;
        std::vector<Out> vSpendable;
        std::ostringstream desc;
        // Spendable is listed twice, so pick(4) chooses it half the time. pick(3), used for
        // outputs of spends, leaves out the unsolvable class.
        const int vClasses[] = {SPENDABLE, SPENDABLE, WATCH_ONLY_SOLVABLE, WATCH_ONLY_UNSOLVABLE};

        for (int i = 0; i < 60; i++) {
            CMutableTransaction mtx;
            std::vector<std::pair<int, uint32_t>> vIns;
            std::vector<std::pair<CAmount, int>> vOuts;
            // Of 20 values, 0 to 2 make a coinbase, 3 to 9 a receipt and 10 to 19 a spend. A spend
            // becomes a receipt while there is nothing to spend.
            const int nKind = pick(20);
            const bool fCoinbase = nKind < 3;
            int nDepth = 0;
            bool fAbandoned = false, fInPool = false;
            if (fCoinbase) {
                // The number differs for each i, which keeps two coinbases with the same output
                // from having the same hash.
                mtx.vin.emplace_back(COutPoint(), CScript() << (1000 + i) << OP_0);
                // Favours the depths around maturity: at 100 one block is missing, at 101 none.
                // The last element is a random depth from 1 to 125.
                const int vDepths[] = {1, 50, 100, 101, 102, 1 + pick(125)};
                nDepth = vDepths[pick(6)];
                vOuts.emplace_back(1 + pick(50) * PELLARDS_PER_COIN, vClasses[pick(4)]);
            } else {
                if (nKind < 10 || vSpendable.empty()) {
                    // i stays below 100, so seed * 100 + i does not repeat: seed 1 with i = 5
                    // gives "ee105". Receipts thus spend different foreign coins.
                    mtx.vin.emplace_back(COutPoint(uint256S("ee" + std::to_string(nSeed * 100 + i)), pick(3)));
                    // Index -1 tells the model that the input is not from the wallet: it adds no
                    // debit and keeps an unconfirmed transaction from being trusted.
                    vIns.emplace_back(-1, 0);
                    vOuts.emplace_back(1000 + pick(1000000), vClasses[pick(4)]);
                    if (pick(2)) vOuts.emplace_back(5000 + pick(1000), NOT_MINE);
                } else {
                    for (int nIn = 1 + pick(2); nIn > 0; nIn--) {
                        // Outputs are not taken out of vSpendable when used, so one output can
                        // have several spenders, some live and some abandoned or conflicted.
                        const Out& out = vSpendable[pick(vSpendable.size())];
                        mtx.vin.emplace_back(COutPoint(vIds[out.nTx], out.n), CScript() << OP_1);
                        vIns.emplace_back(out.nTx, out.n);
                    }
                    vOuts.emplace_back(2000 + pick(1000), NOT_MINE);
                    vOuts.emplace_back(3000 + pick(100000), vClasses[pick(3)]);
                }
                // Of 10 values, four confirm the transaction at depth 1 to 20, two leave it in the
                // pool, one leaves it outside, one abandons it and two make it conflicted at depth
                // -1 to -20.
                const int nState = pick(10);
                if (nState < 4) {
                    nDepth = 1 + pick(20);
                } else if (nState < 6) {
                    fInPool = true;
                } else if (nState < 7) {
                    // Unconfirmed and not in the pool.
                } else if (nState < 8) {
                    fAbandoned = true;
                } else {
                    nDepth = -(1 + pick(20));
                }
            }
            for (const auto& out : vOuts) mtx.vout.emplace_back(out.first, ScriptOf(out.second));

            CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
            SetDepth(wtx, nDepth);
            if (fAbandoned) wtx.setAbandoned();
            wtx.nOrderPos = i;
            if (fInPool) AddToPool(wtx.tx);
            // Each turn adds one hash, so the position in vIds equals i and also the index the
            // model gives the transaction.
            vIds.push_back(wtx.GetHash());
            {
                LOCK(wallet.cs_wallet);
                wallet.LoadToWallet(wtx);
            }
            // Outputs of conflicted transactions are not spent again: their
            // spends would conflict with the same block.
            if (nDepth >= 0) {
                for (uint32_t n = 0; n < vOuts.size(); n++) {
                    if (vOuts[n].second != NOT_MINE) vSpendable.push_back({i, n, vOuts[n].second});
                }
            }

            desc << "tx " << fCoinbase << " " << nDepth << " " << fAbandoned << " " << fInPool << "\n";
            if (!fCoinbase) {
                for (const auto& in : vIns) desc << "in " << in.first << " " << in.second << "\n";
            }
            // The class goes out as its number. The model masks with 4 for spendable and with 3
            // for both watch-only classes, so it depends on the values of these constants.
            for (const auto& out : vOuts) desc << "out " << out.first << " " << out.second << "\n";
        }
        return desc.str();
    }

    static std::string Balances(const CWallet& wallet)
    {
        std::ostringstream s;
        s << wallet.GetBalance() << " " << wallet.GetUnconfirmedBalance() << " " << wallet.GetImmatureBalance() << " "
          << wallet.GetWatchOnlyBalance() << " " << wallet.GetUnconfirmedWatchOnlyBalance() << " "
          << wallet.GetImmatureWatchOnlyBalance();
        return s.str();
    }
};

TEST_F(BalancesModel, SeededWalletsMatchTheModel)
{
    for (uint32_t nSeed = 1; nSeed <= 10; nSeed++) {
        SCOPED_TRACE("seed " + std::to_string(nSeed));
        // The pool is global and would otherwise still hold the transactions of the previous seed.
        mempool.clear();
        CWallet wallet;
        AddKeys(wallet);
        const std::string desc = Generate(wallet, nSeed);
        const std::vector<std::string> expected = test::Lines(test::RunPython(PY_BALANCES, desc));
        ASSERT_EQ(expected.size(), 2u);
        for (const bool fZeroConf : {true, false}) {
            // An unconfirmed spend of the wallet's spendable coins that is in the pool counts in
            // the balance when this is on, and in the unconfirmed balance when it is off.
            bSpendZeroConfChange = fZeroConf;
            const std::string& strExpected = expected[fZeroConf ? 0 : 1];
            // Amounts cached under the other setting are dropped. The first comparison then
            // computes them afresh and the second reads again with the caches filled, so both
            // paths are held to the same line.
            wallet.MarkDirty();
            EXPECT_EQ(Balances(wallet), strExpected) << "cold, spendzeroconfchange=" << fZeroConf;
            EXPECT_EQ(Balances(wallet), strExpected) << "warm, spendzeroconfchange=" << fZeroConf;
        }
    }
}

} // namespace
