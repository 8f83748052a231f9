#include "base/fs.h"
#include "base/streams.h"
#include "base/clientversion.h"
#include "base/version.h"
#include "node_env.h"
#include "support/file_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using test::NodeEnvTest;
using test::ScopedFileSizeLimit;
using ::testing::HasSubstr;

namespace {

class ReplaceFileTest : public NodeEnvTest
{
protected:
    fs::path Path(const std::string& name) const { return fs::path(tmp.path()) / name; }

    /** Names in the temporary folder, sorted; the debug log is left out. */
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(fs::path(tmp.path()))) {
            const std::string name = item.path().filename().string();
            if (name != "debug.log") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool Put(CAutoFile& file, const std::string& text)
    {
        file.write(text.data(), text.size());
        return true;
    }

    /** A user file at `path` is refused before anything is written, the
     *  refusal logged, and what bears the name stays as it was. */
    void ExpectNotReplaced(const fs::path& path)
    {
        SCOPED_TRACE(path.string());
        struct stat before;
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        bool fCalled = false;
        EXPECT_FALSE(ReplaceFileAtomically(path, STREAM_DISK, CLIENT_VERSION, [&](CAutoFile& file) {
            fCalled = true;
            return Put(file, "secret");
        }, true, true));
        EXPECT_FALSE(fCalled);
        struct stat after;
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_THAT(LogText(), HasSubstr("ReplaceFileAtomically: " + path.string() + " is not replaced: a "));
    }
};

mode_t FileMode(const fs::path& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

/** Sets the umask for the life of the object. */
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved); }

private:
    mode_t saved;
};


} // namespace

TEST_F(ReplaceFileTest, ReplacesWholeFileWithChosenMode)
{
    const fs::path target = Path("fee_estimates.dat");
    WriteFile(target.string(), std::string(5000, 'o'));
    {
        ScopedUmask mask(022);
        EXPECT_TRUE(ReplaceFileAtomically(target, STREAM_DISK, CLIENT_VERSION, [](CAutoFile& file) { return Put(file, "new"); }));
        EXPECT_EQ(ReadFile(target.string()), "new");
        EXPECT_EQ(FileMode(target), 0644u);
        EXPECT_TRUE(ReplaceFileAtomically(target, STREAM_DISK, CLIENT_VERSION, [](CAutoFile& file) { return Put(file, "secret"); }, true));
        EXPECT_EQ(FileMode(target), 0600u);
    }
    EXPECT_EQ(ReadFile(target.string()), "secret");

    // A file that did not exist yet is created; the stream carries the caller's type and version.
    int nTypeSeen = 0, nVersionSeen = 0;
    EXPECT_TRUE(ReplaceFileAtomically(Path("fresh"), STREAM_NETWORK, 70015, [&](CAutoFile& file) {
        nTypeSeen = file.GetStreamType();
        nVersionSeen = file.GetStreamVersion();
        return Put(file, "x");
    }));
    EXPECT_EQ(nTypeSeen, STREAM_NETWORK);
    EXPECT_EQ(nVersionSeen, 70015);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"fee_estimates.dat", "fresh"}));
}

TEST_F(ReplaceFileTest, FailureKeepsOldFileAndRemovesTemporary)
{
    const fs::path target = Path("peers.dat");
    const std::string oldContent(3000, 'o');
    const std::string bigContent(22001, 'n');

    struct Case {
        const char* name;
        std::function<bool(CAutoFile&)> fill;
        bool fThrows;
        // The size past which the call's writes fail (0: none), and the reason given.
        rlim_t nLimit;
        std::string strWhy;
    };
    const std::vector<Case> cases{
        {"the writer gives up", [&](CAutoFile& file) { Put(file, bigContent); return false; }, false, 0, ""},
        {"the writer throws", [&](CAutoFile& file) -> bool { Put(file, bigContent); throw std::runtime_error("broken"); }, true, 0, ""},
        {"the writer closes the file", [&](CAutoFile& file) { Put(file, "x"); file.Close(); return true; }, false, 0,
         "the file was closed before it was complete"},
        {"the disk fills half-way", [&](CAutoFile& file) {
             ScopedFileSizeLimit limit(10000);
             try {
                 Put(file, bigContent);
                 file.write("", 0);
             } catch (const std::exception&) {
                 return false;
             }
             return true;
         }, false, 0, ""},
        // The whole content still in the stream's buffer when the writer is
        // done: only the flush before the rename meets the full disk.
        {"the disk fills as the buffered tail is written",
         [&](CAutoFile& file) { return Put(file, std::string(2000, 't')); }, false, 1000, std::strerror(EFBIG)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(target.string(), oldContent);
        std::string strWhy;
        if (c.fThrows) {
            EXPECT_THROW(ReplaceFileAtomically(target, STREAM_DISK, CLIENT_VERSION, c.fill, false, false, &strWhy),
                         std::runtime_error);
        } else {
            std::optional<ScopedFileSizeLimit> limit;
            if (c.nLimit != 0) limit.emplace(c.nLimit);
            EXPECT_FALSE(ReplaceFileAtomically(target, STREAM_DISK, CLIENT_VERSION, c.fill, false, false, &strWhy));
        }
        EXPECT_EQ(strWhy, c.strWhy);
        EXPECT_EQ(ReadFile(target.string()), oldContent);
        EXPECT_EQ(Listing(), std::vector<std::string>{"peers.dat"});
    }
}

TEST_F(ReplaceFileTest, UnwritableDirectoryNeverCallsWriter)
{
    bool fCalled = false;
    EXPECT_FALSE(ReplaceFileAtomically(Path("missing") / "banlist.dat", STREAM_DISK, CLIENT_VERSION, [&](CAutoFile&) {
        fCalled = true;
        return true;
    }));
    EXPECT_FALSE(fCalled);
    EXPECT_THAT(LogText(), HasSubstr("ReplaceFileAtomically: cannot create"));
}

/** What a file for the user may replace: nothing, or a regular file. A FIFO
 *  or a socket is refused before anything is written and stays as it was,
 *  and so is one that takes the name while the content is being written. */
TEST_F(ReplaceFileTest, AUserFileReplacesNothingButARegularFile)
{
    const fs::path fifo = Path("fifo"), socket = Path("socket"), link = Path("to-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const int fdSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket.string().size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fdSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    WriteFile(Path("regular").string(), "old");
    ASSERT_EQ(::symlink(Path("regular").c_str(), Path("to-regular").c_str()), 0);
    ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("to-missing").c_str()), 0);
    ASSERT_EQ(::symlink(Path("loop").c_str(), Path("loop").c_str()), 0);

    const struct {
        fs::path path;
        std::string strWhy;
    } vCases[] = {
        {Path("missing"), ""},
        {Path("regular"), ""},
        {Path("to-regular"), ""},
        {Path("to-missing"), "a link to " + Path("nowhere").string() + ", which does not exist"},
        {fs::path(tmp.path()), "a folder"},
        {fifo, "a FIFO"},
        {link, "a FIFO"},
        {socket, "a socket"},
        {Path("loop"), std::strerror(ELOOP)},
        {Path("regular") / "x", std::strerror(ENOTDIR)},
    };
    for (const auto& c : vCases) EXPECT_EQ(WhyNotAFileDestination(c.path), c.strWhy) << c.path;

    for (const fs::path& path : {fifo, link, socket}) ExpectNotReplaced(path);

    // A FIFO made while the content is being written.
    const fs::path late = Path("late");
    EXPECT_FALSE(ReplaceFileAtomically(late, STREAM_DISK, CLIENT_VERSION, [&](CAutoFile& file) {
        EXPECT_EQ(::mkfifo(late.c_str(), 0600), 0);
        return Put(file, "secret");
    }, true, true));
    struct stat st;
    ASSERT_EQ(::lstat(late.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Nothing was written anywhere, and no temporary is left.
    for (const std::string& strName : Listing()) {
        EXPECT_EQ(strName.find(".tmp"), std::string::npos) << strName;
        const fs::path path = Path(strName);
        if (fs::is_regular_file(fs::symlink_status(path))) EXPECT_EQ(ReadFile(path.string()).find("secret"), std::string::npos) << strName;
    }
    // A regular file is replaced.
    EXPECT_TRUE(ReplaceFileAtomically(Path("regular"), STREAM_DISK, CLIENT_VERSION, [](CAutoFile& file) { return Put(file, "new"); }, true, true));
    EXPECT_EQ(ReadFile(Path("regular").string()), "new");
    ::close(fdSocket);
}

/** Nor a device (one like the system's null device, made here). Only root
 *  makes one, and not the root of a user namespace (a rootless
 *  container's): where it may not, the test is skipped, saying so. */
TEST_F(ReplaceFileTest, AUserFileReplacesNoDevice)
{
    const fs::path device = Path("null");
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        ASSERT_EQ(errno, EPERM) << std::strerror(errno);
        GTEST_SKIP() << "no device node may be made here (" << std::strerror(EPERM) << ")";
    }
    EXPECT_EQ(WhyNotAFileDestination(device), "a device");
    ExpectNotReplaced(device);
    EXPECT_EQ(Listing(), std::vector<std::string>{"null"});
}

/** A file for the user named by a symbolic link (or a chain of them,
 *  relative or not) replaces the file the links lead to, built beside that
 *  file; the links stay. A link whose target is missing (a disk not
 *  mounted, say) is refused, and nothing lands where it leads. The node's
 *  own files are replaced as ever, link or not. */
TEST_F(ReplaceFileTest, AUserFileReplacesWhatALinkLeadsTo)
{
    const fs::path other = Path("other");
    fs::create_directories(other);
    const fs::path target = other / "backup.dat";
    WriteFile(target.string(), "old");
    ASSERT_EQ(::symlink("other/backup.dat", Path("link").c_str()), 0);
    ASSERT_EQ(::symlink(Path("link").c_str(), Path("chain").c_str()), 0);
    ASSERT_EQ(::symlink((other / "missing.dat").c_str(), Path("dangling").c_str()), 0);

    EXPECT_EQ(FileBehindLinks(Path("chain")), fs::canonical(target));
    EXPECT_EQ(FileBehindLinks(Path("dangling")), Path("dangling"));
    EXPECT_EQ(FileBehindLinks(target), target);
    for (const char* pszLink : {"link", "chain"}) {
        SCOPED_TRACE(pszLink);
        const std::string strContent = std::string("new through ") + pszLink;
        EXPECT_TRUE(ReplaceFileAtomically(Path(pszLink), STREAM_DISK, CLIENT_VERSION,
                                          [&](CAutoFile& file) { return Put(file, strContent); }, true, true));
        EXPECT_EQ(ReadFile(target.string()), strContent);
        EXPECT_EQ(FileMode(target), 0600u);
    }
    EXPECT_EQ(fs::read_symlink(Path("link")), fs::path("other/backup.dat"));
    EXPECT_EQ(fs::read_symlink(Path("chain")), Path("link"));

    bool fCalled = false;
    EXPECT_FALSE(ReplaceFileAtomically(Path("dangling"), STREAM_DISK, CLIENT_VERSION, [&](CAutoFile& file) {
        fCalled = true;
        return Put(file, "secret");
    }, true, true));
    EXPECT_FALSE(fCalled);
    EXPECT_THAT(LogText(), HasSubstr("ReplaceFileAtomically: " + Path("dangling").string() + " is not replaced: a " +
                                     "link to " + (other / "missing.dat").string() + ", which does not exist"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("dangling"))));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"chain", "dangling", "link", "other"}));
    std::vector<std::string> vOther;
    for (const auto& item : fs::directory_iterator(other)) vOther.push_back(item.path().filename().string());
    EXPECT_EQ(vOther, std::vector<std::string>{"backup.dat"});

    // Not a path the user named: the link itself is replaced, as before.
    EXPECT_TRUE(ReplaceFileAtomically(Path("link"), STREAM_DISK, CLIENT_VERSION,
                                      [](CAutoFile& file) { return Put(file, "own"); }));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("link"))));
    EXPECT_EQ(ReadFile(target.string()), "new through chain");
}
