// Console command lines through the console's parser. The first byte picks the
// mode. Without execution, with the filtered line: only "Invalid Syntax"
// escapes; valid UTF-8 in gives valid UTF-8 filtered; an accepted line whose
// first word names a secret-taking command is filtered to the text up to that
// word followed by "(…)". With execution, over a few commands of its own:
// only runtime errors and JSON-RPC error objects escape.
#include "qt/rpcconsole.h"
#include "rpc/protocol.h"
#include "rpc/server.h"

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fuzz_qt_console_line {

namespace {

UniValue FuzzStr(const JSONRPCRequest& request)
{
    if (request.params.size() < 1 || !request.params[0].isStr()) throw JSONRPCError(RPC_INVALID_PARAMETER, "no text");
    return request.params[0].get_str();
}

UniValue FuzzObj(const JSONRPCRequest& request)
{
    UniValue result(UniValue::VOBJ);
    result.pushKV("chain", "regtest");
    UniValue vArgs(UniValue::VARR);
    for (size_t i = 0; i < request.params.size(); i++) vArgs.push_back(request.params[i]);
    result.pushKV("args", vArgs);
    result.pushKV("n", 7);
    return result;
}

UniValue FuzzFail(const JSONRPCRequest&)
{
    throw JSONRPCError(RPC_MISC_ERROR, "fail");
}

const CRPCCommand vFuzzCommands[] = {
    {"fuzz", "s", &FuzzStr, true, {"text"}},
    {"fuzz", "o", &FuzzObj, true, {}},
    {"fuzz", "f", &FuzzFail, true, {}},
};

/** Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or
 *  code points above U+10FFFF). */
bool IsValidUTF8(const std::string& str)
{
    size_t i = 0;
    while (i < str.size()) {
        const unsigned char c = str[i];
        size_t nMore;
        uint32_t nMin;
        uint32_t cp;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            nMore = 1, nMin = 0x80, cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            nMore = 2, nMin = 0x800, cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            nMore = 3, nMin = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + nMore >= str.size()) return false;
        for (size_t k = 1; k <= nMore; k++) {
            const unsigned char cc = str[i + k];
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (cp < nMin || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += nMore + 1;
    }
    return true;
}

/** The line's first word and the position of the byte that ends it, read as
 *  the console does; false when no word starts before a bracket or line end. */
bool FirstWord(const std::string& strLine, std::string& strWord, size_t& nEnd)
{
    size_t i = 0;
    while (i < strLine.size() && std::strchr(" \t,(", strLine[i]) && strLine[i] != '\0') i++;
    if (i == strLine.size() || strLine[i] == ')' || strLine[i] == '\n') return false;
    strWord.clear();
    enum { PLAIN, SINGLE, DOUBLE } mode = PLAIN;
    for (; i < strLine.size(); i++) {
        const char ch = strLine[i];
        if (mode == SINGLE) {
            if (ch == '\'') mode = PLAIN;
            else strWord += ch;
        } else if (mode == DOUBLE) {
            if (ch == '"') {
                mode = PLAIN;
            } else if (ch == '\\' && i + 1 < strLine.size()) {
                const char next = strLine[++i];
                if (next != '"' && next != '\\') strWord += '\\';
                strWord += next;
            } else {
                strWord += ch;
            }
        } else if (ch == '\'') {
            mode = SINGLE;
        } else if (ch == '"') {
            mode = DOUBLE;
        } else if (ch == '\\') {
            if (i + 1 == strLine.size()) return false;
            strWord += strLine[++i];
        } else if (ch != '\0' && std::strchr(" \t,()\n", ch)) {
            break;
        } else {
            strWord += ch;
        }
    }
    nEnd = i;
    return mode == PLAIN;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const CRPCCommand& command : vFuzzCommands) tableRPC.appendCommand(command.name, &command);
    // Only the commands above run; "stop" and "help" stay out.
    RPCServer::OnPreCommand([](const CRPCCommand& command) {
        if (command.category != "fuzz") throw std::runtime_error("not a fuzz command");
    });
    if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const bool fExecute = data[0] & 1;
    const std::string strLine(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string strResult;

    if (fExecute) {
        try {
            RPCConsole::RPCParseCommandLine(strResult, strLine, true);
        } catch (const UniValue& error) {
            assert(error.isObject());
        } catch (const std::runtime_error&) {
        }
        return 0;
    }

    std::string strFiltered;
    bool fAccepted;
    try {
        fAccepted = RPCConsole::RPCParseCommandLine(strResult, strLine, false, &strFiltered);
    } catch (const std::runtime_error& e) {
        assert(std::string(e.what()) == "Invalid Syntax");
        return 0;
    }
    if (IsValidUTF8(strLine)) assert(IsValidUTF8(strFiltered));
    std::string strWord;
    size_t nEnd;
    if (fAccepted && FirstWord(strLine, strWord, nEnd) &&
        historyFilter.contains(QString::fromStdString(strWord), Qt::CaseInsensitive)) {
        assert(strFiltered == strLine.substr(0, nEnd) + "(\xe2\x80\xa6)");
    }
    return 0;
}

} // namespace fuzz_qt_console_line
