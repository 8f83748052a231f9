// The base of the ZeroMQ notifiers: one notifier per "-zmqpub..." option, with
// its type, its endpoint and the socket it publishes on, and the events it may
// announce. Notifiers are driven one call at a time by the notification
// interface; they have no lock of their own.
#ifndef TAVRIN_ZMQ_ZMQABSTRACTNOTIFIER_H
#define TAVRIN_ZMQ_ZMQABSTRACTNOTIFIER_H

#include <string>

class CBlockIndex;
class CMiniBlockIndex;
class CTransaction;
class CZMQAbstractNotifier;

typedef CZMQAbstractNotifier* (*CZMQNotifierFactory)();

class CZMQAbstractNotifier
{
public:
    CZMQAbstractNotifier() : psocket(nullptr) {}
    /** A notifier is destroyed only after its socket was given up. */
    virtual ~CZMQAbstractNotifier();
    CZMQAbstractNotifier(const CZMQAbstractNotifier&) = delete;
    CZMQAbstractNotifier& operator=(const CZMQAbstractNotifier&) = delete;

    template <typename T>
    static CZMQAbstractNotifier* Create()
    {
        return new T();
    }

    std::string GetType() const { return type; }
    void SetType(const std::string& t) { type = t; }
    std::string GetAddress() const { return address; }
    void SetAddress(const std::string& a) { address = a; }
    /** Whether the notifier holds a socket (from a successful Initialize
     *  until its Shutdown). */
    bool HasSocket() const { return psocket != nullptr; }

    /** Opens or shares the socket in the context; false (logged) on failure. */
    virtual bool Initialize(void* pcontext) = 0;
    /** Gives up the socket; requires one. */
    virtual void Shutdown() = 0;

    /** The announcements; false when the notifier failed and must be dropped. */
    virtual bool NotifyBlock(const CBlockIndex* pindex);
    virtual bool NotifyBlock(const CMiniBlockIndex* pindex);
    virtual bool NotifyTransaction(const CTransaction& tx);

protected:
    void* psocket;
    std::string type;
    std::string address;
};

#endif
