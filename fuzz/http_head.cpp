// Reads the heads of HTTP requests one after another from outside bytes, as
// a connection's bytes come, skipping the bodies whose length they give:
// read whole and read in pieces (their sizes taken from the input) give the
// same heads, parts and verdicts, and no head passes the size bound.
#include "rpc/httphead.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_http_head {

namespace {

/** One head's verdict and parts, or the body bytes skipped before it. */
struct Step {
    int nResult = 0;
    std::string strMethod, strURI, strVersion;
    std::vector<std::pair<std::string, std::string>> vHeaders;
    int nBody = 0;
    uint64_t nLength = 0;
    size_t nHeadSize = 0;

    bool operator==(const Step& o) const
    {
        return nResult == o.nResult && strMethod == o.strMethod && strURI == o.strURI &&
               strVersion == o.strVersion && vHeaders == o.vHeaders && nBody == o.nBody && nLength == o.nLength &&
               nHeadSize == o.nHeadSize;
    }
};

/** Follows the bytes in pieces whose sizes cycle through vPieces (0: the rest). */
std::vector<Step> Follow(const uint8_t* data, size_t size, const std::vector<size_t>& vPieces)
{
    std::vector<Step> vSteps;
    CHTTPHeadReader reader;
    uint64_t nBodyLeft = 0;
    size_t nPos = 0;
    size_t nPiece = 0;
    while (nPos < size) {
        size_t nLen = vPieces[nPiece++ % vPieces.size()];
        if (nLen == 0 || nLen > size - nPos) nLen = size - nPos;
        const char* p = reinterpret_cast<const char*>(data) + nPos;
        size_t nDone = 0;
        while (nDone < nLen) {
            if (nBodyLeft > 0) {
                const size_t nSkip = static_cast<size_t>(std::min<uint64_t>(nBodyLeft, nLen - nDone));
                nBodyLeft -= nSkip;
                nDone += nSkip;
                continue;
            }
            size_t nUsed = 0;
            const CHTTPHeadReader::Result result = reader.Read(p + nDone, nLen - nDone, nUsed);
            assert(nUsed <= nLen - nDone);
            assert(reader.HeadSize() <= MAX_HTTP_HEAD_SIZE);
            nDone += nUsed;
            if (result == CHTTPHeadReader::MORE) {
                assert(nDone == nLen);
                continue;
            }
            Step step;
            step.nResult = result;
            // How far a refused head was read depends on its pieces.
            if (result == CHTTPHeadReader::BAD) {
                vSteps.push_back(step);
                return vSteps;
            }
            step.nHeadSize = reader.HeadSize();
            assert(reader.strVersion == "HTTP/1.0" || reader.strVersion == "HTTP/1.1");
            assert(!reader.strMethod.empty() && reader.strMethod.find(' ') == std::string::npos);
            assert(!reader.strURI.empty() && reader.strURI.find(' ') == std::string::npos);
            step.strMethod = reader.strMethod;
            step.strURI = reader.strURI;
            step.strVersion = reader.strVersion;
            step.vHeaders = reader.vHeaders;
            step.nBody = reader.body;
            step.nLength = reader.nContentLength;
            if (reader.body == CHTTPHeadReader::LENGTH) {
                assert(reader.nContentLength > 0 && reader.nContentLength < 1000000000000000000ULL);
                nBodyLeft = reader.nContentLength;
            }
            vSteps.push_back(step);
            if (reader.body == CHTTPHeadReader::UNTRACKED) return vSteps;
            reader.Reset();
        }
        nPos += nLen;
    }
    return vSteps;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<Step> vWhole = Follow(data, size, {0});
    std::vector<size_t> vPieces;
    for (size_t i = 0; i < std::min<size_t>(size, 4); i++) vPieces.push_back(1 + data[i] % 16);
    if (vPieces.empty()) vPieces.push_back(1);
    assert(Follow(data, size, vPieces) == vWhole);
    assert(Follow(data, size, {1}) == vWhole);
    return 0;
}

} // namespace fuzz_http_head
