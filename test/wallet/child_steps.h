// The side of a child process (see child_process.h) that reports each step
// it reaches as one line and is killed a chosen delay after a chosen step:
// the kill lands at a point the child is known to have passed, whatever the
// speed of the machine.
#ifndef TAVRIN_TEST_WALLET_CHILD_STEPS_H
#define TAVRIN_TEST_WALLET_CHILD_STEPS_H

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace test {

class StepReporter
{
public:
    /** nKillAtStep counts from 1; 0 never kills. */
    StepReporter(int fdReportIn, int nKillAtStepIn, int nDelayMicrosIn)
        : fdReport(fdReportIn), nKillAtStep(nKillAtStepIn), nDelayMicros(nDelayMicrosIn)
    {
    }

    /** Reports the step as a line (its text has no line end); at the chosen
     *  step the process goes on for the delay, then is killed (SIGKILL). */
    void Step(const std::string& strStep)
    {
        const std::string line = strStep + "\n";
        if (::write(fdReport, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
        if (++nSteps != nKillAtStep) return;
        const int nDelay = nDelayMicros;
        std::thread([nDelay] {
            std::this_thread::sleep_for(std::chrono::microseconds(nDelay));
            ::kill(::getpid(), SIGKILL);
        }).detach();
    }

private:
    int fdReport;
    int nKillAtStep;
    int nDelayMicros;
    int nSteps = 0;
};

} // namespace test

#endif
