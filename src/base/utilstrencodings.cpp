// Locale-independent text and number encodings.
#include "base/utilstrencodings.h"

#include "base/strformat.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

// Value of each hexadecimal digit in either case, indexed by the unsigned byte; -1 marks every
// other byte, the terminating NUL included.
const signed char p_util_hexdigit[256] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9, -1, -1, -1, -1, -1, -1,
    -1, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

namespace {

const std::string CHARS_ALPHA_NUM = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

/** The kept characters of each SafeCharSet, by its value. */
const std::string& SafeChars(int rule)
{
    // Indexed by the SafeCharSet value, so the order of the entries must follow the enum.
    static const std::string SAFE_CHARS[] = {
        CHARS_ALPHA_NUM + " .,;-_/:?@()", // CHARSET_DEFAULT
        CHARS_ALPHA_NUM + " .,;-_?@",     // CHARSET_UA_COMMENT
        CHARS_ALPHA_NUM + ".-_",          // CHARSET_FILE_NAME
    };
    assert(rule >= CHARSET_DEFAULT && rule <= CHARSET_FILE_NAME);
    return SAFE_CHARS[rule];
}

/** Decoding table of an alphabet: value of each character, -1 outside it. */
struct DecodeTable {
    int v[256];
    // Built at compile time. The loop ends at the alphabet's NUL without storing it, so NUL keeps
    // the value -1 and the decoders stop at the end of a string without a length check.
    constexpr DecodeTable(const char* alphabet, bool fBothCases) : v()
    {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; alphabet[i] != 0; ++i) {
            const unsigned char c = static_cast<unsigned char>(alphabet[i]);
            v[c] = i;
            // Gives the upper-case letter the value of its lower-case form: in Base32 both 'a' and
            // 'A' decode to 0.
            if (fBothCases && c >= 'a' && c <= 'z') v[c - 'a' + 'A'] = i;
        }
    }
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    int operator[](char c) const { return v[static_cast<unsigned char>(c)]; }
};

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char BASE32_ALPHABET[] = "abcdefghijklmnopqrstuvwxyz234567";
// Base64 uses both cases as different digits, so folding them is possible only for Base32.
constexpr DecodeTable decode64_table(BASE64_ALPHABET, false);
constexpr DecodeTable decode32_table(BASE32_ALPHABET, true);

/** Padding characters after a last Base32 group of 0 to 4 bytes. */
const int nPadding[5] = {0, 6, 4, 3, 1};

/** White space as the C library classifies it in the classic locale. */
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/** True when the next `count` characters are '=' and the one after them is
 *  not an alphabet character. */
bool PaddingFollows(const char* p, int count, const DecodeTable& table)
{
    // A NUL is not '=', so a short text returns here before anything past its terminator is read.
    for (int i = 0; i < count; ++i) {
        if (p[i] != '=') return false;
    }
    return table[p[count]] == -1;
}

/** Text that a strict parser may look at: not empty, no white space at either
 *  end, no embedded NUL. */
bool ParsePrechecks(const std::string& str)
{
    if (str.empty()) return false;
    if (IsSpace(str.front()) || IsSpace(str.back())) return false;
    // strlen stops at the first NUL; a smaller result means the C parsers would see only part of
    // the text.
    if (str.size() != std::strlen(str.c_str())) return false;
    return true;
}

// Saturates at the limits of T instead of wrapping. T must be no wider than long long, since its
// limits are compared in that type.
template <typename T>
T Clamp(long long n)
{
    if (n < static_cast<long long>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (n > static_cast<long long>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(n);
}

} // namespace

// Drops each character outside the chosen set and keeps the others in order; nothing is escaped or
// replaced, so different inputs can give the same result.
std::string SanitizeString(const std::string& str, int rule)
{
    const std::string& safe = SafeChars(rule);
    std::string strResult;
    for (char c : str) {
        if (safe.find(c) != std::string::npos) strResult.push_back(c);
    }
    return strResult;
}

int HexDigit(char c)
{
    return p_util_hexdigit[static_cast<unsigned char>(c)];
}

// Stricter than ParseHex: it accepts no white space, no empty text and no odd number of digits.
bool IsHex(const std::string& str)
{
    for (char c : str) {
        if (HexDigit(c) < 0) return false;
    }
    return !str.empty() && str.size() % 2 == 0;
}

// Reads pairs of digits until the first character that fits neither a pair nor the white space
// between pairs, and returns the bytes read so far. There is no error result: "12 34zz" gives 0x12
// 0x34, and callers that must reject such text need IsHex first.
std::vector<unsigned char> ParseHex(const char* psz)
{
    std::vector<unsigned char> vch;
    while (true) {
        while (IsSpace(*psz)) psz++;
        const int hi = HexDigit(*psz);
        if (hi < 0) break;
        psz++;
        // White space is skipped only before the first digit of a pair. A lone digit is dropped:
        // "abc" gives just 0xab.
        const int lo = HexDigit(*psz);
        if (lo < 0) break;
        psz++;
        vch.push_back(static_cast<unsigned char>((hi << 4) | lo));
    }
    return vch;
}

std::vector<unsigned char> ParseHex(const std::string& str)
{
    return ParseHex(str.c_str());
}

// Shifts bytes into an accumulator and takes six bits at a time from its upper end. The single
// byte 0x4D yields 010011 (19, 'T'), then the remaining 01 filled up to 010000 (16, 'Q'), and
// padding makes it "TQ==".
std::string EncodeBase64(const unsigned char* pch, size_t len)
{
    std::string strRet;
    // Exact final size: four characters for each group of three bytes, a partial group counting as
    // whole.
    strRet.reserve((len + 2) / 3 * 4);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; ++i) {
        // Old bits may run off the top of acc; fewer than six unread bits are pending here, so
        // none of those is lost.
        acc = (acc << 8) | pch[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            strRet.push_back(BASE64_ALPHABET[(acc >> bits) & 63]);
        }
    }
    // The last bits move to the top of their digit and zeros fill the rest; the decoder insists on
    // those zeros.
    if (bits > 0) strRet.push_back(BASE64_ALPHABET[(acc << (6 - bits)) & 63]);
    while (strRet.size() % 4 != 0) strRet.push_back('=');
    return strRet;
}

std::string EncodeBase64(const std::string& str)
{
    return EncodeBase64(reinterpret_cast<const unsigned char*>(str.data()), str.size());
}

// Decodes digit by digit up to the first character outside the alphabet, then judges the ending.
// The bytes decoded so far are returned even when the ending is invalid, so a caller that cares
// must pass pfInvalid; it may be null.
std::vector<unsigned char> DecodeBase64(const char* p, bool* pfInvalid)
{
    if (pfInvalid) *pfInvalid = false;
    std::vector<unsigned char> vchRet;
    vchRet.reserve(std::strlen(p) * 3 / 4);

    int mode = 0; // characters read of the current group of four
    int left = 0; // bits not yet emitted
    while (true) {
        const int dec = decode64_table[*p];
        if (dec == -1) break;
        p++;
        switch (mode) {
        case 0:
            left = dec;
            mode = 1;
            break;
        case 1:
            // The six held bits and the top two of this digit form a byte. For "TQ==", 19 << 2 is
            // 76, and 16 >> 4 adds 1, giving 77 (0x4D) with left at 0.
            vchRet.push_back(static_cast<unsigned char>((left << 2) | (dec >> 4)));
            left = dec & 15;
            mode = 2;
            break;
        case 2:
            vchRet.push_back(static_cast<unsigned char>((left << 4) | (dec >> 2)));
            left = dec & 3;
            mode = 3;
            break;
        case 3:
            vchRet.push_back(static_cast<unsigned char>((left << 6) | dec));
            mode = 0;
            break;
        }
    }

    bool fInvalid = false;
    // Mode 0 means the digits stopped at a group boundary, or there were none, and leaves fInvalid
    // false.
    switch (mode) {
    case 1:
        // One digit holds six bits, too few for a byte.
        fInvalid = true;
        break;
    case 2:
        // Two digits carry one byte and four spare bits, which must be zero: "TR==" decodes to the
        // same byte as "TQ==" but leaves 1 and is invalid.
        fInvalid = left != 0 || !PaddingFollows(p, 2, decode64_table);
        break;
    case 3:
        // Three digits carry two bytes and two spare bits, hence a single '='.
        fInvalid = left != 0 || !PaddingFollows(p, 1, decode64_table);
        break;
    }
    if (pfInvalid) *pfInvalid = fInvalid;
    return vchRet;
}

std::string DecodeBase64(const std::string& str, bool* pfInvalid)
{
    const std::vector<unsigned char> vch = DecodeBase64(str.c_str(), pfInvalid);
    // Built from a range, so decoded zero bytes stay in the string.
    return std::string(vch.begin(), vch.end());
}

// Works like EncodeBase64 with five bits per digit and lower-case output. The byte 0x66 yields
// 01100 (12, 'm'), then 110 filled up to 11000 (24, 'y'), followed by six '='.
std::string EncodeBase32(const unsigned char* pch, size_t len)
{
    std::string strRet;
    strRet.reserve((len + 4) / 5 * 8);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; ++i) {
        acc = (acc << 8) | pch[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            strRet.push_back(BASE32_ALPHABET[(acc >> bits) & 31]);
        }
    }
    if (bits > 0) strRet.push_back(BASE32_ALPHABET[(acc << (5 - bits)) & 31]);
    // Indexed by the size of the last group; 0 means that the final group was full and needs no
    // padding.
    strRet.append(nPadding[len % 5], '=');
    return strRet;
}

std::string EncodeBase32(const std::string& str)
{
    return EncodeBase32(reinterpret_cast<const unsigned char*>(str.data()), str.size());
}

// The Base32 counterpart of DecodeBase64: eight digits make five bytes, letters count in either
// case, and the bytes read so far are returned even for an invalid ending. Since a digit brings
// only five bits, some steps merely add to the held bits and emit nothing.
std::vector<unsigned char> DecodeBase32(const char* p, bool* pfInvalid)
{
    if (pfInvalid) *pfInvalid = false;
    std::vector<unsigned char> vchRet;
    vchRet.reserve(std::strlen(p) * 5 / 8);

    int mode = 0; // characters read of the current group of eight
    int left = 0; // bits not yet emitted
    while (true) {
        const int dec = decode32_table[*p];
        if (dec == -1) break;
        p++;
        switch (mode) {
        case 0: // 5 bits held
            left = dec;
            mode = 1;
            break;
        case 1: // 10 bits: one byte, 2 left
            vchRet.push_back(static_cast<unsigned char>((left << 3) | (dec >> 2)));
            left = dec & 3;
            mode = 2;
            break;
        case 2: // 7 bits held
            // Two held bits and five new ones are still short of a byte, so they are kept together
            // for the next digit.
            left = (left << 5) | dec;
            mode = 3;
            break;
        case 3: // 12 bits: one byte, 4 left
            vchRet.push_back(static_cast<unsigned char>((left << 1) | (dec >> 4)));
            left = dec & 15;
            mode = 4;
            break;
        case 4: // 9 bits: one byte, 1 left
            vchRet.push_back(static_cast<unsigned char>((left << 4) | (dec >> 1)));
            left = dec & 1;
            mode = 5;
            break;
        case 5: // 6 bits held
            left = (left << 5) | dec;
            mode = 6;
            break;
        case 6: // 11 bits: one byte, 3 left
            vchRet.push_back(static_cast<unsigned char>((left << 2) | (dec >> 3)));
            left = dec & 7;
            mode = 7;
            break;
        case 7: // 8 bits: one byte
            vchRet.push_back(static_cast<unsigned char>((left << 5) | dec));
            mode = 0;
            break;
        }
    }

    bool fInvalid = false;
    switch (mode) {
    case 1:
    case 3:
    case 6:
        // After one, three or six digits the last digit completed no byte, so an encoder cannot
        // have stopped there.
        fInvalid = true;
        break;
    case 2:
        // Two digits carry ten bits: one byte and two spare bits that must be zero. The later
        // cases follow the same pattern, with '=' filling the group up to eight characters.
        fInvalid = left != 0 || !PaddingFollows(p, 6, decode32_table);
        break;
    case 4:
        fInvalid = left != 0 || !PaddingFollows(p, 4, decode32_table);
        break;
    case 5:
        fInvalid = left != 0 || !PaddingFollows(p, 3, decode32_table);
        break;
    case 7:
        fInvalid = left != 0 || !PaddingFollows(p, 1, decode32_table);
        break;
    }
    if (pfInvalid) *pfInvalid = fInvalid;
    return vchRet;
}

std::string DecodeBase32(const std::string& str, bool* pfInvalid)
{
    const std::vector<unsigned char> vch = DecodeBase32(str.c_str(), pfInvalid);
    return std::string(vch.begin(), vch.end());
}

std::string i64tostr(int64_t n)
{
    return strprintf("%d", n);
}

std::string itostr(int n)
{
    return strprintf("%d", n);
}

int64_t atoi64(const char* psz)
{
    // strtoll saturates at the 64-bit limits on overflow.
    return std::strtoll(psz, nullptr, 10);
}

// Lenient, unlike ParseInt64: leading white space is skipped, reading stops at the first
// non-digit, and text without a number gives 0.
int64_t atoi64(const std::string& str)
{
    return atoi64(str.c_str());
}

int atoi(const std::string& str)
{
    // Like the C library's atoi, but an out-of-range value saturates at the
    // int limits instead of being undefined.
    return Clamp<int>(std::strtoll(str.c_str(), nullptr, 10));
}

// Accepts the text only if all of it is a decimal number in range. A non-null out is written once
// the prechecks pass, even when the result is false: "3000000000" stores the int32_t maximum and
// returns false.
bool ParseInt32(const std::string& str, int32_t* out)
{
    if (!ParsePrechecks(str)) return false;
    char* endp = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long long n = std::strtoll(str.c_str(), &endp, 10);
    if (out) *out = Clamp<int32_t>(n);
    // The range is tested on the wide value, since the clamped one would always pass.
    return *endp == 0 && errno == 0 && n >= std::numeric_limits<int32_t>::min() &&
           n <= std::numeric_limits<int32_t>::max();
}

bool ParseInt64(const std::string& str, int64_t* out)
{
    if (!ParsePrechecks(str)) return false;
    char* endp = nullptr;
    errno = 0;
    const long long n = std::strtoll(str.c_str(), &endp, 10);
    // On overflow this stores the 64-bit limit that strtoll returns, and the errno test then
    // reports failure.
    if (out) *out = n;
    return *endp == 0 && errno == 0;
}

bool ParseUInt32(const std::string& str, uint32_t* out)
{
    if (!ParsePrechecks(str)) return false;
    // strtoull accepts a minus sign and negates the value in unsigned arithmetic, so "-1" would
    // come out as the largest number. The prechecks have ruled out leading white space, so a sign
    // can only be the first character.
    if (str[0] == '-') return false;
    char* endp = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(str.c_str(), &endp, 10);
    const bool fInRange = errno == 0 && n <= std::numeric_limits<uint32_t>::max();
    // An out-of-range value stores the maximum instead of its low 32 bits.
    if (out) *out = fInRange ? static_cast<uint32_t>(n) : std::numeric_limits<uint32_t>::max();
    return *endp == 0 && fInRange;
}

bool ParseUInt64(const std::string& str, uint64_t* out)
{
    if (!ParsePrechecks(str)) return false;
    if (str[0] == '-') return false;
    char* endp = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(str.c_str(), &endp, 10);
    if (out) *out = n;
    return *endp == 0 && errno == 0;
}

// Reads through a stream rather than strtod so that the classic locale applies, with '.' as the
// decimal point whatever the global locale is.
bool ParseDouble(const std::string& str, double* out)
{
    if (!ParsePrechecks(str)) return false;
    if (str.size() >= 2 && str[0] == '0' && str[1] == 'x') return false;
    std::istringstream text(str);
    text.imbue(std::locale::classic());
    double result = 0.0;
    text >> result;
    if (out) *out = result;
    // The end of the text must be reached as well: "1.5x" converts to 1.5 but stops before the 'x'
    // and is refused.
    return text.eof() && !text.fail();
}

namespace {

/** Adds one digit to the mantissa of ParseFixedPoint. Zeros are only counted,
 *  so trailing zeros never overflow the mantissa. */
bool ProcessMantissaDigit(char ch, int64_t& mantissa, int64_t& mantissa_tzeros)
{
    if (ch == '0') {
        ++mantissa_tzeros;
        return true;
    }
    // Makes room for the zeros held back and for this digit. In "1203" the mantissa is 12 with one
    // zero pending when '3' arrives; two rounds give 1200, then 1203.
    for (int64_t i = 0; i <= mantissa_tzeros; ++i) {
        // Tested before multiplying, so the product cannot overflow.
        if (mantissa > FIXED_POINT_LIMIT / 10) return false;
        mantissa *= 10;
    }
    mantissa += ch - '0';
    mantissa_tzeros = 0;
    return true;
}

} // namespace

// Reads a decimal number with optional fraction and exponent and scales it by 10^decimals without
// floating point. Digits go into mantissa, while the place of the point, held-back zeros and the
// written exponent combine into one power of ten. A value that would need rounding is refused, and
// amount_out, which may be null, is written only on success.
bool ParseFixedPoint(const std::string& val, int decimals, int64_t* amount_out)
{
    int64_t mantissa = 0;
    int64_t exponent = 0;
    int64_t mantissa_tzeros = 0;
    int64_t point_ofs = 0;
    bool mantissa_sign = false;
    bool exponent_sign = false;
    const size_t end = val.size();
    size_t ptr = 0;

    if (ptr < end && val[ptr] == '-') {
        mantissa_sign = true;
        ++ptr;
    }
    if (ptr < end && val[ptr] == '0') {
        // A single leading zero.
        ProcessMantissaDigit(val[ptr], mantissa, mantissa_tzeros);
        // A digit after this zero is not consumed by any later step, so "01" fails as trailing
        // characters.
        ++ptr;
    } else if (ptr < end && val[ptr] >= '1' && val[ptr] <= '9') {
        while (ptr < end && IsDigit(val[ptr])) {
            if (!ProcessMantissaDigit(val[ptr], mantissa, mantissa_tzeros)) return false;
            ++ptr;
        }
    } else {
        return false;
    }
    if (ptr < end && val[ptr] == '.') {
        ++ptr;
        // The point needs a digit on both sides: "5." fails here and ".5" already failed above.
        if (!(ptr < end && IsDigit(val[ptr]))) return false;
        while (ptr < end && IsDigit(val[ptr])) {
            if (!ProcessMantissaDigit(val[ptr], mantissa, mantissa_tzeros)) return false;
            ++ptr;
            ++point_ofs;
        }
    }
    if (ptr < end && (val[ptr] == 'e' || val[ptr] == 'E')) {
        ++ptr;
        if (ptr < end && val[ptr] == '+') {
            ++ptr;
        } else if (ptr < end && val[ptr] == '-') {
            exponent_sign = true;
            ++ptr;
        }
        if (!(ptr < end && IsDigit(val[ptr]))) return false;
        while (ptr < end && IsDigit(val[ptr])) {
            // Bounds the written exponent before it grows, so a long run of digits cannot overflow
            // it.
            if (exponent > FIXED_POINT_LIMIT / 10) return false;
            exponent = exponent * 10 + (val[ptr] - '0');
            ++ptr;
        }
    }
    if (ptr != end) return false; // trailing characters

    if (exponent_sign) exponent = -exponent;
    // "1.10" with 8 decimals has mantissa 11, two digits after the point and one held-back zero: 0
    // - 2 + 1 + 8 = 7, and 11 * 10^7 is 110000000.
    exponent = exponent - point_ofs + mantissa_tzeros + decimals;
    // A negative power means digits finer than the scale: with 8 decimals "0.000000001" gives -1.
    // Trailing zeros do no harm, as they cancel out in the sum.
    if (exponent < 0 || exponent >= 18) return false;

    if (mantissa_sign) mantissa = -mantissa;
    for (int64_t i = 0; i < exponent; ++i) {
        if (mantissa > FIXED_POINT_LIMIT / 10 || mantissa < -(FIXED_POINT_LIMIT / 10)) return false;
        mantissa *= 10;
    }
    // The loop checks only before each multiplication, so the final value needs its own test.
    if (mantissa > FIXED_POINT_LIMIT || mantissa < -FIXED_POINT_LIMIT) return false;

    if (amount_out) *amount_out = mantissa;
    return true;
}

// Wraps each line at spaces and starts continuation lines with indent spaces; the first line gets
// none. Line breaks in the input are kept. With width 5 and indent 2, "aa bb cc" becomes "aa bb",
// then "  cc".
std::string FormatParagraph(const std::string& in, size_t width, size_t indent)
{
    std::string out;
    size_t ptr = 0;
    // Columns already used by the indentation written for the current output line.
    size_t indented = 0;
    while (ptr < in.size()) {
        size_t lineend = in.find_first_of('\n', ptr);
        if (lineend == std::string::npos) lineend = in.size();
        const size_t linelen = lineend - ptr;
        // An indentation wider than the width leaves every line unwrapped.
        const size_t rem_width = indented <= width ? width - indented : std::string::npos;
        if (linelen <= rem_width) {
            // The extra character copies the line break; on the last line substr simply stops at
            // the end.
            out += in.substr(ptr, linelen + 1);
            ptr = lineend + 1;
            indented = 0;
            continue;
        }
        // The search includes the position just past the room, so a word ending exactly at the
        // width still fits.
        size_t finalspace = in.find_last_of(" \n", ptr + rem_width);
        if (finalspace == std::string::npos || finalspace < ptr) {
            // No break within the room: keep a long word whole.
            finalspace = in.find_first_of("\n ", ptr);
            if (finalspace == std::string::npos) {
                out += in.substr(ptr);
                break;
            }
        }
        out += in.substr(ptr, finalspace - ptr) + "\n";
        if (in[finalspace] == '\n') {
            indented = 0;
        } else if (indent) {
            out += std::string(indent, ' ');
            indented = indent;
        }
        // Skips the space or line break at the split, which the written newline replaces.
        ptr = finalspace + 1;
    }
    return out;
}
