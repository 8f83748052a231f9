// The HTTP server that carries JSON-RPC and REST: the allowed client subnets,
// the listening endpoints, the handler registry by URI prefix, the bounded work
// queue with its worker threads, the request object handlers reply through,
// and one-shot events on the server's event loop. It bounds its connections
// (a share of the descriptors, a pause while none are left, a time limit on
// a request not yet complete; clients from outside the allowed subnets
// counted apart, with a bound and a second of their own), streams replies
// too long to hold, and answers every request it refuses (from outside the
// allowed subnets, a head it cannot read, a method or URI it does not serve,
// a refusal of its handler's head check) as soon as the head is in and the
// replies of the requests before it on the connection have left, without
// reading the body, and closes the connection.
//
// Threads: the life-cycle functions run on the start-up and shutdown thread.
// Handlers are registered before StartHTTPServer and unregistered after
// InterruptHTTPServer. An HTTPRequest is touched only by its current owner
// (the event thread, then one worker); replies and HTTPEvent triggers may come
// from any thread.
#ifndef TAVRIN_RPC_HTTPSERVER_H
#define TAVRIN_RPC_HTTPSERVER_H

#include "net/netaddress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct event_base;
struct event;
struct evhttp_request;
struct timeval;

static const int DEFAULT_HTTP_THREADS = 4;
static const int DEFAULT_HTTP_WORKQUEUE = 16;
static const int DEFAULT_HTTP_SERVER_TIMEOUT = 30;
/** The largest header block and body libevent reads of one request. */
static const size_t MAX_HTTP_HEADERS_SIZE = 8192;
static const size_t MAX_HTTP_BODY_SIZE = 0x02000000;
/** The most connections the server holds at once, whatever the descriptors. */
static const int MAX_HTTP_CONNECTIONS = 256;
/** How long an allowed client has for a connection's first head to pass its
 *  check (at most the server's time-out); a connection from outside the
 *  allowed subnets has a second. */
static const int HTTP_HEAD_TIMEOUT = 3;
/** The most bytes of a connection's input held unread by the server: the
 *  longest head and a body as long again, and while a body let through is
 *  to come, that body as well (libevent takes a body once it is whole).
 *  While a request is being answered, what the client pipelines behind it
 *  waits in the kernel beyond this. */
static const size_t HTTP_READ_HIGH_WATER = 2 * 16384;
/** How long accepting rests after it failed for want of descriptors, unless
 *  a connection of the server closes first. */
static const int HTTP_ACCEPT_RETRY_MS = 200;
/** A reply body held whole up to this size leaves with its length; a longer
 *  one leaves in pieces while it is made. */
static const size_t HTTP_REPLY_HOLD_SIZE = 1 << 20;
/** How much of a reply leaving in pieces may wait unsent before its maker waits. */
static const size_t HTTP_REPLY_WINDOW = 1 << 20;
/** Once the server is shutting down, how long the maker of a reply leaving
 *  in pieces waits for room before it gives the reply up: a client that
 *  stopped reading holds no shutdown, one that reads on gets its reply. */
static const std::chrono::seconds HTTP_REPLY_SHUTDOWN_WAIT{1};

class HTTPRequest;
struct HTTPReplyStream;

/** A handler of a URI prefix: the request and the URI with the prefix cut off.
 *  Its result is ignored. */
typedef std::function<bool(HTTPRequest* req, const std::string& strPath)> HTTPRequestHandler;

/** Builds the allowed subnets, sets up libevent, creates and binds the server
 *  and creates the work queue; false (with its message) on any failure. */
bool InitHTTPServer();
/** Starts the event thread and the workers; always true. */
bool StartHTTPServer();
/** Stops accepting connections, answers further requests 503 and ends the workers' loop. */
void InterruptHTTPServer();
/** Waits for the threads (breaking the event loop after 2 s) and frees everything. */
void StopHTTPServer();
/** The server's event base; null before InitHTTPServer and after StopHTTPServer. */
struct event_base* EventBase();

struct HTTPRequestHead;
struct HTTPHeadRefusal;
/** A handler's check of a request's head, run on the event thread as soon as
 *  the head is in and before the body is read: true lets the request go on
 *  (having noted in the head whether it checked credentials); false refuses
 *  it as `refusal` says. */
typedef std::function<bool(HTTPRequestHead& head, HTTPHeadRefusal& refusal)> HTTPHeadCheck;

/** Appends a handler, with an optional check of its requests' heads; no
 *  duplicate check. */
void RegisterHTTPHandler(const std::string& prefix, bool exactMatch, const HTTPRequestHandler& handler,
                         const HTTPHeadCheck& headCheck = HTTPHeadCheck());
/** Removes the first handler with this prefix and flag, if any. */
void UnregisterHTTPHandler(const std::string& prefix, bool exactMatch);

/** The log lines of one kind that outside clients can cause, at most, in one window. */
static const int HTTP_LOG_LINES_PER_WINDOW = 100;
static const std::chrono::seconds HTTP_LOG_WINDOW{10};

/** Lets at most nLinesPerWindow lines of a kind into the log in each window
 *  (a window starts with the first line after the last one ended) and, when
 *  made to count them, counts the rest for a line that reports them. Safe
 *  from any thread. */
class CLogLimit
{
public:
    CLogLimit(int nLinesPerWindowIn, std::chrono::milliseconds windowIn, bool fCountSkippedIn)
        : nLinesPerWindow(nLinesPerWindowIn), window(windowIn), fCountSkipped(fCountSkippedIn) {}

    /** Whether the next line, due at `now`, is logged; if not, fFirstSkipped
     *  tells whether it is the first of its window not logged. */
    bool Allow(bool& fFirstSkipped, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    /** The lines not logged since the last call (always 0 for a limiter
     *  that does not count them). */
    int TakeSkipped();
    /** When the window now running ends. */
    std::chrono::steady_clock::time_point WindowEnd();

private:
    const int nLinesPerWindow;
    const std::chrono::milliseconds window;
    const bool fCountSkipped;
    std::mutex cs;
    std::chrono::steady_clock::time_point windowStart;
    int nLines = 0;
    int nSkipped = 0;
};

/** The endpoints to bind from the options, in binding order (host text, port);
 *  an empty host means every local address. *pfBindIgnored is set when
 *  "-rpcbind" is given but ignored for want of "-rpcallowip". */
std::vector<std::pair<std::string, uint16_t>> GetHTTPBindEndpoints(bool* pfBindIgnored);

/** Rebuilds the allowed subnets: the IPv4 loopback network, the IPv6 loopback
 *  address, then each "-rpcallowip". On an invalid value shows the error and
 *  returns false. */
bool InitHTTPAllowList();
/** Whether a client at `netaddr` may use the server: a valid address inside
 *  one of the allowed subnets. */
bool ClientAllowed(const CNetAddr& netaddr);

/** The most connections the server holds at once when the process may open
 *  nFD descriptors (the budget start-up raised the limit to): a quarter of
 *  them, at least 1 and at most MAX_HTTP_CONNECTIONS. The peers and the
 *  node's files keep the rest. */
int HTTPConnectionLimit(int nFD);
/** The most connections from outside the allowed subnets held at once, on
 *  top of nMaxConnections: an eighth of them, at least 1. */
int HTTPOutsiderLimit(int nMaxConnections);

/** One received request, answered exactly once through WriteReply; an object
 *  destroyed unanswered replies 500 "Unhandled request". */
class HTTPRequest
{
public:
    enum RequestMethod {
        UNKNOWN,
        GET,
        POST,
        HEAD,
        PUT
    };

    explicit HTTPRequest(struct evhttp_request* req);
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    RequestMethod GetRequestMethod() const;
    /** The URI as received: path and query, not decoded. */
    std::string GetURI() const;
    /** The client's numeric address and port; invalid when the connection is gone. */
    CService GetPeer() const;
    /** (found, value); header names compare without regard to case. */
    std::pair<bool, std::string> GetHeader(const std::string& hdr) const;
    /** The length of the body not yet read. */
    size_t GetBodySize() const;
    /** The whole body, drained: a second call returns "". */
    std::string ReadBody();
    void WriteHeader(const std::string& hdr, const std::string& value);
    /** Queues the reply to leave from the event thread; the request is then
     *  no longer usable. */
    void WriteReply(int nStatus, const std::string& strReply = "");
    /** As WriteReply with an empty body, sent only after nMillis
     *  milliseconds; the caller does not wait. */
    void WriteDelayedReply(int nStatus, int64_t nMillis);

    /** Adds a piece to the reply body; the first piece fixes the status.
     *  Up to HTTP_REPLY_HOLD_SIZE the pieces are held for one reply with its
     *  length; beyond it the reply leaves from the event thread as the pieces
     *  come (chunked to an HTTP/1.1 client), and this call waits while more
     *  than HTTP_REPLY_WINDOW is unsent. False once the client has gone or
     *  taken nothing for the server's time-out, or, once the server is
     *  shutting down, has left no room for HTTP_REPLY_SHUTDOWN_WAIT: the
     *  caller should stop making the reply. WriteReplyEnd ends the reply in
     *  every case. */
    bool WriteReplyPiece(int nStatus, const std::string& strPiece);
    void WriteReplyEnd();

    /** Whether the request's head passed a check of its credentials, with
     *  the user they name; false for a request whose head was not followed
     *  (its handler checks them itself). */
    bool CredentialsChecked(std::string& strUserOut) const;
    void SetCredentialsChecked(const std::string& strUser);

private:
    struct evhttp_request* req;
    bool replySent;
    bool fCredentialsChecked = false;
    std::string strCheckedUser;
    //! The reply being written in pieces: its status, the pieces held, and
    //! once it leaves in pieces its link to the event thread.
    int nPieceStatus = 0;
    std::string strHeld;
    std::shared_ptr<HTTPReplyStream> stream;

    /** Hands the held text to the event thread, waiting for room first. */
    bool SendHeld();
};

/** A request's method, URI and the headers the head reader keeps (those a
 *  head check reads), with the client's address: what a head check sees. */
struct HTTPRequestHead {
    HTTPRequest::RequestMethod method = HTTPRequest::UNKNOWN;
    std::string strURI;
    std::vector<std::pair<std::string, std::string>> vHeaders;
    CService peer;
    //! Set by a head check that found valid credentials in "Authorization":
    //! the user they name. The request carries the fact to its handler.
    bool fCredentialsChecked = false;
    std::string strUser;

    /** (found, value) of the first header of this name; names compare
     *  without regard to case. */
    std::pair<bool, std::string> GetHeader(const std::string& hdr) const;
};

/** How a head check refuses a request: the server answers with this status,
 *  these headers and this body, nDelayMillis after the head came, and
 *  closes the connection; the request's own body is never read. */
struct HTTPHeadRefusal {
    int nStatus = 0;
    std::vector<std::pair<std::string, std::string>> vHeaders;
    std::string strBody;
    int64_t nDelayMillis = 0;
};

/** The log name of a method: "GET", "POST", "HEAD", "PUT" or "unknown". */
std::string RequestMethodString(HTTPRequest::RequestMethod m);

/** A one-shot event on an event base: the handler runs on the event loop's
 *  thread each time the event fires; with deleteWhenTriggered the object
 *  deletes itself after running it. Destroying it cancels a pending event. */
class HTTPEvent
{
public:
    HTTPEvent(struct event_base* base, bool deleteWhenTriggered, const std::function<void()>& handler);
    ~HTTPEvent();
    HTTPEvent(const HTTPEvent&) = delete;
    HTTPEvent& operator=(const HTTPEvent&) = delete;

    /** Runs the handler on the next loop pass (tv null) or once after tv. */
    void trigger(struct timeval* tv);

    bool deleteWhenTriggered;
    std::function<void()> handler;

private:
    struct event* ev;
};

#endif
