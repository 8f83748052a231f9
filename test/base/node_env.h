// Test fixture of the node's process environment: a private temporary folder
// as data directory, fresh options, the main network, and an empty debug log
// with the default switches. Everything is put back afterwards.
#ifndef TAVRIN_TEST_BASE_NODE_ENV_H
#define TAVRIN_TEST_BASE_NODE_ENV_H

#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "support/oracle.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test {

class NodeEnvTest : public ::testing::Test
{
protected:
    TempDir tmp;

    void SetUp() override
    {
        SaveEnv("HOME", savedHome);
        SaveEnv("XDG_DATA_HOME", savedXdg);
        SelectBaseParams(CBaseChainParams::MAIN);
        SetArgs({"-datadir=" + tmp.path()});
        ResetLog();
    }

    void TearDown() override
    {
        CloseDebugLog();
        SetMockTime(0);
        SetArgs({});
        SelectBaseParams(CBaseChainParams::MAIN);
        RestoreEnv("HOME", savedHome);
        RestoreEnv("XDG_DATA_HOME", savedXdg);
        DefaultSwitches();
    }

    /** Parses a fresh command line (the program name is added) and forgets the data directory. */
    static void SetArgs(const std::vector<std::string>& args)
    {
        std::vector<const char*> argv{"tavrin"};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        ParseParameters(static_cast<int>(argv.size()), argv.data());
        ClearDatadirCache();
    }

    static void DefaultSwitches()
    {
        fPrintToConsole = false;
        fPrintToDebugLog = true;
        fLogTimestamps = true;
        fLogTimeMicros = false;
        fLogIPs = false;
        fDebug = false;
    }

    /** Default switches, nothing held back, no file open, and the next text starts a line. */
    void ResetLog()
    {
        DefaultSwitches();
        CloseDebugLog();
        OpenDebugLog(); // writes out whatever earlier code logged
        CloseDebugLog();
        boost::filesystem::remove(GetDataDir(true) / "debug.log");
        fPrintToDebugLog = false;
        LogPrintStr("\n");
        fPrintToDebugLog = true;
    }

    std::string LogPath() const { return (GetDataDir(true) / "debug.log").string(); }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void WriteFile(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    /** Everything logged so far, with the file opened for it. */
    std::string LogText()
    {
        CloseDebugLog();
        OpenDebugLog();
        CloseDebugLog();
        return ReadFile(LogPath());
    }

private:
    std::optional<std::string> savedHome;
    std::optional<std::string> savedXdg;

    static void SaveEnv(const char* name, std::optional<std::string>& saved)
    {
        const char* value = std::getenv(name);
        if (value) saved = value;
    }

    static void RestoreEnv(const char* name, const std::optional<std::string>& saved)
    {
        if (saved) ::setenv(name, saved->c_str(), 1);
        else ::unsetenv(name);
    }
};

/** The node environment with every debug category on. Code whose category
 *  lines matter runs on a fresh thread (OnNewThread), which reads the options. */
class DebugLogTest : public NodeEnvTest
{
protected:
    void SetUp() override
    {
        NodeEnvTest::SetUp();
        SetArgs({"-datadir=" + tmp.path(), "-debug"});
        SetLogSwitchesFromArgs();
    }
};

/** The node environment on the regression-test network, put back to the
 *  main network afterwards. */
class RegtestNodeEnvTest : public NodeEnvTest
{
protected:
    void SetUp() override
    {
        NodeEnvTest::SetUp();
        SelectParams(CBaseChainParams::REGTEST);
    }
    void TearDown() override
    {
        SelectParams(CBaseChainParams::MAIN);
        NodeEnvTest::TearDown();
    }
};

/** Runs f on a fresh thread and waits for it: the thread reads the debug
 *  categories of the current options. */
template <typename F>
void OnNewThread(F f)
{
    std::thread t(f);
    t.join();
}

} // namespace test

#endif
