// Reads inventory lists and address lists from outside bytes in the network
// and disk forms: no crash, no allocation far beyond the bytes present, and
// the text of every entry read (ToString never throws).
#include "base/serialize.h"
#include "base/streams.h"
#include "base/version.h"
#include "net/protocol.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <stdexcept>
#include <vector>

namespace fuzz_net_lists {

template <typename T>
static void ReadList(const uint8_t* data, size_t size, int nType, int nVersion, size_t nEntryBytes)
{
    CDataStream ds(data, data + size, nType, nVersion);
    std::vector<T> v;
    size_t nRead = 0;
    try {
        ds >> v;
        nRead = v.size();
    } catch (const std::ios_base::failure&) {
        // The entries past the failed one are defaults the list was grown
        // with: count those wholly read from the bytes consumed, which are
        // the count, whole entries and part of one (a field that does not
        // fit is never consumed). An empty list failed on the count.
        if (!v.empty()) {
            const size_t nCountBytes = data[0] < 253 ? 1 : data[0] == 253 ? 3 : data[0] == 254 ? 5 : 9;
            nRead = (size - ds.size() - nCountBytes) / GetSerializeSize(T(), nType, nVersion);
            assert(nRead < v.size());
        }
    }
    // The list grows one step past what was read, never to the announced count.
    const size_t nStep = 5000000 / sizeof(T);
    assert(v.capacity() <= size / nEntryBytes + nStep);
    for (size_t i = 0; i < nRead; i++) (void)v[i].ToString();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    data++;
    size--;
    const int nVersion = (selector & 1) ? 31401 : PROTOCOL_VERSION;
    const int nType = (selector & 2) ? STREAM_DISK : STREAM_NETWORK;

    static_assert(5000000 / sizeof(CInv) == 138888, "inventory lists grow in steps of 138,888 entries");
    ReadList<CInv>(data, size, nType, nVersion, 36);
    ReadList<CAddress>(data, size, nType, nVersion, 26);

    // The command of an entry read from outside is a name or a range error.
    CDataStream ds(data, data + size, nType, nVersion);
    try {
        CInv inv;
        ds >> inv;
        try {
            (void)inv.GetCommand();
        } catch (const std::out_of_range&) {
        }
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}

} // namespace fuzz_net_lists
