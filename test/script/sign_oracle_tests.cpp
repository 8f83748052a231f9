// Signing of every output form against an independent oracle: python3
// reparses the signed transaction, recomputes the legacy or BIP143 hash of
// the input, makes the RFC 6979 low-S signature itself and rebuilds each
// expected signature-script and witness item, which must match ours byte for
// byte. Every fully signed result must also verify under the standard flags.
#include "script/sign.h"

#include "script/keystore.h"
#include "script/standard.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "support/pyoracle.h"
#include "types/core_write.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;

// Appended after the curve, ECDSA and hash helpers it calls. Each line holds a name, the
// transaction, input index, amount, the letter S, the signature-script items, the letter W and the
// witness items, so the script items run from f[5] up to W. parse_tx takes 00 01 after the version
// as the mark of a witness, and item turns one token into bytes, a sig token by hashing the parsed
// transaction itself. Each case prints its name with ok, or with the bytes found and expected.
const char* const PY_SIGNED_INPUTS = R"PY(
def rd_cs(b, p):
    n = b[p]; p += 1
    if n == 0xfd: n = struct.unpack_from('<H', b, p)[0]; p += 2
    elif n == 0xfe: n = struct.unpack_from('<I', b, p)[0]; p += 4
    elif n == 0xff: n = struct.unpack_from('<Q', b, p)[0]; p += 8
    return n, p

def parse_tx(b):
    ver = struct.unpack_from('<i', b, 0)[0]; p = 4
    wit = b[p] == 0 and b[p + 1] == 1
    if wit: p += 2
    n, p = rd_cs(b, p); ins = []
    for _ in range(n):
        h, idx = b[p:p + 32], struct.unpack_from('<I', b, p + 32)[0]; p += 36
        l, p = rd_cs(b, p); sc = b[p:p + l]; p += l
        seq = struct.unpack_from('<I', b, p)[0]; p += 4
        ins.append((h, idx, seq, sc, []))
    n, p = rd_cs(b, p); outs = []
    for _ in range(n):
        v = struct.unpack_from('<q', b, p)[0]; p += 8
        l, p = rd_cs(b, p); outs.append((v, b[p:p + l])); p += l
    if wit:
        for i in ins:
            k, p = rd_cs(b, p)
            for _ in range(k):
                l, p = rd_cs(b, p); i[4].append(b[p:p + l]); p += l
    lock = struct.unpack_from('<I', b, p)[0]; p += 4
    assert p == len(b), 'trailing bytes'
    return ver, lock, ins, outs

def push(d):
    if len(d) == 0: return b'\x00'
    if len(d) == 1 and 1 <= d[0] <= 16: return bytes([0x50 + d[0]])
    if len(d) < 0x4c: return bytes([len(d)]) + d
    if len(d) <= 0xff: return b'\x4c' + bytes([len(d)]) + d
    return b'\x4d' + struct.pack('<H', len(d)) + d

def item(tok, tx, n, amount):
    if tok == '-': return b''
    f = tok.split(',')
    if f[0] == 'hex': return bytes.fromhex(f[1])
    x, comp = int(f[1], 16), f[2] == 'c'
    if f[0] == 'pub': return ser(mul(x), comp)
    code, sv, ht = bytes.fromhex(f[3]), int(f[4]), int(f[5])
    ver, lock, ins, outs = tx
    h = bip143(ver, lock, ins, outs, code, n, ht, amount) if sv else legacy(ver, lock, ins, outs, code, n, ht)
    return sign(x, h) + bytes([ht])

for line in sys.stdin.read().splitlines():
    f = line.split()
    name, tx, n, amount = f[0], parse_tx(bytes.fromhex(f[1])), int(f[2]), int(f[3])
    w = f.index('W')
    script = b''.join(push(item(t, tx, n, amount)) for t in f[5:w])
    witness = [item(t, tx, n, amount) for t in f[w + 1:]]
    got_script, got_witness = tx[2][n][3], tx[2][n][4]
    if script != got_script:
        print(name, 'script', got_script.hex(), 'expected', script.hex())
    elif witness != got_witness:
        print(name, 'witness', [x.hex() for x in got_witness], 'expected', [x.hex() for x in witness])
    else:
        print(name, 'ok')
)PY";

/** One expected item, in the oracle's words. */
struct Item
{
    // A dash for an empty item, or comma-joined parts led by hex, pub or sig. It may hold no
    // blank, since the oracle splits its lines on blanks.
    std::string strToken;
};

class SignOracle : public test::ThreeKeyTest
{
protected:
    static constexpr CAmount AMOUNT = 777000;
    CKey keyU; // the secret of key 1 with its uncompressed public key
    Bytes pubU;
    CMutableTransaction mtx;

    SignOracle()
    {
        // The same secret with another public key encoding has another key ID, so a script paying
        // to the hash of pubU needs keyU in the store, not keys[1].
        keyU.Set(keys[1].begin(), keys[1].end(), false);
        const CPubKey pub = keyU.GetPubKey();
        pubU.assign(pub.begin(), pub.end());
        mtx.nVersion = 1;
        mtx.nLockTime = 4321;
        mtx.vin.emplace_back(uint256S("aa01"), 3, CScript(), 0xfffffffe);
        mtx.vin.emplace_back(uint256S("bb02"), 0, CScript(), 0xfffffffd);
        // Two outputs, so SINGLE on input 1 has an output to commit to; the legacy signature would
        // otherwise be refused.
        mtx.vout.emplace_back(500000, CScript() << OP_TRUE);
        mtx.vout.emplace_back(270000, CScript() << OP_2);
    }

    static std::string SecretOf(const CKey& key) { return test::Hex(Bytes(key.begin(), key.end())); }
    static Item Sig(const CKey& key, const CScript& code, SigVersion sv, int ht = SIGHASH_ALL)
    {
        // The parts reach item() as f[1] to f[5]: secret, c or u, script code, signature version,
        // hash type. The script code is not always the scriptPubKey: for p2wpkh it is the p2pkh
        // script of the same key.
        return {"sig," + SecretOf(key) + (key.IsCompressed() ? ",c," : ",u,") + test::Hex(code) + "," +
                std::to_string(sv) + "," + std::to_string(ht)};
    }
    static Item Pub(const CKey& key) { return {"pub," + SecretOf(key) + (key.IsCompressed() ? ",c" : ",u")}; }
    static Item Raw(const CScript& s) { return {"hex," + test::Hex(s)}; }
    // The extra element that OP_CHECKMULTISIG takes off the stack: the byte 00 in a signature
    // script, a zero-length item in a witness.
    static Item Empty() { return {"-"}; }
};

CScript KeyHash(const Bytes& pub)
{
    return GetScriptForDestination(CPubKey(pub).GetID());
}

} // namespace

TEST_F(SignOracle, EveryFormMatchesTheOracle)
{
    const CScript multisig = Multisig();
    const CScript oneOfTwo = CScript() << OP_1 << pubs[0] << pubs[1] << OP_2 << OP_CHECKMULTISIG;
    const CScript p2wpkh = GetScriptForWitness(KeyHash(pubs[0]));
    const CScript p2wsh = GetScriptForWitness(multisig);
    const CScript p2wpkhU = GetScriptForWitness(KeyHash(pubU));
    const std::vector<CKey> k13 = {keys[0], keys[2]};
    const std::vector<CKey> k2 = {keys[1]};
    const std::vector<CKey> kAll = {keys[0], keys[1], keys[2]};
    const std::vector<CKey> k1 = {keys[0]};
    const SigVersion L = SIGVERSION_LEGACY, W = SIGVERSION_SEGWIT_V0;

    struct Case {
        const char* name;
        CScript scriptPubKey;
        std::vector<CKey> vKeys;
        std::vector<CScript> vScripts;
        unsigned int nIn;
        int nHashType;
        // Expected of both SignSignature and VerifyScript, as a partial result must fail
        // verification.
        bool fSolved;
        std::vector<Item> script;
        std::vector<Item> witness;
    };
    // Signatures stand in the order of the public keys, as OP_CHECKMULTISIG needs, and stop at the
    // required number: 1-of-2-both has both keys and expects one signature. With key 2 alone, the
    // single signature stays in the result though the input is unsolved. An unknown redeem script,
    // or an uncompressed key behind a witness program, leaves both lists empty. In p2sh-p2wpkh the
    // signature script is only the push of the witness program.
    const std::vector<Case> cases = {
        {"p2pk", GetScriptForRawPubKey(CPubKey(pubs[0])), k1, {}, 0, 1, true,
         {Sig(keys[0], GetScriptForRawPubKey(CPubKey(pubs[0])), L)}, {}},
        {"p2pkh", KeyHash(pubs[0]), k1, {}, 0, 1, true, {Sig(keys[0], KeyHash(pubs[0]), L), Pub(keys[0])}, {}},
        {"p2pkh-uncompressed", KeyHash(pubU), {keyU}, {}, 0, 1, true, {Sig(keyU, KeyHash(pubU), L), Pub(keyU)}, {}},
        {"p2pkh-none-anyonecanpay", KeyHash(pubs[0]), k1, {}, 1, 0x82, true,
         {Sig(keys[0], KeyHash(pubs[0]), L, 0x82), Pub(keys[0])}, {}},
        {"p2pkh-single", KeyHash(pubs[0]), k1, {}, 1, 0x03, true,
         {Sig(keys[0], KeyHash(pubs[0]), L, 0x03), Pub(keys[0])}, {}},
        {"2-of-3-keys-1-3", multisig, k13, {}, 0, 1, true,
         {Empty(), Sig(keys[0], multisig, L), Sig(keys[2], multisig, L)}, {}},
        {"2-of-3-key-2", multisig, k2, {}, 0, 1, false, {Empty(), Sig(keys[1], multisig, L)}, {}},
        {"1-of-2-both", oneOfTwo, kAll, {}, 0, 1, true, {Empty(), Sig(keys[0], oneOfTwo, L)}, {}},
        {"p2sh-multisig", GetScriptForDestination(CScriptID(multisig)), k13, {multisig}, 1, 1, true,
         {Empty(), Sig(keys[0], multisig, L), Sig(keys[2], multisig, L), Raw(multisig)}, {}},
        {"p2sh-unknown", GetScriptForDestination(CScriptID(multisig)), kAll, {}, 0, 1, false, {}, {}},
        {"p2wpkh", p2wpkh, k1, {}, 0, 1, true, {}, {Sig(keys[0], KeyHash(pubs[0]), W), Pub(keys[0])}},
        {"p2sh-p2wpkh", GetScriptForDestination(CScriptID(p2wpkh)), k1, {p2wpkh}, 1, 1, true, {Raw(p2wpkh)},
         {Sig(keys[0], KeyHash(pubs[0]), W), Pub(keys[0])}},
        {"p2wsh-2-of-3", p2wsh, k13, {multisig}, 0, 1, true, {},
         {Empty(), Sig(keys[0], multisig, W), Sig(keys[2], multisig, W), Raw(multisig)}},
        {"p2wsh-partly", p2wsh, k2, {multisig}, 0, 1, false, {}, {Empty(), Sig(keys[1], multisig, W), Raw(multisig)}},
        {"p2wpkh-uncompressed", p2wpkhU, {keyU}, {}, 0, 1, false, {}, {}},
    };
    // 00 14 is version 0 and a push of 20 bytes; with another form the p2wpkh cases would not test
    // what their names say.
    ASSERT_EQ(Bytes(p2wpkh.begin(), p2wpkh.begin() + 2), (Bytes{0x00, 0x14}));

    std::string input;
    for (const Case& c : cases) {
        // A fresh store per case: p2sh-unknown relies on the multisig script added for
        // p2sh-multisig being gone.
        CBasicKeyStore store;
        for (const CKey& key : c.vKeys) store.AddKey(key);
        for (const CScript& script : c.vScripts) store.AddCScript(script);
        CMutableTransaction tx = mtx;
        EXPECT_EQ(SignSignature(store, c.scriptPubKey, tx, c.nIn, AMOUNT, c.nHashType), c.fSolved) << c.name;

        const CTransaction signedTx(tx);
        ScriptError err;
        // Agreement with the oracle shows only that both sides build the same bytes; the
        // interpreter must also accept them, and reject the unsolved cases.
        const bool fVerifies = VerifyScript(tx.vin[c.nIn].scriptSig, c.scriptPubKey, &tx.vin[c.nIn].scriptWitness,
                                            STANDARD_VERIFY_FLAGS, TransactionSignatureChecker(&signedTx, c.nIn, AMOUNT), &err);
        EXPECT_EQ(fVerifies, c.fSolved) << c.name << ": " << ScriptErrorString(err);

        input += std::string(c.name) + " " + EncodeHexTx(signedTx) + " " + std::to_string(c.nIn) + " " +
                 std::to_string(AMOUNT) + " S";
        for (const Item& item : c.script) input += " " + item.strToken;
        // W is written even when both lists are empty: p2sh-unknown ends in S W, so w is 5 and
        // f[5:w] and f[w + 1:] both come out empty.
        input += " W";
        for (const Item& item : c.witness) input += " " + item.strToken;
        input += "\n";
    }

    // The order matters: the loop in PY_SIGNED_INPUTS runs as soon as it is reached, so the
    // functions it calls must be defined before it.
    const std::string out = test::RunPython(
        std::string(test::PY_CURVE) + test::PY_ECDSA + test::PY_SIGHASH + PY_SIGNED_INPUTS, input);
    std::istringstream lines(out);
    for (const Case& c : cases) {
        std::string line;
        // One line per case, in the order sent. If the script stops early, the assertion names the
        // first case without an answer.
        ASSERT_TRUE(std::getline(lines, line)) << c.name;
        EXPECT_EQ(line, std::string(c.name) + " ok");
    }
}
