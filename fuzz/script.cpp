// Parses the input as a script. Walking it with GetOp and writing each opcode
// back with the push form it was read in rebuilds the input whenever every
// push was complete; the signature-operation counts, the shape tests and
// FindAndDelete run on every script, with their results checked for
// consistency; push data read back as numbers keeps its minimal form.
#include "script/script.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace fuzz_script {

namespace {

void AppendPush(CScript& script, opcodetype opcode, const std::vector<unsigned char>& vch)
{
    std::vector<unsigned char> v{static_cast<unsigned char>(opcode)};
    const uint32_t n = vch.size();
    if (opcode == OP_PUSHDATA1) {
        v.push_back(static_cast<unsigned char>(n));
    } else if (opcode == OP_PUSHDATA2) {
        v.insert(v.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)});
    } else if (opcode == OP_PUSHDATA4) {
        v.insert(v.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                           static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)});
    }
    v.insert(v.end(), vch.begin(), vch.end());
    script.insert(script.end(), v.begin(), v.end());
}

void CheckNumber(const std::vector<unsigned char>& vch)
{
    try {
        const CScriptNum num(vch, true);
        assert(num.ToBytes() == vch);
    } catch (const scriptnum_error&) {
    }
    try {
        (void)CScriptNum(vch, false, 8).ToBytes();
    } catch (const scriptnum_error&) {
        assert(vch.size() > 8);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CScript script(data, data + size);

    CScript rebuilt;
    std::vector<CScript> vOps; //!< each complete opcode with its push data
    bool fComplete = true;
    CScript::const_iterator pc = script.begin();
    while (pc < script.end()) {
        const CScript::const_iterator pcOp = pc;
        opcodetype opcode;
        std::vector<unsigned char> vch;
        if (!script.GetOp(pc, opcode, vch)) {
            assert(opcode == OP_INVALIDOPCODE && vch.empty());
            fComplete = false;
            break;
        }
        assert(pc > pcOp && pc <= script.end());
        (void)GetOpName(opcode);
        if (opcode <= OP_PUSHDATA4) {
            AppendPush(rebuilt, opcode, vch);
            CheckNumber(vch);
            // The shortest push of the same data reads back to it.
            CScript pushed;
            pushed << vch;
            CScript::const_iterator pc2 = pushed.begin();
            opcodetype opcode2;
            std::vector<unsigned char> vch2;
            assert(pushed.GetOp(pc2, opcode2, vch2) && pc2 == pushed.end() && vch2 == vch);
        } else {
            rebuilt.insert(rebuilt.end(), static_cast<unsigned char>(opcode));
        }
        vOps.emplace_back(pcOp, pc);
    }
    if (fComplete) assert(rebuilt == script);

    const unsigned int nAccurate = script.GetSigOpCount(true);
    const unsigned int nRough = script.GetSigOpCount(false);
    assert(nAccurate <= nRough);
    (void)script.GetSigOpCount(script);
    (void)CScript().GetSigOpCount(script);
    const bool fP2SH = script.IsPayToScriptHash();
    assert(!fP2SH || size == 23);
    const bool fP2WSH = script.IsPayToWitnessScriptHash();
    assert(!fP2WSH || size == 34);
    int nWitnessVersion = -1;
    std::vector<unsigned char> vProgram;
    if (script.IsWitnessProgram(nWitnessVersion, vProgram)) {
        assert(nWitnessVersion >= 0 && nWitnessVersion <= 16);
        assert(vProgram.size() >= 2 && vProgram.size() <= 40 && vProgram.size() + 2 == size);
    }
    if (script.IsPushOnly()) assert(fComplete);
    (void)script.IsUnspendable();

    // Deleting one of its own opcodes removes it and nothing else.
    if (!vOps.empty()) {
        const CScript& pattern = vOps[size % vOps.size()];
        CScript copy = script;
        const int nFound = copy.FindAndDelete(pattern);
        assert(nFound >= 1);
        assert(copy.size() == script.size() - nFound * pattern.size());
    }
    CScript copy = script;
    assert(copy.FindAndDelete(CScript()) == 0 && copy == script);

    // Appending a script to itself doubles it.
    copy += copy;
    assert(copy.size() == 2 * size && std::equal(script.begin(), script.end(), copy.begin()) &&
           std::equal(script.begin(), script.end(), copy.begin() + size));
    return 0;
}

} // namespace fuzz_script
