/*
 * Turns the command-line options into notifiers, starts them on one ZeroMQ context and passes
 * validation events to them. Create builds the list and Initialize opens the sockets; after that
 * the event handlers walk the list through NotifyAll, which may shorten it. The destructor runs
 * Shutdown, which ends the sockets before the context, and then deletes the notifiers.
 */
#include "zmq/zmqnotificationinterface.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/sync.h"
#include "validation/validation.h"
#include "zmq/zmqpublishnotifier.h"

#include <zmq.h>

#include <cassert>
#include <map>
#include <string>

CZMQNotificationInterface::~CZMQNotificationInterface()
{
    // The sockets go first: the notifiers' base destructor asserts that psocket is null.
    Shutdown();
    for (CZMQAbstractNotifier* notifier : notifiers) delete notifier;
}

CZMQNotificationInterface* CZMQNotificationInterface::Create()
{
    const std::map<std::string, CZMQNotifierFactory> factories = {
        {"pubhashblock", CZMQAbstractNotifier::Create<CZMQPublishHashBlockNotifier>},
        {"pubhashtx", CZMQAbstractNotifier::Create<CZMQPublishHashTransactionNotifier>},
        {"pubrawblock", CZMQAbstractNotifier::Create<CZMQPublishRawBlockNotifier>},
        {"pubrawtx", CZMQAbstractNotifier::Create<CZMQPublishRawTransactionNotifier>},
    };

    std::list<CZMQAbstractNotifier*> notifiers;
    for (const auto& entry : factories) {
        // The key "pubhashtx" gives the option "-zmqpubhashtx", while the bare key is kept as the
        // type.
        const std::string strArg = "-zmq" + entry.first;
        if (!IsArgSet(strArg)) continue;
        CZMQAbstractNotifier* notifier = entry.second();
        notifier->SetType(entry.first);
        notifier->SetAddress(GetArg(strArg, ""));
        notifiers.push_back(notifier);
    }
    if (notifiers.empty()) return nullptr;

    CZMQNotificationInterface* notificationInterface = new CZMQNotificationInterface();
    notificationInterface->notifiers = notifiers;
    if (!notificationInterface->Initialize()) {
        // The destructor also undoes a partial start: it closes the sockets already opened,
        // destroys the context if there is one and deletes the whole list.
        delete notificationInterface;
        return nullptr;
    }
    return notificationInterface;
}

bool CZMQNotificationInterface::Initialize()
{
    LogPrint("zmq", "zmq: Initialize notification interface\n");
    assert(!pcontext);

    pcontext = zmq_ctx_new();
    if (pcontext == nullptr) {
        zmqError("Unable to initialize context");
        return false;
    }
    // Takes effect only when set before the first socket is created in the context.
    zmq_ctx_set(pcontext, ZMQ_IO_THREADS, 1);

    for (CZMQAbstractNotifier* notifier : notifiers) {
        if (!notifier->Initialize(pcontext)) {
            LogPrint("zmq", "  Notifier %s failed (address = %s)\n", notifier->GetType(), notifier->GetAddress());
            return false;
        }
        LogPrint("zmq", "  Notifier %s ready (address = %s)\n", notifier->GetType(), notifier->GetAddress());
    }
    return true;
}

void CZMQNotificationInterface::Shutdown()
{
    LogPrint("zmq", "zmq: Shutdown notification interface\n");
    if (pcontext == nullptr) return;
    for (CZMQAbstractNotifier* notifier : notifiers) {
        // Those after a notifier that failed to start never got a socket.
        if (!notifier->HasSocket()) continue;
        LogPrint("zmq", "   Shutdown notifier %s at %s\n", notifier->GetType(), notifier->GetAddress());
        notifier->Shutdown();
    }
    // Blocks until the sockets of the context are closed, so the loop above has to run first.
    zmq_ctx_destroy(pcontext);
    pcontext = nullptr;
}

template <typename Notify>
void CZMQNotificationInterface::NotifyAll(Notify notify)
{
    for (auto it = notifiers.begin(); it != notifiers.end();) {
        CZMQAbstractNotifier* notifier = *it;
        if (notify(notifier)) {
            ++it;
        } else {
            // Closing comes before the delete here too. Other users of a shared socket keep it, as
            // the notifier gives up only its own use.
            notifier->Shutdown();
            delete notifier;
            it = notifiers.erase(it);
        }
    }
}

// cs_main before the own mutex on every event: the raw-block notifier takes
// cs_main, and some events arrive with it already held.

void CZMQNotificationInterface::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork,
                                                bool fInitialDownload)
{
    // When the new tip is the fork point itself, no block lies above the fork to announce.
    // Otherwise only the tip is passed on: a call that moves it from height 100 to 103 announces
    // 103 alone.
    if (pindexNew == pindexFork || fInitialDownload) return;
    LOCK(cs_main);
    std::lock_guard<std::mutex> lock(cs_notifiers);
    NotifyAll([pindexNew](CZMQAbstractNotifier* notifier) { return notifier->NotifyBlock(pindexNew); });
}

void CZMQNotificationInterface::UpdatedMiniBlockTip(const CMiniBlockIndex* pindexNew,
                                                    const CMiniBlockIndex* pindexPrevMini, bool fInitialDownload)
{
    if (pindexNew == pindexPrevMini || fInitialDownload) return;
    LOCK(cs_main);
    std::lock_guard<std::mutex> lock(cs_notifiers);
    // The pointer type selects the mini-block overload, which only the hash-block notifier
    // overrides; the rest answer true from the base.
    NotifyAll([pindexNew](CZMQAbstractNotifier* notifier) { return notifier->NotifyBlock(pindexNew); });
}

void CZMQNotificationInterface::SyncTransaction(const CTransaction& tx, const CBlockIndex*, int)
{
    LOCK(cs_main);
    std::lock_guard<std::mutex> lock(cs_notifiers);
    // The block and position are ignored, so a transaction reported twice is published twice.
    NotifyAll([&tx](CZMQAbstractNotifier* notifier) { return notifier->NotifyTransaction(tx); });
}
