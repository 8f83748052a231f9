// The JSON forms of a transaction (optionally placed in a block) and of a
// script, as the raw-transaction commands, verbose blocks and REST print them.
// Callers of TxToJSON with a block hash hold cs_main; the rest reads only its
// arguments and the selected network's address prefixes.
#ifndef TAVRIN_RPC_TXJSON_H
#define TAVRIN_RPC_TXJSON_H

#include <cstddef>

class CScript;
class CTransaction;
class UniValue;
class uint256;

/** Appends "asm", "hex" (only with fIncludeHex), then "reqSigs", "type" and
 *  "addresses" for a script with destinations, else "type" alone. */
void ScriptPubKeyToJSON(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex);

/** Appends "txid", "hash", "size", "vsize", "version", "locktime", "vin" and
 *  "vout"; with a non-null hashBlock also "blockhash" and, for a block the
 *  full-block index or the mini-block index knows, its "confirmations"
 *  (and "time" and "blocktime" when it, or a mini block's parent, is on the
 *  active chain). Keys are appended, never replaced. */
void TxToJSON(const CTransaction& tx, const uint256& hashBlock, UniValue& entry);

/** At least as many JSON values as TxToJSON makes of tx (member names not
 *  counted), counted from the transaction alone: its fixed keys, eight per
 *  input and one per witness item, and per output ten and one for every 20
 *  script bytes (no script names more addresses than that). */
size_t TxJSONValueBound(const CTransaction& tx);

#endif
