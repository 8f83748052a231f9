// The HTTP server's connection slots: the record kept of each open
// connection, the slots its allowed clients and the clients from outside the
// allowed subnets hold, the order connections were accepted in, which
// connection gives way when a new one finds the slots full, each
// connection's deadline and how much of its input is held unread.
//
// The give-way's rule, kept by GiveWayFrom alone and checked again at the
// moment of the close: a connection whose client has shown valid
// credentials is never closed to make room. Any other may be picked to give
// way once it has been open HTTP_GIVE_WAY_AGE, when it is idle (no head
// passed yet, a body still coming, or nothing to run or write after
// requests that need no credentials), or once it has been open
// HTTP_SLOT_TENURE, when it is busy (a request of it at a worker, a reply
// of it being written, or a whole request of it waiting to be handed
// over): neither reading nor sending the next request moves that moment.
// Idle connections are picked before busy ones, each kind in the order
// they were accepted. A picked connection closes between replies, never
// inside one: a request of it at a worker is still answered, a reply of it
// being written has HTTP_REPLY_GRACE from its start to be written out, and
// the connection closes as soon as its reply is out (libevent reads no
// further request of it), or once the grace has run out, cutting the reply
// of a client that reads too slowly or not at all. A connection closed
// between replies lingers (httplinger.h): the last reply, still on its way
// in the system's buffers, is not thrown away for a request its client sent
// meanwhile.
//
// Threads: InitHTTPSlots, ForgetHTTPListeners and StopHTTPSlots run on the
// start-up and shutdown thread while the event loop does not touch the
// slots (before it starts, or after it ended, except ForgetHTTPListeners,
// which may run beside it); everything else on the event thread.
#ifndef TAVRIN_RPC_HTTPSLOTS_H
#define TAVRIN_RPC_HTTPSLOTS_H

#include "net/netaddress.h"
#include "rpc/httphead.h"

#include <event2/bufferevent.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct event;
struct event_base;
struct evbuffer_cb_entry;
struct evhttp_bound_socket;
struct evhttp_connection;
struct evhttp_request;
struct HTTPReplyStream;

/** A connection gives way to a new one only once it has been open this
 *  long: a flood of connections churns the slots at a bounded rate, and a
 *  client's head has the time to come after its connection. */
static const std::chrono::milliseconds HTTP_GIVE_WAY_AGE{100};
/** How long a busy connection without credentials keeps its slot, counted
 *  from its acceptance, before it may be picked to give way: a flood of
 *  such clients holds the slots a bounded time however it paces its reads
 *  and requests, and a new caller waits at most about as long. */
static const std::chrono::seconds HTTP_SLOT_TENURE{3};
/** How long a reply of a connection picked to give way may take to be
 *  written out, counted from its start: a client reading at a normal pace
 *  gets it whole, one reading slowly or not at all holds its slot no
 *  longer. */
static const std::chrono::seconds HTTP_REPLY_GRACE{2};
/** How long a connection from outside the allowed subnets is kept. */
static const int HTTP_OUTSIDER_TIMEOUT = 1;

/** What the server keeps of one open connection; event thread only. It is
 *  made with the connection's bufferevent, before libevent reads a byte,
 *  and attached to libevent's connection once libevent has wired it up. */
struct HTTPConnection {
    struct evhttp_connection* evcon = nullptr;
    struct bufferevent* bev = nullptr;
    //! The server's follower of the input, removed when the connection goes.
    struct evbuffer_cb_entry* pInputFollower = nullptr;
    //! A reply is being written, since tReplyStarted (libevent starts a
    //! reply only once the one before it is out).
    bool fReplying = false;
    std::chrono::steady_clock::time_point tReplyStarted;
    //! Ends a request that is not complete within its deadline, and closes
    //! a connection picked to give way.
    struct event* evDeadline = nullptr;
    //! The seconds the deadline was last armed with.
    int nDeadlineSeconds = 0;
    //! Bytes of a request not yet complete have come (or the connection is new).
    bool fRequestOpen = true;
    //! Requests handed to a worker whose replies have not left yet.
    int nAwaitingReply = 0;
    //! The reply leaving in pieces, told when the connection goes.
    std::shared_ptr<HTTPReplyStream> stream;
    //! The client's address, and whether it lies in an allowed subnet
    //! (known once attached; an attached connection from outside them is
    //! counted apart from the allowed clients' slots).
    CService peer;
    bool fAllowed = false;

    //! Where the bytes that come next belong: the head of a request (read by
    //! reader until its blank line), its body (nBodyLeft bytes more), or
    //! nothing the server follows any longer (a framing it does not track);
    //! then each reply closes the connection.
    enum Framing { HEAD, BODY, LOST } framing = HEAD;
    CHTTPHeadReader reader;
    uint64_t nBodyLeft = 0;
    //! Bytes the connection's input has taken so far, bytes of it followed,
    //! and where the head being read, or the refused head, began (counted
    //! the same way).
    uint64_t nInputAdded = 0;
    uint64_t nInputFollowed = 0;
    uint64_t nHeadStart = 0;
    //! Heads let through whose requests libevent has not handed over yet,
    //! each with the credentials its check found valid, if it checked any,
    //! and the length of its body.
    int nHeadsPassed = 0;
    struct PassedHead {
        bool fChecked = false;
        std::string strAuthorization;
        std::string strUser;
        uint64_t nBody = 0;
    };
    std::deque<PassedHead> vPassedHeads;
    //! A head of this connection has passed its check: its requests have
    //! the whole time-out.
    bool fHeadPassed = false;
    //! A head with valid credentials has passed: the connection is an
    //! authenticated client's, which keeps its slot to its own time-out.
    bool fAuthenticated = false;
    //! The order in which connections were accepted, and when.
    uint64_t nAcceptOrder = 0;
    std::chrono::steady_clock::time_point tAccepted;
    //! Picked to give way: closing on the next loop pass, unless a request
    //! of it has started to run by then.
    bool fEvicted = false;
    //! The most input held unread before reading stops: HTTP_READ_HIGH_WATER,
    //! and while a body is to come, that body too (libevent takes a body
    //! only once it is whole).
    size_t nReadHighWater = 0;

    //! The server answers a refused head itself: the reply text, when it is
    //! due, the timer that sends it later, and libevent's event callback,
    //! which closes the connection in the end. A head refused behind
    //! requests still to be answered waits (fRefusalWaits) until their
    //! replies have left; meanwhile libevent reads those requests, and
    //! nothing of the input from the refused head on.
    bool fRefused = false;
    bool fRefusalWaits = false;
    std::string strRefusal;
    std::chrono::steady_clock::time_point tRefusalDue;
    struct event* evRefusal = nullptr;
    bufferevent_event_cb libeventEventCb = nullptr;
    void* libeventEventArg = nullptr;

    ~HTTPConnection();
};

/** Tells the maker of a reply leaving in pieces that its client has gone
 *  (the server's). */
void MarkHTTPReplyStreamGone(HTTPReplyStream& stream);

/** The server's own close of a connection whose head it refused; frees the
 *  record. */
typedef void (*HTTPCloseRefusedFn)(HTTPConnection* conn);

/** Sets the slots up for a server on `base`: nMaxConnections slots for the
 *  allowed clients and nMaxOutsiders more for the others, the server's
 *  time-out, the listeners it pauses and resumes, and how a refused
 *  connection is closed. */
void InitHTTPSlots(struct event_base* base, int nMaxConnections, int nMaxOutsiders, int nServerTimeout,
                   const std::vector<evhttp_bound_socket*>& vListeners, HTTPCloseRefusedFn closeRefused);
/** The listeners are about to be freed: they are no longer paused or resumed. */
void ForgetHTTPListeners();
/** Forgets every connection (libevent has freed them) and frees the slots' events. */
void StopHTTPSlots();

/** A connection libevent is accepting, before it reads a byte: its record,
 *  its slot and deadline. When the slots are full, a connection is picked
 *  to give way. */
HTTPConnection* AcceptHTTPConnection(struct bufferevent* bev);
/** Attaches a connection not attached yet to libevent's connection, once
 *  libevent has wired its bufferevent up. Whatever runs first for a new
 *  connection (its set-up, its first bytes, its deadline, a request from
 *  it) attaches it, so none of them depends on the order in which libevent
 *  runs them. False while (or when) there is no connection. */
bool AttachHTTPConnection(HTTPConnection* conn);
/** The connections accepted in this loop pass are attached; one libevent
 *  has already freed is forgotten. */
void AttachNewHTTPConnections();
/** The connection of a request, attached; null when it has none. */
HTTPConnection* FindHTTPConnection(struct evhttp_request* req);

/** The deadline of the request now open: the server's time-out once a head
 *  of the connection has passed its check, HTTP_HEAD_TIMEOUT (at most the
 *  time-out) before, HTTP_OUTSIDER_TIMEOUT for a connection from outside
 *  the allowed subnets. */
void ArmHTTPDeadline(HTTPConnection* conn);
/** The deadline in nSeconds (0: the next loop pass), unless the connection
 *  is giving way. */
void ArmHTTPDeadlineIn(HTTPConnection* conn, int nSeconds);
/** Bytes of a new request have come on a connection that had none open. */
void HTTPRequestStarted(HTTPConnection* conn);
/** A head of the connection has passed its check, with valid credentials
 *  or without: the rest of its request has the whole time-out. */
void HTTPHeadPassed(HTTPConnection* conn, bool fCredentials);
/** libevent hands a complete request of the connection to the server. */
void HTTPRequestHandedOver(HTTPConnection* conn);
/** A request's reply is leaving: the request no longer awaits it, and the
 *  connection forgets the reply stream it may have had. The deadline is
 *  not armed again: the keep-alive and the reply's writing have libevent's
 *  time-out, and the next request's first bytes arm it (HTTPRequestStarted);
 *  only a connection picked to give way has its reply's grace armed. */
void HTTPReplyLeaving(HTTPConnection* conn);
/** A reply of the connection (null when it has none) has been written out
 *  whole: at the limit, it may be the one that gives way now. True when the
 *  connection, picked to give way, is to close now, before libevent reads
 *  another request of it; the caller has libevent close it. */
bool HTTPReplyWritten(HTTPConnection* conn);

/** Room for a body of nBody bytes to come, beside what may already wait:
 *  the usual bound takes a whole head and a body as long. Only a connection
 *  whose client has shown valid credentials gets more: any other is read
 *  within the usual bound, the rest of what it sends waiting in the kernel. */
void MakeRoomForHTTPBody(HTTPConnection* conn, uint64_t nBody);
/** A request has been handed over, its body with it: the bound makes room
 *  only for the bodies of the heads passed since, if any needs it. */
void FitHTTPReadBound(HTTPConnection* conn);

/** Whether the connection has a request at a worker, a reply being
 *  written, or a whole request waiting to be handed over. */
bool HTTPConnectionBusy(const HTTPConnection& conn);
/** From when the connection may be picked to give way, as the give-way's
 *  rule above says; none for a connection whose client has shown valid
 *  credentials. */
std::optional<std::chrono::steady_clock::time_point> GiveWayFrom(const HTTPConnection& conn);
/** Whether the connection may be picked to give way now. */
bool ConnectionMayGiveWay(const HTTPConnection& conn);

#endif
