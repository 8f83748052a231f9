// The wallet file around its record traffic: the start-up checks of the
// environment and the file, the salvage of a damaged file (against the
// library's own salvage run by db5.3_dump), a salvage killed at random
// moments and one cut short before the next, what a salvage cut short left
// removed at the next start and only that (never a file of the user's or
// another file's bytes), the idle flush under mock time, and the backup.
#include "base/args.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "validation/ui_interface.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "child_process.h"
#include "support/ecc.h"
#include "support/file_limit.h"
#include "support/helpers.h"
#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace walletverify_tests {

namespace {

namespace bfs = boost::filesystem;

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
}

bool RunOk(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

bool VerifiesAlone(const std::string& path) { return RunOk("db5.3_verify " + path); }

/** The log lines written while f runs, without time stamps. */
template <typename F>
std::vector<std::string> LoggedLines(F f)
{
    const bool fConsole = fPrintToConsole, fStamps = fLogTimestamps;
    fPrintToConsole = true;
    fLogTimestamps = false;
    testing::internal::CaptureStdout();
    f();
    const std::string out = testing::internal::GetCapturedStdout();
    fPrintToConsole = fConsole;
    fLogTimestamps = fStamps;
    return test::Lines(out);
}

bool Logged(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/** What the library's salvage finds in a file's first data section: the
 *  number of pairs its aggressive salvage (db5.3_dump -R) lists, and of the
 *  keys it lists first with another value than its salvage through the tree
 *  (db5.3_dump -r) does; and per hex key the value a salvage keeps, the one
 *  the salvage through the tree lists when it has one, else the aggressive's
 *  first. */
struct SalvageOracle {
    size_t nPairs = 0;
    size_t nListedFirstStale = 0;
    std::map<std::string, std::string> kept;
};

SalvageOracle LibrarySalvage(const std::string& path)
{
    const std::string code = R"(
import subprocess, sys
path = sys.stdin.read().strip()
def pairs(flag):
    run = subprocess.run(["db5.3_dump", flag, path], capture_output=True, text=True)
    out = run.stdout.split("\n") if run.returncode == 0 or flag == "-R" else []
    data = out[out.index("HEADER=END") + 1:] if "HEADER=END" in out else []
    lines = []
    for line in data:
        if line == "DATA=END":
            break
        lines.append(line.strip())
    return [(lines[i] or "-", lines[i + 1] or "-") for i in range(0, len(lines) - 1, 2)]
tree, everything = pairs("-r"), pairs("-R")
first = {}
for key, value in everything:
    first.setdefault(key, value)
print(len(everything), sum(1 for key, value in tree if first.get(key, value) != value))
for key, value in tree + everything:
    print(key, value)
)";
    SalvageOracle oracle;
    std::istringstream in(test::RunPython(code, path));
    in >> oracle.nPairs >> oracle.nListedFirstStale;
    for (std::string key, value; in >> key >> value;) {
        oracle.kept.emplace(key == "-" ? "" : key, value == "-" ? "" : value);
    }
    return oracle;
}

/** The start's warning after a salvage of the wallet file strFile in the
 *  data folder strDir that saved the original as strSaved there. */
/** Where a salvage of strFile in strDir says it saved the original. */
std::string SavedSentence(const std::string& strFile, const std::string& strSaved, const std::string& strDir)
{
    return "Original " + strFile + " saved as " + strSaved + " in \"" + strDir +
           "\"; if your balance or transactions are incorrect you should restore from a backup. To open the "
           "original, copy it into the data folder under a new name ending in .dat and start with "
           "-wallet=<new name>.";
}

std::string SalvagedWarning(const std::string& strFile, const std::string& strSaved, const std::string& strDir)
{
    return "Warning: Wallet file corrupt, data salvaged! " + SavedSentence(strFile, strSaved, strDir);
}

/** The error of a salvage that met damage it could not read past. */
std::string SalvagedPastDamage(const std::string& strFile, const std::string& strSaved, const std::string& strDir)
{
    return strFile + " corrupt, salvage failed. The salvage met damage it could not read past; what it could read "
                     "replaced " + strFile + ", which the next start opens. " +
           SavedSentence(strFile, strSaved, strDir);
}

class WalletVerify : public test::WalletDirTest
{
protected:
    void TearDown() override
    {
        SetMockTime(0);
        test::WalletDirTest::TearDown();
    }

    /** A wallet file of n key-pool records, with the environment closed. */
    void MakePoolWallet(int64_t n)
    {
        {
            CWalletDB db("wallet.dat", "cr+");
            ASSERT_TRUE(db.StartTxn());
            for (int64_t i = 0; i < n; i++) ASSERT_TRUE(db.WritePool(i, CKeyPool()));
            ASSERT_TRUE(db.CommitTxn());
        }
        bitdb.Flush(true);
    }

    /** Points the data directory somewhere else (created). */
    void UseDataDir(const std::string& path)
    {
        bfs::create_directories(path);
        const std::string arg = "-datadir=" + path;
        const char* argv[] = {"test", arg.c_str()};
        ParseParameters(2, argv);
        ClearDatadirCache();
    }

    /** A wallet file of n key-pool records with its last leaf page zeroed,
     *  with the environment closed: its bytes into damaged, and what the
     *  records a salvage of it keeps. */
    std::map<std::string, std::string> MakeDamagedPoolWallet(int64_t n, std::string& damaged)
    {
        MakePoolWallet(n);
        EXPECT_TRUE(test::ZeroLastLeafPage(PathOf("wallet.dat")));
        damaged = ReadBytes(PathOf("wallet.dat"));
        const std::string pathCopy = tmp.path() + "/damaged.dat";
        WriteBytes(pathCopy, damaged);
        return LibrarySalvage(pathCopy).kept;
    }

    void DamageLog()
    {
        bfs::create_directories(PathOf("database"));
        WriteBytes(PathOf("database/log.0000000001"), std::string(4096, '\x5a'));
    }
};

TEST_F(WalletVerify, EnvironmentNames)
{
    const struct {
        std::string name;
        bool fOk;
    } cases[] = {
        {"sub/w.dat", false},
        {"/tmp/w.dat", false},
        {"../w.dat", false},
        {"w.dat", true},
        // On Linux a backslash is part of the file name; start-up's own name
        // check refuses it later.
        {"a\\b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string strError;
        bool fResult = false;
        const auto lines = LoggedLines([&] { fResult = CWalletDB::VerifyEnvironment(c.name, GetDataDir(), strError); });
        EXPECT_EQ(fResult, c.fOk);
        EXPECT_TRUE(Logged(lines, "Using wallet " + c.name));
        EXPECT_EQ(bfs::exists(PathOf("database")), c.fOk);
        if (!c.fOk) {
            EXPECT_EQ(strError, "Wallet " + c.name + " resides outside data directory " + Dir());
        }
        bitdb.Flush(true);
    }
    // The version text is the library's own, as its tools print it.
    const auto lines = LoggedLines([&] {
        std::string strError;
        CWalletDB::VerifyEnvironment("w.dat", GetDataDir(), strError);
    });
    EXPECT_TRUE(Logged(lines, "Using BerkeleyDB version Berkeley DB 5.3.28: (September  9, 2013)"));
}

TEST_F(WalletVerify, EnvironmentDamagedLog)
{
    { CDB db("wallet.dat", "cr+"); }
    bitdb.Flush(true);
    DamageLog();
    SetMockTime(1234567);
    std::string strError;
    bool fResult = false;
    const auto lines = LoggedLines([&] {
        test::WithTheLibrarysLossUnchecked(
            [&] { fResult = CWalletDB::VerifyEnvironment("wallet.dat", GetDataDir(), strError); });
    });
    EXPECT_TRUE(fResult) << strError;
    EXPECT_TRUE(Logged(lines, "Moved old " + PathOf("database") + " to " + PathOf("database.1234567.bak") + ". Retrying."));
    EXPECT_TRUE(bfs::exists(PathOf("database.1234567.bak/log.0000000001")));
    EXPECT_TRUE(CDB("wallet.dat").Exists(std::string("version")));
}

TEST_F(WalletVerify, EnvironmentUnrecoverable)
{
    UseDataDir(tmp.path() + "/q\"a&b");
    { CDB db("wallet.dat", "cr+"); }
    bitdb.Flush(true);
    DamageLog();
    SetMockTime(1234567);
    // The log directory the library cannot recover from is moved aside under
    // a name no folder has: the first is taken (an earlier start's).
    bfs::create_directories(PathOf("database.1234567.bak"));
    WriteBytes(PathOf("database.1234567.bak/x"), "x");
    // What earlier opens in this process told is not this one's.
    bitdb.TakeOpenWarnings();
    std::string strError;
    bool fResult = false;
    test::WithTheLibrarysLossUnchecked(
        [&] { fResult = CWalletDB::VerifyEnvironment("wallet.dat", GetDataDir(), strError); });
    EXPECT_TRUE(fResult) << strError;
    SetMockTime(0);
    EXPECT_EQ(ReadBytes(PathOf("database.1234567.bak/x")), "x");
    EXPECT_TRUE(bfs::exists(PathOf("database.1234568.bak")));
    // The start names where it went, quoted.
    std::string strQuoted = Dir();
    strQuoted.replace(strQuoted.find("q\"a&b"), 5, "q&\"a&&b");
    const std::vector<std::string> vWarnings = bitdb.TakeOpenWarnings();
    ASSERT_EQ(vWarnings.size(), 1u);
    EXPECT_NE(vWarnings[0].find("moved aside to \"" + strQuoted + "/database.1234568.bak\""), std::string::npos)
        << vWarnings[0];
}

bool CountingRecover(const std::string&)
{
    static int nCalls = 0;
    return ++nCalls < 0;
}

TEST_F(WalletVerify, FileMissingOrSound)
{
    std::string strError;
    ASSERT_TRUE(CWalletDB::VerifyEnvironment("wallet.dat", GetDataDir(), strError));
    std::string strWarning;
    EXPECT_TRUE(CWalletDB::VerifyDatabaseFile("wallet.dat", GetDataDir(), strWarning, strError));
    EXPECT_FALSE(bfs::exists(PathOf("wallet.dat")));
    MakePoolWallet(50);
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    // A recovery that would fail start-up if it ran.
    EXPECT_TRUE(CDB::VerifyDatabaseFile("wallet.dat", GetDataDir(), strWarning, strError, CountingRecover));
    EXPECT_EQ(strWarning, "");
    EXPECT_EQ(strError, "");
    for (const auto& entry : bfs::directory_iterator(Dir())) {
        EXPECT_EQ(entry.path().filename().string().find("wallet.") == 0 &&
                      entry.path().extension() == ".bak",
                  false);
    }
}

TEST_F(WalletVerify, DamagedFileSalvaged)
{
    const struct {
        const char* name;
        bool fCut; // else one leaf page zeroed
    } cases[] = {{"leaf page zeroed", false}, {"cut by half a page", true}};
    int64_t nTime = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bfs::remove(PathOf("wallet.dat"));
        MakePoolWallet(400);
        if (c.fCut) {
            bfs::resize_file(PathOf("wallet.dat"), bfs::file_size(PathOf("wallet.dat")) - 2048);
        } else {
            ASSERT_TRUE(test::ZeroLastLeafPage(PathOf("wallet.dat")));
        }
        const std::string damaged = ReadBytes(PathOf("wallet.dat"));
        const std::string pathCopy = tmp.path() + "/damaged.dat";
        WriteBytes(pathCopy, damaged);
        // The library's own salvage: clean for a zeroed page, damage for the cut.
        ASSERT_EQ(RunOk("db5.3_dump -R " + pathCopy), !c.fCut);
        const SalvageOracle oracle = LibrarySalvage(pathCopy);
        ASSERT_FALSE(oracle.kept.empty());
        ASSERT_LT(oracle.kept.size(), 401u);

        SetMockTime(++nTime);
        const std::string bak = strprintf("wallet.%d.bak", nTime);
        std::string strError, strWarning;
        ASSERT_TRUE(CWalletDB::VerifyEnvironment("wallet.dat", GetDataDir(), strError));
        bool fResult = false;
        const auto lines = LoggedLines(
            [&] { fResult = CWalletDB::VerifyDatabaseFile("wallet.dat", GetDataDir(), strWarning, strError); });
        EXPECT_TRUE(Logged(lines, "Renamed wallet.dat to " + bak));
        EXPECT_TRUE(Logged(lines, strprintf("Salvage(aggressive) found %u records", oracle.nPairs)));
        if (c.fCut) {
            EXPECT_FALSE(fResult);
            EXPECT_EQ(strError, SalvagedPastDamage("wallet.dat", bak, Dir()));
            EXPECT_EQ(strWarning, "");
            EXPECT_TRUE(Logged(lines, "CDBEnv::Salvage: Database salvage found errors, all data may not be recoverable."));
        } else {
            EXPECT_TRUE(fResult);
            EXPECT_EQ(strError, "");
            EXPECT_EQ(strWarning, SalvagedWarning("wallet.dat", bak, Dir()));
        }
        EXPECT_EQ(ReadBytes(PathOf(bak)), damaged);
        EXPECT_EQ(test::FileMode(PathOf("wallet.dat")), 0600);
        EXPECT_FALSE(bfs::exists(PathOf("wallet.dat.salvage")));
        EXPECT_TRUE(VerifiesAlone(PathOf("wallet.dat")));
        EXPECT_EQ(test::DumpRecords(PathOf("wallet.dat")), oracle.kept);
        // The salvage opens in the environment and takes writes.
        {
            CWalletDB db("wallet.dat");
            EXPECT_TRUE(db.WriteOrderPosNext(9));
        }
        bitdb.Flush(true);
        EXPECT_TRUE(VerifiesAlone(PathOf("wallet.dat")));
    }
}

// The saved original's name is one of the node's, refused as -wallet; a
// copy of it under a new name opens (the start salvages it as it did the
// wallet file), and the saved original stays.
TEST_F(WalletVerify, StartUpCheck)
{
    MakePoolWallet(400);
    ASSERT_TRUE(test::ZeroLastLeafPage(PathOf("wallet.dat")));
    const std::string damaged = ReadBytes(PathOf("wallet.dat"));
    std::vector<std::string> vShown;
    boost::signals2::scoped_connection initMessage =
        uiInterface.InitMessage.connect([&](const std::string& s) { vShown.push_back("init: " + s); });
    boost::signals2::scoped_connection messageBox = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& s, const std::string&, unsigned int style) {
            vShown.push_back((style == CClientUIInterface::MSG_ERROR ? "error: " : "warning: ") + s);
            return false;
        });
    const struct {
        std::vector<std::string> args;
        bool fCopyOriginal; // the saved original copied under the name of -wallet first
        bool fResult;
        std::vector<std::string> shown;
    } cases[] = {
        {{"-disablewallet"}, false, true, {}},
        {{"-wallet=sub/w.dat"},
         false,
         false,
         {"init: Verifying wallet...", "error: Wallet sub/w.dat resides outside data directory " + Dir()}},
        {{},
         false,
         true,
         {"init: Verifying wallet...", "warning: " + SalvagedWarning("wallet.dat", "wallet.5000.bak", Dir())}},
        // The salvage passes verification.
        {{}, false, true, {"init: Verifying wallet..."}},
        {{"-wallet=wallet.5000.bak"},
         false,
         false,
         {"init: Verifying wallet...", "error: Wallet wallet.5000.bak is a name the node gives its own files in data "
                                       "directory " + Dir() + "; nothing was made. Choose another name for -wallet."}},
        {{"-wallet=original.dat"},
         true,
         true,
         {"init: Verifying wallet...", "warning: " + SalvagedWarning("original.dat", "wallet.5001.bak", Dir())}},
        {{"-wallet=original.dat"}, false, true, {"init: Verifying wallet..."}},
    };
    SetMockTime(5000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[0]);
        if (c.fCopyOriginal) {
            bfs::copy_file(PathOf("wallet.5000.bak"), PathOf(c.args[0].substr(std::strlen("-wallet="))));
            // Its salvage saves it under a name of its own.
            SetMockTime(5001);
        }
        const std::string arg = "-datadir=" + tmp.path();
        std::vector<const char*> argv = {"test", arg.c_str()};
        for (const auto& a : c.args) argv.push_back(a.c_str());
        ParseParameters(argv.size(), argv.data());
        vShown.clear();
        EXPECT_EQ(CWallet::Verify(), c.fResult);
        EXPECT_EQ(vShown, c.shown);
    }
    // Each original is kept under the name its warning gives; the copy's
    // salvage holds what the wallet file's does.
    EXPECT_EQ(ReadBytes(PathOf("wallet.5000.bak")), damaged);
    EXPECT_EQ(ReadBytes(PathOf("wallet.5001.bak")), damaged);
    EXPECT_EQ(test::DumpRecords(PathOf("original.dat")), test::DumpRecords(PathOf("wallet.dat")));
}

// A salvage asked for that meets damage it cannot read past fails the start,
// and says what replaced the file and where the original is: the next start
// opens what it read, with every key the file held.
TEST_F(WalletVerify, SalvageAskedForPastDamageSaysWhatReplacedTheFile)
{
    test::ECCScope ecc;
    {
        CWalletDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.StartTxn());
        for (int i = 0; i < 100; i++) {
            CKey key;
            key.MakeNewKey(true);
            ASSERT_TRUE(db.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1)));
        }
        ASSERT_TRUE(db.CommitTxn());
    }
    bitdb.Flush(true);
    const auto keyRecords = [this] {
        std::map<std::string, std::string> keys;
        for (const auto& kv : test::DumpRecords(PathOf("wallet.dat"))) {
            if (kv.first.rfind("036b6579", 0) == 0) keys.insert(kv);
        }
        return keys;
    };
    const std::map<std::string, std::string> keys = keyRecords();
    ASSERT_EQ(keys.size(), 100u);
    bfs::resize_file(PathOf("wallet.dat"), bfs::file_size(PathOf("wallet.dat")) - 2048);
    const std::string damaged = ReadBytes(PathOf("wallet.dat"));
    std::vector<std::string> vShown;
    boost::signals2::scoped_connection messageBox = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& s, const std::string&, unsigned int style) {
            vShown.push_back((style == CClientUIInterface::MSG_ERROR ? "error: " : "warning: ") + s);
            return false;
        });
    SetMockTime(6000);
    for (const bool fAsked : {true, false}) {
        SCOPED_TRACE(fAsked ? "-salvagewallet" : "the next start");
        const std::string arg = "-datadir=" + tmp.path();
        std::vector<const char*> argv = {"test", arg.c_str()};
        if (fAsked) argv.push_back("-salvagewallet");
        ParseParameters(argv.size(), argv.data());
        vShown.clear();
        EXPECT_EQ(CWallet::Verify(), !fAsked);
        if (fAsked) {
            EXPECT_EQ(vShown, std::vector<std::string>{"error: " + SalvagedPastDamage("wallet.dat", "wallet.6000.bak",
                                                                                      Dir())});
        } else {
            EXPECT_EQ(vShown, std::vector<std::string>{});
        }
        bitdb.Flush(true);
    }
    EXPECT_EQ(ReadBytes(PathOf("wallet.6000.bak")), damaged);
    // Every key record it read, as the file held it.
    const std::map<std::string, std::string> salvaged = keyRecords();
    EXPECT_FALSE(salvaged.empty());
    for (const auto& kv : salvaged) EXPECT_EQ(keys.count(kv.first) ? keys.at(kv.first) : "", kv.second);
}

/** Keeps only "key" records. */
bool KeepKeys(void* pCalls, CDataStream ssKey, CDataStream)
{
    ++*static_cast<int*>(pCalls);
    std::string strType;
    ssKey >> strType;
    return strType == "key";
}

TEST_F(WalletVerify, RecoverWithFilter)
{
    test::ECCScope ecc;
    std::map<std::string, std::string> keys;
    {
        CWalletDB db("wallet.dat", "cr+");
        for (int i = 0; i < 3; i++) {
            CKey key;
            key.MakeNewKey(true);
            ASSERT_TRUE(db.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1)));
        }
        for (int64_t i = 0; i < 5; i++) ASSERT_TRUE(db.WritePool(i, CKeyPool()));
    }
    bitdb.Flush(true);
    for (const auto& kv : test::DumpRecords(PathOf("wallet.dat"))) {
        if (kv.first.rfind("036b6579", 0) == 0) keys.insert(kv);
    }
    ASSERT_EQ(keys.size(), 3u);
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    SetMockTime(77);
    int nCalls = 0;
    EXPECT_TRUE(CWalletDB::Recover("wallet.dat", &nCalls, KeepKeys));
    EXPECT_EQ(nCalls, 3 * 2 + 5 + 1);
    bitdb.Flush(true);
    EXPECT_EQ(test::DumpRecords(PathOf("wallet.dat")), keys);
    EXPECT_TRUE(bfs::exists(PathOf("wallet.77.bak")));
}

// Labels rewritten shorter as the file grows leave the longer ones in the
// free room of pages split meanwhile: the library's aggressive read lists
// some keys there first, with their old values. The salvage keeps the live
// value, which the read through the tree lists.
TEST_F(WalletVerify, RecoverKeepsTheLiveValueOfAKeyListedFirstWithAnOldOne)
{
    {
        CWalletDB db("wallet.dat", "cr+");
        for (int i = 0; i < 500; i++) ASSERT_TRUE(db.WriteName(strprintf("address %03d", i), std::string(30, 'o')));
        for (int i = 0; i < 500; i++) ASSERT_TRUE(db.WriteName(strprintf("address %03d", i), "new"));
    }
    bitdb.Flush(true);
    const SalvageOracle oracle = LibrarySalvage(PathOf("wallet.dat"));
    ASSERT_GT(oracle.nListedFirstStale, 0u);
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    SetMockTime(99);
    EXPECT_TRUE(CWalletDB::Recover("wallet.dat"));
    bitdb.Flush(true);
    EXPECT_EQ(test::DumpRecords(PathOf("wallet.dat")), oracle.kept);
}

TEST_F(WalletVerify, RecoverFindsNoRecords)
{
    const std::string junk(8192, '\0');
    WriteBytes(PathOf("wallet.dat"), junk);
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    SetMockTime(88);
    bool fResult = true;
    const auto lines = LoggedLines([&] { fResult = CWalletDB::Recover("wallet.dat"); });
    EXPECT_FALSE(fResult);
    EXPECT_TRUE(Logged(lines, "Salvage(aggressive) found no records in wallet.88.bak."));
    EXPECT_EQ(ReadBytes(PathOf("wallet.dat")), junk);
    EXPECT_FALSE(bfs::exists(PathOf("wallet.88.bak")));
    // Verification ends the same way: the file stays, start-up fails.
    std::string strWarning, strError;
    SetMockTime(89);
    EXPECT_FALSE(CWalletDB::VerifyDatabaseFile("wallet.dat", GetDataDir(), strWarning, strError));
    EXPECT_EQ(strError, "wallet.dat corrupt, salvage failed");
    EXPECT_EQ(ReadBytes(PathOf("wallet.dat")), junk);
}

// A first page whose flags claim a checksum the file does not hold makes the
// library panic the environment that reads it, with a page left pinned. The
// check of such a file fails as any unsalvageable one does, and the node's
// environment goes on: a handle open on another file keeps working, and the
// close frees every region (the leak check of this program sees the rest).
TEST_F(WalletVerify, FileThatPanicsTheLibraryLeavesTheEnvironmentWhole)
{
    const struct {
        const char* name;
        char flags; // byte 26 of the first page: the metadata flags
    } cases[] = {{"checksum flag", '\x01'}, {"every flag", '\xff'}};
    int64_t nTime = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bfs::remove(PathOf("wallet.dat"));
        MakePoolWallet(50);
        std::string damaged = ReadBytes(PathOf("wallet.dat"));
        ASSERT_EQ(damaged[26], '\0');
        damaged[26] = c.flags;
        WriteBytes(PathOf("wallet.dat"), damaged);
        ASSERT_FALSE(RunOk("db5.3_dump -R " + PathOf("wallet.dat")));

        std::string strError, strWarning;
        ASSERT_TRUE(CWalletDB::VerifyEnvironment("wallet.dat", GetDataDir(), strError));
        CWalletDB other("other.dat", "cr+");
        ASSERT_TRUE(other.WriteOrderPosNext(1));
        SetMockTime(++nTime);
        EXPECT_FALSE(CWalletDB::VerifyDatabaseFile("wallet.dat", GetDataDir(), strWarning, strError));
        EXPECT_EQ(strError, "wallet.dat corrupt, salvage failed");
        EXPECT_EQ(strWarning, "");
        EXPECT_EQ(ReadBytes(PathOf("wallet.dat")), damaged);
        // The failed salvage took back the name it gave the file.
        EXPECT_FALSE(bfs::exists(PathOf(strprintf("wallet.%d.bak", nTime))));
        // The library's complaint goes to the environment's error file.
        EXPECT_NE(ReadBytes(PathOf("db.log")).find("checksum error: page 0"), std::string::npos);

        EXPECT_TRUE(other.WriteOrderPosNext(2));
        int64_t nRead = 0;
        EXPECT_TRUE(other.Read(std::string("orderposnext"), nRead));
        EXPECT_EQ(nRead, 2);
        other.Close();
        const auto lines = LoggedLines([] { bitdb.Flush(true); });
        for (const auto& line : lines) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
        EXPECT_EQ(test::DumpRecords(PathOf("other.dat")).size(), 2u);
        bfs::remove(PathOf("other.dat"));
    }
}

// The library frees a block twice when it checks a heap page in a B-tree
// file, so a file holding one is refused before the library reads it, also
// when its first page is damaged: the pages are found where the library
// walks them, with the page size it guesses when the first page gives none.
TEST_F(WalletVerify, FileWithAPageOfAnotherMethodRefused)
{
    const struct {
        const char* name;
        std::vector<std::pair<size_t, char>> changes; // offset, byte
        bool fRefused;
    } cases[] = {
        {"sound first page", {{3 * 4096 + 25, 15}}, true},
        {"first page names no access method", {{13, 0}, {3 * 4096 + 25, 15}}, true},
        {"page size out of range, 4 KiB guessed", {{21, 6}, {3 * 4096 + 25, 15}}, true},
        {"both", {{13, 0}, {21, 6}, {3 * 4096 + 25, 15}}, true},
        // Page 2 shows no type, so the library takes 16 KiB pages: the heap
        // type sits in no page header it reads.
        {"page size out of range, 16 KiB guessed", {{21, 6}, {2 * 4096 + 25, 0}, {3 * 4096 + 25, 15}}, false},
    };
    int64_t nTime = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bfs::remove(PathOf("wallet.dat"));
        MakePoolWallet(10);
        std::string bytes = ReadBytes(PathOf("wallet.dat"));
        // Four pages of 4 KiB, the first of them a B-tree's first page.
        ASSERT_EQ(bytes.size(), 4u * 4096);
        ASSERT_EQ(bytes.substr(12, 4), std::string("\x62\x31\x05\x00", 4));
        ASSERT_EQ(bytes.substr(20, 4), std::string("\x00\x10\x00\x00", 4));
        for (const auto& change : c.changes) bytes[change.first] = change.second;
        WriteBytes(PathOf("wallet.dat"), bytes);

        std::string strError, strWarning;
        ASSERT_TRUE(CWalletDB::VerifyEnvironment("wallet.dat", GetDataDir(), strError));
        SetMockTime(++nTime);
        bool fResult = true;
        const auto lines = LoggedLines(
            [&] { fResult = CWalletDB::VerifyDatabaseFile("wallet.dat", GetDataDir(), strWarning, strError); });
        EXPECT_EQ(Logged(lines, "CDBEnv::Verify: wallet.dat holds pages of another access method"), c.fRefused);
        if (c.fRefused) {
            EXPECT_TRUE(Logged(lines, strprintf("CDBEnv::Salvage: wallet.%d.bak holds pages of another access method; "
                                                "nothing is salvaged", nTime)));
            EXPECT_FALSE(fResult);
            EXPECT_EQ(strError, "wallet.dat corrupt, salvage failed");
            EXPECT_EQ(ReadBytes(PathOf("wallet.dat")), bytes);
        }
        bitdb.Flush(true);
    }
}

TEST_F(WalletVerify, RecoverKilledAtRandomMoments)
{
    std::string damaged;
    const auto expected = MakeDamagedPoolWallet(5000, damaged);
    ASSERT_GT(expected.size(), 4000u);

    const auto recoverLoop = [](int fd) {
        // One salvage, then wait for the kill: a salvage of the salvage
        // would list stale items of its free space as well.
        if (!bitdb.Open(GetDataDir())) ::_exit(4);
        SetMockTime(1);
        if (!CDB::Recover("wallet.dat", nullptr, nullptr)) ::_exit(5);
        const char c = 1;
        if (::write(fd, &c, 1) != 1) ::_exit(3);
        ::pause();
    };
    const auto reset = [&] {
        for (const auto& entry : bfs::directory_iterator(Dir())) {
            const std::string name = entry.path().filename().string();
            if (name != "wallet.dat" && name.rfind("wallet.", 0) == 0) bfs::remove(entry.path());
        }
        bfs::remove_all(PathOf("database"));
        WriteBytes(PathOf("wallet.dat"), damaged);
    };

    // One run to its first completed salvage sets the scale of the kill times.
    const auto start = std::chrono::steady_clock::now();
    int nStatus = 0;
    test::RunChild(
        [&](int) {
            if (!bitdb.Open(GetDataDir())) ::_exit(4);
            SetMockTime(1);
            ::_exit(CDB::Recover("wallet.dat", nullptr, nullptr) ? 0 : 5);
        },
        -1, &nStatus);
    const int nRunMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    EXPECT_EQ(test::DumpRecords(PathOf("wallet.dat")), expected);

    std::mt19937 rng(std::random_device{}());
    for (int run = 0; run < 20; run++) {
        reset();
        const int nKillAfterMs = std::uniform_int_distribution<int>(0, nRunMs + nRunMs / 8)(rng);
        SCOPED_TRACE("killed after " + std::to_string(nKillAfterMs) + " ms of a " + std::to_string(nRunMs) + " ms salvage");
        test::RunChild(recoverLoop, nKillAfterMs, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exited with " << WEXITSTATUS(nStatus);
        const std::string now = ReadBytes(PathOf("wallet.dat"));
        if (now != damaged) {
            EXPECT_TRUE(VerifiesAlone(PathOf("wallet.dat")));
            EXPECT_EQ(test::DumpRecords(PathOf("wallet.dat")), expected);
        }
    }
}

TEST_F(WalletVerify, ASalvageCutShortLeavesNothingInTheWayOfTheNext)
{
    // A salvage killed while it writes its new file leaves that file beside
    // the wallet's; the next salvage succeeds all the same, and nothing of
    // the first is left.
    std::string damaged;
    const auto expected = MakeDamagedPoolWallet(400, damaged);
    ASSERT_FALSE(expected.empty());

    int nStatus = 0;
    const std::string strReported = test::RunChildKilledAfter(
        [&](int fd) {
            if (!bitdb.Open(GetDataDir())) ::_exit(4);
            SetMockTime(1);
            g_dbWriteCallHook = [&](size_t nBytes) -> ssize_t {
                boost::system::error_code ec;
                const uintmax_t nSize = bfs::file_size(PathOf("wallet.dat.salvage"), ec);
                if (!ec && nSize >= 4 * 4096) {
                    if (::write(fd, "w", 1) != 1) ::_exit(3);
                    while (true) ::pause();
                }
                return static_cast<ssize_t>(nBytes);
            };
            CDB::Recover("wallet.dat", nullptr, nullptr);
            ::_exit(5);
        },
        1, 0, &nStatus);
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exited with " << WEXITSTATUS(nStatus);
    ASSERT_EQ(strReported, "w");
    ASSERT_TRUE(bfs::exists(PathOf("wallet.dat.salvage")));
    ASSERT_EQ(ReadBytes(PathOf("wallet.dat")), damaged);

    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    SetMockTime(2);
    EXPECT_TRUE(CDB::Recover("wallet.dat", nullptr, nullptr));
    for (const auto& entry : bfs::directory_iterator(Dir())) {
        EXPECT_EQ(entry.path().filename().string().find(".salvage"), std::string::npos) << entry.path().string();
    }
    EXPECT_TRUE(VerifiesAlone(PathOf("wallet.dat")));
    EXPECT_EQ(test::DumpRecords(PathOf("wallet.dat")), expected);
}

TEST_F(WalletVerify, WhatASalvageCutShortLeftIsRemovedAtTheNextStart)
{
    // The salvage's file under either name and each second name of the
    // wallet file go, beside the file where the wallet is kept and in the
    // data folder (its link to such a name); a "wallet.<time>.bak" of its
    // own, and every name no salvage of this wallet makes, stay.
    for (const bool fKeptElsewhere : {false, true}) {
        SCOPED_TRACE(fKeptElsewhere ? "kept elsewhere through a link" : "in the data folder");
        MakePoolWallet(5);
        const std::string strKeptDir = fKeptElsewhere ? tmp.path() + "/elsewhere" : Dir();
        const std::string strKept = strKeptDir + (fKeptElsewhere ? "/kept.dat" : "/wallet.dat");
        if (fKeptElsewhere) {
            bfs::create_directories(strKeptDir);
            bfs::rename(PathOf("wallet.dat"), strKept);
            bfs::create_symlink(strKept, PathOf("wallet.dat"));
        }
        const std::string strBytes = ReadBytes(strKept);
        const std::string strSalvage = strKept + ".salvage";
        const std::string strLibraryName = strKeptDir + "/__db." + bfs::path(strSalvage).filename().string();
        WriteBytes(strSalvage, strBytes);
        WriteBytes(strLibraryName, strBytes);
        bfs::create_hard_link(strKept, strKeptDir + "/wallet.100.bak");
        if (fKeptElsewhere) bfs::create_symlink(strKeptDir + "/wallet.100.bak", PathOf("wallet.100.bak"));
        WriteBytes(strKeptDir + "/wallet.200.bak", strBytes);
        const std::vector<std::string> vKept = {strKeptDir + "/wallet.200.bak", strKeptDir + "/wallet.300.bak.old",
                                                strKeptDir + "/other.dat.salvage", strKeptDir + "/wallet.x.bak"};
        for (size_t i = 1; i < vKept.size(); i++) bfs::create_hard_link(strKept, vKept[i]);

        const auto lines = LoggedLines([&] { CDB::RemoveSalvageLeftovers("wallet.dat", GetDataDir()); });
        for (const std::string& path : {strSalvage, strLibraryName}) {
            EXPECT_FALSE(bfs::exists(bfs::symlink_status(path))) << path;
            EXPECT_TRUE(Logged(lines, "Removed " + path + ", left by an unfinished salvage")) << path;
        }
        EXPECT_FALSE(bfs::exists(bfs::symlink_status(strKeptDir + "/wallet.100.bak")));
        EXPECT_FALSE(bfs::exists(bfs::symlink_status(PathOf("wallet.100.bak"))));
        EXPECT_TRUE(Logged(lines, "Removed " + strKeptDir + "/wallet.100.bak, a second name of " + strKept +
                                      " left by an unfinished salvage"));
        for (const std::string& path : vKept) EXPECT_EQ(ReadBytes(path), strBytes) << path;
        EXPECT_EQ(ReadBytes(strKept), strBytes);
        EXPECT_EQ(lines.size(), 3u);

        for (const std::string& path : vKept) bfs::remove(path);
        bfs::remove(PathOf("wallet.dat"));
        if (fKeptElsewhere) bfs::remove_all(strKeptDir);
    }
}

namespace {

/** Runs the start's clean-up of a salvage's leftovers on a thread of its own
 *  and waits for it to end, with a bound that only catches a hang: one that
 *  waits on a FIFO at `pathFifo` for a writer gets one, which releases it.
 *  False when it did not end by itself. */
bool CleanUpEndsByItself(const std::string& pathFifo)
{
    auto done = std::async(std::launch::async, [] { CDB::RemoveSalvageLeftovers("wallet.dat", GetDataDir()); });
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
    const int fdWriter = ::open(pathFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fdWriter >= 0) ::close(fdWriter);
    done.wait();
    return false;
}

} // namespace

TEST_F(WalletVerify, TheCleanUpTakesTheSalvagesFileOnlyAsASalvageMakesIt)
{
    // Beside a wallet kept elsewhere, the salvage's name is the user's
    // folder's: what bears it is removed only when it is a database, by the
    // magic number of its first page also where it is long enough to have
    // one. Its bytes become zeros only where they are its own: a reader
    // holding the file open sees zeros; the other name of a file with two,
    // and the file behind a link, keep theirs. A FIFO bearing the name
    // stays and does not hold the start up waiting for a writer.
    MakePoolWallet(5);
    const std::string strKeptDir = tmp.path() + "/elsewhere", strKept = strKeptDir + "/kept.dat";
    bfs::create_directories(strKeptDir);
    bfs::rename(PathOf("wallet.dat"), strKept);
    bfs::create_symlink(strKept, PathOf("wallet.dat"));
    const std::string strDatabase = ReadBytes(strKept), strNotes = "not a database\n";
    std::string strLongNotes;
    while (strLongNotes.size() < 1024) strLongNotes += "the user's notes, no database\n";
    const std::string strSalvage = strKept + ".salvage", strLibraryName = strKeptDir + "/__db.kept.dat.salvage";
    const std::string strOther = strKeptDir + "/other.dat";
    // The name alone, one of two names of a file (the other strOther), a
    // link to strOther, or a FIFO.
    enum class Shape { SINGLE, HARD_LINKED, SYMBOLIC_LINK, FIFO };
    const struct {
        const char* name;
        std::string path;
        std::string bytes;
        Shape shape;
        bool fRemoved;
    } cases[] = {
        {"a database of one name", strSalvage, strDatabase, Shape::SINGLE, true},
        {"a database under the library's name", strLibraryName, strDatabase, Shape::SINGLE, true},
        {"one of two names of a database", strSalvage, strDatabase, Shape::HARD_LINKED, true},
        {"a link to a database", strSalvage, strDatabase, Shape::SYMBOLIC_LINK, true},
        {"a file of the user's", strSalvage, strNotes, Shape::SINGLE, false},
        {"a file of the user's under the library's name", strLibraryName, strNotes, Shape::SINGLE, false},
        {"a link to a file of the user's", strSalvage, strNotes, Shape::SYMBOLIC_LINK, false},
        {"a file of the user's of a database's length", strSalvage, strLongNotes, Shape::SINGLE, false},
        {"a FIFO", strSalvage, "", Shape::FIFO, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shape == Shape::FIFO) {
            ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
        } else if (c.shape == Shape::SYMBOLIC_LINK) {
            WriteBytes(strOther, c.bytes);
            bfs::create_symlink(strOther, c.path);
        } else {
            WriteBytes(c.path, c.bytes);
            if (c.shape == Shape::HARD_LINKED) bfs::create_hard_link(c.path, strOther);
        }
        // No reader of a FIFO: its open would wait for a writer.
        const int fdReader = c.shape == Shape::FIFO ? -1 : ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (c.shape != Shape::FIFO) ASSERT_GE(fdReader, 0);

        bool fEnded = false;
        const auto lines = LoggedLines([&] { fEnded = CleanUpEndsByItself(c.path); });
        EXPECT_TRUE(fEnded);
        EXPECT_EQ(lines, c.fRemoved ? std::vector<std::string>{"Removed " + c.path + ", left by an unfinished salvage"}
                                    : std::vector<std::string>{});
        EXPECT_EQ(bfs::exists(bfs::symlink_status(c.path)), !c.fRemoved);
        if (c.shape == Shape::FIFO) {
            struct stat st;
            EXPECT_TRUE(::lstat(c.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
            EXPECT_EQ(ReadBytes(strKept), strDatabase);
            bfs::remove(c.path);
            continue;
        }
        std::string strRead(c.bytes.size(), 'x');
        ASSERT_EQ(::pread(fdReader, &strRead[0], strRead.size(), 0), static_cast<ssize_t>(strRead.size()));
        ::close(fdReader);
        if (c.fRemoved && c.shape == Shape::SINGLE) {
            EXPECT_EQ(strRead, std::string(c.bytes.size(), '\0'));
        } else {
            EXPECT_EQ(strRead, c.bytes);
        }
        if (!c.fRemoved) EXPECT_EQ(ReadBytes(c.path), c.bytes);
        if (c.shape != Shape::SINGLE) EXPECT_EQ(ReadBytes(strOther), c.bytes);
        EXPECT_EQ(ReadBytes(strKept), strDatabase);
        bfs::remove(c.path);
        bfs::remove(strOther);
    }
}

TEST_F(WalletVerify, TheCleanUpKeepsEveryOriginalOfAnotherFile)
{
    // Saved originals beside the wallet's file that share no file with it,
    // one of a single name and one of two: each may hold the only copy of
    // damaged bytes. Also where the wallet file is not made yet (a new
    // -wallet name).
    MakePoolWallet(5);
    const std::string strBytes = ReadBytes(PathOf("wallet.dat"));
    bfs::copy_file(PathOf("wallet.dat"), PathOf("wallet.100.bak"));
    bfs::copy_file(PathOf("wallet.dat"), PathOf("wallet.200.bak"));
    bfs::create_hard_link(PathOf("wallet.200.bak"), PathOf("wallet.300.bak"));
    for (const std::string& strWallet : {"wallet.dat", "new.dat"}) {
        SCOPED_TRACE(strWallet);
        const auto lines = LoggedLines([&] { CDB::RemoveSalvageLeftovers(strWallet, GetDataDir()); });
        EXPECT_EQ(lines, std::vector<std::string>{});
        for (const char* name : {"wallet.dat", "wallet.100.bak", "wallet.200.bak", "wallet.300.bak"}) {
            EXPECT_EQ(ReadBytes(PathOf(name)), strBytes) << name;
        }
    }
    EXPECT_FALSE(bfs::exists(PathOf("new.dat")));
}

/** Runs f on a thread of its own, as the scheduler would: the log's
 *  category switches are read afresh there. */
template <typename F>
void OnNewThread(F f)
{
    std::thread t(f);
    t.join();
}

class WalletIdleFlush : public WalletVerify
{
protected:
    std::unique_ptr<CWallet> wallet;

    void SetUp() override
    {
        WalletVerify::SetUp();
        UseDataDir(tmp.path());
        const std::string arg = "-datadir=" + tmp.path();
        const char* argv[] = {"test", arg.c_str(), "-debug=db"};
        ParseParameters(3, argv);
        ClearDatadirCache();
        SetLogSwitchesFromArgs();
        wallet = std::make_unique<CWallet>("wallet.dat");
        pwalletMain = wallet.get();
        { CWalletDB db("wallet.dat", "cr+"); }
    }
    void TearDown() override
    {
        pwalletMain = nullptr;
        wallet.reset();
        WalletVerify::TearDown();
        SetLogSwitchesFromArgs();
    }

    /** One check at the mock time t; whether it flushed (both log lines,
     *  the use-count entry gone). */
    bool CheckAt(int64_t t)
    {
        SetMockTime(t);
        const auto lines = LoggedLines([] { OnNewThread(MaybeCompactWalletDB); });
        const bool fFlushing = Logged(lines, "Flushing wallet.dat");
        bool fFlushed = false;
        for (const auto& line : lines) fFlushed |= line.rfind("Flushed wallet.dat ", 0) == 0 && line.size() > 21 &&
                                                   line.compare(line.size() - 2, 2, "ms") == 0;
        EXPECT_EQ(fFlushing, fFlushed);
        if (fFlushed) {
            EXPECT_EQ(bitdb.mapFileUseCount.count("wallet.dat"), 0u);
        }
        return fFlushed;
    }

    void WriteOnce(int64_t n)
    {
        CWalletDB db("wallet.dat");
        ASSERT_TRUE(db.WriteOrderPosNext(n));
    }
};

TEST_F(WalletIdleFlush, FlushesTwoSecondsAfterAWrite)
{
    const int64_t T = 1000000;
    // Nothing written yet: no flush, however long it waits.
    EXPECT_FALSE(CheckAt(T));
    EXPECT_FALSE(CheckAt(T + 10));
    EXPECT_EQ(bitdb.mapFileUseCount.count("wallet.dat"), 1u);

    WriteOnce(41);
    EXPECT_FALSE(CheckAt(T + 10));
    EXPECT_FALSE(CheckAt(T + 11));
    EXPECT_TRUE(CheckAt(T + 12));
    // Detached: the file on disk holds the write without the log.
    EXPECT_EQ(test::DumpRecords(PathOf("wallet.dat"))["0c6f72646572706f736e657874"], "2900000000000000");
    EXPECT_FALSE(CheckAt(T + 13));
    EXPECT_FALSE(CheckAt(T + 60));

    // A handle in use holds the flush off until the next check after it closes.
    WriteOnce(42);
    EXPECT_FALSE(CheckAt(T + 60));
    {
        CWalletDB db("wallet.dat");
        EXPECT_FALSE(CheckAt(T + 63));
    }
    EXPECT_TRUE(CheckAt(T + 63));
    EXPECT_FALSE(CheckAt(T + 70));

    // The shutdown flush closes the environment and removes its log directory.
    wallet->Flush(true);
    EXPECT_FALSE(bfs::exists(PathOf("database")));
}

TEST_F(WalletIdleFlush, OffWithFlushWalletZero)
{
    int nStatus = 0;
    test::RunChild(
        [&](int) {
            const std::string arg = "-datadir=" + tmp.path();
            const char* argv[] = {"test", arg.c_str(), "-flushwallet=0"};
            ParseParameters(3, argv);
            for (int64_t t = 1; t < 20; t++) {
                if (t == 2) WriteOnce(5);
                SetMockTime(t);
                MaybeCompactWalletDB();
            }
            ::_exit(bitdb.mapFileUseCount.count("wallet.dat") == 1 ? 0 : 6);
        },
        -1, &nStatus);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}

class WalletBackup : public WalletVerify
{
protected:
    std::unique_ptr<CWallet> wallet;

    void SetUp() override
    {
        WalletVerify::SetUp();
        wallet = std::make_unique<CWallet>("wallet.dat");
        CWalletDB db("wallet.dat", "cr+");
        for (int64_t i = 0; i < 20; i++) ASSERT_TRUE(db.WritePool(i, CKeyPool()));
    }

    std::string Backups() const { return tmp.path() + "/backups"; }
};

TEST_F(WalletBackup, IntoDirectoryAndOverFile)
{
    bfs::create_directories(Backups());
    std::vector<std::string> lines;
    lines = LoggedLines([&] { EXPECT_TRUE(wallet->BackupWallet(Backups())); });
    const std::string dest = Backups() + "/wallet.dat";
    EXPECT_TRUE(Logged(lines, "copied wallet.dat to " + dest));
    const std::string detached = ReadBytes(PathOf("wallet.dat"));
    EXPECT_EQ(test::WithoutIdentity(ReadBytes(dest)), test::WithoutIdentity(detached));
    EXPECT_NE(ReadBytes(dest).substr(52, 20), detached.substr(52, 20));
    EXPECT_EQ(test::FileMode(dest), 0600);
    EXPECT_TRUE(VerifiesAlone(dest));

    const std::string other = Backups() + "/other.dat";
    WriteBytes(other, "an older backup");
    ::chmod(other.c_str(), 0644);
    EXPECT_TRUE(wallet->BackupWallet(other));
    EXPECT_EQ(test::WithoutIdentity(ReadBytes(other)), test::WithoutIdentity(detached));
    EXPECT_EQ(test::FileMode(other), 0600);
    // Nothing but the two backups is left behind.
    EXPECT_EQ(std::distance(bfs::directory_iterator(Backups()), bfs::directory_iterator()), 2);

    CWallet memory;
    EXPECT_FALSE(memory.BackupWallet(Backups()));
    // Into a folder that does not exist: an error, nothing made.
    EXPECT_FALSE(wallet->BackupWallet(tmp.path() + "/none/wallet.dat"));
}

TEST_F(WalletBackup, RefusesTheWalletFileItself)
{
    bitdb.Flush(false);
    const std::string before = ReadBytes(PathOf("wallet.dat"));
    ASSERT_GT(before.size(), 0u);
    bfs::create_hard_link(PathOf("wallet.dat"), tmp.path() + "/hardlink.dat");
    bfs::create_symlink(PathOf("wallet.dat"), tmp.path() + "/symlink.dat");
    for (const std::string& dest :
         {Dir(), PathOf("wallet.dat"), tmp.path() + "/hardlink.dat", tmp.path() + "/symlink.dat"}) {
        SCOPED_TRACE(dest);
        bool fResult = true;
        const auto lines = LoggedLines([&] { fResult = wallet->BackupWallet(dest); });
        EXPECT_FALSE(fResult);
        bool fErrorLine = false;
        for (const auto& line : lines) fErrorLine |= line.rfind("error copying wallet.dat to ", 0) == 0;
        EXPECT_TRUE(fErrorLine);
        EXPECT_EQ(ReadBytes(PathOf("wallet.dat")), before);
    }
    EXPECT_TRUE(CDB("wallet.dat").Exists(std::string("version")));
}

TEST_F(WalletBackup, WaitsForAHandle)
{
    std::atomic<bool> fDone{false};
    auto db = std::make_unique<CWalletDB>("wallet.dat");
    std::thread backup([&] {
        EXPECT_TRUE(wallet->BackupWallet(tmp.path() + "/b.dat"));
        fDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fDone);
    db.reset();
    backup.join();
    EXPECT_TRUE(fDone);
    EXPECT_EQ(test::WithoutIdentity(ReadBytes(tmp.path() + "/b.dat")), test::WithoutIdentity(ReadBytes(PathOf("wallet.dat"))));
}

/** Replaces the wallet file by one of about 20 MB, written without the environment. */
void WriteBigWallet(const std::string& path)
{
    Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
    ASSERT_EQ(db.open(nullptr, path.c_str(), "main", DB_BTREE, DB_CREATE | DB_TRUNCATE, 0600), 0);
    std::string value(1 << 20, 'v');
    for (int i = 0; i < 20; i++) {
        const std::string key = "big" + std::to_string(i);
        value[0] = static_cast<char>(i);
        Dbt datKey(const_cast<char*>(key.data()), key.size());
        Dbt datValue(value.data(), value.size());
        ASSERT_EQ(db.put(nullptr, &datKey, &datValue, 0), 0);
    }
    ASSERT_EQ(db.close(0), 0);
}

TEST_F(WalletBackup, KilledOrOutOfSpaceLeavesOldBackupWhole)
{
    bitdb.Flush(true);
    bfs::remove(PathOf("wallet.dat"));
    WriteBigWallet(PathOf("wallet.dat"));
    const std::string big = ReadBytes(PathOf("wallet.dat"));
    ASSERT_GT(big.size(), 20u << 20);
    bfs::create_directories(Backups());
    const std::string dest = Backups() + "/wallet.bak";
    const std::string old(64 << 10, 'o');

    // A file size limit below the wallet's: the copy fails, the old backup stays.
    WriteBytes(dest, old);
    {
        bool fResult = true;
        std::vector<std::string> lines;
        {
            test::ScopedFileSizeLimit limit(8 << 20);
            lines = LoggedLines([&] { fResult = wallet->BackupWallet(dest); });
        }
        EXPECT_FALSE(fResult);
        bool fErrorLine = false;
        for (const auto& line : lines) fErrorLine |= line.rfind("error copying wallet.dat to " + dest + " - ", 0) == 0;
        EXPECT_TRUE(fErrorLine);
        EXPECT_EQ(ReadBytes(dest), old);
    }

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(wallet->BackupWallet(dest));
    const int nRunMs = std::max<int>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(test::WithoutIdentity(ReadBytes(dest)), test::WithoutIdentity(big));

    std::mt19937 rng(std::random_device{}());
    for (int run = 0; run < 10; run++) {
        WriteBytes(dest, old);
        const int nKillAfterMs = std::uniform_int_distribution<int>(0, nRunMs + nRunMs / 8)(rng);
        SCOPED_TRACE("killed after " + std::to_string(nKillAfterMs) + " ms of a " + std::to_string(nRunMs) + " ms backup");
        int nStatus = 0;
        test::RunChild(
            [&](int) {
                while (true) {
                    if (!wallet->BackupWallet(dest)) ::_exit(4);
                }
            },
            nKillAfterMs, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exited with " << WEXITSTATUS(nStatus);
        const std::string now = ReadBytes(dest);
        EXPECT_TRUE(now == old || test::WithoutIdentity(now) == test::WithoutIdentity(big))
            << "a backup of " << now.size() << " bytes";
    }
}

} // namespace

} // namespace walletverify_tests
