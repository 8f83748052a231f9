// The standardness policy: the reasons of IsStandardTx in the order they are
// checked, the dust threshold and virtual size against a python3 oracle, and
// the two input tests over a coins cache.
#include "mempool/policy.h"

#include "base/utilstrencodings.h"
#include "script/standard.h"
#include "storage/coins.h"
#include "types/hash.h"
#include "types/transaction.h"

#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace policy_tests {

namespace {

using test::Bytes;

// Has the length and prefix of a compressed public key, which is enough for matching script forms;
// these tests check no signatures.
const Bytes KEY(33, 0x02);

// The length of these scripts matters, not the filler: 25 bytes for this one, 22 and 34 for the
// two witness forms. The dust thresholds in the tests follow from it.
CScript P2PKH() { return CScript() << OP_DUP << OP_HASH160 << Bytes(20, 0x11) << OP_EQUALVERIFY << OP_CHECKSIG; }
CScript P2WPKH() { return CScript() << OP_0 << Bytes(20, 0x22); }
CScript P2WSH() { return CScript() << OP_0 << Bytes(32, 0x33); }
CScript P2SH(const CScript& redeem)
{
    // The hash is taken from the real redeem script, so an input that pushes the same script
    // matches the output.
    const uint160 id = Hash160(redeem.begin(), redeem.end());
    return CScript() << OP_HASH160 << Bytes(id.begin(), id.end()) << OP_EQUAL;
}

CScript Multisig(int m, int n)
{
    CScript s;
    // m and n are not compared here, so that impossible forms such as 0-of-2 and 3-of-2 can be
    // built. The same key is repeated n times.
    s << CScript::EncodeOP_N(m);
    for (int i = 0; i < n; i++) s << KEY;
    return s << CScript::EncodeOP_N(n) << OP_CHECKMULTISIG;
}

/** OP_RETURN with one push, the whole script `size` bytes long (size >= 3). */
CScript NullData(size_t size)
{
    // 0x6a, a push prefix (1 byte below 76 data bytes, else 2), the data.
    const size_t data = size <= 77 ? size - 2 : size - 3;
    // For 83 bytes this is the opcode, a 2-byte prefix and 80 data bytes; 84 gives 81 data bytes
    // and is the first size the tests expect to be refused.
    return CScript() << OP_RETURN << Bytes(data, 0xab);
}

/** A version 1 transaction of one pushing input and one 1000-pellard key-hash output. */
CMutableTransaction Standard()
{
    CMutableTransaction tx;
    // Pushes only and short, with an output of 1000 well above its dust threshold of 546, so a
    // reason reported by a test comes from the change it made.
    tx.vin.emplace_back(COutPoint(uint256S("aa"), 0), CScript() << Bytes(72, 1) << KEY);
    tx.vout.emplace_back(1000, P2PKH());
    return tx;
}

/** Grows tx to the given weight with one big output script and one witness
 *  item, worked out on the small transaction so that the big one is built once. */
CMutableTransaction WithWeight(CMutableTransaction tx, int64_t weight)
{
    // Both lengths stay at 65,536 or more, where their length prefixes are 5 bytes.
    tx.vin[0].scriptWitness.stack.assign(1, Bytes(100000, 0));
    tx.vout.emplace_back(0, CScript());
    const int64_t base = GetTransactionWeight(CTransaction(tx));
    // A script byte weighs 4 and a witness byte 1. The script takes the bulk, less 8 bytes to
    // leave room for its length prefix, which grows from 1 byte to 5, and for a remainder. If the
    // missing weight is 1,000,003, the script gets 249,992 bytes, which with the prefix add
    // 999,984, and `rest` is 19.
    const size_t scriptSize = static_cast<size_t>((weight - base) / 4 - 8);
    const int64_t rest = weight - (base + 4 * (static_cast<int64_t>(scriptSize) + 4));
    const Bytes filler(scriptSize);
    tx.vout.back().scriptPubKey = CScript(filler.begin(), filler.end());
    // `rest` lies between 16 and 19, so the witness item only grows and its length prefix keeps
    // its size. That makes the weight exact.
    tx.vin[0].scriptWitness.stack[0].resize(100000 + rest);
    return tx;
}

/** Sets a policy setting for the lifetime of the object. */
template <typename T>
class Setting
{
public:
    // The old value is copied in the initialiser list, before the body overwrites the setting.
    Setting(T& setting, T value) : m_setting(setting), m_old(setting) { setting = value; }
    // Runs on every way out of the scope, including the return of a failed ASSERT, so a changed
    // global does not leak into later tests. The setting must outlive this object, which holds a
    // reference to it.
    ~Setting() { m_setting = m_old; }

private:
    T& m_setting;
    T m_old;
};

} // namespace

// Each case changes a fresh standard transaction and names the expected reason. Several cases
// break two rules at once, and the reason reported shows which check comes first; reordering the
// checks in IsStandardTx changes these results.
TEST(Policy, IsStandardTxReasons)
{
    struct Case {
        std::string name;
        std::function<void(CMutableTransaction&)> change;
        std::string reason; // "" : passes
        bool fBareMultisig;
        bool fDatacarrier;
        bool fWitness;
    };
    const auto out = [](CAmount value, CScript script) {
        // Captured by value, because the returned function runs after this call's parameters are
        // gone.
        return [value, script](CMutableTransaction& tx) { tx.vout.emplace_back(value, script); };
    };
    const std::vector<Case> cases = {
        {"standard", [](CMutableTransaction&) {}, "", true, true, false},
        {"version 0", [](CMutableTransaction& tx) { tx.nVersion = 0; }, "version", true, true, false},
        {"version 2", [](CMutableTransaction& tx) { tx.nVersion = 2; }, "", true, true, false},
        {"version 3", [](CMutableTransaction& tx) { tx.nVersion = 3; }, "version", true, true, false},
        {"version -1", [](CMutableTransaction& tx) { tx.nVersion = -1; }, "version", true, true, false},
        // The weight is checked before the first input, whose script here is too long.
        {"weight below the limit",
         [](CMutableTransaction& tx) {
             // A push of 1648 bytes has a 3-byte prefix, so the script has 1651 bytes, one over
             // the limit. It must be set before WithWeight, which computes its filler from the
             // transaction as it stands.
             tx.vin[0].scriptSig = CScript() << Bytes(1648, 1);
             tx = WithWeight(tx, 124999999);
         },
         "scriptsig-size", true, true, false},
        {"weight at the limit",
         [](CMutableTransaction& tx) {
             tx.vin[0].scriptSig = CScript() << Bytes(1648, 1);
             // One unit more than the case above and the reason changes, so the limit itself is
             // already too heavy.
             tx = WithWeight(tx, 125000000);
         },
         "tx-size", true, true, false},
        {"scriptsig of 1650 bytes", [](CMutableTransaction& tx) { tx.vin[0].scriptSig = CScript() << Bytes(1647, 1); },
         "", true, true, false},
        {"scriptsig of 1651 bytes", [](CMutableTransaction& tx) { tx.vin[0].scriptSig = CScript() << Bytes(1648, 1); },
         "scriptsig-size", true, true, false},
        {"input 0 not push-only before a long input 1",
         [](CMutableTransaction& tx) {
             // Input 0 fails the push check and input 1 the size check. The expected reason
             // belongs to input 0, which shows that the inputs are judged one after the other and
             // not check by check.
             tx.vin[0].scriptSig = CScript() << OP_1 << OP_DROP;
             tx.vin.emplace_back(COutPoint(uint256S("bb"), 1), CScript() << Bytes(1648, 1));
         },
         "scriptsig-not-pushonly", true, true, false},
        {"1-of-3", out(1000, Multisig(1, 3)), "", true, true, false},
        {"3-of-3", out(1000, Multisig(3, 3)), "", true, true, false},
        {"1-of-4", out(1000, Multisig(1, 4)), "scriptpubkey", true, true, false},
        {"0-of-2", out(1000, Multisig(0, 2)), "scriptpubkey", true, true, false},
        {"3-of-2", out(1000, Multisig(3, 2)), "scriptpubkey", true, true, false},
        {"bare multisig refused before its dust", out(1, Multisig(1, 2)), "bare-multisig", false, true, false},
        {"dust multisig allowed", out(1, Multisig(1, 2)), "dust", true, true, false},
        {"null data of 83 bytes", out(0, NullData(83)), "", true, true, false},
        {"null data of 84 bytes", out(0, NullData(84)), "scriptpubkey", true, true, false},
        {"null data refused", out(0, NullData(3)), "scriptpubkey", true, false, false},
        {"two null data outputs",
         [out](CMutableTransaction& tx) {
             out(0, NullData(10))(tx);
             out(0, NullData(20))(tx);
         },
         "multi-op-return", true, true, false},
        {"dust after two null data outputs",
         [out](CMutableTransaction& tx) {
             out(0, NullData(10))(tx);
             out(0, NullData(20))(tx);
             // The dust output comes last and is still reported, so the outputs are gone through
             // first and the null data outputs are counted against the limit afterwards.
             out(545, P2PKH())(tx);
         },
         "dust", true, true, false},
        {"P2PKH of 545", out(545, P2PKH()), "dust", true, true, false},
        {"P2PKH of 546", out(546, P2PKH()), "", true, true, false},
        {"witness key hash without witness", out(1000, P2WPKH()), "scriptpubkey", true, true, false},
        {"witness script hash without witness", out(1000, P2WSH()), "scriptpubkey", true, true, false},
        {"witness outputs with witness", [out](CMutableTransaction& tx) {
             out(294, P2WPKH())(tx);
             out(1000, P2WSH())(tx);
         }, "", true, true, true},
        {"witness key hash of 293", out(293, P2WPKH()), "dust", true, true, true},
        {"unknown output form", out(1000, CScript() << OP_1), "scriptpubkey", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both globals are set anew for each case and restored at the end of the iteration.
        Setting<bool> bare(fIsBareMultisigStd, c.fBareMultisig);
        Setting<bool> carrier(fAcceptDatacarrier, c.fDatacarrier);
        CMutableTransaction mtx = Standard();
        c.change(mtx);
        const CTransaction tx(mtx);
        // The case name selects this check, so cases built with WithWeight must have names that
        // begin with "weight". Without it a wrong filler could make a case pass for another
        // reason.
        if (c.name.find("weight") == 0) {
            ASSERT_EQ(GetTransactionWeight(tx), c.reason == "tx-size" ? 125000000 : 124999999);
        }
        // A marker that must survive a successful call: IsStandardTx writes the reason only when
        // it refuses.
        std::string reason = "untouched";
        const bool fStandard = IsStandardTx(tx, reason, c.fWitness);
        EXPECT_EQ(fStandard, c.reason.empty());
        EXPECT_EQ(reason, c.reason.empty() ? "untouched" : c.reason);
    }
}

// Random outputs are judged by IsDust, by the whole policy where the form is standard, and by a
// Python calculation over the same lines. The seed is fixed, so a mismatch can be repeated.
TEST(Policy, DustAgainstOracle)
{
    std::mt19937_64 rng(20);
    std::ostringstream lines;
    std::string verdicts;
    for (int i = 0; i < 400; i++) {
        CScript script;
        switch (rng() % 6) {
        case 0: script = CScript() << OP_DUP << OP_HASH160 << test::RandomBytes(rng, 20) << OP_EQUALVERIFY << OP_CHECKSIG; break;
        case 1: script = CScript() << OP_HASH160 << test::RandomBytes(rng, 20) << OP_EQUAL; break;
        case 2: script = CScript() << OP_0 << test::RandomBytes(rng, 20); break;
        case 3: script = CScript() << OP_0 << test::RandomBytes(rng, 32); break;
        // Versions 1 to 16 with programs of 2 to 40 bytes, the full range that counts as a witness
        // program and gets the smaller input size.
        case 4: script = CScript() << CScript::EncodeOP_N(1 + rng() % 16) << test::RandomBytes(rng, 2 + rng() % 39); break;
        default: {
            // Any bytes, now and then starting with OP_RETURN or past the script limit.
            const size_t len = rng() % 20 == 0 ? 10000 + rng() % 3 : rng() % 300;
            // The long lengths, 10000 to 10002, lie on both sides of the script limit. The others
            // reach 299 and so cross 253, where the length prefix grows from 1 to 3 bytes.
            const Bytes bytes = test::RandomBytes(rng, len);
            script = CScript(bytes.begin(), bytes.end());
            if (!script.empty() && rng() % 5 == 0) script[0] = OP_RETURN;
        }
        }
        const CAmount value = static_cast<CAmount>(rng() % 5000);
        // A quarter of the rates are below 1000, where the fee of a small output can round down to
        // nothing. Rate 3 for 182 bytes gives 546 / 1000 = 0, which is raised to 1 and makes the
        // threshold 3.
        const CAmount rate = rng() % 4 == 0 ? static_cast<CAmount>(rng() % 1000) : static_cast<CAmount>(rng() % 20000);
        // IsStandardTx takes the rate from the global, so it has to be set there and not just
        // passed to IsDust.
        Setting<CFeeRate> dust(dustRelayFee, CFeeRate(rate));
        const bool fDust = CTxOut(value, script).IsDust(dustRelayFee);
        // For the standard forms the policy's own verdict is the same.
        txnouttype type;
        // Other forms would be refused for their script before the dust check is reached, and null
        // data is excluded because it follows rules of its own.
        if (IsStandard(script, type, true) && type != TXN_NULLDATA) {
            CMutableTransaction tx = Standard();
            // Replaces the standard output, so that the verdict is about this one alone.
            tx.vout.assign(1, CTxOut(value, script));
            std::string reason;
            EXPECT_EQ(!IsStandardTx(CTransaction(tx), reason, true) && reason == "dust", fDust);
        }
        lines << HexStr(script.begin(), script.end()) << " " << value << " " << rate << " " << (fDust ? 1 : 0) << "\n";
    }
    // The oracle adds the size of the output to that of an input spending it: 8 bytes of value,
    // the length prefix and the script, then 67 bytes for a witness program or 148 otherwise. An
    // output is dust below three times the fee for that size; unspendable scripts are not dust at
    // any value.
    const std::string code = R"(
import sys
def compact(n):
    return 1 if n < 253 else 3 if n <= 0xffff else 5
def witness_program(s):
    if len(s) < 4 or len(s) > 42: return False
    if s[0] != 0 and not (0x51 <= s[0] <= 0x60): return False
    return s[1] + 2 == len(s)
bad = 0
for line in sys.stdin:
    h, value, rate, verdict = line.split()
    s = bytes.fromhex(h); value = int(value); rate = int(rate)
    if (len(s) > 0 and s[0] == 0x6a) or len(s) > 10000:
        expected = 0
    else:
        size = 8 + compact(len(s)) + len(s) + (67 if witness_program(s) else 148)
        fee = rate * size // 1000
        if fee == 0 and rate > 0: fee = 1
        expected = 1 if value < 3 * fee else 0
    if expected != int(verdict):
        bad += 1
        print("mismatch", line.strip())
print("bad", bad)
)";
    // Mismatching lines are printed before the count, so a failure shows the script, value, rate
    // and verdict concerned.
    EXPECT_EQ(test::RunPython(code, lines.str()), "bad 0\n");
}

TEST(Policy, DustThresholdsAndVirtualSize)
{
    // The dust threshold itself, through the outputs the oracle cannot judge
    // as unspendable: 0 for a null-data or over-long script.
    EXPECT_TRUE(CTxOut(545, P2PKH()).IsDust(dustRelayFee));
    // 8 + 1 + 25 + 148 = 182 bytes, at 1000 per 1000 bytes a fee of 182, and three times that is
    // 546. The threshold itself is not dust.
    EXPECT_FALSE(CTxOut(546, P2PKH()).IsDust(dustRelayFee));
    // The witness form is 8 + 1 + 22 + 67 = 98 bytes, which gives a threshold of 294.
    EXPECT_TRUE(CTxOut(293, P2WPKH()).IsDust(dustRelayFee));
    EXPECT_FALSE(CTxOut(294, P2WPKH()).IsDust(dustRelayFee));
    EXPECT_FALSE(CTxOut(0, NullData(10)).IsDust(dustRelayFee));

    // The figures below depend on this default, so the test stops here if it changes.
    ASSERT_EQ(nBytesPerSigOp, 20u);
    // The weight is divided by 4 and rounded up, so 401 gives 101.
    EXPECT_EQ(GetVirtualTransactionSize(401, 0), 101);
    // The larger of the weight and the signature operations times 20 counts: 30 * 20 = 600 exceeds
    // 400, and 600 / 4 = 150. With 20 operations both are 400 and the result is 100.
    EXPECT_EQ(GetVirtualTransactionSize(400, 30), 150);
    EXPECT_EQ(GetVirtualTransactionSize(400, 20), 100);
    const CTransaction tx(Standard());
    EXPECT_EQ(GetVirtualTransactionSize(tx), (GetTransactionWeight(tx) + 3) / 4);
    Setting<unsigned int> perSigOp(nBytesPerSigOp, 40);
    // The setting is read at the time of the call: 30 * 40 = 1200, a quarter of which is 300.
    EXPECT_EQ(GetVirtualTransactionSize(400, 30), 300);
}

namespace {

/** A cache over an empty view holding the outputs that the test puts in it. */
class Coins
{
public:
    Coins() : cache(&base) {}

    /** Puts an output with this script at a fresh outpoint and returns the outpoint. */
    COutPoint Add(const CScript& script)
    {
        // The counter is raised first, so the hashes are 1, 2 and so on: distinct within one
        // object and never the null hash. The index 0 matches the single output assigned below.
        const COutPoint prevout(uint256S(std::to_string(++n)), 0);
        // The modifier lives only until Add returns, so it is finished before another coin is
        // added or the policy reads the cache.
        CCoinsModifier coins = cache.ModifyCoins(prevout.hash);
        coins->vout.assign(1, CTxOut(1000, script));
        coins->nVersion = 1;
        return prevout;
    }

    // Declared before the cache, which keeps a pointer to it: the view is then built first and
    // destroyed last.
    CCoinsView base;
    CCoinsViewCache cache;

private:
    int n = 0;
};

// Wraps the serialized script as one data item, the form in which an input reveals a redeem
// script; joining the opcodes directly would execute them instead.
CScript Push(const CScript& script) { return CScript() << Bytes(script.begin(), script.end()); }

CScript Repeated(opcodetype op, int count)
{
    CScript s;
    for (int i = 0; i < count; i++) s << op;
    return s;
}

} // namespace

// The redeem script of a script-hash output may hold up to 15 signature operations. The cases also
// cover inputs whose script leaves no redeem script to count, and a spent script of no known form.
TEST(Policy, AreInputsStandard)
{
    struct Case {
        std::string name;
        CScript spent;
        CScript scriptSig;
        bool fStandard;
    };
    const CScript redeem15 = Repeated(OP_CHECKSIG, 15);
    const CScript redeem16 = Repeated(OP_CHECKSIG, 16);
    // 3 + 12 when counted accurately, 40 otherwise.
    CScript redeemMulti = Multisig(1, 3) << OP_DROP;
    const CScript tail = Multisig(1, 12);
    // Appended as raw bytes, so that its opcodes stay opcodes and are not pushed as data. The
    // result is 517 bytes long, within the 520 allowed for one stack item.
    redeemMulti.insert(redeemMulti.end(), tail.begin(), tail.end());
    const std::vector<Case> cases = {
        {"key hash", P2PKH(), CScript() << Bytes(72, 1) << KEY, true},
        {"15 signature operations", P2SH(redeem15), Push(redeem15), true},
        {"16 signature operations", P2SH(redeem16), Push(redeem16), false},
        {"15 counted accurately in multisig", P2SH(redeemMulti), Push(redeemMulti), true},
        {"empty stack", P2SH(redeem15), CScript(), false},
        {"script fails", P2SH(redeem15), CScript() << OP_RETURN << Bytes(redeem15.begin(), redeem15.end()), false},
        {"unsolvable spent script", CScript() << OP_1 << OP_DROP, CScript(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coins coins;
        CMutableTransaction tx;
        // The first input is standard in every case, so a refusal can come only from the second,
        // and an early success after the first input would be noticed.
        tx.vin.emplace_back(coins.Add(P2PKH()), CScript() << Bytes(72, 1) << KEY);
        tx.vin.emplace_back(coins.Add(c.spent), c.scriptSig);
        tx.vout.emplace_back(1000, P2PKH());
        EXPECT_EQ(AreInputsStandard(CTransaction(tx), coins.cache), c.fStandard);
    }

    // A coinbase spends nothing in the view.
    Coins empty;
    CMutableTransaction coinbase;
    // The view is empty, and an OP_RETURN in an input script makes the "script fails" case above
    // fail. Both calls below can pass only by accepting a coinbase before looking at its input.
    coinbase.vin.emplace_back(COutPoint(), CScript() << OP_RETURN);
    coinbase.vout.emplace_back(1000, P2PKH());
    EXPECT_TRUE(AreInputsStandard(CTransaction(coinbase), empty.cache));
    EXPECT_TRUE(IsWitnessStandard(CTransaction(coinbase), empty.cache));
}

TEST(Policy, IsWitnessStandard)
{
    // `count` items of `size` bytes followed by the witness script, so the stack has count + 1
    // entries. The limit of 100 applies to the items without the script: "100 items" has 101
    // entries and passes.
    const auto items = [](size_t count, size_t size, size_t scriptSize) {
        std::vector<Bytes> stack(count, Bytes(size, 1));
        stack.push_back(Bytes(scriptSize, OP_TRUE));
        return stack;
    };
    const CScript wrapped = P2WSH();
    struct Case {
        std::string name;
        CScript spent;
        CScript scriptSig;
        std::vector<Bytes> witness;
        bool fStandard;
    };
    // The limits concern version 0 script hashes, bare or wrapped: 3600 bytes of script, 100
    // items, 80 bytes per item. The key hash and version 1 cases exceed all three and still pass.
    // A non-empty witness is refused where the output is no witness program or none can be taken
    // from the input script.
    const std::vector<Case> cases = {
        {"witness script of 3600 bytes", P2WSH(), CScript(), items(2, 72, 3600), true},
        {"witness script of 3601 bytes", P2WSH(), CScript(), items(2, 72, 3601), false},
        {"100 items", P2WSH(), CScript(), items(100, 1, 10), true},
        {"101 items", P2WSH(), CScript(), items(101, 1, 10), false},
        {"item of 80 bytes", P2WSH(), CScript(), items(1, 80, 10), true},
        {"item of 81 bytes", P2WSH(), CScript(), items(1, 81, 10), false},
        {"empty witness on a witness output", P2WSH(), CScript(), {}, true},
        {"empty witness on a key hash", P2PKH(), CScript() << Bytes(72, 1) << KEY, {}, true},
        {"witness on a key hash", P2PKH(), CScript() << Bytes(72, 1) << KEY, items(0, 0, 1), false},
        {"witness key hash: no limit on items", P2WPKH(), CScript(), items(101, 81, 3601), true},
        {"other witness version: no limit", CScript() << OP_1 << Bytes(32, 9), CScript(), items(101, 81, 3601), true},
        {"wrapped script hash within the limits", P2SH(wrapped), Push(wrapped), items(1, 80, 10), true},
        {"wrapped script hash over the limits", P2SH(wrapped), Push(wrapped), items(1, 81, 10), false},
        {"wrapped non-program", P2SH(P2PKH()), Push(P2PKH()), items(1, 1, 10), false},
        {"wrapped with an empty stack", P2SH(wrapped), CScript(), items(1, 1, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coins coins;
        CMutableTransaction tx;
        // This input has no witness and is passed over; the check must go on to the second input,
        // which carries the case.
        tx.vin.emplace_back(coins.Add(P2WPKH()));
        tx.vin.emplace_back(coins.Add(c.spent), c.scriptSig);
        tx.vin.back().scriptWitness.stack = c.witness;
        tx.vout.emplace_back(1000, P2PKH());
        EXPECT_EQ(IsWitnessStandard(CTransaction(tx), coins.cache), c.fStandard);
    }
}

} // namespace policy_tests
