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
/** Each lingering socket's own descriptor and the event watching it. */
std::map<evutil_socket_t, struct event*> mapLingering;

void CloseLingering(evutil_socket_t fd)
{
    const auto it = mapLingering.find(fd);
    if (it == mapLingering.end()) return;
    event_free(it->second);
    mapLingering.erase(it);
    evutil_closesocket(fd);
}

/** The client has sent something, or the wait is over. */
void http_linger_cb(evutil_socket_t fd, short what, void*)
{
    if ((what & EV_TIMEOUT) || DropUnread(fd)) CloseLingering(fd);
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
    mapLingering.emplace(own, ev);
    // A client already gone fails this, and its reading ends the wait.
    ::shutdown(own, SHUT_WR);
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    struct timeval tv = {static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000)};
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
