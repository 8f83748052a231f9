// The utility and network command tables in-process: their rows, the node
// without a connection manager (-31, getnetworkinfo's missing keys), the
// mock clock refused off regtest, what validateaddress and getinfo show of a
// wallet (HD pool key, label, watched script, held multisignature script,
// encryption) and the redeem-script builder's refusals.
#include "rpc/misc.h"
#include "rpc/register.h"
#include "rpc/server.h"

#include "base/utiltime.h"
#include "init/init.h"
#include "script/base58.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "wallet/wallet.h"

#include "rpc_env.h"
#include "support/ecc.h"
#include "wallet/wallet_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One expected row of a command table. The table test compares each field with what was
// registered, and the help test walks the same rows for their names.
struct CommandRow {
    const char* category;
    const char* name;
    std::vector<std::string> vParamNames;
};

// Shared by the two echo rows. It has to stay above MISC_ROWS, which copies it during static
// initialization, and that runs in order of definition within a file.
const std::vector<std::string> ECHO_NAMES = {"arg0", "arg1", "arg2", "arg3", "arg4",
                                             "arg5", "arg6", "arg7", "arg8", "arg9"};

// The table test also checks the number of commands, so a command added to this family needs a row
// here: nine rows plus "help" and "stop" make the eleven it expects.
const std::vector<CommandRow> MISC_ROWS = {
    {"control", "getinfo", {}},
    {"control", "getmemoryinfo", {}},
    {"util", "validateaddress", {"address"}},
    {"util", "createmultisig", {"nrequired", "keys"}},
    {"util", "verifymessage", {"address", "signature", "message"}},
    {"util", "signmessagewithprivkey", {"privkey", "message"}},
    {"hidden", "setmocktime", {"timestamp"}},
    {"hidden", "echo", ECHO_NAMES},
    {"hidden", "echojson", ECHO_NAMES},
};

// Twelve rows, so a table holding this family alone lists fourteen commands. Parameter names are
// compared as a vector, so their order counts as well as their spelling.
const std::vector<CommandRow> NET_ROWS = {
    {"network", "getconnectioncount", {}},
    {"network", "ping", {}},
    {"network", "getpeerinfo", {}},
    {"network", "addnode", {"node", "command"}},
    {"network", "disconnectnode", {"node"}},
    {"network", "getaddednodeinfo", {"node"}},
    {"network", "getnettotals", {}},
    {"network", "getnetworkinfo", {}},
    {"network", "setban", {"subnet", "command", "bantime", "absolute"}},
    {"network", "listbanned", {}},
    {"network", "clearbanned", {}},
    {"network", "setnetworkactive", {"state"}},
};

TEST(MiscTableTest, RowsRegisterInOrderWithTheirFlags)
{
    // Each pair ties a registering function to the rows it should produce. Both functions need the
    // same signature, or the braced list would have no single element type.
    for (const auto& family : {std::make_pair(&RegisterMiscRPCCommands, &MISC_ROWS),
                               std::make_pair(&RegisterNetRPCCommands, &NET_ROWS)}) {
        // A fresh table for each family, since the count at the end of the pass would be off if
        // the other family's commands were in it too.
        CRPCTable table;
        family.first(table);
        for (const CommandRow& row : *family.second) {
            const CRPCCommand* pcmd = table[row.name];
            // An unknown name gives a null pointer, so this must be fatal: the lines below
            // dereference it.
            ASSERT_NE(pcmd, nullptr) << row.name;
            EXPECT_EQ(pcmd->category, row.category) << row.name;
            EXPECT_EQ(pcmd->name, row.name);
            EXPECT_TRUE(pcmd->fSafeModeAllowed) << row.name;
            EXPECT_EQ(pcmd->vParamNames, row.vParamNames) << row.name;
        }
        // "help", "stop" and the family, nothing more.
        EXPECT_EQ(table.listCommands().size(), family.second->size() + 2);
    }
    CRPCTable table;
    RegisterMiscRPCCommands(table);
    // The two names share one handler, so they can differ only in what happens outside it. The
    // loop above has already shown that both lookups find a command.
    EXPECT_EQ(table["echo"]->handler, table["echojson"]->handler);
}

/** The two families in a table of their own, so that the process's table
 *  keeps only what other tests expect of it. */
const CRPCTable& Table()
{
    // Built on the first call and constant from then on. The lambda lets the table be filled while
    // it is still mutable.
    static const CRPCTable table = [] {
        CRPCTable t;
        RegisterMiscRPCCommands(t);
        RegisterNetRPCCommands(t);
        return t;
    }();
    return table;
}

// Runs the commands with neither a wallet nor a connection manager in the process. The refusals
// and the shorter key lists expected below depend on both being absent.
class MiscCommandTest : public test::ECCTest
{
protected:
    // The two globals belong to the whole process, so a pointer left by another test would change
    // the outcomes. A fatal failure here makes gtest skip the test body.
    void SetUp() override
    {
        SelectParams("regtest");
        test::EndWarmup();
        ASSERT_EQ(g_connman, nullptr);
        ASSERT_EQ(pwalletMain, nullptr);
    }

    // Puts back the globals a test may have changed; the mock clock test, for one, selects other
    // networks on its way.
    void TearDown() override
    {
        pwalletMain = nullptr;
        SelectParams("regtest");
    }

    // Runs a command and gives its outcome as text, so replies and refusals are compared alike:
    // "null" for an empty result, "error -3 ..." for a thrown error. The params are the text of a
    // JSON array, or empty for none.
    static std::string Call(const std::string& method, const std::string& params = "")
    {
        return test::Outcome([&] { return Table().execute(test::Request(method, params)); });
    }
};

TEST_F(MiscCommandTest, HelpTextsHaveUsageLineBlankLineAndExamples)
{
    // The end of the JSON-RPC example, which closes each help text that has examples.
    const std::string strRpcTail = "http://127.0.0.1:5555/\n";
    for (const auto* rows : {&MISC_ROWS, &NET_ROWS}) {
        for (const CommandRow& row : *rows) {
            const std::string strHelp = Table().help(row.name, JSONRPCRequest());
            const size_t nUsageEnd = strHelp.find('\n');
            // Fatal because substr below would throw if it were given npos as its start.
            ASSERT_NE(nUsageEnd, std::string::npos) << row.name;
            // The first line break must be followed directly by a second: the usage is one line,
            // then comes a blank one.
            EXPECT_EQ(strHelp.substr(nUsageEnd, 2), "\n\n") << strHelp;
            // The one command whose help has no examples. Their absence is checked too, so adding
            // them means dropping this exception.
            if (std::string(row.name) == "setnetworkactive") {
                EXPECT_EQ(strHelp.find("Examples"), std::string::npos) << strHelp;
                continue;
            }
            EXPECT_NE(strHelp.find("\n\nExamples:\n> TAVRIN-cli "), std::string::npos) << strHelp;
            // Guards the subtraction below: with a shorter text the unsigned difference would wrap
            // around and substr would throw.
            ASSERT_GE(strHelp.size(), strRpcTail.size());
            EXPECT_EQ(strHelp.substr(strHelp.size() - strRpcTail.size()), strRpcTail) << strHelp;
        }
    }
}

TEST_F(MiscCommandTest, WithoutConnectionManagerOnlyNetworkInfoAnswers)
{
    const std::string strP2P = "error -31 Error: Peer-to-peer functionality missing or disabled";
    struct Case {
        const char* method;
        const char* params;
    };
    // The parameters are well formed enough to get past the help test. "example" is no subnet, yet
    // setban is expected to answer -31, so the missing connection manager is reported before the
    // subnet is.
    const std::vector<Case> cases = {
        {"getconnectioncount", ""},       {"ping", ""},
        {"getpeerinfo", ""},              {"addnode", "[\"127.0.0.1:1\", \"add\"]"},
        {"addnode", "[\"127.0.0.1:1\", \"onetry\"]"},
        {"disconnectnode", "[\"127.0.0.1:1\"]"},
        {"getaddednodeinfo", ""},         {"getaddednodeinfo", "[\"x\"]"},
        {"getnettotals", ""},             {"setban", "[\"192.168.0.6\", \"add\"]"},
        {"setban", "[\"example\", \"remove\"]"}, {"listbanned", ""},
        {"clearbanned", ""},              {"setnetworkactive", "[true]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.method, c.params), strP2P) << c.method << c.params;
    // The parameter test comes first: a wrong count is the help text.
    EXPECT_EQ(Call("addnode", "[\"127.0.0.1:1\", \"Add\"]").substr(0, 14), "error -1 addno");
    // The command word is matched by case: "ADD" gets the help text, just as a wrong number of
    // parameters does.
    EXPECT_EQ(Call("setban", "[\"192.168.0.6\", \"ADD\"]").substr(0, 15), "error -1 setban");
    EXPECT_EQ(Call("getconnectioncount", "[1]").substr(0, 27), "error -1 getconnectioncount");

    const UniValue info = test::Json(Call("getnetworkinfo"));
    const std::vector<std::string> keys = {"version", "subversion", "protocolversion", "localrelay", "timeoffset",
                                           "networks", "relayfee", "incrementalfee", "localaddresses", "warnings"};
    // Keys are compared as an ordered list, so moving one in the reply fails here just as dropping
    // one does.
    EXPECT_EQ(info.getKeys(), keys);
    std::vector<std::string> names;
    for (const UniValue& network : info["networks"].getValues()) {
        EXPECT_EQ(network.getKeys(), (std::vector<std::string>{"name", "limited", "reachable", "proxy",
                                                               "proxy_randomize_credentials"}));
        names.push_back(network["name"].get_str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ipv4", "ipv6", "onion"}));

    // getinfo leaves "connections" out.
    const UniValue getinfo = test::Json(Call("getinfo"));
    // Four keys fewer than with a wallet: walletversion, balance, keypoololdest and keypoolsize
    // are missing.
    EXPECT_EQ(getinfo.getKeys(),
              (std::vector<std::string>{"version", "protocolversion", "blocks", "miniblocks", "timeoffset", "proxy",
                                        "difficulty", "testnet", "paytxfee", "relayfee", "errors"}));
}

TEST_F(MiscCommandTest, MockTimeOnlyOnRegtestAndNumbersOnly)
{
    for (const char* network : {"main", "test"}) {
        SelectParams(network);
        // The string "x" gets the same refusal as a number here, so the network is tested before
        // the parameter's type. On regtest the same "x" is a type error.
        for (const char* params : {"[1500000000]", "[\"x\"]"}) {
            EXPECT_EQ(Call("setmocktime", params), "error -1 setmocktime for regression testing (-regtest mode) only")
                << network << params;
        }
        // The help test comes first.
        EXPECT_EQ(Call("setmocktime", "[]").substr(0, 30), "error -1 setmocktime timestamp");
    }
    SelectParams("regtest");
    EXPECT_EQ(Call("setmocktime", "[\"x\"]"), "error -3 Expected type number, got string");
    EXPECT_EQ(Call("setmocktime", "[1500000000]"), "null");
    // Exact equality holds because the mocked clock stands still.
    EXPECT_EQ(GetTime(), 1500000000);
    // Zero gives the real clock back. The mock is process-wide state that TearDown does not touch,
    // so leaving this out would freeze the time for later tests.
    EXPECT_EQ(Call("setmocktime", "[0]"), "null");
    EXPECT_GT(GetTime(), 1500000000);
}

TEST_F(MiscCommandTest, RedeemScriptRefusalsInOrder)
{
    // One secret in two encodings: 33 bytes compressed and 65 uncompressed, or 66 and 130 hex
    // digits. The script sizes below follow from these.
    const std::string k0 = HexStr(test::KeyFromHex(test::ThreeKeySecretHex(0)).GetPubKey());
    const std::string k0u = HexStr(test::KeyFromHex(test::ThreeKeySecretHex(0), false).GetPubKey());
    // Makes a JSON array of n copies of one key: for "ab" and 2 it gives ["ab","ab"]. Repeated
    // keys are not refused, so one key is enough to reach any script size.
    auto keys = [](const std::string& key, int n) {
        std::string list = "[";
        for (int i = 0; i < n; i++) list += (i ? ",\"" : "\"") + key + "\"";
        return list + "]";
    };
    struct Case {
        std::string params;
        std::string outcome;
    };
    // A script takes 3 bytes plus, for each key, its length and one push byte. Sixteen compressed
    // keys give 3 + 16 * 34 = 547, eight uncompressed ones 3 + 8 * 66 = 531, both over 520.
    // Seventeen compressed keys would be too long as well, but the count is reported first. The
    // key of "02" and zeros has the right form, but no curve point has x = 0.
    const std::vector<Case> cases = {
        {"[0, []]", "error -1 a multisignature address must require at least one key to redeem"},
        {"[-1, " + keys(k0, 2) + "]", "error -1 a multisignature address must require at least one key to redeem"},
        {"[2, " + keys(k0, 1) + "]", "error -1 not enough keys supplied (got 1 keys, but need at least 2 to redeem)"},
        {"[1, " + keys(k0, 17) + "]",
         "error -1 Number of addresses involved in the multisignature address creation > 16\nReduce the number"},
        {"[1, " + keys(k0, 16) + "]", "error -1 redeemScript exceeds size limit: 547 > 520"},
        {"[1, " + keys(k0u, 16) + "]", "error -1 redeemScript exceeds size limit: 1059 > 520"},
        {"[1, " + keys(k0u, 8) + "]", "error -1 redeemScript exceeds size limit: 531 > 520"},
        {"[1, [\"02" + std::string(64, '0') + "\"]]", "error -1  Invalid public key: 02" + std::string(64, '0')},
        {"[1, [\"05" + k0.substr(2) + "\"]]", "error -1  Invalid public key: 05" + k0.substr(2)},
        {"[1, [\"" + k0 + "00\"]]", "error -1  Invalid public key: " + k0 + "00"},
        {"[1, [\"\"]]", "error -1  Invalid public key: "},
        {"[1, [\"zz\"]]", "error -1  Invalid public key: zz"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call("createmultisig", c.params), c.outcome) << c.params;
    // 15 compressed and 7 uncompressed keys fit.
    for (const auto& fit : {std::make_pair(k0, 15), std::make_pair(k0u, 7)}) {
        const UniValue result = test::Json(Call("createmultisig", "[1, " + keys(fit.first, fit.second) + "]"));
        // Hex doubles the bytes: 15 compressed keys give 2 * (3 + 15 * 34) = 1026 digits, 7
        // uncompressed ones 2 * (3 + 7 * 66) = 930. The scripts are 513 and 465 bytes, within the
        // limit of 520.
        EXPECT_EQ(result["redeemScript"].get_str().size(), 2u * (3 + fit.second * (fit.first.size() / 2 + 1)));
    }
    // Without a wallet an address is no key.
    const std::string strAddress = CTAVRINAddress(test::KeyFromHex(test::ThreeKeySecretHex(1)).GetPubKey().GetID()).ToString();
    // The address is taken as key text and fails as such. With a wallet, the address of this same
    // key gets a different refusal, shown in the wallet test below.
    EXPECT_EQ(Call("createmultisig", "[1, [\"" + strAddress + "\"]]"), "error -1  Invalid public key: " + strAddress);
}

/** The commands with a file-backed wallet as the process's wallet. */
class MiscWalletTest : public test::WalletTest
{
protected:
    // Owns the wallet. The tests lend it to the commands by pointing pwalletMain at it, and that
    // pointer owns nothing.
    std::unique_ptr<CWallet> pwallet;

    void SetUp() override
    {
        test::WalletTest::SetUp();
        SelectParams("regtest");
        test::EndWarmup();
        pwallet = NewWallet();
    }

    // The global is cleared before the wallet is destroyed, so it never dangles, and the wallet
    // goes before the base fixture it was made from is torn down.
    void TearDown() override
    {
        pwalletMain = nullptr;
        pwallet.reset();
        test::WalletTest::TearDown();
    }

    static std::string Call(const std::string& method, const std::string& params = "")
    {
        return test::Outcome([&] { return Table().execute(test::Request(method, params)); });
    }
};

TEST_F(MiscWalletTest, WalletKnowledgeOfAddresses)
{
    CWallet& wallet = *pwallet;
    {
        LOCK(wallet.cs_wallet);
        // Comes before the key pool is filled, so that the pool's keys are derived from this
        // master key and have the path and master key id checked below.
        ASSERT_TRUE(wallet.SetHDMasterKey(wallet.GenerateNewHDMasterKey()));
    }
    CPubKey poolKey;
    CPubKey otherKey;
    {
        LOCK(wallet.cs_wallet);
        ASSERT_TRUE(wallet.TopUpKeyPool(3));
        // Two keys whose private halves the wallet holds. The first is examined alone, and both go
        // into the multisignature script later.
        ASSERT_TRUE(wallet.GetKeyFromPool(poolKey));
        ASSERT_TRUE(wallet.GetKeyFromPool(otherKey));
    }
    pwalletMain = &wallet;
    const std::string strPool = CTAVRINAddress(poolKey.GetID()).ToString();
    const std::string strMaster = wallet.hdChain.masterKeyID.GetHex();

    UniValue mine = test::Json(Call("validateaddress", "[\"" + strPool + "\"]"));
    // The last two keys come from the HD derivation; the watched script below, which has none, is
    // shown without them.
    EXPECT_EQ(mine.getKeys(), (std::vector<std::string>{"isvalid", "address", "scriptPubKey", "ismine", "iswatchonly",
                                                        "isscript", "pubkey", "iscompressed", "timestamp",
                                                        "hdkeypath", "hdmasterkeyid"}));
    EXPECT_TRUE(mine["ismine"].get_bool());
    EXPECT_FALSE(mine["iswatchonly"].get_bool());
    EXPECT_EQ(mine["pubkey"].get_str(), HexStr(poolKey));
    EXPECT_TRUE(mine["iscompressed"].get_bool());
    EXPECT_EQ(mine["hdmasterkeyid"].get_str(), strMaster);
    {
        LOCK(wallet.cs_wallet);
        EXPECT_EQ(mine["timestamp"].get_int64(), wallet.mapKeyMetadata.at(poolKey.GetID()).nCreateTime);
        EXPECT_EQ(mine["hdkeypath"].get_str(), wallet.mapKeyMetadata.at(poolKey.GetID()).hdKeypath);
        // The eight characters are the path down to the chain, m/0'/0'/, without the index of the
        // key itself.
        EXPECT_EQ(mine["hdkeypath"].get_str().substr(0, 8), "m/0'/0'/");
        ASSERT_TRUE(wallet.SetAddressBook(poolKey.GetID(), "savings", "receive"));
    }
    mine = test::Json(Call("validateaddress", "[\"" + strPool + "\"]"));
    // The label's key comes right after "iscompressed", at index 8, and moves "timestamp" to 9. It
    // was absent before the address book had an entry.
    EXPECT_EQ(mine.getKeys()[8], "account");
    EXPECT_EQ(mine["account"].get_str(), "savings");

    // A watched key-hash script: its metadata is under the script's id.
    const CKey watched = test::KeyFromHex(test::ThreeKeySecretHex(2));
    const CScript watchScript = GetScriptForDestination(watched.GetPubKey().GetID());
    {
        LOCK(wallet.cs_wallet);
        // The second argument is the script's creation time, which validateaddress is to return as
        // "timestamp".
        ASSERT_TRUE(wallet.AddWatchOnly(watchScript, 1234567890));
    }
    const UniValue watch =
        test::Json(Call("validateaddress", "[\"" + CTAVRINAddress(watched.GetPubKey().GetID()).ToString() + "\"]"));
    // The wallet knows the script but not the public key behind it, so "pubkey" and "iscompressed"
    // are missing.
    EXPECT_EQ(watch.getKeys(), (std::vector<std::string>{"isvalid", "address", "scriptPubKey", "ismine",
                                                         "iswatchonly", "isscript", "timestamp"}));
    EXPECT_FALSE(watch["ismine"].get_bool());
    EXPECT_TRUE(watch["iswatchonly"].get_bool());
    EXPECT_EQ(watch["timestamp"].get_int64(), 1234567890);

    // A held 2-of-3 script over two wallet keys and an outside one.
    const UniValue created = test::Json(Call("createmultisig", "[2, [\"" + strPool + "\", \"" +
                                                                   CTAVRINAddress(otherKey.GetID()).ToString() +
                                                                   "\", \"" + HexStr(watched.GetPubKey()) + "\"]]"));
    const std::vector<unsigned char> vScript = ParseHex(created["redeemScript"].get_str());
    const CScript redeem(vScript.begin(), vScript.end());
    // The wallet turned the two addresses into full public keys, and the keys stay in the order
    // they were given; another order would make another script and another address.
    EXPECT_EQ(redeem, GetScriptForMultisig(2, {poolKey, otherKey, watched.GetPubKey()}));
    {
        LOCK(wallet.cs_wallet);
        // The address holds just a hash of the script. Once the wallet has the script itself,
        // validateaddress can show its type, keys and required signatures.
        ASSERT_TRUE(wallet.AddCScript(redeem));
    }
    const UniValue script = test::Json(Call("validateaddress", "[\"" + created["address"].get_str() + "\"]"));
    EXPECT_EQ(script.getKeys(), (std::vector<std::string>{"isvalid", "address", "scriptPubKey", "ismine",
                                                          "iswatchonly", "isscript", "script", "hex", "addresses",
                                                          "sigsrequired"}));
    EXPECT_EQ(script["script"].get_str(), "multisig");
    EXPECT_EQ(script["hex"].get_str(), created["redeemScript"].get_str());
    // The keys are listed as addresses in script order, including the third, which was passed to
    // createmultisig as hex.
    EXPECT_EQ(script["addresses"].write(), "[\"" + strPool + "\",\"" + CTAVRINAddress(otherKey.GetID()).ToString() +
                                               "\",\"" + CTAVRINAddress(watched.GetPubKey().GetID()).ToString() + "\"]");
    EXPECT_EQ(script["sigsrequired"].get_int(), 2);

    // With a wallet, a script-hash address is no key; an unknown key hash has no full key.
    EXPECT_EQ(Call("createmultisig", "[1, [\"" + created["address"].get_str() + "\"]]"),
              "error -1 " + created["address"].get_str() + " does not refer to a key");
    const std::string strOutside = CTAVRINAddress(test::KeyFromHex(test::ThreeKeySecretHex(1)).GetPubKey().GetID()).ToString();
    // The address is valid, but this key was never given to the wallet, and a hash alone does not
    // yield the public key a script needs.
    EXPECT_EQ(Call("createmultisig", "[1, [\"" + strOutside + "\"]]"),
              "error -1 no full public key for address " + strOutside);
    // A NUL inside the text makes no address of the text before it.
    UniValue params(UniValue::VARR);
    // The explicit length of one puts a real NUL byte in the string. The value goes into the
    // request directly instead of through the JSON text that Call takes.
    params.push_back(strPool + std::string(1, '\0') + "x");
    JSONRPCRequest request = test::Request("validateaddress");
    request.params = params;
    // A decoder stopping at the NUL would see the wallet's own address and report it valid with
    // all its details.
    EXPECT_EQ(Table().execute(request).write(), "{\"isvalid\":false}");
}

TEST_F(MiscWalletTest, GetInfoShowsTheWalletAndItsRelockTimeOnceEncrypted)
{
    CWallet& wallet = *pwallet;
    {
        LOCK(wallet.cs_wallet);
        ASSERT_TRUE(wallet.SetHDMasterKey(wallet.GenerateNewHDMasterKey()));
        ASSERT_TRUE(wallet.TopUpKeyPool(2));
    }
    pwalletMain = &wallet;
    const std::vector<std::string> walletKeys = {"version", "protocolversion", "walletversion", "balance", "blocks",
                                                 "miniblocks", "timeoffset", "proxy", "difficulty", "testnet",
                                                 "keypoololdest", "keypoolsize", "paytxfee", "relayfee", "errors"};
    UniValue info = test::Json(Call("getinfo"));
    EXPECT_EQ(info.getKeys(), walletKeys);
    EXPECT_EQ(info["walletversion"].get_int(), wallet.GetVersion());
    // Compares the number's text, so that the eight decimals are checked and not just the value.
    EXPECT_EQ(info["balance"].getValStr(), "0.00000000");
    EXPECT_EQ(info["keypoolsize"].get_int64(), static_cast<int64_t>(wallet.KeypoolCountKeys()));
    EXPECT_EQ(info["keypoololdest"].get_int64(), wallet.GetOldestKeyPoolTime());

    ASSERT_TRUE(wallet.EncryptWallet(SecureString("passphrase")));
    info = test::Json(Call("getinfo"));
    std::vector<std::string> cryptedKeys = walletKeys;
    // Index 12 is the place right after "keypoolsize" and before "paytxfee". The key appears only
    // once the wallet is encrypted.
    cryptedKeys.insert(cryptedKeys.begin() + 12, "unlocked_until");
    EXPECT_EQ(info.getKeys(), cryptedKeys);
    // Zero stands for a locked wallet, the state encryption leaves it in.
    EXPECT_EQ(info["unlocked_until"].get_int64(), 0);
    {
        LOCK(wallet.cs_wallet);
        // Set directly, without unlocking: getinfo is expected to show this field as it stands.
        wallet.nRelockTime = 1700000000;
    }
    EXPECT_EQ(test::Json(Call("getinfo"))["unlocked_until"].get_int64(), 1700000000);
}

} // namespace
