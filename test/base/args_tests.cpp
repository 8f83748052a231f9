/*
 * Checks how command-line arguments become options and how typed queries read them back. Each test
 * sends a list through Parse into two global maps: mapArgs keeps one value per name, mapMultiArgs
 * the parsed values in order. The tests then inspect the maps or ask GetArg, GetBoolArg and
 * IsArgSet. Since the maps outlive a test, the fixture parses an empty list at the end of each
 * one. The help layout test works on returned strings alone.
 */
#include "base/args.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

/** Parses `args` as a command line after a program name. */
void Parse(const std::vector<std::string>& args)
{
    std::vector<const char*> argv{"tavrin"};
    // The pointers borrow the strings in `args`, so they hold only while this call runs.
    for (const auto& arg : args) argv.push_back(arg.c_str());
    ParseParameters(argv.size(), argv.data());
}

class ArgsTests : public ::testing::Test
{
protected:
    void TearDown() override { Parse({}); }
};

} // namespace

TEST_F(ArgsTests, NamesAreNormalisedAndValuesKeepTheirCase)
{
    // Names are lower-cased and lose one dash of a leading pair, so "---x" ends as "--x". A "no"
    // prefix is dropped and the value inverted: "abc" reads as false, so "-nox=abc" gives "1". A
    // bare "-no" has no name left to negate and stays an option.
    const struct {
        std::string arg, name, value;
    } cases[] = {
        {"-x", "-x", ""},
        {"-x=", "-x", ""},
        {"-x=a=b", "-x", "a=b"},
        {"-X=Foo", "-x", "Foo"},
        {"/X=1", "-x", "1"},
        {"--x=5", "-x", "5"},
        {"---x", "--x", ""},
        {"-nox", "-x", "0"},
        {"-nox=1", "-x", "0"},
        {"-nox=0", "-x", "1"},
        {"-nox=abc", "-x", "1"},
        {"-no", "-no", ""},
        {"-no=7", "-no", "7"},
    };
    for (const auto& c : cases) {
        Parse({c.arg});
        ASSERT_EQ(mapArgs.size(), 1u) << c.arg;
        EXPECT_EQ(mapArgs.begin()->first, c.name) << c.arg;
        EXPECT_EQ(mapArgs.begin()->second, c.value) << c.arg;
        EXPECT_EQ(mapMultiArgs.at(c.name), std::vector<std::string>{c.value}) << c.arg;
    }
}

TEST_F(ArgsTests, ParsingStopsAtFirstArgumentWithoutDash)
{
    Parse({"-a=1", "file.txt", "-b=2"});
    EXPECT_TRUE(IsArgSet("-a"));
    EXPECT_FALSE(IsArgSet("-b"));
    EXPECT_EQ(mapArgs.size(), 1u);

    // "=5" has no dash, so it ends the parse too and leaves no entry with an empty name.
    Parse({"-a=1", "=5", "-b=2"});
    EXPECT_EQ(mapArgs.size(), 1u);
    EXPECT_EQ(mapMultiArgs.size(), 1u);
}

TEST_F(ArgsTests, RepeatedOptionsAndReparse)
{
    Parse({"-x=1", "-y", "-x=2"});
    // On the command line the last value wins; in a config file the first does.
    EXPECT_EQ(GetArg("-x", ""), "2");
    EXPECT_EQ(mapMultiArgs.at("-x"), (std::vector<std::string>{"1", "2"}));

    // A new parse forgets everything read before.
    Parse({"-z"});
    EXPECT_FALSE(IsArgSet("-x"));
    EXPECT_EQ(mapMultiArgs.count("-x"), 0u);
}

TEST_F(ArgsTests, TypedQueries)
{
    Parse({"-empty", "-num=12abc", "-hex=0x10", "-neg= -5", "-word=abc", "-big=99999999999999999999"});
    EXPECT_TRUE(IsArgSet("-empty"));
    EXPECT_FALSE(IsArgSet("-absent"));
    EXPECT_EQ(GetArg("-empty", "d"), "");
    EXPECT_EQ(GetArg("-absent", "d"), "d");

    // An option that is set but empty yields 0, not the default.
    EXPECT_EQ(GetArg("-empty", int64_t{7}), 0);
    EXPECT_EQ(GetArg("-num", int64_t{7}), 12);
    // Reading is decimal and stops at the "x", so only the leading 0 counts.
    EXPECT_EQ(GetArg("-hex", int64_t{7}), 0);
    EXPECT_EQ(GetArg("-neg", int64_t{7}), -5);
    EXPECT_EQ(GetArg("-word", int64_t{7}), 0);
    // Twenty digits exceed the 64-bit range, and the result is held at the maximum instead of
    // wrapping.
    EXPECT_EQ(GetArg("-big", int64_t{7}), INT64_MAX);
    EXPECT_EQ(GetArg("-absent", int64_t{7}), 7);

    EXPECT_TRUE(GetBoolArg("-empty", false));
    EXPECT_FALSE(GetBoolArg("-word", true));
    EXPECT_TRUE(GetBoolArg("-absent", true));
    EXPECT_FALSE(GetBoolArg("-absent", false));
}

TEST_F(ArgsTests, BooleanValues)
{
    // An empty value is true; otherwise the leading number decides, so words, even "true", read as
    // false.
    const struct {
        std::string value;
        bool expected;
    } cases[] = {
        {"", true}, {"1", true}, {"2", true}, {"-1", true}, {"7days", true}, {" +3", true},
        {"0", false}, {"00", false}, {"-0", false}, {"no", false}, {"false", false},
        {"true", false}, {"yes", false},
        // Numbers beyond any integer type stay true; 2^32 would be zero as an int.
        {"4294967296", true}, {"18446744073709551616", true}, {"00000000000000000000000001", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InterpretBool(c.value), c.expected) << "'" << c.value << "'";
        Parse({"-b=" + c.value});
        // The default is the opposite of the expected answer, so falling back to it would fail.
        EXPECT_EQ(GetBoolArg("-b", !c.expected), c.expected) << "'" << c.value << "'";
    }
    // The negated form follows the same reading.
    Parse({"-nob=4294967296"});
    EXPECT_EQ(GetArg("-b", ""), "0");
}

TEST_F(ArgsTests, SoftAndForcedSettings)
{
    Parse({"-given="});
    // Set to an empty value still counts as set, so the soft setting is refused.
    EXPECT_FALSE(SoftSetArg("-given", "x"));
    EXPECT_EQ(GetArg("-given", "d"), "");

    EXPECT_TRUE(SoftSetArg("-fresh", "v"));
    EXPECT_EQ(GetArg("-fresh", ""), "v");
    EXPECT_FALSE(SoftSetArg("-fresh", "w"));
    EXPECT_EQ(mapMultiArgs.count("-fresh"), 0u);

    EXPECT_TRUE(SoftSetBoolArg("-on", true));
    EXPECT_TRUE(SoftSetBoolArg("-off", false));
    EXPECT_EQ(GetArg("-on", ""), "1");
    EXPECT_EQ(GetArg("-off", ""), "0");

    ForceSetArg("-given", "forced");
    EXPECT_EQ(GetArg("-given", ""), "forced");
    // Forcing changes mapArgs only; the parsed values stay listed here.
    EXPECT_EQ(mapMultiArgs.at("-given"), std::vector<std::string>{""});
}

TEST_F(ArgsTests, HelpLayout)
{
    EXPECT_EQ(HelpMessageGroup("Options:"), "Options:\n\n");
    EXPECT_EQ(HelpMessageOpt("-x", "text"), "  -x\n       text\n\n");

    // Long descriptions wrap at 72 columns with continuation lines indented by 7.
    const std::string strWord(10, 'w');
    std::string strText;
    // Twelve words and eleven spaces make 131 characters, too many for one line.
    for (int i = 0; i < 12; ++i) strText += (i ? " " : "") + strWord;
    const std::string strHelp = HelpMessageOpt("-datadir=<dir>", strText);
    EXPECT_EQ(strHelp.substr(0, 24), "  -datadir=<dir>\n       ");
    size_t nStart = strHelp.find('\n') + 1;
    int nLines = 0;
    // Starts after the option's own line and ends at the empty line that closes the text.
    for (size_t nEnd; (nEnd = strHelp.find('\n', nStart)) != std::string::npos && nEnd > nStart; nStart = nEnd + 1) {
        const std::string strLine = strHelp.substr(nStart, nEnd - nStart);
        EXPECT_LE(strLine.size(), 72u) << strLine;
        EXPECT_EQ(strLine.substr(0, 7), std::string(7, ' ')) << strLine;
        ++nLines;
    }
    EXPECT_GT(nLines, 1);
    EXPECT_EQ(strHelp.substr(strHelp.size() - 2), "\n\n");
}
