// Test helpers of the address book: a book whose draws a test scripts and whose
// tables it may read, addresses built from numbers, and a python3 reader of
// "peers.dat" written from the file layout alone.
#ifndef TAVRIN_TEST_NET_ADDRMAN_UTIL_H
#define TAVRIN_TEST_NET_ADDRMAN_UTIL_H

#include "base/strformat.h"
#include "net/addrman.h"
#include "net/netbase.h"

#include <deque>
#include <functional>
#include <string>

namespace test {

/** An address book with a fixed key, scripted draws (a draw without script
 *  gives 0) and its tables open to the test. */
class CAddrManTest : public CAddrMan
{
public:
    std::deque<int> vDraws;
    /** Every draw asked for, as (nMax, answer). */
    std::vector<std::pair<int, int>> vAsked;
    /** Answers draws with no scripted value; 0 when empty. */
    std::function<int(int)> fallback;

    explicit CAddrManTest(bool fFixedKey = true)
    {
        if (fFixedKey) nBucketKey = uint256S("0x2a");
    }

    int RandomInt(int nMax) override
    {
        int n = 0;
        if (!vDraws.empty()) {
            n = vDraws.front();
            vDraws.pop_front();
        } else if (fallback) {
            n = fallback(nMax);
        }
        vAsked.emplace_back(nMax, n);
        return n;
    }

    CAddrInfo* FindInfo(const CNetAddr& addr, int* pnId = nullptr) { return Find(addr, pnId); }
    int New() const { return nNew; }
    int Tried() const { return nTried; }
    int64_t LastGoodTime() const { return nLastGoodTime; }
    int NewSlot(int b, int p) const { return vvNew[b][p]; }
    int TriedSlot(int b, int p) const { return vvTried[b][p]; }
    const std::map<int, CAddrInfo>& Infos() const { return mapInfo; }
};

inline CService Svc(const std::string& text)
{
    CService svc;
    if (!Lookup(text.c_str(), svc, 6666, false)) throw std::runtime_error("bad address " + text);
    return svc;
}

inline CAddress Addr(const std::string& text, unsigned int nTime)
{
    CAddress addr(Svc(text), NODE_NONE);
    addr.nTime = nTime;
    return addr;
}

inline CNetAddr Net(const std::string& text)
{
    return Svc(text);
}

/** python3: parse(bytes) of a "peers.dat" -> dict, and the bucket functions. */
const char* const PY_PEERS = R"PY(
import hashlib, struct, sys

def dsha(b): return hashlib.sha256(hashlib.sha256(b).digest()).digest()
def cheap(b): return struct.unpack('<Q', dsha(b)[:8])[0]
def cs(n): return bytes([n])

def group(ip):
    if ip[:12] == b'\x00' * 10 + b'\xff\xff': return bytes([1]) + ip[12:14]
    return bytes([2]) + ip[:4]

def vec(b): return cs(len(b)) + b

def key(ip, port): return ip + struct.pack('>H', port)

def tried_bucket(k, ip, port):
    h1 = cheap(k + vec(key(ip, port)))
    return cheap(k + vec(group(ip)) + struct.pack('<Q', h1 % 8)) % 256

def new_bucket(k, ip, src):
    sg = group(src)
    h1 = cheap(k + vec(group(ip)) + vec(sg))
    return cheap(k + vec(sg) + struct.pack('<Q', h1 % 64)) % 1024

def position(k, new, bucket, ip, port):
    return cheap(k + (b'N' if new else b'K') + struct.pack('<i', bucket) + vec(key(ip, port))) % 64

def entry(b, o):
    ver, t, serv = struct.unpack_from('<iIQ', b, o)
    ip = b[o + 16:o + 32]
    port = struct.unpack_from('>H', b, o + 32)[0]
    src = b[o + 34:o + 50]
    succ, tries = struct.unpack_from('<qi', b, o + 50)
    return dict(ver=ver, time=t, services=serv, ip=ip, port=port, src=src, success=succ, tries=tries)

def parse(b):
    assert dsha(b[:-32]) == b[-32:], 'checksum'
    o = 4
    fmt, ks = b[o], b[o + 1]; o += 2
    k = b[o:o + 32]; o += 32
    nnew, ntried, word = struct.unpack_from('<iiI', b, o); o += 12
    news, trieds = [], []
    for _ in range(nnew): news.append(entry(b, o)); o += 62
    for _ in range(ntried): trieds.append(entry(b, o)); o += 62
    buckets = []
    for _ in range(1024):
        n = struct.unpack_from('<i', b, o)[0]; o += 4
        buckets.append(list(struct.unpack_from('<%di' % n, b, o))); o += 4 * n
    assert o == len(b) - 32, 'length'
    return dict(magic=b[:4], fmt=fmt, keysize=ks, key=k, word=word, new=news, tried=trieds, buckets=buckets)
)PY";

} // namespace test

#endif
