// Small helpers shared by the tests: byte texts written independently of the
// node's own encoders, random bytes, OpenSSL digests as an oracle, the text of
// a stream failure or runtime error, and splitting text into lines.
#ifndef TAVRIN_TEST_SUPPORT_HELPERS_H
#define TAVRIN_TEST_SUPPORT_HELPERS_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ios>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<unsigned char>;

/** Lower-case hex of a byte range, first byte first. */
template <typename Range>
std::string Hex(const Range& r)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto c : r) {
        const unsigned char b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline Bytes RandomBytes(std::mt19937_64& rng, size_t len)
{
    Bytes v(len);
    for (auto& c : v) c = static_cast<unsigned char>(rng());
    return v;
}

/** OpenSSL's digest of the same bytes: an independent oracle. */
inline Bytes OpenSSLDigest(const EVP_MD* md, const Bytes& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &len, md, nullptr), 1);
    return Bytes(out, out + len);
}

/** Runs f and returns the text of the stream failure it throws ("" if none). */
template <typename F>
std::string FailureText(F f)
{
    try {
        f();
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

/** Runs f and returns the text of the std::runtime_error it throws ("" if none). */
template <typename F>
std::string RuntimeErrorText(F f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace test

#endif
