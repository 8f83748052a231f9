/*
 * Checks the file and process helpers: atomic rename, allocation and truncation, commit to disk,
 * private permissions, directory creation and the descriptor limit. The file tests work in the
 * temporary folder and judge results by content, by stat or by the logged message. Several depend
 * on state of the whole process, such as the umask or resource limits, rather than on the files
 * alone.
 */
#include "base/util.h"
#include "node_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using test::NodeEnvTest;
using ::testing::HasSubstr;

namespace {

class FileTest : public NodeEnvTest
{
protected:
    fs::path Path(const std::string& name) const { return fs::path(tmp.path()) / name; }
};

off_t FileSize(const fs::path& path)
{
    struct stat st;
    // On failure the result is -1, which no real file size equals.
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace

TEST_F(FileTest, RenameOverReplacesAtomically)
{
    const std::string oldContent(4096, 'o');
    const std::string newContent(8192, 'n');
    const fs::path target = Path("peers.dat");
    WriteFile(target.string(), oldContent);

    // A reader never sees a missing or half-written target.
    std::atomic<bool> fDone(false);
    std::atomic<int> nBad(0);
    // Reads continuously while the main thread renames. The two contents differ in both letter and
    // length, so a partial or mixed read matches neither and is counted.
    std::thread reader([&] {
        while (!fDone) {
            const std::string seen = ReadFile(target.string());
            if (seen != oldContent && seen != newContent) ++nBad;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const fs::path tmpFile = Path("peers.dat.new");
        // The content is complete before the rename, so the target name only ever moves between
        // whole files. The last round, i = 199, is odd and leaves oldContent.
        WriteFile(tmpFile.string(), i % 2 ? oldContent : newContent);
        ASSERT_TRUE(RenameOver(tmpFile, target));
        EXPECT_FALSE(fs::exists(tmpFile));
    }
    // The reader loops until it sees this, so it must come before the join.
    fDone = true;
    reader.join();
    EXPECT_EQ(nBad, 0);
    EXPECT_EQ(ReadFile(target.string()), oldContent);
    EXPECT_FALSE(RenameOver(Path("no-such-file"), target));
    EXPECT_EQ(ReadFile(target.string()), oldContent);
}

TEST_F(FileTest, AllocateFileRangeGrowsPast4GiB)
{
    const fs::path path = Path("blk00000.dat");
    FILE* file = std::fopen(path.c_str(), "wb+");
    ASSERT_NE(file, nullptr);
    // The end lies beyond 2^32: summed in 32 bits it would wrap to a few hundred kilobytes.
    const unsigned int nOffset = 4294000000u;
    // 4294000000 + 2000000 = 4296000000, which is past 2^32 = 4294967296.
    const unsigned int nLength = 2000000u;
    AllocateFileRange(file, nOffset, nLength);
    std::fclose(file);
    EXPECT_EQ(FileSize(path), static_cast<off_t>(4296000000LL));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes; a range actually written out would take about 4.3 GB.
    EXPECT_LT(static_cast<int64_t>(st.st_blocks) * 512, 100LL * 1000 * 1000) << "the file should be sparse";

    // An allocation inside the file never shortens it.
    file = std::fopen(path.c_str(), "rb+");
    ASSERT_NE(file, nullptr);
    AllocateFileRange(file, 0, 1000);
    EXPECT_TRUE(TruncateFile(file, 5000));
    std::fclose(file);
    EXPECT_EQ(FileSize(path), 5000);
}

TEST_F(FileTest, FileCommitReportsFailure)
{
    FILE* file = std::fopen(Path("good").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("data", file);
    EXPECT_TRUE(FileCommit(file));
    std::fclose(file);
    EXPECT_EQ(ReadFile(Path("good").string()), "data");

    // The descriptor under the stream is closed.
    file = std::fopen(Path("closed").c_str(), "w");
    ASSERT_NE(file, nullptr);
    ::close(::fileno(file));
    // Nothing is buffered, so the flush has nothing to write and the failure comes from fdatasync.
    EXPECT_FALSE(FileCommit(file));
    std::fclose(file);

    // Writing fails for lack of space.
    file = std::fopen("/dev/full", "w");
    ASSERT_NE(file, nullptr);
    // This only fills the stream's buffer; the device refuses the data when FileCommit flushes it.
    std::fputs("data", file);
    EXPECT_FALSE(FileCommit(file));
    std::fclose(file);

    const std::string text = LogText();
    EXPECT_THAT(text, HasSubstr("FileCommit: fdatasync failed"));
    EXPECT_THAT(text, HasSubstr("FileCommit: fflush failed"));
}

TEST_F(FileTest, NewFilesArePrivate)
{
    SetupEnvironment();
    FILE* file = std::fopen(Path("written").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    struct stat st;
    ASSERT_EQ(::stat(Path("written").c_str(), &st), 0);
    // fopen asks for 0666 and create_directory for 0777; the umask removes the group and other
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::create_directory(Path("made")));
    ASSERT_EQ(::stat(Path("made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FileTest, TryCreateDirectory)
{
    // True means newly created, false already there. A plain file of that name or a missing parent
    // throws.
    EXPECT_TRUE(TryCreateDirectory(Path("blocks")));
    EXPECT_FALSE(TryCreateDirectory(Path("blocks")));
    WriteFile(Path("afile").string(), "x");
    EXPECT_THROW(TryCreateDirectory(Path("afile")), fs::filesystem_error);
    EXPECT_THROW(TryCreateDirectory(Path("no/such/parent")), fs::filesystem_error);
}

TEST_F(FileTest, DescriptorLimitIsTheRealOne)
{
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int nLimit = RaiseFileDescriptorLimit(125);
    EXPECT_GE(nLimit, 125);
    EXPECT_EQ(static_cast<rlim_t>(nLimit), limit.rlim_cur);
    // Very high limits, including an unlimited one, are not raised further; the value must fit an
    // int below.
    if (limit.rlim_cur >= 1000000) return;
    const int nRaised = RaiseFileDescriptorLimit(static_cast<int>(limit.rlim_cur) + 1);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The hard limit may refuse the raise, so the result is compared with the limit in force, not
    // with the request.
    EXPECT_EQ(static_cast<rlim_t>(nRaised), limit.rlim_cur);
}

TEST(EnvironmentTest, ProcessHelpers)
{
    EXPECT_TRUE(SetupNetworking());
    EXPECT_GE(GetNumCores(), 1);
    // Ties the test to its binary's name; renaming the test program breaks it.
    EXPECT_THAT(GetExecutablePath(), ::testing::EndsWith("/test_base"));
}
