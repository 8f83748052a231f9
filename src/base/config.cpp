#include "base/config.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/strformat.h"

#include <boost/program_options/detail/config_file.hpp>
#include <boost/program_options/errors.hpp>

#include <fstream>
#include <set>
#include <sstream>

const char* const TAVRIN_CONF_FILENAME = "TAVRIN.conf";
const char* const TAVRIN_PID_FILENAME = "TAVRINd.pid";

namespace {

/** The first line that holds a value but no name ("=value"), comments and
 *  surrounding blanks left out; empty when there is none. */
std::string FindNamelessLine(const std::string& strContent)
{
    std::istringstream lines(strContent);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        const std::string strText = strLine.substr(0, strLine.find('#'));
        const size_t nStart = strText.find_first_not_of(" \t\r\n");
        if (nStart != std::string::npos && strText[nStart] == '=') return strLine;
    }
    return std::string();
}

} // namespace

void ReadConfigFile(const std::string& confPath)
{
    std::ifstream streamConfig(GetConfigFile(confPath).string());
    if (!streamConfig.good()) return;
    std::ostringstream content;
    content << streamConfig.rdbuf();
    std::istringstream streamContent(content.str());

    {
        LOCK(cs_args);
        const std::set<std::string> setOptions{"*"};
        try {
            for (boost::program_options::detail::config_file_iterator it(streamContent, setOptions), end; it != end; ++it) {
                std::string strKey = std::string("-") + it->string_key;
                std::string strValue = it->value[0];
                InterpretNegativeSetting(strKey, strValue);
                if (mapArgs.count(strKey) == 0) mapArgs[strKey] = strValue;
                _mapMultiArgs[strKey].push_back(strValue);
            }
        } catch (const boost::program_options::unknown_option&) {
            // The reader accepts every name but the empty one, which it
            // reports as an unknown option: a line without a name is no
            // setting, so it is the syntax error of any other such line.
            throw boost::program_options::invalid_config_file_syntax(
                FindNamelessLine(content.str()), boost::program_options::invalid_syntax::unrecognized_line);
        }
    }
    ClearDatadirCache();
}

std::string ConfigFileErrorMessage(const std::string& strReaderError)
{
    return strprintf("Error: Cannot parse configuration file: %s. Only use key=value syntax.", strReaderError);
}
