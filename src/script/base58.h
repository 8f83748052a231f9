// The text forms users see and type: Base58 and Base58Check, payment addresses
// (a key hash or a script hash under the network's version byte), private-key
// texts and extended-key texts. Plain values; any thread may use them once the
// network is selected. Every buffer that may hold secret bytes on the way to
// or from text is wiped before it is released.
#ifndef TAVRIN_SCRIPT_BASE58_H
#define TAVRIN_SCRIPT_BASE58_H

#include "base/cleanse.h"
#include "base/zeroafterfree.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "types/chainparams.h"

#include <cstddef>
#include <string>
#include <vector>

/** Base58 of the bytes [pbegin, pend): one "1" per leading zero byte, then the
 *  digits of the rest as a big-endian number. No bytes give the empty text. */
std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend);
std::string EncodeBase58(const std::vector<unsigned char>& vch);

/** Reads a Base58 number, read up to the first NUL, with optional whitespace
 *  around it (not inside). False, with vchRet untouched, for any other text. */
bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet);
bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet);

/** Base58 of the bytes followed by the first 4 bytes of their double SHA-256. */
std::string EncodeBase58Check(const std::vector<unsigned char>& vchIn);

/** A payload behind version bytes, as Base58Check text. The payload's storage
 *  is wiped whenever it is released. Ordered by version bytes, then payload. */
class CBase58Data
{
protected:
    typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char>> vector_uchar;

    std::vector<unsigned char> versionBytes;
    vector_uchar vchData;

public:
    /** No version bytes and no payload. */
    CBase58Data() = default;

    /** Replaces the version bytes and the payload. */
    void SetData(const std::vector<unsigned char>& vchVersionIn, const void* pdata, size_t nSize);
    void SetData(const std::vector<unsigned char>& vchVersionIn, const unsigned char* pbegin, const unsigned char* pend);

    /** Longest text SetString reads, surrounding whitespace included; the
     *  longest valid text (an extended private key) has 111 characters. */
    static const size_t MAX_TEXT_LENGTH = 200;

    /** Reads a Base58Check text of at least nVersionBytes bytes and splits off
     *  that many version bytes. A text over MAX_TEXT_LENGTH, a bad checksum or
     *  too few bytes leave both parts empty and give false. */
    bool SetString(const char* psz, unsigned int nVersionBytes = 1);
    bool SetString(const std::string& str);

    /** The Base58Check text of the version bytes followed by the payload. */
    std::string ToString() const;

    /** -1, 0 or 1: version bytes first, then payload, as unsigned bytes. */
    int CompareTo(const CBase58Data& b58) const;

    bool operator==(const CBase58Data& b58) const { return CompareTo(b58) == 0; }
    bool operator!=(const CBase58Data& b58) const { return CompareTo(b58) != 0; }
    bool operator<=(const CBase58Data& b58) const { return CompareTo(b58) <= 0; }
    bool operator>=(const CBase58Data& b58) const { return CompareTo(b58) >= 0; }
    bool operator<(const CBase58Data& b58) const { return CompareTo(b58) < 0; }
    bool operator>(const CBase58Data& b58) const { return CompareTo(b58) > 0; }
};

/** A payment address: the 20 bytes of a key id or a script id under the
 *  network's key-hash or script-hash prefix. */
class CTAVRINAddress : public CBase58Data
{
public:
    CTAVRINAddress() = default;
    /** The address of the destination; empty for no destination. */
    CTAVRINAddress(const CTxDestination& dest) { Set(dest); }
    CTAVRINAddress(const std::string& strAddress) { SetString(strAddress); }
    CTAVRINAddress(const char* pszAddress) { SetString(pszAddress); }

    bool Set(const CKeyID& id);
    bool Set(const CScriptID& id);
    /** False, and nothing changed, for no destination. */
    bool Set(const CTxDestination& dest);

    /** 20 bytes under the key-hash or script-hash prefix of the selected network. */
    bool IsValid() const;
    /** The same under the given network's prefixes. */
    bool IsValid(const CChainParams& params) const;

    /** The key id or script id; no destination when not valid. */
    CTxDestination Get() const;
    /** False unless a valid key-hash address. */
    bool GetKeyID(CKeyID& keyID) const;
    /** A valid script-hash address. */
    bool IsScript() const;
};

/** A private-key text: the 32 secret bytes, then 01 when the public key is
 *  compressed, under the network's secret-key prefix. */
class CTAVRINSecret : public CBase58Data
{
public:
    CTAVRINSecret() = default;
    explicit CTAVRINSecret(const CKey& vchSecret) { SetKey(vchSecret); }

    /** The key must be valid. */
    void SetKey(const CKey& vchSecret);
    /** The key of the payload (which must hold at least 32 bytes); invalid when
     *  the bytes are not a valid secret. */
    CKey GetKey() const;
    /** 32 bytes, or 33 ending in 01, under the selected network's prefix; the
     *  secret itself is not checked. */
    bool IsValid() const;

    /** SetString with one version byte, then IsValid. */
    bool SetString(const char* pszSecret);
    bool SetString(const std::string& strSecret);
};

/** The text of an extended key: the 4-byte prefix of its kind, then its
 *  74-byte encoding. */
template <typename K, CChainParams::Base58Kind Kind>
class CTAVRINExtKeyBase : public CBase58Data
{
public:
    CTAVRINExtKeyBase() = default;
    explicit CTAVRINExtKeyBase(const K& key) { SetKey(key); }
    explicit CTAVRINExtKeyBase(const std::string& str) { SetString(str); }

    void SetKey(const K& key)
    {
        unsigned char code[BIP32_EXTKEY_SIZE];
        key.Encode(code);
        SetData(Params().Base58Version(Kind), code, code + BIP32_EXTKEY_SIZE);
        memory_cleanse(code, sizeof(code));
    }

    /** Reads a text with as many version bytes as the selected network's prefix. */
    bool SetString(const std::string& str)
    {
        return CBase58Data::SetString(str.c_str(), Params().Base58Version(Kind).size());
    }

    /** A 74-byte payload under the selected network's prefix of this kind. */
    bool IsValid() const
    {
        return vchData.size() == BIP32_EXTKEY_SIZE && versionBytes == Params().Base58Version(Kind);
    }

    /** The decoded key; a default key (with an invalid key) unless the payload
     *  is 74 bytes long. */
    K GetKey() const
    {
        K ret;
        if (vchData.size() == BIP32_EXTKEY_SIZE) ret.Decode(vchData.data());
        return ret;
    }
};

typedef CTAVRINExtKeyBase<CExtKey, CChainParams::VER_EXT_SECRET> CTAVRINExtKey;
typedef CTAVRINExtKeyBase<CExtPubKey, CChainParams::VER_EXT_PUBLIC> CTAVRINExtPubKey;

#endif // TAVRIN_SCRIPT_BASE58_H
