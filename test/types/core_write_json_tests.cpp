// The JSON objects of output scripts and transactions: keys, their order and
// their values, with addresses checked against python3's hashlib.
#include "types/core_write.h"

#include "base/utilstrencodings.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/transaction.h"

#include "support/ecc.h"
#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>
#include <univalue.h>

#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace core_write_json_tests {

namespace {

using test::Bytes;
using test::Hex;

// One line of input for the Python script. The version byte comes first in the encoded data and
// decides how the address begins.
struct AddressRequest {
    unsigned char version;
    Bytes payload;
    /** The id is the Hash160 of the payload, else the payload itself. */
    bool fHash160;
};

/** python3's Base58Check of each version byte and 20-byte id, in order. */
std::vector<std::string> PythonAddresses(const std::vector<AddressRequest>& requests)
{
    // Each request becomes three words, for example "5 aa...aa 0". The script splits the line at
    // whitespace and unpacks exactly three, so the payload must not be empty.
    std::string input;
    for (const AddressRequest& r : requests) {
        input += std::to_string(r.version) + " " + Hex(r.payload) + " " + (r.fHash160 ? "1" : "0") + "\n";
    }
    // One Python run serves all requests. It appends the first four bytes of a double SHA-256 as
    // checksum, writes the whole as a base-58 number and adds a 1 for each leading zero byte,
    // which the number itself can't show. The ripemd160 digest has to be available in python3's
    // hashlib.
    std::vector<std::string> out = test::Lines(test::RunPython(R"PY(
import hashlib, sys
A = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
for line in sys.stdin.read().splitlines():
    version, payload, hashed = line.split()
    h = bytes.fromhex(payload)
    if hashed == '1':
        h = hashlib.new('ripemd160', hashlib.sha256(h).digest()).digest()
    b = bytes([int(version)]) + h
    b += hashlib.sha256(hashlib.sha256(b).digest()).digest()[:4]
    n, s = int.from_bytes(b, 'big'), ''
    while n:
        n, r = divmod(n, 58)
        s = A[r] + s
    print('1' * (len(b) - len(b.lstrip(b'\0'))) + s)
)PY", input));
    // A wrong count is reported, then the list is brought to the expected length so that callers
    // can index it without running past the end.
    EXPECT_EQ(out.size(), requests.size());
    out.resize(requests.size());
    return out;
}

std::vector<std::string> Keys(const UniValue& obj) { return obj.getKeys(); }

class JsonFormsTest : public test::ECCTest
{
protected:
    // The main chain has to be selected because the expected addresses use its version bytes, 0
    // for key hashes and 5 for script hashes.
    void SetUp() override { SelectParams("main"); }
};

TEST_F(JsonFormsTest, OutputScripts)
{
    CKey k1, k2;
    // New random keys on each run, one compressed and one uncompressed. Their addresses can't be
    // written down here and are worked out by Python from the public key bytes.
    k1.MakeNewKey(true);
    k2.MakeNewKey(false);
    const CPubKey p1 = k1.GetPubKey(), p2 = k2.GetPubKey();
    // The third request is already a 20-byte id and must not be hashed again. It is the same id as
    // w20 below, forty hex digits a.
    const std::vector<std::string> addresses = PythonAddresses({{0, Bytes(p1.begin(), p1.end()), true},
                                                                {0, Bytes(p2.begin(), p2.end()), true},
                                                                {5, Bytes(20, 0xaa), false}});

    const CScript p2pkh = GetScriptForDestination(p1.GetID());
    UniValue withHex(UniValue::VOBJ), withoutHex(UniValue::VOBJ);
    ScriptPubKeyToUniv(p2pkh, withHex, true);
    ScriptPubKeyToUniv(p2pkh, withoutHex, false);
    const CKeyID id1 = p1.GetID();
    const std::string idHex = Hex(Bytes(id1.begin(), id1.end()));
    // Comparing the written text fixes the order of the keys as well as their values. The hex is
    // 76 a9 14 for duplicate, hash and a 20-byte push, then the id, then 88 ac.
    EXPECT_EQ(withHex.write(), "{\"asm\":\"OP_DUP OP_HASH160 " + idHex + " OP_EQUALVERIFY OP_CHECKSIG\",\"hex\":\"76a914" +
                                   idHex + "88ac\",\"reqSigs\":1,\"type\":\"pubkeyhash\",\"addresses\":[\"" + addresses[0] + "\"]}");
    // Without the flag the hex key is left out altogether, not written empty.
    EXPECT_EQ(Keys(withoutHex), (std::vector<std::string>{"asm", "reqSigs", "type", "addresses"}));

    // A 1-of-2 multisig names both keys in script order; a key that is not one is skipped.
    UniValue multisig(UniValue::VOBJ);
    ScriptPubKeyToUniv(GetScriptForMultisig(1, {p1, p2}), multisig, false);
    EXPECT_EQ(multisig["reqSigs"].get_int(), 1);
    EXPECT_EQ(multisig["type"].get_str(), "multisig");
    EXPECT_EQ(multisig["addresses"].write(), "[\"" + addresses[0] + "\",\"" + addresses[1] + "\"]");
    // The length of 33 fits a compressed key, but those start with 02 or 03, so 05 can't be one.
    const Bytes notAKey(33, 0x05);
    UniValue skipping(UniValue::VOBJ);
    ScriptPubKeyToUniv(CScript() << OP_1 << Bytes(p2.begin(), p2.end()) << notAKey << OP_2 << OP_CHECKMULTISIG, skipping, false);
    EXPECT_EQ(skipping["addresses"].write(), "[\"" + addresses[1] + "\"]");

    struct Case {
        std::string hex;
        std::string json;
    };
    // Twenty bytes aa and thirty-two bytes bb, the program lengths of the two version 0 witness
    // outputs.
    const std::string w20(40, 'a'), w32(64, 'b');
    const std::string& scriptAddress = addresses[2];
    // The reqSigs and addresses keys appear only for the script hash, as the other scripts yield
    // no address here. Four pushed bytes are shown as a little-endian number, so 01020304 is
    // 0x04030201 or 67305985. A lone 4c lacks its length byte and shows as [error], yet the object
    // is still complete.
    const Case cases[] = {
        {"6a0401020304", R"({"asm":"OP_RETURN 67305985","hex":"6a0401020304","type":"nulldata"})"},
        {"0014" + w20, R"({"asm":"0 )" + w20 + R"(","hex":"0014)" + w20 + R"(","type":"witness_v0_keyhash"})"},
        {"0020" + w32, R"({"asm":"0 )" + w32 + R"(","hex":"0020)" + w32 + R"(","type":"witness_v0_scripthash"})"},
        {"51", R"({"asm":"1","hex":"51","type":"nonstandard"})"},
        {"", R"({"asm":"","hex":"","type":"nonstandard"})"},
        {"4c", R"({"asm":"[error]","hex":"4c","type":"nonstandard"})"},
        {"a914" + w20 + "87",
         R"({"asm":"OP_HASH160 )" + w20 + R"( OP_EQUAL","hex":"a914)" + w20 +
             R"(87","reqSigs":1,"type":"scripthash","addresses":[")" + scriptAddress + R"("]})"},
    };
    for (const Case& c : cases) {
        const Bytes b = ParseHex(c.hex);
        UniValue o(UniValue::VOBJ);
        ScriptPubKeyToUniv(CScript(b.begin(), b.end()), o, true);
        EXPECT_EQ(o.write(), c.json);
    }
}

TEST_F(JsonFormsTest, Transactions)
{
    CMutableTransaction mtx;
    // The version is signed and must be written as -2, while the lock time is unsigned and must
    // come out as 4294967294.
    mtx.nVersion = -2;
    mtx.nLockTime = 0xfffffffe;
    // The DER signature plus the hash-type byte 01 is what lets the assembly text end in [ALL].
    Bytes sig = test::DerSignature(Bytes(32, 0x11), Bytes(32, 0x22));
    sig.push_back(0x01);
    mtx.vin.emplace_back(COutPoint(uint256S(std::string(64, '1')), 7), CScript() << sig, 0xfffffffd);
    mtx.vin[0].scriptWitness.stack = {{0x01, 0x02}, {}};
    // This input has no witness, so its object must lack the txinwitness key. The output index is
    // the largest 32-bit value, but the hash is not null, so the transaction is no coinbase.
    mtx.vin.emplace_back(COutPoint(uint256S(std::string(64, '2')), 0xffffffff), CScript(), 0);
    // Values are in units of 1/100000000: 150000000 is written as 1.50 and 0 as 0.00, with at
    // least two decimals kept.
    mtx.vout.emplace_back(150000000, CScript() << OP_RETURN);
    mtx.vout.emplace_back(0, CScript() << OP_1);
    const CTransaction tx(mtx);

    UniValue entry(UniValue::VOBJ);
    // A null block hash stands for a transaction outside a block, so there is no blockhash key.
    TxToUniv(tx, uint256(), entry);
    EXPECT_EQ(Keys(entry), (std::vector<std::string>{"txid", "hash", "version", "locktime", "vin", "vout", "hex"}));
    EXPECT_EQ(entry["txid"].get_str(), tx.GetHash().GetHex());
    EXPECT_EQ(entry["hash"].get_str(), tx.GetWitnessHash().GetHex());
    // The first input's witness makes the two differ. Without it this check could not tell if the
    // keys were swapped.
    EXPECT_NE(entry["hash"].get_str(), entry["txid"].get_str());
    EXPECT_EQ(entry["version"].write(), "-2");
    EXPECT_EQ(entry["locktime"].write(), "4294967294");
    EXPECT_EQ(entry["hex"].get_str(), EncodeHexTx(tx));

    const std::string sigHex = Hex(sig);
    // The last two digits of the signature, its hash type 01, give way to [ALL] in the assembly
    // text, while the hex keeps the entire script. An empty witness item is written as an empty
    // string.
    EXPECT_EQ(entry["vin"][0].write(), "{\"txid\":\"" + std::string(64, '1') + "\",\"vout\":7,\"scriptSig\":{\"asm\":\"" +
                                           sigHex.substr(0, sigHex.size() - 2) + "[ALL]\",\"hex\":\"" + Hex(tx.vin[0].scriptSig) +
                                           "\"},\"txinwitness\":[\"0102\",\"\"],\"sequence\":4294967293}");
    EXPECT_EQ(entry["vin"][1].write(), "{\"txid\":\"" + std::string(64, '2') +
                                           "\",\"vout\":4294967295,\"scriptSig\":{\"asm\":\"\",\"hex\":\"\"},\"sequence\":0}");
    EXPECT_EQ(entry["vout"].write(),
              R"([{"value":1.50,"n":0,"scriptPubKey":{"asm":"OP_RETURN","hex":"6a","type":"nulldata"}},)"
              R"({"value":0.00,"n":1,"scriptPubKey":{"asm":"1","hex":"51","type":"nonstandard"}}])");

    // A block hash comes between the outputs and the hex.
    const uint256 hashBlock = uint256S(std::string(63, '0') + "1");
    UniValue inBlock(UniValue::VOBJ);
    TxToUniv(tx, hashBlock, inBlock);
    EXPECT_EQ(Keys(inBlock),
              (std::vector<std::string>{"txid", "hash", "version", "locktime", "vin", "vout", "blockhash", "hex"}));
    EXPECT_EQ(inBlock["blockhash"].get_str(), hashBlock.GetHex());
}

TEST_F(JsonFormsTest, CoinbaseInput)
{
    CMutableTransaction mtx;
    // A null previous output in the only input makes this a coinbase. Its script is 53 for OP_3,
    // then 02 and the two bytes, hence 5302abcd.
    mtx.vin.emplace_back(COutPoint(), CScript() << OP_3 << Bytes{0xab, 0xcd}, 0xffffffff);
    mtx.vin[0].scriptWitness.stack = {Bytes(32, 0x00)};
    mtx.vout.emplace_back(5000000000, CScript() << OP_1);
    const CTransaction tx(mtx);
    ASSERT_TRUE(tx.IsCoinbaseTx());
    UniValue entry(UniValue::VOBJ);
    TxToUniv(tx, uint256(), entry);
    // A coinbase input shows only its raw script and sequence. The witness set above is not
    // listed, though the hex below still has to match the full encoding.
    EXPECT_EQ(entry["vin"].write(), R"([{"coinbase":"5302abcd","sequence":4294967295}])");
    EXPECT_EQ(entry["vout"][0]["value"].write(), "50.00");
    EXPECT_EQ(entry["hex"].get_str(), EncodeHexTx(tx));
}

} // namespace

} // namespace core_write_json_tests
