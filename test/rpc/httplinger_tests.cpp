// The lingering close on real sockets: a kept socket sends its end behind
// what was queued, stays open for its client after the server's own
// descriptor is closed, and is closed at once when the client ends its
// side, at its deadline (whether its client sends nothing, once, or now and
// then meanwhile), or at stop; beyond the bound a socket is not kept. When
// the close comes is bounded on the steady clock with room for a busy
// machine: well under the wait when the client ends its side, within
// DEADLINE_BOUND_WAITS waits of a deadline one wait away.
#include "rpc/httplinger.h"

#include <event2/event.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using steady_clock = std::chrono::steady_clock;

/** A deadline one wait away is met within this many waits: only a hang of
 *  five seconds on a busy machine would miss it, while a deadline set ten
 *  waits away always does. */
constexpr int DEADLINE_BOUND_WAITS = 6;

/** Milliseconds from t to now, readable where a bound is missed. */
long long MillisecondsSince(steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - t).count();
}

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

    // The client's end closes the kept socket at once, not at its deadline a
    // minute away: the loop ends, nothing left on it.
    shutdown(client, SHUT_WR);
    const auto tEnded = steady_clock::now();
    EXPECT_EQ(event_base_dispatch(base), 1);
    EXPECT_LT(MillisecondsSince(tEnded), 20000);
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
    // A client that sends nothing, one that sent once and has not ended its
    // side, and a socket a minute from its deadline when the lingering stops.
    const std::chrono::milliseconds wait(1000);
    enum Client { SILENT, SENT_ONCE, AT_STOP };
    for (const Client kind : {SILENT, SENT_ONCE, AT_STOP}) {
        int server, client;
        Pair(server, client);
        const auto tLinger = steady_clock::now();
        LingerHTTPSocket(server, kind == AT_STOP ? std::chrono::milliseconds(60000) : wait);
        close(server);
        // Sends a byte: a silent client is known open by its loop's length.
        if (kind != SILENT) ASSERT_TRUE(Open(client));
        if (kind == AT_STOP) {
            StopHTTPLinger();
            InitHTTPLinger(base, 1);
        } else {
            EXPECT_EQ(event_base_dispatch(base), 1);
            const long long nElapsed = MillisecondsSince(tLinger);
            EXPECT_GE(nElapsed, wait.count() / 2) << kind;
            EXPECT_LT(nElapsed, DEADLINE_BOUND_WAITS * wait.count()) << kind;
        }
        EXPECT_FALSE(Open(client)) << kind;
        close(client);
    }
}

TEST_F(HTTPLingerTest, AClientSendingNowAndThenIsClosedAtTheDeadline)
{
    // The client sends a byte four times within each wait: the close comes
    // at the deadline all the same, not at a wait after its last byte.
    const std::chrono::milliseconds wait(1000);
    int server, client;
    Pair(server, client);
    const auto tLinger = steady_clock::now();
    LingerHTTPSocket(server, wait);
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
    const struct timeval every = {0, 250000};
    event_add(ev, &every);
    // Only a bound on a hang.
    const struct timeval bound = {30, 0};
    event_base_loopexit(base, &bound);
    event_base_dispatch(base);
    event_free(ev);
    EXPECT_TRUE(trickle.fClosed);
    EXPECT_LT(MillisecondsSince(tLinger), DEADLINE_BOUND_WAITS * wait.count());
    close(client);
}

} // namespace
