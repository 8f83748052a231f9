#include "storage/blockfileio.h"

#include "base/logging.h"
#include "types/crypto/common.h"
#include "validation/validation.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

/** One kept descriptor: the file pair number, which file of it, when last used. */
struct KeptFile {
    int nFile = -1;
    bool fUndo = false;
    uint64_t nLastUse = 0;
    std::shared_ptr<CBlockFile> file;
};

std::mutex g_kept_mutex;
KeptFile g_kept[MAX_KEPT_BLOCK_FILES];
uint64_t g_kept_clock = 0;
/** Moves on whenever descriptors are let go: the scopes' trust is then void. */
std::atomic<uint64_t> g_kept_generation{0};

/** This thread's scopes: how deeply nested, and the descriptors they trust. */
struct ScopeState {
    int nDepth = 0;
    uint64_t nGeneration = 0;
    std::vector<KeptFile> vTrusted;
};

ScopeState& ThreadScope()
{
    static thread_local ScopeState scope;
    return scope;
}

/** The descriptor this thread's scope trusts for the file, or null. */
std::shared_ptr<CBlockFile> TrustedFile(int nFile, bool fUndo, bool fReadOnly)
{
    ScopeState& scope = ThreadScope();
    if (scope.nDepth == 0) return nullptr;
    if (scope.nGeneration != g_kept_generation.load(std::memory_order_acquire)) {
        scope.vTrusted.clear();
        return nullptr;
    }
    for (const KeptFile& trusted : scope.vTrusted) {
        if (trusted.nFile == nFile && trusted.fUndo == fUndo && (fReadOnly || trusted.file->IsWritable())) {
            return trusted.file;
        }
    }
    return nullptr;
}

/** Lets this thread's scope trust file, found valid after generation nGeneration began. */
void TrustFile(int nFile, bool fUndo, const std::shared_ptr<CBlockFile>& file, uint64_t nGeneration)
{
    ScopeState& scope = ThreadScope();
    if (scope.nDepth == 0) return;
    if (scope.nGeneration != nGeneration) {
        scope.vTrusted.clear();
        scope.nGeneration = nGeneration;
    }
    auto it = std::find_if(scope.vTrusted.begin(), scope.vTrusted.end(),
                           [&](const KeptFile& trusted) { return trusted.nFile == nFile && trusted.fUndo == fUndo; });
    if (it == scope.vTrusted.end()) {
        if (scope.vTrusted.size() >= MAX_KEPT_BLOCK_FILES) scope.vTrusted.erase(scope.vTrusted.begin());
        it = scope.vTrusted.insert(scope.vTrusted.end(), KeptFile());
        it->nFile = nFile;
        it->fUndo = fUndo;
    }
    it->file = file;
}

bool IsUndoPrefix(const char* prefix)
{
    return std::strcmp(prefix, "rev") == 0;
}

/** The reader's buffer between readers of this thread, so that a read allocates nothing. */
struct ReadBuffer {
    std::unique_ptr<unsigned char[]> data;
    size_t nCapacity = 0;
};

ReadBuffer& ThreadReadBuffer()
{
    static thread_local ReadBuffer buffer;
    return buffer;
}

/** A buffer larger than this is given back when its reader ends. */
const size_t KEEP_READ_BYTES = 1 << 20;
/** What a read takes when the record's size is not known or already read. */
const size_t READ_CHUNK_BYTES = 4096;
/** A wanted piece at least this large goes straight to its destination. */
const size_t DIRECT_READ_BYTES = 1 << 16;

/** A record builder larger than this gives its storage back when it ends. */
const size_t KEEP_RECORD_BYTES = 8 << 20;

CRecordBuilder::Storage& ThreadRecordStorage()
{
    static thread_local CRecordBuilder::Storage storage;
    return storage;
}

/** Records appended to one file and not yet handed to the system. */
struct GatheredRecords {
    std::shared_ptr<CBlockFile> file; //!< null while nothing is gathered
    int nFile = -1;
    uint64_t nStart = 0; //!< file offset of the first gathered byte
    size_t nSize = 0;
    std::unique_ptr<unsigned char[]> data; //!< GATHERED_BYTES_MAX, kept once made
    std::vector<uint64_t> vRecordStarts;   //!< file offsets of the records gathered
    const char* strWriter = "";
    int nErr = 0;           //!< errno of the last failed write
    bool fFailed = false;   //!< a write of these bytes failed; they are tried again
    bool fReported = false; //!< that failure has been reported as stopping the node
};

/** Guards g_gathered; taken alone, never with another lock of this file. */
std::mutex g_gathered_mutex;
/** One gathering per prefix: [0] blk, [1] rev. */
GatheredRecords g_gathered[2];
/** The file number of each gathering, -1 while empty: a look without the lock.
 *  Set under the lock before the append that fills it returns. */
std::atomic<int> g_gathered_file[2] = {{-1}, {-1}};

/** Empties a gathering, its bytes unwritten. Caller holds the lock. */
void DropLocked(GatheredRecords& gathered, bool fUndo)
{
    gathered.file.reset();
    gathered.nFile = -1;
    gathered.nSize = 0;
    gathered.vRecordStarts.clear();
    gathered.fFailed = false;
    gathered.fReported = false;
    g_gathered_file[fUndo].store(-1, std::memory_order_release);
}

/** Zeroes the start of a block record whose write failed (message start,
 *  size and block header), so that neither a read by position (a zero header
 *  meets no target) nor a scan for message starts takes what did reach the
 *  disk for a block. Best effort: the write has already failed. Undo records
 *  need none: their checksum fails. */
void ScrubRecordStart(const CBlockFile& file, uint64_t nRecordStart, size_t nRecordBytes)
{
    const char zeros[8 + 80] = {};
    file.WriteAt(zeros, std::min(sizeof(zeros), nRecordBytes), nRecordStart);
}

/** Hands the gathered bytes to the system; false (nErr set) when they did
 *  not all get there, and they then stay gathered, block records scrubbed.
 *  Caller holds the lock. */
bool WriteOutLocked(GatheredRecords& gathered, bool fUndo)
{
    if (!gathered.file) return true;
    if (!gathered.file->WriteAt(gathered.data.get(), gathered.nSize, gathered.nStart)) {
        gathered.nErr = errno;
        gathered.fFailed = true;
        if (!fUndo) {
            const uint64_t nEnd = gathered.nStart + gathered.nSize;
            for (size_t i = 0; i < gathered.vRecordStarts.size(); ++i) {
                const uint64_t nNext = i + 1 < gathered.vRecordStarts.size() ? gathered.vRecordStarts[i + 1] : nEnd;
                ScrubRecordStart(*gathered.file, gathered.vRecordStarts[i], nNext - gathered.vRecordStarts[i]);
            }
        }
        return false;
    }
    DropLocked(gathered, fUndo);
    return true;
}

/** The line of a failed write of nBytes at nOffset of file nFile. */
void LogWriteFailure(const char* strWriter, int nFile, uint64_t nOffset, size_t nBytes, int nErr)
{
    error("%s: failed to write %u bytes at %s: %s", strWriter, nBytes,
          CDiskBlockPos(nFile, static_cast<unsigned int>(nOffset)).ToString(), std::strerror(nErr));
}

/** The line of gathered bytes whose write failed. */
void LogWriteFailure(const GatheredRecords& gathered)
{
    LogWriteFailure(gathered.strWriter, gathered.nFile, gathered.nStart, gathered.nSize, gathered.nErr);
}

} // namespace

CBlockFile::CBlockFile(int fdIn, bool fWritableIn, const struct stat& st)
    : fd(fdIn), fWritable(fWritableIn), dev(st.st_dev), ino(st.st_ino)
{
}

CBlockFile::~CBlockFile()
{
    ::close(fd);
}

ssize_t CBlockFile::ReadAt(void* pDest, size_t nBytes, uint64_t nOffset) const
{
    unsigned char* p = static_cast<unsigned char*>(pDest);
    size_t nDone = 0;
    while (nDone < nBytes) {
        const ssize_t n = ::pread(fd, p + nDone, nBytes - nDone, static_cast<off_t>(nOffset + nDone));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        nDone += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(nDone);
}

bool CBlockFile::WriteAt(const void* pSrc, size_t nBytes, uint64_t nOffset) const
{
    const unsigned char* p = static_cast<const unsigned char*>(pSrc);
    size_t nDone = 0;
    while (nDone < nBytes) {
        const ssize_t n = ::pwrite(fd, p + nDone, nBytes - nDone, static_cast<off_t>(nOffset + nDone));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

bool CBlockFile::GetSize(uint64_t& nSize) const
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    nSize = static_cast<uint64_t>(st.st_size);
    return true;
}

namespace {

/** AcquireBlockFile without writing out the gathered bytes first. */
std::shared_ptr<CBlockFile> AcquireKeptFile(const CDiskBlockPos& pos, const char* prefix, bool fUndo, bool fReadOnly,
                                            uint64_t& nFileSize, bool fSilent)
{
    if (std::shared_ptr<CBlockFile> trusted = TrustedFile(pos.nFile, fUndo, fReadOnly)) {
        nFileSize = UNKNOWN_FILE_SIZE;
        return trusted;
    }
    // Read before the look: descriptors let go during it void what it finds.
    const uint64_t nGeneration = g_kept_generation.load(std::memory_order_acquire);
    const fs::path path = GetBlockPosFilename(pos, prefix);

    // What the path names now decides whether the kept descriptor may serve.
    struct stat st;
    const bool fExists = ::stat(path.c_str(), &st) == 0;
    std::shared_ptr<CBlockFile> stale;
    {
        std::lock_guard<std::mutex> lock(g_kept_mutex);
        for (KeptFile& kept : g_kept) {
            if (!kept.file || kept.nFile != pos.nFile || kept.fUndo != fUndo) continue;
            if (fExists && kept.file->IsFile(st) && (fReadOnly || kept.file->IsWritable())) {
                kept.nLastUse = ++g_kept_clock;
                nFileSize = static_cast<uint64_t>(st.st_size);
                TrustFile(pos.nFile, fUndo, kept.file, nGeneration);
                return kept.file;
            }
            // Closed outside the lock, once no reader holds it any more.
            stale = std::move(kept.file);
            kept.nFile = -1;
        }
    }
    stale.reset();

    const int fd = fSilent ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : OpenDiskDescriptor(path, fReadOnly);
    if (fd < 0) return nullptr;
    if (::fstat(fd, &st) != 0) {
        if (!fSilent) LogPrintf("Unable to open file %s\n", path.string());
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_shared<CBlockFile>(fd, !fReadOnly, st);
    nFileSize = static_cast<uint64_t>(st.st_size);

    std::shared_ptr<CBlockFile> evicted;
    {
        std::lock_guard<std::mutex> lock(g_kept_mutex);
        // Another thread may have kept this file meanwhile: the newer one stays.
        KeptFile* slot = &g_kept[0];
        for (KeptFile& kept : g_kept) {
            if (kept.file && kept.nFile == pos.nFile && kept.fUndo == fUndo) {
                slot = &kept;
                break;
            }
            if (!kept.file) {
                if (slot->file) slot = &kept;
            } else if (slot->file && kept.nLastUse < slot->nLastUse) {
                slot = &kept;
            }
        }
        evicted = std::move(slot->file);
        slot->nFile = pos.nFile;
        slot->fUndo = fUndo;
        slot->nLastUse = ++g_kept_clock;
        slot->file = file;
    }
    TrustFile(pos.nFile, fUndo, file, nGeneration);
    return file;
}

} // namespace

std::shared_ptr<CBlockFile> AcquireBlockFile(const CDiskBlockPos& pos, const char* prefix, bool fReadOnly,
                                             uint64_t& nFileSize, bool fSilent)
{
    assert(fReadOnly || !fSilent);
    if (pos.IsNull()) return nullptr;
    if (!WriteGatheredRecords(pos.nFile, prefix)) return nullptr;
    return AcquireKeptFile(pos, prefix, IsUndoPrefix(prefix), fReadOnly, nFileSize, fSilent);
}

ssize_t ReadBlockFileSpan(const CDiskBlockPos& pos, unsigned char* pDest, size_t nBytes)
{
    uint64_t nFileSize;
    const std::shared_ptr<CBlockFile> file = AcquireBlockFile(pos, "blk", true, nFileSize, true);
    if (!file) return -1;
    return file->ReadAt(pDest, nBytes, pos.nPos);
}

AppendResult AppendToBlockFile(const CDiskBlockPos& posRecord, const char* prefix, const char* strWriter,
                               const void* pData, size_t nBytes)
{
    if (posRecord.IsNull()) return AppendResult::NO_FILE;
    const bool fUndo = IsUndoPrefix(prefix);
    uint64_t nFileSize;
    const std::shared_ptr<CBlockFile> file = AcquireKeptFile(posRecord, prefix, fUndo, false, nFileSize, false);
    if (!file) return AppendResult::NO_FILE;

    std::lock_guard<std::mutex> lock(g_gathered_mutex);
    GatheredRecords& gathered = g_gathered[fUndo];
    // Bytes that failed before go first, so that nothing after them is taken as written.
    if (gathered.file && (gathered.fFailed || gathered.file != file || gathered.nStart + gathered.nSize != posRecord.nPos ||
                          gathered.nSize + nBytes > GATHERED_BYTES_MAX)) {
        if (!WriteOutLocked(gathered, fUndo)) {
            LogWriteFailure(gathered);
            // The caller stops the node on this failure.
            gathered.fReported = true;
            return AppendResult::FAILED;
        }
    }
    if (nBytes > GATHERED_BYTES_MAX) {
        if (!file->WriteAt(pData, nBytes, posRecord.nPos)) {
            const int nErr = errno;
            if (!fUndo) ScrubRecordStart(*file, posRecord.nPos, nBytes);
            LogWriteFailure(strWriter, posRecord.nFile, posRecord.nPos, nBytes, nErr);
            return AppendResult::FAILED;
        }
        return AppendResult::DONE;
    }
    if (!gathered.file) {
        if (!gathered.data) gathered.data.reset(new unsigned char[GATHERED_BYTES_MAX]);
        gathered.file = file;
        gathered.nFile = posRecord.nFile;
        gathered.nStart = posRecord.nPos;
        gathered.strWriter = strWriter;
        g_gathered_file[fUndo].store(posRecord.nFile, std::memory_order_release);
    }
    std::memcpy(gathered.data.get() + gathered.nSize, pData, nBytes);
    gathered.nSize += nBytes;
    gathered.vRecordStarts.push_back(posRecord.nPos);
    return AppendResult::DONE;
}

bool WriteGatheredRecords(int nFile, const char* prefix)
{
    const bool fUndo = IsUndoPrefix(prefix);
    const int nGathered = g_gathered_file[fUndo].load(std::memory_order_acquire);
    if (nGathered < 0 || (nFile >= 0 && nGathered != nFile)) return true;

    bool fAbort = false;
    {
        std::lock_guard<std::mutex> lock(g_gathered_mutex);
        GatheredRecords& gathered = g_gathered[fUndo];
        if (!gathered.file || (nFile >= 0 && gathered.nFile != nFile)) return true;
        if (WriteOutLocked(gathered, fUndo)) return true;
        LogWriteFailure(gathered);
        fAbort = !gathered.fReported;
        gathered.fReported = true;
    }
    // Records already counted as written are lost: the node stops as it would on the write itself.
    if (fAbort) AbortNode(fUndo ? "Failed to write undo data" : "Failed to write block");
    return false;
}

bool WriteAllGatheredRecords()
{
    const bool fBlocksOk = WriteGatheredRecords(-1, "blk");
    const bool fUndoOk = WriteGatheredRecords(-1, "rev");
    return fBlocksOk && fUndoOk;
}

void ForgetBlockFiles(int nFile)
{
    {
        std::lock_guard<std::mutex> lock(g_gathered_mutex);
        for (const bool fUndo : {false, true}) {
            GatheredRecords& gathered = g_gathered[fUndo];
            if (gathered.file && gathered.nFile == nFile) DropLocked(gathered, fUndo);
        }
    }
    std::vector<std::shared_ptr<CBlockFile>> vForgotten;
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    g_kept_generation.fetch_add(1, std::memory_order_acq_rel);
    // Other threads' scopes drop theirs at their next use or end.
    ThreadScope().vTrusted.clear();
    for (KeptFile& kept : g_kept) {
        if (kept.nFile != nFile) continue;
        vForgotten.push_back(std::move(kept.file));
        kept.nFile = -1;
    }
}

void ForgetAllBlockFiles()
{
    WriteAllGatheredRecords();
    std::vector<std::shared_ptr<CBlockFile>> vForgotten;
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    g_kept_generation.fetch_add(1, std::memory_order_acq_rel);
    ThreadScope().vTrusted.clear();
    for (KeptFile& kept : g_kept) {
        vForgotten.push_back(std::move(kept.file));
        kept.nFile = -1;
    }
}

CBlockFileScope::CBlockFileScope()
{
    ++ThreadScope().nDepth;
}

CBlockFileScope::~CBlockFileScope()
{
    ScopeState& scope = ThreadScope();
    if (--scope.nDepth == 0) scope.vTrusted.clear();
}

CBlockFileReader::CBlockFileReader(std::shared_ptr<CBlockFile> fileIn, uint64_t nFileSizeIn, uint64_t nPos,
                                   bool fSizeBefore, uint64_t nTailBytes, int nTypeIn, int nVersionIn)
    : file(std::move(fileIn)), nFileSize(nFileSizeIn), nOffset(nPos), nExpectedEnd(0), nCapacity(0), nBegin(0),
      nEnd(0), nType(nTypeIn), nVersion(nVersionIn)
{
    assert(file);
    ReadBuffer& spare = ThreadReadBuffer();
    buffer = std::move(spare.data);
    nCapacity = buffer ? spare.nCapacity : 0;
    spare.nCapacity = 0;
    if (fSizeBefore && nPos >= 4) ReadSizeBefore(nPos, nTailBytes);
}

CBlockFileReader::~CBlockFileReader()
{
    ReadBuffer& spare = ThreadReadBuffer();
    if (buffer && nCapacity <= KEEP_READ_BYTES && nCapacity > spare.nCapacity) {
        spare.data = std::move(buffer);
        spare.nCapacity = nCapacity;
    }
}

void CBlockFileReader::ReadSizeBefore(uint64_t nPos, uint64_t nTailBytes)
{
    // The size and the first piece of the record in one read; the size only
    // steers how much later reads take, so a wrong one costs reads, not results.
    const uint64_t nStart = nPos - 4;
    const size_t nWant = static_cast<size_t>(std::min<uint64_t>(READ_CHUNK_BYTES, std::max<uint64_t>(nFileSize, nPos) - nStart));
    if (nCapacity < nWant) {
        buffer.reset(new unsigned char[READ_CHUNK_BYTES]);
        nCapacity = READ_CHUNK_BYTES;
    }
    const ssize_t nRead = file->ReadAt(buffer.get(), nWant, nStart);
    // Unreadable here: the reads to come meet the same failure and report it.
    if (nRead < 4) return;
    nBegin = 4;
    nEnd = static_cast<size_t>(nRead);
    nOffset = nStart + static_cast<uint64_t>(nRead);
    const uint64_t nRecordEnd = nPos + ReadLE32(buffer.get()) + nTailBytes;
    // A record beyond this first read steers the next ones only as far as the file holds it.
    if (nRecordEnd > nOffset && nFileSize == UNKNOWN_FILE_SIZE && !file->GetSize(nFileSize)) return;
    if (nRecordEnd <= nFileSize && nRecordEnd - nPos <= MAX_BLOCK_FILE_BYTES) nExpectedEnd = nRecordEnd;
}

void CBlockFileReader::Fill(size_t nNeeded, const char* strEof)
{
    // Keep what is unread at the front.
    const size_t nUnread = nEnd - nBegin;
    if (nUnread != 0 && nBegin != 0) std::memmove(buffer.get(), buffer.get() + nBegin, nUnread);
    nBegin = 0;
    nEnd = nUnread;

    // How much to take: up to the record's expected end, else a chunk; never
    // more than the file holds beyond what is needed.
    uint64_t nWant = std::max<uint64_t>(nNeeded, READ_CHUNK_BYTES);
    if (nExpectedEnd > nOffset) nWant = std::max<uint64_t>(nNeeded, std::min<uint64_t>(nExpectedEnd - nOffset, KEEP_READ_BYTES));
    if (nOffset + nWant > nFileSize && !file->GetSize(nFileSize)) {
        ThrowSerializeFailure("CAutoFile::read: fread failed");
    }
    const uint64_t nInFile = nFileSize > nOffset ? nFileSize - nOffset : 0;
    nWant = std::max<uint64_t>(nNeeded, std::min(nWant, nInFile));
    // Asked beyond what the file holds: read only what it has, then fail.
    if (nNeeded > nInFile) nWant = nInFile;

    if (nUnread + nWant > nCapacity) {
        const size_t nNew = static_cast<size_t>(nUnread + nWant);
        std::unique_ptr<unsigned char[]> grown(new unsigned char[nNew]);
        if (nUnread != 0) std::memcpy(grown.get(), buffer.get(), nUnread);
        buffer = std::move(grown);
        nCapacity = nNew;
    }
    const ssize_t nRead = file->ReadAt(buffer.get() + nEnd, static_cast<size_t>(nWant), nOffset);
    if (nRead < 0) ThrowSerializeFailure("CAutoFile::read: fread failed");
    nEnd += static_cast<size_t>(nRead);
    nOffset += static_cast<uint64_t>(nRead);
    if (static_cast<size_t>(nRead) < nNeeded) ThrowSerializeFailure(strEof);
}

void CBlockFileReader::read(char* pch, size_t nSize)
{
    const size_t nHave = nEnd - nBegin;
    if (nSize <= nHave) {
        if (nSize != 0) std::memcpy(pch, buffer.get() + nBegin, nSize);
        nBegin += nSize;
        return;
    }
    if (nHave != 0) std::memcpy(pch, buffer.get() + nBegin, nHave);
    nBegin = nEnd = 0;
    pch += nHave;
    nSize -= nHave;

    if (nSize >= DIRECT_READ_BYTES) {
        // A large piece goes straight where it belongs; the destination already holds its room.
        const ssize_t nRead = file->ReadAt(pch, nSize, nOffset);
        if (nRead < 0) ThrowSerializeFailure("CAutoFile::read: fread failed");
        nOffset += static_cast<uint64_t>(nRead);
        if (static_cast<size_t>(nRead) < nSize) ThrowSerializeFailure("CAutoFile::read: end of file");
        return;
    }
    Fill(nSize, "CAutoFile::read: end of file");
    std::memcpy(pch, buffer.get(), nSize);
    nBegin = nSize;
}

void CBlockFileReader::ignore(size_t nSize)
{
    while (nSize > 0) {
        if (nBegin == nEnd) Fill(std::min(nSize, READ_CHUNK_BYTES), "CAutoFile::ignore: end of file");
        const size_t nNow = std::min(nSize, nEnd - nBegin);
        nBegin += nNow;
        nSize -= nNow;
    }
}

void CBlockFileReader::Skip(uint64_t nSize)
{
    const size_t nHave = nEnd - nBegin;
    if (nSize <= nHave) {
        nBegin += static_cast<size_t>(nSize);
        return;
    }
    nOffset += nSize - nHave;
    nBegin = nEnd = 0;
}

CRecordBuilder::CRecordBuilder() : buffer(ThreadRecordStorage())
{
    buffer.nSize = 0;
}

CRecordBuilder::~CRecordBuilder()
{
    // Keep room for ordinary records; give an unusually large one back.
    if (buffer.nCapacity > KEEP_RECORD_BYTES) buffer = Storage();
}

void CRecordBuilder::Grow(size_t nNeeded)
{
    const size_t nNew = std::max({nNeeded, 2 * buffer.nCapacity, size_t{1} << 16});
    std::unique_ptr<unsigned char[]> grown(new unsigned char[nNew]);
    if (buffer.nSize != 0) std::memcpy(grown.get(), buffer.data.get(), buffer.nSize);
    buffer.data = std::move(grown);
    buffer.nCapacity = nNew;
}
