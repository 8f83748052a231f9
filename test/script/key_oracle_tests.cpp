// Keys against independent oracles: RFC 6979 deterministic ECDSA and BIP32
// child steps computed by python3 from its integers, hmac and hashlib, and
// the DER private-key form read and used by the openssl command.
#include "script/key.h"
#include "script/pubkey.h"

#include "base/random.h"
#include "base/utilstrencodings.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "support/pyoracle.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;

// Checks keys, signatures and derived children against results worked out outside the C++ code.
// Each test gathers its own results, sends one line of fields per case to a Python script through
// test::RunPython, and reads the answers back in order, so the input lines and the recorded
// results must stay in step. Python recomputes signatures and child keys itself, while the
// private-key test has it run the openssl command. Fixed edge values are mixed with random keys
// and hashes, so part of the input changes on each run.
class KeyOracleTest : public test::ECCTest
{
};

} // namespace

TEST_F(KeyOracleTest, SignIsRfc6979DeterministicEcdsaWithLowS)
{
    // Secrets 1 and the order minus one are the two ends of the valid range.
    std::vector<CKey> keys = {
        test::KeyFromHex("0000000000000000000000000000000000000000000000000000000000000001"),
        test::KeyFromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"),
    };
    for (int i = 0; i < 4; i++) {
        keys.emplace_back();
        // The form alternates, compressed for i = 0 and 2, but only the secret is sent to Python,
        // so the form must have no effect on the signature.
        keys.back().MakeNewKey(i % 2 == 0);
    }
    const std::vector<uint256> hashes = {
        uint256(), uint256S("01"),
        uint256S("af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf"),
        GetRandHash(),
    };

    std::string input;
    std::vector<Bytes> ours;
    for (const CKey& key : keys) {
        for (const uint256& hash : hashes) {
            Bytes sig;
            ASSERT_TRUE(key.Sign(hash, sig));
            ours.push_back(sig);
            // Written in the same nested order as ours: 6 keys times 4 hashes give 24 lines, and
            // line i answers ours[i].
            input += test::Hex(Bytes(key.begin(), key.end())) + " " + test::Hex(hash) + "\n";
        }
    }
    // The script uses sign and sys without defining or importing them, so the two fragments put in
    // front have to supply both.
    const std::string out = test::RunPython(std::string(test::PY_CURVE) + test::PY_ECDSA + R"PY(
for line in sys.stdin.read().splitlines():
    xh, hh = line.split()
    x, h = int(xh, 16), bytes.fromhex(hh)
    print(sign(x, h).hex())
)PY", input);
    std::istringstream lines(out);
    for (size_t i = 0; i < ours.size(); i++) {
        // Declared afresh in each round: if Python prints too few lines, this stays empty and the
        // comparison fails instead of matching an older value.
        std::string expected;
        lines >> expected;
        EXPECT_EQ(test::Hex(ours[i]), expected) << "signature " << i;
    }
}

TEST_F(KeyOracleTest, OpenSSLReadsThePrivateKeyFormAndVerifiesOurSignatures)
{
    struct Item {
        CKey key;
        uint256 hash;
        Bytes sig;
        Bytes sigTestCase;
    };
    std::vector<Item> items;
    std::string input;
    for (bool fCompressed : {true, false, true}) {
        Item item;
        item.key.MakeNewKey(fCompressed);
        item.hash = GetRandHash();
        ASSERT_TRUE(item.key.Sign(item.hash, item.sig));
        // The last argument changes the nonce, which gives a second signature over the same hash
        // that is different but equally valid.
        ASSERT_TRUE(item.key.Sign(item.hash, item.sigTestCase, 1));
        const CPrivKey der = item.key.GetPrivKey();
        input += test::Hex(der) + " " + test::Hex(item.hash) + " " + test::Hex(item.sig) + " " + test::Hex(item.sigTestCase) + "\n";
        items.push_back(item);
    }
    // For each key: the secret and public key openssl prints, and whether it
    // verifies both signatures over the raw hash and refuses them over another.
    const std::string out = test::RunPython(R"PY(
import os, re, subprocess, sys, tempfile
def run(args):
    return subprocess.run(['openssl'] + args, capture_output=True, text=True)
with tempfile.TemporaryDirectory() as d:
    for n, line in enumerate(sys.stdin.read().splitlines()):
        der, h, sig, sig1 = line.split()
        files = {}
        for name, data in (('key', der), ('hash', h), ('sig', sig), ('sig1', sig1),
                           ('other', ('00' if h[:2] != '00' else '01') + h[2:])):
            files[name] = os.path.join(d, '%s%d' % (name, n))
            open(files[name], 'wb').write(bytes.fromhex(data))
        text = run(['ec', '-inform', 'DER', '-in', files['key'], '-text', '-noout']).stdout
        fields = {}
        for m in re.finditer(r'^(priv|pub):\s*\n((?:\s+[0-9a-f:]+\n)+)', text, re.M):
            fields[m.group(1)] = re.sub(r'[\s:]', '', m.group(2))
        def verify(s, hashfile):
            return run(['pkeyutl', '-verify', '-keyform', 'DER', '-inkey', files['key'],
                        '-in', hashfile, '-sigfile', files[s]]).returncode == 0
        print(fields.get('priv', '-'), fields.get('pub', '-'),
              int(verify('sig', files['hash'])), int(verify('sig1', files['hash'])),
              int(verify('sig', files['other'])))
)PY", input);
    // Each key gives five fields. The script prints '-' for a key part it could not find, so the
    // later fields keep their places.
    std::istringstream lines(out);
    for (const Item& item : items) {
        std::string priv, pub;
        // -1 is neither verdict, so a result that was never read cannot pass as a 0 or a 1.
        int ok = -1, okTestCase = -1, okOther = -1;
        lines >> priv >> pub >> ok >> okTestCase >> okOther;
        // openssl may drop leading zero bytes of the secret.
        std::string secret = test::Hex(Bytes(item.key.begin(), item.key.end()));
        while (priv.size() < secret.size()) priv = "00" + priv;
        // A '-' for a missing secret is padded by twos to 65 characters and so can never equal the
        // 64 digits expected here.
        EXPECT_EQ(priv, secret);
        CKey compressed;
        // The public key stored in the private-key form is the compressed one even for the item
        // made uncompressed, so the expected value comes from a compressed copy of the secret.
        compressed.Set(item.key.begin(), item.key.end(), true);
        EXPECT_EQ(pub, HexStr(compressed.GetPubKey()));
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(okTestCase, 1);
        // The other hash differs in its first byte alone: it becomes 00, or 01 where it already
        // was 00.
        EXPECT_EQ(okOther, 0);
        EXPECT_NE(item.sig, item.sigTestCase);
        EXPECT_TRUE(item.key.GetPubKey().Verify(item.hash, item.sigTestCase));
    }
}

TEST_F(KeyOracleTest, Bip32StepsMatchHmacSha512)
{
    // The top bit marks a hardened child, so these values sit on both sides of that border and at
    // both ends of the range.
    const unsigned int children[] = {0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    std::vector<CKey> parents = {
        // The master key of the BIP32 document's first test vector.
        test::KeyFromHex("e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35"),
    };
    parents.emplace_back();
    parents.back().MakeNewKey(true);
    // codes[p] is used with parents[p], so both lists need the same length and order.
    const std::vector<uint256> codes = {
        uint256(ParseHex("873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508")),
        GetRandHash(),
    };

    struct Step {
        CKey child;
        uint256 cc;
    };
    std::vector<Step> steps;
    std::string input;
    for (size_t p = 0; p < parents.size(); p++) {
        for (unsigned int nChild : children) {
            Step step;
            ASSERT_TRUE(parents[p].Derive(step.child, step.cc, nChild, codes[p]));
            EXPECT_TRUE(step.child.IsCompressed());
            // A public key can derive only unhardened children: 0x7fffffff >> 31 is 0 and takes
            // this branch, 0x80000000 >> 31 is 1 and skips it.
            if ((nChild >> 31) == 0) {
                CPubKey pubChild;
                uint256 ccPub;
                ASSERT_TRUE(parents[p].GetPubKey().Derive(pubChild, ccPub, nChild, codes[p]));
                EXPECT_EQ(pubChild, step.child.GetPubKey()) << nChild;
                EXPECT_EQ(ccPub, step.cc) << nChild;
            }
            steps.push_back(step);
            input += test::Hex(Bytes(parents[p].begin(), parents[p].end())) + " " + test::Hex(codes[p]) + " " +
                     std::to_string(nChild) + "\n";
        }
    }
    // A hardened step hashes a zero byte and the secret, an unhardened one the serialised public
    // key, each followed by the child number in four big-endian bytes. The left half of the HMAC
    // plus the parent secret, modulo N, is the child secret; the right half is the new chain code.
    const std::string out = test::RunPython(std::string(test::PY_CURVE) + R"PY(
for line in sys.stdin.read().splitlines():
    kh, cch, i = line.split()
    k, i = int(kh, 16), int(i)
    data = b'\x00' + k.to_bytes(32, 'big') if i >= 2**31 else ser(mul(k))
    I = hmac.new(bytes.fromhex(cch), data + i.to_bytes(4, 'big'), hashlib.sha512).digest()
    print(((int.from_bytes(I[:32], 'big') + k) % N).to_bytes(32, 'big').hex(), I[32:].hex())
)PY", input);
    std::istringstream lines(out);
    for (const Step& step : steps) {
        std::string key, cc;
        lines >> key >> cc;
        EXPECT_EQ(test::Hex(Bytes(step.child.begin(), step.child.end())), key);
        EXPECT_EQ(test::Hex(step.cc), cc);
    }
    // The document's m/0H of the first vector.
    EXPECT_EQ(test::Hex(Bytes(steps[3].child.begin(), steps[3].child.end())),
              "edb2e14f9ee77d26dd93b4ecede8d16ed408ce149b6cd80b0715a2d911a0afea");
    // Index 3 is the first parent with children[3], 0x80000000, so reordering either list would
    // point this check at another step.
    EXPECT_EQ(test::Hex(steps[3].cc), "47fdacbd0f1097043b78c63c20c34ef4ed9a111d980047ad16282c7ae6236141");
}
