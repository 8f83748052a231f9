// The debug console's command-line parser: runs a typed line as RPC commands
// of the node's own command table (nested calls, result queries) and yields
// the form of the line the history keeps, with the arguments of commands that
// take secrets blotted out. Any thread; it keeps no state between calls.
#ifndef TAVRIN_QT_RPCCONSOLE_H
#define TAVRIN_QT_RPCCONSOLE_H

#include <QStringList>

#include <string>

/** Names of the commands whose arguments never reach the history. */
extern const QStringList historyFilter;

/** The console's style classes with their icon resources, ended by an empty pair. */
extern const struct IconMapping {
    const char* url;
    const char* source;
} ICON_MAPPING[];

class RPCConsole
{
public:
    /** Parses strCommand (UTF-8) and, with fExecute, runs its commands in
     *  the order their frames close; strResult gets the last result as text.
     *  With pstrFilteredOut, it gets the line with each secret-taking
     *  command's arguments replaced by "(…)". False for an unclosed quote,
     *  a trailing backslash or an unclosed result query. Throws
     *  std::runtime_error "Invalid Syntax" or "Invalid result query"; the
     *  command table's and the argument conversion's errors pass through. */
    static bool RPCParseCommandLine(std::string& strResult, const std::string& strCommand, bool fExecute,
                                    std::string* pstrFilteredOut = nullptr);
};

#endif
