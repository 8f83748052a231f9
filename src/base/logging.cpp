#include "base/logging.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/fs.h"
#include "base/utiltime.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>
#include <unistd.h>

std::atomic<bool> fPrintToConsole(false);
std::atomic<bool> fPrintToDebugLog(true);
std::atomic<bool> fLogTimestamps(DEFAULT_LOGTIMESTAMPS);
std::atomic<bool> fLogTimeMicros(DEFAULT_LOGTIMEMICROS);
std::atomic<bool> fLogIPs(DEFAULT_LOGIPS);
std::atomic<bool> fDebug(false);
std::atomic<bool> fReopenDebugLog(false);

namespace {

/** Whether the last text written ended a line, so the next one takes a time stamp. */
std::atomic<bool> fStartedNewLine(true);

const int64_t SHRINK_THRESHOLD = 11 * 1000 * 1000;
const int64_t SHRINK_KEEP = 10 * 1000 * 1000;

// Created once and never destroyed, so that threads may still log while the
// process tears down its static objects.
std::once_flag debugPrintInitFlag;
std::mutex* mutexDebugLog = nullptr;
std::list<std::string>* vMsgsBeforeOpenLog = nullptr;
FILE* fileout = nullptr;

void DebugPrintInit()
{
    assert(mutexDebugLog == nullptr);
    mutexDebugLog = new std::mutex();
    vMsgsBeforeOpenLog = new std::list<std::string>;
}

fs::path DebugLogPath()
{
    return GetDataDir(true) / DEBUG_LOG_NAME;
}

/** "%Y-%m-%d %H:%M:%S" of a time in seconds; the text of the last second asked
 *  for on this thread is kept, since most lines share their second. */
const std::string& StampSeconds(int64_t nTime)
{
    thread_local int64_t nCachedTime = -1;
    thread_local std::string strCached;
    if (nTime != nCachedTime) {
        strCached = DateTimeStrFormat("%Y-%m-%d %H:%M:%S", nTime);
        nCachedTime = nTime;
    }
    return strCached;
}

std::string LogTimestampStr(const std::string& str, std::atomic<bool>& fStartedNewLine)
{
    if (!fLogTimestamps) return str;
    std::string strStamped;
    if (fStartedNewLine) {
        const int64_t nTimeMicros = GetLogTimeMicros();
        const std::string& strSeconds = StampSeconds(nTimeMicros / 1000000);
        strStamped.reserve(strSeconds.size() + 8 + str.size());
        strStamped += strSeconds;
        if (fLogTimeMicros) {
            int64_t nMicros = nTimeMicros % 1000000;
            char buf[8] = {'.'};
            for (int i = 6; i >= 1; --i) {
                buf[i] = static_cast<char>('0' + nMicros % 10);
                nMicros /= 10;
            }
            strStamped.append(buf, 7);
        }
        strStamped += ' ';
        strStamped += str;
    } else {
        strStamped = str;
    }
    fStartedNewLine = !str.empty() && str.back() == '\n';
    return strStamped;
}

int WriteStr(const std::string& str, FILE* file)
{
    return static_cast<int>(std::fwrite(str.data(), 1, str.size(), file));
}

/** Moves the open log to a new unbuffered stream on `path`; when that cannot
 *  be opened the old stream stays in use. Called with the log lock held. */
bool SwitchLogFile(const fs::path& path)
{
    FILE* fileNew = OpenPrivateFileForAppend(path);
    if (fileNew == nullptr) return false;
    std::setvbuf(fileNew, nullptr, _IONBF, 0);
    std::fclose(fileout);
    fileout = fileNew;
    return true;
}

/** Replaces the file at `pathLog` by its last SHRINK_KEEP bytes, written to
 *  `pathTmp` and moved over it, when it is longer than SHRINK_THRESHOLD. True
 *  when it was replaced. Runs under the log lock, so it must not log: the
 *  file is committed here rather than through FileCommit. */
bool ReplaceLogByItsTail(const fs::path& pathLog, const fs::path& pathTmp)
{
    FILE* file = std::fopen(pathLog.c_str(), "r");
    if (file == nullptr) return false;
    if (::fseeko(file, 0, SEEK_END) != 0 || ::ftello(file) <= SHRINK_THRESHOLD) {
        std::fclose(file);
        return false;
    }
    std::vector<char> vch(SHRINK_KEEP);
    const bool fRead = ::fseeko(file, -SHRINK_KEEP, SEEK_END) == 0 &&
                       std::fread(vch.data(), 1, vch.size(), file) == vch.size();
    std::fclose(file);
    if (!fRead) return false;

    // Written beside the log and moved over it, so that the log is never lost
    // half-way.
    FILE* fileTmp = OpenPrivateFileForWrite(pathTmp);
    if (fileTmp == nullptr) return false;
    bool fOk = std::fwrite(vch.data(), 1, vch.size(), fileTmp) == vch.size();
    fOk = std::fflush(fileTmp) == 0 && ::fdatasync(::fileno(fileTmp)) == 0 && fOk;
    fOk = std::fclose(fileTmp) == 0 && fOk;
    if (!fOk || std::rename(pathTmp.c_str(), pathLog.c_str()) != 0) {
        std::remove(pathTmp.c_str());
        return false;
    }
    return true;
}

/** The debug categories enabled for one thread. */
struct CategorySet {
    bool fAll = false;
    std::set<std::string, std::less<>> setNames;
};

thread_local std::unique_ptr<CategorySet> ptrCategory;

} // namespace

void SetLogSwitchesFromArgs()
{
    fPrintToConsole = GetBoolArg("-printtoconsole", false);
    fLogTimestamps = GetBoolArg("-logtimestamps", DEFAULT_LOGTIMESTAMPS);
    fLogTimeMicros = GetBoolArg("-logtimemicros", DEFAULT_LOGTIMEMICROS);
    fLogIPs = GetBoolArg("-logips", DEFAULT_LOGIPS);

    bool fAnyCategory = false;
    bool fNone = GetBoolArg("-nodebug", false);
    const auto it = mapMultiArgs.find("-debug");
    if (it != mapMultiArgs.end()) {
        fAnyCategory = !it->second.empty();
        for (const std::string& strValue : it->second) {
            if (strValue == "0") fNone = true;
        }
    }
    fDebug = fAnyCategory && !fNone;
}

bool ShrinkDebugFileEnabled()
{
    return GetBoolArg("-shrinkdebugfile", !fDebug);
}

void LogLineSkipped()
{
    if (fLogTimestamps) fStartedNewLine = true;
}

bool LogFormatEndsLine(const char* format)
{
    const size_t nLen = std::strlen(format);
    return nLen > 0 && format[nLen - 1] == '\n' && (nLen == 1 || format[nLen - 2] != '%');
}

int LogPrintStr(const std::string& str)
{
    const std::string strStamped = LogTimestampStr(str, fStartedNewLine);

    if (fPrintToConsole) {
        const int ret = WriteStr(strStamped, stdout);
        std::fflush(stdout);
        return ret;
    }
    if (!fPrintToDebugLog) return 0;

    // The path is worked out before the log lock is taken: finding the data
    // directory may itself log.
    fs::path pathReopen;
    if (fReopenDebugLog) {
        try {
            pathReopen = DebugLogPath();
        } catch (const fs::filesystem_error&) {
        }
    }

    std::call_once(debugPrintInitFlag, DebugPrintInit);
    std::lock_guard<std::mutex> lock(*mutexDebugLog);
    if (fileout == nullptr) {
        if (vMsgsBeforeOpenLog == nullptr) return 0;
        vMsgsBeforeOpenLog->push_back(strStamped);
        return static_cast<int>(strStamped.size());
    }
    if (!pathReopen.empty() && fReopenDebugLog.exchange(false)) SwitchLogFile(pathReopen);
    return WriteStr(strStamped, fileout);
}

bool LogAcceptCategorySlow(const char* category)
{
    if (!ptrCategory) {
        auto categories = std::make_unique<CategorySet>();
        const auto it = mapMultiArgs.find("-debug");
        if (it != mapMultiArgs.end()) {
            for (const std::string& strValue : it->second) {
                if (strValue.empty() || strValue == "1") categories->fAll = true;
                categories->setNames.insert(strValue);
            }
        }
        ptrCategory = std::move(categories);
    }
    return ptrCategory->fAll || ptrCategory->setNames.count(category) != 0;
}

void OpenDebugLog()
{
    // Before the log lock: finding the data directory may itself log.
    const fs::path pathLog = DebugLogPath();
    std::call_once(debugPrintInitFlag, DebugPrintInit);
    std::lock_guard<std::mutex> lock(*mutexDebugLog);
    assert(fileout == nullptr);
    assert(vMsgsBeforeOpenLog != nullptr);

    fileout = OpenPrivateFileForAppend(pathLog);
    if (fileout != nullptr) {
        std::setvbuf(fileout, nullptr, _IONBF, 0);
        while (!vMsgsBeforeOpenLog->empty()) {
            WriteStr(vMsgsBeforeOpenLog->front(), fileout);
            vMsgsBeforeOpenLog->pop_front();
        }
    }
    delete vMsgsBeforeOpenLog;
    vMsgsBeforeOpenLog = nullptr;
}

void CloseDebugLog()
{
    std::call_once(debugPrintInitFlag, DebugPrintInit);
    std::lock_guard<std::mutex> lock(*mutexDebugLog);
    if (fileout != nullptr) std::fclose(fileout);
    fileout = nullptr;
    if (vMsgsBeforeOpenLog == nullptr) vMsgsBeforeOpenLog = new std::list<std::string>;
}

void ShrinkDebugFile()
{
    // Before the log lock: finding the data directory may itself log.
    const fs::path pathLog = DebugLogPath();
    const fs::path pathTmp = pathLog.parent_path() / DEBUG_LOG_TEMP_NAME;
    std::call_once(debugPrintInitFlag, DebugPrintInit);
    bool fReplaced = false;
    {
        // Held from the read of the tail until an open log writes to the new
        // file, so that no line goes to the replaced one in between.
        std::lock_guard<std::mutex> lock(*mutexDebugLog);
        fReplaced = ReplaceLogByItsTail(pathLog, pathTmp);
        // Should the new file not open, the next write tries again.
        if (fReplaced && fileout != nullptr && !SwitchLogFile(pathLog)) fReopenDebugLog = true;
    }
    if (fReplaced) SyncDirectory(pathLog.parent_path());
}

std::string FormatLogMessageError(const strformat::format_error& e, const char* format)
{
    return strprintf("Error \"%s\" while formatting log message: %s", e.what(), format);
}

std::string FormatException(const std::exception* pex, const char* pszThread)
{
    const std::string strPath = GetExecutablePath();
    if (pex == nullptr) return strprintf("UNKNOWN EXCEPTION       \n%s in %s       \n", strPath, pszThread);

    const char* pszMangled = typeid(*pex).name();
    int nStatus = 0;
    char* pszDemangled = abi::__cxa_demangle(pszMangled, nullptr, nullptr, &nStatus);
    const std::string strType = (nStatus == 0 && pszDemangled) ? pszDemangled : pszMangled;
    std::free(pszDemangled);
    return strprintf("EXCEPTION: %s       \n%s       \n%s in %s       \n", strType, pex->what(), strPath, pszThread);
}

void PrintExceptionContinue(const std::exception* pex, const char* pszThread)
{
    const std::string strMessage = FormatException(pex, pszThread);
    LogPrintf("\n\n************************\n%s\n", strMessage);
    std::fprintf(stderr, "\n\n************************\n%s\n", strMessage.c_str());
}
