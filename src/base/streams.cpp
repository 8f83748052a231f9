#include "base/streams.h"

#include <algorithm>

void CDataStream::Grow(size_t nNeed)
{
    const size_t nNew = std::max(nNeed, 2 * vch.size());
    vch.reserve(nNew);
    vch.resize(nNew);
}
