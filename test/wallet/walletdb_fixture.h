// A fresh data directory for tests of the wallet file, with the environment
// closed again afterwards, an independent reader of a database file
// (python3 over db5.3_dump) that gives its records as hex key -> hex value,
// the damage of a file's last leaf page, and the library's known loss on a
// damaged log kept out of the leak check.
#ifndef TAVRIN_TEST_WALLET_WALLETDB_FIXTURE_H
#define TAVRIN_TEST_WALLET_WALLETDB_FIXTURE_H

#include "base/args.h"
#include "base/datadir.h"
#include "types/chainparamsbase.h"
#include "wallet/db.h"

#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define TAVRIN_TEST_LEAK_CHECK 1
#endif
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace test {

/** Runs fn, whose open of the environment fails on a damaged log, with the
 *  leak check blind to what this thread allocates meanwhile: Berkeley DB 5.3
 *  loses the heap regions of a process-private environment whose recovery
 *  fails (it panics and can no longer find them, so DbEnv::close frees
 *  nothing), as a C program that only opens such an environment shows. Every
 *  other test of the program, in the same process, is checked as before. */
template <typename Fn>
void WithTheLibrarysLossUnchecked(Fn fn)
{
#ifdef TAVRIN_TEST_LEAK_CHECK
    __lsan::ScopedDisabler disabler;
#endif
    fn();
}

/** Closes the wallet environment at a test's end, and takes the start
 *  warnings its opens left untaken (a log kept aside after a kill): the next
 *  test in the process begins with none. */
inline void CloseWalletEnvironment()
{
    bitdb.Flush(true);
    bitdb.TakeOpenWarnings();
}

class WalletDirTest : public ::testing::Test
{
protected:
    TempDir tmp;
    mode_t nOldMask = 0;

    void SetUp() override
    {
        nOldMask = ::umask(022);
        const std::string arg = "-datadir=" + tmp.path();
        const char* argv[] = {"test", arg.c_str()};
        ParseParameters(2, argv);
        SelectBaseParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
    }
    void TearDown() override
    {
        CloseWalletEnvironment();
        const char* argv[] = {"test"};
        ParseParameters(1, argv);
        ClearDatadirCache();
        ::umask(nOldMask);
    }
    std::string Dir() const { return GetDataDir().string(); }
    std::string PathOf(const std::string& name) const { return Dir() + "/" + name; }
};

/** The records of sub-database "main" of a file, read by db5.3_dump. */
inline std::map<std::string, std::string> DumpRecords(const std::string& path, const std::string& flags = "")
{
    const std::string code = R"(
import subprocess, sys
path, flags = sys.stdin.read().split("\n")[:2]
args = ["db5.3_dump"] + ([flags] if flags else ["-s", "main"]) + [path]
out = subprocess.run(args, capture_output=True, text=True).stdout.split("\n")
data = out[out.index("HEADER=END") + 1:] if "HEADER=END" in out else []
lines = []
for line in data:
    if line == "DATA=END":
        break
    lines.append(line.strip())
for i in range(0, len(lines) - 1, 2):
    print(lines[i], lines[i + 1] if lines[i + 1] else "-")
)";
    std::map<std::string, std::string> records;
    std::istringstream in(RunPython(code, path + "\n" + flags + "\n"));
    for (std::string key, value; in >> key >> value;) records[key] = value == "-" ? "" : value;
    return records;
}

/** Every record of a file as the environment reads it, hex key -> hex value. */
inline std::map<std::string, std::string> ReadAllRecords(const std::string& file)
{
    std::map<std::string, std::string> records;
    CDB db(file, "r");
    Dbc* pcursor = db.NewCursor();
    if (pcursor == nullptr) return records;
    CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
    CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
    while (db.ReadAtCursor(pcursor, ssKey, ssValue) == 0) records[Hex(ssKey)] = Hex(ssValue);
    pcursor->close();
    return records;
}

/** Zeroes the last B-tree leaf page of a database file, which the
 *  library's salvage then passes over as empty, of those that do not hold
 *  the bytes strSpared (a record that must outlive the damage, when not
 *  empty); false when it has none. */
inline bool ZeroLastLeafPage(const std::string& path, const std::string& strSpared = "")
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    const std::string bytes = content.str();
    if (bytes.size() < 512) return false;
    uint32_t nPageSize = 0;
    std::memcpy(&nPageSize, bytes.data() + 20, 4);
    if (nPageSize < 512 || bytes.size() % nPageSize != 0) return false;
    for (size_t nPage = bytes.size() / nPageSize - 1; nPage > 1; nPage--) {
        // Byte 25 of a page header is its type; 5 is a B-tree leaf.
        const std::string page = bytes.substr(nPage * nPageSize, nPageSize);
        if (page[25] == 5 && (strSpared.empty() || page.find(strSpared) == std::string::npos)) {
            file.seekp(static_cast<std::streamoff>(nPage * nPageSize));
            file.write(std::string(nPageSize, '\0').data(), nPageSize);
            return static_cast<bool>(file.flush());
        }
    }
    return false;
}

/** The bytes of a file, empty when it cannot be read. */
inline std::string FileContent(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** The bytes of a database file with the identity (the 20 bytes at offset
 *  52) of each metadata page blanked: a backup carries an identity of its
 *  own and otherwise every byte of the wallet file. Other bytes come back
 *  as they are. */
inline std::string WithoutIdentity(std::string bytes)
{
    const uint32_t nBtreeMagic = 0x053162;
    uint32_t nMagic = 0, nPageSize = 0;
    if (bytes.size() < 512) return bytes;
    std::memcpy(&nMagic, bytes.data() + 12, 4);
    std::memcpy(&nPageSize, bytes.data() + 20, 4);
    if (nMagic != nBtreeMagic || nPageSize < 512) return bytes;
    for (size_t nOffset = 0; nOffset + nPageSize <= bytes.size(); nOffset += nPageSize) {
        std::memcpy(&nMagic, bytes.data() + nOffset + 12, 4);
        if (nMagic == nBtreeMagic) std::fill_n(&bytes[nOffset + 52], 20, '\0');
    }
    return bytes;
}

inline int FileMode(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mode & 0777;
}

} // namespace test

#endif
