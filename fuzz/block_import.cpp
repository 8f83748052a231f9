// Imports the input as a block file, twice, each time on a fresh regtest node
// holding only its genesis block, with in-memory databases: once as the blk
// file 1 of a reindex (blocks indexed where they lie, children waiting for
// their parent) and once as a foreign file (blocks stored anew). Whatever it
// holds, the call returns without stopping the node; the count it returns is
// the number of entries, full and mini, that gained their data; and under
// AddressSanitizer the heap grows by no more than the reader's ring buffer,
// some multiple of the input (one decoded record) and a fixed allowance.
#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "storage/blockimport.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "support/scratch_dir.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "util/chainstate.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz_block_import {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLOCK_IMPORT_HEAP_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BLOCK_IMPORT_HEAP_CHECK 1
#endif

#ifdef BLOCK_IMPORT_HEAP_CHECK
// The allocator interface of AddressSanitizer's runtime (gcc's and clang's).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace {

const int64_t FUZZ_NOW = 1700000000;
/** The reader's ring buffer. */
const int64_t RING_BYTES = 90000000;
/** Heap the node may take besides the ring buffer and the decoded record. */
const int64_t FIXED_ALLOWANCE = 4 << 20;
/** Heap a decoded record may take per byte of input. */
const int64_t BYTES_PER_INPUT_BYTE = 64;

fs::path scratch;
std::unique_ptr<CCoinsViewDB> pcoinsdb;

#ifdef BLOCK_IMPORT_HEAP_CHECK
std::atomic<bool> fTracking{false};
std::atomic<int64_t> nLive{0};
std::atomic<int64_t> nPeak{0};

void MallocHook(const volatile void*, size_t nSize)
{
    if (!fTracking) return;
    const int64_t n = nLive += static_cast<int64_t>(nSize);
    int64_t nOld = nPeak;
    while (n > nOld && !nPeak.compare_exchange_weak(nOld, n)) {
    }
}

void FreeHook(const volatile void* p)
{
    if (!fTracking) return;
    nLive -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
}
#endif

int64_t FlushClock()
{
    return FUZZ_NOW * 1000000;
}

void CloseNode()
{
    UnloadBlockIndex();
    test::CloseChainDatabases(pcoinsdb);
}

/** A node with nothing but its genesis block, in blk00000.dat. */
void OpenNode()
{
    ForgetWaitingBlocksForTest();
    fRequestShutdown = false;
    fReindex = false;
    fs::remove_all(GetDataDir() / "blocks");
    pblocktree = new CBlockTreeDB(1 << 16, true, true, "index");
    pminiblocktree = new CBlockTreeDB(1 << 16, true, true, "miniindex");
    pcoinsdb.reset(new CCoinsViewDB(1 << 16, true, true));
    pcoinsTip = new CCoinsViewCache(pcoinsdb.get());
    assert(LoadBlockIndex(Params()));
    assert(InitBlockIndex(Params()));
    CValidationState state;
    assert(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
}

void Setup()
{
    static bool fDone = false;
    if (fDone) return;
    fDone = true;
    scratch = UseFuzzDataDir("block_import", CBaseChainParams::REGTEST);
    SetMockTime(FUZZ_NOW);
    SetFlushClockForTest(FlushClock);
    // The node's files are thrown away after every input: nothing needs to reach the disk.
    SetFileCommitFunction([](FILE*) { return true; });
    SetDirectorySyncFunction([](fs::path) { return true; });
    std::atexit([] { CloseNode(); });
#ifdef BLOCK_IMPORT_HEAP_CHECK
    __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
#endif
}

size_t EntriesWithData()
{
    LOCK(cs_main);
    size_t n = 0;
    for (const auto& entry : mapBlockIndex)
        if (entry.second->nStatus & BLOCK_HAVE_DATA) n++;
    for (const auto& entry : mapMiniBlockIndex)
        if (entry.second->nStatus & BLOCK_HAVE_DATA) n++;
    return n;
}

void WriteInput(const fs::path& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.string().c_str(), "wb");
    assert(file);
    assert(size == 0 || std::fwrite(data, 1, size, file) == size);
    assert(std::fclose(file) == 0);
}

void ImportOnce(const uint8_t* data, size_t size, bool fReindexFile)
{
    OpenNode();
    CDiskBlockPos pos(1, 0);
    fs::path path = scratch / "foreign.dat";
    if (fReindexFile) {
        path = GetBlockPosFilename(pos, "blk");
        fReindex = true;
    }
    WriteInput(path, data, size);
    FILE* file = std::fopen(path.string().c_str(), "rb");
    assert(file);

    const size_t nBefore = EntriesWithData();
#ifdef BLOCK_IMPORT_HEAP_CHECK
    nLive = 0;
    nPeak = 0;
    fTracking = true;
#endif
    const int nLoaded = LoadExternalBlockFile(Params(), file, fReindexFile ? &pos : nullptr, 0);
#ifdef BLOCK_IMPORT_HEAP_CHECK
    fTracking = false;
    assert(nPeak <= RING_BYTES + BYTES_PER_INPUT_BYTE * static_cast<int64_t>(size) + FIXED_ALLOWANCE);
#endif
    fReindex = false;
    assert(!ShutdownRequested());
    assert(nLoaded >= 0);
    assert(static_cast<size_t>(nLoaded) == EntriesWithData() - nBefore);
    CloseNode();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    ImportOnce(data, size, true);
    ImportOnce(data, size, false);
    return 0;
}

} // namespace fuzz_block_import
