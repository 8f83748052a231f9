// Every test of this program leaves the process-wide network settings as it
// found them (per-network and name proxies, name lookups, the connect
// time-out, the networks taken as unreachable, discovery and listening): a
// listener saves them before each test and puts them back after it, so that
// the tests hold when the program runs them all in one process. The SOCKS5
// interrupt a connection manager's Interrupt raises (its Start lowers it)
// is lowered after each test, as a fresh process has it.
#include "net/net.h"
#include "net/netbase.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace {

class NetSettingsRestorer : public ::testing::EmptyTestEventListener
{
    struct Settings {
        std::array<std::optional<proxyType>, NET_MAX> proxies;
        std::optional<proxyType> nameProxy;
        bool fNameLookup = false;
        int nConnectTimeout = 0;
        std::array<bool, NET_MAX> limited{};
        bool fDiscover = false;
        bool fListen = false;
    };
    Settings saved;

    void OnTestStart(const ::testing::TestInfo&) override
    {
        for (int n = 0; n < NET_MAX; n++) {
            proxyType proxy;
            saved.proxies[n].reset();
            if (GetProxy(static_cast<Network>(n), proxy)) saved.proxies[n] = proxy;
            saved.limited[n] = IsLimited(static_cast<Network>(n));
        }
        proxyType proxy;
        saved.nameProxy.reset();
        if (GetNameProxy(proxy)) saved.nameProxy = proxy;
        saved.fNameLookup = fNameLookup;
        saved.nConnectTimeout = nConnectTimeout;
        saved.fDiscover = fDiscover;
        saved.fListen = fListen;
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        ClearProxies();
        for (int n = 0; n < NET_MAX; n++) {
            if (saved.proxies[n]) SetProxy(static_cast<Network>(n), *saved.proxies[n]);
            SetLimited(static_cast<Network>(n), saved.limited[n]);
        }
        if (saved.nameProxy) SetNameProxy(*saved.nameProxy);
        fNameLookup = saved.fNameLookup;
        nConnectTimeout = saved.nConnectTimeout;
        fDiscover = saved.fDiscover;
        fListen = saved.fListen;
        InterruptSocks5(false);
    }
};

[[maybe_unused]] const bool fNetSettingsRestorerAdded = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new NetSettingsRestorer);
    return true;
}();

} // namespace
