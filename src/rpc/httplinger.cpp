#include "rpc/httplinger.h"

#include "base/logging.h"

#include <event2/event.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

struct event_base* lingerBase = nullptr;
size_t nMaxLingering = 0;
/** A lingering socket's watcher, and when it closes whatever its client does. */
struct CLingering {
    struct event* ev;
    std::chrono::steady_clock::time_point tClose;
};
/** Each lingering socket's own descriptor and what is kept of it. */
std::map<evutil_socket_t, CLingering> mapLingering;

struct timeval TimevalOf(std::chrono::microseconds wait)
{
    return {static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
}

void CloseLingering(evutil_socket_t fd)
{
    const auto it = mapLingering.find(fd);
    if (it == mapLingering.end()) return;
    event_free(it->second.ev);
    mapLingering.erase(it);
    evutil_closesocket(fd);
}

/** The client has sent something, or the wait is over. libevent starts a
 *  persistent event's time-out again whenever it runs: a client sending a
 *  byte now and then would keep its socket for ever, so the time left to
 *  the close fixed at the start is set again each time. */
void http_linger_cb(evutil_socket_t fd, short what, void*)
{
    const auto it = mapLingering.find(fd);
    if (it == mapLingering.end()) return;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(it->second.tClose -
                                                                          std::chrono::steady_clock::now());
    if ((what & EV_TIMEOUT) || DropUnread(fd) || left.count() <= 0) {
        CloseLingering(fd);
        return;
    }
    const struct timeval tv = TimevalOf(left);
    if (event_add(it->second.ev, &tv) != 0) CloseLingering(fd);
}

} // namespace

bool DropUnread(evutil_socket_t fd)
{
    char buf[4096];
    for (int i = 0; i < 16; i++) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
    return false;
}

void InitHTTPLinger(struct event_base* base, size_t nMax)
{
    lingerBase = base;
    nMaxLingering = nMax;
}

void LingerHTTPSocket(evutil_socket_t fd, std::chrono::milliseconds wait)
{
    if (!lingerBase || mapLingering.size() >= nMaxLingering) {
        DropUnread(fd);
        return;
    }
    const evutil_socket_t own = ::dup(fd);
    if (own < 0) {
        LogPrint("http", "HTTP: closing a connection at once, its socket could not be kept: %s\n", strerror(errno));
        DropUnread(fd);
        return;
    }
    struct event* ev = event_new(lingerBase, own, EV_READ | EV_PERSIST, http_linger_cb, nullptr);
    assert(ev);
    mapLingering.emplace(own, CLingering{ev, std::chrono::steady_clock::now() + wait});
    // A client already gone fails this, and its reading ends the wait.
    ::shutdown(own, SHUT_WR);
    const struct timeval tv = TimevalOf(std::chrono::duration_cast<std::chrono::microseconds>(wait));
    if (event_add(ev, &tv) != 0) {
        LogPrint("http", "HTTP: closing a connection at once, its socket could not be watched\n");
        DropUnread(own);
        CloseLingering(own);
    }
}

void StopHTTPLinger()
{
    while (!mapLingering.empty()) CloseLingering(mapLingering.begin()->first);
    lingerBase = nullptr;
}
