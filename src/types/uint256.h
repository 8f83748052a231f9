// Opaque fixed-width byte values: uint160 (key and script identifiers) and
// uint256 (hashes). Compared byte-wise; their hex text runs from the last byte
// to the first.
#ifndef TAVRIN_TYPES_UINT256_H
#define TAVRIN_TYPES_UINT256_H

#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

/** A fixed-size opaque blob of BITS / 8 bytes. */
template <unsigned int BITS>
class base_blob
{
protected:
    static constexpr int WIDTH = BITS / 8;
    uint8_t data[WIDTH];

public:
    base_blob() { std::memset(data, 0, sizeof(data)); }

    explicit base_blob(const std::vector<unsigned char>& vch)
    {
        assert(vch.size() == sizeof(data));
        std::memcpy(data, vch.data(), sizeof(data));
    }

    bool IsNull() const
    {
        for (int i = 0; i < WIDTH; i++) {
            if (data[i] != 0) return false;
        }
        return true;
    }

    void SetNull() { std::memset(data, 0, sizeof(data)); }

    /** Sign of the byte-wise comparison from byte 0 upwards. Eight bytes at
     *  a time, inline: each run read as a big-endian number orders as its
     *  bytes do, and hashes mostly differ in their first run. */
    int CompareBytes(const base_blob& other) const
    {
        int i = 0;
        for (; i + 8 <= WIDTH; i += 8) {
            uint64_t a, b;
            std::memcpy(&a, data + i, 8);
            std::memcpy(&b, other.data + i, 8);
            if (a != b) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                a = __builtin_bswap64(a);
                b = __builtin_bswap64(b);
#endif
                return a < b ? -1 : 1;
            }
        }
        return std::memcmp(data + i, other.data + i, WIDTH - i);
    }

    friend bool operator==(const base_blob& a, const base_blob& b) { return a.CompareBytes(b) == 0; }
    friend bool operator!=(const base_blob& a, const base_blob& b) { return a.CompareBytes(b) != 0; }
    friend bool operator<(const base_blob& a, const base_blob& b) { return a.CompareBytes(b) < 0; }

    /** Lower-case hex of the bytes from the last to the first. */
    std::string GetHex() const;
    /** Parses hex text: leading white space and "0x" skipped, the run of hex
     *  digits read from its end into byte 0 upwards. Never fails. */
    void SetHex(const char* psz);
    void SetHex(const std::string& str);
    std::string ToString() const;

    unsigned char* begin() { return &data[0]; }
    unsigned char* end() { return &data[WIDTH]; }
    const unsigned char* begin() const { return &data[0]; }
    const unsigned char* end() const { return &data[WIDTH]; }
    unsigned int size() const { return sizeof(data); }

    /** Bytes 8*pos to 8*pos+7 read little-endian. */
    uint64_t GetWord64(int pos) const
    {
        assert(pos >= 0 && (pos + 1) * 8 <= WIDTH);
        const uint8_t* ptr = data + pos * 8;
        uint64_t n = 0;
        for (int i = 7; i >= 0; --i) n = (n << 8) | ptr[i];
        return n;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(data), sizeof(data));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(data), sizeof(data));
    }
};

/** 160-bit opaque blob: key and script identifiers. */
class uint160 : public base_blob<160>
{
public:
    uint160() {}
    uint160(const base_blob<160>& b) : base_blob<160>(b) {}
    explicit uint160(const std::vector<unsigned char>& vch) : base_blob<160>(vch) {}
};

/** 256-bit opaque blob: transaction ids, block hashes, merkle roots. */
class uint256 : public base_blob<256>
{
public:
    uint256() {}
    uint256(const base_blob<256>& b) : base_blob<256>(b) {}
    explicit uint256(const std::vector<unsigned char>& vch) : base_blob<256>(vch) {}

    /** The first eight bytes read little-endian: a cheap hash for maps keyed
     *  by block hashes. */
    uint64_t GetFirst64() const { return GetWord64(0); }
};

/** A uint256 from hex text (see base_blob::SetHex). */
uint256 uint256S(const char* str);
uint256 uint256S(const std::string& str);
/** A uint160 from hex text (see base_blob::SetHex). */
uint160 uint160S(const char* str);
uint160 uint160S(const std::string& str);

#endif
