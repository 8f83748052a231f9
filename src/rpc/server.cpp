/*
 * Dispatches RPC requests and keeps the state around them: command table, hooks, warm-up status
 * and named timers. A batch element goes through JSONRPCExecOne, which parses it, to
 * CRPCTable::execute, which checks warm-up, finds the command, raises PreCommand and calls the
 * handler. Errors travel as thrown UniValue objects until JSONRPCExecOne turns them into replies.
 * Help text is gathered by calling handlers with the help flag and catching what they throw.
 * Commands must be registered while the running flag is clear, because the table has no lock;
 * warm-up state and timers have one each.
 */
#include "rpc/server.h"

#include "base/logging.h"
#include "base/sync.h"
#include "validation/validation.h"

#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace {

// Atomic because it is read and written without a lock. It also decides whether appendCommand may
// change the table.
std::atomic<bool> fRPCRunning{false};

// Guards fRPCInWarmup and rpcWarmupStatus together, so a reader gets a flag and a text that belong
// to each other.
CCriticalSection cs_rpcWarmup;
const char* const RPC_WARMUP_FIRST_STATUS = "RPC server started";
bool fRPCInWarmup = true;
std::string rpcWarmupStatus(RPC_WARMUP_FIRST_STATUS);

struct CRPCSignals {
    boost::signals2::signal<void()> Started;
    boost::signals2::signal<void()> Stopped;
    boost::signals2::signal<void(const CRPCCommand&)> PreCommand;
};
CRPCSignals g_rpcSignals;

// One lock for the timer factory and the pending timers. No timer's function
// runs under it, and no timer is destroyed under it.
std::mutex cs_rpcTimers;
RPCTimerInterface* timerInterface = nullptr;
// A timer that has fired keeps its entry here until a timer of the same name replaces it or
// StopRPC empties the map.
std::map<std::string, std::unique_ptr<RPCTimerBase>> deadlineTimers;

// The help flag is tested before anything else. CRPCTable::help calls this handler too while it
// builds the listing, and the throw ends that inner call instead of starting another listing.
UniValue help(const JSONRPCRequest& jsonRequest)
{
    if (jsonRequest.fHelpRequested || jsonRequest.params.size() > 1)
        throw std::runtime_error(
            "help ( \"command\" )\n"
            "\n"
            "List all commands, or get help for a specified command.\n"
            "\n"
            "Arguments:\n"
            "1. \"command\"     (string, optional) The command to get help on\n"
            "\n"
            "Result:\n"
            "\"text\"     (string) The help text\n");

    std::string strCommand;
    // get_str throws when the parameter is not a string, and execute reports that as
    // RPC_MISC_ERROR.
    if (jsonRequest.params.size() > 0) strCommand = jsonRequest.params[0].get_str();
    return tableRPC.help(strCommand, jsonRequest);
}

// The help test must stay ahead of StartShutdown: a plain "help" calls this handler with
// fHelpRequested set, and without the early throw, listing the commands would shut the node down.
UniValue stop(const JSONRPCRequest& jsonRequest)
{
    // One parameter is accepted and ignored.
    if (jsonRequest.fHelpRequested || jsonRequest.params.size() > 1)
        throw std::runtime_error(
            "stop\n"
            "\nStop TAVRIN server.");
    StartShutdown();
    return "TAVRIN server stopping";
}

// The table stores pointers to these records, so the array must live as long as tableRPC.
const CRPCCommand vRPCCommands[] = {
    //  category   name    handler  fSafeModeAllowed  vParamNames
    {"control", "help", &help, true, {"command"}},
    {"control", "stop", &stop, true, {}},
};

/** The request with its named parameters turned into positions. */
JSONRPCRequest TransformNamedArguments(const JSONRPCRequest& in, const std::vector<std::string>& argNames)
{
    // Copies everything in the request, so the handler sees the same method and id; only the
    // parameters are rebuilt.
    JSONRPCRequest out = in;
    out.params = UniValue(UniValue::VARR);
    // A name given twice: the last occurrence wins.
    const std::vector<std::string>& keys = in.params.getKeys();
    const std::vector<UniValue>& values = in.params.getValues();
    // The pointers refer to values inside `in`, which outlives this map.
    std::unordered_map<std::string, const UniValue*> argsIn;
    for (size_t i = 0; i < keys.size(); ++i) argsIn[keys[i]] = &values[i];
    // Nulls fill the holes between given parameters, never after the last one.
    int hole = 0;
    // Walks the declared names in order. With names a, b, c and the request {"c":5,"a":1}, a gives
    // [1], b opens a hole of one, and c fills it, giving [1,null,5]. With only a given the result
    // is [1], so a handler that tests params.size() sees the later parameters as absent.
    for (const std::string& argName : argNames) {
        auto fr = argsIn.find(argName);
        if (fr != argsIn.end()) {
            for (int i = 0; i < hole; ++i) out.params.push_back(UniValue());
            hole = 0;
            out.params.push_back(*fr->second);
            // Used names are taken out, so whatever is left after the loop was not declared by the
            // command.
            argsIn.erase(fr);
        } else {
            hole += 1;
        }
    }
    if (!argsIn.empty()) throw JSONRPCError(RPC_INVALID_PARAMETER, "Unknown named parameter " + argsIn.begin()->first);
    return out;
}

} // namespace

boost::signals2::connection RPCServer::OnStarted(std::function<void()> slot)
{
    return g_rpcSignals.Started.connect(slot);
}

boost::signals2::connection RPCServer::OnStopped(std::function<void()> slot)
{
    return g_rpcSignals.Stopped.connect(slot);
}

boost::signals2::connection RPCServer::OnPreCommand(std::function<void(const CRPCCommand&)> slot)
{
    return g_rpcSignals.PreCommand.connect(slot);
}

CRPCTable::CRPCTable()
{
    for (const CRPCCommand& cmd : vRPCCommands) mapCommands[cmd.name] = &cmd;
}

const CRPCCommand* CRPCTable::operator[](const std::string& name) const
{
    auto it = mapCommands.find(name);
    return it == mapCommands.end() ? nullptr : it->second;
}

// Builds the text by running handlers with fHelpRequested set and collecting the exceptions they
// throw. A handler that returns normally adds nothing.
std::string CRPCTable::help(const std::string& strCommand, const JSONRPCRequest& helpreq) const
{
    std::string strRet;
    std::string category;
    std::set<rpcfn_type> setDone;
    std::vector<std::pair<std::string, const CRPCCommand*>> vCommands;
    for (const auto& entry : mapCommands) {
        // The key is the category followed by the registered name, such as "controlhelp", so that
        // sorting compares the category first. The loop below cuts the category off again by its
        // length. Null records, which appendCommand does not reject, are skipped.
        if (entry.second) vCommands.push_back(std::make_pair(entry.second->category + entry.first, entry.second));
    }
    std::sort(vCommands.begin(), vCommands.end());

    JSONRPCRequest jreq = helpreq;
    jreq.fHelpRequested = true;
    // The caller's parameters belong to "help" itself and must not reach the other handlers.
    jreq.params = UniValue();

    for (const auto& command : vCommands) {
        const CRPCCommand* pcmd = command.second;
        const std::string strMethod = command.first.substr(pcmd->category.size());
        // Without a command name, everything but the hidden category passes. With a name, only the
        // exact match passes, and a hidden command can be found that way.
        if ((strCommand != "" || pcmd->category == "hidden") && strMethod != strCommand) continue;
        jreq.method = strMethod;
        try {
            rpcfn_type pfn = pcmd->handler;
            // A handler registered under two names runs once, so the full listing shows its help a
            // single time. Names filtered out above never reach the set, so asking for the second
            // name still works.
            if (setDone.insert(pfn).second) pfn(jreq);
        } catch (const std::exception& e) {
            std::string strHelp = std::string(e.what());
            if (strCommand == "") {
                // The full listing shows just the first line of each help text, which is why
                // handlers begin theirs with the usage line.
                if (strHelp.find('\n') != std::string::npos) strHelp = strHelp.substr(0, strHelp.find('\n'));
                // A heading is written when the category changes, for example "== Control ==" for
                // "control", with an empty line before it unless it is the first.
                if (category != pcmd->category) {
                    if (!strRet.empty()) strRet += "\n";
                    category = pcmd->category;
                    std::string firstLetter = category.substr(0, 1);
                    std::transform(firstLetter.begin(), firstLetter.end(), firstLetter.begin(), ::toupper);
                    strRet += "== " + firstLetter + category.substr(1) + " ==\n";
                }
            }
            strRet += strHelp + "\n";
        }
    }
    if (strRet == "") strRet = strprintf("help: unknown command: %s\n", strCommand);
    // The text ends in a newline here in either case, found or unknown, so it is not empty and
    // exactly that newline is dropped.
    strRet = strRet.substr(0, strRet.size() - 1);
    return strRet;
}

UniValue CRPCTable::execute(const JSONRPCRequest& request) const
{
    {
        // The lock covers only the test. Holding it while the handler runs would make commands
        // wait for each other and for status updates.
        LOCK(cs_rpcWarmup);
        if (fRPCInWarmup) throw JSONRPCError(RPC_IN_WARMUP, rpcWarmupStatus);
    }

    const CRPCCommand* pcmd = (*this)[request.method];
    // The lookup comes before the hook, so PreCommand slots never see an unknown method.
    if (!pcmd) throw JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found");

    // A slot's refusal reaches the caller as it is.
    g_rpcSignals.PreCommand(*pcmd);

    // Only standard exceptions are converted. A JSONRPCError is a UniValue and not a
    // std::exception, so it passes this catch with its own code, including the one
    // TransformNamedArguments throws for an unknown name.
    try {
        if (request.params.isObject()) return pcmd->handler(TransformNamedArguments(request, pcmd->vParamNames));
        return pcmd->handler(request);
    } catch (const std::exception& e) {
        throw JSONRPCError(RPC_MISC_ERROR, e.what());
    }
}

std::vector<std::string> CRPCTable::listCommands() const
{
    std::vector<std::string> commandList;
    for (const auto& entry : mapCommands) commandList.push_back(entry.first);
    return commandList;
}

bool CRPCTable::appendCommand(const std::string& name, const CRPCCommand* pcmd)
{
    if (IsRPCRunning()) return false;
    // emplace leaves an existing entry alone and reports false, so a later registration cannot
    // replace a command.
    return mapCommands.emplace(name, pcmd).second;
}

// Must be defined below vRPCCommands: dynamic initialisation within one file follows the order of
// definition, and the constructor reads that array.
CRPCTable tableRPC;

namespace {

// Turns every UniValue or standard exception into an error reply, so one bad element does not end
// a batch. The caller passes a fresh jreq; its id goes into the reply, as far as parsing had set
// it.
UniValue JSONRPCExecOne(JSONRPCRequest& jreq, const UniValue& req)
{
    try {
        UniValue error = jreq.parseOrError(req);
        if (!error.isNull()) return JSONRPCReplyObj(NullUniValue, error, jreq.id);
        UniValue result = tableRPC.execute(jreq);
        return JSONRPCReplyObj(result, NullUniValue, jreq.id);
    } catch (const UniValue& objError) {
        return JSONRPCReplyObj(NullUniValue, objError, jreq.id);
    } catch (const std::exception& e) {
        return JSONRPCReplyObj(NullUniValue, JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
    }
}

} // namespace

namespace {

/** UniValue::read refuses text nested deeper than this. */
const size_t MAX_JSON_DEPTH = 512;

/** Whether a token starts a value (a member name counts as one too, and is
 *  taken off again at its colon). */
bool TokenStartsValue(jtokentype tok)
{
    return jsonTokenIsValue(tok) || tok == JTOK_OBJ_OPEN || tok == JTOK_ARR_OPEN;
}

/** Walks JSON text token by token with the tokenizer UniValue::read uses
 *  and the same grammar, without building values, and calls `element` with
 *  the span of each element of the outermost value, which must be an
 *  array, and the number of values in it; `element` returning false stops
 *  the walk. False on any error. */
bool WalkJSONArray(const std::string& strText, const std::function<bool(const char*, const char*, size_t)>& element)
{
    enum Expect { VALUE, VALUE_OR_CLOSE, NAME, NAME_OR_CLOSE, COLON, COMMA_OR_CLOSE, NOTHING };
    const char* p = strText.data();
    const char* const end = p + strText.size();
    // Its size is the nesting depth: 0 outside the array, 1 directly inside it, where the elements
    // start and end.
    std::vector<bool> vInObject; // per open container: an object, else an array
    Expect expect = VALUE;
    const char* pElement = nullptr;
    size_t nValues = 0;
    std::string strToken;
    while (true) {
        const char* const pToken = p;
        unsigned int nConsumed = 0;
        const jtokentype tok = getJsonToken(strToken, nConsumed, p, end);
        p += nConsumed;
        if (tok == JTOK_ERR) return false;
        // The end of the text is good only once the outermost array has closed; empty or cut-off
        // text fails here.
        if (tok == JTOK_NONE) return expect == NOTHING;
        if (expect == NOTHING) return false;

        if (tok == JTOK_COMMA) {
            if (expect != COMMA_OR_CLOSE) return false;
            // After a comma a close is not accepted, which rejects "[1,]". back() is valid because
            // COMMA_OR_CLOSE is set only while a container is open.
            expect = vInObject.back() ? NAME : VALUE;
            continue;
        }
        if (tok == JTOK_COLON) {
            if (expect != COLON) return false;
            expect = VALUE;
            continue;
        }
        // Member names are left out. In [7,{"a":[1,2]}] the second element counts 4: the object,
        // the inner array, 1 and 2.
        if (TokenStartsValue(tok) && expect != NAME && expect != NAME_OR_CLOSE) ++nValues;
        if (expect == NAME || expect == NAME_OR_CLOSE) {
            if (tok == JTOK_STRING) {
                expect = COLON;
                continue;
            }
            if (!(tok == JTOK_OBJ_CLOSE && expect == NAME_OR_CLOSE)) return false;
        }
        if (tok == JTOK_OBJ_CLOSE || tok == JTOK_ARR_CLOSE) {
            const bool fObject = tok == JTOK_OBJ_CLOSE;
            // The bracket must match the innermost open container, so "[}" fails.
            if (vInObject.empty() || vInObject.back() != fObject) return false;
            if (!(expect == COMMA_OR_CLOSE || expect == (fObject ? NAME_OR_CLOSE : VALUE_OR_CLOSE))) return false;
            vInObject.pop_back();
        } else {
            if (expect != VALUE && expect != VALUE_OR_CLOSE) return false;
            if (vInObject.empty() && tok != JTOK_ARR_OPEN) return false;
            // A value starting at depth 1 is a new element: its start is remembered and the count
            // restarts at 1 for the element itself. This must come before the push below, which
            // would raise the depth.
            if (vInObject.size() == 1) {
                pElement = pToken;
                nValues = 1;
            }
            if (tok == JTOK_OBJ_OPEN || tok == JTOK_ARR_OPEN) {
                vInObject.push_back(tok == JTOK_OBJ_OPEN);
                if (vInObject.size() > MAX_JSON_DEPTH) return false;
                expect = tok == JTOK_OBJ_OPEN ? NAME_OR_CLOSE : VALUE_OR_CLOSE;
                // An opened container has not ended yet, so the end-of-value steps below wait for
                // its closing bracket, which reaches them after the pop.
                continue;
            }
        }
        // A value has ended.
        if (vInObject.empty()) {
            expect = NOTHING;
            continue;
        }
        // Back at depth 1 the element is complete, and p stands just behind its last token. A stop
        // asked for by the callback returns true, as it is no error in the text.
        if (vInObject.size() == 1 && pElement && !element(pElement, p, nValues)) return true;
        expect = COMMA_OR_CLOSE;
    }
}

} // namespace

bool IsJSONArrayText(const std::string& strText)
{
    // The callback never stops the walk, so true means that the whole text was checked, not just a
    // first part.
    return WalkJSONArray(strText, [](const char*, const char*, size_t) { return true; });
}

size_t CountJSONValues(const std::string& strText, size_t nStopAbove)
{
    const char* p = strText.data();
    const char* const end = p + strText.size();
    size_t nValues = 0;
    // Names are first counted as values and taken off at their colon, so {"a":[1,2]} gives 5 - 1 =
    // 4. In valid JSON a value follows each name, so counting a name for a moment cannot push the
    // count past the final one. nNames never exceeds nValues, which keeps the unsigned difference
    // from wrapping.
    size_t nNames = 0;
    std::string strToken;
    while (nValues - nNames <= nStopAbove) {
        unsigned int nConsumed = 0;
        const jtokentype tok = getJsonToken(strToken, nConsumed, p, end);
        p += nConsumed;
        if (tok == JTOK_ERR || tok == JTOK_NONE) break;
        if (TokenStartsValue(tok)) ++nValues;
        // The string before a colon was a member name.
        if (tok == JTOK_COLON && nNames < nValues) ++nNames;
    }
    return nValues - nNames;
}

UniValue JSONRequestTooLargeError()
{
    return JSONRPCError(RPC_PARSE_ERROR, strprintf("Parse error: a request may hold at most %u JSON values",
                                                   MAX_RPC_REQUEST_VALUES));
}

void JSONRPCExecBatchText(const std::string& strText, const std::function<bool(const std::string&)>& write)
{
    bool fFirst = true;
    bool fGoOn = true;
    std::string strPiece; // reused: its buffer outlives each element
    WalkJSONArray(strText, [&](const char* pBegin, const char* pEnd, size_t nValues) {
        // Read inside brackets, as in the whole text: UniValue::read
        // takes only an object or an array as the outermost value.
        UniValue wrapped;
        UniValue reply;
        // Tested before the element is read, so the memory for its values is never taken. Its id
        // is therefore unknown and the reply carries a null one.
        if (nValues > MAX_RPC_REQUEST_VALUES) {
            reply = JSONRPCReplyObj(NullUniValue, JSONRequestTooLargeError(), NullUniValue);
        } else if (wrapped.read("[" + std::string(pBegin, pEnd) + "]") && wrapped.size() == 1) {
            JSONRPCRequest jreq;
            reply = JSONRPCExecOne(jreq, wrapped[0]);
        } else {
            reply = JSONRPCReplyObj(NullUniValue, JSONRPCError(RPC_PARSE_ERROR, "Parse error"), NullUniValue);
        }
        // The brackets and commas are written by hand around the replies: two elements go out as
        // "[" with the first reply, "," with the second, then "]" and a newline, the same text
        // JSONRPCExecBatch returns.
        strPiece = fFirst ? "[" : ",";
        strPiece += reply.write();
        fGoOn = write(strPiece);
        fFirst = false;
        return fGoOn;
    });
    // Nothing more is written once `write` has returned false. fFirst is still set when the array
    // had no elements.
    if (fGoOn) write(fFirst ? "[]\n" : "]\n");
}

std::string JSONRPCExecBatch(const UniValue& vReq)
{
    UniValue ret(UniValue::VARR);
    for (size_t i = 0; i < vReq.size(); ++i) {
        JSONRPCRequest jreq;
        ret.push_back(JSONRPCExecOne(jreq, vReq[i]));
    }
    return ret.write() + "\n";
}

bool IsRPCRunning()
{
    return fRPCRunning;
}

bool StartRPC()
{
    LogPrint("rpc", "Starting RPC\n");
    // Set before the signal, so slots already see a running server and can no longer register
    // commands.
    fRPCRunning = true;
    g_rpcSignals.Started();
    return true;
}

void InterruptRPC()
{
    LogPrint("rpc", "Interrupting RPC\n");
    fRPCRunning = false;
}

void StopRPC()
{
    LogPrint("rpc", "Stopping RPC\n");
    // The timers are destroyed outside the lock: a timer's destruction may
    // wait for its function, which may schedule another timer.
    std::map<std::string, std::unique_ptr<RPCTimerBase>> timers;
    {
        std::lock_guard<std::mutex> lock(cs_rpcTimers);
        timers.swap(deadlineTimers);
    }
    timers.clear();
    // Raised after the timers taken from the map are destroyed, so slots run with those already
    // cancelled.
    g_rpcSignals.Stopped();
}

void SetRPCWarmupStatus(const std::string& newStatus)
{
    LOCK(cs_rpcWarmup);
    rpcWarmupStatus = newStatus;
}

void SetRPCWarmupFinished()
{
    LOCK(cs_rpcWarmup);
    // A second call without a reset in between trips the assertion. The last status text is kept.
    assert(fRPCInWarmup);
    fRPCInWarmup = false;
}

bool RPCIsInWarmup(std::string* statusOut)
{
    LOCK(cs_rpcWarmup);
    if (statusOut) *statusOut = rpcWarmupStatus;
    return fRPCInWarmup;
}

void ResetRPCWarmupForTest()
{
    LOCK(cs_rpcWarmup);
    fRPCInWarmup = true;
    rpcWarmupStatus = RPC_WARMUP_FIRST_STATUS;
}

void RPCSetTimerInterface(RPCTimerInterface* iface)
{
    std::lock_guard<std::mutex> lock(cs_rpcTimers);
    timerInterface = iface;
}

void RPCSetTimerInterfaceIfUnset(RPCTimerInterface* iface)
{
    std::lock_guard<std::mutex> lock(cs_rpcTimers);
    if (!timerInterface) timerInterface = iface;
}

// Takes the lock that RPCRunLater holds while calling the factory, so it waits for a NewTimer call
// in progress. Comparing the pointers keeps one owner from removing a factory that another has
// installed.
void RPCUnsetTimerInterface(RPCTimerInterface* iface)
{
    std::lock_guard<std::mutex> lock(cs_rpcTimers);
    if (timerInterface == iface) timerInterface = nullptr;
}

// NewTimer runs under cs_rpcTimers, so an implementation must not call these timer functions from
// it: std::mutex is not recursive.
void RPCRunLater(const std::string& name, std::function<void()> func, int64_t nSeconds)
{
    // The largest number of seconds whose milliseconds still fit, 9223372036854775. Anything
    // beyond it in either direction is clamped, as signed overflow is undefined.
    const int64_t nLimit = std::numeric_limits<int64_t>::max() / 1000;
    const int64_t nMillis = nSeconds > nLimit ? std::numeric_limits<int64_t>::max()
                          : nSeconds < -nLimit ? std::numeric_limits<int64_t>::min()
                          : nSeconds * 1000;
    // Declared outside the locked block so that the old timer outlives the lock, even when an
    // exception leaves the block.
    std::unique_ptr<RPCTimerBase> replaced;
    {
        std::lock_guard<std::mutex> lock(cs_rpcTimers);
        // Checked before the map is touched: on this error a pending timer of that name stays as
        // it was.
        if (!timerInterface) throw JSONRPCError(RPC_INTERNAL_ERROR, "No timer handler registered for RPC");
        auto it = deadlineTimers.find(name);
        if (it != deadlineTimers.end()) {
            replaced = std::move(it->second);
            // The old entry has to go, since emplace would not overwrite it.
            deadlineTimers.erase(it);
        }
        LogPrint("rpc", "queue run of timer %s in %i seconds (using %s)\n", name, nSeconds, timerInterface->Name());
        // The factory is called under the lock, so that it is never used once uninstalled.
        deadlineTimers.emplace(name, std::unique_ptr<RPCTimerBase>(timerInterface->NewTimer(func, nMillis)));
    }
    // Destroying the replaced timer cancels it, if it has not fired.
    replaced.reset();
}
