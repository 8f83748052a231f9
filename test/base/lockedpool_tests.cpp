// Locked memory pool: arena layout, pool limits and errors, real locked pages,
// and the secure allocator.
#include "base/lockedpool.h"
#include "base/secure.h"

#include "base/logging.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

/** Hands out heap memory and records every call, with a settable outcome. */
class MockPageAllocator : public LockedPageAllocator
{
public:
    struct Calls {
        int nAllocations = 0;
        std::vector<std::pair<void*, size_t>> vFreed;
        std::vector<size_t> vAllocatedSizes;
    };

    MockPageAllocator(Calls& callsIn, size_t nLimitIn = 0, bool fLockIn = true, bool fFailIn = false)
        : calls(callsIn), nLimit(nLimitIn), fLock(fLockIn), fFail(fFailIn) {}

    void* AllocateLocked(size_t len, bool* lockingSuccess) override
    {
        ++calls.nAllocations;
        if (fFail) return nullptr;
        calls.vAllocatedSizes.push_back(len);
        *lockingSuccess = fLock;
        return std::aligned_alloc(4096, len);
    }
    void FreeLocked(void* addr, size_t len) override
    {
        calls.vFreed.emplace_back(addr, len);
        std::free(addr);
    }
    size_t GetLimit() override { return nLimit; }

private:
    Calls& calls;
    size_t nLimit;
    bool fLock;
    bool fFail;
};

void ExpectUsage(const LockedPoolUsage& u, size_t used, size_t free, size_t total, size_t locked, size_t chunks_used, size_t chunks_free)
{
    EXPECT_EQ(u.used, used);
    EXPECT_EQ(u.free, free);
    EXPECT_EQ(u.total, total);
    EXPECT_EQ(u.locked, locked);
    EXPECT_EQ(u.chunks_used, chunks_used);
    EXPECT_EQ(u.chunks_free, chunks_free);
}

void ExpectThrowsText(const std::function<void()>& f, const std::string& strText)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << strText;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), strText);
    }
}

} // namespace

TEST(LockedPool, SizeLimitsAndFreshArena)
{
    MockPageAllocator::Calls calls;
    LockedPool pool(std::make_unique<MockPageAllocator>(calls));

    ExpectUsage(pool.stats(), 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(pool.alloc(0), nullptr);
    EXPECT_EQ(pool.alloc(LockedPool::ARENA_SIZE + 1), nullptr);
    EXPECT_EQ(calls.nAllocations, 0);

    void* whole = pool.alloc(262144);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(calls.nAllocations, 1);
    ExpectUsage(pool.stats(), 262144, 0, 262144, 262144, 1, 0);
    pool.free(whole);
    ExpectUsage(pool.stats(), 0, 262144, 262144, 262144, 0, 1);
}

TEST(LockedPool, ChunkLayoutStatsAndMerging)
{
    MockPageAllocator::Calls calls;
    LockedPool pool(std::make_unique<MockPageAllocator>(calls));

    char* a = static_cast<char*>(pool.alloc(1));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(calls.vAllocatedSizes.size(), 1u);
    // The arena fills from its top down in 16-byte granules.
    char* base = a - 262128;
    ExpectUsage(pool.stats(), 16, 262128, 262144, 262144, 1, 1);

    char* b = static_cast<char*>(pool.alloc(1));
    EXPECT_EQ(b, base + 262112);
    char* c = static_cast<char*>(pool.alloc(17));
    EXPECT_EQ(c, base + 262080);
    ExpectUsage(pool.stats(), 64, 262080, 262144, 262144, 3, 1);

    // Freeing the middle block leaves a hole; freeing its neighbours merges
    // everything back into one chunk, whatever the order.
    pool.free(b);
    ExpectUsage(pool.stats(), 48, 262096, 262144, 262144, 2, 2);
    pool.free(a);
    ExpectUsage(pool.stats(), 32, 262112, 262144, 262144, 1, 2);
    pool.free(c);
    ExpectUsage(pool.stats(), 0, 262144, 262144, 262144, 0, 1);

    // A freed hole is reused first fit by address.
    char* d = static_cast<char*>(pool.alloc(16));
    EXPECT_EQ(d, base + 262128);
    pool.free(d);
}

TEST(LockedPool, InvalidFrees)
{
    MockPageAllocator::Calls calls;
    LockedPool pool(std::make_unique<MockPageAllocator>(calls));
    char* a = static_cast<char*>(pool.alloc(32));
    ASSERT_NE(a, nullptr);

    ExpectThrowsText([&] { pool.free(a + 1); }, "Arena: invalid or double free");
    pool.free(a);
    ExpectThrowsText([&] { pool.free(a); }, "Arena: invalid or double free");

    int nForeign = 0;
    ExpectThrowsText([&] { pool.free(&nForeign); }, "LockedPool: invalid address not pointing to any arena");
    ExpectThrowsText([&] { pool.free(nullptr); }, "LockedPool: invalid address not pointing to any arena");
    // Failed frees leave the pool as it was.
    ExpectUsage(pool.stats(), 0, 262144, 262144, 262144, 0, 1);
}

TEST(LockedPool, NewArenaWhenNoChunkFits)
{
    MockPageAllocator::Calls calls;
    {
        LockedPool pool(std::make_unique<MockPageAllocator>(calls));
        void* a = pool.alloc(16);
        void* b = pool.alloc(262144); // free space would suffice, but not in one chunk
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(calls.nAllocations, 2);
        ExpectUsage(pool.stats(), 262160, 262128, 524288, 524288, 2, 1);
        pool.free(a);
        pool.free(b);
    }
    // Destroying the pool hands every arena back whole.
    ASSERT_EQ(calls.vFreed.size(), 2u);
    EXPECT_EQ(calls.vFreed[0].second, 262144u);
    EXPECT_EQ(calls.vFreed[1].second, 262144u);
}

TEST(LockedPool, LimitCapsOnlyTheFirstArena)
{
    MockPageAllocator::Calls calls;
    LockedPool pool(std::make_unique<MockPageAllocator>(calls, 65536));
    void* a = pool.alloc(65536);
    void* b = pool.alloc(16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(calls.vAllocatedSizes, (std::vector<size_t>{65536, 262144}));
    pool.free(a);
    pool.free(b);
}

namespace {
int nLockingFailedCalls = 0;
bool RefuseUnlocked() { ++nLockingFailedCalls; return false; }
bool AcceptUnlocked() { ++nLockingFailedCalls; return true; }
} // namespace

namespace {

/** Counts the reports of pages kept unlocked and looks at the pool from them. */
class WatchedPool : public LockedPool
{
public:
    using LockedPool::LockedPool;
    int nRefused = 0;
    LockedPoolUsage usageSeen{};

private:
    void LockingRefused() override
    {
        ++nRefused;
        usageSeen = stats(); // takes the pool's mutex, which must be free by now
    }
};

} // namespace

TEST(LockedPool, RefusedLockingIsReportedOutsideTheMutex)
{
    {
        MockPageAllocator::Calls calls;
        WatchedPool pool(std::make_unique<MockPageAllocator>(calls, 0, false), &AcceptUnlocked);
        void* a = pool.alloc(16);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(pool.nRefused, 1);
        ExpectUsage(pool.usageSeen, 16, 262128, 262144, 0, 1, 1); // reported once the block is handed out
        void* b = pool.alloc(16); // from the same arena: nothing new to report
        EXPECT_EQ(pool.nRefused, 1);
        pool.free(a);
        pool.free(b);
    }
    for (bool fLocks : {true, false}) {
        // Locked pages, or unlocked ones given back at once: no report.
        MockPageAllocator::Calls calls;
        WatchedPool pool(std::make_unique<MockPageAllocator>(calls, 0, fLocks), &RefuseUnlocked);
        void* a = pool.alloc(16);
        EXPECT_EQ(a != nullptr, fLocks);
        EXPECT_EQ(pool.nRefused, 0);
        if (a) pool.free(a);
    }
}

TEST(LockedPool, LockingFailureAndAllocationFailure)
{
    {
        MockPageAllocator::Calls calls;
        nLockingFailedCalls = 0;
        LockedPool pool(std::make_unique<MockPageAllocator>(calls, 0, false), &RefuseUnlocked);
        EXPECT_EQ(pool.alloc(16), nullptr);
        EXPECT_EQ(nLockingFailedCalls, 1);
        EXPECT_EQ(calls.vFreed.size(), 1u); // the unlocked memory went back at once
        ExpectUsage(pool.stats(), 0, 0, 0, 0, 0, 0);
    }
    {
        MockPageAllocator::Calls calls;
        nLockingFailedCalls = 0;
        LockedPool pool(std::make_unique<MockPageAllocator>(calls, 0, false), &AcceptUnlocked);
        void* a = pool.alloc(16);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(nLockingFailedCalls, 1);
        ExpectUsage(pool.stats(), 16, 262128, 262144, 0, 1, 1); // kept, but not counted as locked
        pool.free(a);
    }
    {
        MockPageAllocator::Calls calls;
        LockedPool pool(std::make_unique<MockPageAllocator>(calls, 0, true, true));
        EXPECT_EQ(pool.alloc(16), nullptr);
        ExpectUsage(pool.stats(), 0, 0, 0, 0, 0, 0);
    }
}

namespace {

/** A field of /proc/self/status in kB, or -1. */
long ProcStatusKb(const std::string& strField)
{
    std::ifstream file("/proc/self/status");
    std::string strLine;
    while (std::getline(file, strLine)) {
        if (strLine.compare(0, strField.size() + 1, strField + ":") == 0) {
            return std::strtol(strLine.c_str() + strField.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

/** Whether `bytes` more can be locked, after raising the soft limit as far as
 *  the hard limit allows. */
bool LockLimitAllows(size_t bytes)
{
    struct rlimit rlim;
    if (getrlimit(RLIMIT_MEMLOCK, &rlim) != 0) return false;
    if (rlim.rlim_cur != rlim.rlim_max) {
        rlim.rlim_cur = rlim.rlim_max;
        if (setrlimit(RLIMIT_MEMLOCK, &rlim) != 0 || getrlimit(RLIMIT_MEMLOCK, &rlim) != 0) return false;
    }
    if (rlim.rlim_cur == RLIM_INFINITY) return true;
    long nLockedKb = ProcStatusKb("VmLck");
    return nLockedKb >= 0 && rlim.rlim_cur >= static_cast<rlim_t>(nLockedKb) * 1024 + bytes;
}

} // namespace

TEST(LockedPool, RealPagesAreLockedAndReleased)
{
    if (!LockLimitAllows(2 * LockedPool::ARENA_SIZE)) {
        GTEST_SKIP() << "RLIMIT_MEMLOCK is too small to lock an arena here";
    }
    long nBefore = ProcStatusKb("VmLck");
    ASSERT_GE(nBefore, 0);
    {
        LockedPool pool(std::make_unique<PosixLockedPageAllocator>());
        void* p = pool.alloc(32);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(pool.stats().locked, LockedPool::ARENA_SIZE);
        EXPECT_GE(ProcStatusKb("VmLck"), nBefore + 256);
        pool.free(p);
    }
    EXPECT_EQ(ProcStatusKb("VmLck"), nBefore);
}

TEST(SecureAllocator, ContainerMemoryIsLockedAndWipedOnRelease)
{
    if (!LockLimitAllows(2 * LockedPool::ARENA_SIZE)) {
        GTEST_SKIP() << "RLIMIT_MEMLOCK is too small to lock an arena here";
    }
    const unsigned char* pData;
    {
        std::vector<unsigned char, secure_allocator<unsigned char>> vchSecret(100, 0xA5);
        pData = vchSecret.data();
        EXPECT_GE(LockedPoolManager::GetInstance().stats().locked, LockedPool::ARENA_SIZE);
        EXPECT_GE(ProcStatusKb("VmLck"), 256);
    }
    // The block went back to the pool, whose pages stay mapped: its bytes are zero.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(pData[i], 0) << "byte " << i;

    SecureString strPassphrase(64, 'x');
    EXPECT_EQ(strPassphrase, SecureString(64, 'x'));
}

TEST(SecureAllocator, WipesExactlyTheBlockAndRefusesWhatThePoolCannotServe)
{
    secure_allocator<uint32_t> alloc;
    uint32_t* p = alloc.allocate(5); // 20 bytes in a 32-byte block
    unsigned char* pBytes = reinterpret_cast<unsigned char*>(p);
    std::memset(pBytes, 0xAA, 32);
    alloc.deallocate(p, 5);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(pBytes[i], 0) << "byte " << i;
    for (int i = 20; i < 32; ++i) EXPECT_EQ(pBytes[i], 0xAA) << "byte " << i;

    EXPECT_THROW(alloc.allocate(0), std::bad_alloc);
    EXPECT_THROW(alloc.allocate(LockedPool::ARENA_SIZE / 4 + 1), std::bad_alloc);
    // A count whose byte size wraps around must not turn into a small block.
    EXPECT_THROW(alloc.allocate(std::numeric_limits<size_t>::max() / 2 + 2), std::bad_alloc);

    std::vector<unsigned char, secure_allocator<unsigned char>> vchTooLarge;
    EXPECT_THROW(vchTooLarge.resize(LockedPool::ARENA_SIZE + 1), std::bad_alloc);
}

TEST(LockedPool, ConcurrentUseKeepsBlocksApart)
{
    MockPageAllocator::Calls calls;
    LockedPool pool(std::make_unique<MockPageAllocator>(calls));
    std::vector<std::thread> vThreads;
    std::atomic<int> nBad{0};
    for (int t = 0; t < 4; ++t) {
        vThreads.emplace_back([&pool, &nBad, t] {
            std::vector<std::pair<unsigned char*, size_t>> vHeld;
            for (int i = 0; i < 2000; ++i) {
                size_t n = 1 + (i * 37 + t * 11) % 700;
                unsigned char* p = static_cast<unsigned char*>(pool.alloc(n));
                if (!p) { ++nBad; continue; }
                std::memset(p, t + 1, n);
                vHeld.emplace_back(p, n);
                if (i % 3 == 0) {
                    auto block = vHeld[(i * 7) % vHeld.size()];
                    for (size_t j = 0; j < block.second; ++j) {
                        if (block.first[j] != t + 1) { ++nBad; break; }
                    }
                }
                if (vHeld.size() > 50) {
                    pool.free(vHeld.front().first);
                    vHeld.erase(vHeld.begin());
                }
            }
            for (auto& block : vHeld) pool.free(block.first);
        });
    }
    for (auto& thread : vThreads) thread.join();
    EXPECT_EQ(nBad, 0);
    EXPECT_EQ(pool.stats().used, 0u);
    EXPECT_EQ(pool.stats().chunks_used, 0u);
}

namespace {

/** Runs f with the log sent to a file; returns how often strText occurs in it. */
int CountInLog(const std::function<void()>& f, const std::string& strText)
{
    test::TempDir dir;
    const std::string strPath = dir.path() + "/log";
    fflush(stdout);
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    fPrintToConsole = true;
    f();
    fflush(stdout);
    std::ifstream file(strPath);
    std::string strLog((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int nCount = 0;
    for (size_t pos = strLog.find(strText); pos != std::string::npos; pos = strLog.find(strText, pos + 1)) ++nCount;
    return nCount;
}

/**
 * In a child process: no locked memory allowed, then three arenas' worth of
 * secrets. Exits with the number of warnings in its log.
 */
[[noreturn]] void AllocateWithoutLocking()
{
    struct rlimit rlim = {0, 0};
    if (setrlimit(RLIMIT_MEMLOCK, &rlim) != 0) std::_Exit(100);
    // Root may lock regardless of the limit; giving up root drops that. The
    // root of a user namespace may not, and may have no other user to
    // become (EINVAL): it goes on as it is.
    if (geteuid() == 0 && setuid(65534) != 0 && errno != EINVAL) std::_Exit(101);
    int nWarnings = CountInLog([] {
        // Three whole arenas: at least two of them new, whatever this
        // process inherited.
        const size_t nLockedBefore = LockedPoolManager::GetInstance().stats().locked;
        std::vector<unsigned char, secure_allocator<unsigned char>> a(LockedPool::ARENA_SIZE, 1);
        std::vector<unsigned char, secure_allocator<unsigned char>> b(LockedPool::ARENA_SIZE, 2);
        std::vector<unsigned char, secure_allocator<unsigned char>> c(LockedPool::ARENA_SIZE, 3);
        if (LockedPoolManager::GetInstance().stats().locked != nLockedBefore) std::_Exit(102);
    }, "may be written to swap");
    std::_Exit(nWarnings);
}

} // namespace

TEST(LockedPoolDeathTest, RefusedLockingIsLoggedOnce)
{
    EXPECT_EXIT(AllocateWithoutLocking(), testing::ExitedWithCode(1), "");
}
