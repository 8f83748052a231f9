// Coin selection against a python3 model of the rules on seeded random
// wallets, with the shuffle's draws and the subset search's generator made
// reproducible, and the cases whose outcome does not depend on the draws.
#include "wallet/wallet.h"

#include "wallet/coincontrol.h"

#include "support/helpers.h"
#include "support/oracle.h"
#include "wallet_chain_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the wallet's coin listing and selection in two ways. In the model tests, generated
// wallets are loaded through Add and also written out as text, with their seed and targets; this
// script replays that text, and its answers must equal the lines built from the wallet's own
// calls. Both sides draw from the same linear congruential generator, so the calls must come in
// the order in which the script makes its own: one shuffle more or fewer on either side shifts the
// draws after it. The cases at the end use small wallets and state the expected values directly.
const char* const PY_SELECTION = R"PY(
import sys
MIN_CHANGE = 1000000
MAXV = 2**63 - 1
lines = sys.stdin.read().split("\n")
txs = {}
order = []
locked = set()
zc = 1
out = []
lcg = [0]

def rand_int(n):
    lcg[0] = (lcg[0] * 6364136223846793005 + 1442695040888963407) % 2**64
    return (lcg[0] >> 33) % n

# The subset search's generator draws ((w << 16) + z) mod 2**32 from two
# multiply-with-carry halves, both started at 11, and takes its low bit: that
# is z's low bit, and z never depends on w (nor needs the mod: it stays below
# 2**32). Every search starts it afresh, so all of them read one sequence,
# kept here and extended as a search needs more.
draws = bytearray()
last_z = [11]
firsts = {}

def first_passes(n):
    """For a search over n outputs, the outputs each of its rounds takes in
    its first pass (one draw per output, in order)."""
    if n not in firsts:
        z = last_z[0]
        while len(draws) < 1000 * n:
            z = 36969 * (z & 65535) + (z >> 16)
            draws.append(z & 1)
        last_z[0] = z
        firsts[n] = [[i for i in range(n) if draws[rep * n + i]] for rep in range(1000)]
    return firsts[n]

def spent(i, n):
    return any(txs[s]["depth"] >= 0 for s in txs if (i, n) in txs[s]["ins"])

def debit(t):
    return sum(txs[p]["outs"][n][0] for p, n in t["ins"] if p in txs and txs[p]["outs"][n][1] != 0)

def trusted(t):
    if t["depth"] >= 1: return True
    if t["depth"] < 0 or not zc or debit(t) <= 0 or not t["pool"]: return False
    return all(p in txs and txs[p]["outs"][n][1] == 4 for p, n in t["ins"])

def available(cc):
    res = []
    for i in order:
        t = txs[i]
        if not trusted(t): continue
        if t["depth"] < 0: continue
        if t["depth"] == 0 and not t["pool"]: continue
        if t["depth"] == 0 and t["repl"]: continue
        for n, (v, c) in enumerate(t["outs"]):
            if c == 0 or spent(i, n) or (i, n) in locked or v <= 0: continue
            if cc and cc["chosen"] and not cc["unsel"] and (i, n) not in cc["chosen"]: continue
            can_spend = bool(c & 4) or bool(cc and cc["watch"] and c & 2)
            res.append({"tx": i, "n": n, "v": v, "depth": t["depth"], "spend": can_spend})
    return res

searches = {}

def subset(values, total_lower, target):
    # The search sees the values alone (its answer is positions in them), so
    # one over the same values and target is looked up, not run again.
    key = (tuple(v for v, _ in values), total_lower, target)
    if key not in searches:
        searches[key] = search(list(key[0]), total_lower, target)
    best, nbest = searches[key]
    return list(best), nbest

def search(vals, total_lower, target):
    n = len(vals)
    best = [True] * n
    nbest = total_lower
    rounds = first_passes(n)
    rep = 0
    while rep < 1000 and nbest != target:
        # First pass: the outputs whose draw is 1, a draw for each; the second,
        # only while no sum reached the target, the rest. A sum that reaches it
        # is noted and its last output put back.
        inc = [False] * n
        total = 0
        reached = False
        first = rounds[rep]
        for npass in range(2):
            if reached: break
            for i in (first if npass == 0 else [i for i in range(n) if not inc[i]]):
                total += vals[i]
                if total >= target:
                    reached = True
                    if total < nbest:
                        nbest = total
                        inc[i] = True
                        best = list(inc)
                        inc[i] = False
                    total -= vals[i]
                else:
                    inc[i] = True
        rep += 1
    return best, nbest

def within(t, limit):
    if not t["pool"] or t["depth"] != 0: return True
    return t["anc"] < limit and t["desc"] < limit

def min_conf(target, conf_mine, conf_theirs, max_anc, coins):
    coins = list(coins)
    for k in range(1, len(coins)):
        j = rand_int(k + 1)
        if j != k: coins[k], coins[j] = coins[j], coins[k]
    lowest = None
    lower = []
    total_lower = 0
    for c in coins:
        if not c["spend"]: continue
        t = txs[c["tx"]]
        if c["depth"] < (conf_mine if debit(t) > 0 else conf_theirs): continue
        if not within(t, max_anc): continue
        v = c["v"]
        if v == target:
            return True, [(c["tx"], c["n"])], v
        elif v < target + MIN_CHANGE:
            lower.append((v, (c["tx"], c["n"])))
            total_lower += v
        elif lowest is None or v < lowest[0]:
            lowest = (v, (c["tx"], c["n"]))
    if total_lower == target:
        return True, [x[1] for x in lower], total_lower
    if total_lower < target:
        if lowest is None: return False, [], 0
        return True, [lowest[1]], lowest[0]
    lower.sort(key=lambda x: x[0])
    lower.reverse()
    best, nbest = subset(lower, total_lower, target)
    if nbest != target and total_lower >= target + MIN_CHANGE:
        best, nbest = subset(lower, total_lower, target + MIN_CHANGE)
    if lowest is not None and ((nbest != target and nbest < target + MIN_CHANGE) or lowest[0] <= nbest):
        return True, [lowest[1]], lowest[0]
    chosen = [lower[i][1] for i in range(len(lower)) if best[i]]
    return True, chosen, sum(lower[i][0] for i in range(len(lower)) if best[i])

LIMIT = 25
ATTEMPTS = [(1, 6, 0), (1, 1, 0), (0, 1, 2), (0, 1, min(4, LIMIT // 3)), (0, 1, LIMIT // 2), (0, 1, LIMIT),
            (0, 1, 2**64 - 1)]

def select(coins, target, cc):
    if cc and cc["chosen"] and not cc["unsel"]:
        chosen = [(c["tx"], c["n"]) for c in coins if c["spend"]]
        total = sum(c["v"] for c in coins if c["spend"])
        return total >= target, chosen, total
    preset = []
    preset_value = 0
    for (i, n) in (sorted(cc["chosen"]) if cc else []):
        if i not in txs or n >= len(txs[i]["outs"]): return False, [], 0
        preset_value += txs[i]["outs"][n][0]
        preset.append((i, n))
    if cc and cc["chosen"]:
        coins = [c for c in coins if (c["tx"], c["n"]) not in preset]
    res, chosen, total = True, [], 0
    if preset_value < target:
        res = False
        for k, (cm, ct, ma) in enumerate(ATTEMPTS):
            if k >= 2 and not zc: break
            res, chosen, total = min_conf(target - preset_value, cm, ct, ma, coins)
            if res: break
    return res, chosen + preset, total + preset_value

def show(res, chosen, total):
    return "%d %d %s" % (res, total, ",".join("%d:%d" % c for c in sorted(set(chosen))))

for line in lines:
    f = line.split()
    if not f: continue
    if f[0] == "zc":
        zc = int(f[1])
    elif f[0] == "tx":
        i = int(f[1])
        txs[i] = {"depth": int(f[2]), "pool": f[3] == "1", "repl": f[4] == "1", "anc": int(f[5]), "desc": int(f[6]),
                  "ins": [], "outs": []}
        order.append(i)
    elif f[0] == "in":
        txs[order[-1]]["ins"].append((int(f[1]), int(f[2])))
    elif f[0] == "out":
        txs[order[-1]]["outs"].append((int(f[1]), int(f[2])))
    elif f[0] == "wallet":
        # The next wallet: its transactions and locks alone count.
        txs, order, locked = {}, [], set()
        print(line)
    elif f[0] == "lock":
        locked.add((int(f[1]), int(f[2])))
    elif f[0] == "seed":
        lcg[0] = int(f[1])
    elif f[0] == "target":
        target = int(f[1])
        cc = None
        if f[2] == "cc":
            cc = {"unsel": f[3] == "1", "watch": f[4] == "1", "chosen": set()}
            for x in f[5:]:
                a, b = x.split(":")
                cc["chosen"].add((int(a), int(b)))
        if f[-1] == "attempts":
            f = f[:-1]
        coins = available(cc)
        print("avail " + ",".join("%d:%d:%d" % (c["tx"], c["n"], c["spend"]) for c in coins))
        if line.split()[-1] == "attempts":
            for cm, ct, ma in ATTEMPTS:
                print("minconf " + show(*min_conf(target, cm, ct, ma, coins)))
        print("select " + show(*select(coins, target, cc)))
)PY";

/** The seam's generator, which the model replays. */
struct Lcg {
    // Unsigned 64-bit overflow wraps, which is the model's "% 2**64". The state set here has to be
    // the one written on the "seed" line before the first draw.
    uint64_t nState = 0;
    int Next(int nMax)
    {
        // The state moves on first and its top 31 bits, which fit an int, are then reduced to
        // 0..nMax-1. From state 0 with nMax 10 the state becomes 1442695040888963407, its top bits
        // are 167951807 and the draw is 7. nMax must be above zero.
        nState = nState * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((nState >> 33) % static_cast<uint64_t>(nMax));
    }
};

// Fixture that gives the tests one script for each ownership class and a numbering of the wallet's
// transactions. The model knows transactions by these small numbers alone, so the two maps
// translate between them and the wallet's entries and hashes. A test calls StartWallet, then Add
// for each transaction, and Show to write a result in the model's format.
class CoinSelection : public test::WalletChainTest
{
protected:
    CKey keySpend, keyWatch;
    CScript scriptSpend, scriptWatchSolvable, scriptWatchUnsolvable, scriptForeign;
    // Keyed by the address of the wallet's own entry, so it holds good for one wallet and only
    // while that wallet lives.
    std::map<const CWalletTx*, int> mapIndex;
    std::map<int, uint256> mapIds;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        keySpend.MakeNewKey(true);
        keyWatch.MakeNewKey(true);
        CKey keyForeign;
        keyForeign.MakeNewKey(true);
        scriptSpend = GetScriptForDestination(keySpend.GetPubKey().GetID());
        const CPubKey pubkeyWatch = keyWatch.GetPubKey();
        // A script that names its public key outright. The wallet gets the script but not the
        // private key, so it can see how the output would be signed without being able to sign.
        scriptWatchSolvable = CScript() << std::vector<unsigned char>(pubkeyWatch.begin(), pubkeyWatch.end()) << OP_CHECKSIG;
        // No key appears in this script, so watching it tells the wallet nothing about how to
        // spend it.
        scriptWatchUnsolvable = CScript() << OP_9 << OP_EQUAL;
        scriptForeign = GetScriptForDestination(keyForeign.GetPubKey().GetID());
        Mine(20);
    }

    void TearDown() override
    {
        // The installed callback refers to an Lcg local to the test. A failed ASSERT leaves the
        // test before its own reset, so the callback is also removed here, ahead of anything the
        // next test does.
        SetCoinSelectionRandomForTests(nullptr, false);
        WalletChainTest::TearDown();
    }

    /** Empties the pool and the tables of an earlier wallet, and gives a new
     *  wallet the keys. */
    void StartWallet(CWallet& wallet)
    {
        // The pool is shared by all wallets of the process, so transactions of the last wallet
        // would otherwise stay in it. The maps go as well: a new entry may land at an address an
        // old one had, and the numbering starts again at 0.
        mempool.clear();
        mapIndex.clear();
        mapIds.clear();
        AddKeys(wallet);
    }

    void AddKeys(CWallet& wallet)
    {
        // The private key of the watched script and the foreign script are left out on purpose,
        // which is what makes their outputs watch-only and not the wallet's. A failed ASSERT here
        // ends this helper alone; the calling test goes on, marked as failed.
        LOCK(wallet.cs_wallet);
        ASSERT_TRUE(wallet.AddKeyPubKey(keySpend, keySpend.GetPubKey()));
        ASSERT_TRUE(wallet.AddWatchOnly(scriptWatchSolvable));
        ASSERT_TRUE(wallet.AddWatchOnly(scriptWatchUnsolvable));
    }

    const CScript& ScriptOf(int nClass) const
    {
        // The same class numbers are written on the model's "out" lines. There bit 4 means
        // spendable, bit 2 means spendable when coin control includes watch-only coins, and 0
        // means the output is not the wallet's; 0 ends in the default branch here.
        switch (nClass) {
        case SPENDABLE: return scriptSpend;
        case WATCH_ONLY_SOLVABLE: return scriptWatchSolvable;
        case WATCH_ONLY_UNSOLVABLE: return scriptWatchUnsolvable;
        default: return scriptForeign;
        }
    }

    /** Adds a transaction to the wallet at the depth (in the pool when asked). */
    const CWalletTx* Add(CWallet& wallet, int nIndex, const std::vector<COutPoint>& vIns,
                         const std::vector<std::pair<CAmount, int>>& vOuts, int nDepth, bool fInPool,
                         bool fReplaced = false)
    {
        // Two transactions with equal inputs and outputs would have the same hash and become one
        // wallet entry, so callers give each transaction an input of its own. Parents must be
        // added before their children, as a child needs the parent's hash for its input.
        CMutableTransaction mtx;
        for (const COutPoint& in : vIns) mtx.vin.emplace_back(in, CScript() << OP_1);
        for (const auto& out : vOuts) mtx.vout.emplace_back(out.first, ScriptOf(out.second));
        CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
        SetDepth(wtx, nDepth);
        wtx.nOrderPos = nIndex;
        // The counterpart of the model's "repl" flag, which keeps the outputs of a transaction at
        // depth 0 out of the list.
        if (fReplaced) wtx.mapValue["replaced_by_txid"] = uint256().GetHex();
        if (fInPool) AddToPool(wtx.tx);
        const uint256 hash = wtx.GetHash();
        {
            LOCK(wallet.cs_wallet);
            wallet.LoadToWallet(wtx);
        }
        // The entry is fetched back from the wallet because coins refer to the wallet's entry, not
        // to the local wtx, which is gone when this method returns. Keyed by the local address,
        // the lookups for listed and selected coins would miss.
        const CWalletTx* pwtx = wallet.GetWalletTx(hash);
        mapIndex[pwtx] = nIndex;
        mapIds[nIndex] = hash;
        return pwtx;
    }

    std::string Show(bool fResult, const CoinSet& setCoins, CAmount nValue)
    {
        std::vector<std::pair<int, unsigned int>> v;
        // The count is checked first because operator[] would insert an unknown transaction with
        // index 0 and pass it off as the wallet's first. It shows as -1 instead, which the model
        // never prints.
        for (const CInputCoin& coin : setCoins) v.emplace_back(mapIndex.count(coin.first) ? mapIndex[coin.first] : -1, coin.second);
        std::sort(v.begin(), v.end());
        // Mirrors show() of the model: result, total, then the sorted coins. Coins 2:1 and 0:3
        // worth 500 together give "1 500 0:3,2:1". Without coins the line ends in a blank, as it
        // does in the model.
        std::string s = std::to_string(fResult) + " " + std::to_string(nValue) + " ";
        for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + std::to_string(v[i].first) + ":" + std::to_string(v[i].second);
        return s;
    }
};

TEST_F(CoinSelection, SeededWalletsMatchTheModel)
{
    // The wallets go to one run of the model, each after a line naming it.
    std::ostringstream in;
    // Filled in the order in which the model prints, since the two lists are compared line by line
    // at the end.
    std::vector<std::string> vGot;
    for (uint32_t nSeed = 1; nSeed <= 20; nSeed++) {
        SCOPED_TRACE("seed " + std::to_string(nSeed));
        const std::string strWallet = "wallet " + std::to_string(nSeed);
        in << strWallet << "\n";
        vGot.push_back(strWallet);
        CWallet wallet;
        StartWallet(wallet);
        std::mt19937 rng(nSeed);
        // Draws from 0 to n - 1, so n must be at least 1 and callers check for empty lists first.
        // Another standard library may map the generator's output to other numbers; the comparison
        // still holds, because the model is sent the wallet that was actually built.
        auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        bSpendZeroConfChange = pick(4) != 0;

        std::set<CAmount> setValues;
        // Values other than zero are unique within a wallet, so sorting by value has one possible
        // order and ties cannot set the two sides apart. Zero may repeat, as the listing leaves it
        // out. The three scales put values both below and far above the minimum change of
        // 1,000,000.
        auto value = [&]() {
            while (true) {
                const int nScale = pick(3);
                CAmount v = nScale == 0 ? 1 + pick(3000000) : nScale == 1 ? 1 + pick(30000000) : 1 + pick(2000000000);
                if (pick(50) == 0) v = 0;
                if (v == 0 || setValues.insert(v).second) return v;
            }
        };
        const int vClasses[] = {SPENDABLE, SPENDABLE, SPENDABLE, SPENDABLE, WATCH_ONLY_SOLVABLE, WATCH_ONLY_UNSOLVABLE, 0, 0};

        // What the model is told about a transaction. vIns names wallet outputs only, as pairs of
        // transaction number and output number; an input from elsewhere is not recorded.
        struct TxDesc {
            int nDepth;
            bool fPool, fRepl;
            std::vector<std::pair<int, uint32_t>> vIns;
            std::vector<std::pair<CAmount, int>> vOuts;
        };
        std::map<int, TxDesc> mapDesc;
        // The outputs a later transaction may spend or a lock may pick. An output leaves the list
        // when it is spent, so no two transactions of the wallet spend the same one.
        std::vector<std::pair<int, uint32_t>> vUnspentMine;
        const int nTxs = 20 + pick(50);
        int nCandidates = 0;
        for (int i = 0; i < nTxs && nCandidates < 200; i++) {
            TxDesc d;
            const int nState = pick(12);
            // Of the twelve states, six give a depth of 1 to 10, four give 0 and two give a
            // conflicted transaction at -1 to -5. Pool membership and the replaced mark are then
            // drawn for depth 0 alone.
            d.nDepth = nState < 6 ? 1 + pick(10) : nState < 10 ? 0 : -(1 + pick(5));
            d.fPool = d.nDepth == 0 && pick(4) != 0;
            d.fRepl = d.nDepth == 0 && pick(8) == 0;
            std::vector<COutPoint> vIns;
            if (pick(3) == 0 && !vUnspentMine.empty() && d.nDepth >= 0) {
                // Spends a wallet output: the spender comes no deeper than its parent.
                const size_t k = pick(vUnspentMine.size());
                // A copy, as the erase below would invalidate a reference into the vector.
                const auto in = vUnspentMine[k];
                const int nParentDepth = mapDesc[in.first].nDepth;
                // A child cannot be confirmed earlier than its parent: a drawn depth of 8 under a
                // parent at 3 becomes 3, and under a parent at 0 it becomes 0.
                if (d.nDepth > nParentDepth) d.nDepth = nParentDepth;
                // The pool cannot hold a child whose unconfirmed parent is neither in a block nor
                // in the pool.
                if (d.nDepth == 0 && !mapDesc[in.first].fPool) d.fPool = false;
                if (d.nDepth != 0) d.fPool = d.fRepl = false;
                vUnspentMine.erase(vUnspentMine.begin() + k);
                d.vIns.push_back(in);
                vIns.emplace_back(mapIds[in.first], in.second);
            } else {
                // The number keeps these inputs apart across wallets too, as a wallet has fewer
                // than 1000 transactions: seed 3 and transaction 12 give "dd3012". With no "in"
                // line for it, the model finds no debit and so does not trust the transaction at
                // depth 0.
                vIns.emplace_back(uint256S("dd" + std::to_string(nSeed * 1000 + i)), pick(3));
            }
            for (int n = 1 + pick(4); n > 0; n--) d.vOuts.emplace_back(value(), vClasses[pick(8)]);
            Add(wallet, i, vIns, d.vOuts, d.nDepth, d.fPool, d.fRepl);
            // Outputs of conflicted transactions are not offered for spending or locking, and do
            // not count towards the limit of candidates.
            if (d.nDepth >= 0) {
                for (uint32_t n = 0; n < d.vOuts.size(); n++) {
                    if (d.vOuts[n].second != 0) {
                        vUnspentMine.emplace_back(i, n);
                        nCandidates++;
                    }
                }
            }
            mapDesc[i] = d;
        }

        in << "zc " << bSpendZeroConfChange << "\n";
        {
            LOCK2(cs_main, wallet.cs_wallet);
            // The transactions are written in the order of mapWallet, not in that of their
            // numbers. The model lists coins in the order of its "tx" lines, and the shuffle
            // starts from that list, so another order would change both the "avail" lines and the
            // picks.
            for (const auto& item : wallet.mapWallet) {
                const int i = mapIndex[&item.second];
                const TxDesc& d = mapDesc[i];
                // The counts are read after the whole wallet is built, because a child added later
                // raises its parent's descendant count. A pool count includes the transaction
                // itself, so a lone one has 1 and 1. Outside the pool both stay 0, and the model
                // does not look at them.
                uint64_t nAnc = 0, nDesc = 0;
                {
                    LOCK(mempool.cs);
                    const auto it = mempool.mapTx.find(item.first);
                    if (it != mempool.mapTx.end()) {
                        nAnc = it->GetCountWithAncestors();
                        nDesc = it->GetCountWithDescendants();
                    }
                }
                in << "tx " << i << " " << d.nDepth << " " << d.fPool << " " << d.fRepl << " " << nAnc << " " << nDesc
                   << "\n";
                for (const auto& p : d.vIns) in << "in " << p.first << " " << p.second << "\n";
                for (const auto& o : d.vOuts) in << "out " << o.first << " " << o.second << "\n";
            }
        }
        // A few locked outputs.
        for (int k = 0; k < 5 && !vUnspentMine.empty(); k++) {
            // The same output may be drawn twice; the model keeps its locks in a set, so a
            // repeated line changes nothing.
            const auto out = vUnspentMine[pick(vUnspentMine.size())];
            LOCK(wallet.cs_wallet);
            wallet.LockCoin(COutPoint(mapIds[out.first], out.second));
            in << "lock " << out.first << " " << out.second << "\n";
        }

        Lcg lcg;
        lcg.nState = nSeed * 7919;
        in << "seed " << lcg.nState << "\n";
        // The callback holds a reference to lcg, so it has to be taken out again before this round
        // of the loop ends.
        SetCoinSelectionRandomForTests([&lcg](int n) { return lcg.Next(n); }, true);

        // The seven attempts of the model's ATTEMPTS, split into the confirmations asked of own
        // and of foreign coins here and the chain limit below. With the limit of 25, the fourth is
        // min(4, 25 / 3) = 4 and the fifth 25 / 2 = 12. The two arrays and the model's list must
        // be changed together.
        const std::pair<int, int> vTriples[] = {{1, 6}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}};
        const uint64_t vMax[] = {0, 0, 2, 4, 12, 25, std::numeric_limits<uint64_t>::max()};
        for (int t = 0; t < 200; t++) {
            CAmount nTarget;
            // A quarter of the targets equal a value generated for the wallet, which can lead to
            // the exact match; a quarter are at most 5,000,000, near the minimum change. The rest
            // reach up to 3,000,000,000, which may be more than the wallet has; that sum does not
            // fit an int, hence the LL.
            const int nKind = pick(4);
            if (nKind == 0 && !setValues.empty()) {
                auto it = setValues.begin();
                std::advance(it, pick(setValues.size()));
                nTarget = *it;
            } else if (nKind == 1) {
                nTarget = 1 + pick(5000000);
            } else {
                nTarget = 1 + pick(1000000000) + pick(3) * 1000000000LL;
            }
            CCoinControl coinControl;
            const bool fCoinControl = pick(4) == 0;
            in << "target " << nTarget << " ";
            if (fCoinControl) {
                coinControl.fAllowUnselected = pick(2) != 0;
                coinControl.fUseWatchOnly = pick(2) != 0;
                in << "cc " << coinControl.fAllowUnselected << " " << coinControl.fUseWatchOnly;
                for (int k = pick(4); k > 0; k--) {
                    // Transaction numbers stay below 70, so 9999 is unknown to the model just as
                    // the made-up hash is to the wallet.
                    if (pick(10) == 0) {
                        // Not in the wallet.
                        coinControl.Choose(COutPoint(uint256S("ab" + std::to_string(t)), 0));
                        in << " 9999:0";
                    } else if (!mapDesc.empty()) {
                        const int i = pick(mapDesc.size());
                        // One time in ten the range is widened by one, so that the output number
                        // can be one past the last. With other coins allowed, the model fails the
                        // selection for such an outpoint; without them it simply matches no listed
                        // coin.
                        const uint32_t n = pick(mapDesc[i].vOuts.size() + (pick(10) == 0 ? 1 : 0));
                        coinControl.Choose(COutPoint(mapIds[i], n));
                        in << " " << i << ":" << n;
                    }
                }
            } else {
                in << "none";
            }

            LOCK2(cs_main, wallet.cs_wallet);
            std::vector<COutput> vCoins;
            wallet.AvailableCoins(vCoins, true, fCoinControl ? &coinControl : nullptr);
            // The list is compared in its order and with the spendable flag, before any selection.
            // A difference in the listing is thus reported as such and not as a puzzling selection
            // further on.
            std::string strAvail = "avail ";
            for (size_t k = 0; k < vCoins.size(); k++) {
                strAvail += (k ? "," : "") + std::to_string(mapIndex[vCoins[k].pwtx]) + ":" +
                            std::to_string(vCoins[k].nOutIndex) + ":" + std::to_string(vCoins[k].fCanSpend);
            }
            vGot.push_back(strAvail);
            // Each attempt on its own for every fourth target.
            const bool fAttempts = !fCoinControl && t % 4 == 0;
            in << (fAttempts ? " attempts" : "") << "\n";
            // The word "attempts" is sent without coin control only, as the model reads all words
            // after the "cc" flags as outpoints. The seven calls each shuffle the coins, so they
            // must run in this order and before SelectCoins, as in the model.
            if (fAttempts) {
                for (int a = 0; a < 7; a++) {
                    // Set and value start afresh for each attempt, so nothing one attempt picked
                    // can show up in the next one's line.
                    CoinSet setCoins;
                    CAmount nValue = 0;
                    const bool fOk = wallet.SelectCoinsMinConf(nTarget, vTriples[a].first, vTriples[a].second, vMax[a],
                                                               vCoins, setCoins, nValue);
                    vGot.push_back("minconf " + Show(fOk, setCoins, nValue));
                }
            }
            CoinSet setCoins;
            CAmount nValue = 0;
            const bool fOk = wallet.SelectCoins(vCoins, nTarget, setCoins, nValue, fCoinControl ? &coinControl : nullptr);
            vGot.push_back("select " + Show(fOk, setCoins, nValue));
        }
        // lcg ends with this round, and the callback must not outlive it.
        SetCoinSelectionRandomForTests(nullptr, false);
    }

    const std::vector<std::string> vExpected = test::Lines(test::RunPython(PY_SELECTION, in.str()));
    // The loop below indexes both lists with k, so their lengths have to agree first.
    ASSERT_EQ(vExpected.size(), vGot.size());
    std::string strWallet;
    for (size_t k = 0; k < vGot.size(); k++) {
        // Remembers the wallet a line belongs to for the message. The loop stops at the first
        // difference, because the generators may be out of step from there on and later
        // differences would say little.
        if (vGot[k].rfind("wallet ", 0) == 0) strWallet = vGot[k];
        ASSERT_EQ(vGot[k], vExpected[k]) << strWallet << ", line " << k;
    }
}

// Short lists of few distinct values: the standard library sorts up to 16
// entries by insertion, which keeps equal values in the model's order. Of
// equal coins that reach the target at the same running total, the first is
// the one taken.
TEST_F(CoinSelection, RepeatedValuesMatchTheModel)
{
    for (uint32_t nSeed = 1; nSeed <= 8; nSeed++) {
        SCOPED_TRACE("seed " + std::to_string(nSeed));
        CWallet wallet;
        StartWallet(wallet);
        std::mt19937 rng(nSeed);
        std::vector<std::pair<CAmount, int>> vOuts;
        CAmount nTotal = 0;
        // Fourteen coins keep the list within the sixteen entries for which the order of equal
        // values is known.
        for (int n = 0; n < 14; n++) {
            const CAmount v = CAmount{1000000} * std::vector<CAmount>{2, 3, 5}[rng() % 3];
            vOuts.emplace_back(v, SPENDABLE);
            nTotal += v;
        }
        // One transaction at depth 6 holds all the coins, so they meet the first attempt's six
        // confirmations for foreign coins and are named 0:0 to 0:13.
        Add(wallet, 0, {COutPoint(uint256S("ee0"), 0)}, vOuts, 6, false);
        std::ostringstream in;
        in << "zc 1\ntx 0 6 0 0 0 0\n";
        for (const auto& out : vOuts) in << "out " << out.first << " " << out.second << "\n";
        Lcg lcg;
        lcg.nState = nSeed;
        in << "seed " << lcg.nState << "\n";
        SetCoinSelectionRandomForTests([&lcg](int n) { return lcg.Next(n); }, true);
        std::vector<std::string> vGot;
        for (int t = 0; t < 30; t++) {
            // Between 1 and the sum of all coins, so the wallet can pay every target and a failed
            // selection is never the expected answer.
            const CAmount nTarget = 1 + static_cast<CAmount>(rng() % static_cast<uint64_t>(nTotal));
            in << "target " << nTarget << " none\n";
            LOCK2(cs_main, wallet.cs_wallet);
            std::vector<COutput> vCoins;
            wallet.AvailableCoins(vCoins, true, nullptr);
            CoinSet setCoins;
            CAmount nValue = 0;
            const bool fOk = wallet.SelectCoins(vCoins, nTarget, setCoins, nValue);
            vGot.push_back("select " + Show(fOk, setCoins, nValue));
        }
        SetCoinSelectionRandomForTests(nullptr, false);

        std::vector<std::string> vExpected;
        // The model also prints an "avail" line for each target; this test does not collect those
        // from the wallet, so they are dropped.
        for (const std::string& strLine : test::Lines(test::RunPython(PY_SELECTION, in.str()))) {
            if (strLine.rfind("select ", 0) == 0) vExpected.push_back(strLine);
        }
        EXPECT_EQ(vGot, vExpected);
    }
}

// Lists of a thousand lower coins and more: the radix sort of distinct
// values and the comparison sort of repeated ones, draws made in sixteen lanes
// of several chunks each, rows of equal values, and targets for which the
// search runs all its iterations, twice, or runs its second pass throughout.
// With repeated values only the chosen values are compared, as the model's
// sort puts equal values in another order.
TEST_F(CoinSelection, LongListsMatchTheModel)
{
    for (const bool fRepeated : {false, true}) {
        SCOPED_TRACE(fRepeated ? "repeated values" : "distinct values");
        CWallet wallet;
        StartWallet(wallet);
        bSpendZeroConfChange = true;
        std::mt19937 rng(fRepeated ? 2 : 1);
        std::set<CAmount> setValues;
        std::map<std::string, CAmount> mapValues;
        CAmount nTotal = 0;
        // Eleven transactions of 100 outputs make the 1100 coins asserted below, all at depth 6
        // and so open to the first attempt.
        for (int i = 0; i < 11; i++) {
            std::vector<std::pair<CAmount, int>> vOuts;
            while (vOuts.size() < 100) {
                // Even values, so that no subset hits an odd target.
                const CAmount v = fRepeated ? 2000000 * CAmount(1 + rng() % 30) : 2 * CAmount(1 + rng() % 20000000);
                // A duplicate in the distinct run is drawn again, without using up an output
                // number. The repeated run skips this test: its 1100 coins share at most 30
                // values, from 2,000,000 to 60,000,000.
                if (!fRepeated && !setValues.insert(v).second) continue;
                // The size before the push is the number the output is about to get, so the key
                // reads like a coin in Show's format.
                mapValues[std::to_string(i) + ":" + std::to_string(vOuts.size())] = v;
                vOuts.emplace_back(v, SPENDABLE);
                nTotal += v;
            }
            Add(wallet, i, {COutPoint(uint256S("ee" + std::to_string(i)), 0)}, vOuts, 6, false);
        }
        std::ostringstream in;
        in << "zc 1\n";
        {
            LOCK(wallet.cs_wallet);
            // Written in the order of mapWallet, from which the model's list and its shuffle
            // start.
            for (const auto& item : wallet.mapWallet) {
                in << "tx " << mapIndex[&item.second] << " 6 0 0 0 0\n";
                for (const CTxOut& out : item.second.tx->vout) in << "out " << out.nValue << " " << int{SPENDABLE} << "\n";
            }
        }

        // All iterations of both searches, without and with the second pass
        // in every iteration; a subset likely to hit.
        const CAmount vTargets[] = {nTotal / 5 | 1, nTotal / 5 * 3 | 1, nTotal / 3 & ~CAmount{1}};
        Lcg lcg;
        lcg.nState = fRepeated ? 77 : 78;
        in << "seed " << lcg.nState << "\n";
        SetCoinSelectionRandomForTests([&lcg](int n) { return lcg.Next(n); }, true);
        std::vector<std::string> vGot;
        // Division binds tighter than the bit operators: a total of 1000 would give targets 201,
        // 601 and 332. Sums of even values never equal an odd target, nor that target plus
        // 1,000,000, so both searches go through all 1000 rounds. A first pass takes about half
        // the coins, which is enough for a fifth of the total but as a rule not for three fifths,
        // where the second pass has to add the rest.
        for (const CAmount nTarget : vTargets) {
            in << "target " << nTarget << " none\n";
            LOCK2(cs_main, wallet.cs_wallet);
            std::vector<COutput> vCoins;
            wallet.AvailableCoins(vCoins, true, nullptr);
            ASSERT_EQ(vCoins.size(), 1100u);
            CoinSet setCoins;
            CAmount nValue = 0;
            const bool fOk = wallet.SelectCoins(vCoins, nTarget, setCoins, nValue);
            vGot.push_back("select " + Show(fOk, setCoins, nValue));
        }
        SetCoinSelectionRandomForTests(nullptr, false);

        // "select <result> <total> <coins>", the coins turned into their sorted values.
        const auto values = [&mapValues](const std::string& strLine) {
            // Splits "select 1 5000000 0:1,2:0" into "1 5000000" and the sorted values of the two
            // coins. Result and total are thus still compared exactly, and only the identity of
            // equal coins is given up. A coin that was never created makes at() throw instead of
            // counting as zero.
            std::istringstream line(strLine);
            std::string strWord, strResult, strTotal, strCoins;
            line >> strWord >> strResult >> strTotal >> strCoins;
            std::vector<CAmount> v;
            std::istringstream coins(strCoins);
            for (std::string strCoin; std::getline(coins, strCoin, ',');) v.push_back(mapValues.at(strCoin));
            std::sort(v.begin(), v.end());
            return std::make_pair(strResult + " " + strTotal, v);
        };
        std::vector<std::string> vExpected;
        for (const std::string& strLine : test::Lines(test::RunPython(PY_SELECTION, in.str()))) {
            if (strLine.rfind("select ", 0) == 0) vExpected.push_back(strLine);
        }
        ASSERT_EQ(vExpected.size(), vGot.size());
        for (size_t k = 0; k < vGot.size(); k++) {
            if (fRepeated) {
                EXPECT_EQ(values(vGot[k]), values(vExpected[k])) << "target " << vTargets[k];
            } else {
                EXPECT_EQ(vGot[k], vExpected[k]) << "target " << vTargets[k];
            }
        }
    }
}

} // namespace

namespace {

/** The outcomes that do not depend on the draws, with the real random sources. */
class CoinSelectionCases : public CoinSelection
{
protected:
    // Held by pointer so that a case can swap in a new wallet, and so that TearDown can drop it
    // before the base class takes down its surroundings.
    std::unique_ptr<CWallet> pwallet;

    void SetUp() override
    {
        CoinSelection::SetUp();
        // Comes after the base SetUp, which makes the keys and scripts that AddKeys hands over.
        pwallet = std::make_unique<CWallet>();
        AddKeys(*pwallet);
    }

    void TearDown() override
    {
        pwallet.reset();
        // The arguments are global to the process; putting them back keeps the limits set by one
        // case from reaching the next.
        ForceSetArg("-limitancestorcount", "25");
        ForceSetArg("-walletrejectlongchains", "0");
        CoinSelection::TearDown();
    }

    /** Confirmed coins of the values, one transaction each. */
    void Coins(const std::vector<CAmount>& vValues, int nDepth = 6)
    {
        for (CAmount v : vValues) {
            // The count of known transactions serves as the next number and goes into the made-up
            // input, so two coins of equal value still get different hashes.
            const int i = static_cast<int>(mapIds.size());
            Add(*pwallet, i, {COutPoint(uint256S("ee" + std::to_string(i)), 0)}, {{v, SPENDABLE}}, nDepth, false);
        }
    }

    /** The values SelectCoins takes for the target, ascending; empty when it fails. */
    std::vector<CAmount> Select(CAmount nTarget, const CCoinControl* coinControl = nullptr)
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        std::vector<COutput> vCoins;
        pwallet->AvailableCoins(vCoins, true, coinControl);
        CoinSet setCoins;
        CAmount nValue = 0;
        // Failure returns an empty list, whatever the call may have left in setCoins.
        if (!pwallet->SelectCoins(vCoins, nTarget, setCoins, nValue, coinControl)) return {};
        std::vector<CAmount> v;
        for (const CInputCoin& coin : setCoins) v.push_back(coin.first->tx->vout[coin.second].nValue);
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(CoinSelectionCases, OutcomesIndependentOfTheDraws)
{
    // Equal to the model's minimum change, so a coin counts as a lower one while it is below the
    // target plus C.
    const CAmount C = 1000000;
    struct Case {
        std::vector<CAmount> vCoins;
        CAmount nTarget;
        std::vector<CAmount> vExpected;
    } cases[] = {
        // A coin of the target's value alone.
        {{3 * C, 5 * C, 7 * C, 20 * C}, 5 * C, {5 * C}},
        // Lower coins adding up to the target: all of them.
        {{C, 2 * C, 4 * C, 30 * C}, 7 * C, {C, 2 * C, 4 * C}},
        // Lower coins short of the target: the smallest coin of at least target + 1,000,000.
        {{C, 2 * C, 12 * C, 13 * C, 40 * C}, 10 * C, {12 * C}},
        // Short, and no larger coin either.
        {{C, 2 * C}, 10 * C, {}},
        // A larger coin not above the best subset total is taken alone.
        {{6 * C, 7 * C, 11 * C + 1}, 10 * C, {11 * C + 1}},
    };
    // The last case traced: for a target of 10C the lower coins are those below 11C, here 6C and
    // 7C. Neither reaches the target alone, so the best subset is both, 13C. The larger coin of
    // 11C + 1 is not above that and is taken by itself, whatever the draws were.
    for (const Case& c : cases) {
        SCOPED_TRACE("target " + std::to_string(c.nTarget));
        pwallet = std::make_unique<CWallet>();
        AddKeys(*pwallet);
        // Coins numbers from the size of mapIds, so clearing it starts the new wallet at 0.
        // mapIndex can keep its old entries, because Select reads values from the coins'
        // transactions and not from that map.
        mapIds.clear();
        Coins(c.vCoins);
        EXPECT_EQ(Select(c.nTarget), c.vExpected);
    }
}

TEST_F(CoinSelectionCases, ListingAndCoinControl)
{
    const CAmount C = 1000000;
    // The four coins get the numbers 0 to 3 in this order, which the outpoints below rely on.
    Coins({0, 2 * C, 3 * C, 50 * C});
    const uint256 idZero = mapIds[0], idLocked = mapIds[1];
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        pwallet->LockCoin(COutPoint(idLocked, 0));
        std::vector<COutput> vCoins;
        pwallet->AvailableCoins(vCoins);
        EXPECT_EQ(vCoins.size(), 2u);
        // The last argument lets coins of value zero in, so the count rises from two (3C and 50C)
        // to three. The locked 2C stays out either way.
        pwallet->AvailableCoins(vCoins, true, nullptr, true);
        ASSERT_EQ(vCoins.size(), 3u);
        EXPECT_EQ(vCoins.end(), std::find_if(vCoins.begin(), vCoins.end(),
                                             [&](const COutput& out) { return out.pwtx->GetHash() == idLocked; }));
        EXPECT_NE(vCoins.end(), std::find_if(vCoins.begin(), vCoins.end(),
                                             [&](const COutput& out) { return out.pwtx->GetHash() == idZero; }));
    }

    // Chosen coins without others: all of them, however far above the target.
    CCoinControl coinControl;
    coinControl.Choose(COutPoint(mapIds[2], 0));
    coinControl.Choose(COutPoint(mapIds[3], 0));
    // The chosen coins add up to 53C: enough for C, where both are still taken, and too little for
    // 60C, where the unchosen coins may not help out.
    EXPECT_EQ(Select(C, &coinControl), (std::vector<CAmount>{3 * C, 50 * C}));
    EXPECT_EQ(Select(60 * C, &coinControl), std::vector<CAmount>{});

    // With others allowed, a chosen outpoint outside the wallet fails the
    // selection although the wallet's coins would cover the target.
    CCoinControl withOthers;
    withOthers.fAllowUnselected = true;
    withOthers.Choose(COutPoint(uint256S("abcdef"), 0));
    EXPECT_EQ(Select(C, &withOthers), std::vector<CAmount>{});
    // Resetting drops the unknown outpoint, which would fail this selection as well, and also the
    // flag, which is why it is set again.
    withOthers.SetDefaults();
    withOthers.fAllowUnselected = true;
    withOthers.Choose(COutPoint(mapIds[2], 0));
    // The chosen 3C counts first and leaves 2C to find. The coin of 2C is locked and the one of
    // value zero is not listed, so 50C has to cover the rest; in ascending order the chosen coin
    // comes first.
    EXPECT_EQ(Select(3 * C + 2 * C, &withOthers).front(), 3 * C);
}

// Unconfirmed outputs are listed, even when unconfirmed ones are asked for,
// only while their transaction is in the pool: the wallet's own spend and a
// payment from elsewhere alike.
TEST_F(CoinSelectionCases, UnconfirmedOutsideThePoolIsNotListed)
{
    const CAmount C = 1000000;
    Coins({10 * C});
    // Spends the 10C coin, which is therefore missing from both lists below although it is
    // confirmed.
    Add(*pwallet, 1, {COutPoint(mapIds[0], 0)}, {{9 * C, SPENDABLE}}, 0, true);
    Add(*pwallet, 2, {COutPoint(uint256S("ff01"), 0)}, {{3 * C, SPENDABLE}}, 0, true);
    const auto listed = [this] {
        LOCK2(cs_main, pwallet->cs_wallet);
        std::vector<COutput> vCoins;
        // Passing false also lists coins the wallet does not trust; without it the unconfirmed
        // payment of 3C from elsewhere would be missing from the first list too.
        pwallet->AvailableCoins(vCoins, false);
        std::vector<CAmount> v;
        for (const COutput& out : vCoins) v.push_back(out.pwtx->tx->vout[out.nOutIndex].nValue);
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(listed(), (std::vector<CAmount>{3 * C, 9 * C}));
    mempool.clear();
    // The spent coin stays spent by the transaction that left the pool.
    EXPECT_EQ(listed(), std::vector<CAmount>{});
}

TEST_F(CoinSelectionCases, ChainLimitOfTwoAdmitsNoPoolCoinInAttemptFour)
{
    const CAmount C = 1000000;
    // Own change two deep in the pool: parent and child, both spending the wallet's coins.
    Coins({10 * C});
    const CWalletTx* parent =
        Add(*pwallet, 1, {COutPoint(mapIds[0], 0)}, {{9 * C, SPENDABLE}}, 0, true);
    // Leaves one coin to select, the child's 8C, as the 10C and 9C are spent in turn. In the pool
    // the child has two ancestors counting itself, and that 2 is what the limits are compared
    // with; a limit admits only counts below it.
    Add(*pwallet, 2, {COutPoint(parent->GetHash(), 0)}, {{8 * C, SPENDABLE}}, 0, true);
    // Switches off the last attempt, which has no chain limit and would otherwise take the child
    // in both selections.
    ForceSetArg("-walletrejectlongchains", "1");
    // Attempt 3 (at most 2) refuses the child; attempt 4 admits it under the default limit of 25 ...
    EXPECT_EQ(Select(5 * C), std::vector<CAmount>{8 * C});
    // ... and with a limit of 2 runs with 0, as the attempts after it refuse a count of 2.
    ForceSetArg("-limitancestorcount", "2");
    // The limit of 2 gives the fourth attempt min(4, 2 / 3) = 0, the fifth 2 / 2 = 1 and the sixth
    // 2. None of them is above the child's count of 2, and the first two attempts want a confirmed
    // coin, so nothing is selected.
    EXPECT_EQ(Select(5 * C), std::vector<CAmount>{});
}

} // namespace
