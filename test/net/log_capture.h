// The category log lines a piece of node code writes, for the peer-logic
// tests: runs it on a new thread (category sets are built per thread) with
// the given "-debug" categories on and the log sent to standard output.
#ifndef TAVRIN_TEST_NET_LOG_CAPTURE_H
#define TAVRIN_TEST_NET_LOG_CAPTURE_H

#include "base/args.h"
#include "base/logging.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace test {

template <typename F>
std::vector<std::string> CategoryLines(const std::vector<std::string>& vCategories, F f)
{
    const bool fConsole = fPrintToConsole, fStamps = fLogTimestamps, fDebugWas = fDebug;
    _mapMultiArgs["-debug"] = vCategories;
    fPrintToConsole = true;
    fLogTimestamps = false;
    fDebug = true;
    testing::internal::CaptureStdout();
    std::thread(f).join();
    const std::string out = testing::internal::GetCapturedStdout();
    _mapMultiArgs.erase("-debug");
    fPrintToConsole = fConsole;
    fLogTimestamps = fStamps;
    fDebug = fDebugWas;
    return Lines(out);
}

} // namespace test

#endif
