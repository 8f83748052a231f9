/*
 * Exercises the debug log through its global switches: a test sets flags such as fLogTimeMicros
 * directly, or has SetLogSwitchesFromArgs derive them from arguments, then logs and reads the text
 * back. Most checks work on that text, either whole or cut into lines with the time stamp taken
 * off by offset. The stamp rules depend on whether the previous text ended its line, so the order
 * of the log calls within a test matters. Later tests cover what surrounds the log: thread
 * tracing, exception reports, command failures, reopening, shrinking and finding the data
 * directory.
 */
#include "base/util.h"
#include "node_env.h"

#include <boost/thread/exceptions.hpp>

#include <gmock/gmock.h>
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

using test::NodeEnvTest;
using test::OnNewThread;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using test::Lines;

/** Whether `line` starts with "YYYY-MM-DD HH:MM:SS" (with ".uuuuuu" when `fMicros`) and a blank. */
bool HasStamp(const std::string& line, bool fMicros)
{
    // In the pattern 'd' stands for any digit and every other character for itself. The patterns
    // are 20 and 27 characters long with their final blank, which is where the offsets in
    // substr(20) and substr(27) below come from.
    const std::string pattern = fMicros ? "dddd-dd-dd dd:dd:dd.dddddd " : "dddd-dd-dd dd:dd:dd ";
    // A shorter line must be turned away here, since the loop indexes it up to the pattern's
    // length.
    if (line.size() < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const bool fDigit = line[i] >= '0' && line[i] <= '9';
        if (pattern[i] == 'd' ? !fDigit : line[i] != pattern[i]) return false;
    }
    return true;
}

// Adds nothing to NodeEnvTest; it only gives these tests a suite name of their own.
class LoggingTest : public NodeEnvTest
{
};

} // namespace

TEST_F(LoggingTest, EveryLineStartsWithATimeStamp)
{
    // The seven texts make four lines: "first 1", "ab", "after empty" and "with micros". Only the
    // last is written after fLogTimeMicros is set, so only it has the longer stamp.
    OpenDebugLog();
    LogPrintf("first %d\n", 1);
    LogPrintStr("a");
    LogPrintStr("b\n");
    LogPrintStr("");
    LogPrintStr("after empty\n");
    fLogTimeMicros = true;
    LogPrintf("with micros\n");
    const std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(HasStamp(lines[i], false)) << lines[i];
    EXPECT_EQ(lines[0].substr(20), "first 1");
    // Two texts, one line, one stamp.
    EXPECT_EQ(lines[1].substr(20), "ab");
    // An empty text at the start of a line takes the stamp; the next text gets none.
    EXPECT_EQ(lines[2].substr(20), "after empty");
    EXPECT_TRUE(HasStamp(lines[3], true)) << lines[3];
    EXPECT_EQ(lines[3].substr(27), "with micros");
}

TEST_F(LoggingTest, LinesSkippedWhileTheLogIsOffKeepTheStamps)
{
    OpenDebugLog();
    LogPrintStr("open ");
    fPrintToDebugLog = false;
    // A skipped line counts as ended, as a formatted one that went nowhere
    // did: the next text takes a stamp (on the open line, whose end went nowhere).
    EXPECT_EQ(LogPrintf("skipped %d\n", 1), 0);
    fPrintToDebugLog = true;
    LogPrintStr("stamped\n");
    fPrintToDebugLog = false;
    // A text that may not end a line is still followed: the next one takes no stamp.
    LogPrintf("%s", "partial");
    fPrintToDebugLog = true;
    LogPrintStr("unstamped\n");
    const std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 2u);
    // The first line carries two stamps: 20 characters of stamp, 5 of "open ", then 20 more of
    // stamp, so "stamped" begins at 45.
    ASSERT_TRUE(HasStamp(lines[0], false)) << lines[0];
    EXPECT_EQ(lines[0].substr(20, 5), "open ");
    EXPECT_TRUE(HasStamp(lines[0].substr(25), false)) << lines[0];
    EXPECT_EQ(lines[0].substr(45), "stamped");
    EXPECT_EQ(lines[1], "unstamped");
}

TEST(LogFormatEndsLine, OnlyALiteralFinalNewline)
{
    // The answer comes from the format alone. "a %s" is false although its argument might end in a
    // newline, and a newline right after a percent sign does not count, not even in "%%\n", which
    // would print one.
    const std::pair<const char*, bool> cases[] = {
        {"", false},     {"\n", true},   {"a %s\n", true}, {"a %s", false},
        {"%\n", false}, {"%%\n", false}, {"\n ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LogFormatEndsLine(c.first), c.second) << c.first;
}

TEST_F(LoggingTest, StampsShowTheMockTime)
{
    // 1000 seconds are 16 minutes and 40 seconds after the epoch, hence 00:16:40. Clearing
    // fLogTimestamps drops the stamp along with its blank.
    SetMockTime(1000);
    fLogTimeMicros = true;
    LogPrintStr("mocked\n");
    fLogTimeMicros = false;
    LogPrintStr("again\n");
    fLogTimestamps = false;
    LogPrintStr("bare\n");
    EXPECT_EQ(LogText(), "1970-01-01 00:16:40.000000 mocked\n1970-01-01 00:16:40 again\nbare\n");
}

TEST_F(LoggingTest, FarMockTimesStillLog)
{
    // Year 10000, and a time whose microseconds leave the 64-bit range.
    OpenDebugLog();
    fLogTimeMicros = true;
    // 253402300800 is the first second of year 10000. 9300000000000 seconds are 9.3e18
    // microseconds, above the signed 64-bit maximum of about 9.22e18; the stamp then stops at that
    // maximum, whose last six digits are the .775807 expected below.
    for (int64_t nTime : {int64_t{253402300800}, int64_t{9300000000000}}) {
        SetMockTime(nTime);
        EXPECT_NO_THROW(LogPrintf("at %d\n", nTime));
        // Starts as true so that the check below proves error() returned false, rather than
        // finding an untouched initial value.
        bool fResult = true;
        EXPECT_NO_THROW(fResult = error("failed at %d", nTime));
        EXPECT_FALSE(fResult);
    }
    EXPECT_EQ(LogText(), "10000-01-01 00:00:00.000000 at 253402300800\n"
                         "10000-01-01 00:00:00.000000 ERROR: failed at 253402300800\n"
                         "294247-01-10 04:00:54.775807 at 9300000000000\n"
                         "294247-01-10 04:00:54.775807 ERROR: failed at 9300000000000\n");
}

TEST_F(LoggingTest, TextsBeforeOpeningAreWrittenInOrder)
{
    // The return value counts the stamp too, 20 + 4 characters, even though no file exists yet.
    EXPECT_EQ(LogPrintStr("one\n"), 24);
    LogPrintStr("two\n");
    EXPECT_FALSE(boost::filesystem::exists(LogPath()));
    // Opening the log writes out the texts held so far, ahead of anything logged later.
    OpenDebugLog();
    LogPrintStr("three\n");
    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(20), "one");
    EXPECT_EQ(lines[1].substr(20), "two");
    EXPECT_EQ(lines[2].substr(20), "three");
    // Every text reaches the file when it is logged.
    CloseDebugLog();
    struct stat st;
    ASSERT_EQ(::stat(LogPath().c_str(), &st), 0);
    // The mask leaves out the file type bits. Only the owner may read or write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggingTest, PrintToConsoleLeavesTheFileAlone)
{
    SetArgs({"-datadir=" + tmp.path(), "-printtoconsole"});
    SetLogSwitchesFromArgs();
    ASSERT_TRUE(fPrintToConsole);
    ::testing::internal::CaptureStdout();
    LogPrintf("to the console %s\n", "only");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("to the console only\n"));
    fPrintToConsole = false;
    EXPECT_EQ(LogText(), "");
}

TEST_F(LoggingTest, DebugCategories)
{
    struct Case {
        std::vector<std::string> args;
        bool fNet;
        bool fMempool;
    };
    // A bare -debug or -debug=1 turns on all categories, a name turns on just that one, and names
    // add up. A later -debug=0 or -nodebug cancels the names before it.
    const std::vector<Case> cases{
        {{}, false, false},
        {{"-debug"}, true, true},
        {{"-debug=1"}, true, true},
        {{"-debug=net"}, true, false},
        {{"-debug=net", "-debug=mempool"}, true, true},
        {{"-debug=net", "-debug=0"}, false, false},
        {{"-debug=net", "-nodebug"}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-datadir=" + tmp.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SetArgs(args);
        SetLogSwitchesFromArgs();
        bool fNet = false, fMempool = false;
        // A new thread for each case keeps anything a thread remembers about categories from
        // reaching the next case. The lambda writes to locals read right afterwards, so
        // OnNewThread must not return before the thread is done.
        OnNewThread([&] {
            fNet = LogAcceptCategory("net");
            fMempool = LogAcceptCategory("mempool");
            LogPrint("net", "net line\n");
            LogPrint("mempool", "mempool line\n");
            LogPrintf("plain line\n");
        });
        const std::string text = LogText();
        // Without this, a "net line" from an earlier case could still be found when a later case
        // expects none.
        boost::filesystem::remove(LogPath());
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(fNet, c.fNet);
        EXPECT_EQ(fMempool, c.fMempool);
        EXPECT_EQ(text.find("net line") != std::string::npos, c.fNet);
        EXPECT_EQ(text.find("mempool line") != std::string::npos, c.fMempool);
        EXPECT_THAT(text, HasSubstr("plain line"));
        // A null category means an unconditional line, accepted even in the cases with debugging
        // off.
        EXPECT_TRUE(LogAcceptCategory(nullptr));
    }
}

TEST_F(LoggingTest, DisabledCategoryFormatsNothing)
{
    // A format that does not fit would leave a complaint in the log if it ran.
    EXPECT_EQ(LogPrint("net", "%d %d\n", 1), 0);
    EXPECT_EQ(LogText(), "");
    // An unconditional line with the same fault is logged with the complaint.
    LogPrintf("%d %d\n", 1);
    // The complaint quotes the raw format, its newline included, and no exception reaches the
    // caller.
    EXPECT_THAT(LogText(), HasSubstr("while formatting log message: %d %d\n"));
}

TEST_F(LoggingTest, ErrorLogsAndReturnsFalse)
{
    // The format has no newline: error() adds both the prefix and the line end.
    EXPECT_FALSE(error("bad value %d", 5));
    const std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "ERROR: bad value 5");
}

TEST_F(LoggingTest, TraceThreadLogsStartExitAndInterrupt)
{
    std::string strName;
    TraceThread("net", [&] {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof(buf));
        strName = buf;
    });
    EXPECT_EQ(strName, "TAVRIN-net");
    // TraceThread runs the function on the calling thread and passes every exception on after
    // logging it. An empty function fails only when called, so its start line is logged first.
    EXPECT_THROW(TraceThread("net", [] { throw boost::thread_interrupted(); }), boost::thread_interrupted);
    EXPECT_THROW(TraceThread("net", [] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_THROW(TraceThread("net", std::function<void()>()), std::bad_function_call);
    // Linux thread names hold 15 characters and a terminating null. This one has 17, so it is set
    // without its last two rather than refused.
    RenameThread("TAVRIN-httpworker");
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    EXPECT_STREQ(buf, "TAVRIN-httpwork");

    const std::vector<std::string> lines = Lines(LogText());
    std::vector<std::string> messages;
    // Exception reports span several lines, some shorter than a stamp, and substr throws when its
    // offset lies past the end.
    for (const std::string& line : lines) messages.push_back(line.size() >= 20 ? line.substr(20) : line);
    // One start and exit from the first call, a start and interrupt from the second, and the start
    // of the third; the reports after these are checked by substring.
    const std::vector<std::string> expectedStart{"net thread start", "net thread exit", "net thread start",
                                                 "net thread interrupt", "net thread start"};
    ASSERT_GE(messages.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 5), expectedStart);
    const std::string text = LogText();
    // The match runs across line breaks with no stamp between them: a text of several lines is
    // stamped only at its beginning.
    EXPECT_THAT(text, HasSubstr("************************\nEXCEPTION: std::runtime_error       \nboom       \n"));
    EXPECT_THAT(text, HasSubstr("EXCEPTION: std::bad_function_call"));
    EXPECT_THAT(text, HasSubstr(" in net       \n"));
    EXPECT_THAT(text, Not(HasSubstr("TAVRIN-net thread")));
}

TEST_F(LoggingTest, UnknownExceptionReport)
{
    const std::string strExe = GetExecutablePath();
    EXPECT_THAT(strExe, HasSubstr("test_base"));
    EXPECT_EQ(FormatException(nullptr, "net"), "UNKNOWN EXCEPTION       \n" + strExe + " in net       \n");
    ::testing::internal::CaptureStderr();
    PrintExceptionContinue(nullptr, "net");
    const std::string framed = "\n\n************************\nUNKNOWN EXCEPTION       \n" + strExe + " in net       \n\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), framed);
    EXPECT_THAT(LogText(), HasSubstr(framed.substr(2)));
}

TEST_F(LoggingTest, ReopenRequestMovesToTheNewFile)
{
    OpenDebugLog();
    LogPrintStr("before\n");
    const std::string strRotated = LogPath() + ".1";
    // The rename does not disturb the open log, which would go on writing to the moved file. The
    // flag makes the next log call open a new file at the old path, and that call clears it.
    boost::filesystem::rename(LogPath(), strRotated);
    fReopenDebugLog = true;
    LogPrintStr("after\n");
    EXPECT_FALSE(fReopenDebugLog);
    EXPECT_THAT(ReadFile(strRotated), HasSubstr("before\n"));
    EXPECT_THAT(ReadFile(strRotated), Not(HasSubstr("after")));
    EXPECT_THAT(LogText(), HasSubstr("after\n"));
}

TEST_F(LoggingTest, RunCommandLogsTheExitStatus)
{
    runCommand("exit 3");
    runCommand("true");
    const std::vector<std::string> lines = Lines(LogText());
    // The successful command logs nothing. The logged number is the exit status 3, not the raw
    // value of system(), which is 768 (3 * 256) on Linux.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "runCommand error: system(exit 3) returned 3");
}

TEST_F(LoggingTest, ShrinkDebugFile)
{
    struct Case {
        size_t nSize;
        size_t nExpected;
    };
    // Only a file above 11000000 bytes is cut, and then to its last 10000000: one of 11000001
    // loses its first 1000001 bytes, one of exactly 11000000 stays whole.
    for (const Case c : {Case{11000001, 10000000}, Case{11000000, 11000000}, Case{100, 100}}) {
        std::string content(c.nSize, '\0');
        // The i / 1000 term breaks the 26-byte repetition, so a tail cut at a wrong offset does
        // not match by chance.
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
        WriteFile(LogPath(), content);
        ShrinkDebugFile();
        const std::string after = ReadFile(LogPath());
        EXPECT_EQ(after.size(), c.nExpected);
        EXPECT_TRUE(after == content.substr(c.nSize - c.nExpected)) << c.nSize;
        EXPECT_FALSE(boost::filesystem::exists(LogPath() + ".tmp"));
    }
    boost::filesystem::remove(LogPath());
    ShrinkDebugFile();
    EXPECT_FALSE(boost::filesystem::exists(LogPath()));
}

TEST_F(LoggingTest, ShrinkOfTheOpenLogLosesNoLine)
{
    // Large enough for the shrink to act. The newline after it lets the first logged line start on
    // its own.
    const std::string strFiller(11500000, 'x');
    WriteFile(LogPath(), strFiller + "\n");
    OpenDebugLog();
    std::atomic<int> nLogged(0);
    std::atomic<bool> fShrunk(false);
    std::thread logger([&] {
        int nAfter = 0;
        for (int i = 0; nAfter < 200; ++i) {
            // The flag is read before the line is logged, so these 200 lines all start after the
            // shrink returned and show that logging goes on into the shrunken file.
            if (fShrunk) ++nAfter;
            LogPrintf("line %d\n", i);
            nLogged = i + 1;
        }
    });
    while (nLogged < 200) std::this_thread::yield();
    ShrinkDebugFile();
    fShrunk = true;
    logger.join();

    const std::string text = LogText();
    // A line takes 26 characters plus its digits, so 40 for each is ample room beyond the 10000000
    // bytes kept.
    EXPECT_LE(text.size(), 10000000u + 40u * nLogged);
    std::vector<bool> vSeen(nLogged, false);
    for (const std::string& line : Lines(text)) {
        const size_t nPos = line.find(" line ");
        // The blank ending the stamp is at index 19, so " line " must start there and the number
        // at 25. The long filler line never matches.
        if (line.size() > 20 && nPos == 19) vSeen.at(std::stoi(line.substr(nPos + 6))) = true;
    }
    int nMissing = 0;
    for (bool fSeen : vSeen) nMissing += fSeen ? 0 : 1;
    EXPECT_EQ(nMissing, 0) << "of " << nLogged << " lines";
}

TEST_F(LoggingTest, ShrinkIsOnByDefaultWithoutDebug)
{
    struct Case {
        std::vector<std::string> args;
        bool fShrink;
    };
    // Without an explicit switch, shrinking is on exactly when no debug category is;
    // -shrinkdebugfile or its negation overrides that.
    for (const Case& c : {Case{{}, true}, Case{{"-debug"}, false}, Case{{"-debug=net"}, false},
                          Case{{"-debug=net", "-debug=0"}, true}, Case{{"-debug", "-shrinkdebugfile"}, true},
                          Case{{"-noshrinkdebugfile"}, false}}) {
        SetArgs(c.args);
        SetLogSwitchesFromArgs();
        EXPECT_EQ(ShrinkDebugFileEnabled(), c.fShrink) << ::testing::PrintToString(c.args);
    }
}

TEST_F(LoggingTest, OpeningWithoutAnAppDataFolderDoesNotDeadlock)
{
    // Finding the data directory logs when neither HOME nor XDG_DATA_HOME is
    // set; opening the log must not hold the log lock while it does.
    const boost::filesystem::path cwd = boost::filesystem::current_path();
    // With no home folder the data directory ends up under the current one, so this keeps it
    // inside the temporary folder.
    boost::filesystem::current_path(tmp.path());
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    // Drops any -datadir, which would spare the search for the folder that this test is about.
    SetArgs({});
    OpenDebugLog();
    CloseDebugLog();
    // The current directory belongs to the whole process, so later tests need it put back.
    boost::filesystem::current_path(cwd);
    const std::string text = ReadFile(tmp.path() + "/TAVRIN/debug.log");
    EXPECT_NE(text.find("Cannot find the application-data folder"), std::string::npos);
}
