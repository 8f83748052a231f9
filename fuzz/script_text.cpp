// The script texts: the input as a script through ScriptToAsmStr (both
// ways) and FormatScript, whose text parses back to the same bytes; and the
// input as words through ParseScript, from which only "script parse error"
// escapes. The sanitizers catch any read past the script.
#include "types/core_read.h"
#include "types/core_write.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fuzz_script_text {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CScript script(data, data + size);
    const std::string asmPlain = ScriptToAsmStr(script, false);
    const std::string asmSighash = ScriptToAsmStr(script, true);
    assert(asmPlain.empty() == script.empty());
    assert(asmSighash.empty() == script.empty());

    const std::string text = FormatScript(script);
    assert(ParseScript(text) == script);

    try {
        const CScript parsed = ParseScript(std::string(reinterpret_cast<const char*>(data), size));
        (void)FormatScript(parsed);
    } catch (const std::runtime_error& e) {
        assert(std::strcmp(e.what(), "script parse error") == 0);
    }
    return 0;
}

} // namespace fuzz_script_text
