// The head reader of the HTTP server: the heads it reads and those it
// refuses, whatever pieces their bytes come in, where it says a body ends,
// and its bounds on a head's size and lines.
#include "rpc/httphead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/** What one reading of a whole input gave. */
struct HeadRead {
    CHTTPHeadReader::Result result = CHTTPHeadReader::MORE;
    size_t nUsed = 0;
    CHTTPHeadReader reader;
};

/** Reads the input in pieces of nPiece bytes (the rest in one piece when
 *  nPiece is 0), as a connection's bytes come. */
void ReadInPieces(HeadRead& out, const std::string& strInput, size_t nPiece)
{
    size_t nPos = 0;
    while (nPos < strInput.size() && out.result == CHTTPHeadReader::MORE) {
        const size_t nLen = nPiece == 0 ? strInput.size() - nPos : std::min(nPiece, strInput.size() - nPos);
        size_t nUsed = 0;
        out.result = out.reader.Read(strInput.data() + nPos, nLen, nUsed);
        EXPECT_LE(nUsed, nLen);
        if (out.result == CHTTPHeadReader::MORE) EXPECT_EQ(nUsed, nLen);
        nPos += nUsed;
    }
    out.nUsed = nPos;
}

struct HeadCase {
    const char* pszName;
    std::string strInput;
    CHTTPHeadReader::Result result;
    CHTTPHeadReader::Body body;
    uint64_t nLength;
};

const std::string CL = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length:";

/** A GET head of nLines header lines of ":" only. */
std::string ManyLines(size_t nLines)
{
    std::string strHead = "GET / HTTP/1.1\r\n";
    for (size_t i = 0; i < nLines; i++) strHead += ":\r\n";
    return strHead + "\r\n";
}

TEST(HTTPHeadReader, ReadsOrRefusesTheSameInEveryPiecing)
{
    using R = CHTTPHeadReader;
    const std::vector<HeadCase> cases = {
        {"post with length", CL + " 5\r\n\r\n{}{}{", R::DONE, R::LENGTH, 5},
        {"bare line feeds", "PUT /x HTTP/1.0\nContent-Length: 33554432\n\n", R::DONE, R::LENGTH, 33554432},
        {"length zero", CL + " 0\r\n\r\n", R::DONE, R::NO_BODY, 0},
        {"no length", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", R::DONE, R::NO_BODY, 0},
        {"blanks around the length", CL + "   7  \t\r\n\r\n", R::DONE, R::LENGTH, 7},
        {"18 digits", CL + " 000000000000000042\r\n\r\n", R::DONE, R::LENGTH, 42},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", R::DONE, R::UNTRACKED, 0},
        {"get with a length", "GET /rest/x HTTP/1.1\r\ncontent-length: 3\r\n\r\n", R::DONE, R::UNTRACKED, 3},
        {"get", "GET / HTTP/1.1\r\n\r\n", R::DONE, R::NO_BODY, 0},
        {"get with length zero", "GET /rest/x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", R::DONE, R::NO_BODY, 0},
        {"400 header lines", ManyLines(MAX_HTTP_HEADER_LINES), R::DONE, R::NO_BODY, 0},
        {"401 header lines", ManyLines(MAX_HTTP_HEADER_LINES + 1), R::BAD, R::NO_BODY, 0},
        {"unknown method", "PATCH / HTTP/1.1\r\nContent-Length: 9\r\n\r\n", R::DONE, R::UNTRACKED, 9},
        {"plus sign", CL + " +5\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"minus sign", CL + " -1\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"tab in front", CL + "\t5\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"19 digits", CL + " 0000000000033554432\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"20 nines", CL + " 99999999999999999999\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"empty length", CL + "\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"hex length", CL + " 0x5\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"two lengths", CL + " 5\r\nContent-Length: 5\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"blank after the version", "POST / HTTP/1.1 \r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"HTTP/1.2", "POST / HTTP/1.2\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"two blanks", "POST  / HTTP/1.1\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"no version", "POST /\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"folded line", "POST / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"folded with a tab", "POST / HTTP/1.1\r\nX-A: a\r\n\tContent-Length: 5\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"no colon", "POST / HTTP/1.1\r\nNoColonHere\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"blank line first", "\r\nPOST / HTTP/1.1\r\n\r\n", R::BAD, R::NO_BODY, 0},
        {"NUL in a value", std::string("POST / HTTP/1.1\r\nAuthorization: a\0b\r\n\r\n", 39), R::BAD, R::NO_BODY, 0},
    };
    for (const HeadCase& c : cases) {
        for (size_t nPiece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
            SCOPED_TRACE(std::string(c.pszName) + ", pieces of " + std::to_string(nPiece));
            HeadRead got;
            ReadInPieces(got, c.strInput, nPiece);
            EXPECT_EQ(got.result, c.result);
            if (c.result != CHTTPHeadReader::DONE) continue;
            EXPECT_EQ(got.reader.body, c.body);
            if (c.body != CHTTPHeadReader::NO_BODY) EXPECT_EQ(got.reader.nContentLength, c.nLength);
            // The head ends with its blank line; what follows is not taken.
            const size_t nEnd = c.strInput.find("\n\n") != std::string::npos ? c.strInput.find("\n\n") + 2
                                                                             : c.strInput.find("\r\n\r\n") + 4;
            EXPECT_EQ(got.nUsed, nEnd);
            EXPECT_EQ(got.reader.HeadSize(), nEnd);
        }
    }
}

TEST(HTTPHeadReader, PartsOfTheHead)
{
    HeadRead got;
    ReadInPieces(got,
                 "POST /wallet/x?a=1 HTTP/1.0\r\nHost:  h \t\r\nauthorization: Basic YTpi\r\nX-E:\r\n"
                 "Content-Length: 2\r\n\r\n",
                 3);
    ASSERT_EQ(got.result, CHTTPHeadReader::DONE);
    EXPECT_EQ(got.reader.strMethod, "POST");
    EXPECT_EQ(got.reader.strURI, "/wallet/x?a=1");
    EXPECT_EQ(got.reader.strVersion, "HTTP/1.0");
    EXPECT_EQ(got.reader.body, CHTTPHeadReader::LENGTH);
    // Only the headers a head check reads are kept.
    const std::vector<std::pair<std::string, std::string>> vExpected = {
        {"authorization", "Basic YTpi"}, {"Content-Length", "2"}};
    EXPECT_EQ(got.reader.vHeaders, vExpected);
    EXPECT_TRUE(HTTPNameEqual("authorization", "Authorization"));
    EXPECT_FALSE(HTTPNameEqual("authorization ", "Authorization"));

    // The next head on the same connection, after a reset: a POST without
    // a length carries no body, whatever the head before it announced.
    got.reader.Reset();
    size_t nUsed = 0;
    const std::string strNext = "POST /a HTTP/1.1\r\n\r\nGET /b";
    EXPECT_EQ(got.reader.Read(strNext.data(), strNext.size(), nUsed), CHTTPHeadReader::DONE);
    EXPECT_EQ(nUsed, 20u);
    EXPECT_EQ(got.reader.strURI, "/a");
    EXPECT_EQ(got.reader.body, CHTTPHeadReader::NO_BODY);
    EXPECT_TRUE(got.reader.vHeaders.empty());
}

TEST(HTTPHeadReader, HeadSizeCountsLineEnds)
{
    // As many lines of ":" as a head may have, and one long line: libevent's
    // own bound on header bytes leaves their line ends out; this one counts them.
    const std::string strStart = "POST / HTTP/1.1\r\n";
    for (const std::string strEol : {"\r\n", "\n"}) {
        std::string strHead = strStart;
        for (size_t i = 0; i + 1 < MAX_HTTP_HEADER_LINES; i++) strHead += ":" + strEol;
        strHead += ":";
        // Up to the bound exactly, with the blank line.
        const size_t nPad = MAX_HTTP_HEAD_SIZE - strHead.size() - 2 * strEol.size();
        const std::string strFits = strHead + std::string(nPad, 'a') + strEol + strEol;
        ASSERT_EQ(strFits.size(), MAX_HTTP_HEAD_SIZE);
        for (size_t nPiece : {size_t{0}, size_t{1}, size_t{1000}}) {
            HeadRead fits;
            ReadInPieces(fits, strFits, nPiece);
            EXPECT_EQ(fits.result, CHTTPHeadReader::DONE);
            HeadRead over;
            ReadInPieces(over, strHead + std::string(nPad + 1, 'a') + strEol + strEol, nPiece);
            EXPECT_EQ(over.result, CHTTPHeadReader::BAD);
            // A line that never ends is refused once it cannot end within the bound.
            HeadRead endless;
            ReadInPieces(endless, std::string(MAX_HTTP_HEAD_SIZE, 'a'), nPiece);
            EXPECT_EQ(endless.result, CHTTPHeadReader::BAD);
            HeadRead short_of_it;
            ReadInPieces(short_of_it, std::string(MAX_HTTP_HEAD_SIZE - 1, 'a'), nPiece);
            EXPECT_EQ(short_of_it.result, CHTTPHeadReader::MORE);
        }
    }
}

} // namespace
