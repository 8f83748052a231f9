// Feeds outside bytes to one peer connection's framing, cut into chunks at
// points the input chooses: no crash; false exactly when a header announces
// more than MAX_SIZE; the payload buffer never runs more than one growth step
// ahead of the bytes received; every completed message hashes to the double
// SHA-256 of its payload; `complete` exactly when a message ended.
#include "base/logging.h"
#include "net/net.h"
#include "support/input.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_receive_msg_bytes {

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fPrintToDebugLog = false;
    fPrintToConsole = false;
    SelectParams(CBaseChainParams::REGTEST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput input(data, size);
    CNode node(0, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true);

    // The model: where the current message began and how long it is.
    std::vector<uint8_t> fed;
    size_t nMsgStart = 0;
    uint64_t nMsgLen = 0; // header + payload once the header is in, else 0
    size_t nCompleted = 0;

    while (!input.empty()) {
        const size_t nCut = input.Integral<uint8_t>();
        const size_t nScale = input.Integral<uint8_t>() % 4 == 0 ? 97 : 1;
        const size_t nChunk = 1 + nCut % 64 * nScale;
        const std::vector<uint8_t> chunk = input.Bytes(nChunk);
        if (chunk.empty()) break;

        // What the model expects from this chunk.
        bool fExpectFail = false;
        bool fExpectComplete = false;
        size_t nEnd = fed.size() + chunk.size();
        fed.insert(fed.end(), chunk.begin(), chunk.end());
        size_t nExpectCompleted = nCompleted;
        while (!fExpectFail) {
            if (nMsgLen == 0) {
                if (nEnd - nMsgStart < CMessageHeader::HEADER_SIZE) break;
                const uint8_t* p = &fed[nMsgStart + CMessageHeader::MESSAGE_SIZE_OFFSET];
                const uint32_t nSize = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
                if (nSize > MAX_SIZE) {
                    fExpectFail = true;
                    break;
                }
                nMsgLen = CMessageHeader::HEADER_SIZE + uint64_t(nSize);
            }
            if (nEnd - nMsgStart < nMsgLen) break;
            fExpectComplete = true;
            nExpectCompleted++;
            nMsgStart += nMsgLen;
            nMsgLen = 0;
        }

        bool complete = false;
        const bool fOk = node.ReceiveMsgBytes(reinterpret_cast<const char*>(chunk.data()), chunk.size(), complete);
        assert(fOk == !fExpectFail);
        if (!fOk) break;
        assert(complete == fExpectComplete);

        size_t nDone = 0;
        for (const CNetMessage& msg : node.GetRecvMsgs()) {
            if (!msg.complete()) {
                assert(msg.vRecv.size() <= msg.nDataPos + RECEIVE_PREALLOC_STEP);
                if (msg.in_data) assert(msg.vRecv.size() <= msg.hdr.nMessageSize);
                continue;
            }
            nDone++;
            assert(msg.GetMessageHash() == Hash(msg.vRecv.begin(), msg.vRecv.end()));
        }
        assert(nDone == nExpectCompleted);
        nCompleted = nExpectCompleted;
    }
    return 0;
}

} // namespace fuzz_receive_msg_bytes
