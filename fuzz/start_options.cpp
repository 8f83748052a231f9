// Runs a random option set through the two option steps of start-up,
// InitParameterInteraction and AppInitParameterInteraction, on a network the
// input picks. Input: one byte for the network, then pairs of an option (a
// byte indexing the options the steps read, or past the table a name of the
// input's own) and a value. A refusal shows exactly one error, one of the
// steps' own texts; an accepted set shows none; nothing crashes.
#include "base/args.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "init/init.h"
#include "mempool/policy.h"
#include "net/netbase.h"
#include "script/standard.h"
#include "support/input.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_start_options {

namespace {

const char* const OPTIONS[] = {
    "-prune", "-txindex", "-maxconnections", "-bind", "-whitebind", "-debug", "-nodebug", "-debugnet", "-socks",
    "-tor", "-benchmark", "-whitelistalwaysrelay", "-blockminsize", "-checkmempool", "-checkblockindex",
    "-checkpoints", "-assumevalid", "-maxmempool", "-limitdescendantsize", "-incrementalrelayfee", "-par", "-timeout",
    "-minrelaytxfee", "-blockmintxfee", "-dustrelayfee", "-acceptnonstdtxn", "-bytespersigop", "-permitbaremultisig",
    "-datacarrier", "-datacarriersize", "-mocktime", "-peerbloomfilters", "-rpcserialversion", "-maxtipage",
    "-mempoolreplacement", "-bip9params", "-connect", "-proxy", "-listen", "-externalip", "-blocksonly",
    "-whitelistforcerelay",
};
const size_t N_OPTIONS = sizeof(OPTIONS) / sizeof(OPTIONS[0]);

/** The refusals of the two steps, each as its format. */
const char* const REFUSALS[] = {
    "Prune mode is incompatible with -txindex.",
    "Not enough file descriptors available.",
    "Unsupported argument -socks found. Setting SOCKS version isn't possible anymore, only SOCKS5 proxies are "
    "supported.",
    "Unsupported argument -tor found, use -onion.",
    "-maxmempool must be at least %d MB",
    "Invalid amount for -%s=<amount>: '%s'",
    "Prune cannot be configured with a negative value.",
    "Prune configured below the minimum of %d MiB.  Please use a higher number.",
    "acceptnonstdtxn is not currently supported for %s chain",
    "rpcserialversion must be non-negative.",
    "unknown rpcserialversion requested.",
    "BIP9 parameters may only be overridden on regtest.",
    "BIP9 parameters malformed, expecting deployment:start:end",
    "Invalid nStartTime (%s)",
    "Invalid nTimeout (%s)",
    "Invalid deployment (%s)",
    "Invalid port for -%s=<port>: '%s' (a number from 1 to 65535)",
    // The wallet's option checks, part of the second step.
    "-sysperms is not allowed in combination with enabled wallet functionality",
    "Rescans are not possible in pruned mode. You will need to use -reindex which will download the whole blockchain "
    "again.",
    "Invalid amount for -paytxfee=<amount>: '%s' (must be at least %s)",
    "Invalid amount for -maxtxfee=<amount>: '%s' (must be at least the minrelay fee of %s to prevent stuck "
    "transactions)",
};

/** Whether text is the format with each "%s" or "%d" filled by any text. */
bool Matches(const char* fmt, const char* text)
{
    if (*fmt == '\0') return *text == '\0';
    if (fmt[0] == '%' && (fmt[1] == 's' || fmt[1] == 'd')) {
        for (const char* p = text;; ++p) {
            if (Matches(fmt + 2, p)) return true;
            if (*p == '\0') return false;
        }
    }
    return *fmt == *text && Matches(fmt + 1, text + 1);
}

std::vector<std::string> vErrors;

bool RecordMessage(const std::string& message, const std::string&, unsigned int style)
{
    if (style & CClientUIInterface::ICON_ERROR) vErrors.push_back(message);
    return false;
}

Consensus::VersionBitsDeployment regtestDeployments[Consensus::MAX_VERSION_BITS_DEPLOYMENTS];

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fPrintToConsole = false;
    fPrintToDebugLog = false;
    uiInterface.ThreadSafeMessageBox.connect(&RecordMessage);
    const Consensus::Params& regtest = Params(CBaseChainParams::REGTEST).Consensus();
    for (int i = 0; i < Consensus::MAX_VERSION_BITS_DEPLOYMENTS; i++) regtestDeployments[i] = regtest.deployments[i];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    const char* const NETWORKS[] = {"main", "test", "regtest"};
    const std::string strNetwork = NETWORKS[in.IntegralInRange<uint8_t>(0, 2)];

    std::vector<std::string> vArgs{"tavrin"};
    for (int i = 0; i < 24 && !in.empty(); i++) {
        const uint8_t nPick = in.Integral<uint8_t>();
        std::string strName = nPick < N_OPTIONS ? OPTIONS[nPick] : "-" + in.String();
        vArgs.push_back(strName + "=" + in.String());
    }
    std::vector<const char*> vArgv;
    for (const std::string& str : vArgs) vArgv.push_back(str.c_str());
    ParseParameters(static_cast<int>(vArgv.size()), vArgv.data());
    SelectParams(strNetwork);

    vErrors.clear();
    InitParameterInteraction();
    const bool fOk = AppInitParameterInteraction();
    if (fOk) {
        assert(vErrors.empty());
    } else {
        assert(vErrors.size() == 1);
        bool fKnown = false;
        for (const char* fmt : REFUSALS) fKnown |= Matches(fmt, vErrors[0].c_str());
        assert(fKnown);
    }

    // Undo what the steps changed in the process-wide settings.
    for (int i = 0; i < Consensus::MAX_VERSION_BITS_DEPLOYMENTS; i++) {
        UpdateRegtestBIP9Parameters(Consensus::DeploymentPos(i), regtestDeployments[i].nStartTime,
                                    regtestDeployments[i].nTimeout);
    }
    SetMockTime(0);
    fPruneMode = false;
    nPruneTarget = 0;
    nLocalServices = NODE_NETWORK;
    minRelayTxFee = CFeeRate(DEFAULT_MIN_RELAY_TX_FEE);
    incrementalRelayFee = CFeeRate(DEFAULT_INCREMENTAL_RELAY_FEE);
    dustRelayFee = CFeeRate(DUST_RELAY_TX_FEE);
    nBytesPerSigOp = DEFAULT_BYTES_PER_SIGOP;
    nMaxDatacarrierBytes = MAX_OP_RETURN_RELAY;
    fDebug = false;
    return 0;
}

} // namespace fuzz_start_options
