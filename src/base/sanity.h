// Start-up self-tests of the C and C++ run-time libraries the program runs on.
#ifndef TAVRIN_BASE_SANITY_H
#define TAVRIN_BASE_SANITY_H

#include <cstddef>

/** The C library's memcpy, called out of line so that the library's routine runs. */
void* memcpy_int(void* dest, const void* src, size_t len);

/** The C library copies memory correctly. */
bool glibc_sanity_test();

/** An empty std::string's at(1) throws std::out_of_range. */
bool sanity_test_range_fmt();

/** Character widening, std::list and range errors of the C++ library work. */
bool glibcxx_sanity_test();

#endif
