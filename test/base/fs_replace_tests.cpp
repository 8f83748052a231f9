#include "base/fs.h"
#include "base/streams.h"
#include "base/clientversion.h"
#include "base/version.h"
#include "node_env.h"
#include "support/file_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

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
    };
    const std::vector<Case> cases{
        {"the writer gives up", [&](CAutoFile& file) { Put(file, bigContent); return false; }, false},
        {"the writer throws", [&](CAutoFile& file) -> bool { Put(file, bigContent); throw std::runtime_error("broken"); }, true},
        {"the writer closes the file", [&](CAutoFile& file) { Put(file, "x"); file.Close(); return true; }, false},
        {"the disk fills half-way", [&](CAutoFile& file) {
             ScopedFileSizeLimit limit(10000);
             try {
                 Put(file, bigContent);
                 file.write("", 0);
             } catch (const std::exception&) {
                 return false;
             }
             return true;
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(target.string(), oldContent);
        if (c.fThrows) {
            EXPECT_THROW(ReplaceFileAtomically(target, STREAM_DISK, CLIENT_VERSION, c.fill), std::runtime_error);
        } else {
            EXPECT_FALSE(ReplaceFileAtomically(target, STREAM_DISK, CLIENT_VERSION, c.fill));
        }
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
