// Output-script templates and destinations.
#include "script/standard.h"

#include "types/crypto/sha256.h"
#include "types/hash.h"

#include <map>

// Recognises output scripts by their shape and builds scripts of those shapes. Solver tests the
// fixed byte layouts first, then walks the script and each template side by side, collecting the
// data found at the placeholders. ExtractDestination, ExtractDestinations and GetScriptForWitness
// start from the type and solutions it returns, so they depend on the order in which it stores
// them. The other builders go the opposite way, from keys, hashes and counts to a script.
typedef std::vector<unsigned char> valtype;

bool fAcceptDatacarrier = DEFAULT_ACCEPT_DATACARRIER;
unsigned int nMaxDatacarrierBytes = MAX_OP_RETURN_RELAY;

namespace {

// Template placeholders: opcode values no script operation defines.
const opcodetype PLACEHOLDER_SMALL_INTEGER = static_cast<opcodetype>(0xfa);
const opcodetype PLACEHOLDER_PUBLIC_KEYS = static_cast<opcodetype>(0xfb);
const opcodetype PLACEHOLDER_KEY_HASH = static_cast<opcodetype>(0xfd);
const opcodetype PLACEHOLDER_PUBLIC_KEY = static_cast<opcodetype>(0xfe);

/** Pushed public keys are told apart by length only. */
bool IsKeyLength(const valtype& vch)
{
    // Any length from 33 to 65 passes and the first byte is not looked at, so a 40-byte push still
    // matches a key template. The destination functions therefore call IsValid on each key
    // themselves.
    return vch.size() >= CPubKey::COMPRESSED_PUBLIC_KEY_SIZE && vch.size() <= CPubKey::PUBLIC_KEY_SIZE;
}

} // namespace

CScriptID::CScriptID(const CScript& in) : uint160(Hash160(in.begin(), in.end())) {}

const char* GetTxnOutputType(txnouttype t)
{
    switch (t) {
    case TXN_NONSTANDARD: return "nonstandard";
    case TXN_PUBKEY: return "pubkey";
    case TXN_PUBKEYHASH: return "pubkeyhash";
    case TXN_SCRIPTHASH: return "scripthash";
    case TXN_MULTISIG: return "multisig";
    case TXN_NULLDATA: return "nulldata";
    case TXN_WITNESS_V0_SCRIPTHASH: return "witness_v0_scripthash";
    case TXN_WITNESS_V0_KEYHASH: return "witness_v0_keyhash";
    }
    return nullptr;
}

bool Solver(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<valtype>& vSolutionsRet)
{
    // Built once, read-only afterwards; visited in the order of their types.
    static const std::multimap<txnouttype, CScript> mTemplates = [] {
        // The language makes concurrent first calls wait until this initialisation is finished, so
        // no lock is needed.
        std::multimap<txnouttype, CScript> templates;
        templates.emplace(TXN_PUBKEY, CScript() << PLACEHOLDER_PUBLIC_KEY << OP_CHECKSIG);
        templates.emplace(TXN_PUBKEYHASH, CScript() << OP_DUP << OP_HASH160 << PLACEHOLDER_KEY_HASH << OP_EQUALVERIFY
                                                    << OP_CHECKSIG);
        templates.emplace(TXN_MULTISIG, CScript() << PLACEHOLDER_SMALL_INTEGER << PLACEHOLDER_PUBLIC_KEYS
                                                  << PLACEHOLDER_SMALL_INTEGER << OP_CHECKMULTISIG);
        return templates;
    }();

    vSolutionsRet.clear();

    // The special forms come first: pay-to-script-hash would also match no template.
    if (scriptPubKey.IsPayToScriptHash()) {
        typeRet = TXN_SCRIPTHASH;
        // The script is 23 bytes: OP_HASH160, a length byte, the 20 hash bytes, OP_EQUAL. Offsets
        // 2 up to but not including 22 are the hash.
        vSolutionsRet.emplace_back(scriptPubKey.begin() + 2, scriptPubKey.begin() + 22);
        return true;
    }

    int witnessversion;
    valtype witnessprogram;
    if (scriptPubKey.IsWitnessProgram(witnessversion, witnessprogram)) {
        if (witnessversion == 0 && witnessprogram.size() == 20) {
            typeRet = TXN_WITNESS_V0_KEYHASH;
            vSolutionsRet.push_back(witnessprogram);
            return true;
        }
        if (witnessversion == 0 && witnessprogram.size() == 32) {
            typeRet = TXN_WITNESS_V0_SCRIPTHASH;
            vSolutionsRet.push_back(witnessprogram);
            return true;
        }
        // typeRet keeps whatever the caller put in it, so a caller that uses the type after a
        // failure must set it beforehand, as ExtractDestinations does.
        return false;
    }

    // A data carrier: OP_RETURN and pushes only, of any size and number.
    if (scriptPubKey.size() >= 1 && scriptPubKey[0] == OP_RETURN && scriptPubKey.IsPushOnly(scriptPubKey.begin() + 1)) {
        typeRet = TXN_NULLDATA;
        return true;
    }

    for (const auto& tplate : mTemplates) {
        const CScript& script2 = tplate.second;
        // A template can fail after storing something: a key push followed by anything but
        // OP_CHECKSIG leaves the key behind, which must not count towards the next template.
        vSolutionsRet.clear();

        opcodetype opcode1, opcode2;
        valtype vch1, vch2;
        CScript::const_iterator pc1 = scriptPubKey.begin();
        CScript::const_iterator pc2 = script2.begin();
        while (true) {
            // Only scripts that end together match. If one ends earlier, its GetOp fails below and
            // the next template is tried.
            if (pc1 == scriptPubKey.end() && pc2 == script2.end()) {
                typeRet = tplate.first;
                if (typeRet == TXN_MULTISIG) {
                    const unsigned char m = vSolutionsRet.front()[0];
                    const unsigned char n = vSolutionsRet.back()[0];
                    // For 2 of 3 the solutions are [2], three keys and [3]: five entries, and 5 -
                    // 2 equals n. The template stores both counts before a match, so front and
                    // back are two different entries. An OP_0 count passes the placeholder but is
                    // refused here.
                    if (m < 1 || n < 1 || m > n || vSolutionsRet.size() - 2 != n) return false;
                }
                return true;
            }
            if (!scriptPubKey.GetOp(pc1, opcode1, vch1)) break;
            if (!script2.GetOp(pc2, opcode2, vch2)) break;

            if (opcode2 == PLACEHOLDER_PUBLIC_KEYS) {
                // A run of zero or more keys; the pair after it is compared below.
                while (IsKeyLength(vch1)) {
                    vSolutionsRet.push_back(vch1);
                    if (!scriptPubKey.GetOp(pc1, opcode1, vch1)) break;
                }
                // The key loop has already read the operation after the last key, so only the
                // template moves on, to the placeholder for n.
                if (!script2.GetOp(pc2, opcode2, vch2)) break;
            }

            if (opcode2 == PLACEHOLDER_PUBLIC_KEY) {
                if (!IsKeyLength(vch1)) break;
                vSolutionsRet.push_back(vch1);
            } else if (opcode2 == PLACEHOLDER_KEY_HASH) {
                if (vch1.size() != 20) break;
                vSolutionsRet.push_back(vch1);
            } else if (opcode2 == PLACEHOLDER_SMALL_INTEGER) {
                // Only the single-opcode numbers count. A 2 written as a one-byte data push does
                // not match, and neither does a count above 16.
                if (opcode1 == OP_0 || (opcode1 >= OP_1 && opcode1 <= OP_16)) {
                    vSolutionsRet.push_back(valtype(1, static_cast<unsigned char>(CScript::DecodeOP_N(opcode1))));
                } else {
                    break;
                }
            } else if (opcode1 != opcode2 || vch1 != vch2) {
                break;
            }
        }
    }

    vSolutionsRet.clear();
    typeRet = TXN_NONSTANDARD;
    return false;
}

bool ExtractDestination(const CScript& scriptPubKey, CTxDestination& addressRet)
{
    std::vector<valtype> vSolutions;
    txnouttype whichType;
    if (!Solver(scriptPubKey, whichType, vSolutions)) return false;

    if (whichType == TXN_PUBKEY) {
        const CPubKey pubKey(vSolutions[0].begin(), vSolutions[0].end());
        if (!pubKey.IsValid()) return false;
        addressRet = pubKey.GetID();
        return true;
    }
    if (whichType == TXN_PUBKEYHASH) {
        // The hash is exactly 20 bytes long, because Solver refuses any other length for this
        // form.
        addressRet = CKeyID(uint160(vSolutions[0]));
        return true;
    }
    if (whichType == TXN_SCRIPTHASH) {
        addressRet = CScriptID(uint160(vSolutions[0]));
        return true;
    }
    // Multisig, data-carrier and both witness forms end here: Solver knows them, but they yield no
    // single destination.
    return false;
}

bool ExtractDestinations(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<CTxDestination>& addressRet,
                         int& nRequiredRet)
{
    addressRet.clear();
    // Set before the call because Solver leaves the type alone for a witness program it refuses.
    typeRet = TXN_NONSTANDARD;
    std::vector<valtype> vSolutions;
    if (!Solver(scriptPubKey, typeRet, vSolutions)) return false;
    if (typeRet == TXN_NULLDATA) return false;

    if (typeRet == TXN_MULTISIG) {
        nRequiredRet = vSolutions.front()[0];
        // Skips m at the front and n at the back. Writing i + 1 on the left avoids subtracting
        // from an unsigned size.
        for (size_t i = 1; i + 1 < vSolutions.size(); i++) {
            const CPubKey pubKey(vSolutions[i].begin(), vSolutions[i].end());
            // Dropped keys do not lower nRequiredRet: a 2 of 3 with one valid key reports 2
            // required and one destination.
            if (!pubKey.IsValid()) continue;
            addressRet.push_back(pubKey.GetID());
        }
        return !addressRet.empty();
    }

    // Set even when ExtractDestination then fails, as for a witness output; typeRet still names
    // the form in that case.
    nRequiredRet = 1;
    CTxDestination address;
    if (!ExtractDestination(scriptPubKey, address)) return false;
    addressRet.push_back(address);
    return true;
}

namespace {

// Boost picks the overload by the kind the variant holds, so each alternative of CTxDestination
// needs one here.
class CScriptVisitor : public boost::static_visitor<CScript>
{
public:
    CScript operator()(const CNoDestination&) const { return CScript(); }

    CScript operator()(const CKeyID& keyID) const
    {
        // The hash is passed as a byte vector so that the stream operator writes it as a push with
        // its length in front.
        return CScript() << OP_DUP << OP_HASH160 << valtype(keyID.begin(), keyID.end()) << OP_EQUALVERIFY << OP_CHECKSIG;
    }

    CScript operator()(const CScriptID& scriptID) const
    {
        return CScript() << OP_HASH160 << valtype(scriptID.begin(), scriptID.end()) << OP_EQUAL;
    }
};

} // namespace

CScript GetScriptForDestination(const CTxDestination& dest)
{
    return boost::apply_visitor(CScriptVisitor(), dest);
}

CScript GetScriptForRawPubKey(const CPubKey& pubKey)
{
    return CScript() << valtype(pubKey.begin(), pubKey.end()) << OP_CHECKSIG;
}

CScript GetScriptForMultisig(int nRequired, const std::vector<CPubKey>& keys)
{
    CScript script;
    // nRequired should not exceed the number of keys: 3 with two keys still builds a script, but
    // Solver refuses it.
    script << CScript::EncodeOP_N(nRequired);
    for (const CPubKey& key : keys) script << valtype(key.begin(), key.end());
    script << CScript::EncodeOP_N(static_cast<int>(keys.size())) << OP_CHECKMULTISIG;
    return script;
}

CScript GetScriptForWitness(const CScript& redeemscript)
{
    txnouttype typ = TXN_NONSTANDARD;
    std::vector<valtype> vSolutions;
    if (Solver(redeemscript, typ, vSolutions)) {
        if (typ == TXN_PUBKEY) {
            const uint160 hash = Hash160(vSolutions[0]);
            return CScript() << OP_0 << valtype(hash.begin(), hash.end());
        }
        // The key-hash script already carries the 20-byte hash, so it is reused and not hashed
        // again.
        if (typ == TXN_PUBKEYHASH) return CScript() << OP_0 << vSolutions[0];
    }
    // Multisig, unrecognised and refused scripts alike are hashed whole. The program's length
    // tells the two results apart later: 32 bytes make VerifyWitnessProgram expect the script as
    // the last witness item, 20 bytes a signature and a key.
    uint256 hash;
    CSHA256().Write(redeemscript.data(), redeemscript.size()).Finalize(hash.begin());
    return CScript() << OP_0 << valtype(hash.begin(), hash.end());
}
