// Loads the input as "mempool.dat" over the pool fixture: the load reports
// false whenever the file does not read whole (a wrong version, a cut or a
// malformed record), and the pool's consistency check passes afterwards.
#include "base/clientversion.h"
#include "base/streams.h"
#include "support/mempool_fixture.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>

namespace fuzz_mempool_load {

namespace {

/** Whether the bytes read as a version-1 dump from start to end of the records and map. */
bool ReadsWhole(const uint8_t* data, size_t size)
{
    CDataStream ss(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size, STREAM_DISK,
                   CLIENT_VERSION);
    try {
        uint64_t nVersion = 0, nCount = 0;
        ss >> nVersion;
        if (nVersion != 1) return false;
        ss >> nCount;
        while (nCount--) {
            SharedTransaction tx;
            int64_t nTime = 0, nDelta = 0;
            ss >> tx >> nTime >> nDelta;
        }
        std::map<uint256, CAmount> mapDeltas;
        ss >> mapDeltas;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetupMempoolFixture("mempool_load");
    {
        std::ofstream file((GetDataDir() / "mempool.dat").string(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const bool fLoaded = LoadMempool();
    assert(fLoaded == ReadsWhole(data, size));
    {
        LOCK(cs_main);
        mempool.check(pcoinsTip);
    }
    ResetMempoolFixture();
    return 0;
}

} // namespace fuzz_mempool_load
