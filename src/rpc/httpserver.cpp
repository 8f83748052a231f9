#include "rpc/httpserver.h"

#include "rpc/httphead.h"
#include "rpc/httplinger.h"
#include "rpc/httpslots.h"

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

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

/** The bounded first-in first-out queue the workers take items from.
 *  Requests without credentials wait in at most half its places (at least
 *  one), the rest kept for calls whose credentials their head showed valid:
 *  clients that need none cannot keep those calls out however fast they
 *  send. Waking a worker is a system call, costly on the event thread that
 *  reads every request: that thread wakes one idle worker at a time, and a
 *  woken worker that leaves items behind wakes the next before running its
 *  own, so every item still gets an idle worker of its own. */
class WorkQueue
{
private:
    std::mutex cs;
    std::condition_variable cond;
    //! The items, each with whether its request showed valid credentials.
    std::deque<std::pair<std::unique_ptr<HTTPClosure>, bool>> queue;
    bool running = true;
    size_t maxDepth;
    //! Of the items queued, those without credentials, and their bound.
    size_t nWithoutCredentials = 0;
    size_t nMaxWithoutCredentials;
    //! Workers waiting for an item.
    int nIdle = 0;
    //! A worker has been woken and has not yet looked at the queue.
    bool fWaking = false;

    /** Whether an idle worker is to be woken for the items queued: none is
     *  on its way already. Marks it as on its way. Called with cs held. */
    bool WakeNeeded()
    {
        if (queue.empty() || nIdle == 0 || fWaking) return false;
        fWaking = true;
        return true;
    }

public:
    explicit WorkQueue(size_t maxDepthIn)
        : maxDepth(maxDepthIn), nMaxWithoutCredentials(std::max<size_t>(1, maxDepthIn / 2))
    {
    }

    /** Takes the item when fewer than maxDepth wait, and for a request
     *  without credentials fewer than its share; false (item untouched)
     *  otherwise. */
    bool Enqueue(std::unique_ptr<HTTPClosure>& item, bool fCredentials)
    {
        bool fWake;
        {
            std::unique_lock<std::mutex> lock(cs);
            if (queue.size() >= maxDepth) return false;
            if (!fCredentials && nWithoutCredentials >= nMaxWithoutCredentials) return false;
            if (!fCredentials) ++nWithoutCredentials;
            queue.emplace_back(std::move(item), fCredentials);
            fWake = WakeNeeded();
        }
        // Woken after the lock is released, the worker does not block on it at once.
        if (fWake) cond.notify_one();
        return true;
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(cs);
        while (running) {
            if (queue.empty()) {
                ++nIdle;
                cond.wait(lock);
                --nIdle;
                // Whichever worker wakes first looks at the queue for the one woken.
                fWaking = false;
                continue;
            }
            std::unique_ptr<HTTPClosure> i = std::move(queue.front().first);
            if (!queue.front().second) --nWithoutCredentials;
            queue.pop_front();
            const bool fWake = WakeNeeded();
            lock.unlock();
            if (fWake) cond.notify_one();
            (*i)();
            i.reset();
            lock.lock();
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
    HTTPHeadCheck headCheck;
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
/** Replies made whole by the workers (request and status), sent in order by
 *  the event thread; one event, active while any wait, stands for them all. */
std::mutex cs_repliesDue;
std::vector<std::pair<struct evhttp_request*, int>> vRepliesDue;
struct event* evRepliesDue = nullptr;
void http_replies_due_cb(evutil_socket_t, short, void*);
/** Every reply leaving in pieces, so that the interrupt can wake the
 *  workers waiting for room in them. */
std::mutex cs_replyStreams;
std::set<HTTPReplyStream*> setReplyStreams;
void WakeReplyStreamWaiters();

int nServerTimeout = DEFAULT_HTTP_SERVER_TIMEOUT;
struct event* evSetup = nullptr;
/** Rejections for a full work queue logged one by one, and the timer that
 *  logs how many were not at the end of their window. */
CLogLimit workQueueFullLog(HTTP_LOG_LINES_PER_WINDOW, HTTP_LOG_WINDOW, true);
struct event* evWorkQueueFullNote = nullptr;
/** Set by InterruptHTTPServer: every further request is answered 503, and
 *  the handlers, about to be unregistered, are no longer looked at. */
std::atomic<bool> fInterrupted{false};

/** Hands a refused connection back to libevent as if its client's time had
 *  run out: libevent closes it, keeping a request a worker still holds
 *  alive for its reply. Frees conn. */
void CloseRefusedNow(HTTPConnection* conn)
{
    bufferevent_event_cb eventcb = conn->libeventEventCb;
    void* arg = conn->libeventEventArg;
    struct bufferevent* bev = conn->bev;
    bufferevent_setcb(bev, nullptr, nullptr, eventcb, arg);
    eventcb(bev, BEV_EVENT_READING | BEV_EVENT_TIMEOUT, arg);
}

/** A refused connection's deadline: what its client sent last is dropped,
 *  so that the close does not discard the answer, and it closes. */
void CloseRefused(HTTPConnection* conn)
{
    DropUnread(bufferevent_getfd(conn->bev));
    CloseRefusedNow(conn);
}

/** A refused connection: what the client still sends is dropped. */
void http_refused_read_cb(struct bufferevent* bev, void*)
{
    struct evbuffer* input = bufferevent_get_input(bev);
    evbuffer_drain(input, evbuffer_get_length(input));
}

/** The refusal is written out: the client sees its end. A client that
 *  sends nothing more is closed on the next loop pass; one still sending
 *  (the body of its refused request, say) is read and dropped until its own
 *  end, so that it gets to read the answer, within the deadline, and gives
 *  way to a new connection when the slots are full. */
void http_refused_write_cb(struct bufferevent* bev, void* arg)
{
    if (evbuffer_get_length(bufferevent_get_output(bev)) != 0) return;
    HTTPConnection* conn = static_cast<HTTPConnection*>(arg);
    const evutil_socket_t fd = bufferevent_getfd(bev);
    ::shutdown(fd, SHUT_WR);
    char c;
    if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        if (conn->fAllowed) ArmHTTPDeadlineIn(conn, nServerTimeout);
        return;
    }
    ArmHTTPDeadlineIn(conn, 0);
}

void http_refused_event_cb(struct bufferevent*, short, void* arg)
{
    CloseRefusedNow(static_cast<HTTPConnection*>(arg));
}

void SendRefusal(HTTPConnection* conn)
{
    bufferevent_write(conn->bev, conn->strRefusal.data(), conn->strRefusal.size());
    bufferevent_enable(conn->bev, EV_WRITE);
}

void TakeOverRefused(HTTPConnection* conn);

/** The refusal is due, or (while it waits) the replies before it have left. */
void http_refusal_cb(evutil_socket_t, short, void* arg)
{
    HTTPConnection* conn = static_cast<HTTPConnection*>(arg);
    if (conn->fRefused) {
        SendRefusal(conn);
    } else {
        TakeOverRefused(conn);
    }
}

void ArmRefusal(HTTPConnection* conn, std::chrono::microseconds wait)
{
    if (!conn->evRefusal) {
        conn->evRefusal = evtimer_new(eventBase, http_refusal_cb, conn);
        assert(conn->evRefusal);
    }
    struct timeval tv = {static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
    evtimer_add(conn->evRefusal, &tv);
}

/** Drops the connection's input from the stream position nFrom on, keeping
 *  what comes before it for libevent. */
void DropInputFrom(HTTPConnection* conn, uint64_t nFrom)
{
    struct evbuffer* input = bufferevent_get_input(conn->bev);
    const size_t nLength = evbuffer_get_length(input);
    const uint64_t nFront = conn->nInputAdded - nLength;
    const size_t nKeep = nFrom > nFront ? static_cast<size_t>(nFrom - nFront) : 0;
    if (nKeep >= nLength) return;
    // The follower does not see the kept bytes put back.
    evbuffer_cb_clear_flags(input, conn->pInputFollower, EVBUFFER_CB_ENABLED);
    struct evbuffer* kept = evbuffer_new();
    assert(kept);
    evbuffer_remove_buffer(input, kept, nKeep);
    evbuffer_drain(input, evbuffer_get_length(input));
    evbuffer_prepend_buffer(input, kept);
    evbuffer_free(kept);
    evbuffer_cb_set_flags(input, conn->pInputFollower, EVBUFFER_CB_ENABLED);
    conn->nInputAdded = nFront + nKeep;
}

/** The replies before a refused head have left: it is answered as
 *  TakeOverRefused says. */
void RefusalMayGo(HTTPConnection* conn)
{
    if (conn->fRefusalWaits && conn->nHeadsPassed == 0 && conn->nAwaitingReply == 0) {
        // On the next loop pass, behind the reply libevent has just taken.
        ArmRefusal(conn, std::chrono::microseconds(0));
    }
}

/** The reason phrase of the statuses the server answers heads with. */
std::string StatusReason(int nStatus)
{
    switch (nStatus) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

/** Takes a connection over from libevent to answer a refused head itself:
 *  libevent never parses another byte of it, what the client still sends is
 *  dropped unread, the answer leaves when due, and the connection closes
 *  once the answer is out and the client sends no more, or at the deadline. */
void TakeOverRefused(HTTPConnection* conn)
{
    conn->fRefusalWaits = false;
    conn->fRefused = true;
    conn->framing = HTTPConnection::LOST;
    bufferevent_getcb(conn->bev, nullptr, nullptr, &conn->libeventEventCb, &conn->libeventEventArg);
    bufferevent_setcb(conn->bev, http_refused_read_cb, http_refused_write_cb, http_refused_event_cb, conn);
    struct evbuffer* input = bufferevent_get_input(conn->bev);
    evbuffer_drain(input, evbuffer_get_length(input));
    bufferevent_enable(conn->bev, EV_READ);
    const auto wait =
        std::chrono::duration_cast<std::chrono::microseconds>(conn->tRefusalDue - std::chrono::steady_clock::now());
    if (wait.count() > 0) {
        ArmRefusal(conn, wait);
    } else {
        SendRefusal(conn);
    }
    // An outsider keeps the second it was given at its start.
    if (conn->fAllowed) ArmHTTPDeadline(conn);
}

/** A head is refused: its answer is made now. Requests before it on the
 *  same connection still to be answered are read and answered first (their
 *  replies leave in order, the refusal behind them); until then libevent
 *  reads none of the input from the refused head on. */
void RefuseAtHead(HTTPConnection* conn, const std::string& strVersion, const HTTPHeadRefusal& refusal, bool fHeadOnly)
{
    std::string strReply = strprintf("%s %d %s\r\n", strVersion, refusal.nStatus, StatusReason(refusal.nStatus));
    for (const auto& header : refusal.vHeaders) strReply += header.first + ": " + header.second + "\r\n";
    strReply += strprintf("Content-Length: %u\r\nConnection: close\r\n\r\n", refusal.strBody.size());
    // The answer to a HEAD request has no body.
    if (!fHeadOnly) strReply += refusal.strBody;
    conn->strRefusal = strReply;
    conn->tRefusalDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(refusal.nDelayMillis);
    if (conn->nAwaitingReply > 0 || conn->nHeadsPassed > 0) {
        conn->fRefusalWaits = true;
        DropInputFrom(conn, conn->nHeadStart);
        return;
    }
    TakeOverRefused(conn);
}

/** The first handler whose prefix matches the URI, or pathHandlers.end(). */
std::vector<HTTPPathHandler>::const_iterator FindPathHandler(const std::string& strURI)
{
    return std::find_if(pathHandlers.begin(), pathHandlers.end(), [&strURI](const HTTPPathHandler& h) {
        return h.exactMatch ? strURI == h.prefix : strURI.compare(0, h.prefix.size(), h.prefix) == 0;
    });
}

HTTPRequest::RequestMethod MethodFromText(const std::string& strMethod)
{
    if (strMethod == "GET") return HTTPRequest::GET;
    if (strMethod == "POST") return HTTPRequest::POST;
    if (strMethod == "HEAD") return HTTPRequest::HEAD;
    if (strMethod == "PUT") return HTTPRequest::PUT;
    return HTTPRequest::UNKNOWN;
}

/** A head is complete, or cannot be read: every request is answered here
 *  that the server would refuse (an outside client, a head or length it
 *  cannot read, a method it does not serve, a URI without a handler, a
 *  refusal of the handler's head check), so that no body is read for it.
 *  Otherwise the request goes on to libevent, and where its body ends is
 *  noted. */
void HeadComplete(HTTPConnection* conn, CHTTPHeadReader::Result result)
{
    CHTTPHeadReader& reader = conn->reader;
    const bool fRead = result == CHTTPHeadReader::DONE;
    const std::string strVersion = fRead ? reader.strVersion : "HTTP/1.1";
    HTTPHeadRefusal refusal;
    HTTPRequestHead head;
    if (!conn->fAllowed) {
        refusal.nStatus = 403;
    } else if (!fRead) {
        refusal.nStatus = 400;
    } else if (fInterrupted) {
        refusal.nStatus = 503;
    } else {
        head.method = MethodFromText(reader.strMethod);
        head.strURI = reader.strURI;
        head.vHeaders.swap(reader.vHeaders);
        head.peer = conn->peer;
        const auto handler = FindPathHandler(head.strURI);
        if (head.method == HTTPRequest::UNKNOWN) {
            refusal.nStatus = 405;
        } else if (handler == pathHandlers.end()) {
            refusal.nStatus = 404;
        } else if (handler->headCheck && !handler->headCheck(head, refusal)) {
            assert(refusal.nStatus != 0);
        }
    }
    if (refusal.nStatus != 0) {
        RefuseAtHead(conn, strVersion, refusal, fRead && head.method == HTTPRequest::HEAD);
        return;
    }
    ++conn->nHeadsPassed;
    conn->vPassedHeads.emplace_back();
    HTTPConnection::PassedHead& passed = conn->vPassedHeads.back();
    if (head.fCredentialsChecked) {
        passed.fChecked = true;
        passed.strAuthorization = head.GetHeader("authorization").second;
        passed.strUser.swap(head.strUser);
    }
    if (reader.body == CHTTPHeadReader::LENGTH) passed.nBody = reader.nContentLength;
    switch (reader.body) {
    case CHTTPHeadReader::NO_BODY:
        conn->framing = HTTPConnection::HEAD;
        break;
    case CHTTPHeadReader::LENGTH:
        conn->framing = HTTPConnection::BODY;
        conn->nBodyLeft = reader.nContentLength;
        break;
    case CHTTPHeadReader::UNTRACKED:
        conn->framing = HTTPConnection::LOST;
        break;
    }
    // Told once the framing says whether the request is whole; the room for
    // the body depends on the credentials it is told of.
    HTTPHeadPassed(conn, head.fCredentialsChecked);
    if (conn->framing == HTTPConnection::BODY) MakeRoomForHTTPBody(conn, reader.nContentLength);
}

/** Whether the server still reads the heads in the connection's input. */
bool Following(const HTTPConnection* conn)
{
    return conn->framing != HTTPConnection::LOST && !conn->fRefused && !conn->fRefusalWaits;
}

/** Follows nSize bytes of a connection's input, before libevent reads them:
 *  bodies are skipped, and each head is read and checked as it completes. */
void FollowBytes(HTTPConnection* conn, const char* pData, size_t nSize)
{
    while (nSize > 0 && Following(conn)) {
        if (conn->framing == HTTPConnection::BODY) {
            const size_t nSkip = static_cast<size_t>(std::min<uint64_t>(nSize, conn->nBodyLeft));
            pData += nSkip;
            nSize -= nSkip;
            conn->nInputFollowed += nSkip;
            conn->nBodyLeft -= nSkip;
            if (conn->nBodyLeft == 0) conn->framing = HTTPConnection::HEAD;
            continue;
        }
        if (conn->reader.HeadSize() == 0) conn->nHeadStart = conn->nInputFollowed;
        size_t nUsed = 0;
        const CHTTPHeadReader::Result result = conn->reader.Read(pData, nSize, nUsed);
        pData += nUsed;
        nSize -= nUsed;
        conn->nInputFollowed += nUsed;
        if (result == CHTTPHeadReader::MORE) continue;
        HeadComplete(conn, result);
        conn->reader.Reset();
    }
}

/** The bytes [nOffset, nOffset + nAdded) have just been added to the
 *  connection's input: followed where they lie, without a copy. */
void FollowInput(HTTPConnection* conn, struct evbuffer* buf, size_t nOffset, size_t nAdded)
{
    struct evbuffer_ptr pos;
    if (evbuffer_ptr_set(buf, &pos, nOffset, EVBUFFER_PTR_SET) != 0) {
        conn->framing = HTTPConnection::LOST;
        return;
    }
    while (nAdded > 0 && Following(conn)) {
        struct evbuffer_iovec vExtents[8];
        const int nExtents = evbuffer_peek(buf, static_cast<ev_ssize_t>(nAdded), &pos, vExtents, 8);
        if (nExtents <= 0) {
            conn->framing = HTTPConnection::LOST;
            return;
        }
        for (int i = 0; i < std::min(nExtents, 8) && nAdded > 0; i++) {
            const size_t nLen = std::min(vExtents[i].iov_len, nAdded);
            FollowBytes(conn, static_cast<const char*>(vExtents[i].iov_base), nLen);
            if (!Following(conn)) return;
            nAdded -= nLen;
            if (nAdded > 0 && evbuffer_ptr_set(buf, &pos, nLen, EVBUFFER_PTR_ADD) != 0) {
                conn->framing = HTTPConnection::LOST;
                return;
            }
        }
    }
}

void http_input_cb(struct evbuffer* buf, const struct evbuffer_cb_info* info, void* arg)
{
    HTTPConnection* conn = static_cast<HTTPConnection*>(arg);
    if (info->n_added == 0 || conn->fRefused) return;
    conn->nInputAdded += info->n_added;
    if (conn->fRefusalWaits) {
        // What comes after a refused head is not read.
        DropInputFrom(conn, conn->nHeadStart);
        return;
    }
    HTTPRequestStarted(conn);
    if (conn->framing == HTTPConnection::LOST) return;
    if (!AttachHTTPConnection(conn) || info->n_deleted != 0 ||
        evbuffer_get_length(buf) != info->orig_size + info->n_added) {
        conn->framing = HTTPConnection::LOST;
    } else {
        FollowInput(conn, buf, info->orig_size, info->n_added);
    }
    // What the server no longer follows libevent reads within its own bounds
    // (for a client that has shown valid credentials; within the usual one
    // for any other).
    if (conn->framing == HTTPConnection::LOST && !conn->fRefused) MakeRoomForHTTPBody(conn, MAX_HTTP_BODY_SIZE);
}

/** Starts following a connection libevent is accepting, before it reads a
 *  byte; evSetup attaches it once libevent has wired it up, later in the
 *  same loop pass, unless something else needed it first. */
struct bufferevent* http_new_connection_cb(struct event_base* base, void*)
{
    struct bufferevent* bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (!bev) return nullptr;
    HTTPConnection* conn = AcceptHTTPConnection(bev);
    conn->pInputFollower = evbuffer_add_cb(bufferevent_get_input(bev), http_input_cb, conn);
    event_active(evSetup, 0, 0);
    return bev;
}

void http_setup_connections_cb(evutil_socket_t, short, void*)
{
    AttachNewHTTPConnections();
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

/** libevent's time-outs of the request's connection. While its reply is
 *  going out, whole or in pieces, the client has nothing to send and takes
 *  the reply at its own pace, and a reply in pieces comes as slowly as the
 *  worker makes it: only the write time-out applies (a client that takes
 *  nothing for the time-out has gone). Once the reply is written out,
 *  reading has the time-out again, for the next request or the close of the
 *  idle connection. */
void SetReplyTimeouts(struct evhttp_request* req, bool fLeaving)
{
    struct evhttp_connection* evcon = evhttp_request_get_connection(req);
    if (!evcon) return;
    const struct timeval tv = {nServerTimeout, 0};
    // A read time-out of a year stands for none: libevent keeps the last
    // time-out of a persistent event that was not pending on it when the
    // time-outs changed, and brings it back on the event's next run once it
    // is added again without one (as when the client pipelines a request
    // behind the reply while reading was off).
    static const struct timeval tvNever = {365 * 24 * 3600, 0};
    bufferevent_set_timeouts(evhttp_connection_get_bufferevent(evcon), fLeaving ? &tvNever : &tv, &tv);
}

/** A reply has been written out whole: reading has its time-out again. A
 *  connection picked to give way closes now, before libevent reads another
 *  request of it, with a lingering close: what its client sends meanwhile
 *  is dropped, so that the close ends the connection after the reply rather
 *  than discarding the rest of the reply for unread input. */
void http_reply_written_cb(struct evhttp_request* req, void*)
{
    SetReplyTimeouts(req, false);
    HTTPConnection* conn = FindHTTPConnection(req);
    if (!HTTPReplyWritten(conn)) return;
    struct evkeyvalq* headers = evhttp_request_get_output_headers(req);
    while (evhttp_remove_header(headers, "Connection") == 0) {
    }
    // libevent closes a connection whose reply says so once it is out.
    evhttp_add_header(headers, "Connection", "close");
    LingerHTTPSocket(bufferevent_getfd(conn->bev), HTTP_REPLY_GRACE);
}

void http_request_cb(struct evhttp_request* req, void*)
{
    std::unique_ptr<HTTPRequest> hreq(new HTTPRequest(req));
    RequestReceived();
    evhttp_request_set_on_complete_cb(req, http_reply_written_cb, nullptr);
    HTTPConnection* conn = FindHTTPConnection(req);
    if (conn) {
        HTTPRequestHandedOver(conn);
        if (conn->nHeadsPassed > 0) {
            --conn->nHeadsPassed;
            // The credentials a head check found valid are taken for this
            // request's only where libevent read the very same ones.
            HTTPConnection::PassedHead& checked = conn->vPassedHeads.front();
            if (checked.fChecked) {
                const char* pAuthorization =
                    evhttp_find_header(evhttp_request_get_input_headers(req), "Authorization");
                if (pAuthorization && checked.strAuthorization == pAuthorization) {
                    hreq->SetCredentialsChecked(checked.strUser);
                }
            }
            conn->vPassedHeads.pop_front();
        }
        FitHTTPReadBound(conn);
        // Where the next request starts is not known: this one is the last.
        if (conn->framing == HTTPConnection::LOST) hreq->WriteHeader("Connection", "close");
    }

    if (LogAcceptCategory("http")) {
        LogPrint("http", "Received a %s request for %s from %s\n", RequestMethodString(hreq->GetRequestMethod()),
                 hreq->GetURI(), hreq->GetPeer().ToString());
    }

    if (!(conn ? conn->fAllowed : ClientAllowed(hreq->GetPeer()))) {
        hreq->WriteReply(403);
        return;
    }
    if (hreq->GetRequestMethod() == HTTPRequest::UNKNOWN) {
        hreq->WriteReply(405);
        return;
    }

    const std::string strURI = hreq->GetURI();
    const auto i = FindPathHandler(strURI);
    if (i == pathHandlers.end()) {
        hreq->WriteReply(404);
        return;
    }

    const std::string path = strURI.substr(i->prefix.size());
    std::string strUser;
    const bool fCredentials = hreq->CredentialsChecked(strUser);
    std::unique_ptr<HTTPClosure> item(new HTTPWorkItem(std::move(hreq), path, i->handler));
    assert(workQueue);
    if (!workQueue->Enqueue(item, fCredentials)) {
        bool fFirstSkipped = false;
        if (workQueueFullLog.Allow(fFirstSkipped)) {
            LogPrintf("WARNING: request rejected because http work queue depth exceeded, it can be increased with the "
                      "-rpcworkqueue= setting\n");
        } else if (fFirstSkipped) {
            const auto nLeft = std::chrono::duration_cast<std::chrono::microseconds>(
                workQueueFullLog.WindowEnd() - std::chrono::steady_clock::now());
            struct timeval tv = {static_cast<time_t>(std::max<int64_t>(0, nLeft.count()) / 1000000),
                                 static_cast<suseconds_t>(std::max<int64_t>(0, nLeft.count()) % 1000000)};
            evtimer_add(evWorkQueueFullNote, &tv);
        }
        static_cast<HTTPWorkItem*>(item.get())->req->WriteReply(500, "Work queue depth exceeded");
    }
}

void http_work_queue_full_note_cb(evutil_socket_t, short, void*)
{
    LogPrintf("WARNING: %d more requests rejected because http work queue depth exceeded in the last %d s were not "
              "logged\n", workQueueFullLog.TakeSkipped(), static_cast<int>(HTTP_LOG_WINDOW.count()));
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

int HTTPOutsiderLimit(int nMaxConnectionsIn)
{
    return std::max(1, nMaxConnectionsIn / 8);
}

bool CLogLimit::Allow(bool& fFirstSkipped, std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> lock(cs);
    if (nLines == 0 || now - windowStart >= window) {
        windowStart = now;
        nLines = 0;
    }
    fFirstSkipped = nLines == nLinesPerWindow;
    if (nLines < nLinesPerWindow) {
        ++nLines;
        return true;
    }
    if (fFirstSkipped) ++nLines;
    if (fCountSkipped) ++nSkipped;
    return false;
}

int CLogLimit::TakeSkipped()
{
    std::lock_guard<std::mutex> lock(cs);
    const int n = nSkipped;
    nSkipped = 0;
    return n;
}

std::chrono::steady_clock::time_point CLogLimit::WindowEnd()
{
    std::lock_guard<std::mutex> lock(cs);
    return windowStart + window;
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

    const int nMaxConnections = HTTPConnectionLimit(RaiseFileDescriptorLimit(0));
    const int nMaxOutsiders = HTTPOutsiderLimit(nMaxConnections);
    LogPrint("http", "HTTP: at most %d connections at once, and %d more from outside the allowed subnets\n",
             nMaxConnections, nMaxOutsiders);
    InitHTTPSlots(base, nMaxConnections, nMaxOutsiders, nServerTimeout, boundSockets, CloseRefused);
    // A lingering socket holds a descriptor beside the slots: at most as many.
    InitHTTPLinger(base, nMaxConnections);

    workQueue = new WorkQueue(workQueueDepth);
    evInFlight = evtimer_new(base, [](evutil_socket_t, short, void*) {}, nullptr);
    assert(evInFlight);
    nRequestsInFlight = 0;
    evSetup = event_new(base, -1, 0, http_setup_connections_cb, nullptr);
    evWorkQueueFullNote = evtimer_new(base, http_work_queue_full_note_cb, nullptr);
    evRepliesDue = event_new(base, -1, 0, http_replies_due_cb, nullptr);
    assert(evSetup && evWorkQueueFullNote && evRepliesDue);
    fInterrupted = false;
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
    fInterrupted = true;
    if (eventHTTP) {
        ForgetHTTPListeners();
        for (evhttp_bound_socket* socket : boundSockets) evhttp_del_accept_socket(eventHTTP, socket);
        boundSockets.clear();
        evhttp_set_gencb(eventHTTP, http_reject_request_cb, nullptr);
    }
    WakeReplyStreamWaiters();
    if (workQueue) workQueue->Interrupt();
}

/** Frees the event, if any, and forgets it. */
static void FreeEvent(struct event*& ev)
{
    if (ev) event_free(ev);
    ev = nullptr;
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
    FreeEvent(evInFlight);
    if (eventHTTP) {
        // Closes the connections still open; their close callbacks forget them.
        evhttp_free(eventHTTP);
        eventHTTP = nullptr;
    }
    StopHTTPSlots();
    StopHTTPLinger();
    FreeEvent(evSetup);
    FreeEvent(evWorkQueueFullNote);
    FreeEvent(evRepliesDue);
    {
        std::lock_guard<std::mutex> lock(cs_repliesDue);
        vRepliesDue.clear();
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

void RegisterHTTPHandler(const std::string& prefix, bool exactMatch, const HTTPRequestHandler& handler,
                         const HTTPHeadCheck& headCheck)
{
    LogPrint("http", "Registering HTTP handler for %s (exactmatch %d)\n", prefix, exactMatch ? 1 : 0);
    pathHandlers.push_back(HTTPPathHandler{prefix, exactMatch, handler, headCheck});
}

std::pair<bool, std::string> HTTPRequestHead::GetHeader(const std::string& hdr) const
{
    for (const auto& header : vHeaders) {
        if (HTTPNameEqual(header.first, hdr.c_str())) return std::make_pair(true, header.second);
    }
    return std::make_pair(false, std::string());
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

bool HTTPRequest::CredentialsChecked(std::string& strUserOut) const
{
    if (fCredentialsChecked) strUserOut = strCheckedUser;
    return fCredentialsChecked;
}

void HTTPRequest::SetCredentialsChecked(const std::string& strUser)
{
    fCredentialsChecked = true;
    strCheckedUser = strUser;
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

size_t HTTPRequest::GetBodySize() const
{
    assert(req);
    struct evbuffer* buf = evhttp_request_get_input_buffer(req);
    return buf ? evbuffer_get_length(buf) : 0;
}

std::string HTTPRequest::ReadBody()
{
    assert(req);
    struct evbuffer* buf = evhttp_request_get_input_buffer(req);
    if (!buf) return "";
    const size_t size = evbuffer_get_length(buf);
    if (size == 0) return "";
    // Copied piece by piece: made contiguous first, the body would be held
    // twice over.
    std::string rv(size, '\0');
    if (evbuffer_remove(buf, &rv[0], size) != static_cast<int>(size)) return "";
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

/** The request's reply is leaving: it no longer awaits its reply, and a
 *  refusal waiting behind it may go. */
void ReplyLeaving(struct evhttp_request* req)
{
    HTTPConnection* conn = FindHTTPConnection(req);
    if (!conn) return;
    HTTPReplyLeaving(conn);
    RefusalMayGo(conn);
}

void SendReplyNow(struct evhttp_request* req, int nStatus)
{
    ReplyLeaving(req);
    SetReplyTimeouts(req, true);
    evhttp_send_reply(req, nStatus, nullptr, nullptr);
    RequestAnswered();
}

void http_replies_due_cb(evutil_socket_t, short, void*)
{
    std::vector<std::pair<struct evhttp_request*, int>> vSending;
    {
        std::lock_guard<std::mutex> lock(cs_repliesDue);
        vSending.swap(vRepliesDue);
    }
    for (const auto& due : vSending) SendReplyNow(due.first, due.second);
}

/** Sends the reply (its body already in the output buffer) now, or after tv.
 *  Replies due now wait in vRepliesDue: whoever finds it empty activates the
 *  event that sends them, so no reply costs an event of its own. */
void SendReplyFromEventThread(struct evhttp_request* req, int nStatus, struct timeval* tv)
{
    if (tv) {
        HTTPEvent* ev = new HTTPEvent(eventBase, true, [req, nStatus] { SendReplyNow(req, nStatus); });
        ev->trigger(tv);
        return;
    }
    bool fFirst;
    {
        std::lock_guard<std::mutex> lock(cs_repliesDue);
        fFirst = vRepliesDue.empty();
        vRepliesDue.emplace_back(req, nStatus);
    }
    if (fFirst) event_active(evRepliesDue, 0, 0);
}

} // namespace

/** The link between a worker making a reply in pieces and the event thread
 *  sending them. */
struct HTTPReplyStream {
    HTTPReplyStream();
    ~HTTPReplyStream();
    HTTPReplyStream(const HTTPReplyStream&) = delete;
    HTTPReplyStream& operator=(const HTTPReplyStream&) = delete;

    std::mutex cs;
    std::condition_variable cond;
    //! Bytes handed to the event thread and not yet written to the socket.
    size_t nUnsent = 0;
    //! Bytes added to the connection's output since it last drained (event thread).
    size_t nAddedSinceDrain = 0;
    //! The client has gone, or stopped reading for the time-out.
    bool fGone = false;
    //! The connection's record holds the stream: its close marks the stream
    //! gone, and libevent's write time-out closes it once its client has
    //! taken nothing for the time-out.
    bool fWatched = false;
};

HTTPReplyStream::HTTPReplyStream()
{
    std::lock_guard<std::mutex> lock(cs_replyStreams);
    setReplyStreams.insert(this);
}

HTTPReplyStream::~HTTPReplyStream()
{
    std::lock_guard<std::mutex> lock(cs_replyStreams);
    setReplyStreams.erase(this);
}

void MarkHTTPReplyStreamGone(HTTPReplyStream& stream)
{
    std::lock_guard<std::mutex> lock(stream.cs);
    stream.fGone = true;
    stream.cond.notify_all();
}

namespace {

/** The server is shutting down: a worker waiting for room in a reply gives
 *  it up unless room comes within HTTP_REPLY_SHUTDOWN_WAIT. Each waiter is
 *  woken under its stream's lock, so none misses the interrupt between its
 *  look at it and its wait. */
void WakeReplyStreamWaiters()
{
    std::lock_guard<std::mutex> lock(cs_replyStreams);
    for (HTTPReplyStream* stream : setReplyStreams) {
        std::lock_guard<std::mutex> streamLock(stream->cs);
        stream->cond.notify_all();
    }
}

/** Waits, holding the stream's lock, until the stream has room for more or
 *  its client is gone; false when no room came within the server's time-out
 *  for a stream no connection record watches, or, once the server is
 *  shutting down, within HTTP_REPLY_SHUTDOWN_WAIT. */
bool WaitForRoom(HTTPReplyStream& stream, std::unique_lock<std::mutex>& lock)
{
    typedef std::chrono::steady_clock clock;
    const clock::time_point tLimit = clock::now() + std::chrono::seconds(nServerTimeout);
    while (!stream.fGone && stream.nUnsent >= HTTP_REPLY_WINDOW) {
        // The room comes only once the whole output is written: a watched
        // stream has no limit of its own, so that a client reading steadily
        // more slowly than a window per time-out is not taken as gone.
        std::optional<clock::time_point> tUntil;
        if (!stream.fWatched) tUntil = tLimit;
        if (fInterrupted) {
            tUntil = std::min(tUntil.value_or(clock::time_point::max()), clock::now() + HTTP_REPLY_SHUTDOWN_WAIT);
        }
        if (!tUntil) {
            stream.cond.wait(lock);
        } else if (stream.cond.wait_until(lock, *tUntil) == std::cv_status::timeout) {
            return stream.fGone || stream.nUnsent < HTTP_REPLY_WINDOW;
        }
    }
    return true;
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
            HTTPConnection* conn = FindHTTPConnection(req_copy);
            if (!evhttp_request_get_connection(req_copy)) {
                MarkHTTPReplyStreamGone(*streamCopy);
                return;
            }
            if (conn) {
                conn->stream = streamCopy;
                std::lock_guard<std::mutex> lock(streamCopy->cs);
                streamCopy->fWatched = true;
                streamCopy->cond.notify_all();
            }
            SetReplyTimeouts(req_copy, true);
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
        if (!WaitForRoom(*stream, lock)) stream->fGone = true;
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
