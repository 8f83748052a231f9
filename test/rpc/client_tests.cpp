/*
 * Checks how command-line text becomes RPC parameters. A literal list of methods, positions and
 * names is parsed into rows and compared with vRPCConvertParams, then each row is exercised
 * through both the positional and the named conversion. Further tests fix the exact JSON or error
 * text for chosen inputs, and the last one calls the single-value parser directly. The rule behind
 * them all is that a listed parameter is parsed as JSON while an unlisted one stays a string.
 */
#include "rpc/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The conversion table as published: each method with its converted
// positions and their names.
const char* const CONVERTED = R"(
setmocktime 0 timestamp
certificateblock 1 timestamp
verifycertificate 2 timestamp
generate 0 nblocks 1 maxtries
generatetoaddress 0 nblocks 2 maxtries
getnetworkhashps 0 nblocks 1 height
sendtoaddress 1 amount 4 subtractfeefromamount
settxfee 0 amount
getreceivedbyaddress 1 minconf
getreceivedbyaccount 1 minconf
listreceivedbyaddress 0 minconf 1 include_empty 2 include_watchonly
listreceivedbyaccount 0 minconf 1 include_empty 2 include_watchonly
getbalance 1 minconf 2 include_watchonly
getblockhash 0 height
getminiblockhash 0 height
waitforblockheight 0 height 1 timeout
waitforblock 1 timeout
waitfornewblock 0 timeout
move 2 amount 3 minconf
sendfrom 2 amount 3 minconf
listtransactions 1 count 2 skip 3 include_watchonly
listaccounts 0 minconf 1 include_watchonly
walletpassphrase 1 timeout
getblocktemplate 0 template_request
listsinceblock 1 target_confirmations 2 include_watchonly
sendmany 1 amounts 2 minconf 4 subtractfeefrom
addmultisigaddress 0 nrequired 1 keys
createmultisig 0 nrequired 1 keys
listunspent 0 minconf 1 maxconf 2 addresses
getblock 1 verbose
getblockheader 1 verbose
getminiblock 1 verbose
getminiblock2 1 verbose
gettransaction 1 include_watchonly
getrawtransaction 1 verbose
createrawtransaction 0 transactions 1 outputs 2 locktime
signrawtransaction 1 prevtxs 2 privkeys
sendrawtransaction 1 allowhighfees
fundrawtransaction 1 options
gettxout 1 n 2 include_mempool
gettxoutproof 0 txids
lockunspent 0 unlock 1 transactions
importprivkey 2 rescan
importaddress 2 rescan 3 p2sh
importpubkey 2 rescan
importmulti 0 requests 1 options
verifychain 0 checklevel 1 nblocks
pruneblockchain 0 height
keypoolrefill 0 newsize
getrawmempool 0 verbose
estimatefee 0 nblocks
estimatesmartfee 0 nblocks
prioritisetransaction 1 fee_delta
setban 2 bantime 3 absolute
setnetworkactive 0 state
getmempoolancestors 1 verbose
getmempooldescendants 1 verbose
bumpfee 1 options
echojson 0 arg0 1 arg1 2 arg2 3 arg3 4 arg4 5 arg5 6 arg6 7 arg7 8 arg8 9 arg9)";

// One converted parameter. A method with several of them has several rows.
struct Row {
    std::string method;
    int nIndex;
    std::string name;
};

// Splits CONVERTED into rows in the order of the text. The line "sendtoaddress 1 amount 4
// subtractfeefromamount" gives two rows, one for position 1 and one for position 4.
std::vector<Row> PublishedRows()
{
    std::vector<Row> rows;
    std::istringstream lines(CONVERTED);
    // The raw string opens with a line break, so the first line read is empty. No position can be
    // read from it and it adds no row.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string method, name;
        int nIndex;
        words >> method;
        while (words >> nIndex >> name) rows.push_back({method, nIndex, name});
    }
    return rows;
}

// Runs f and hands back the message of a runtime_error. Exceptions of other types pass through and
// fail the calling test.
std::string ErrorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

// Compares the table entry by entry, then groups the rows by method so that each method is
// converted once with all its parameters present.
TEST(RPCClientTest, EveryRowConvertsByIndexAndByName)
{
    const std::vector<Row> rows = PublishedRows();
    // Guards the parsing above: a line of CONVERTED that stopped being read halfway would
    // otherwise just shorten the list.
    ASSERT_EQ(rows.size(), 99u);
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(vRPCConvertParams.size(), rows.size());
    // The pointers refer to elements of rows, which must not grow or shrink while this map is in
    // use.
    std::map<std::string, std::vector<const Row*>> byMethod;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Entries are matched by index, so the order of the table counts as well as its content.
        EXPECT_EQ(vRPCConvertParams[i].methodName, rows[i].method) << i;
        EXPECT_EQ(vRPCConvertParams[i].paramIdx, rows[i].nIndex) << i;
        EXPECT_EQ(vRPCConvertParams[i].paramName, rows[i].name) << i;
        byMethod[rows[i].method].push_back(&rows[i]);
    }
    for (const auto& entry : byMethod) {
        const std::string& method = entry.first;
        SCOPED_TRACE(method);
        // Every position up to one past the last row's: the text 1 becomes a
        // number exactly where a row says so.
        std::vector<std::string> args(12, "1");
        const UniValue params = RPCConvertValues(method, args);
        ASSERT_EQ(params.size(), args.size());
        for (int i = 0; i < static_cast<int>(args.size()); ++i) {
            // For sendtoaddress this is true at positions 1 and 4, so those two come back as the
            // number 1 and the other ten as the string "1".
            bool fListed = false;
            for (const Row* row : entry.second) fListed |= row->nIndex == i;
            EXPECT_EQ(params[i].write(), fListed ? "1" : "\"1\"") << i;
        }
        // No row uses the name "other", so it must stay a string next to the converted ones.
        std::vector<std::string> named{"other=1"};
        for (const Row* row : entry.second) named.push_back(row->name + "=1");
        const UniValue object = RPCConvertNamedValues(method, named);
        ASSERT_EQ(object.size(), named.size());
        EXPECT_EQ(object["other"].write(), "\"1\"");
        for (const Row* row : entry.second) EXPECT_EQ(object[row->name].write(), "1") << row->name;
    }
}

// Each case expects either the written JSON array or the error message.
TEST(RPCClientTest, PositionalForm)
{
    // Method names match by exact case, so "GetBlock" leaves "false" a string. The eleventh
    // echojson argument is at position 10, past its last row, and stays "10". The failing inputs
    // include "1],[2", which must be refused even though putting brackets around it gives the
    // balanced text [1],[2].
    const struct {
        std::string method;
        std::vector<std::string> args;
        std::string params; // JSON, or the error text
    } cases[] = {
        {"getblock", {"h", "false"}, R"(["h",false])"},
        {"getblock", {"h", "0"}, R"(["h",0])"},
        {"GetBlock", {"h", "false"}, R"(["h","false"])"},
        {"getblockhash", {"100"}, "[100]"},
        {"sendtoaddress", {"addr", "0.1", "c1", "c2", "true"}, R"(["addr",0.1,"c1","c2",true])"},
        {"echojson", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, R"([0,1,2,3,4,5,6,7,8,9,"10"])"},
        {"echojson", {"null", "{\"a\":[1]}", "[]", "\"abc\"", " 7 "}, R"([null,{"a":[1]},[],"abc",7])"},
        {"nosuch", {"1", "true"}, R"(["1","true"])"},
        {"getblockhash", {"abc"}, "Error parsing JSON:abc"},
        {"getblockhash", {""}, "Error parsing JSON:"},
        {"getblockhash", {"1,2"}, "Error parsing JSON:1,2"},
        {"getblockhash", {"1]"}, "Error parsing JSON:1]"},
        {"getblockhash", {"[1"}, "Error parsing JSON:[1"},
        {"getblockhash", {"1],[2"}, "Error parsing JSON:1],[2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.params);
        std::string outcome;
        try {
            // Result and error text share one variable, so an unexpected exception shows its
            // message in the failed comparison.
            outcome = RPCConvertValues(c.method, c.args).write();
        } catch (const std::runtime_error& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.params);
    }
}

// In the named form the parameter's name, not its place in the list, decides whether the value is
// parsed.
TEST(RPCClientTest, NamedForm)
{
    EXPECT_EQ(RPCConvertNamedValues("getblock", {"blockhash=00ff", "verbose=false"}).write(),
              R"({"blockhash":"00ff","verbose":false})");
    // A repeated name is held twice; only the first '=' separates.
    EXPECT_EQ(RPCConvertNamedValues("getblock", {"verbose=true", "verbose=false", "x=a=b", "y="}).write(),
              R"({"verbose":true,"verbose":false,"x":"a=b","y":""})");
    // The valid first argument does not hide the broken second one, and the message quotes the
    // argument that lacks the sign.
    EXPECT_EQ(ErrorText([] { RPCConvertNamedValues("getblock", {"verbose=true", "blockhash"}); }),
              "No '=' in named argument 'blockhash', this needs to be present for every argument (even if it is empty)");
    // A listed name needs valid JSON after the sign. The unlisted names above accept whatever text
    // follows.
    EXPECT_EQ(ErrorText([] { RPCConvertNamedValues("getblock", {"verbose=yes"}); }), "Error parsing JSON:yes");
    EXPECT_EQ(ErrorText([] { RPCConvertNamedValues("getblock", {"verbose="}); }), "Error parsing JSON:");
}

// Calls the parser with no table involved, so the input is treated as JSON whatever the method.
TEST(RPCClientTest, SingleValues)
{
    EXPECT_EQ(ParseNonRFCJSONValue("\"abc\"").get_str(), "abc");
    // The number keeps its text as typed and is not rewritten as -1500.
    EXPECT_EQ(ParseNonRFCJSONValue("-1.5e3").getValStr(), "-1.5e3");
    // Spaces around a value are accepted, though spaces alone are refused below.
    EXPECT_TRUE(ParseNonRFCJSONValue(" null ").isNull());
    // A repeated key is kept twice and in order, as in the named form.
    EXPECT_EQ(ParseNonRFCJSONValue("{\"a\":1,\"a\":2}").write(), "{\"a\":1,\"a\":2}");
    // Among these are two values in one text, single quotes, a leading zero and unclosed brackets
    // or quotes. The message must repeat the input unchanged, so "1 2" gives "Error parsing JSON:1
    // 2".
    for (const std::string bad : {"abc", "", " ", "1 2", "'a'", "01", "[", "\"a"}) {
        EXPECT_EQ(ErrorText([&] { ParseNonRFCJSONValue(bad); }), "Error parsing JSON:" + bad) << bad;
    }
}
