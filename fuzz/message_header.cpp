// Reads the 24-byte peer message header from outside bytes: validity against
// each network's message start, and the command text, never past 12 bytes.
#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"
#include "net/protocol.h"
#include "types/chainparams.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>

namespace fuzz_message_header {

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Oversized headers log a line each; with no file open the lines would
    // pile up in memory.
    fPrintToDebugLog = false;
    fPrintToConsole = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* chain : {"main", "test", "regtest"}) {
        CDataStream ds(data, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
        CMessageHeader hdr(Params(chain).MessageStart());
        try {
            ds >> hdr;
        } catch (const std::ios_base::failure&) {
            assert(size < CMessageHeader::HEADER_SIZE);
            return 0;
        }
        const std::string command = hdr.GetCommand();
        assert(command.size() <= CMessageHeader::COMMAND_SIZE);
        const bool fValid = hdr.IsValid(Params(chain).MessageStart());
        if (fValid) {
            assert(std::memcmp(hdr.pchMessageStart, Params(chain).MessageStart(), 4) == 0);
            assert(hdr.nMessageSize <= MAX_SIZE);
            for (const char c : command) assert(c >= 0x20 && c <= 0x7e);
        }
    }
    return 0;
}

} // namespace fuzz_message_header
