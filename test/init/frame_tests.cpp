// The small start-up steps, the RPC hooks with the safe-mode gate and the
// block notifications, in-process; util-linux flock(1) is the lock's oracle.
#include "base/clientversion.h"
#include "base/node_env.h"
#include "init/init.h"
#include "rpc/blockchain.h"
#include "rpc/server.h"
#include "script/key.h"
#include "storage/coins.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/ui_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

using namespace test;
using ::testing::HasSubstr;

// Tests poll with this for what other threads or processes do. It looks every 10 ms on the steady
// clock, which a change of the system time does not move.
template <typename P>
bool WaitFor(P pred, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the deadline: a condition met during the last sleep still counts, and
    // pred runs at least once even with ms = 0.
    return pred();
}

// The search resumes one character after a hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) n++;
    return n;
}

// Runs on regtest in a temporary data directory and collects the text of message boxes in
// vMessages, where the tests compare it.
class FrameTest : public NodeEnvTest
{
protected:
    std::vector<std::string> vMessages;
    boost::signals2::scoped_connection connBox;

    void SetUp() override
    {
        NodeEnvTest::SetUp();
        Args({});
        // The slot captures this, so it must be gone before the fixture is; TearDown cuts it, and
        // the scoped connection would do so on destruction.
        connBox = uiInterface.ThreadSafeMessageBox.connect([this](const std::string& msg, const std::string&, unsigned int) {
            vMessages.push_back(msg);
            return false;
        });
    }
    void TearDown() override
    {
        connBox.disconnect();
        SelectParams(CBaseChainParams::MAIN);
        NodeEnvTest::TearDown();
    }
    // The defaults go in front, so a test's own arguments come after them; a second "-datadir"
    // from a test relies on that order.
    void Args(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-datadir=" + tmp.path(), "-regtest"});
        SetArgs(args);
        SelectParams(CBaseChainParams::REGTEST);
        SetLogSwitchesFromArgs();
    }
    std::string LockFile() const { return (GetDataDir() / ".lock").string(); }
    // Asks from a separate process: "-n" makes flock give up at once instead of waiting, and a
    // lock it does get ends with "true". Exit status 0 therefore means nobody held it.
    static bool FlockFree(const std::string& path) { return std::system(("flock -n '" + path + "' true").c_str()) == 0; }
};

TEST_F(FrameTest, BasicSetupIgnoresSigpipeInstallsHandlersAndNewHandler)
{
    ASSERT_TRUE(AppInitBasicSetup());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Without a reader this write raises SIGPIPE, which by default ends the process. Getting EPIPE
    // back shows that the signal is ignored.
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);

    for (const auto& [nSignal, handler] : {std::pair{SIGTERM, &HandleSIGTERM}, std::pair{SIGINT, &HandleSIGTERM},
                                           std::pair{SIGHUP, &HandleSIGHUP}}) {
        struct sigaction sa {};
        ASSERT_EQ(sigaction(nSignal, nullptr, &sa), 0);
        EXPECT_EQ(sa.sa_handler, handler) << nSignal;
    }
    // The new-handler is process-wide; with none set, a failed new throws std::bad_alloc again in
    // the tests that follow.
    EXPECT_EQ(std::get_new_handler(), &new_handler_terminate);
    std::set_new_handler(nullptr);

    // The handlers only store flags.
    fRequestShutdown = false;
    fReopenDebugLog = false;
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    // raise() returns after the handler has run in this thread, so the flags can be read without
    // waiting.
    EXPECT_TRUE(ShutdownRequested());
    EXPECT_TRUE(fReopenDebugLog);
    fRequestShutdown = false;
    fReopenDebugLog = false;
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP}) std::signal(nSignal, SIG_DFL);
}

TEST_F(FrameTest, InitLoggingWritesTwentyLineEndsThenTheVersion)
{
    // A time in front of the text would change with every run and defeat the exact comparison
    // below.
    Args({"-logtimestamps=0"});
    InitLogging();
    EXPECT_FALSE(fLogTimestamps);
    const std::string strLog = LogText();
    const std::string strBanner = std::string(20, '\n') + "TAVRIN version " + FormatFullVersion() + "\n";
    EXPECT_EQ(strLog, strBanner);
}

TEST_F(FrameTest, SanityChecksShowBothMessagesWhenTheCurveTestFails)
{
    // Makes the curve check fail on demand. The hook is process-wide, hence the reset to nullptr
    // right after the call.
    SetECCSanityCheckForTest([] { return false; });
    EXPECT_FALSE(AppInitSanityChecks());
    SetECCSanityCheckForTest(nullptr);
    EXPECT_EQ(vMessages, (std::vector<std::string>{"Elliptic curve cryptography sanity check failure. Aborting.",
                                                   "Initialization sanity check failed. TAVRIN Core is shutting down."}));
    // The key code's set-up is process-wide as well, so it is taken down here even though the
    // check failed.
    globalVerifyHandle.reset();
    ECC_Stop();
}

TEST_F(FrameTest, LockProbeLeavesTheLockFreeAndTheMainStepHoldsIt)
{
    ASSERT_TRUE(AppInitSanityChecks());
    EXPECT_TRUE(vMessages.empty());
    // The step has tried the lock and let it go again; what stays behind is an empty file.
    EXPECT_TRUE(FlockFree(LockFile()));
    EXPECT_EQ(fs::file_size(LockFile()), 0u);

    // With false the lock is kept after the call returns, so another process now finds it taken.
    ASSERT_TRUE(LockDataDirectory(false));
    EXPECT_FALSE(FlockFree(LockFile()));
    // Taking it again in the same process is no conflict.
    EXPECT_TRUE(LockDataDirectory(false));
    EXPECT_TRUE(vMessages.empty());
    globalVerifyHandle.reset();
    ECC_Stop();
}

TEST_F(FrameTest, LockHeldByAnotherProcessAndAnUnopenableLockFile)
{
    // A child holds the lock until its pipe closes.
    const std::string strCmd = "exec flock '" + LockFile() + "' -c 'read x'";
    // "read x" blocks on the pipe opened here, so flock keeps the lock until pclose() closes the
    // pipe; pclose() also waits for the child to end.
    FILE* child = ::popen(strCmd.c_str(), "w");
    ASSERT_NE(child, nullptr);
    // popen() returns before flock has the lock. Without this wait the call below could get there
    // first and succeed.
    ASSERT_TRUE(WaitFor([&] { return !FlockFree(LockFile()); }));
    EXPECT_FALSE(LockDataDirectory(true));
    ::pclose(child);
    const std::string strDir = GetDataDir().string();
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0], "Cannot obtain a lock on data directory " + strDir + ". TAVRIN Core is probably already running.");

    // A directory where ".lock" should be: the reason is appended. A fresh
    // data directory, so the first lock's open descriptor plays no part.
    vMessages.clear();
    const fs::path pathSub = fs::path(tmp.path()) / "sub";
    fs::create_directories(pathSub);
    Args({"-datadir=" + pathSub.string()});
    // Guards the set-up: if the first "-datadir" won, the case below would run in the directory
    // already used above.
    ASSERT_EQ(GetDataDir(false), pathSub);
    // Opening a directory for writing fails with EISDIR, whose system text ends the expected
    // message.
    fs::create_directories(GetDataDir() / ".lock");
    EXPECT_FALSE(LockDataDirectory(true));
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0], "Cannot obtain a lock on data directory " + GetDataDir().string() +
                                ". TAVRIN Core is probably already running. Is a directory.");
}

// Runs all eight combinations of the three switches. One is refused: a warning is up, safe mode is
// not disabled and the command is not allowed in it.
TEST_F(FrameTest, SafeModeGateTable)
{
    struct Case {
        bool fWarning;
        bool fDisable;
        bool fAllowed;
    };
    for (const Case& c : std::vector<Case>{{false, false, false}, {false, false, true}, {false, true, false}, {false, true, true},
                                           {true, false, false}, {true, false, true}, {true, true, false}, {true, true, true}}) {
        std::vector<std::string> args;
        if (c.fWarning) args.push_back("-testsafemode");
        if (c.fDisable) args.push_back("-disablesafemode");
        Args(args);
        // The handler may be null because the test runs the hook that precedes a command, not the
        // command itself.
        CRPCCommand cmd{"test", "gated", nullptr, c.fAllowed, {}};
        const bool fRefused = c.fWarning && !c.fDisable && !c.fAllowed;
        try {
            OnRPCPreCommand(cmd);
            EXPECT_FALSE(fRefused) << c.fWarning << c.fDisable << c.fAllowed;
        } catch (const UniValue& err) {
            EXPECT_TRUE(fRefused) << c.fWarning << c.fDisable << c.fAllowed;
            EXPECT_EQ(err.write(), R"({"code":-2,"message":"Safe mode: testsafemode enabled"})");
        }
    }
}

TEST_F(FrameTest, RpcHooksRecordTipsAndStoppingWakesWaiters)
{
    // The "RPC stopped." line checked below belongs to this log category.
    Args({"-debug=rpc"});
    uint256 hash;
    // Thirty-two different byte values, so a hash copied in part or in the wrong order would not
    // compare equal.
    for (int i = 0; i < 32; i++) *(hash.begin() + i) = static_cast<unsigned char>(i);
    CBlockIndex index;
    index.phashBlock = &hash;
    index.nHeight = 7;

    OnRPCStarted();
    uiInterface.NotifyBlockTip(false, &index);
    {
        std::lock_guard<std::mutex> lock(cs_blockchange);
        EXPECT_EQ(latestblock.hash, hash);
        EXPECT_EQ(latestblock.height, 7);
    }

    bool fWaiting = false;
    auto waiter = std::async(std::launch::async, [&] {
        std::unique_lock<std::mutex> lock(cs_blockchange);
        // Set under the mutex, which the waiter gives up only inside wait_for(). Once the test
        // reads true under the same mutex, the thread is already waiting and cannot miss the
        // wake-up.
        fWaiting = true;
        return cond_blockchange.wait_for(lock, std::chrono::seconds(120));
    });
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(cs_blockchange);
        return fWaiting;
    }));
    OnNewThread([] { OnRPCStopped(); });
    // Woken by the stop, not by its own time-out.
    EXPECT_EQ(waiter.get(), std::cv_status::no_timeout);
    EXPECT_THAT(LogText(), HasSubstr("RPC stopped.\n"));

    // Disconnected: later tips are no longer recorded.
    index.nHeight = 8;
    // The height is now 8; the recorded 7 must stay, which shows that the stop disconnected the
    // listener.
    uiInterface.NotifyBlockTip(false, &index);
    std::lock_guard<std::mutex> lock(cs_blockchange);
    EXPECT_EQ(latestblock.height, 7);
}

TEST_F(FrameTest, BlockNotifyRunsTheCommandForRealTipsOnly)
{
    const std::string strOut = tmp.path() + "/notified";
    // Two "%s" check that each one is replaced, and ">>" makes a second run show up as a second
    // line.
    Args({"-blocknotify=echo %s %s >> " + strOut});
    uint256 hash;
    for (int i = 0; i < 32; i++) *(hash.begin() + i) = static_cast<unsigned char>(i);
    CBlockIndex index;
    index.phashBlock = &hash;

    // The first call reports initial sync and the second has no block, so neither may run the
    // command; the third must.
    BlockNotifyCallback(true, &index);
    BlockNotifyCallback(false, nullptr);
    BlockNotifyCallback(false, &index);
    // A hash is printed with its last byte first: bytes 0 to 31 become "1f1e...0100".
    std::string strReversed;
    for (int i = 31; i >= 0; i--) strReversed += strprintf("%02x", i);
    const std::string strLine = strReversed + " " + strReversed + "\n";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(strOut) == strLine; })) << ReadFile(strOut);
    // The command runs in the background. The pause gives a wrongly started extra one time to add
    // its line.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(strOut), strLine);

    Args({"-blocknotify=exit 3"});
    BlockNotifyCallback(false, &index);
    // system() returns an encoded wait status, 768 on Linux for exit code 3; the log has to show
    // the plain 3.
    const std::string strError = "runCommand error: system(exit 3) returned 3\n";
    ASSERT_TRUE(WaitFor([&] { return Count(LogText(), strError) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Count(LogText(), strError), 1u);
}

TEST_F(FrameTest, GenesisWaitEndsOnAGenesisOrAShutdownRequest)
{
    uint256 hash;
    CBlockIndex index;
    index.phashBlock = &hash;

    ResetGenesisWaitForTest();
    fRequestShutdown = false;
    auto wait = std::async(std::launch::async, WaitForGenesisBlock);
    // A notification without a block is no genesis, so the waiter must still be blocked 300 ms
    // later.
    BlockNotifyGenesisWait(false, nullptr);
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    BlockNotifyGenesisWait(false, &index);
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_TRUE(wait.get());

    ResetGenesisWaitForTest();
    // get() has emptied the old future, so assigning the new one does not block.
    wait = std::async(std::launch::async, WaitForGenesisBlock);
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The same wait must also end on a shutdown request, and then returns false so that the caller
    // can tell the two apart.
    StartShutdown();
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_FALSE(wait.get());
    fRequestShutdown = false;
}

} // namespace

namespace {

/** A coins view whose every read fails the way a broken database does. */
class FailingView : public CCoinsView
{
public:
    bool fLogicError = false;
    bool GetCoins(const uint256&, CCoins&) const override
    {
        if (fLogicError) throw std::logic_error("not a read error");
        throw std::runtime_error("leveldb: corruption");
    }
};

// A false from GetCoins means that the coins do not exist. A failed read reported that way could
// make valid data look invalid, so the catcher has to stop the process.
TEST_F(FrameTest, ReadErrorEndsTheProcessInsteadOfReportingNoCoins)
{
    FailingView failing;
    CCoinsViewErrorCatcher catcher(&failing);
    CCoins coins;
    // The statement runs in a child process, so its end and the slot connected there leave this
    // process alone. The pattern is matched against the child's standard error, where the slot
    // prints.
    EXPECT_DEATH(
        {
            uiInterface.ThreadSafeMessageBox.connect([](const std::string& msg, const std::string& caption, unsigned int style) {
                std::fprintf(stderr, "box[%s] style %x: %s\n", caption.c_str(), style, msg.c_str());
                return false;
            });
            fPrintToConsole = false;
            catcher.GetCoins(uint256(), coins);
        },
        "box\\[\\] style 10000402: Error reading from database, shutting down\\.");

    // Other failures are not the guard's business.
    failing.fLogicError = true;
    EXPECT_THROW(catcher.GetCoins(uint256(), coins), std::logic_error);
}

} // namespace
