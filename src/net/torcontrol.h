// The Tor control client: publishes the node as an onion service through a
// local Tor daemon's control port, on a "torcontrol" thread with its own
// libevent loop. Start, interrupt and stop come from start-up and shutdown
// only; everything else runs on the Tor thread (or on whatever single thread
// drives the event base given to a controller or connection).
#ifndef TAVRIN_NET_TORCONTROL_H
#define TAVRIN_NET_TORCONTROL_H

#include "base/fs.h"
#include "net/netaddress.h"

#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct bufferevent;
struct event;
struct event_base;
class CScheduler;

extern const std::string DEFAULT_TOR_CONTROL;
static const bool DEFAULT_LISTEN_ONION = true;
/** The exact length of a SAFECOOKIE authentication cookie. */
static const int TOR_COOKIE_SIZE = 32;
/** Length of our client nonce in the SAFECOOKIE exchange. */
static const int TOR_NONCE_SIZE = 32;
/** The HMAC keys of the SAFECOOKIE hashes: server-to-controller, controller-to-server. */
extern const std::string TOR_SAFE_SERVERKEY;
extern const std::string TOR_SAFE_CLIENTKEY;
/** The most bytes of an unfinished reply line kept before the connection drops. */
static const size_t MAX_LINE_LENGTH = 100000;
/** The most lines, and bytes of line text, one reply may gather; a line beyond
 *  either drops the connection. */
static const size_t MAX_REPLY_LINES = 10000;
static const size_t MAX_REPLY_BYTES = 1000000;

/** Creates the Tor event base and starts the "torcontrol" thread (the group
 *  and the scheduler are not used). */
void StartTorControl(boost::thread_group& threadGroup, CScheduler& scheduler);
/** Makes the Tor thread's event loop end, also when called before it runs. */
void InterruptTorControl();
/** Joins the Tor thread and frees its event base. */
void StopTorControl();

/** One reply of the control port: its status code and each line's text after
 *  the four-character prefix. */
class TorControlReply
{
public:
    TorControlReply() { Clear(); }

    int nCode;
    std::vector<std::string> vLines;

    void Clear()
    {
        nCode = 0;
        vLines.clear();
    }
};

/** A line-based connection to a Tor control port: commands go out in order and
 *  each reply goes to the callback of the oldest command waiting. */
class TorControlConnection
{
public:
    typedef std::function<void(TorControlConnection&)> ConnectionCB;
    typedef std::function<void(TorControlConnection&, const TorControlReply&)> ReplyHandlerCB;

    explicit TorControlConnection(struct event_base* base);
    ~TorControlConnection();
    TorControlConnection(const TorControlConnection&) = delete;
    TorControlConnection& operator=(const TorControlConnection&) = delete;

    /** Starts connecting to "address:port" (a connection that exists is
     *  dropped first); the outcome arrives as a callback. False when the
     *  target does not parse or the connect could not start. */
    bool Connect(const std::string& target, const ConnectionCB& connected, const ConnectionCB& disconnected);
    /** Takes an already connected buffered socket (one end of a pair, say) as
     *  the connection, with the same callbacks as Connect. */
    void Attach(struct bufferevent* bev, const ConnectionCB& connected, const ConnectionCB& disconnected);
    /** Frees the buffered socket; calls no callback. Always true. */
    bool Disconnect();
    /** Sends a command and queues its reply callback; false when not connected. */
    bool Command(const std::string& cmd, const ReplyHandlerCB& reply_handler);
    bool IsConnected() const { return pBufferEvent != nullptr; }

    /** Replies with codes of 600 and above (asynchronous events). */
    boost::signals2::signal<void(TorControlConnection&, const TorControlReply&)> asyncHandler;

private:
    struct event_base* pEventBase;
    struct bufferevent* pBufferEvent;
    ConnectionCB connectedCb;
    ConnectionCB disconnectedCb;
    TorControlReply replyCurrent;
    size_t nReplyBytes; //!< the line text gathered in replyCurrent
    std::deque<ReplyHandlerCB> replyHandlers;

    /** Starts gathering the next reply. */
    void ClearReply();
    /** Handles every complete line of the input, enforcing MAX_REPLY_LINES and
     *  MAX_REPLY_BYTES, then MAX_LINE_LENGTH. */
    static void readcb(struct bufferevent* bev, void* ctx);
    static void eventcb(struct bufferevent* bev, short what, void* ctx);
};

/** The onion-service dialogue over one control connection, reconnecting with
 *  a growing delay when the connection drops. */
class TorController
{
public:
    TorController(struct event_base* base, const std::string& target);
    virtual ~TorController();
    TorController(const TorController&) = delete;
    TorController& operator=(const TorController&) = delete;

    /** The data directory's "onion_private_key". */
    fs::path GetPrivateKeyFile();
    /** Connects again after the reconnect delay. */
    void Reconnect();

protected:
    struct event_base* pEventBase;
    const std::string strTarget;
    TorControlConnection conn;
    std::string strPrivateKey;
    std::string strServiceId;
    struct event* pReconnectEvent;
    float nReconnectTimeout;
    CService serviceOnion;
    std::vector<uint8_t> vchCookie;
    std::vector<uint8_t> vchClientNonce;

    void add_onion_cb(TorControlConnection& conn, const TorControlReply& reply);
    void auth_cb(TorControlConnection& conn, const TorControlReply& reply);
    void authchallenge_cb(TorControlConnection& conn, const TorControlReply& reply);
    void protocolinfo_cb(TorControlConnection& conn, const TorControlReply& reply);
    void connected_cb(TorControlConnection& conn);
    void disconnected_cb(TorControlConnection& conn);
    static void reconnect_cb(int fd, short what, void* arg);
};

/** The first word of a reply line (up to the first blank) and the rest. */
std::pair<std::string, std::string> SplitTorReplyLine(const std::string& s);
/** KEY=VALUE pairs separated by blanks; a quoted value keeps its backslash
 *  escapes as they are. An empty map when the text is malformed. */
std::map<std::string, std::string> ParseTorReplyMapping(const std::string& s);
/** Whether the file could be opened, and its content (stopping once longer
 *  than maxsize). */
std::pair<bool, std::string> ReadBinaryFile(const fs::path& filename,
                                            size_t maxsize = std::numeric_limits<size_t>::max());
/** HMAC-SHA256 keyed with `key` over cookie, client nonce and server nonce. */
std::vector<uint8_t> ComputeResponse(const std::string& key, const std::vector<uint8_t>& cookie,
                                     const std::vector<uint8_t>& clientNonce, const std::vector<uint8_t>& serverNonce);

#endif
