// Base58 by schoolbook base conversion, Base58Check, and the address, secret
// and extended-key texts.
#include "script/base58.h"

#include "types/hash.h"

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// Its allocator clears the memory when it is freed. The working buffers below use it because the
// bytes passing through may be a private key.
typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char>> SecretBytes;

/** The digits 0 to 57; 0, O, I and l are left out. */
const char* const pszBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

/** The digit value of a character, or -1 when it is not in the alphabet. */
int DigitOf(char c)
{
    // The terminator needs its own test: strchr also finds the closing zero of the alphabet, which
    // would give the invalid digit 58.
    const char* p = c == 0 ? nullptr : std::strchr(pszBase58, c);
    return p == nullptr ? -1 : static_cast<int>(p - pszBase58);
}

/** Space, tab, line feed, vertical tab, form feed, carriage return. */
bool IsBase58Space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/** Decodes into any byte vector; the digit buffer is wiped on release, and the
 *  output is written only on success. */
template <typename V>
bool DecodeBase58Into(const char* psz, V& vchRet)
{
    while (IsBase58Space(*psz)) psz++;
    // Leading zeros vanish when the text is read as one large number, so each leading '1' is
    // counted here and put back as a zero byte at the end.
    size_t zeroes = 0;
    while (*psz == '1') {
        zeroes++;
        psz++;
    }
    // log(58) / log(256), rounded up.
    const size_t size = std::strlen(psz) * 733 / 1000 + 1;
    // Holds the number in base 256, most significant byte first, filled from the back. For 34
    // remaining characters the size is 34 * 733 / 1000 + 1 = 25 bytes.
    SecretBytes b256(size);
    size_t length = 0;
    while (*psz != 0 && !IsBase58Space(*psz)) {
        const int digit = DigitOf(*psz);
        if (digit < 0) return false;
        int carry = digit;
        size_t i = 0;
        // Multiplies the number so far by 58 and adds the digit, starting at the lowest byte. The
        // loop covers all `length` bytes in use even when the carry is 0, since each must be
        // multiplied. For "5R", the digits 4 and 24, the last byte is first 4; then 24 + 58 * 4 =
        // 256 leaves 0 and carries 1, giving the bytes 01 00.
        for (auto it = b256.rbegin(); (carry != 0 || i < length) && it != b256.rend(); ++it, ++i) {
            carry += 58 * (*it);
            *it = static_cast<unsigned char>(carry % 256);
            carry /= 256;
        }
        // Holds because the size was rounded up; a carry left over would mean the number did not
        // fit.
        assert(carry == 0);
        length = i;
        psz++;
    }
    while (IsBase58Space(*psz)) psz++;
    // After trailing white space the text must end, so a space between digits makes the whole text
    // invalid.
    if (*psz != 0) return false;
    // Skips the bytes at the front that no digit reached; the loop after it drops any zeros left,
    // as the wanted ones were counted separately.
    auto it = b256.begin() + (size - length);
    while (it != b256.end() && *it == 0) it++;
    V out;
    out.reserve(zeroes + (b256.end() - it));
    out.assign(zeroes, 0x00);
    out.insert(out.end(), it, b256.end());
    vchRet.swap(out);
    return true;
}

/** Base58 of the bytes and the first 4 bytes of their double SHA-256, joined
 *  in storage that is wiped on release. */
std::string EncodeBase58Check(const unsigned char* pbegin, const unsigned char* pend)
{
    SecretBytes vch;
    // Room for the checksum is reserved at once, so appending it does not move the bytes to a new
    // buffer.
    vch.reserve((pend - pbegin) + 4);
    vch.assign(pbegin, pend);
    unsigned char hash[CHash256::OUTPUT_SIZE];
    CHash256().Write(vch.data(), vch.size()).Finalize(hash);
    vch.insert(vch.end(), hash, hash + 4);
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

/** Decodes Base58Check: at least the 4 checksum bytes, which must match. */
bool DecodeBase58Check(const char* psz, SecretBytes& vchRet)
{
    // The length test also protects the subtractions of 4 below from wrapping. The output is
    // emptied on each failure, so no old content is left to be mistaken for a result.
    if (!DecodeBase58Into(psz, vchRet) || vchRet.size() < 4) {
        vchRet.clear();
        return false;
    }
    unsigned char hash[CHash256::OUTPUT_SIZE];
    CHash256().Write(vchRet.data(), vchRet.size() - 4).Finalize(hash);
    if (std::memcmp(hash, vchRet.data() + vchRet.size() - 4, 4) != 0) {
        memory_cleanse(vchRet.data(), vchRet.size());
        vchRet.clear();
        return false;
    }
    vchRet.resize(vchRet.size() - 4);
    return true;
}

} // namespace

std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend)
{
    // The reverse of the leading '1' rule in decoding: each leading zero byte becomes one '1' and
    // stays out of the conversion.
    size_t zeroes = 0;
    while (pbegin != pend && *pbegin == 0) {
        pbegin++;
        zeroes++;
    }
    // log(256) / log(58), rounded up.
    const size_t size = static_cast<size_t>(pend - pbegin) * 138 / 100 + 1;
    // One base-58 digit per element, the highest first. 25 bytes need at most 25 * 138 / 100 + 1 =
    // 35 places.
    SecretBytes b58(size);
    size_t length = 0;
    while (pbegin != pend) {
        int carry = *pbegin;
        size_t i = 0;
        // The same scheme as in decoding with the bases exchanged: the digits so far are
        // multiplied by 256 and the next byte is added. For 01 00 the digit 1 becomes 256, which
        // leaves 24 and carries 4, so the digits 4 and 24 print as "5R".
        for (auto it = b58.rbegin(); (carry != 0 || i < length) && it != b58.rend(); ++it, ++i) {
            carry += 256 * (*it);
            *it = static_cast<unsigned char>(carry % 58);
            carry /= 58;
        }
        assert(carry == 0);
        length = i;
        pbegin++;
    }
    auto it = b58.begin() + (size - length);
    while (it != b58.end() && *it == 0) it++;
    std::string str;
    str.reserve(zeroes + (b58.end() - it));
    str.assign(zeroes, '1');
    while (it != b58.end()) str += pszBase58[*(it++)];
    return str;
}

std::string EncodeBase58(const std::vector<unsigned char>& vch)
{
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58Into(psz, vchRet);
}

bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58Into(str.c_str(), vchRet);
}

std::string EncodeBase58Check(const std::vector<unsigned char>& vchIn)
{
    return EncodeBase58Check(vchIn.data(), vchIn.data() + vchIn.size());
}

void CBase58Data::SetData(const std::vector<unsigned char>& vchVersionIn, const void* pdata, size_t nSize)
{
    versionBytes = vchVersionIn;
    vchData.resize(nSize);
    // memcpy must not get a null pointer even for zero bytes, so an empty payload skips it.
    if (nSize > 0) std::memcpy(vchData.data(), pdata, nSize);
}

void CBase58Data::SetData(const std::vector<unsigned char>& vchVersionIn, const unsigned char* pbegin, const unsigned char* pend)
{
    SetData(vchVersionIn, pbegin, static_cast<size_t>(pend - pbegin));
}

bool CBase58Data::SetString(const char* psz, unsigned int nVersionBytes)
{
    SecretBytes vchTemp;
    // The conversion takes time that grows with the square of the length, so long text is refused
    // before it starts. Looking at one character past the limit is enough to tell text of exactly
    // the permitted length from longer text.
    const bool fDecoded = strnlen(psz, MAX_TEXT_LENGTH + 1) <= MAX_TEXT_LENGTH && DecodeBase58Check(psz, vchTemp);
    // The payload must at least hold the version bytes, or the split below would read past its
    // end. On failure both members are emptied, so the object does not keep its former value.
    if (!fDecoded || vchTemp.size() < nVersionBytes) {
        memory_cleanse(vchTemp.data(), vchTemp.size());
        vchData.clear();
        versionBytes.clear();
        return false;
    }
    // The version comes first and the rest is data: with one version byte, a payload of 21 bytes
    // leaves the 20 of an address hash.
    versionBytes.assign(vchTemp.begin(), vchTemp.begin() + nVersionBytes);
    vchData.resize(vchTemp.size() - nVersionBytes);
    if (!vchData.empty()) std::memcpy(vchData.data(), vchTemp.data() + nVersionBytes, vchData.size());
    memory_cleanse(vchTemp.data(), vchTemp.size());
    return true;
}

bool CBase58Data::SetString(const std::string& str)
{
    return SetString(str.c_str());
}

std::string CBase58Data::ToString() const
{
    SecretBytes vch;
    vch.reserve(versionBytes.size() + vchData.size());
    // Puts the parts back in the order SetString splits them; the checksum is added by the
    // encoder.
    vch.assign(versionBytes.begin(), versionBytes.end());
    vch.insert(vch.end(), vchData.begin(), vchData.end());
    return EncodeBase58Check(vch.data(), vch.data() + vch.size());
}

int CBase58Data::CompareTo(const CBase58Data& b58) const
{
    // The version decides first and the data only between equal versions. Each pair is tested in
    // both directions, so 0 is reached only when both parts are equal.
    if (versionBytes < b58.versionBytes) return -1;
    if (b58.versionBytes < versionBytes) return 1;
    if (std::lexicographical_compare(vchData.begin(), vchData.end(), b58.vchData.begin(), b58.vchData.end())) return -1;
    if (std::lexicographical_compare(b58.vchData.begin(), b58.vchData.end(), vchData.begin(), vchData.end())) return 1;
    return 0;
}

namespace {

// Lets the type held in a destination choose the matching Set. For CNoDestination it returns false
// and leaves the address as it was.
class CAddressVisitor : public boost::static_visitor<bool>
{
private:
    CTAVRINAddress* addr;

public:
    explicit CAddressVisitor(CTAVRINAddress* addrIn) : addr(addrIn) {}

    bool operator()(const CKeyID& id) const { return addr->Set(id); }
    bool operator()(const CScriptID& id) const { return addr->Set(id); }
    bool operator()(const CNoDestination&) const { return false; }
};

} // namespace

bool CTAVRINAddress::Set(const CKeyID& id)
{
    SetData(Params().Base58Version(CChainParams::VER_KEY_HASH), id.begin(), id.size());
    return true;
}

bool CTAVRINAddress::Set(const CScriptID& id)
{
    SetData(Params().Base58Version(CChainParams::VER_SCRIPT_HASH), id.begin(), id.size());
    return true;
}

bool CTAVRINAddress::Set(const CTxDestination& dest)
{
    return boost::apply_visitor(CAddressVisitor(this), dest);
}

bool CTAVRINAddress::IsValid() const
{
    return IsValid(Params());
}

bool CTAVRINAddress::IsValid(const CChainParams& params) const
{
    // The version is compared with the given network's two prefixes, so an address of a network
    // with other prefixes is invalid here even though its checksum is right.
    const bool fCorrectSize = vchData.size() == 20;
    const bool fKnownVersion = versionBytes == params.Base58Version(CChainParams::VER_KEY_HASH) ||
                               versionBytes == params.Base58Version(CChainParams::VER_SCRIPT_HASH);
    return fCorrectSize && fKnownVersion;
}

CTxDestination CTAVRINAddress::Get() const
{
    // Ensures the 20 bytes copied below exist and that the version is one of two, so whatever is
    // not a key hash further down must be a script hash.
    if (!IsValid()) return CNoDestination();
    uint160 id;
    std::memcpy(id.begin(), vchData.data(), 20);
    if (versionBytes == Params().Base58Version(CChainParams::VER_KEY_HASH)) return CKeyID(id);
    return CScriptID(id);
}

bool CTAVRINAddress::GetKeyID(CKeyID& keyID) const
{
    // On false the caller's keyID is left unchanged.
    if (!IsValid() || versionBytes != Params().Base58Version(CChainParams::VER_KEY_HASH)) return false;
    uint160 id;
    std::memcpy(id.begin(), vchData.data(), 20);
    keyID = CKeyID(id);
    return true;
}

bool CTAVRINAddress::IsScript() const
{
    return IsValid() && versionBytes == Params().Base58Version(CChainParams::VER_SCRIPT_HASH);
}

void CTAVRINSecret::SetKey(const CKey& vchSecret)
{
    assert(vchSecret.IsValid());
    // Room for the flag byte up front, so the payload is never moved.
    vchData.reserve(33);
    SetData(Params().Base58Version(CChainParams::VER_SECRET_KEY), vchSecret.begin(), vchSecret.size());
    // The added byte records that the public key is used in compressed form: 33 bytes mean
    // compressed, 32 uncompressed.
    if (vchSecret.IsCompressed()) vchData.push_back(1);
}

CKey CTAVRINSecret::GetKey() const
{
    // Callers must have a decoded or set secret here; an empty object stops the program instead of
    // reading past the data.
    assert(vchData.size() >= 32);
    CKey ret;
    ret.Set(vchData.begin(), vchData.begin() + 32, vchData.size() > 32 && vchData[32] == 1);
    return ret;
}

bool CTAVRINSecret::IsValid() const
{
    // A 33rd byte is accepted only with the value 1, the one SetKey writes, and other lengths are
    // refused.
    const bool fExpectedFormat = vchData.size() == 32 || (vchData.size() == 33 && vchData[32] == 1);
    const bool fCorrectVersion = versionBytes == Params().Base58Version(CChainParams::VER_SECRET_KEY);
    return fExpectedFormat && fCorrectVersion;
}

bool CTAVRINSecret::SetString(const char* pszSecret)
{
    // The secret's prefix is taken as one byte. When decoding succeeds but IsValid fails, the
    // decoded data stays in the object, so the return value has to be checked before GetKey.
    return CBase58Data::SetString(pszSecret, 1) && IsValid();
}

bool CTAVRINSecret::SetString(const std::string& strSecret)
{
    return SetString(strSecret.c_str());
}
