// Feeds the input as the value of an "Authorization" header. The server runs
// with cookie credentials and three "-rpcauth" entries; the value must be
// admitted exactly when it is "Basic " and the Base64 of the cookie, or of a
// user and password whose HMAC under that user's salt, computed here, matches
// the entry.
#include "base/args.h"
#include "base/utilstrencodings.h"
#include "rpc/httprpc.h"
#include "rpc/httpserver.h"
#include "support/scratch_dir.h"
#include "types/chainparamsbase.h"
#include "types/crypto/hmac_sha256.h"

#include <boost/algorithm/string.hpp>

#include <cassert>
#include <fstream>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_http_auth {

namespace {

struct Entry {
    std::string user, salt, hash;
};

std::string HmacHex(const std::string& key, const std::string& data)
{
    unsigned char out[CHMAC_SHA256::OUTPUT_SIZE];
    CHMAC_SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size())
        .Write(reinterpret_cast<const unsigned char*>(data.data()), data.size())
        .Finalize(out);
    return HexStr(out, out + sizeof(out));
}

const std::vector<Entry> vEntries = {
    {"alice", "s1", HmacHex("s1", "pw")},
    {"bob", "", HmacHex("", "")},
    {"", "s3", HmacHex("s3", "x")},
};

std::string strCookie;

void Setup()
{
    const fs::path dir = MakeFuzzScratchDir("http_auth");
    std::vector<std::string> args{"fuzz", "-datadir=" + dir.string(), "-regtest", "-rpcport=0"};
    for (const Entry& e : vEntries) args.push_back("-rpcauth=" + e.user + ":" + e.salt + "$" + e.hash);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    ParseParameters(static_cast<int>(argv.size()), argv.data());
    SelectBaseParams(CBaseChainParams::REGTEST);
    assert(InitHTTPServer());
    assert(StartHTTPRPC());
    std::ifstream in((dir / "regtest" / ".cookie").string());
    std::getline(in, strCookie);
    assert(!strCookie.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool fSetUp = (Setup(), true);
    (void)fSetUp;
    const std::string header(reinterpret_cast<const char*>(data), size);

    bool fExpected = false;
    std::string strUser;
    if (header.compare(0, 6, "Basic ") == 0) {
        const std::string decoded = DecodeBase64(boost::trim_copy(header.substr(6)));
        const size_t colon = decoded.find(':');
        if (colon != std::string::npos) strUser = decoded.substr(0, colon);
        if (decoded == strCookie) fExpected = true;
        if (colon != std::string::npos) {
            for (const Entry& e : vEntries) {
                if (e.user == strUser && HmacHex(e.salt, decoded.substr(colon + 1)) == e.hash) fExpected = true;
            }
        }
    }
    std::string strUserOut;
    assert(RPCAuthorized(header, strUserOut) == fExpected);
    assert(strUserOut == strUser);
    return 0;
}

} // namespace fuzz_http_auth
