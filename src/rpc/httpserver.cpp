#include "rpc/httpserver.h"

#include "base/args.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/util.h"
#include "net/libevent_setup.h"
#include "net/netbase.h"
#include "types/chainparamsbase.h"
#include "validation/ui_interface.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/listener.h>
#include <event2/util.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

/** An integer option floored at 1 and kept within int, so a huge value never wraps. */
int ClampedIntArg(const std::string& strArg, int nDefault)
{
    return static_cast<int>(std::clamp<int64_t>(GetArg(strArg, static_cast<int64_t>(nDefault)), 1, std::numeric_limits<int>::max()));
}

/** A unit of work for the worker threads. */
class HTTPClosure
{
public:
    virtual void operator()() = 0;
    virtual ~HTTPClosure() {}
};

/** One request with the handler that serves it. */
class HTTPWorkItem final : public HTTPClosure
{
public:
    HTTPWorkItem(std::unique_ptr<HTTPRequest> reqIn, const std::string& pathIn, const HTTPRequestHandler& funcIn)
        : req(std::move(reqIn)), path(pathIn), func(funcIn)
    {
    }
    void operator()() override { func(req.get(), path); }

    std::unique_ptr<HTTPRequest> req;

private:
    std::string path;
    HTTPRequestHandler func;
};

/** The bounded first-in first-out queue the workers take items from. */
class WorkQueue
{
private:
    std::mutex cs;
    std::condition_variable cond;
    std::deque<std::unique_ptr<HTTPClosure>> queue;
    bool running = true;
    size_t maxDepth;

public:
    explicit WorkQueue(size_t maxDepthIn) : maxDepth(maxDepthIn) {}

    /** Takes the item when fewer than maxDepth wait; false (item untouched) otherwise. */
    bool Enqueue(std::unique_ptr<HTTPClosure>& item)
    {
        std::unique_lock<std::mutex> lock(cs);
        if (queue.size() >= maxDepth) return false;
        queue.emplace_back(std::move(item));
        cond.notify_one();
        return true;
    }

    void Run()
    {
        while (true) {
            std::unique_ptr<HTTPClosure> i;
            {
                std::unique_lock<std::mutex> lock(cs);
                cond.wait(lock, [this] { return !running || !queue.empty(); });
                if (!running) break;
                i = std::move(queue.front());
                queue.pop_front();
            }
            (*i)();
        }
    }

    void Interrupt()
    {
        std::unique_lock<std::mutex> lock(cs);
        running = false;
        cond.notify_all();
    }
};

struct HTTPPathHandler {
    std::string prefix;
    bool exactMatch;
    HTTPRequestHandler handler;
};

struct event_base* eventBase = nullptr;
struct evhttp* eventHTTP = nullptr;
std::vector<CSubNet> rpc_allow_subnets;
std::vector<HTTPPathHandler> pathHandlers;
std::vector<evhttp_bound_socket*> boundSockets;
WorkQueue* workQueue = nullptr;
//! Joined before the queue they take from is deleted.
std::vector<std::thread> vThreadHTTPWorkers;
std::thread threadHTTP;
std::future<bool> threadResult;
/** Requests received and not yet answered, and a far-off timer pending while
 *  there are any, so the event loop cannot end by itself while a worker still
 *  owes a reply. Both are touched only on the event thread. */
int nRequestsInFlight = 0;
struct event* evInFlight = nullptr;

/** What the server keeps of one open connection; event thread only. */
struct HTTPConnection {
    struct evhttp_connection* evcon = nullptr;
    struct bufferevent* bev = nullptr;
    //! Ends a request that is not complete within the server's time-out.
    struct event* evDeadline = nullptr;
    //! Bytes of a request not yet complete have come (or the connection is new).
    bool fRequestOpen = true;
    //! Complete requests whose replies have not left yet.
    int nAwaitingReply = 0;
    //! The reply leaving in pieces, told when the connection goes.
    std::shared_ptr<HTTPReplyStream> stream;

    ~HTTPConnection()
    {
        if (evDeadline) event_free(evDeadline);
    }
};

int nServerTimeout = DEFAULT_HTTP_SERVER_TIMEOUT;
int nMaxConnections = 1;
/** Connections accepted and not yet closed, whether or not tracked yet. */
int nConnections = 0;
std::map<struct evhttp_connection*, std::unique_ptr<HTTPConnection>> mapConnections;
/** Bufferevents of connections accepted in this loop pass, set up by evSetup. */
std::vector<struct bufferevent*> vNewConnections;
struct event* evSetup = nullptr;
/** Accepting rests after it failed for want of descriptors. */
struct event* evAcceptRetry = nullptr;
bool fAcceptResting = false;
std::chrono::steady_clock::time_point nLastAcceptFailure;
bool fAcceptFailedBefore = false;
/** Guards boundSockets, which the shutdown thread empties while the event
 *  thread pauses and resumes the listeners. */
std::mutex cs_listeners;
bool fListening = true;

/** Listens exactly while below the connection limit and not resting. */
void UpdateListening()
{
    const bool fListen = nConnections < nMaxConnections && !fAcceptResting;
    std::lock_guard<std::mutex> lock(cs_listeners);
    if (fListen == fListening) return;
    fListening = fListen;
    if (!fListen && nConnections >= nMaxConnections) {
        LogPrint("http", "HTTP: %d connections open, accepting more once one closes\n", nConnections);
    }
    for (evhttp_bound_socket* socket : boundSockets) {
        struct evconnlistener* listener = evhttp_bound_socket_get_listener(socket);
        if (fListen) {
            evconnlistener_enable(listener);
        } else {
            evconnlistener_disable(listener);
        }
    }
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
void ConnectionClosed()
{
    --nConnections;
    if (fAcceptResting) {
        evtimer_del(evAcceptRetry);
        fAcceptResting = false;
    }
    UpdateListening();
}

HTTPConnection* FindConnection(struct evhttp_request* req)
{
    struct evhttp_connection* evcon = evhttp_request_get_connection(req);
    if (!evcon) return nullptr;
    const auto it = mapConnections.find(evcon);
    return it == mapConnections.end() ? nullptr : it->second.get();
}

void ArmDeadline(HTTPConnection* conn)
{
    struct timeval tv = {nServerTimeout, 0};
    evtimer_add(conn->evDeadline, &tv);
}

void MarkStreamGone(HTTPReplyStream& stream);

void http_input_cb(struct evbuffer*, const struct evbuffer_cb_info* info, void* arg)
{
    HTTPConnection* conn = static_cast<HTTPConnection*>(arg);
    if (info->n_added == 0 || conn->fRequestOpen) return;
    conn->fRequestOpen = true;
    ArmDeadline(conn);
}

/** A request still incomplete after the time-out: libevent is told of a
 *  read time-out, which closes the connection as its own idle time-out
 *  does. A connection whose earlier request awaits its reply waits on. */
void http_deadline_cb(evutil_socket_t, short, void* arg)
{
    HTTPConnection* conn = static_cast<HTTPConnection*>(arg);
    if (conn->nAwaitingReply > 0) {
        ArmDeadline(conn);
        return;
    }
    if (LogAcceptCategory("http")) {
        char* address = nullptr;
        uint16_t port = 0;
        evhttp_connection_get_peer(conn->evcon, &address, &port);
        LogPrint("http", "Closing the connection of %s: its request is not complete after %d seconds\n",
                 LookupNumeric(address ? address : "", port).ToString(), nServerTimeout);
    }
    // Frees the connection, and conn with it.
    bufferevent_trigger_event(conn->bev, BEV_EVENT_READING | BEV_EVENT_TIMEOUT, 0);
}

void http_connection_closed_cb(struct evhttp_connection* evcon, void*)
{
    const auto it = mapConnections.find(evcon);
    if (it == mapConnections.end()) return;
    HTTPConnection* conn = it->second.get();
    evbuffer_remove_cb(bufferevent_get_input(conn->bev), http_input_cb, conn);
    if (conn->stream) MarkStreamGone(*conn->stream);
    mapConnections.erase(it);
    ConnectionClosed();
}

/** Counts a connection libevent is accepting; evSetup tracks it once
 *  libevent has wired it up, later in the same loop pass. */
struct bufferevent* http_new_connection_cb(struct event_base* base, void*)
{
    struct bufferevent* bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (!bev) return nullptr;
    bufferevent_incref(bev);
    vNewConnections.push_back(bev);
    event_active(evSetup, 0, 0);
    ++nConnections;
    UpdateListening();
    return bev;
}

/** Tracks the connections accepted in this pass: the close callback, the
 *  deadline of their first request, and for a client outside the allowed
 *  subnets a body limit of 0, so that a request announcing a body is
 *  refused as soon as its headers are in (a request without one gets its
 *  403). libevent's server gives a connection's bufferevent the connection
 *  as callback argument; a bufferevent it has already freed has no
 *  callbacks left. */
void http_setup_connections_cb(evutil_socket_t, short, void*)
{
    std::vector<struct bufferevent*> vNew;
    vNew.swap(vNewConnections);
    for (struct bufferevent* bev : vNew) {
        bufferevent_data_cb readcb = nullptr;
        bufferevent_event_cb eventcb = nullptr;
        void* arg = nullptr;
        bufferevent_getcb(bev, &readcb, nullptr, &eventcb, &arg);
        struct evhttp_connection* evcon = static_cast<struct evhttp_connection*>(arg);
        if (eventcb && evcon && evhttp_connection_get_bufferevent(evcon) == bev) {
            std::unique_ptr<HTTPConnection> conn(new HTTPConnection);
            conn->evcon = evcon;
            conn->bev = bev;
            conn->evDeadline = evtimer_new(eventBase, http_deadline_cb, conn.get());
            assert(conn->evDeadline);
            evhttp_connection_set_closecb(evcon, http_connection_closed_cb, nullptr);
            evbuffer_add_cb(bufferevent_get_input(bev), http_input_cb, conn.get());
            char* address = nullptr;
            uint16_t port = 0;
            evhttp_connection_get_peer(evcon, &address, &port);
            if (!ClientAllowed(LookupNumeric(address ? address : "", port))) evhttp_connection_set_max_body_size(evcon, 0);
            ArmDeadline(conn.get());
            mapConnections[evcon] = std::move(conn);
        } else {
            ConnectionClosed();
        }
        bufferevent_decref(bev);
    }
}

void RequestReceived()
{
    if (nRequestsInFlight++ == 0 && evInFlight) {
        struct timeval tv = {3600 * 24, 0};
        evtimer_add(evInFlight, &tv);
    }
}

void RequestAnswered()
{
    if (--nRequestsInFlight == 0 && evInFlight) evtimer_del(evInFlight);
}

void http_request_cb(struct evhttp_request* req, void*)
{
    std::unique_ptr<HTTPRequest> hreq(new HTTPRequest(req));
    RequestReceived();
    if (HTTPConnection* conn = FindConnection(req)) {
        conn->fRequestOpen = false;
        evtimer_del(conn->evDeadline);
        ++conn->nAwaitingReply;
    }

    if (LogAcceptCategory("http")) {
        LogPrint("http", "Received a %s request for %s from %s\n", RequestMethodString(hreq->GetRequestMethod()),
                 hreq->GetURI(), hreq->GetPeer().ToString());
    }

    if (!ClientAllowed(hreq->GetPeer())) {
        hreq->WriteReply(403);
        return;
    }
    if (hreq->GetRequestMethod() == HTTPRequest::UNKNOWN) {
        hreq->WriteReply(405);
        return;
    }

    const std::string strURI = hreq->GetURI();
    std::vector<HTTPPathHandler>::const_iterator i = pathHandlers.begin();
    for (; i != pathHandlers.end(); ++i) {
        const bool match = i->exactMatch ? strURI == i->prefix : strURI.compare(0, i->prefix.size(), i->prefix) == 0;
        if (match) break;
    }
    if (i == pathHandlers.end()) {
        hreq->WriteReply(404);
        return;
    }

    const std::string path = strURI.substr(i->prefix.size());
    std::unique_ptr<HTTPClosure> item(new HTTPWorkItem(std::move(hreq), path, i->handler));
    assert(workQueue);
    if (!workQueue->Enqueue(item)) {
        LogPrintf("WARNING: request rejected because http work queue depth exceeded, it can be increased with the "
                  "-rpcworkqueue= setting\n");
        static_cast<HTTPWorkItem*>(item.get())->req->WriteReply(500, "Work queue depth exceeded");
    }
}

void http_reject_request_cb(struct evhttp_request* req, void*)
{
    LogPrint("http", "Rejecting request while shutting down\n");
    evhttp_send_error(req, 503, nullptr);
}

bool ThreadHTTP(struct event_base* base)
{
    RenameThread("TAVRIN-http");
    LogPrint("http", "Entering http event loop\n");
    event_base_dispatch(base);
    LogPrint("http", "Exited http event loop\n");
    return event_base_got_break(base) == 0;
}

void HTTPWorkQueueRun(WorkQueue* queue)
{
    RenameThread("TAVRIN-httpworker");
    queue->Run();
}

void libevent_log_cb(int severity, const char* msg)
{
    if (severity >= EVENT_LOG_WARN) {
        LogPrintf("libevent: %s\n", msg);
    } else {
        LogPrint("libevent", "libevent: %s\n", msg);
    }
}

bool HTTPBindAddresses(struct evhttp* http)
{
    bool fBindIgnored = false;
    const auto endpoints = GetHTTPBindEndpoints(&fBindIgnored);
    if (fBindIgnored) {
        LogPrintf("WARNING: option -rpcbind was ignored because -rpcallowip was not specified, refusing to allow "
                  "everyone to connect\n");
    }
    for (const auto& endpoint : endpoints) {
        LogPrint("http", "Binding RPC on address %s port %i\n", endpoint.first, endpoint.second);
        evhttp_bound_socket* bind_handle =
            evhttp_bind_socket_with_handle(http, endpoint.first.empty() ? nullptr : endpoint.first.c_str(), endpoint.second);
        if (bind_handle) {
            boundSockets.push_back(bind_handle);
        } else {
            LogPrintf("Binding RPC on address %s port %i failed.\n", endpoint.first, endpoint.second);
        }
    }
    return !boundSockets.empty();
}

} // namespace

std::string RequestMethodString(HTTPRequest::RequestMethod m)
{
    switch (m) {
    case HTTPRequest::GET:
        return "GET";
    case HTTPRequest::POST:
        return "POST";
    case HTTPRequest::HEAD:
        return "HEAD";
    case HTTPRequest::PUT:
        return "PUT";
    case HTTPRequest::UNKNOWN:
        break;
    }
    return "unknown";
}

bool InitHTTPAllowList()
{
    rpc_allow_subnets.clear();
    rpc_allow_subnets.push_back(CSubNet(LookupNumeric("127.0.0.1"), 8));
    rpc_allow_subnets.push_back(CSubNet(LookupNumeric("::1")));
    std::vector<std::string> vAllow;
    {
        LOCK(cs_args);
        const auto it = mapMultiArgs.find("-rpcallowip");
        if (it != mapMultiArgs.end()) vAllow = it->second;
    }
    for (const std::string& strAllow : vAllow) {
        CSubNet subnet;
        LookupSubNet(strAllow.c_str(), subnet);
        if (!subnet.IsValid()) {
            uiInterface.ThreadSafeMessageBox(
                strprintf("Invalid -rpcallowip subnet specification: %s. Valid are a single IP (e.g. 1.2.3.4), a "
                          "network/netmask (e.g. 1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24).",
                          strAllow),
                "", CClientUIInterface::MSG_ERROR);
            return false;
        }
        rpc_allow_subnets.push_back(subnet);
    }
    std::string strAllowed;
    for (const CSubNet& subnet : rpc_allow_subnets) strAllowed += subnet.ToString() + " ";
    LogPrint("http", "Allowing HTTP connections from: %s\n", strAllowed);
    return true;
}

int HTTPConnectionLimit(int nFD)
{
    return std::clamp(nFD / 4, 1, MAX_HTTP_CONNECTIONS);
}

bool ClientAllowed(const CNetAddr& netaddr)
{
    if (!netaddr.IsValid()) return false;
    for (const CSubNet& subnet : rpc_allow_subnets) {
        if (subnet.Match(netaddr)) return true;
    }
    return false;
}

std::vector<std::pair<std::string, uint16_t>> GetHTTPBindEndpoints(bool* pfBindIgnored)
{
    const uint16_t defaultPort = static_cast<uint16_t>(GetArg("-rpcport", static_cast<int64_t>(BaseParams().RpcPort())));
    std::vector<std::pair<std::string, uint16_t>> endpoints;
    if (pfBindIgnored) *pfBindIgnored = false;
    std::vector<std::string> vBind;
    bool fAllowIP = false;
    {
        LOCK(cs_args);
        const auto it = mapMultiArgs.find("-rpcbind");
        if (it != mapMultiArgs.end()) vBind = it->second;
        fAllowIP = mapMultiArgs.count("-rpcallowip") > 0;
    }
    if (!fAllowIP) {
        endpoints.emplace_back("::1", defaultPort);
        endpoints.emplace_back("127.0.0.1", defaultPort);
        if (IsArgSet("-rpcbind") && pfBindIgnored) *pfBindIgnored = true;
    } else if (!vBind.empty()) {
        for (const std::string& strBind : vBind) {
            int port = defaultPort;
            std::string host;
            SplitHostPort(strBind, port, host);
            endpoints.emplace_back(host, static_cast<uint16_t>(port));
        }
    } else {
        endpoints.emplace_back("::", defaultPort);
        endpoints.emplace_back("0.0.0.0", defaultPort);
    }
    return endpoints;
}

bool InitHTTPServer()
{
    if (!InitHTTPAllowList()) return false;

    if (GetBoolArg("-rpcssl", false)) {
        uiInterface.ThreadSafeMessageBox("SSL mode for RPC (-rpcssl) is no longer supported.", "",
                                         CClientUIInterface::MSG_ERROR);
        return false;
    }

    event_set_log_callback(&libevent_log_cb);
    event_enable_debug_logging(LogAcceptCategory("libevent") ? EVENT_DBG_ALL : EVENT_DBG_NONE);
    SetupLibeventThreads();

    struct event_base* base = event_base_new();
    if (!base) {
        LogPrintf("Couldn't create an event_base: exiting\n");
        return false;
    }
    struct evhttp* http = evhttp_new(base);
    if (!http) {
        LogPrintf("couldn't create evhttp. Exiting.\n");
        event_base_free(base);
        return false;
    }

    nServerTimeout = ClampedIntArg("-rpcservertimeout", DEFAULT_HTTP_SERVER_TIMEOUT);
    evhttp_set_timeout(http, nServerTimeout);
    evhttp_set_max_headers_size(http, MAX_HTTP_HEADERS_SIZE);
    evhttp_set_max_body_size(http, MAX_HTTP_BODY_SIZE);
    evhttp_set_gencb(http, http_request_cb, nullptr);
    evhttp_set_bevcb(http, http_new_connection_cb, nullptr);

    if (!HTTPBindAddresses(http)) {
        LogPrintf("Unable to bind any endpoint for RPC server\n");
        evhttp_free(http);
        event_base_free(base);
        return false;
    }

    LogPrint("http", "Initialized HTTP server\n");
    const int workQueueDepth = ClampedIntArg("-rpcworkqueue", DEFAULT_HTTP_WORKQUEUE);
    LogPrintf("HTTP: creating work queue of depth %d\n", workQueueDepth);

    nMaxConnections = HTTPConnectionLimit(RaiseFileDescriptorLimit(0));
    LogPrint("http", "HTTP: at most %d connections at once\n", nMaxConnections);
    for (evhttp_bound_socket* socket : boundSockets) {
        evconnlistener_set_error_cb(evhttp_bound_socket_get_listener(socket), http_accept_error_cb);
    }

    workQueue = new WorkQueue(workQueueDepth);
    evInFlight = evtimer_new(base, [](evutil_socket_t, short, void*) {}, nullptr);
    assert(evInFlight);
    nRequestsInFlight = 0;
    evSetup = event_new(base, -1, 0, http_setup_connections_cb, nullptr);
    evAcceptRetry = evtimer_new(base, http_accept_retry_cb, nullptr);
    assert(evSetup && evAcceptRetry);
    nConnections = 0;
    fAcceptResting = false;
    fAcceptFailedBefore = false;
    fListening = true;
    eventBase = base;
    eventHTTP = http;
    return true;
}

bool StartHTTPServer()
{
    LogPrint("http", "Starting HTTP server\n");
    const int rpcThreads = ClampedIntArg("-rpcthreads", DEFAULT_HTTP_THREADS);
    LogPrintf("HTTP: starting %d worker threads\n", rpcThreads);
    std::packaged_task<bool(event_base*)> task(ThreadHTTP);
    threadResult = task.get_future();
    threadHTTP = std::thread(std::move(task), eventBase);
    for (int i = 0; i < rpcThreads; i++) {
        vThreadHTTPWorkers.emplace_back(HTTPWorkQueueRun, workQueue);
    }
    return true;
}

void InterruptHTTPServer()
{
    LogPrint("http", "Interrupting HTTP server\n");
    if (eventHTTP) {
        std::lock_guard<std::mutex> lock(cs_listeners);
        for (evhttp_bound_socket* socket : boundSockets) evhttp_del_accept_socket(eventHTTP, socket);
        boundSockets.clear();
        evhttp_set_gencb(eventHTTP, http_reject_request_cb, nullptr);
    }
    if (workQueue) workQueue->Interrupt();
}

void StopHTTPServer()
{
    LogPrint("http", "Stopping HTTP server\n");
    if (workQueue) {
        LogPrint("http", "Waiting for HTTP worker threads to exit\n");
        for (std::thread& worker : vThreadHTTPWorkers) worker.join();
        vThreadHTTPWorkers.clear();
        delete workQueue;
        workQueue = nullptr;
    }
    if (eventBase) {
        LogPrint("http", "Waiting for HTTP event thread to exit\n");
        if (threadHTTP.joinable()) {
            if (threadResult.valid() &&
                threadResult.wait_for(std::chrono::milliseconds(2000)) == std::future_status::timeout) {
                LogPrintf("HTTP event loop did not exit within allotted time, sending loopbreak\n");
                event_base_loopbreak(eventBase);
            }
            threadHTTP.join();
        }
    }
    if (evInFlight) {
        event_free(evInFlight);
        evInFlight = nullptr;
    }
    if (eventHTTP) {
        // Closes the connections still open; their close callbacks forget them.
        evhttp_free(eventHTTP);
        eventHTTP = nullptr;
    }
    for (struct bufferevent* bev : vNewConnections) bufferevent_decref(bev);
    vNewConnections.clear();
    mapConnections.clear();
    if (evSetup) {
        event_free(evSetup);
        evSetup = nullptr;
    }
    if (evAcceptRetry) {
        event_free(evAcceptRetry);
        evAcceptRetry = nullptr;
    }
    if (eventBase) {
        event_base_free(eventBase);
        eventBase = nullptr;
    }
    LogPrint("http", "Stopped HTTP server\n");
}

struct event_base* EventBase()
{
    return eventBase;
}

void RegisterHTTPHandler(const std::string& prefix, bool exactMatch, const HTTPRequestHandler& handler)
{
    LogPrint("http", "Registering HTTP handler for %s (exactmatch %d)\n", prefix, exactMatch ? 1 : 0);
    pathHandlers.push_back(HTTPPathHandler{prefix, exactMatch, handler});
}

void UnregisterHTTPHandler(const std::string& prefix, bool exactMatch)
{
    for (auto i = pathHandlers.begin(); i != pathHandlers.end(); ++i) {
        if (i->prefix == prefix && i->exactMatch == exactMatch) {
            LogPrint("http", "Unregistering HTTP handler for %s (exactmatch %d)\n", prefix, exactMatch ? 1 : 0);
            pathHandlers.erase(i);
            return;
        }
    }
}

static void httpevent_callback_fn(evutil_socket_t, short, void* data)
{
    HTTPEvent* self = static_cast<HTTPEvent*>(data);
    self->handler();
    if (self->deleteWhenTriggered) delete self;
}

HTTPEvent::HTTPEvent(struct event_base* base, bool deleteWhenTriggeredIn, const std::function<void()>& handlerIn)
    : deleteWhenTriggered(deleteWhenTriggeredIn), handler(handlerIn)
{
    ev = event_new(base, -1, 0, httpevent_callback_fn, this);
    assert(ev);
}

HTTPEvent::~HTTPEvent()
{
    event_free(ev);
}

void HTTPEvent::trigger(struct timeval* tv)
{
    if (tv == nullptr) {
        event_active(ev, 0, 0);
    } else {
        evtimer_add(ev, tv);
    }
}

HTTPRequest::HTTPRequest(struct evhttp_request* reqIn) : req(reqIn), replySent(false)
{
}

HTTPRequest::~HTTPRequest()
{
    if (!replySent && nPieceStatus != 0) {
        WriteReplyEnd();
    } else if (!replySent) {
        LogPrintf("%s: Unhandled request\n", "~HTTPRequest");
        WriteReply(500, "Unhandled request");
    }
}

std::pair<bool, std::string> HTTPRequest::GetHeader(const std::string& hdr) const
{
    assert(req);
    const struct evkeyvalq* headers = evhttp_request_get_input_headers(req);
    assert(headers);
    const char* val = evhttp_find_header(headers, hdr.c_str());
    if (val) return std::make_pair(true, std::string(val));
    return std::make_pair(false, std::string());
}

std::string HTTPRequest::ReadBody()
{
    assert(req);
    struct evbuffer* buf = evhttp_request_get_input_buffer(req);
    if (!buf) return "";
    const size_t size = evbuffer_get_length(buf);
    if (size == 0) return "";
    const char* data = reinterpret_cast<const char*>(evbuffer_pullup(buf, size));
    if (!data) return "";
    std::string rv(data, size);
    evbuffer_drain(buf, size);
    return rv;
}

void HTTPRequest::WriteHeader(const std::string& hdr, const std::string& value)
{
    assert(req);
    struct evkeyvalq* headers = evhttp_request_get_output_headers(req);
    assert(headers);
    evhttp_add_header(headers, hdr.c_str(), value.c_str());
}

namespace {

/** The request's reply is leaving: the connection's deadline may run again. */
void ReplyLeaving(struct evhttp_request* req)
{
    if (HTTPConnection* conn = FindConnection(req)) {
        if (conn->nAwaitingReply > 0) --conn->nAwaitingReply;
        conn->stream.reset();
    }
}

/** Sends the reply (its body already in the output buffer) now, or after tv. */
void SendReplyFromEventThread(struct evhttp_request* req, int nStatus, struct timeval* tv)
{
    HTTPEvent* ev = new HTTPEvent(eventBase, true, [req, nStatus] {
        ReplyLeaving(req);
        evhttp_send_reply(req, nStatus, nullptr, nullptr);
        RequestAnswered();
    });
    ev->trigger(tv);
}

} // namespace

/** The link between a worker making a reply in pieces and the event thread
 *  sending them. */
struct HTTPReplyStream {
    std::mutex cs;
    std::condition_variable cond;
    //! Bytes handed to the event thread and not yet written to the socket.
    size_t nUnsent = 0;
    //! Bytes added to the connection's output since it last drained (event thread).
    size_t nAddedSinceDrain = 0;
    //! The client has gone, or stopped reading for the time-out.
    bool fGone = false;
};

namespace {

void MarkStreamGone(HTTPReplyStream& stream)
{
    std::lock_guard<std::mutex> lock(stream.cs);
    stream.fGone = true;
    stream.cond.notify_all();
}

/** The connection's output is written out: what was added is no longer unsent. */
void http_reply_drained_cb(struct evhttp_connection*, void* arg)
{
    HTTPReplyStream* stream = static_cast<HTTPReplyStream*>(arg);
    std::lock_guard<std::mutex> lock(stream->cs);
    stream->nUnsent -= stream->nAddedSinceDrain;
    stream->nAddedSinceDrain = 0;
    stream->cond.notify_all();
}

} // namespace

void HTTPRequest::WriteReply(int nStatus, const std::string& strReply)
{
    assert(!replySent && req);
    struct evbuffer* evb = evhttp_request_get_output_buffer(req);
    assert(evb);
    evbuffer_add(evb, strReply.data(), strReply.size());
    SendReplyFromEventThread(req, nStatus, nullptr);
    replySent = true;
    req = nullptr;
}

void HTTPRequest::WriteDelayedReply(int nStatus, int64_t nMillis)
{
    assert(!replySent && req);
    struct timeval tv;
    tv.tv_sec = nMillis / 1000;
    tv.tv_usec = (nMillis % 1000) * 1000;
    SendReplyFromEventThread(req, nStatus, &tv);
    replySent = true;
    req = nullptr;
}

bool HTTPRequest::WriteReplyPiece(int nStatus, const std::string& strPiece)
{
    assert(!replySent && req);
    if (nPieceStatus == 0) nPieceStatus = nStatus;
    strHeld += strPiece;
    if (!stream) {
        if (strHeld.size() <= HTTP_REPLY_HOLD_SIZE) return true;
        stream = std::make_shared<HTTPReplyStream>();
        std::shared_ptr<HTTPReplyStream> streamCopy = stream;
        struct evhttp_request* req_copy = req;
        const int nStatusCopy = nPieceStatus;
        HTTPEvent* ev = new HTTPEvent(eventBase, true, [req_copy, nStatusCopy, streamCopy] {
            HTTPConnection* conn = FindConnection(req_copy);
            if (!evhttp_request_get_connection(req_copy)) {
                MarkStreamGone(*streamCopy);
                return;
            }
            if (conn) conn->stream = streamCopy;
            evhttp_send_reply_start(req_copy, nStatusCopy, nullptr);
        });
        ev->trigger(nullptr);
    }
    static const size_t PIECE_SIZE = 64 * 1024;
    if (strHeld.size() < PIECE_SIZE) {
        std::lock_guard<std::mutex> lock(stream->cs);
        return !stream->fGone;
    }
    return SendHeld();
}

bool HTTPRequest::SendHeld()
{
    auto piece = std::make_shared<std::string>();
    piece->swap(strHeld);
    {
        std::unique_lock<std::mutex> lock(stream->cs);
        // A client that takes nothing for the time-out is taken as gone
        // (libevent's write time-out closes a tracked connection sooner).
        if (!stream->cond.wait_for(lock, std::chrono::seconds(nServerTimeout),
                                   [this] { return stream->fGone || stream->nUnsent < HTTP_REPLY_WINDOW; })) {
            stream->fGone = true;
        }
        if (stream->fGone) return false;
        stream->nUnsent += piece->size();
    }
    std::shared_ptr<HTTPReplyStream> streamCopy = stream;
    struct evhttp_request* req_copy = req;
    HTTPEvent* ev = new HTTPEvent(eventBase, true, [req_copy, streamCopy, piece] {
        {
            std::lock_guard<std::mutex> lock(streamCopy->cs);
            if (streamCopy->fGone || !evhttp_request_get_connection(req_copy)) {
                streamCopy->nUnsent -= piece->size();
                streamCopy->fGone = true;
                streamCopy->cond.notify_all();
                return;
            }
            streamCopy->nAddedSinceDrain += piece->size();
        }
        struct evbuffer* evb = evbuffer_new();
        assert(evb);
        evbuffer_add(evb, piece->data(), piece->size());
        evhttp_send_reply_chunk_with_cb(req_copy, evb, http_reply_drained_cb, streamCopy.get());
        evbuffer_free(evb);
    });
    ev->trigger(nullptr);
    return true;
}

void HTTPRequest::WriteReplyEnd()
{
    assert(!replySent && req && nPieceStatus != 0);
    if (!stream) {
        WriteReply(nPieceStatus, strHeld);
        strHeld.clear();
        return;
    }
    if (!strHeld.empty()) SendHeld();
    std::shared_ptr<HTTPReplyStream> streamCopy = stream;
    struct evhttp_request* req_copy = req;
    HTTPEvent* ev = new HTTPEvent(eventBase, true, [req_copy, streamCopy] {
        ReplyLeaving(req_copy);
        bool fGone;
        {
            std::lock_guard<std::mutex> lock(streamCopy->cs);
            fGone = streamCopy->fGone;
        }
        struct evhttp_connection* evcon = evhttp_request_get_connection(req_copy);
        if (fGone && evcon) {
            // Cut short while the client is still there: closing is the only
            // way to tell it the reply is incomplete. Frees the request too.
            evhttp_connection_free(evcon);
        } else {
            evhttp_send_reply_end(req_copy);
        }
        RequestAnswered();
    });
    ev->trigger(nullptr);
    replySent = true;
    req = nullptr;
}

CService HTTPRequest::GetPeer() const
{
    assert(req);
    evhttp_connection* con = evhttp_request_get_connection(req);
    CService peer;
    if (con) {
        const char* address = "";
        uint16_t port = 0;
        evhttp_connection_get_peer(con, const_cast<char**>(&address), &port);
        peer = LookupNumeric(address, port);
    }
    return peer;
}

std::string HTTPRequest::GetURI() const
{
    assert(req);
    return evhttp_request_get_uri(req);
}

HTTPRequest::RequestMethod HTTPRequest::GetRequestMethod() const
{
    assert(req);
    switch (evhttp_request_get_command(req)) {
    case EVHTTP_REQ_GET:
        return GET;
    case EVHTTP_REQ_POST:
        return POST;
    case EVHTTP_REQ_HEAD:
        return HEAD;
    case EVHTTP_REQ_PUT:
        return PUT;
    default:
        return UNKNOWN;
    }
}
