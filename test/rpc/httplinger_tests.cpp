// The lingering close on real sockets: a kept socket sends its end behind
// what was queued, stays open for its client after the server's own
// descriptor is closed, and is closed once the client ends its side, at
// its deadline (however often its client sends meanwhile), or at stop;
// beyond the bound a socket is not kept.
#include "rpc/httplinger.h"

#include <event2/event.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

class HTTPLingerTest : public ::testing::Test
{
protected:
    struct event_base* base = nullptr;

    void SetUp() override
    {
        base = event_base_new();
        ASSERT_NE(base, nullptr);
        InitHTTPLinger(base, 1);
    }
    void TearDown() override
    {
        StopHTTPLinger();
        event_base_free(base);
    }

    /** A connected pair: the server's side, lingered and then closed, and
     *  its client's. */
    void Pair(int& server, int& client)
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        server = fds[0];
        client = fds[1];
    }

    /** Whether the server's side of client's connection is still open. */
    static bool Open(int client)
    {
        return send(client, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    }
};

TEST_F(HTTPLingerTest, KeptUntilTheClientEndsItsSideBeyondTheBoundClosedAtOnce)
{
    int server, client, other, otherClient;
    Pair(server, client);
    Pair(other, otherClient);
    ASSERT_EQ(send(server, "reply", 5, 0), 5);
    // What the client sent before the close is unread.
    ASSERT_EQ(send(client, "next", 4, 0), 4);
    LingerHTTPSocket(server, std::chrono::seconds(60));
    close(server);
    LingerHTTPSocket(other, std::chrono::seconds(60));
    close(other);

    char buf[16];
    EXPECT_EQ(recv(client, buf, sizeof(buf), MSG_DONTWAIT), 5);
    EXPECT_EQ(recv(client, buf, sizeof(buf), MSG_DONTWAIT), 0);
    EXPECT_TRUE(Open(client));
    EXPECT_FALSE(Open(otherClient));

    // The client's end closes the kept socket: the loop ends, nothing left
    // on it.
    shutdown(client, SHUT_WR);
    EXPECT_EQ(event_base_dispatch(base), 1);
    EXPECT_FALSE(Open(client));
    close(client);
    close(otherClient);

    // The place is free again.
    Pair(server, client);
    LingerHTTPSocket(server, std::chrono::seconds(60));
    close(server);
    EXPECT_TRUE(Open(client));
    close(client);
}

TEST_F(HTTPLingerTest, ClosedAtItsDeadlineOrAtStop)
{
    for (const bool fStop : {false, true}) {
        int server, client;
        Pair(server, client);
        LingerHTTPSocket(server, fStop ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(50));
        close(server);
        ASSERT_TRUE(Open(client));
        if (fStop) {
            StopHTTPLinger();
            InitHTTPLinger(base, 1);
        } else {
            // A client that sent and has not ended its side holds it no longer.
            EXPECT_EQ(event_base_dispatch(base), 1);
        }
        EXPECT_FALSE(Open(client)) << fStop;
        close(client);
    }
}

TEST_F(HTTPLingerTest, AClientSendingNowAndThenIsClosedAtTheDeadline)
{
    // The client sends a byte four times within each wait: the close comes
    // at the deadline all the same, not at a wait after its last byte.
    int server, client;
    Pair(server, client);
    LingerHTTPSocket(server, std::chrono::milliseconds(200));
    close(server);
    struct Trickle {
        int client;
        struct event_base* base;
        bool fClosed = false;
    } trickle{client, base};
    struct event* ev = event_new(
        base, -1, EV_PERSIST,
        [](evutil_socket_t, short, void* arg) {
            Trickle* t = static_cast<Trickle*>(arg);
            if (Open(t->client)) return;
            t->fClosed = true;
            event_base_loopbreak(t->base);
        },
        &trickle);
    ASSERT_NE(ev, nullptr);
    const struct timeval every = {0, 50000};
    event_add(ev, &every);
    // Only a bound on a hang.
    const struct timeval bound = {30, 0};
    event_base_loopexit(base, &bound);
    event_base_dispatch(base);
    event_free(ev);
    EXPECT_TRUE(trickle.fClosed);
    close(client);
}

} // namespace
