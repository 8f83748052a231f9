// The publishing notifiers: each binds (or shares, by equal endpoint text) a
// PUB socket and sends three-frame messages (topic, body, 4-byte little-endian
// sequence number of its own): "hashblock"/"hashminiblock", "hashtx",
// "rawblock" and "rawtx". Called one at a time by the notification interface;
// the table of shared sockets is changed only by Initialize and Shutdown.
#ifndef TAVRIN_ZMQ_ZMQPUBLISHNOTIFIER_H
#define TAVRIN_ZMQ_ZMQPUBLISHNOTIFIER_H

#include "zmq/zmqabstractnotifier.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CZMQAbstractPublishNotifier : public CZMQAbstractNotifier
{
private:
    //! The number of the next message; wraps at 2^32.
    uint32_t nSequence = 0;

public:
    /** Sends the topic, the data and the sequence number as one message; the
     *  number advances only when the send succeeded. */
    bool SendMessageA(const char* command, const void* data, size_t size);

    bool Initialize(void* pcontext) override;
    void Shutdown() override;
};

class CZMQPublishHashBlockNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyBlock(const CBlockIndex* pindex) override;
    bool NotifyBlock(const CMiniBlockIndex* pindex) override;
};

class CZMQPublishHashTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyTransaction(const CTransaction& tx) override;
};

class CZMQPublishRawBlockNotifier : public CZMQAbstractPublishNotifier
{
private:
    //! The last block's bytes; kept so that the next block reuses the memory.
    std::vector<unsigned char> vchBlock;

public:
    using CZMQAbstractNotifier::NotifyBlock;
    bool NotifyBlock(const CBlockIndex* pindex) override;
};

class CZMQPublishRawTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyTransaction(const CTransaction& tx) override;
};

/** Sends the frames given as (data, size) pairs up to a null data pointer;
 *  0 on success, -1 (logged) on failure. */
int zmq_send_multipart(void* sock, const void* data, size_t size, ...);

/** Logs a ZeroMQ failure with the library's text for errno. */
void zmqError(const char* str);

#endif
