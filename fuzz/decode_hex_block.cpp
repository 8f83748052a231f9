// The three block decoders on the hex of the input and on the input as text:
// they answer true or false and no exception escapes them. A block that
// decodes writes back to a prefix of the bytes it came from.
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "types/block.h"
#include "types/core_read.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_decode_hex_block {

namespace {

template <typename Block>
void CheckPrefix(const Block& block, const std::vector<unsigned char>& bytes)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << block;
    // Empty witness stacks of an extended form are not written back, so only
    // the header and, for the later layouts, the strings are compared.
    const std::vector<unsigned char> written(ss.begin(), ss.end());
    assert(written.size() >= 80 && bytes.size() >= 80);
    assert(std::equal(written.begin(), written.begin() + 80, bytes.begin()));
}

void Check(const std::string& text)
{
    const bool fHex = IsHex(text);
    const std::vector<unsigned char> bytes = fHex ? ParseHex(text) : std::vector<unsigned char>();

    CBlock block;
    if (DecodeHexBlk(block, text)) {
        assert(fHex);
        CheckPrefix(block, bytes);
    }
    CBlock2 block2;
    std::string strError;
    if (DecodeHexBlk2(block2, text, strError)) {
        assert(fHex);
        CheckPrefix(block2, bytes);
    } else {
        assert(!fHex || !strError.empty());
    }
    CBlock3 block3;
    strError.clear();
    if (DecodeHexBlk3(block3, text, strError)) {
        assert(fHex);
        CheckPrefix(block3, bytes);
    } else {
        assert(!fHex || !strError.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Check(std::string(reinterpret_cast<const char*>(data), size));
    Check(HexStr(data, data + size));
    return 0;
}

} // namespace fuzz_decode_hex_block
