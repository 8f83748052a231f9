/*
 * Answers read-only HTTP queries about transactions, blocks, headers, unspent outputs and chain or
 * pool summaries. StartREST registers a prefix table, and a matching request reaches its handler
 * with the path after the prefix. A handler checks warm-up first, then parses path and format,
 * looks the data up under cs_main where it touches the block index, and sends one reply through
 * ReplyBytes, ReplyJSON or RESTERR. The parsing functions outside the namespace send nothing: they
 * return a status and error text for the handler to pass on.
 */
#include "rpc/rest.h"

#include "base/serialize.h"
#include "base/streams.h"
#include "base/strformat.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "mempool/txmempool.h"
#include "rpc/blockchain.h"
#include "rpc/httpserver.h"
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "rpc/txjson.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/validation.h"

#include <univalue.h>

#include <cstdlib>
#include <exception>

namespace {

// One table drives both ParseDataFormat and AvailableDataFormatsString, so a row added here is at
// once accepted and advertised. The handlers need a branch for it too, or the request ends in
// FormatNotFound.
const struct {
    RetFormat rf;
    const char* name;
} rf_names[] = {
    {RF_UNDEF, ""},
    {RF_BINARY, "bin"},
    {RF_HEX, "hex"},
    {RF_JSON, "json"},
};

/** One unspent output found by getutxos. */
struct CCoin {
    uint32_t nTxVer; //!< the version of the transaction that created it
    uint32_t nHeight; //!< POOL_COINS_HEIGHT for a pool transaction
    CTxOut out;

    ADD_SERIALIZE_METHODS;

    // The order of these lines is the byte layout clients receive in binary and hex getutxos
    // replies, so reordering or widening a field breaks them.
    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(nTxVer);
        READWRITE(nHeight);
        READWRITE(out);
    }
};

// Used in place of FormatNotFound by the summaries, which would otherwise advertise binary and hex
// forms they do not offer.
const char* const JSON_ONLY_FORMAT = "output format not found (available: json)";

// Sends the whole error reply and returns false, so that a handler can send and leave in one
// return statement. Nothing more may be written to the request afterwards.
bool RESTERR(HTTPRequest* req, int nStatus, const std::string& strMessage)
{
    req->WriteHeader("Content-Type", "text/plain");
    req->WriteReply(nStatus, strMessage + "\r\n");
    return false;
}

bool FormatNotFound(HTTPRequest* req)
{
    return RESTERR(req, HTTP_STATUS_NOT_FOUND, "output format not found (available: " + AvailableDataFormatsString() + ")");
}

// True means carry on. On false the 503 has already been sent, so the caller must simply return.
bool CheckWarmup(HTTPRequest* req)
{
    std::string strStatus;
    if (RPCIsInWarmup(&strStatus)) return RESTERR(req, HTTP_STATUS_SERVICE_UNAVAILABLE, "Service temporarily unavailable: " + strStatus);
    return true;
}

/** The success reply of serialised bytes in the binary or hexadecimal form;
 *  false (with nothing sent) for any other format. */
bool ReplyBytes(HTTPRequest* req, RetFormat rf, const CDataStream& ss)
{
    if (rf == RF_BINARY) {
        req->WriteHeader("Content-Type", "application/octet-stream");
        // Built from an iterator range, so zero bytes inside the data are kept. Unlike the hex and
        // JSON forms, no newline is added, since it would become part of the data.
        req->WriteReply(HTTP_STATUS_OK, std::string(ss.begin(), ss.end()));
        return true;
    }
    if (rf == RF_HEX) {
        req->WriteHeader("Content-Type", "text/plain");
        req->WriteReply(HTTP_STATUS_OK, HexStr(ss.begin(), ss.end()) + "\n");
        return true;
    }
    return false;
}

bool ReplyJSON(HTTPRequest* req, const UniValue& value)
{
    req->WriteHeader("Content-Type", "application/json");
    req->WriteReply(HTTP_STATUS_OK, value.write() + "\n");
    return true;
}

// Keeps empty fields: "a//b" gives "a", "" and "b", and an empty string gives one empty field.
// Starting with one field is what makes back() valid for the first character.
std::vector<std::string> SplitAtSlash(const std::string& str)
{
    std::vector<std::string> vFields(1);
    for (char c : str) {
        if (c == '/') {
            vFields.emplace_back();
        } else {
            vFields.back() += c;
        }
    }
    return vFields;
}

bool rest_tx(HTTPRequest* req, const std::string& strPath)
{
    if (!CheckWarmup(req)) return false;
    std::string strHash;
    const RetFormat rf = ParseDataFormat(strHash, strPath);
    uint256 hash;
    // An unknown suffix stays in the stem, so "<hash>.xml" fails here with 400. A bare hash passes
    // and gets the 404 of FormatNotFound only after the look-up.
    if (!ParseHashStr(strHash, hash)) return RESTERR(req, HTTP_STATUS_BAD_REQUEST, "Invalid hash: " + strHash);

    SharedTransaction tx;
    uint256 hashBlock;
    if (!GetTransaction(hash, tx, Params().Consensus(), hashBlock, true)) return RESTERR(req, HTTP_STATUS_NOT_FOUND, strHash + " not found");

    CDataStream ssTx(STREAM_NETWORK, PROTOCOL_VERSION | RPCSerializationFlags());
    ssTx << *tx;
    if (ReplyBytes(req, rf, ssTx)) return true;
    if (rf == RF_JSON) {
        UniValue objTx(UniValue::VOBJ);
        TxToJSON(*tx, hashBlock, objTx);
        return ReplyJSON(req, objTx);
    }
    return FormatNotFound(req);
}

/** Reads the block of the entry in its height's layout and replies with it;
 *  the caller holds cs_main. */
template <typename Block>
bool ReplyBlock(HTTPRequest* req, RetFormat rf, const std::string& strHash, const CBlockIndex* pindex, bool fTxDetails)
{
    Block block;
    if (!ReadBlockFromDisk(block, pindex, Params().Consensus())) return RESTERR(req, HTTP_STATUS_NOT_FOUND, strHash + " not found");
    CDataStream ssBlock(STREAM_NETWORK, PROTOCOL_VERSION | RPCSerializationFlags());
    ssBlock << block;
    if (ReplyBytes(req, rf, ssBlock)) return true;
    if (rf == RF_JSON) return ReplyJSON(req, blockToJSON(block, pindex, fTxDetails));
    return FormatNotFound(req);
}

bool rest_block(HTTPRequest* req, const std::string& strPath, bool fTxDetails)
{
    if (!CheckWarmup(req)) return false;
    std::string strHash;
    const RetFormat rf = ParseDataFormat(strHash, strPath);
    uint256 hash;
    if (!ParseHashStr(strHash, hash)) return RESTERR(req, HTTP_STATUS_BAD_REQUEST, "Invalid hash: " + strHash);

    // Held until the reply is handed over, so the entry cannot be pruned under us.
    LOCK(cs_main);
    const BlockMap::const_iterator it = mapBlockIndex.find(hash);
    if (it == mapBlockIndex.end()) return RESTERR(req, HTTP_STATUS_NOT_FOUND, strHash + " not found");
    const CBlockIndex* pindex = it->second;
    // Separates a block whose data was dropped from one never received: with nTx at 0 the request
    // goes on to the disk read, whose failure gives the plain "not found".
    if (fHavePruned && !(pindex->nStatus & BLOCK_HAVE_DATA) && pindex->nTx > 0) {
        return RESTERR(req, HTTP_STATUS_NOT_FOUND, strHash + " not available (pruned data)");
    }
    // Each start height belongs to the newer layout: a block at BLOCK2_START_HEIGHT is read as
    // CBlock2, and the one just below it as CBlock.
    if (pindex->nHeight < BLOCK2_START_HEIGHT) return ReplyBlock<CBlock>(req, rf, strHash, pindex, fTxDetails);
    if (pindex->nHeight < BLOCK3_START_HEIGHT) return ReplyBlock<CBlock2>(req, rf, strHash, pindex, fTxDetails);
    return ReplyBlock<CBlock3>(req, rf, strHash, pindex, fTxDetails);
}

bool rest_block_extended(HTTPRequest* req, const std::string& strPath)
{
    return rest_block(req, strPath, true);
}

bool rest_block_notxdetails(HTTPRequest* req, const std::string& strPath)
{
    return rest_block(req, strPath, false);
}

/** The JSON-only summaries: the text before the suffix is not looked at. */
bool ReplyJSONOnly(HTTPRequest* req, const std::string& strPath, UniValue (*make)())
{
    if (!CheckWarmup(req)) return false;
    std::string strStem;
    // The summary prefixes have no trailing slash, so "/rest/chaininfo.json" arrives here as
    // ".json". The summary is built only once this test has passed.
    if (ParseDataFormat(strStem, strPath) != RF_JSON) return RESTERR(req, HTTP_STATUS_NOT_FOUND, JSON_ONLY_FORMAT);
    return ReplyJSON(req, make());
}

// Calls the RPC command's own function with an empty parameter array, so REST and RPC give the
// same answer.
UniValue ChainInfo()
{
    JSONRPCRequest request;
    request.params = UniValue(UniValue::VARR);
    return getblockchaininfo(request);
}

UniValue MempoolContents()
{
    return mempoolToJSON(true);
}

bool rest_chaininfo(HTTPRequest* req, const std::string& strPath)
{
    return ReplyJSONOnly(req, strPath, &ChainInfo);
}

bool rest_mempool_info(HTTPRequest* req, const std::string& strPath)
{
    return ReplyJSONOnly(req, strPath, &mempoolInfoToJSON);
}

bool rest_mempool_contents(HTTPRequest* req, const std::string& strPath)
{
    return ReplyJSONOnly(req, strPath, &MempoolContents);
}

bool rest_headers(HTTPRequest* req, const std::string& strPath)
{
    if (!CheckWarmup(req)) return false;
    const CRESTHeadersRequest request = ReadHeadersRequest(strPath);
    if (request.nStatus != HTTP_STATUS_OK) return RESTERR(req, request.nStatus, request.strError);

    std::vector<const CBlockIndex*> vHeaders;
    {
        LOCK(cs_main);
        const BlockMap::const_iterator it = mapBlockIndex.find(request.hash);
        const CBlockIndex* pindex = it == mapBlockIndex.end() ? nullptr : it->second;
        // Collects upwards from the requested block until the count or the tip is reached: asking
        // for 5 from two below the tip gives 3. An unknown hash, or one off the active chain,
        // gives an empty list and still a 200 reply.
        while (pindex != nullptr && chainActive.Contains(pindex)) {
            vHeaders.push_back(pindex);
            // Testing for equality after the push works because ReadHeadersRequest has refused
            // counts below 1.
            if (static_cast<long>(vHeaders.size()) == request.nCount) break;
            pindex = chainActive.Next(pindex);
        }
    }

    CDataStream ssHeader(STREAM_NETWORK, PROTOCOL_VERSION);
    for (const CBlockIndex* pindex : vHeaders) ssHeader << pindex->GetBlockHeader();
    if (ReplyBytes(req, request.rf, ssHeader)) return true;
    if (request.rf == RF_JSON) {
        UniValue jsonHeaders(UniValue::VARR);
        {
            // The encoder reads the active chain for the confirmations.
            LOCK(cs_main);
            for (const CBlockIndex* pindex : vHeaders) jsonHeaders.push_back(blockheaderToJSON(pindex));
        }
        return ReplyJSON(req, jsonHeaders);
    }
    return FormatNotFound(req);
}

bool rest_getutxos(HTTPRequest* req, const std::string& strPath)
{
    if (!CheckWarmup(req)) return false;
    const CGetUTXOsRequest request = ReadGetUTXOsRequest(strPath, req->ReadBody());
    if (request.nStatus == HTTP_STATUS_NOT_FOUND) return FormatNotFound(req);
    if (request.nStatus != HTTP_STATUS_OK) return RESTERR(req, request.nStatus, request.strError);

    // One bit per outpoint, rounded up to whole bytes: 8 outpoints take 1 byte, 9 take 2.
    std::vector<unsigned char> vBitmap((request.vOutPoints.size() + 7) / 8, 0);
    std::string strBitmap;
    std::vector<CCoin> vOutputs;
    int nHeight;
    uint256 hashTip;
    {
        // Both locks are held over all the look-ups and the reading of the tip, so the height and
        // hash in the reply describe the same state as the outputs.
        LOCK2(cs_main, mempool.cs);
        CCoinsViewMemPool viewMemPool(pcoinsTip, mempool);
        CCoinsView& viewBase = request.fCheckMemPool ? static_cast<CCoinsView&>(viewMemPool) : *pcoinsTip;
        // A temporary cache over the chosen view; it is dropped at the end of the block without
        // being flushed. It points at viewBase, so it must be declared after it.
        CCoinsViewCache view(&viewBase);
        for (size_t i = 0; i < request.vOutPoints.size(); i++) {
            const COutPoint& outpoint = request.vOutPoints[i];
            CCoins coins;
            bool fHit = false;
            if (view.GetCoins(outpoint.hash, coins)) {
                mempool.pruneSpent(outpoint.hash, coins);
                // Must come before the indexing below, since outpoint.n is a number supplied by
                // the client.
                if (coins.IsAvailable(outpoint.n)) {
                    fHit = true;
                    vOutputs.push_back(CCoin{static_cast<uint32_t>(coins.nVersion), static_cast<uint32_t>(coins.nHeight), coins.vout[outpoint.n]});
                }
            }
            strBitmap += fHit ? '1' : '0';
            // Lowest bit first: outpoint 9 sets bit 1 of byte 1. vOutputs holds hits only, in
            // request order, so a client needs the bitmap to tell which outpoint each output
            // answers.
            if (fHit) vBitmap[i / 8] |= static_cast<unsigned char>(1 << (i % 8));
        }
        nHeight = chainActive.Height();
        hashTip = chainActive.Tip()->GetBlockHash();
    }

    if (request.rf == RF_BINARY || request.rf == RF_HEX) {
        CDataStream ssGetUTXOResponse(STREAM_NETWORK, PROTOCOL_VERSION);
        ssGetUTXOResponse << nHeight << hashTip << vBitmap << vOutputs;
        // The result can be ignored, as both formats let in by the test above are ones ReplyBytes
        // sends.
        ReplyBytes(req, request.rf, ssGetUTXOResponse);
        return true;
    }

    // Only JSON gets this far: ReadGetUTXOsRequest refuses an undefined format.
    UniValue objGetUTXOResponse(UniValue::VOBJ);
    objGetUTXOResponse.__pushKV("chainHeight", nHeight);
    objGetUTXOResponse.__pushKV("chaintipHash", hashTip.GetHex());
    objGetUTXOResponse.__pushKV("bitmap", strBitmap);
    UniValue utxos(UniValue::VARR);
    for (const CCoin& coin : vOutputs) {
        UniValue utxo(UniValue::VOBJ);
        utxo.__pushKV("txvers", static_cast<int64_t>(coin.nTxVer));
        utxo.__pushKV("height", static_cast<int64_t>(coin.nHeight));
        utxo.__pushKV("value", ValueFromAmount(coin.out.nValue));
        UniValue o(UniValue::VOBJ);
        ScriptPubKeyToJSON(coin.out.scriptPubKey, o, true);
        utxo.__pushKV("scriptPubKey", o);
        utxos.push_back(utxo);
    }
    objGetUTXOResponse.__pushKV("utxos", utxos);
    return ReplyJSON(req, objGetUTXOResponse);
}

// "/rest/block/notxdetails/" also begins with "/rest/block/", so the longer prefix comes first; a
// server that takes the first match depends on that order. Prefixes without a final slash leave
// the handler a path starting with "/" or ".".
const struct {
    const char* prefix;
    bool (*handler)(HTTPRequest* req, const std::string& strPath);
} uri_prefixes[] = {
    {"/rest/tx/", rest_tx},
    {"/rest/block/notxdetails/", rest_block_notxdetails},
    {"/rest/block/", rest_block_extended},
    {"/rest/chaininfo", rest_chaininfo},
    {"/rest/mempool/info", rest_mempool_info},
    {"/rest/mempool/contents", rest_mempool_contents},
    {"/rest/headers/", rest_headers},
    {"/rest/getutxos", rest_getutxos},
};

} // namespace

// Splits at the last dot: "a.b.json" gives "a.b" and RF_JSON. strStem must not be the same string
// as strPath, which is read again after strStem is written.
RetFormat ParseDataFormat(std::string& strStem, const std::string& strPath)
{
    const size_t nPos = strPath.rfind('.');
    if (nPos == std::string::npos) {
        strStem = strPath;
        return RF_UNDEF;
    }
    strStem = strPath.substr(0, nPos);
    const std::string strSuffix = strPath.substr(nPos + 1);
    for (const auto& format : rf_names) {
        if (strSuffix == format.name) return format.rf;
    }
    strStem = strPath;
    return RF_UNDEF;
}

std::string AvailableDataFormatsString()
{
    std::string strFormats;
    for (const auto& format : rf_names) {
        if (format.name[0] != '\0') strFormats += std::string(".") + format.name + ", ";
    }
    // Drops the ", " left after the last name; the size test keeps the subtraction from wrapping
    // round.
    if (strFormats.size() >= 2) strFormats.resize(strFormats.size() - 2);
    return strFormats;
}

bool ParseHashStr(const std::string& strHash, uint256& hash)
{
    // The length is checked here because SetHex reports no error for text that is too short or too
    // long.
    if (strHash.size() != 64 || !IsHex(strHash)) return false;
    hash.SetHex(strHash);
    return true;
}

// The format is recorded but not judged; rest_headers answers an undefined one after its look-up.
// "5/<hash>.json" gives the fields "5" and the hash, with RF_JSON.
CRESTHeadersRequest ReadHeadersRequest(const std::string& strPath)
{
    CRESTHeadersRequest request;
    std::string strStem;
    request.rf = ParseDataFormat(strStem, strPath);
    const std::vector<std::string> vFields = SplitAtSlash(strStem);
    if (vFields.size() != 2) {
        request.nStatus = HTTP_STATUS_BAD_REQUEST;
        request.strError = "No header count specified. Use /rest/headers/<count>/<hash>.<ext>.";
        return request;
    }
    // strtol's reading: white space, a sign, digits up to the first other
    // character; a value too large to hold saturates and so is out of range.
    request.nCount = std::strtol(vFields[0].c_str(), nullptr, 10);
    // Text without leading digits reads as 0 and is refused here along with negative counts.
    if (request.nCount < 1 || request.nCount > MAX_REST_HEADERS_RESULTS) {
        request.nStatus = HTTP_STATUS_BAD_REQUEST;
        request.strError = "Header count out of range: " + vFields[0];
        return request;
    }
    if (!ParseHashStr(vFields[1], request.hash)) {
        request.nStatus = HTTP_STATUS_BAD_REQUEST;
        request.strError = "Invalid hash: " + vFields[1];
    }
    return request;
}

CGetUTXOsRequest ReadGetUTXOsRequest(const std::string& strPath, const std::string& strBody)
{
    CGetUTXOsRequest request;
    // Wipes whatever was parsed so far, so a refused request never carries a partial list or a
    // pool flag.
    const auto fail = [&request](int nStatus, const std::string& strError) {
        request.nStatus = nStatus;
        request.strError = strError;
        request.fCheckMemPool = false;
        request.vOutPoints.clear();
        return request;
    };

    std::string strStem;
    request.rf = ParseDataFormat(strStem, strPath);
    std::vector<std::string> vFields;
    // Drops the leading slash: "/checkmempool/<txid>-0.json" gives "checkmempool" and "<txid>-0".
    // A bare "/" or an empty stem gives no fields, which leaves the body as the only source.
    if (strStem.size() > 1) vFields = SplitAtSlash(strStem.substr(1));

    if (strBody.empty() && vFields.empty()) return fail(HTTP_STATUS_BAD_REQUEST, "Error: empty request");

    bool fPathOutputs = false;
    if (!vFields.empty()) {
        size_t i = 0;
        if (vFields[0] == "checkmempool") {
            request.fCheckMemPool = true;
            i = 1;
        }
        for (; i < vFields.size(); i++) {
            const size_t nDash = vFields[i].find('-');
            const std::string strTxid = nDash == std::string::npos ? vFields[i] : vFields[i].substr(0, nDash);
            const std::string strOutput = nDash == std::string::npos ? vFields[i] : vFields[i].substr(nDash + 1);
            int32_t nOutput;
            if (!ParseInt32(strOutput, &nOutput) || !IsHex(strTxid)) return fail(HTTP_STATUS_BAD_REQUEST, "Parse error");
            uint256 txid;
            txid.SetHex(strTxid);
            request.vOutPoints.emplace_back(txid, static_cast<uint32_t>(nOutput));
        }
        // "checkmempool" alone is refused even when a body follows; a request sent as a body
        // carries the flag in its own first byte.
        if (request.vOutPoints.empty()) return fail(HTTP_STATUS_BAD_REQUEST, "Error: empty request");
        fPathOutputs = true;
    }

    switch (request.rf) {
    case RF_HEX:
    case RF_BINARY: {
        const std::vector<unsigned char> vBody = request.rf == RF_HEX ?
            ParseHex(strBody) : std::vector<unsigned char>(strBody.begin(), strBody.end());
        // Without body bytes, the outpoints read from the path stand.
        if (vBody.empty()) break;
        if (fPathOutputs) return fail(HTTP_STATUS_BAD_REQUEST, "Combination of URI scheme inputs and raw post data is not allowed");
        // The body is a flag byte followed by a counted list of outpoints. The stream throws when
        // it runs out of bytes, and the catch turns that into a 400.
        try {
            CDataStream ssRequest(vBody.begin(), vBody.end(), STREAM_NETWORK, PROTOCOL_VERSION);
            unsigned char fCheckMemPool;
            ssRequest >> fCheckMemPool;
            ssRequest >> request.vOutPoints;
            request.fCheckMemPool = fCheckMemPool != 0;
        } catch (const std::exception&) {
            return fail(HTTP_STATUS_BAD_REQUEST, "Parse error");
        }
        break;
    }
    // JSON requests take their outpoints from the path alone; a body is ignored.
    case RF_JSON:
        if (!fPathOutputs) return fail(HTTP_STATUS_BAD_REQUEST, "Error: empty request");
        break;
    default:
        // rest_getutxos recognises this 404 and sends the reply through FormatNotFound.
        return fail(HTTP_STATUS_NOT_FOUND, "output format not found (available: " + AvailableDataFormatsString() + ")");
    }

    // Placed after the switch so that it covers path and body alike: 15 outpoints pass, 16 are
    // refused.
    if (request.vOutPoints.size() > MAX_GETUTXOS_OUTPOINTS) {
        return fail(HTTP_STATUS_BAD_REQUEST, strprintf("Error: max outpoints exceeded (max: %d, tried: %d)",
                                                MAX_GETUTXOS_OUTPOINTS, request.vOutPoints.size()));
    }
    return request;
}

static bool RESTHeadCheck(const HTTPRequestHead& head, HTTPHeadRefusal& refusal)
{
    // Comes first because such a body need not state its length, and the size limit below relies
    // on Content-Length.
    if (head.GetHeader("transfer-encoding").first) {
        refusal.nStatus = 411;
        refusal.strBody = "REST requests announce their body's length\r\n";
        return false;
    }
    // The head reader has refused a length that is not plain digits.
    const std::pair<bool, std::string> length = head.GetHeader("content-length");
    // No header counts as length 0, and a number too large for the type saturates, so it still
    // exceeds the limit. Exactly 4096 passes; 15 outpoints in hex need 1084.
    const uint64_t nLength = length.first ? std::strtoull(length.second.c_str(), nullptr, 10) : 0;
    if (nLength > MAX_REST_BODY_SIZE) {
        refusal.nStatus = 413;
        refusal.strBody = strprintf("REST request bodies are at most %u bytes\r\n", MAX_REST_BODY_SIZE);
        return false;
    }
    // libevent reads no body for these methods: what the client sends as
    // one would be taken for its next request.
    if (nLength > 0 && (head.method == HTTPRequest::GET || head.method == HTTPRequest::HEAD)) {
        refusal.nStatus = HTTP_STATUS_BAD_REQUEST;
        refusal.strBody = "REST GET and HEAD requests have no body\r\n";
        return false;
    }
    return true;
}

bool StartREST()
{
    // StopREST walks the same table with the same flag, so the two calls must be changed together.
    for (const auto& entry : uri_prefixes) RegisterHTTPHandler(entry.prefix, false, entry.handler, RESTHeadCheck);
    return true;
}

void InterruptREST()
{
}

void StopREST()
{
    for (const auto& entry : uri_prefixes) UnregisterHTTPHandler(entry.prefix, false);
}
