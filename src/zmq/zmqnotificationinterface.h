// The ZeroMQ notification interface: a listener of the validation hub that
// owns the notifiers of the "-zmqpub..." options and their context, and hands
// them new tips of both chains and transactions. Events may come from any
// thread; they reach the notifiers one at a time.
#ifndef TAVRIN_ZMQ_ZMQNOTIFICATIONINTERFACE_H
#define TAVRIN_ZMQ_ZMQNOTIFICATIONINTERFACE_H

#include "validation/validationinterface.h"

#include <list>
#include <mutex>

class CZMQAbstractNotifier;

class CZMQNotificationInterface final : public CValidationInterface
{
public:
    /** Shuts the notifiers down and deletes them. */
    virtual ~CZMQNotificationInterface();
    CZMQNotificationInterface(const CZMQNotificationInterface&) = delete;
    CZMQNotificationInterface& operator=(const CZMQNotificationInterface&) = delete;

    /** The interface of the options given, initialised; null when no option
     *  is given or a notifier cannot start (logged). */
    static CZMQNotificationInterface* Create();

protected:
    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) override;
    void UpdatedMiniBlockTip(const CMiniBlockIndex* pindexNew, const CMiniBlockIndex* pindexPrevMini,
                             bool fInitialDownload) override;
    void SyncTransaction(const CTransaction& tx, const CBlockIndex* pindex, int posInBlock) override;

private:
    CZMQNotificationInterface() : pcontext(nullptr) {}

    bool Initialize();
    void Shutdown();

    /** Calls notify on each notifier in order; one that fails is shut down
     *  and dropped. The caller holds cs_notifiers. */
    template <typename Notify>
    void NotifyAll(Notify notify);

    //! Serialises the events: a socket and a sequence number serve one call at a time.
    std::mutex cs_notifiers;
    void* pcontext;
    std::list<CZMQAbstractNotifier*> notifiers;
};

#endif
