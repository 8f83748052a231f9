// Ownership tests: whether a key store can spend an output script, only
// watches it (and could then assemble a signature), or neither. Stateless;
// each key-store query takes the store's lock itself, so any thread may call.
#ifndef TAVRIN_SCRIPT_ISMINE_H
#define TAVRIN_SCRIPT_ISMINE_H

#include "script/script.h"
#include "script/standard.h"

#include <cstdint>
#include <vector>

class CKeyStore;

/** Single bits, so that callers combine them into an OwnershipFilter. */
enum OwnershipType : uint8_t
{
    NOT_MINE = 0,
    WATCH_ONLY_UNSOLVABLE = 1,
    WATCH_ONLY_SOLVABLE = 2,
    SPENDABLE = 4,
};

/** A set of OwnershipType bits: 4 spendable only, 3 both watch-only kinds, 7 all. */
typedef uint8_t OwnershipFilter;

/** How many of the keys (as pushed in a script) the store holds the private key of. */
unsigned int HaveKeys(const std::vector<std::vector<unsigned char>>& pubkeys, const CKeyStore& keystore);

/**
 * The store's relation to the output script. fInvalidForWitness is only ever
 * set: by an uncompressed key behind a witness program, which the witness
 * rules make unspendable; the caller clears it before the first call.
 */
OwnershipType IsMine(const CKeyStore& keystore, const CScript& scriptPubKey, bool& fInvalidForWitness,
                     SigVersion sigversion);
OwnershipType IsMine(const CKeyStore& keystore, const CScript& scriptPubKey, SigVersion sigversion);
/** IsMine of the destination's output script (the empty script for none). */
OwnershipType IsMine(const CKeyStore& keystore, const CTxDestination& dest, bool& fInvalidForWitness,
                     SigVersion sigversion);
OwnershipType IsMine(const CKeyStore& keystore, const CTxDestination& dest, SigVersion sigversion);

#endif // TAVRIN_SCRIPT_ISMINE_H
