// The per-network values that live apart from the chain parameters (RPC port,
// data subdirectory), the network names, and the choice of the network from
// the command-line options.
#ifndef TAVRIN_TYPES_CHAINPARAMSBASE_H
#define TAVRIN_TYPES_CHAINPARAMSBASE_H

#include <string>

class CBaseChainParams
{
public:
    /** The names of the three networks. */
    static const std::string MAIN;
    static const std::string TESTNET;
    static const std::string REGTEST;

    CBaseChainParams(int nRpcPortIn, const std::string& strDataSubdirIn)
        : nRpcPort(nRpcPortIn), strDataSubdir(strDataSubdirIn) {}

    int RpcPort() const { return nRpcPort; }
    /** Subdirectory of the data directory with the network's files; empty for main. */
    const std::string& DataSubdir() const { return strDataSubdir; }

private:
    int nRpcPort;
    std::string strDataSubdir;
};

/** The selected network's base parameters; a network must have been selected. */
const CBaseChainParams& BaseParams();

/** The base parameters of "main", "test" or "regtest"; throws
 *  std::runtime_error for any other name. */
const CBaseChainParams& BaseParams(const std::string& chain);

/** Selects the network; an unknown name throws and changes nothing. */
void SelectBaseParams(const std::string& chain);

/** Whether a network has been selected. */
bool AreBaseParamsConfigured();

/** The network named by "-regtest" and "-testnet"; throws std::runtime_error
 *  when both are set. */
std::string ChainNameFromCommandLine();

/** Appends the help group of the network options to strUsage: "-testnet",
 *  and "-regtest" too when fDebugHelp is set. */
void AppendParamsHelpMessages(std::string& strUsage, bool fDebugHelp);

#endif
