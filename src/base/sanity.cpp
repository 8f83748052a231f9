/*
 * Checks the C and C++ runtime libraries with small operations whose results are known in advance,
 * and returns false on any deviation.
 */
#include "base/sanity.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <locale>
#include <stdexcept>
#include <string>

// Kept out of line so the copy is not expanded inside its caller.
__attribute__((noinline)) void* memcpy_int(void* dest, const void* src, size_t len)
{
    return std::memcpy(dest, src, len);
}

namespace {

bool sanity_test_memcpy(unsigned int nElements)
{
    uint32_t vSource[1025];
    uint32_t vCopy[1025];
    if (nElements > 1025) return false;
    for (unsigned int i = 0; i < nElements; ++i) vSource[i] = i;
    memcpy_int(vCopy, vSource, nElements * sizeof(uint32_t));
    for (unsigned int i = 0; i < nElements; ++i) {
        if (vCopy[i] != i) return false;
    }
    return true;
}

bool sanity_test_widen(char testchar)
{
    const std::ctype<char>& test(std::use_facet<std::ctype<char>>(std::locale()));
    // 'b' is what narrow() gives when no conversion exists, so a failure shows for 'a' but would
    // go unnoticed for 'b'.
    return test.narrow(test.widen(testchar), 'b') == testchar;
}

bool sanity_test_list(unsigned int size)
{
    std::list<unsigned int> test;
    for (unsigned int i = 0; i != size; ++i) test.push_back(i + 1);
    if (test.size() != size) return false;
    while (!test.empty()) {
        // Values went in as 1 to size, so the last equals the count: 100 of 100, then 99 of 99.
        if (test.back() != test.size()) return false;
        test.pop_back();
    }
    return true;
}

} // namespace

bool glibc_sanity_test()
{
    return sanity_test_memcpy(1025);
}

bool sanity_test_range_fmt()
{
    std::string test;
    // Index 1 is past the end of an empty string; no exception, or another type, gives false.
    try {
        (void)test.at(1);
    } catch (const std::out_of_range&) {
        return true;
    } catch (...) {
    }
    return false;
}

bool glibcxx_sanity_test()
{
    return sanity_test_widen('a') && sanity_test_list(100) && sanity_test_range_fmt();
}
