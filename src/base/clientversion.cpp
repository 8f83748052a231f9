/*
 * Builds the version texts: CLIENT_BUILD once at program start, the user agent on each call from
 * the name, number and comments passed in.
 */
#include "base/clientversion.h"

#include "base/build_info.h"
#include "base/strformat.h"

const std::string CLIENT_NAME("Pellard");
const std::string CLIENT_BUILD(strprintf("v%d.%d.%02d.%d-g%s", CLIENT_VERSION_MAJOR, CLIENT_VERSION_MINOR,
                                         CLIENT_VERSION_REVISION, CLIENT_VERSION_BUILD, BUILD_GIT_REVISION));

namespace {

std::string FormatVersion(int nVersion)
{
    if (nVersion % 100 == 0) return strprintf("%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100, (nVersion / 100) % 100);
    return strprintf("%d.%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100, (nVersion / 100) % 100, nVersion % 100);
}

} // namespace

std::string FormatFullVersion()
{
    return CLIENT_BUILD;
}

std::string FormatSubVersion(const std::string& name, int nClientVersion, const std::vector<std::string>& comments)
{
    std::string strUserAgent = "/" + name + ":" + FormatVersion(nClientVersion);
    if (!comments.empty()) {
        strUserAgent += "(";
        // Comments are inserted as given, separated by "; ": "a" and "b" give "(a; b)".
        for (size_t i = 0; i < comments.size(); ++i) {
            if (i > 0) strUserAgent += "; ";
            strUserAgent += comments[i];
        }
        strUserAgent += ")";
    }
    strUserAgent += "/";
    return strUserAgent;
}
