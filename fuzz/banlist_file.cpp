// Reads the input as "banlist.dat": the whole file (envelope checks reached)
// or, when the first byte is odd, the rest wrapped in the regtest message
// start and a correct checksum (the ban-map reader reached). An accepted map
// is written back to a file that reads to the same map and bytes.
#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"
#include "net/addrdb.h"
#include "support/scratch_dir.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"

#include <cassert>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz_banlist_file {

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path path = [] {
        fPrintToDebugLog = false;
        fPrintToConsole = false;
        SelectBaseParams(CBaseChainParams::REGTEST);
        SelectParams(CBaseChainParams::REGTEST);
        mapArgs["-datadir"] = MakeFuzzScratchDir("banlist_file").string();
        ClearDatadirCache();
        return GetDataDir() / "banlist.dat";
    }();
    std::string input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && (input[0] & 1)) {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << FLATDATA(Params().MessageStart());
        ss.write(input.data() + 1, input.size() - 1);
        ss << Hash(ss.begin(), ss.end());
        input = ss.str();
    }
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << input;

    banmap_t bans;
    if (!CBanDB().Read(bans)) return 0;
    assert(CBanDB().Write(bans));
    const std::string written = ReadAll(path);
    banmap_t back;
    assert(CBanDB().Read(back));
    assert(back.size() == bans.size());
    assert(CBanDB().Write(back));
    assert(ReadAll(path) == written);
    return 0;
}

} // namespace fuzz_banlist_file
