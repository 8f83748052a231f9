// The RPC core every caller of a command goes through: the command record and
// the process-wide command table with its dispatch and help text, the own
// commands "help" and "stop", batches, the server's running flag and hooks,
// the warm-up state, named one-shot timers, and the helpers handlers use to
// check and convert parameters and to write their help.
//
// Threads: commands are executed by the HTTP workers and the GUI console's
// executor at once; the table changes only while the server is not running
// (start-up before StartRPC, shutdown after InterruptRPC). Warm-up and timer
// operations may be called from any thread.
#ifndef TAVRIN_RPC_SERVER_H
#define TAVRIN_RPC_SERVER_H

#include "rpc/protocol.h"
#include "types/amount.h"
#include "types/uint256.h"

#include <univalue.h>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

class CRPCCommand;

/** The default of "-rpcserialversion": raw data with witnesses. */
static const unsigned int DEFAULT_RPC_SERIALIZE_VERSION = 1;

namespace RPCServer {
/** Connects `slot` to the signal raised by StartRPC. */
boost::signals2::connection OnStarted(std::function<void()> slot);
/** Connects `slot` to the signal raised by StopRPC. */
boost::signals2::connection OnStopped(std::function<void()> slot);
/** Connects `slot` to the signal raised before every command runs, on the
 *  executing thread. A slot that throws refuses the command: its exception
 *  reaches the caller unchanged and the handler does not run. */
boost::signals2::connection OnPreCommand(std::function<void(const CRPCCommand&)> slot);
} // namespace RPCServer

/** Whether the server is running (StartRPC until InterruptRPC). */
bool IsRPCRunning();

/** Sets the status text that commands get (-28) during warm-up. */
void SetRPCWarmupStatus(const std::string& newStatus);
/** Ends warm-up; called once by start-up, while warm-up is on. */
void SetRPCWarmupFinished();
/** Whether warm-up is on; copies the status to *statusOut when not null. */
bool RPCIsInWarmup(std::string* statusOut);
/** Test hook: warm-up on again with its first status, as in a new process. */
void ResetRPCWarmupForTest();

/** One pending one-shot timer; destroying it cancels it if it has not fired. */
class RPCTimerBase
{
public:
    virtual ~RPCTimerBase() {}
};

/** A factory of one-shot timers running on the implementation's own thread
 *  (the HTTP event loop, the GUI console's Qt timers). */
class RPCTimerInterface
{
public:
    virtual ~RPCTimerInterface() {}
    /** A short constant name of the implementation, for the log. */
    virtual const char* Name() = 0;
    /** A new timer, owned by the caller, that runs `func` once after `millis`
     *  milliseconds unless it is destroyed first. */
    virtual RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) = 0;
};

/** Installs `iface` as the timer factory, replacing any other. */
void RPCSetTimerInterface(RPCTimerInterface* iface);
/** Installs `iface` only when no factory is installed. */
void RPCSetTimerInterfaceIfUnset(RPCTimerInterface* iface);
/** Uninstalls `iface` when it is the installed factory; else changes nothing.
 *  Once it returns, the core no longer calls `iface`. */
void RPCUnsetTimerInterface(RPCTimerInterface* iface);

/** Runs `func` once after `nSeconds` seconds through the installed factory,
 *  replacing (and cancelling) a pending timer of the same name. Throws -32603
 *  "No timer handler registered for RPC" when none is installed. */
void RPCRunLater(const std::string& name, std::function<void()> func, int64_t nSeconds);

typedef UniValue (*rpcfn_type)(const JSONRPCRequest& jsonRequest);

/** One command: plain data, held in a static table of the file that declares
 *  the command family and never copied into the command table. */
class CRPCCommand
{
public:
    //! Help group ("hidden" keeps the command out of the full listing).
    std::string category;
    //! The method name clients send.
    std::string name;
    //! Returns the result or throws a JSONRPCError object or a runtime error;
    //! with fHelpRequested set it throws a runtime error holding its help.
    rpcfn_type handler;
    //! The command may run while the node reports a safe-mode warning.
    bool fSafeModeAllowed;
    //! Names of the positional parameters in order, for named parameters.
    std::vector<std::string> vParamNames;
};

/** The command table: method name to command record (not owned). */
class CRPCTable
{
private:
    std::map<std::string, const CRPCCommand*> mapCommands;

public:
    /** A table holding "help" and "stop". */
    CRPCTable();

    /** The command of that name, or null. */
    const CRPCCommand* operator[](const std::string& name) const;

    /** The assembled help: of every command not hidden, by category, when
     *  `name` is empty; else of the command `name`. No final newline. */
    std::string help(const std::string& name, const JSONRPCRequest& helpreq) const;

    /** Runs one request: refused with -28 during warm-up and with -32601 for
     *  an unknown method; named parameters become positions (-8 for a name
     *  the command does not declare); a standard exception of the handler
     *  becomes -1 with its text; a JSONRPCError object passes unchanged. */
    UniValue execute(const JSONRPCRequest& request) const;

    /** Every registered name in ascending order. */
    std::vector<std::string> listCommands() const;

    /** Registers `pcmd` (which must outlive the table) under `name`. False,
     *  changing nothing, while the server is running or when the name is
     *  already taken (the first registration stays). */
    bool appendCommand(const std::string& name, const CRPCCommand* pcmd);
};

/** The process-wide command table. */
extern CRPCTable tableRPC;

/** Runs a JSON array of requests in order and returns the array of replies
 *  as compact JSON followed by "\n". */
std::string JSONRPCExecBatch(const UniValue& vReq);

/** The most JSON values (member names not counted) one request may hold.
 *  Read whole, each costs about 170 bytes, so a 32 MiB body of "0," would
 *  take 2.8 GB; the densest request a command takes, a list of inputs
 *  {"txid":"<64 hex>","vout":n,"sequence":n}, has a value per 24 bytes or
 *  more, fewer than 1.4 million in the largest body. One value per 16 bytes
 *  of that body leaves room for every such request. */
static const size_t MAX_RPC_REQUEST_VALUES = 1 << 21;
/** The most JSON values a reply built from a caller's own data (a decoded
 *  transaction) may hold: as many as a request. A transaction a block can
 *  hold makes well under a million. */
static const size_t MAX_RPC_REPLY_VALUES = MAX_RPC_REQUEST_VALUES;

/** The number of JSON values (member names not counted) in `strText`, read
 *  token by token up to the first token that is not JSON, without building
 *  them; counting stops once it is above nStopAbove. */
size_t CountJSONValues(const std::string& strText, size_t nStopAbove);
/** -32700 for a request of more than MAX_RPC_REQUEST_VALUES values. */
UniValue JSONRequestTooLargeError();

/** Whether `strText` holds one JSON array as UniValue::read reads it,
 *  checked token by token without building the values. */
bool IsJSONArrayText(const std::string& strText);
/** Runs the batch held in `strText` (text IsJSONArrayText accepts) element
 *  by element, as JSONRPCExecBatch runs the array, and hands the reply text
 *  out in pieces through `write` as each reply is made; only one element
 *  and its reply are held at a time. An element of more than
 *  MAX_RPC_REQUEST_VALUES values is answered JSONRequestTooLargeError
 *  without being read. `write` returning false (the client
 *  has gone) ends the batch early. */
void JSONRPCExecBatchText(const std::string& strText, const std::function<bool(const std::string&)>& write);

/** Sets the running flag and raises the started signal. */
bool StartRPC();
/** Clears the running flag: the table may change again and waiting commands stop waiting. */
void InterruptRPC();
/** Cancels every pending timer and raises the stopped signal. */
void StopRPC();

// Parameter checks and conversions. Every failure throws a JSONRPCError object.

/** The expected type of one member of an object: one JSON type, or any. */
struct UniValueType {
    UniValueType(UniValue::VType _type) : fAnyType(false), type(_type) {}
    UniValueType() : fAnyType(true) {}
    bool fAnyType;
    UniValue::VType type = UniValue::VNULL;
};

/** -3 "Expected type %s, got %s" when the value's type differs. */
void RPCTypeCheckArgument(const UniValue& value, UniValue::VType typeExpected);

/** Checks the parameters present against the list, position by position; a
 *  null parameter passes any type when `fAllowNull` is set. */
void RPCTypeCheck(const UniValue& params, const std::list<UniValue::VType>& typesExpected, bool fAllowNull = false);

/** Checks the members of `o` named in `typesExpected` ("Missing %s", "Expected
 *  type %s for %s, got %s"); with `fStrict` a member not named there fails
 *  ("Unexpected key %s"). */
void RPCTypeCheckObj(const UniValue& o, const std::map<std::string, UniValueType>& typesExpected,
                     bool fAllowNull = false, bool fStrict = false);

/** A JSON number or string of up to 8 decimals, 0 to MONEY_LIMIT. */
CAmount AmountFromValue(const UniValue& value);
/** The amount as a JSON number with exactly 8 decimals. */
UniValue ValueFromAmount(const CAmount& amount);

/** 64 hex digits, most significant byte first; -8 otherwise, naming `strName`. */
uint256 ParseHashV(const UniValue& v, const std::string& strName);
uint256 ParseHashO(const UniValue& o, const std::string& strKey);
/** An even number of hex digits as bytes; -8 otherwise, naming `strName`. */
std::vector<unsigned char> ParseHexV(const UniValue& v, const std::string& strName);
std::vector<unsigned char> ParseHexO(const UniValue& o, const std::string& strKey);

/** The command-line example line of a help text. */
std::string HelpExampleCli(const std::string& methodname, const std::string& args);
/** The HTTP example line of a help text (port 5555 on every network). */
std::string HelpExampleRpc(const std::string& methodname, const std::string& args);
/** Throws a command's help: its fixed text, then "Examples:" with both example
 *  lines for these arguments. */
[[noreturn]] void ThrowHelpWithExamples(const std::string& strText, const std::string& strMethod,
                                        const std::string& strArgs);

/** The serialisation flags of raw transactions and blocks in RPC, REST and
 *  ZeroMQ output: without witnesses for "-rpcserialversion=0", else none. */
int RPCSerializationFlags();

#endif
