#include "script/sign.h"

#include "script/key.h"
#include "script/keystore.h"
#include "script/pubkey.h"
#include "types/crypto/ripemd160.h"

#include <cassert>
#include <map>
#include <set>
#include <utility>

typedef std::vector<unsigned char> valtype;

TransactionSignatureCreator::TransactionSignatureCreator(const CKeyStore* keystoreIn, const CTransaction* txToIn,
                                                         unsigned int nInIn, const CAmount& amountIn, int nHashTypeIn)
    : BaseSignatureCreator(keystoreIn), txTo(txToIn), nIn(nInIn), hashType(nHashTypeIn), amount(amountIn),
      inputChecker(txTo, nIn, amountIn)
{
}

bool TransactionSignatureCreator::CreateSig(std::vector<unsigned char>& vchSig, const CKeyID& address,
                                            const CScript& scriptCode, SigVersion sigversion) const
{
    CKey key;
    if (!keyStore->GetKey(address, key)) return false;

    // No witness signature with an uncompressed key: the witness rules refuse it.
    if (sigversion == SIGVERSION_SEGWIT_V0 && !key.IsCompressed()) return false;

    // A legacy hash of a missing input or of SIGHASH_SINGLE without its output
    // is the constant one; a signature of it would spend any such input of the key.
    if (sigversion == SIGVERSION_LEGACY &&
        (nIn >= txTo->vin.size() || ((hashType & 0x1f) == SIGHASH_SINGLE && nIn >= txTo->vout.size()))) {
        return false;
    }

    const uint256 hash = SignatureHash(scriptCode, *txTo, nIn, hashType, amount, sigversion);
    if (!key.Sign(hash, vchSig)) return false;
    vchSig.push_back(static_cast<unsigned char>(hashType));
    return true;
}

namespace {

/** Accepts every signature: what the placeholder signatures are checked with. */
class DummySignatureChecker : public BaseSignatureChecker
{
public:
    DummySignatureChecker() {}
    bool CheckSig(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                  const CScript& scriptCode, SigVersion sigversion) const override
    {
        return true;
    }
};

const DummySignatureChecker dummyChecker;

bool Sign1(const CKeyID& address, const BaseSignatureCreator& creator, const CScript& scriptCode,
           std::vector<valtype>& ret, SigVersion sigversion)
{
    valtype vchSig;
    if (!creator.CreateSig(vchSig, address, scriptCode, sigversion)) return false;
    ret.push_back(vchSig);
    return true;
}

bool SignN(const std::vector<valtype>& multisigdata, const BaseSignatureCreator& creator, const CScript& scriptCode,
           std::vector<valtype>& ret, SigVersion sigversion)
{
    int nSigned = 0;
    const int nRequired = multisigdata.front()[0];
    for (size_t i = 1; i < multisigdata.size() - 1 && nSigned < nRequired; i++) {
        const CKeyID keyID = CPubKey(multisigdata[i]).GetID();
        if (Sign1(keyID, creator, scriptCode, ret, sigversion)) ++nSigned;
    }
    return nSigned == nRequired;
}

/**
 * Signs one level of an output script: ret receives the items that satisfy
 * it (for pay-to-script-hash and witness programs, the script to descend
 * into), whichType the form Solver found. False when the level is unsolved.
 */
bool SignStep(const BaseSignatureCreator& creator, const CScript& scriptPubKey, std::vector<valtype>& ret,
              txnouttype& whichTypeRet, SigVersion sigversion)
{
    CScript scriptRet;
    uint160 h160;
    ret.clear();

    std::vector<valtype> vSolutions;
    if (!Solver(scriptPubKey, whichTypeRet, vSolutions)) return false;

    CKeyID keyID;
    switch (whichTypeRet) {
    case TXN_NONSTANDARD:
    case TXN_NULLDATA:
        return false;
    case TXN_PUBKEY:
        keyID = CPubKey(vSolutions[0]).GetID();
        return Sign1(keyID, creator, scriptPubKey, ret, sigversion);
    case TXN_PUBKEYHASH: {
        keyID = CKeyID(uint160(vSolutions[0]));
        if (!Sign1(keyID, creator, scriptPubKey, ret, sigversion)) return false;
        CPubKey vch;
        if (creator.GetKeyStore().GetPubKey(keyID, vch)) {
            ret.emplace_back(vch.begin(), vch.end());
        } else {
            ret.emplace_back();
        }
        return true;
    }
    case TXN_SCRIPTHASH:
        if (creator.GetKeyStore().GetCScript(CScriptID(uint160(vSolutions[0])), scriptRet)) {
            ret.emplace_back(scriptRet.begin(), scriptRet.end());
            return true;
        }
        return false;
    case TXN_MULTISIG:
        ret.emplace_back(); // the extra item OP_CHECKMULTISIG removes
        return SignN(vSolutions, creator, scriptPubKey, ret, sigversion);
    case TXN_WITNESS_V0_KEYHASH:
        ret.push_back(vSolutions[0]);
        return true;
    case TXN_WITNESS_V0_SCRIPTHASH:
        CRIPEMD160().Write(vSolutions[0].data(), vSolutions[0].size()).Finalize(h160.begin());
        if (creator.GetKeyStore().GetCScript(CScriptID(h160), scriptRet)) {
            ret.emplace_back(scriptRet.begin(), scriptRet.end());
            return true;
        }
        return false;
    }
    return false;
}

} // namespace

const BaseSignatureChecker& DummySignatureCreator::Checker() const
{
    return dummyChecker;
}

bool DummySignatureCreator::CreateSig(std::vector<unsigned char>& vchSig, const CKeyID& keyid,
                                      const CScript& scriptCode, SigVersion sigversion) const
{
    // 30 45 02 21 01 00.. 02 20 01 00.. and SIGHASH_ALL: strict DER, low S.
    vchSig.assign(72, 0x00);
    vchSig[0] = 0x30;
    vchSig[1] = 69;
    vchSig[2] = 0x02;
    vchSig[3] = 33;
    vchSig[4] = 0x01;
    vchSig[4 + 33] = 0x02;
    vchSig[5 + 33] = 32;
    vchSig[6 + 33] = 0x01;
    vchSig[6 + 33 + 32] = SIGHASH_ALL;
    return true;
}

CScript PushAll(const std::vector<valtype>& values)
{
    CScript result;
    for (const valtype& v : values) {
        if (v.empty()) {
            result << OP_0;
        } else if (v.size() == 1 && v[0] >= 1 && v[0] <= 16) {
            result << CScript::EncodeOP_N(v[0]);
        } else {
            result << v;
        }
    }
    return result;
}

bool ProduceSignature(const BaseSignatureCreator& creator, const CScript& fromPubKey, SignatureData& sigdata)
{
    CScript script = fromPubKey;
    std::vector<valtype> result;
    txnouttype whichType;
    bool solved = SignStep(creator, script, result, whichType, SIGVERSION_LEGACY);
    bool P2SH = false;
    CScript subscript;
    sigdata.scriptWitness.stack.clear();

    if (solved && whichType == TXN_SCRIPTHASH) {
        // The redeem script is solved in its place; one inside another never is.
        script = subscript = CScript(result[0].begin(), result[0].end());
        solved = solved && SignStep(creator, script, result, whichType, SIGVERSION_LEGACY) && whichType != TXN_SCRIPTHASH;
        P2SH = true;
    }

    if (solved && whichType == TXN_WITNESS_V0_KEYHASH) {
        CScript witnessscript;
        witnessscript << OP_DUP << OP_HASH160 << result[0] << OP_EQUALVERIFY << OP_CHECKSIG;
        txnouttype subType;
        solved = solved && SignStep(creator, witnessscript, result, subType, SIGVERSION_SEGWIT_V0);
        sigdata.scriptWitness.stack = result;
        result.clear();
    } else if (solved && whichType == TXN_WITNESS_V0_SCRIPTHASH) {
        CScript witnessscript(result[0].begin(), result[0].end());
        txnouttype subType;
        solved = solved && SignStep(creator, witnessscript, result, subType, SIGVERSION_SEGWIT_V0) &&
                 subType != TXN_SCRIPTHASH && subType != TXN_WITNESS_V0_SCRIPTHASH && subType != TXN_WITNESS_V0_KEYHASH;
        result.emplace_back(witnessscript.begin(), witnessscript.end());
        sigdata.scriptWitness.stack = result;
        result.clear();
    }

    if (P2SH) result.emplace_back(subscript.begin(), subscript.end());
    sigdata.scriptSig = PushAll(result);

    return solved && VerifyScript(sigdata.scriptSig, fromPubKey, &sigdata.scriptWitness, STANDARD_VERIFY_FLAGS,
                                  creator.Checker());
}

SignatureData DataFromTransaction(const CMutableTransaction& tx, unsigned int nIn)
{
    assert(tx.vin.size() > nIn);
    SignatureData data;
    data.scriptSig = tx.vin[nIn].scriptSig;
    data.scriptWitness = tx.vin[nIn].scriptWitness;
    return data;
}

void UpdateTransaction(CMutableTransaction& tx, unsigned int nIn, const SignatureData& data)
{
    assert(tx.vin.size() > nIn);
    tx.vin[nIn].scriptSig = data.scriptSig;
    tx.vin[nIn].scriptWitness = data.scriptWitness;
}

bool SignSignature(const CKeyStore& keystore, const CScript& fromPubKey, CMutableTransaction& txTo, unsigned int nIn,
                   const CAmount& amount, int nHashType)
{
    assert(nIn < txTo.vin.size());

    const CTransaction txToConst(txTo);
    const TransactionSignatureCreator creator(&keystore, &txToConst, nIn, amount, nHashType);

    SignatureData sigdata;
    const bool ret = ProduceSignature(creator, fromPubKey, sigdata);
    UpdateTransaction(txTo, nIn, sigdata);
    return ret;
}

bool SignSignature(const CKeyStore& keystore, const CTransaction& txFrom, CMutableTransaction& txTo, unsigned int nIn,
                   int nHashType)
{
    assert(nIn < txTo.vin.size());
    const CTxIn& txin = txTo.vin[nIn];
    assert(txin.prevout.n < txFrom.vout.size());
    const CTxOut& txout = txFrom.vout[txin.prevout.n];

    return SignSignature(keystore, txout.scriptPubKey, txTo, nIn, txout.nValue, nHashType);
}

namespace {

/** The unlocking data of one input as two item lists. */
struct Stacks
{
    std::vector<valtype> script;
    std::vector<valtype> witness;

    Stacks() {}
    explicit Stacks(std::vector<valtype> scriptSigStack) : script(std::move(scriptSigStack)) {}
    explicit Stacks(const SignatureData& data) : witness(data.scriptWitness.stack)
    {
        // Whatever the evaluation leaves, successful or not, is the item list.
        EvalScript(script, data.scriptSig, SCRIPT_VERIFY_STRICT_ENCODING, BaseSignatureChecker(), SIGVERSION_LEGACY);
    }

    SignatureData Output() &&
    {
        SignatureData result;
        result.scriptSig = PushAll(script);
        result.scriptWitness.stack = std::move(witness);
        return result;
    }
};

/** Where a script being merged sits: consensus runs a redeem script only for
 *  the output itself, and a witness program only for the output or its
 *  redeem script. Elsewhere those forms are plain scripts. */
enum class Place { OUTPUT, REDEEM_SCRIPT, WITNESS_SCRIPT };

std::vector<valtype> CombineMultisig(const CScript& scriptPubKey, const BaseSignatureChecker& checker,
                                     const std::vector<valtype>& vSolutions, const std::vector<valtype>& sigs1,
                                     const std::vector<valtype>& sigs2, SigVersion sigversion)
{
    // Every distinct non-empty item of both sides is a candidate signature.
    std::set<valtype> allsigs;
    for (const valtype& v : sigs1) {
        if (!v.empty()) allsigs.insert(v);
    }
    for (const valtype& v : sigs2) {
        if (!v.empty()) allsigs.insert(v);
    }

    // Give each candidate to the first key without a signature that it checks against.
    assert(vSolutions.size() > 1);
    const unsigned int nSigsRequired = vSolutions.front()[0];
    const unsigned int nPubKeys = static_cast<unsigned int>(vSolutions.size() - 2);
    std::map<valtype, valtype> sigs;
    for (const valtype& sig : allsigs) {
        for (unsigned int i = 0; i < nPubKeys; i++) {
            const valtype& pubkey = vSolutions[i + 1];
            if (sigs.count(pubkey)) continue;
            if (checker.CheckSig(sig, pubkey, scriptPubKey, sigversion)) {
                sigs[pubkey] = sig;
                break;
            }
        }
    }

    // OP_CHECKMULTISIG's extra item, then up to m signatures in key order, padded to m.
    unsigned int nSigsHave = 0;
    std::vector<valtype> result;
    result.emplace_back();
    for (unsigned int i = 0; i < nPubKeys && nSigsHave < nSigsRequired; i++) {
        const auto it = sigs.find(vSolutions[i + 1]);
        if (it != sigs.end()) {
            result.push_back(it->second);
            ++nSigsHave;
        }
    }
    for (unsigned int i = nSigsHave; i < nSigsRequired; i++) result.emplace_back();
    return result;
}

bool LastItemMissing(const std::vector<valtype>& items)
{
    return items.empty() || items.back().empty();
}

bool FirstItemMissing(const std::vector<valtype>& items)
{
    return items.empty() || items.front().empty();
}

Stacks CombineSignatures(const CScript& scriptPubKey, const BaseSignatureChecker& checker, txnouttype txType,
                         const std::vector<valtype>& vSolutions, Stacks sigs1, Stacks sigs2, SigVersion sigversion,
                         Place place);

/** Merges the two sides inside a nested script, classified here. */
Stacks CombineInside(const valtype& spk, const BaseSignatureChecker& checker, Stacks sigs1, Stacks sigs2,
                     SigVersion sigversion, Place place)
{
    const CScript script(spk.begin(), spk.end());
    txnouttype txType = TXN_NONSTANDARD;
    std::vector<valtype> vSolutions;
    Solver(script, txType, vSolutions);
    return CombineSignatures(script, checker, txType, vSolutions, std::move(sigs1), std::move(sigs2), sigversion,
                             place);
}

/** The side with more items (side 1 on a tie): for scripts not understood. */
Stacks MoreItems(Stacks sigs1, Stacks sigs2)
{
    if (sigs1.script.size() >= sigs2.script.size()) return sigs1;
    return sigs2;
}

/**
 * Merges at one place. At most one redeem script and one witness script are
 * entered, so the depth and the work stay bounded by the items, however many
 * of them are shaped like nested outputs; the lists are moved, never copied.
 */
Stacks CombineSignatures(const CScript& scriptPubKey, const BaseSignatureChecker& checker, txnouttype txType,
                         const std::vector<valtype>& vSolutions, Stacks sigs1, Stacks sigs2, SigVersion sigversion,
                         Place place)
{
    if ((txType == TXN_SCRIPTHASH && place != Place::OUTPUT) ||
        ((txType == TXN_WITNESS_V0_SCRIPTHASH || txType == TXN_WITNESS_V0_KEYHASH) && place == Place::WITNESS_SCRIPT)) {
        txType = TXN_NONSTANDARD;
    }

    switch (txType) {
    case TXN_NONSTANDARD:
    case TXN_NULLDATA:
        // Not understood: keep the side with more items.
        return MoreItems(std::move(sigs1), std::move(sigs2));
    case TXN_PUBKEY:
    case TXN_PUBKEYHASH:
        if (FirstItemMissing(sigs1.script)) return sigs2;
        return sigs1;
    case TXN_WITNESS_V0_KEYHASH:
        if (FirstItemMissing(sigs1.witness)) return sigs2;
        return sigs1;
    case TXN_SCRIPTHASH: {
        if (LastItemMissing(sigs1.script)) return sigs2;
        if (LastItemMissing(sigs2.script)) return sigs1;

        // Merge inside side 1's redeem script, then put it back last.
        valtype spk = std::move(sigs1.script.back());
        sigs1.script.pop_back();
        sigs2.script.pop_back();
        Stacks result =
            CombineInside(spk, checker, std::move(sigs1), std::move(sigs2), sigversion, Place::REDEEM_SCRIPT);
        result.script.push_back(std::move(spk));
        return result;
    }
    case TXN_MULTISIG:
        return Stacks(CombineMultisig(scriptPubKey, checker, vSolutions, sigs1.script, sigs2.script, sigversion));
    case TXN_WITNESS_V0_SCRIPTHASH: {
        if (LastItemMissing(sigs1.witness)) return sigs2;
        if (LastItemMissing(sigs2.witness)) return sigs1;

        // Merge inside side 1's witness script, its items read as a script's, then put it back last.
        valtype spk = std::move(sigs1.witness.back());
        sigs1.witness.pop_back();
        sigs1.script = std::move(sigs1.witness);
        sigs1.witness.clear();
        sigs2.witness.pop_back();
        sigs2.script = std::move(sigs2.witness);
        sigs2.witness.clear();
        Stacks result = CombineInside(spk, checker, std::move(sigs1), std::move(sigs2), SIGVERSION_SEGWIT_V0,
                                      Place::WITNESS_SCRIPT);
        result.witness = std::move(result.script);
        result.script.clear();
        result.witness.push_back(std::move(spk));
        return result;
    }
    }
    return MoreItems(std::move(sigs1), std::move(sigs2));
}

} // namespace

SignatureData CombineSignatures(const CScript& scriptPubKey, const BaseSignatureChecker& checker,
                                const SignatureData& scriptSig1, const SignatureData& scriptSig2)
{
    txnouttype txType = TXN_NONSTANDARD;
    std::vector<valtype> vSolutions;
    Solver(scriptPubKey, txType, vSolutions);

    return CombineSignatures(scriptPubKey, checker, txType, vSolutions, Stacks(scriptSig1), Stacks(scriptSig2),
                             SIGVERSION_LEGACY, Place::OUTPUT)
        .Output();
}
