/*
 * Checks the JSON-RPC layer between request text and command table: parsing a request, building
 * replies, running batches, bounding the number of values in a text, and the debug lines written
 * on the way. Replies are compared as exact text where spacing and newlines matter, and through
 * Python's JSON parser where the structure does. The batch executor that works on text is held to
 * the one that works on a parsed array: its pieces, joined, must equal the other's reply.
 */
#include "base/node_env.h"
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "rpc_env.h"
#include "support/oracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <string>
#include <vector>

using test::EndWarmup;
using test::Json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/** python3's reading of JSON text: objects as tuples of (name, value) pairs,
 *  so member order and repeated names show. */
std::string PythonView(const std::string& text)
{
    // The result is the bare repr without a newline. The newline that ends a reply is whitespace
    // to the JSON parser and does not show.
    return test::RunPython(
        "import json, sys\n"
        "print(repr(json.loads(sys.stdin.read(), object_pairs_hook=tuple)), end='')\n",
        text);
}

/** The error a parse throws, or null. */
UniValue ParseError(JSONRPCRequest& request, const std::string& text)
{
    try {
        // The request belongs to the caller, so what parse filled in before throwing can still be
        // looked at; the id checks below rely on it.
        request.parse(Json(text));
    } catch (const UniValue& error) {
        return error;
    }
    return NullUniValue;
}

} // namespace

TEST(RPCProtocolTest, BatchRepliesInOrder)
{
    EndWarmup();
    const std::string reply = JSONRPCExecBatch(Json(R"([{"id":1,"method":"help","params":["stop"]},5])"));
    ASSERT_EQ(reply.back(), '\n');
    // The raw string runs over the line break, so the reply must end in a bracket and a newline.
    // Python's view cannot show this, as it drops spacing.
    EXPECT_NE(reply.find(R"({"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null}]
)"), std::string::npos) << reply;
    EXPECT_EQ(PythonView(reply),
              "[(('result', 'stop\\n\\nStop TAVRIN server.'), ('error', None), ('id', 1)), "
              "(('result', None), ('error', (('code', -32600), ('message', 'Invalid Request object'))), ('id', None))]");
    EXPECT_EQ(JSONRPCExecBatch(Json("[]")), "[]\n");

    // Each malformed request is answered with its own id.
    EXPECT_EQ(PythonView(JSONRPCExecBatch(Json(R"([{"id":"m","method":null},{"id":[1],"method":5},)"
                                               R"({"method":"help","params":"x","id":{"k":1}},{"method":"nosuch"}])"))),
              "[(('result', None), ('error', (('code', -32600), ('message', 'Missing method'))), ('id', 'm')), "
              "(('result', None), ('error', (('code', -32600), ('message', 'Method must be a string'))), ('id', [1])), "
              "(('result', None), ('error', (('code', -32600), ('message', 'Params must be an array or object'))), ('id', (('k', 1),))), "
              "(('result', None), ('error', (('code', -32601), ('message', 'Method not found'))), ('id', None))]");
}

TEST(RPCProtocolTest, ParseFillsTheRequest)
{
    // Missing and null params both become an empty array, and a missing id becomes null. The last
    // row puts the method at the end, as the order of members must not matter.
    const struct {
        std::string text;
        std::string params; // the params that result, as JSON
        std::string id;
    } cases[] = {
        {R"({"method":"m"})", "[]", "null"},
        {R"({"method":"m","params":null,"id":"x"})", "[]", "\"x\""},
        {R"({"method":"m","params":{"a":[1]},"id":{"k":null},"jsonrpc":"1.0"})", "{\"a\":[1]}", "{\"k\":null}"},
        {R"({"params":[1,"2"],"id":7,"method":"m"})", "[1,\"2\"]", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JSONRPCRequest request;
        request.requestURI = "/";
        request.authUserName = "u";
        request.fHelpRequested = true;
        EXPECT_TRUE(ParseError(request, c.text).isNull());
        EXPECT_EQ(request.method, "m");
        EXPECT_EQ(request.params.write(), c.params);
        EXPECT_EQ(request.id.write(), c.id);
        // What the HTTP front end set stays.
        EXPECT_EQ(request.requestURI, "/");
        EXPECT_EQ(request.authUserName, "u");
        EXPECT_TRUE(request.fHelpRequested);
    }

    // The id is taken before the checks that can fail.
    JSONRPCRequest request;
    // One request is parsed several times over: its id goes from 3 to 4 although both parses
    // throw. A batch needs this to answer a malformed request under its own id.
    EXPECT_EQ(ParseError(request, R"({"id":3,"method":true})").write(), R"({"code":-32600,"message":"Method must be a string"})");
    EXPECT_EQ(request.id.write(), "3");
    EXPECT_EQ(ParseError(request, R"({"id":4,"method":"m","params":5})")["message"].get_str(), "Params must be an array or object");
    EXPECT_EQ(request.id.write(), "4");
    EXPECT_EQ(ParseError(request, R"("x")")["message"].get_str(), "Invalid Request object");
}

TEST(RPCProtocolTest, ReplyObjects)
{
    const UniValue error = JSONRPCError(RPC_INVALID_PARAMETER, "bad \"x\"");
    EXPECT_EQ(error.write(), R"({"code":-8,"message":"bad \"x\""})");
    EXPECT_EQ(JSONRPCReply("ok", NullUniValue, 1), "{\"result\":\"ok\",\"error\":null,\"id\":1}\n");
    // An error wins over a result.
    const std::string reply = JSONRPCReply(5, error, "a");
    EXPECT_EQ(PythonView(reply), "(('result', None), ('error', (('code', -8), ('message', 'bad \"x\"'))), ('id', 'a'))");
    // The first newline found is the last character, so a reply takes up a single line.
    EXPECT_EQ(reply.find('\n'), reply.size() - 1);
}

namespace {

// The base class supplies LogText. A separate suite name is needed because GoogleTest does not let
// TEST and TEST_F share one.
class RPCLogTest : public test::DebugLogTest
{
};

class NoTimers : public RPCTimerInterface
{
public:
    const char* Name() override { return "none"; }
    // The callback is dropped, so a timer is logged as queued but its function cannot run. The raw
    // pointer leaves the new object to the caller.
    RPCTimerBase* NewTimer(std::function<void()>&, int64_t) override { return new RPCTimerBase; }
};

} // namespace

TEST_F(RPCLogTest, CategoryLines)
{
    NoTimers timers;
    // Debug categories are read once per thread, so the lines are written on a thread that has not
    // logged before.
    test::OnNewThread([&] {
        JSONRPCRequest request;
        request.parse(Json(R"({"method":"get\u0001<b>"})"));
        EXPECT_EQ(request.method, "get\x01<b>"); // looked up unchanged
        request.parse(Json(R"({"method":"getblocktemplate"})"));
        StartRPC();
        InterruptRPC();
        // The timer source has to be in place before RPCRunLater asks it for a timer, and it is
        // withdrawn again before the local object goes out of scope.
        RPCSetTimerInterface(&timers);
        RPCRunLater("relock", [] {}, 3);
        StopRPC();
        RPCUnsetTimerInterface(&timers);
    });
    const std::string log = LogText();
    // The control character and the angle brackets are left out of the logged name, while the
    // request keeps them.
    EXPECT_THAT(log, HasSubstr("ThreadRPCServer method=getb\n"));
    EXPECT_THAT(log, Not(HasSubstr("getblocktemplate")));
    EXPECT_THAT(log, HasSubstr("Starting RPC\n"));
    EXPECT_THAT(log, HasSubstr("Interrupting RPC\n"));
    EXPECT_THAT(log, HasSubstr("queue run of timer relock in 3 seconds (using none)\n"));
    EXPECT_THAT(log, HasSubstr("Stopping RPC\n"));
}

TEST(RPCProtocolTest, ValuesCountedWithoutMemberNames)
{
    // A scalar or a container counts as one, a member name as none: two objects, an array and
    // three numbers make the 6 of the fifth case. A colon inside a string does not turn it into a
    // name. At a token that is not JSON the count stops with what it has, so [1,2,x,3] gives 3.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"", 0}, {"1", 1}, {"[]", 1}, {"[1,\"a\",null,true]", 5}, {R"({"a":1,"b":{"c":[2,3]}})", 6},
        {R"({"a":"b:c"})", 2}, {R"(["a",":"])", 3}, {"[1,2] tail", 3}, {"[1,2,x,3]", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(CountJSONValues(c.first, 100), c.second) << c.first;
    // Counting stops just above the bound.
    std::string strMany = "[0";
    for (int i = 0; i < 500; i++) strMany += ",0";
    // The full count would be 502, the array and its 501 numbers; 11 is enough to tell the caller
    // that the bound of 10 was passed.
    EXPECT_EQ(CountJSONValues(strMany + "]", 10), 11u);
}

TEST(RPCProtocolTest, BatchFromTextAsFromTheArray)
{
    EndWarmup();
    // The walk must accept exactly the arrays UniValue::read accepts, and
    // give the same replies piece by piece.
    const std::string deep512 = std::string(512, '[') + std::string(512, ']');
    // The two deep arrays are one nesting level apart; if UniValue::read refuses one of them, the
    // text walk must refuse it as well.
    const std::string deep513 = std::string(513, '[') + std::string(513, ']');
    // The last two texts hold a zero byte and are built with their length, since a plain literal
    // would be cut off there.
    const std::vector<std::string> texts = {
        "[]", " [ ] \n", "[{}]", R"([{"id":1,"method":"help"},5,"s",null,true,false,-1.5e3,[1,[2]],{"a":{"b":[]}}])",
        R"([{"method":"nosuch","id":[1,{"x":"]"}]}])", deep512, deep513, "[1,]", "[,1]", "[1 2]", "[1]]", "[[1]",
        "[1] x", "[1] []", "{}", "1", "\"[\"", "[{\"a\"}]", "[{\"a\":}]", "[{\"a\":1,}]", "[{1:2}]", "[{\"a\" 1}]",
        "[{\"a\":1 \"b\":2}]", "[\"\\u00zz\"]", "[01]", "[1.]", "[tru]", "[\"\xff\"]", "[}", "{]", "", "   ",
        std::string("[1]\0", 4), std::string("[1,\0 2]", 7),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        UniValue whole;
        const bool fArray = whole.read(text) && whole.isArray();
        ASSERT_EQ(IsJSONArrayText(text), fArray);
        if (!fArray) continue;
        std::string strPieces;
        size_t nPieces = 0;
        JSONRPCExecBatchText(text, [&](const std::string& piece) {
            strPieces += piece;
            ++nPieces;
            return true;
        });
        EXPECT_EQ(strPieces, JSONRPCExecBatch(whole));
        // One piece for each element and one more: an array of three takes four, and an empty one
        // takes 0 + 1 = 1.
        EXPECT_EQ(nPieces, std::max<size_t>(whole.size() + 1, 1));
    }

    // A writer that says the client has gone ends the batch at once.
    size_t nCalls = 0;
    // The writer returns true on its first call and false on its second. Without the stop, three
    // elements would make four calls.
    JSONRPCExecBatchText("[1,2,3]", [&](const std::string&) { return ++nCalls < 2; });
    EXPECT_EQ(nCalls, 2u);
}
