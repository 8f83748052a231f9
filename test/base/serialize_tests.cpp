/*
 * Pins the exact bytes that the serialization templates write, and checks that reading them back
 * gives equal values or the expected failure text. Most tests put values into a CDataStream,
 * compare the bytes through Hex or the count through GetSerializeSize, and then read the same
 * stream, which consumes it. Malformed input takes the other way: hex text goes through FromHex
 * and is read inside FailureText. RoundTrip joins writing, counting and reading for one value, and
 * the small sample types supply members, field wrappers and a stream constructor to exercise.
 * Checks on memory use depend on the allocation watch and are skipped where it is not supported.
 */
#include "base/serialize.h"
#include "base/streams.h"
#include "base/version.h"
#include "base/zeroafterfree.h"

#include "alloc_watch.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using test::FailureText;

// Shows the unread bytes as two lowercase digits each with single spaces between them, so the
// bytes 0xfd and 0x00 give "fd 00". The stream is not consumed, so a test can read the same bytes
// afterwards.
std::string Hex(const CDataStream& ss)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : ss) {
        // Without this cast a signed char of 0xfd would be -3, and the shift would index in front
        // of the digit table.
        const unsigned char b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reverses Hex. Each step covers two digits and one space, so "fd 01" is read at offsets 0 and 3.
// The bound i + 1 < size still admits the last pair, which has no space after it.
CDataStream FromHex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 3) bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return CDataStream(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
}

/** A fixed-size blob with its own member forms, like a 256-bit value. */
struct Blob32
{
    // The initializer zeroes what a brace list leaves out: Blob32{{1}} is a 1 followed by 31 zero
    // bytes.
    unsigned char data[32] = {};

    // Writes the 32 bytes without a length in front, so Unserialize must take exactly the same
    // count.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(data), sizeof(data));
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(data), sizeof(data));
    }
    bool operator==(const Blob32& o) const { return std::equal(data, data + 32, o.data); }
    // Gives the order std::map needs for its keys. Bytes compare as unsigned from index 0, so
    // Blob32{{1}} comes before Blob32{{2}}.
    bool operator<(const Blob32& o) const { return std::lexicographical_compare(data, data + 32, o.data, o.data + 32); }
};

/** A record that lists its fields once, with every field wrapper. */
struct CTestRecord
{
    // The default of 0 is also what remains after reading the hashing form, which does not carry
    // this field.
    int32_t nVersion = 0;
    uint32_t nHeight = 0;
    int64_t nCompact = 0;
    std::string strComment;
    Blob32 raw;
    std::vector<unsigned char> vchData;
    bool fFlag = false;

    // Supplies the Serialize and Unserialize members, both passing through SerializationOp, so the
    // order of the statements there is the byte order in both directions.
    ADD_SERIALIZE_METHODS

    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action)
    {
        // The choice rests on the stream type, not on the direction. Writer and reader must
        // therefore use the same type, or every later field would be read four bytes out of place.
        if (!(s.GetStreamType() & STREAM_HASH)) READWRITE(nVersion);
        READWRITE(VARINT(nHeight), COMPACTSIZE(nCompact));
        // The limit of 16 is enforced on reading and includes 16 itself; writing does not check
        // it.
        READWRITE(LIMITED_STRING(strComment, 16));
        // Takes the memory of raw as it stands, 32 bytes with no length.
        READWRITE(FLATDATA(raw));
        READWRITE(vchData, fFlag);
    }

    bool operator==(const CTestRecord& o) const
    {
        return nVersion == o.nVersion && nHeight == o.nHeight && nCompact == o.nCompact && strComment == o.strComment &&
               raw == o.raw && vchData == o.vchData && fFlag == o.fFlag;
    }
};

/** An immutable object built straight from a stream. */
struct CFrozen
{
    // Being const, the value cannot be filled in after construction, so a reader has to go through
    // the tagged constructor below.
    const uint32_t nValue;
    explicit CFrozen(uint32_t n) : nValue(n) {}
    // The tag type selects this overload. The four bytes are read in the initializer list, so if
    // the stream is too short the read throws and no object comes into being.
    template <typename Stream>
    CFrozen(deserialize_type, Stream& s) : nValue(ser_readdata32(s))
    {
    }
    // Must write the same four bytes that the stream constructor reads.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, nValue);
    }
};

/** Writes obj, checks its counted size, reads it back and returns the copy. */
template <typename T>
T RoundTrip(const T& obj, int nType = STREAM_DISK)
{
    // The same type and version serve for writing, counting and reading, since they can change
    // which fields are present. T needs a default constructor for the copy, which rules out
    // CFrozen.
    CDataStream ss(nType, PROTOCOL_VERSION);
    ss << obj;
    EXPECT_EQ(ss.size(), GetSerializeSize(obj, nType, PROTOCOL_VERSION));
    // This overload is given the stream in place of a type and version. Both counts must be
    // compared before the read, which shrinks ss.size().
    EXPECT_EQ(ss.size(), GetSerializeSize(ss, obj));
    T copy;
    ss >> copy;
    // Catches a reader that takes fewer bytes than the writer produced.
    EXPECT_TRUE(ss.empty());
    return copy;
}

} // namespace

// The table sits on the edges between the forms: one byte up to 252, then fd with two bytes, fe
// with four and ff with eight, low byte first. For example 4660 is 0x1234 and gives "fd 34 12".
TEST(SerializeTest, CompactSizeForms)
{
    const struct {
        uint64_t nValue;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fd fd 00"},
        {255, "fd ff 00"},
        {4660, "fd 34 12"},
        {65535, "fd ff ff"},
        {65536, "fe 00 00 01 00"},
        {33554432, "fe 00 00 00 02"},
        {4294967295ULL, "fe ff ff ff ff"},
        {4294967296ULL, "ff 00 00 00 00 01 00 00 00"},
        {std::numeric_limits<uint64_t>::max(), "ff ff ff ff ff ff ff ff ff"},
    };
    for (const auto& c : cases) {
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        WriteCompactSize(ss, c.nValue);
        EXPECT_EQ(Hex(ss), c.hex) << c.nValue;
        EXPECT_EQ(ss.size(), GetSizeOfCompactSize(c.nValue));
        CSizeComputer sizer(STREAM_NETWORK, PROTOCOL_VERSION);
        WriteCompactSize(sizer, c.nValue);
        EXPECT_EQ(sizer.size(), ss.size());
        // Larger values can be written but the reader refuses them, so only those within the limit
        // are read back.
        if (c.nValue <= MAX_SERIALIZED_SIZE) {
            EXPECT_EQ(ReadCompactSize(ss), c.nValue);
        }
    }
}

// The first three rows use a longer form than the value needs: "fd fc 00" is 252, which fits in
// one byte. The next two are well formed but above the size limit, starting with 33554433, and the
// last two end before their announced bytes. Refusing the long forms leaves each size a single
// encoding.
TEST(SerializeTest, CompactSizeRefusals)
{
    const struct {
        const char* hex;
        const char* text;
    } cases[] = {
        {"fd fc 00", "non-canonical ReadCompactSize(): iostream error"},
        {"fe ff ff 00 00", "non-canonical ReadCompactSize(): iostream error"},
        {"ff ff ff ff ff 00 00 00 00", "non-canonical ReadCompactSize(): iostream error"},
        {"fe 01 00 00 02", "ReadCompactSize(): size too large: iostream error"},
        {"ff 00 00 00 00 01 00 00 00", "ReadCompactSize(): size too large: iostream error"},
        {"fd 01", "CDataStream::read(): end of data: iostream error"},
        {"fe 00 00 00", "CDataStream::read(): end of data: iostream error"},
    };
    for (const auto& c : cases) {
        CDataStream ss = FromHex(c.hex);
        EXPECT_EQ(FailureText([&] { ReadCompactSize(ss); }), c.text) << c.hex;
    }
    // The limit itself, 33554432 or 0x02000000, is still accepted; the refused row above is one
    // more.
    CDataStream ss = FromHex("fe 00 00 00 02");
    EXPECT_EQ(ReadCompactSize(ss), 33554432u);
}

TEST(SerializeTest, FailureIsIostreamError)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    try {
        // Left unset on purpose: the stream is empty, so the read throws before n is used.
        uint32_t n;
        ss >> n;
        FAIL() << "no failure";
    } catch (const std::ios_base::failure& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::io_errc::stream));
        EXPECT_EQ(e.code().value(), 1);
        // The standard library appends the message of the error code to the text given, which is
        // why the expected texts in these tests end in ": iostream error".
        EXPECT_EQ(std::string(e.what()), "CDataStream::read(): end of data: iostream error");
    }
}

// Digits are base 128, highest first, with the top bit set on all but the last. Every digit before
// the last is stored less one, so no value has two forms. For 256 the last digit is 0 and the rest
// is 2, stored as 1, which gives "81 00"; the reader computes (1 + 1) * 128 + 0.
TEST(SerializeTest, VarIntTable)
{
    const struct {
        uint64_t nValue;
        const char* hex;
    } cases[] = {
        {0, "00"},           {1, "01"},          {127, "7f"},          {128, "80 00"},
        {255, "80 7f"},      {256, "81 00"},     {16383, "fe 7f"},     {16384, "ff 00"},
        {16511, "ff 7f"},    {16512, "80 80 00"}, {65535, "82 fe 7f"}, {2113663, "ff ff 7f"},
        {2113664, "80 80 80 00"}, {4294967295ULL, "8e fe fe fe 7f"},
    };
    for (const auto& c : cases) {
        CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
        WriteVarInt(ss, c.nValue);
        EXPECT_EQ(Hex(ss), c.hex) << c.nValue;
        EXPECT_EQ(GetSerializeSize(VARINT(c.nValue), STREAM_DISK, 0), ss.size());
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((ReadVarInt<CDataStream, uint64_t>(ss)), c.nValue);
        if (c.nValue <= std::numeric_limits<uint32_t>::max()) {
            CDataStream ss32(STREAM_DISK, PROTOCOL_VERSION);
            // The width of the integer type must not show in the bytes, so the 32-bit form has to
            // equal the 64-bit one.
            ss32 << VARINT(static_cast<uint32_t>(c.nValue));
            EXPECT_EQ(Hex(ss32), c.hex);
            uint32_t n32 = 0;
            ss32 >> VARINT(n32);
            EXPECT_EQ(n32, c.nValue);
        }
    }
}

TEST(SerializeTest, VarIntRoundTripAndOverflow)
{
    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    // The numbers share one stream with nothing between them, so each read must find its own end.
    // The read loops below have to repeat this order.
    for (int i = 0; i < 100000; i++) ss << VARINT(i);
    for (uint64_t i = 0; i < 100000000000ULL; i += 999999937) ss << VARINT(i);
    ss << VARINT(std::numeric_limits<uint64_t>::max()) << VARINT(std::numeric_limits<int32_t>::max());
    for (int i = 0; i < 100000; i++) {
        // Starting from -1 makes a read that stores nothing fail, even for the first value, 0.
        int j = -1;
        ss >> VARINT(j);
        ASSERT_EQ(i, j);
    }
    for (uint64_t i = 0; i < 100000000000ULL; i += 999999937) {
        uint64_t j = 0;
        ss >> VARINT(j);
        ASSERT_EQ(i, j);
    }
    uint64_t nMax = 0;
    int32_t nIntMax = 0;
    ss >> VARINT(nMax) >> VARINT(nIntMax);
    EXPECT_EQ(nMax, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(nIntMax, std::numeric_limits<int32_t>::max());

    // Digits beyond the width of the target are lost, without failure.
    CDataStream ss64 = FromHex("80 80 80 80 80 80 00");
    // Each 80 brings a zero digit and then adds one, so six of them give 1 + 128 + ... + 128^5 =
    // 34630287489. The closing 00 multiplies this by 128.
    EXPECT_EQ((ReadVarInt<CDataStream, uint64_t>(ss64)), 4432676798592ULL);
    CDataStream ss32 = FromHex("80 80 80 80 80 80 00");
    // The same number modulo 2^32: 4432676798592 - 1032 * 4294967296 = 270549120.
    EXPECT_EQ((ReadVarInt<CDataStream, uint32_t>(ss32)), 270549120u);

    // A negative value keeps its low seven bits in one byte.
    CDataStream ssNeg(STREAM_DISK, PROTOCOL_VERSION);
    ssNeg << VARINT(-1);
    EXPECT_EQ(Hex(ssNeg), "7f");
    int nBack = 0;
    ssNeg >> VARINT(nBack);
    // The sign was not stored, so the byte 7f reads back as the plain value 127.
    EXPECT_EQ(nBack, 127);

    // Both bytes have the top bit set and so promise another digit, which the third read does not
    // find.
    CDataStream ssShort = FromHex("80 80");
    EXPECT_EQ(FailureText([&] { ReadVarInt<CDataStream, uint64_t>(ssShort); }), "CDataStream::read(): end of data: iostream error");
}

TEST(SerializeTest, ValueForms)
{
    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    // Values follow one another without tags or padding, integers low byte first. The casts fix
    // the widths, since a bare integer literal would be written as a four-byte int. The double is
    // stored as its bits: 1.0 is 0x3ff0000000000000, hence the ending "f0 3f".
    ss << true << false << static_cast<uint8_t>(0xab) << static_cast<int16_t>(-2) << static_cast<uint32_t>(0x01020304)
       << static_cast<int32_t>(-1) << static_cast<int64_t>(0x0102030405060708LL) << 1.0 << 'x';
    EXPECT_EQ(Hex(ss), "01 00 ab fe ff 04 03 02 01 ff ff ff ff 08 07 06 05 04 03 02 01 00 00 00 00 00 00 f0 3f 78");

    // Writing a bool gives 00 or 01, but a read takes 02 as true as well.
    CDataStream ssBool = FromHex("02");
    bool f = false;
    ssBool >> f;
    EXPECT_TRUE(f);

    CDataStream ssEmpty(STREAM_DISK, PROTOCOL_VERSION);
    // An empty container is just its count of zero, whatever the element type.
    ssEmpty << std::string() << std::vector<unsigned char>() << std::vector<Blob32>();
    EXPECT_EQ(Hex(ssEmpty), "00 00 00");
}

TEST(SerializeTest, RoundTrips)
{
    EXPECT_EQ(RoundTrip(std::string("hello")), "hello");
    // A length of 70000 needs the five-byte prefix, while "hello" above needs one byte.
    EXPECT_EQ(RoundTrip(std::string(70000, 'z')), std::string(70000, 'z'));
    EXPECT_EQ(RoundTrip(std::vector<unsigned char>({1, 2, 3})), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(RoundTrip(std::vector<char>({'a', 'b'})), (std::vector<char>{'a', 'b'}));
    EXPECT_EQ(RoundTrip(std::vector<double>({0.5, -2.25, 1e300})), (std::vector<double>{0.5, -2.25, 1e300}));
    const std::vector<std::vector<unsigned char>> vvch{{}, {9}, {8, 7}};
    EXPECT_EQ(RoundTrip(vvch), vvch);
    // Forty elements exceed the 28 that a prevector<28> holds inside itself, so this covers its
    // heap storage.
    const prevector<28, unsigned char> script(40, 0x6a);
    EXPECT_EQ(RoundTrip(script), script);
    const auto pairKey = std::make_pair('k', std::make_pair(std::string("a"), std::string("b")));
    EXPECT_EQ(RoundTrip(pairKey), pairKey);
    const std::map<std::string, std::string> mapText{{"a", "1"}, {"b", "2"}, {"c", ""}};
    EXPECT_EQ(RoundTrip(mapText), mapText);
    const std::map<Blob32, int64_t> mapDeltas{{Blob32{{1}}, -5}, {Blob32{{2}}, 7}};
    EXPECT_EQ(RoundTrip(mapDeltas), mapDeltas);
    const std::set<uint32_t> setIds{3, 1, 2};
    EXPECT_EQ(RoundTrip(setIds), setIds);
    EXPECT_EQ(RoundTrip(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(RoundTrip(static_cast<uint16_t>(0xbeef)), 0xbeef);
    EXPECT_EQ(RoundTrip(static_cast<signed char>(-7)), -7);
    EXPECT_EQ(RoundTrip(static_cast<uint8_t>(0xfe)), 0xfe);
    EXPECT_EQ(RoundTrip('q'), 'q');
    EXPECT_EQ(RoundTrip(std::numeric_limits<uint64_t>::max()), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(RoundTrip(-0.0), -0.0);
    EXPECT_TRUE(RoundTrip(true));
    // The typedef keeps the comma of the template arguments out of the macro calls.
    typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char>> CWipedBytes;
    EXPECT_EQ(RoundTrip(CWipedBytes(300, 0x11)), CWipedBytes(300, 0x11));
    const std::pair<unsigned char, Blob32> pairTagHash{'t', Blob32{{9}}};
    EXPECT_EQ(RoundTrip(pairTagHash), pairTagHash);
    // One tag byte plus 32: a pair adds neither a prefix nor the padding it may have in memory.
    // The next line likewise expects 1 + 4.
    EXPECT_EQ(GetSerializeSize(pairTagHash, STREAM_DISK, 0), 33u);
    EXPECT_EQ(GetSerializeSize(std::make_pair('t', int32_t{5}), STREAM_DISK, 0), 5u);

    CTestRecord rec;
    rec.nVersion = 7;
    rec.nHeight = 305522;
    rec.nCompact = 70000;
    // Exactly 16 characters, the most that the record accepts on reading.
    rec.strComment = "sixteen bytes..!";
    rec.raw.data[0] = 0xaa;
    rec.raw.data[31] = 0xbb;
    rec.vchData = {0, 1, 2};
    rec.fFlag = true;
    EXPECT_EQ(RoundTrip(rec), rec);

    // The hashing form leaves out the version: 4 bytes shorter.
    EXPECT_EQ(GetSerializeSize(rec, STREAM_DISK, PROTOCOL_VERSION), 4 + 3 + 5 + 17 + 32 + 4 + 1u);
    // The parts are 3 for 305522 as a VARINT, 5 for 70000 in the fe form, 17 for a length byte and
    // 16 characters, 32 for raw, 4 for a count and three bytes, and 1 for the flag.
    EXPECT_EQ(GetSerializeSize(rec, STREAM_HASH, PROTOCOL_VERSION), 3 + 5 + 17 + 32 + 4 + 1u);
    CTestRecord recHash = RoundTrip(rec, STREAM_HASH);
    // The copy keeps the default 0 where rec has 7, so the records differ as a whole and the
    // fields are compared singly.
    EXPECT_EQ(recHash.nVersion, 0);
    EXPECT_EQ(recHash.vchData, rec.vchData);

    const std::vector<CTestRecord> vRecords(3, rec);
    EXPECT_EQ(RoundTrip(vRecords), vRecords);
}

TEST(SerializeTest, SharedPointerToImmutable)
{
    const std::vector<std::shared_ptr<const CFrozen>> vIn{std::make_shared<const CFrozen>(5), std::make_shared<const CFrozen>(6)};
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << vIn;
    // A count of two and then four bytes for each value; the pointers themselves leave nothing in
    // the stream.
    EXPECT_EQ(Hex(ss), "02 05 00 00 00 06 00 00 00");
    std::vector<std::shared_ptr<const CFrozen>> vOut;
    ss >> vOut;
    ASSERT_EQ(vOut.size(), 2u);
    EXPECT_EQ(vOut[0]->nValue, 5u);
    EXPECT_EQ(vOut[1]->nValue, 6u);
    // Compares addresses: reading must build new objects instead of sharing the old ones.
    EXPECT_NE(vOut[0], vIn[0]);
    EXPECT_EQ(GetSerializeSize(vIn, STREAM_NETWORK, PROTOCOL_VERSION), 9u);

    // A type without a stream constructor is filled after default construction.
    std::shared_ptr<const std::string> pstr;
    CDataStream ssText(STREAM_NETWORK, PROTOCOL_VERSION);
    ssText << std::string("abc");
    ssText >> pstr;
    EXPECT_EQ(*pstr, "abc");
}

TEST(SerializeTest, LimitedString)
{
    // The limit is inclusive, so 256 passes. Lengths 255 and 256 also use the three-byte prefix.
    for (size_t nLen : {0, 255, 256}) {
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        ss << std::string(nLen, 'u');
        std::string str;
        ss >> LIMITED_STRING(str, 256);
        EXPECT_EQ(str, std::string(nLen, 'u'));
    }
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    // One character too many. Of the 260 bytes written, the prefix "fd 01 01" takes three, which
    // leaves the 257 checked below.
    ss << std::string(257, 'u');
    std::string str;
    EXPECT_EQ(FailureText([&] { ss >> LIMITED_STRING(str, 256); }), "String length limit exceeded: iostream error");
    EXPECT_EQ(ss.size(), 257u); // the length was consumed, the text was not
    EXPECT_TRUE(str.empty());

    // Written like any string.
    std::string strOut = "abc";
    CDataStream ssOut(STREAM_NETWORK, PROTOCOL_VERSION);
    ssOut << LIMITED_STRING(strOut, 12);
    EXPECT_EQ(Hex(ssOut), "03 61 62 63");
}

TEST(SerializeTest, ByteVectorReadsInSteps)
{
    std::vector<unsigned char> vchData(6000000, 0x5a);
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    // Announces more than the 6,000,000 bytes that follow, yet stays under the size limit, so the
    // failure comes from the missing data and not from the count.
    WriteCompactSize(ss, 10000000);
    ss.write(reinterpret_cast<const char*>(vchData.data()), vchData.size());
    std::vector<unsigned char> v;
    EXPECT_EQ(FailureText([&] { ss >> v; }), "CDataStream::read(): end of data: iostream error");
    // Two steps of 5,000,000: the first was filled, the second refused.
    EXPECT_EQ(v.size(), 10000000u);
    EXPECT_EQ(v[4999999], 0x5a);
    // The refused second step consumed nothing: 6,000,000 less the first 5,000,000 remain.
    EXPECT_EQ(ss.size(), 1000000u);

    prevector<28, unsigned char> script;
    CDataStream ssScript(STREAM_NETWORK, PROTOCOL_VERSION);
    WriteCompactSize(ssScript, 10000000);
    ssScript.write(reinterpret_cast<const char*>(vchData.data()), vchData.size());
    EXPECT_EQ(FailureText([&] { ssScript >> script; }), "CDataStream::read(): end of data: iostream error");
    EXPECT_EQ(script.size(), 10000000u);
}

TEST(SerializeTest, ElementVectorGrowsInSteps)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    WriteCompactSize(ss, 1000000);
    // 200,000 elements are more than one step of 156,250 and fewer than two, so the vector has
    // grown twice when the data runs out.
    for (int i = 0; i < 200000; i++) ss << Blob32();
    std::vector<Blob32> v;
    EXPECT_EQ(FailureText([&] { ss >> v; }), "CDataStream::read(): end of data: iostream error");
    // 5,000,000 / 32 = 156,250 elements a step; the failure came in the second.
    EXPECT_EQ(v.size(), 2 * 156250u);
}

TEST(SerializeTest, StringAnnouncingMoreThanPresentDoesNotAllocateAhead)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    // The largest count the reader accepts, with only ten bytes behind it.
    WriteCompactSize(ss, MAX_SERIALIZED_SIZE);
    ss.write("0123456789", 10);
    std::string str;
    if (!allocwatch::Supported()) {
        // The failure is checked here too, before the skip, which leaves the test.
        EXPECT_EQ(FailureText([&] { ss >> str; }), "CDataStream::read(): end of data: iostream error");
        GTEST_SKIP() << "the allocation watch needs AddressSanitizer";
    }
    ASSERT_TRUE(allocwatch::Available());
    allocwatch::Counter counter;
    EXPECT_EQ(FailureText([&] { ss >> str; }), "CDataStream::read(): end of data: iostream error");
    // Shows that the watch saw the read at all; with a count of zero the bound below would prove
    // nothing.
    EXPECT_GT(counter.Count(), 0u);
    // The extra one leaves room for the terminating null of a string.
    EXPECT_LE(counter.Largest(), MAX_VECTOR_ALLOCATE + 1);
    EXPECT_LT(str.capacity(), size_t{MAX_SERIALIZED_SIZE});
}

TEST(SerializeTest, MapKeepsFirstOfRepeatedKeys)
{
    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    // The count is written by hand because a std::map could not hold the repeated key.
    WriteCompactSize(ss, 3);
    ss << std::string("k") << std::string("first") << std::string("j") << std::string("other") << std::string("k")
       << std::string("second");
    std::map<std::string, std::string> m;
    ss >> m;
    // All three pairs are consumed although two entries remain; the later "second" does not
    // replace "first".
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m["k"], "first");
    EXPECT_EQ(m["j"], "other");
    EXPECT_TRUE(ss.empty());

    // Written in ascending key order.
    CDataStream ssOut(STREAM_DISK, PROTOCOL_VERSION);
    ssOut << std::map<uint8_t, uint8_t>{{2, 20}, {1, 10}};
    EXPECT_EQ(Hex(ssOut), "02 01 0a 02 14");
}

TEST(SerializeTest, SizeComputerDoesNotAllocate)
{
    if (!allocwatch::Supported()) GTEST_SKIP() << "the allocation watch needs AddressSanitizer";
    ASSERT_TRUE(allocwatch::Available());
    CTestRecord rec;
    rec.strComment = "comment";
    rec.vchData.assign(1000, 1);
    const std::vector<CTestRecord> vRecords(100, rec);
    const std::map<std::string, std::string> mapText{{"a", std::string(300, 'x')}};
    // Declared outside the block so that the result outlives the counter, whose scope covers only
    // the size calls.
    size_t nSize = 0;
    {
        allocwatch::Counter counter;
        nSize = GetSerializeSize(vRecords, STREAM_DISK, PROTOCOL_VERSION) + GetSerializeSize(mapText, STREAM_DISK, 0);
        EXPECT_EQ(counter.Count(), 0u);
    }
    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    ss << vRecords << mapText;
    // The two sizes may simply be added, as nothing is written between the values.
    EXPECT_EQ(nSize, ss.size());
}
