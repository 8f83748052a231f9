// The raw-transaction commands in-process: their table rows, the block keys
// of the transaction object for entries off the active chain or in both
// indexes, the detailed block objects, the debug category of the block-hash
// line, the hex of "-rpcserialversion=0", safe mode, a locked wallet and the
// memory of given previous outputs at far indexes and the signature hash types.
#include "rpc/blockchain.h"
#include "rpc/register.h"
#include "rpc/server.h"
#include "rpc/txjson.h"

#include "base/args.h"
#include "base/strformat.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "base/logging.h"
#include "base/warnings.h"
#include "init/init.h"
#include "script/base58.h"
#include "script/standard.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/core_read.h"
#include "types/core_write.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include "rpc_env.h"
#include "mempool/pool_helpers.h"
#include "support/ecc.h"
#include "util/coinstip.h"
#include "util/indextree.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// What one command's table entry must hold. The order of vParamNames matters, as it is compared
// element by element with the registered names.
struct RawRow {
    const char* category;
    const char* name;
    bool fSafeModeAllowed;
    std::vector<std::string> vParamNames;
};

// The two commands that are not allowed in safe mode are the ones that send or sign;
// SafeModeRefusesSendAndSignOnly checks the effect of the flag on a call. A newly registered
// command needs a row here, because the size of the whole table is compared too.
const std::vector<RawRow> RAW_ROWS = {
    {"rawtransactions", "getrawtransaction", true, {"txid", "verbose"}},
    {"rawtransactions", "createrawtransaction", true, {"transactions", "outputs", "locktime"}},
    {"rawtransactions", "decoderawtransaction", true, {"hexstring"}},
    {"rawtransactions", "decodescript", true, {"hexstring"}},
    {"rawtransactions", "sendrawtransaction", false, {"hexstring", "allowhighfees"}},
    {"rawtransactions", "signrawtransaction", false, {"hexstring", "prevtxs", "privkeys", "sighashtype"}},
    {"blockchain", "gettxoutproof", true, {"txids", "blockhash"}},
    {"blockchain", "verifytxoutproof", true, {"proof"}},
};

TEST(RawTableTest, RowsRegisterOnceWithTheirFlags)
{
    // A table of its own rather than the global tableRPC, so the count of commands does not depend
    // on what other tests have registered.
    CRPCTable table;
    RegisterRawTransactionRPCCommands(table);
    std::vector<const CRPCCommand*> vFirst;
    for (const RawRow& row : RAW_ROWS) {
        const CRPCCommand* pcmd = table[row.name];
        ASSERT_NE(pcmd, nullptr) << row.name;
        EXPECT_EQ(pcmd->category, row.category) << row.name;
        EXPECT_EQ(pcmd->fSafeModeAllowed, row.fSafeModeAllowed) << row.name;
        EXPECT_EQ(pcmd->vParamNames, row.vParamNames) << row.name;
        vFirst.push_back(pcmd);
    }
    EXPECT_EQ(table.listCommands().size(), RAW_ROWS.size() + 2); // with "help" and "stop"
    // Registering again must leave the first entries in place, at the same addresses.
    // RawCommandTest depends on this, since its SetUp registers into the one global table before
    // each test.
    RegisterRawTransactionRPCCommands(table);
    for (size_t i = 0; i < RAW_ROWS.size(); i++) EXPECT_EQ(table[RAW_ROWS[i].name], vFirst[i]);
}

/** A one-input, one-output transaction distinct for each n. */
CTransaction SmallTx(uint32_t n)
{
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    // The txid covers the index of the spent output, so another n gives another txid.
    mtx.vin[0].prevout = COutPoint(uint256S("01"), n);
    mtx.vout.push_back(CTxOut(5000000000, CScript() << OP_TRUE));
    return CTransaction(mtx);
}

std::vector<std::string> Keys(const UniValue& obj)
{
    // The names come in the order they were added, repeated ones included, which lets the tests
    // check both the order of the keys and a key that appears twice.
    return obj.getKeys();
}

// The keys that TxToJSON writes for the transaction itself, in order. Keys about the block come
// after them.
const std::vector<std::string> TX_KEYS = {"txid", "hash", "size", "vsize", "version", "locktime", "vin", "vout"};

// The first list is taken by value, so TX_KEYS itself is not changed by the insertion.
std::vector<std::string> WithKeys(std::vector<std::string> vKeys, const std::vector<std::string>& vMore)
{
    vKeys.insert(vKeys.end(), vMore.begin(), vMore.end());
    return vKeys;
}

TEST(TxJsonTest, BlockKeysFollowTheIndexes)
{
    LOCK(cs_main);
    test::IndexTree tree(true);
    // Two branches leave the first block, one of four blocks and one of two, and the longer is
    // made the active chain. That gives a block on the chain and one off it to ask about.
    CBlockIndex* pgenesis = tree.Add(nullptr, 1, 1600000000);
    CBlockIndex* ptip = tree.Extend(pgenesis, 4);
    CBlockIndex* pside = tree.Extend(pgenesis, 2);
    test::IndexTree::Activate(ptip);
    const CTransaction tx = SmallTx(7);

    UniValue active(UniValue::VOBJ);
    // The parent of the tip has two confirmations, itself and the block above it.
    TxToJSON(tx, ptip->pprev->GetBlockHash(), active);
    EXPECT_EQ(Keys(active), WithKeys(TX_KEYS, {"blockhash", "confirmations", "time", "blocktime"}));
    EXPECT_EQ(active["confirmations"].get_int(), 2);
    EXPECT_EQ(active["time"].get_int64(), ptip->pprev->GetBlockTime());
    EXPECT_EQ(active["blocktime"].get_int64(), ptip->pprev->GetBlockTime());

    UniValue side(UniValue::VOBJ);
    // A block that is known but off the active chain gets zero confirmations and no times.
    TxToJSON(tx, pside->GetBlockHash(), side);
    EXPECT_EQ(Keys(side), WithKeys(TX_KEYS, {"blockhash", "confirmations"}));
    EXPECT_EQ(side["confirmations"].get_int(), 0);

    UniValue unknown(UniValue::VOBJ);
    // This hash is in neither index, so the hash is repeated in the reply but nothing is said
    // about the block.
    TxToJSON(tx, uint256S("ab"), unknown);
    EXPECT_EQ(Keys(unknown), WithKeys(TX_KEYS, {"blockhash"}));

    // A mini block under the same hash as the active entry, its parent the
    // side block: the full block's keys, then the mini block's, both kept.
    CMiniBlockIndex mini;
    const uint256 hashShared = ptip->pprev->GetBlockHash();
    mini.pprev = pside;
    // The entry goes into the map first, because phashBlock must point at the key stored there and
    // not at the local copy of the hash.
    mapMiniBlockIndex[hashShared] = &mini;
    mini.phashBlock = &mapMiniBlockIndex.find(hashShared)->first;
    UniValue both(UniValue::VOBJ);
    TxToJSON(tx, hashShared, both);
    // The global map points at the local mini, so the entry has to be gone before the test ends.
    mapMiniBlockIndex.erase(hashShared);
    EXPECT_EQ(Keys(both), WithKeys(TX_KEYS, {"blockhash", "confirmations", "time", "blocktime", "confirmations"}));
    // Position and not name picks the value, since the key occurs twice. The eight transaction
    // keys take positions 0 to 7, blockhash 8, the full block's confirmations 9, time 10,
    // blocktime 11 and the mini block's confirmations 12.
    EXPECT_EQ(both.getValues()[9].get_int(), 2);
    EXPECT_EQ(both.getValues()[12].get_int(), 0);

    // A null hash: no block keys.
    UniValue none(UniValue::VOBJ);
    // A key added beforehand stays in front: TxToJSON appends to the object it is given and does
    // not clear it.
    none.__pushKV("hex", "first");
    TxToJSON(tx, uint256(), none);
    EXPECT_EQ(Keys(none), WithKeys({"hex"}, TX_KEYS));
}

TEST(TxJsonTest, TheBlockHashLineIsAnRpcDebugLine)
{
    // These settings are global, so their values are kept and put back at the end. Printing to the
    // console lets the line be captured from stdout, and without time stamps it can be compared
    // whole.
    const bool fConsole = fPrintToConsole, fStamps = fLogTimestamps;
    fPrintToConsole = true;
    fLogTimestamps = false;
    const CTransaction tx = SmallTx(1);
    // The line is expected for a null hash as well, although such a call adds no block keys to the
    // object.
    const std::string strLine = "hashBlock (hash): " + uint256().GetHex() + "\n";
    for (const bool fRpc : {false, true}) {
        if (fRpc) {
            // The case without the category runs first, while neither the option nor fDebug has
            // been set here.
            _mapMultiArgs["-debug"] = {"rpc"};
            fDebug = true;
        }
        // The categories are read once per thread: each case on a new one.
        testing::internal::CaptureStdout();
        // The thread is joined before the captured output is fetched, so a line it writes is
        // complete by then.
        std::thread([&tx] {
            UniValue obj(UniValue::VOBJ);
            TxToJSON(tx, uint256(), obj);
        }).join();
        const std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(strOut, fRpc ? strLine : std::string()) << fRpc;
    }
    _mapMultiArgs.erase("-debug");
    fDebug = false;
    fPrintToConsole = fConsole;
    fLogTimestamps = fStamps;
}

TEST(TxJsonTest, DetailedBlocksHoldEachTransactionsObject)
{
    CBlock3 block;
    block.nBits = test::REGTEST_BITS;
    block.strMiniBlocks = "none";
    block.vtx = {MakeSharedTransaction(CMutableTransaction(SmallTx(1))),
                 MakeSharedTransaction(CMutableTransaction(SmallTx(2)))};
    // Taken once the block's fields are filled in, since the hash depends on them. The index below
    // keeps a pointer to this variable, so it has to outlive the index.
    const uint256 hash = block.GetHash();
    CBlockIndex index;
    index.phashBlock = &hash;
    index.nHeight = 305522;
    LOCK(cs_main);
    // Without the third argument the tx array holds txids; with true it holds an object for each
    // transaction.
    const UniValue ids = blockToJSON(block, &index);
    const UniValue details = blockToJSON(block, &index, true);
    EXPECT_EQ(Keys(ids), Keys(details));
    ASSERT_EQ(details["tx"].size(), 2U);
    for (size_t i = 0; i < 2; i++) {
        UniValue expected(UniValue::VOBJ);
        // A null hash gives the object without block keys, which is the form expected inside a
        // block, where the surrounding object already describes the block.
        TxToJSON(*block.vtx[i], uint256(), expected);
        EXPECT_EQ(details["tx"][i].write(), expected.write());
        EXPECT_EQ(details["tx"][i]["txid"].get_str(), ids["tx"][i].get_str());
    }
    // The other keys are the same.
    UniValue rest = details;
    // The lookup returns a const reference, but rest is a plain local copy, so writing through the
    // cast is allowed. The key must exist, as a lookup that fails returns a shared null value; the
    // size check on details above has made sure of that.
    const_cast<UniValue&>(rest["tx"]) = ids["tx"];
    EXPECT_EQ(rest.write(), ids.write());
}

class RawCommandTest : public test::ECCTest
{
protected:
    void SetUp() override
    {
        SelectParams("regtest");
        test::EndWarmup();
        RegisterRawTransactionRPCCommands(tableRPC);
    }

    // Runs a command by name through the table, as a client's request would, so the steps around
    // the command itself are tested too. An error comes back as text starting with "error" and its
    // code, which means the result can be parsed as JSON when the command was served.
    static std::string Call(const std::string& method, const std::string& params)
    {
        return test::Outcome([&] { return tableRPC.execute(test::Request(method, params)); });
    }
};

TEST_F(RawCommandTest, SafeModeRefusesSendAndSignOnly)
{
    const std::string strTx = "\"" + EncodeHexTx(SmallTx(3)) + "\"";
    // The safe-mode check is a slot on the pre-command signal and has to be connected here for
    // execute to reach it. The scoped connection drops it when the test is left, also through a
    // failed assertion.
    const boost::signals2::scoped_connection gate = RPCServer::OnPreCommand(&OnRPCPreCommand);
    SetfLargeWorkForkFound(true);
    // The warning's wording is read back and not written out here. It must not be empty, or the
    // expected errors would show no reason.
    const std::string strWarning = GetWarnings("rpc");
    ASSERT_FALSE(strWarning.empty());
    EXPECT_EQ(Call("sendrawtransaction", "[" + strTx + "]"), "error -2 Safe mode: " + strWarning);
    EXPECT_EQ(Call("signrawtransaction", "[" + strTx + "]"), "error -2 Safe mode: " + strWarning);
    // Script byte 51 is OP_TRUE, shown as 1. The first 12 characters are enough to tell a served
    // reply from a refusal.
    EXPECT_EQ(Call("decodescript", "[\"51\"]").substr(0, 12), "{\"asm\":\"1\",\"");
    EXPECT_EQ(test::Json(Call("decoderawtransaction", "[" + strTx + "]"))["txid"].get_str(),
              SmallTx(3).GetHash().GetHex());
    // The flag is process-wide, and left set it would refuse the signing calls of later tests.
    SetfLargeWorkForkFound(false);
}

TEST_F(RawCommandTest, SerialVersionZeroLeavesTheWitnessOutOfTheHexOnly)
{
    CMutableTransaction mtx(SmallTx(9));
    mtx.vin[0].scriptWitness.stack = {{1, 2, 3}};
    const SharedTransaction ptx = MakeSharedTransaction(mtx);
    // Put into the pool without validation, as the output it spends does not exist. The command
    // can then find the transaction there without a block or an index.
    mempool.addUnchecked(ptx->GetHash(), test::MakeEntry(ptx, 1000));
    {
        LOCK(cs_args);
        // Set for the one call and removed right after it, before the checks, so other tests do
        // not run under this option.
        mapArgs["-rpcserialversion"] = "0";
    }
    const UniValue reply = test::Json(Call("getrawtransaction", "[\"" + ptx->GetHash().GetHex() + "\", true]"));
    {
        LOCK(cs_args);
        mapArgs.erase("-rpcserialversion");
    }
    mempool.clear();
    EXPECT_EQ(reply["hex"].get_str(), EncodeHexTx(*ptx, SERIALIZE_WITHOUT_WITNESS));
    // Guards the check before it: if the two encodings were equal, leaving out the witness could
    // not be noticed.
    EXPECT_NE(reply["hex"].get_str(), EncodeHexTx(*ptx));
    // The option touches the hex alone. Size, hash and the decoded witness still describe the
    // whole transaction.
    EXPECT_EQ(reply["size"].get_int(), static_cast<int>(GetSerializeSize(*ptx, STREAM_NETWORK, PROTOCOL_VERSION)));
    EXPECT_EQ(reply["hash"].get_str(), ptx->GetWitnessHash().GetHex());
    EXPECT_EQ(reply["vin"][0]["txinwitness"].write(), "[\"010203\"]");
}

TEST_F(RawCommandTest, DecodedFormWithinTheReplyBudget)
{
    // Outputs of one byte each, or empty witness items of the one input: a
    // small text whose JSON form would not be.
    const struct {
        size_t nOutputs;
        size_t nWitnessItems;
        // Whether the decoded form fits. With 210000 outputs, ten values for each already make
        // 2100000, above the 2097152 of the message. In the last case the witness items go over by
        // themselves, at one value each.
        bool fServed;
    } cases[] = {
        {1000, 0, true},
        {210000, 0, false},
        {1, MAX_RPC_REPLY_VALUES + 1, false},
    };
    for (const auto& c : cases) {
        CMutableTransaction mtx(SmallTx(4));
        // This replaces the single output that SmallTx made, so the count is exactly the case's.
        mtx.vout.assign(c.nOutputs, CTxOut(1, CScript() << OP_TRUE));
        // An empty witness item takes one byte in the encoding, its zero length, so two hex digits
        // of input turn into a whole JSON value.
        mtx.vin[0].scriptWitness.stack.resize(c.nWitnessItems);
        const std::string strReply = Call("decoderawtransaction", "[\"" + EncodeHexTx(CTransaction(mtx)) + "\"]");
        if (c.fServed) {
            EXPECT_EQ(test::Json(strReply)["vout"].size(), c.nOutputs);
        } else {
            // Cut short: a reply served in error would be megabytes.
            EXPECT_EQ(strReply.substr(0, 200), "error -22 TX decode failed: its JSON form would hold more than 2097152 values")
                << c.nOutputs << " " << c.nWitnessItems;
        }
    }
}

// The hash type closes every signature; under SINGLE an input without an
// output of its index stays unsigned and is listed among the errors.
TEST_F(RawCommandTest, SignatureHashTypes)
{
    CKey key;
    key.MakeNewKey(true);
    // Both inputs spend a pay-to-public-key-hash output of the same key, so one private key is
    // enough to sign them.
    const CScript script = GetScriptForDestination(key.GetPubKey().GetID());
    const COutPoint vPrevouts[] = {COutPoint(uint256S("a1"), 0), COutPoint(uint256S("a2"), 1)};
    CMutableTransaction mtx;
    std::string strPrevtxs = "[";
    for (const COutPoint& prevout : vPrevouts) {
        mtx.vin.emplace_back(prevout);
        // The string starts out as a lone bracket, so its size is above 1 from the second entry
        // on, and the comma is written from there.
        strPrevtxs += std::string(strPrevtxs.size() > 1 ? "," : "") + "{\"txid\":\"" + prevout.hash.GetHex() +
                      "\",\"vout\":" + std::to_string(prevout.n) + ",\"scriptPubKey\":\"" +
                      HexStr(script.begin(), script.end()) + "\",\"amount\":1}";
    }
    strPrevtxs += "]";
    // A single output for two inputs: index 1 has an input but no output, which is the case SINGLE
    // cannot sign.
    mtx.vout.emplace_back(PELLARDS_PER_COIN, CScript() << OP_TRUE);
    CCoinsView viewEmpty;
    // This view has no outputs of its own, so the command can learn the spent scripts and amounts
    // from the prevtxs argument alone.
    CCoinsViewCache coins(&viewEmpty);
    const test::ScopedCoinsTip tip(coins);

    const struct {
        const char* pszType;
        bool fComplete;
        // ALL is 1, NONE 2 and SINGLE 3, and ANYONECANPAY adds 0x80, so SINGLE with it is 0x83.
        std::vector<int> vHashTypes; // of each input's signature; -1 for none
    } cases[] = {
        {"ALL", true, {0x01, 0x01}},
        {"NONE", true, {0x02, 0x02}},
        {"ALL|ANYONECANPAY", true, {0x81, 0x81}},
        {"SINGLE|ANYONECANPAY", false, {0x83, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszType);
        // The arguments are the unsigned transaction, the previous outputs, the one private key
        // and the hash type. mtx is not changed, so each case signs from the same start.
        const UniValue result = test::Json(Call("signrawtransaction", "[\"" + EncodeHexTx(CTransaction(mtx)) + "\"," +
                                                                            strPrevtxs + ",[\"" + CTAVRINSecret(key).ToString() +
                                                                            "\"],\"" + c.pszType + "\"]"));
        EXPECT_EQ(result["complete"].get_bool(), c.fComplete);
        CMutableTransaction signedTx;
        ASSERT_TRUE(DecodeHexTx(signedTx, result["hex"].get_str()));
        ASSERT_EQ(signedTx.vin.size(), 2u);
        for (size_t i = 0; i < 2; i++) {
            const CScript& scriptSig = signedTx.vin[i].scriptSig;
            if (c.vHashTypes[i] < 0) {
                EXPECT_TRUE(scriptSig.empty()) << i;
                continue;
            }
            // The script that spends such an output pushes the signature first and then the public
            // key, so the first push is the one to look at.
            CScript::const_iterator pc = scriptSig.begin();
            opcodetype opcode;
            std::vector<unsigned char> vchSig;
            ASSERT_TRUE(scriptSig.GetOp(pc, opcode, vchSig)) << i;
            ASSERT_FALSE(vchSig.empty()) << i;
            // The hash type is the one byte added after the signature proper.
            EXPECT_EQ(vchSig.back(), c.vHashTypes[i]) << i;
        }
        if (c.fComplete) {
            EXPECT_TRUE(result["errors"].isNull());
        } else {
            ASSERT_EQ(result["errors"].size(), 1u);
            // The error names the output being spent, not the position of the input. For input 1
            // both numbers happen to be 1.
            EXPECT_EQ(result["errors"][0]["txid"].get_str(), vPrevouts[1].hash.GetHex());
            EXPECT_EQ(result["errors"][0]["vout"].get_int(), 1);
        }
    }
}

TEST_F(RawCommandTest, GivenOutputsOfOneOutpointAgreeOnTheirScript)
{
    const CTransaction tx = SmallTx(4);
    // The outpoint is the one SmallTx(4) spends, index 4 included, so both entries describe the
    // same output and differ in their script alone.
    const auto given = [&](const std::string& strScript) {
        return strprintf("{\"txid\":\"%s\",\"vout\":4,\"scriptPubKey\":\"%s\",\"amount\":1}",
                         tx.vin[0].prevout.hash.GetHex(), strScript);
    };
    CCoinsView viewEmpty;
    CCoinsViewCache coins(&viewEmpty);
    const test::ScopedCoinsTip tip(coins);
    // The message shows the scripts in decoded form, so bytes 51 and 52 appear as 1 and 2.
    EXPECT_EQ(Call("signrawtransaction", "[\"" + EncodeHexTx(tx) + "\", [" + given("51") + "," + given("52") + "], []]"),
              "error -22 Previous output scriptPubKey mismatch:\n1\nvs:\n2");
}

TEST_F(RawCommandTest, LockedWalletWithoutKeysIsRefused)
{
    CWallet wallet;
    CKey key;
    key.MakeNewKey(true);
    {
        LOCK(wallet.cs_wallet);
        // The key goes in before the wallet is encrypted, so there is a key that locking puts out
        // of reach.
        ASSERT_TRUE(wallet.AddKeyPubKey(key, key.GetPubKey()));
    }
    ASSERT_TRUE(wallet.EncryptWallet("passphrase"));
    wallet.Lock();
    ASSERT_TRUE(wallet.IsLocked());
    // The parameter array is left open here; each call adds its own remaining arguments and the
    // closing bracket.
    const std::string strTx = "[\"" + EncodeHexTx(SmallTx(4)) + "\"";
    CCoinsView viewEmpty;
    CCoinsViewCache coins(&viewEmpty);
    const test::ScopedCoinsTip tip(coins);
    // The global points at a local wallet for these three calls only. The results are kept as
    // strings and checked after it is null again, so no check runs while it is set.
    pwalletMain = &wallet;
    const std::string strLocked = Call("signrawtransaction", strTx + "]");
    const std::string strNoKeys = Call("signrawtransaction", strTx + ", null, []]");
    JSONRPCRequest helpreq;
    // Fetched while the wallet is set, because the text must carry the passphrase note that is
    // checked below.
    const std::string strHelp = tableRPC.help("signrawtransaction", helpreq);
    pwalletMain = nullptr;
    EXPECT_EQ(strLocked, "error -13 Error: Please enter the wallet passphrase with walletpassphrase first.");
    // Given keys (none here): the wallet is not asked.
    EXPECT_EQ(test::Json(strNoKeys)["complete"].get_bool(), false);
    EXPECT_NE(strHelp.find("keys that, if given, will be the only keys used to sign the transaction.\n"
                           "\nRequires wallet passphrase to be set with walletpassphrase call.\n"),
              std::string::npos)
        << strHelp;
}

/** The process's peak resident size, KiB. */
long PeakRssKiB()
{
    // Linux gives ru_maxrss in KiB. It is a high-water mark that does not fall, so the difference
    // of two readings shows how far a step in between pushed the peak up, and is 0 if it stayed
    // below an earlier one.
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(RawCommandTest, GivenOutputsAtFarIndexesCostOnlyThemselves)
{
    // Ten transactions of its own, each spent at the highest index a given
    // output may have; OP_TRUE needs no signature.
    const uint32_t nFar = 3472221;
    CMutableTransaction mtx;
    std::string strPrev;
    for (int i = 1; i <= 10; i++) {
        const uint256 txid = uint256S(strprintf("%02x", i));
        // An array filled up to this index would hold 3472222 outputs for each transaction, or
        // 34722220 for the ten.
        mtx.vin.push_back(CTxIn(COutPoint(txid, nFar)));
        // Script 51 can be spent with an empty input script, so the reply can be complete although
        // the key list is empty.
        strPrev += strprintf("%s{\"txid\":\"%s\",\"vout\":%u,\"scriptPubKey\":\"51\",\"amount\":1}",
                             i == 1 ? "" : ",", txid.GetHex(), nFar);
    }
    mtx.vout.push_back(CTxOut(5 * PELLARDS_PER_COIN, CScript() << OP_TRUE));
    CCoinsView viewEmpty;
    CCoinsViewCache coins(&viewEmpty);
    const test::ScopedCoinsTip tip(coins);
    // Read after the inputs are built and just before the call, so their memory is not counted
    // against the command.
    const long nPeakBefore = PeakRssKiB();
    const UniValue reply = test::Json(
        Call("signrawtransaction", "[\"" + EncodeHexTx(CTransaction(mtx)) + "\", [" + strPrev + "], []]"));
    EXPECT_TRUE(reply["complete"].get_bool()) << reply.write();
    // Holding every output below each index took over a gigabyte.
    EXPECT_LT(PeakRssKiB() - nPeakBefore, 64 * 1024);
}

} // namespace
