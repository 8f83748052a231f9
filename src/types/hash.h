// The node's composed hashes: double SHA-256 (CHash256, Hash, CHashWriter,
// SerializeHash), SHA-256 then RIPEMD-160 (CHash160, Hash160), keyed SipHash-2-4
// for hash tables, MurmurHash3 for bloom filters and the BIP32 child-key hash.
#ifndef TAVRIN_TYPES_HASH_H
#define TAVRIN_TYPES_HASH_H

#include "base/serialize.h"
#include "base/version.h"
#include "types/crypto/ripemd160.h"
#include "types/crypto/sha256.h"
#include "types/uint256.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/** Double SHA-256: the SHA-256 of the 32-byte SHA-256 digest. */
class CHash256
{
private:
    CSHA256 sha;

public:
    static const size_t OUTPUT_SIZE = CSHA256::OUTPUT_SIZE;

    /** Writes the digest and leaves the object finalised: Reset before the next message. */
    void Finalize(unsigned char hash[OUTPUT_SIZE])
    {
        unsigned char buf[CSHA256::OUTPUT_SIZE];
        sha.Finalize(buf);
        sha.Reset().Write(buf, CSHA256::OUTPUT_SIZE).Finalize(hash);
    }

    CHash256& Write(const unsigned char* data, size_t len)
    {
        sha.Write(data, len);
        return *this;
    }

    CHash256& Reset()
    {
        sha.Reset();
        return *this;
    }
};

/** RIPEMD-160 of the SHA-256 digest: key, script and fingerprint identifiers. */
class CHash160
{
private:
    CSHA256 sha;

public:
    static const size_t OUTPUT_SIZE = CRIPEMD160::OUTPUT_SIZE;

    /** Writes the digest; Reset before the next message. */
    void Finalize(unsigned char hash[OUTPUT_SIZE])
    {
        unsigned char buf[CSHA256::OUTPUT_SIZE];
        sha.Finalize(buf);
        CRIPEMD160().Write(buf, CSHA256::OUTPUT_SIZE).Finalize(hash);
    }

    CHash160& Write(const unsigned char* data, size_t len)
    {
        sha.Write(data, len);
        return *this;
    }

    CHash160& Reset()
    {
        sha.Reset();
        return *this;
    }
};

namespace hash_detail {

/** The bytes of a contiguous range given by two iterators (pointers, vector or
 *  stream iterators); an empty range gives no bytes and is never dereferenced. */
template <typename It>
inline const unsigned char* RangeBytes(const It& begin, const It& end)
{
    static const unsigned char blank[1] = {};
    return begin == end ? blank : reinterpret_cast<const unsigned char*>(&*begin);
}

template <typename It>
inline size_t RangeSize(const It& begin, const It& end)
{
    return static_cast<size_t>(end - begin) * sizeof(*begin);
}

} // namespace hash_detail

/** Double SHA-256 of one range of bytes. */
template <typename T1>
inline uint256 Hash(const T1 pbegin, const T1 pend)
{
    uint256 result;
    CHash256().Write(hash_detail::RangeBytes(pbegin, pend), hash_detail::RangeSize(pbegin, pend)).Finalize(result.begin());
    return result;
}

/** Double SHA-256 of two ranges of bytes, one after the other. */
template <typename T1, typename T2>
inline uint256 Hash(const T1 p1begin, const T1 p1end, const T2 p2begin, const T2 p2end)
{
    uint256 result;
    CHash256()
        .Write(hash_detail::RangeBytes(p1begin, p1end), hash_detail::RangeSize(p1begin, p1end))
        .Write(hash_detail::RangeBytes(p2begin, p2end), hash_detail::RangeSize(p2begin, p2end))
        .Finalize(result.begin());
    return result;
}

/** RIPEMD-160 of the SHA-256 of one range of bytes. */
template <typename T1>
inline uint160 Hash160(const T1 pbegin, const T1 pend)
{
    uint160 result;
    CHash160().Write(hash_detail::RangeBytes(pbegin, pend), hash_detail::RangeSize(pbegin, pend)).Finalize(result.begin());
    return result;
}

/** Hash160 of a whole byte container: a byte vector, an inline-storage vector, script bytes. */
template <typename Container>
inline uint160 Hash160(const Container& vch)
{
    return Hash160(vch.begin(), vch.end());
}

/** A write-only serialisation stream whose bytes feed a double SHA-256. */
class CHashWriter
{
private:
    CHash256 ctx;
    const int nType;
    const int nVersion;

public:
    CHashWriter(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) {}

    int GetStreamType() const { return nType; }
    int GetStreamVersion() const { return nVersion; }

    void write(const char* pch, size_t size) { ctx.Write(reinterpret_cast<const unsigned char*>(pch), size); }

    /** The double SHA-256 of everything written; finishes the writer. */
    uint256 GetHash()
    {
        uint256 result;
        ctx.Finalize(result.begin());
        return result;
    }

    template <typename T>
    CHashWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }
};

/** Double SHA-256 of an object's serialised form. */
template <typename T>
uint256 SerializeHash(const T& obj, int nType = STREAM_HASH, int nVersion = PROTOCOL_VERSION)
{
    CHashWriter ss(nType, nVersion);
    ss << obj;
    return ss.GetHash();
}

/** SipHash-2-4 under a 128-bit key given as two 64-bit halves. Finalize leaves
 *  the state untouched, so a prepared hasher can be copied, finalised and
 *  written further. */
class CSipHasher
{
private:
    uint64_t v[4];
    uint64_t tmp;
    uint32_t count; // bytes written, modulo 2^32 (only its low byte reaches the hash)

public:
    CSipHasher(uint64_t k0, uint64_t k1);
    /** Appends a 64-bit word as its 8 little-endian bytes; only while the count
     *  of bytes written is a multiple of 8. */
    CSipHasher& Write(uint64_t data);
    CSipHasher& Write(const unsigned char* data, size_t size);
    uint64_t Finalize() const;
};

/** SipHash-2-4 of the 32 bytes of `val` under (k0, k1): the same result as a
 *  CSipHasher fed the four words, without the buffering. */
uint64_t SipHashUint256(uint64_t k0, uint64_t k1, const uint256& val);

/** MurmurHash3, x86 32-bit variant, of the bytes under the seed. */
unsigned int MurmurHash3(unsigned int nHashSeed, const unsigned char* pData, size_t nSize);
unsigned int MurmurHash3(unsigned int nHashSeed, const std::vector<unsigned char>& vDataToHash);

/** The BIP32 child-key function: HMAC-SHA512 keyed with the chain code over the
 *  header byte, the 32 data bytes and the child number big-endian; 64 bytes out. */
void BIP32Hash(const uint256& chainCode, unsigned int nChild, unsigned char header, const unsigned char data[32], unsigned char output[64]);

#endif
