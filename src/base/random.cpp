// Randomness: the OpenSSL pool, the operating system's source and their mix.
#include "base/random.h"

#include "base/cleanse.h"
#include "base/logging.h"
#include "base/openssl_init.h"
#include "base/utiltime.h"
#include "types/crypto/sha512.h"
#include "types/hash.h"

#include <openssl/rand.h>

#include <sys/random.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

[[noreturn]] static void RandFailure()
{
    LogPrintf("Failed to read randomness, aborting\n");
    std::abort();
}

static inline int64_t GetPerformanceCounter()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void RandAddSeed()
{
    int64_t nCounter = GetPerformanceCounter();
    RAND_add(&nCounter, sizeof(nCounter), 1.5);
    memory_cleanse(&nCounter, sizeof(nCounter));
}

/** Most bytes of system data read for one seeding. */
static const size_t MAX_PERFMON_BYTES = 10000000;

/**
 * Appends the contents of a /proc file to vData. Returns 0, or the errno of
 * the failure.
 */
static int AppendProcFile(const char* pszPath, std::vector<unsigned char>& vData)
{
    int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int nError = 0;
    unsigned char buf[4096];
    while (vData.size() < MAX_PERFMON_BYTES) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            nError = errno;
            break;
        }
        if (n == 0) break;
        vData.insert(vData.end(), buf, buf + std::min<size_t>(n, MAX_PERFMON_BYTES - vData.size()));
    }
    memory_cleanse(buf, sizeof(buf));
    close(fd);
    return nError;
}

/**
 * Adds a snapshot of the system's counters (CPU, memory, this process) to the
 * OpenSSL pool, at most once every 10 minutes.
 */
static void RandAddSeedPerfmon()
{
    RandAddSeed();

    static std::atomic<int64_t> nLastPerfmon{0};
    static std::atomic<bool> warned{false};

    int64_t nLast = nLastPerfmon.load();
    if (GetTime() < nLast + 600) return;
    // Only the thread that moves the time on reads the data.
    if (!nLastPerfmon.compare_exchange_strong(nLast, GetTime())) return;

    static const char* const PROC_FILES[] = {"/proc/stat", "/proc/meminfo", "/proc/self/status"};
    std::vector<unsigned char> vData;
    vData.reserve(16384);
    for (const char* pszPath : PROC_FILES) {
        int nError = AppendProcFile(pszPath, vData);
        if (nError != 0 && !warned.exchange(true)) {
            LogPrintf("%s: Warning: reading %s failed with code %i\n", "RandAddSeedPerfmon", pszPath, nError);
        }
    }
    if (!vData.empty()) {
        RAND_add(vData.data(), vData.size(), vData.size() / 100.0);
        memory_cleanse(vData.data(), vData.size());
        LogPrint("rand", "%s: %lu bytes\n", "RandAddSeedPerfmon", (unsigned long)vData.size());
    }
}

static bool SystemOSRand(unsigned char* ent32)
{
    size_t nHave = 0;
    while (nHave < 32) {
        ssize_t n = getrandom(ent32 + nHave, 32 - nHave, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        nHave += n;
    }
    if (nHave == 32) return true;

    // Kernels without getrandom(2): read the device instead.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    nHave = 0;
    while (nHave < 32) {
        ssize_t n = read(fd, ent32 + nHave, 32 - nHave);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        nHave += n;
    }
    close(fd);
    return nHave == 32;
}

static std::atomic<OSRandSourceFn> osRandSource{nullptr};

OSRandSourceFn SetOSRandSourceForTests(OSRandSourceFn source)
{
    return osRandSource.exchange(source);
}

void GetOSRand(unsigned char* ent32)
{
    OSRandSourceFn source = osRandSource.load();
    if (!(source ? source : SystemOSRand)(ent32)) {
        RandFailure();
    }
}

void GetRandBytes(unsigned char* buf, int num)
{
    InitOpenSSL();
    if (RAND_bytes(buf, num) != 1) {
        RandFailure();
    }
}

uint64_t GetRand(uint64_t nMax)
{
    if (nMax == 0) return 0;

    // The range of the random source must be a multiple of the modulus to
    // give every possible output value an equal possibility.
    uint64_t nRange = (std::numeric_limits<uint64_t>::max() / nMax) * nMax;
    uint64_t nRand = 0;
    do {
        unsigned char buf[8];
        GetRandBytes(buf, sizeof(buf));
        nRand = 0;
        for (int i = 7; i >= 0; --i) nRand = (nRand << 8) | buf[i];
    } while (nRand >= nRange);
    return nRand % nMax;
}

int GetRandInt(int nMax)
{
    return GetRand(nMax);
}

uint256 GetRandHash()
{
    uint256 hash;
    GetRandBytes(hash.begin(), hash.size());
    return hash;
}

std::pair<uint64_t, uint64_t> GetRandSalt()
{
    struct SaltKey {
        uint64_t k0 = GetRand(std::numeric_limits<uint64_t>::max());
        uint64_t k1 = GetRand(std::numeric_limits<uint64_t>::max());
    };
    static const SaltKey key;
    static std::atomic<uint64_t> nCounter{0};
    const uint64_t n = nCounter.fetch_add(1, std::memory_order_relaxed);
    return {CSipHasher(key.k0, key.k1).Write(2 * n).Finalize(), CSipHasher(key.k0, key.k1).Write(2 * n + 1).Finalize()};
}

void GetStrongRandBytes(unsigned char* out, int num)
{
    assert(num >= 0 && num <= 32);
    CSHA512 hasher;
    unsigned char buf[64];

    // The OpenSSL pool, freshly seeded.
    RandAddSeedPerfmon();
    GetRandBytes(buf, 32);
    hasher.Write(buf, 32);

    // The operating system's source.
    GetOSRand(buf);
    hasher.Write(buf, 32);

    hasher.Finalize(buf);
    std::memcpy(out, buf, num);
    memory_cleanse(buf, 64);
}

bool Random_SanityCheck()
{
    // A source that fails to write some of its output bytes is caught here:
    // within 1024 calls every byte position must have been non-zero once.
    bool fOverwritten[32] = {};
    int nOverwritten = 0;
    int nTries = 0;
    unsigned char data[32];
    do {
        std::memset(data, 0, sizeof(data));
        GetOSRand(data);
        for (int i = 0; i < 32; ++i) {
            fOverwritten[i] |= (data[i] != 0);
        }
        nOverwritten = 0;
        for (int i = 0; i < 32; ++i) {
            if (fOverwritten[i]) ++nOverwritten;
        }
        ++nTries;
    } while (nOverwritten < 32 && nTries < 1024);
    return nOverwritten == 32;
}

/** Four pool bytes as a little-endian word. */
static uint32_t GetRandWord()
{
    unsigned char buf[4];
    GetRandBytes(buf, sizeof(buf));
    return uint32_t{buf[0]} | uint32_t{buf[1]} << 8 | uint32_t{buf[2]} << 16 | uint32_t{buf[3]} << 24;
}

FastRandomContext::FastRandomContext(bool fDeterministic)
{
    if (fDeterministic) {
        Rz = Rw = 11;
        return;
    }
    // Neither word may start at a fixed point of its step.
    do {
        Rz = GetRandWord();
    } while (Rz == 0 || Rz == 0x9068ffff);
    do {
        Rw = GetRandWord();
    } while (Rw == 0 || Rw == 0x464fffff);
}
