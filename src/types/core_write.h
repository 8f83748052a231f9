// Writing transactions and scripts as text: hex of a serialised transaction,
// the assembly text of a script, and a script text that keeps every byte.
// No locks; any thread may call these.
#ifndef TAVRIN_TYPES_CORE_WRITE_H
#define TAVRIN_TYPES_CORE_WRITE_H

#include "script/script.h"

#include <string>

class CTransaction;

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

#endif
