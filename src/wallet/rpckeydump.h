// The key dump file of "dumpwallet" and "importwallet": the label and time
// encodings of its key lines, and the reader that brings a dump's keys into a
// wallet. Any thread may call the encoders; the reader's caller holds cs_main
// and the wallet's lock.
#ifndef TAVRIN_WALLET_RPCKEYDUMP_H
#define TAVRIN_WALLET_RPCKEYDUMP_H

#include <cstdint>
#include <istream>
#include <string>

class CWallet;

/** Longest line the reader looks at; a longer one is skipped unread. */
static const size_t MAX_DUMP_LINE_BYTES = 1 << 20;

/** The label as a dump writes it: bytes outside 0x21-0x7f and '%' become
 *  "%" and two lowercase hex digits, so the result holds no blank. */
std::string EncodeDumpString(const std::string& str);

/** Undoes EncodeDumpString: each '%' with two more characters after it takes
 *  them as one byte; any other character, and a '%' near the end, is kept. */
std::string DecodeDumpString(const std::string& str);

/** The dump's time text "%Y-%m-%dT%H:%M:%SZ" (UTC) as seconds since the epoch. */
std::string EncodeDumpTime(int64_t nTime);

/** Seconds since the epoch of a time in the dump's format, as a signed 32-bit
 *  value; 0 for text that does not parse. */
int64_t DecodeDumpTime(const std::string& str);

/** Reads a dump from the stream (nSize bytes long, for progress) and adds each
 *  key the wallet lacks with its time and label, the label first. nTimeBegin
 *  is lowered to the earliest time of an added key. False when a key was not
 *  added: the wallet refused it, or its label could not be written to the
 *  wallet file (fLabelLost then set); the others stay added. Caller holds
 *  cs_main and the wallet's lock. */
bool ImportDumpKeys(CWallet* pwallet, std::istream& file, int64_t nSize, int64_t& nTimeBegin, bool& fLabelLost);

#endif
