/*
 * Rewrites a printf-style format so that its conversions suit the kinds of their arguments, and
 * throws format_error when a conversion is cut short or has no argument. One pass copies the text
 * while next counts arguments taken in order; positional conversions pick theirs by number. The
 * conversion letter is settled last, once the argument's kind is known.
 */
#include "base/strformat.h"

#include <cstring>

namespace strformat {

std::string Prepare(const char* format, const std::vector<ArgKind>& kinds)
{
    std::string out;
    size_t next = 0;
    bool positional = false;
    const char* p = format;
    while (*p) {
        out += *p;
        if (*p++ != '%') continue;
        if (*p == '%') {
            out += *p++;
            continue;
        }
        // Positional "%N$" conversions name their argument themselves.
        const char* digits = p;
        while (*digits >= '0' && *digits <= '9') ++digits;
        size_t index = next;
        if (digits != p && *digits == '$') {
            positional = true;
            // Numbers count from 1, so "%2$s" gives index 1. "%0$s" wraps to a huge index, which
            // the bounds check below refuses.
            index = std::strtoul(p, nullptr, 10) - 1;
            out.append(p, digits + 1);
            p = digits + 1;
        }
        while (*p && std::strchr("-+ #0", *p)) out += *p++;
        // A star takes an argument of its own: in "%*d" the width is argument 0 and the value
        // argument 1.
        if (*p == '*') {
            ++next;
            out += *p++;
        }
        while (*p >= '0' && *p <= '9') out += *p++;
        if (*p == '.') {
            out += *p++;
            if (*p == '*') {
                ++next;
                out += *p++;
            }
            while (*p >= '0' && *p <= '9') out += *p++;
        }
        // Marks where length modifiers begin, so that they can be cut off again for an integer.
        const size_t nLengthAt = out.size();
        while (*p && std::strchr("hlLqjzt", *p)) out += *p++;
        if (!*p) throw format_error(std::string("incomplete conversion in \"") + format + "\"");
        // Taken afresh because stars may have moved next on.
        if (!positional) index = next++;
        if (index >= kinds.size()) throw format_error(std::string("too few arguments for \"") + format + "\"");
        char conversion = *p++;
        const ArgKind kind = kinds[index];
        if (conversion == 's') {
            switch (kind) {
            case ArgKind::SIGNED: conversion = 'd'; break;
            case ArgKind::UNSIGNED: conversion = 'u'; break;
            case ArgKind::FLOATING: conversion = 'g'; break;
            case ArgKind::CHARACTER: conversion = 'c'; break;
            default: break;
            }
        }
        if (kind == ArgKind::SIGNED || kind == ArgKind::UNSIGNED) {
            // An integer prints at its own width and signedness: length
            // modifiers would truncate it, and "%d" of an unsigned value (or
            // "%u" of a signed one) would print a different number.
            out.erase(nLengthAt);
            if (kind == ArgKind::UNSIGNED && (conversion == 'd' || conversion == 'i')) conversion = 'u';
            if (kind == ArgKind::SIGNED && conversion == 'u') conversion = 'd';
        }
        out += conversion;
    }
    // Positional formats may repeat or skip arguments, so only sequential ones are held to an
    // exact count.
    if (!positional && next != kinds.size()) {
        throw format_error(std::string("too many arguments for \"") + format + "\"");
    }
    return out;
}

} // namespace strformat
