// Transaction-level rules: the form check, the amounts of the inputs against
// a coins view, lock-time finality, signature-operation counts and the
// application of a transaction to a view with its undo data.
#include "validation/validation.h"

#include "storage/coins.h"
#include "storage/undo.h"
#include "types/transaction.h"
#include "validation/validationstate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// These two ids are only keys: SimpleSpend and the test bodies name them in inputs, and the
// InputsTest fixture files coins under them. Tests that use no view never look them up.
const uint256 PREV_A = uint256S("a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1");
const uint256 PREV_B = uint256S("b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2");

/** One input spending PREV_A:0, one output of 1 TVN to OP_TRUE. */
CMutableTransaction SimpleSpend()
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(PREV_A, 0);
    mtx.vout.emplace_back(100000000, CScript() << OP_TRUE);
    return mtx;
}

// The null outpoint on the only input is what makes this a coinbase. The script is built from raw
// bytes, not pushes, so its length is exactly nScriptLen, which lets FormRules probe the limits on
// either side of 2 and 100. The output is worth 50 TVN.
CMutableTransaction Coinbase(size_t nScriptLen)
{
    CMutableTransaction mtx;
    const std::vector<unsigned char> script(nScriptLen, OP_1);
    mtx.vin.emplace_back(COutPoint(), CScript(script.begin(), script.end()));
    mtx.vout.emplace_back(5000000000, CScript() << OP_TRUE);
    return mtx;
}

// One row of FormRules: change is applied to a fresh SimpleSpend, so a row needs to state only its
// difference from a valid transaction, and rows can't affect one another.
struct FormCase {
    const char* name;
    std::function<void(CMutableTransaction&)> change;
    bool fCheckDuplicates;
    const char* reason; // "" for a pass
    int nDoS;
};

TEST(CheckTransactionTest, FormRules)
{
    // Where a transaction breaks several rules, the row fixes which one is reported: with neither
    // inputs nor outputs it is the empty input list. Limits are tried on both sides, for example
    // MONEY_LIMIT passes and MONEY_LIMIT + 1 fails.
    const FormCase cases[] = {
        {"plain spend", [](CMutableTransaction&) {}, true, "", 0},
        {"no inputs and no outputs", [](CMutableTransaction& m) { m.vin.clear(); m.vout.clear(); }, true, "bad-txns-vin-empty", 10},
        {"no outputs", [](CMutableTransaction& m) { m.vout.clear(); }, true, "bad-txns-vout-empty", 10},
        {"negative output", [](CMutableTransaction& m) { m.vout[0].nValue = -1; }, true, "bad-txns-vout-negative", 100},
        {"output over the limit", [](CMutableTransaction& m) { m.vout[0].nValue = MONEY_LIMIT + 1; }, true,
         "bad-txns-vout-toolarge", 100},
        {"output at the limit", [](CMutableTransaction& m) { m.vout[0].nValue = MONEY_LIMIT; }, true, "", 0},
        {"two outputs at the limit",
         [](CMutableTransaction& m) {
             // Each output alone is within the limit, so only the check of the running total, here
             // twice MONEY_LIMIT, can reject this transaction.
             m.vout[0].nValue = MONEY_LIMIT;
             m.vout.push_back(m.vout[0]);
         },
         true, "bad-txns-txouttotal-toolarge", 100},
        {"repeated outpoint, asked", [](CMutableTransaction& m) { m.vin.push_back(m.vin[0]); }, true,
         "bad-txns-inputs-duplicate", 100},
        {"repeated outpoint, not asked", [](CMutableTransaction& m) { m.vin.push_back(m.vin[0]); }, false, "", 0},
        {"same hash, other index", [](CMutableTransaction& m) { m.vin.emplace_back(PREV_A, 1); }, true, "", 0},
        {"null outpoint beside another input",
         [](CMutableTransaction& m) { m.vin.emplace_back(COutPoint(), CScript() << OP_1 << OP_1); }, true,
         "bad-txns-prevout-null", 10},
        {"coinbase script of 2", [](CMutableTransaction& m) { m = Coinbase(2); }, true, "", 0},
        {"coinbase script of 100", [](CMutableTransaction& m) { m = Coinbase(100); }, true, "", 0},
        {"coinbase script of 1", [](CMutableTransaction& m) { m = Coinbase(1); }, true, "bad-cb-length", 100},
        {"coinbase script of 101", [](CMutableTransaction& m) { m = Coinbase(101); }, true, "bad-cb-length", 100},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMutableTransaction mtx = SimpleSpend();
        c.change(mtx);
        CValidationState state;
        const bool fOk = CheckTransaction(CTransaction(mtx), state, c.fCheckDuplicates);
        // The expected result is derived from the reason: an empty string in the table means the
        // check must succeed.
        EXPECT_EQ(fOk, std::string(c.reason).empty());
        EXPECT_EQ(state.GetRejectReason(), c.reason);
        // Starts at 0 because passing rows expect 0. The return value of IsInvalid is not needed,
        // as fOk has already been compared.
        int nDoS = 0;
        state.IsInvalid(nDoS);
        EXPECT_EQ(nDoS, c.nDoS);
        if (!fOk) {
            EXPECT_EQ(state.GetRejectCode(), REJECT_INVALID);
        }
        EXPECT_FALSE(state.CorruptionPossible());
    }
}

// The 59 bytes are version 4, input count 1, outpoint 36, empty script length 1, sequence 4,
// output count 1, value 8 and lock time 4. The first round therefore lands exactly on
// MAX_TX_STRIPPED_SIZE and passes, and the second is one byte over and fails. The 1000 witness
// bytes would push even the first round over if they were counted.
TEST(CheckTransactionTest, StrippedSizeLimitIgnoresWitnessData)
{
    // The stripped size of a one-input, one-output spend is 59 bytes plus the
    // output script and its compact size (5 bytes from 2^16 on).
    const size_t nScript = MAX_TX_STRIPPED_SIZE - 59 - 5;
    for (size_t nExtra : {0, 1}) {
        CMutableTransaction mtx = SimpleSpend();
        mtx.vout[0].scriptPubKey.resize(nScript + nExtra);
        // Witness data does not count towards the limit.
        mtx.vin[0].scriptWitness.stack.push_back(std::vector<unsigned char>(1000, 1));
        const CTransaction tx(std::move(mtx));
        // Confirms the size arithmetic first; if the serialized layout changed, the verdict below
        // would no longer be testing the boundary.
        ASSERT_EQ(GetSerializeSize(tx, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS), MAX_TX_STRIPPED_SIZE + nExtra);
        CValidationState state;
        EXPECT_EQ(CheckTransaction(tx, state), nExtra == 0);
        EXPECT_EQ(state.GetRejectReason(), nExtra ? "bad-txns-oversize" : "");
    }
}

/** A view holding PREV_A (coinbase at height 10, outputs of the given values)
 *  and PREV_B (version 2 at height 11, two outputs of 1 TVN). */
class InputsTest : public ::testing::Test
{
protected:
    CCoinsView base;
    CCoinsViewCache view{&base};

    // Writes one record into the view through a modifier that lives until the end of the function.
    // Clearing vout before filling it means that a second call for the same txid replaces the
    // outputs instead of appending to them, which InputValuesOutOfRange relies on for PREV_A.
    void AddCoins(const uint256& txid, bool fCoinBase, int nHeight, int nVersion, const std::vector<CAmount>& values)
    {
        CCoinsModifier coins = view.ModifyNewCoins(txid, fCoinBase);
        coins->fCoinBase = fCoinBase;
        coins->nHeight = nHeight;
        coins->nVersion = nVersion;
        coins->vout.clear();
        for (CAmount v : values) coins->vout.emplace_back(v, CScript() << OP_TRUE);
    }

    void SetUp() override
    {
        // The two records differ in height, version and coinbase flag, so the undo test can tell
        // which one an entry came from.
        AddCoins(PREV_A, true, 10, 1, {50000000, 25000000});
        AddCoins(PREV_B, false, 11, 2, {100000000, 100000000});
    }
};

TEST_F(InputsTest, AmountsOfTheInputs)
{
    CMutableTransaction mtx = SimpleSpend();

    // In and out equal: zero fee passes, also right after the coinbase's block.
    mtx.vout[0].nValue = 50000000;
    CValidationState ok;
    EXPECT_TRUE(Consensus::CheckTxInputs(CTransaction(mtx), ok, view, 11));
    EXPECT_TRUE(ok.IsValid());

    // One unit more than the 50000000 of PREV_A:0 is enough to fail. The debug message shows both
    // amounts in TVN, hence 0.50 against 0.50000001.
    mtx.vout[0].nValue = 50000001;
    CValidationState below;
    EXPECT_FALSE(Consensus::CheckTxInputs(CTransaction(mtx), below, view, 11));
    int nDoS = 0;
    EXPECT_TRUE(below.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, 100);
    EXPECT_EQ(below.GetRejectReason(), "bad-txns-in-belowout");
    EXPECT_EQ(below.GetDebugMessage(), "value in (0.50) < value out (0.50000001)");

    // A missing or spent input: invalid without blame, code or reason.
    mtx.vin[0].prevout.n = 2;
    // PREV_A is in the view but has only outputs 0 and 1, so index 2 is unavailable even though
    // the transaction is known.
    CValidationState missing;
    EXPECT_FALSE(Consensus::CheckTxInputs(CTransaction(mtx), missing, view, 11));
    // nDoS still holds 100 from the previous case, so the 0 expected next also shows that
    // IsInvalid overwrites it.
    EXPECT_TRUE(missing.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, 0);
    EXPECT_EQ(missing.GetRejectCode(), 0u);
    EXPECT_EQ(missing.GetRejectReason(), "");
    EXPECT_EQ(missing.GetDebugMessage(), "Inputs unavailable");
}

TEST_F(InputsTest, InputValuesOutOfRange)
{
    // Replaces the fixture's outputs of PREV_A. Output 0 is in range by itself and exceeds the
    // limit only together with the PREV_B input added below; output 1 is negative by itself.
    AddCoins(PREV_A, true, 10, 1, {MONEY_LIMIT, -2}); // -1 would be a spent output
    CMutableTransaction mtx = SimpleSpend();
    mtx.vin.emplace_back(PREV_B, 0);
    CValidationState total; // MONEY_LIMIT + 1 TVN
    EXPECT_FALSE(Consensus::CheckTxInputs(CTransaction(mtx), total, view, 12));
    EXPECT_EQ(total.GetRejectReason(), "bad-txns-inputvalues-outofrange");

    mtx = SimpleSpend();
    mtx.vin[0].prevout.n = 1;
    // An input of -2 is also less than an output of 0, so the reason expected below shows that the
    // range failure is reported rather than "bad-txns-in-belowout".
    mtx.vout[0].nValue = 0;
    CValidationState negative;
    EXPECT_FALSE(Consensus::CheckTxInputs(CTransaction(mtx), negative, view, 12));
    EXPECT_EQ(negative.GetRejectReason(), "bad-txns-inputvalues-outofrange");
}

// Undo entries follow the order of the inputs. Height, coinbase flag and version are recorded only
// with the spend that empties a record; earlier spends of it carry zeros. Interleaving PREV_A and
// PREV_B shows this depends on what is left in the record, not on the output index: PREV_A:1 comes
// first and gets zeros, while PREV_A:0 comes last and gets height 10, coinbase and version 1.
TEST_F(InputsTest, UpdateCoinsRecordsEverySpentOutput)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vin.emplace_back(PREV_A, 1); // leaves output 0
    mtx.vin.emplace_back(PREV_B, 0);
    mtx.vin.emplace_back(PREV_B, 1); // empties PREV_B
    mtx.vin.emplace_back(PREV_A, 0); // empties PREV_A
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    mtx.vout.emplace_back(0, CScript() << OP_RETURN);
    const CTransaction tx(mtx);
    CTxUndo undo;
    UpdateCoins(tx, view, undo, 12);

    ASSERT_EQ(undo.vSpentOutputs.size(), 4u);
    const struct {
        CAmount nValue;
        unsigned int nTxHeight;
        bool fCoinBase;
        int nVersion;
    } expected[] = {{25000000, 0, false, 0}, {100000000, 0, false, 0}, {100000000, 11, false, 2}, {50000000, 10, true, 1}};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(undo.vSpentOutputs[i].spentOutput.nValue, expected[i].nValue);
        EXPECT_EQ(undo.vSpentOutputs[i].nTxHeight, expected[i].nTxHeight);
        EXPECT_EQ(undo.vSpentOutputs[i].fTxCoinBase, expected[i].fCoinBase);
        EXPECT_EQ(undo.vSpentOutputs[i].nTxVersion, expected[i].nVersion);
    }
    EXPECT_FALSE(view.HaveCoins(PREV_A));
    EXPECT_FALSE(view.HaveCoins(PREV_B));

    // The new record: height, version, and the unspendable output gone.
    const CCoins* coins = view.AccessCoins(tx.GetHash());
    // Asserted, not merely expected, because the pointer is dereferenced right after.
    ASSERT_NE(coins, nullptr);
    EXPECT_EQ(coins->nHeight, 12);
    EXPECT_EQ(coins->nVersion, 2);
    EXPECT_FALSE(coins->fCoinBase);
    ASSERT_EQ(coins->vout.size(), 1u);
    EXPECT_EQ(coins->vout[0].nValue, 1000);

    // A coinbase spends nothing and leaves no undo entries.
    const CTransaction cb(Coinbase(4));
    CTxUndo cbundo;
    UpdateCoins(cb, view, cbundo, 12);
    EXPECT_TRUE(cbundo.vSpentOutputs.empty());
    ASSERT_NE(view.AccessCoins(cb.GetHash()), nullptr);
    EXPECT_TRUE(view.AccessCoins(cb.GetHash())->fCoinBase);
}

// Lock times up to 499999999 are compared with the height and those from 500000000 on with the
// time. Either comparison is strict: a lock of 499999999 is final at height 500000000 but not at
// 499999999. The other quantity is set high in some rows to show that it plays no part.
TEST(IsFinalTxTest, HeightsTimesAndSequences)
{
    struct Case {
        uint32_t nLockTime;
        int nHeight;
        int64_t nTime;
        bool fAllFinalSequences;
        bool fFinal;
    };
    const Case cases[] = {
        {0, 0, 0, false, true},
        {499999999, 500000000, 0, false, true},   // a height, below the block's
        {499999999, 499999999, 2000000000, false, false}, // equal height, time irrelevant
        {499999999, 499999999, 0, true, true},    // ...unless every sequence is final
        {500000000, 2000000000, 500000001, false, true}, // a time, below the block's
        {500000000, 2000000000, 500000000, false, false},
        {500000000, 0, 500000000, true, true},
        {500000001, 2000000000, 500000000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nLockTime);
        CMutableTransaction mtx = SimpleSpend();
        // The input from SimpleSpend keeps its default sequence, so this second input decides the
        // case: a single sequence of 0 is enough to keep the lock time in force.
        mtx.vin.emplace_back(PREV_B, 0, CScript(), c.fAllFinalSequences ? CTxIn::SEQUENCE_MAX : 0);
        mtx.nLockTime = c.nLockTime;
        EXPECT_EQ(IsFinalTx(CTransaction(mtx), c.nHeight, c.nTime), c.fFinal);
    }
}

// Operations are counted and no script is run, so the filler keys and the missing signatures don't
// matter.
TEST_F(InputsTest, SignatureOperationCounts)
{
    // Outputs of PREV_B become pay-to-script-hash of a 2-of-3 multisig.
    const CScript redeem = CScript() << OP_2 << std::vector<unsigned char>(33, 2) << std::vector<unsigned char>(33, 3)
                                     << std::vector<unsigned char>(33, 2) << OP_3 << OP_CHECKMULTISIG;
    const uint160 id = Hash160(redeem.begin(), redeem.end());
    {
        // The inner block ends the modifier's life before the view is used for counting.
        CCoinsModifier coins = view.ModifyCoins(PREV_B);
        coins->vout[0].scriptPubKey = CScript() << OP_HASH160 << std::vector<unsigned char>(id.begin(), id.end()) << OP_EQUAL;
    }
    CMutableTransaction mtx = SimpleSpend();
    // The redeem script must be the last push, since that is where the pay-to-script-hash count
    // finds it. The other input spends a plain OP_TRUE output and adds nothing.
    mtx.vin.emplace_back(PREV_B, 0, CScript() << OP_0 << std::vector<unsigned char>(redeem.begin(), redeem.end()));
    mtx.vout.emplace_back(1, CScript() << OP_CHECKMULTISIG << OP_CHECKSIG);
    const CTransaction tx(mtx);

    // Legacy: the bare multisig counts 20, the checksig 1; the redeem script
    // is pushed data there.
    EXPECT_EQ(GetLegacySigOpCount(tx), 21u);
    // Here the OP_3 in front of OP_CHECKMULTISIG gives the number of keys, so it counts 3 and not
    // the flat 20 of the bare one.
    EXPECT_EQ(GetP2SHSigOpCount(tx, view), 3u);
    // Legacy and script-hash operations are both weighted by 4, giving 96. Without the P2SH flag
    // the redeem script is left out and the cost is 84.
    EXPECT_EQ(GetTransactionSigOpCost(tx, view, SCRIPT_VERIFY_P2SH), (21 + 3) * 4);
    EXPECT_EQ(GetTransactionSigOpCost(tx, view, SCRIPT_VERIFY_NONE), 21 * 4);
    // A coinbase counts its legacy operations only.
    CMutableTransaction cb = Coinbase(2);
    cb.vout[0].scriptPubKey = CScript() << OP_CHECKSIG;
    EXPECT_EQ(GetTransactionSigOpCost(CTransaction(cb), view, SCRIPT_VERIFY_P2SH), 4);
    // A coinbase input refers to no earlier output, so there is no script hash to look into.
    EXPECT_EQ(GetP2SHSigOpCount(CTransaction(cb), view), 0u);
}

} // namespace
