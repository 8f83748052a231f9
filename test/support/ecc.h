// The elliptic-curve contexts for tests that sign or verify (ECC_Start and a
// verification handle for the lifetime of the object, as start-up sets them),
// and small helpers for building keys and signatures by hand.
#ifndef TAVRIN_TEST_SUPPORT_ECC_H
#define TAVRIN_TEST_SUPPORT_ECC_H

#include "base/utilstrencodings.h"
#include "script/key.h"
#include "script/pubkey.h"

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
