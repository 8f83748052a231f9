// The streams that carry serialized bytes: the in-memory CDataStream, the
// CVectorWriter into a caller's byte vector, the CSpanReader over a caller's
// bytes, the owning file stream CAutoFile and the buffered, rewindable file
// reader CBufferedFile.
#ifndef TAVRIN_BASE_STREAMS_H
#define TAVRIN_BASE_STREAMS_H

#include "base/cleanse.h"
#include "base/serialize.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** Writes serialized values into a byte vector the caller owns, starting at
 *  a given position: bytes there are overwritten, the rest appended. */
class CVectorWriter
{
public:
    /** Serializes args into vchDataIn from position nPosIn on. */
    template <typename... Args>
    CVectorWriter(int nTypeIn, int nVersionIn, std::vector<unsigned char>& vchDataIn, size_t nPosIn, Args&&... args)
        : nType(nTypeIn), nVersion(nVersionIn), vchData(vchDataIn), nPos(nPosIn)
    {
        assert(nPos <= vchData.size());
        SerializeMany(*this, args...);
    }

    void write(const char* pch, size_t nSize)
    {
        assert(nPos <= vchData.size());
        const size_t nOverwrite = std::min(nSize, vchData.size() - nPos);
        if (nOverwrite != 0) std::memcpy(vchData.data() + nPos, pch, nOverwrite);
        if (nOverwrite < nSize) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(pch);
            vchData.insert(vchData.end(), p + nOverwrite, p + nSize);
        }
        nPos += nSize;
    }

    template <typename T>
    CVectorWriter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    int GetStreamType() const { return nType; }
    int GetStreamVersion() const { return nVersion; }

private:
    const int nType;
    const int nVersion;
    std::vector<unsigned char>& vchData;
    size_t nPos;
};

/** Reads serialized values straight from bytes the caller owns and keeps
 *  alive and unchanged while it reads: nothing is copied but the values read,
 *  so decoding a block or message already in memory needs no stream of its
 *  own. A read past the end fails as CDataStream's does, and moves nothing. */
class CSpanReader
{
public:
    CSpanReader(int nTypeIn, int nVersionIn, const unsigned char* pchIn, size_t nSizeIn)
        : nType(nTypeIn), nVersion(nVersionIn), pch(pchIn), pend(pchIn + nSizeIn)
    {
    }
    CSpanReader(int nTypeIn, int nVersionIn, const char* pchIn, size_t nSizeIn)
        : CSpanReader(nTypeIn, nVersionIn, reinterpret_cast<const unsigned char*>(pchIn), nSizeIn)
    {
    }

    int GetStreamType() const { return nType; }
    int GetStreamVersion() const { return nVersion; }

    /** The unread bytes. */
    size_t size() const { return static_cast<size_t>(pend - pch); }
    bool empty() const { return pch == pend; }
    /** The address of the next unread byte; the bytes read stay where they are. */
    const unsigned char* ReadPosition() const { return pch; }

    void read(char* pchOut, size_t nSize)
    {
        if (nSize > size()) ThrowSerializeFailure("CSpanReader::read(): end of data");
        if (nSize != 0) std::memcpy(pchOut, pch, nSize);
        pch += nSize;
    }

    void ignore(size_t nSize)
    {
        if (nSize > size()) ThrowSerializeFailure("CSpanReader::ignore(): end of data");
        pch += nSize;
    }

    template <typename T>
    CSpanReader& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

private:
    const int nType;
    const int nVersion;
    const unsigned char* pch;
    const unsigned char* const pend;
};

/** XORs the nSize bytes at p with key, repeated: the first byte takes key
 *  byte 0, the next key byte 1, and so on, cycling (CDataStream::Xor). */
inline void XorWithKey(char* p, size_t nSize, const std::vector<unsigned char>& key)
{
    if (key.empty()) return;
    const size_t nKey = key.size();
    char* const pEnd = p + nSize;
    if (8 % nKey == 0) {
        // A key that fills a word evenly (the databases' is 8 bytes) goes
        // a word at a time, then byte-wise through the same pattern.
        unsigned char pattern[8];
        for (size_t j = 0; j < 8; j += nKey) std::memcpy(pattern + j, key.data(), nKey);
        uint64_t nPattern;
        std::memcpy(&nPattern, pattern, 8);
        for (; pEnd - p >= 8; p += 8) {
            uint64_t nWord;
            std::memcpy(&nWord, p, 8);
            nWord ^= nPattern;
            std::memcpy(p, &nWord, 8);
        }
        for (size_t j = 0; p != pEnd; ++p, ++j) *p ^= pattern[j];
        return;
    }
    for (size_t j = 0; p != pEnd; ++p) {
        *p ^= key[j++];
        if (j == nKey) j = 0;
    }
}

/** An in-memory stream: writes append at the back, reads consume from the
 *  front. Read bytes stay in front of the read position until a read ends
 *  exactly at the end, which releases them all at once. The storage is wiped
 *  when it is released.
 *
 *  The content is vch[nReadPos, nEnd); the storage beyond nEnd is
 *  room for further writes, so a write is a bounds check and a copy.
 *  vch always holds its whole storage (its size is its capacity), and the
 *  stream wipes it wherever it lets it go: the plain allocator fills and
 *  copies the storage with memset and memcpy, which a wiping allocator's
 *  element-by-element construction does not. */
class CDataStream
{
protected:
    typedef std::vector<char> vector_type;
    vector_type vch;
    uint32_t nReadPos = 0;
    size_t nEnd = 0;

    int nType;
    int nVersion;

    /** Below this much free storage, operator<< counts an object's size first. */
    static constexpr size_t PRESIZE_ROOM = 4096;

    /** Reserves the room obj's form needs; out of line, off the write path. */
    template <typename T>
    [[gnu::noinline]] void MakeRoomFor(const T& obj)
    {
        reserve(size() + GetSerializeSize(*this, obj));
    }

    /** Makes room for a content end at nNeed, at least doubling the storage.
     *  Kept out of line so that write stays small enough to inline. */
    void Grow(size_t nNeed);

    /** Wipes the storage; called only just before it is released. */
    void WipeStorage()
    {
        if (!vch.empty()) memory_cleanse(vch.data(), vch.size());
    }

    /** Drops the whole content, keeping the storage for later writes. */
    void Compact()
    {
        nReadPos = 0;
        nEnd = 0;
    }

public:
    typedef vector_type::allocator_type allocator_type;
    typedef vector_type::size_type size_type;
    typedef vector_type::difference_type difference_type;
    typedef vector_type::reference reference;
    typedef vector_type::const_reference const_reference;
    typedef vector_type::value_type value_type;
    typedef vector_type::iterator iterator;
    typedef vector_type::const_iterator const_iterator;

    CDataStream(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) {}

    /** A copy of the byte range [first, last). */
    template <typename InputIterator>
    CDataStream(InputIterator first, InputIterator last, int nTypeIn, int nVersionIn)
        : vch(static_cast<size_t>(std::distance(first, last))), nEnd(vch.size()), nType(nTypeIn), nVersion(nVersionIn)
    {
        std::copy(first, last, vch.begin());
    }

    CDataStream(const CDataStream&) = default;

    /** Through a copy, so that the storage let go is wiped, whether or not
     *  the assigned bytes would have fitted in it. */
    CDataStream& operator=(const CDataStream& other)
    {
        if (this != &other) *this = CDataStream(other);
        return *this;
    }

    /** Moving leaves the source an empty stream. */
    CDataStream(CDataStream&& other) noexcept
        : vch(std::move(other.vch)), nReadPos(other.nReadPos), nEnd(other.nEnd), nType(other.nType), nVersion(other.nVersion)
    {
        other.vch.clear();
        other.Compact();
    }

    CDataStream& operator=(CDataStream&& other) noexcept
    {
        if (this != &other) {
            WipeStorage();
            vch = std::move(other.vch);
            nReadPos = other.nReadPos;
            nEnd = other.nEnd;
            nType = other.nType;
            nVersion = other.nVersion;
            other.vch.clear();
            other.Compact();
        }
        return *this;
    }

    ~CDataStream() { WipeStorage(); }

    /** The unread bytes. */
    std::string str() const { return std::string(begin(), end()); }

    // The unread part, as a container.
    const_iterator begin() const { return vch.begin() + nReadPos; }
    iterator begin() { return vch.begin() + nReadPos; }
    const_iterator end() const { return vch.begin() + nEnd; }
    iterator end() { return vch.begin() + nEnd; }
    size_type size() const { return nEnd - nReadPos; }
    bool empty() const { return nEnd == nReadPos; }
    value_type* data() { return vch.data() + nReadPos; }
    const value_type* data() const { return vch.data() + nReadPos; }
    /** The address of the next unread byte. The bytes read stay in front of it
     *  until a read ends exactly at the end or the stream is written to. */
    const unsigned char* ReadPosition() const { return reinterpret_cast<const unsigned char*>(data()); }
    /** Makes the unread part n bytes long; new bytes are zero. */
    void resize(size_type n, value_type c = 0)
    {
        const size_t nNewEnd = size_t(nReadPos) + n;
        if (nNewEnd > vch.size()) Grow(nNewEnd);
        if (nNewEnd > nEnd) std::memset(vch.data() + nEnd, c, nNewEnd - nEnd);
        nEnd = nNewEnd;
    }
    /** Makes room for n bytes beyond the read position. */
    void reserve(size_type n)
    {
        if (size_t(nReadPos) + n > vch.size()) Grow(size_t(nReadPos) + n);
    }
    const_reference operator[](size_type pos) const { return vch[pos + nReadPos]; }
    reference operator[](size_type pos) { return vch[pos + nReadPos]; }
    void clear() { Compact(); }

    int GetStreamType() const { return nType; }
    int GetStreamVersion() const { return nVersion; }
    /** Later reads and writes use this version (a peer's negotiated one). */
    void SetVersion(int nVersionIn) { nVersion = nVersionIn; }

    void read(char* pch, size_t nSize)
    {
        // Compared as a count of unread bytes, so no position can wrap.
        const size_t nAvail = nEnd - nReadPos;
        if (nSize > nAvail) ThrowSerializeFailure("CDataStream::read(): end of data");
        if (nSize != 0) std::memcpy(pch, vch.data() + nReadPos, nSize);
        if (nSize == nAvail) {
            Compact();
            return;
        }
        nReadPos += static_cast<uint32_t>(nSize);
    }

    void ignore(int nSize)
    {
        if (nSize < 0) ThrowSerializeFailure("CDataStream::ignore(): nSize negative");
        const uint64_t nReadPosNext = uint64_t(nReadPos) + uint64_t(nSize);
        if (nReadPosNext > nEnd) ThrowSerializeFailure("CDataStream::ignore(): end of data");
        if (nReadPosNext == nEnd) {
            Compact();
            return;
        }
        nReadPos = static_cast<uint32_t>(nReadPosNext);
    }

    void write(const char* pch, size_t nSize)
    {
        if (nSize > vch.size() - nEnd) Grow(nEnd + nSize);
        if (nSize != 0) std::memcpy(vch.data() + nEnd, pch, nSize);
        nEnd += nSize;
    }

    /** Writes obj. When little room is left, the room the object needs is
     *  counted first, so a large object takes one allocation rather than a
     *  series of doublings. */
    template <typename T>
    CDataStream& operator<<(const T& obj)
    {
        if (vch.size() - nEnd < PRESIZE_ROOM) MakeRoomFor(obj);
        Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    CDataStream& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

    /** XORs the unread bytes with key, repeated; applying it twice restores
     *  them. The byte at the read position takes key byte 0, the next key byte
     *  1, and so on, cycling: a value's obfuscated form depends only on its own
     *  bytes, wherever the stream's read position stands. The databases'
     *  stored values depend on this; do not count from the buffer's start. */
    void Xor(const std::vector<unsigned char>& key) { XorWithKey(vch.data() + nReadPos, nEnd - nReadPos, key); }
};

/** Owns a C file as a serialization stream and closes it when destroyed.
 *  After Close() every operation fails with its "file handle is NULL" text. */
class CAutoFile
{
private:
    const int nType;
    const int nVersion;
    FILE* file;

public:
    CAutoFile(FILE* filenew, int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn), file(filenew) {}

    ~CAutoFile() { Close(); }

    CAutoFile(const CAutoFile&) = delete;
    CAutoFile& operator=(const CAutoFile&) = delete;

    /** False when fclose fails: bytes the C library still held may not have
     *  reached the system. True when nothing was open. */
    bool Close()
    {
        if (!file) return true;
        const bool fClosed = ::fclose(file) == 0;
        file = nullptr;
        return fClosed;
    }

    /** The file, ownership kept. */
    FILE* GetFile() const { return file; }
    bool IsClosed() const { return file == nullptr; }

    int GetStreamType() const { return nType; }
    int GetStreamVersion() const { return nVersion; }

    void read(char* pch, size_t nSize)
    {
        if (!file) ThrowSerializeFailure("CAutoFile::read: file handle is NULL");
        if (::fread(pch, 1, nSize, file) != nSize)
            ThrowSerializeFailure(::feof(file) ? "CAutoFile::read: end of file" : "CAutoFile::read: fread failed");
    }

    void ignore(size_t nSize)
    {
        if (!file) ThrowSerializeFailure("CAutoFile::ignore: file handle is NULL");
        char data[4096];
        while (nSize > 0) {
            const size_t nNow = std::min<size_t>(nSize, sizeof(data));
            if (::fread(data, 1, nNow, file) != nNow)
                ThrowSerializeFailure(::feof(file) ? "CAutoFile::ignore: end of file" : "CAutoFile::read: fread failed");
            nSize -= nNow;
        }
    }

    void write(const char* pch, size_t nSize)
    {
        if (!file) ThrowSerializeFailure("CAutoFile::write: file handle is NULL");
        if (::fwrite(pch, 1, nSize, file) != nSize) ThrowSerializeFailure("CAutoFile::write: write failed");
    }

    template <typename T>
    CAutoFile& operator<<(const T& obj)
    {
        if (!file) ThrowSerializeFailure("CAutoFile::operator<<: file handle is NULL");
        Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    CAutoFile& operator>>(T&& obj)
    {
        if (!file) ThrowSerializeFailure("CAutoFile::operator>>: file handle is NULL");
        Unserialize(*this, obj);
        return *this;
    }
};

/** Reads a C file through a ring buffer that keeps the last nRewind bytes
 *  behind the source position, so a reader can step back within that window.
 *  The ring starts at nFirstSize bytes and doubles, up to nBufSize, only when
 *  the bytes it must keep crowd it, so a reader that gives up its window
 *  (ReleaseRewind) as it goes reads through a small, cache-warm ring however
 *  large nBufSize is. Owns the file and closes it when destroyed. */
class CBufferedFile
{
private:
    const int nType;
    const int nVersion;

    FILE* src;                    //!< the file
    uint64_t nSrcPos = 0;         //!< bytes taken from the file so far
    uint64_t nReadPos = 0;        //!< bytes consumed by the reader
    uint64_t nReadLimit;          //!< reads are refused beyond this position
    uint64_t nRewind;             //!< bytes behind the source position kept for rereading
    uint64_t nReleased = 0;       //!< the reader gave up the bytes before this position
    const uint64_t nBufSize;      //!< the largest the ring may grow
    uint64_t nCap;                //!< the ring's size now; position p lives at p % nCap
    std::unique_ptr<char[]> buf;  //!< the ring

    /** The oldest position a rewind may still reach. */
    uint64_t RewindFloor() const
    {
        const uint64_t nWindow = nSrcPos > nRewind ? nSrcPos - nRewind : 0;
        return std::max(nWindow, nReleased);
    }

    /** Doubles the ring (up to nBufSize), keeping the bytes from nKeepFrom on. */
    void Grow(uint64_t nKeepFrom)
    {
        const uint64_t nNewCap = std::min(nBufSize, 2 * nCap);
        std::unique_ptr<char[]> newBuf(new char[static_cast<size_t>(nNewCap)]);
        for (uint64_t p = nKeepFrom; p < nSrcPos;) {
            const uint64_t nFrom = p % nCap, nTo = p % nNewCap;
            const uint64_t n = std::min({nSrcPos - p, nCap - nFrom, nNewCap - nTo});
            std::memcpy(newBuf.get() + nTo, buf.get() + nFrom, static_cast<size_t>(n));
            p += n;
        }
        buf = std::move(newBuf);
        nCap = nNewCap;
    }

    /** Reads more of the file into the ring, up to its physical end, without
     *  overwriting the unread bytes or those a rewind may reach, and keeping
     *  the unread bytes within nBufSize - nRewind. */
    void Fill()
    {
        const uint64_t nKeep = nSrcPos - std::min(RewindFloor(), nReadPos);
        if (nCap < nBufSize && nKeep > nCap / 2) Grow(nSrcPos - nKeep);
        const size_t pos = static_cast<size_t>(nSrcPos % nCap);
        const uint64_t readNow = std::min({nCap - pos, nCap - nKeep, nBufSize - (nSrcPos - nReadPos) - nRewind});
        const size_t nBytes = ::fread(buf.get() + pos, 1, static_cast<size_t>(readNow), src);
        if (nBytes == 0)
            ThrowSerializeFailure(::feof(src) ? "CBufferedFile::Fill: end of file" : "CBufferedFile::Fill: fread failed");
        nSrcPos += nBytes;
    }

public:
    /** The ring's first size unless the constructor is told otherwise. */
    static constexpr uint64_t FIRST_SIZE = uint64_t{1} << 20;

    CBufferedFile(FILE* fileIn, uint64_t nBufSizeIn, uint64_t nRewindIn, int nTypeIn, int nVersionIn,
                  uint64_t nFirstSize = FIRST_SIZE)
        : nType(nTypeIn), nVersion(nVersionIn), src(fileIn), nReadLimit(std::numeric_limits<uint64_t>::max()),
          nRewind(nRewindIn), nBufSize(nBufSizeIn), nCap(std::max<uint64_t>(1, std::min(nFirstSize, nBufSizeIn))),
          buf(new char[static_cast<size_t>(nCap)])
    {
        assert(nRewind < nBufSize);
    }

    ~CBufferedFile() { Close(); }

    CBufferedFile(const CBufferedFile&) = delete;
    CBufferedFile& operator=(const CBufferedFile&) = delete;

    int GetStreamType() const { return nType; }
    int GetStreamVersion() const { return nVersion; }

    void Close()
    {
        if (src) {
            ::fclose(src);
            src = nullptr;
        }
    }

    /** Whether everything taken from the file is consumed and the file is at its end. */
    bool AtEnd() const { return nReadPos == nSrcPos && ::feof(src); }

    void read(char* pch, size_t nSize)
    {
        if (nReadPos > nReadLimit || nSize > nReadLimit - nReadPos)
            ThrowSerializeFailure("Read attempted past buffer limit");
        if (nSize > nBufSize - nRewind) ThrowSerializeFailure("Read larger than buffer size");
        while (nSize > 0) {
            if (nReadPos == nSrcPos) Fill();
            const size_t pos = static_cast<size_t>(nReadPos % nCap);
            uint64_t nNow = nSize;
            if (nNow > nCap - pos) nNow = nCap - pos;
            if (nNow > nSrcPos - nReadPos) nNow = nSrcPos - nReadPos;
            std::memcpy(pch, buf.get() + pos, static_cast<size_t>(nNow));
            nReadPos += nNow;
            pch += nNow;
            nSize -= static_cast<size_t>(nNow);
        }
    }

    uint64_t GetReadPosition() const { return nReadPos; }

    /** Moves the read position to nPos, kept within the rewind window (the
     *  last nRewind bytes taken, less what was released) and the bytes taken
     *  so far; false when it had to be kept. */
    bool SetReadPosition(uint64_t nPos)
    {
        nReadPos = nPos;
        const uint64_t nFloor = RewindFloor();
        if (nPos < nFloor) {
            nReadPos = nFloor;
            return false;
        }
        if (nReadPos > nSrcPos) {
            nReadPos = nSrcPos;
            return false;
        }
        return true;
    }

    /** Gives up the bytes before the read position: later rewinds stop at
     *  it, and the ring need not keep them. */
    void ReleaseRewind() { nReleased = nReadPos; }

    /** Refuses reads beyond nPos; without an argument, removes the limit.
     *  A limit below the read position is refused. */
    bool SetReadLimit(uint64_t nPos = std::numeric_limits<uint64_t>::max())
    {
        if (nPos < nReadPos) return false;
        nReadLimit = nPos;
        return true;
    }

    /** Advances to the next occurrence of ch and stays on it. Searches each
     *  contiguous buffered span at once. */
    void SkipToByte(char ch)
    {
        while (true) {
            if (nReadPos == nSrcPos) Fill();
            const size_t pos = static_cast<size_t>(nReadPos % nCap);
            const size_t nSpan = static_cast<size_t>(std::min<uint64_t>(nSrcPos - nReadPos, nCap - pos));
            const char* pStart = buf.get() + pos;
            const void* pFound = std::memchr(pStart, static_cast<unsigned char>(ch), nSpan);
            if (pFound) {
                nReadPos += static_cast<uint64_t>(static_cast<const char*>(pFound) - pStart);
                return;
            }
            nReadPos += nSpan;
        }
    }

    template <typename T>
    CBufferedFile& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }
};

#endif
