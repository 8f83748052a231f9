// Locale-independent conversions between bytes, numbers and text: hex,
// Base64 and Base32, strict and lenient number parsers, safe-text filters and
// paragraph wrapping.
#ifndef TAVRIN_BASE_UTILSTRENCODINGS_H
#define TAVRIN_BASE_UTILSTRENCODINGS_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

/** Character sets that SanitizeString keeps. */
enum SafeCharSet {
    CHARSET_DEFAULT = 0,    //!< peer commands, reject reasons, user agents, log texts
    CHARSET_UA_COMMENT = 1, //!< user-agent comments
    CHARSET_FILE_NAME = 2,  //!< wallet file names
};

/** The largest magnitude ParseFixedPoint produces: 10^18 - 1. */
static const int64_t FIXED_POINT_LIMIT = 999999999999999999LL;

/** Character to hex value, -1 for a character that is not a hex digit. */
extern const signed char p_util_hexdigit[256];

/** Removes every character that is not in the safe set of `rule`. */
std::string SanitizeString(const std::string& str, int rule = CHARSET_DEFAULT);

int HexDigit(char c);
/** True for a non-empty text of an even number of hex digits. */
bool IsHex(const std::string& str);
/** Reads pairs of hex digits, skipping white space before each pair; stops
 *  silently at the first character that does not complete a pair. */
std::vector<unsigned char> ParseHex(const char* psz);
std::vector<unsigned char> ParseHex(const std::string& str);

std::string EncodeBase64(const unsigned char* pch, size_t len);
std::string EncodeBase64(const std::string& str);
/** Decodes up to the first character outside the alphabet; `pfInvalid`, when
 *  given, is raised for a truncated group or padding that does not fit. */
std::vector<unsigned char> DecodeBase64(const char* p, bool* pfInvalid = nullptr);
std::string DecodeBase64(const std::string& str, bool* pfInvalid = nullptr);

std::string EncodeBase32(const unsigned char* pch, size_t len);
std::string EncodeBase32(const std::string& str);
std::vector<unsigned char> DecodeBase32(const char* p, bool* pfInvalid = nullptr);
std::string DecodeBase32(const std::string& str, bool* pfInvalid = nullptr);

/** Decimal text of a number ("%d"). */
std::string i64tostr(int64_t n);
std::string itostr(int n);

/** Lenient: leading white space and a sign, digits up to the first other
 *  character, 0 without digits, saturating at the type's limits. */
int64_t atoi64(const char* psz);
int64_t atoi64(const std::string& str);
int atoi(const std::string& str);

/** Strict decimal parsers: the whole text must be one in-range number, with no
 *  surrounding white space and no NUL. The value (clamped to the type's limits
 *  when out of range) is stored through a non-null `out` even on failure. */
bool ParseInt32(const std::string& str, int32_t* out);
bool ParseInt64(const std::string& str, int64_t* out);
bool ParseUInt32(const std::string& str, uint32_t* out);
bool ParseUInt64(const std::string& str, uint64_t* out);

/** Strict floating-point parser (classic locale, no hex floats). */
bool ParseDouble(const std::string& str, double* out);

/** Exact decimal text (optional fraction and exponent) to an integer scaled by
 *  10^decimals; fails when the value is not exactly representable or its
 *  magnitude exceeds FIXED_POINT_LIMIT. */
bool ParseFixedPoint(const std::string& val, int decimals, int64_t* amount_out);

/** Wraps `in` to lines of at most `width` characters where possible; lines
 *  made by wrapping are indented by `indent` blanks. */
std::string FormatParagraph(const std::string& in, size_t width = 79, size_t indent = 0);

/** Two lower-case hex digits per byte of [itbegin, itend), optionally with one
 *  blank between bytes. */
template <typename T>
std::string HexStr(const T itbegin, const T itend, bool fSpaces = false)
{
    static const char hexmap[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                    '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string rv;
    rv.reserve(static_cast<size_t>(std::distance(itbegin, itend)) * 3);
    for (T it = itbegin; it != itend; ++it) {
        const unsigned char val = static_cast<unsigned char>(*it);
        if (fSpaces && it != itbegin) rv.push_back(' ');
        rv.push_back(hexmap[val >> 4]);
        rv.push_back(hexmap[val & 15]);
    }
    return rv;
}

/** HexStr over a whole container. */
template <typename T>
std::string HexStr(const T& vch, bool fSpaces = false)
{
    return HexStr(vch.begin(), vch.end(), fSpaces);
}

#endif
