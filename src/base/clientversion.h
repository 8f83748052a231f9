// The client's identity: its version number, name and build description, the
// full version text shown to people and the user agent announced to peers.
#ifndef TAVRIN_BASE_CLIENTVERSION_H
#define TAVRIN_BASE_CLIENTVERSION_H

#include <string>
#include <vector>

static constexpr int CLIENT_VERSION_MAJOR = 0;
static constexpr int CLIENT_VERSION_MINOR = 16;
static constexpr int CLIENT_VERSION_REVISION = 6;
static constexpr int CLIENT_VERSION_BUILD = 4;

/** The client version, also the version of every record the node writes to disk. */
static constexpr int CLIENT_VERSION = 1000000 * CLIENT_VERSION_MAJOR + 10000 * CLIENT_VERSION_MINOR +
                                      100 * CLIENT_VERSION_REVISION + CLIENT_VERSION_BUILD;

/** The client's name in the user agent. */
extern const std::string CLIENT_NAME;
/** "v0.16.06.4-g" and the abbreviated revision of the source built. */
extern const std::string CLIENT_BUILD;

/** The build description shown to people (CLIENT_BUILD). */
std::string FormatFullVersion();

/** The user agent "/name:version(comment; comment)/" (BIP 14); the parentheses
 *  only when there are comments. */
std::string FormatSubVersion(const std::string& name, int nClientVersion, const std::vector<std::string>& comments);

#endif
