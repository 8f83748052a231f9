/*
 * Checks how REST request text is parsed: the format suffix, the hash text, the header-count path
 * and the output queries, from path and body to a parsed request or an HTTP status with its error
 * text. The tests call the parsing functions directly and keep their cases in tables, one row per
 * input, with the input repeated in the failure message. The expected errors also fix which check
 * comes first when an input breaks more than one rule. Each test builds its own inputs from the
 * shared hash constant, so their order does not matter.
 */
#include "rpc/rest.h"

#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string HASH = "00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09";

TEST(RestFormatTest, SuffixSelectsTheFormatAndAnUnknownOneStaysInTheStem)
{
    struct Case {
        const char* path;
        RetFormat rf;
        const char* stem;
    };
    const Case cases[] = {
        {"abc.bin", RF_BINARY, "abc"},
        {"abc.hex", RF_HEX, "abc"},
        {"abc.json", RF_JSON, "abc"},
        {"abc", RF_UNDEF, "abc"},
        {"abc.", RF_UNDEF, "abc"},          // the empty suffix shortens the stem
        {"abc.xml", RF_UNDEF, "abc.xml"},   // an unknown one does not
        {"abc.JSON", RF_UNDEF, "abc.JSON"}, // compared with case
        {"a.b.json", RF_JSON, "a.b"},       // only the last point counts
        {"a.json.x", RF_UNDEF, "a.json.x"},
        {"", RF_UNDEF, ""},
        {".json", RF_JSON, ""},
    };
    for (const Case& c : cases) {
        // The stem starts with a non-empty text, so the rows that expect "" prove that the
        // function writes its output even for an empty path.
        std::string strStem = "untouched";
        EXPECT_EQ(ParseDataFormat(strStem, c.path), c.rf) << c.path;
        EXPECT_EQ(strStem, c.stem) << c.path;
    }
    EXPECT_EQ(AvailableDataFormatsString(), ".bin, .hex, .json");
}

TEST(RestFormatTest, HashTextIsExactlySixtyFourHexDigits)
{
    uint256 hash;
    ASSERT_TRUE(ParseHashStr(HASH, hash));
    EXPECT_EQ(hash.GetHex(), HASH);
    const uint256 before = hash;
    // The lengths are 63, 65, 64 with a non-hex digit at the end, 0 and 68, so length and digits
    // are tested separately. The last text is the stem that an unknown suffix leaves behind.
    for (const std::string& bad : {HASH.substr(1), HASH + "0", HASH.substr(1) + "g", std::string(), HASH + ".xml"}) {
        EXPECT_FALSE(ParseHashStr(bad, hash)) << bad;
        EXPECT_EQ(hash, before);
    }
}

TEST(RestHeadersTest, CountAndHashFields)
{
    struct Case {
        std::string path;
        int nStatus;
        std::string strError;
        long nCount;
    };
    const std::string noCount = "No header count specified. Use /rest/headers/<count>/<hash>.<ext>.";
    // Only the leading number of the count field matters: "5abc" gives 5 and " +7" gives 7, while
    // "abc" has no number and is out of range. The accepted counts run from 1 to 2000, and a
    // number too long for a long is refused too. The error quotes the field as written. The path
    // must split into exactly two fields: "5.bin" has one and "5/<hash>/x.bin" has three, so both
    // get the usage text.
    const std::vector<Case> cases = {
        {"5/" + HASH + ".bin", HTTP_STATUS_OK, "", 5},
        {"5abc/" + HASH + ".hex", HTTP_STATUS_OK, "", 5},
        {" +7/" + HASH + ".json", HTTP_STATUS_OK, "", 7},
        {"2000/" + HASH + ".json", HTTP_STATUS_OK, "", 2000},
        {"0/" + HASH + ".bin", HTTP_STATUS_BAD_REQUEST, "Header count out of range: 0", 0},
        {"2001/" + HASH + ".bin", HTTP_STATUS_BAD_REQUEST, "Header count out of range: 2001", 0},
        {"-1/" + HASH + ".bin", HTTP_STATUS_BAD_REQUEST, "Header count out of range: -1", 0},
        {"abc/" + HASH + ".bin", HTTP_STATUS_BAD_REQUEST, "Header count out of range: abc", 0},
        {"99999999999999999999999/" + HASH + ".bin", HTTP_STATUS_BAD_REQUEST,
         "Header count out of range: 99999999999999999999999", 0},
        {"5.bin", HTTP_STATUS_BAD_REQUEST, noCount, 0},
        {"5/" + HASH + "/x.bin", HTTP_STATUS_BAD_REQUEST, noCount, 0},
        {"5/" + HASH.substr(2) + ".bin", HTTP_STATUS_BAD_REQUEST, "Invalid hash: " + HASH.substr(2), 0},
    };
    for (const Case& c : cases) {
        const CRESTHeadersRequest request = ReadHeadersRequest(c.path);
        EXPECT_EQ(request.nStatus, c.nStatus) << c.path;
        EXPECT_EQ(request.strError, c.strError) << c.path;
        // On a refused row the table's count of 0 is a placeholder, so count and hash are compared
        // on success only.
        if (c.nStatus == HTTP_STATUS_OK) {
            EXPECT_EQ(request.nCount, c.nCount) << c.path;
            EXPECT_EQ(request.hash.GetHex(), HASH);
        }
    }
}

// Builds the binary body of an output query: the mempool flag as one byte, then the vector with
// its length in front. The order must match what the parser reads.
std::string RawBody(unsigned char fMempool, const std::vector<COutPoint>& vOutPoints)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << fMempool << vOutPoints;
    return ss.str();
}

TEST(RestGetUTXOsTest, RequestsAndTheirErrors)
{
    const std::string out0 = "/" + HASH + "-0";
    std::string path16;
    for (int i = 0; i < 16; i++) path16 += "/" + HASH + "-" + std::to_string(i);
    std::vector<COutPoint> v15, v16;
    // Indices 0 to 14 go to v15 and only 15 to v16; the insert below puts the first fifteen in
    // front, so v16 holds 0 to 15 in order.
    for (uint32_t i = 0; i < 16; i++) (i < 15 ? v15 : v16).emplace_back(uint256S(HASH), i);
    v16.insert(v16.begin(), v15.begin(), v15.end());
    // The flag is 7, not 1, to show that a non-zero byte other than 1 also reads as true.
    const std::string raw2 = RawBody(7, {COutPoint(uint256S(HASH), 1), COutPoint(uint256S(HASH), 4294967295u)});

    struct Case {
        std::string path;
        std::string body;
        int nStatus;
        std::string strError;
        size_t nOutputs;
        bool fMempool;
    };
    const std::string maxed = "Error: max outpoints exceeded (max: 15, tried: 16)";
    // Outputs may come from the path or the body, not both, and a refused request reports no
    // outputs even if some fields were readable. With .json a body does not count as input, so "x"
    // alone is still an empty request. The limit of 15 holds for both sources. In the ten-byte
    // body, 0 is the flag and 0xff announces an eight-byte length of 0x7fffffffffffffff, which
    // must fail as a parse error; its size is passed explicitly because the first byte is a NUL.
    // Bytes after a complete body are ignored.
    const std::vector<Case> cases = {
        {".json", "", 400, "Error: empty request", 0, false},
        {"/checkmempool.json", "", 400, "Error: empty request", 0, false},
        {"/checkmempool.json", "x", 400, "Error: empty request", 0, false},
        {".json", "x", 400, "Error: empty request", 0, false},
        {out0 + ".json", "", 200, "", 1, false},
        {"/checkmempool" + out0 + "/" + HASH + "--1.json", "", 200, "", 2, true},
        {out0 + "/" + HASH + "-x.json", "", 400, "Parse error", 0, false},
        {out0 + "/zz-1.json", "", 400, "Parse error", 0, false},
        {"/" + HASH + ".json", "", 400, "Parse error", 0, false},
        {"/12.json", "", 200, "", 1, false}, // no "-": the field is the id and the index
        {"/" + HASH + "-4294967296.json", "", 400, "Parse error", 0, false},
        {out0 + ".xml", "", 400, "Parse error", 0, false}, // the unknown suffix stays in the field
        {out0, "", 404, "", 0, false},
        {out0 + "/" + HASH + "-x.xml", "", 400, "Parse error", 0, false}, // a bad field before a bad format
        {"", "x", 404, "", 0, false},
        {path16 + ".json", "", 400, maxed, 0, false},
        {path16.substr(0, path16.rfind('/')) + ".json", "", 200, "", 15, false},
        {out0 + ".bin", raw2, 400, "Combination of URI scheme inputs and raw post data is not allowed", 0, false},
        {out0 + ".hex", HexStr(raw2), 400, "Combination of URI scheme inputs and raw post data is not allowed", 0, false},
        {out0 + ".hex", "zz", 200, "", 1, false}, // decodes to nothing: the path's outputs stand
        {".bin", raw2, 200, "", 2, true},
        {".hex", HexStr(raw2), 200, "", 2, true},
        {".hex", "zz", 200, "", 0, false},
        {".bin", raw2.substr(0, raw2.size() - 1), 400, "Parse error", 0, false},
        {".bin", std::string(1, '\0'), 400, "Parse error", 0, false},
        {".bin", std::string("\x00\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 10), 400, "Parse error", 0, false},
        {".bin", RawBody(0, v15), 200, "", 15, false},
        {".bin", RawBody(0, v16), 400, maxed, 0, false},
        {".bin", RawBody(0, v15) + "trailing", 200, "", 15, false},
    };
    for (const Case& c : cases) {
        const CGetUTXOsRequest request = ReadGetUTXOsRequest(c.path, c.body);
        // The path with sixteen outputs is over a thousand characters long and bodies can be
        // binary, so the failure label cuts both and shows the body as hex.
        const std::string what = c.path.substr(0, 80) + " / " + HexStr(c.body.substr(0, 40));
        EXPECT_EQ(request.nStatus, c.nStatus) << what;
        // The text of a 404 is not fixed by this test; the "" in those rows is a placeholder.
        if (c.nStatus != 404) EXPECT_EQ(request.strError, c.strError) << what;
        EXPECT_EQ(request.vOutPoints.size(), c.nOutputs) << what;
        EXPECT_EQ(request.fCheckMemPool, c.fMempool) << what;
    }

    // The index -1 names output 4,294,967,295; the path's ids read as the node's hashes.
    const CGetUTXOsRequest request = ReadGetUTXOsRequest("/checkmempool" + out0 + "/" + HASH + "--1.json", "");
    ASSERT_EQ(request.vOutPoints.size(), 2u);
    EXPECT_EQ(request.vOutPoints[0], COutPoint(uint256S(HASH), 0));
    EXPECT_EQ(request.vOutPoints[1], COutPoint(uint256S(HASH), 4294967295u));
    EXPECT_EQ(ReadGetUTXOsRequest(".bin", raw2).vOutPoints[1].n, 4294967295u);
}

} // namespace
