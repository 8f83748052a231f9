#include "base/config.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/strformat.h"

#include <boost/program_options/detail/config_file.hpp>

#include <fstream>
#include <set>

const char* const TAVRIN_CONF_FILENAME = "TAVRIN.conf";
const char* const TAVRIN_PID_FILENAME = "TAVRINd.pid";

void ReadConfigFile(const std::string& confPath)
{
    std::ifstream streamConfig(GetConfigFile(confPath).string());
    if (!streamConfig.good()) return;

    {
        LOCK(cs_args);
        const std::set<std::string> setOptions{"*"};
        for (boost::program_options::detail::config_file_iterator it(streamConfig, setOptions), end; it != end; ++it) {
            std::string strKey = std::string("-") + it->string_key;
            std::string strValue = it->value[0];
            InterpretNegativeSetting(strKey, strValue);
            if (mapArgs.count(strKey) == 0) mapArgs[strKey] = strValue;
            _mapMultiArgs[strKey].push_back(strValue);
        }
    }
    ClearDatadirCache();
}

std::string ConfigFileErrorMessage(const std::string& strReaderError)
{
    return strprintf("Error: Cannot parse configuration file: %s. Only use key=value syntax.", strReaderError);
}
