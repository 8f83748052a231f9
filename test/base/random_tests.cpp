// Randomness: the fast generator's sequence, ranges, the self-test of the
// operating system's source, the fatal path, and the strong mix of sources.
#define OPENSSL_SUPPRESS_DEPRECATED // RAND_set_rand_method stubs the OpenSSL pool below
#include "base/random.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

/** Installs a replacement OS source for the life of the object. */
class ScopedOSSource
{
public:
    explicit ScopedOSSource(OSRandSourceFn fn) : prev(SetOSRandSourceForTests(fn)) {}
    ~ScopedOSSource() { SetOSRandSourceForTests(prev); }

private:
    OSRandSourceFn prev;
};

int nSourceCalls = 0;
bool NeverWrites(unsigned char*) { ++nSourceCalls; return true; }
bool SkipsByte17(unsigned char* ent32)
{
    ++nSourceCalls;
    for (int i = 0; i < 32; ++i) {
        if (i != 17) ent32[i] = 0x55;
    }
    return true;
}
bool Fails(unsigned char*) { return false; }
bool FixedOS(unsigned char* ent32)
{
    for (int i = 0; i < 32; ++i) ent32[i] = 0x80 + i;
    return true;
}

// A stand-in for the OpenSSL pool that yields 0x01, 0x02, ... (or fails);
// 4- and 8-byte draws take queued little-endian values first.
bool fPoolFails = false;
std::deque<uint64_t> queuedDraws;
int StubPoolBytes(unsigned char* buf, int num)
{
    if (fPoolFails) return 0;
    if ((num == 4 || num == 8) && !queuedDraws.empty()) {
        for (int i = 0; i < num; ++i) buf[i] = queuedDraws.front() >> (8 * i);
        queuedDraws.pop_front();
        return 1;
    }
    for (int i = 0; i < num; ++i) buf[i] = 1 + i;
    return 1;
}
int StubPoolSeed(const void*, int) { return 1; }
int StubPoolAdd(const void*, int, double) { return 1; }
int StubPoolStatus() { return 1; }
const RAND_METHOD stubPool = {StubPoolSeed, StubPoolBytes, nullptr, StubPoolAdd, StubPoolBytes, StubPoolStatus};

// OpenSSL 3 deprecates replacing the random method, which is what the stub is for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class ScopedStubPool
{
public:
    explicit ScopedStubPool(bool fFail = false) { fPoolFails = fFail; RAND_set_rand_method(&stubPool); }
    ~ScopedStubPool() { RAND_set_rand_method(nullptr); fPoolFails = false; }
};
#pragma GCC diagnostic pop

/** Sends the log to standard error, where death tests look for it. */
void LogToStderr()
{
    fPrintToConsole = true;
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

} // namespace

TEST(Random, FastRandomContext)
{
    FastRandomContext ctx(true);
    EXPECT_EQ(ctx.NextWord(), 91632771u);
    EXPECT_EQ(ctx.NextWord(), 1889679809u);
    EXPECT_EQ(ctx.NextWord(), 3842137544u);

    // Seeded contexts differ from each other.
    FastRandomContext a, b;
    EXPECT_FALSE(a.Rz == b.Rz && a.Rw == b.Rw);
}

TEST(Random, FastRandomContextSkipsFixedPoints)
{
    // Each word draws again on 0 and on its own fixed point, and only there:
    // the other word's fixed point is an ordinary start.
    ScopedStubPool pool;
    queuedDraws = {0, 0x9068ffff, 0x464fffff, 0, 0x464fffff, 0x9068ffff};
    FastRandomContext ctx;
    EXPECT_EQ(ctx.Rz, 0x464fffffu);
    EXPECT_EQ(ctx.Rw, 0x9068ffffu);
    EXPECT_TRUE(queuedDraws.empty());
}

TEST(Random, Ranges)
{
    EXPECT_EQ(GetRand(0), 0u);
    EXPECT_EQ(GetRandInt(0), 0);
    std::set<uint64_t> seen;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(GetRand(1), 0u);
        EXPECT_EQ(GetRandInt(1), 0);
        uint64_t n = GetRand(3);
        EXPECT_LT(n, 3u);
        seen.insert(n);
        int m = GetRandInt(7);
        EXPECT_GE(m, 0);
        EXPECT_LT(m, 7);
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_NE(GetRandHash(), GetRandHash());
}

TEST(Random, RangeRejectsOnlyTheIncompleteTop)
{
    ScopedStubPool pool;
    const uint64_t nMaxU64 = std::numeric_limits<uint64_t>::max();
    // For 1000 the range ends at the largest multiple of 1000.
    const uint64_t nRange1000 = nMaxU64 / 1000 * 1000;
    queuedDraws = {nMaxU64, nRange1000, nRange1000 - 1};
    EXPECT_EQ(GetRand(1000), 999u);
    EXPECT_TRUE(queuedDraws.empty());
    // For 3 the range is 2^64 - 1 itself: only the all-ones draw is rejected.
    queuedDraws = {nMaxU64, nMaxU64 - 1};
    EXPECT_EQ(GetRand(3), 2u);
    EXPECT_TRUE(queuedDraws.empty());
    queuedDraws = {0x0807060504030201};
    EXPECT_EQ(GetRand(1000), 201u);
}

TEST(Random, SaltsAreDistinctAcrossThreadsAndDrawFromThePoolOnce)
{
    GetRandSalt();
    // The process key is drawn: a failing pool (which would abort) is not touched again.
    ScopedStubPool pool(true);
    const int nThreads = 4;
    const int nPerThread = 2000;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> vSalts(nThreads);
    std::vector<std::thread> threads;
    for (auto& v : vSalts) {
        threads.emplace_back([&v] {
            for (int i = 0; i < nPerThread; i++) v.push_back(GetRandSalt());
        });
    }
    for (auto& t : threads) t.join();
    std::set<uint64_t> setKeys;
    for (const auto& v : vSalts) {
        for (const auto& salt : v) {
            setKeys.insert(salt.first);
            setKeys.insert(salt.second);
        }
    }
    EXPECT_EQ(setKeys.size(), size_t{2 * nThreads * nPerThread});
}

TEST(Random, SanityCheckOfTheOperatingSystemSource)
{
    EXPECT_TRUE(Random_SanityCheck());
    {
        ScopedOSSource source(&NeverWrites);
        nSourceCalls = 0;
        EXPECT_FALSE(Random_SanityCheck());
        EXPECT_EQ(nSourceCalls, 1024);
    }
    {
        ScopedOSSource source(&SkipsByte17);
        nSourceCalls = 0;
        EXPECT_FALSE(Random_SanityCheck());
        EXPECT_EQ(nSourceCalls, 1024);
    }
    EXPECT_TRUE(Random_SanityCheck());
}

TEST(RandomDeathTest, FailingSourceAborts)
{
    EXPECT_DEATH({
        LogToStderr();
        SetOSRandSourceForTests(&Fails);
        unsigned char buf[32];
        GetStrongRandBytes(buf, 32);
    }, "Failed to read randomness, aborting");
    EXPECT_DEATH({
        LogToStderr();
        ScopedStubPool pool(true);
        GetRandHash();
    }, "Failed to read randomness, aborting");
}

TEST(Random, StrongBytesMixBothSources)
{
    // Expected: the first bytes of SHA-512(pool bytes || OS bytes).
    unsigned char input[64];
    for (int i = 0; i < 32; ++i) {
        input[i] = 1 + i;
        input[32 + i] = 0x80 + i;
    }
    unsigned char expected[64];
    SHA512(input, sizeof(input), expected);

    {
        ScopedStubPool pool;
        ScopedOSSource source(&FixedOS);
        for (int n : {0, 8, 32}) {
            unsigned char out[33];
            std::memset(out, 0xEE, sizeof(out));
            GetStrongRandBytes(out, n);
            EXPECT_EQ(std::vector<unsigned char>(out, out + n), std::vector<unsigned char>(expected, expected + n)) << n;
            EXPECT_EQ(out[n], 0xEE) << "wrote past " << n;
        }
    }
    {
        // With only the OS source fixed, the pool still changes the result.
        ScopedOSSource source(&FixedOS);
        unsigned char a[32], b[32];
        GetStrongRandBytes(a, 32);
        GetStrongRandBytes(b, 32);
        EXPECT_NE(std::memcmp(a, b, 32), 0);
        EXPECT_NE(std::memcmp(a, expected, 32), 0);
    }
    {
        // And with only the pool fixed, the OS source does.
        ScopedStubPool pool;
        unsigned char a[32], b[32];
        GetStrongRandBytes(a, 32);
        GetStrongRandBytes(b, 32);
        EXPECT_NE(std::memcmp(a, b, 32), 0);
    }
}

namespace {

/**
 * In a child process: strong draws at mock times with the "rand" category on.
 * Returns the number of system-data reads the log shows (100 on a warning).
 */
int SystemDataReadsAtMockTimes()
{
    const char* argv[] = {"tavrin", "-debug=rand"};
    ParseParameters(2, argv);
    fDebug = true;
    test::TempDir dir;
    const std::string strPath = dir.path() + "/log";
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    fPrintToConsole = true;
    // A fresh thread builds its category set from the options above.
    std::thread([] {
        const int64_t nStart = GetTime() + 100000; // past any read of the real clock
        unsigned char buf[32];
        for (int64_t nOffset : {0, 1, 599, 600, 1000, 1199, 1200}) {
            SetMockTime(nStart + nOffset);
            GetStrongRandBytes(buf, sizeof(buf));
        }
        SetMockTime(0);
    }).join();
    fflush(stdout);
    std::ifstream file(strPath);
    std::string strLog((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int nReads = 0;
    for (size_t pos = strLog.find("RandAddSeedPerfmon: "); pos != std::string::npos; pos = strLog.find("RandAddSeedPerfmon: ", pos + 1)) {
        if (strLog.compare(pos, 29, "RandAddSeedPerfmon: Warning: ") == 0) return 100;
        ++nReads;
    }
    return nReads;
}

/** Exits with SystemDataReadsAtMockTimes(): returned, it has removed its log's
 *  folder, which an exit from inside would leave (exits skip destructors). */
[[noreturn]] void StrongDrawsAtMockTimes() { std::_Exit(SystemDataReadsAtMockTimes()); }

} // namespace

TEST(RandomDeathTest, SystemDataIsReadAtMostEveryTenMinutes)
{
    // Reads at +0, +600 and +1200 seconds of mock time.
    EXPECT_EXIT(StrongDrawsAtMockTimes(), testing::ExitedWithCode(3), "");
}
