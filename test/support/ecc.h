// The elliptic-curve contexts for tests that sign or verify (ECC_Start and a
// verification handle for the lifetime of the object, as start-up sets them),
// a fixture of three keys from fixed secrets, and small helpers for building
// keys and signatures by hand.
#ifndef TAVRIN_TEST_SUPPORT_ECC_H
#define TAVRIN_TEST_SUPPORT_ECC_H

#include "base/utilstrencodings.h"
#include "script/interpreter.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/script.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {

class ECCScope
{
public:
    ECCScope() { ECC_Start(); }
    ~ECCScope() { ECC_Stop(); }
    ECCScope(const ECCScope&) = delete;
    ECCScope& operator=(const ECCScope&) = delete;

private:
    ECCVerifyHandle handle;
};

/** A fixture whose tests run with both contexts up. */
class ECCTest : public ::testing::Test
{
private:
    ECCScope ecc;
};

/** The fixed secret of key i (0..2) of ThreeKeyTest, in hex. */
inline const char* ThreeKeySecretHex(int i)
{
    static const char* const secrets[] = {
        "1f3c5e7091b2d4f60817293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e",
        "8a7b6c5d4e3f20119203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9",
        "3c1e5a7f9b2d4c6e8f0a1b3d5e7f9a2c4b6d8e0f1a3c5e7b9d2f4a6c8e0b1d3f",
    };
    return secrets[i];
}

/** A DER signature and its hash-type byte by `key` for input nIn of tx. */
inline std::vector<unsigned char> SignInput(const CKey& key, const CScript& scriptCode, const CTransaction& tx,
                                            unsigned int nIn, CAmount amount, SigVersion sigversion,
                                            int nHashType = SIGHASH_ALL)
{
    std::vector<unsigned char> sig;
    EXPECT_TRUE(key.Sign(SignatureHash(scriptCode, tx, nIn, nHashType, amount, sigversion), sig));
    sig.push_back(static_cast<unsigned char>(nHashType));
    return sig;
}

/** Three keys from fixed secrets, compressed, with their public keys' bytes. */
class ThreeKeyTest : public ECCTest
{
protected:
    CKey keys[3];
    std::vector<unsigned char> pubs[3];

    ThreeKeyTest()
    {
        for (int i = 0; i < 3; i++) {
            const std::vector<unsigned char> secret = ParseHex(ThreeKeySecretHex(i));
            keys[i].Set(secret.begin(), secret.end(), true);
            const CPubKey pub = keys[i].GetPubKey();
            pubs[i].assign(pub.begin(), pub.end());
        }
    }

    /** 2-of-3 over the three keys in order. */
    CScript Multisig() const { return CScript() << OP_2 << pubs[0] << pubs[1] << pubs[2] << OP_3 << OP_CHECKMULTISIG; }
};

/** The order n of the secp256k1 group, big-endian. */
inline const char* OrderHex()
{
    return "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
}

/** A key from 32 secret bytes in hex; invalid when they are not a valid secret. */
inline CKey KeyFromHex(const std::string& hex, bool fCompressed = true)
{
    const std::vector<unsigned char> secret = ParseHex(hex);
    CKey key;
    key.Set(secret.begin(), secret.end(), fCompressed);
    return key;
}

/** 30 [len] 02 [lenR] R 02 [lenS] S, short-form lengths, no hash type. */
inline std::vector<unsigned char> DerSignature(const std::vector<unsigned char>& r, const std::vector<unsigned char>& s)
{
    std::vector<unsigned char> out = {0x30, static_cast<unsigned char>(4 + r.size() + s.size()), 0x02,
                                      static_cast<unsigned char>(r.size())};
    out.insert(out.end(), r.begin(), r.end());
    out.push_back(0x02);
    out.push_back(static_cast<unsigned char>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

/** The R and S contents of a DER signature as the library writes it. */
inline void SplitDerSignature(const std::vector<unsigned char>& sig, std::vector<unsigned char>& r, std::vector<unsigned char>& s)
{
    const size_t lenR = sig[3];
    r.assign(sig.begin() + 4, sig.begin() + 4 + lenR);
    const size_t lenS = sig[5 + lenR];
    s.assign(sig.begin() + 6 + lenR, sig.begin() + 6 + lenR + lenS);
}

/** n - s for a big-endian s of at most 32 bytes, as a DER integer content
 *  (a 00 byte in front when the top bit is set). */
inline std::vector<unsigned char> OrderMinus(const std::vector<unsigned char>& s)
{
    const std::vector<unsigned char> n = ParseHex(OrderHex());
    std::vector<unsigned char> padded(32 - s.size(), 0);
    padded.insert(padded.end(), s.begin(), s.end());
    std::vector<unsigned char> out(32);
    int borrow = 0;
    for (int i = 31; i >= 0; i--) {
        const int d = n[i] - padded[i] - borrow;
        borrow = d < 0;
        out[i] = static_cast<unsigned char>(d + (borrow ? 256 : 0));
    }
    if (out[0] & 0x80) out.insert(out.begin(), 0x00);
    return out;
}

} // namespace test

#endif
