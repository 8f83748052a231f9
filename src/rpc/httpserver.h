// The HTTP server that carries JSON-RPC and REST: the allowed client subnets,
// the listening endpoints, the handler registry by URI prefix, the bounded work
// queue with its worker threads, the request object handlers reply through,
// and one-shot events on the server's event loop.
//
// Threads: the life-cycle functions run on the start-up and shutdown thread.
// Handlers are registered before StartHTTPServer and unregistered after
// InterruptHTTPServer. An HTTPRequest is touched only by its current owner
// (the event thread, then one worker); replies and HTTPEvent triggers may come
// from any thread.
#ifndef TAVRIN_RPC_HTTPSERVER_H
#define TAVRIN_RPC_HTTPSERVER_H

#include "net/netaddress.h"

#include <cstdint>
#include <functional>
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

class HTTPRequest;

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

/** Appends a handler; no duplicate check. */
void RegisterHTTPHandler(const std::string& prefix, bool exactMatch, const HTTPRequestHandler& handler);
/** Removes the first handler with this prefix and flag, if any. */
void UnregisterHTTPHandler(const std::string& prefix, bool exactMatch);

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
    /** The whole body, drained: a second call returns "". */
    std::string ReadBody();
    void WriteHeader(const std::string& hdr, const std::string& value);
    /** Queues the reply to leave from the event thread; the request is then
     *  no longer usable. */
    void WriteReply(int nStatus, const std::string& strReply = "");

private:
    struct evhttp_request* req;
    bool replySent;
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
