// Writes the input as raw request bytes to a live HTTP server on loopback,
// reads until the server closes or goes quiet, and then checks that a
// well-formed request is still answered. A failed check prints both
// exchanges (bytes sent and received, how the reading ended, how long each
// took) and the reply before aborting.
#include "base/args.h"
#include "rpc/httpserver.h"
#include "support/http_exchange.h"
#include "support/scratch_dir.h"
#include "types/chainparamsbase.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_http_request {

namespace {

bool EchoPath(HTTPRequest* req, const std::string& strPath)
{
    req->ReadBody();
    req->WriteReply(200, strPath);
    return true;
}

uint16_t Setup()
{
    const fs::path dir = MakeFuzzScratchDir("http_request");
    const std::string strDataDir = "-datadir=" + dir.string();
    const char* argv[] = {"fuzz", strDataDir.c_str(), "-regtest"};
    ParseParameters(3, argv);
    SelectBaseParams(CBaseChainParams::REGTEST);
    const uint16_t nPort = StartFuzzHTTPServer([] { RegisterHTTPHandler("/", false, EchoPath); });
    std::atexit([] {
        InterruptHTTPServer();
        UnregisterHTTPHandler("/", false);
        StopHTTPServer();
    });
    return nPort;
}

[[noreturn]] void Fail(const char* pszCheck, const CFuzzHTTPExchange& fuzzed, const CFuzzHTTPExchange& checked)
{
    std::fprintf(stderr, "check failed: %s\n  the input's exchange: %s\n  the check's exchange: %s\n  its reply: ",
                 pszCheck, fuzzed.Describe().c_str(), checked.Describe().c_str());
    std::fwrite(checked.strReply.data(), 1, std::min<size_t>(checked.strReply.size(), 2048), stderr);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint16_t nPort = Setup();
    const CFuzzHTTPExchange fuzzed = FuzzHTTPExchange(nPort, data, size);
    const CFuzzHTTPExchange checked = FuzzHTTPExchange(nPort, "GET /ok HTTP/1.0\r\n\r\n");
    const std::string& reply = checked.strReply;
    if (reply.compare(0, 12, "HTTP/1.0 200") != 0 && reply.compare(0, 12, "HTTP/1.1 200") != 0) {
        Fail("a well-formed request is answered 200", fuzzed, checked);
    }
    if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "ok") != 0) {
        Fail("the answer ends with the path", fuzzed, checked);
    }
    return 0;
}

} // namespace fuzz_http_request
