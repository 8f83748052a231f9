// Little- and big-endian reads and writes of 16, 32 and 64-bit words at any
// (possibly unaligned) byte address, shared by the hash functions.
#ifndef TAVRIN_TYPES_CRYPTO_COMMON_H
#define TAVRIN_TYPES_CRYPTO_COMMON_H

#include <cstdint>
#include <cstring>

#if !defined(__BYTE_ORDER__) || (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ && __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__)
#error "unknown byte order"
#endif

namespace crypto_detail {

// The swap undoes itself, so the reads and the writes below share one function. Overload
// resolution picks the width, so an argument must already have its exact fixed-width type; a plain
// int would be ambiguous.
inline uint16_t ToLE(uint16_t x)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return x;
#else
    return __builtin_bswap16(x);
#endif
}
inline uint32_t ToLE(uint32_t x)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return x;
#else
    return __builtin_bswap32(x);
#endif
}
inline uint64_t ToLE(uint64_t x)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return x;
#else
    return __builtin_bswap64(x);
#endif
}
// Mirror image of ToLE: here the little-endian host swaps. There 0x0102 becomes 0x0201, which
// memory holds as bytes 01 02, most significant first.
inline uint16_t ToBE(uint16_t x)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap16(x);
#else
    return x;
#endif
}
inline uint32_t ToBE(uint32_t x)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(x);
#else
    return x;
#endif
}
inline uint64_t ToBE(uint64_t x)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(x);
#else
    return x;
#endif
}

template <typename T>
inline T Load(const unsigned char* ptr)
{
    T x;
    // Copying the bytes instead of casting the pointer keeps the read defined at an unaligned
    // address and within the aliasing rules.
    std::memcpy(&x, ptr, sizeof(x));
    return x;
}

// T is deduced from x and sets how many bytes are written, so the writers below depend on ToLE and
// ToBE keeping the width of their argument.
template <typename T>
inline void Store(unsigned char* ptr, T x)
{
    std::memcpy(ptr, &x, sizeof(x));
}

} // namespace crypto_detail

// Bytes 01 02 03 04 give 0x04030201 through ReadLE32 on either kind of host.
inline uint16_t ReadLE16(const unsigned char* ptr) { return crypto_detail::ToLE(crypto_detail::Load<uint16_t>(ptr)); }
inline uint32_t ReadLE32(const unsigned char* ptr) { return crypto_detail::ToLE(crypto_detail::Load<uint32_t>(ptr)); }
inline uint64_t ReadLE64(const unsigned char* ptr) { return crypto_detail::ToLE(crypto_detail::Load<uint64_t>(ptr)); }
inline void WriteLE16(unsigned char* ptr, uint16_t x) { crypto_detail::Store(ptr, crypto_detail::ToLE(x)); }
inline void WriteLE32(unsigned char* ptr, uint32_t x) { crypto_detail::Store(ptr, crypto_detail::ToLE(x)); }
inline void WriteLE64(unsigned char* ptr, uint64_t x) { crypto_detail::Store(ptr, crypto_detail::ToLE(x)); }

// The same bytes 01 02 03 04 give 0x01020304 through ReadBE32.
inline uint16_t ReadBE16(const unsigned char* ptr) { return crypto_detail::ToBE(crypto_detail::Load<uint16_t>(ptr)); }
inline uint32_t ReadBE32(const unsigned char* ptr) { return crypto_detail::ToBE(crypto_detail::Load<uint32_t>(ptr)); }
inline uint64_t ReadBE64(const unsigned char* ptr) { return crypto_detail::ToBE(crypto_detail::Load<uint64_t>(ptr)); }
inline void WriteBE16(unsigned char* ptr, uint16_t x) { crypto_detail::Store(ptr, crypto_detail::ToBE(x)); }
inline void WriteBE32(unsigned char* ptr, uint32_t x) { crypto_detail::Store(ptr, crypto_detail::ToBE(x)); }
inline void WriteBE64(unsigned char* ptr, uint64_t x) { crypto_detail::Store(ptr, crypto_detail::ToBE(x)); }

#endif
