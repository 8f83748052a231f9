/*
 * Keeps an address as 16 bytes in IPv6 form, so byte comparisons can tell IPv4 (behind a fixed
 * 12-byte prefix) from onion (behind a fixed 6-byte prefix) and plain IPv6. Text, socket
 * structures and raw bytes are first brought into that form. The range tests then read the leading
 * bytes, and validity, routability, network kind, group key and reachability score build on those
 * tests in that order. A service adds a port to the address; a subnet adds a mask in the same form
 * and stores its network already masked, which matching relies on.
 */
#include "net/netaddress.h"

#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "types/hash.h"

#include <netdb.h>

#include <cstring>

static const unsigned char pchIPv4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
// This prefix lies inside fc00::/7, since 0xFD & 0xFE is 0xFC, so an onion address passes
// IsRFC4193 too and IsRoutable has to make an exception for it. The ten bytes after it hold the
// decoded name.
static const unsigned char pchOnionCat[] = {0xFD, 0x87, 0xD8, 0x7E, 0xEB, 0x43};

// Kinds that exist only inside the reachability scoring.
static const int NET_UNSPECIFIED = 4;
// The two extra values start at NET_MAX, so they collide with no real kind as long as Network does
// not grow, and they must not index a table of NET_MAX entries.
static const int NET_TEREDO = 5;

CNetAddr::CNetAddr()
{
    Init();
}

CNetAddr::CNetAddr(const struct in_addr& ipv4Addr)
{
    Init();
    SetRaw(NET_IPV4, reinterpret_cast<const uint8_t*>(&ipv4Addr));
}

CNetAddr::CNetAddr(const struct in6_addr& ipv6Addr, uint32_t scope)
{
    // No Init is needed before this: the IPv6 case writes all 16 bytes and the scope id is set
    // right after.
    SetRaw(NET_IPV6, reinterpret_cast<const uint8_t*>(&ipv6Addr));
    scopeId = scope;
}

void CNetAddr::Init()
{
    std::memset(ip, 0, sizeof(ip));
    scopeId = 0;
}

void CNetAddr::SetIP(const CNetAddr& ipIn)
{
    std::memcpy(ip, ipIn.ip, sizeof(ip));
}

void CNetAddr::SetRaw(Network network, const uint8_t* data)
{
    switch (network) {
    case NET_IPV4:
        // The prefix must be written together with the octets, because IsIPv4 knows the kind by it
        // alone; an object that held an IPv6 address would otherwise keep its old leading bytes.
        std::memcpy(ip, pchIPv4, 12);
        std::memcpy(ip + 12, data, 4);
        break;
    case NET_IPV6:
        std::memcpy(ip, data, 16);
        break;
    default:
        assert(!"invalid network");
    }
}

// The 16 characters carry 5 bits each, 80 bits in all, which is the 10 bytes left after the
// prefix. A 56-character name would decode to 35 bytes and is refused, and a bare ".onion" fails
// the length test. All checks come before the first copy, so a refusal cannot leave half an
// address behind.
bool CNetAddr::SetSpecial(const std::string& strName)
{
    static const std::string suffix = ".onion";
    if (strName.size() <= suffix.size() || strName.compare(strName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::vector<unsigned char> vchAddr = DecodeBase32(strName.substr(0, strName.size() - suffix.size()).c_str());
    if (vchAddr.size() != 16 - sizeof(pchOnionCat)) return false;
    std::memcpy(ip, pchOnionCat, sizeof(pchOnionCat));
    std::memcpy(ip + sizeof(pchOnionCat), vchAddr.data(), vchAddr.size());
    return true;
}

unsigned int CNetAddr::GetByte(int n) const
{
    return ip[15 - n];
}

bool CNetAddr::IsIPv4() const
{
    return std::memcmp(ip, pchIPv4, sizeof(pchIPv4)) == 0;
}

// Decided by exclusion, so it holds for unusable addresses as well, such as the all-zero one.
bool CNetAddr::IsIPv6() const
{
    return !IsIPv4() && !IsTor();
}

bool CNetAddr::IsTor() const
{
    return std::memcmp(ip, pchOnionCat, sizeof(pchOnionCat)) == 0;
}

bool CNetAddr::IsRFC1918() const
{
    return IsIPv4() && (ip[12] == 10 || (ip[12] == 192 && ip[13] == 168) || (ip[12] == 172 && ip[13] >= 16 && ip[13] <= 31));
}

bool CNetAddr::IsRFC2544() const
{
    return IsIPv4() && ip[12] == 198 && (ip[13] == 18 || ip[13] == 19);
}

bool CNetAddr::IsRFC3927() const
{
    return IsIPv4() && ip[12] == 169 && ip[13] == 254;
}

bool CNetAddr::IsRFC6598() const
{
    // A /10 fixes the top two bits of the second octet to 01, which leaves 64 to 127.
    return IsIPv4() && ip[12] == 100 && ip[13] >= 64 && ip[13] <= 127;
}

bool CNetAddr::IsRFC5737() const
{
    return IsIPv4() && ((ip[12] == 192 && ip[13] == 0 && ip[14] == 2) || (ip[12] == 198 && ip[13] == 51 && ip[14] == 100) ||
                        (ip[12] == 203 && ip[13] == 0 && ip[14] == 113));
}

bool CNetAddr::IsRFC3849() const
{
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x0D && ip[3] == 0xB8;
}

bool CNetAddr::IsRFC3964() const
{
    return ip[0] == 0x20 && ip[1] == 0x02;
}

bool CNetAddr::IsRFC6052() const
{
    static const unsigned char pchRFC6052[] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    return std::memcmp(ip, pchRFC6052, sizeof(pchRFC6052)) == 0;
}

bool CNetAddr::IsRFC4380() const
{
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0 && ip[3] == 0;
}

bool CNetAddr::IsRFC4862() const
{
    static const unsigned char pchRFC4862[] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0};
    return std::memcmp(ip, pchRFC4862, sizeof(pchRFC4862)) == 0;
}

bool CNetAddr::IsRFC4193() const
{
    return (ip[0] & 0xFE) == 0xFC;
}

bool CNetAddr::IsRFC6145() const
{
    static const unsigned char pchRFC6145[] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    return std::memcmp(ip, pchRFC6145, sizeof(pchRFC6145)) == 0;
}

bool CNetAddr::IsRFC4843() const
{
    // A /28 ends in the middle of byte 3, so only its upper four bits count: 0x10 to 0x1F match.
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x00 && (ip[3] & 0xF0) == 0x10;
}

bool CNetAddr::IsLocal() const
{
    if (IsIPv4() && (ip[12] == 127 || ip[12] == 0)) return true;
    static const unsigned char pchLocal[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip, pchLocal, 16) == 0;
}

bool CNetAddr::IsMulticast() const
{
    return (IsIPv4() && (ip[12] & 0xF0) == 0xE0) || ip[0] == 0xFF;
}

bool CNetAddr::IsValid() const
{
    // An address shifted by three bytes, as a garbled record produces.
    if (std::memcmp(ip, pchIPv4 + 3, sizeof(pchIPv4) - 3) == 0) return false;

    static const unsigned char ipNone6[16] = {};
    // All zero is what the default constructor leaves, so an address that was never set is not
    // valid.
    if (std::memcmp(ip, ipNone6, 16) == 0) return false;

    if (IsRFC3849()) return false;

    if (IsIPv4()) {
        // INADDR_NONE and INADDR_ANY each consist of four equal bytes, so they compare correctly
        // with network-order bytes without htonl.
        uint32_t ipNone = INADDR_NONE;
        if (std::memcmp(ip + 12, &ipNone, 4) == 0) return false;
        uint32_t ipAny = INADDR_ANY;
        if (std::memcmp(ip + 12, &ipAny, 4) == 0) return false;
    }
    return true;
}

bool CNetAddr::IsRoutable() const
{
    return IsValid() && !(IsRFC1918() || IsRFC2544() || IsRFC3927() || IsRFC4862() || IsRFC6598() || IsRFC5737() ||
                          (IsRFC4193() && !IsTor()) || IsRFC4843() || IsLocal());
}

enum Network CNetAddr::GetNetwork() const
{
    if (!IsRoutable()) return NET_UNROUTABLE;
    if (IsIPv4()) return NET_IPV4;
    if (IsTor()) return NET_TOR;
    return NET_IPV6;
}

std::string CNetAddr::ToStringIP() const
{
    // Onion comes first because GetSockAddr has no form for it. Ten bytes give exactly 16 base32
    // characters, so the name needs no padding and SetSpecial can read it back.
    if (IsTor()) return EncodeBase32(&ip[6], 10) + ".onion";

    // The port does not show in the text; a CService is used because it can fill a sockaddr, and
    // the copy carries the scope id along. NI_NUMERICHOST makes getnameinfo format the number
    // without asking a name server.
    CService serv(*this, 0);
    struct sockaddr_storage sockaddr;
    socklen_t socklen = sizeof(sockaddr);
    if (serv.GetSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &socklen)) {
        char name[1025] = "";
        if (getnameinfo(reinterpret_cast<const struct sockaddr*>(&sockaddr), socklen, name, sizeof(name), nullptr, 0,
                        NI_NUMERICHOST) == 0) {
            return std::string(name);
        }
    }
    // Fallback for when getnameinfo fails. GetByte counts from the end, so GetByte(3) is ip[12],
    // the first octet.
    if (IsIPv4()) return strprintf("%u.%u.%u.%u", GetByte(3), GetByte(2), GetByte(1), GetByte(0));
    return strprintf("%x:%x:%x:%x:%x:%x:%x:%x", ip[0] << 8 | ip[1], ip[2] << 8 | ip[3], ip[4] << 8 | ip[5],
                     ip[6] << 8 | ip[7], ip[8] << 8 | ip[9], ip[10] << 8 | ip[11], ip[12] << 8 | ip[13],
                     ip[14] << 8 | ip[15]);
}

std::string CNetAddr::ToString() const
{
    return ToStringIP();
}

bool operator==(const CNetAddr& a, const CNetAddr& b)
{
    return std::memcmp(a.ip, b.ip, 16) == 0;
}

bool operator<(const CNetAddr& a, const CNetAddr& b)
{
    return std::memcmp(a.ip, b.ip, 16) < 0;
}

bool CNetAddr::GetInAddr(struct in_addr* pipv4Addr) const
{
    if (!IsIPv4()) return false;
    std::memcpy(pipv4Addr, ip + 12, 4);
    return true;
}

// Succeeds for every kind, giving the mapped form for IPv4 and the prefixed form for onion, so a
// caller that needs real IPv6 must test first, as GetSockAddr does.
bool CNetAddr::GetIn6Addr(struct in6_addr* pipv6Addr) const
{
    std::memcpy(pipv6Addr, ip, 16);
    return true;
}

/** The class byte followed by the first nBits bits from byte nStartByte on;
 *  a partial last byte has its low bits set. */
static std::vector<unsigned char> GroupOf(unsigned char nClass, const unsigned char* ip, int nStartByte, int nBits)
{
    // For 36 bits from byte 0, four whole bytes are copied and byte 4 gets 0x0F or-ed in: 0x50 to
    // 0x5F all become 0x5F and share one key.
    std::vector<unsigned char> vchRet;
    vchRet.push_back(nClass);
    while (nBits >= 8) {
        vchRet.push_back(ip[nStartByte]);
        nStartByte++;
        nBits -= 8;
    }
    if (nBits > 0) vchRet.push_back(ip[nStartByte] | ((1 << (8 - nBits)) - 1));
    return vchRet;
}

std::vector<unsigned char> CNetAddr::GetGroup() const
{
    if (!IsRoutable()) return std::vector<unsigned char>(1, NET_UNROUTABLE);
    if (IsIPv4() || IsRFC6145() || IsRFC6052()) return GroupOf(NET_IPV4, ip, 12, 16);
    if (IsRFC3964()) return GroupOf(NET_IPV4, ip, 2, 16);
    if (IsRFC4380()) {
        // Teredo keeps the client's IPv4 address bit-inverted in the last four bytes: 0xFE, 0xFD
        // there means 1.2.
        const unsigned char teredo[2] = {static_cast<unsigned char>(ip[12] ^ 0xFF), static_cast<unsigned char>(ip[13] ^ 0xFF)};
        return GroupOf(NET_IPV4, teredo, 0, 16);
    }
    // Reads past the fixed prefix; the first 32 bits are the same for all onion addresses and
    // would put them in one group. Four bits make 16 groups.
    if (IsTor()) return GroupOf(NET_TOR, ip, 6, 4);
    // Hurricane Electric hands out /36 blocks, so one of its customers weighs
    // no more than an ordinary /32.
    if (ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x04 && ip[3] == 0x70) return GroupOf(NET_IPV6, ip, 0, 36);
    return GroupOf(NET_IPV6, ip, 0, 32);
}

uint64_t CNetAddr::GetHash() const
{
    const uint256 hash = Hash(&ip[0], &ip[16]);
    uint64_t nRet = 0;
    // Byte 7 enters first and byte 0 last, so byte 0 ends up lowest. Shifting gives the same
    // number on hosts of either byte order.
    for (int i = 7; i >= 0; i--) nRet = (nRet << 8) | hash.begin()[i];
    return nRet;
}

static int GetExtNetwork(const CNetAddr* addr)
{
    if (addr == nullptr) return NET_UNSPECIFIED;
    // Asked before GetNetwork, which would report a routable Teredo address as plain NET_IPV6.
    if (addr->IsRFC4380()) return NET_TEREDO;
    return addr->GetNetwork();
}

int CNetAddr::GetReachabilityFrom(const CNetAddr* paddrPartner) const
{
    // The scores are the positions in this enum, so the order of the names is the ranking.
    enum Reachability
    {
        REACH_UNREACHABLE,
        REACH_DEFAULT,
        REACH_TEREDO,
        REACH_IPV6_WEAK,
        REACH_IPV4,
        REACH_IPV6_STRONG,
        REACH_PRIVATE
    };

    if (!IsRoutable()) return REACH_UNREACHABLE;

    const int ourNet = GetExtNetwork(this);
    const int theirNet = GetExtNetwork(paddrPartner);
    const bool fTunnel = IsRFC3964() || IsRFC6052() || IsRFC6145();

    switch (theirNet) {
    case NET_IPV4:
        switch (ourNet) {
        case NET_IPV4: return REACH_IPV4;
        default: return REACH_DEFAULT;
        }
    case NET_IPV6:
        switch (ourNet) {
        case NET_TEREDO: return REACH_TEREDO;
        case NET_IPV4: return REACH_IPV4;
        // For an IPv6 partner a native address (5) beats IPv4 (4), while the tunnelled and
        // translated forms (3) fall below it and Teredo (2) comes lower still.
        case NET_IPV6: return fTunnel ? REACH_IPV6_WEAK : REACH_IPV6_STRONG;
        default: return REACH_DEFAULT;
        }
    case NET_TOR:
        switch (ourNet) {
        case NET_IPV4: return REACH_IPV4;
        case NET_TOR: return REACH_PRIVATE;
        default: return REACH_DEFAULT;
        }
    case NET_TEREDO:
        switch (ourNet) {
        case NET_TEREDO: return REACH_TEREDO;
        case NET_IPV6: return REACH_IPV6_WEAK;
        case NET_IPV4: return REACH_IPV4;
        default: return REACH_DEFAULT;
        }
    // With the partner's kind unknown, IPv6 gets the weak score even when native, so IPv4 ranks
    // above it; an onion address still ranks first.
    case NET_UNROUTABLE:
    case NET_UNSPECIFIED:
    default:
        switch (ourNet) {
        case NET_TEREDO: return REACH_TEREDO;
        case NET_IPV6: return REACH_IPV6_WEAK;
        case NET_IPV4: return REACH_IPV4;
        case NET_TOR: return REACH_PRIVATE;
        default: return REACH_DEFAULT;
        }
    }
}

CService::CService() : port(0)
{
}

CService::CService(const CNetAddr& cip, unsigned short portIn) : CNetAddr(cip), port(portIn)
{
}

CService::CService(const struct in_addr& ipv4Addr, unsigned short portIn) : CNetAddr(ipv4Addr), port(portIn)
{
}

CService::CService(const struct in6_addr& ipv6Addr, unsigned short portIn) : CNetAddr(ipv6Addr), port(portIn)
{
}

CService::CService(const struct sockaddr_in& addr) : CNetAddr(addr.sin_addr), port(ntohs(addr.sin_port))
{
    // The caller has to know the family beforehand, as SetSockAddr does through its switch.
    assert(addr.sin_family == AF_INET);
}

CService::CService(const struct sockaddr_in6& addr)
    : CNetAddr(addr.sin6_addr, addr.sin6_scope_id), port(ntohs(addr.sin6_port))
{
    assert(addr.sin6_family == AF_INET6);
}

void CService::Init()
{
    port = 0;
}

bool CService::SetSockAddr(const struct sockaddr* paddr)
{
    switch (paddr->sa_family) {
    case AF_INET:
        *this = CService(*reinterpret_cast<const struct sockaddr_in*>(paddr));
        return true;
    case AF_INET6:
        *this = CService(*reinterpret_cast<const struct sockaddr_in6*>(paddr));
        return true;
    default:
        return false;
    }
}

unsigned short CService::GetPort() const
{
    return port;
}

void CService::SetPort(unsigned short portIn)
{
    port = portIn;
}

bool operator==(const CService& a, const CService& b)
{
    return static_cast<const CNetAddr&>(a) == static_cast<const CNetAddr&>(b) && a.port == b.port;
}

bool operator<(const CService& a, const CService& b)
{
    return static_cast<const CNetAddr&>(a) < static_cast<const CNetAddr&>(b) ||
           (static_cast<const CNetAddr&>(a) == static_cast<const CNetAddr&>(b) && a.port < b.port);
}

bool CService::GetSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const
{
    if (IsIPv4()) {
        if (*addrlen < static_cast<socklen_t>(sizeof(struct sockaddr_in))) return false;
        *addrlen = sizeof(struct sockaddr_in);
        struct sockaddr_in* paddrin = reinterpret_cast<struct sockaddr_in*>(paddr);
        // Zeroing first covers the fields that are not set below, such as sin_zero.
        std::memset(paddrin, 0, *addrlen);
        if (!GetInAddr(&paddrin->sin_addr)) return false;
        paddrin->sin_family = AF_INET;
        paddrin->sin_port = htons(port);
        return true;
    }
    if (IsIPv6()) {
        if (*addrlen < static_cast<socklen_t>(sizeof(struct sockaddr_in6))) return false;
        *addrlen = sizeof(struct sockaddr_in6);
        struct sockaddr_in6* paddrin6 = reinterpret_cast<struct sockaddr_in6*>(paddr);
        std::memset(paddrin6, 0, *addrlen);
        if (!GetIn6Addr(&paddrin6->sin6_addr)) return false;
        // A link-local address needs the scope id to select the interface it is reached through.
        paddrin6->sin6_scope_id = scopeId;
        paddrin6->sin6_family = AF_INET6;
        paddrin6->sin6_port = htons(port);
        return true;
    }
    return false;
}

std::vector<unsigned char> CService::GetKey() const
{
    std::vector<unsigned char> vKey(ip, ip + 16);
    vKey.push_back(port / 0x100);
    vKey.push_back(port & 0x0FF);
    return vKey;
}

std::string CService::ToStringPort() const
{
    return strprintf("%u", port);
}

std::string CService::ToStringIPPort() const
{
    if (IsIPv4() || IsTor()) return ToStringIP() + ":" + ToStringPort();
    // The brackets keep the port apart from the colons of the address, and SplitHostPort relies on
    // them when reading the text back.
    return "[" + ToStringIP() + "]:" + ToStringPort();
}

std::string CService::ToString() const
{
    return ToStringIPPort();
}

CSubNet::CSubNet() : valid(false)
{
    std::memset(netmask, 0, sizeof(netmask));
}

CSubNet::CSubNet(const CNetAddr& addr, int32_t prefixLength)
{
    valid = true;
    network = addr;
    std::memset(netmask, 255, sizeof(netmask));

    const int astartofs = network.IsIPv4() ? 12 : 0;
    // The range is checked before the offset is added, so a huge length cannot overflow. On
    // refusal the mask stays all ones.
    if (prefixLength >= 0 && prefixLength <= 128 - astartofs * 8) {
        const int n = prefixLength + astartofs * 8;
        for (int b = n; b < 128; b++) netmask[b / 8] &= ~(1 << (7 - b % 8));
    } else {
        valid = false;
    }

    for (int x = 0; x < 16; ++x) network.ip[x] &= netmask[x];
}

CSubNet::CSubNet(const CNetAddr& addr, const CNetAddr& mask)
{
    valid = true;
    network = addr;
    std::memset(netmask, 255, sizeof(netmask));

    // A mask of another family would turn the network into an address of that
    // family, matching other peers than its text names: IPv4 networks take
    // IPv4 masks, IPv6 and onion networks IPv6 ones.
    const bool fIPv4 = network.IsIPv4();
    if (fIPv4 ? !mask.IsIPv4() : !mask.IsIPv6()) valid = false;

    const int astartofs = fIPv4 ? 12 : 0;
    // For IPv4 the first 12 mask bytes stay 0xFF; the zeros in the mask's own mapped prefix would
    // let some IPv6 addresses match.
    for (int x = astartofs; x < 16; ++x) netmask[x] = mask.ip[x];

    for (int x = 0; x < 16; ++x) network.ip[x] &= netmask[x];
    // Nor may an IPv6 mask that is not contiguous clear the bits that keep
    // the network out of the IPv4 range.
    if (network.IsIPv4() != fIPv4) valid = false;
}

CSubNet::CSubNet(const CNetAddr& addr) : network(addr), valid(addr.IsValid())
{
    std::memset(netmask, 255, sizeof(netmask));
}

bool CSubNet::Match(const CNetAddr& addr) const
{
    if (!valid || !addr.IsValid()) return false;
    for (int x = 0; x < 16; ++x) {
        if ((addr.ip[x] & netmask[x]) != network.ip[x]) return false;
    }
    return true;
}

/** The prefix length that a contiguous mask stands for, or -1. */
static int NetmaskBits(unsigned char x)
{
    switch (x) {
    case 0x00: return 0;
    case 0x80: return 1;
    case 0xc0: return 2;
    case 0xe0: return 3;
    case 0xf0: return 4;
    case 0xf8: return 5;
    case 0xfc: return 6;
    case 0xfe: return 7;
    case 0xff: return 8;
    default: return -1;
    }
}

std::string CSubNet::ToString() const
{
    const int astartofs = network.IsIPv4() ? 12 : 0;

    bool fValidMask = true;
    int cidr = 0;
    int i = astartofs;
    for (; i < 16 && netmask[i] == 0xff; ++i) cidr += 8;
    if (i < 16) {
        const int bits = NetmaskBits(netmask[i]);
        if (bits < 0) {
            fValidMask = false;
        } else {
            cidr += bits;
        }
        ++i;
    }
    for (; i < 16 && fValidMask; ++i) {
        if (netmask[i] != 0x00) fValidMask = false;
    }

    std::string strNetmask;
    if (fValidMask) {
        strNetmask = strprintf("%u", cidr);
    } else if (network.IsIPv4()) {
        strNetmask = strprintf("%u.%u.%u.%u", netmask[12], netmask[13], netmask[14], netmask[15]);
    } else {
        strNetmask = strprintf("%x:%x:%x:%x:%x:%x:%x:%x", netmask[0] << 8 | netmask[1], netmask[2] << 8 | netmask[3],
                               netmask[4] << 8 | netmask[5], netmask[6] << 8 | netmask[7], netmask[8] << 8 | netmask[9],
                               netmask[10] << 8 | netmask[11], netmask[12] << 8 | netmask[13],
                               netmask[14] << 8 | netmask[15]);
    }
    return network.ToString() + "/" + strNetmask;
}

bool CSubNet::IsValid() const
{
    return valid;
}

bool operator==(const CSubNet& a, const CSubNet& b)
{
    return a.valid == b.valid && a.network == b.network && std::memcmp(a.netmask, b.netmask, 16) == 0;
}

bool operator<(const CSubNet& a, const CSubNet& b)
{
    return a.network < b.network || (a.network == b.network && std::memcmp(a.netmask, b.netmask, 16) < 0);
}
