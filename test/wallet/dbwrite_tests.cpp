// The wallet environment's own loop around the library's writes: calls cut
// short, interrupted or taking nothing, through the seam in front of each
// call to the system. The records must come back whole from the file after
// the environment is closed and opened again, a call that takes nothing is
// a full disk, not a call to make for ever, and a checkpoint the disk
// refuses keeps the log.
#include "wallet/db.h"

#include "child_process.h"
#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace test;

class WalletDBWrite : public WalletDirTest
{
protected:
    void TearDown() override
    {
        g_dbWriteCallHook = nullptr;
        db_env_set_func_write(DBWrite);
        WalletDirTest::TearDown();
    }

    /** Hex key -> hex value of a record. */
    template <typename K, typename V>
    static std::pair<std::string, std::string> HexRecord(const K& key, const V& value)
    {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
        ssKey << key;
        ssValue << value;
        return {Hex(ssKey), Hex(ssValue)};
    }

    /** Writes records spanning many pages (the keys in an order that makes
     *  the library split them) into a new file open in db; every record the
     *  file then holds, its version among them, as hex key -> hex value. */
    static std::map<std::string, std::string> WriteRecords(CDB& db)
    {
        std::map<std::string, std::string> mapWritten{HexRecord(std::string("version"), CLIENT_VERSION)};
        for (int i = 0; i < 400; i++) {
            const std::pair<std::string, int> key{"rec", (i * 7919) % 400};
            const std::string strValue(150 + i % 200, static_cast<char>('a' + i % 26));
            EXPECT_TRUE(db.Write(key, strValue)) << i;
            mapWritten.insert(HexRecord(key, strValue));
        }
        return mapWritten;
    }
};

TEST_F(WalletDBWrite, CallsCutShortOrInterruptedLoseNothing)
{
    // Each page (4 KiB) and each piece of the log is written by several
    // calls, each going on where the one before stopped. Given no plain
    // write, the library writes its pages at their offsets.
    const struct {
        const char* pszName;
        size_t nCap;          //!< the most bytes one call takes
        int nInterruptEvery;  //!< every n-th call is interrupted (0: none)
        bool fPositioned;     //!< pages written at their offsets
    } vCases[] = {
        {"cut short", 700, 0, false},
        {"interrupted", 0, 2, false},
        {"cut short and interrupted", 1000, 3, false},
        {"positioned, cut short", 700, 0, true},
        {"positioned, cut short and interrupted", 1000, 3, true},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strFile = std::string("write-") + std::to_string(&c - vCases) + ".dat";
        size_t nCalls = 0, nCut = 0, nInterrupted = 0;
        g_dbWriteCallHook = [&](size_t nBytes) -> ssize_t {
            nCalls++;
            if (c.nInterruptEvery != 0 && nCalls % c.nInterruptEvery == 0) {
                nInterrupted++;
                errno = EINTR;
                return -1;
            }
            if (c.nCap == 0 || nBytes <= c.nCap) return static_cast<ssize_t>(nBytes);
            nCut++;
            return static_cast<ssize_t>(c.nCap);
        };
        if (c.fPositioned) db_env_set_func_write(nullptr);
        std::map<std::string, std::string> mapWritten;
        {
            CDB db(strFile, "cr+");
            mapWritten = WriteRecords(db);
        }
        // Out of the environment and its log: the pages go to the file.
        bitdb.Flush(true);
        g_dbWriteCallHook = nullptr;
        db_env_set_func_write(DBWrite);
        ASSERT_FALSE(bitdb.IsOpen());
        EXPECT_FALSE(bitdb.IsLogNeeded());
        EXPECT_EQ(nCut > 0, c.nCap != 0);
        EXPECT_EQ(nInterrupted > 0, c.nInterruptEvery != 0);

        EXPECT_TRUE(ReadAllRecords(strFile) == mapWritten);
        EXPECT_TRUE(DumpRecords(PathOf(strFile)) == mapWritten);
        bitdb.Flush(true);
    }
}

TEST_F(WalletDBWrite, ACallThatTakesNothingIsAFullDisk)
{
    // A process that wrote records and ended without a close: they are in
    // the log alone, and the next open's recovery writes them out.
    std::map<std::string, std::string> mapWritten;
    int nStatus = 0;
    const std::string strReported = RunChild(
        [](int fd) {
            CDB db("nothing.dat", "cr+");
            std::string strOut;
            for (const auto& record : WriteRecords(db)) strOut += record.first + " " + record.second + "\n";
            if (::write(fd, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size())) ::_exit(3);
            ::_exit(0);
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    std::istringstream in(strReported);
    for (std::string strKey, strValue; in >> strKey >> strValue;) mapWritten[strKey] = strValue;
    ASSERT_EQ(mapWritten.size(), 401u);

    // A disk that takes nothing and reports no error. A loop that called
    // again would be cut off here, as by a failing disk. In a child: a
    // failed recovery keeps memory of the library's that only the end of
    // the process frees.
    const std::string strOpen = RunChild(
        [](int fd) {
            size_t nCalls = 0;
            g_dbWriteCallHook = [&](size_t) -> ssize_t {
                if (++nCalls < 100) return 0;
                errno = EIO;
                return -1;
            };
            const bool fOpen = bitdb.Open(GetDataDir());
            g_dbWriteCallHook = nullptr;
            const std::string strOut = std::string(fOpen ? "open" : std::strerror(bitdb.GetOpenDiskError())) +
                                       (nCalls < 100 ? ", no call repeated" : ", calls repeated") + "\n";
            if (::write(fd, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size())) ::_exit(3);
            ::_exit(0);
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_EQ(strOpen, std::string(std::strerror(ENOSPC)) + ", no call repeated\n");

    // With room again the recovery brings back every record.
    EXPECT_TRUE(ReadAllRecords("nothing.dat") == mapWritten);
}

TEST_F(WalletDBWrite, ACheckpointThatFailsAfterAGoodCloseKeepsTheLog)
{
    // The file is closed well (its pages written out), then the disk takes
    // nothing more: the checkpoint that would detach the file from the log
    // fails, and so does the shutdown's try again. The log stays, and the
    // next open loads every record.
    const std::string strFile = "checkpoint.dat";
    std::map<std::string, std::string> mapWritten;
    {
        CDB db(strFile, "cr+");
        mapWritten = WriteRecords(db);
    }
    ASSERT_TRUE(bitdb.CloseDb(strFile));
    g_dbWriteCallHook = [](size_t) -> ssize_t { return 0; };
    bitdb.Flush(true);
    g_dbWriteCallHook = nullptr;
    EXPECT_FALSE(bitdb.IsOpen());
    EXPECT_TRUE(boost::filesystem::exists(PathOf("database")) && !boost::filesystem::is_empty(PathOf("database")));
    EXPECT_TRUE(ReadAllRecords(strFile) == mapWritten);
    EXPECT_TRUE(DumpRecords(PathOf(strFile)) == mapWritten);
}

} // namespace
