// The REST getutxos handler behind the live HTTP server, over the pool
// fixture's confirmed coins and two pool transactions (the first spends a
// confirmed coin, the second the first's output 0). The input builds a
// request: its format, the pool flag, whether the outputs ride in the path or
// in the body, and each output (a confirmed coin, the coin the pool spends, a
// pool output, an index past a known transaction's end, or any id); or it
// gives a raw path and body. A built request's reply is checked against what
// the fixture holds: the tip, the hit bitmap, each hit's version, height,
// value and script, in every format, and the errors for no output and for
// more than 15. A raw request gets the status the request reader gives it.
#include "base/strformat.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "mempool/txmempool.h"
#include "rpc/rest.h"
#include "rpc/server.h"
#include "support/http_exchange.h"
#include "support/input.h"
#include "support/mempool_fixture.h"

#include <univalue.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace fuzz_rest_getutxos {

namespace {

/** What getutxos must report for one output of the fixture. */
struct CExpectedCoin {
    CTxOut out;
    uint32_t nVersion;
    // 1 for the confirmed coins, POOL_COINS_HEIGHT for outputs of pool transactions.
    uint32_t nHeight;
    bool fPoolOnly; //!< an output of a pool transaction: a hit only with the pool flag
    bool fSpent;    //!< spent by a pool transaction: never a hit
};

struct CFixture {
    uint16_t nPort = 0;
    // Holds the spent outputs too, so that asking for one is expected to miss; the two lists below
    // leave them out.
    std::map<COutPoint, CExpectedCoin> mapCoins;
    std::vector<COutPoint> vConfirmed;
    std::vector<COutPoint> vPoolOutputs;
    COutPoint spentCoin;
    int nHeight = 0;
    uint256 hashTip;
};

// The output value nEach has to leave a fee: the callers spend 50 coins with 20 for each output,
// then 20 coins with 9 for each. Version 2 sets these outputs apart from the confirmed coins,
// which are expected at version 1. The id is fixed only after both changes, and a refusal by the
// pool stops the setup.
SharedTransaction AddToPool(const COutPoint& prevout, CAmount nEach)
{
    CMutableTransaction mtx = test::SpendTrueScriptHash(prevout, nEach, test::TrueScriptHash());
    mtx.nVersion = 2;
    mtx.vout.push_back(CTxOut(nEach, test::TrueScriptHash()));
    const SharedTransaction tx = MakeSharedTransaction(mtx);
    LOCK(cs_main);
    CValidationState state;
    bool fMissing = false;
    assert(AcceptToMemoryPool(mempool, state, tx, false, &fMissing));
    return tx;
}

const CFixture& Fixture()
{
    // The static initializer runs on the first call only; later calls return the same constant
    // fixture, so a request must not change the chain or the pool.
    static const CFixture fixture = [] {
        CFixture f;
        const std::vector<COutPoint>& vCoins = SetupMempoolFixture("rest_getutxos");
        for (const COutPoint& coin : vCoins) {
            f.mapCoins[coin] = CExpectedCoin{CTxOut(50 * PELLARDS_PER_COIN, test::TrueScriptHash()), 1, 1, false, false};
        }
        const SharedTransaction tx1 = AddToPool(vCoins[0], 20 * PELLARDS_PER_COIN);
        // Spends an output of tx1, so tx1 has to be in the pool already.
        const SharedTransaction tx2 = AddToPool(COutPoint(tx1->GetHash(), 0), 9 * PELLARDS_PER_COIN);
        f.mapCoins[vCoins[0]].fSpent = true;
        f.spentCoin = vCoins[0];
        for (const SharedTransaction& tx : {tx1, tx2}) {
            for (uint32_t n = 0; n < tx->vout.size(); n++) {
                f.mapCoins[COutPoint(tx->GetHash(), n)] = CExpectedCoin{tx->vout[n], 2, POOL_COINS_HEIGHT, true, false};
            }
        }
        // Has to follow the loop above, which writes every output of both transactions as unspent
        // and would overwrite the mark.
        f.mapCoins[COutPoint(tx1->GetHash(), 0)].fSpent = true;
        for (const auto& entry : f.mapCoins) {
            // PickOutputs takes an index modulo the size of each list, so both must end up with at
            // least one entry.
            if (entry.second.fSpent) continue;
            (entry.second.fPoolOnly ? f.vPoolOutputs : f.vConfirmed).push_back(entry.first);
        }
        {
            LOCK(cs_main);
            f.nHeight = chainActive.Height();
            f.hashTip = chainActive.Tip()->GetBlockHash();
        }
        // REST requests are refused while the RPC warmup lasts, so it is ended before the server
        // starts.
        SetRPCWarmupFinished();
        f.nPort = StartFuzzHTTPServer([] { StartREST(); });
        // At exit the server first stops taking requests, then the REST handlers go, and the
        // server itself is stopped last.
        std::atexit([] {
            InterruptHTTPServer();
            StopREST();
            StopHTTPServer();
        });
        return f;
    }();
    return fixture;
}

struct CReply {
    int nStatus = 0;
    std::string strBody;
};

[[noreturn]] void Fail(const char* pszCheck, const std::string& strRequest, const CFuzzHTTPExchange& exchange)
{
    std::fprintf(stderr, "check failed: %s\n  request: %s\n  exchange: %s\n  reply: %s\n", pszCheck,
                 SanitizeString(strRequest.substr(0, 400)).c_str(), exchange.Describe().c_str(),
                 SanitizeString(exchange.strReply.substr(0, 2048)).c_str());
    // abort() need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

CReply Post(const std::string& strPath, const std::string& strBody)
{
    // The length is that of the string, so a body with NUL bytes is sent whole.
    const std::string strRequest = "POST /rest/getutxos" + strPath + " HTTP/1.0\r\nContent-Length: " +
                                   std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    const CFuzzHTTPExchange exchange = FuzzHTTPExchange(Fixture().nPort, strRequest);
    const std::string& strReply = exchange.strReply;
    const size_t nHeaderEnd = strReply.find("\r\n\r\n");
    CReply reply;
    // Both prefixes are nine characters long. A shorter reply fails here, which keeps the
    // substr(9, 3) below within range: "HTTP/1.1 200 OK" gives "200".
    if (strReply.compare(0, 9, "HTTP/1.0 ") != 0 && strReply.compare(0, 9, "HTTP/1.1 ") != 0) {
        Fail("a reply with a status line", strRequest, exchange);
    }
    if (nHeaderEnd == std::string::npos || !ParseInt32(strReply.substr(9, 3), &reply.nStatus)) {
        Fail("a reply with a status and headers", strRequest, exchange);
    }
    // Skips the four characters of the blank line that ends the headers.
    reply.strBody = strReply.substr(nHeaderEnd + 4);
    return reply;
}

/** The outputs a built request asks about. */
std::vector<COutPoint> PickOutputs(CFuzzInput& input, size_t nCount)
{
    const CFixture& f = Fixture();
    std::vector<COutPoint> v;
    for (size_t i = 0; i < nCount; i++) {
        // Two bytes are taken for every output, even where the index goes unused. Half of the
        // choices fall on confirmed coins, and the same output may be picked more than once.
        const uint8_t nChoice = input.Integral<uint8_t>();
        const uint8_t nIndex = input.Integral<uint8_t>();
        switch (nChoice % 8) {
        case 0: case 1: case 2: case 3:
            v.push_back(f.vConfirmed[nIndex % f.vConfirmed.size()]);
            break;
        case 4:
            v.push_back(f.spentCoin);
            break;
        case 5:
            v.push_back(f.vPoolOutputs[nIndex % f.vPoolOutputs.size()]);
            break;
        case 6:
            // The index runs from 2 to 257 on the id of a transaction that does exist.
            v.emplace_back(f.vConfirmed[nIndex % f.vConfirmed.size()].hash, 2 + input.Integral<uint8_t>());
            break;
        default: {
            // When the input runs short, the rest of the hash stays zero.
            const std::vector<unsigned char> vHash = input.Bytes(32);
            uint256 hash;
            std::copy(vHash.begin(), vHash.end(), hash.begin());
            v.emplace_back(hash, nIndex);
        }
        }
    }
    return v;
}

std::string AmountText(CAmount n)
{
    // The remainder is padded to eight digits, so 9 coins give "9.00000000". Meant for amounts
    // that are not negative, as the fixture's are.
    return strprintf("%d.%08d", n / PELLARDS_PER_COIN, n % PELLARDS_PER_COIN);
}

/** The reply to a request the reader takes must match the fixture. */
void CheckHits(const std::vector<COutPoint>& vOutPoints, bool fCheckMemPool, RetFormat rf, const CReply& reply)
{
    const CFixture& f = Fixture();
    std::string strBitmap;
    std::vector<const CExpectedCoin*> vHits;
    for (const COutPoint& outpoint : vOutPoints) {
        const auto it = f.mapCoins.find(outpoint);
        // An unknown or spent output misses with or without the pool flag, while an unspent pool
        // output hits only with it. An output asked for twice gives two bits and two entries in
        // vHits, in the order of the request.
        const bool fHit = it != f.mapCoins.end() && !it->second.fSpent && (fCheckMemPool || !it->second.fPoolOnly);
        strBitmap += fHit ? '1' : '0';
        if (fHit) vHits.push_back(&it->second);
    }

    if (rf == RF_JSON) {
        UniValue value;
        assert(value.read(reply.strBody));
        assert(value["chainHeight"].get_int() == f.nHeight);
        assert(value["chaintipHash"].get_str() == f.hashTip.GetHex());
        assert(value["bitmap"].get_str() == strBitmap);
        const UniValue& utxos = value["utxos"];
        assert(utxos.size() == vHits.size());
        for (size_t i = 0; i < vHits.size(); i++) {
            assert(utxos[i]["txvers"].get_int64() == static_cast<int64_t>(vHits[i]->nVersion));
            assert(utxos[i]["height"].get_int64() == static_cast<int64_t>(vHits[i]->nHeight));
            // Compares the number as text, so no rounding through a double can hide a difference.
            assert(utxos[i]["value"].getValStr() == AmountText(vHits[i]->out.nValue));
            const CScript& script = vHits[i]->out.scriptPubKey;
            assert(utxos[i]["scriptPubKey"]["hex"].get_str() == HexStr(script.begin(), script.end()));
        }
        return;
    }

    std::string strBytes = reply.strBody;
    if (rf == RF_HEX) {
        assert(!strBytes.empty() && strBytes.back() == '\n');
        strBytes.pop_back();
        // IsHex is false for an empty string, hence the second test.
        assert(IsHex(strBytes) || strBytes.empty());
        const std::vector<unsigned char> v = ParseHex(strBytes);
        strBytes.assign(v.begin(), v.end());
    }
    CDataStream ss(strBytes.data(), strBytes.data() + strBytes.size(), STREAM_NETWORK, PROTOCOL_VERSION);
    int32_t nHeight;
    uint256 hashTip;
    std::vector<unsigned char> vBitmap;
    // Binary and hex replies share this layout: height, tip hash, bitmap, then a count and the
    // coins.
    ss >> nHeight >> hashTip >> vBitmap;
    assert(nHeight == f.nHeight && hashTip == f.hashTip);
    // Rounded up to whole bytes: 8 outputs take one byte, 9 take two, none take none.
    assert(vBitmap.size() == (vOutPoints.size() + 7) / 8);
    for (size_t i = 0; i < vOutPoints.size(); i++) {
        // Bits fill each byte from the lowest up, so output 10 is bit 2 of byte 1.
        assert(((vBitmap[i / 8] >> (i % 8)) & 1) == (strBitmap[i] == '1'));
    }
    uint64_t nOutputs = ReadCompactSize(ss);
    assert(nOutputs == vHits.size());
    for (const CExpectedCoin* pcoin : vHits) {
        uint32_t nVersion, nCoinHeight;
        CTxOut out;
        ss >> nVersion >> nCoinHeight >> out;
        assert(nVersion == pcoin->nVersion && nCoinHeight == pcoin->nHeight && out == pcoin->out);
    }
    // Bytes left after the last coin would mean the reply holds more than the hits.
    assert(ss.empty());
}

/** A raw path the request line can carry as it is. */
bool PlainPath(const std::string& strPath)
{
    for (char c : strPath) {
        const bool fAlnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // A space or a line break would end the path or the request line early, and characters
        // such as '%' and '?' have a meaning of their own in a URL. The server would then see
        // another path than the one ReadGetUTXOsRequest is given. An empty path passes.
        if (!fAlnum && c != '.' && c != '/' && c != '-' && c != '_') return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture();
    CFuzzInput input(data, size);
    const uint8_t nMode = input.Integral<uint8_t>();

    // The low two bits of the mode choose binary, hex, JSON or, at 3, a raw request. Bit 4 is the
    // pool flag and bit 8 puts the outputs in the body: 13 = 8 + 4 + 1 is a hex request with the
    // pool flag and its outputs in the body.
    if ((nMode & 3) == 3) {
        const std::string strPath = input.String();
        const std::string strBody = input.RemainingString();
        if (!PlainPath(strPath)) return 0;
        // The reader is called directly on the same path and body, and its result serves as the
        // expectation for the reply that comes over HTTP.
        const CGetUTXOsRequest request = ReadGetUTXOsRequest(strPath, strBody);
        const CReply reply = Post(strPath, strBody);
        assert(reply.nStatus == request.nStatus);
        if (request.nStatus == HTTP_STATUS_OK) CheckHits(request.vOutPoints, request.fCheckMemPool, request.rf, reply);
        return 0;
    }

    const RetFormat rf = (nMode & 3) == 0 ? RF_BINARY : (nMode & 3) == 1 ? RF_HEX : RF_JSON;
    const bool fCheckMemPool = nMode & 4;
    const bool fInBody = (nMode & 8) && rf != RF_JSON;
    // Runs from 0 to two more than the limit, so both the empty request and the one with too many
    // outputs come up.
    const size_t nCount = input.Integral<uint8_t>() % (MAX_GETUTXOS_OUTPOINTS + 3);
    const std::vector<COutPoint> vOutPoints = PickOutputs(input, nCount);
    const std::string strSuffix = rf == RF_BINARY ? ".bin" : rf == RF_HEX ? ".hex" : ".json";

    std::string strPath, strBody;
    if (fInBody) {
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        // The body is the flag as one byte, then the outputs as a serialized vector with its count
        // in front. A hex request sends the same bytes as hex text.
        ss << static_cast<unsigned char>(fCheckMemPool) << vOutPoints;
        strBody.assign(ss.begin(), ss.end());
        if (rf == RF_HEX) strBody = HexStr(strBody.begin(), strBody.end());
    } else {
        if (fCheckMemPool) strPath += "/checkmempool";
        // Each output becomes a segment of hash, dash and index; the format suffix follows the
        // last one.
        for (const COutPoint& outpoint : vOutPoints) strPath += "/" + outpoint.hash.GetHex() + "-" + std::to_string(outpoint.n);
    }
    strPath += strSuffix;

    const CReply reply = Post(strPath, strBody);
    // With no outputs the path counts as empty even when it carries the pool flag. A body with an
    // empty list is still a request: it falls through to the last branch and expects an empty
    // bitmap and no coins.
    if (nCount == 0 && !fInBody) {
        assert(reply.nStatus == HTTP_STATUS_BAD_REQUEST && reply.strBody == "Error: empty request\r\n");
    } else if (nCount > MAX_GETUTXOS_OUTPOINTS) {
        assert(reply.nStatus == HTTP_STATUS_BAD_REQUEST);
        assert(reply.strBody == strprintf("Error: max outpoints exceeded (max: %d, tried: %d)\r\n",
                                          MAX_GETUTXOS_OUTPOINTS, nCount));
    } else {
        assert(reply.nStatus == HTTP_STATUS_OK);
        CheckHits(vOutPoints, fCheckMemPool, rf, reply);
    }
    return 0;
}

} // namespace fuzz_rest_getutxos
