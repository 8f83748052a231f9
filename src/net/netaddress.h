// Network addresses as plain values: CNetAddr (IPv4, IPv6 or onion in one
// 16-byte form), CService (an address with a port) and CSubNet (an address
// with a netmask), with their classification into special ranges, group keys,
// reachability scores, text and byte forms. No state and no locks: any thread
// may use them; values may be compared or assigned to themselves.
#ifndef TAVRIN_NET_NETADDRESS_H
#define TAVRIN_NET_NETADDRESS_H

#include "base/serialize.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

/** The kind of an address; tables indexed by kind have NET_MAX entries. */
enum Network
{
    NET_UNROUTABLE = 0,
    NET_IPV4,
    NET_IPV6,
    NET_TOR,

    NET_MAX,
};

/** An IPv4, IPv6 or onion address in IPv6 form, network byte order. */
class CNetAddr
{
protected:
    unsigned char ip[16];
    /** IPv6 scope id; handed to socket addresses only, never compared or stored. */
    uint32_t scopeId;

public:
    CNetAddr();
    explicit CNetAddr(const struct in_addr& ipv4Addr);
    explicit CNetAddr(const struct in6_addr& ipv6Addr, uint32_t scope = 0);

    /** All 16 bytes zero, scope id 0. */
    void Init();
    /** Copies the 16 address bytes of `ipIn` (not its scope id). */
    void SetIP(const CNetAddr& ipIn);
    /** NET_IPV4 takes 4 bytes into the IPv4 form, NET_IPV6 16 bytes; no other kind. */
    void SetRaw(Network network, const uint8_t* data);
    /** Accepts an onion name ("<16 base32 characters>.onion"); false, leaving
     *  the address unchanged, for anything else. */
    bool SetSpecial(const std::string& strName);

    bool IsIPv4() const;    // IPv4 form (::ffff:0:0/96)
    bool IsIPv6() const;    // neither IPv4 nor onion
    bool IsTor() const;     // fd87:d87e:eb43::/48
    bool IsRFC1918() const; // IPv4 private networks
    bool IsRFC2544() const; // IPv4 inter-network communications 198.18.0.0/15
    bool IsRFC6598() const; // IPv4 shared address space 100.64.0.0/10
    bool IsRFC5737() const; // IPv4 documentation addresses
    bool IsRFC3849() const; // IPv6 documentation 2001:db8::/32
    bool IsRFC3927() const; // IPv4 autoconfig 169.254.0.0/16
    bool IsRFC3964() const; // 6to4 2002::/16
    bool IsRFC4193() const; // IPv6 unique local fc00::/7
    bool IsRFC4380() const; // Teredo 2001::/32
    bool IsRFC4843() const; // ORCHID 2001:10::/28
    bool IsRFC4862() const; // IPv6 link-local fe80::/64
    bool IsRFC6052() const; // IPv4-embedded 64:ff9b::/96
    bool IsRFC6145() const; // IPv4-translated ::ffff:0:0:0/96
    bool IsLocal() const;
    bool IsMulticast() const;
    bool IsValid() const;
    bool IsRoutable() const;

    enum Network GetNetwork() const;
    std::string ToString() const;
    std::string ToStringIP() const;
    /** Byte 15 - n of the address: GetByte(0) is the last one. */
    unsigned int GetByte(int n) const;
    /** The first 8 bytes of the double SHA-256 of the 16 bytes, little-endian. */
    uint64_t GetHash() const;
    bool GetInAddr(struct in_addr* pipv4Addr) const;
    bool GetIn6Addr(struct in6_addr* pipv6Addr) const;
    /** The group key by which peers and address buckets are spread. */
    std::vector<unsigned char> GetGroup() const;
    /** How well `paddrPartner` (null: unknown) can reach this local address;
     *  0 unreachable to 6 private, higher is better. */
    int GetReachabilityFrom(const CNetAddr* paddrPartner = nullptr) const;

    friend bool operator==(const CNetAddr& a, const CNetAddr& b);
    friend bool operator!=(const CNetAddr& a, const CNetAddr& b) { return !(a == b); }
    friend bool operator<(const CNetAddr& a, const CNetAddr& b);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(FLATDATA(ip));
    }

    friend class CSubNet;
};

/** An address with a TCP port (host order). */
class CService : public CNetAddr
{
protected:
    unsigned short port;

public:
    CService();
    CService(const CNetAddr& ip, unsigned short port);
    CService(const struct in_addr& ipv4Addr, unsigned short port);
    CService(const struct in6_addr& ipv6Addr, unsigned short port);
    explicit CService(const struct sockaddr_in& addr);
    explicit CService(const struct sockaddr_in6& addr);

    /** Sets the port to 0. */
    void Init();
    unsigned short GetPort() const;
    void SetPort(unsigned short portIn);
    /** Takes an IPv4 or IPv6 socket address; false, changing nothing, for other families. */
    bool SetSockAddr(const struct sockaddr* paddr);
    /** Writes the socket address when *addrlen leaves room for it; onion
     *  addresses have none. On success *addrlen is the length written. */
    bool GetSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const;
    /** The 16 address bytes, then the port big-endian: 18 bytes. */
    std::vector<unsigned char> GetKey() const;
    std::string ToString() const;
    std::string ToStringPort() const;
    std::string ToStringIPPort() const;

    friend bool operator==(const CService& a, const CService& b);
    friend bool operator!=(const CService& a, const CService& b) { return !(a == b); }
    friend bool operator<(const CService& a, const CService& b);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(FLATDATA(ip));
        unsigned char portBE[2] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xff)};
        READWRITE(FLATDATA(portBE));
        if (ser_action.ForRead()) port = static_cast<unsigned short>((portBE[0] << 8) | portBE[1]);
    }
};

/** An address range: a network address with a netmask in the same 16-byte form. */
class CSubNet
{
protected:
    CNetAddr network;
    unsigned char netmask[16];
    bool valid;

public:
    /** Zero network and mask; not valid. */
    CSubNet();
    /** The first `prefixLength` bits of `addr` (0..32 for IPv4, 0..128 otherwise);
     *  any other length gives a subnet that is not valid. */
    CSubNet(const CNetAddr& addr, int32_t prefixLength);
    /** `addr` under the mask `mask` (its last 4 bytes for an IPv4 `addr`); the
     *  mask need not be contiguous. Valid only when the mask is of the
     *  network's family (IPv4 for IPv4, IPv6 for IPv6 and onion) and the
     *  masked network stays in or out of the IPv4 range as `addr` is. */
    CSubNet(const CNetAddr& addr, const CNetAddr& mask);
    /** The single address; valid when the address is. */
    explicit CSubNet(const CNetAddr& addr);

    bool Match(const CNetAddr& addr) const;
    std::string ToString() const;
    bool IsValid() const;

    friend bool operator==(const CSubNet& a, const CSubNet& b);
    friend bool operator!=(const CSubNet& a, const CSubNet& b) { return !(a == b); }
    friend bool operator<(const CSubNet& a, const CSubNet& b);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(network);
        READWRITE(FLATDATA(netmask));
        READWRITE(valid);
    }
};

#endif
