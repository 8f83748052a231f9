// Reads the input as the files of a wallet log found at a start, and where a
// log cursor stopped reading it: whether the log ends on damage. The first
// byte says whether a second log file follows the first (its length in the
// next two bytes), the next four give the offset of the last record read in
// the first file (file 0, none read, when the byte's high bit is set), the
// rest is the first file. A log whose files hold only zeros never ends on
// damage, wherever the cursor stopped.
#include "base/logging.h"
#include "support/input.h"
#include "support/scratch_dir.h"
#include "wallet/dbfiles.h"

#include <algorithm>
#include <cassert>
#include <fstream>
#include <string>
#include <vector>

namespace fuzz_wallet_log_end {

namespace {

void WriteFile(const fs::path& path, const std::vector<unsigned char>& vch)
{
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(vch.data()), static_cast<std::streamsize>(vch.size()));
}

bool AllZero(const std::vector<unsigned char>& vch)
{
    return std::all_of(vch.begin(), vch.end(), [](unsigned char c) { return c == 0; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = [] {
        fPrintToDebugLog = false;
        fPrintToConsole = false;
        return MakeFuzzScratchDir("wallet_log_end");
    }();
    CFuzzInput in(data, size);
    const uint8_t nShape = in.Integral<uint8_t>();
    std::vector<unsigned char> vchSecond;
    if (nShape & 1) vchSecond = in.Bytes(in.Integral<uint16_t>());
    const uint32_t nOffset = in.Integral<uint32_t>();
    const uint32_t nFile = (nShape & 0x80) ? 0 : 1;
    const std::vector<unsigned char> vchFirst = in.RemainingBytes();

    fs::remove(dir / "log.0000000002");
    WriteFile(dir / "log.0000000001", vchFirst);
    if (nShape & 1) WriteFile(dir / "log.0000000002", vchSecond);
    const bool fDamage = LogEndsOnDamage(dir, nFile, nOffset);
    if (AllZero(vchFirst) && AllZero(vchSecond)) assert(!fDamage);
    return 0;
}

} // namespace fuzz_wallet_log_end
