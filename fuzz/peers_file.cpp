// Reads the input as "peers.dat": the whole file (envelope checks reached) or,
// when the first byte is odd, the rest wrapped in the regtest message start
// and a correct checksum (the table reader reached). A refused file leaves an
// empty book; an accepted one is written back to a file that reads to the
// same bytes, and marking entries good and sampling keep the invariants.
#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "base/clientversion.h"
#include "net/addrdb.h"
#include "net/addrman.h"
#include "support/scratch_dir.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"

#include <cassert>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz_peers_file {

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
        mapArgs["-datadir"] = MakeFuzzScratchDir("peers_file").string();
        ClearDatadirCache();
        return GetDataDir() / "peers.dat";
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

    CAddrMan addrman;
    if (!CAddrDB().Read(addrman)) {
        assert(addrman.size() == 0);
        addrman.CheckInvariants();
        return 0;
    }
    addrman.CheckInvariants();
    assert(CAddrDB().Write(addrman));
    const std::string written = ReadAll(path);
    CAddrMan back;
    assert(CAddrDB().Read(back));
    assert(CAddrDB().Write(back));
    assert(ReadAll(path) == written);

    SetMockTime(1700000000);
    std::vector<CAddress> vAddr;
    {
        LOCK(addrman.cs_addrman);
        addrman.GetAddr_(vAddr);
        for (const CAddress& addr : vAddr) addrman.Good_(addr, 1700000000);
        vAddr.clear();
        addrman.GetAddr_(vAddr);
    }
    addrman.CheckInvariants();
    SetMockTime(0);
    return 0;
}

} // namespace fuzz_peers_file
