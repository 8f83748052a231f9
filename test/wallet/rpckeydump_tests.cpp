// The key dump file in-process: the label and time encodings against their
// rules, the reader's line bound, and what a node cannot show from outside:
// a dump aimed at the wallet's own file, and a dump whose write fails half-way
// (a child process under a file-size limit), which must leave the old file.
#include "base/datadir.h"
#include "base/fs.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "validation/validation.h"
#include "wallet/nodefiles.h"
#include "wallet/rpchelpers.h"
#include "wallet/rpckeydump.h"
#include "wallet/wallet.h"

#include "child_process.h"
#include "rpc/rpc_env.h"
#include "support/file_limit.h"
#include "support/tmpfs.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"
#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string ReadDumpFile(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::stringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

TEST(DumpEncoding, LabelsEncodeWithoutBlanksAndDecodeBack)
{
    const struct {
        std::string strLabel, strEncoded;
    } vCases[] = {
        {"a b%c\xc3\xa9", "a%20b%25c%c3%a9"},
        {"", ""},
        {std::string("\x00\x1f\x20\x21\x7e\x7f\x80\xff", 8), "%00%1f%20!~\x7f%80%ff"},
        {"100%", "100%25"},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(EncodeDumpString(c.strLabel), c.strEncoded);
        EXPECT_EQ(DecodeDumpString(c.strEncoded), c.strLabel);
    }
    const struct {
        std::string strText, strDecoded;
    } vDecodes[] = {
        {"%2A%2a", "**"},
        {"ab%", "ab%"},
        {"ab%4", "ab%4"},
        {"%41x", "Ax"},
        // Characters outside the hex digits give what the rule makes of them.
        {"%zz", std::string(1, static_cast<char>(((('z' & 15) + 9) << 4 | (('z' & 15) + 9)) & 0xff))},
        // Bytes from 0x80 up count as negative under the rule; the low 8 bits
        // of the result stand (0x80 gives -18, so "%\x80\x80" is 0xee).
        {"%\x80\x80", "\xee"},
        {"%\x80" "A", "\xea"},
        {"%\xc0" "0", "\x70"},
        {"%\xff\x80", "\xee"},
    };
    for (const auto& c : vDecodes) EXPECT_EQ(DecodeDumpString(c.strText), c.strDecoded) << c.strText;
}

TEST(DumpEncoding, TimesParseExactlyOrGiveZero)
{
    EXPECT_EQ(DecodeDumpTime("2017-06-01T12:00:00Z"), 1496318400);
    EXPECT_EQ(DecodeDumpTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(DecodeDumpTime(EncodeDumpTime(1422568487)), 1422568487);
    EXPECT_EQ(EncodeDumpTime(1496318400), "2017-06-01T12:00:00Z");
    for (const char* psz : {"yesterday", "", "2017-06-01", "2017-13-45Tab"}) EXPECT_EQ(DecodeDumpTime(psz), 0) << psz;
}

class DumpFile : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    std::unique_ptr<CWallet> wallet;
    CRPCTable table;
    CKey key;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(3);
        {
            CWalletDB create(strFile, "cr+");
        }
        wallet = std::make_unique<CWallet>(strFile);
        key.MakeNewKey(true);
        {
            LOCK2(cs_main, wallet->cs_wallet);
            ASSERT_TRUE(wallet->AddKeyPubKey(key, key.GetPubKey()));
            ASSERT_TRUE(wallet->NewKeyPool());
        }
        pwalletMain = wallet.get();
        RegisterWalletRPCCommands(table);
        test::EndWarmup();
    }

    void TearDown() override
    {
        pwalletMain = nullptr;
        wallet.reset();
        WalletChainTest::TearDown();
    }

    std::string Outcome(const std::string& method, const std::string& params)
    {
        return test::Outcome([&] { return table.execute(test::Request(method, params)); });
    }

    static std::string PathParam(const fs::path& path) { return "[\"" + path.string() + "\"]"; }

    /** Neither a key dump nor a backup to `path` goes ahead: each is
     *  refused, with why (pszDumpWhy, pszBackupWhy) logged, and `written`,
     *  the name the backup would write, stays as it was. */
    void ExpectNeitherWrites(const fs::path& path, const fs::path& written, const char* pszDumpWhy,
                             const char* pszBackupWhy)
    {
        SCOPED_TRACE(path.string());
        struct stat before;
        ASSERT_EQ(::lstat(written.c_str(), &before), 0);
        std::vector<std::string> vLog = test::LogOf([&] {
            EXPECT_EQ(Outcome("dumpwallet", PathParam(path)), "error -8 Cannot open wallet dump file");
        });
        EXPECT_NE(std::find(vLog.begin(), vLog.end(), "dumpwallet: cannot open " + path.string() + " - " + pszDumpWhy),
                  vLog.end());
        vLog = test::LogOf([&] {
            EXPECT_EQ(Outcome("backupwallet", PathParam(path)), BackupRefused(written, NotAFile(pszBackupWhy)));
        });
        EXPECT_NE(std::find(vLog.begin(), vLog.end(),
                            "error copying " + strFile + " to " + written.string() + " - " + pszBackupWhy),
                  vLog.end());
        struct stat after;
        ASSERT_EQ(::lstat(written.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }

    /** The answer to a backup refused for what `written` is, the file it
     *  would have written (a folder's file of the wallet's name). */
    static std::string BackupRefused(const fs::path& written, const std::string& strWhy)
    {
        return "error -4 Error: Wallet backup failed! The destination \"" + written.string() + "\" " + strWhy;
    }
    static std::string NotAFile(const std::string& strWhat) { return "cannot be written as a file: " + strWhat + "."; }
};

TEST_F(DumpFile, TheWalletFileIsNeverTheDump)
{
    const fs::path walletPath = GetDataDir() / strFile;
    bitdb.Flush(false);
    const std::string strBefore = ReadDumpFile(walletPath);
    ASSERT_FALSE(strBefore.empty());
    const fs::path link = GetDataDir() / "link.dat";
    ASSERT_EQ(::symlink(walletPath.c_str(), link.c_str()), 0);
    const fs::path dotted = GetDataDir() / "." / strFile;
    for (const fs::path& path : {walletPath, link, dotted}) {
        EXPECT_EQ(Outcome("dumpwallet", PathParam(path)), "error -8 Cannot open wallet dump file") << path;
    }
    EXPECT_EQ(ReadDumpFile(walletPath), strBefore);
    EXPECT_TRUE(fs::is_symlink(link));

    const fs::path dump = GetDataDir() / "dump.txt";
    EXPECT_EQ(Outcome("dumpwallet", PathParam(dump)), "null");
    struct stat st;
    ASSERT_EQ(::stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadDumpFile(dump).find(CTAVRINSecret(key).ToString() + " "), std::string::npos);
    for (const fs::path& path : {GetDataDir() / "no-such-dir" / "dump.txt", GetDataDir(), fs::path()}) {
        EXPECT_EQ(Outcome("dumpwallet", PathParam(path)), "error -8 Cannot open wallet dump file") << path;
    }
}

// Every file of the wallet's database environment is refused like the
// wallet file: the log files, new names in the log directory, the error file
// and region files beside the wallet, and links to them.
TEST_F(DumpFile, NoFileOfTheDatabaseEnvironmentIsTheDump)
{
    const fs::path logDir = GetDataDir() / "database";
    std::vector<fs::path> vLogs;
    for (fs::directory_iterator it(logDir), end; it != end; ++it) vLogs.push_back(it->path());
    ASSERT_FALSE(vLogs.empty());
    const fs::path errorFile = GetDataDir() / "db.log";
    ASSERT_TRUE(fs::exists(errorFile));
    const fs::path symlink = GetDataDir() / "log-link";
    ASSERT_EQ(::symlink(vLogs[0].c_str(), symlink.c_str()), 0);
    const fs::path hardlink = GetDataDir() / "log-hard";
    ASSERT_EQ(::link(vLogs[0].c_str(), hardlink.c_str()), 0);
    std::map<fs::path, std::string> mapBefore;
    for (const fs::path& path : vLogs) mapBefore[path] = ReadDumpFile(path);
    mapBefore[errorFile] = ReadDumpFile(errorFile);

    std::vector<fs::path> vRefused = vLogs;
    for (const fs::path& path : {errorFile, logDir / "new.txt", logDir / ".." / "database" / "new.txt",
                                 GetDataDir() / "__db.001", symlink, hardlink}) {
        vRefused.push_back(path);
    }
    for (const fs::path& path : vRefused) {
        EXPECT_EQ(Outcome("dumpwallet", PathParam(path)), "error -8 Cannot open wallet dump file") << path;
    }
    for (const auto& before : mapBefore) EXPECT_EQ(ReadDumpFile(before.first), before.second) << before.first;
    EXPECT_FALSE(fs::exists(logDir / "new.txt"));
    EXPECT_FALSE(fs::exists(GetDataDir() / "__db.001"));
    // A name merely like theirs, beside them, is a dump like any other.
    EXPECT_EQ(Outcome("dumpwallet", PathParam(GetDataDir() / "database.txt")), "null");
}

// Neither a key dump nor a backup goes among the node's own files and folders
// in its data directory, however the path gets there; the user's own files,
// beside them or elsewhere, and an earlier dump are written as ever.
TEST_F(DumpFile, NeitherCommandWritesAmongTheNodesOwnFiles)
{
    const fs::path home = GetDataDir();
    const test::TempDir outsideDir;
    const fs::path outside(outsideDir.path());
    const fs::path block = home / "blocks" / "blk00000.dat";
    ASSERT_TRUE(fs::exists(block));
    for (const char* pszDir : {"blocks/index", "chainstate", "mini", "database.1700000000.bak"}) {
        fs::create_directories(home / pszDir);
    }
    for (const char* pszFile : {".lock", ".cookie", "debug.log", "debug.log.tmp", "peers.dat", "banlist.dat",
                                "mempool.dat", "fee_estimates.dat", "onion_private_key", "bootstrap.dat.old",
                                "wallet.1700000000.bak", "TAVRIN.conf", "notes.txt"}) {
        if (!fs::exists(home / pszFile)) std::ofstream((home / pszFile).string()) << pszFile;
    }
    // Another network's files beside this one's, in the same base directory.
    const fs::path testnet = GetDataDir(false) / "testnet3";
    fs::create_directories(testnet / "blocks");
    for (const fs::path& path : {testnet / "wallet.dat", testnet / "blocks" / "blk00000.dat", testnet / "peers.dat"}) {
        std::ofstream(path.string()) << path.filename().string();
    }
    ASSERT_EQ(::symlink((home / "blocks").c_str(), (outside / "to-blocks").c_str()), 0);
    // A link loop, and a name too long for the file system: neither can be looked at.
    ASSERT_EQ(::symlink((outside / "loop").c_str(), (outside / "loop").c_str()), 0);
    ASSERT_EQ(Outcome("dumpwallet", PathParam(outside / "earlier.txt")), "null");
    bitdb.Flush(false);

    const std::string WALLET = "is the wallet file itself.";
    const std::string NODE = "lies among the node's own files and folders, which the node overwrites or deletes.";
    const struct {
        fs::path path;
        // Why a backup is refused; empty: it is written.
        std::string strBackupWhy;
    } vCases[] = {
        {home, WALLET},
        {home / "database", NODE},
        {home / "database" / "backup.dat", NODE},
        {block, NODE},
        {home / "blocks" / ".." / "blocks" / "blk00000.dat", NODE},
        {outside / ".." / home.filename() / "blocks" / "blk00000.dat", NODE},
        {outside / "to-blocks" / "blk00000.dat", NODE},
        {outside / "to-blocks" / "new.dat", NODE},
        {home / "blocks" / "index" / "new.dat", NODE},
        {home / "chainstate" / "new.dat", NODE},
        {home / "mini" / "new.dat", NODE},
        {home / strFile, WALLET},
        {home / "db.log", NODE},
        {home / "__db.001", NODE},
        {home / ".lock", NODE},
        {home / ".cookie", NODE},
        {home / "debug.log", NODE},
        {home / "debug.log.tmp", NODE},
        {home / "peers.dat", NODE},
        {home / "banlist.dat", NODE},
        {home / "mempool.dat", NODE},
        {home / "fee_estimates.dat", NODE},
        {home / "onion_private_key", NODE},
        {home / "bootstrap.dat.old", NODE},
        {home / "wallet.1700000000.bak", NODE},
        {home / "database.1700000000.bak" / "new.dat", NODE},
        {home / "TAVRIN.conf", NODE},
        {testnet, NODE},
        {testnet / "wallet.dat", NODE},
        {testnet / "blocks" / "blk00000.dat", NODE},
        {testnet / "blocks" / "new.dat", NODE},
        {testnet / "peers.dat", NODE},
        {outside / "loop", NotAFile(std::strerror(ELOOP))},
        {outside / "loop" / "dump.txt", NotAFile(std::strerror(ELOOP))},
        {outside / std::string(300, 'n'), NotAFile(std::strerror(ENAMETOOLONG))},
        {testnet / "notes.txt", ""},
        {home / "notes.txt", ""},
        {home / "blocks.txt", ""},
        {outside / "dump.txt", ""},
        {outside / "earlier.txt", ""},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.path.string());
        // What a backup into a folder writes.
        boost::system::error_code ec;
        const fs::path written = fs::is_directory(c.path, ec) ? c.path / strFile : c.path;
        const bool fExisted = fs::exists(written, ec);
        const std::string strBefore = fExisted ? ReadDumpFile(written) : "";
        const bool fRefused = !c.strBackupWhy.empty();
        EXPECT_EQ(Outcome("dumpwallet", PathParam(c.path)), fRefused ? "error -8 Cannot open wallet dump file" : "null");
        EXPECT_EQ(Outcome("backupwallet", PathParam(c.path)), fRefused ? BackupRefused(written, c.strBackupWhy) : "null");
        if (fRefused) {
            EXPECT_EQ(fs::exists(written, ec), fExisted);
            if (fExisted) EXPECT_EQ(ReadDumpFile(written), strBefore);
        } else {
            // The backup holds the wallet's bytes under an identity of its own.
            EXPECT_EQ(test::WithoutIdentity(ReadDumpFile(written)), test::WithoutIdentity(ReadDumpFile(home / strFile)));
        }
    }
    EXPECT_TRUE(fs::is_symlink(outside / "to-blocks"));
    EXPECT_TRUE(fs::is_symlink(outside / "loop"));
    // Why a path that cannot be looked at was refused goes to the log.
    const std::string strLoop = std::strerror(ELOOP);
    for (const char* pszMethod : {"dumpwallet", "backupwallet"}) {
        const std::vector<std::string> vLog =
            test::LogOf([&] { Outcome(pszMethod, PathParam(outside / "loop" / "dump.txt")); });
        EXPECT_TRUE(std::any_of(vLog.begin(), vLog.end(), [&](const std::string& strLine) {
            return strLine.find(strLoop) != std::string::npos;
        })) << pszMethod;
    }

    // A name relative to the working directory is taken from there.
    const std::string strBlock = ReadDumpFile(block);
    const fs::path cwd = fs::current_path();
    fs::current_path(home);
    EXPECT_EQ(Outcome("dumpwallet", "[\"blocks/blk00000.dat\"]"), "error -8 Cannot open wallet dump file");
    EXPECT_EQ(Outcome("backupwallet", "[\"blocks/blk00000.dat\"]"),
              "error -4 Error: Wallet backup failed! The destination \"blocks/blk00000.dat\" lies among the node's own "
              "files and folders, which the node overwrites or deletes.");
    EXPECT_EQ(Outcome("dumpwallet", "[\"keys.txt\"]"), "null");
    fs::current_path(cwd);
    EXPECT_EQ(ReadDumpFile(block), strBlock);
    EXPECT_TRUE(fs::exists(home / "keys.txt"));
}

// A FIFO and a link to one are no destination for a key dump or a backup,
// nor is a FIFO in the folder a backup goes to: each is refused, the reason
// logged, and stays as it was; a reader waiting on the FIFO gets nothing,
// and no file with a key lands anywhere.
TEST_F(DumpFile, NeitherCommandReplacesAFifo)
{
    const test::TempDir outsideDir;
    const fs::path outside(outsideDir.path());
    const fs::path fifo = outside / "fifo", link = outside / "to-fifo";
    const fs::path folder = outside / "folder";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / strFile).c_str(), 0600), 0);
    // The reader is there before the calls: a writer's open would not wait.
    const int fdReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fdReader, 0);
    const int fdFolderReader = ::open((folder / strFile).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fdFolderReader, 0);
    bitdb.Flush(false);

    const struct {
        fs::path path;
        const char* pszDumpWhy;
        const char* pszBackupWhy;
    } vCases[] = {
        {fifo, "a FIFO", "a FIFO"},
        {link, "a FIFO", "a FIFO"},
        {folder, "a folder", "a FIFO"},
    };
    for (const auto& c : vCases) {
        ExpectNeitherWrites(c.path, c.path == folder ? folder / strFile : c.path, c.pszDumpWhy, c.pszBackupWhy);
    }
    char buf[256];
    for (const int fd : {fdReader, fdFolderReader}) {
        EXPECT_LE(::read(fd, buf, sizeof(buf)), 0);
        ::close(fd);
    }
    // Neither the key's text nor its bytes anywhere.
    const std::string strSecret = CTAVRINSecret(key).ToString();
    const auto found = test::FilesHoldingSecrets(outside.string(), {test::Bytes(key.begin(), key.end())});
    EXPECT_TRUE(found.empty()) << found.begin()->first;
    for (fs::recursive_directory_iterator it(outside), end; it != end; ++it) {
        if (fs::is_regular_file(fs::symlink_status(it->path()))) {
            EXPECT_EQ(ReadDumpFile(it->path()).find(strSecret), std::string::npos) << it->path();
        }
    }
}

// Nor is a device (one like the system's null device, made in a folder of the
// test's own). Only root makes one, and not the root of a user namespace (a
// rootless container's): where it may not, the test is skipped, saying so.
TEST_F(DumpFile, NeitherCommandReplacesADevice)
{
    const test::TempDir outsideDir;
    const fs::path device = fs::path(outsideDir.path()) / "null";
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        ASSERT_EQ(errno, EPERM) << std::strerror(errno);
        GTEST_SKIP() << "no device node may be made here (" << std::strerror(EPERM) << ")";
    }
    bitdb.Flush(false);
    ExpectNeitherWrites(device, device, "a device", "a device");
    EXPECT_EQ(std::distance(fs::directory_iterator(outsideDir.path()), fs::directory_iterator()), 1);
}

// A destination that is a symbolic link to a file on another disk (a tmpfs
// of a child's own): a key dump or a backup replaces the file the link leads
// to, built beside it, and the link stays, leading to the new content;
// nothing is left beside the link or beside the file. A relative link and a
// chain of links lead there too. A link whose target is missing, and a link
// to the wallet file, are refused with nothing written.
TEST_F(DumpFile, BothCommandsWriteWhereALinkLeads)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const test::TempDir outsideDir;
    const fs::path disk = fs::path(outsideDir.path()) / "disk", links = fs::path(outsideDir.path()) / "links";
    fs::create_directories(disk);
    fs::create_directories(links);
    const fs::path walletPath = GetDataDir() / strFile;
    const std::string strSecret = CTAVRINSecret(key).ToString();
    bitdb.Flush(false);
    const std::string strWalletBefore = ReadDumpFile(walletPath);
    const char* const pszLinks[] = {"absolute", "relative", "chain"};
    const auto names = [](const fs::path& dir) {
        std::vector<std::string> vNames;
        for (fs::directory_iterator it(dir), end; it != end; ++it) vNames.push_back(it->path().filename().string());
        std::sort(vNames.begin(), vNames.end());
        std::string strNames;
        for (const std::string& strName : vNames) strNames += " " + strName;
        return strNames;
    };
    int nStatus = 0;
    const std::string strReported = test::RunChild(
        [&](int fd) {
            if (!test::MountPrivateTmpfs(disk.string(), "size=16m,mode=0700")) ::_exit(77);
            std::string strOut;
            const auto report = [&](const std::string& strLine) { strOut += strLine + "\n"; };
            for (const char* pszMethod : {"dumpwallet", "backupwallet"}) {
                const fs::path target = disk / (std::string(pszMethod) + ".dat");
                std::ofstream(target.string()) << "old";
                for (const char* pszLink : pszLinks) fs::remove(links / pszLink);
                fs::create_symlink(target, links / "absolute");
                fs::create_symlink(fs::path("..") / "disk" / target.filename(), links / "relative");
                fs::create_symlink(links / "absolute", links / "chain");
                for (const char* pszLink : pszLinks) {
                    std::ofstream(target.string(), std::ios::trunc) << "old";
                    const std::string strOutcome = Outcome(pszMethod, PathParam(links / pszLink));
                    const std::string strWritten = ReadDumpFile(target);
                    // The backup read apart from any environment: the wallet's records.
                    const bool fNew =
                        std::string(pszMethod) == "dumpwallet"
                            ? strWritten.find(strSecret + " ") != std::string::npos
                            : test::DumpRecords(target.string()) == test::DumpRecords(walletPath.string());
                    report(std::string(pszMethod) + " " + pszLink + ": " + strOutcome + ", new " +
                           std::to_string(fNew) + ", link " + fs::read_symlink(links / pszLink).string() +
                           ", beside the links" + names(links) + ", on the disk" + names(disk));
                }
            }
            // Refused: nothing lands where a link leads nowhere, and the
            // wallet file stays as it was.
            fs::create_symlink(disk / "missing.dat", links / "dangling");
            fs::create_symlink(walletPath, links / "own");
            for (const char* pszMethod : {"dumpwallet", "backupwallet"}) {
                for (const char* pszLink : {"dangling", "own"}) {
                    report(std::string(pszMethod) + " " + pszLink + ": " +
                           Outcome(pszMethod, PathParam(links / pszLink)));
                }
            }
            report("on the disk" + names(disk) + ", wallet file kept " +
                   std::to_string(ReadDumpFile(walletPath) == strWalletBefore) + ", links kept " +
                   std::to_string(fs::is_symlink(links / "dangling") && fs::is_symlink(links / "own")));
            (void)!::write(fd, strOut.data(), strOut.size());
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "77: no tmpfs; " << nStatus << "\n" << strReported;

    std::vector<std::string> vExpected;
    for (const std::string strMethod : {"dumpwallet", "backupwallet"}) {
        const fs::path target = disk / (strMethod + ".dat");
        const std::string strOnTheDisk =
            strMethod == "dumpwallet" ? " dumpwallet.dat" : " backupwallet.dat dumpwallet.dat";
        const std::map<std::string, std::string> mapLinked{{"absolute", target.string()},
                                                           {"relative", "../disk/" + strMethod + ".dat"},
                                                           {"chain", (links / "absolute").string()}};
        for (const char* pszLink : pszLinks) {
            vExpected.push_back(strMethod + " " + pszLink + ": null, new 1, link " + mapLinked.at(pszLink) +
                                ", beside the links absolute chain relative, on the disk" + strOnTheDisk);
        }
    }
    for (const char* pszLink : {"dangling", "own"}) {
        vExpected.push_back(std::string("dumpwallet ") + pszLink + ": error -8 Cannot open wallet dump file");
    }
    vExpected.push_back("backupwallet dangling: " +
                        BackupRefused(links / "dangling", NotAFile("a link to " + (disk / "missing.dat").string() +
                                                                   ", which does not exist")));
    vExpected.push_back("backupwallet own: " + BackupRefused(links / "own", "is the wallet file itself."));
    vExpected.push_back("on the disk backupwallet.dat dumpwallet.dat, wallet file kept 1, links kept 1");
    EXPECT_EQ(test::Lines(strReported), vExpected);
}

// On a test network the node's files are in the network's folder below the
// base directory; those of the main network above stay the node's too.
using NodeFiles = test::NodeEnvTest;

TEST_F(NodeFiles, TheNetworksFolderAndTheBaseDirectory)
{
    SelectBaseParams(CBaseChainParams::REGTEST);
    SetArgs({"-datadir=" + tmp.path()});
    const fs::path base(tmp.path());
    const fs::path net = GetDataDir();
    ASSERT_EQ(net, base / "regtest");
    for (const fs::path& path : {net, net / "blocks" / "blk00000.dat", net / "wallet.dat", net / "debug.log",
                                 net / "database" / "x", base / "wallet.dat", base / "blocks" / "blk00000.dat",
                                 base / "testnet3" / "wallet.dat", base / "testnet3" / "blocks" / "blk00000.dat"}) {
        EXPECT_TRUE(IsNodeFile(path, "wallet.dat")) << path;
    }
    for (const fs::path& path : {net / "notes.txt", base / "notes.txt", base / "testnet3" / "notes.txt"}) {
        EXPECT_FALSE(IsNodeFile(path, "wallet.dat")) << path;
    }
    // A run with a wallet of another name: the other networks' wallets of
    // the default name stay theirs.
    for (const fs::path& path : {net / "other.dat", base / "wallet.dat", base / "testnet3" / "wallet.dat"}) {
        EXPECT_TRUE(IsNodeFile(path, "other.dat")) << path;
    }
    EXPECT_FALSE(IsNodeFile(base / "testnet3" / "notes.txt", "other.dat"));
    // Where a -wallet name leads: without a wallet name of the running
    // network's own and without the names a salvage saves an original under,
    // which the wallet file may bear; everything else still counts.
    EXPECT_TRUE(IsNodeFile(net / "wallet.1700000000.bak", "wallet.dat"));
    for (const fs::path& path : {net / "wallet.dat", net / "wallet.1700000000.bak"}) {
        EXPECT_FALSE(IsNodeFile(path, "", false)) << path;
    }
    for (const fs::path& path : {net / "database" / "x", net / "database.1700000000.bak", net / "wallet.dat.salvage",
                                 net / "blocks" / "blk00000.dat", base / "wallet.dat"}) {
        EXPECT_TRUE(IsNodeFile(path, "", false)) << path;
    }
}

// The node's folders and files kept on another disk through links, on a test
// network and in main's folder above it: what a link leads to and all below
// it is the node's, named through the data folder or through the other disk,
// the file a link leads to also before it exists, and the end of a chain of
// links as long as the system follows. Beside them the other disk's files
// are the user's.
TEST_F(NodeFiles, FoldersAndFilesKeptElsewhereThroughLinks)
{
    SelectBaseParams(CBaseChainParams::REGTEST);
    SetArgs({"-datadir=" + tmp.path()});
    const fs::path base(tmp.path());
    const fs::path net = GetDataDir();
    const test::TempDir otherDisk;
    const fs::path disk(otherDisk.path());
    for (const char* pszDir : {"log", "charts", "mainblocks", "blocks"}) fs::create_directories(disk / pszDir);
    std::ofstream((disk / "log" / "log.0000000001").string()) << "log";
    std::ofstream((disk / "peers.dat").string()) << "peers";
    fs::create_symlink(disk / "log", net / "database");
    fs::create_symlink(fs::relative(disk / "charts", net), net / "mini");
    fs::create_symlink(disk / "peers.dat", net / "peers.dat");
    fs::create_symlink(disk / "bans.dat", net / "banlist.dat");
    fs::create_symlink(disk / "mainblocks", base / "blocks");
    // The network's blocks through a link to a link (relative) to the folder.
    fs::create_symlink(disk / "current", net / "blocks");
    fs::create_symlink("blocks", disk / "current");
    // Chains of links as long as the system follows (40: the network's
    // chain state reaches its folder) and one longer (41: main's, which the
    // system refuses as a loop and which leads nowhere).
    for (const auto& [first, nLinks] : {std::pair{net / "chainstate", 40}, std::pair{base / "chainstate", 41}}) {
        const std::string strChain = "chain" + std::to_string(nLinks);
        fs::create_directories(disk / strChain);
        fs::path next = disk / strChain;
        for (int i = 1; i < nLinks; i++) {
            const fs::path link = disk / (strChain + "." + std::to_string(i));
            fs::create_symlink(next, link);
            next = link;
        }
        fs::create_symlink(next, first);
    }
    ASSERT_TRUE(fs::is_directory(net / "chainstate"));
    boost::system::error_code ecLoop;
    fs::status(base / "chainstate", ecLoop);
    ASSERT_EQ(ecLoop.value(), ELOOP);
    for (const fs::path& path :
         {net / "database" / "log.0000000001", disk / "log" / "log.0000000001", disk / "log", disk / "log" / "new",
          net / "mini" / "viewer", disk / "charts" / "viewer", disk / "peers.dat", disk / "bans.dat",
          disk / "mainblocks" / "blk00000.dat", disk / "blocks" / "blk00000.dat", disk / "chain40" / "000001.ldb"}) {
        EXPECT_TRUE(IsNodeFile(path, "wallet.dat")) << path;
    }
    for (const fs::path& path : {disk / "notes.txt", disk / "logbook", disk / "peers.dat.old", disk / "charts2",
                                 disk / "chain41" / "000001.ldb"}) {
        EXPECT_FALSE(IsNodeFile(path, "wallet.dat")) << path;
    }
}

// Beyond the names of the node's files, a wallet name at the top of main's
// folder (the base directory) may not be another network's folder, nor the
// cookie or configuration file wherever their options put them.
TEST_F(NodeFiles, NamesNoWalletMayTake)
{
    SetArgs({"-datadir=" + tmp.path(), "-rpccookiefile=auth", "-conf=node.conf"});
    for (const char* pszName : {"peers.dat", "wallet.dat.salvage", "w.dat.rewrite", "testnet3", "regtest", "auth",
                                "node.conf"}) {
        EXPECT_TRUE(IsNodeFileName(pszName)) << pszName;
    }
    for (const char* pszName : {"wallet.dat", "w.dat", "TAVRIN.conf", ".rewrite", "wallet.x.bak"}) {
        EXPECT_FALSE(IsNodeFileName(pszName)) << pszName;
    }
    // In a network's own folder those names are the user's.
    SelectBaseParams(CBaseChainParams::REGTEST);
    SetArgs({"-datadir=" + tmp.path()});
    EXPECT_FALSE(IsNodeFileName("testnet3"));
    EXPECT_FALSE(IsNodeFileName("TAVRIN.conf"));
    EXPECT_TRUE(IsNodeFileName(".cookie"));
}

TEST_F(DumpFile, AWriteFailingHalfWayLeavesTheOldFile)
{
    const fs::path dump = GetDataDir() / "dump.txt";
    const std::string strOld(100, 'o');
    {
        std::ofstream(dump.string()) << strOld;
    }
    int nStatus = 0;
    const std::string strReported = test::RunChild(
        [&](int fdReport) {
            const test::ScopedFileSizeLimit limit(1500);
            const std::string strOutcome = Outcome("dumpwallet", PathParam(dump));
            (void)!::write(fdReport, strOutcome.data(), strOutcome.size());
        },
        -1, &nStatus);
    EXPECT_EQ(strReported, "error -8 Cannot write wallet dump file");
    EXPECT_EQ(ReadDumpFile(dump), strOld);
    // No temporary is left beside it.
    size_t nFiles = 0;
    for (fs::directory_iterator it(GetDataDir()), end; it != end; ++it) {
        if (it->path().filename().string().rfind("dump.txt", 0) == 0) nFiles++;
    }
    EXPECT_EQ(nFiles, 1u);
}

TEST_F(DumpFile, TheReaderPassesOverOverlongLinesAndKeepsTimesAcrossARestart)
{
    CKey fresh;
    fresh.MakeNewKey(true);
    const std::string strSecret = CTAVRINSecret(fresh).ToString();
    // A key line hidden past the bound of an overlong line is not read.
    CKey hidden;
    hidden.MakeNewKey(true);
    std::string strDump = std::string(MAX_DUMP_LINE_BYTES, 'x') + " " + CTAVRINSecret(hidden).ToString() +
                          " 2017-06-01T12:00:00Z\n";
    strDump += strSecret + " 2017-06-01T12:00:00Z label=a%20b # addr=x\n";
    const fs::path dump = GetDataDir() / "in.txt";
    {
        std::ofstream(dump.string()) << strDump;
    }
    EXPECT_EQ(Outcome("importwallet", PathParam(dump)), "null");
    const CKeyID keyID = fresh.GetPubKey().GetID();
    EXPECT_TRUE(wallet->HaveKey(keyID));
    EXPECT_FALSE(wallet->HaveKey(hidden.GetPubKey().GetID()));
    EXPECT_EQ(wallet->mapAddressBook[keyID].name, "a b");

    // The time reached the file with the key.
    pwalletMain = nullptr;
    wallet.reset();
    bitdb.Flush(true);
    CWallet reopened(strFile);
    bool fFirstRun = false;
    ASSERT_EQ(reopened.LoadWallet(fFirstRun), WalletLoadResult::LOAD_OK);
    EXPECT_EQ(reopened.mapKeyMetadata[keyID].nCreateTime, 1496318400);
}

} // namespace
