// The text of a salvage dump as the library might write it, damaged: the
// parse never fails other than by its result, and its pairs are exactly the
// complete key and value lines of the first data section, decoded as hex,
// found by an independent walk over the lines. A salvage's choice of those
// pairs (no filter) writes each key once, with its first value.
#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "wallet/db.h"
#include "wallet/salvagechoice.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_salvage_dump {

namespace {

/** Nothing is logged: with no log file open, every warning of the parse
 *  would be held in memory until the process ends. */
struct QuietLog
{
    QuietLog()
    {
        fPrintToDebugLog = false;
        fPrintToConsole = false;
    }
};

struct ExpectedParse {
    bool fResult = false;
    std::vector<std::pair<std::string, std::string>> vLines;
};

/** The same rules as a plain walk: whole lines only; after "HEADER=END" the
 *  lines pair up until "DATA=END" or the end of the text. */
ExpectedParse Walk(const std::string& text)
{
    std::vector<std::string> vLines;
    size_t pos = 0;
    for (size_t nEnd; (nEnd = text.find('\n', pos)) != std::string::npos; pos = nEnd + 1) {
        vLines.push_back(text.substr(pos, nEnd - pos));
    }
    ExpectedParse parse;
    size_t i = 0;
    while (i < vLines.size() && vLines[i] != "HEADER=END") i++;
    if (i < vLines.size()) i++;
    while (i < vLines.size()) {
        if (vLines[i] == "DATA=END") {
            parse.fResult = true;
            break;
        }
        if (i + 1 >= vLines.size() || vLines[i + 1] == "DATA=END") break;
        parse.vLines.emplace_back(vLines[i], vLines[i + 1]);
        i += 2;
    }
    return parse;
}

bool SameBytes(const CDBEnv::RecordBytes& v, const std::string& line)
{
    const std::vector<unsigned char> vExpected = ParseHex(line);
    return std::vector<unsigned char>(v.begin(), v.end()) == vExpected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QuietLog quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<CDBEnv::KeyValPair> vPairs;
    const bool fResult = CDBEnv::ParseSalvageDump(text, vPairs);
    const ExpectedParse expected = Walk(text);
    assert(fResult == expected.fResult);
    assert(vPairs.size() == expected.vLines.size());
    for (size_t i = 0; i < vPairs.size(); i++) {
        assert(SameBytes(vPairs[i].first, expected.vLines[i].first));
        assert(SameBytes(vPairs[i].second, expected.vLines[i].second));
    }
    CSalvageChoice choice(nullptr, nullptr);
    std::map<CDBEnv::RecordBytes, size_t> mapFirst;
    for (size_t i = 0; i < vPairs.size(); i++) {
        const bool fFirst = mapFirst.emplace(vPairs[i].first, i).second;
        assert(choice.Choose(vPairs[i]) == fFirst);
    }
    return 0;
}

} // namespace fuzz_salvage_dump
