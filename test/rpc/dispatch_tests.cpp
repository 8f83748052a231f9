/*
 * Sends calls through the RPC command table and compares each result or error, written as text,
 * with the expected one. The first test uses the process-wide table and follows a call through
 * warm-up, the pre-command signal, argument handling and the handler. The others build their own
 * tables to check help listings, registration and named parameters. Warm-up, the running state and
 * the shutdown flag are shared by the whole process, so tests set the state they need before
 * relying on it.
 */
#include "rpc/server.h"
#include "rpc_env.h"
#include "validation/validation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

using test::EndWarmup;
using test::Outcome;
using test::Request;

namespace {

// Calling help with two arguments must return this text behind the "error -1 " prefix.
const std::string HELP_OF_HELP =
    "help ( \"command\" )\n\nList all commands, or get help for a specified command.\n\n"
    "Arguments:\n1. \"command\"     (string, optional) The command to get help on\n\n"
    "Result:\n\"text\"     (string) The help text\n";

// Counts real runs of TestUnsafe, which shows whether a refused call was stopped before its
// handler.
std::atomic<int> nUnsafeRuns{0};

UniValue TestBoom(const JSONRPCRequest& request)
{
    if (request.fHelpRequested) throw std::runtime_error("testboom\n\nThrows.");
    throw std::runtime_error("boom");
}

UniValue TestUnsafe(const JSONRPCRequest& request)
{
    // A help request throws before the increment, so asking for help is not counted as a run.
    if (request.fHelpRequested) throw std::runtime_error("testunsafe\n\nRefused in safe mode.");
    ++nUnsafeRuns;
    return "ran";
}

// The table keeps pointers to these entries, not copies, so they need static storage to outlive
// their registration.
const CRPCCommand vFixtureCommands[] = {
    {"hidden", "testboom", &TestBoom, true, {}},
    {"hidden", "testunsafe", &TestUnsafe, false, {}},
};

/** Hidden fixture commands join the process-wide table once; being hidden,
 *  they leave the full listing as it is. */
void RegisterFixtureCommands()
{
    // The initialiser of a static local runs once per process, so repeated calls do not try to
    // append the same names again.
    static const bool fDone = [] {
        for (const CRPCCommand& cmd : vFixtureCommands) tableRPC.appendCommand(cmd.name, &cmd);
        return true;
    }();
    (void)fDone;
}

// One call and its expected effect: outcome is the result or "error <code> <message>", and
// fShutdown tells whether the call must have requested a shutdown.
struct DispatchCase {
    std::string method;
    std::string params; // JSON; "" for none
    std::string outcome;
    bool fShutdown;
};

void RunCases(const std::vector<DispatchCase>& cases)
{
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.method + " " + c.params);
        // Cleared before each call, otherwise one "stop" would make the following cases appear to
        // request a shutdown too.
        fRequestShutdown = false;
        EXPECT_EQ(Outcome([&] { return tableRPC.execute(Request(c.method, c.params)); }), c.outcome);
        EXPECT_EQ(ShutdownRequested(), c.fShutdown);
    }
    // A final "stop" case must not leave the request set for later code in the process.
    fRequestShutdown = false;
}

} // namespace

TEST(RPCDispatchTest, WarmUpThenCommands)
{
    RegisterFixtureCommands();
    ResetRPCWarmupForTest();
    nUnsafeRuns = 0;
    // Even the unknown method gets -28 rather than -32601, so the warm-up check comes before the
    // lookup of the name.
    RunCases({
        {"help", "", "error -28 RPC server started", false},
        {"stop", "", "error -28 RPC server started", false},
        {"nosuch", "", "error -28 RPC server started", false},
    });
    SetRPCWarmupStatus("Loading block index...");
    RunCases({{"stop", "[]", "error -28 Loading block index...", false}});
    std::string strStatus;
    EXPECT_TRUE(RPCIsInWarmup(&strStatus));
    EXPECT_EQ(strStatus, "Loading block index...");
    EndWarmup();
    EXPECT_FALSE(RPCIsInWarmup(nullptr));

    // The safe-mode gate of start-up refuses commands not allowed in safe mode.
    boost::signals2::scoped_connection gate = RPCServer::OnPreCommand([](const CRPCCommand& cmd) {
        if (!cmd.fSafeModeAllowed) throw JSONRPCError(RPC_FORBIDDEN_BY_SAFE_MODE, "Safe mode: x");
    });
    // The full listing is the process-wide table's, which other tests add
    // to; its form is HelpListingByCategory's.
    const std::string strListing = tableRPC.help("", JSONRPCRequest());
    EXPECT_NE(strListing.find("== Control ==\nhelp ( \"command\" )\nstop"), std::string::npos) << strListing;
    // Handlers throw their help as a runtime_error. Asked for through help, the text is a normal
    // result; thrown by a direct call with too many arguments, the same text becomes error -1. An
    // unknown name given to help is also a normal result, not an error.
    RunCases({
        {"nosuch", "", "error -32601 Method not found", false},
        {"help", "", strListing, false},
        {"help", "[\"stop\"]", "stop\n\nStop TAVRIN server.", false},
        {"help", "{\"command\":\"stop\"}", "stop\n\nStop TAVRIN server.", false},
        {"help", "[5]", "error -1 JSON value is not a string as expected", false},
        {"help", "[\"nosuch\"]", "help: unknown command: nosuch", false},
        {"help", "[\"stop\",\"x\"]", "error -1 " + HELP_OF_HELP, false},
        {"help", "[\"testboom\"]", "testboom\n\nThrows.", false},
        {"stop", "[\"a\",\"b\"]", "error -1 stop\n\nStop TAVRIN server.", false},
        {"stop", "{\"x\":1}", "error -8 Unknown named parameter x", false},
        {"stop", "[\"now\"]", "TAVRIN server stopping", true},
        {"stop", "", "TAVRIN server stopping", true},
        {"testboom", "", "error -1 boom", false},
        {"testunsafe", "", "error -2 Safe mode: x", false},
    });
    // Zero runs shows that an exception from the pre-command signal prevents the handler from
    // being called.
    EXPECT_EQ(nUnsafeRuns, 0);
    gate.disconnect();
    RunCases({{"testunsafe", "", "ran", false}});
    EXPECT_EQ(nUnsafeRuns, 1);
}

namespace {

/** A distinct handler per N, with a help that names the method it is asked for. */
template <int N>
UniValue Named(const JSONRPCRequest& request)
{
    // Each N gives a function with its own address, which matters because the listing recognises a
    // shared handler by its function. The text uses request.method, so one handler can describe
    // several commands.
    if (request.fHelpRequested) throw std::runtime_error(request.method + " ( \"x\" )\n\nDoes " + request.method + ".");
    return request.method;
}

// Returns normally even when help is requested; with no text thrown, help by name reports the
// command as unknown.
UniValue NoHelp(const JSONRPCRequest&)
{
    return NullUniValue;
}

// Deliberately out of order, to show that the listing sorts. Named<3> serves both
// getblockcountalias in util and getblockcount in blockchain; blockchain sorts first, so only
// getblockcount is listed.
const CRPCCommand vCategoryCommands[] = {
    {"wallet", "getbalance", &Named<1>, false, {}},
    {"wallet", "getnothelp", &NoHelp, false, {}},
    {"util", "validateaddress", &Named<2>, true, {}},
    {"util", "getblockcountalias", &Named<3>, true, {}},
    {"rawtransactions", "decoderawtransaction", &Named<4>, true, {}},
    {"network", "getpeerinfo", &Named<5>, true, {}},
    {"hidden", "echo", &Named<6>, true, {}},
    {"blockchain", "getblockcount", &Named<3>, true, {}},
    {"blockchain", "getbestblockhash", &Named<7>, true, {}},
};

} // namespace

TEST(RPCDispatchTest, HelpListingByCategory)
{
    // A new table already holds help and stop, which is why a Control section appears in the
    // listing below.
    CRPCTable table;
    for (const CRPCCommand& cmd : vCategoryCommands) ASSERT_TRUE(table.appendCommand(cmd.name, &cmd));

    // Categories in order, each capitalised once; hidden commands left out; the
    // shared handler listed once, under the first of its commands in sort
    // order; a handler without help contributes nothing.
    EXPECT_EQ(table.help("", JSONRPCRequest()),
              "== Blockchain ==\n"
              "getbestblockhash ( \"x\" )\n"
              "getblockcount ( \"x\" )\n"
              "\n== Control ==\n"
              "help ( \"command\" )\n"
              "stop\n"
              "\n== Network ==\n"
              "getpeerinfo ( \"x\" )\n"
              "\n== Rawtransactions ==\n"
              "decoderawtransaction ( \"x\" )\n"
              "\n== Util ==\n"
              "validateaddress ( \"x\" )\n"
              "\n== Wallet ==\n"
              "getbalance ( \"x\" )");
    // By name: the whole help, hidden commands and the second user of a shared handler included.
    EXPECT_EQ(table.help("echo", JSONRPCRequest()), "echo ( \"x\" )\n\nDoes echo.");
    // The full listing omits this alias, but a lookup by name does not skip shared handlers.
    EXPECT_EQ(table.help("getblockcountalias", JSONRPCRequest()), "getblockcountalias ( \"x\" )\n\nDoes getblockcountalias.");
    EXPECT_EQ(table.help("getnothelp", JSONRPCRequest()), "help: unknown command: getnothelp");
    // Command names are case-sensitive.
    EXPECT_EQ(table.help("GetBalance", JSONRPCRequest()), "help: unknown command: GetBalance");
}

TEST(RPCDispatchTest, AppendCommandRefusesDuplicatesAndWhileRunning)
{
    // Declared before the table, so these entries are destroyed after it and its pointers stay
    // valid throughout.
    const CRPCCommand first{"util", "x", &Named<1>, true, {}};
    const CRPCCommand second{"util", "x", &Named<2>, true, {}};
    const CRPCCommand late{"util", "y", &Named<3>, true, {}};
    CRPCTable table;
    EXPECT_TRUE(table.appendCommand("x", &first));
    EXPECT_FALSE(table.appendCommand("x", &second));
    // The built-in commands are protected from replacement in the same way as appended ones.
    EXPECT_FALSE(table.appendCommand("help", &second));
    EXPECT_EQ(table["x"], &first);
    EXPECT_EQ(table["nosuch"], nullptr);

    int nStarted = 0;
    boost::signals2::scoped_connection started = RPCServer::OnStarted([&] { ++nStarted; });
    ASSERT_TRUE(StartRPC());
    EXPECT_EQ(nStarted, 1);
    EXPECT_TRUE(IsRPCRunning());
    // The running state is process-wide, so starting RPC closes registration even on this local
    // table.
    EXPECT_FALSE(table.appendCommand("y", &late));
    EXPECT_EQ(table["y"], nullptr);
    InterruptRPC();
    EXPECT_FALSE(IsRPCRunning());
    // InterruptRPC alone reopens registration; StopRPC has not been called yet.
    EXPECT_TRUE(table.appendCommand("y", &late));
    // The refused attempts left nothing behind: x and y each appear once.
    EXPECT_EQ(table.listCommands(), (std::vector<std::string>{"help", "stop", "x", "y"}));

    int nStopped = 0;
    boost::signals2::scoped_connection stopped = RPCServer::OnStopped([&] { ++nStopped; });
    StopRPC();
    EXPECT_EQ(nStopped, 1);
}

namespace {

// Returns the parameters as the handler received them, which makes the conversion from names to
// positions visible.
UniValue Params(const JSONRPCRequest& request)
{
    if (request.fHelpRequested) throw std::runtime_error("abc a b c");
    return request.params;
}

} // namespace

TEST(RPCDispatchTest, NamedParametersBecomePositions)
{
    // During warm-up each call would end in error -28, and this test may run without the one that
    // ends it.
    EndWarmup();
    // The order of the names sets the positions: a is 0, b is 1 and c is 2.
    const CRPCCommand abc{"util", "abc", &Params, true, {"a", "b", "c"}};
    CRPCTable table;
    ASSERT_TRUE(table.appendCommand("abc", &abc));
    // Gaps before the last given name are filled with null, so c alone gives [null,null,1], while
    // a alone gives [1] with no trailing nulls. For a repeated name the last value wins. Arrays
    // pass through unchanged, even with more values than there are names.
    const struct {
        std::string params;
        std::string outcome;
    } cases[] = {
        {"{\"c\":1}", "[null,null,1]"},
        {"{\"a\":1}", "[1]"},
        {"{\"b\":\"x\",\"a\":1}", "[1,\"x\"]"},
        {"{}", "[]"},
        {"{\"a\":1,\"a\":2}", "[2]"},
        {"{\"a\":1,\"d\":2}", "error -8 Unknown named parameter d"},
        {"[1,2,3,4]", "[1,2,3,4]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(Outcome([&] { return table.execute(Request("abc", c.params)); }), c.outcome);
    }
}
