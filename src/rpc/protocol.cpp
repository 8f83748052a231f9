/*
 * Turns a decoded JSON value into a request record, builds the reply and error objects, and
 * creates the cookie that local clients log in with. Parse errors are built as values by the same
 * builder that handlers use, and are either returned or thrown depending on the entry point. The
 * cookie's path is worked out separately from its writing, so other code can find the same file.
 */
#include "rpc/protocol.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"

#include <exception>
#include <string>

// Fields are filled in the order id, method, params, and a failure leaves the later ones
// untouched. A record reused for a second request could thus still hold the first one's values.
UniValue JSONRPCRequest::parseOrError(const UniValue& valRequest)
{
    if (!valRequest.isObject()) return JSONRPCError(RPC_INVALID_REQUEST, "Invalid Request object");
    const UniValue& request = valRequest.get_obj();

    // Taken first, so that every later failure is answered with the request's id.
    id = find_value(request, "id");

    const UniValue& valMethod = find_value(request, "method");
    // find_value yields null for an absent key, so a missing method and "method": null get the
    // same answer.
    if (valMethod.isNull()) return JSONRPCError(RPC_INVALID_REQUEST, "Missing method");
    if (!valMethod.isStr()) return JSONRPCError(RPC_INVALID_REQUEST, "Method must be a string");
    method = valMethod.get_str();
    // The name is client text that has not yet been matched to a command, hence the sanitizing
    // before it is logged.
    if (method != "getblocktemplate") LogPrint("rpc", "ThreadRPCServer method=%s\n", SanitizeString(method));

    const UniValue& valParams = find_value(request, "params");
    if (valParams.isArray() || valParams.isObject()) {
        params = valParams;
    } else if (valParams.isNull()) {
        // Absent or null params become an empty array, so handlers can call size() and see 0
        // without a separate null test.
        params = UniValue(UniValue::VARR);
    } else {
        return JSONRPCError(RPC_INVALID_REQUEST, "Params must be an array or object");
    }
    // Null is the success signal that parse tests for, so each failure path has to return a
    // non-null object.
    return NullUniValue;
}

void JSONRPCRequest::parse(const UniValue& valRequest)
{
    UniValue error = parseOrError(valRequest);
    if (!error.isNull()) throw error;
}

UniValue JSONRPCReplyObj(const UniValue& result, const UniValue& error, const UniValue& id)
{
    UniValue reply(UniValue::VOBJ);
    reply.reserve(3);
    // A result passed along with an error is dropped here, so callers need not clear it first.
    reply.pushKV("result", error.isNull() ? result : NullUniValue);
    reply.pushKV("error", error);
    reply.pushKV("id", id);
    return reply;
}

std::string JSONRPCReply(const UniValue& result, const UniValue& error, const UniValue& id)
{
    return JSONRPCReplyObj(result, error, id).write() + "\n";
}

UniValue JSONRPCError(int code, const std::string& message)
{
    UniValue error(UniValue::VOBJ);
    error.reserve(2);
    // The number's text directly: UniValue's integer constructor formats
    // through a stream, a cost each malformed element of a batch pays.
    error.pushKV("code", UniValue(UniValue::VNUM, std::to_string(code)));
    error.pushKV("message", message);
    return error;
}

fs::path GetAuthCookieFile()
{
    fs::path path(GetArg("-rpccookiefile", COOKIEAUTH_FILE));
    if (!path.is_absolute()) path = GetDataDir() / path;
    return path;
}

bool GenerateAuthCookie(std::string* cookie_out)
{
    unsigned char rand_pwd[32];
    GetRandBytes(rand_pwd, sizeof(rand_pwd));
    // The 32 random bytes become 64 hex digits; with the 10-character user name and the colon the
    // cookie is 75 characters, with no newline at the end.
    const std::string cookie = std::string(COOKIEAUTH_USER) + ":" + HexStr(rand_pwd, rand_pwd + sizeof(rand_pwd));

    // The cookie grants full control of the node: it is written private to the
    // user, and a failed write leaves the previous file as it was.
    const fs::path filepath = GetAuthCookieFile();
    // Stays false if the write throws, so an exception and a false return both end in the failure
    // branch below.
    bool fWritten = false;
    try {
        fWritten = ReplaceFileAtomically(filepath, STREAM_DISK, CLIENT_VERSION, [&](CAutoFile& file) {
            file.write(cookie.data(), cookie.size());
            return true;
        }, true);
    } catch (const std::exception& e) {
        LogPrintf("%s: %s\n", __func__, e.what());
    }
    if (!fWritten) {
        LogPrintf("Unable to open cookie authentication file %s for writing\n", filepath.string());
        return false;
    }
    LogPrintf("Generated RPC authentication cookie %s\n", filepath.string());
    // Handed out only after the file is in place, so a caller never gets a cookie that was not
    // written.
    if (cookie_out) *cookie_out = cookie;
    return true;
}
