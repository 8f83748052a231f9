/*
 * Drives the memory and file streams through reads, skips, seeks and writes, and checks position
 * and contents after success and after refusal alike. Memory tests compare the unread bytes with
 * literal values or with a plain byte-by-byte calculation. Tests of the buffered file read a
 * generated pattern in which the expected byte follows from its position, so a wrong seek or a
 * misplaced ring byte shows at once. Failures are compared by their full text through FailureText.
 * The last test uses the allocation watch to look at buffers at the moment they are freed.
 */
#include "base/streams.h"
#include "base/version.h"

#include "alloc_watch.h"
#include "support/oracle.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using test::FailureText;

/** A data stream that shows its whole buffer, read bytes included. */
class CInspectedStream : public CDataStream
{
public:
    using CDataStream::CDataStream;
    // Counts bytes already read as well, unlike size(), which covers the unread part only.
    size_t BufferSize() const { return nEnd; }
    uint32_t ReadPos() const { return nReadPos; }
};

// Copies the unread bytes as unsigned values, for comparison with number lists.
std::vector<unsigned char> Bytes(const CDataStream& ss) { return std::vector<unsigned char>(ss.begin(), ss.end()); }

/** A file holding n bytes, byte i being i * 7 + 3 (mod 256), opened for reading. */
FILE* PatternFile(const test::TempDir& dir, size_t n)
{
    const std::string path = dir.path() + "/pattern.dat";
    // Truncates the file, so a second call with the same directory replaces the bytes beneath a
    // handle returned earlier. Finish with the earlier reader first.
    FILE* f = std::fopen(path.c_str(), "wb");
    for (size_t i = 0; i < n; i++) std::fputc(static_cast<int>((i * 7 + 3) & 0xff), f);
    std::fclose(f);
    // The open handle passes to the caller; the tests hand it to a CBufferedFile.
    return std::fopen(path.c_str(), "rb");
}

// Must match the formula in PatternFile. As 7 is odd, any 256 consecutive positions hold distinct
// values, and then the pattern repeats: position 0 gives 3, position 37 gives 262 - 256 = 6.
unsigned char PatternByte(uint64_t i) { return static_cast<unsigned char>((i * 7 + 3) & 0xff); }

} // namespace

TEST(StreamsTest, DataStreamReadKeepsBytesUntilTheEnd)
{
    const std::vector<char> vchIn{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CInspectedStream ss(vchIn.begin(), vchIn.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    char buf[10];
    // Only the read position moves. Six bytes are unread while the buffer still holds ten, and
    // indexing starts at the first unread byte.
    ss.read(buf, 4);
    EXPECT_EQ(ss.size(), 6u);
    EXPECT_EQ(ss.BufferSize(), 10u);
    EXPECT_EQ(ss[0], 4);

    // A read beyond the unread part fails and changes nothing.
    EXPECT_EQ(FailureText([&] { ss.read(buf, 7); }), "CDataStream::read(): end of data: iostream error");
    EXPECT_EQ(ss.size(), 6u);
    EXPECT_EQ(ss.ReadPos(), 4u);

    ss.read(buf, 6);
    EXPECT_EQ(buf[5], 9);
    // Reading the last byte empties the buffer and sets the position back to 0, so a drained
    // stream starts afresh.
    EXPECT_EQ(ss.BufferSize(), 0u);
    EXPECT_EQ(ss.ReadPos(), 0u);
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(FailureText([&] { ss.read(buf, 1); }), "CDataStream::read(): end of data: iostream error");
}

TEST(StreamsTest, DataStreamHugeReadCannotWrap)
{
    CInspectedStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << static_cast<uint16_t>(0x0102);
    char c;
    // Brings the position to 1, which the sums below need in order to wrap.
    ss.read(&c, 1);
    // Position 1 plus 0xffffffff wraps to 0 in 32 bits; the check must still refuse.
    volatile size_t nHuge = 0xffffffffu;
    // The volatile size is loaded at run time, so the compiler cannot settle the call in advance
    // from a known constant.
    EXPECT_EQ(FailureText([&] { ss.read(&c, nHuge); }), "CDataStream::read(): end of data: iostream error");
    // Here 1 + SIZE_MAX wraps to 0 in size_t as well, so a wider sum would not be enough to refuse
    // it.
    nHuge = SIZE_MAX;
    EXPECT_EQ(FailureText([&] { ss.read(&c, nHuge); }), "CDataStream::read(): end of data: iostream error");
    EXPECT_EQ(ss.size(), 1u);
}

TEST(StreamsTest, DataStreamIgnore)
{
    const std::string str = "abcdef";
    CInspectedStream ss(str.begin(), str.end(), STREAM_DISK, PROTOCOL_VERSION);
    // The size is signed, and a negative one has its own message.
    EXPECT_EQ(FailureText([&] { ss.ignore(-1); }), "CDataStream::ignore(): nSize negative: iostream error");
    ss.ignore(2);
    EXPECT_EQ(ss.str(), "cdef");
    EXPECT_EQ(FailureText([&] { ss.ignore(5); }), "CDataStream::ignore(): end of data: iostream error");
    EXPECT_EQ(ss.str(), "cdef");
    ss.ignore(4);
    EXPECT_TRUE(ss.empty());
    // Skipping to the end drops the buffer just as reading to the end does.
    EXPECT_EQ(ss.BufferSize(), 0u);
}

TEST(StreamsTest, DataStreamContainerOperations)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << static_cast<uint8_t>(1) << static_cast<uint8_t>(2) << static_cast<uint8_t>(3);
    uint8_t n;
    ss >> n;
    // The new size counts unread bytes: 2 and 3 stay and two zeros are added, although the buffer
    // still began with the consumed 1.
    ss.resize(4);
    EXPECT_EQ(Bytes(ss), (std::vector<unsigned char>{2, 3, 0, 0}));
    ss[3] = 9;
    // The length is given because the literal contains a zero byte, at which the string would
    // otherwise end.
    EXPECT_EQ(ss.str(), std::string("\x02\x03\x00\x09", 4));
    ss.clear();
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(ss.GetStreamType(), STREAM_NETWORK);
    EXPECT_EQ(ss.GetStreamVersion(), PROTOCOL_VERSION);
}

TEST(StreamsTest, DataStreamCopyAndMove)
{
    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    ss << std::string("abc") << static_cast<uint8_t>(7);
    uint8_t nLen;
    // Takes only the length byte of the string, so the copies below start from a stream with a
    // nonzero read position.
    ss >> nLen;
    const CDataStream copy(ss);
    EXPECT_EQ(copy.str(), "abc\x07");
    CDataStream moved(std::move(ss));
    EXPECT_EQ(moved.str(), "abc\x07");
    // A moved-from stream is empty and can be written to again, which the next lines rely on.
    EXPECT_TRUE(ss.empty());
    ss << static_cast<uint8_t>(1);
    EXPECT_EQ(ss.str(), "\x01");
    moved = std::move(ss);
    EXPECT_EQ(moved.str(), "\x01");
    EXPECT_TRUE(ss.empty());
}

TEST(StreamsTest, DataStreamXor)
{
    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    ss << static_cast<uint8_t>(0) << static_cast<uint8_t>(0) << static_cast<uint8_t>(0);
    // An empty key leaves the bytes alone; there is no key byte to take an index modulo.
    ss.Xor({});
    EXPECT_EQ(Bytes(ss), (std::vector<unsigned char>{0, 0, 0}));
    ss.Xor({1, 2});
    // The key repeats over the data, so the third byte takes key byte 0 again.
    EXPECT_EQ(Bytes(ss), (std::vector<unsigned char>{1, 2, 1}));
    // Applying the same key twice restores the original bytes.
    ss.Xor({1, 2});
    EXPECT_EQ(Bytes(ss), (std::vector<unsigned char>{0, 0, 0}));

    const std::vector<unsigned char> vchIn{0xf0, 0x0f, 0xff};
    CDataStream ss2(vchIn.begin(), vchIn.end(), STREAM_DISK, PROTOCOL_VERSION);
    ss2.Xor({0xff, 0x0f});
    EXPECT_EQ(Bytes(ss2), (std::vector<unsigned char>{0x0f, 0x00, 0x00}));

    // Only the unread bytes change, and the first unread one takes key byte 0.
    const std::vector<unsigned char> vchRead{0xaa, 0xbb, 0x00, 0x00, 0x00};
    CDataStream ss3(vchRead.begin(), vchRead.end(), STREAM_DISK, PROTOCOL_VERSION);
    uint8_t nSkipped = 0;
    // The value is of no interest; the two reads only move the position to 2.
    ss3 >> nSkipped >> nSkipped;
    ss3.Xor({1, 2});
    EXPECT_EQ(Bytes(ss3), (std::vector<unsigned char>{1, 2, 1}));

    // Keys that fill a word evenly go a word at a time; every key length and
    // every run length around a word agrees with the key applied byte by byte.
    for (size_t nKey = 1; nKey <= 9; nKey++) {
        std::vector<unsigned char> key(nKey);
        // The nine possible key bytes are all different, so a key applied at the wrong offset
        // changes the result.
        for (size_t j = 0; j < nKey; j++) key[j] = static_cast<unsigned char>(0x31 * (j + 1));
        for (size_t nLen = 0; nLen <= 27; nLen++) {
            // One byte more than the run under test. It is read away below, so the run starts at
            // offset 1 of the buffer and not at its beginning.
            std::vector<unsigned char> vch(nLen + 1);
            for (size_t j = 0; j < vch.size(); j++) vch[j] = static_cast<unsigned char>(j * 7);
            CDataStream ss4(vch.begin(), vch.end(), STREAM_DISK, PROTOCOL_VERSION);
            uint8_t nSkipped = 0;
            ss4 >> nSkipped;
            ss4.Xor(key);
            std::vector<unsigned char> vchWant(vch.begin() + 1, vch.end());
            // The plain rule to compare with: the key index counts from the first unread byte.
            for (size_t j = 0; j < nLen; j++) vchWant[j] ^= key[j % nKey];
            EXPECT_EQ(Bytes(ss4), vchWant) << nKey << " " << nLen;
        }
    }
}

TEST(StreamsTest, SpanReaderReadsValuesAndStopsAtTheEnd)
{
    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    // Fourteen bytes in all: 4 for the integer, 1 + 4 for the string and 1 + 2 * 2 for the vector.
    ss << static_cast<uint32_t>(0x01020304) << std::string("span") << std::vector<uint16_t>{7, 0x0809};
    const std::vector<unsigned char> vch(ss.begin(), ss.end());
    const std::string strEnd = "CSpanReader::read(): end of data: iostream error";

    CSpanReader reader(STREAM_DISK, PROTOCOL_VERSION, vch.data(), vch.size());
    EXPECT_EQ(reader.GetStreamType(), STREAM_DISK);
    EXPECT_EQ(reader.GetStreamVersion(), PROTOCOL_VERSION);
    uint32_t n = 0;
    std::string str;
    std::vector<uint16_t> v;
    reader >> n >> str >> v;
    EXPECT_EQ(n, 0x01020304u);
    EXPECT_EQ(str, "span");
    EXPECT_EQ(v, (std::vector<uint16_t>{7, 0x0809}));
    EXPECT_TRUE(reader.empty());
    EXPECT_EQ(FailureText([&] { reader >> n; }), strEnd);

    // Every cut of the bytes fails to read, at whichever field it falls.
    for (size_t nCut = 0; nCut < vch.size(); ++nCut) {
        // A cut at 2 falls inside the integer, one at 6 leaves a single character of the string,
        // and one at 10 has the vector's count but no elements.
        CSpanReader cut(STREAM_DISK, PROTOCOL_VERSION, vch.data(), nCut);
        EXPECT_EQ(FailureText([&] { cut >> n >> str >> v; }), strEnd) << "cut at " << nCut;
    }

    // A refused read or skip moves nothing, and no size wraps the bounds check.
    CSpanReader part(STREAM_DISK, PROTOCOL_VERSION, reinterpret_cast<const char*>(vch.data()), 6);
    // Uses four of the six bytes, so two remain for the refusals below.
    part >> n;
    char buf[3];
    EXPECT_EQ(FailureText([&] { part.read(buf, 3); }), strEnd);
    volatile size_t nHuge = SIZE_MAX;
    EXPECT_EQ(FailureText([&] { part.read(buf, nHuge); }), strEnd);
    EXPECT_EQ(FailureText([&] { part.ignore(3); }), "CSpanReader::ignore(): end of data: iostream error");
    EXPECT_EQ(part.size(), 2u);
    part.ignore(1);
    part.read(buf, 1);
    // The refusals consumed nothing, so after skipping one byte the next is the one at index 5.
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), vch[5]);
    EXPECT_TRUE(part.empty());

    // No bytes at all: only an empty read succeeds.
    CSpanReader none(STREAM_DISK, PROTOCOL_VERSION, static_cast<const unsigned char*>(nullptr), 0);
    none.read(buf, 0);
    EXPECT_EQ(FailureText([&] { none.read(buf, 1); }), strEnd);
}

TEST(StreamsTest, VectorWriterOverwritesThenAppends)
{
    std::vector<unsigned char> vch{10, 11, 12, 13};
    // Starts at index 2: two of the five bytes written below replace 12 and 13, and the other
    // three extend the vector.
    CVectorWriter writer(STREAM_NETWORK, PROTOCOL_VERSION, vch, 2);
    writer.write("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(vch, (std::vector<unsigned char>{10, 11, 1, 2, 3, 4, 5}));
    // The writer keeps its own position, now at the end, so this byte is appended.
    writer << static_cast<uint8_t>(6);
    EXPECT_EQ(vch.size(), 8u);
    EXPECT_EQ(vch.back(), 6);

    std::vector<unsigned char> vchMsg;
    // The values after the start position are written in order by the constructor, so the
    // temporary object does the whole job.
    CVectorWriter(STREAM_NETWORK, INIT_PROTO_VERSION, vchMsg, 0, static_cast<uint32_t>(0x04030201), std::string("ab"));
    EXPECT_EQ(vchMsg, (std::vector<unsigned char>{1, 2, 3, 4, 2, 'a', 'b'}));
    // Overwriting in the middle leaves the tail.
    CVectorWriter(STREAM_NETWORK, INIT_PROTO_VERSION, vchMsg, 1, static_cast<uint16_t>(0x0909));
    EXPECT_EQ(vchMsg, (std::vector<unsigned char>{1, 9, 9, 4, 2, 'a', 'b'}));
}

TEST(StreamsTest, AutoFileRoundTripAndFailures)
{
    test::TempDir dir;
    const std::string path = dir.path() + "/auto.dat";
    {
        CAutoFile file(std::fopen(path.c_str(), "wb"), STREAM_DISK, PROTOCOL_VERSION);
        ASSERT_FALSE(file.IsClosed());
        // The vector length brings the file to 9,000 bytes: 4 for the integer, 7 for the string
        // with its prefix, 3 for the vector's own prefix and 8,986 of data. The block ends here so
        // that the file is closed before it is read.
        file << static_cast<uint32_t>(7) << std::string("record") << std::vector<unsigned char>(9000 - 4 - 7 - 3, 0xee);
    }
    {
        CAutoFile file(std::fopen(path.c_str(), "rb"), STREAM_DISK, PROTOCOL_VERSION);
        uint32_t n = 0;
        std::string str;
        file >> n >> str;
        EXPECT_EQ(n, 7u);
        EXPECT_EQ(str, "record");
        // 4 + 7 bytes are consumed, and the C handle stands at the same place.
        EXPECT_EQ(std::ftell(file.GetFile()), 11);
    }
    {
        // 9,000 bytes: two pieces of 4,096 pass, the third comes short.
        CAutoFile file(std::fopen(path.c_str(), "rb"), STREAM_DISK, PROTOCOL_VERSION);
        EXPECT_EQ(FailureText([&] { file.ignore(10000); }), "CAutoFile::ignore: end of file: iostream error");
    }
    {
        CAutoFile file(std::fopen(path.c_str(), "rb"), STREAM_DISK, PROTOCOL_VERSION);
        // Leaves four bytes, too few for the eight of a uint64_t.
        file.ignore(8996);
        uint64_t n = 0;
        EXPECT_EQ(FailureText([&] { file >> n; }), "CAutoFile::read: end of file: iostream error");
    }
    {
        // A file opened for writing only cannot be read: not end of file.
        CAutoFile file(std::fopen(path.c_str(), "ab"), STREAM_DISK, PROTOCOL_VERSION);
        char c;
        EXPECT_EQ(FailureText([&] { file.read(&c, 1); }), "CAutoFile::read: fread failed: iostream error");
        // A skip reads the bytes and drops them, so its failure carries the message of a read.
        EXPECT_EQ(FailureText([&] { file.ignore(1); }), "CAutoFile::read: fread failed: iostream error");
    }
    {
        CAutoFile file(std::fopen(path.c_str(), "rb"), STREAM_DISK, PROTOCOL_VERSION);
        char c;
        EXPECT_EQ(FailureText([&] { file.write("x", 1); }), "CAutoFile::write: write failed: iostream error");
        EXPECT_TRUE(file.Close());
        EXPECT_TRUE(file.IsClosed());
        EXPECT_EQ(file.GetFile(), nullptr);
        // Closing again is harmless and reports success.
        EXPECT_TRUE(file.Close());
        // From here on each operation meets the missing handle and names itself in its message.
        EXPECT_EQ(FailureText([&] { file << 1; }), "CAutoFile::operator<<: file handle is NULL: iostream error");
        int n;
        EXPECT_EQ(FailureText([&] { file >> n; }), "CAutoFile::operator>>: file handle is NULL: iostream error");
        EXPECT_EQ(FailureText([&] { file.read(&c, 1); }), "CAutoFile::read: file handle is NULL: iostream error");
        EXPECT_EQ(FailureText([&] { file.write(&c, 1); }), "CAutoFile::write: file handle is NULL: iostream error");
        EXPECT_EQ(FailureText([&] { file.ignore(1); }), "CAutoFile::ignore: file handle is NULL: iostream error");
    }
}

TEST(StreamsTest, AutoFileCloseReportsBytesTheSystemRefused)
{
    // A short write stays in the C library's buffer: only the close hands it over, and fails.
    CAutoFile file(std::fopen("/dev/full", "wb"), STREAM_DISK, PROTOCOL_VERSION);
    ASSERT_FALSE(file.IsClosed());
    file << std::string("lost");
    // Cleared so that the value checked below must come from the close.
    errno = 0;
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(errno, ENOSPC);
    // The handle is given up even though the close failed.
    EXPECT_TRUE(file.IsClosed());
}

TEST(StreamsTest, BufferedFileReadSizeAndLimits)
{
    test::TempDir dir;
    // A ring of 100 bytes that keeps 40 for stepping back leaves 60 as the largest single read, so
    // 61 is refused.
    CBufferedFile bf(PatternFile(dir, 1000), 100, 40, STREAM_DISK, PROTOCOL_VERSION);
    std::vector<char> buf(100);
    EXPECT_EQ(FailureText([&] { bf.read(buf.data(), 61); }), "Read larger than buffer size: iostream error");
    bf.read(buf.data(), 60);
    for (int i = 0; i < 60; i++) ASSERT_EQ(static_cast<unsigned char>(buf[i]), PatternByte(i));

    // A limit behind the current position, 60, is refused. The limit of 70 then allows just ten
    // more bytes.
    EXPECT_FALSE(bf.SetReadLimit(59));
    EXPECT_TRUE(bf.SetReadLimit(70));
    bf.read(buf.data(), 10);
    EXPECT_EQ(FailureText([&] { bf.read(buf.data(), 1); }), "Read attempted past buffer limit: iostream error");
    // Without an argument the limit is lifted.
    EXPECT_TRUE(bf.SetReadLimit());
    uint8_t n = 0;
    bf >> n;
    EXPECT_EQ(n, PatternByte(70));
    EXPECT_EQ(bf.GetReadPosition(), 71u);
}

TEST(StreamsTest, BufferedFileSetReadPosition)
{
    test::TempDir dir;
    // A file of 150 bytes, read whole, brings the source position to 150.
    CBufferedFile bf(PatternFile(dir, 150), 100, 40, STREAM_DISK, PROTOCOL_VERSION);
    std::vector<char> buf(60);
    // Reads of 60, 60 and 30 bytes, as none may exceed 100 - 40.
    bf.read(buf.data(), 60);
    bf.read(buf.data(), 60);
    bf.read(buf.data(), 30);
    ASSERT_EQ(bf.GetReadPosition(), 150u);

    // The earliest position kept is 150 - 40 = 110. A request before it returns false but still
    // moves there, so callers must check the result.
    EXPECT_FALSE(bf.SetReadPosition(100));
    EXPECT_EQ(bf.GetReadPosition(), 110u);
    EXPECT_TRUE(bf.SetReadPosition(120));
    EXPECT_EQ(bf.GetReadPosition(), 120u);
    bf.read(buf.data(), 30);
    for (int i = 0; i < 30; i++) ASSERT_EQ(static_cast<unsigned char>(buf[i]), PatternByte(120 + i));
    // Bytes not yet taken from the file cannot be reached by seeking, so the position stops at
    // 150.
    EXPECT_FALSE(bf.SetReadPosition(200));
    EXPECT_EQ(bf.GetReadPosition(), 150u);
    // Adding the window of 40 to this value would wrap to 39; the request must still end at 150.
    EXPECT_FALSE(bf.SetReadPosition(UINT64_MAX));
    EXPECT_EQ(bf.GetReadPosition(), 150u);
}

TEST(StreamsTest, BufferedFileRandomWalkMatchesFile)
{
    test::TempDir dir;
    const size_t nFileSize = 5000;
    // The ring at its full size from the start, and one that starts at a
    // byte or a few and grows while the bytes it keeps wrap around it.
    for (const uint64_t nFirstSize : {97, 1, 10}) {
        SCOPED_TRACE(nFirstSize);
        CBufferedFile bf(PatternFile(dir, nFileSize), 97, 31, STREAM_DISK, PROTOCOL_VERSION, nFirstSize);
        std::mt19937 rng(12345);
        std::vector<char> buf(66);
        uint64_t nMaxPos = 0;
        while (true) {
            const uint64_t nPos = bf.GetReadPosition();
            // Lengths run from 0 to 66, and 66 is the most that 97 - 31 allows in one read.
            const size_t nLen = rng() % 67;
            // Ends the walk before a read could pass the end of the file.
            if (nPos + nLen > nFileSize) break;
            switch (rng() % 3) {
            case 0:
            case 1:
                bf.read(buf.data(), nLen);
                for (size_t i = 0; i < nLen; i++) ASSERT_EQ(static_cast<unsigned char>(buf[i]), PatternByte(nPos + i)) << nPos + i;
                break;
            case 2: {
                // Steps back by up to 39, beyond the window of 31, so that requests which get cut
                // short occur too.
                const uint64_t nBack = rng() % 40;
                bf.SetReadPosition(nPos > nBack ? nPos - nBack : 0);
                // However far back the request went, the position stays within 31 bytes of the
                // furthest one reached.
                EXPECT_GE(bf.GetReadPosition() + 31, nMaxPos);
                break;
            }
            }
            nMaxPos = std::max(nMaxPos, bf.GetReadPosition());
        }
        EXPECT_FALSE(bf.AtEnd());
    }
}

TEST(StreamsTest, BufferedFileReleasedBytesStayOutOfReach)
{
    test::TempDir dir;
    // The ring starts at 4 bytes, may grow to 200 and keeps up to 80 for stepping back.
    CBufferedFile bf(PatternFile(dir, 1000), 200, 80, STREAM_DISK, PROTOCOL_VERSION, 4);
    std::vector<char> buf(60);
    bf.read(buf.data(), 50);
    bf.ReleaseRewind();
    // The window would reach back to 0; the release stops it at 50.
    EXPECT_FALSE(bf.SetReadPosition(10));
    EXPECT_EQ(bf.GetReadPosition(), 50u);
    // Bytes after the release point are kept while the ring grows under them.
    bf.read(buf.data(), 60);
    // The release point itself can still be reached.
    EXPECT_TRUE(bf.SetReadPosition(50));
    bf.read(buf.data(), 60);
    for (int i = 0; i < 60; i++) ASSERT_EQ(static_cast<unsigned char>(buf[i]), PatternByte(50 + i));
    // A release far along, then a long walk forward: only the rewind window
    // behind the source position still bounds a step back.
    bf.SkipToByte(static_cast<char>(PatternByte(900)));
    // The pattern repeats every 256 bytes and 900 - 3 * 256 = 132, so the search from 110 stops at
    // 132, the first byte with that value.
    ASSERT_GE(bf.GetReadPosition(), 110u);
    const uint64_t nPos = bf.GetReadPosition();
    bf.ReleaseRewind();
    bf.read(buf.data(), 3);
    // One byte back is well inside the window of 80, so it is the release that refuses it and
    // holds the position at nPos.
    EXPECT_FALSE(bf.SetReadPosition(nPos - 1));
    EXPECT_EQ(bf.GetReadPosition(), nPos);
    uint8_t n = 0;
    bf >> n;
    EXPECT_EQ(n, PatternByte(nPos));
}

TEST(StreamsTest, BufferedFileSkipToByteAndEnd)
{
    test::TempDir dir;
    CBufferedFile bf(PatternFile(dir, 300), 100, 40, STREAM_DISK, PROTOCOL_VERSION);
    const unsigned char chTarget = PatternByte(150);
    // The value first occurs at 150, beyond the ring of 100 bytes, so the search has to refill on
    // its way.
    bf.SkipToByte(static_cast<char>(chTarget));
    EXPECT_EQ(PatternByte(bf.GetReadPosition()), chTarget);
    uint8_t n = 0;
    // The search stops in front of the byte it found, so this read returns it.
    bf >> n;
    EXPECT_EQ(n, chTarget);

    // Reading everything reaches the end only once the file reports it.
    std::vector<char> buf(60);
    while (bf.GetReadPosition() + 60 <= 300) bf.read(buf.data(), 60);
    // Takes the remainder: from 151 the loop reaches 271, which leaves 29 bytes.
    bf.read(buf.data(), 300 - bf.GetReadPosition());
    EXPECT_FALSE(bf.AtEnd());
    EXPECT_EQ(FailureText([&] { bf.read(buf.data(), 1); }), "CBufferedFile::Fill: end of file: iostream error");
    EXPECT_TRUE(bf.AtEnd());

    // 100 bytes of distinct values: seek one that does not occur.
    CBufferedFile bf2(PatternFile(dir, 100), 100, 40, STREAM_DISK, PROTOCOL_VERSION);
    // Positions 0 to 99 hold other values, since equal ones lie 256 apart.
    const unsigned char chAbsent = PatternByte(200);
    EXPECT_EQ(FailureText([&] { bf2.SkipToByte(static_cast<char>(chAbsent)); }), "CBufferedFile::Fill: end of file: iostream error");
    // The failed search has used up the whole file and does not go back.
    EXPECT_EQ(bf2.GetReadPosition(), 100u);
}

TEST(StreamsTest, ReleasedStreamBuffersAreWiped)
{
    if (!allocwatch::Supported()) GTEST_SKIP() << "the free watch needs AddressSanitizer";
    ASSERT_TRUE(allocwatch::Available());
    {
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        ss << std::string(1000, 's');
        // Nothing has been read, so index 0 is the start of the buffer. The watched 1,001 bytes
        // lie within the 1,003 written.
        allocwatch::WatchFree(&ss[0], 1001);
    }
    EXPECT_TRUE(allocwatch::WatchedFreed());
    EXPECT_TRUE(allocwatch::WatchedWasZero());

    // Also the old buffer a growing stream leaves behind.
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss.reserve(16);
    ss << std::string(10, 'g');
    allocwatch::WatchFree(&ss[0], 11);
    // Another 101 bytes outgrow the small buffer, so the contents move and the old storage is
    // freed while the stream lives on.
    ss << std::string(100, 'h');
    EXPECT_TRUE(allocwatch::WatchedFreed());
    EXPECT_TRUE(allocwatch::WatchedWasZero());

    // And the storage an assignment replaces, moved or copied in.
    CDataStream target(STREAM_NETWORK, PROTOCOL_VERSION);
    target << std::string(50, 't');
    allocwatch::WatchFree(&target[0], 51);
    target = CDataStream(STREAM_NETWORK, PROTOCOL_VERSION);
    EXPECT_TRUE(allocwatch::WatchedFreed());
    EXPECT_TRUE(allocwatch::WatchedWasZero());
    // The assignment above took the old storage away, so new bytes are written before the next
    // watch is set.
    target << std::string(50, 'u');
    allocwatch::WatchFree(&target[0], 51);
    target = ss;
    EXPECT_TRUE(allocwatch::WatchedFreed());
    EXPECT_TRUE(allocwatch::WatchedWasZero());
    // The copied stream keeps its contents; only the storage the target held before is wiped.
    EXPECT_EQ(target.str(), ss.str());

    // A plain buffer is not wiped: the watch itself can tell.
    std::vector<char>* pv = new std::vector<char>(64, 'p');
    allocwatch::WatchFree(pv->data(), 64);
    // The default allocator does not clear memory, so the watch must report the leftover letters.
    // This shows that the earlier results were not simply true by default.
    delete pv;
    EXPECT_TRUE(allocwatch::WatchedFreed());
    EXPECT_FALSE(allocwatch::WatchedWasZero());
}
