// The mini-block list of a third-layout block: the hex hashes of the mini
// blocks it carries, joined by vertical bars, or the word "none". One
// splitter serves every reader of the list (the proof-of-work exemption of a
// mini header, the replay of a connected block's mini blocks and the
// transaction lookup), so that all of them see the same pieces. Pure
// functions; any thread.
#ifndef TAVRIN_VALIDATION_MINIBLOCKLIST_H
#define TAVRIN_VALIDATION_MINIBLOCKLIST_H

#include "types/uint256.h"

#include <string>
#include <vector>

/** The list text of a block that carries no mini block. */
extern const char* const MINI_BLOCK_LIST_NONE;

/** The pieces of a list, cut at every vertical bar and kept in order (empty
 *  pieces included); no piece for "none" or an empty list. */
std::vector<std::string> SplitMiniBlockList(const std::string& strList);

/** The hash each piece names, read as hexadecimal text, in list order. A
 *  piece that is not a hash gives whatever its leading hex digits make; the
 *  callers only look such hashes up, and no mini block has them. */
std::vector<uint256> ParseMiniBlockList(const std::string& strList);

/** Whether a piece of the list is exactly the 64-digit lower-case hex text of
 *  hash: the test that exempts a listed mini header from proof of work. */
bool IsListedMiniBlock(const std::string& strList, const uint256& hash);

#endif
