#include "rpc/httprpc.h"

#include "base/args.h"
#include "base/heapsettings.h"
#include "base/logging.h"
#include "base/translation.h"
#include "base/utilstrencodings.h"
#include "rpc/httpserver.h"
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "types/crypto/hmac_sha256.h"
#include "validation/ui_interface.h"

#include <event2/event.h>

#include <boost/algorithm/string.hpp>

#include <cassert>
#include <memory>
#include <stdexcept>

namespace {

const char* const WWW_AUTH_HEADER_DATA = "Basic realm=\"jsonrpc\"";
const char* const JSONRPC_POST_ONLY = "JSONRPC server handles only POST requests";
/** How long a wrong password waits for its answer, to slow down guessing. */
const int64_t WRONG_PASSWORD_DELAY_MS = 250;
/** A body from this length on is read and run in a CHeapReleaseScope: what
 *  the work on it copies comes to several times its length, which each
 *  worker's heap would keep for the next request. */
const size_t HEAP_RELEASE_BODY_SIZE = 1 << 20;

/** Wrong passwords logged in one window at most: a client opens connections
 *  at will, and each may write the line. Those not logged are not counted:
 *  their line says only that the rest of the window goes unlogged. */
CLogLimit wrongPasswordLog(HTTP_LOG_LINES_PER_WINDOW, HTTP_LOG_WINDOW, false);

/** The wrong password's line, unless the window's allowance is spent; the
 *  first attempt past it says that the rest of the window goes unlogged.
 *  Called from the event thread and the workers. */
void LogWrongPassword(const CService& peer)
{
    bool fFirstSkipped = false;
    if (wrongPasswordLog.Allow(fFirstSkipped)) {
        LogPrintf("ThreadRPCServer incorrect password attempt from %s\n", peer.ToString());
    } else if (fFirstSkipped) {
        LogPrintf("ThreadRPCServer: more incorrect password attempts; the rest of this %d s are not logged\n",
                  static_cast<int>(HTTP_LOG_WINDOW.count()));
    }
}

std::string strRPCUserColonPass;
std::unique_ptr<HTTPRPCTimerInterface> httpRPCTimerInterface;

bool CheckUserAuthorized(const std::string& strUser, const std::string& strPass)
{
    if (TimingResistantEqual(strUser + ":" + strPass, strRPCUserColonPass)) return true;

    std::vector<std::string> vAuth;
    {
        LOCK(cs_args);
        const auto it = mapMultiArgs.find("-rpcauth");
        if (it != mapMultiArgs.end()) vAuth = it->second;
    }
    for (const std::string& strRPCAuth : vAuth) {
        std::vector<std::string> vFields;
        boost::split(vFields, strRPCAuth, boost::is_any_of(":$"));
        if (vFields.size() != 3) continue;
        const std::string& strName = vFields[0];
        if (!TimingResistantEqual(strName, strUser)) continue;
        const std::string& strSalt = vFields[1];
        const std::string& strHash = vFields[2];

        unsigned char out[CHMAC_SHA256::OUTPUT_SIZE];
        CHMAC_SHA256(reinterpret_cast<const unsigned char*>(strSalt.data()), strSalt.size())
            .Write(reinterpret_cast<const unsigned char*>(strPass.data()), strPass.size())
            .Finalize(out);
        const std::string strHashFromPass = HexStr(out, out + CHMAC_SHA256::OUTPUT_SIZE);
        if (TimingResistantEqual(strHashFromPass, strHash)) return true;
    }
    return false;
}

} // namespace

HTTPRPCTimer::HTTPRPCTimer(struct event_base* eventBase, std::function<void()>& func, int64_t millis)
    : ev(eventBase, false, func)
{
    struct timeval tv;
    tv.tv_sec = millis / 1000;
    tv.tv_usec = (millis % 1000) * 1000;
    ev.trigger(&tv);
}

RPCTimerBase* HTTPRPCTimerInterface::NewTimer(std::function<void()>& func, int64_t millis)
{
    return new HTTPRPCTimer(base, func, millis);
}

bool TimingResistantEqual(const std::string& a, const std::string& b)
{
    if (b.empty()) return a.empty();
    size_t accumulator = a.size() ^ b.size();
    for (size_t i = 0; i < a.size(); i++) accumulator |= static_cast<unsigned char>(a[i] ^ b[i % b.size()]);
    return accumulator == 0;
}

bool RPCAuthorized(const std::string& strAuth, std::string& strAuthUsernameOut)
{
    if (strRPCUserColonPass.empty()) return false;
    if (strAuth.substr(0, 6) != "Basic ") return false;
    std::string strUserPass64 = strAuth.substr(6);
    boost::trim(strUserPass64);
    const std::string strUserPass = DecodeBase64(strUserPass64);

    const size_t colon = strUserPass.find(':');
    if (colon != std::string::npos) strAuthUsernameOut = strUserPass.substr(0, colon);

    if (TimingResistantEqual(strUserPass, strRPCUserColonPass)) return true;
    if (colon == std::string::npos) return false;
    return CheckUserAuthorized(strUserPass.substr(0, colon), strUserPass.substr(colon + 1));
}

namespace {

/** A reply's status and body. */
struct JSONRPCReplyText {
    int nStatus;
    std::string strBody;
};

JSONRPCReplyText ErrorReplyText(const UniValue& objError, const UniValue& id)
{
    int nStatus = 500;
    const UniValue& code = find_value(objError, "code");
    if (code.isNum() && code.get_int() == RPC_INVALID_REQUEST) {
        nStatus = 400;
    } else if (code.isNum() && code.get_int() == RPC_METHOD_NOT_FOUND) {
        nStatus = 404;
    }
    return {nStatus, JSONRPCReply(NullUniValue, objError, id)};
}

/** Runs the one request of the body (anything but a batch) and makes its
 *  reply, or the error's. Every value made from the body, the command's
 *  parameters among them, is freed by the time it returns. */
JSONRPCReplyText ExecRequestText(std::string strBody, JSONRPCRequest jreq)
{
    try {
        // Counted before it is read: read whole, a body of many small values
        // would take many times its size.
        if (CountJSONValues(strBody, MAX_RPC_REQUEST_VALUES) > MAX_RPC_REQUEST_VALUES) throw JSONRequestTooLargeError();
        {
            UniValue valRequest;
            if (!valRequest.read(strBody)) throw JSONRPCError(RPC_PARSE_ERROR, "Parse error");
            std::string().swap(strBody);
            if (!valRequest.isObject()) throw JSONRPCError(RPC_PARSE_ERROR, "Top-level object parse error");
            jreq.parse(valRequest);
        }
        const UniValue result = tableRPC.execute(jreq);
        return {200, JSONRPCReply(result, NullUniValue, jreq.id)};
    } catch (const UniValue& objError) {
        return ErrorReplyText(objError, jreq.id);
    } catch (const std::exception& e) {
        return ErrorReplyText(JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
    }
}

} // namespace

void JSONErrorReply(HTTPRequest* req, const UniValue& objError, const UniValue& id)
{
    const JSONRPCReplyText reply = ErrorReplyText(objError, id);
    req->WriteHeader("Content-Type", "application/json");
    req->WriteReply(reply.nStatus, reply.strBody);
}

bool JSONRPCHeadCheck(HTTPRequestHead& head, HTTPHeadRefusal& refusal)
{
    if (head.method != HTTPRequest::POST) {
        refusal.nStatus = 405;
        refusal.strBody = JSONRPC_POST_ONLY;
        return false;
    }
    const std::pair<bool, std::string> authHeader = head.GetHeader("authorization");
    std::string strUser;
    if (authHeader.first && RPCAuthorized(authHeader.second, strUser)) {
        head.fCredentialsChecked = true;
        head.strUser = strUser;
        return true;
    }
    refusal.nStatus = 401;
    refusal.vHeaders = {{"WWW-Authenticate", WWW_AUTH_HEADER_DATA}};
    if (authHeader.first) {
        LogWrongPassword(head.peer);
        refusal.nDelayMillis = WRONG_PASSWORD_DELAY_MS;
    }
    return false;
}

bool HTTPReq_JSONRPC(HTTPRequest* req, const std::string&)
{
    if (req->GetRequestMethod() != HTTPRequest::POST) {
        req->WriteReply(405, JSONRPC_POST_ONLY);
        return false;
    }
    JSONRPCRequest jreq;
    // A request whose head the server followed had its credentials checked
    // there; any other is checked here.
    if (!req->CredentialsChecked(jreq.authUserName)) {
        const std::pair<bool, std::string> authHeader = req->GetHeader("authorization");
        if (!authHeader.first) {
            req->WriteHeader("WWW-Authenticate", WWW_AUTH_HEADER_DATA);
            req->WriteReply(401);
            return false;
        }
        if (!RPCAuthorized(authHeader.second, jreq.authUserName)) {
            LogWrongPassword(req->GetPeer());
            // The 250 ms that slow down guessing pass on the event thread's
            // timer, so that wrong passwords never hold a worker.
            req->WriteHeader("WWW-Authenticate", WWW_AUTH_HEADER_DATA);
            req->WriteDelayedReply(401, WRONG_PASSWORD_DELAY_MS);
            return false;
        }
    }

    // What the work on a large body made goes back to the system before the
    // reply is ended.
    std::unique_ptr<CHeapReleaseScope> pRelease;
    if (req->GetBodySize() >= HEAP_RELEASE_BODY_SIZE) pRelease.reset(new CHeapReleaseScope());
    std::string strBody;
    try {
        strBody = req->ReadBody();
    } catch (const std::exception& e) {
        // No exception may leave a handler: the worker would end the node.
        JSONErrorReply(req, JSONRPCError(RPC_PARSE_ERROR, e.what()), NullUniValue);
        return false;
    }
    const size_t nFirst = strBody.find_first_not_of(" \t\n\r");
    if (nFirst != std::string::npos && strBody[nFirst] == '[') {
        try {
            // A batch runs from its text element by element, its replies
            // leaving as they are made: a large batch of small requests
            // would need many times its size as values.
            if (!IsJSONArrayText(strBody)) throw JSONRPCError(RPC_PARSE_ERROR, "Parse error");
            req->WriteHeader("Content-Type", "application/json");
            JSONRPCExecBatchText(strBody, [req](const std::string& strPiece) { return req->WriteReplyPiece(200, strPiece); });
        } catch (const UniValue& objError) {
            JSONErrorReply(req, objError, NullUniValue);
            return false;
        } catch (const std::exception& e) {
            JSONErrorReply(req, JSONRPCError(RPC_PARSE_ERROR, e.what()), NullUniValue);
            return false;
        }
        std::string().swap(strBody);
        pRelease.reset();
        req->WriteReplyEnd();
        return true;
    }
    jreq.requestURI = req->GetURI();
    const JSONRPCReplyText reply = ExecRequestText(std::move(strBody), jreq);
    pRelease.reset();
    req->WriteHeader("Content-Type", "application/json");
    req->WriteReply(reply.nStatus, reply.strBody);
    return reply.nStatus == 200;
}

bool StartHTTPRPC()
{
    LogPrint("rpc", "Starting HTTP RPC server\n");
    if (GetArg("-rpcpassword", "").empty()) {
        LogPrintf("No rpcpassword set - using random cookie authentication\n");
        if (!GenerateAuthCookie(&strRPCUserColonPass)) {
            uiInterface.ThreadSafeMessageBox(_("Error: A fatal internal error occurred, see debug.log for details"),
                                             "", CClientUIInterface::MSG_ERROR);
            return false;
        }
    } else {
        LogPrintf("Config options rpcuser and rpcpassword will soon be deprecated. Locally-run instances may remove "
                  "rpcuser to use cookie-based auth, or may be replaced with rpcauth. Please see share/rpcuser for "
                  "rpcauth auth generation.\n");
        strRPCUserColonPass = GetArg("-rpcuser", "") + ":" + GetArg("-rpcpassword", "");
    }

    // Credentials are checked as soon as a request's head is in, so that no
    // body is read for a caller without them; the handler checks those of a
    // request whose head the server did not follow.
    RegisterHTTPHandler("/", true, HTTPReq_JSONRPC, JSONRPCHeadCheck);

    assert(EventBase());
    httpRPCTimerInterface.reset(new HTTPRPCTimerInterface(EventBase()));
    RPCSetTimerInterface(httpRPCTimerInterface.get());
    return true;
}

void InterruptHTTPRPC()
{
    LogPrint("rpc", "Interrupting HTTP RPC server\n");
}

void StopHTTPRPC()
{
    LogPrint("rpc", "Stopping HTTP RPC server\n");
    UnregisterHTTPHandler("/", true);
    if (httpRPCTimerInterface) {
        RPCUnsetTimerInterface(httpRPCTimerInterface.get());
        httpRPCTimerInterface.reset();
    }
}
