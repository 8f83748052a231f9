// A database value written as the bytes stand, without a length in front:
// for fuzz targets that store records of any shape under the node's keys.
#ifndef TAVRIN_FUZZ_SUPPORT_RAW_VALUE_H
#define TAVRIN_FUZZ_SUPPORT_RAW_VALUE_H

#include <vector>

struct RawValue {
    std::vector<unsigned char> vch;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!vch.empty()) s.write(reinterpret_cast<const char*>(vch.data()), vch.size());
    }
};

#endif
