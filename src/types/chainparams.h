// The parameters of the three networks (main, test, regtest): consensus
// constants, message start bytes, ports, address prefixes, seeds, checkpoints,
// progress statistics and the genesis block, and the selection of one of them.
#ifndef TAVRIN_TYPES_CHAINPARAMS_H
#define TAVRIN_TYPES_CHAINPARAMS_H

#include "types/amount.h"
#include "types/block.h"
#include "types/consensus/params.h"
#include "types/uint256.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/** A DNS seed; with service-bit filtering the peer layer asks for the name
 *  "x<service bits in hex>.<host>". */
struct CDNSSeedData {
    std::string strName;
    std::string strHost;
    bool fServiceBitsFiltering;

    CDNSSeedData(const std::string& strNameIn, const std::string& strHostIn, bool fServiceBitsFilteringIn = false)
        : strName(strNameIn), strHost(strHostIn), fServiceBitsFiltering(fServiceBitsFilteringIn) {}
};

/** A compiled-in peer address: IPv6 form (IPv4 mapped as ::ffff:a.b.c.d) and port. */
struct FixedSeed {
    uint8_t addr[16];
    uint16_t port;
};

typedef std::map<int, uint256> MapCheckpoints;

/** Expected block hashes by height. */
struct CCheckpointData {
    MapCheckpoints mapCheckpointHashes;
};

/** Statistics of a chain at a past moment, for progress estimates. */
struct ChainTxData {
    /** Unix time of the last transaction counted. */
    int64_t nLastTxTime;
    /** Transactions from genesis up to that time. */
    int64_t nTxTotal;
    /** Estimated transactions per second after it. */
    double dTxPerSecond;
};

/** Everything that differs between the networks. One object per network is
 *  built before the program entry runs; Params() gives the selected one. */
class CChainParams
{
public:
    /** Kinds of Base58Check prefixes. */
    enum Base58Kind {
        VER_KEY_HASH,
        VER_SCRIPT_HASH,
        VER_SECRET_KEY,
        VER_EXT_PUBLIC,
        VER_EXT_SECRET,

        MAX_BASE58_KINDS
    };

    typedef unsigned char MessageStartChars[4];

    const Consensus::Params& Consensus() const { return consensus; }
    /** Start bytes of every peer message, block-file record and peers/ban file. */
    const MessageStartChars& MessageStart() const { return messageStart; }
    int P2PPort() const { return nP2PPort; }
    /** Block files are not pruned while the chain is at or below this height. */
    uint64_t PruneStartHeight() const { return nPruneStartHeight; }
    const std::vector<CDNSSeedData>& DnsSeeds() const { return dnsSeeds; }
    const std::vector<unsigned char>& Base58Version(Base58Kind kind) const { return base58Versions[kind]; }
    /** "main", "test" or "regtest". */
    const std::string& NetworkId() const { return networkId; }
    const CBlock& Genesis() const { return genesis; }
    const std::vector<FixedSeed>& FixedSeeds() const { return fixedSeeds; }
    /** Default of "-checkmempool" and "-checkblockindex". */
    bool ConsistencyChecks() const { return fConsistencyChecks; }
    /** Only standard transactions are relayed and accepted. */
    bool StandardOnly() const { return fStandardOnly; }
    /** "-bip9params" and "setmocktime" are allowed. */
    bool RegTestMode() const { return fRegTestMode; }
    const CCheckpointData& CheckpointData() const { return checkpoints; }
    const ChainTxData& TransactionData() const { return txData; }
    const ChainTxData& MiniTransactionData() const { return miniTxData; }

protected:
    CChainParams() = default;

    Consensus::Params consensus;
    MessageStartChars messageStart;
    int nP2PPort;
    uint64_t nPruneStartHeight;
    std::vector<CDNSSeedData> dnsSeeds;
    std::vector<unsigned char> base58Versions[MAX_BASE58_KINDS];
    std::string networkId;
    CBlock genesis;
    std::vector<FixedSeed> fixedSeeds;
    bool fConsistencyChecks;
    bool fStandardOnly;
    bool fRegTestMode;
    CCheckpointData checkpoints;
    ChainTxData txData;
    ChainTxData miniTxData;
};

/** The selected network's parameters; a network must have been selected. */
const CChainParams& Params();

/** The parameters of "main", "test" or "regtest"; throws std::runtime_error
 *  for any other name. */
const CChainParams& Params(const std::string& chain);

/** Selects the network (base parameters first); an unknown name throws and
 *  changes neither selection. */
void SelectParams(const std::string& chain);

/** Replaces the start and time-out of one regtest deployment. */
void UpdateRegtestBIP9Parameters(Consensus::DeploymentPos d, int64_t nStartTime, int64_t nTimeout);

/** The genesis block: one coinbase paying `genesisReward` to the genesis key,
 *  under a header with the given time, nonce, target and version. */
CBlock CreateGenesisBlock(uint32_t nTime, uint32_t nNonce, uint32_t nBits, int32_t nVersion, const CAmount& genesisReward);

#endif
