// Addresses and subnets: classification, groups, reachability and text forms
// checked against a python3 model of the range tables (socket.inet_ntop for the
// platform's address text), plus the fixed edge cases.
#include "net/netaddress.h"
#include "net/netbase.h"

#include "base/streams.h"
#include "base/version.h"
#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;
using test::Hex;

// The 16 bytes are in network order and an IPv4 address comes in its ::ffff:a.b.c.d form, so one
// call builds addresses of every family. Only the pointer is handed on, so b must hold 16 bytes.
CNetAddr FromBytes(const Bytes& b)
{
    CNetAddr a;
    a.SetRaw(NET_IPV6, b.data());
    return a;
}

// Parses text that must be a valid address or onion name. A failed parse fails the test with the
// text in its message but does not stop it, because the fatal ASSERT macros cannot be used in a
// function that returns a value.
CNetAddr Addr(const std::string& text)
{
    CNetAddr a;
    EXPECT_TRUE(LookupHost(text.c_str(), a, false)) << text;
    return a;
}

// The 16 base32 characters carry 80 bits, or 10 bytes, which fill a 16-byte address after the
// 6-byte prefix fd87:d87e:eb43.
const char* const ONION = "pg6mmjiyjmcrsslp.onion";

// The python3 model of the range tables, groups and reachability; one line per
// address of hex on standard input.
const char* const PY_ADDRESS_MODEL = R"PY(
import sys, socket, hashlib, base64

def bits(b, prefix, n):
    v = int.from_bytes(b, 'big'); p = int.from_bytes(prefix, 'big')
    return (v >> (128 - n)) == (p >> (128 - n))

V4 = bytes(10) + b'\xff\xff'
def v4(b): return b[:12] == V4
def in4(b, a, n): return v4(b) and bits(b, V4 + bytes(a), 96 + n)
def in6(b, text, n): return bits(b, socket.inet_pton(socket.AF_INET6, text), n)

def flags(b):
    f = {}
    f['ipv4'] = v4(b)
    f['tor'] = b[:6] == bytes.fromhex('fd87d87eeb43')
    f['ipv6'] = not f['ipv4'] and not f['tor']
    f['1918'] = in4(b, [10,0,0,0], 8) or in4(b, [192,168,0,0], 16) or in4(b, [172,16,0,0], 12)
    f['2544'] = in4(b, [198,18,0,0], 15)
    f['3927'] = in4(b, [169,254,0,0], 16)
    f['6598'] = in4(b, [100,64,0,0], 10)
    f['5737'] = in4(b, [192,0,2,0], 24) or in4(b, [198,51,100,0], 24) or in4(b, [203,0,113,0], 24)
    f['3849'] = in6(b, '2001:db8::', 32)
    f['3964'] = in6(b, '2002::', 16)
    f['6052'] = in6(b, '64:ff9b::', 96)
    f['4380'] = in6(b, '2001::', 32)
    f['4862'] = in6(b, 'fe80::', 64)
    f['4193'] = in6(b, 'fc00::', 7)
    f['6145'] = in6(b, '::ffff:0:0:0', 96)
    f['4843'] = in6(b, '2001:10::', 28)
    f['local'] = in4(b, [0,0,0,0], 8) or in4(b, [127,0,0,0], 8) or b == bytes(15) + b'\x01'
    f['multicast'] = in4(b, [224,0,0,0], 4) or b[0] == 0xff
    valid = not (b[:9] == bytes(7) + b'\xff\xff' or b == bytes(16) or f['3849'] or
                 (v4(b) and b[12:] in (b'\xff' * 4, bytes(4))))
    routable = valid and not (f['1918'] or f['2544'] or f['3927'] or f['4862'] or f['6598'] or f['5737'] or
                              (f['4193'] and not f['tor']) or f['4843'] or f['local'])
    return f, valid, routable

def network(b):
    f, valid, routable = flags(b)
    if not routable: return 0
    return 1 if f['ipv4'] else 3 if f['tor'] else 2

def group(b):
    f, valid, routable = flags(b)
    if not routable: return bytes([0])
    if f['ipv4'] or f['6145'] or f['6052']: return bytes([1]) + b[12:14]
    if f['3964']: return bytes([1]) + b[2:4]
    if f['4380']: return bytes([1, b[12] ^ 0xff, b[13] ^ 0xff])
    if f['tor']: return bytes([3, b[6] | 0x0f])
    if b[:4] == bytes.fromhex('20010470'): return bytes([2]) + b[:4] + bytes([b[4] | 0x0f])
    return bytes([2]) + b[:4]

def ext(b):
    if b is None: return 'missing'
    if flags(b)[0]['4380']: return 'teredo'
    return ['unroutable', 'ipv4', 'ipv6', 'onion'][network(b)]

def reach(b, partner):
    f, valid, routable = flags(b)
    if not routable: return 0
    ours, theirs = ext(b), ext(partner)
    tunnel = f['3964'] or f['6052'] or f['6145']
    table = {
        'ipv4':   {'ipv4': 4},
        'ipv6':   {'ipv4': 4, 'ipv6': 3 if tunnel else 5, 'teredo': 2},
        'onion':  {'ipv4': 4, 'onion': 6},
        'teredo': {'ipv4': 4, 'ipv6': 3, 'teredo': 2},
    }
    row = table.get(theirs, {'ipv4': 4, 'ipv6': 3, 'onion': 6, 'teredo': 2})
    return row.get(ours, 1)

def text(b):
    f = flags(b)[0]
    if f['tor']: return base64.b32encode(b[6:]).decode().lower() + '.onion'
    if f['ipv4']: return socket.inet_ntop(socket.AF_INET, b[12:])
    return socket.inet_ntop(socket.AF_INET6, b)

lines = sys.stdin.read().split('\n')
partners = [None] + [bytes.fromhex(h) for h in lines[0].split()]
for line in lines[1:]:
    if not line: continue
    b = bytes.fromhex(line)
    f, valid, routable = flags(b)
    names = ''.join(k + ' ' for k in sorted(f) if f[k])
    h = int.from_bytes(hashlib.sha256(hashlib.sha256(b).digest()).digest()[:8], 'little')
    print(line, int(valid), int(routable), network(b), group(b).hex(), text(b), h,
          ','.join(str(reach(b, p)) for p in partners), '|', names)
)PY";

Bytes BytesOf(const CNetAddr& a)
{
    Bytes b(16);
    for (int i = 0; i < 16; i++) b[i] = a.GetByte(15 - i);
    return b;
}

// Writes one address exactly as the python3 model prints it, since the lines are compared as whole
// strings. Flags and validity appear as 0 or 1 and the network as its enum number, so the model's
// 0 to 3 must stay equal to the Network values. The reachability from a missing partner comes
// first, as None leads the model's partner list, and each flag name is followed by a space, the
// last one too.
std::string Describe(const CNetAddr& a, const std::vector<CNetAddr>& partners)
{
    std::ostringstream out;
    out << Hex(BytesOf(a)) << ' ' << a.IsValid() << ' ' << a.IsRoutable() << ' ' << a.GetNetwork() << ' ' << Hex(a.GetGroup())
        << ' ' << a.ToStringIP() << ' ' << a.GetHash() << ' ' << a.GetReachabilityFrom(nullptr);
    for (const CNetAddr& p : partners) out << ',' << a.GetReachabilityFrom(&p);
    out << " | ";
    // The names stand in the order python's sorted() gives them, digits before letters. A new flag
    // has to be added here at its sorted place and to the model's flags() under the same name, or
    // the lines of addresses that carry it will differ.
    const std::pair<const char*, bool> f[] = {
        {"1918", a.IsRFC1918()}, {"2544", a.IsRFC2544()}, {"3849", a.IsRFC3849()}, {"3927", a.IsRFC3927()},
        {"3964", a.IsRFC3964()}, {"4193", a.IsRFC4193()}, {"4380", a.IsRFC4380()}, {"4843", a.IsRFC4843()},
        {"4862", a.IsRFC4862()}, {"5737", a.IsRFC5737()}, {"6052", a.IsRFC6052()}, {"6145", a.IsRFC6145()},
        {"6598", a.IsRFC6598()}, {"ipv4", a.IsIPv4()}, {"ipv6", a.IsIPv6()}, {"local", a.IsLocal()},
        {"multicast", a.IsMulticast()}, {"tor", a.IsTor()},
    };
    for (const auto& [name, on] : f) {
        if (on) out << name << ' ';
    }
    return out.str();
}

// Draws 1000 addresses, describes each with the C++ code and sends the same bytes to the python3
// model, then compares the two outputs line by line. The first input line holds the partners for
// the reachability scores; each later line holds one address and yields one output line.
TEST(NetAddressTest, RandomAddressesMatchThePythonModel)
{
    // Range starts and their prefix lengths in bits; most addresses are drawn
    // inside one of them, some with a bit flipped near the boundary.
    struct Range
    {
        // Written in IPv6 notation even for IPv4 ranges, so that a single inet_pton call with
        // AF_INET6 turns each entry into 16 bytes.
        const char* text;
        int nBits;
    };
    const Range ranges[] = {
        {"::ffff:0.0.0.0", 96}, {"::ffff:10.0.0.0", 104}, {"::ffff:192.168.0.0", 112}, {"::ffff:172.16.0.0", 108},
        {"::ffff:198.18.0.0", 111}, {"::ffff:169.254.0.0", 112}, {"::ffff:100.64.0.0", 106},
        {"::ffff:192.0.2.0", 120}, {"::ffff:198.51.100.0", 120}, {"::ffff:203.0.113.0", 120},
        {"::ffff:0.0.0.0", 104}, {"::ffff:127.0.0.0", 104}, {"::ffff:224.0.0.0", 100},
        {"::ffff:255.255.255.255", 128}, {"::ffff:0.0.0.0", 128}, {"2001:db8::", 32}, {"2002::", 16},
        {"64:ff9b::", 96}, {"2001::", 32}, {"fe80::", 64}, {"fc00::", 7}, {"::ffff:0:0:0", 96}, {"2001:10::", 28},
        {"::1", 128}, {"ff00::", 8}, {"fd87:d87e:eb43::", 48}, {"2001:470::", 32}, {"::", 128},
        {"0:0:0:0:ff:ff00::", 72}, {"::", 0},
    };
    // The fixed seed gives the same number sequence on each run, so a mismatch can be reproduced.
    std::mt19937_64 rng(0x7a11);
    std::ostringstream in;
    // One partner for each kind the model's ext() tells apart: IPv4, plain IPv6, onion, Teredo
    // (2001::/32) and unroutable. The missing partner is added by both sides themselves and is not
    // listed here.
    const std::vector<CNetAddr> partners = {Addr("1.2.3.4"), Addr("2a00::1"), Addr(ONION), Addr("2001::1"),
                                            Addr("10.0.0.1")};
    for (const CNetAddr& p : partners) in << Hex(BytesOf(p)) << ' ';
    in << '\n';
    std::ostringstream ours;
    for (int n = 0; n < 1000; n++) {
        const Range& r = ranges[rng() % (sizeof(ranges) / sizeof(ranges[0]))];
        unsigned char prefix[16];
        ASSERT_EQ(inet_pton(AF_INET6, r.text, prefix), 1);
        Bytes b = test::RandomBytes(rng, 16);
        for (int bit = 0; bit < r.nBits; bit++) {
            const unsigned char m = 0x80 >> (bit % 8);
            b[bit / 8] = (b[bit / 8] & ~m) | (prefix[bit / 8] & m);
        }
        // One draw in four flips a bit at an index from 0 to nBits + 1, capped at 127. A flip
        // inside the prefix takes the address out of its range, while one of the two bits just
        // after it must leave it inside. The entry with length 0 has no boundary to test.
        if (rng() % 4 == 0 && r.nBits > 0) {
            const int bit = static_cast<int>(rng() % std::min(128, r.nBits + 2));
            b[bit / 8] ^= 0x80 >> (bit % 8);
        }
        in << Hex(b) << '\n';
        ours << Describe(FromBytes(b), partners) << '\n';
    }
    const std::vector<std::string> expected = test::Lines(test::RunPython(PY_ADDRESS_MODEL, in.str()));
    const std::vector<std::string> got = test::Lines(ours.str());
    // Fatal, because the loop below indexes expected by the size of got and would read past its
    // end if the model printed fewer lines.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], expected[i]);
}

TEST(NetAddressTest, ValidityAndRoutability)
{
    for (const char* text : {"0.0.0.0", "255.255.255.255", "::", "2001:db8::1"}) {
        EXPECT_FALSE(Addr(text).IsValid()) << text;
    }
    // Valid but not routable addresses: GetNetwork reports them as NET_UNROUTABLE whichever family
    // they belong to.
    for (const char* text : {"127.0.0.1", "10.1.2.3", "fe80::1", "2001:10::1", "fd00::1"}) {
        EXPECT_TRUE(Addr(text).IsValid()) << text;
        EXPECT_FALSE(Addr(text).IsRoutable()) << text;
        EXPECT_EQ(Addr(text).GetNetwork(), NET_UNROUTABLE) << text;
    }
    // The onion prefix starts with 0xfd and so lies inside fc00::/7, the RFC 4193 range. That
    // range is unroutable, as fd00::1 above shows, but onion addresses are exempt from the rule.
    const CNetAddr onion = Addr(ONION);
    EXPECT_TRUE(onion.IsRFC4193());
    EXPECT_TRUE(onion.IsRoutable());
    EXPECT_EQ(onion.GetNetwork(), NET_TOR);
}

TEST(NetAddressTest, Groups)
{
    // A Teredo address holds the client's IPv4 address inverted in its last four bytes: 0xFE ^
    // 0xFF is 1 and 0xFD ^ 0xFF is 2, so its group must equal that of 1.2.x.x.
    Bytes teredo = {0x20, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFE, 0xFD, 9, 9};
    // A group is one byte for the network class followed by the address bytes that tell groups
    // apart. IPv4 uses 16 bits, and 6to4 and Teredo addresses join the group of the IPv4 address
    // they embed. Plain IPv6 uses 32 bits, but 2001:470::/32 uses 36: its fifth byte 0xab becomes
    // 0xab | 0x0f = 0xaf. Unroutable addresses all share the single byte 00.
    const std::pair<CNetAddr, std::string> cases[] = {
        {Addr("1.2.3.4"), "010102"},
        {Addr("2002:0102:0304::1"), "010102"},
        {FromBytes(teredo), "010102"},
        {Addr("2001:470:abcd::1"), "02200104" "70af"},
        {Addr("2a00:1234:5678::1"), "022a001234"},
        {Addr("10.0.0.1"), "00"},
        {Addr("127.0.0.1"), "00"},
    };
    for (const auto& [addr, group] : cases) EXPECT_EQ(Hex(addr.GetGroup()), group) << addr.ToString();
}

// Without a partner the score depends on the address alone. The 6to4 address gets the same 3 as
// native IPv6, since tunnels are only marked down against an IPv6 partner, and an unroutable
// address scores 0 before any partner is looked at.
TEST(NetAddressTest, ReachabilityFromAMissingPartner)
{
    EXPECT_EQ(Addr("1.2.3.4").GetReachabilityFrom(nullptr), 4);
    EXPECT_EQ(Addr(ONION).GetReachabilityFrom(nullptr), 6);
    EXPECT_EQ(Addr("2a00::1").GetReachabilityFrom(nullptr), 3);
    EXPECT_EQ(Addr("2002:102:304::1").GetReachabilityFrom(nullptr), 3);
    EXPECT_EQ(Addr("10.0.0.1").GetReachabilityFrom(nullptr), 0);
}

TEST(NetAddressTest, ServiceTextKeyAndByteForms)
{
    const CService v4(Addr("::ffff:1.2.3.4"), 6666);
    EXPECT_TRUE(v4.IsIPv4());
    EXPECT_EQ(v4.GetNetwork(), NET_IPV4);
    EXPECT_EQ(v4.ToStringIP(), "1.2.3.4");
    EXPECT_EQ(v4.ToString(), "1.2.3.4:6666");
    // The key is the 16 address bytes followed by the port in big-endian order: 6666 is 0x1a0a.
    EXPECT_EQ(Hex(v4.GetKey()), "00000000000000000000ffff010203041a0a");
    // IPv6 text is put in brackets because its own colons would run into the one before the port;
    // IPv4 and onion names need none.
    EXPECT_EQ(CService(Addr("2a00::1"), 6666).ToString(), "[2a00::1]:6666");
    EXPECT_EQ(CService(Addr(ONION), 6666).ToString(), std::string(ONION) + ":6666");

    // The scope id travels to the socket address but not into comparisons or keys.
    in6_addr raw;
    ASSERT_EQ(inet_pton(AF_INET6, "fe80::1", &raw), 1);
    const CService scoped1(CNetAddr(raw, 1), 6666), scoped2(CNetAddr(raw, 2), 6666);
    EXPECT_EQ(scoped1, scoped2);
    EXPECT_EQ(scoped1.GetKey(), scoped2.GetKey());
    sockaddr_in6 sa6;
    socklen_t len = sizeof(sa6);
    ASSERT_TRUE(scoped2.GetSockAddr(reinterpret_cast<sockaddr*>(&sa6), &len));
    EXPECT_EQ(sa6.sin6_scope_id, 2u);
    EXPECT_EQ(ntohs(sa6.sin6_port), 6666);

    // Socket address lengths: too short refused, onion has none, foreign family refused.
    sockaddr_storage ss;
    len = sizeof(sockaddr_in) - 1;
    EXPECT_FALSE(v4.GetSockAddr(reinterpret_cast<sockaddr*>(&ss), &len));
    len = sizeof(sockaddr_in6) - 1;
    EXPECT_FALSE(scoped1.GetSockAddr(reinterpret_cast<sockaddr*>(&ss), &len));
    // The buffer is now large enough for either family, so the refusal comes from the onion
    // address and not from the length.
    len = sizeof(ss);
    EXPECT_FALSE(CService(Addr(ONION), 1).GetSockAddr(reinterpret_cast<sockaddr*>(&ss), &len));
    // Starts as a copy of v4 so that the comparison after the refused call shows the service was
    // left unchanged.
    CService s = v4;
    sockaddr unix_addr{};
    unix_addr.sa_family = AF_UNIX;
    EXPECT_FALSE(s.SetSockAddr(&unix_addr));
    EXPECT_EQ(s, v4);

    // Byte forms: a service writes its port big-endian, a subnet 33 bytes.
    CDataStream ds(STREAM_NETWORK, PROTOCOL_VERSION);
    ds << v4;
    EXPECT_EQ(Hex(ds), "00000000000000000000ffff010203041a0a");
    CService back;
    // Reading the service back also empties the stream, so the hex check further down sees the
    // subnet bytes alone.
    ds >> back;
    EXPECT_EQ(back, v4);
    CSubNet subnet;
    ASSERT_TRUE(LookupSubNet("1.2.3.0/24", subnet));
    ds << subnet;
    // 16 bytes of network, 16 of mask and one validity byte. The mask also covers the 96 bits of
    // the IPv4-mapped prefix, so a /24 sets 96 + 24 = 120 bits: fifteen ff bytes and one 00.
    EXPECT_EQ(Hex(ds), "00000000000000000000ffff01020300" "ffffffffffffffffffffffffffffff00" "01");
    CSubNet subnetBack;
    ds >> subnetBack;
    EXPECT_EQ(subnetBack, subnet);
}

TEST(NetAddressTest, OnionNames)
{
    CNetAddr a;
    ASSERT_TRUE(a.SetSpecial(ONION));
    EXPECT_TRUE(a.IsTor());
    EXPECT_EQ(a.ToStringIP(), ONION);

    // The address already holds a parsed onion name, so a refused name that overwrote any part of
    // it would show up in the comparison.
    const CNetAddr before = a;
    for (const char* bad : {".onion", "pg6mmjiyjmcrssl.onion" /* 15 characters: 9 bytes */,
                            "pg6mmjiyjmcrsslpqx.onion" /* 18 characters: 11 bytes */, "pg6mmjiyjmcrsslp",
                            "pg6mmjiyjmcrsslp.onion.", "1.2.3.4"}) {
        EXPECT_FALSE(a.SetSpecial(bad)) << bad;
        EXPECT_EQ(a, before) << bad;
    }
}

TEST(NetAddressTest, SubnetEdgeCases)
{
    const CSubNet s24(Addr("1.2.3.4"), 24);
    EXPECT_TRUE(s24.IsValid());
    EXPECT_EQ(s24.ToString(), "1.2.3.0/24");
    EXPECT_TRUE(s24.Match(Addr("1.2.3.255")));
    EXPECT_FALSE(s24.Match(Addr("1.2.4.0")));
    // The length is checked against the family of the address: 0 to 32 for IPv4 and 0 to 128 for
    // IPv6.
    EXPECT_FALSE(CSubNet(Addr("1.2.3.4"), 33).IsValid());
    EXPECT_FALSE(CSubNet(Addr("1.2.3.4"), -1).IsValid());
    EXPECT_FALSE(CSubNet(Addr("::1"), 129).IsValid());
    EXPECT_EQ(CSubNet(Addr("1.2.3.4"), Addr("255.0.255.0")).ToString(), "1.0.3.0/255.0.255.0");
    EXPECT_EQ(CSubNet(Addr("1.2.3.4")).ToString(), "1.2.3.4/32");
    EXPECT_EQ(CSubNet(Addr("2a00::1")).ToString(), "2a00::1/128");
    // A subnet made from a single address is only valid if the address is, unlike the zero-length
    // subnet below, which is valid with the same network address.
    EXPECT_FALSE(CSubNet(Addr("0.0.0.0")).IsValid());
    EXPECT_FALSE(CSubNet().IsValid());

    const CSubNet all(Addr("0.0.0.0"), 0);
    EXPECT_TRUE(all.IsValid());
    EXPECT_EQ(all.ToString(), "0.0.0.0/0");
    EXPECT_TRUE(all.Match(Addr("8.8.8.8")));
    EXPECT_FALSE(all.Match(Addr("0.0.0.0")));
    // Length 0 applies within the IPv4 family only: the mask still requires the mapped prefix, so
    // IPv6 addresses stay outside.
    EXPECT_FALSE(all.Match(Addr("2a00::1")));

    // The ban map's order: network first, then mask.
    EXPECT_TRUE(CSubNet(Addr("1.2.3.0"), 24) < CSubNet(Addr("1.2.3.0"), 25));
    // The lower network sorts first although its mask is the larger; comparing masks first would
    // reverse this pair.
    EXPECT_TRUE(CSubNet(Addr("1.2.2.0"), 32) < CSubNet(Addr("1.2.3.0"), 24));
}

// The python3 model of subnet parsing, printing and matching. Each input line
// holds the subnet text and candidate addresses (hex).
const char* const PY_SUBNET_MODEL = R"PY(
import sys, socket, re, ipaddress

def addr16(text):
    a = ipaddress.ip_address(text)
    return (bytes(10) + b'\xff\xff' + a.packed) if a.version == 4 else a.packed

def is4(b): return b[:12] == bytes(10) + b'\xff\xff'

def is_onion(b): return b[:6] == bytes.fromhex('fd87d87eeb43')

def to_text(b):
    if is4(b): return socket.inet_ntop(socket.AF_INET, b[12:])
    return socket.inet_ntop(socket.AF_INET6, b)

for line in sys.stdin.read().split('\n'):
    if not line: continue
    parts = line.split()
    text, cands = parts[0], [bytes.fromhex(h) for h in parts[1:]]
    addr, _, tail = text.rpartition('/')
    net = addr16(addr)
    start = 12 if is4(net) else 0
    mask = bytearray(b'\xff' * 16)
    valid = True
    if re.fullmatch(r'[+-]?[0-9]+', tail) and -2**31 <= int(tail) < 2**31:
        n = int(tail)
        if 0 <= n <= 128 - 8 * start:
            for bit in range(n + 8 * start, 128): mask[bit // 8] &= ~(0x80 >> (bit % 8)) & 0xff
        else:
            valid = False
    else:
        # The mask is of the network's family: IPv4, or IPv6 for the others.
        m = addr16(tail)
        valid = is4(m) if start else (not is4(m) and not is_onion(m))
        mask[start:] = m[start:]
    net = bytes(x & y for x, y in zip(net, mask))
    # Masking never moves the network into or out of the IPv4 range.
    valid = valid and is4(net) == bool(start)
    ones = 8 * start
    i = start
    while i < 16 and mask[i] == 0xff: ones += 8; i += 1
    contiguous = True
    if i < 16:
        if mask[i] in (0, 0x80, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe): ones += bin(mask[i]).count('1')
        else: contiguous = False
        contiguous = contiguous and all(x == 0 for x in mask[i + 1:])
    if contiguous: tail_text = str(ones - 8 * start)
    elif start: tail_text = '.'.join(str(x) for x in mask[12:])
    else: tail_text = ':'.join('%x' % (mask[k] << 8 | mask[k + 1]) for k in range(0, 16, 2))
    def cand_valid(c):
        return not (c[:9] == bytes(7) + b'\xff\xff' or c == bytes(16) or c[:4] == bytes.fromhex('20010db8') or
                    (is4(c) and c[12:] in (bytes(4), b'\xff' * 4)))
    matches = ''.join('1' if valid and cand_valid(c) and all((c[k] & mask[k]) == net[k] for k in range(16)) else '0'
                      for c in cands)
    print(int(valid), to_text(net) + '/' + tail_text if valid else '-', matches)
)PY";

// Builds 400 subnet texts, good and bad, with five candidate addresses each. Parsing, printing and
// matching must agree with the python3 model, and each accepted subnet must survive being printed
// and parsed again.
TEST(NetAddressTest, RandomSubnetsMatchThePythonModel)
{
    std::mt19937_64 rng(0x5b4e7);
    std::ostringstream in, ours;
    for (int n = 0; n < 400; n++) {
        const bool fIPv4 = rng() % 2 == 0;
        Bytes b = test::RandomBytes(rng, 16);
        if (fIPv4) {
            for (int i = 0; i < 10; i++) b[i] = 0;
            b[10] = b[11] = 0xff;
        } else if (b[0] == 0) {
            // A mapped IPv4 address starts with zero bytes, so a nonzero first byte keeps this
            // address in the IPv6 family.
            b[0] = 0x2a;
        }
        const CNetAddr addr = FromBytes(b);
        std::string tail;
        switch (rng() % 4) {
        case 0: // a prefix length, sometimes out of range
            // Gives -2 to 33 for IPv4 and -2 to 129 for IPv6, which passes both ends of the
            // allowed range. The cast comes before the subtraction because the random value is
            // unsigned and would wrap round instead of going negative.
            tail = std::to_string(static_cast<int>(rng() % (fIPv4 ? 36 : 132)) - 2);
            break;
        case 1: { // a contiguous mask
            const int bits = static_cast<int>(rng() % (fIPv4 ? 33 : 129));
            Bytes m(16, 0);
            // IPv4 mask bits start at byte 12: 20 bits set bytes 12 and 13 to ff and byte 14 to
            // f0, which reads 255.255.240.0.
            for (int bit = 0; bit < bits; bit++) m[(fIPv4 ? 12 : 0) + bit / 8] |= 0x80 >> (bit % 8);
            if (fIPv4) {
                // With the mapped prefix in place, ToStringIP prints the mask in dotted IPv4 form.
                for (int i = 10; i < 12; i++) m[i] = 0xff;
            }
            tail = FromBytes(m).ToStringIP();
            break;
        }
        // The model expects these to be refused: an IPv4 network takes only an IPv4 mask, and an
        // IPv6 network only an IPv6 one.
        case 2: { // a mask of the other family
            Bytes m = test::RandomBytes(rng, 16);
            if (!fIPv4) {
                for (int i = 0; i < 10; i++) m[i] = 0;
                m[10] = m[11] = 0xff;
            } else if (m[0] == 0) {
                m[0] = 0xff;
            }
            tail = FromBytes(m).ToStringIP();
            break;
        }
        // Random masks of the network's own family nearly always have gaps, so this case exercises
        // the full printing of a mask and the matching on scattered bits.
        default: { // any mask
            Bytes m = test::RandomBytes(rng, 16);
            if (fIPv4) {
                for (int i = 0; i < 10; i++) m[i] = 0;
                m[10] = m[11] = 0xff;
            }
            tail = FromBytes(m).ToStringIP();
        }
        }
        const std::string text = addr.ToStringIP() + "/" + tail;
        // Candidates: the address itself, neighbours in its low bits, and strangers.
        std::vector<Bytes> cands = {b};
        for (int k = 0; k < 3; k++) {
            Bytes c = b;
            // For IPv4 the index is 12 to 15, so the flip spares the mapped prefix and the
            // candidate stays IPv4; for IPv6 it can hit any of the 16 bytes.
            c[15 - rng() % (fIPv4 ? 4 : 16)] ^= 1 << (rng() % 8);
            cands.push_back(c);
        }
        Bytes stranger = test::RandomBytes(rng, 16);
        if (fIPv4) {
            for (int i = 0; i < 10; i++) stranger[i] = 0;
            stranger[10] = stranger[11] = 0xff;
        }
        cands.push_back(stranger);

        in << text;
        for (const Bytes& c : cands) in << ' ' << Hex(c);
        in << '\n';

        CSubNet subnet;
        const bool fValid = LookupSubNet(text.c_str(), subnet);
        ours << fValid << ' ' << (fValid ? subnet.ToString() : "-") << ' ';
        // Match is also run after a refused text, where the model expects 0 for each candidate,
        // even for the address the text was made from.
        for (const Bytes& c : cands) ours << subnet.Match(FromBytes(c));
        ours << '\n';
        // The printed form must carry the whole subnet, including masks with gaps, so parsing it
        // again has to give an equal object.
        if (fValid) {
            CSubNet back;
            EXPECT_TRUE(LookupSubNet(subnet.ToString().c_str(), back)) << subnet.ToString();
            EXPECT_EQ(back, subnet) << text;
        }
    }
    const std::vector<std::string> expected = test::Lines(test::RunPython(PY_SUBNET_MODEL, in.str()));
    const std::vector<std::string> got = test::Lines(ours.str());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], expected[i]);
}

} // namespace
