// The validation event hub: listeners derive from CValidationInterface,
// override the handlers they need and are connected to the one process-wide
// CMainSignals. Handlers run synchronously on the emitting thread, in
// connection order, with the emitter's locks held. Registering and
// unregistering may happen on any thread while others emit.
#ifndef TAVRIN_VALIDATION_VALIDATIONINTERFACE_H
#define TAVRIN_VALIDATION_VALIDATIONINTERFACE_H

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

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

/** The hub: one signal per handler, named after it. */
struct CMainSignals {
    boost::signals2::signal<void(const CBlockIndex*, const CBlockIndex*, bool)> UpdatedBlockTip;
    boost::signals2::signal<void(const CMiniBlockIndex*, const CMiniBlockIndex*, bool)> UpdatedMiniBlockTip;
    boost::signals2::signal<void(const CTransaction&, const CBlockIndex*, int)> SyncTransaction;
    boost::signals2::signal<void(const CTransaction&, const CMiniBlockIndex*, int)> SyncTransaction2;
    boost::signals2::signal<void(const uint256&)> UpdatedTransaction;
    boost::signals2::signal<void(const CBlockLocator&)> SetBestChain;
    boost::signals2::signal<void(const uint256&)> Inventory;
    boost::signals2::signal<void(int64_t, CConnman*)> ResendWalletTransactions;
    boost::signals2::signal<void(const CBlock&, const CValidationState&)> BlockChecked;
    boost::signals2::signal<void(const CBlock2&, const CValidationState&)> BlockChecked2;
    boost::signals2::signal<void(const CBlock3&, const CValidationState&)> BlockChecked3;
    boost::signals2::signal<void(std::shared_ptr<CReserveScript>&)> GetScriptForMining;
    boost::signals2::signal<void(const uint256&)> ResetRequestCount;
    boost::signals2::signal<void(const CBlockIndex*, const std::shared_ptr<const CBlock>&)> NewPoWValidBlock;
    boost::signals2::signal<void(const CBlockIndex*, const std::shared_ptr<const CBlock2>&)> NewPoWValidBlock2;
    boost::signals2::signal<void(const CMiniBlockIndex*, const std::shared_ptr<const CBlock3>&)> NewPoWValidBlock3;
    boost::signals2::signal<void(const CBlockIndex*, const std::shared_ptr<const CBlock3>&)> NewPoWValidBlock4;
};

/** The process-wide hub. */
CMainSignals& GetMainSignals();

#endif
