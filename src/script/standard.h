// Output-script templates and destinations: Solver classifies an output script
// and hands back the data its form carries; destinations name where an output
// pays, and scripts are built from them and read back. Every function is pure
// and may be called from any thread; the data-carrier settings are written
// only at start-up.
#ifndef TAVRIN_SCRIPT_STANDARD_H
#define TAVRIN_SCRIPT_STANDARD_H

#include "script/pubkey.h"
#include "script/script.h"
#include "types/uint256.h"

#include <boost/variant.hpp>

#include <cstdint>
#include <vector>

static const bool DEFAULT_ACCEPT_DATACARRIER = true;
/** Longest data-carrier output script relayed by default, its OP_RETURN and push prefixes included. */
static const unsigned int MAX_OP_RETURN_RELAY = 83;

/** Whether data-carrier outputs are relayed and mined ("-datacarrier"). */
extern bool fAcceptDatacarrier;
/** Longest data-carrier output script that is standard ("-datacarriersize"). */
extern unsigned int nMaxDatacarrierBytes;

/** The Hash160 of a script's bytes: what a pay-to-script-hash output pays to. */
class CScriptID : public uint160
{
public:
    CScriptID() : uint160() {}
    explicit CScriptID(const CScript& in);
    CScriptID(const uint160& in) : uint160(in) {}
};

/** The standard output forms, stored as a 32-bit value. */
enum txnouttype : int32_t
{
    TXN_NONSTANDARD = 0,
    TXN_PUBKEY = 1,
    TXN_PUBKEYHASH = 2,
    TXN_SCRIPTHASH = 3,
    TXN_MULTISIG = 4,
    TXN_NULLDATA = 5,
    TXN_WITNESS_V0_SCRIPTHASH = 6,
    TXN_WITNESS_V0_KEYHASH = 7,
};

/** No known destination. All such values are equivalent. */
class CNoDestination
{
public:
    friend bool operator==(const CNoDestination&, const CNoDestination&) { return true; }
    friend bool operator<(const CNoDestination&, const CNoDestination&) { return false; }
};

/**
 * Where an output pays: nowhere (kind 0), to a key id (kind 1) or to a script
 * id (kind 2). Ordered by kind, then by the 20 bytes as unsigned bytes.
 */
typedef boost::variant<CNoDestination, CKeyID, CScriptID> CTxDestination;

/** "nonstandard", "pubkey", ... of a type; null for a value that is no type. */
const char* GetTxnOutputType(txnouttype t);

/**
 * Matches an output script against the standard forms. On success typeRet is
 * the form and vSolutionsRet its data: the key, the key or script hash or
 * witness program, or for multisig [m], the keys, [n]; a data carrier has none.
 * On failure the solutions and type are defined only where a form was
 * recognised and refused (an unsolvable witness program leaves the type alone,
 * a bad multisig count leaves TXN_MULTISIG); otherwise TXN_NONSTANDARD.
 */
bool Solver(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<std::vector<unsigned char>>& vSolutionsRet);

/** The destination of a key, key-hash or script-hash output; false (addressRet
 *  untouched) for every other script and for a key of inconsistent length. */
bool ExtractDestination(const CScript& scriptPubKey, CTxDestination& addressRet);

/**
 * Every destination of an output: the valid keys of a multisig (nRequiredRet
 * set to m), or the one destination of ExtractDestination (nRequiredRet 1).
 * False for a data carrier, for what Solver refuses, and when nothing came out.
 */
bool ExtractDestinations(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<CTxDestination>& addressRet,
                         int& nRequiredRet);

/** The output script paying a destination; empty for CNoDestination. */
CScript GetScriptForDestination(const CTxDestination& dest);

/** A push of the key's bytes, then OP_CHECKSIG. */
CScript GetScriptForRawPubKey(const CPubKey& pubKey);

/** m, a push of each key, n, OP_CHECKMULTISIG. Both counts must lie in 0..16. */
CScript GetScriptForMultisig(int nRequired, const std::vector<CPubKey>& keys);

/** The version 0 witness output for a script: the key hash of a pay-to-key or
 *  key-hash script, else the SHA-256 of the whole script. */
CScript GetScriptForWitness(const CScript& redeemscript);

#endif
