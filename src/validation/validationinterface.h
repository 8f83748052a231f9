// The validation event hub: listeners derive from CValidationInterface,
// override the handlers they need and are connected to the one process-wide
// CMainSignals. Handlers run synchronously on the emitting thread, in
// connection order, with the emitter's locks held. Registering and
// unregistering may happen on any thread while others emit.
#ifndef TAVRIN_VALIDATION_VALIDATIONINTERFACE_H
#define TAVRIN_VALIDATION_VALIDATIONINTERFACE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CBlock;
class CBlock2;
class CBlock3;
class CBlockIndex;
class CConnman;
class CMiniBlockIndex;
class CReserveScript;
class CTransaction;
class CValidationInterface;
class CValidationState;
class uint256;
struct CBlockLocator;

/** Connects every handler of the listener, appended to each signal's list. */
void RegisterValidationInterface(CValidationInterface* pwalletIn);
/** Disconnects every handler bound to the listener; an unknown listener is ignored. */
void UnregisterValidationInterface(CValidationInterface* pwalletIn);
/** Disconnects every handler from every signal. */
void UnregisterAllValidationInterfaces();

/** A listener of validation events. Every handler does nothing by default.
 *  No virtual destructor: a listener is destroyed through its own class,
 *  after it has been unregistered. */
class CValidationInterface
{
protected:
    /** The active tip changed; the fork point is the last block both chains share. */
    virtual void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) {}
    /** The mini chain's tip advanced. */
    virtual void UpdatedMiniBlockTip(const CMiniBlockIndex* pindexNew, const CMiniBlockIndex* pindexPrevMini,
                                     bool fInitialDownload) {}
    /** A transaction entered the pool or was evicted (null, -1), left the chain
     *  (the disconnected block's parent, -1) or was connected (its block and position). */
    virtual void SyncTransaction(const CTransaction& tx, const CBlockIndex* pindex, int posInBlock) {}
    /** A transaction of a mini block; nothing emits it. */
    virtual void SyncTransaction2(const CTransaction& tx, const CMiniBlockIndex* pindex, int posInBlock) {}
    /** The chain state was written to disk; the locator of the active chain. */
    virtual void SetBestChain(const CBlockLocator& locator) {}
    /** The coinbase id of the block connected before the current one. */
    virtual void UpdatedTransaction(const uint256& hash) {}
    /** A peer announced or asked for an item. */
    virtual void Inventory(const uint256& hash) {}
    /** A chance to rebroadcast the listener's own transactions. */
    virtual void ResendWalletTransactions(int64_t nBestBlockTime, CConnman* connman) {}
    /** The outcome of checking a block of each layout. */
    virtual void BlockChecked(const CBlock&, const CValidationState&) {}
    virtual void BlockChecked2(const CBlock2&, const CValidationState&) {}
    virtual void BlockChecked3(const CBlock3&, const CValidationState&) {}
    /** Asks for an output script for a mined block; nothing emits it. */
    virtual void GetScriptForMining(std::shared_ptr<CReserveScript>&) {}
    /** Nothing emits it. */
    virtual void ResetRequestCount(const uint256& hash) {}
    /** A block passed its checks and is about to be stored, before its connection. */
    virtual void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& block) {}
    virtual void NewPoWValidBlock2(const CBlockIndex* pindex, const std::shared_ptr<const CBlock2>& block) {}
    /** The same for a mini block; nothing emits it. */
    virtual void NewPoWValidBlock3(const CMiniBlockIndex* pindex, const std::shared_ptr<const CBlock3>& block) {}
    /** The same for a full block of the third layout. */
    virtual void NewPoWValidBlock4(const CBlockIndex* pindex, const std::shared_ptr<const CBlock3>& block) {}

    friend void ::RegisterValidationInterface(CValidationInterface*);
    friend void ::UnregisterValidationInterface(CValidationInterface*);
    friend void ::UnregisterAllValidationInterfaces();
};

/** One event of the hub and its handlers, in connection order. Some events
 *  are raised for every peer on every pass of the message handler, so raising
 *  one is cheap: without handlers it is one atomic load; with handlers it
 *  copies a shared pointer to the current list under the signal's mutex and
 *  calls the list with no lock held, so that a handler may connect or
 *  disconnect handlers. A handler disconnected meanwhile is not called once
 *  its disconnection has returned, unless its call had already begun. Any
 *  thread may connect, disconnect and raise. */
template <typename Signature>
class CValidationSignal;

template <typename... Args>
class CValidationSignal<void(Args...)>
{
public:
    using Handler = std::function<void(Args...)>;

    CValidationSignal() : vSlots(std::make_shared<const std::vector<Slot>>()) {}
    CValidationSignal(const CValidationSignal&) = delete;
    CValidationSignal& operator=(const CValidationSignal&) = delete;

    /** Appends a handler that belongs to no listener. */
    void connect(Handler handler) { connect(nullptr, std::move(handler)); }

    /** Appends a handler on behalf of a listener, which disconnect() names. */
    void connect(const void* pListener, Handler handler)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto vNew = std::make_shared<std::vector<Slot>>(*vSlots);
        vNew->push_back(Slot{pListener, std::make_shared<std::atomic<bool>>(true), std::move(handler)});
        Publish(std::move(vNew));
    }

    /** Removes every handler of the listener; an unknown listener is ignored. */
    void disconnect(const void* pListener)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto vNew = std::make_shared<std::vector<Slot>>();
        for (const Slot& slot : *vSlots) {
            if (slot.pListener == pListener) {
                slot.pfConnected->store(false);
            } else {
                vNew->push_back(slot);
            }
        }
        Publish(std::move(vNew));
    }

    void disconnect_all_slots()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Slot& slot : *vSlots) slot.pfConnected->store(false);
        Publish(std::make_shared<std::vector<Slot>>());
    }

    bool empty() const { return !fHandlers.load(std::memory_order_acquire); }

    void operator()(Args... args) const
    {
        if (empty()) return;
        std::shared_ptr<const std::vector<Slot>> vCurrent;
        {
            std::lock_guard<std::mutex> lock(mutex);
            vCurrent = vSlots;
        }
        for (const Slot& slot : *vCurrent) {
            if (slot.pfConnected->load()) slot.handler(args...);
        }
    }

private:
    struct Slot {
        const void* pListener;
        std::shared_ptr<std::atomic<bool>> pfConnected;
        Handler handler;
    };

    /** Caller holds mutex. */
    void Publish(std::shared_ptr<const std::vector<Slot>> vNew)
    {
        fHandlers.store(!vNew->empty(), std::memory_order_release);
        vSlots = std::move(vNew);
    }

    mutable std::mutex mutex;
    std::shared_ptr<const std::vector<Slot>> vSlots;
    std::atomic<bool> fHandlers{false};
};

/** The hub: one signal per handler, named after it. */
struct CMainSignals {
    CValidationSignal<void(const CBlockIndex*, const CBlockIndex*, bool)> UpdatedBlockTip;
    CValidationSignal<void(const CMiniBlockIndex*, const CMiniBlockIndex*, bool)> UpdatedMiniBlockTip;
    CValidationSignal<void(const CTransaction&, const CBlockIndex*, int)> SyncTransaction;
    CValidationSignal<void(const CTransaction&, const CMiniBlockIndex*, int)> SyncTransaction2;
    CValidationSignal<void(const uint256&)> UpdatedTransaction;
    CValidationSignal<void(const CBlockLocator&)> SetBestChain;
    CValidationSignal<void(const uint256&)> Inventory;
    CValidationSignal<void(int64_t, CConnman*)> ResendWalletTransactions;
    CValidationSignal<void(const CBlock&, const CValidationState&)> BlockChecked;
    CValidationSignal<void(const CBlock2&, const CValidationState&)> BlockChecked2;
    CValidationSignal<void(const CBlock3&, const CValidationState&)> BlockChecked3;
    CValidationSignal<void(std::shared_ptr<CReserveScript>&)> GetScriptForMining;
    CValidationSignal<void(const uint256&)> ResetRequestCount;
    CValidationSignal<void(const CBlockIndex*, const std::shared_ptr<const CBlock>&)> NewPoWValidBlock;
    CValidationSignal<void(const CBlockIndex*, const std::shared_ptr<const CBlock2>&)> NewPoWValidBlock2;
    CValidationSignal<void(const CMiniBlockIndex*, const std::shared_ptr<const CBlock3>&)> NewPoWValidBlock3;
    CValidationSignal<void(const CBlockIndex*, const std::shared_ptr<const CBlock3>&)> NewPoWValidBlock4;
};

/** The process-wide hub. */
CMainSignals& GetMainSignals();

#endif
