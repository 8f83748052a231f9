#include "rpc/httpserver.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/util.h"
#include "net/libevent_setup.h"
#include "net/netbase.h"
#include "types/chainparamsbase.h"
#include "validation/ui_interface.h"

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/util.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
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
    int numThreads = 0;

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
        {
            std::unique_lock<std::mutex> lock(cs);
            ++numThreads;
        }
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
        std::unique_lock<std::mutex> lock(cs);
        --numThreads;
        cond.notify_all();
    }

    void Interrupt()
    {
        std::unique_lock<std::mutex> lock(cs);
        running = false;
        cond.notify_all();
    }

    void WaitExit()
    {
        std::unique_lock<std::mutex> lock(cs);
        cond.wait(lock, [this] { return numThreads == 0; });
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
std::thread threadHTTP;
std::future<bool> threadResult;
/** Requests received and not yet answered, and a far-off timer pending while
 *  there are any, so the event loop cannot end by itself while a worker still
 *  owes a reply. Both are touched only on the event thread. */
int nRequestsInFlight = 0;
struct event* evInFlight = nullptr;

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

    evhttp_set_timeout(http, static_cast<int>(GetArg("-rpcservertimeout", static_cast<int64_t>(DEFAULT_HTTP_SERVER_TIMEOUT))));
    evhttp_set_max_headers_size(http, MAX_HTTP_HEADERS_SIZE);
    evhttp_set_max_body_size(http, MAX_HTTP_BODY_SIZE);
    evhttp_set_gencb(http, http_request_cb, nullptr);

    if (!HTTPBindAddresses(http)) {
        LogPrintf("Unable to bind any endpoint for RPC server\n");
        evhttp_free(http);
        event_base_free(base);
        return false;
    }

    LogPrint("http", "Initialized HTTP server\n");
    const int workQueueDepth = ClampedIntArg("-rpcworkqueue", DEFAULT_HTTP_WORKQUEUE);
    LogPrintf("HTTP: creating work queue of depth %d\n", workQueueDepth);

    workQueue = new WorkQueue(workQueueDepth);
    evInFlight = evtimer_new(base, [](evutil_socket_t, short, void*) {}, nullptr);
    assert(evInFlight);
    nRequestsInFlight = 0;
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
        std::thread(HTTPWorkQueueRun, workQueue).detach();
    }
    return true;
}

void InterruptHTTPServer()
{
    LogPrint("http", "Interrupting HTTP server\n");
    if (eventHTTP) {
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
        workQueue->WaitExit();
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
        evhttp_free(eventHTTP);
        eventHTTP = nullptr;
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
    if (!replySent) {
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

void HTTPRequest::WriteReply(int nStatus, const std::string& strReply)
{
    assert(!replySent && req);
    struct evbuffer* evb = evhttp_request_get_output_buffer(req);
    assert(evb);
    evbuffer_add(evb, strReply.data(), strReply.size());
    struct evhttp_request* req_copy = req;
    HTTPEvent* ev = new HTTPEvent(eventBase, true, [req_copy, nStatus] {
        evhttp_send_reply(req_copy, nStatus, nullptr, nullptr);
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
