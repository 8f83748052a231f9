// The process-wide pool of locked memory for secrets: pages locked into RAM,
// carved into small blocks by a first-fit allocator.
#ifndef TAVRIN_BASE_LOCKEDPOOL_H
#define TAVRIN_BASE_LOCKEDPOOL_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

/** An operating-system source of locked pages. */
class LockedPageAllocator
{
public:
    virtual ~LockedPageAllocator() {}
    /**
     * Allocates len bytes of pages and tries to lock them. Returns null when
     * no memory could be obtained; *lockingSuccess tells whether the pages
     * are locked (left untouched on a null result).
     */
    virtual void* AllocateLocked(size_t len, bool* lockingSuccess) = 0;
    /** Wipes, unlocks and releases memory obtained from AllocateLocked. */
    virtual void FreeLocked(void* addr, size_t len) = 0;
    /** The most bytes the process may lock; 0 means unknown. */
    virtual size_t GetLimit() = 0;
};

/** Pages from mmap, locked with mlock and kept out of core dumps. */
class PosixLockedPageAllocator : public LockedPageAllocator
{
public:
    PosixLockedPageAllocator();
    void* AllocateLocked(size_t len, bool* lockingSuccess) override;
    void FreeLocked(void* addr, size_t len) override;
    size_t GetLimit() override;

private:
    size_t page_size;
};

/** Usage statistics of one arena. */
struct ArenaUsage {
    size_t used;
    size_t free;
    size_t total;
    size_t chunks_used;
    size_t chunks_free;
};

/**
 * First-fit allocator over one contiguous region. Blocks are carved from the
 * end of the first free chunk that is large enough; freed neighbours merge.
 * Has no lock of its own.
 */
class Arena
{
public:
    Arena(void* base, size_t size, size_t alignment);
    virtual ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    /** Null for a size of 0 or when no free chunk is large enough. */
    void* alloc(size_t size);
    /** Null is ignored; throws std::runtime_error unless ptr starts a used chunk. */
    void free(void* ptr);
    ArenaUsage stats() const;

    /** Whether ptr lies inside this arena's region. */
    bool addressInArena(void* ptr) const { return ptr >= base && ptr < end; }

private:
    std::map<char*, size_t> chunks_free;
    std::map<char*, size_t> chunks_used;
    char* base;
    char* end;
    size_t alignment;
};

/** Usage statistics of the pool. */
struct LockedPoolUsage {
    size_t used;
    size_t free;
    size_t total;
    size_t locked;
    size_t chunks_used;
    size_t chunks_free;
};

/**
 * A pool of arenas of locked pages. Arenas are added as needed and live as
 * long as the pool. Thread-safe.
 */
class LockedPool
{
public:
    /** Size of one arena, and so the largest block the pool hands out. */
    static constexpr size_t ARENA_SIZE = 256 * 1024;
    static constexpr size_t ARENA_ALIGN = 16;

    /**
     * Called when a new arena's pages could not be locked: true keeps the
     * unlocked memory, false gives it back and fails the allocation. It runs
     * under the pool's mutex, so it takes no lock (and does not log).
     */
    typedef bool (*LockingFailed_Callback)();

    explicit LockedPool(std::unique_ptr<LockedPageAllocator> allocator, LockingFailed_Callback lf_cb_in = nullptr);
    virtual ~LockedPool();
    LockedPool(const LockedPool&) = delete;
    LockedPool& operator=(const LockedPool&) = delete;

    /** Null for 0 bytes, more than ARENA_SIZE bytes, or when no arena can be had. */
    void* alloc(size_t size);
    /** Throws std::runtime_error when ptr lies in no arena (null included). */
    void free(void* ptr);
    LockedPoolUsage stats() const;

protected:
    /** Called by alloc, after the pool's mutex is released, when it has just
     *  kept a new arena whose pages could not be locked. Does nothing here. */
    virtual void LockingRefused();

private:
    /** An arena that hands its pages back to the allocator when destroyed. */
    class LockedPageArena : public Arena
    {
    public:
        LockedPageArena(LockedPageAllocator* allocator, void* base, size_t size, size_t align);
        ~LockedPageArena() override;

    private:
        void* base;
        size_t size;
        LockedPageAllocator* allocator;
    };

    /** Adds an arena; fKeptUnlocked tells whether it was kept without being locked. */
    bool new_arena(size_t size, size_t align, bool& fKeptUnlocked);

    std::unique_ptr<LockedPageAllocator> allocator;
    std::list<LockedPageArena> arenas;
    LockingFailed_Callback lf_cb;
    size_t cumulative_bytes_locked;
    mutable std::mutex mutex;
};

/**
 * The process-wide locked pool, created on first use and destroyed at exit.
 * A failure to lock pages is logged once: secrets may then reach swap.
 */
class LockedPoolManager : public LockedPool
{
public:
    static LockedPoolManager& GetInstance()
    {
        std::call_once(LockedPoolManager::init_flag, LockedPoolManager::CreateInstance);
        return *LockedPoolManager::_instance;
    }

private:
    explicit LockedPoolManager(std::unique_ptr<LockedPageAllocator> allocator);
    static void CreateInstance();
    static bool LockingFailed();
    /** Logs, once per process, that secrets may reach swap. */
    void LockingRefused() override;

    static LockedPoolManager* _instance;
    static std::once_flag init_flag;
};

#endif // TAVRIN_BASE_LOCKEDPOOL_H
