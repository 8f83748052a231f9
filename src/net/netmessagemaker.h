// Builds outgoing peer messages for one peer: the payload is serialised for
// the network with the peer's send version, to which a caller may add flags
// (chiefly SERIALIZE_WITHOUT_WITNESS). A value; any thread may use one.
#ifndef TAVRIN_NET_NETMESSAGEMAKER_H
#define TAVRIN_NET_NETMESSAGEMAKER_H

#include "base/serialize.h"
#include "base/streams.h"
#include "net/net.h"

#include <cstdint>
#include <string>
#include <utility>

/** The last protocol version whose "ping" carries no nonce and gets no "pong". */
static const int BIP0031_VERSION = 60000;

class CNetMsgMaker
{
public:
    explicit CNetMsgMaker(int nVersionIn) : nVersion(nVersionIn) {}

    /** The command with the arguments serialised in order, at version
     *  (nFlags | send version). The message is complete before it is returned,
     *  so a failure while serialising leaves nothing to send. */
    template <typename... Args>
    CSerializedNetMsg Make(int nFlags, std::string sCommand, Args&&... args) const
    {
        CSerializedNetMsg msg;
        msg.command = std::move(sCommand);
        CVectorWriter{STREAM_NETWORK, nFlags | nVersion, msg.data, 0, std::forward<Args>(args)...};
        return msg;
    }

    template <typename... Args>
    CSerializedNetMsg Make(std::string sCommand, Args&&... args) const
    {
        return Make(0, std::move(sCommand), std::forward<Args>(args)...);
    }

    /** "ping": the nonce to a peer above BIP0031_VERSION, nothing to an older one. */
    CSerializedNetMsg MakePing(uint64_t nonce) const
    {
        if (nVersion > BIP0031_VERSION) return Make(NetMsgType::PING, nonce);
        return Make(NetMsgType::PING);
    }

private:
    const int nVersion;
};

#endif
