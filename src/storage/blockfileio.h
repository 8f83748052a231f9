// Reading and writing records of the blk and rev files through descriptors
// kept from one record to the next: a record costs a stat of its path and a
// pread or pwrite, not an open, a seek, stdio buffering and a close. Any
// thread may call any of this; a handle stays open for as long as anyone
// holds it, even after the table of kept descriptors has let it go.
//
// A kept descriptor serves its path only while the path still names the file
// it was opened on (the same device and inode; the open descriptor keeps that
// inode alive, so its number cannot come back meanwhile). A file unlinked,
// replaced, recreated, or under another data directory is opened afresh, and
// one that is gone fails as an open would. A file cut or written through
// another descriptor is the same file, seen as it is at once.
//
// Block and undo records appended one after another to the same file
// (AppendToBlockFile) are gathered in memory and handed to the system in one
// write. The gathered bytes belong to the file they were written for and
// reach it before anything else of this process uses that file: any acquiring
// or opening of it here, FlushBlockFile, ForgetAllBlockFiles, and for block
// records CBlockTreeDB::WriteTxIndex. Until then nothing may point at them.
#ifndef TAVRIN_STORAGE_BLOCKFILEIO_H
#define TAVRIN_STORAGE_BLOCKFILEIO_H

#include "base/clientversion.h"
#include "base/serialize.h"
#include "base/version.h"
#include "storage/blockstore.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

/** One open blk or rev file. */
class CBlockFile
{
public:
    /** Takes over fdIn, opened for writing too when fWritableIn; st is its fstat. */
    CBlockFile(int fdIn, bool fWritableIn, const struct stat& st);
    ~CBlockFile();
    CBlockFile(const CBlockFile&) = delete;
    CBlockFile& operator=(const CBlockFile&) = delete;

    bool IsWritable() const { return fWritable; }
    /** Whether st (a stat of a path) describes this very file. */
    bool IsFile(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }

    /** Reads up to nBytes at nOffset, past interruptions and short reads: the
     *  count read, short only at the end of the file, or -1 with errno set. */
    ssize_t ReadAt(void* pDest, size_t nBytes, uint64_t nOffset) const;
    /** Writes all nBytes at nOffset, straight to the system. False with errno
     *  set when any of them could not be written. */
    bool WriteAt(const void* pSrc, size_t nBytes, uint64_t nOffset) const;
    /** The file's size now; false with errno set when it cannot be had. */
    bool GetSize(uint64_t& nSize) const;

private:
    const int fd;
    const bool fWritable;
    const dev_t dev;
    const ino_t ino;
};

/** What AcquireBlockFile gives as the size of a file it did not look at. */
static const uint64_t UNKNOWN_FILE_SIZE = UINT64_MAX;

/** The file of pos ("blk" or "rev" by prefix), open for reading, or with
 *  fReadOnly false for writing too (a missing file is then created as
 *  OpenDiskFile creates it), once the bytes gathered for it are written out.
 *  Null, after OpenDiskFile's line, where OpenDiskFile would fail to open it;
 *  null after WriteGatheredRecords' lines when those bytes could not be
 *  written; null without a line for the null position. nFileSize gets the
 *  file's size as found, or UNKNOWN_FILE_SIZE when a scope below let the file
 *  be used without a look. fSilent (reading only) fails without any line of
 *  its own and creates no folder: for reads whose failure is no error of the
 *  node's. */
std::shared_ptr<CBlockFile> AcquireBlockFile(const CDiskBlockPos& pos, const char* prefix, bool fReadOnly,
                                             uint64_t& nFileSize, bool fSilent = false);

/** Reads up to nBytes of the blk file of pos, from pos.nPos on, into pDest
 *  with one read, seeing the file as the silent block readers do (the bytes
 *  gathered for it are written out first, as AcquireBlockFile does): the count
 *  read, short only at the end of the file, or -1 when the file cannot be
 *  opened or read. No line of its own, no folder created. */
ssize_t ReadBlockFileSpan(const CDiskBlockPos& pos, unsigned char* pDest, size_t nBytes);

/**
 * A run of sequential work on one thread (an activation, a verification)
 * whose block and undo files nothing outside the node replaces meanwhile.
 * While one lives, the thread's reads and writes use a descriptor this thread
 * already used in the scope without the stat of its path: no system call but
 * the read or write. Letting go of descriptors (pruning, ForgetAllBlockFiles),
 * from any thread, ends that trust at once. Scopes nest; other threads are
 * not affected.
 */
class CBlockFileScope
{
public:
    CBlockFileScope();
    ~CBlockFileScope();
    CBlockFileScope(const CBlockFileScope&) = delete;
    CBlockFileScope& operator=(const CBlockFileScope&) = delete;
};

/** Lets go of the kept descriptors of file pair nFile, also those trusted
 *  by the scopes (to be called before its files are removed, so that their
 *  space is freed with them and no scope uses them). Bytes gathered for the
 *  pair are dropped: they go with the files. */
void ForgetBlockFiles(int nFile);

/** Lets go of every kept descriptor (also those trusted by the scopes), once
 *  the gathered bytes are written out (on failure they stay gathered, with
 *  their own descriptor, and the node is stopped as WriteGatheredRecords says). */
void ForgetAllBlockFiles();

/** What AppendToBlockFile did. */
enum class AppendResult {
    DONE,    //!< the record is written or gathered
    NO_FILE, //!< the file could not be opened (after AcquireBlockFile's line)
    FAILED,  //!< bytes failed to reach the system, after an "ERROR: " line naming them
             //!< (the starts of failed block records are then zeroed as far as possible)
};

/** How many bytes of one file are gathered at most. */
static const size_t GATHERED_BYTES_MAX = 1 << 20;

/**
 * Writes the record of nBytes at posRecord of the file ("blk" or "rev" by
 * prefix), opened for writing as AcquireBlockFile does. A record that follows
 * the bytes gathered for the same file (same descriptor, next offset) joins
 * them; otherwise those are written out first and the record starts a new
 * gathering (one per prefix). A record larger than GATHERED_BYTES_MAX is
 * written at once. FAILED when these or earlier gathered bytes could not be
 * written: the line is "ERROR: <strWriter>: failed to write <n> bytes at
 * <position>: <reason>", naming the bytes that failed; failed gathered bytes
 * stay gathered and every later append or write-out tries them again first.
 * strWriter must outlive the process (a literal).
 */
AppendResult AppendToBlockFile(const CDiskBlockPos& posRecord, const char* prefix, const char* strWriter,
                               const void* pData, size_t nBytes);

/**
 * Writes out the bytes gathered for file nFile ("blk" or "rev" by prefix; all
 * files of the prefix when nFile is -1). True when nothing is left gathered
 * for it. On failure: the ERROR line of AppendToBlockFile, and the node is
 * stopped through AbortNode ("Failed to write undo data" or "Failed to write
 * block", once for the gathered bytes); false.
 */
bool WriteGatheredRecords(int nFile, const char* prefix);

/** WriteGatheredRecords for every file of both prefixes. */
bool WriteAllGatheredRecords();

/** How many descriptors are kept at most. */
static const size_t MAX_KEPT_BLOCK_FILES = 8;

/**
 * Reads serialized values from a blk or rev file from a position on, through
 * a buffer of this thread's that is filled by pread. With fSizeBefore the
 * position is the data of a record whose 32-bit size lies just before it:
 * that size, when the file holds that much, sets how much the first reads
 * take, so that a record costs one read or two; nothing beyond the file's end
 * is ever allocated for. Reads that end before their bytes fail as CAutoFile's
 * do, with its texts.
 */
class CBlockFileReader
{
public:
    CBlockFileReader(std::shared_ptr<CBlockFile> fileIn, uint64_t nFileSizeIn, uint64_t nPos, bool fSizeBefore,
                     uint64_t nTailBytes, int nTypeIn, int nVersionIn);
    ~CBlockFileReader();
    CBlockFileReader(const CBlockFileReader&) = delete;
    CBlockFileReader& operator=(const CBlockFileReader&) = delete;

    int GetStreamType() const { return nType; }
    int GetStreamVersion() const { return nVersion; }

    void read(char* pch, size_t nSize);
    void ignore(size_t nSize);
    /** Moves the read position nSize bytes on without reading, as a seek does:
     *  the end of the file is met by the next read. */
    void Skip(uint64_t nSize);

    template <typename T>
    CBlockFileReader& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

private:
    /** Brings at least nNeeded more bytes into the buffer, or as many as the
     *  file has; throws strEof when it has fewer. */
    void Fill(size_t nNeeded, const char* strEof);
    /** Reads the record's size before the position and sets the expected end. */
    void ReadSizeBefore(uint64_t nPos, uint64_t nTailBytes);

    const std::shared_ptr<CBlockFile> file;
    uint64_t nFileSize;
    uint64_t nOffset;      //!< file offset of the first byte not yet in the buffer
    uint64_t nExpectedEnd; //!< file offset where the record is expected to end; 0 when unknown
    std::unique_ptr<unsigned char[]> buffer;
    size_t nCapacity;
    size_t nBegin; //!< next unread byte in the buffer
    size_t nEnd;   //!< end of the bytes in the buffer
    const int nType;
    const int nVersion;
};

/** Serialisation sink (disk type and client version) that builds one record
 *  in memory: appends only, into storage that is neither zero-filled nor
 *  shrunk between records of the same thread, so a record costs one pass
 *  over its fields and one copy. One builder at a time per thread. */
class CRecordBuilder
{
public:
    CRecordBuilder();
    ~CRecordBuilder();
    CRecordBuilder(const CRecordBuilder&) = delete;
    CRecordBuilder& operator=(const CRecordBuilder&) = delete;

    int GetStreamType() const { return STREAM_DISK; }
    int GetStreamVersion() const { return CLIENT_VERSION; }

    void write(const char* pch, size_t nSize)
    {
        if (nSize > buffer.nCapacity - buffer.nSize) Grow(buffer.nSize + nSize);
        std::memcpy(buffer.data.get() + buffer.nSize, pch, nSize);
        buffer.nSize += nSize;
    }

    template <typename T>
    CRecordBuilder& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    unsigned char* data() { return buffer.data.get(); }
    size_t size() const { return buffer.nSize; }

    struct Storage {
        std::unique_ptr<unsigned char[]> data;
        size_t nSize = 0;
        size_t nCapacity = 0;
    };

private:
    void Grow(size_t nNeeded);

    Storage& buffer;
};

#endif
