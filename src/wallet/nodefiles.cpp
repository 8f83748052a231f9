// The node's own files and folders in its data directory.
#include "wallet/nodefiles.h"

#include "base/args.h"
#include "base/config.h"
#include "base/datadir.h"
#include "base/datafiles.h"
#include "mempool/fees_file.h"
#include "rpc/protocol.h"
#include "types/chainparamsbase.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

/** Names the node gives to folders and files at the top of its data directory. */
const std::vector<std::string>& NodeNames()
{
    static const std::vector<std::string> vNames{
        BLOCKS_DIRNAME, CHAINSTATE_DIRNAME, WALLET_LOG_DIRNAME, WALLET_LOG_WIPE_DIRNAME, CHART_VIEWER_DIRNAME,
        WALLET_DB_ERROR_FILENAME, LOCK_FILENAME, COOKIEAUTH_FILE, DEBUG_LOG_NAME, DEBUG_LOG_TEMP_NAME,
        PEERS_FILENAME, BANLIST_FILENAME, MEMPOOL_FILENAME, FEE_ESTIMATES_FILENAME, ONION_KEY_FILENAME,
        BOOTSTRAP_FILENAME, BOOTSTRAP_DONE_FILENAME,
    };
    return vNames;
}

bool StartsWith(const std::string& strName, const std::string& strPrefix)
{
    return strName.compare(0, strPrefix.size(), strPrefix) == 0;
}

/** "<something>strSuffix", the something not empty. */
bool HasSuffix(const std::string& strName, const std::string& strSuffix)
{
    return strName.size() > strSuffix.size() &&
           strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0;
}

/** fSavedOriginals: whether the "wallet.<t>.bak" a salvage saves an original
 *  under counts. */
bool IsNodeName(const std::string& strName, const std::string& strWalletFile, bool fSavedOriginals)
{
    if ((!strWalletFile.empty() && strName == strWalletFile) || StartsWith(strName, DB_LIBRARY_PREFIX)) return true;
    const std::vector<std::string>& vNames = NodeNames();
    if (std::find(vNames.begin(), vNames.end(), strName) != vNames.end()) return true;
    // The copy a rewrite or a salvage builds beside a wallet file, whatever
    // wallet a start names.
    if (HasSuffix(strName, WALLET_REWRITE_SUFFIX) || HasSuffix(strName, WALLET_SALVAGE_SUFFIX)) return true;
    // A file being replaced whole, whose stale copy a backup may remove.
    if (IsReplacementTemporary(strName)) return true;
    return (fSavedOriginals && IsMovedAsideName(strName, SALVAGED_WALLET_PREFIX)) ||
           IsMovedAsideName(strName, std::string(WALLET_LOG_DIRNAME) + ".");
}

/** The absolute path with "." and ".." gone and links followed as far as it
 *  exists; empty when that fails. */
fs::path Resolved(const fs::path& path)
{
    boost::system::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
    if (ec) return fs::path();
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) return fs::path();
    return resolved;
}

/** Where the link `link` leads, resolved as by Resolved, also while the
 *  file it names at its end does not exist; empty when that fails. */
fs::path LinkTarget(const fs::path& link)
{
    fs::path path = link;
    // As many links in a row as the system follows: where the last of them
    // leads is looked at too, and one more is a loop.
    for (int nLinks = 0;; ++nLinks) {
        boost::system::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return Resolved(path);
        if (nLinks == 40) return fs::path();
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) return fs::path();
        if (next.is_absolute()) {
            path = next;
        } else {
            const fs::path dir = Resolved(path.parent_path());
            if (dir.empty()) return fs::path();
            path = dir / next;
        }
    }
}

/** The parts of `path` below `dir`, without "." parts; false when `path` is
 *  not `dir` or below it. */
bool PartsBelow(const fs::path& path, const fs::path& dir, std::vector<std::string>& vParts)
{
    auto it = path.begin();
    for (const fs::path& part : dir) {
        if (part == ".") continue;
        if (it == path.end() || *it != part) return false;
        ++it;
    }
    for (; it != path.end(); ++it) {
        if (*it != ".") vParts.push_back(it->string());
    }
    return true;
}

/** Each network's folder in the base directory. */
std::vector<fs::path> NetworkDirs()
{
    const fs::path base = GetDataDir(false);
    std::vector<fs::path> vDirs;
    for (const std::string& strChain : {CBaseChainParams::MAIN, CBaseChainParams::TESTNET, CBaseChainParams::REGTEST}) {
        const std::string& strSubdir = BaseParams(strChain).DataSubdir();
        vDirs.push_back(strSubdir.empty() ? base : base / strSubdir);
    }
    return vDirs;
}

/** The cookie and configuration files, wherever their options put them. */
std::vector<fs::path> CookieAndConfigFiles()
{
    return {GetAuthCookieFile(), GetConfigFile(GetArg("-conf", TAVRIN_CONF_FILENAME))};
}

} // namespace

bool IsMovedAsideName(const std::string& strName, const std::string& strPrefix)
{
    const size_t nSuffix = std::strlen(MOVED_ASIDE_SUFFIX);
    if (strName.size() <= strPrefix.size() + nSuffix || !StartsWith(strName, strPrefix) ||
        !HasSuffix(strName, MOVED_ASIDE_SUFFIX)) {
        return false;
    }
    const auto itBegin = strName.begin() + strPrefix.size();
    const auto itEnd = strName.end() - nSuffix;
    return std::all_of(itBegin, itEnd, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool IsReplacementTemporary(const std::string& strName, const std::string& strFile)
{
    static const size_t nSuffix = 1 + 8 + 4;
    if (strName.size() <= nSuffix || (!strFile.empty() && strName.size() != strFile.size() + nSuffix) ||
        !StartsWith(strName, strFile)) {
        return false;
    }
    const std::string strSuffix = strName.substr(strName.size() - nSuffix);
    if (strSuffix[0] != '.' || strSuffix.compare(9, 4, ".tmp") != 0) return false;
    return std::all_of(strSuffix.begin() + 1, strSuffix.begin() + 9,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsNodeFilePath(const fs::path& path, const fs::path& dataDir, const std::string& strWalletFile,
                    bool fSavedOriginals)
{
    if (dataDir.empty()) return false;
    const fs::path target = Resolved(path);
    const fs::path home = Resolved(dataDir);
    if (target.empty() || home.empty()) return true;

    std::vector<std::string> vParts;
    if (PartsBelow(target, home, vParts) &&
        (vParts.empty() || IsNodeName(vParts.front(), strWalletFile, fSavedOriginals))) {
        return true;
    }

    boost::system::error_code ec;
    const bool fExists = fs::exists(path, ec);
    boost::system::error_code ecSame;
    for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
        if (!IsNodeName(it->path().filename().string(), strWalletFile, fSavedOriginals)) continue;
        // One of the folders or files kept elsewhere (on another disk, say)
        // through a link: what the link leads to, and all below it, is the
        // node's as much as if it were here.
        boost::system::error_code ecLink;
        if (fs::is_symlink(it->symlink_status(ecLink))) {
            const fs::path kept = LinkTarget(it->path());
            vParts.clear();
            if (!kept.empty() && PartsBelow(target, kept, vParts)) return true;
        }
        // A second name of one of the files.
        if (fExists && fs::equivalent(path, it->path(), ecSame)) return true;
    }
    if (!fExists) return false;
    ec.clear();
    for (fs::directory_iterator it(home / WALLET_LOG_DIRNAME, ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::equivalent(path, it->path(), ecSame)) return true;
    }
    return false;
}

bool IsNodeFile(const fs::path& path, const std::string& strWalletFile, bool fSavedOriginals)
{
    // Every network keeps its files in its own folder of the base directory
    // (main in the base directory itself), whichever of them runs now; the
    // others' wallets may have the default name.
    const fs::path running = GetDataDir(true);
    for (const fs::path& dir : NetworkDirs()) {
        if (IsNodeFilePath(path, dir, strWalletFile, fSavedOriginals)) return true;
        if (dir != running && IsNodeFilePath(path, dir, DEFAULT_WALLET_DAT, fSavedOriginals)) return true;
    }
    const fs::path target = Resolved(path);
    for (const fs::path& file : CookieAndConfigFiles()) {
        if (Resolved(file) == target) return true;
    }
    return false;
}

bool IsNodeFileName(const std::string& strName)
{
    if (IsNodeName(strName, "", true)) return true;
    const fs::path path = GetDataDir(true) / strName;
    for (const fs::path& dir : NetworkDirs()) {
        if (path == dir) return true;
    }
    for (const fs::path& file : CookieAndConfigFiles()) {
        if (path == file) return true;
    }
    return false;
}
