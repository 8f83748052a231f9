// The debug log "debug.log": time-stamped lines from every thread, optional
// debug categories, texts held back until the file opens, the start-up shrink,
// and the failure helper error().
#ifndef TAVRIN_BASE_LOGGING_H
#define TAVRIN_BASE_LOGGING_H

#include "base/strformat.h"

#include <atomic>
#include <exception>
#include <string>

static const bool DEFAULT_LOGTIMEMICROS = false;
static const bool DEFAULT_LOGIPS = false;
static const bool DEFAULT_LOGTIMESTAMPS = true;

/** The log goes to standard output instead of the file ("-printtoconsole"). */
extern std::atomic<bool> fPrintToConsole;
/** The log goes to "debug.log". */
extern std::atomic<bool> fPrintToDebugLog;
/** Lines start with a time stamp ("-logtimestamps"). */
extern std::atomic<bool> fLogTimestamps;
/** Time stamps carry micro-seconds ("-logtimemicros"). */
extern std::atomic<bool> fLogTimeMicros;
/** Peer addresses may appear in log lines ("-logips"). */
extern std::atomic<bool> fLogIPs;
/** Category lines are possible at all ("-debug"). */
extern std::atomic<bool> fDebug;
/** Set to close and reopen "debug.log" before the next write. */
extern std::atomic<bool> fReopenDebugLog;

/** Assigns the switches above from the options: "-printtoconsole",
 *  "-logtimestamps", "-logtimemicros", "-logips", and fDebug, which is on when
 *  some "-debug" value is given and none of them is "0" ("-nodebug" is one). */
void SetLogSwitchesFromArgs();

/** Whether start-up shrinks the log: "-shrinkdebugfile", by default on exactly
 *  when no debug category is enabled. */
bool ShrinkDebugFileEnabled();

/** Writes one text to the console or the log file (held back until the file
 *  opens). A time stamp starts the text when the previous one ended a line.
 *  Returns the number of characters written or held back. */
int LogPrintStr(const std::string& str);

bool LogAcceptCategorySlow(const char* category);

/** Whether logged texts go anywhere: the console, "debug.log" or the texts held
 *  back for it. When they don't, a caller may skip building a whole line and
 *  call LogLineSkipped() in its place. */
inline bool LogPrintsAnything()
{
    return fPrintToConsole.load(std::memory_order_relaxed) || fPrintToDebugLog.load(std::memory_order_relaxed);
}

/** Leaves the time stamp state as logging a text that ends a line would. */
void LogLineSkipped();

/** Whether every text formatted from `format` ends a line: the format ends
 *  with a newline that follows no '%' (a format that does not fit its
 *  arguments gives a text ending with the format). */
bool LogFormatEndsLine(const char* format);

/** Whether lines of `category` are to be logged; a null category always is. */
inline bool LogAcceptCategory(const char* category)
{
    if (category == nullptr) return true;
    if (!fDebug.load(std::memory_order_relaxed)) return false;
    return LogAcceptCategorySlow(category);
}

/** Opens "debug.log" in the network's data directory and writes out the texts
 *  held back so far. Called once by start-up. */
void OpenDebugLog();

/** Closes "debug.log"; texts are held back again until the next OpenDebugLog. */
void CloseDebugLog();

/** Cuts "debug.log" to its last 10,000,000 bytes when it exceeds 11,000,000.
 *  The kept part is written to a new file that replaces the old one, so the log
 *  survives an interruption. */
void ShrinkDebugFile();

std::string FormatLogMessageError(const strformat::format_error& e, const char* format);

/** Formats a log text; a format that does not fit its arguments gives a text
 *  that says so instead of ending the caller. */
template <typename... Args>
std::string FormatLogMessage(const char* format, const Args&... args)
{
    try {
        return strprintf(format, args...);
    } catch (const strformat::format_error& e) {
        return FormatLogMessageError(e, format);
    }
}

/** Logs a formatted line unconditionally. */
template <typename... Args>
int LogPrintf(const char* format, const Args&... args)
{
    if (!LogPrintsAnything() && LogFormatEndsLine(format)) {
        LogLineSkipped();
        return 0;
    }
    return LogPrintStr(FormatLogMessage(format, args...));
}

/** Logs a formatted line of a debug category; nothing is formatted when the
 *  category is disabled. */
template <typename... Args>
int LogPrint(const char* category, const char* format, const Args&... args)
{
    if (!LogAcceptCategory(category)) return 0;
    return LogPrintf(format, args...);
}

/** Logs "ERROR: " and the formatted message; always returns false. */
template <typename... Args>
bool error(const char* format, const Args&... args)
{
    LogPrintStr("ERROR: " + FormatLogMessage(format, args...) + "\n");
    return false;
}

/** The report of an exception (null: one of unknown kind) caught on `pszThread`. */
std::string FormatException(const std::exception* pex, const char* pszThread);

/** Logs and prints to standard error the report of a caught exception that the
 *  caller survives. */
void PrintExceptionContinue(const std::exception* pex, const char* pszThread);

#endif
