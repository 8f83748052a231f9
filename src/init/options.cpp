// The option steps of start-up: the soft-set rules between options, the
// checks that refuse bad values and combinations, the connection and
// descriptor budget, the cache budget and the byte sizes of the size options.
#include "init/init.h"

#include "base/args.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/util.h"
#include "base/utilmoneystr.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "mempool/policy.h"
#include "mempool/txmempool.h"
#include "net/net.h"
#include "net/netbase.h"
#include "rpc/register.h"
#include "rpc/server.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "validation/versionbits.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

// Turns the parsed options into the values that the rest of the node works with.
// InitParameterInteraction stays at the option level: it fills in options left unset, so that
// whoever reads them later sees a consistent set. AppInitParameterInteraction then reads options
// one step after another and copies them into globals. It ends at the first refusal, and the
// globals written before that point keep their new values. InitConnectionBudget leaves its three
// results in the globals below, while the cache and byte-size helpers touch no shared state and
// only clamp or saturate the number they are given.
ServiceFlags nLocalServices = NODE_NETWORK;
ServiceFlags nRelevantServices = NODE_NETWORK;
int nUserMaxConnections = 0;
int nMaxConnections = 0;
int nFD = 0;

namespace {

/** A soft-set with its log line when it took effect. */
void SoftSetLogged(const std::string& strArg, bool fValue, const char* pszWhy)
{
    // An option that already has a value keeps it, whether the user or an earlier rule gave it.
    // The first rule to reach an option therefore decides, which makes the order of the calls part
    // of the rules.
    if (SoftSetBoolArg(strArg, fValue)) {
        LogPrintf("%s: parameter interaction: %s -> setting %s=%d\n", "InitParameterInteraction", pszWhy, strArg,
                  fValue ? 1 : 0);
    }
}

std::vector<std::string> SplitAt(const std::string& str, char c)
{
    // Neighbouring separators are not merged, so "a::b" gives three pieces with an empty one in
    // the middle. Callers can therefore check the number of fields.
    std::vector<std::string> vPieces;
    boost::split(vPieces, str, [c](char x) { return x == c; });
    return vPieces;
}

/** A port option given must be a plain number from 1 to 65535: the integer
 *  reading would wrap a larger one to another port and turn text into 0,
 *  which binds a random port. */
bool CheckPortOptions()
{
    for (const char* pszName : {"port", "rpcport"}) {
        const std::string strArg = std::string("-") + pszName;
        // An absent option is left to its default and needs no check.
        if (!IsArgSet(strArg)) continue;
        const std::string strValue = GetArg(strArg, "");
        int32_t nPort = 0;
        // Without the range check, 70000 cut to 16 bits would become port 4464 (70000 - 65536).
        if (!ParseInt32(strValue, &nPort) || nPort < 1 || nPort > 65535) {
            return InitError(strprintf(_("Invalid port for -%s=<port>: '%s' (a number from 1 to 65535)"), pszName,
                                       strValue));
        }
    }
    return true;
}

} // namespace

std::vector<std::string> GetArgValues(const std::string& strArg)
{
    // The lock guards the option map. The values are returned as a copy, so the caller can go
    // through them after the lock is released.
    LOCK(cs_args);
    const auto it = mapMultiArgs.find(strArg);
    return it == mapMultiArgs.end() ? std::vector<std::string>() : it->second;
}

unsigned int BufferLimitBytes(int64_t nThousands)
{
    // The product saturates before it is clamped, so a huge option value cannot wrap round to a
    // small limit. For example, 5000 gives 5000000 bytes, 5000000 exceeds 32 bits and is held at
    // 4294967295, and a negative value gives 0.
    const int64_t nBytes = SaturatingMultiply(nThousands, 1000);
    return static_cast<unsigned int>(std::clamp<int64_t>(nBytes, 0, std::numeric_limits<unsigned int>::max()));
}

uint64_t UploadTargetBytes(int64_t nMiB)
{
    // The negative value has to be raised to 0 before the cast, because a negative number cast to
    // unsigned would turn into an enormous target.
    return static_cast<uint64_t>(std::max<int64_t>(0, SaturatingMultiply(nMiB, 1024 * 1024)));
}

CacheBudget ComputeCacheBudget(int64_t nDbCacheMiB, bool fTxIndexOn)
{
    CacheBudget budget;
    // Clamping first keeps the shift far from overflow: the largest result is 16384 MiB, or 2^34
    // bytes.
    budget.nTotal = std::clamp<int64_t>(nDbCacheMiB, nMinDbCache, nMaxDbCache) << 20;
    budget.nBlockTreeDBCache = budget.nTotal / 8;
    // An eighth of the total is kept in full only for a transaction index. With 1000 MiB the share
    // is 125 MiB with the index and 2 MiB without it.
    if (!fTxIndexOn) budget.nBlockTreeDBCache = std::min<int64_t>(budget.nBlockTreeDBCache, nMaxBlockDBCache << 20);
    const int64_t nRest = budget.nTotal - budget.nBlockTreeDBCache;
    // The coins database gets at most half of what is left, and no more than 8 MiB. With 1000 MiB
    // and no index, 998 MiB remain, so it gets 8 MiB and the in-memory coins 990 MiB. With 4 MiB
    // the block tree takes 0.5 MiB, and the other 3.5 MiB are split into two halves of 1.75 MiB.
    budget.nCoinDBCache = std::min({nRest / 2, nMaxCoinsDBCache << 20, nRest / 4 + (nMaxCoinsDBCache << 20)});
    budget.nCoinCacheUsage = nRest - budget.nCoinDBCache;
    return budget;
}

bool InitConnectionBudget()
{
    // Each address given takes one listening socket out of the select limit. One is reserved even
    // when no address is given.
    const int nBind = std::max<int>(1, GetArgValues("-bind").size() + GetArgValues("-whitebind").size());
    // The option is read as 64 bits and clamped before it is narrowed, so an oversized number
    // cannot wrap to an unrelated count.
    nUserMaxConnections = static_cast<int>(std::clamp<int64_t>(
        GetArg("-maxconnections", static_cast<int64_t>(DEFAULT_MAX_PEER_CONNECTIONS)), std::numeric_limits<int>::min(),
        std::numeric_limits<int>::max()));
    // With one listening socket the ceiling is 1024 - 8 - 1 = 1015 peers, so a request for 2000
    // becomes 1015. A negative request counts as 0.
    nMaxConnections = std::min(std::max(nUserMaxConnections, 0), std::max(MAX_SELECT_CONNECTIONS - nBind, 0));
    nFD = RaiseFileDescriptorLimit(nMaxConnections + MIN_CORE_FILEDESCRIPTORS);
    if (nFD < 0) return InitError(_("Not enough file descriptors available."));
    // The system may grant fewer descriptors than were asked for, so the count is cut again. If
    // 256 are granted, 248 remain for peers.
    nMaxConnections = std::min(nFD - MIN_CORE_FILEDESCRIPTORS, nMaxConnections);
    // The comparison is with the number the user asked for, so a cut by the select limit is
    // reported as well as one by the descriptors.
    if (nMaxConnections < nUserMaxConnections) {
        InitWarning(strprintf(_("Reducing -maxconnections from %d to %d, because of system limitations."),
                              nUserMaxConnections, nMaxConnections));
    }
    return true;
}

std::string ResolveErrMsg(const char* const optname, const std::string& strBind)
{
    return strprintf(_("Cannot resolve -%s address: '%s'"), optname, strBind);
}

void InitParameterInteraction()
{
    // These two rules come before the "-connect" and "-proxy" ones, so an explicit address to bind
    // keeps listening on even when either of those options would switch it off.
    if (IsArgSet("-bind")) SoftSetLogged("-listen", true, "-bind set");
    if (IsArgSet("-whitebind")) SoftSetLogged("-listen", true, "-whitebind set");

    if (!GetArgValues("-connect").empty()) {
        SoftSetLogged("-dnsseed", false, "-connect set");
        SoftSetLogged("-listen", false, "-connect set");
    }

    if (IsArgSet("-proxy")) {
        SoftSetLogged("-listen", false, "-proxy set");
        SoftSetLogged("-upnp", false, "-proxy set");
        SoftSetLogged("-discover", false, "-proxy set");
    }

    // This reads "-listen" after the rules above, so a 0 that came from "-connect" or "-proxy" has
    // the same consequences as one the user typed. Moved further up, it would miss those cases.
    if (!GetBoolArg("-listen", DEFAULT_LISTEN)) {
        SoftSetLogged("-upnp", false, "-listen=0");
        SoftSetLogged("-discover", false, "-listen=0");
        SoftSetLogged("-listenonion", false, "-listen=0");
    }

    if (IsArgSet("-externalip")) SoftSetLogged("-discover", false, "-externalip set");

    // This must run before the next rule. "-whitelistforcerelay" is on by default and would
    // otherwise set "-whitelistrelay" to 1 first, leaving "-blocksonly" without effect on it.
    if (GetBoolArg("-blocksonly", DEFAULT_BLOCKSONLY)) SoftSetLogged("-whitelistrelay", false, "-blocksonly=1");

    if (GetBoolArg("-whitelistforcerelay", DEFAULT_WHITELISTFORCERELAY)) {
        SoftSetLogged("-whitelistrelay", true, "-whitelistforcerelay=1");
    }
}

bool AppInitParameterInteraction()
{
    const CChainParams& chainparams = Params();

    // Step 2: pruning needs every block gone that a transaction index would point into.
    if (GetArg("-prune", 0) != 0 && GetBoolArg("-txindex", DEFAULT_TXINDEX)) {
        return InitError(_("Prune mode is incompatible with -txindex."));
    }

    // The ports to listen on, before anything reads them.
    if (!CheckPortOptions()) return false;

    // Step 3: connections within the descriptors the system grants.
    if (!InitConnectionBudget()) return false;

    // Step 4: debug categories.
    const std::vector<std::string> vDebug = GetArgValues("-debug");
    bool fDebugOn = IsArgSet("-debug");
    // A single "0" among the values switches debugging off whatever else is listed, so "-debug=net
    // -debug=0" leaves it off.
    if (GetBoolArg("-nodebug", false) || std::find(vDebug.begin(), vDebug.end(), "0") != vDebug.end()) fDebugOn = false;
    fDebug = fDebugOn;

    // Step 5: options no longer supported.
    if (GetBoolArg("-debugnet", false)) InitWarning(_("Unsupported argument -debugnet ignored, use -debug=net."));
    if (IsArgSet("-socks")) {
        return InitError(_("Unsupported argument -socks found. Setting SOCKS version isn't possible anymore, only "
                           "SOCKS5 proxies are supported."));
    }
    // Only a true value is refused here, so "-tor=0" passes, whereas "-socks" above is refused
    // with any value.
    if (GetBoolArg("-tor", false)) return InitError(_("Unsupported argument -tor found, use -onion."));
    if (GetBoolArg("-benchmark", false)) InitWarning(_("Unsupported argument -benchmark ignored, use -debug=bench."));
    if (GetBoolArg("-whitelistalwaysrelay", false)) {
        InitWarning(_("Unsupported argument -whitelistalwaysrelay ignored, use -whitelistrelay and/or "
                      "-whitelistforcerelay."));
    }
    if (IsArgSet("-blockminsize")) InitWarning("Unsupported argument -blockminsize ignored.");

    // Steps 6-7: consistency checks.
    mempool.SetCheckRatio(GetArg("-checkmempool", chainparams.ConsistencyChecks() ? 1 : 0));
    fCheckBlockIndex = GetBoolArg("-checkblockindex", chainparams.ConsistencyChecks());
    fCheckpointsEnabled = GetBoolArg("-checkpoints", DEFAULT_CHECKPOINTS_ENABLED);

    // Step 8: assume-valid.
    hashAssumeValid = uint256S(GetArg("-assumevalid", chainparams.Consensus().hashAssumedValid.GetHex()));
    // A null hash names no block, so no ancestors are exempt and signatures are checked
    // throughout.
    if (!hashAssumeValid.IsNull()) {
        LogPrintf("Assuming ancestors of block %s have valid signatures.\n", hashAssumeValid.GetHex());
    } else {
        LogPrintf("Validating signatures for all blocks.\n");
    }

    // Step 9: the pool must hold at least one full package of descendants.
    const int64_t nMempoolSizeMax = GetMaxMempoolBytes();
    // The descendant limit is in thousands of bytes, and the pool must hold forty times that. A
    // limit of 101 needs 4040000 bytes, which the message below rounds up to 5 MB so that the size
    // it names is large enough.
    const int64_t nMempoolSizeMin =
        SaturatingMultiply(GetArg("-limitdescendantsize", DEFAULT_DESCENDANT_SIZE_LIMIT), 1000 * 40);
    if (nMempoolSizeMax < 0 || nMempoolSizeMax < nMempoolSizeMin) {
        return InitError(strprintf(_("-maxmempool must be at least %d MB"),
                                   static_cast<int64_t>(std::ceil(nMempoolSizeMin / 1000000.0))));
    }

    // Step 10.
    if (IsArgSet("-incrementalrelayfee")) {
        CAmount n = 0;
        if (!ParseMoney(GetArg("-incrementalrelayfee", ""), n)) {
            return InitError(AmountErrMsg("incrementalrelayfee", GetArg("-incrementalrelayfee", "")));
        }
        incrementalRelayFee = CFeeRate(n);
    }

    // Step 11: script-check threads; <= 0 leaves that many cores free.
    nScriptCheckThreads = static_cast<int>(std::clamp<int64_t>(GetArg("-par", DEFAULT_SCRIPTCHECK_THREADS),
                                                               -MAX_SCRIPTCHECK_THREADS - 1024, MAX_SCRIPTCHECK_THREADS + 1));
    // With 8 cores, 0 becomes 8 and -2 becomes 6. The clamp above keeps this sum within range.
    if (nScriptCheckThreads <= 0) nScriptCheckThreads += GetNumCores();
    // A result of one thread or fewer is stored as 0, for example from "-par=1" or from "-par=-8"
    // on 8 cores. On 32 cores the default gives 32, which is then cut to 16.
    if (nScriptCheckThreads <= 1) {
        nScriptCheckThreads = 0;
    } else if (nScriptCheckThreads > MAX_SCRIPTCHECK_THREADS) {
        nScriptCheckThreads = MAX_SCRIPTCHECK_THREADS;
    }

    // Step 12: the pruning target.
    const int64_t nPrune = GetArg("-prune", 0);
    // This has to come before the cast to unsigned, which would turn a negative value into a huge
    // target.
    if (nPrune < 0) return InitError(_("Prune cannot be configured with a negative value."));
    nPruneTarget = static_cast<uint64_t>(SaturatingMultiply(nPrune, 1024 * 1024));
    // The value 1 is a mode and not a size: pruning is on, but the target is set so high that disk
    // use never reaches it, which leaves pruning to the RPC call. Real sizes start at 550 MiB, so
    // 549 is refused.
    if (nPrune == 1) {
        nPruneTarget = std::numeric_limits<uint64_t>::max();
        fPruneMode = true;
        LogPrintf("Block pruning enabled.  Use RPC call pruneblockchain(height) to manually prune block and undo files.\n");
    } else if (nPrune != 0) {
        if (nPruneTarget < MIN_DISK_SPACE_FOR_BLOCK_FILES) {
            return InitError(strprintf(_("Prune configured below the minimum of %d MiB.  Please use a higher number."),
                                       MIN_DISK_SPACE_FOR_BLOCK_FILES / 1024 / 1024));
        }
        LogPrintf("Prune configured to target %uMiB on disk for block and undo files.\n", nPrune);
        fPruneMode = true;
    }

    // Step 13: the chain, network, utility and raw-transaction command tables,
    // then the wallet's unless "-disablewallet" is set.
    RegisterBlockchainRPCCommands(tableRPC);
    RegisterNetRPCCommands(tableRPC);
    RegisterMiscRPCCommands(tableRPC);
    RegisterRawTransactionRPCCommands(tableRPC);
    RegisterWalletRPCCommands(tableRPC);

    // Step 14.
    nConnectTimeout = static_cast<int>(std::clamp<int64_t>(GetArg("-timeout", DEFAULT_CONNECT_TIMEOUT), 0,
                                                           std::numeric_limits<int>::max()));
    // Zero and negative values, which the clamp has already turned into 0, fall back to the
    // default timeout.
    if (nConnectTimeout <= 0) nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;

    // Step 15: the relay floor follows the incremental fee unless given.
    if (IsArgSet("-minrelaytxfee")) {
        CAmount n = 0;
        if (!ParseMoney(GetArg("-minrelaytxfee", ""), n)) {
            return InitError(AmountErrMsg("minrelaytxfee", GetArg("-minrelaytxfee", "")));
        }
        minRelayTxFee = CFeeRate(n);
    } else if (incrementalRelayFee > minRelayTxFee) {
        // This relies on step 10 having stored the incremental fee already. The floor is only ever
        // raised here, and a floor the user gave is used as it is, even when it is lower than the
        // incremental fee.
        minRelayTxFee = incrementalRelayFee;
        LogPrintf("Increasing minrelaytxfee to %s to match incrementalrelayfee\n", minRelayTxFee.ToString());
    }

    // Step 16: checked only; no block is assembled here.
    if (IsArgSet("-blockmintxfee")) {
        CAmount n = 0;
        if (!ParseMoney(GetArg("-blockmintxfee", ""), n)) {
            return InitError(AmountErrMsg("blockmintxfee", GetArg("-blockmintxfee", "")));
        }
    }

    // Step 17.
    if (IsArgSet("-dustrelayfee")) {
        CAmount n = 0;
        // Zero is refused here, unlike for the other fee options. The amount is looked at only
        // after it parsed successfully.
        if (!ParseMoney(GetArg("-dustrelayfee", ""), n) || n == 0) {
            return InitError(AmountErrMsg("dustrelayfee", GetArg("-dustrelayfee", "")));
        }
        dustRelayFee = CFeeRate(n);
    }

    // Step 18.
    fRequireStandard = !GetBoolArg("-acceptnonstdtxn", !chainparams.StandardOnly());
    // On such a chain the option defaults to requiring standard transactions, so this is reached
    // only when the user asked for the opposite.
    if (chainparams.StandardOnly() && !fRequireStandard) {
        return InitError(strprintf("acceptnonstdtxn is not currently supported for %s chain", chainparams.NetworkId()));
    }
    // The current value serves as the default, so the setting stays as it is when the option is
    // absent.
    nBytesPerSigOp = static_cast<unsigned int>(GetArg("-bytespersigop", nBytesPerSigOp));

    // Step 20: the wallet's option checks.
    if (!CWallet::ParameterInteraction()) return false;

    // Step 21.
    fIsBareMultisigStd = GetBoolArg("-permitbaremultisig", DEFAULT_PERMIT_BAREMULTISIG);
    fAcceptDatacarrier = GetBoolArg("-datacarrier", DEFAULT_ACCEPT_DATACARRIER);
    nMaxDatacarrierBytes = static_cast<unsigned int>(GetArg("-datacarriersize", nMaxDatacarrierBytes));

    // Step 22.
    SetMockTime(GetArg("-mocktime", 0));

    // Step 23.
    if (GetBoolArg("-peerbloomfilters", DEFAULT_PEERBLOOMFILTERS)) {
        // The flag is added to those already set, so NODE_NETWORK remains.
        nLocalServices = ServiceFlags(nLocalServices | NODE_BLOOM);
    }

    // Step 24: the RPC code reads the value itself.
    const int64_t nSerialVersion = GetArg("-rpcserialversion", DEFAULT_RPC_SERIALIZE_VERSION);
    if (nSerialVersion < 0) return InitError("rpcserialversion must be non-negative.");
    if (nSerialVersion > 1) return InitError("unknown rpcserialversion requested.");

    // Step 25.
    nMaxTipAge = GetArg("-maxtipage", DEFAULT_MAX_TIP_AGE);

    // Step 26: "fee" among the comma-separated words turns replacement on.
    fEnableReplacement = GetBoolArg("-mempoolreplacement", DEFAULT_ENABLE_REPLACEMENT);
    // A word such as "fee" reads as false in the boolean lookup above, so the text is examined
    // before replacement is left off. An absent option skips this and keeps the default.
    if (!fEnableReplacement && IsArgSet("-mempoolreplacement")) {
        const std::vector<std::string> vWords = SplitAt(GetArg("-mempoolreplacement", ""), ',');
        fEnableReplacement = std::find(vWords.begin(), vWords.end(), "fee") != vWords.end();
    }

    // Step 27: deployment times, only on the network made for such tests.
    const std::vector<std::string> vBip9 = GetArgValues("-bip9params");
    if (!vBip9.empty()) {
        if (!chainparams.RegTestMode()) return InitError("BIP9 parameters may only be overridden on regtest.");
        for (const std::string& strDeployment : vBip9) {
            const std::vector<std::string> vParts = SplitAt(strDeployment, ':');
            // Exactly three fields are required, as in "name:0:999"; a missing or extra colon is
            // refused.
            if (vParts.size() != 3) return InitError("BIP9 parameters malformed, expecting deployment:start:end");
            int64_t nStartTime = 0;
            int64_t nTimeout = 0;
            if (!ParseInt64(vParts[1], &nStartTime)) return InitError(strprintf("Invalid nStartTime (%s)", vParts[1]));
            if (!ParseInt64(vParts[2], &nTimeout)) return InitError(strprintf("Invalid nTimeout (%s)", vParts[2]));
            bool fFound = false;
            for (int j = 0; j < Consensus::MAX_VERSION_BITS_DEPLOYMENTS; j++) {
                // The loop index serves both as position in the name table and as deployment
                // number, so the two must stay in the same order.
                if (vParts[0] == VersionBitsDeploymentInfo[j].name) {
                    UpdateRegtestBIP9Parameters(Consensus::DeploymentPos(j), nStartTime, nTimeout);
                    fFound = true;
                    LogPrintf("Setting BIP9 activation parameters for %s to start=%ld, timeout=%ld\n", vParts[0],
                              nStartTime, nTimeout);
                    break;
                }
            }
            // An unknown name ends start-up, but overrides from earlier entries in the list have
            // been applied by then.
            if (!fFound) return InitError(strprintf("Invalid deployment (%s)", vParts[0]));
        }
    }
    return true;
}
