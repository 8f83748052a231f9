/*
 * Pins the built-in settings of the three networks, main, test and regtest, to literal tables, so
 * that an accidental change to a consensus value or an address prefix fails here. The genesis
 * blocks are checked field by field, and Python recomputes their hashes from the serialised bytes.
 * Most tests look a network up by name, but the last two also change process-wide state: the
 * selected network, the parsed arguments and regtest's deployment times. They put the deployment
 * times back, but leave their last selected network in place.
 */
#include "types/chainparams.h"

#include "base/args.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "support/oracle.h"
#include "types/chainparamsbase.h"
#include "types/transaction.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Main and regtest share one genesis block, so this hash is expected for both.
const std::string MAIN_GENESIS = "00000000ea6f4df6619b9eb0fdd6cea749ed94bac5b9ee42ce9c12a3c7325cc2";
const std::string TEST_GENESIS = "0000000089152d8bd172350e5e7adc29bf60d6ce1ca9312a90d157758f1c574e";
const std::string TIMESTAMP = "Mtgox is down";
// One root serves all three networks: their genesis blocks differ in time and nonce, which are
// header fields, while the coinbase transaction is the same.
const std::string MERKLE_ROOT = "a99c7c572f07503bb52506cc6bcc18a0653d78c9c34fd7b576fe093723554bac";

// Gives the hex text of the network serialisation. A caller can add flag bits to nVersion, as the
// Python test does to leave out witness data.
template <typename T>
std::string HexOf(const T& obj, int nVersion = PROTOCOL_VERSION)
{
    CDataStream ss(STREAM_NETWORK, nVersion);
    ss << obj;
    return HexStr(ss.begin(), ss.end());
}

} // namespace

TEST(ChainParamsTests, GenesisBlocksAreRebuiltWithTheExpectedHashes)
{
    const struct {
        std::string chain, hash;
        uint32_t nTime, nNonce;
    } nets[] = {
        {"main", MAIN_GENESIS, 1422568487, 1236100547},
        {"test", TEST_GENESIS, 1516652642, 1983180084},
        {"regtest", MAIN_GENESIS, 1422568487, 1236100547},
    };
    for (const auto& net : nets) {
        // Looks the network up by name, so the result doesn't depend on which one an earlier test
        // selected.
        const CChainParams& params = Params(net.chain);
        const CBlock& genesis = params.Genesis();
        EXPECT_EQ(genesis.GetHash().GetHex(), net.hash) << net.chain;
        // The hash stored in the consensus settings must be that of the block actually built,
        // since the two are held separately.
        EXPECT_EQ(params.Consensus().hashGenesisBlock, genesis.GetHash()) << net.chain;
        EXPECT_EQ(genesis.hashMerkleRoot.GetHex(), MERKLE_ROOT) << net.chain;
        EXPECT_EQ(genesis.nTime, net.nTime);
        EXPECT_EQ(genesis.nNonce, net.nNonce);
        EXPECT_EQ(genesis.nBits, 0x1d00ffffu);
        EXPECT_EQ(genesis.nVersion, 1);
        EXPECT_TRUE(genesis.hashPrevBlock.IsNull());

        // ASSERT stops the test before an element is read from a list of the wrong size.
        ASSERT_EQ(genesis.vtx.size(), 1u);
        const CTransaction& coinbase = *genesis.vtx[0];
        EXPECT_TRUE(coinbase.IsCoinbaseTx());
        EXPECT_EQ(coinbase.nVersion, 1);
        EXPECT_EQ(coinbase.nLockTime, 0u);
        ASSERT_EQ(coinbase.vin.size(), 1u);
        EXPECT_EQ(coinbase.vin[0].nSequence, 0xffffffffu);
        const CScript& scriptSig = coinbase.vin[0].scriptSig;
        // The script pushes 4 bytes, ffff001d, which is 0x1d00ffff in little-endian order, then
        // the single byte 04, then the text with its length 0d, for 13 characters.
        EXPECT_EQ(HexStr(scriptSig.begin(), scriptSig.end()),
                  "04ffff001d0104" "0d" + HexStr(TIMESTAMP.begin(), TIMESTAMP.end()));
        ASSERT_EQ(coinbase.vout.size(), 1u);
        EXPECT_EQ(coinbase.vout[0].nValue, 50 * PELLARDS_PER_COIN);
        const CScript& scriptPubKey = coinbase.vout[0].scriptPubKey;
        // 41 pushes the 65 bytes of an uncompressed public key, and ac is OP_CHECKSIG.
        EXPECT_EQ(HexStr(scriptPubKey.begin(), scriptPubKey.end()),
                  "41" "04678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51ec112de5c384df7ba0b8d578a4c702b6bf11d5f" "ac");

        // The checkpoint at height 0 is the network's genesis block.
        const MapCheckpoints& checkpoints = params.CheckpointData().mapCheckpointHashes;
        ASSERT_EQ(checkpoints.size(), 1u);
        EXPECT_EQ(checkpoints.begin()->first, 0);
        EXPECT_EQ(checkpoints.begin()->second.GetHex(), net.hash);
    }
    // Building the block again from the same arguments must give the same bytes. Comparing the
    // serialised form covers the transaction as well as the header.
    EXPECT_EQ(HexOf(CreateGenesisBlock(1422568487, 1236100547, 0x1d00ffff, 1, 50 * PELLARDS_PER_COIN)),
              HexOf(Params("main").Genesis()));
}

TEST(ChainParamsTests, GenesisHashAgreesWithPython)
{
    // python3 recomputes the double SHA-256 of our header and coinbase bytes.
    const char* code = R"(
import hashlib, struct, sys
def dsha(b): return hashlib.sha256(hashlib.sha256(b).digest()).digest()[::-1].hex()
for line in sys.stdin.read().split():
    header, tx = line.split(':')
    header, tx = bytes.fromhex(header), bytes.fromhex(tx)
    assert len(header) == 80
    version, prev, merkle, ntime, nbits, nonce = struct.unpack('<i32s32sIII', header)
    assert dsha(tx) == merkle[::-1].hex()
    print(dsha(header), merkle[::-1].hex(), ntime, hex(nbits), nonce)
)";
    // Each line holds a header and its coinbase in hex, joined by a colon. The script checks that
    // the header has 80 bytes and that the coinbase hash equals the merkle root; if either fails,
    // it stops before printing that line and the output no longer matches.
    std::string input;
    for (const char* chain : {"main", "test", "regtest"}) {
        const CBlock& genesis = Params(chain).Genesis();
        // A transaction id is computed without witness data. In a block with one transaction the
        // merkle root is simply that id, so the script needs no tree.
        input += HexOf(genesis.GetBlockHeader()) + ":" + HexOf(*genesis.vtx[0], PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS) + "\n";
    }
    // The answers come back in the order of the loop above, so the three expected lines must
    // follow the same order.
    EXPECT_EQ(test::RunPython(code, input),
              MAIN_GENESIS + " " + MERKLE_ROOT + " 1422568487 0x1d00ffff 1236100547\n" +
              TEST_GENESIS + " " + MERKLE_ROOT + " 1516652642 0x1d00ffff 1983180084\n" +
              MAIN_GENESIS + " " + MERKLE_ROOT + " 1422568487 0x1d00ffff 1236100547\n");
}

TEST(ChainParamsTests, NetworkTables)
{
    // One row per network. The thresholds belong to their windows: 1512 of 2016 and 108 of 144 are
    // both 75 percent, while 1916 of 2016 is just over 95 percent.
    const struct {
        std::string chain, magic;
        int nPort, nRpcPort;
        std::string strSubdir;
        std::vector<unsigned char> vKey, vScript, vSecret;
        std::string extPub, extSec;
        uint32_t nThreshold, nWindow;
        int nHalving;
        uint64_t nPrune;
        bool fStandard, fRegTest;
    } nets[] = {
        {"main", "f9beb4d9", 6666, 5555, "", {0}, {5}, {128}, "0488b21e", "0488ade4", 1916, 2016, 210000, 100000, true, false},
        {"test", "0b110907", 21053, 7777, "testnet3", {111}, {196}, {239}, "043587cf", "04358394", 1512, 2016, 210000, 1000, false, false},
        {"regtest", "fabfb5da", 18444, 7777, "regtest", {111}, {196}, {239}, "043587cf", "04358394", 108, 144, 150, 1000, false, true},
    };
    for (const auto& net : nets) {
        const CChainParams& params = Params(net.chain);
        const Consensus::Params& consensus = params.Consensus();
        EXPECT_EQ(params.NetworkId(), net.chain);
        // The message start is an array of raw bytes, compared here in the order they are stored,
        // so no integer byte order is involved.
        EXPECT_EQ(HexStr(std::begin(params.MessageStart()), std::end(params.MessageStart())), net.magic);
        EXPECT_EQ(params.P2PPort(), net.nPort);
        // The RPC port and data directory come from a second table, BaseParams, looked up by the
        // same name. A network has to be present in both tables. Main's empty directory name means
        // it has no subdirectory of its own.
        EXPECT_EQ(BaseParams(net.chain).RpcPort(), net.nRpcPort);
        EXPECT_EQ(BaseParams(net.chain).DataSubdir(), net.strSubdir);
        EXPECT_EQ(params.Base58Version(CChainParams::VER_KEY_HASH), net.vKey);
        EXPECT_EQ(params.Base58Version(CChainParams::VER_SCRIPT_HASH), net.vScript);
        EXPECT_EQ(params.Base58Version(CChainParams::VER_SECRET_KEY), net.vSecret);
        // The extended key prefixes are four bytes long, so they are compared as hex text, unlike
        // the one-byte prefixes above.
        const auto& extPub = params.Base58Version(CChainParams::VER_EXT_PUBLIC);
        const auto& extSec = params.Base58Version(CChainParams::VER_EXT_SECRET);
        EXPECT_EQ(HexStr(extPub.begin(), extPub.end()), net.extPub);
        EXPECT_EQ(HexStr(extSec.begin(), extSec.end()), net.extSec);
        EXPECT_EQ(consensus.nActivationThreshold, net.nThreshold);
        EXPECT_EQ(consensus.nSignalWindow, net.nWindow);
        EXPECT_EQ(consensus.nHalvingInterval, net.nHalving);
        // This is the target timespan divided by the spacing, 1209600 / 600 = 2016 blocks. Regtest
        // has it too, although its signalling window is 144.
        EXPECT_EQ(consensus.RetargetInterval(), 2016);
        EXPECT_EQ(consensus.nTargetSpacing, 600);
        EXPECT_EQ(params.PruneStartHeight(), net.nPrune);
        EXPECT_EQ(params.StandardOnly(), net.fStandard);
        EXPECT_EQ(params.RegTestMode(), net.fRegTest);
        EXPECT_FALSE(params.ConsistencyChecks());
        EXPECT_EQ(params.FixedSeeds().size(), 5u);
        EXPECT_TRUE(consensus.hashBIP34Block.IsNull());
        EXPECT_TRUE(consensus.hashAssumedValid.IsNull());
    }

    // Eight zero digits and 56 digits f make 2^224 - 1. The genesis bits 0x1d00ffff stand for
    // 0xffff * 2^208, which lies just below this limit.
    EXPECT_EQ(Params("main").Consensus().powTargetLimit.GetHex(), std::string(8, '0') + std::string(56, 'f'));
    // 2^255 - 1, so about half of all hashes meet the regtest limit.
    EXPECT_EQ(Params("regtest").Consensus().powTargetLimit.GetHex(), "7" + std::string(63, 'f'));
    EXPECT_EQ(Params("main").Consensus().minChainWork.GetHex(), std::string(63, '0') + "1");
    EXPECT_TRUE(Params("test").Consensus().minChainWork.IsNull());

    // Regtest is left out because it has seeds and non-zero deployment times, checked here and in
    // a later test.
    for (const char* chain : {"main", "test"}) {
        EXPECT_TRUE(Params(chain).DnsSeeds().empty());
        for (const auto& d : Params(chain).Consensus().deployments) {
            EXPECT_EQ(d.nBit, 0);
            EXPECT_EQ(d.nStartTime, 0);
            EXPECT_EQ(d.nTimeout, 0);
        }
    }
    const auto& seeds = Params("regtest").DnsSeeds();
    ASSERT_EQ(seeds.size(), 4u);
    for (size_t i = 0; i < seeds.size(); ++i) {
        // Only the first two entries support filtering by service bits, so the order of the list
        // matters.
        EXPECT_EQ(seeds[i].fServiceBitsFiltering, i < 2);
        // The suffix is 8 characters long, and .invalid is a reserved top-level name that doesn't
        // resolve. For a host shorter than that, the unsigned subtraction would wrap and substr
        // would throw.
        EXPECT_EQ(seeds[i].strHost.substr(seeds[i].strHost.size() - 8), ".invalid");
    }
}

TEST(ChainParamsTests, SoftForkHeightsRetargetingAndProgressData)
{
    // The last two columns are the reference data for estimating progress: time of the last
    // counted transaction, total count and rate per second. Test and regtest have only zeros in
    // the second set.
    const struct {
        std::string chain;
        int nBIP34, nBIP65, nBIP66;
        bool fMinDifficulty, fNoRetargeting;
        ChainTxData txData, miniTxData;
    } nets[] = {
        {"main", 2027931, 388381, 363725, false, false, {1459021567, 83108, 0.001075}, {1573528747, 560905, 1.0}},
        {"test", 121111, 581885, 330776, true, false, {1548119720, 828, 0.011574}, {0, 0, 0.0}},
        {"regtest", 100000000, 1351, 1251, true, true, {1375533383, 21491097, 60000.0}, {0, 0, 0.0}},
    };
    for (const auto& net : nets) {
        const CChainParams& params = Params(net.chain);
        const Consensus::Params& consensus = params.Consensus();
        EXPECT_EQ(consensus.nBIP34Height, net.nBIP34) << net.chain;
        EXPECT_EQ(consensus.nBIP65Height, net.nBIP65) << net.chain;
        EXPECT_EQ(consensus.nBIP66Height, net.nBIP66) << net.chain;
        EXPECT_EQ(consensus.fAllowMinDifficulty, net.fMinDifficulty) << net.chain;
        EXPECT_EQ(consensus.fNoRetargeting, net.fNoRetargeting) << net.chain;
        // Two weeks in seconds, which is 2016 blocks of 600 seconds.
        EXPECT_EQ(consensus.nTargetTimespan, 1209600) << net.chain;
        // Pairs each record with its expected one by pointer, so both kinds go through the same
        // three checks.
        for (const auto& pair : {std::make_pair(&params.TransactionData(), &net.txData),
                                 std::make_pair(&params.MiniTransactionData(), &net.miniTxData)}) {
            EXPECT_EQ(pair.first->nLastTxTime, pair.second->nLastTxTime) << net.chain;
            EXPECT_EQ(pair.first->nTxTotal, pair.second->nTxTotal) << net.chain;
            // Exact comparison of doubles works because both sides are stored constants with no
            // arithmetic between them.
            EXPECT_EQ(pair.first->dTxPerSecond, pair.second->dTxPerSecond) << net.chain;
        }
    }
    EXPECT_EQ(Params("test").Consensus().powTargetLimit, Params("main").Consensus().powTargetLimit);
}

TEST(ChainParamsTests, RegtestDeploymentsAndOverride)
{
    // A reference to the live regtest settings, not a copy, so the update further down is visible
    // through it.
    const auto& deployments = Params("regtest").Consensus().deployments;
    EXPECT_EQ(deployments[Consensus::DEPLOYMENT_TESTDUMMY].nBit, 28);
    EXPECT_EQ(deployments[Consensus::DEPLOYMENT_CSV].nBit, 0);
    EXPECT_EQ(deployments[Consensus::DEPLOYMENT_SEGWIT].nBit, 1);
    for (const auto& d : deployments) {
        EXPECT_EQ(d.nStartTime, 0);
        // This end time is beyond the 32-bit range, so the field must hold 64 bits.
        EXPECT_EQ(d.nTimeout, 999999999999);
    }

    // Main is selected on purpose: the update must reach regtest whichever network is selected,
    // and Params() below must still show main's timeout of 0.
    SelectParams("main");
    UpdateRegtestBIP9Parameters(Consensus::DEPLOYMENT_SEGWIT, 100, 200);
    EXPECT_EQ(deployments[Consensus::DEPLOYMENT_SEGWIT].nStartTime, 100);
    EXPECT_EQ(deployments[Consensus::DEPLOYMENT_SEGWIT].nTimeout, 200);
    // The update changes the two times only; the signalling bit stays as it was.
    EXPECT_EQ(deployments[Consensus::DEPLOYMENT_SEGWIT].nBit, 1);
    EXPECT_EQ(Params().Consensus().deployments[Consensus::DEPLOYMENT_SEGWIT].nTimeout, 0);
    // The settings last as long as the process, so the original times are put back. Without this,
    // the loop above would fail when the test is repeated in one run.
    UpdateRegtestBIP9Parameters(Consensus::DEPLOYMENT_SEGWIT, 0, 999999999999);
}

TEST(ChainParamsTests, SelectionErrors)
{
    // Names are case-sensitive, and the message repeats the name as it was given, even when it is
    // empty.
    EXPECT_EQ(test::RuntimeErrorText([] { Params("Main"); }), "Params: Unknown chain Main.");
    EXPECT_EQ(test::RuntimeErrorText([] { Params(""); }), "Params: Unknown chain .");

    SelectParams("regtest");
    // The prefix shows that selection looks in the base table first, so the error comes from there
    // and not from Params.
    EXPECT_EQ(test::RuntimeErrorText([] { SelectParams("testnet"); }), "BaseParams: Unknown chain testnet.");
    // A failed selection must leave the earlier one in force in both tables. Comparing addresses
    // shows that the selected object is the very one found by name.
    EXPECT_EQ(&Params(), &Params("regtest"));
    EXPECT_EQ(&BaseParams(), &BaseParams("regtest"));

    // The first element stands for the program name, as in the arguments of main().
    const char* both[] = {"tavrin", "-regtest", "-testnet"};
    ParseParameters(3, both);
    EXPECT_EQ(test::RuntimeErrorText([] { SelectParams(ChainNameFromCommandLine()); }), "Invalid combination of -regtest and -testnet.");

    // An option set to 0 counts as off, so this pair is no conflict and regtest is chosen.
    const char* regtestOnly[] = {"tavrin", "-regtest", "-testnet=0"};
    ParseParameters(3, regtestOnly);
    SelectParams(ChainNameFromCommandLine());
    EXPECT_EQ(Params().NetworkId(), "regtest");
    EXPECT_EQ(BaseParams().DataSubdir(), "regtest");
    // With a count of 1 only the program name is passed, so the two network options later in the
    // array are not read. The selected network stays regtest.
    ParseParameters(1, both);
}
