// The wallet log's folder as a whole and the pages of a database file: the
// log positions its pages carry, read in the file's own byte order, a file
// cut short, the wipe of the log folder, which a kill or a file it cannot
// wipe never leaves half done where a start looks for a log, a log that
// ends on damage told from one whose last write a kill cut short, its copy
// kept aside as found, and a log kept aside for one file, which no other
// file's rewrite spends.
#include "base/datafiles.h"
#include "wallet/db.h"
#include "wallet/dbfiles.h"
#include "wallet/walletdb.h"

#include "child_process.h"
#include "support/oracle.h"
#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using test::TempDir;

const uint32_t PAGE_SIZE = 4096;

void PutWord(std::string& bytes, size_t nAt, uint32_t n, bool fLittle)
{
    for (int i = 0; i < 4; i++) bytes[nAt + (fLittle ? i : 3 - i)] = static_cast<char>((n >> (8 * i)) & 0xff);
}

/** A B-tree database file of nPages pages (its first page says nLastPage is
 *  the last) whose pages carry the log positions vPositions, in the byte
 *  order given. */
std::string DatabaseBytes(bool fLittle, uint32_t nPages, uint32_t nLastPage,
                          const std::vector<std::pair<uint32_t, uint32_t>>& vPositions)
{
    std::string bytes(size_t{nPages} * PAGE_SIZE, '\0');
    PutWord(bytes, 12, 0x053162, fLittle);
    PutWord(bytes, 20, PAGE_SIZE, fLittle);
    PutWord(bytes, 32, nLastPage, fLittle);
    for (uint32_t i = 1; i < nPages; i++) PutWord(bytes, size_t{i} * PAGE_SIZE + 8, i, fLittle);
    for (size_t i = 0; i < vPositions.size() && i < nPages; i++) {
        PutWord(bytes, i * PAGE_SIZE, vPositions[i].first, fLittle);
        PutWord(bytes, i * PAGE_SIZE + 4, vPositions[i].second, fLittle);
    }
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

TEST(DbLogFolder, PagePositionsAreReadInTheFilesByteOrder)
{
    TempDir tmp;
    const fs::path path = fs::path(tmp.path()) / "w.dat";
    struct Case {
        const char* name;
        std::string bytes;
        bool fRead;
        uint32_t nFile, nOffset;
        bool fCutShort;
    };
    const std::vector<std::pair<uint32_t, uint32_t>> vLaterPagesLogged{{0, 1}, {1, 0x2000}, {2, 0x30}, {1, 0x9000}};
    const Case cases[] = {
        // A detached first page, later pages written with a log: the highest position counts.
        {"little-endian", DatabaseBytes(true, 4, 3, vLaterPagesLogged), true, 2, 0x30, false},
        {"big-endian", DatabaseBytes(false, 4, 3, vLaterPagesLogged), true, 2, 0x30, false},
        {"every page detached", DatabaseBytes(true, 3, 2, {{0, 1}, {0, 1}, {0, 0}}), true, 0, 0, false},
        // The pages there are read; the first page says there are more.
        {"cut short", DatabaseBytes(true, 2, 5, {{0, 1}, {1, 0x40}}), true, 1, 0x40, true},
        {"a page never written", DatabaseBytes(true, 3, 2, {{0, 1}, {0, 1}, {1, 0x40}}).replace(PAGE_SIZE, PAGE_SIZE,
                                                                                                 PAGE_SIZE, '\0'),
         true, 1, 0x40, true},
        {"no database", std::string(PAGE_SIZE, 'x'), false, 0, 0, false},
        {"shorter than a header", DatabaseBytes(true, 1, 0, {}).substr(0, 30), false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        PagePositions positions;
        ASSERT_EQ(ReadPagePositions(path, positions), c.fRead);
        if (!c.fRead) continue;
        EXPECT_EQ(positions.nFile, c.nFile);
        EXPECT_EQ(positions.nOffset, c.nOffset);
        EXPECT_EQ(positions.fCutShort, c.fCutShort);
    }
    // A FIFO under the name holds nothing up, and is no database.
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    PagePositions positions;
    EXPECT_FALSE(ReadPagePositions(path, positions));
}

class LogFolderWipe : public ::testing::Test
{
protected:
    TempDir tmp;
    fs::path home{tmp.path()};
    fs::path log{home / WALLET_LOG_DIRNAME};
    fs::path working{home / WALLET_LOG_WIPE_DIRNAME};
    int nLinks = 0;

    /** A log folder of three files of key-like bytes; a hard link to each
     *  outside it shows what becomes of its bytes. */
    std::vector<fs::path> MakeLog(const fs::path& folder)
    {
        fs::create_directories(folder);
        std::vector<fs::path> vLinks;
        for (int i = 1; i <= 3; i++) {
            const fs::path file = folder / ("log.000000000" + std::to_string(i));
            WriteFile(file, std::string(10000, 'k'));
            vLinks.push_back(home / ("seen." + std::to_string(nLinks++)));
            fs::create_hard_link(file, vLinks.back());
        }
        return vLinks;
    }

    static bool OnlyZeros(const fs::path& path)
    {
        std::ifstream f(path.string(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return !bytes.empty() && bytes.find_first_not_of('\0') == std::string::npos;
    }
};

TEST_F(LogFolderWipe, WipesUnderAWorkingNameAndFinishesWhatAKillLeft)
{
    // What a wipe cut short by a kill left under the working name is wiped
    // by the next, beside the log folder it wipes.
    const std::vector<fs::path> vLeft = MakeLog(working);
    const std::vector<fs::path> vLog = MakeLog(log);
    EXPECT_TRUE(WipeLogFolder(home, false));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(working));
    for (const fs::path& path : vLeft) EXPECT_TRUE(OnlyZeros(path)) << path;
    for (const fs::path& path : vLog) EXPECT_TRUE(OnlyZeros(path)) << path;
    // Nothing to wipe is no failure.
    EXPECT_TRUE(WipeLogFolder(home, false));
    // For a fresh log on a full disk, the emptied folder stays as the log folder.
    MakeLog(log);
    EXPECT_TRUE(WipeLogFolder(home, true));
    EXPECT_TRUE(fs::is_directory(log) && fs::is_empty(log));
    EXPECT_FALSE(fs::exists(working));
    EXPECT_TRUE(WipeLeftoverLogFolder(home));
}

TEST_F(LogFolderWipe, WhatCannotBeWipedStaysUnderTheWorkingNameAndSparesNoOtherFile)
{
    // A folder inside is no file of a log's: it is left, and told; it sorts
    // before the log's files, whose wipe it must not keep from them.
    const std::vector<fs::path> vLog = MakeLog(log);
    fs::create_directories(log / "a-folder" / "inside");
    EXPECT_FALSE(WipeLogFolder(home, true));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(fs::exists(working / "a-folder" / "inside"));
    for (const fs::path& path : vLog) EXPECT_TRUE(OnlyZeros(path)) << path;
    EXPECT_FALSE(WipeLeftoverLogFolder(home));
    // Once it is gone, the leftover goes too.
    fs::remove_all(working / "a-folder");
    EXPECT_TRUE(WipeLeftoverLogFolder(home));
    EXPECT_FALSE(fs::exists(working));
}

TEST_F(LogFolderWipe, FoldersKeptAsideAreListedAndNamesAreFree)
{
    fs::create_directories(home / "database.1700000000.bak");
    fs::create_directories(working);
    fs::create_directories(home / "database.mine.bak");
    fs::create_directories(home / "blocks");
    EXPECT_EQ(LogFoldersAside(home),
              (std::vector<fs::path>{home / "database.1700000000.bak", working}));
    const fs::path pathFree = FreeNameToKeepTheLogAside(home);
    EXPECT_FALSE(fs::exists(pathFree));
    fs::create_directories(pathFree);
    EXPECT_NE(FreeNameToKeepTheLogAside(home), pathFree);
}

/** A log the library wrote in home's log folder: a file of records, then
 *  zeros to its full size. */
class LogDamage : public ::testing::Test
{
protected:
    TempDir tmp;
    fs::path home{tmp.path()};
    fs::path log{home / WALLET_LOG_DIRNAME};
    fs::path first{log / "log.0000000001"};

    void SetUp() override
    {
        fs::create_directories(log);
        DbEnv env(DB_CXX_NO_EXCEPTIONS);
        env.set_lg_dir(log.string().c_str());
        env.set_lg_max(LOG_FILE_BYTES);
        env.set_flags(DB_AUTO_COMMIT, 1);
        ASSERT_EQ(env.open(home.string().c_str(),
                           DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_PRIVATE,
                           S_IRUSR | S_IWUSR),
                  0);
        Db db(&env, DB_CXX_NO_EXCEPTIONS);
        ASSERT_EQ(db.open(nullptr, "w.dat", "main", DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, S_IRUSR | S_IWUSR), 0);
        for (int i = 0; i < 500; i++) {
            std::string strKey = "key" + std::to_string(i), strValue(200, 'v');
            Dbt key(&strKey[0], strKey.size()), value(&strValue[0], strValue.size());
            ASSERT_EQ(db.put(nullptr, &key, &value, 0), 0);
        }
        db.close(0);
        env.close(0);
    }

    /** The position of the last record a log cursor reads from the log. */
    std::pair<uint32_t, uint32_t> LastRead()
    {
        DbEnv env(DB_CXX_NO_EXCEPTIONS);
        env.set_lg_dir(log.string().c_str());
        EXPECT_EQ(env.open(home.string().c_str(), DB_CREATE | DB_INIT_LOG | DB_PRIVATE, S_IRUSR | S_IWUSR), 0);
        DbLogc* pcursor = nullptr;
        EXPECT_EQ(env.log_cursor(&pcursor, 0), 0);
        DbLsn lsn;
        Dbt rec;
        std::pair<uint32_t, uint32_t> pos(0, 0);
        for (u_int32_t nFlags = DB_FIRST; pcursor->get(&lsn, &rec, nFlags) == 0; nFlags = DB_NEXT) {
            pos = std::make_pair(lsn.file, lsn.offset);
        }
        pcursor->close(0);
        env.close(0);
        return pos;
    }

    void Overwrite(const fs::path& path, uint32_t nAt, const std::string& bytes)
    {
        std::fstream f(path.string(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(nAt);
        f.write(bytes.data(), bytes.size());
    }
};

TEST_F(LogDamage, DamageIsToldFromAKillsIncompleteLastWrite)
{
    const std::pair<uint32_t, uint32_t> whole = LastRead();
    ASSERT_EQ(whole.first, 1u);
    ASSERT_GT(whole.second, 3 * 4096u);
    EXPECT_FALSE(LogEndsOnDamage(log, whole.first, whole.second));
    // A kill's write cut short leaves the last record begun, within its
    // header or its body, and zeros after it (the file made at its full
    // size) or nothing (the file ends there): the log's ordinary end. A
    // header no record has, or bytes past the cut record, are damage.
    struct Case {
        const char* name;
        uint32_t nAt;
        std::string bytes;
        /** Where the file then ends; 0 for its full size. */
        uint32_t nEnd;
        bool fDamage;
    };
    uint32_t nLast = 0;
    {
        std::ifstream f(first.string(), std::ios::binary);
        f.seekg(whole.second + 4);
        f.read(reinterpret_cast<char*>(&nLast), sizeof(nLast));
    }
    ASSERT_GT(nLast, 32u);
    const std::string other(4096, '\x5a');
    const std::string header(12, '\x5a');
    const Case cases[] = {
        {"the last record's body cut", whole.second + 14, std::string(64, '\0'), 0, false},
        {"the last record's header cut", whole.second + 6, std::string(64, '\0'), 0, false},
        {"the file ending in the last record's body", 0, "", whole.second + nLast / 2, false},
        {"the file ending in the last record's header", 0, "", whole.second + 6, false},
        {"the last record's header overwritten", whole.second, header, 0, true},
        {"the last record's header overwritten, nothing after it", whole.second,
         header + std::string(nLast - header.size(), '\0'), 0, true},
        {"the file ending in an overwritten header", whole.second, header, whole.second + 20, true},
        {"bytes past a cut record", whole.second + 14, std::string(nLast - 14, '\0') + "\x5a", 0, true},
        {"bytes past a cut record, the file ending there", whole.second + 14,
         std::string(nLast - 14, '\0') + "\x5a", whole.second + nLast + 1, true},
        {"4 KiB of records zeroed", 4096, std::string(4096, '\0'), 0, true},
        {"4 KiB of records overwritten", 4096, other, 0, true},
        {"a record's body overwritten", whole.second / 2, std::string(8, '\x5a'), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir saved;
        const fs::path copy = fs::path(saved.path()) / "log";
        fs::copy_file(first, copy);
        Overwrite(first, c.nAt, c.bytes);
        if (c.nEnd != 0) fs::resize_file(first, c.nEnd);
        const std::pair<uint32_t, uint32_t> read = LastRead();
        EXPECT_LT(read, whole);
        EXPECT_EQ(LogEndsOnDamage(log, read.first, read.second), c.fDamage);
        fs::remove(first);
        fs::copy_file(copy, first);
    }
    // Records in a later log file past where the first stops reading.
    Overwrite(first, whole.second, std::string(fs::file_size(first) - whole.second, '\0'));
    const std::pair<uint32_t, uint32_t> read = LastRead();
    EXPECT_FALSE(LogEndsOnDamage(log, read.first, read.second));
    WriteFile(log / "log.0000000002", std::string(4096, '\0'));
    EXPECT_FALSE(LogEndsOnDamage(log, read.first, read.second));
    WriteFile(log / "log.0000000002", std::string(4096, '\0') + "a record");
    EXPECT_TRUE(LogEndsOnDamage(log, read.first, read.second));
    // The kill's cut write may begin the next log file: its own header (a
    // record as the first file's first is), then the record cut short.
    std::string strFirst(fs::file_size(first), '\0');
    std::ifstream(first.string(), std::ios::binary).read(&strFirst[0], strFirst.size());
    uint32_t nHeader = 0, nRecord = 0;
    std::memcpy(&nHeader, strFirst.data() + 4, sizeof(nHeader));
    std::memcpy(&nRecord, strFirst.data() + nHeader + 4, sizeof(nRecord));
    ASSERT_GT(nRecord, 32u);
    const std::string strCut = strFirst.substr(0, nHeader + nRecord / 2);
    WriteFile(log / "log.0000000002", strCut);
    EXPECT_FALSE(LogEndsOnDamage(log, read.first, read.second));
    WriteFile(log / "log.0000000002", strCut + std::string(nRecord - nRecord / 2, '\0') + "past it");
    EXPECT_TRUE(LogEndsOnDamage(log, read.first, read.second));
    // Only the next one.
    WriteFile(log / "log.0000000002", strCut);
    WriteFile(log / "log.0000000003", strCut);
    EXPECT_TRUE(LogEndsOnDamage(log, read.first, read.second));
    fs::remove(log / "log.0000000003");
    // A later log file begun, its header written, before a kill; and a log
    // whose only file holds its header alone.
    std::string strHeader = strFirst.substr(0, nHeader) + std::string(4096 - nHeader, '\0');
    WriteFile(log / "log.0000000002", strHeader);
    EXPECT_FALSE(LogEndsOnDamage(log, read.first, read.second));
    fs::remove(first);
    fs::rename(log / "log.0000000002", first);
    EXPECT_FALSE(LogEndsOnDamage(log, 0, 0));
    WriteFile(log / "log.0000000002", std::string(4096, '\0') + "a record");
    EXPECT_TRUE(LogEndsOnDamage(log, 0, 0));
}

TEST_F(LogDamage, ADamagedLogIsCopiedAsFoundUnderItsKeptName)
{
    Overwrite(first, 4096, std::string(4096, '\0'));
    const auto bytes = [](const fs::path& path) {
        std::ifstream f(path.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    const std::string strFound = bytes(first);
    // A folder of the user's under the working name is no copy's: the copy
    // is refused, and changes nothing.
    const fs::path working = home / WALLET_LOG_WIPE_DIRNAME;
    fs::create_directories(working / "mine");
    LogCopyAsFound copy = CopyLogAsFound(home, log);
    EXPECT_EQ(copy.nError, EEXIST);
    EXPECT_EQ(copy.pathFailed, working);
    EXPECT_TRUE(copy.pathKept.empty());
    EXPECT_TRUE(fs::exists(working / "mine"));
    EXPECT_EQ(LogFoldersAside(home), std::vector<fs::path>{working});
    fs::remove_all(working);
    // The copy holds each file as found, under a name of the folders kept
    // aside, which an encryption names; the log stays as it was.
    copy = CopyLogAsFound(home, log);
    ASSERT_EQ(copy.nError, 0);
    EXPECT_EQ(LogFoldersAside(home), std::vector<fs::path>{copy.pathKept});
    std::vector<std::string> vNames;
    for (fs::directory_iterator it(copy.pathKept), end; it != end; ++it) {
        vNames.push_back(it->path().filename().string());
    }
    EXPECT_EQ(vNames, std::vector<std::string>{"log.0000000001"});
    EXPECT_EQ(bytes(copy.pathKept / "log.0000000001"), strFound);
    EXPECT_EQ(bytes(first), strFound);
    EXPECT_NE(KeysMayRemainInLogsAside(home).find(copy.pathKept.string()), std::string::npos);
}

TEST_F(LogFolderWipe, ALeftoverThatCannotBeWipedIsNoFailureOfTheLogsWipe)
{
    // What an earlier wipe left stays (it is named among the folders kept
    // aside); the log itself, which cannot take the working name then, is
    // wiped where it is.
    fs::create_directories(working / "a-folder" / "inside");
    const std::vector<fs::path> vLog = MakeLog(log);
    EXPECT_TRUE(WipeLogFolder(home, true));
    EXPECT_TRUE(fs::is_directory(log) && fs::is_empty(log));
    for (const fs::path& path : vLog) EXPECT_TRUE(OnlyZeros(path)) << path;
    EXPECT_TRUE(fs::exists(working / "a-folder" / "inside"));
    EXPECT_EQ(LogFoldersAside(home), std::vector<fs::path>{working});
}

class LogAway : public test::WalletDirTest
{
};

TEST_F(LogAway, AnOpenThatWipesTheLeftoverTakesBackTheWarningThatItStays)
{
    const fs::path working = GetDataDir() / WALLET_LOG_WIPE_DIRNAME;
    const auto warnsItStays = [](const std::vector<std::string>& vWarnings) {
        return std::any_of(vWarnings.begin(), vWarnings.end(), [](const std::string& strWarning) {
            return strWarning.find("could not be wiped whole") != std::string::npos;
        });
    };
    bitdb.TakeOpenWarnings();
    for (const bool fGoneBeforeTheNextOpen : {false, true}) {
        SCOPED_TRACE(fGoneBeforeTheNextOpen);
        fs::create_directories(working / "a-folder" / "inside");
        ASSERT_TRUE(bitdb.Open(GetDataDir()));
        bitdb.Close();
        if (fGoneBeforeTheNextOpen) fs::remove_all(working / "a-folder");
        ASSERT_TRUE(bitdb.Open(GetDataDir()));
        EXPECT_EQ(fs::exists(working), !fGoneBeforeTheNextOpen);
        EXPECT_EQ(warnsItStays(bitdb.TakeOpenWarnings()), !fGoneBeforeTheNextOpen);
        bitdb.Close();
        fs::remove_all(working);
    }
}

TEST_F(LogAway, OnlyAFileWithAPagePastTheEndOfTheLogLacksIt)
{
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    // A fresh log ends in its first file: a page written at a later file's
    // position was written with a log that is not there, in either byte
    // order; one at a position inside the log, or detached, lacks nothing,
    // however else the file may be damaged.
    struct Case {
        const char* name;
        std::string bytes;
        bool fLacks;
    };
    const Case cases[] = {
        {"a later page past the end", DatabaseBytes(true, 3, 2, {{0, 1}, {0, 1}, {5, 8}}), true},
        {"past the end, big-endian", DatabaseBytes(false, 3, 2, {{0, 1}, {5, 8}, {0, 1}}), true},
        {"inside the log", DatabaseBytes(true, 3, 2, {{1, 8}, {1, 8}, {0, 1}}), false},
        {"detached", DatabaseBytes(true, 3, 2, {{0, 1}, {0, 1}, {0, 0}}), false},
        {"no database", std::string(PAGE_SIZE, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(GetDataDir() / "w.dat", c.bytes);
        LOCK(bitdb.cs_env);
        const std::string strWhy = bitdb.WhyTheFileLacksItsLog("w.dat");
        EXPECT_EQ(strWhy.find("was last written with a wallet log that is not in") != std::string::npos, c.fLacks)
            << strWhy;
        EXPECT_EQ(strWhy.find("-salvagewallet") != std::string::npos, c.fLacks) << strWhy;
    }
}

TEST_F(LogAway, ALogKeptAsideForOneFileOutlivesTheRewriteOfAnother)
{
    // B.dat written by a run that ended without a clean stop: its log stays.
    int nStatus = 0;
    test::RunChild(
        [](int) {
            if (!bitdb.Open(GetDataDir())) ::_exit(3);
            CWalletDB db("B.dat", "cr+");
            ::_exit(db.WriteName("an address", "a label") ? 0 : 4);
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    // Another database under B.dat's name, which the log's records are not
    // for: the open keeps the log aside for B.dat.
    const fs::path pathB = GetDataDir() / "B.dat";
    unsigned char head[72] = {};
    std::vector<unsigned char> vchUidB;
    ASSERT_EQ(ReadFirstBytes(pathB, head, sizeof(head)), static_cast<ssize_t>(sizeof(head)));
    ASSERT_TRUE(IdentityOfFirstPage(head, sizeof(head), vchUidB));
    fs::remove(pathB);
    {
        Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
        ASSERT_EQ(db.open(nullptr, pathB.c_str(), "main", DB_BTREE, DB_CREATE, 0600), 0);
        ASSERT_EQ(db.close(0), 0);
    }
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    const std::vector<fs::path> vKept = LogFoldersAside(GetDataDir());
    ASSERT_EQ(vKept.size(), 1u);
    const std::vector<std::string> vWarnings = bitdb.TakeOpenWarnings();
    ASSERT_EQ(vWarnings.size(), 1u);
    ASSERT_NE(vWarnings[0].find(QuotedPath(pathB)), std::string::npos) << vWarnings[0];
    // wallet.dat's rewrite, finished, spends none of B.dat's records, even
    // were wallet.dat's plain file of the identity B.dat had.
    bitdb.WipeLogsAsideSpentBy("wallet.dat", {vchUidB});
    EXPECT_EQ(LogFoldersAside(GetDataDir()), vKept);
    EXPECT_TRUE(fs::exists(vKept[0] / "log.0000000001"));
}

} // namespace
