// Locked memory for secrets.
#include "base/lockedpool.h"

#include "base/cleanse.h"
#include "base/logging.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>
#include <stdexcept>
#include <utility>

LockedPoolManager* LockedPoolManager::_instance = nullptr;
std::once_flag LockedPoolManager::init_flag;

/** Rounds x up to a multiple of align, which must be a power of two. */
static inline size_t align_up(size_t x, size_t align)
{
    return (x + align - 1) & ~(align - 1);
}

// Arena

Arena::Arena(void* base_in, size_t size_in, size_t alignment_in)
    : base(static_cast<char*>(base_in)), end(static_cast<char*>(base_in) + size_in), alignment(alignment_in)
{
    chunks_free.emplace(base, size_in);
}

Arena::~Arena()
{
}

void* Arena::alloc(size_t size)
{
    if (size > std::numeric_limits<size_t>::max() - alignment) return nullptr;
    size = align_up(size, alignment);
    if (size == 0) return nullptr;

    // First fit by address; the block is carved from the end of the chunk so
    // that the chunk keeps its start address.
    for (auto it = chunks_free.begin(); it != chunks_free.end(); ++it) {
        if (it->second < size) continue;
        char* block = it->first + it->second - size;
        chunks_used.emplace(block, size);
        it->second -= size;
        if (it->second == 0) chunks_free.erase(it);
        return block;
    }
    return nullptr;
}

void Arena::free(void* ptr)
{
    if (ptr == nullptr) return;
    auto used = chunks_used.find(static_cast<char*>(ptr));
    if (used == chunks_used.end()) {
        throw std::runtime_error("Arena: invalid or double free");
    }
    char* start = used->first;
    size_t size = used->second;
    chunks_used.erase(used);

    auto next = chunks_free.upper_bound(start);
    auto freed = chunks_free.end();
    if (next != chunks_free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += size;
            freed = prev;
        }
    }
    if (freed == chunks_free.end()) {
        freed = chunks_free.emplace_hint(next, start, size);
    }
    if (next != chunks_free.end() && freed->first + freed->second == next->first) {
        freed->second += next->second;
        chunks_free.erase(next);
    }
}

ArenaUsage Arena::stats() const
{
    ArenaUsage r{0, 0, 0, chunks_used.size(), chunks_free.size()};
    for (const auto& chunk : chunks_used) r.used += chunk.second;
    for (const auto& chunk : chunks_free) r.free += chunk.second;
    r.total = r.used + r.free;
    return r;
}

// PosixLockedPageAllocator

PosixLockedPageAllocator::PosixLockedPageAllocator()
{
    long sz = sysconf(_SC_PAGESIZE);
    // Assume the usual page size if the system does not tell.
    page_size = sz > 0 ? static_cast<size_t>(sz) : 4096;
}

void* PosixLockedPageAllocator::AllocateLocked(size_t len, bool* lockingSuccess)
{
    len = align_up(len, page_size);
    void* addr = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (addr == MAP_FAILED) return nullptr;
    // Through syscall(): sanitizer run-times replace mlock with a no-op, and
    // tests must see the pages really locked.
    *lockingSuccess = syscall(SYS_mlock, addr, len) == 0;
#ifdef MADV_DONTDUMP
    // Keep secrets out of core dumps; a refusal leaves the pages usable.
    madvise(addr, len, MADV_DONTDUMP);
#endif
    return addr;
}

void PosixLockedPageAllocator::FreeLocked(void* addr, size_t len)
{
    len = align_up(len, page_size);
    memory_cleanse(addr, len);
    syscall(SYS_munlock, addr, len);
    munmap(addr, len);
}

size_t PosixLockedPageAllocator::GetLimit()
{
    struct rlimit rlim;
    if (getrlimit(RLIMIT_MEMLOCK, &rlim) == 0 && rlim.rlim_cur != RLIM_INFINITY) {
        return static_cast<size_t>(rlim.rlim_cur);
    }
    return std::numeric_limits<size_t>::max();
}

// LockedPool

LockedPool::LockedPool(std::unique_ptr<LockedPageAllocator> allocator_in, LockingFailed_Callback lf_cb_in)
    : allocator(std::move(allocator_in)), lf_cb(lf_cb_in), cumulative_bytes_locked(0)
{
}

LockedPool::~LockedPool()
{
}

void LockedPool::LockingRefused()
{
}

void* LockedPool::alloc(size_t size)
{
    bool fKeptUnlocked = false;
    void* addr = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (size == 0 || size > ARENA_SIZE) return nullptr;

        for (auto& arena : arenas) {
            addr = arena.alloc(size);
            if (addr) return addr;
        }
        if (new_arena(ARENA_SIZE, ARENA_ALIGN, fKeptUnlocked)) addr = arenas.back().alloc(size);
    }
    // Reported outside the mutex, so that the pool never holds it while
    // another lock (the log's) is taken.
    if (fKeptUnlocked) LockingRefused();
    return addr;
}

void LockedPool::free(void* ptr)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& arena : arenas) {
        if (arena.addressInArena(ptr)) {
            arena.free(ptr);
            return;
        }
    }
    throw std::runtime_error("LockedPool: invalid address not pointing to any arena");
}

LockedPoolUsage LockedPool::stats() const
{
    std::lock_guard<std::mutex> lock(mutex);
    LockedPoolUsage r{0, 0, 0, cumulative_bytes_locked, 0, 0};
    for (const auto& arena : arenas) {
        ArenaUsage i = arena.stats();
        r.used += i.used;
        r.free += i.free;
        r.total += i.total;
        r.chunks_used += i.chunks_used;
        r.chunks_free += i.chunks_free;
    }
    return r;
}

bool LockedPool::new_arena(size_t size, size_t align, bool& fKeptUnlocked)
{
    bool locked;
    // Only the first arena is capped at the locking limit, so that it can be
    // locked whole; later arenas take their chance.
    if (arenas.empty()) {
        size_t limit = allocator->GetLimit();
        if (limit > 0) size = std::min(size, limit);
    }
    void* addr = allocator->AllocateLocked(size, &locked);
    if (!addr) return false;
    if (locked) {
        cumulative_bytes_locked += size;
    } else if (lf_cb) {
        if (!lf_cb()) {
            allocator->FreeLocked(addr, size);
            return false;
        }
    }
    arenas.emplace_back(allocator.get(), addr, size, align);
    fKeptUnlocked = !locked;
    return true;
}

LockedPool::LockedPageArena::LockedPageArena(LockedPageAllocator* allocator_in, void* base_in, size_t size_in, size_t align_in)
    : Arena(base_in, size_in, align_in), base(base_in), size(size_in), allocator(allocator_in)
{
}

LockedPool::LockedPageArena::~LockedPageArena()
{
    allocator->FreeLocked(base, size);
}

// LockedPoolManager

LockedPoolManager::LockedPoolManager(std::unique_ptr<LockedPageAllocator> allocator_in)
    : LockedPool(std::move(allocator_in), &LockedPoolManager::LockingFailed)
{
}

bool LockedPoolManager::LockingFailed()
{
    // Keep the unlocked memory; LockingRefused tells the user.
    return true;
}

void LockedPoolManager::LockingRefused()
{
    static std::atomic<bool> fWarned(false);
    if (!fWarned.exchange(true)) {
        LogPrintf("Warning: could not lock memory pages for secrets; keys and passphrases may be written to swap. Raise the locked-memory limit (ulimit -l) to prevent this.\n");
    }
}

void LockedPoolManager::CreateInstance()
{
    // The function-local static is built once and destroyed at process exit,
    // which wipes and releases every arena.
    std::unique_ptr<LockedPageAllocator> allocator(new PosixLockedPageAllocator());
    static LockedPoolManager instance(std::move(allocator));
    LockedPoolManager::_instance = &instance;
}
