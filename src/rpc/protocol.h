// The JSON-RPC 1.0 wire objects: the request record every handler receives
// and its parser, the reply and error builders, the error codes of the RPC
// service, and the authentication cookie file of local clients.
// All functions may be called from any thread; none keeps state between calls.
#ifndef TAVRIN_RPC_PROTOCOL_H
#define TAVRIN_RPC_PROTOCOL_H

#include "base/fs.h"

#include <univalue.h>

#include <string>

/** The error codes of the RPC service (and only these are used). */
enum JSONRPCErrorCode {
    //! The body is not valid JSON, or a standard exception escaped one request.
    RPC_PARSE_ERROR = -32700,
    //! The request is not a valid request object.
    RPC_INVALID_REQUEST = -32600,
    //! No command of that name (or the wallet is disabled).
    RPC_METHOD_NOT_FOUND = -32601,
    //! The node could not complete the command internally.
    RPC_INTERNAL_ERROR = -32603,

    //! Miscellaneous error: a standard exception thrown by a handler.
    RPC_MISC_ERROR = -1,
    //! Refused by safe mode.
    RPC_FORBIDDEN_BY_SAFE_MODE = -2,
    //! A value of the wrong type.
    RPC_TYPE_ERROR = -3,
    //! Invalid address or key, or object not found.
    RPC_INVALID_ADDRESS_OR_KEY = -5,
    //! Invalid parameter.
    RPC_INVALID_PARAMETER = -8,
    //! Database or chain-state error.
    RPC_DATABASE_ERROR = -20,
    //! Transaction or script data could not be decoded.
    RPC_DESERIALIZATION_ERROR = -22,
    //! Transaction error: missing inputs, rejected for a general reason.
    RPC_VERIFY_ERROR = -25,
    //! Transaction rejected by the memory pool or the rules.
    RPC_VERIFY_REJECTED = -26,
    //! Transaction already in the block chain.
    RPC_VERIFY_ALREADY_IN_CHAIN = -27,
    //! The node is still starting; the message is the start-up status.
    RPC_IN_WARMUP = -28,

    //! Node already added, IP or subnet already banned, or invalid IP or subnet.
    RPC_CLIENT_NODE_ALREADY_ADDED = -23,
    //! Node has not been added.
    RPC_CLIENT_NODE_NOT_ADDED = -24,
    //! Node not connected.
    RPC_CLIENT_NODE_NOT_CONNECTED = -29,
    //! Peer-to-peer functionality missing or disabled.
    RPC_CLIENT_P2P_DISABLED = -31,

    //! Wallet error.
    RPC_WALLET_ERROR = -4,
    //! Insufficient funds.
    RPC_WALLET_INSUFFICIENT_FUNDS = -6,
    //! Invalid account name.
    RPC_WALLET_INVALID_ACCOUNT_NAME = -11,
    //! The key pool ran out.
    RPC_WALLET_KEYPOOL_RAN_OUT = -12,
    //! The wallet is locked: a passphrase is needed first.
    RPC_WALLET_UNLOCK_NEEDED = -13,
    //! Wrong wallet passphrase.
    RPC_WALLET_PASSPHRASE_INCORRECT = -14,
    //! The command is not valid in the wallet's encryption state.
    RPC_WALLET_WRONG_ENC_STATE = -15,
    //! Wallet encryption failed.
    RPC_WALLET_ENCRYPTION_FAILED = -16,
};

/** One request as handlers see it. Plain data; a copy copies every field. */
class JSONRPCRequest
{
public:
    //! The request's "id", echoed in the reply; any JSON type.
    UniValue id;
    std::string method;
    //! An array (positional) or an object (named). Handlers always receive an
    //! array: the dispatcher turns names into positions.
    UniValue params;
    //! The handler must not act but throw a runtime error holding its help text.
    bool fHelpRequested = false;
    //! Set by the HTTP front end: the URI that carried the request.
    std::string requestURI;
    //! Set by the HTTP front end: the user that authenticated it.
    std::string authUserName;

    /** Fills id, method and params from one decoded request. Throws the
     *  JSONRPCError object (-32600) of a malformed request; the fields set
     *  before the failure (id, once the request is an object) stay set. */
    void parse(const UniValue& valRequest);
    /** As parse, but returns that error object instead of throwing it (null
     *  for a well-formed request): a batch of malformed requests then costs
     *  no exception per element. */
    UniValue parseOrError(const UniValue& valRequest);
};

/** {"result": result (null when error is not null), "error": error, "id": id}. */
UniValue JSONRPCReplyObj(const UniValue& result, const UniValue& error, const UniValue& id);

/** The reply object written as compact JSON, followed by one "\n". */
std::string JSONRPCReply(const UniValue& result, const UniValue& error, const UniValue& id);

/** {"code": code, "message": message}: the value handlers throw on failure. */
UniValue JSONRPCError(int code, const std::string& message);

/** The user name of the cookie. */
static const char* const COOKIEAUTH_USER = "__cookie__";
/** The default file name of the cookie, in the network's data directory. */
static const char* const COOKIEAUTH_FILE = ".cookie";

/** The cookie file: "-rpccookiefile" (default ".cookie"); a relative path is
 *  taken inside the network's data directory. Computed anew at each call. */
fs::path GetAuthCookieFile();

/** Makes a fresh cookie "__cookie__:<64 hex digits>" and writes it, private to
 *  the user, over the cookie file; the file is replaced whole or not at all.
 *  On success copies the text to *cookie_out (when not null) and returns
 *  true; on failure logs it, copies nothing and returns false. */
bool GenerateAuthCookie(std::string* cookie_out);

#endif
