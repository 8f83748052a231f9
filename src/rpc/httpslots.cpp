#include "rpc/httpslots.h"

#include "base/logging.h"
#include "net/netbase.h"
#include "rpc/httplinger.h"
#include "rpc/httpserver.h"

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>
#include <event2/util.h>

#include <algorithm>
#include <cassert>
#include <map>
#include <mutex>

HTTPConnection::~HTTPConnection()
{
    if (evDeadline) event_free(evDeadline);
    if (evRefusal) event_free(evRefusal);
}

namespace {

struct event_base* slotsBase = nullptr;
HTTPCloseRefusedFn fnCloseRefused = nullptr;
/** The server's time-out, the deadline of a request after its head. */
int nSlotsTimeout = DEFAULT_HTTP_SERVER_TIMEOUT;
int nMaxConnections = 1;
/** Connections accepted and not yet closed, whether or not attached yet,
 *  less those attached from outside the allowed subnets. */
int nConnections = 0;
/** Of nConnections, those closing to make room for new ones. */
int nEvicting = 0;
uint64_t nAcceptedEver = 0;
/** Listening resumes when the next connection to give way has been open
 *  for HTTP_GIVE_WAY_AGE. */
struct event* evGiveWay = nullptr;
bool fSlotsFull = false;
/** Connections attached from outside the allowed subnets, and their bound. */
int nOutsiders = 0;
int nMaxOutsiders = 1;
std::map<struct evhttp_connection*, std::unique_ptr<HTTPConnection>> mapConnections;
/** Connections accepted and not yet attached to libevent's connection;
 *  each holds a reference to its bufferevent meanwhile. */
std::vector<std::unique_ptr<HTTPConnection>> vNewConnections;
/** Accepting rests after it failed for want of descriptors. */
struct event* evAcceptRetry = nullptr;
bool fAcceptResting = false;
std::chrono::steady_clock::time_point nLastAcceptFailure;
bool fAcceptFailedBefore = false;
/** The listeners paused and resumed; the shutdown thread forgets them
 *  while the event thread may still pause or resume them. */
std::mutex cs_listeners;
std::vector<evhttp_bound_socket*> vListening;
bool fListening = true;

/** The connection, of those holding an allowed client's slot and not
 *  closing already, that may give way now and comes first: idle ones open
 *  HTTP_GIVE_WAY_AGE, then busy ones, then younger idle ones (whose head
 *  may be on its way), each kind in the order they were accepted; null when
 *  none may. tSoonest is set to the soonest time one that may not yet may
 *  give way, if there is one. */
HTTPConnection* NextToGiveWay(std::chrono::steady_clock::time_point now,
                              std::optional<std::chrono::steady_clock::time_point>& tSoonest)
{
    HTTPConnection* next = nullptr;
    int nNextRank = 0;
    tSoonest.reset();
    const auto consider = [&](HTTPConnection* conn) {
        if (conn->fEvicted || (conn->evcon && !conn->fAllowed)) return;
        const auto from = GiveWayFrom(*conn);
        if (!from) return;
        if (*from > now) {
            if (!tSoonest || *from < *tSoonest) tSoonest = from;
            return;
        }
        const int nRank = HTTPConnectionBusy(*conn) ? 1 : now - conn->tAccepted >= HTTP_GIVE_WAY_AGE ? 0 : 2;
        if (!next || std::make_pair(nRank, conn->nAcceptOrder) < std::make_pair(nNextRank, next->nAcceptOrder)) {
            next = conn;
            nNextRank = nRank;
        }
    };
    for (const auto& entry : mapConnections) consider(entry.second.get());
    for (const std::unique_ptr<HTTPConnection>& conn : vNewConnections) consider(conn.get());
    return next;
}

HTTPConnection* NextToGiveWay()
{
    std::optional<std::chrono::steady_clock::time_point> tSoonest;
    return NextToGiveWay(std::chrono::steady_clock::now(), tSoonest);
}

/** Listens while below the connection limit, or at it while a connection
 *  can give way to a new one (with at most as many again closing
 *  meanwhile), and not resting. The slots are full when none can within
 *  HTTP_GIVE_WAY_AGE; while one can only later (it is too young, or busy
 *  within its tenure), a wake-up looks again then. */
void UpdateListening()
{
    bool fRoom = nConnections - nEvicting < nMaxConnections;
    std::optional<std::chrono::steady_clock::time_point> tWake;
    const auto now = std::chrono::steady_clock::now();
    if (!fRoom && nConnections < 2 * nMaxConnections) {
        if (const HTTPConnection* next = NextToGiveWay(now, tWake)) {
            fRoom = now - next->tAccepted >= HTTP_GIVE_WAY_AGE;
            tWake.reset();
            if (!fRoom) tWake = next->tAccepted + HTTP_GIVE_WAY_AGE;
        }
        if (tWake) {
            const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(*tWake - now);
            struct timeval tv = {static_cast<time_t>(wait.count() / 1000000),
                                 static_cast<suseconds_t>(wait.count() % 1000000)};
            evtimer_add(evGiveWay, &tv);
        }
    }
    const bool fRoomSoon = tWake.has_value();
    // A wake-up armed for a connection that has since passed its head,
    // been handed a request or closed would look again for nothing.
    if (!fRoomSoon) evtimer_del(evGiveWay);
    const bool fFull = !fRoom && (!fRoomSoon || *tWake - now > HTTP_GIVE_WAY_AGE);
    if (fFull && !fSlotsFull) {
        LogPrint("http", "HTTP: %d connections open, accepting more once one closes\n", nConnections - nEvicting);
    }
    fSlotsFull = fFull;
    const bool fListen = fRoom && !fAcceptResting;
    std::lock_guard<std::mutex> lock(cs_listeners);
    if (fListen == fListening) return;
    fListening = fListen;
    for (evhttp_bound_socket* socket : vListening) {
        struct evconnlistener* listener = evhttp_bound_socket_get_listener(socket);
        if (fListen) {
            evconnlistener_enable(listener);
        } else {
            evconnlistener_disable(listener);
        }
    }
}

/** The slots are full: the connection that gives way first (the new one at
 *  the latest) is closed on the next loop pass. */
void MakeRoom()
{
    HTTPConnection* conn = NextToGiveWay();
    if (!conn) return;
    conn->fEvicted = true;
    ++nEvicting;
    struct timeval tv = {0, 0};
    evtimer_add(conn->evDeadline, &tv);
}

/** A connection picked to give way that may not, now that its close is
 *  due, keeps its slot and its deadline; another gives way, if any can. */
void Spare(HTTPConnection* conn)
{
    conn->fEvicted = false;
    --nEvicting;
    if (conn->fRequestOpen) {
        ArmHTTPDeadline(conn);
    } else {
        evtimer_del(conn->evDeadline);
    }
    if (nConnections - nEvicting > nMaxConnections) MakeRoom();
    UpdateListening();
}

/** accept failed otherwise than for a retriable reason (out of descriptors,
 *  buffers or memory): stop listening for a while instead of failing again
 *  on every loop pass. One line per episode of failures less than a minute
 *  apart. */
void http_accept_error_cb(struct evconnlistener*, void*)
{
    const int nErr = EVUTIL_SOCKET_ERROR();
    const auto now = std::chrono::steady_clock::now();
    if (!fAcceptFailedBefore || now - nLastAcceptFailure >= std::chrono::minutes(1)) {
        LogPrintf("HTTP: accepting a connection failed: %s; retrying every %d ms or when a connection closes\n",
                  NetworkErrorString(nErr), HTTP_ACCEPT_RETRY_MS);
    }
    fAcceptFailedBefore = true;
    nLastAcceptFailure = now;
    fAcceptResting = true;
    struct timeval tv = {HTTP_ACCEPT_RETRY_MS / 1000, (HTTP_ACCEPT_RETRY_MS % 1000) * 1000};
    evtimer_add(evAcceptRetry, &tv);
    UpdateListening();
}

void http_accept_retry_cb(evutil_socket_t, short, void*)
{
    fAcceptResting = false;
    UpdateListening();
}

/** A connection is gone: a descriptor is free again. */
void ConnectionClosed(bool fOutsider, bool fEvicted)
{
    if (fOutsider) {
        --nOutsiders;
    } else {
        --nConnections;
        if (fEvicted) --nEvicting;
    }
    if (fAcceptResting) {
        evtimer_del(evAcceptRetry);
        fAcceptResting = false;
    }
    UpdateListening();
}

/** Stops following the input of a connection about to be forgotten. */
void StopFollowing(HTTPConnection* conn)
{
    if (conn->pInputFollower) evbuffer_remove_cb_entry(bufferevent_get_input(conn->bev), conn->pInputFollower);
    conn->pInputFollower = nullptr;
}

/** The deadline of a connection picked to give way, at `when`. */
void ArmGiveWayAt(HTTPConnection* conn, std::chrono::steady_clock::time_point when)
{
    const auto wait = std::max(std::chrono::microseconds(0), std::chrono::duration_cast<std::chrono::microseconds>(
                                                                 when - std::chrono::steady_clock::now()));
    struct timeval tv = {static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
    evtimer_add(conn->evDeadline, &tv);
}

void LogIdleGiveWay(const HTTPConnection* conn)
{
    LogPrint("http", "Closing the idle connection of %s to make room: no request of it is running or answered\n",
             conn->peer.ToString());
}

void http_connection_closed_cb(struct evhttp_connection* evcon, void*)
{
    const auto it = mapConnections.find(evcon);
    if (it == mapConnections.end()) return;
    HTTPConnection* conn = it->second.get();
    StopFollowing(conn);
    if (conn->stream) MarkHTTPReplyStreamGone(*conn->stream);
    const bool fOutsider = !conn->fAllowed;
    const bool fEvicted = conn->fEvicted;
    mapConnections.erase(it);
    ConnectionClosed(fOutsider, fEvicted);
}

/** A connection's deadline: a request still incomplete after it, a
 *  connection picked to give way, an outsider past its second or its
 *  bound. libevent is told of a read time-out, which closes the connection
 *  as its own idle time-out does. A connection whose earlier request awaits
 *  its reply waits on; one picked to give way that may no longer is spared,
 *  and one whose request is at a worker, or whose reply is within its
 *  grace, closes once that reply is out. A refused connection closes
 *  whatever its client still sends. */
void http_deadline_cb(evutil_socket_t, short, void* arg)
{
    HTTPConnection* conn = static_cast<HTTPConnection*>(arg);
    if (!AttachHTTPConnection(conn)) {
        if (conn->fEvicted) {
            struct timeval tv = {0, 0};
            evtimer_add(conn->evDeadline, &tv);
        } else {
            ArmHTTPDeadline(conn);
        }
        return;
    }
    if (conn->fEvicted && !ConnectionMayGiveWay(*conn)) {
        Spare(conn);
        return;
    }
    if (conn->fEvicted && !conn->fReplying && HTTPConnectionBusy(*conn)) {
        // Its reply's start arms the grace.
        return;
    }
    if (conn->fEvicted && conn->fReplying &&
        std::chrono::steady_clock::now() < conn->tReplyStarted + HTTP_REPLY_GRACE) {
        ArmGiveWayAt(conn, conn->tReplyStarted + HTTP_REPLY_GRACE);
        return;
    }
    if (conn->fRefused) {
        fnCloseRefused(conn);
        return;
    }
    if (conn->nAwaitingReply > 0 && !conn->fEvicted) {
        ArmHTTPDeadline(conn);
        return;
    }
    if (conn->fEvicted && !conn->fHeadPassed) {
        LogPrint("http", "Closing the connection of %s to make room: no head of it has passed its check\n",
                 conn->peer.ToString());
    } else if (conn->fEvicted && conn->fReplying) {
        const auto waited = std::chrono::steady_clock::now() - conn->tReplyStarted;
        LogPrint("http", "Closing the connection of %s to make room: its reply is still being written after %d seconds\n",
                 conn->peer.ToString(), static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(waited).count()));
    } else if (conn->fEvicted) {
        LogIdleGiveWay(conn);
        // Its last reply may still be on its way to the client.
        LingerHTTPSocket(bufferevent_getfd(conn->bev), HTTP_REPLY_GRACE);
    } else if (!conn->fAllowed) {
        LogPrint("http", "Closing the connection of %s, outside the allowed subnets\n", conn->peer.ToString());
    } else {
        LogPrint("http", "Closing the connection of %s: its request is not complete after %d seconds\n",
                 conn->peer.ToString(), conn->nDeadlineSeconds);
    }
    // Frees the connection, and conn with it.
    bufferevent_trigger_event(conn->bev, BEV_EVENT_READING | BEV_EVENT_TIMEOUT, 0);
}

void SetReadHighWater(HTTPConnection* conn, size_t nHighWater)
{
    conn->nReadHighWater = nHighWater;
    bufferevent_setwatermark(conn->bev, EV_READ, 0, nHighWater);
}

/** The bound that holds a whole head and a body of nBody bytes. */
size_t ReadBoundFor(uint64_t nBody)
{
    if (nBody <= HTTP_READ_HIGH_WATER - MAX_HTTP_HEAD_SIZE) return HTTP_READ_HIGH_WATER;
    return HTTP_READ_HIGH_WATER + static_cast<size_t>(std::min<uint64_t>(nBody, MAX_HTTP_BODY_SIZE));
}

} // namespace

bool HTTPConnectionBusy(const HTTPConnection& conn)
{
    // A passed head with no body still to come is a whole request that
    // libevent hands over next.
    return conn.nAwaitingReply > 0 || conn.fReplying ||
           (conn.nHeadsPassed > 0 && conn.framing == HTTPConnection::HEAD);
}

std::optional<std::chrono::steady_clock::time_point> GiveWayFrom(const HTTPConnection& conn)
{
    if (conn.fAuthenticated) return std::nullopt;
    if (HTTPConnectionBusy(conn)) return conn.tAccepted + HTTP_SLOT_TENURE;
    return conn.tAccepted;
}

bool ConnectionMayGiveWay(const HTTPConnection& conn)
{
    const auto from = GiveWayFrom(conn);
    return from && *from <= std::chrono::steady_clock::now();
}

void InitHTTPSlots(struct event_base* base, int nMaxConnectionsIn, int nMaxOutsidersIn, int nServerTimeoutIn,
                   const std::vector<evhttp_bound_socket*>& vListeners, HTTPCloseRefusedFn closeRefused)
{
    slotsBase = base;
    fnCloseRefused = closeRefused;
    nMaxConnections = nMaxConnectionsIn;
    nMaxOutsiders = nMaxOutsidersIn;
    nSlotsTimeout = nServerTimeoutIn;
    nConnections = 0;
    nEvicting = 0;
    nOutsiders = 0;
    fSlotsFull = false;
    fAcceptResting = false;
    fAcceptFailedBefore = false;
    evGiveWay = evtimer_new(base, [](evutil_socket_t, short, void*) { UpdateListening(); }, nullptr);
    evAcceptRetry = evtimer_new(base, http_accept_retry_cb, nullptr);
    assert(evGiveWay && evAcceptRetry);
    std::lock_guard<std::mutex> lock(cs_listeners);
    vListening = vListeners;
    fListening = true;
    for (evhttp_bound_socket* socket : vListening) {
        evconnlistener_set_error_cb(evhttp_bound_socket_get_listener(socket), http_accept_error_cb);
    }
}

void ForgetHTTPListeners()
{
    std::lock_guard<std::mutex> lock(cs_listeners);
    vListening.clear();
}

void StopHTTPSlots()
{
    for (const std::unique_ptr<HTTPConnection>& conn : vNewConnections) bufferevent_decref(conn->bev);
    vNewConnections.clear();
    mapConnections.clear();
    for (struct event** ev : {&evGiveWay, &evAcceptRetry}) {
        if (*ev) event_free(*ev);
        *ev = nullptr;
    }
    slotsBase = nullptr;
}

HTTPConnection* AcceptHTTPConnection(struct bufferevent* bev)
{
    bufferevent_incref(bev);
    std::unique_ptr<HTTPConnection> conn(new HTTPConnection);
    conn->bev = bev;
    conn->nAcceptOrder = nAcceptedEver++;
    conn->tAccepted = std::chrono::steady_clock::now();
    SetReadHighWater(conn.get(), HTTP_READ_HIGH_WATER);
    conn->evDeadline = evtimer_new(slotsBase, http_deadline_cb, conn.get());
    assert(conn->evDeadline);
    ArmHTTPDeadline(conn.get());
    HTTPConnection* pconn = conn.get();
    vNewConnections.push_back(std::move(conn));
    ++nConnections;
    if (nConnections - nEvicting > nMaxConnections) MakeRoom();
    UpdateListening();
    return pconn;
}

bool AttachHTTPConnection(HTTPConnection* conn)
{
    if (conn->evcon) return true;
    bufferevent_event_cb eventcb = nullptr;
    void* arg = nullptr;
    bufferevent_getcb(conn->bev, nullptr, nullptr, &eventcb, &arg);
    struct evhttp_connection* evcon = static_cast<struct evhttp_connection*>(arg);
    if (!eventcb || !evcon || evhttp_connection_get_bufferevent(evcon) != conn->bev) return false;
    const auto it = std::find_if(vNewConnections.begin(), vNewConnections.end(),
                                 [conn](const std::unique_ptr<HTTPConnection>& p) { return p.get() == conn; });
    assert(it != vNewConnections.end());
    std::unique_ptr<HTTPConnection> owned = std::move(*it);
    vNewConnections.erase(it);
    conn->evcon = evcon;
    evhttp_connection_set_closecb(evcon, http_connection_closed_cb, nullptr);
    char* address = nullptr;
    uint16_t port = 0;
    evhttp_connection_get_peer(evcon, &address, &port);
    conn->peer = LookupNumeric(address ? address : "", port);
    conn->fAllowed = ClientAllowed(conn->peer);
    bufferevent_decref(conn->bev);
    mapConnections[evcon] = std::move(owned);
    if (!conn->fAllowed) {
        // Outsiders never take a slot an allowed client needs: they are
        // counted apart, get a second for their head, and past their own
        // bound are closed on the next loop pass.
        --nConnections;
        if (conn->fEvicted) {
            conn->fEvicted = false;
            --nEvicting;
        }
        ++nOutsiders;
        UpdateListening();
        ArmHTTPDeadlineIn(conn, nOutsiders > nMaxOutsiders ? 0 : HTTP_OUTSIDER_TIMEOUT);
    }
    return true;
}

void AttachNewHTTPConnections()
{
    std::vector<HTTPConnection*> vPending;
    for (const std::unique_ptr<HTTPConnection>& conn : vNewConnections) vPending.push_back(conn.get());
    for (HTTPConnection* conn : vPending) {
        if (AttachHTTPConnection(conn)) continue;
        const auto it = std::find_if(vNewConnections.begin(), vNewConnections.end(),
                                     [conn](const std::unique_ptr<HTTPConnection>& p) { return p.get() == conn; });
        StopFollowing(conn);
        bufferevent_decref(conn->bev);
        const bool fEvicted = conn->fEvicted;
        vNewConnections.erase(it);
        ConnectionClosed(false, fEvicted);
    }
}

HTTPConnection* FindHTTPConnection(struct evhttp_request* req)
{
    struct evhttp_connection* evcon = evhttp_request_get_connection(req);
    if (!evcon) return nullptr;
    const auto it = mapConnections.find(evcon);
    if (it != mapConnections.end()) return it->second.get();
    struct bufferevent* bev = evhttp_connection_get_bufferevent(evcon);
    for (const std::unique_ptr<HTTPConnection>& conn : vNewConnections) {
        if (conn->bev == bev) {
            HTTPConnection* pconn = conn.get();
            return AttachHTTPConnection(pconn) ? pconn : nullptr;
        }
    }
    return nullptr;
}

void ArmHTTPDeadline(HTTPConnection* conn)
{
    const bool fOutsider = conn->evcon && !conn->fAllowed;
    ArmHTTPDeadlineIn(conn, fOutsider           ? HTTP_OUTSIDER_TIMEOUT
                            : conn->fHeadPassed ? nSlotsTimeout
                                                : std::min(HTTP_HEAD_TIMEOUT, nSlotsTimeout));
}

void ArmHTTPDeadlineIn(HTTPConnection* conn, int nSeconds)
{
    if (conn->fEvicted) return;
    conn->nDeadlineSeconds = nSeconds;
    struct timeval tv = {nSeconds, 0};
    evtimer_add(conn->evDeadline, &tv);
}

void HTTPRequestStarted(HTTPConnection* conn)
{
    if (conn->fRequestOpen) return;
    conn->fRequestOpen = true;
    ArmHTTPDeadline(conn);
}

void HTTPHeadPassed(HTTPConnection* conn, bool fCredentials)
{
    if (fCredentials) conn->fAuthenticated = true;
    if (!conn->fHeadPassed) {
        conn->fHeadPassed = true;
        ArmHTTPDeadline(conn);
    }
    // At the limit, the last connection that could give way may be this one.
    if (nConnections - nEvicting >= nMaxConnections) UpdateListening();
}

void HTTPRequestHandedOver(HTTPConnection* conn)
{
    conn->fRequestOpen = false;
    if (!conn->fEvicted) evtimer_del(conn->evDeadline);
    ++conn->nAwaitingReply;
}

void HTTPReplyLeaving(HTTPConnection* conn)
{
    if (conn->nAwaitingReply > 0) --conn->nAwaitingReply;
    conn->stream.reset();
    conn->fReplying = true;
    conn->tReplyStarted = std::chrono::steady_clock::now();
    if (conn->fEvicted) ArmGiveWayAt(conn, conn->tReplyStarted + HTTP_REPLY_GRACE);
}

bool HTTPReplyWritten(HTTPConnection* conn)
{
    if (conn) conn->fReplying = false;
    if (conn && conn->fEvicted) {
        if (!ConnectionMayGiveWay(*conn)) {
            Spare(conn);
            return false;
        }
        evtimer_del(conn->evDeadline);
        LogIdleGiveWay(conn);
        return true;
    }
    // Its connection may give way now.
    if (nConnections - nEvicting >= nMaxConnections) UpdateListening();
    return false;
}

void MakeRoomForHTTPBody(HTTPConnection* conn, uint64_t nBody)
{
    if (!conn->fAuthenticated) return;
    const size_t nHighWater = ReadBoundFor(nBody);
    if (nHighWater > conn->nReadHighWater) SetReadHighWater(conn, nHighWater);
}

void FitHTTPReadBound(HTTPConnection* conn)
{
    if (conn->nReadHighWater == HTTP_READ_HIGH_WATER || conn->framing == HTTPConnection::LOST) return;
    uint64_t nLargest = 0;
    for (const HTTPConnection::PassedHead& head : conn->vPassedHeads) nLargest = std::max(nLargest, head.nBody);
    // The body being read, if its head has passed, is among them.
    const size_t nHighWater = ReadBoundFor(nLargest);
    if (nHighWater != conn->nReadHighWater) SetReadHighWater(conn, nHighWater);
}
