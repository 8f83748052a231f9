// The node's options: two process-wide maps filled from the command line (and
// from the configuration file), typed queries, soft and forced settings, and
// the layout of the option help text.
#ifndef TAVRIN_BASE_ARGS_H
#define TAVRIN_BASE_ARGS_H

#include "base/sync.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/** Guards both option maps; held for each whole operation on them. */
extern CCriticalSection cs_args;
/** Option name (with its leading "-") to its value. */
extern std::map<std::string, std::string> mapArgs;
/** Option name to every value given for it: the command line's, then the
 *  configuration file's. Written only while options are read in. */
extern std::map<std::string, std::vector<std::string>> _mapMultiArgs;
/** Read-only view of _mapMultiArgs, complete before other threads start. */
extern const std::map<std::string, std::vector<std::string>>& mapMultiArgs;

/** Turns "-nofoo=<v>" into "-foo" with "0" when <v> is empty or true and "1"
 *  otherwise; other names are left alone. Callers hold cs_args. */
void InterpretNegativeSetting(std::string& strKey, std::string& strValue);

/** A value read as a boolean: the empty text is true; any other text is true
 *  exactly when its leading decimal number is not zero. */
bool InterpretBool(const std::string& strValue);

/** Empties both maps and fills them from the command line. Parsing stops at
 *  the first argument that does not begin with "-" or "/". */
void ParseParameters(int argc, const char* const argv[]);

std::string GetArg(const std::string& strArg, const std::string& strDefault);
int64_t GetArg(const std::string& strArg, int64_t nDefault);
/** nValue * nFactor (nFactor > 0), held at the 64-bit limits instead of
 *  wrapping: how an option counted in units becomes bytes. */
int64_t SaturatingMultiply(int64_t nValue, int64_t nFactor);
bool GetBoolArg(const std::string& strArg, bool fDefault);
/** Whether the option is present, whatever its value. */
bool IsArgSet(const std::string& strArg);

/** Stores the value only when the option is absent; returns whether it did. */
bool SoftSetArg(const std::string& strArg, const std::string& strValue);
/** SoftSetArg with "1" for true and "0" for false. */
bool SoftSetBoolArg(const std::string& strArg, bool fValue);
/** Stores the value, replacing any earlier one (the multi map is untouched). */
void ForceSetArg(const std::string& strArg, const std::string& strValue);

/** A group title of the option help. */
std::string HelpMessageGroup(const std::string& message);
/** One option entry of the help: the option on its own line, then the
 *  description wrapped and indented. */
std::string HelpMessageOpt(const std::string& option, const std::string& message);

#endif
