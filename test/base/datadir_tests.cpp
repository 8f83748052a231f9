/*
 * Checks how the data directory is chosen, created and cached. The fixture points HOME into the
 * temporary folder and unsets XDG_DATA_HOME, so the defaults stay away from the real home.
 * GetDataDir(false) gives the base directory and GetDataDir(true) the one for the network picked
 * with SelectBaseParams. Results are kept until ClearDatadirCache, so a test that changes the
 * settings after a successful lookup must clear the cache to see the change.
 */
#include "base/datadir.h"
#include "node_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using test::NodeEnvTest;

namespace {

unsigned int Mode(const fs::path& path)
{
    struct stat st;
    // Zero for a path that cannot be read never matches the expected 0700.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class DataDirTest : public NodeEnvTest
{
protected:
    fs::path home;
    fs::path xdg;

    void SetUp() override
    {
        NodeEnvTest::SetUp();
        home = fs::path(tmp.path()) / "home";
        xdg = fs::path(tmp.path()) / "xdg";
        // Only home is created; xdg stays absent so that GetDataDir has to make it.
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        SetArgs({});
    }
};

} // namespace

TEST_F(DataDirTest, DefaultFollowsXdgThenHome)
{
    EXPECT_EQ(GetDefaultDataDir(), home / ".local" / "share" / "TAVRIN");
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    EXPECT_EQ(GetDefaultDataDir(), xdg / "TAVRIN");
    // A relative XDG_DATA_HOME is not to be used.
    ::setenv("XDG_DATA_HOME", "relative/dir", 1);
    EXPECT_EQ(GetDefaultDataDir(), home / ".local" / "share" / "TAVRIN");
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    // With neither variable set, the result is a bare relative name.
    EXPECT_EQ(GetDefaultDataDir(), fs::path("TAVRIN"));
}

TEST_F(DataDirTest, NetworkDirectoriesAreCreatedPrivate)
{
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    struct Case {
        std::string chain;
        fs::path sub;
    };
    for (const Case& c : {Case{"main", ""}, Case{"test", "testnet3"}, Case{"regtest", "regtest"}}) {
        SCOPED_TRACE(c.chain);
        SelectBaseParams(c.chain);
        // Without this the directory of the previous chain would be returned again.
        ClearDatadirCache();
        // Copies are taken because GetDataDir returns a reference that the next clear empties.
        const fs::path base = GetDataDir(false);
        const fs::path net = GetDataDir(true);
        EXPECT_EQ(base, xdg / "TAVRIN");
        EXPECT_EQ(net, c.sub.empty() ? xdg / "TAVRIN" : xdg / "TAVRIN" / c.sub);
        EXPECT_TRUE(fs::is_directory(base));
        EXPECT_TRUE(fs::is_directory(net));
        EXPECT_EQ(Mode(base), 0700u);
        EXPECT_EQ(Mode(net), 0700u);
    }
    // A missing parent made on the way is private as well.
    EXPECT_EQ(Mode(xdg), 0700u);
}

TEST_F(DataDirTest, CacheLastsUntilCleared)
{
    SetArgs({"-datadir=" + tmp.path()});
    const fs::path& cached = GetDataDir(false);
    EXPECT_EQ(cached, fs::path(tmp.path()));
    const fs::path other = fs::path(tmp.path()) / "other";
    fs::create_directories(other);
    ForceSetArg("-datadir", other.string());
    // Changing the option alone has no effect while the old path is cached.
    EXPECT_EQ(GetDataDir(false), fs::path(tmp.path()));
    ClearDatadirCache();
    EXPECT_TRUE(cached.empty());
    EXPECT_EQ(GetDataDir(false), other);
}

TEST_F(DataDirTest, DatadirMustBeAnExistingDirectory)
{
    const fs::path file = fs::path(tmp.path()) / "plain-file";
    WriteFile(file.string(), "x");
    const fs::path missing = fs::path(tmp.path()) / "missing" / "deeper";
    // A -datadir given explicitly is not created when missing; the lookup returns an empty path
    // instead of throwing.
    for (const fs::path& bad : {file, missing}) {
        SetArgs({"-datadir=" + bad.string()});
        EXPECT_TRUE(GetDataDir(false).empty()) << bad;
        EXPECT_TRUE(GetDataDir(true).empty()) << bad;
    }
    EXPECT_FALSE(fs::exists(fs::path(tmp.path()) / "missing"));
    // Nothing stays cached: a valid value given later is taken.
    ForceSetArg("-datadir", tmp.path());
    EXPECT_EQ(GetDataDir(false), fs::path(tmp.path()));
}

TEST_F(DataDirTest, RelativeDatadirIsMadeAbsolute)
{
    const fs::path previous = fs::current_path();
    fs::create_directories(fs::path(tmp.path()) / "rel");
    fs::current_path(tmp.path());
    SetArgs({"-datadir=rel"});
    SelectBaseParams("regtest");
    const fs::path net = GetDataDir(true);
    // Restored before the checks, so a path left relative would no longer lead to the directory.
    fs::current_path(previous);
    EXPECT_EQ(net, fs::path(tmp.path()) / "rel" / "regtest");
    EXPECT_TRUE(fs::is_directory(net));
}

TEST_F(DataDirTest, ConfigFileIsFoundInTheBaseDirectory)
{
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    // The test network is chosen to show that the file is sought in the base directory, not in
    // testnet3. An absolute name is used unchanged.
    SelectBaseParams("test");
    EXPECT_EQ(GetConfigFile("TAVRIN.conf"), xdg / "TAVRIN" / "TAVRIN.conf");
    EXPECT_EQ(GetConfigFile("sub/x.conf"), xdg / "TAVRIN" / "sub" / "x.conf");
    EXPECT_EQ(GetConfigFile("/etc/tavrin/x.conf"), fs::path("/etc/tavrin/x.conf"));
}
