#include "qt/rpcconsole.h"

#include "rpc/client.h"
#include "rpc/server.h"

#include <univalue.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

const QStringList historyFilter = QStringList() << "importprivkey"
                                                << "importmulti"
                                                << "signmessagewithprivkey"
                                                << "signrawtransaction"
                                                << "walletpassphrase"
                                                << "walletpassphrasechange"
                                                << "encryptwallet";

const IconMapping ICON_MAPPING[] = {
    {"cmd-request", ":/icons/tx_input"},
    {"cmd-reply", ":/icons/tx_output"},
    {"cmd-error", ":/icons/tx_output"},
    {"misc", ":/icons/tx_inout"},
    {nullptr, nullptr}};

namespace {

enum class ConsoleParseState {
    BetweenWords,
    AfterComma,
    AfterBracket,
    InWord,
    InSingleQuotes,
    InDoubleQuotes,
    EscapeOutside,
    EscapeInDoubleQuotes,
    CommandRun,
    InResultQuery
};

/** What stands in the history for a secret-taking command's arguments. */
const char* const FILTERED_TEXT = "(\xe2\x80\xa6)";

/** A string as its own text, anything else as JSON indented by 2. */
std::string ResultText(const UniValue& result)
{
    if (result.isStr()) return result.get_str();
    return result.write(2);
}

/** The element or member that the result query strKey names. */
UniValue ApplyResultQuery(const UniValue& result, const std::string& strKey)
{
    if (result.isArray()) {
        size_t nIndex = 0;
        bool fPastEnd = false;
        for (char ch : strKey) {
            if (ch < '0' || ch > '9') throw std::runtime_error("Invalid result query");
            // An index too large for size_t is past the end as well.
            if (nIndex > (SIZE_MAX - 9) / 10) fPastEnd = true;
            else nIndex = nIndex * 10 + static_cast<size_t>(ch - '0');
        }
        if (fPastEnd || nIndex >= result.size()) return NullUniValue;
        return result[nIndex];
    }
    if (result.isObject()) return find_value(result, strKey);
    throw std::runtime_error("Invalid result query");
}

/** Runs one frame: its first word is the method, the rest its arguments. */
UniValue RunFrame(const std::vector<std::string>& vFrame)
{
    // A frame closed with no word in it ("()", a line of blanks) names no command.
    if (vFrame.empty()) throw std::runtime_error("Invalid Syntax");
    JSONRPCRequest request;
    request.method = vFrame[0];
    request.params = RPCConvertValues(vFrame[0], std::vector<std::string>(vFrame.begin() + 1, vFrame.end()));
    return tableRPC.execute(request);
}

} // namespace

bool RPCConsole::RPCParseCommandLine(std::string& strResult, const std::string& strCommand, const bool fExecute,
                                     std::string* const pstrFilteredOut)
{
    typedef ConsoleParseState State;
    std::vector<std::vector<std::string>> vStack;
    vStack.push_back(std::vector<std::string>());
    State state = State::BetweenWords;
    std::string strCurrent;
    UniValue lastResult;
    unsigned int nSensitiveDepth = 0;
    size_t nFilterStart = 0;
    std::vector<std::pair<size_t, size_t>> vFilterRanges;
    size_t nPos = 0;

    std::string strLine = strCommand;
    if (strLine.empty() || strLine.back() != '\n') strLine += "\n";

    auto addArgument = [&](const std::string& strWord) {
        if (vStack.empty()) throw std::runtime_error("Invalid Syntax");
        if (vStack.back().empty() && nSensitiveDepth == 0 &&
            historyFilter.contains(QString::fromStdString(strWord), Qt::CaseInsensitive)) {
            nSensitiveDepth = 1;
            nFilterStart = nPos;
        }
        vStack.back().push_back(strWord);
    };
    auto closeFrame = [&] {
        if (nSensitiveDepth > 0 && --nSensitiveDepth == 0) {
            // Nothing but blanks and queries can follow the outermost
            // command, so its range runs to the end of the line.
            vFilterRanges.emplace_back(nFilterStart, vStack.size() == 1 ? std::string::npos : nPos);
            nFilterStart = 0;
        }
        vStack.pop_back();
    };

    // Whether the last byte was taken by an escape: a trailing backslash.
    bool fEscapedEnd = false;
    for (nPos = 0; nPos < strLine.size(); ++nPos) {
        const char ch = strLine[nPos];
        fEscapedEnd = state == State::EscapeOutside || state == State::EscapeInDoubleQuotes;
        switch (state) {
        case State::CommandRun:
        case State::InResultQuery:
            if (ch == '[') {
                strCurrent.clear();
                state = State::InResultQuery;
                continue;
            }
            if (state == State::InResultQuery) {
                if (ch != ']') {
                    strCurrent += ch;
                    continue;
                }
                if (!strCurrent.empty() && fExecute) lastResult = ApplyResultQuery(lastResult, strCurrent);
                state = State::CommandRun;
                continue;
            }
            // The result is complete: it becomes an argument of the
            // enclosing frame, or the result text.
            closeFrame();
            strCurrent = ResultText(lastResult);
            if (!strCurrent.empty()) {
                if (!vStack.empty()) addArgument(strCurrent);
                else strResult = strCurrent;
            }
            strCurrent.clear();
            state = State::BetweenWords;
            // The byte itself is handled as between words.
            [[fallthrough]];
        case State::BetweenWords:
        case State::AfterComma:
        case State::AfterBracket:
        case State::InWord:
            switch (ch) {
            case '"':
                state = State::InDoubleQuotes;
                break;
            case '\'':
                state = State::InSingleQuotes;
                break;
            case '\\':
                state = State::EscapeOutside;
                break;
            case '(':
            case ')':
            case '\n':
                if (state == State::AfterComma) throw std::runtime_error("Invalid Syntax");
                if (state == State::InWord) {
                    if (ch == '(') {
                        if (vStack.empty()) throw std::runtime_error("Invalid Syntax");
                        // The word before "(" names a nested command, unless
                        // it is the first word of its frame.
                        if (!vStack.back().empty()) {
                            if (nSensitiveDepth > 0) ++nSensitiveDepth;
                            vStack.push_back(std::vector<std::string>());
                        }
                    }
                    if (vStack.empty()) throw std::runtime_error("Invalid Syntax");
                    addArgument(strCurrent);
                    strCurrent.clear();
                    state = State::AfterBracket;
                }
                if ((ch == ')' || ch == '\n') && !vStack.empty()) {
                    if (fExecute) lastResult = RunFrame(vStack.back());
                    strCurrent.clear();
                    state = State::CommandRun;
                }
                break;
            case ' ':
            case ',':
            case '\t':
                if (state == State::AfterComma && ch == ',') throw std::runtime_error("Invalid Syntax");
                if (state == State::InWord) {
                    addArgument(strCurrent);
                    strCurrent.clear();
                }
                if (ch == ',' && (state == State::InWord || state == State::AfterBracket)) state = State::AfterComma;
                else state = State::BetweenWords;
                break;
            default:
                strCurrent += ch;
                state = State::InWord;
            }
            break;
        case State::InSingleQuotes:
            if (ch == '\'') state = State::InWord;
            else strCurrent += ch;
            break;
        case State::InDoubleQuotes:
            if (ch == '"') state = State::InWord;
            else if (ch == '\\') state = State::EscapeInDoubleQuotes;
            else strCurrent += ch;
            break;
        case State::EscapeOutside:
            strCurrent += ch;
            state = State::InWord;
            break;
        case State::EscapeInDoubleQuotes:
            if (ch != '"' && ch != '\\') strCurrent += '\\';
            strCurrent += ch;
            state = State::InDoubleQuotes;
            break;
        }
    }

    if (pstrFilteredOut) {
        if (state == State::CommandRun) closeFrame();
        // A secret-taking command still open at the end: the rest is its.
        if (nSensitiveDepth > 0) vFilterRanges.emplace_back(nFilterStart, std::string::npos);
        *pstrFilteredOut = strCommand;
        for (auto it = vFilterRanges.rbegin(); it != vFilterRanges.rend(); ++it) {
            const size_t nLength = it->second == std::string::npos ? std::string::npos : it->second - it->first;
            pstrFilteredOut->replace(it->first, nLength, FILTERED_TEXT);
        }
    }
    if (fEscapedEnd) return false;
    switch (state) {
    case State::CommandRun:
        strResult = ResultText(lastResult);
        return true;
    case State::BetweenWords:
    case State::InWord:
        return true;
    default:
        return false;
    }
}
