// Reading transactions, blocks, scripts and hashes from their text forms: hex
// of the serialised forms, the script word language, and hex JSON values.
// No locks; any thread may call these.
#ifndef TAVRIN_TYPES_CORE_READ_H
#define TAVRIN_TYPES_CORE_READ_H

#include "script/script.h"
#include "types/uint256.h"

#include <string>
#include <vector>

class CBlock;
class CBlock2;
class CBlock3;
struct CMutableTransaction;
class UniValue;

/** Reads a transaction from hex. With fTryNoWitness the form without witness
 *  data is tried first. True only when the whole text is one transaction;
 *  after false, tx holds whatever the failed read left. */
bool DecodeHexTx(CMutableTransaction& tx, const std::string& strHexTx, bool fTryNoWitness = false);

/** Read a block of the given layout from hex. Bytes after the block are not
 *  looked at. False for text that is not hex or a block that does not read;
 *  DecodeHexBlk2 and DecodeHexBlk3 then put the read failure's text in strError. */
bool DecodeHexBlk(CBlock& block, const std::string& strHexBlk);
bool DecodeHexBlk2(CBlock2& block, const std::string& strHexBlk, std::string& strError);
bool DecodeHexBlk3(CBlock3& block, const std::string& strHexBlk, std::string& strError);

/** A hash from hex text; throws std::runtime_error "<name> must be hexadecimal
 *  string (not '<text>')" when the text is not hex. */
uint256 ParseHashStr(const std::string& strHex, const std::string& strName);
/** ParseHashStr of a JSON string; any other value reads as empty text. */
uint256 ParseHashUV(const UniValue& v, const std::string& strName);
/** The bytes of a hex JSON string, with the message of ParseHashStr otherwise. */
std::vector<unsigned char> ParseHexUV(const UniValue& v, const std::string& strName);

/** Builds a script from words separated by blanks, tabs and line feeds:
 *  numbers, "0x" raw hex bytes, 'quoted' data pushes and opcode names with or
 *  without "OP_". Throws std::runtime_error "script parse error" at the first
 *  word that is none of these. */
CScript ParseScript(const std::string& s);

#endif
