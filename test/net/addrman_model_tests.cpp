// The address book against an independent python3 model of its two tables
// (addrman_model.py): a seeded run of some 20,000 calls over about 2,000
// addresses, with the clock moving, is logged with every random draw of the
// book and replayed by the model; every 1,000 calls the book's serialised
// form equals the model's bytes and reloads to the same bytes.
#include "net/addrman.h"

#include "addrman_util.h"
#include "base/clientversion.h"
#include "base/streams.h"
#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "net/timedata.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace addrman_model_tests {

namespace {

using namespace test;

const int64_t T0 = 1700000000;
const int CALLS = 20000;
const int CHECKPOINT_EVERY = 1000;

/** One address of the run: its 16 bytes and the port it is usually heard with. */
struct PoolAddr {
    std::array<uint8_t, 16> vch;
    uint16_t nPort;
};

std::array<uint8_t, 16> Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

CNetAddr NetOf(const std::array<uint8_t, 16>& vch)
{
    CNetAddr addr;
    addr.SetRaw(NET_IPV6, vch.data());
    return addr;
}

std::string HexOf(const std::array<uint8_t, 16>& vch)
{
    return HexStr(vch.begin(), vch.end());
}

/** The 16 address bytes of `addr` in hex. */
std::string NetHex(const CNetAddr& addr)
{
    std::array<uint8_t, 16> vch;
    for (int n = 0; n < 16; n++) vch[n] = static_cast<uint8_t>(addr.GetByte(15 - n));
    return HexOf(vch);
}

std::string Record(const CAddress& addr)
{
    return NetHex(addr) + ":" + std::to_string(addr.GetPort()) + ":" + std::to_string(static_cast<uint64_t>(addr.nServices)) +
           ":" + std::to_string(addr.nTime);
}

std::string Body(const CAddrMan& am)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << am;
    return std::string(ss.begin(), ss.end());
}

/** The addresses of the run: 8 IPv4 /16 groups (many share a tried bucket), 4 IPv6 /32 groups and some
 *  private or local ones that the book must refuse. */
std::vector<PoolAddr> MakePool(std::mt19937_64& rng)
{
    std::vector<PoolAddr> vPool;
    const auto port = [&]() -> uint16_t { return rng() % 8 == 0 ? static_cast<uint16_t>(1024 + rng() % 60000) : 8333; };
    for (int i = 0; i < 1700; i++) {
        const int g = i % 8;
        vPool.push_back({Ipv4(static_cast<uint8_t>(20 + g), static_cast<uint8_t>(11 * g), static_cast<uint8_t>(i / 16 % 256),
                              static_cast<uint8_t>(1 + i / 4096 + rng() % 200)),
                         port()});
    }
    for (int i = 0; i < 200; i++) {
        std::array<uint8_t, 16> vch{0x2a, 0x01, 0x04, static_cast<uint8_t>(0x10 + i % 4)};
        for (int k = 4; k < 16; k++) vch[k] = static_cast<uint8_t>(rng());
        vPool.push_back({vch, port()});
    }
    const uint8_t vPrivate[][2] = {{10, 1}, {192, 168}, {127, 0}, {169, 254}, {100, 64}};
    for (int i = 0; i < 100; i++) {
        vPool.push_back({Ipv4(vPrivate[i % 5][0], vPrivate[i % 5][1], static_cast<uint8_t>(i), 7), 8333});
    }
    // Drop repeats so the pool's index is the address.
    std::set<std::array<uint8_t, 16>> seen;
    std::vector<PoolAddr> vUnique;
    for (const PoolAddr& a : vPool) {
        if (seen.insert(a.vch).second) vUnique.push_back(a);
    }
    return vUnique;
}

class AddrManModelTest : public ::testing::Test
{
protected:
    void TearDown() override { SetMockTime(0); }
};

TEST_F(AddrManModelTest, SeededRunMatchesPythonModel)
{
    std::mt19937_64 rng(20240611);
    const auto chance = [&](int nPercent) { return static_cast<int>(rng() % 100) < nPercent; };
    const auto below = [&](uint64_t n) { return rng() % n; };

    CAddrManTest am(false);
    for (unsigned char& c : am.nBucketKey) c = static_cast<unsigned char>(rng());
    std::mt19937_64 rngDraws(7);
    am.fallback = [&](int nMax) { return static_cast<int>(rngDraws() % static_cast<uint64_t>(nMax)); };

    const std::vector<PoolAddr> vPool = MakePool(rng);
    std::vector<std::array<uint8_t, 16>> vSources;
    for (int g = 0; g < 30; g++) {
        for (int k = 0; k < 3; k++) vSources.push_back(Ipv4(static_cast<uint8_t>(50 + g), static_cast<uint8_t>(3 * g), static_cast<uint8_t>(k), 1));
    }

    int64_t nMock = T0;
    SetMockTime(nMock);
    std::ostringstream log;
    log << "K " << HexStr(am.nBucketKey.begin(), am.nBucketKey.end()) << "\n";
    std::vector<std::string> vCheckpoints;
    size_t nAsked = 0;

    /** The draws made since the last call, for the log. */
    const auto draws = [&]() {
        std::string str = " |";
        for (; nAsked < am.vAsked.size(); nAsked++) {
            str += " " + std::to_string(am.vAsked[nAsked].first) + ":" + std::to_string(am.vAsked[nAsked].second);
        }
        return str + "\n";
    };
    const auto pick = [&]() -> const PoolAddr& { return vPool[below(vPool.size())]; };
    /** Mostly the address's own port, sometimes another. */
    const auto portOf = [&](const PoolAddr& a) -> uint16_t { return chance(8) ? static_cast<uint16_t>(a.nPort + 1) : a.nPort; };
    const auto announced = [&](const PoolAddr& a, int64_t nNow) {
        CAddress addr(CService(NetOf(a.vch), portOf(a)), static_cast<ServiceFlags>(below(16)));
        const int nKind = static_cast<int>(below(100));
        if (nKind < 5) addr.nTime = 0;
        else if (nKind < 9) addr.nTime = static_cast<uint32_t>(nNow + static_cast<int64_t>(below(1500)));
        else addr.nTime = static_cast<uint32_t>(nNow - static_cast<int64_t>(below(35 * 86400)));
        return addr;
    };

    int nAddedNew = 0, nAddedOld = 0;
    for (int nCall = 1; nCall <= CALLS; nCall++) {
        if (chance(30)) nMock += static_cast<int64_t>(below(600));
        if (chance(1)) nMock += 86400;
        SetMockTime(nMock);
        const int64_t nNow = GetAdjustedTime();
        const int nOp = static_cast<int>(below(200));
        if (nOp < 90) {
            const PoolAddr& a = pick();
            const CAddress addr = announced(a, nNow);
            const CNetAddr source = chance(5) ? static_cast<CNetAddr>(addr) : NetOf(vSources[below(vSources.size())]);
            const int64_t nPenalty = chance(50) ? 7200 : 0;
            const bool fRet = am.Add(addr, source, nPenalty);
            (fRet ? nAddedNew : nAddedOld)++;
            log << strprintf("A %d %s %u %u %u %s %d %d", nNow, HexOf(a.vch), addr.GetPort(), static_cast<uint64_t>(addr.nServices),
                             addr.nTime, NetHex(source), nPenalty, fRet)
                << draws();
        } else if (nOp < 100) {
            const std::array<uint8_t, 16>& src = vSources[below(vSources.size())];
            std::vector<CAddress> vAddr;
            std::string strItems;
            for (int n = 1 + static_cast<int>(below(5)); n > 0; n--) {
                vAddr.push_back(announced(pick(), nNow));
                strItems += " " + Record(vAddr.back());
            }
            const bool fRet = am.Add(vAddr, NetOf(src), 7200);
            log << strprintf("V %d %s 7200 %d%s", nNow, HexOf(src), fRet, strItems) << draws();
        } else if (nOp < 199) {
            const PoolAddr& a = pick();
            const CService svc(NetOf(a.vch), portOf(a));
            const std::string strAt = strprintf("%d %s %u", nNow, HexOf(a.vch), svc.GetPort());
            LOCK(am.cs_addrman);
            if (nOp < 110) {
                am.Good_(svc, nNow);
                log << "G " << strAt << draws();
            } else if (nOp < 160) {
                const bool fCount = chance(70);
                am.Attempt_(svc, fCount, nNow);
                log << "T " << strAt << " " << fCount << draws();
            } else if (nOp < 182) {
                am.Connected_(svc, nNow);
                log << "C " << strAt << draws();
            } else {
                const uint64_t nServices = below(1 << 11);
                am.SetServices_(svc, static_cast<ServiceFlags>(nServices));
                log << "S " << strAt << " " << nServices << draws();
            }
        } else {
            std::vector<CAddress> vAddr;
            {
                LOCK(am.cs_addrman);
                am.GetAddr_(vAddr);
            }
            log << "R " << nNow;
            for (const CAddress& addr : vAddr) log << " " << Record(addr);
            log << draws();
        }

        if (nCall % CHECKPOINT_EVERY == 0) {
            am.CheckInvariants();
            const std::string strBody = Body(am);
            vCheckpoints.push_back(strBody);
            log << "X\n";
            // A book read back from these bytes writes the same bytes.
            CDataStream ss(strBody.data(), strBody.data() + strBody.size(), STREAM_DISK, CLIENT_VERSION);
            CAddrManTest reloaded(false);
            ss >> reloaded;
            reloaded.CheckInvariants();
            EXPECT_EQ(reloaded.size(), am.size()) << "checkpoint " << nCall;
            EXPECT_TRUE(Body(reloaded) == strBody) << "checkpoint " << nCall << " reloads to other bytes";
        }
    }

    // The run reached the paths worth checking: both tables in use, adds that
    // made entries and adds that did not, evictions from taken slots.
    EXPECT_GT(am.Tried(), 100);
    EXPECT_GT(am.New(), 1000);
    EXPECT_GT(nAddedNew, 1000);
    EXPECT_GT(nAddedOld, 1000);

    std::ifstream model(TestDir() + "/net/addrman_model.py");
    ASSERT_TRUE(model.good());
    const std::string strModel((std::istreambuf_iterator<char>(model)), std::istreambuf_iterator<char>());
    const std::string out = RunPython(strModel, log.str());
    size_t nChecked = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.substr(0, 2), "X ") << "the model disagrees: " << line;
        ASSERT_LT(nChecked, vCheckpoints.size());
        const std::vector<unsigned char> vchTheirs = ParseHex(line.substr(2));
        const std::string strTheirs(vchTheirs.begin(), vchTheirs.end());
        const std::string& strOurs = vCheckpoints[nChecked];
        size_t nFirst = 0;
        while (nFirst < strOurs.size() && nFirst < strTheirs.size() && strOurs[nFirst] == strTheirs[nFirst]) nFirst++;
        EXPECT_TRUE(strOurs == strTheirs) << "checkpoint " << (nChecked + 1) * CHECKPOINT_EVERY << ": the book's "
                                          << strOurs.size() << " bytes and the model's " << strTheirs.size()
                                          << " first differ at byte " << nFirst;
        nChecked++;
    }
    EXPECT_EQ(nChecked, vCheckpoints.size());
}

} // namespace

} // namespace addrman_model_tests
