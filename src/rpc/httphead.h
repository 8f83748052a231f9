// Reads the head of an HTTP request (its request line and header lines up to
// the blank line) from a connection's bytes as they come, in one pass, and
// says where the request's body ends as libevent's server reads it. A parser
// of bytes with no server state: one reader per connection, used by one
// thread at a time.
#ifndef TAVRIN_RPC_HTTPHEAD_H
#define TAVRIN_RPC_HTTPHEAD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/** The longest head read, line ends included; a longer one is refused. */
static const size_t MAX_HTTP_HEAD_SIZE = 16384;
/** The most digits of a "Content-Length" read; a longer value is refused. */
static const size_t MAX_CONTENT_LENGTH_DIGITS = 18;
/** The most header lines of a head; one more is refused. */
static const size_t MAX_HTTP_HEADER_LINES = 400;

/** Whether two texts are equal when ASCII letters are compared without
 *  regard to case, as libevent compares header names. */
bool HTTPNameEqual(const std::string& a, const char* b);

class CHTTPHeadReader
{
public:
    enum Result {
        MORE, //!< the head goes on past these bytes
        DONE, //!< the head is complete and readable
        BAD,  //!< the head cannot be read, or its body's length cannot
    };
    /** Where the body ends: none, after nContentLength bytes, or in a way
     *  not followed here (chunked, or a length above zero on a method
     *  without a body). */
    enum Body { NO_BODY, LENGTH, UNTRACKED };

    /** Reads up to nSize bytes of the head; nUsed is set to the bytes taken
     *  (up to and with the blank line on DONE). After DONE or BAD the
     *  reader reads nothing more until Reset. */
    Result Read(const char* pData, size_t nSize, size_t& nUsed);
    /** Ready for the next head on the same connection. */
    void Reset();
    /** Bytes of the head read so far, line ends included. */
    size_t HeadSize() const { return nHeadSize; }

    // The head's parts once Read returned DONE.
    std::string strMethod;
    std::string strURI;
    std::string strVersion;
    //! The headers a head check reads ("Authorization", "Content-Length",
    //! "Transfer-Encoding"), in their order; the others are read, not kept.
    std::vector<std::pair<std::string, std::string>> vHeaders;
    Body body = NO_BODY;
    uint64_t nContentLength = 0;

private:
    Result state = MORE;
    size_t nHeadSize = 0;
    //! The start of a line that the bytes read so far cut in two.
    std::string strLine;
    bool fFirstLine = true;
    size_t nHeaderLines = 0;
    bool fLength = false;
    bool fTransferEncoding = false;

    /** Takes one whole line, its line end cut off; false when it cannot be read. */
    bool Line(const char* pLine, size_t nLen);
    bool RequestLine(const char* pLine, size_t nLen);
    bool HeaderLine(const char* pLine, size_t nLen);
    /** The head's blank line has come: where does the body end? */
    void Finish();
};

#endif
