// Helpers of the RPC core's tests: ending warm-up once per process, requests
// built from JSON text, and the code and message of a thrown error object.
#ifndef TAVRIN_TEST_RPC_RPC_ENV_H
#define TAVRIN_TEST_RPC_RPC_ENV_H

#include "rpc/server.h"

#include <gtest/gtest.h>
#include <univalue.h>

#include <stdexcept>
#include <string>

namespace test {

/** Warm-up is one-way: the first test that needs commands to run ends it. */
inline void EndWarmup()
{
    if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
}

inline UniValue Json(const std::string& text)
{
    UniValue value;
    if (!value.read(text)) throw std::runtime_error("bad JSON in test: " + text);
    return value;
}

/** A request for `method` with the parameters written as JSON ("" for none). */
inline JSONRPCRequest Request(const std::string& method, const std::string& params = "")
{
    JSONRPCRequest request;
    request.method = method;
    request.params = params.empty() ? UniValue(UniValue::VARR) : Json(params);
    return request;
}

/** What a call ended with: its result (a string as it is, any other value as
 *  JSON), or "error <code> <message>"
 *  for a thrown error object, which must hold exactly "code" and "message". */
template <typename F>
std::string Outcome(F f)
{
    try {
        const UniValue result = f();
        return result.isStr() ? result.get_str() : result.write();
    } catch (const UniValue& error) {
        EXPECT_EQ(error.getKeys(), (std::vector<std::string>{"code", "message"})) << error.write();
        return "error " + error["code"].getValStr() + " " + error["message"].get_str();
    }
}

} // namespace test

#endif
