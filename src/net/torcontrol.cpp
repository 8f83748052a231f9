// The Tor control client: the line-based control connection, reply parsing,
// the onion-service dialogue with its reconnects, and the Tor thread.
#include "net/torcontrol.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/streams.h"
#include "base/util.h"
#include "base/utilstrencodings.h"
#include "net/libevent_setup.h"
#include "net/net.h"
#include "net/netbase.h"
#include "types/crypto/hmac_sha256.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/util.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <thread>

// Drives a Tor daemon over its control port until it forwards an onion service to the node's
// listen port. StartTorControl runs an event loop on its own thread; there TorController owns one
// TorControlConnection, which gathers lines into replies and hands them to queued callbacks. The
// dialogue is a chain in which each callback sends the next command: PROTOCOLINFO, an optional
// AUTHCHALLENGE, AUTHENTICATE, ADD_ONION. A refused step ends the chain, while a dropped
// connection withdraws the advertised address and arms a timer that begins again. StopTorControl
// must follow InterruptTorControl, because it waits for the loop to end.
const std::string DEFAULT_TOR_CONTROL = "127.0.0.1:9051";
// The exact text matters: Tor computes its hashes with the same two strings as keys, so any change
// makes SAFECOOKIE authentication fail. Two different keys keep the server's hash from serving as
// the client's.
const std::string TOR_SAFE_SERVERKEY = "Tor safe cookie authentication server-to-controller hash";
const std::string TOR_SAFE_CLIENTKEY = "Tor safe cookie authentication controller-to-server hash";

namespace {

/** The onion proxy Tor offers beside its control port. */
const char* const TOR_ONION_PROXY_HOST = "127.0.0.1";
const int TOR_ONION_PROXY_PORT = 9050;
/** First reconnect delay, seconds, and its growth after every reconnect. */
const float RECONNECT_TIMEOUT_START = 1.0;
// Without a successful connect in between, the delays run 1, 1.5, 2.25, 3.375 seconds and so on.
const float RECONNECT_TIMEOUT_EXP = 1.5;

/** The status code of a reply line: its first three characters as a decimal
 *  number, 0 when they are not all digits. */
int ParseReplyCode(const std::string& s)
{
    // Builds the number digit by digit: "250-" gives 2, 25, 250. The caller must pass at least
    // three characters, which readcb ensures by skipping lines shorter than four.
    int nCode = 0;
    for (size_t i = 0; i < 3; i++) {
        if (s[i] < '0' || s[i] > '9') return 0;
        nCode = nCode * 10 + (s[i] - '0');
    }
    return nCode;
}

/** The text as a quoted string of the control protocol: backslashes and double
 *  quotes escaped, so that Tor reads back exactly this text. */
std::string QuoteTorString(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Reply parsing

std::pair<std::string, std::string> SplitTorReplyLine(const std::string& s)
{
    // Only the first blank splits, so "AUTH METHODS=NULL" gives "AUTH" and "METHODS=NULL", ready
    // for ParseTorReplyMapping. A line without a blank, such as "OK", comes back whole with an
    // empty rest.
    const size_t ptr = s.find(' ');
    if (ptr == std::string::npos) return {s, std::string()};
    return {s.substr(0, ptr), s.substr(ptr + 1)};
}

// Walks the text once with ptr, taking a key up to the next '=' and then a quoted or bare value.
// Text such as "OK", which has no '=', gives an empty map, so callers can pass every line of a
// reply and just look for the keys they want. One malformed pair discards the pairs read before it
// as well.
std::map<std::string, std::string> ParseTorReplyMapping(const std::string& s)
{
    std::map<std::string, std::string> mapping;
    size_t ptr = 0;
    while (ptr < s.size()) {
        const size_t eq = s.find('=', ptr);
        if (eq == std::string::npos) return {};
        const std::string key = s.substr(ptr, eq - ptr);
        ptr = eq + 1;
        std::string value;
        if (ptr < s.size() && s[ptr] == '"') {
            ptr++;
            bool fClosed = false;
            while (ptr < s.size()) {
                // An escaped character is copied together with its backslash and stepped over, so
                // that \" does not end the value. A backslash at the very end of the text has no
                // partner and is copied as an ordinary character; the value then counts as
                // unclosed.
                if (s[ptr] == '\\' && ptr + 1 < s.size()) {
                    value += s[ptr];
                    value += s[ptr + 1];
                    ptr += 2;
                } else if (s[ptr] == '"') {
                    fClosed = true;
                    ptr++;
                    break;
                } else {
                    value += s[ptr++];
                }
            }
            if (!fClosed) return {};
        } else {
            // A bare value runs to the next blank or the end of the text and may be empty: "A=
            // B=1" gives A an empty value and B "1".
            const size_t end = s.find(' ', ptr);
            const size_t stop = end == std::string::npos ? s.size() : end;
            value = s.substr(ptr, stop - ptr);
            ptr = stop;
        }
        // Exactly one separating blank is skipped; a second one would become the first character
        // of the next key.
        if (ptr < s.size() && s[ptr] == ' ') ptr++;
        // When a key occurs twice, the later value wins.
        mapping[key] = value;
    }
    return mapping;
}

// Reads in blocks of 128 bytes and tests the limit after each block, so the result can be longer
// than maxsize. That is how a caller detects an oversized file: with a limit of 32, a 200-byte
// file yields 128 bytes, while one of exactly 32 bytes is returned whole.
std::pair<bool, std::string> ReadBinaryFile(const fs::path& filename, size_t maxsize)
{
    FILE* f = fopen(filename.string().c_str(), "rb");
    if (f == nullptr) return {false, std::string()};
    std::string retval;
    char buffer[128];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
        retval.append(buffer, n);
        if (retval.size() > maxsize) break;
    }
    fclose(f);
    return {true, retval};
}

// The three parts are hashed as one run of bytes without separators, so their order must match
// what Tor does. The same function checks Tor's hash and makes ours; only the key differs.
std::vector<uint8_t> ComputeResponse(const std::string& key, const std::vector<uint8_t>& cookie,
                                     const std::vector<uint8_t>& clientNonce, const std::vector<uint8_t>& serverNonce)
{
    CHMAC_SHA256 computeHash(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    std::vector<uint8_t> computedHash(CHMAC_SHA256::OUTPUT_SIZE, 0);
    computeHash.Write(cookie.data(), cookie.size());
    computeHash.Write(clientNonce.data(), clientNonce.size());
    computeHash.Write(serverNonce.data(), serverNonce.size());
    computeHash.Finalize(computedHash.data());
    return computedHash;
}

// The control connection

TorControlConnection::TorControlConnection(struct event_base* base)
    : pEventBase(base), pBufferEvent(nullptr), nReplyBytes(0)
{
}

// The connection owns its buffered socket, including one handed over through Attach. No callback
// runs from here.
TorControlConnection::~TorControlConnection()
{
    if (pBufferEvent) bufferevent_free(pBufferEvent);
}

// Called by libevent when input arrives. It takes complete lines out of the buffer, collects them
// in replyCurrent, and delivers the reply once its last line is seen. A reply may be spread over
// several calls, which is why the partial state lives in the object.
void TorControlConnection::readcb(struct bufferevent* bev, void* ctx)
{
    TorControlConnection* self = static_cast<TorControlConnection*>(ctx);
    struct evbuffer* input = bufferevent_get_input(bev);
    size_t n_read_out = 0;
    char* line;
    while ((line = evbuffer_readln(input, &n_read_out, EVBUFFER_EOL_CRLF_STRICT)) != nullptr) {
        const std::string s(line, n_read_out);
        // evbuffer_readln allocates the line with malloc and the caller owns it, so it is released
        // as soon as it has been copied.
        free(line);
        // A usable line has three code characters and a separator. Shorter ones are dropped here,
        // which also makes s[3] and substr(4) below valid.
        if (s.size() < 4) continue;
        // A reply that never ends must not grow without bound.
        if (self->replyCurrent.vLines.size() >= MAX_REPLY_LINES) {
            LogPrintf("tor: Disconnecting because MAX_REPLY_LINES exceeded\n");
            self->Disconnect();
            return;
        }
        // Only the text after the prefix counts. With 999,990 bytes gathered, a line of 14
        // characters adds 10 and still fits; one of 15 characters drops the connection.
        if (self->nReplyBytes + (s.size() - 4) > MAX_REPLY_BYTES) {
            LogPrintf("tor: Disconnecting because MAX_REPLY_BYTES exceeded\n");
            self->Disconnect();
            return;
        }
        // Each line overwrites the code, so a reply of several lines carries the code of its last
        // one.
        self->replyCurrent.nCode = ParseReplyCode(s);
        self->replyCurrent.vLines.push_back(s.substr(4));
        self->nReplyBytes += s.size() - 4;
        // A blank after the code marks the last line: "250-AUTH ..." continues the reply, "250 OK"
        // completes it.
        if (s[3] != ' ') continue;

        // The reply is copied and the gathering state reset before any handler runs, because a
        // handler may disconnect or reconnect, and the next line has to start a fresh reply.
        const TorControlReply reply = self->replyCurrent;
        self->ClearReply();
        if (reply.nCode >= 600) {
            // Asynchronous events answer no command, so they must leave replyHandlers untouched;
            // taking an entry would shift every later reply to the wrong callback.
            self->asyncHandler(*self, reply);
        } else if (self->replyHandlers.empty()) {
            LogPrint("tor", "tor: Received unexpected sync reply %i\n", reply.nCode);
        } else {
            // The handler leaves the queue before it is called, since it may queue further
            // commands or clear the queue by disconnecting while it is still running.
            const ReplyHandlerCB handler = std::move(self->replyHandlers.front());
            self->replyHandlers.pop_front();
            handler(*self, reply);
        }
        // A handler may have dropped or replaced the connection.
        if (self->pBufferEvent != bev) return;
    }
    // After the loop the buffer holds only a line whose CRLF has not arrived. Exactly
    // MAX_LINE_LENGTH bytes are still accepted.
    if (evbuffer_get_length(input) > MAX_LINE_LENGTH) {
        LogPrintf("tor: Disconnecting because MAX_LINE_LENGTH exceeded\n");
        self->Disconnect();
    }
}

// Reports the outcome of a connect as well as a later loss; a refused connect also arrives as an
// error and so reaches disconnectedCb.
void TorControlConnection::eventcb(struct bufferevent* bev, short what, void* ctx)
{
    TorControlConnection* self = static_cast<TorControlConnection*>(ctx);
    if (what & BEV_EVENT_CONNECTED) {
        LogPrint("tor", "tor: Successfully connected!\n");
        if (self->connectedCb) self->connectedCb(*self);
    } else if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
        if (what & BEV_EVENT_ERROR) {
            LogPrint("tor", "tor: Error connecting to Tor control socket\n");
        } else {
            LogPrint("tor", "tor: End of stream\n");
        }
        // Dropping the connection first means the callback sees IsConnected() as false and may
        // call Connect at once. It also frees bev, which must not be used after this point.
        self->Disconnect();
        if (self->disconnectedCb) self->disconnectedCb(*self);
    }
}

bool TorControlConnection::Connect(const std::string& target, const ConnectionCB& connected,
                                   const ConnectionCB& disconnected)
{
    if (pBufferEvent) Disconnect();
    struct sockaddr_storage connect_to_addr;
    int connect_to_addrlen = sizeof(connect_to_addr);
    // Parses numeric addresses only; no host name is looked up, so the event loop never waits for
    // DNS here.
    if (evutil_parse_sockaddr_port(target.c_str(), reinterpret_cast<struct sockaddr*>(&connect_to_addr),
                                   &connect_to_addrlen) < 0) {
        LogPrintf("tor: Error parsing socket address %s\n", target);
        return false;
    }

    // With -1 as the descriptor, libevent creates the socket during the connect. The flag makes
    // freeing the bufferevent close that socket too.
    pBufferEvent = bufferevent_socket_new(pEventBase, -1, BEV_OPT_CLOSE_ON_FREE);
    if (!pBufferEvent) return false;
    // The callbacks are installed before the connect starts, so its result has somewhere to go.
    bufferevent_setcb(pBufferEvent, TorControlConnection::readcb, nullptr, TorControlConnection::eventcb, this);
    bufferevent_enable(pBufferEvent, EV_READ | EV_WRITE);
    connectedCb = connected;
    disconnectedCb = disconnected;

    if (bufferevent_socket_connect(pBufferEvent, reinterpret_cast<struct sockaddr*>(&connect_to_addr),
                                   connect_to_addrlen) < 0) {
        LogPrintf("tor: Error connecting to address %s\n", target);
        Disconnect();
        return false;
    }
    return true;
}

// Takes ownership of bev. Neither callback is called from here, and as the socket is already
// connected there is no connect result to wait for.
void TorControlConnection::Attach(struct bufferevent* bev, const ConnectionCB& connected,
                                  const ConnectionCB& disconnected)
{
    if (pBufferEvent) Disconnect();
    pBufferEvent = bev;
    bufferevent_setcb(pBufferEvent, TorControlConnection::readcb, nullptr, TorControlConnection::eventcb, this);
    bufferevent_enable(pBufferEvent, EV_READ | EV_WRITE);
    connectedCb = connected;
    disconnectedCb = disconnected;
}

// May be called when nothing is connected. The two connection callbacks are kept, because eventcb
// still calls disconnectedCb after this.
bool TorControlConnection::Disconnect()
{
    if (pBufferEvent) bufferevent_free(pBufferEvent);
    pBufferEvent = nullptr;
    // Replies of the old connection never come.
    replyHandlers.clear();
    ClearReply();
    return true;
}

// The lines and their byte count must be reset together; a count left over from one reply would
// make the next hit MAX_REPLY_BYTES too early.
void TorControlConnection::ClearReply()
{
    replyCurrent.Clear();
    nReplyBytes = 0;
}

// Only appends to the output buffer; the event loop does the sending later, so true does not mean
// that Tor has received the command. Replies are matched to handlers purely by order, so cmd must
// be a single line without a line ending of its own.
bool TorControlConnection::Command(const std::string& cmd, const ReplyHandlerCB& reply_handler)
{
    if (!pBufferEvent) return false;
    struct evbuffer* buf = bufferevent_get_output(pBufferEvent);
    if (!buf) return false;
    evbuffer_add(buf, cmd.data(), cmd.size());
    evbuffer_add(buf, "\r\n", 2);
    replyHandlers.push_back(reply_handler);
    return true;
}

// The controller

TorController::TorController(struct event_base* baseIn, const std::string& target)
    : pEventBase(baseIn), strTarget(target), conn(baseIn), pReconnectEvent(nullptr),
      nReconnectTimeout(RECONNECT_TIMEOUT_START)
{
    // Bound to no descriptor and no event type, this fires only through the timeout that
    // disconnected_cb sets, once for each event_add.
    pReconnectEvent = event_new(pEventBase, -1, 0, reconnect_cb, this);
    if (!pReconnectEvent) LogPrintf("tor: Failed to create event for reconnection: out of memory?\n");
    if (!conn.Connect(strTarget, [this](TorControlConnection& c) { connected_cb(c); },
                      [this](TorControlConnection& c) { disconnected_cb(c); })) {
        LogPrintf("tor: Initiating connection to Tor control port %s failed\n", strTarget);
    }
    // The key is loaded before the event loop delivers the replies that lead to auth_cb, which
    // sends it. Without a readable file strPrivateKey stays empty and auth_cb asks for a new key.
    const std::pair<bool, std::string> pkf = ReadBinaryFile(GetPrivateKeyFile());
    if (pkf.first) {
        LogPrint("tor", "tor: Reading cached private key from %s\n", GetPrivateKeyFile().string());
        strPrivateKey = pkf.second;
    }
}

TorController::~TorController()
{
    if (pReconnectEvent) {
        // Freeing the event also cancels a pending timeout, so reconnect_cb cannot run on a
        // destroyed controller. The event base must still exist at this point.
        event_free(pReconnectEvent);
        pReconnectEvent = nullptr;
    }
    if (serviceOnion.IsValid()) RemoveLocal(serviceOnion);
}

// Reads the service's ID and, if present, its key from the reply, saves the key and advertises the
// address. A reply without PrivateKey leaves the current key in place, and that one is written
// again.
void TorController::add_onion_cb(TorControlConnection& _conn, const TorControlReply& reply)
{
    if (reply.nCode == 250) {
        LogPrint("tor", "tor: ADD_ONION successful\n");
        for (const std::string& s : reply.vLines) {
            const std::map<std::string, std::string> m = ParseTorReplyMapping(s);
            auto i = m.find("ServiceID");
            if (i != m.end()) strServiceId = i->second;
            i = m.find("PrivateKey");
            if (i != m.end()) strPrivateKey = i->second;
        }
        serviceOnion = LookupNumeric((strServiceId + ".onion").c_str(), GetListenPort());
        LogPrintf("tor: Got service ID %s, advertising service %s\n", strServiceId, serviceOnion.ToString());

        // The key is the onion identity: written private and whole, or not at all.
        const fs::path keyFile = GetPrivateKeyFile();
        bool fWritten = false;
        try {
            fWritten = ReplaceFileAtomically(keyFile, STREAM_DISK, CLIENT_VERSION, [&](CAutoFile& file) {
                file.write(strPrivateKey.data(), strPrivateKey.size());
                return true;
            }, true);
        } catch (const std::exception&) {
            fWritten = false;
        }
        if (fWritten) {
            LogPrint("tor", "tor: Cached service private key to %s\n", keyFile.string());
        } else {
            LogPrintf("tor: Error writing service private key to %s\n", keyFile.string());
        }
        // Advertised even when the key could not be saved: the service works now, and the key in
        // memory serves reconnects of this process, but the next start would not find it.
        AddLocal(serviceOnion, LOCAL_SCORE_MANUAL);
    } else if (reply.nCode == 510) {
        LogPrintf("tor: Add onion failed with unrecognized command (You probably need to upgrade Tor)\n");
    } else {
        LogPrintf("tor: Add onion failed; error code %d\n", reply.nCode);
    }
}

void TorController::auth_cb(TorControlConnection& _conn, const TorControlReply& reply)
{
    if (reply.nCode != 250) {
        LogPrintf("tor: Authentication failed\n");
        return;
    }
    LogPrint("tor", "tor: Authentication successful\n");

    // An "-onion" setting takes precedence; only without one is Tor's own proxy used for onion
    // connections and the network's limit lifted.
    if (GetArg("-onion", "") == "") {
        const CService resolved = LookupNumeric(TOR_ONION_PROXY_HOST, TOR_ONION_PROXY_PORT);
        const proxyType addrOnion(resolved, true);
        SetProxy(NET_TOR, addrOnion);
        SetLimited(NET_TOR, false);
    }

    // Takes the place of a key in the command and asks Tor to generate one, which add_onion_cb
    // then stores over it.
    if (strPrivateKey.empty()) strPrivateKey = "NEW:RSA1024";
    _conn.Command(strprintf("ADD_ONION %s Port=%i,127.0.0.1:%i", strPrivateKey, GetListenPort(), GetListenPort()),
                  [this](TorControlConnection& c, const TorControlReply& r) { add_onion_cb(c, r); });
}

// The second half of SAFECOOKIE: Tor must first prove that it knows the cookie, and only then is
// our own proof sent. Depends on vchCookie and vchClientNonce as protocolinfo_cb left them.
void TorController::authchallenge_cb(TorControlConnection& _conn, const TorControlReply& reply)
{
    if (reply.nCode != 250) {
        LogPrintf("tor: SAFECOOKIE authentication challenge failed\n");
        return;
    }
    LogPrint("tor", "tor: SAFECOOKIE authentication challenge successful\n");
    const std::pair<std::string, std::string> l = SplitTorReplyLine(reply.vLines.empty() ? "" : reply.vLines[0]);
    if (l.first != "AUTHCHALLENGE") {
        LogPrintf("tor: Invalid reply to AUTHCHALLENGE\n");
        return;
    }
    const std::map<std::string, std::string> m = ParseTorReplyMapping(l.second);
    // A missing key yields an empty vector, which the checks below reject: an absent nonce has the
    // wrong length, and an absent hash cannot equal the 32-byte computed one.
    auto value = [&](const char* key) {
        const auto it = m.find(key);
        return it == m.end() ? std::vector<uint8_t>() : ParseHex(it->second);
    };
    const std::vector<uint8_t> serverHash = value("SERVERHASH");
    const std::vector<uint8_t> serverNonce = value("SERVERNONCE");
    LogPrint("tor", "tor: AUTHCHALLENGE ServerHash %s ServerNonce %s\n", HexStr(serverHash), HexStr(serverNonce));
    if (serverNonce.size() != 32) {
        LogPrintf("tor: ServerNonce is not 32 bytes, as required by spec\n");
        return;
    }

    const std::vector<uint8_t> computedServerHash =
        ComputeResponse(TOR_SAFE_SERVERKEY, vchCookie, vchClientNonce, serverNonce);
    if (computedServerHash != serverHash) {
        LogPrintf("tor: ServerHash %s does not match expected ServerHash %s\n", HexStr(serverHash),
                  HexStr(computedServerHash));
        return;
    }

    const std::vector<uint8_t> computedClientHash =
        ComputeResponse(TOR_SAFE_CLIENTKEY, vchCookie, vchClientNonce, serverNonce);
    _conn.Command("AUTHENTICATE " + HexStr(computedClientHash),
                  [this](TorControlConnection& c, const TorControlReply& r) { auth_cb(c, r); });
}

// Collects the offered methods and the cookie path from all lines first, then picks one method,
// since the AUTH line may stand anywhere in the reply.
void TorController::protocolinfo_cb(TorControlConnection& _conn, const TorControlReply& reply)
{
    if (reply.nCode != 250) {
        LogPrintf("tor: Requesting protocol info failed\n");
        return;
    }
    std::set<std::string> methods;
    std::string cookiefile;
    for (const std::string& s : reply.vLines) {
        const std::pair<std::string, std::string> l = SplitTorReplyLine(s);
        if (l.first == "AUTH") {
            const std::map<std::string, std::string> m = ParseTorReplyMapping(l.second);
            auto i = m.find("METHODS");
            if (i != m.end()) {
                // Splits at commas: "COOKIE,SAFECOOKIE" gives "COOKIE" from position 0 and, with
                // start at 7, "SAFECOOKIE", where no further comma ends the loop.
                std::string::size_type start = 0;
                while (true) {
                    const std::string::size_type comma = i->second.find(',', start);
                    methods.insert(i->second.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
            }
            i = m.find("COOKIEFILE");
            if (i != m.end()) cookiefile = i->second;
        } else if (l.first == "VERSION") {
            const std::map<std::string, std::string> m = ParseTorReplyMapping(l.second);
            const auto i = m.find("Tor");
            if (i != m.end()) LogPrint("tor", "tor: Connected to Tor version %s\n", i->second);
        }
    }
    for (const std::string& s : methods) LogPrint("tor", "tor: Supported authentication method: %s\n", s);

    const std::string torpassword = GetArg("-torpassword", "");
    auto authHandler = [this](TorControlConnection& c, const TorControlReply& r) { auth_cb(c, r); };
    // A configured password rules out the other methods: if Tor does not offer HASHEDPASSWORD,
    // authentication stops here. Otherwise NULL is preferred to SAFECOOKIE.
    if (!torpassword.empty()) {
        if (methods.count("HASHEDPASSWORD")) {
            LogPrint("tor", "tor: Using HASHEDPASSWORD authentication\n");
            _conn.Command("AUTHENTICATE " + QuoteTorString(torpassword), authHandler);
        } else {
            LogPrintf("tor: Password provided with -torpassword, but HASHEDPASSWORD authentication is not available\n");
        }
    } else if (methods.count("NULL")) {
        LogPrint("tor", "tor: Using NULL authentication\n");
        _conn.Command("AUTHENTICATE", authHandler);
    } else if (methods.count("SAFECOOKIE")) {
        LogPrint("tor", "tor: Using SAFECOOKIE authentication, reading cookie authentication from %s\n", cookiefile);
        const std::pair<bool, std::string> status_cookie = ReadBinaryFile(cookiefile, TOR_COOKIE_SIZE);
        if (status_cookie.first && status_cookie.second.size() == TOR_COOKIE_SIZE) {
            // Cookie and nonce are kept as members because authchallenge_cb needs both when the
            // reply comes. Each attempt rereads the cookie and draws a new nonce.
            vchCookie.assign(status_cookie.second.begin(), status_cookie.second.end());
            vchClientNonce.assign(TOR_NONCE_SIZE, 0);
            GetRandBytes(vchClientNonce.data(), TOR_NONCE_SIZE);
            _conn.Command("AUTHCHALLENGE SAFECOOKIE " + HexStr(vchClientNonce),
                          [this](TorControlConnection& c, const TorControlReply& r) { authchallenge_cb(c, r); });
        } else if (status_cookie.first) {
            LogPrintf("tor: Authentication cookie %s is not exactly %i bytes, as is required by the spec\n", cookiefile,
                      TOR_COOKIE_SIZE);
        } else {
            LogPrintf("tor: Authentication cookie %s could not be opened (check permissions)\n", cookiefile);
        }
    } else if (methods.count("HASHEDPASSWORD")) {
        LogPrintf("tor: The only supported authentication mechanism left is password, but no password provided "
                  "with -torpassword\n");
    } else {
        LogPrintf("tor: No supported authentication method\n");
    }
}

void TorController::connected_cb(TorControlConnection& _conn)
{
    // Only a successful connect resets the delay, so repeated failures keep lengthening it.
    nReconnectTimeout = RECONNECT_TIMEOUT_START;
    if (!_conn.Command("PROTOCOLINFO 1",
                       [this](TorControlConnection& c, const TorControlReply& r) { protocolinfo_cb(c, r); })) {
        LogPrintf("tor: Error sending initial protocolinfo command\n");
    }
}

// Reached after a lost connection and after a connect that failed in the event loop. strPrivateKey
// is kept, so the next ADD_ONION asks for the same onion identity.
void TorController::disconnected_cb(TorControlConnection& _conn)
{
    if (serviceOnion.IsValid()) RemoveLocal(serviceOnion);
    // Cleared so that neither the destructor nor another disconnect withdraws the address a second
    // time.
    serviceOnion = CService();
    LogPrint("tor", "tor: Not connected to Tor control port %s, trying to reconnect\n", strTarget);
    if (pReconnectEvent) {
        const struct timeval time = MillisToTimeval(static_cast<int64_t>(nReconnectTimeout * 1000.0));
        event_add(pReconnectEvent, &time);
    }
    nReconnectTimeout *= RECONNECT_TIMEOUT_EXP;
}

void TorController::Reconnect()
{
    if (!conn.Connect(strTarget, [this](TorControlConnection& c) { connected_cb(c); },
                      [this](TorControlConnection& c) { disconnected_cb(c); })) {
        LogPrintf("tor: Re-initiating connection to Tor control port %s failed\n", strTarget);
    }
}

fs::path TorController::GetPrivateKeyFile()
{
    return GetDataDir() / ONION_KEY_FILENAME;
}

// libevent takes a plain function, so the controller travels as arg, the pointer given to
// event_new.
void TorController::reconnect_cb(int fd, short what, void* arg)
{
    static_cast<TorController*>(arg)->Reconnect();
}

// The Tor thread

namespace {

// Also tells whether the thread was started: while it is null, InterruptTorControl and
// StopTorControl do nothing.
struct event_base* gBase = nullptr;
/** Activated to end the loop; an activation before the loop runs is kept. */
struct event* gInterruptEvent = nullptr;
std::thread torControlThread;

// Runs on the Tor thread as an ordinary event, so the loop ends after this callback and not in the
// middle of another.
void InterruptCallback(evutil_socket_t, short, void*)
{
    event_base_loopbreak(gBase);
}

// The controller is local to the thread, so its socket and timer are freed here, before
// StopTorControl frees the base they belong to.
void TorControlThread()
{
    TorController ctrl(gBase, GetArg("-torcontrol", DEFAULT_TOR_CONTROL));
    // The flag keeps the loop alive while no event is pending; otherwise the thread could end
    // without having been interrupted.
    event_base_loop(gBase, EVLOOP_NO_EXIT_ON_EMPTY);
}

} // namespace

void StartTorControl(boost::thread_group& threadGroup, CScheduler& scheduler)
{
    assert(!gBase);
    // Must come before event_base_new: libevent gives locks only to bases created after threading
    // is set up, and InterruptTorControl activates an event from another thread.
    SetupLibeventThreads();
    gBase = event_base_new();
    if (!gBase) {
        LogPrintf("tor: Unable to create event_base\n");
        return;
    }
    gInterruptEvent = event_new(gBase, -1, 0, InterruptCallback, nullptr);
    assert(gInterruptEvent);
    torControlThread = std::thread([] { TraceThread("torcontrol", &TorControlThread); });
}

void InterruptTorControl()
{
    if (gBase) {
        LogPrintf("tor: Thread interrupt\n");
        event_active(gInterruptEvent, 0, 0);
    }
}

// Joining comes first, since the thread uses both objects until it ends; the event is then freed
// before its base. Resetting gBase allows a later StartTorControl, whose assert requires null.
void StopTorControl()
{
    if (gBase) {
        torControlThread.join();
        event_free(gInterruptEvent);
        gInterruptEvent = nullptr;
        event_base_free(gBase);
        gBase = nullptr;
    }
}
