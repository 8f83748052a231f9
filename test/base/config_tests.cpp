/*
 * Checks how ReadConfigFile merges a file into the options already taken from the command line. A
 * test sets arguments, writes a file into the temporary data directory, reads it and queries the
 * same global maps the command line fills. Other tests cover a missing file, a syntax error and
 * the data-directory cache, which a datadir line in the file can make stale.
 */
#include "base/config.h"
#include "node_env.h"

#include <boost/program_options/errors.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using test::NodeEnvTest;

namespace {

class ConfigTest : public NodeEnvTest
{
protected:
    void WriteConf(const std::string& content, const std::string& name = TAVRIN_CONF_FILENAME)
    {
        WriteFile((fs::path(tmp.path()) / name).string(), content);
    }

    // Gives an empty list for an unknown name, so a missing option shows up as a failed comparison
    // instead of an exception.
    static std::vector<std::string> Multi(const std::string& name)
    {
        const auto it = mapMultiArgs.find(name);
        return it == mapMultiArgs.end() ? std::vector<std::string>() : it->second;
    }
};

} // namespace

TEST_F(ConfigTest, LinesAreTrimmedAndCommentsCut)
{
    // A "#" cuts the line even inside a value, so "ab#cd" becomes "ab". Trimming also removes the
    // "\r" of Windows line ends but keeps inner spaces.
    WriteConf("# a comment line\n\n  server = 1  # note\nrpcuser=ab#cd\n\tlabel = two words \r\nempty=\n");
    ReadConfigFile(GetArg("-conf", TAVRIN_CONF_FILENAME));
    EXPECT_EQ(GetArg("-server", ""), "1");
    EXPECT_EQ(GetArg("-rpcuser", ""), "ab");
    EXPECT_EQ(GetArg("-label", ""), "two words");
    EXPECT_TRUE(IsArgSet("-empty"));
    EXPECT_EQ(GetArg("-empty", "default"), "");
}

TEST_F(ConfigTest, FirstFileValueWinsAndCommandLineWinsOverFile)
{
    SetArgs({"-datadir=" + tmp.path(), "-x=2"});
    WriteConf("x=1\ny=first\ny=second\n");
    ReadConfigFile(TAVRIN_CONF_FILENAME);
    EXPECT_EQ(GetArg("-x", ""), "2");
    // The file's value loses in mapArgs but is still appended here, after the command line's.
    EXPECT_EQ(Multi("-x"), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(GetArg("-y", ""), "first");
    EXPECT_EQ(Multi("-y"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(ConfigTest, SectionsNegationAndCase)
{
    SetArgs({"-datadir=" + tmp.path(), "-a=5"});
    WriteConf("[test]\nfoo=3\n[main]\nbar=4\n");
    ReadConfigFile(TAVRIN_CONF_FILENAME);
    // A section name becomes a prefix with a dot, so foo under [test] is not visible as -foo.
    EXPECT_EQ(GetArg("-test.foo", ""), "3");
    EXPECT_EQ(GetArg("-main.bar", ""), "4");
    EXPECT_FALSE(IsArgSet("-foo"));

    SetArgs({"-datadir=" + tmp.path(), "-a=5"});
    // Negation works as on the command line: "noy=0" gives y "1", and an empty "noz=" counts as
    // true, giving z "0". "noa=1" cannot override the -a=5 already set. Names keep their case
    // here, so X and x are separate options.
    WriteConf("nox=1\nnoy=0\nnoz=\nnoa=1\nX=1\n");
    ReadConfigFile(TAVRIN_CONF_FILENAME);
    EXPECT_EQ(GetArg("-x", ""), "0");
    EXPECT_EQ(GetArg("-y", ""), "1");
    EXPECT_EQ(GetArg("-z", ""), "0");
    EXPECT_EQ(GetArg("-a", ""), "5");
    EXPECT_EQ(GetArg("-X", ""), "1");
    EXPECT_FALSE(GetBoolArg("-x", true));
}

TEST_F(ConfigTest, MissingFileIsSilent)
{
    // This reference follows the cache itself, so a clear during the read would leave it empty.
    const fs::path& cached = GetDataDir(false);
    ReadConfigFile("missing.conf");
    EXPECT_FALSE(cached.empty()); // the data-directory cache is kept
    EXPECT_EQ(mapArgs.size(), 1u);
    EXPECT_EQ(LogText(), "");
}

TEST_F(ConfigTest, UnparsableLineIsReported)
{
    // A line of plain words, and a value without a name (which the reader
    // would otherwise report as an unknown option rather than a bad line).
    const std::vector<std::pair<std::string, std::string>> vCases{
        {"just words", "just words"},
        {"  =no name # comment", "=no name"},
    };
    for (const auto& [strBad, strShown] : vCases) {
        SetArgs({"-datadir=" + tmp.path()});
        WriteConf("before=1\n" + strBad + "\nafter=2\n");
        std::string strMessage;
        try {
            ReadConfigFile(TAVRIN_CONF_FILENAME);
        } catch (const boost::program_options::invalid_syntax& e) {
            strMessage = ConfigFileErrorMessage(e.what());
        }
        ASSERT_FALSE(strMessage.empty()) << "no syntax error was raised for " << strBad;
        EXPECT_EQ(strMessage.rfind("Error: Cannot parse configuration file: ", 0), 0u) << strMessage;
        EXPECT_NE(strMessage.find(strShown), std::string::npos) << strMessage;
        const std::string strSuffix = ". Only use key=value syntax.";
        ASSERT_GT(strMessage.size(), strSuffix.size());
        EXPECT_EQ(strMessage.substr(strMessage.size() - strSuffix.size()), strSuffix) << strMessage;
        // Options are stored as lines are read, so those before the bad line remain and those
        // after it are never reached.
        EXPECT_EQ(GetArg("-before", ""), "1");
        EXPECT_FALSE(IsArgSet("-after"));
    }
}

TEST_F(ConfigTest, DatadirFromTheFileTakesEffect)
{
    const fs::path other = fs::path(tmp.path()) / "other";
    fs::create_directories(other);
    const fs::path conf = fs::path(tmp.path()) / "elsewhere.conf";
    WriteFile(conf.string(), "datadir=" + other.string() + "\n");
    SetArgs({"-datadir=" + tmp.path(), "-conf=" + conf.string()});
    // Fills the cache first, so that the clearing can be observed through the reference.
    const fs::path& cached = GetDataDir(true);
    ReadConfigFile(GetArg("-conf", TAVRIN_CONF_FILENAME));
    // The command line's -datadir wins; the cache was still cleared.
    EXPECT_TRUE(cached.empty());
    EXPECT_EQ(GetDataDir(false), fs::path(tmp.path()));

    // With no -datadir on the command line, the file's value decides.
    SetArgs({"-conf=" + conf.string()});
    ReadConfigFile(GetArg("-conf", TAVRIN_CONF_FILENAME));
    EXPECT_EQ(GetDataDir(false), other);
}
