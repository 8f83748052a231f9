// Parses an argument list cut from the input with ParseParameters, then reads
// a configuration file written from the rest of the input with
// ReadConfigFile. The only error the file may raise is the reader's syntax
// error; settings from the command line keep their values; every name is a
// lower-case option; and no password from the file reaches the debug log.
#include "base/args.h"
#include "base/config.h"
#include "base/logging.h"
#include "support/input.h"
#include "types/chainparamsbase.h"

#include <boost/program_options/errors.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fuzz_config {

namespace {

std::string strDir;
std::string strConfPath;
std::string strLogPath;

void RemoveDir()
{
    std::remove(strConfPath.c_str());
    std::remove(strLogPath.c_str());
    std::remove(strDir.c_str());
}

std::string ReadLog()
{
    std::ifstream file(strLogPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char szTemplate[] = "/tmp/fuzz_config.XXXXXX";
    const char* pszDir = mkdtemp(szTemplate);
    assert(pszDir);
    strDir = pszDir;
    strConfPath = strDir + "/TAVRIN.conf";
    strLogPath = strDir + "/debug.log";
    std::atexit(RemoveDir);
    SelectBaseParams(CBaseChainParams::MAIN);
    ForceSetArg("-datadir", strDir);
    fPrintToConsole = false;
    fPrintToDebugLog = true;
    OpenDebugLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    std::vector<std::string> vArgs{"TAVRINd"};
    const size_t nArgs = in.IntegralInRange<uint8_t>(0, 16);
    for (size_t i = 0; i < nArgs && !in.empty(); ++i) vArgs.push_back(in.String());
    std::vector<const char*> vArgv;
    for (const std::string& str : vArgs) vArgv.push_back(str.c_str());
    ParseParameters(static_cast<int>(vArgv.size()), vArgv.data());

    std::map<std::string, std::string> mapCommandLine;
    {
        LOCK(cs_args);
        for (const auto& entry : mapArgs) {
            assert(entry.first.size() >= 1 && entry.first[0] == '-');
            for (char c : entry.first) assert(!(c >= 'A' && c <= 'Z'));
            assert(_mapMultiArgs.count(entry.first) && _mapMultiArgs[entry.first].back() == entry.second);
        }
        mapCommandLine = mapArgs;
    }
    for (const auto& entry : mapCommandLine) {
        (void)GetBoolArg(entry.first, false);
        (void)GetArg(entry.first, int64_t{0});
    }

    const std::string strConf = in.RemainingString();
    {
        std::ofstream file(strConfPath, std::ios::binary | std::ios::trunc);
        file << strConf;
    }
    const size_t nLogBefore = ReadLog().size();
    try {
        ReadConfigFile(strConfPath);
    } catch (const boost::program_options::invalid_config_file_syntax&) {
    }
    {
        LOCK(cs_args);
        for (const auto& entry : mapCommandLine) assert(mapArgs.at(entry.first) == entry.second);
        for (const auto& entry : mapArgs) assert(!entry.first.empty() && entry.first[0] == '-');
    }

    // Passwords given in the file stay out of the log.
    const std::string strLog = ReadLog().substr(nLogBefore);
    if (!strLog.empty()) {
        LOCK(cs_args);
        for (const char* pszKey : {"-rpcpassword", "-rpcauth"}) {
            auto it = _mapMultiArgs.find(pszKey);
            if (it == _mapMultiArgs.end()) continue;
            for (const std::string& strSecret : it->second) {
                assert(strSecret.size() < 8 || strLog.find(strSecret) == std::string::npos);
            }
        }
    }
    return 0;
}

} // namespace fuzz_config
