// Parses outside address texts with name lookups off: host and port
// splitting, subnet texts and onion names. A valid subnet prints a text that
// parses back to the same subnet; a parsed address prints back to itself.
#include "net/netaddress.h"
#include "net/netbase.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_address_text {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    int port = 6666;
    std::string host;
    SplitHostPort(text, port, host);
    assert(port >= 1 && port <= 65535);
    assert(host.size() <= text.size());

    CSubNet subnet;
    if (LookupSubNet(text.c_str(), subnet)) {
        assert(subnet.IsValid());
        CSubNet back;
        const std::string printed = subnet.ToString();
        assert(LookupSubNet(printed.c_str(), back));
        assert(back == subnet);
    }

    CNetAddr addr;
    if (addr.SetSpecial(text)) {
        assert(addr.IsTor());
        CNetAddr back;
        assert(back.SetSpecial(addr.ToStringIP()));
        assert(back == addr);
    }

    if (LookupHost(text.c_str(), addr, false)) {
        CNetAddr back;
        assert(LookupHost(addr.ToStringIP().c_str(), back, false));
        assert(back == addr);
        (void)addr.GetGroup();
        (void)addr.GetReachabilityFrom(&back);
    }

    const CService service = LookupNumeric(text.c_str(), 6666);
    (void)service.ToString();
    return 0;
}

} // namespace fuzz_address_text
