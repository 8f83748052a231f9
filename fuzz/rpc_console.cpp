// Feeds console command lines to the argument conversion: a method (one of a
// few with conversion rows, or a name from the input) and its argument texts,
// in the positional and the named form, and each text as one JSON value. Only
// the conversion's runtime errors may escape; an accepted value written out
// parses back to the same text; one not converted is the argument unchanged.
#include "rpc/client.h"
#include "support/input.h"

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzz_rpc_console {

namespace {

void CheckValue(const UniValue& value)
{
    const std::string strWritten = value.write();
    assert(ParseNonRFCJSONValue(strWritten).write() == strWritten);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput input(data, size);
    static const char* const methods[] = {"getblock", "sendtoaddress", "echojson", "createrawtransaction", "GetBlock"};
    const uint8_t nChoice = input.Integral<uint8_t>();
    const std::string strMethod = nChoice < 5 * 40 ? methods[nChoice % 5] : input.String();
    std::vector<std::string> vArgs;
    while (!input.empty() && vArgs.size() < 16) vArgs.push_back(input.String());

    try {
        const UniValue params = RPCConvertValues(strMethod, vArgs);
        assert(params.isArray() && params.size() == vArgs.size());
        // Arguments not converted pass unchanged (as strings the JSON library
        // may not write back byte for byte: it normalises UTF-8 on reading).
        for (size_t i = 0; i < vArgs.size(); ++i) {
            if (rpcCvtTable.convert(strMethod, static_cast<int>(i))) CheckValue(params[i]);
            else assert(params[i].get_str() == vArgs[i]);
        }
    } catch (const std::runtime_error&) {
    }
    try {
        const UniValue params = RPCConvertNamedValues(strMethod, vArgs);
        assert(params.isObject() && params.size() == vArgs.size());
        for (size_t i = 0; i < vArgs.size(); ++i) {
            const std::string& strName = params.getKeys()[i];
            assert(vArgs[i].compare(0, strName.size() + 1, strName + "=") == 0);
            if (rpcCvtTable.convert(strMethod, strName)) CheckValue(params.getValues()[i]);
            else assert(params.getValues()[i].get_str() == vArgs[i].substr(strName.size() + 1));
        }
    } catch (const std::runtime_error&) {
    }
    for (const std::string& strArg : vArgs) {
        try {
            CheckValue(ParseNonRFCJSONValue(strArg));
        } catch (const std::runtime_error& e) {
            // The text carries the argument (up to a NUL, as what() is a C string).
            const std::string strExpected = "Error parsing JSON:" + strArg;
            assert(std::strcmp(e.what(), strExpected.c_str()) == 0);
        }
    }
    return 0;
}

} // namespace fuzz_rpc_console
