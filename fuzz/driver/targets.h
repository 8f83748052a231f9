// The fuzz targets linked into one replay program of the test build: each
// target's entry point and its optional set-up, found by the target's name.
#ifndef TAVRIN_FUZZ_DRIVER_TARGETS_H
#define TAVRIN_FUZZ_DRIVER_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct FuzzTarget {
    const char* pszName;
    int (*pEntry)(const uint8_t* data, size_t size);
    /** Null when the target needs no set-up. */
    int (*pInit)(int* argc, char*** argv);
};

/** Defined by the table generated for each replay program. */
const std::vector<FuzzTarget>& FuzzTargets();

#endif // TAVRIN_FUZZ_DRIVER_TARGETS_H
