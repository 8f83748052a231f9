#include "base/streams.h"

#include <algorithm>
#include <cstring>

void CDataStream::Grow(size_t nNeed)
{
    // Only the content moves; the old storage is wiped as it is released.
    vector_type vchNew(std::max(nNeed, 2 * vch.size()));
    if (nEnd != 0) std::memcpy(vchNew.data(), vch.data(), nEnd);
    WipeStorage();
    vch.swap(vchNew);
}
