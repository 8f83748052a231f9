// Reads the input as a damaged wallet file: when the first byte is even the
// rest is the whole file, else the rest is a list of byte changes (two bytes
// of offset, one of value) to a small sound wallet. The file is verified with
// the ordinary recovery as start-up does; the result and its texts are the
// ones start-up shows, and afterwards the wallet's name holds either the
// input bytes or a file the library verifies.
#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "support/input.h"
#include "support/scratch_dir.h"
#include "types/chainparamsbase.h"
#include "wallet/walletdb.h"

#include <cassert>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz_wallet_file {

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Empties the data directory of everything the last input left. */
void Clear(const fs::path& dir)
{
    for (fs::directory_iterator it(dir), end; it != end; ++it) fs::remove_all(it->path());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = [] {
        fPrintToDebugLog = false;
        fPrintToConsole = false;
        SelectBaseParams(CBaseChainParams::REGTEST);
        mapArgs["-datadir"] = MakeFuzzScratchDir("wallet_file").string();
        ClearDatadirCache();
        return GetDataDir();
    }();
    static const std::string strSeed = [] {
        {
            CWalletDB db("wallet.dat", "cr+");
            for (int64_t i = 0; i < 40; i++) db.WritePool(i, CKeyPool());
            db.WriteOrderPosNext(3);
        }
        bitdb.Flush(true);
        const std::string bytes = ReadAll(dir / "wallet.dat");
        assert(!bytes.empty());
        return bytes;
    }();

    CFuzzInput in(data, size);
    std::string file;
    if (in.Integral<uint8_t>() % 2 == 0) {
        const std::vector<unsigned char> v = in.Bytes(in.remaining());
        file.assign(v.begin(), v.end());
    } else {
        file = strSeed;
        while (!in.empty()) {
            const size_t nPos = in.Integral<uint16_t>() % file.size();
            file[nPos] = static_cast<char>(in.Integral<uint8_t>());
        }
    }
    Clear(dir);
    std::ofstream((dir / "wallet.dat").string(), std::ios::binary | std::ios::trunc) << file;

    SetMockTime(1000);
    std::string strError;
    assert(CWalletDB::VerifyEnvironment("wallet.dat", dir, strError));
    std::string strWarning;
    const bool fResult = CWalletDB::VerifyDatabaseFile("wallet.dat", dir, strWarning, strError);
    const std::string strSaved = "Original wallet.dat saved as wallet.1000.bak in \"" + dir.string() +
                                 "\"; if your balance or transactions are incorrect you should restore from a "
                                 "backup. To open the original, copy it into the data folder under a new name ending "
                                 "in .dat and start with -wallet=<new name>.";
    // A fresh environment, so no page of an earlier file is served.
    bitdb.Flush(true);
    assert(!fs::exists(dir / "wallet.dat.salvage"));
    const bool fReplaced = ReadAll(dir / "wallet.dat") != file;
    if (fResult) {
        assert(strError.empty());
        assert(strWarning.empty() || strWarning == "Warning: Wallet file corrupt, data salvaged! " + strSaved);
    } else {
        // What replaced the file, if anything did, is told with the original's name.
        assert(strWarning.empty());
        assert(strError == (fReplaced ? "wallet.dat corrupt, salvage failed. The salvage met damage it could not "
                                        "read past; what it could read replaced wallet.dat, which the next start "
                                        "opens. " + strSaved
                                      : std::string("wallet.dat corrupt, salvage failed")));
    }
    if (fReplaced) {
        assert(fs::exists(dir / "wallet.1000.bak"));
        assert(ReadAll(dir / "wallet.1000.bak") == file);
        assert(bitdb.Open(dir));
        assert(bitdb.Verify("wallet.dat") == CDBEnv::VERIFY_PASSED);
        bitdb.Flush(true);
    }
    SetMockTime(0);
    return 0;
}

} // namespace fuzz_wallet_file
