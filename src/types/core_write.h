// Writing transactions and scripts as text: hex of a serialised transaction,
// the assembly text of a script, a script text that keeps every byte, and the
// JSON objects that describe an output script and a whole transaction.
// No locks; any thread may call these once the network is selected.
#ifndef TAVRIN_TYPES_CORE_WRITE_H
#define TAVRIN_TYPES_CORE_WRITE_H

#include "script/script.h"

#include <string>

class CTransaction;
class UniValue;
class uint256;

/** Hex of the transaction written with the flags ORed into the stream version
 *  (SERIALIZE_WITHOUT_WITNESS leaves out the witness data). */
std::string EncodeHexTx(const CTransaction& tx, int serializeFlags = 0);

/** The assembly text: opcode names, pushes of up to 4 bytes as numbers, longer
 *  pushes as hex. With fAttemptSighashDecode a strictly encoded signature in a
 *  spendable script shows its hash type as "[ALL]" and the like. A push that
 *  runs past the end shows as "[error]", which ends the text. */
std::string ScriptToAsmStr(const CScript& script, bool fAttemptSighashDecode = false);

/** A text of every byte: small numbers, short opcode names, and "0x" hex for
 *  everything else, unreadable tails included. */
std::string FormatScript(const CScript& script);

/** Adds to out: "asm", "hex" (only with fIncludeHex), then for a script with
 *  destinations "reqSigs", "type" and "addresses" (their address texts),
 *  otherwise "type" alone. */
void ScriptPubKeyToUniv(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex);

/** Adds to entry: "txid", "hash", "version", "locktime", "vin", "vout", then
 *  "blockhash" when hashBlock is not zero, and "hex" (witness form). */
void TxToUniv(const CTransaction& tx, const uint256& hashBlock, UniValue& entry);

#endif
