/*
 * Builds the fixed parameter sets of three chains and hands out the one in use. The static objects
 * near the end are filled by their constructors during start-up; each rebuilds its genesis block
 * from a few numbers and asserts the resulting hash and Merkle root. SelectParams then points
 * pCurrentParams at one of the three, and has to run before Params() without an argument. The sets
 * stay as built, except that the start and timeout of a regtest deployment can be replaced later.
 */
#include "types/chainparams.h"

#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "script/script.h"
#include "types/chainparamsbase.h"
#include "types/chainparamsseeds.h"
#include "types/merkle.h"
#include "types/transaction.h"

#include <cassert>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>

// Makes a block with a single transaction and no predecessor. The time, nonce and bits go only
// into the header, so chains that differ in those still share one Merkle root, while any change to
// the text, output script or reward alters both the root and the block hash.
static CBlock CreateGenesisBlock(const char* pszTimestamp, const CScript& genesisOutputScript, uint32_t nTime, uint32_t nNonce, uint32_t nBits, int32_t nVersion, const CAmount& genesisReward)
{
    CMutableTransaction txNew;
    txNew.nVersion = 1;
    txNew.vin.resize(1);
    txNew.vout.resize(1);
    // A null previous output marks the input as a coinbase: it spends nothing.
    txNew.vin[0].prevout.SetNull();
    txNew.vin[0].nSequence = 0xffffffff;
    // These pushes are part of the hashed transaction, so their order and encoding have to stay
    // exactly as they are. 486604799 is 0x1d00ffff, the same compact target the constructors pass
    // as nBits. The text is pushed without its terminating zero, as strlen stops before it.
    txNew.vin[0].scriptSig = CScript() << 486604799 << CScriptNum(4)
                                       << std::vector<unsigned char>((const unsigned char*)pszTimestamp, (const unsigned char*)pszTimestamp + strlen(pszTimestamp));
    txNew.vout[0].nValue = genesisReward;
    txNew.vout[0].scriptPubKey = genesisOutputScript;
    txNew.nLockTime = 0;

    CBlock genesis;
    genesis.nTime = nTime;
    genesis.nBits = nBits;
    genesis.nNonce = nNonce;
    genesis.nVersion = nVersion;
    genesis.vtx.push_back(MakeSharedTransaction(std::move(txNew)));
    genesis.hashPrevBlock.SetNull();
    // Has to follow the push into vtx, because the root is computed from the block's transactions;
    // the header hash taken later covers this field.
    genesis.hashMerkleRoot = BlockMerkleRoot(genesis);
    return genesis;
}

// Supplies the text and output script common to all the chains here. The output pays to a bare
// public key: the key itself, then OP_CHECKSIG, with no address hash.
CBlock CreateGenesisBlock(uint32_t nTime, uint32_t nNonce, uint32_t nBits, int32_t nVersion, const CAmount& genesisReward)
{
    const char* pszTimestamp = "Mtgox is down";
    const CScript genesisOutputScript = CScript() << ParseHex("04678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51ec112de5c384df7ba0b8d578a4c702b6bf11d5f") << OP_CHECKSIG;
    return CreateGenesisBlock(pszTimestamp, genesisOutputScript, nTime, nNonce, nBits, nVersion, genesisReward);
}

// Expected genesis values; a mismatch stops the program at start.
static const char* const MAIN_GENESIS_HASH = "00000000ea6f4df6619b9eb0fdd6cea749ed94bac5b9ee42ce9c12a3c7325cc2";
static const char* const TEST_GENESIS_HASH = "0000000089152d8bd172350e5e7adc29bf60d6ce1ca9312a90d157758f1c574e";
// One value serves all three chains, since they use the same text, script and reward.
static const char* const GENESIS_MERKLE_ROOT = "a99c7c572f07503bb52506cc6bcc18a0653d78c9c34fd7b576fe093723554bac";

static const CAmount GENESIS_REWARD = 50 * PELLARDS_PER_COIN;

// Gives every deployment a start equal to its timeout, which leaves a window of no length.
static void NoDeployments(Consensus::Params& consensus)
{
    for (auto& deployment : consensus.deployments) {
        deployment.nBit = 0;
        deployment.nStartTime = 0;
        deployment.nTimeout = 0;
    }
}

class CMainParams : public CChainParams
{
public:
    CMainParams()
    {
        consensus.nHalvingInterval = 210000;
        consensus.nBIP34Height = 2027931;
        // The block at that height is not known here; all zero makes the
        // duplicate-transaction check run at every height.
        consensus.hashBIP34Block = uint256();
        consensus.nBIP65Height = 388381;
        consensus.nBIP66Height = 363725;
        // 95% of the window, rounded up: 0.95 x 2016 = 1915.2, so 1916 blocks.
        consensus.nActivationThreshold = 1916;
        consensus.nSignalWindow = 2016;
        NoDeployments(consensus);
        // Equals 2^224 - 1. The genesis target 0x1d00ffff decodes to 0xffff followed by 26 zero
        // bytes, which lies just below it.
        consensus.powTargetLimit = uint256S("00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        consensus.fAllowMinDifficulty = false;
        consensus.fNoRetargeting = false;
        consensus.nTargetSpacing = 10 * 60;
        // 1209600 seconds; at 600 seconds a block that is 2016 blocks, the same length as
        // nSignalWindow.
        consensus.nTargetTimespan = 14 * 24 * 60 * 60;
        consensus.minChainWork = uint256S("01");
        // No block is assumed valid: every script is verified.
        consensus.hashAssumedValid = uint256();

        messageStart[0] = 0xf9;
        messageStart[1] = 0xbe;
        messageStart[2] = 0xb4;
        messageStart[3] = 0xd9;
        nP2PPort = 6666;
        nPruneStartHeight = 100000;
        networkId = "main";

        genesis = CreateGenesisBlock(1422568487, 1236100547, 0x1d00ffff, 1, GENESIS_REWARD);
        // Set before the checkpoint list below, which copies this hash as its entry for height 0.
        consensus.hashGenesisBlock = genesis.GetHash();
        assert(consensus.hashGenesisBlock == uint256S(MAIN_GENESIS_HASH));
        assert(genesis.hashMerkleRoot == uint256S(GENESIS_MERKLE_ROOT));

        base58Versions[VER_KEY_HASH] = {0};
        base58Versions[VER_SCRIPT_HASH] = {5};
        base58Versions[VER_SECRET_KEY] = {128};
        base58Versions[VER_EXT_PUBLIC] = {0x04, 0x88, 0xB2, 0x1E};
        base58Versions[VER_EXT_SECRET] = {0x04, 0x88, 0xAD, 0xE4};

        fixedSeeds.assign(std::begin(pnSeed6_main), std::end(pnSeed6_main));

        fConsistencyChecks = false;
        fStandardOnly = true;
        fRegTestMode = false;

        // Only the genesis entry: the later checkpoints' hashes are not known here.
        checkpoints = {{{0, consensus.hashGenesisBlock}}};
        txData = {1459021567, 83108, 0.001075};
        miniTxData = {1573528747, 560905, 1.0};
    }
};

class CTestNetParams : public CChainParams
{
public:
    CTestNetParams()
    {
        consensus.nHalvingInterval = 210000;
        consensus.nBIP34Height = 121111;
        consensus.hashBIP34Block = uint256();
        consensus.nBIP65Height = 581885;
        consensus.nBIP66Height = 330776;
        // 75% of the 2016-block window, lower than on the main chain.
        consensus.nActivationThreshold = 1512;
        consensus.nSignalWindow = 2016;
        NoDeployments(consensus);
        consensus.powTargetLimit = uint256S("00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        consensus.fAllowMinDifficulty = true;
        consensus.fNoRetargeting = false;
        consensus.nTargetSpacing = 10 * 60;
        consensus.nTargetTimespan = 14 * 24 * 60 * 60;
        consensus.minChainWork = uint256();
        consensus.hashAssumedValid = uint256();

        messageStart[0] = 0x0b;
        messageStart[1] = 0x11;
        messageStart[2] = 0x09;
        messageStart[3] = 0x07;
        nP2PPort = 21053;
        nPruneStartHeight = 1000;
        networkId = "test";

        genesis = CreateGenesisBlock(1516652642, 1983180084, 0x1d00ffff, 1, GENESIS_REWARD);
        consensus.hashGenesisBlock = genesis.GetHash();
        assert(consensus.hashGenesisBlock == uint256S(TEST_GENESIS_HASH));
        assert(genesis.hashMerkleRoot == uint256S(GENESIS_MERKLE_ROOT));

        base58Versions[VER_KEY_HASH] = {111};
        base58Versions[VER_SCRIPT_HASH] = {196};
        base58Versions[VER_SECRET_KEY] = {239};
        base58Versions[VER_EXT_PUBLIC] = {0x04, 0x35, 0x87, 0xCF};
        base58Versions[VER_EXT_SECRET] = {0x04, 0x35, 0x83, 0x94};

        fixedSeeds.assign(std::begin(pnSeed6_test), std::end(pnSeed6_test));

        fConsistencyChecks = false;
        fStandardOnly = false;
        fRegTestMode = false;

        checkpoints = {{{0, consensus.hashGenesisBlock}}};
        txData = {1548119720, 828, 0.011574};
        miniTxData = {0, 0, 0.0};
    }
};

class CRegTestParams : public CChainParams
{
public:
    CRegTestParams()
    {
        consensus.nHalvingInterval = 150;
        consensus.nBIP34Height = 100000000;
        consensus.hashBIP34Block = uint256();
        consensus.nBIP65Height = 1351;
        consensus.nBIP66Height = 1251;
        // 75% of a 144-block window.
        consensus.nActivationThreshold = 108;
        consensus.nSignalWindow = 144;
        // The three deployments use different bits (28, 0 and 1), so their signals can be told
        // apart, and a far timeout keeps their windows open.
        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY] = {28, 0, 999999999999};
        consensus.deployments[Consensus::DEPLOYMENT_CSV] = {0, 0, 999999999999};
        consensus.deployments[Consensus::DEPLOYMENT_SEGWIT] = {1, 0, 999999999999};
        // Only the top bit is clear, so a target at this limit is met by about half of all hashes
        // and a block takes around two tries.
        consensus.powTargetLimit = uint256S("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        consensus.fAllowMinDifficulty = true;
        consensus.fNoRetargeting = true;
        consensus.nTargetSpacing = 10 * 60;
        consensus.nTargetTimespan = 14 * 24 * 60 * 60;
        consensus.minChainWork = uint256();
        consensus.hashAssumedValid = uint256();

        messageStart[0] = 0xfa;
        messageStart[1] = 0xbf;
        messageStart[2] = 0xb5;
        messageStart[3] = 0xda;
        nP2PPort = 18444;
        nPruneStartHeight = 1000;
        networkId = "regtest";

        // The same inputs as the main chain, hence the comparison with MAIN_GENESIS_HASH. The
        // genesis hash cannot tell these two chains apart; the message start bytes and port do
        // differ.
        genesis = CreateGenesisBlock(1422568487, 1236100547, 0x1d00ffff, 1, GENESIS_REWARD);
        consensus.hashGenesisBlock = genesis.GetHash();
        assert(consensus.hashGenesisBlock == uint256S(MAIN_GENESIS_HASH));
        assert(genesis.hashMerkleRoot == uint256S(GENESIS_MERKLE_ROOT));

        // Names under the reserved ".invalid" domain, which never resolve.
        dnsSeeds.emplace_back("seed-a.regtest.invalid", "seed-a.regtest.invalid", true);
        dnsSeeds.emplace_back("seed-b.regtest.invalid", "seed-b.regtest.invalid", true);
        dnsSeeds.emplace_back("seed-c.regtest.invalid", "seed-c.regtest.invalid", false);
        dnsSeeds.emplace_back("seed-d.regtest.invalid", "seed-d.regtest.invalid", false);

        // The same prefixes as the test chain, so an encoded address or key does not show which of
        // the two it belongs to.
        base58Versions[VER_KEY_HASH] = {111};
        base58Versions[VER_SCRIPT_HASH] = {196};
        base58Versions[VER_SECRET_KEY] = {239};
        base58Versions[VER_EXT_PUBLIC] = {0x04, 0x35, 0x87, 0xCF};
        base58Versions[VER_EXT_SECRET] = {0x04, 0x35, 0x83, 0x94};

        fixedSeeds.assign(std::begin(pnSeed6_test), std::end(pnSeed6_test));

        fConsistencyChecks = false;
        fStandardOnly = false;
        fRegTestMode = true;

        checkpoints = {{{0, uint256S(MAIN_GENESIS_HASH)}}};
        txData = {1375533383, 21491097, 60000.0};
        miniTxData = {0, 0, 0.0};
    }

    // Replaces only the time window; the deployment keeps its bit. The position is used directly
    // as an index, so it must be a valid one.
    void UpdateBIP9Parameters(Consensus::DeploymentPos d, int64_t nStartTime, int64_t nTimeout)
    {
        consensus.deployments[d].nStartTime = nStartTime;
        consensus.deployments[d].nTimeout = nTimeout;
    }
};

// All three are constructed whichever chain is chosen later, so a genesis mismatch in one stops
// the program for the others too. Their constructors run before main, and the order of
// initialisation between source files is not fixed, so they must not rely on objects that another
// file sets up at run time.
static CMainParams mainParams;
static CTestNetParams testNetParams;
static CRegTestParams regTestParams;

// Points at one of the static objects above and owns nothing; null until SelectParams has
// succeeded.
static const CChainParams* pCurrentParams = nullptr;

const CChainParams& Params()
{
    assert(pCurrentParams);
    return *pCurrentParams;
}

// Looks a set up by name without changing the selection, so another chain's values can be read at
// any time. An unknown name throws.
const CChainParams& Params(const std::string& chain)
{
    if (chain == CBaseChainParams::MAIN) return mainParams;
    if (chain == CBaseChainParams::TESTNET) return testNetParams;
    if (chain == CBaseChainParams::REGTEST) return regTestParams;
    throw std::runtime_error(strprintf("%s: Unknown chain %s.", "Params", chain));
}

void SelectParams(const std::string& chain)
{
    SelectBaseParams(chain);
    // The lookup throws for an unknown name before the assignment happens, so an earlier selection
    // stays in place.
    pCurrentParams = &Params(chain);
}

// Works on the regtest object even when another chain is selected. If regtest is the current
// chain, references already obtained from Params() see the new times, as they refer to this same
// object.
void UpdateRegtestBIP9Parameters(Consensus::DeploymentPos d, int64_t nStartTime, int64_t nTimeout)
{
    regTestParams.UpdateBIP9Parameters(d, nStartTime, nTimeout);
}
