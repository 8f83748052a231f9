// The REST request readers without a server: the input's text up to the
// first newline is the path after a prefix, the rest the request body. The
// suffix rule, the headers path and the getutxos path and body are read; a
// success never holds more than 15 outputs or a count outside 1 to 2000, and
// every refusal carries its status and message.
#include "rpc/rest.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_rest_request {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string strInput(reinterpret_cast<const char*>(data), size);
    const size_t nNewline = strInput.find('\n');
    const std::string strPath = strInput.substr(0, nNewline);
    const std::string strBody = nNewline == std::string::npos ? std::string() : strInput.substr(nNewline + 1);

    std::string strStem;
    const RetFormat rf = ParseDataFormat(strStem, strPath);
    assert(strPath.compare(0, strStem.size(), strStem) == 0);
    if (rf != RF_UNDEF) assert(strStem.size() < strPath.size() && strPath[strStem.size()] == '.');

    const CRESTHeadersRequest headers = ReadHeadersRequest(strPath);
    if (headers.nStatus == HTTP_STATUS_OK) {
        assert(headers.nCount >= 1 && headers.nCount <= MAX_REST_HEADERS_RESULTS);
        assert(headers.strError.empty());
    } else {
        assert(headers.nStatus == HTTP_STATUS_BAD_REQUEST && !headers.strError.empty());
    }

    const CGetUTXOsRequest utxos = ReadGetUTXOsRequest(strPath, strBody);
    if (utxos.nStatus == HTTP_STATUS_OK) {
        assert(utxos.vOutPoints.size() <= MAX_GETUTXOS_OUTPOINTS);
        assert(utxos.rf != RF_UNDEF && utxos.strError.empty());
    } else {
        assert(utxos.nStatus == HTTP_STATUS_BAD_REQUEST || utxos.nStatus == HTTP_STATUS_NOT_FOUND);
        assert(!utxos.strError.empty() && utxos.vOutPoints.empty());
    }
    return 0;
}

} // namespace fuzz_rest_request
