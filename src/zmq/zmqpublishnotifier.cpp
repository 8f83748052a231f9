/*
 * Publishes blocks and transactions over ZeroMQ PUB sockets. Each Notify method builds a body,
 * either a reversed hash or serialised bytes, and gives it to SendMessageA, which adds the topic
 * and sequence number and sends the frames through zmq_send_multipart. Initialize and Shutdown
 * share sockets between notifiers through a table under its own mutex, and the last user closes
 * the socket. A failed read or send comes back as false, on which the notification interface shuts
 * the notifier down and drops it.
 */
#include "zmq/zmqpublishnotifier.h"

#include "base/logging.h"
#include "base/streams.h"
#include "base/sync.h"
#include "base/version.h"
#include "rpc/server.h"
#include "storage/blockstore.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/crypto/common.h"
#include "types/hash.h"
#include "types/transaction.h"
#include "validation/chain.h"
#include "validation/validation.h"

#include <zmq.h>

#include <cassert>
#include <cstdio>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const char* const MSG_HASHBLOCK = "hashblock";
const char* const MSG_HASHMINIBLOCK = "hashminiblock";
const char* const MSG_HASHTX = "hashtx";
const char* const MSG_RAWBLOCK = "rawblock";
const char* const MSG_RAWTX = "rawtx";

//! The notifiers by endpoint text; all with one text share the first one's socket.
std::mutex cs_mapPublishNotifiers;
// A multimap because each user keeps its own entry: the number of entries under an address tells
// Shutdown whether the socket is still in use.
std::multimap<std::string, CZMQAbstractPublishNotifier*> mapPublishNotifiers;

/** The 32 bytes of a hash in the order of its hexadecimal text. */
void ReversedHash(const uint256& hash, unsigned char data[32])
{
    // Stored byte 0 lands in data[31] and stored byte 31 in data[0].
    for (unsigned int i = 0; i < 32; i++) data[31 - i] = hash.begin()[i];
}

/** The stored bytes of the entry's block, when its record reads whole and
 *  its header is the entry's: the node stores blocks in the form the network
 *  reads, witness included, so they are the serialisation of the block in its
 *  height's layout. The length the record announces is trusted only as far
 *  as the file reaches. The caller holds cs_main. */
bool ReadStoredBlock(const CBlockIndex* pindex, std::vector<unsigned char>& vch)
{
    const CDiskBlockPos pos = pindex->GetBlockPos();
    // The record's length sits in the 4 bytes before the block, so a position below 4 would put it
    // before the start of the file.
    if (pos.IsNull() || pos.nPos < 4) return false;
    FILE* file = OpenBlockFile(CDiskBlockPos(pos.nFile, pos.nPos - 4), true);
    if (file == nullptr) return false;
    struct stat st;
    unsigned char size[4];
    bool fOk = ::fstat(::fileno(file), &st) == 0 && std::fread(size, 1, sizeof(size), file) == sizeof(size);
    const uint32_t nSize = fOk ? ReadLE32(size) : 0;
    // The header hashed below needs 80 bytes. The sum is taken in 64 bits so that it cannot wrap:
    // a block at position 1000 with length 500 passes only if the file has at least 1500 bytes.
    // Checking before the resize keeps a damaged length from causing a huge allocation.
    fOk = fOk && nSize >= 80 && static_cast<uint64_t>(pos.nPos) + nSize <= static_cast<uint64_t>(st.st_size);
    if (fOk) {
        vch.resize(nSize);
        fOk = std::fread(vch.data(), 1, nSize, file) == nSize;
    }
    std::fclose(file);
    // The first 80 bytes are the header; its hash shows whether the record belongs to this entry.
    return fOk && Hash(vch.begin(), vch.begin() + 80) == pindex->GetBlockHash();
}

/** The block of the entry in its height's layout, serialised; false when it
 *  cannot be read. The caller holds cs_main. */
template <typename Block>
bool ReadSerialisedBlock(const CBlockIndex* pindex, CDataStream& ss)
{
    Block block;
    if (!ReadBlockFromDisk(block, pindex, Params().Consensus())) return false;
    ss << block;
    return true;
}

} // namespace

void zmqError(const char* str)
{
    LogPrint("zmq", "zmq: Error: %s, errno=%s\n", str, zmq_strerror(errno));
}

// The first frame comes from the named parameters and later ones from the variable arguments.
// Their sizes must be passed as size_t, the type va_arg reads.
int zmq_send_multipart(void* sock, const void* data, size_t size, ...)
{
    va_list args;
    va_start(args, size);
    while (true) {
        zmq_msg_t msg;
        if (zmq_msg_init_size(&msg, size) != 0) {
            zmqError("Unable to initialize ZMQ msg");
            va_end(args);
            return -1;
        }
        if (size > 0) std::memcpy(zmq_msg_data(&msg), data, size);

        // The next pointer is fetched before this frame is sent, because ZMQ_SNDMORE must be set
        // on every frame but the last. From SendMessageA, topic and body go out with the flag and
        // the sequence number without it.
        data = va_arg(args, const void*);
        const bool fMore = data != nullptr;
        // No size follows the terminating null, so one is read only after a real pointer.
        if (fMore) size = va_arg(args, size_t);

        if (zmq_msg_send(&msg, sock, fMore ? ZMQ_SNDMORE : 0) == -1) {
            // Logged before the close, which could change errno.
            zmqError("Unable to send ZMQ msg");
            zmq_msg_close(&msg);
            va_end(args);
            return -1;
        }
        zmq_msg_close(&msg);
        if (!fMore) break;
    }
    va_end(args);
    return 0;
}

bool CZMQAbstractPublishNotifier::Initialize(void* pcontext)
{
    assert(!psocket);
    std::lock_guard<std::mutex> lock(cs_mapPublishNotifiers);

    const auto it = mapPublishNotifiers.find(address);
    if (it != mapPublishNotifiers.end()) {
        LogPrint("zmq", "zmq: Reusing socket for address %s\n", address);
        // Any entry will do: a notifier is in the table only while it holds the open socket for
        // that address.
        psocket = it->second->psocket;
        mapPublishNotifiers.emplace(address, this);
        return true;
    }

    void* socket = zmq_socket(pcontext, ZMQ_PUB);
    if (socket == nullptr) {
        zmqError("Failed to create socket");
        return false;
    }
    if (zmq_bind(socket, address.c_str()) != 0) {
        zmqError("Failed to bind address");
        zmq_close(socket);
        return false;
    }
    // Set only after a successful bind. On failure HasSocket stays false, and the interface's
    // Shutdown passes this notifier over.
    psocket = socket;
    mapPublishNotifiers.emplace(address, this);
    return true;
}

void CZMQAbstractPublishNotifier::Shutdown()
{
    assert(psocket);
    std::lock_guard<std::mutex> lock(cs_mapPublishNotifiers);

    // Counted before the own entry is erased, so 1 means the last user. With two notifiers on one
    // address, the first Shutdown sees 2 and leaves the socket open; the second sees 1 and closes
    // it.
    const size_t nUsers = mapPublishNotifiers.count(address);
    for (auto it = mapPublishNotifiers.lower_bound(address); it != mapPublishNotifiers.upper_bound(address); ++it) {
        // Entries under one address differ only by pointer. The loop must end after the erase,
        // which invalidates the iterator.
        if (it->second == this) {
            mapPublishNotifiers.erase(it);
            break;
        }
    }
    if (nUsers == 1) {
        LogPrint("zmq", "Close socket at address %s\n", address);
        // Zero linger discards unsent messages, so destroying the context does not wait for slow
        // subscribers.
        const int nLinger = 0;
        zmq_setsockopt(psocket, ZMQ_LINGER, &nLinger, sizeof(nLinger));
        zmq_close(psocket);
    }
    psocket = nullptr;
}

bool CZMQAbstractPublishNotifier::SendMessageA(const char* command, const void* data, size_t size)
{
    assert(psocket);
    unsigned char msgseq[sizeof(uint32_t)];
    // Lowest byte first whatever the host's byte order: 258 becomes 02 01 00 00.
    for (size_t i = 0; i < sizeof(msgseq); i++) msgseq[i] = static_cast<unsigned char>(nSequence >> (8 * i));

    if (zmq_send_multipart(psocket, command, std::strlen(command), data, size, msgseq, sizeof(msgseq), nullptr) == -1) {
        return false;
    }
    nSequence++;
    return true;
}

bool CZMQPublishHashBlockNotifier::NotifyBlock(const CBlockIndex* pindex)
{
    const uint256 hash = pindex->GetBlockHash();
    LogPrint("zmq", "zmq: Publish hashblock %s\n", hash.GetHex());
    unsigned char data[32];
    ReversedHash(hash, data);
    return SendMessageA(MSG_HASHBLOCK, data, sizeof(data));
}

// Draws on the same counter as the hashblock messages: a block, a mini-block and another block go
// out as 0, 1 and 2 across the two topics.
bool CZMQPublishHashBlockNotifier::NotifyBlock(const CMiniBlockIndex* pindex)
{
    const uint256 hash = pindex->GetBlockHash();
    LogPrint("zmq", "zmq: Publish hashminiblock %s\n", hash.GetHex());
    LogPrintf("[%s] zmq: Publish hashminiblock %s\n", "NotifyBlock", hash.GetHex());
    unsigned char data[32];
    ReversedHash(hash, data);
    return SendMessageA(MSG_HASHMINIBLOCK, data, sizeof(data));
}

bool CZMQPublishHashTransactionNotifier::NotifyTransaction(const CTransaction& tx)
{
    const uint256 hash = tx.GetHash();
    LogPrint("zmq", "zmq: Publish hashtx %s\n", hash.GetHex());
    unsigned char data[32];
    ReversedHash(hash, data);
    return SendMessageA(MSG_HASHTX, data, sizeof(data));
}

bool CZMQPublishRawBlockNotifier::NotifyBlock(const CBlockIndex* pindex)
{
    LogPrint("zmq", "zmq: Publish rawblock %s\n", pindex->GetBlockHash().GetHex());
    // With no flags the stored form is the one wanted. Other values require decoding the block and
    // serialising it again with the flags in the stream version.
    const int nFlags = RPCSerializationFlags();
    if (nFlags == 0) {
        // The stored record is the message body: no decoding and encoding again.
        {
            // The notification interface already holds cs_main here, so this relies on the lock
            // being recursive.
            LOCK(cs_main);
            if (!ReadStoredBlock(pindex, vchBlock)) {
                zmqError("Can't read block from disk");
                return false;
            }
        }
        return SendMessageA(MSG_RAWBLOCK, vchBlock.data(), vchBlock.size());
    }
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION | nFlags);
    {
        LOCK(cs_main);
        bool fRead;
        // A start height already belongs to the new layout: BLOCK2_START_HEIGHT itself is read as
        // CBlock2, the height before it as CBlock.
        if (pindex->nHeight < BLOCK2_START_HEIGHT) {
            fRead = ReadSerialisedBlock<CBlock>(pindex, ss);
        } else if (pindex->nHeight < BLOCK3_START_HEIGHT) {
            fRead = ReadSerialisedBlock<CBlock2>(pindex, ss);
        } else {
            fRead = ReadSerialisedBlock<CBlock3>(pindex, ss);
        }
        if (!fRead) {
            zmqError("Can't read block from disk");
            return false;
        }
    }
    return SendMessageA(MSG_RAWBLOCK, ss.data(), ss.size());
}

bool CZMQPublishRawTransactionNotifier::NotifyTransaction(const CTransaction& tx)
{
    LogPrint("zmq", "zmq: Publish rawtx %s\n", tx.GetHash().GetHex());
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION | RPCSerializationFlags());
    ss << tx;
    return SendMessageA(MSG_RAWTX, ss.data(), ss.size());
}
