// Random sequences of pool operations against a model that keeps only the
// transactions, their fees, signature-operation costs and the fee deltas, and
// derives every package total, link and removal from the transactions'
// inputs. Blocks leave the pool both as a connected block does and as a
// staged removal that keeps descendants, and the latter can be disconnected
// again. The pool's own consistency check runs after every step over coins
// that hold every confirmed transaction.
#include "upkeep_helpers.h"

#include "storage/coins.h"
#include "util/indextree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace pool_model_tests {

using namespace test;

namespace {

struct ModelTx
{
    SharedTransaction tx;
    CAmount nFee;
    int64_t nTime;
    int64_t nSigOpCost;
};

class PoolModel
{
public:
    std::map<uint256, ModelTx> inPool;
    std::map<uint256, CAmount> deltas;
    std::map<COutPoint, uint256> spentBy;
    std::map<uint256, MemPoolRemovalReason> removed;

    static uint64_t VSize(const ModelTx& m) { return GetVirtualTransactionSize(GetTransactionWeight(*m.tx), m.nSigOpCost); }

    CAmount ModFee(const uint256& id) const
    {
        const auto d = deltas.find(id);
        return inPool.at(id).nFee + (d == deltas.end() ? 0 : d->second);
    }

    std::set<uint256> Parents(const uint256& id) const
    {
        std::set<uint256> result;
        for (const CTxIn& txin : inPool.at(id).tx->vin) {
            if (inPool.count(txin.prevout.hash)) result.insert(txin.prevout.hash);
        }
        return result;
    }

    std::set<uint256> Children(const uint256& id) const
    {
        std::set<uint256> result;
        for (auto it = spentBy.lower_bound(COutPoint(id, 0)); it != spentBy.end() && it->first.hash == id; ++it) {
            result.insert(it->second);
        }
        return result;
    }

    /** The closure of `id` under Parents (up) or Children (down), without `id`. */
    std::set<uint256> Closure(const uint256& id, bool fUp) const
    {
        std::set<uint256> result;
        std::vector<uint256> todo{id};
        while (!todo.empty()) {
            const uint256 next = todo.back();
            todo.pop_back();
            for (const uint256& rel : fUp ? Parents(next) : Children(next)) {
                if (result.insert(rel).second) todo.push_back(rel);
            }
        }
        return result;
    }

    void Add(const ModelTx& m)
    {
        inPool.emplace(m.tx->GetHash(), m);
        for (const CTxIn& txin : m.tx->vin) spentBy[txin.prevout] = m.tx->GetHash();
    }

    void Remove(const uint256& id, MemPoolRemovalReason reason)
    {
        for (const CTxIn& txin : inPool.at(id).tx->vin) spentBy.erase(txin.prevout);
        inPool.erase(id);
        EXPECT_TRUE(removed.emplace(id, reason).second);
    }

    void RemoveWithDescendants(const uint256& id, MemPoolRemovalReason reason)
    {
        std::set<uint256> all = Closure(id, false);
        all.insert(id);
        for (const uint256& r : all) {
            if (inPool.count(r)) Remove(r, reason);
        }
    }

    /** Whether a comes before b in the eviction order. */
    bool EvictedBefore(const uint256& a, const uint256& b) const
    {
        const auto score = [this](const uint256& id, double& fee, double& size) {
            CAmount nPackageFee = ModFee(id);
            uint64_t nPackageSize = VSize(inPool.at(id));
            for (const uint256& d : Closure(id, false)) {
                nPackageFee += ModFee(d);
                nPackageSize += VSize(inPool.at(d));
            }
            fee = static_cast<double>(ModFee(id));
            size = static_cast<double>(VSize(inPool.at(id)));
            if (size * static_cast<double>(nPackageFee) > fee * static_cast<double>(nPackageSize)) {
                fee = static_cast<double>(nPackageFee);
                size = static_cast<double>(nPackageSize);
            }
        };
        double feeA, sizeA, feeB, sizeB;
        score(a, feeA, sizeA);
        score(b, feeB, sizeB);
        const double f1 = feeA * sizeB;
        const double f2 = sizeA * feeB;
        if (f1 == f2) return inPool.at(a).nTime >= inPool.at(b).nTime;
        return f1 < f2;
    }

    uint256 NextEviction() const
    {
        uint256 best = inPool.begin()->first;
        for (const auto& item : inPool) {
            if (EvictedBefore(item.first, best)) best = item.first;
        }
        return best;
    }

    /** The pool agrees with the model in every total, link and record. */
    void ExpectMatches(const CTxMemPool& pool) const
    {
        LOCK(pool.cs);
        ASSERT_EQ(pool.mapTx.size(), inPool.size());
        EXPECT_EQ(pool.mapDeltas, deltas);
        uint64_t nTotalSize = 0;
        size_t nInputs = 0;
        for (const auto& item : inPool) {
            const uint256& id = item.first;
            const auto it = pool.mapTx.find(id);
            ASSERT_TRUE(it != pool.mapTx.end());
            nTotalSize += VSize(item.second);
            nInputs += item.second.tx->vin.size();

            uint64_t nSize = VSize(item.second);
            CAmount nFees = ModFee(id);
            int64_t nSigOps = item.second.nSigOpCost;
            const std::set<uint256> ancestors = Closure(id, true);
            for (const uint256& a : ancestors) {
                nSize += VSize(inPool.at(a));
                nFees += ModFee(a);
                nSigOps += inPool.at(a).nSigOpCost;
            }
            EXPECT_EQ(it->GetModFee(), ModFee(id));
            EXPECT_EQ(it->GetCountWithAncestors(), ancestors.size() + 1);
            EXPECT_EQ(it->GetSizeWithAncestors(), nSize);
            EXPECT_EQ(it->GetModFeesWithAncestors(), nFees);
            EXPECT_EQ(it->GetSigOpCostWithAncestors(), nSigOps);

            nSize = VSize(item.second);
            nFees = ModFee(id);
            const std::set<uint256> descendants = Closure(id, false);
            for (const uint256& d : descendants) {
                nSize += VSize(inPool.at(d));
                nFees += ModFee(d);
            }
            EXPECT_EQ(it->GetCountWithDescendants(), descendants.size() + 1);
            EXPECT_EQ(it->GetSizeWithDescendants(), nSize);
            EXPECT_EQ(it->GetModFeesWithDescendants(), nFees);

            std::set<uint256> parents, children;
            for (const auto& p : pool.GetMemPoolParents(it)) parents.insert(p->GetTransaction().GetHash());
            for (const auto& c : pool.GetMemPoolChildren(it)) children.insert(c->GetTransaction().GetHash());
            EXPECT_EQ(parents, Parents(id));
            EXPECT_EQ(children, Children(id));
        }
        EXPECT_EQ(pool.GetTotalTxSize(), nTotalSize);
        EXPECT_EQ(pool.mapNextTx.size(), nInputs);
    }
};

class PoolUpkeepModelTest : public PoolTest
{
protected:
    PoolModel model;
    std::mt19937 rng;
    /** Confirmed transactions whose outputs pool transactions may spend. */
    std::vector<SharedTransaction> confirmed;
    /** Outputs that confirmed transactions spent. */
    std::set<COutPoint> chainSpent;
    uint32_t nNonce = 0;
    int64_t nClock = 1000;
    /** The chain-state coins: the outputs of confirmed transactions that the chain has not spent. */
    IndexTree tree{true};
    CCoinsView coinsBase;
    CCoinsViewCache coins{&coinsBase};
    /** Every transaction made, by id, for the values its spenders share out. */
    std::map<uint256, SharedTransaction> made;
    /** The last block, when it came from a staged removal and no block has
     *  been connected since, parents first: it may be disconnected. */
    std::vector<ModelTx> lastStagedBlock;
    /** Staged removals that left a descendant behind, and disconnections that
     *  linked a returning transaction to a child already in the pool. */
    int nStagedWithDescendants = 0;
    int nRelinked = 0;

    void SetUp() override
    {
        PoolTest::SetUp();
        coins.SetBestBlock(tree.Extend(nullptr, 1)->GetBlockHash());
    }

    /** A transaction spending `inputs` into `nOutputs` equal outputs that add
     *  up to at most what it spends; a made-up confirmed input is worth a coin. */
    SharedTransaction MakeSpend(const std::vector<COutPoint>& inputs, unsigned int nOutputs, uint32_t nonce)
    {
        CMutableTransaction mtx(*MakeTx(inputs, nOutputs, nonce));
        CAmount nValueIn = 0;
        for (const COutPoint& prevout : inputs) {
            const auto it = made.find(prevout.hash);
            nValueIn += it == made.end() ? PELLARDS_PER_COIN : it->second->vout[prevout.n].nValue;
        }
        for (CTxOut& txout : mtx.vout) txout.nValue = nValueIn / nOutputs;
        const SharedTransaction tx = MakeSharedTransaction(std::move(mtx));
        made.emplace(tx->GetHash(), tx);
        return tx;
    }

    /** Puts the outputs of newly confirmed transactions into the coins, then spends their inputs there. */
    void Confirm(const std::vector<SharedTransaction>& vtx)
    {
        for (const SharedTransaction& tx : vtx) *coins.ModifyNewCoins(tx->GetHash(), false) = CCoins(*tx, 1);
        for (const SharedTransaction& tx : vtx) {
            for (const CTxIn& txin : tx->vin) {
                const CCoins* record = coins.AccessCoins(txin.prevout.hash);
                if (record && record->IsAvailable(txin.prevout.n)) coins.ModifyCoins(txin.prevout.hash)->Spend(txin.prevout.n);
            }
        }
    }

    size_t Rand(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

    uint256 RandomPoolId()
    {
        auto it = model.inPool.begin();
        std::advance(it, Rand(model.inPool.size()));
        return it->first;
    }

    std::vector<COutPoint> UnspentOutputs()
    {
        std::vector<COutPoint> result;
        const auto collect = [&](const SharedTransaction& tx) {
            for (uint32_t n = 0; n < tx->vout.size(); n++) {
                const COutPoint outpoint(tx->GetHash(), n);
                if (!model.spentBy.count(outpoint) && !chainSpent.count(outpoint)) result.push_back(outpoint);
            }
        };
        for (const SharedTransaction& tx : confirmed) collect(tx);
        for (const auto& item : model.inPool) collect(item.second.tx);
        return result;
    }

    /** The text the pool's check logs for the model's pool. */
    std::string CheckLine() const
    {
        size_t nInputs = 0;
        for (const auto& item : model.inPool) nInputs += item.second.tx->vin.size();
        return "Checking mempool with " + std::to_string(model.inPool.size()) + " transactions and " +
               std::to_string(nInputs) + " inputs";
    }

    /** Every check line in the log, without its time. */
    static std::vector<std::string> CheckLines(const std::string& log)
    {
        std::vector<std::string> lines;
        for (size_t pos = log.find("Checking mempool"); pos != std::string::npos; pos = log.find("Checking mempool", pos)) {
            const size_t end = log.find('\n', pos);
            lines.push_back(log.substr(pos, end - pos));
            pos = end;
        }
        return lines;
    }

    void StepAdd()
    {
        std::vector<COutPoint> unspent = UnspentOutputs();
        if (unspent.empty() || Rand(8) == 0) {
            ++nNonce;
            confirmed.push_back(MakeSpend({ConfirmedOutpoint(nNonce)}, 1 + Rand(4), nNonce));
            Confirm({confirmed.back()});
            return;
        }
        std::shuffle(unspent.begin(), unspent.end(), rng);
        unspent.resize(std::min<size_t>(unspent.size(), 1 + Rand(3)));
        AddSpend(unspent);
    }

    /** Adds a pool transaction spending `inputs`, unspent outputs all. */
    void AddSpend(const std::vector<COutPoint>& inputs)
    {
        // Now and then enough signature operations to set the virtual size.
        const int64_t nSigOpCost = Rand(8) == 0 ? 100 + static_cast<int64_t>(Rand(100)) : 1 + static_cast<int64_t>(Rand(4));
        const ModelTx m{MakeSpend(inputs, 1 + Rand(4), ++nNonce), static_cast<CAmount>(Rand(50000)), ++nClock, nSigOpCost};
        pool.addUnchecked(m.tx->GetHash(), MakeEntry(m.tx, m.nFee, 0, m.nTime, m.nSigOpCost));
        model.Add(m);
    }

    void StepPrioritise()
    {
        const uint256 id = model.inPool.empty() || Rand(4) == 0 ? ConfirmedOutpoint(++nNonce).hash : RandomPoolId();
        const CAmount delta = static_cast<CAmount>(Rand(20001)) - 10000;
        pool.PrioritiseTransaction(id, delta);
        model.deltas[id] += delta;
    }

    void StepRemoveRecursive()
    {
        const MemPoolRemovalReason reason = static_cast<MemPoolRemovalReason>(Rand(7));
        if (!model.inPool.empty() && Rand(2) == 0) {
            const uint256 id = RandomPoolId();
            const SharedTransaction tx = model.inPool.at(id).tx;
            pool.removeRecursive(*tx, reason);
            model.RemoveWithDescendants(id, reason);
        } else if (!confirmed.empty()) {
            // A confirmed transaction leaves the chain: its spenders go.
            const SharedTransaction tx = confirmed[Rand(confirmed.size())];
            pool.removeRecursive(*tx, reason);
            for (uint32_t n = 0; n < tx->vout.size(); n++) {
                const auto spender = model.spentBy.find(COutPoint(tx->GetHash(), n));
                if (spender != model.spentBy.end()) model.RemoveWithDescendants(spender->second, reason);
            }
        }
    }

    /** Some pool transactions with all their ancestors, parents first; their children may stay. */
    std::vector<ModelTx> PickBlock()
    {
        std::set<uint256> picked;
        for (const auto& item : model.inPool) {
            if (Rand(8) != 0) continue;
            picked.insert(item.first);
            for (const uint256& a : model.Closure(item.first, true)) picked.insert(a);
        }
        std::vector<std::pair<size_t, ModelTx>> chosen;
        for (const uint256& id : picked) chosen.emplace_back(model.Closure(id, true).size(), model.inPool.at(id));
        std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
            return a.first < b.first || (a.first == b.first && a.second.tx->GetHash() < b.second.tx->GetHash());
        });
        std::vector<ModelTx> block;
        for (const auto& c : chosen) block.push_back(c.second);
        return block;
    }

    void StepBlock()
    {
        lastStagedBlock.clear();
        std::vector<SharedTransaction> vtx;
        for (const ModelTx& m : PickBlock()) vtx.push_back(m.tx);
        // Conflicts: block transactions spending what pool transactions spend.
        for (int i = Rand(3); i > 0 && !model.spentBy.empty(); i--) {
            auto it = model.spentBy.begin();
            std::advance(it, Rand(model.spentBy.size()));
            ++nNonce;
            vtx.insert(vtx.begin() + Rand(vtx.size() + 1), MakeSpend({it->first, ConfirmedOutpoint(nNonce)}, 1, nNonce));
        }
        // Deltas recorded for block transactions are forgotten, in the pool or not.
        for (const SharedTransaction& tx : vtx) {
            if (Rand(3) == 0) {
                pool.PrioritiseTransaction(tx->GetHash(), 5);
                model.deltas[tx->GetHash()] += 5;
            }
        }

        pool.removeForBlock(vtx, 1);
        for (const SharedTransaction& tx : vtx) {
            if (model.inPool.count(tx->GetHash())) model.Remove(tx->GetHash(), MemPoolRemovalReason::IN_BLOCK);
            for (const CTxIn& txin : tx->vin) {
                const auto spender = model.spentBy.find(txin.prevout);
                if (spender != model.spentBy.end() && spender->second != tx->GetHash()) {
                    const uint256 conflict = spender->second;
                    model.deltas.erase(conflict);
                    model.RemoveWithDescendants(conflict, MemPoolRemovalReason::BLOCK_CONFLICT);
                }
                chainSpent.insert(txin.prevout);
            }
            model.deltas.erase(tx->GetHash());
            confirmed.push_back(tx);
        }
        Confirm(vtx);
    }

    /** A block taken out as a staged removal that keeps the descendants
     *  behind, their ancestor totals brought down; fee deltas stay. */
    void StepStagedBlock()
    {
        const std::vector<ModelTx> block = PickBlock();
        std::set<uint256> ids;
        for (const ModelTx& m : block) ids.insert(m.tx->GetHash());
        {
            LOCK(pool.cs);
            CTxMemPool::EntrySet stage;
            for (const uint256& id : ids) stage.insert(pool.mapTx.find(id));
            pool.RemoveStaged(stage, true, MemPoolRemovalReason::IN_BLOCK);
        }
        bool fLeftDescendant = false;
        for (const uint256& id : ids) {
            for (const uint256& child : model.Children(id)) fLeftDescendant |= ids.count(child) == 0;
        }
        nStagedWithDescendants += fLeftDescendant;
        std::vector<SharedTransaction> vtx;
        for (const ModelTx& m : block) {
            model.Remove(m.tx->GetHash(), MemPoolRemovalReason::IN_BLOCK);
            for (const CTxIn& txin : m.tx->vin) chainSpent.insert(txin.prevout);
            confirmed.push_back(m.tx);
            vtx.push_back(m.tx);
        }
        Confirm(vtx);
        lastStagedBlock = block;
        // Often a spend of the block's outputs arrives before anything else.
        std::vector<COutPoint> fromBlock;
        for (const COutPoint& outpoint : UnspentOutputs()) {
            if (ids.count(outpoint.hash)) fromBlock.push_back(outpoint);
        }
        if (!fromBlock.empty() && Rand(2) == 0) AddSpend({fromBlock[Rand(fromBlock.size())]});
    }

    /** The last staged block leaves the chain: its transactions return to the
     *  pool, parents first, and are linked to the children that spent them
     *  while they were confirmed. */
    void StepDisconnect()
    {
        if (lastStagedBlock.empty()) return;
        std::set<uint256> ids;
        for (const ModelTx& m : lastStagedBlock) ids.insert(m.tx->GetHash());
        // The coins: the block's outputs go and the outputs it spent come back.
        std::set<uint256> spentFrom;
        for (const ModelTx& m : lastStagedBlock) {
            coins.ModifyCoins(m.tx->GetHash())->Clear();
            for (const CTxIn& txin : m.tx->vin) {
                chainSpent.erase(txin.prevout);
                if (!ids.count(txin.prevout.hash)) spentFrom.insert(txin.prevout.hash);
            }
        }
        for (const uint256& id : spentFrom) {
            CCoins record(*made.at(id), 1);
            for (uint32_t n = 0; n < record.vout.size(); n++) {
                if (chainSpent.count(COutPoint(id, n))) record.Spend(n);
            }
            *coins.ModifyCoins(id) = record;
        }
        confirmed.erase(std::remove_if(confirmed.begin(), confirmed.end(),
                                       [&](const SharedTransaction& tx) { return ids.count(tx->GetHash()) != 0; }),
                        confirmed.end());

        std::vector<uint256> vHashes;
        for (const ModelTx& m : lastStagedBlock) {
            pool.addUnchecked(m.tx->GetHash(), MakeEntry(m.tx, m.nFee, 0, m.nTime, m.nSigOpCost));
            model.Add(m);
            vHashes.push_back(m.tx->GetHash());
        }
        pool.UpdateTransactionsFromBlock(vHashes);
        bool fRelinked = false;
        for (const uint256& id : ids) {
            for (const uint256& child : model.Children(id)) fRelinked |= ids.count(child) == 0;
        }
        nRelinked += fRelinked;
        lastStagedBlock.clear();
    }

    void StepTrimOnePackage()
    {
        if (model.inPool.empty()) return;
        const uint256 victim = model.NextEviction();
        pool.TrimToSize(pool.DynamicMemoryUsage() - 1);
        model.RemoveWithDescendants(victim, MemPoolRemovalReason::SIZE_LIMIT);
    }

    void StepExpire()
    {
        const int64_t nCut = nClock - 25 - static_cast<int64_t>(Rand(60));
        std::set<uint256> all;
        for (const auto& item : model.inPool) {
            if (item.second.nTime < nCut) {
                all.insert(item.first);
                for (const uint256& d : model.Closure(item.first, false)) all.insert(d);
            }
        }
        EXPECT_EQ(pool.Expire(nCut), static_cast<int>(all.size()));
        for (const uint256& id : all) model.Remove(id, MemPoolRemovalReason::EXPIRED);
    }

    void StepClear()
    {
        pool.clear();
        model.inPool.clear();
        model.spentBy.clear();
    }
};

} // namespace

TEST_F(PoolUpkeepModelTest, RandomOperationsKeepEveryInvariant)
{
    pool.SetCheckRatio(1);
    ASSERT_EQ(pool.GetCheckThreshold(), 4294967295u);
    std::vector<std::string> expectedChecks;
    // One fresh thread runs it all: it reads the debug categories the check logs in.
    OnNewThread([&] {
        for (unsigned int seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(seed);
            rng.seed(seed);
            StepClear();
            model.deltas.clear();
            pool.mapDeltas.clear();
            RemovalRecorder recorder(pool);
            for (int step = 0; step < 600; step++) {
                recorder.removed.clear();
                model.removed.clear();
                const size_t nOp = Rand(100);
                std::string name;
                if (nOp < 58) {
                    name = "add";
                    StepAdd();
                } else if (nOp < 68) {
                    name = "prioritise";
                    StepPrioritise();
                } else if (nOp < 73) {
                    name = "removeRecursive";
                    StepRemoveRecursive();
                } else if (nOp < 79) {
                    name = "block";
                    StepBlock();
                } else if (nOp < 85) {
                    name = "staged block";
                    StepStagedBlock();
                } else if (nOp < 89) {
                    name = "disconnect";
                    StepDisconnect();
                } else if (nOp < 94) {
                    name = "trim";
                    StepTrimOnePackage();
                } else if (nOp < 99) {
                    name = "expire";
                    StepExpire();
                } else {
                    name = "clear";
                    StepClear();
                }
                SCOPED_TRACE(name + " at step " + std::to_string(step));
                EXPECT_EQ(recorder.ByTxid(), model.removed);
                model.ExpectMatches(pool);
                if (HasFailure()) return;
                // Every call runs the check, which stops the program at a broken invariant.
                pool.check(&coins);
                expectedChecks.push_back(CheckLine());
            }
        }
    });
    EXPECT_EQ(CheckLines(LogText()), expectedChecks);
    // The sequences reached the paths they are meant to cover.
    EXPECT_GT(nStagedWithDescendants, 0);
    EXPECT_GT(nRelinked, 0);
}

} // namespace pool_model_tests
