// Amount and output-script compression.
#include "storage/compressor.h"

#include <cassert>
#include <cstring>

bool CScriptCompressor::IsToKeyID(CKeyID& hash) const
{
    // The size is tested first, so the fixed indexes after it are in range. The key id fills bytes
    // 3 to 22.
    if (script.size() == 25 && script[0] == OP_DUP && script[1] == OP_HASH160 && script[2] == 20 &&
        script[23] == OP_EQUALVERIFY && script[24] == OP_CHECKSIG) {
        std::memcpy(hash.begin(), &script[3], 20);
        return true;
    }
    return false;
}

bool CScriptCompressor::IsToScriptID(CScriptID& hash) const
{
    if (script.size() == 23 && script[0] == OP_HASH160 && script[1] == 20 && script[22] == OP_EQUAL) {
        std::memcpy(hash.begin(), &script[2], 20);
        return true;
    }
    return false;
}

bool CScriptCompressor::IsToPubKey(CPubKey& pubkey) const
{
    // X is not checked to be a point here, because Decompress copies it back byte for byte.
    if (script.size() == 35 && script[0] == 33 && script[34] == OP_CHECKSIG && (script[1] == 0x02 || script[1] == 0x03)) {
        pubkey.Set(&script[1], &script[34]);
        return true;
    }
    // A 65-byte key with a header other than 0x04 stays in raw form, since codes 4 and 5 record
    // only the parity of Y.
    if (script.size() == 67 && script[0] == 65 && script[66] == OP_CHECKSIG && script[1] == 0x04) {
        pubkey.Set(&script[1], &script[66]);
        // Only a point can be rebuilt from its X and the parity of Y.
        return pubkey.IsFullyValid();
    }
    return false;
}

// The shapes differ in length, so at most one test matches and their order does not matter. On
// false, out is left as it was.
bool CScriptCompressor::Compress(std::vector<unsigned char>& out) const
{
    CKeyID keyID;
    if (IsToKeyID(keyID)) {
        out.resize(21);
        out[0] = 0x00;
        std::memcpy(&out[1], keyID.begin(), 20);
        return true;
    }
    CScriptID scriptID;
    if (IsToScriptID(scriptID)) {
        out.resize(21);
        out[0] = 0x01;
        std::memcpy(&out[1], scriptID.begin(), 20);
        return true;
    }
    CPubKey pubkey;
    if (IsToPubKey(pubkey)) {
        out.resize(33);
        std::memcpy(&out[1], pubkey.begin() + 1, 32);
        if (pubkey.begin()[0] == 0x02 || pubkey.begin()[0] == 0x03) {
            out[0] = pubkey.begin()[0];
        } else {
            // Byte 64 ends Y, so its low bit is the parity: a last byte of 0x37 gives code 0x05.
            out[0] = 0x04 | (pubkey.begin()[64] & 0x01);
        }
        return true;
    }
    return false;
}

// Unserialize reads this many bytes into a 32-byte buffer, so no kind may have a larger payload.
unsigned int CScriptCompressor::GetSpecialSize(unsigned int nSize)
{
    if (nSize == 0 || nSize == 1) return 20;
    if (nSize >= 2 && nSize <= 5) return 32;
    return 0;
}

bool CScriptCompressor::Decompress(unsigned int nSize, const unsigned char* pchIn)
{
    switch (nSize) {
    case 0x00:
        script.resize(25);
        script[0] = OP_DUP;
        script[1] = OP_HASH160;
        script[2] = 20;
        std::memcpy(&script[3], pchIn, 20);
        script[23] = OP_EQUALVERIFY;
        script[24] = OP_CHECKSIG;
        return true;
    case 0x01:
        script.resize(23);
        script[0] = OP_HASH160;
        script[1] = 20;
        std::memcpy(&script[2], pchIn, 20);
        script[22] = OP_EQUAL;
        return true;
    case 0x02:
    case 0x03:
        script.resize(35);
        script[0] = 33;
        script[1] = static_cast<unsigned char>(nSize);
        std::memcpy(&script[2], pchIn, 32);
        script[34] = OP_CHECKSIG;
        return true;
    case 0x04:
    case 0x05: {
        unsigned char vch[33] = {};
        // Codes 4 and 5 become 2 and 3, the compressed-key headers for even and odd Y. The script
        // is resized only once the point has been computed.
        vch[0] = static_cast<unsigned char>(nSize - 2);
        std::memcpy(&vch[1], pchIn, 32);
        CPubKey pubkey(&vch[0], &vch[33]);
        if (!pubkey.Decompress()) return false;
        assert(pubkey.size() == 65);
        script.resize(67);
        script[0] = 65;
        std::memcpy(&script[1], pubkey.begin(), 65);
        script[66] = OP_CHECKSIG;
        return true;
    }
    }
    return false;
}

// Amounts: the trailing decimal zeros (at most nine) become an exponent e; below
// nine, the last non-zero digit d is kept apart from the rest n, giving
// 1 + 10 * (9 * n + d - 1) + e; with nine zeros, 1 + 10 * (n - 1) + 9.
uint64_t CTxOutCompressor::CompressAmount(uint64_t n)
{
    if (n == 0) return 0;
    int e = 0;
    while (((n % 10) == 0) && e < 9) {
        n /= 10;
        e++;
    }
    if (e < 9) {
        // 1230 leaves e = 1 and n = 123, so d = 3, n = 12 and the result is 1 + (108 + 2) * 10 + 1
        // = 1102. The loop stopped at a non-zero digit, so d - 1 is 0 to 8.
        const int d = static_cast<int>(n % 10);
        n /= 10;
        return 1 + (n * 9 + d - 1) * 10 + e;
    }
    // 5000000000 leaves n = 5 and gives 1 + 4 * 10 + 9 = 50. Here n may still end in zeros, so no
    // digit is split off.
    return 1 + (n - 1) * 10 + 9;
}

uint64_t CTxOutCompressor::DecompressAmount(uint64_t x)
{
    if (x == 0) return 0;
    x--;
    int e = static_cast<int>(x % 10);
    x /= 10;
    uint64_t n = 0;
    if (e < 9) {
        // For 1102, x is now 110 and e is 1: d = 110 % 9 + 1 = 3, n = 12 * 10 + 3 = 123, and the
        // loop restores 1230.
        const uint64_t d = (x % 9) + 1;
        x /= 9;
        n = x * 10 + d;
    } else {
        n = x + 1;
    }
    while (e) {
        n *= 10;
        e--;
    }
    return n;
}
