// The REST interface: read-only chain data (transactions, blocks of every
// layout, header runs, the chain and pool summaries, unspent outputs) under
// "/rest/" on the HTTP server, as raw bytes, hexadecimal text or JSON chosen by
// the path's suffix. Requests carry no credentials.
// StartREST, InterruptREST and StopREST run on the start-up and shutdown
// thread; the handlers run on the HTTP workers. The request readers below are
// plain functions any thread may call.
#ifndef TAVRIN_RPC_REST_H
#define TAVRIN_RPC_REST_H

#include "types/transaction.h"
#include "types/uint256.h"

#include <cstdint>
#include <string>
#include <vector>

class HTTPRequest;

/** The output formats, by the suffix that selects them. */
enum RetFormat {
    RF_UNDEF,
    RF_BINARY,
    RF_HEX,
    RF_JSON,
};

/** The statuses REST answers with. */
static const int HTTP_STATUS_OK = 200;
static const int HTTP_STATUS_BAD_REQUEST = 400;
static const int HTTP_STATUS_NOT_FOUND = 404;
static const int HTTP_STATUS_SERVICE_UNAVAILABLE = 503;

/** The most outputs one getutxos request may ask about. */
static const size_t MAX_GETUTXOS_OUTPOINTS = 15;
/** The longest body a REST request may announce: a getutxos request of the
 *  most outpoints in hex (a flag, a count and 36 bytes each, doubled) fits
 *  with room to spare. REST takes no credentials, so nothing longer is read. */
static const uint64_t MAX_REST_BODY_SIZE = 4096;
/** The most headers one headers request returns. */
static const long MAX_REST_HEADERS_RESULTS = 2000;

/** Registers the REST prefixes with the HTTP server; always true. */
bool StartREST();
/** Nothing to interrupt: REST holds no thread or state. */
void InterruptREST();
/** Unregisters the REST prefixes; harmless when they were never registered. */
void StopREST();

/** The format of the path's last suffix, with strStem set to the path without
 *  it; an unknown suffix gives RF_UNDEF and leaves the whole path as the stem. */
RetFormat ParseDataFormat(std::string& strStem, const std::string& strPath);
/** ".bin, .hex, .json". */
std::string AvailableDataFormatsString();
/** True, with hash set, for exactly 64 hexadecimal characters. */
bool ParseHashStr(const std::string& strHash, uint256& hash);

/** What a headers path asks for, or the error reply it gets. */
struct CRESTHeadersRequest {
    int nStatus = HTTP_STATUS_OK; //!< HTTP_STATUS_OK when the fields below are valid
    std::string strError;
    RetFormat rf = RF_UNDEF;
    long nCount = 0;
    uint256 hash;
};
/** Reads "<count>/<hash>.<ext>" (the path after "/rest/headers/"). */
CRESTHeadersRequest ReadHeadersRequest(const std::string& strPath);

/** What a getutxos request asks for, or the error reply it gets. */
struct CGetUTXOsRequest {
    int nStatus = HTTP_STATUS_OK; //!< HTTP_STATUS_OK when the fields below are valid
    std::string strError;
    RetFormat rf = RF_UNDEF;
    bool fCheckMemPool = false;
    std::vector<COutPoint> vOutPoints; //!< never more than MAX_GETUTXOS_OUTPOINTS on success
};
/** Reads the path after "/rest/getutxos" and the request body into the
 *  outputs and the pool flag, with every check but the look-up. */
CGetUTXOsRequest ReadGetUTXOsRequest(const std::string& strPath, const std::string& strBody);

#endif
