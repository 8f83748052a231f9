// OpenSSL's double SHA-256 as the benchmarks' floors use it: the digest
// fetched once and one context reused, OpenSSL at its fastest.
#ifndef TAVRIN_BENCH_OPENSSL_HASH_H
#define TAVRIN_BENCH_OPENSSL_HASH_H

#include <openssl/evp.h>

#include <cstddef>
#include <stdexcept>

namespace bench {

class OpenSSLHash256
{
public:
    OpenSSLHash256() : md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx(EVP_MD_CTX_new())
    {
        if (!md || !ctx) throw std::runtime_error("OpenSSL digest unavailable");
    }
    ~OpenSSLHash256()
    {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
    OpenSSLHash256(const OpenSSLHash256&) = delete;
    OpenSSLHash256& operator=(const OpenSSLHash256&) = delete;

    /** The double SHA-256 of len bytes at data into the 32 bytes at out. */
    void Hash(const unsigned char* data, size_t len, unsigned char* out)
    {
        unsigned char once[32];
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data, len);
        EVP_DigestFinal_ex(ctx, once, nullptr);
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, once, sizeof(once));
        EVP_DigestFinal_ex(ctx, out, nullptr);
    }

private:
    EVP_MD* md;
    EVP_MD_CTX* ctx;
};

} // namespace bench

#endif
