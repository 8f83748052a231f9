// Independent oracles of the wallet's key encryption: OpenSSL's EVP
// AES-256-CBC with PKCS#7 padding, and python3's hashlib for the passphrase
// derivation and the double SHA-256 that gives each private key its IV.
#ifndef TAVRIN_TEST_WALLET_CRYPTO_ORACLE_H
#define TAVRIN_TEST_WALLET_CRYPTO_ORACLE_H

#include "support/helpers.h"
#include "support/oracle.h"

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace test {

/** OpenSSL's AES-256-CBC with PKCS#7 padding; ok is false when it refuses. */
inline Bytes OpenSSLCbc(bool fEncrypt, const Bytes& key, const Bytes& iv, const Bytes& in, bool& ok)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int len = 0, fin = 0;
    ok = ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), fEncrypt ? 1 : 0) == 1 &&
         EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
         EVP_CipherFinal_ex(ctx, out.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? len + fin : 0);
    return out;
}

/** Reads lines of hex words; answers, line by line, what `body` prints for
 *  each list of byte strings w ('-' stands for an empty one). */
inline std::string PyHashlibLines(const std::string& body, const std::string& input)
{
    const std::string code = "import hashlib, sys\n"
                             "def dsha(b): return hashlib.sha256(hashlib.sha256(b).digest()).digest()\n"
                             "for line in sys.stdin:\n"
                             "    w = [b'' if x == '-' else bytes.fromhex(x) for x in line.split()]\n" +
                             body;
    return RunPython(code, input);
}

} // namespace test

#endif
