// The byte-level serialization of values and containers: little-endian
// integers, CompactSize lengths, VarInt integers, strings, vectors, maps and
// the convention by which records list their fields once (SerializationOp)
// to be written, read, hashed and counted alike.
#ifndef TAVRIN_BASE_SERIALIZE_H
#define TAVRIN_BASE_SERIALIZE_H

#include "base/prevector.h"

#include <endian.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

/** The largest CompactSize value a reader accepts. */
static constexpr uint64_t MAX_SERIALIZED_SIZE = 0x02000000;

/** The largest number of bytes a reader of a byte vector or string commits to
 *  in one step, so that an announced length never allocates ahead of the data. */
static constexpr size_t MAX_VECTOR_ALLOCATE = 5000000;

/** Tag of the constructors that build an object straight from a stream. */
struct deserialize_type {};
constexpr deserialize_type deserialize{};

/** Every serialization failure: the text reads "<message>: iostream error". */
[[noreturn]] inline void ThrowSerializeFailure(const char* strMessage)
{
    throw std::ios_base::failure(strMessage);
}

/*
 * Fixed-width little-endian integers.
 */
template <typename Stream>
inline void ser_writedata8(Stream& s, uint8_t obj)
{
    s.write(reinterpret_cast<const char*>(&obj), 1);
}
template <typename Stream>
inline void ser_writedata16(Stream& s, uint16_t obj)
{
    obj = htole16(obj);
    s.write(reinterpret_cast<const char*>(&obj), 2);
}
template <typename Stream>
inline void ser_writedata32(Stream& s, uint32_t obj)
{
    obj = htole32(obj);
    s.write(reinterpret_cast<const char*>(&obj), 4);
}
template <typename Stream>
inline void ser_writedata64(Stream& s, uint64_t obj)
{
    obj = htole64(obj);
    s.write(reinterpret_cast<const char*>(&obj), 8);
}
template <typename Stream>
inline uint8_t ser_readdata8(Stream& s)
{
    uint8_t obj;
    s.read(reinterpret_cast<char*>(&obj), 1);
    return obj;
}
template <typename Stream>
inline uint16_t ser_readdata16(Stream& s)
{
    uint16_t obj;
    s.read(reinterpret_cast<char*>(&obj), 2);
    return le16toh(obj);
}
template <typename Stream>
inline uint32_t ser_readdata32(Stream& s)
{
    uint32_t obj;
    s.read(reinterpret_cast<char*>(&obj), 4);
    return le32toh(obj);
}
template <typename Stream>
inline uint64_t ser_readdata64(Stream& s)
{
    uint64_t obj;
    s.read(reinterpret_cast<char*>(&obj), 8);
    return le64toh(obj);
}

inline uint64_t ser_double_to_uint64(double x)
{
    uint64_t tmp;
    std::memcpy(&tmp, &x, sizeof(x));
    return tmp;
}
inline double ser_uint64_to_double(uint64_t y)
{
    double tmp;
    std::memcpy(&tmp, &y, sizeof(y));
    return tmp;
}

/*
 * Value forms.
 */
// clang-format off
template <typename Stream> inline void Serialize(Stream& s, char a) { ser_writedata8(s, static_cast<uint8_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, signed char a) { ser_writedata8(s, static_cast<uint8_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, unsigned char a) { ser_writedata8(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int16_t a) { ser_writedata16(s, static_cast<uint16_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint16_t a) { ser_writedata16(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int32_t a) { ser_writedata32(s, static_cast<uint32_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint32_t a) { ser_writedata32(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int64_t a) { ser_writedata64(s, static_cast<uint64_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint64_t a) { ser_writedata64(s, a); }
template <typename Stream> inline void Serialize(Stream& s, double a) { ser_writedata64(s, ser_double_to_uint64(a)); }
template <typename Stream> inline void Serialize(Stream& s, bool a) { ser_writedata8(s, a ? 1 : 0); }

template <typename Stream> inline void Unserialize(Stream& s, char& a) { a = static_cast<char>(ser_readdata8(s)); }
template <typename Stream> inline void Unserialize(Stream& s, signed char& a) { a = static_cast<signed char>(ser_readdata8(s)); }
template <typename Stream> inline void Unserialize(Stream& s, unsigned char& a) { a = ser_readdata8(s); }
template <typename Stream> inline void Unserialize(Stream& s, int16_t& a) { a = static_cast<int16_t>(ser_readdata16(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint16_t& a) { a = ser_readdata16(s); }
template <typename Stream> inline void Unserialize(Stream& s, int32_t& a) { a = static_cast<int32_t>(ser_readdata32(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint32_t& a) { a = ser_readdata32(s); }
template <typename Stream> inline void Unserialize(Stream& s, int64_t& a) { a = static_cast<int64_t>(ser_readdata64(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint64_t& a) { a = ser_readdata64(s); }
template <typename Stream> inline void Unserialize(Stream& s, double& a) { a = ser_uint64_to_double(ser_readdata64(s)); }
template <typename Stream> inline void Unserialize(Stream& s, bool& a) { a = ser_readdata8(s) != 0; }
// clang-format on

/*
 * CompactSize: lengths and counts.
 *   below 253:        one byte
 *   up to 0xffff:     0xfd, then 2 bytes
 *   up to 0xffffffff: 0xfe, then 4 bytes
 *   above:            0xff, then 8 bytes
 */
inline unsigned int GetSizeOfCompactSize(uint64_t nSize)
{
    if (nSize < 253) return 1;
    if (nSize <= std::numeric_limits<uint16_t>::max()) return 3;
    if (nSize <= std::numeric_limits<uint32_t>::max()) return 5;
    return 9;
}

/** Writes the shortest CompactSize form of nSize in one write. The longer
 *  forms are chosen without branches: lengths in real data mix them freely. */
template <typename Stream>
inline void WriteCompactSize(Stream& os, uint64_t nSize)
{
    if (nSize < 253) {
        ser_writedata8(os, static_cast<uint8_t>(nSize));
        return;
    }
    const bool fOver16 = nSize > 0xffff;
    const bool fOver32 = nSize > 0xffffffffULL;
    unsigned char buf[9];
    buf[0] = static_cast<unsigned char>(253 + fOver16 + fOver32);
    const uint64_t nLE = htole64(nSize);
    std::memcpy(buf + 1, &nLE, 8);
    os.write(reinterpret_cast<const char*>(buf), size_t{3} + 2 * fOver16 + 4 * fOver32);
}

/** Reads a CompactSize and refuses forms longer than needed and values above
 *  MAX_SERIALIZED_SIZE. */
template <typename Stream>
uint64_t ReadCompactSize(Stream& is)
{
    const uint8_t chSize = ser_readdata8(is);
    uint64_t nSizeRet = 0;
    if (chSize < 253) {
        nSizeRet = chSize;
    } else if (chSize == 253) {
        nSizeRet = ser_readdata16(is);
        if (nSizeRet < 253) ThrowSerializeFailure("non-canonical ReadCompactSize()");
    } else if (chSize == 254) {
        nSizeRet = ser_readdata32(is);
        if (nSizeRet < 0x10000u) ThrowSerializeFailure("non-canonical ReadCompactSize()");
    } else {
        nSizeRet = ser_readdata64(is);
        if (nSizeRet < 0x100000000ULL) ThrowSerializeFailure("non-canonical ReadCompactSize()");
    }
    if (nSizeRet > MAX_SERIALIZED_SIZE) ThrowSerializeFailure("ReadCompactSize(): size too large");
    return nSizeRet;
}

/*
 * VarInt: base-128 digits, most significant first, bit 7 set on every byte
 * but the last, and every digit but the last stored one less than its value,
 * so each number has exactly one form:
 *   0: 00   127: 7F   128: 80 00   255: 80 7F   16511: FF 7F   16512: 80 80 00
 */
template <typename I>
inline unsigned int GetSizeOfVarInt(I n)
{
    unsigned int nRet = 0;
    while (true) {
        nRet++;
        if (n <= 0x7F) break;
        n = (n >> 7) - 1;
    }
    return nRet;
}

/** Writes the VarInt form of n. The form has no sign: a negative value is
 *  written as one byte holding its low seven bits. */
template <typename Stream, typename I>
void WriteVarInt(Stream& os, I n)
{
    unsigned char tmp[(sizeof(n) * 8 + 6) / 7];
    int len = 0;
    while (true) {
        tmp[len] = static_cast<unsigned char>((n & 0x7F) | (len ? 0x80 : 0x00));
        if (n <= 0x7F) break;
        n = (n >> 7) - 1;
        len++;
    }
    do {
        ser_writedata8(os, tmp[len]);
    } while (len--);
}

/** Reads a VarInt into I. Digits beyond the width of I are lost, as in the
 *  arithmetic of I; the only failure is the stream's end of data. */
template <typename Stream, typename I>
I ReadVarInt(Stream& is)
{
    typedef std::make_unsigned_t<I> U;
    U n = 0;
    while (true) {
        const unsigned char chData = ser_readdata8(is);
        n = static_cast<U>((n << 7) | (chData & 0x7F));
        if (chData & 0x80) {
            n++;
        } else {
            return static_cast<I>(n);
        }
    }
}

/*
 * Field wrappers, used inside a record's field list:
 * VARINT(n), COMPACTSIZE(n), FLATDATA(obj), LIMITED_STRING(str, N).
 */

/** An integer field in the VarInt form. */
template <typename I>
class CVarInt
{
    I& n;

public:
    explicit CVarInt(I& nIn) : n(nIn) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteVarInt(s, static_cast<std::remove_const_t<I>>(n));
    }

    template <typename Stream>
    void Unserialize(Stream& s) const
    {
        n = ReadVarInt<Stream, I>(s);
    }
};

template <typename I>
CVarInt<I> WrapVarInt(I& n)
{
    return CVarInt<I>(n);
}

/** An integer field written as a CompactSize rather than at its full width. */
template <typename I>
class CCompactSize
{
    I& n;

public:
    explicit CCompactSize(I& nIn) : n(nIn) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteCompactSize(s, static_cast<uint64_t>(n));
    }

    template <typename Stream>
    void Unserialize(Stream& s) const
    {
        n = static_cast<I>(ReadCompactSize<Stream>(s));
    }
};

template <typename I>
CCompactSize<I> WrapCompactSize(I& n)
{
    return CCompactSize<I>(n);
}

/** The raw bytes of a range, with no length prefix. */
class CFlatData
{
    char* pbegin;
    char* pend;

public:
    CFlatData(void* pbeginIn, void* pendIn) : pbegin(static_cast<char*>(pbeginIn)), pend(static_cast<char*>(pendIn)) {}
    template <typename T, typename A>
    explicit CFlatData(std::vector<T, A>& v) : pbegin(reinterpret_cast<char*>(v.data())), pend(reinterpret_cast<char*>(v.data() + v.size()))
    {
    }
    template <unsigned int N, typename T, typename S, typename D>
    explicit CFlatData(prevector<N, T, S, D>& v) : pbegin(reinterpret_cast<char*>(v.data())), pend(reinterpret_cast<char*>(v.data() + v.size()))
    {
    }

    char* begin() const { return pbegin; }
    char* end() const { return pend; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(pbegin, pend - pbegin);
    }

    template <typename Stream>
    void Unserialize(Stream& s) const
    {
        s.read(pbegin, pend - pbegin);
    }
};

/** Reads a string of length n in steps of at most MAX_VECTOR_ALLOCATE bytes. */
template <typename Stream, typename Str>
void ReadStringBytes(Stream& is, Str& str, uint64_t n)
{
    str.clear();
    size_t nHeld = 0;
    while (nHeld < n) {
        const size_t blk = static_cast<size_t>(std::min<uint64_t>(n - nHeld, MAX_VECTOR_ALLOCATE));
        str.resize(nHeld + blk);
        is.read(&str[nHeld], blk);
        nHeld += blk;
    }
}

/** A string field whose reader refuses lengths above Limit. */
template <size_t Limit>
class LimitedString
{
    std::string& string;

public:
    explicit LimitedString(std::string& stringIn) : string(stringIn) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteCompactSize(s, string.size());
        if (!string.empty()) s.write(string.data(), string.size());
    }

    template <typename Stream>
    void Unserialize(Stream& s) const
    {
        const uint64_t nSize = ReadCompactSize(s);
        if (nSize > Limit) ThrowSerializeFailure("String length limit exceeded");
        ReadStringBytes(s, string, nSize);
    }
};

template <typename T>
T& REF(const T& val)
{
    return const_cast<T&>(val);
}

#define VARINT(obj) WrapVarInt(REF(obj))
#define COMPACTSIZE(obj) WrapCompactSize(REF(obj))
#define FLATDATA(obj) CFlatData(static_cast<void*>(&REF(obj)), static_cast<void*>(&REF(obj) + 1))
#define LIMITED_STRING(obj, n) LimitedString<n>(REF(obj))

/*
 * Container forms. All are declared before any is defined, so that nested
 * containers (a vector of pairs of strings, ...) find each other.
 */

/** Element types that a vector or prevector moves as one block of bytes. */
template <typename T>
struct is_serialize_byte
    : std::integral_constant<bool, std::is_same<T, unsigned char>::value || std::is_same<T, char>::value ||
                                       std::is_same<T, signed char>::value>
{
};

template <typename Stream, typename A>
void Serialize(Stream& os, const std::basic_string<char, std::char_traits<char>, A>& str);
template <typename Stream, typename A>
void Unserialize(Stream& is, std::basic_string<char, std::char_traits<char>, A>& str);

template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Serialize_impl(Stream& os, const prevector<N, T, S, D>& v, std::true_type);
template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Serialize_impl(Stream& os, const prevector<N, T, S, D>& v, std::false_type);
template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Serialize(Stream& os, const prevector<N, T, S, D>& v);
template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Unserialize_impl(Stream& is, prevector<N, T, S, D>& v, std::true_type);
template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Unserialize_impl(Stream& is, prevector<N, T, S, D>& v, std::false_type);
template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Unserialize(Stream& is, prevector<N, T, S, D>& v);

template <typename Stream, typename T, typename A>
void Serialize_impl(Stream& os, const std::vector<T, A>& v, std::true_type);
template <typename Stream, typename T, typename A>
void Serialize_impl(Stream& os, const std::vector<T, A>& v, std::false_type);
template <typename Stream, typename T, typename A>
void Serialize(Stream& os, const std::vector<T, A>& v);
template <typename Stream, typename T, typename A>
void Unserialize_impl(Stream& is, std::vector<T, A>& v, std::true_type);
template <typename Stream, typename T, typename A>
void Unserialize_impl(Stream& is, std::vector<T, A>& v, std::false_type);
template <typename Stream, typename T, typename A>
void Unserialize(Stream& is, std::vector<T, A>& v);

template <typename Stream, typename K, typename T>
void Serialize(Stream& os, const std::pair<K, T>& item);
template <typename Stream, typename K, typename T>
void Unserialize(Stream& is, std::pair<K, T>& item);

template <typename Stream, typename K, typename T, typename Pred, typename A>
void Serialize(Stream& os, const std::map<K, T, Pred, A>& m);
template <typename Stream, typename K, typename T, typename Pred, typename A>
void Unserialize(Stream& is, std::map<K, T, Pred, A>& m);

template <typename Stream, typename K, typename Pred, typename A>
void Serialize(Stream& os, const std::set<K, Pred, A>& m);
template <typename Stream, typename K, typename Pred, typename A>
void Unserialize(Stream& is, std::set<K, Pred, A>& m);

template <typename Stream, typename T>
void Serialize(Stream& os, const std::shared_ptr<const T>& p);
template <typename Stream, typename T>
void Unserialize(Stream& is, std::shared_ptr<const T>& p);

/** Classes (and field wrappers) describe themselves with member templates. */
template <typename Stream, typename T>
inline void Serialize(Stream& os, const T& a)
{
    a.Serialize(os);
}

template <typename Stream, typename T>
inline void Unserialize(Stream& is, T& a)
{
    a.Unserialize(is);
}

/*
 * string
 */
template <typename Stream, typename A>
void Serialize(Stream& os, const std::basic_string<char, std::char_traits<char>, A>& str)
{
    WriteCompactSize(os, str.size());
    if (!str.empty()) os.write(str.data(), str.size());
}

template <typename Stream, typename A>
void Unserialize(Stream& is, std::basic_string<char, std::char_traits<char>, A>& str)
{
    ReadStringBytes(is, str, ReadCompactSize(is));
}

/*
 * prevector
 */
template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Serialize_impl(Stream& os, const prevector<N, T, S, D>& v, std::true_type)
{
    WriteCompactSize(os, v.size());
    if (!v.empty()) os.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Serialize_impl(Stream& os, const prevector<N, T, S, D>& v, std::false_type)
{
    WriteCompactSize(os, v.size());
    for (const T& item : v) Serialize(os, item);
}

template <typename Stream, unsigned int N, typename T, typename S, typename D>
inline void Serialize(Stream& os, const prevector<N, T, S, D>& v)
{
    Serialize_impl(os, v, is_serialize_byte<T>());
}

template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Unserialize_impl(Stream& is, prevector<N, T, S, D>& v, std::true_type)
{
    v.clear();
    const uint64_t nSize = ReadCompactSize(is);
    size_t nHeld = 0;
    while (nHeld < nSize) {
        const size_t blk = static_cast<size_t>(std::min<uint64_t>(nSize - nHeld, MAX_VECTOR_ALLOCATE));
        v.resize(nHeld + blk);
        is.read(reinterpret_cast<char*>(&v[nHeld]), blk * sizeof(T));
        nHeld += blk;
    }
}

template <typename Stream, unsigned int N, typename T, typename S, typename D>
void Unserialize_impl(Stream& is, prevector<N, T, S, D>& v, std::false_type)
{
    v.clear();
    const uint64_t nSize = ReadCompactSize(is);
    const size_t nStep = std::max<size_t>(1, MAX_VECTOR_ALLOCATE / sizeof(T));
    size_t nHeld = 0;
    while (nHeld < nSize) {
        const size_t nTarget = static_cast<size_t>(std::min<uint64_t>(nSize, nHeld + nStep));
        v.resize(nTarget);
        for (; nHeld < nTarget; nHeld++) Unserialize(is, v[nHeld]);
    }
}

template <typename Stream, unsigned int N, typename T, typename S, typename D>
inline void Unserialize(Stream& is, prevector<N, T, S, D>& v)
{
    Unserialize_impl(is, v, is_serialize_byte<T>());
}

/*
 * vector
 */
template <typename Stream, typename T, typename A>
void Serialize_impl(Stream& os, const std::vector<T, A>& v, std::true_type)
{
    WriteCompactSize(os, v.size());
    if (!v.empty()) os.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

template <typename Stream, typename T, typename A>
void Serialize_impl(Stream& os, const std::vector<T, A>& v, std::false_type)
{
    WriteCompactSize(os, v.size());
    for (const T& item : v) Serialize(os, item);
}

template <typename Stream, typename T, typename A>
inline void Serialize(Stream& os, const std::vector<T, A>& v)
{
    Serialize_impl(os, v, is_serialize_byte<T>());
}

template <typename Stream, typename T, typename A>
void Unserialize_impl(Stream& is, std::vector<T, A>& v, std::true_type)
{
    v.clear();
    const uint64_t nSize = ReadCompactSize(is);
    size_t nHeld = 0;
    while (nHeld < nSize) {
        const size_t blk = static_cast<size_t>(std::min<uint64_t>(nSize - nHeld, MAX_VECTOR_ALLOCATE));
        v.resize(nHeld + blk);
        is.read(reinterpret_cast<char*>(&v[nHeld]), blk * sizeof(T));
        nHeld += blk;
    }
}

template <typename Stream, typename T, typename A>
void Unserialize_impl(Stream& is, std::vector<T, A>& v, std::false_type)
{
    v.clear();
    const uint64_t nSize = ReadCompactSize(is);
    const size_t nStep = std::max<size_t>(1, MAX_VECTOR_ALLOCATE / sizeof(T));
    size_t nHeld = 0;
    while (nHeld < nSize) {
        const size_t nTarget = static_cast<size_t>(std::min<uint64_t>(nSize, nHeld + nStep));
        v.resize(nTarget);
        for (; nHeld < nTarget; nHeld++) Unserialize(is, v[nHeld]);
    }
}

template <typename Stream, typename T, typename A>
inline void Unserialize(Stream& is, std::vector<T, A>& v)
{
    Unserialize_impl(is, v, is_serialize_byte<T>());
}

/*
 * pair
 */
template <typename Stream, typename K, typename T>
void Serialize(Stream& os, const std::pair<K, T>& item)
{
    Serialize(os, item.first);
    Serialize(os, item.second);
}

template <typename Stream, typename K, typename T>
void Unserialize(Stream& is, std::pair<K, T>& item)
{
    Unserialize(is, item.first);
    Unserialize(is, item.second);
}

/*
 * map: ascending key order; on reading, the first of repeated keys stays.
 */
template <typename Stream, typename K, typename T, typename Pred, typename A>
void Serialize(Stream& os, const std::map<K, T, Pred, A>& m)
{
    WriteCompactSize(os, m.size());
    for (const auto& entry : m) Serialize(os, entry);
}

template <typename Stream, typename K, typename T, typename Pred, typename A>
void Unserialize(Stream& is, std::map<K, T, Pred, A>& m)
{
    m.clear();
    const uint64_t nSize = ReadCompactSize(is);
    auto mi = m.begin();
    for (uint64_t i = 0; i < nSize; i++) {
        std::pair<K, T> item;
        Unserialize(is, item);
        mi = m.insert(mi, std::move(item));
    }
}

/*
 * set: ascending order; on reading, repeated elements are dropped.
 */
template <typename Stream, typename K, typename Pred, typename A>
void Serialize(Stream& os, const std::set<K, Pred, A>& m)
{
    WriteCompactSize(os, m.size());
    for (const K& key : m) Serialize(os, key);
}

template <typename Stream, typename K, typename Pred, typename A>
void Unserialize(Stream& is, std::set<K, Pred, A>& m)
{
    m.clear();
    const uint64_t nSize = ReadCompactSize(is);
    auto it = m.begin();
    for (uint64_t i = 0; i < nSize; i++) {
        K key;
        Unserialize(is, key);
        it = m.insert(it, std::move(key));
    }
}

/*
 * shared_ptr to an immutable object: the object's own form; every read
 * builds a new object.
 */
template <typename Stream, typename T>
void Serialize(Stream& os, const std::shared_ptr<const T>& p)
{
    Serialize(os, *p);
}

template <typename Stream, typename T>
void Unserialize(Stream& is, std::shared_ptr<const T>& p)
{
    if constexpr (std::is_constructible<T, deserialize_type, Stream&>::value) {
        p = std::make_shared<const T>(deserialize, is);
    } else {
        auto pNew = std::make_shared<T>();
        Unserialize(is, *pNew);
        p = std::move(pNew);
    }
}

/*
 * Record description: a class lists its fields once,
 *
 *     ADD_SERIALIZE_METHODS;
 *     template <typename Stream, typename Operation>
 *     inline void SerializationOp(Stream& s, Operation ser_action)
 *     {
 *         READWRITE(nVersion);
 *         READWRITE(VARINT(nHeight), vchData);
 *     }
 *
 * and the same list writes, reads, hashes and counts.
 */
struct CSerActionSerialize
{
    constexpr bool ForRead() const { return false; }
};
struct CSerActionUnserialize
{
    constexpr bool ForRead() const { return true; }
};

template <typename Stream, typename... Args>
inline void SerReadWriteMany(Stream& s, CSerActionSerialize, const Args&... args)
{
    (Serialize(s, args), ...);
}

template <typename Stream, typename... Args>
inline void SerReadWriteMany(Stream& s, CSerActionUnserialize, Args&&... args)
{
    (Unserialize(s, args), ...);
}

#define READWRITE(...) (::SerReadWriteMany(s, ser_action, __VA_ARGS__))

#define ADD_SERIALIZE_METHODS                                                          \
    template <typename Stream>                                                         \
    void Serialize(Stream& s) const                                                    \
    {                                                                                  \
        const_cast<std::remove_const_t<std::remove_pointer_t<decltype(this)>>*>(this) \
            ->SerializationOp(s, CSerActionSerialize());                               \
    }                                                                                  \
    template <typename Stream>                                                         \
    void Unserialize(Stream& s)                                                        \
    {                                                                                  \
        SerializationOp(s, CSerActionUnserialize());                                   \
    }

/** Writes several values in order. */
template <typename Stream, typename... Args>
void SerializeMany(Stream& s, const Args&... args)
{
    (Serialize(s, args), ...);
}

/** Reads several values in order. */
template <typename Stream, typename... Args>
void UnserializeMany(Stream& s, Args&&... args)
{
    (Unserialize(s, args), ...);
}

/*
 * Size counting: a sink that only adds up the bytes written to it.
 */
class CSizeComputer
{
protected:
    size_t nSize = 0;
    const int nType;
    const int nVersion;

public:
    CSizeComputer(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) {}

    void write(const char*, size_t nBytes) { nSize += nBytes; }

    /** Counts nBytes without producing them. */
    void seek(size_t nBytes) { nSize += nBytes; }

    template <typename T>
    CSizeComputer& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    size_t size() const { return nSize; }
    int GetStreamType() const { return nType; }
    int GetStreamVersion() const { return nVersion; }
};

inline void WriteCompactSize(CSizeComputer& os, uint64_t nSize)
{
    os.seek(GetSizeOfCompactSize(nSize));
}

template <typename I>
inline void WriteVarInt(CSizeComputer& os, I n)
{
    os.seek(GetSizeOfVarInt<I>(n));
}

/** The size of an object's serialized form under a stream type and version. */
template <typename T>
size_t GetSerializeSize(const T& t, int nType, int nVersion)
{
    return (CSizeComputer(nType, nVersion) << t).size();
}

/** The size of an object's serialized form under the settings of stream s. */
template <typename S, typename T>
size_t GetSerializeSize(const S& s, const T& t)
{
    return (CSizeComputer(s.GetStreamType(), s.GetStreamVersion()) << t).size();
}

#endif
