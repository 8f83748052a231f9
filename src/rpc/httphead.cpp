#include "rpc/httphead.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool NameIs(const char* pName, size_t nLen, const char* pszWanted)
{
    const size_t nWanted = std::strlen(pszWanted);
    if (nLen != nWanted) return false;
    for (size_t i = 0; i < nLen; i++) {
        if (AsciiLower(pName[i]) != AsciiLower(pszWanted[i])) return false;
    }
    return true;
}

/** Whether a head check reads the header of this name. */
bool KeptHeader(const char* pName, size_t nLen)
{
    return NameIs(pName, nLen, "Authorization") || NameIs(pName, nLen, "Content-Length") ||
           NameIs(pName, nLen, "Transfer-Encoding");
}

} // namespace

bool HTTPNameEqual(const std::string& a, const char* b)
{
    return NameIs(a.data(), a.size(), b);
}

CHTTPHeadReader::Result CHTTPHeadReader::Read(const char* pData, size_t nSize, size_t& nUsed)
{
    nUsed = 0;
    while (state == MORE && nUsed < nSize) {
        const char* p = pData + nUsed;
        const size_t nLeft = nSize - nUsed;
        // A line end must come within the room the cap leaves.
        const size_t nRoom = MAX_HTTP_HEAD_SIZE - nHeadSize;
        const char* pEnd = static_cast<const char*>(std::memchr(p, '\n', std::min(nLeft, nRoom)));
        if (!pEnd) {
            if (nLeft >= nRoom) {
                state = BAD;
                break;
            }
            strLine.append(p, nLeft);
            nHeadSize += nLeft;
            nUsed += nLeft;
            break;
        }
        const size_t nLine = static_cast<size_t>(pEnd - p);
        nHeadSize += nLine + 1;
        nUsed += nLine + 1;
        bool fOk;
        if (strLine.empty()) {
            fOk = Line(p, nLine);
        } else {
            strLine.append(p, nLine);
            fOk = Line(strLine.data(), strLine.size());
            strLine.clear();
        }
        if (!fOk) state = BAD;
    }
    return state;
}

bool CHTTPHeadReader::Line(const char* pLine, size_t nLen)
{
    if (nLen > 0 && pLine[nLen - 1] == '\r') nLen--;
    // libevent reads lines as C strings: a NUL would cut what it sees short.
    if (std::memchr(pLine, '\0', nLen)) return false;
    if (fFirstLine) {
        fFirstLine = false;
        return RequestLine(pLine, nLen);
    }
    if (nLen == 0) {
        Finish();
        state = DONE;
        return true;
    }
    return HeaderLine(pLine, nLen);
}

bool CHTTPHeadReader::RequestLine(const char* pLine, size_t nLen)
{
    // Method, one blank, URI, one blank, version; nothing else.
    const char* pEnd = pLine + nLen;
    const char* pSpace1 = static_cast<const char*>(std::memchr(pLine, ' ', nLen));
    if (!pSpace1 || pSpace1 == pLine) return false;
    const char* pURI = pSpace1 + 1;
    const char* pSpace2 = static_cast<const char*>(std::memchr(pURI, ' ', pEnd - pURI));
    if (!pSpace2 || pSpace2 == pURI) return false;
    const char* pVersion = pSpace2 + 1;
    const size_t nVersion = pEnd - pVersion;
    if (nVersion != 8 || (std::memcmp(pVersion, "HTTP/1.1", 8) != 0 && std::memcmp(pVersion, "HTTP/1.0", 8) != 0)) {
        return false;
    }
    strMethod.assign(pLine, pSpace1);
    strURI.assign(pURI, pSpace2);
    strVersion.assign(pVersion, nVersion);
    return true;
}

bool CHTTPHeadReader::HeaderLine(const char* pLine, size_t nLen)
{
    if (++nHeaderLines > MAX_HTTP_HEADER_LINES) return false;
    // A line that continues the header before it is not read.
    if (pLine[0] == ' ' || pLine[0] == '\t') return false;
    const char* pColon = static_cast<const char*>(std::memchr(pLine, ':', nLen));
    if (!pColon) return false;
    const size_t nName = pColon - pLine;
    // The value as libevent keeps it: blanks cut in front, blanks and tabs behind.
    const char* pValue = pColon + 1;
    const char* pEnd = pLine + nLen;
    while (pValue < pEnd && *pValue == ' ') pValue++;
    while (pEnd > pValue && (pEnd[-1] == ' ' || pEnd[-1] == '\t')) pEnd--;
    const size_t nValue = pEnd - pValue;
    if (NameIs(pLine, nName, "Content-Length")) {
        // One length, of decimal digits only: a sign, a blank or a tab in
        // front, or a number too long, are forms libevent would read its own way.
        if (fLength || nValue == 0 || nValue > MAX_CONTENT_LENGTH_DIGITS) return false;
        uint64_t n = 0;
        for (size_t i = 0; i < nValue; i++) {
            if (pValue[i] < '0' || pValue[i] > '9') return false;
            n = n * 10 + static_cast<uint64_t>(pValue[i] - '0');
        }
        fLength = true;
        nContentLength = n;
    } else if (NameIs(pLine, nName, "Transfer-Encoding")) {
        fTransferEncoding = true;
    }
    if (KeptHeader(pLine, nName)) {
        vHeaders.emplace_back(std::piecewise_construct, std::forward_as_tuple(pLine, nName),
                              std::forward_as_tuple(pValue, nValue));
    }
    return true;
}

void CHTTPHeadReader::Finish()
{
    // libevent reads a body only for the methods that may have one, of
    // "Content-Length" bytes unless it is chunked; none without either. On
    // the other methods it reads none: a length above zero or chunking there
    // is a body not followed here, a length of zero is no body.
    if (strMethod == "POST" || strMethod == "PUT") {
        if (fTransferEncoding) {
            body = UNTRACKED;
        } else {
            body = nContentLength > 0 ? LENGTH : NO_BODY;
        }
    } else {
        body = nContentLength > 0 || fTransferEncoding ? UNTRACKED : NO_BODY;
    }
}

void CHTTPHeadReader::Reset()
{
    strMethod.clear();
    strURI.clear();
    strVersion.clear();
    vHeaders.clear();
    body = NO_BODY;
    nContentLength = 0;
    state = MORE;
    nHeadSize = 0;
    strLine.clear();
    fFirstLine = true;
    nHeaderLines = 0;
    fLength = false;
    fTransferEncoding = false;
}
