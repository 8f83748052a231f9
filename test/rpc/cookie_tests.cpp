/*
 * Generates RPC cookies in a temporary data directory and compares the file on disk, the string
 * handed back and the log. The fixture fixes the umask and selects regtest before each test, then
 * restores the umask. Within a test, later calls build on the files and log left by earlier ones,
 * so their order matters.
 */
#include "base/datadir.h"
#include "base/node_env.h"
#include "rpc/protocol.h"
#include "support/file_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

class CookieTest : public test::NodeEnvTest
{
protected:
    mode_t savedMask = 0;

    void SetUp() override
    {
        NodeEnvTest::SetUp();
        // The umask belongs to the whole process, so the old one is kept for TearDown. Under 022 a
        // file created with mode 0666 would end up 0644, so a result of 0600 cannot come from the
        // environment.
        savedMask = ::umask(022);
        SelectBaseParams(CBaseChainParams::REGTEST);
        SetArgs({"-datadir=" + tmp.path(), "-regtest"});
    }

    void TearDown() override
    {
        ::umask(savedMask);
        NodeEnvTest::TearDown();
    }

    static mode_t Mode(const fs::path& path)
    {
        struct stat st;
        // A failed stat gives 0, so a missing file fails the comparison with 0600.
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    /** Names in the cookie's folder other than the log. */
    static std::vector<std::string> Listing(const fs::path& dir)
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(dir)) {
            const std::string name = item.path().filename().string();
            if (name != "debug.log") names.push_back(name);
        }
        // Directory iteration has no specified order; sorting makes the comparison with a fixed
        // list stable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(CookieTest, WrittenPrivateInTheNetworkFolder)
{
    const fs::path expected = fs::path(tmp.path()) / "regtest" / ".cookie";
    EXPECT_EQ(GetAuthCookieFile(), expected);

    std::string cookie1, cookie2;
    ASSERT_TRUE(GenerateAuthCookie(&cookie1));
    const std::string content = ReadFile(expected.string());
    EXPECT_EQ(content, cookie1);
    // 10 characters of "__cookie__", 1 colon and 64 hex digits make 75, so a trailing newline
    // would fail here.
    EXPECT_EQ(content.size(), 75u);
    EXPECT_THAT(content, MatchesRegex("__cookie__:[0-9a-f]{64}"));
    EXPECT_EQ(Mode(expected), 0600u);

    ASSERT_TRUE(GenerateAuthCookie(&cookie2));
    EXPECT_NE(cookie1, cookie2);
    EXPECT_EQ(ReadFile(expected.string()), cookie2);
    EXPECT_EQ(Mode(expected), 0600u);
    // Replacing the cookie must leave no other file, such as a temporary one, beside it.
    EXPECT_EQ(Listing(expected.parent_path()), std::vector<std::string>{".cookie"});
    ASSERT_TRUE(GenerateAuthCookie(nullptr));
    EXPECT_THAT(LogText(), HasSubstr("Generated RPC authentication cookie " + expected.string() + "\n"));
}

TEST_F(CookieTest, CookieFileOption)
{
    SetArgs({"-datadir=" + tmp.path(), "-regtest", "-rpccookiefile=c2"});
    std::string cookie;
    ASSERT_TRUE(GenerateAuthCookie(&cookie));
    const fs::path relative = fs::path(tmp.path()) / "regtest" / "c2";
    EXPECT_EQ(GetAuthCookieFile(), relative);
    EXPECT_EQ(ReadFile(relative.string()), cookie);
    EXPECT_FALSE(fs::exists(fs::path(tmp.path()) / "regtest" / ".cookie"));

    const fs::path absolute = fs::path(tmp.path()) / "abs.cookie";
    SetArgs({"-datadir=" + tmp.path(), "-regtest", "-rpccookiefile=" + absolute.string()});
    ASSERT_TRUE(GenerateAuthCookie(&cookie));
    EXPECT_EQ(ReadFile(absolute.string()), cookie);
    EXPECT_EQ(Mode(absolute), 0600u);
}

TEST_F(CookieTest, FailuresLeaveThePreviousCookie)
{
    // A missing directory.
    SetArgs({"-datadir=" + tmp.path(), "-regtest", "-rpccookiefile=nodir/.cookie"});
    // A marker value shows that a failed call leaves the caller's string untouched.
    std::string cookie = "unchanged";
    EXPECT_FALSE(GenerateAuthCookie(&cookie));
    EXPECT_EQ(cookie, "unchanged");
    const fs::path missing = fs::path(tmp.path()) / "regtest" / "nodir" / ".cookie";
    EXPECT_THAT(LogText(), HasSubstr("Unable to open cookie authentication file " + missing.string() + " for writing\n"));

    // A write cut short, as on a full disk.
    SetArgs({"-datadir=" + tmp.path(), "-regtest"});
    std::string previous;
    ASSERT_TRUE(GenerateAuthCookie(&previous));
    const fs::path path = GetAuthCookieFile();
    {
        // Ten bytes cannot hold the 75-byte cookie, so the write fails partway. The block ends the
        // limit before the files are examined.
        test::ScopedFileSizeLimit limit(10);
        EXPECT_FALSE(GenerateAuthCookie(&cookie));
    }
    EXPECT_EQ(cookie, "unchanged");
    EXPECT_EQ(ReadFile(path.string()), previous);
    EXPECT_EQ(Listing(path.parent_path()), std::vector<std::string>{".cookie"});
    // This path has no "nodir" part, so the message logged by the earlier failure cannot satisfy
    // the check.
    EXPECT_THAT(LogText(), HasSubstr("Unable to open cookie authentication file " + path.string() + " for writing\n"));
}
