// printf-style formatting with type-checked arguments, used for every message
// and log line. A format that does not fit its arguments throws format_error.
#ifndef TAVRIN_BASE_STRFORMAT_H
#define TAVRIN_BASE_STRFORMAT_H

#include <fmt/printf.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace strformat {

/** Thrown when a format string and its arguments do not fit together. */
class format_error : public std::runtime_error
{
public:
    explicit format_error(const std::string& what) : std::runtime_error("strprintf: " + what) {}
};

/** How an argument may be printed by a "%s" conversion. */
enum class ArgKind { TEXT, SIGNED, UNSIGNED, FLOATING, CHARACTER, OTHER };

template <typename T>
constexpr ArgKind KindOf()
{
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, char>) return ArgKind::CHARACTER;
    else if constexpr (std::is_same_v<U, bool>) return ArgKind::SIGNED;
    else if constexpr (std::is_enum_v<U>) return std::is_signed_v<std::underlying_type_t<U>> ? ArgKind::SIGNED : ArgKind::UNSIGNED;
    else if constexpr (std::is_integral_v<U>) return std::is_signed_v<U> ? ArgKind::SIGNED : ArgKind::UNSIGNED;
    else if constexpr (std::is_floating_point_v<U>) return ArgKind::FLOATING;
    else if constexpr (std::is_convertible_v<const U&, fmt::string_view>) return ArgKind::TEXT;
    else return ArgKind::OTHER;
}

/** Checks `format` against the kinds of its arguments and returns the form
 *  handed to the formatting library: "%s" of a number prints the number,
 *  as a stream would. Throws format_error on a count mismatch. */
std::string Prepare(const char* format, const std::vector<ArgKind>& kinds);

template <typename T>
auto Pass(const T& value)
{
    if constexpr (std::is_enum_v<T>) return static_cast<std::underlying_type_t<T>>(value);
    else if constexpr (std::is_same_v<T, bool>) return static_cast<int>(value);
    else return value;
}

} // namespace strformat

/** Formats like printf, with the types of the arguments checked. */
template <typename... Args>
std::string strprintf(const char* format, const Args&... args)
{
    const std::string checked = strformat::Prepare(format, {strformat::KindOf<Args>()...});
    try {
        return fmt::sprintf(checked, strformat::Pass(args)...);
    } catch (const fmt::format_error& e) {
        throw strformat::format_error(std::string(e.what()) + " in \"" + format + "\"");
    }
}

template <typename... Args>
std::string strprintf(const std::string& format, const Args&... args)
{
    return strprintf(format.c_str(), args...);
}

#endif
