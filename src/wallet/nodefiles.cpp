// The node's own files and folders in its data directory.
#include "wallet/nodefiles.h"

#include "base/args.h"
#include "base/config.h"
#include "base/datadir.h"
#include "rpc/protocol.h"
#include "types/chainparamsbase.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

/** Names the node gives to folders and files at the top of its data directory. */
const char* const NODE_NAMES[] = {
    // Block and undo files with the block indexes, the coins, the wallet's log, the chart viewer.
    "blocks", "chainstate", "database", "mini",
    "db.log", ".lock", ".cookie", "debug.log", "debug.log.tmp", "peers.dat", "banlist.dat", "mempool.dat",
    "fee_estimates.dat", "onion_private_key", "bootstrap.dat.old",
};

/** "<strPrefix><decimal digits>.bak": the name of a wallet file or log folder moved aside. */
bool IsMovedAsideName(const std::string& strName, const std::string& strPrefix)
{
    static const std::string strSuffix = ".bak";
    if (strName.size() <= strPrefix.size() + strSuffix.size() || strName.compare(0, strPrefix.size(), strPrefix) != 0 ||
        strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0) {
        return false;
    }
    const auto itBegin = strName.begin() + strPrefix.size();
    const auto itEnd = strName.end() - strSuffix.size();
    return std::all_of(itBegin, itEnd, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool IsNodeName(const std::string& strName, const std::string& strWalletFile)
{
    if ((!strWalletFile.empty() && strName == strWalletFile) || strName.rfind("__db.", 0) == 0) return true;
    if (std::find(std::begin(NODE_NAMES), std::end(NODE_NAMES), strName) != std::end(NODE_NAMES)) return true;
    return IsMovedAsideName(strName, "wallet.") || IsMovedAsideName(strName, "database.");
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

} // namespace

bool IsNodeFilePath(const fs::path& path, const fs::path& dataDir, const std::string& strWalletFile)
{
    if (dataDir.empty()) return false;
    const fs::path target = Resolved(path);
    const fs::path home = Resolved(dataDir);
    if (target.empty() || home.empty()) return true;

    std::vector<std::string> vParts;
    if (PartsBelow(target, home, vParts) && (vParts.empty() || IsNodeName(vParts.front(), strWalletFile))) return true;

    // A second name of one of the files.
    boost::system::error_code ec;
    if (!fs::exists(path, ec)) return false;
    boost::system::error_code ecSame;
    for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsNodeName(it->path().filename().string(), strWalletFile) && fs::equivalent(path, it->path(), ecSame)) {
            return true;
        }
    }
    ec.clear();
    for (fs::directory_iterator it(home / "database", ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::equivalent(path, it->path(), ecSame)) return true;
    }
    return false;
}

bool IsNodeFile(const fs::path& path, const std::string& strWalletFile)
{
    // Every network keeps its files in its own folder of the base directory
    // (main in the base directory itself), whichever of them runs now; the
    // others' wallets may have the default name.
    const fs::path base = GetDataDir(false);
    const fs::path running = GetDataDir(true);
    for (const std::string& strChain : {CBaseChainParams::MAIN, CBaseChainParams::TESTNET, CBaseChainParams::REGTEST}) {
        const std::string& strSubdir = BaseParams(strChain).DataSubdir();
        const fs::path dir = strSubdir.empty() ? base : base / strSubdir;
        if (IsNodeFilePath(path, dir, strWalletFile)) return true;
        if (dir != running && IsNodeFilePath(path, dir, DEFAULT_WALLET_DAT)) return true;
    }
    const fs::path target = Resolved(path);
    for (const fs::path& file : {GetAuthCookieFile(), GetConfigFile(GetArg("-conf", TAVRIN_CONF_FILENAME))}) {
        if (Resolved(file) == target) return true;
    }
    return false;
}
