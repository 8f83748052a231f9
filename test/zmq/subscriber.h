// The ZeroMQ tests' subscriber: a SUB socket of the library itself, connected
// to loopback endpoints and subscribed to every topic, that returns each
// message's topic, body, frame count and sequence number; and free loopback
// ports for the publishers. The test's thread only.
#ifndef TAVRIN_TEST_ZMQ_SUBSCRIBER_H
#define TAVRIN_TEST_ZMQ_SUBSCRIBER_H

#include "types/uint256.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

/** A loopback TCP port nobody listens on just now. */
inline int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

/** Whether a TCP socket could listen on the port now (nobody holds it). */
inline bool PortFree(int nPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    const bool fFree = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd, 1) == 0;
    close(fd);
    return fFree;
}

inline std::string Endpoint(int nPort)
{
    return "tcp://127.0.0.1:" + std::to_string(nPort);
}

struct Message {
    std::string strTopic;
    std::string strBody;
    size_t nFrames = 0;
    uint32_t nSequence = 0;
};

/** A SUB socket of the library itself on the endpoints, subscribed to everything. */
class Subscriber
{
public:
    explicit Subscriber(const std::vector<std::string>& vEndpoints)
    {
        pcontext = zmq_ctx_new();
        psocket = zmq_socket(pcontext, ZMQ_SUB);
        const int nTimeout = 2000;
        zmq_setsockopt(psocket, ZMQ_RCVTIMEO, &nTimeout, sizeof(nTimeout));
        zmq_setsockopt(psocket, ZMQ_SUBSCRIBE, "", 0);
        for (const std::string& ep : vEndpoints) EXPECT_EQ(zmq_connect(psocket, ep.c_str()), 0) << ep;
        // Subscriptions reach a publisher only after the connection is up.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Subscriber()
    {
        const int nLinger = 0;
        zmq_setsockopt(psocket, ZMQ_LINGER, &nLinger, sizeof(nLinger));
        zmq_close(psocket);
        zmq_ctx_destroy(pcontext);
    }

    /** The next message, or false after the time-out. */
    bool Receive(Message& msg)
    {
        std::vector<std::string> vFrames;
        int more = 1;
        while (more) {
            zmq_msg_t part;
            zmq_msg_init(&part);
            if (zmq_msg_recv(&part, psocket, 0) < 0) {
                zmq_msg_close(&part);
                return false;
            }
            vFrames.emplace_back(static_cast<const char*>(zmq_msg_data(&part)), zmq_msg_size(&part));
            more = zmq_msg_more(&part);
            zmq_msg_close(&part);
        }
        msg = Message();
        msg.nFrames = vFrames.size();
        msg.strTopic = vFrames[0];
        if (vFrames.size() > 1) msg.strBody = vFrames[1];
        if (vFrames.size() > 2 && vFrames[2].size() == 4) {
            for (int i = 0; i < 4; i++) msg.nSequence |= static_cast<uint32_t>(static_cast<unsigned char>(vFrames[2][i])) << (8 * i);
        }
        return true;
    }

private:
    void* pcontext;
    void* psocket;
};

/** The bytes of a hash's hexadecimal text. */
inline std::string TextBytes(const uint256& hash)
{
    std::string str(32, '\0');
    for (int i = 0; i < 32; i++) str[i] = static_cast<char>(hash.begin()[31 - i]);
    return str;
}

} // namespace test

#endif
