// JSON-RPC over HTTP: the handler of "/" with its HTTP Basic authentication
// (single user, "-rpcauth" entries, the cookie), the reply statuses, and the
// RPC timer factory on the HTTP event loop.
//
// Threads: Start/Interrupt/Stop run on the start-up and shutdown thread; the
// handler and RPCAuthorized on HTTP workers, any number at once.
#ifndef TAVRIN_RPC_HTTPRPC_H
#define TAVRIN_RPC_HTTPRPC_H

#include <string>

class HTTPRequest;
class UniValue;

/** Sets up the credentials (writing the cookie when no password is set),
 *  registers "/" and installs the timer factory; false when the cookie could
 *  not be written. Needs InitHTTPServer first. */
bool StartHTTPRPC();
void InterruptHTTPRPC();
/** Unregisters "/" and removes the timer factory. */
void StopHTTPRPC();

/** The handler of "/": true when a result reply was written. */
bool HTTPReq_JSONRPC(HTTPRequest* req, const std::string& strPath);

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
