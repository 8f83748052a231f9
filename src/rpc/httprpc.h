// JSON-RPC over HTTP: the handler of "/" with its HTTP Basic authentication
// (single user, "-rpcauth" entries, the cookie), the reply statuses, and the
// RPC timer factory on the HTTP event loop.
//
// Threads: Start/Interrupt/Stop run on the start-up and shutdown thread; the
// handler and RPCAuthorized on HTTP workers, any number at once.
#ifndef TAVRIN_RPC_HTTPRPC_H
#define TAVRIN_RPC_HTTPRPC_H

#include "rpc/httpserver.h"
#include "rpc/server.h"

#include <string>

class UniValue;

/** A one-shot timer on the HTTP event loop; destroying it cancels it. */
class HTTPRPCTimer : public RPCTimerBase
{
public:
    HTTPRPCTimer(struct event_base* eventBase, std::function<void()>& func, int64_t millis);

private:
    HTTPEvent ev;
};

/** The RPC timer factory on an event base (the HTTP server's). */
class HTTPRPCTimerInterface : public RPCTimerInterface
{
public:
    explicit HTTPRPCTimerInterface(struct event_base* baseIn) : base(baseIn) {}
    const char* Name() override { return "HTTP"; }
    RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) override;

private:
    struct event_base* base;
};

/** Sets up the credentials (writing the cookie when no password is set),
 *  registers "/" and installs the timer factory; false when the cookie could
 *  not be written. Needs InitHTTPServer first. */
bool StartHTTPRPC();
void InterruptHTTPRPC();
/** Unregisters "/" and removes the timer factory. */
void StopHTTPRPC();

/** The handler of "/": true when a result reply was written. */
bool HTTPReq_JSONRPC(HTTPRequest* req, const std::string& strPath);
/** The check of a request's head for "/": another method than POST is
 *  refused 405 with the handler's text, a POST without an "Authorization"
 *  header 401 at once, one with wrong credentials 401 after the delay, with
 *  the log line of a wrong password; the body is never read. */
bool JSONRPCHeadCheck(HTTPRequestHead& head, HTTPHeadRefusal& refusal);

/** Whether one "Authorization" header value admits the caller against the
 *  credentials StartHTTPRPC set up and the "-rpcauth" values. The user name
 *  (the decoded text before its first ':') goes to strAuthUsernameOut whenever
 *  there is one, admitted or not. */
bool RPCAuthorized(const std::string& strAuth, std::string& strAuthUsernameOut);

/** Compares a candidate against a reference in a time that depends only on
 *  the candidate's length. */
bool TimingResistantEqual(const std::string& a, const std::string& b);

/** Writes an error reply: 400 for -32600, 404 for -32601, else 500. */
void JSONErrorReply(HTTPRequest* req, const UniValue& objError, const UniValue& id);

#endif
