// Mapping the listening port through UPnP against a fake gateway in python3.
// Discovery multicasts, so the test runs only inside a private network
// namespace: as root it runs itself again under "unshare -n"; elsewhere it is
// skipped with the reason.
#include "net/net.h"

#include "base/clientversion.h"
#include "base/node_env.h"
#include "addrman_util.h"
#include "loopback.h"
#include "support/oracle.h"
#include "types/chainparams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace upnp_tests {

namespace {

using namespace test;
using ::testing::HasSubstr;

const char* const NETNS_ENV = "TAVRIN_TEST_IN_NETNS";

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) n++;
    return n;
}

class UPnPTest : public NodeEnvTest
{
protected:
    /** Waits up to 20 s until `file` holds `n` lines containing `part`. */
    bool WaitFor(const std::string& file, const std::string& part, size_t n)
    {
        for (int i = 0; i < 400; i++) {
            if (Count(ReadFile(file), part) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(UPnPTest, MapsThePortOnTheGatewayAndRemovesTheMapping)
{
    if (!std::getenv(NETNS_ENV)) {
        if (::geteuid() != 0) GTEST_SKIP() << "UPnP discovery multicasts: runs only as root inside unshare -n";
        if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare -n is not available here";
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        // miniupnpc reads numbers out of its unterminated header buffer with
        // strtol, which stops at the first non-digit; AddressSanitizer's strict
        // string checks would take that for an overflow.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ChildProcess child({"unshare", "-n", self, "--gtest_filter=UPnPTest.*"},
                           {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":strict_string_checks=0",
                            std::string(NETNS_ENV) + "=1"});
        std::string out;
        for (int nEmpty = 0; nEmpty < 50;) {
            const std::string line = child.ReadLine();
            nEmpty = line.empty() ? nEmpty + 1 : 0;
            out += line + "\n";
            if (line.rfind("[  PASSED  ]", 0) == 0 || line.rfind("[  FAILED  ]", 0) == 0) break;
        }
        const int status = child.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_THAT(out, HasSubstr("[  PASSED  ] 1 test")) << out;
        return;
    }

    ASSERT_EQ(std::system("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo"), 0);
    SelectParams(CBaseChainParams::MAIN);
    SetArgs({"-datadir=" + tmp.path(), "-port=16789"});
    const std::string gatewayLog = tmp.path() + "/gateway.log";
    {
        ChildProcess gateway({PythonProgram(), TestDir() + "/net/fake_upnp_gateway.py", gatewayLog});
        ASSERT_EQ(gateway.ReadLine(), "ready");

        MapPort(true);
        ASSERT_TRUE(WaitFor(gatewayLog, "AddPortMapping", 1)) << ReadFile(gatewayLog);
        EXPECT_EQ(GetnScore(CService(Svc("93.184.216.34:16789"))), LOCAL_SCORE_UPNP);

        MapPort(true); // the first thread deletes its mapping and ends
        ASSERT_TRUE(WaitFor(gatewayLog, "AddPortMapping", 2)) << ReadFile(gatewayLog);
        const std::string log = ReadFile(gatewayLog);
        EXPECT_EQ(Count(log, "DeletePortMapping"), 1u) << log;
        MapPort(false);
        const std::string done = ReadFile(gatewayLog);
        EXPECT_EQ(Count(done, "DeletePortMapping"), 2u) << done;
        const std::string add = "AddPortMapping NewRemoteHost= NewExternalPort=16789 NewProtocol=TCP NewInternalPort=16789 "
                                "NewInternalClient=127.0.0.1 NewEnabled=1 NewPortMappingDescription=TAVRIN " +
                                FormatFullVersion() + " NewLeaseDuration=0";
        EXPECT_EQ(Count(done, add), 2u) << done;
        EXPECT_EQ(Count(done, "DeletePortMapping NewRemoteHost= NewExternalPort=16789 NewProtocol=TCP"), 2u) << done;
    }
    const std::string text = LogText();
    EXPECT_EQ(Count(text, "UPnP Port Mapping successful.\n"), 2u) << text;
    EXPECT_EQ(Count(text, "UPNP_DeletePortMapping() returned: 0\n"), 2u) << text;
    EXPECT_EQ(Count(text, "upnp thread start\n"), 2u) << text;
    EXPECT_EQ(Count(text, "upnp thread interrupt\n"), 2u) << text;
    EXPECT_THAT(text, HasSubstr("UPnP: ExternalIPAddress = 93.184.216.34\n"));

    // No gateway any more.
    MapPort(true);
    for (int i = 0; i < 400 && Count(LogText(), "upnp thread exit") == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    MapPort(false);
    EXPECT_THAT(LogText(), HasSubstr("No valid UPnP IGDs found\n"));
}

} // namespace

} // namespace upnp_tests
