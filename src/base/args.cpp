/*
 * Turns command-line arguments into two option maps and answers typed queries from them.
 * ParseParameters normalises each name, then stores the value twice: mapArgs keeps the last one
 * given, _mapMultiArgs the whole list. The queries read mapArgs alone and the setters change it
 * alone, so a soft or forced value does not show up in mapMultiArgs. Values are stored as text and
 * converted when asked for.
 */
#include "base/args.h"

#include "base/utilstrencodings.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <cassert>
#include <limits>

CCriticalSection cs_args;
std::map<std::string, std::string> mapArgs;
std::map<std::string, std::vector<std::string>> _mapMultiArgs;
const std::map<std::string, std::vector<std::string>>& mapMultiArgs = _mapMultiArgs;

// Help layout: options indented by 2 blanks, descriptions by 7 and wrapped
// to lines of 72 characters.
static const size_t nHelpWidth = 72;
static const size_t nOptIndent = 2;
static const size_t nMsgIndent = 7;

bool InterpretBool(const std::string& strValue)
{
    // An option given without "=" arrives here with an empty value, which is how a bare "-foo"
    // switches foo on.
    if (strValue.empty()) return true;
    // Reads the leading number the way atoi does (white space, one sign,
    // digits) but only asks whether it is zero, so an overlong number cannot
    // overflow into a wrong answer.
    size_t i = 0;
    while (i < strValue.size() && (strValue[i] == ' ' || (strValue[i] >= '\t' && strValue[i] <= '\r'))) ++i;
    if (i < strValue.size() && (strValue[i] == '+' || strValue[i] == '-')) ++i;
    for (; i < strValue.size() && strValue[i] >= '0' && strValue[i] <= '9'; ++i) {
        if (strValue[i] != '0') return true;
    }
    // Text without a leading digit ends here too, so "true" and "yes" read as false, as do "-0"
    // and "000"; "010" has already returned true at its 1.
    return false;
}

void InterpretNegativeSetting(std::string& strKey, std::string& strValue)
{
    // The length test leaves a bare "-no" alone. The match is on the prefix only, so a new
    // option's own name must not begin with "no". Example: "-nofoo" becomes "-foo" with "0",
    // "-nofoo=0" becomes "-foo" with "1".
    if (strKey.length() > 3 && strKey[0] == '-' && strKey[1] == 'n' && strKey[2] == 'o') {
        strKey = "-" + strKey.substr(3);
        strValue = InterpretBool(strValue) ? "0" : "1";
    }
}

void ParseParameters(int argc, const char* const argv[])
{
    LOCK(cs_args);
    mapArgs.clear();
    _mapMultiArgs.clear();

    for (int i = 1; i < argc; i++) {
        std::string str(argv[i]);
        std::string strValue;
        // Splitting at the first "=" before lowering the case keeps the value intact: "-Foo=A=b"
        // gives "-foo" and "A=b". Queries must therefore use lower-case names.
        const size_t is_index = str.find('=');
        if (is_index != std::string::npos) {
            strValue = str.substr(is_index + 1);
            str = str.substr(0, is_index);
        }
        boost::to_lower(str);
        if (!str.empty() && str[0] == '/') str[0] = '-';

        if (str.empty() || str[0] != '-') break;

        // "--name" is read as "-name".
        if (str.length() > 1 && str[1] == '-') str = str.substr(1);
        // Runs after the prefix and case are normalised, so "/NOFOO" and "--nofoo" are recognised
        // as well.
        InterpretNegativeSetting(str, strValue);

        // With "-foo=1 -foo=2", mapArgs ends with "2" while the multi map holds "1" and "2".
        mapArgs[str] = strValue;
        _mapMultiArgs[str].push_back(strValue);
    }
}

std::string GetArg(const std::string& strArg, const std::string& strDefault)
{
    LOCK(cs_args);
    auto it = mapArgs.find(strArg);
    // Presence decides, not content: an option set to empty text returns that text, not the
    // default.
    if (it != mapArgs.end()) return it->second;
    return strDefault;
}

int64_t GetArg(const std::string& strArg, int64_t nDefault)
{
    LOCK(cs_args);
    auto it = mapArgs.find(strArg);
    if (it != mapArgs.end()) return atoi64(it->second);
    return nDefault;
}

bool GetBoolArg(const std::string& strArg, bool fDefault)
{
    LOCK(cs_args);
    auto it = mapArgs.find(strArg);
    if (it != mapArgs.end()) return InterpretBool(it->second);
    return fDefault;
}

bool IsArgSet(const std::string& strArg)
{
    LOCK(cs_args);
    return mapArgs.count(strArg) != 0;
}

bool SoftSetArg(const std::string& strArg, const std::string& strValue)
{
    LOCK(cs_args);
    // The test and the store share one lock, so two threads cannot both find the option absent.
    if (mapArgs.count(strArg)) return false;
    mapArgs[strArg] = strValue;
    return true;
}

bool SoftSetBoolArg(const std::string& strArg, bool fValue)
{
    return SoftSetArg(strArg, fValue ? std::string("1") : std::string("0"));
}

void ForceSetArg(const std::string& strArg, const std::string& strValue)
{
    LOCK(cs_args);
    mapArgs[strArg] = strValue;
}

std::string HelpMessageGroup(const std::string& message)
{
    return message + "\n\n";
}

std::string HelpMessageOpt(const std::string& option, const std::string& message)
{
    return std::string(nOptIndent, ' ') + option + "\n" +
           std::string(nMsgIndent, ' ') +
           FormatParagraph(message, nHelpWidth, nMsgIndent) +
           "\n\n";
}

int64_t SaturatingMultiply(int64_t nValue, int64_t nFactor)
{
    assert(nFactor > 0);
    // Dividing the limit avoids the overflow being tested for. With nFactor 1048576 the largest
    // value that still multiplies is 8796093022207; one more returns the maximum.
    if (nValue > std::numeric_limits<int64_t>::max() / nFactor) return std::numeric_limits<int64_t>::max();
    if (nValue < std::numeric_limits<int64_t>::min() / nFactor) return std::numeric_limits<int64_t>::min();
    return nValue * nFactor;
}
