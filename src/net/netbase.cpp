/*
 * Turns host texts into addresses and opens TCP connections, directly or through a SOCKS5 proxy. A
 * text is split into host and port, tried as an onion name, and otherwise handed to a replaceable
 * resolver. Connecting by name resolves locally when that is allowed and continues by address,
 * where the proxy set for the address's network kind is used if there is one; what does not
 * resolve goes to the name proxy as text. Proxy settings are copied out under one lock, which is
 * not held while connecting. Sockets are made non-blocking when opened, and the SOCKS5 exchange
 * depends on that for its timeouts.
 */
#include "net/netbase.h"

#include "base/logging.h"
#include "base/random.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

// Settings of the network layer, guarded by cs_proxyInfos.
static CCriticalSection cs_proxyInfos;
// Indexed by the Network value; an entry whose IsValid is false means that no proxy is set for
// that kind.
static proxyType proxyInfo[NET_MAX];
static proxyType nameProxy;

int nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;
bool fNameLookup = DEFAULT_NAME_LOOKUP;

/** How long a SOCKS5 exchange waits for each answer of the proxy. */
static const int SOCKS5_RECV_TIMEOUT = 20 * 1000;
/** The longest single wait inside a SOCKS5 receive, so an interrupt is seen soon. */
static const int64_t SOCKS5_MAX_WAIT = 1000;

// Read between the receives of an exchange. It stays set until InterruptSocks5(false), so
// exchanges started in the meantime are cut short as well.
static std::atomic<bool> interruptSocks5Recv(false);

// Atomic, so that a lookup running in one thread can read it while another replaces it.
static std::atomic<ResolverFunction> resolverFunction(getaddrinfo);

/** The number the next connection through a proxy that randomizes
 *  credentials uses as its user name and password. */
static std::atomic<int> nRandomCredentials(0);

enum Network ParseNetwork(std::string net)
{
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which a plain char could hold.
    std::transform(net.begin(), net.end(), net.begin(), [](unsigned char c) { return std::tolower(c); });
    if (net == "ipv4") return NET_IPV4;
    if (net == "ipv6") return NET_IPV6;
    if (net == "tor" || net == "onion") return NET_TOR;
    return NET_UNROUTABLE;
}

// The names read back through ParseNetwork, which also takes "tor" although this returns "onion".
// NET_UNROUTABLE has no name and gives an empty string.
std::string GetNetworkName(enum Network net)
{
    switch (net) {
    case NET_IPV4: return "ipv4";
    case NET_IPV6: return "ipv6";
    case NET_TOR: return "onion";
    default: return "";
    }
}

void SplitHostPort(std::string in, int& portOut, std::string& hostOut)
{
    const size_t colon = in.find_last_of(':');
    // A colon separates a port when it comes first, follows the bracket of
    // "[v6]", or is the only one (a bare IPv6 address keeps all of its colons).
    const bool fHaveColon = colon != in.npos;
    const bool fBracketed = fHaveColon && in[0] == '[' && colon > 0 && in[colon - 1] == ']';
    const bool fMultiColon = fHaveColon && colon > 0 && in.find_last_of(':', colon - 1) != in.npos;
    if (fHaveColon && (colon == 0 || fBracketed || !fMultiColon)) {
        int32_t n;
        // A port outside 1 to 65535 is not split off: "host:70000" remains the host text as it is,
        // and portOut keeps its value.
        if (ParseInt32(in.substr(colon + 1), &n) && n > 0 && n < 0x10000) {
            in = in.substr(0, colon);
            portOut = n;
        }
    }
    if (in.size() > 0 && in[0] == '[' && in[in.size() - 1] == ']') {
        hostOut = in.substr(1, in.size() - 2);
    } else {
        hostOut = in;
    }
}

void SetResolverFunction(ResolverFunction resolver)
{
    // Null restores getaddrinfo. A replacement has to return a list that freeaddrinfo can release,
    // since LookupIntern frees it that way.
    resolverFunction = resolver ? resolver : getaddrinfo;
}

static bool LookupIntern(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup)
{
    vIP.clear();

    {
        CNetAddr addr;
        // Onion names are decoded here and never reach the resolver, so they work with lookups
        // turned off and are not sent to DNS.
        if (addr.SetSpecial(std::string(pszName))) {
            vIP.push_back(addr);
            return true;
        }
    }

    struct addrinfo aiHint;
    std::memset(&aiHint, 0, sizeof(aiHint));
    // Fixing the socket type keeps getaddrinfo from listing the same address once for each type.
    aiHint.ai_socktype = SOCK_STREAM;
    aiHint.ai_protocol = IPPROTO_TCP;
    aiHint.ai_family = AF_UNSPEC;
    // AI_NUMERICHOST makes getaddrinfo fail for everything but a literal address, without sending
    // a query.
    aiHint.ai_flags = fAllowLookup ? 0 : AI_NUMERICHOST;
    struct addrinfo* aiRes = nullptr;
    if (resolverFunction.load()(pszName, nullptr, &aiHint, &aiRes) != 0) return false;

    // A limit of 0 means no limit. Entries of other families are passed over and do not count
    // towards it.
    for (struct addrinfo* aiTrav = aiRes; aiTrav != nullptr && (nMaxSolutions == 0 || vIP.size() < nMaxSolutions);
         aiTrav = aiTrav->ai_next) {
        if (aiTrav->ai_family == AF_INET) {
            assert(aiTrav->ai_addrlen >= sizeof(sockaddr_in));
            vIP.push_back(CNetAddr(reinterpret_cast<struct sockaddr_in*>(aiTrav->ai_addr)->sin_addr));
        }
        if (aiTrav->ai_family == AF_INET6) {
            assert(aiTrav->ai_addrlen >= sizeof(sockaddr_in6));
            const struct sockaddr_in6* s6 = reinterpret_cast<struct sockaddr_in6*>(aiTrav->ai_addr);
            vIP.push_back(CNetAddr(s6->sin6_addr, s6->sin6_scope_id));
        }
    }
    freeaddrinfo(aiRes);

    return !vIP.empty();
}

// Takes a host without a port, with or without the brackets of "[::1]". An empty name returns
// before vIP is touched, while a failed lookup leaves vIP empty.
bool LookupHost(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup)
{
    std::string strHost(pszName);
    if (strHost.empty()) return false;
    if (strHost.front() == '[' && strHost.back() == ']' && strHost.size() >= 2) {
        strHost = strHost.substr(1, strHost.size() - 2);
    }
    return LookupIntern(strHost.c_str(), vIP, nMaxSolutions, fAllowLookup);
}

bool LookupHost(const char* pszName, CNetAddr& addr, bool fAllowLookup)
{
    std::vector<CNetAddr> vIP;
    // The result is ignored because an empty vector says the same; addr is written only on
    // success.
    LookupHost(pszName, vIP, 1, fAllowLookup);
    if (vIP.empty()) return false;
    addr = vIP.front();
    return true;
}

bool Lookup(const char* pszName, std::vector<CService>& vAddr, int portDefault, bool fAllowLookup, unsigned int nMaxSolutions)
{
    if (pszName[0] == 0) return false;
    int port = portDefault;
    std::string hostname;
    // port already holds the default, and SplitHostPort replaces it only when the text names a
    // port. Every address found gets that one port, and vAddr is left as it was when the lookup
    // fails.
    SplitHostPort(std::string(pszName), port, hostname);

    std::vector<CNetAddr> vIP;
    if (!LookupIntern(hostname.c_str(), vIP, nMaxSolutions, fAllowLookup)) return false;
    vAddr.resize(vIP.size());
    for (size_t i = 0; i < vIP.size(); i++) vAddr[i] = CService(vIP[i], static_cast<unsigned short>(port));
    return true;
}

bool Lookup(const char* pszName, CService& addr, int portDefault, bool fAllowLookup)
{
    std::vector<CService> vService;
    const bool fRet = Lookup(pszName, vService, portDefault, fAllowLookup, 1);
    if (!fRet) return false;
    addr = vService[0];
    return true;
}

CService LookupNumeric(const char* pszName, int portDefault)
{
    CService addr;
    // "1.2.3.4" style texts only: no name is ever resolved here.
    if (!Lookup(pszName, addr, portDefault, false)) return CService();
    return addr;
}

bool LookupSubNet(const char* pszName, CSubNet& ret)
{
    const std::string strSubnet(pszName);
    const size_t slash = strSubnet.find_last_of('/');
    std::vector<CNetAddr> vIP;

    // Without a slash, slash is npos and substr returns the whole text, which is then taken as a
    // single address.
    const std::string strAddress = strSubnet.substr(0, slash);
    if (!LookupHost(strAddress.c_str(), vIP, 1, false)) return false;
    const CNetAddr network = vIP[0];
    if (slash == strSubnet.npos) {
        ret = CSubNet(network);
        return ret.IsValid();
    }
    const std::string strNetmask = strSubnet.substr(slash + 1);
    int32_t n;
    if (ParseInt32(strNetmask, &n)) {
        ret = CSubNet(network, n);
        return ret.IsValid();
    }
    CNetAddr netmask;
    if (!LookupHost(strNetmask.c_str(), netmask, false)) return false;
    ret = CSubNet(network, netmask);
    return ret.IsValid();
}

bool SetProxy(enum Network net, const proxyType& addrProxy)
{
    assert(net >= 0 && net < NET_MAX);
    // An invalid proxy is refused, so a setting cannot be removed through this call; ClearProxies
    // does that for all of them at once.
    if (!addrProxy.IsValid()) return false;
    LOCK(cs_proxyInfos);
    proxyInfo[net] = addrProxy;
    return true;
}

bool GetProxy(enum Network net, proxyType& proxyInfoOut)
{
    assert(net >= 0 && net < NET_MAX);
    LOCK(cs_proxyInfos);
    if (!proxyInfo[net].IsValid()) return false;
    // Handed out as a copy made under the lock, so the caller can spend a long time connecting
    // without blocking others.
    proxyInfoOut = proxyInfo[net];
    return true;
}

// The name proxy is separate from the per-network ones: it serves destinations known only by name,
// which have no network kind yet.
bool SetNameProxy(const proxyType& addrProxy)
{
    if (!addrProxy.IsValid()) return false;
    LOCK(cs_proxyInfos);
    nameProxy = addrProxy;
    return true;
}

bool GetNameProxy(proxyType& nameProxyOut)
{
    LOCK(cs_proxyInfos);
    if (!nameProxy.IsValid()) return false;
    nameProxyOut = nameProxy;
    return true;
}

void ClearProxies()
{
    LOCK(cs_proxyInfos);
    for (proxyType& info : proxyInfo) info = proxyType();
    nameProxy = proxyType();
}

bool HaveNameProxy()
{
    LOCK(cs_proxyInfos);
    return nameProxy.IsValid();
}

bool IsProxy(const CNetAddr& addr)
{
    LOCK(cs_proxyInfos);
    for (int i = 0; i < NET_MAX; i++) {
        // Just the addresses are compared, so any port on the proxy's host counts.
        if (addr == static_cast<const CNetAddr&>(proxyInfo[i].proxy)) return true;
    }
    return false;
}

struct timeval MillisToTimeval(int64_t nTimeout)
{
    struct timeval timeout;
    timeout.tv_sec = nTimeout / 1000;
    // The remainder is converted to microseconds: 1500 ms becomes 1 s and 500000 us.
    timeout.tv_usec = (nTimeout % 1000) * 1000;
    return timeout;
}

std::string NetworkErrorString(int err)
{
    char buf[256];
    buf[0] = 0;
    // The GNU form: the text may live in buf or in a static table.
    const char* s = strerror_r(err, buf, sizeof(buf));
    const std::string text = s ? s : "";
    // glibc puts the number into its own "Unknown error N" text; catching that prefix avoids
    // printing the number twice.
    if (text.empty() || text.rfind("Unknown error", 0) == 0) return strprintf("Unknown error (%d)", err);
    return strprintf("%s (%d)", text, err);
}

std::string Socks5ErrorString(uint8_t err)
{
    switch (err) {
    case 0x01: return "general failure";
    case 0x02: return "connection not allowed";
    case 0x03: return "network unreachable";
    case 0x04: return "host unreachable";
    case 0x05: return "connection refused";
    case 0x06: return "TTL expired";
    case 0x07: return "protocol error";
    case 0x08: return "address type not supported";
    default: return "unknown";
    }
}

// The caller's variable is reset, so a second call returns false without closing a descriptor
// number that the system may have given to something else by then.
bool CloseSocket(SOCKET& hSocket)
{
    if (hSocket == INVALID_SOCKET) return false;
    // Linux releases the descriptor even when close is interrupted: never retry.
    const int ret = close(hSocket);
    hSocket = INVALID_SOCKET;
    return ret != SOCKET_ERROR;
}

// Changes O_NONBLOCK alone and keeps the other status flags. On failure the socket is closed and
// hSocket reset, so the caller has nothing left to close.
bool SetSocketNonBlocking(SOCKET& hSocket, bool fNonBlocking)
{
    const int fFlags = fcntl(hSocket, F_GETFL, 0);
    if (fFlags == SOCKET_ERROR) {
        CloseSocket(hSocket);
        return false;
    }
    const int fNew = fNonBlocking ? (fFlags | O_NONBLOCK) : (fFlags & ~O_NONBLOCK);
    if (fcntl(hSocket, F_SETFL, fNew) == SOCKET_ERROR) {
        CloseSocket(hSocket);
        return false;
    }
    return true;
}

void InterruptSocks5(bool interrupt)
{
    interruptSocks5Recv = interrupt;
}

/** Waits up to nMillis for the events on the socket; retries when a signal
 *  interrupts the wait. Returns poll's result. Measured on the monotonic
 *  clock, so a step of the wall clock neither stretches nor cuts the wait. */
static int PollSocket(SOCKET hSocket, short events, int64_t nMillis)
{
    const int64_t endTime = GetMonotonicTimeMillis() + std::max<int64_t>(nMillis, 0);
    while (true) {
        struct pollfd pfd;
        pfd.fd = hSocket;
        pfd.events = events;
        pfd.revents = 0;
        // Worked out anew on each round: if a signal arrives 1200 ms into a 5000 ms wait, the next
        // poll gets about 3800. It is held at 0 or more because a negative timeout makes poll wait
        // without end.
        const int64_t nLeft = std::max<int64_t>(endTime - GetMonotonicTimeMillis(), 0);
        const int nRet = poll(&pfd, 1, static_cast<int>(nLeft));
        if (nRet >= 0 || errno != EINTR) return nRet;
    }
}

/** Sends all of the bytes; false on a short send or an error. Never raises SIGPIPE. */
static bool SendAll(SOCKET hSocket, const void* data, size_t len)
{
    ssize_t ret;
    do {
        // A send that fails with EINTR has taken no bytes, so repeating it with the whole buffer
        // duplicates nothing.
        ret = send(hSocket, data, len, MSG_NOSIGNAL);
    } while (ret < 0 && errno == EINTR);
    return ret >= 0 && static_cast<size_t>(ret) == len;
}

// On success the caller owns a connected socket that is still non-blocking; on failure the
// descriptor is closed and hSocketRet is INVALID_SOCKET.
bool ConnectSocketDirectly(const CService& addrConnect, SOCKET& hSocketRet, int nTimeout)
{
    hSocketRet = INVALID_SOCKET;

    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    // Onion addresses have no socket form and stop here, so they can be reached only through a
    // proxy.
    if (!addrConnect.GetSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        LogPrintf("Cannot connect to %s: unsupported network\n", addrConnect.ToString());
        return false;
    }

    // SOCK_CLOEXEC sets the flag at creation, leaving no moment in which another thread could
    // start a program that inherits the socket.
    SOCKET hSocket = socket(reinterpret_cast<struct sockaddr*>(&sockaddr)->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (hSocket == INVALID_SOCKET) return false;

    // Small messages (pings, inventories) go out at once.
    const int set = 1;
    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &set, sizeof(set));

    if (!SetSocketNonBlocking(hSocket, true)) {
        return error("ConnectSocketDirectly: Setting socket to non-blocking failed, error %s", NetworkErrorString(errno));
    }

    if (connect(hSocket, reinterpret_cast<struct sockaddr*>(&sockaddr), len) == SOCKET_ERROR) {
        const int nErr = errno;
        // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
        // continues in the background, so connect is not called again and the code waits for the
        // socket to become writable.
        if (nErr == EINPROGRESS || nErr == EAGAIN || nErr == EINTR) {
            const int nRet = PollSocket(hSocket, POLLOUT, nTimeout);
            if (nRet == 0) {
                LogPrint("net", "connection to %s timeout\n", addrConnect.ToString());
                CloseSocket(hSocket);
                return false;
            }
            if (nRet == SOCKET_ERROR) {
                LogPrintf("poll() for %s failed: %s\n", addrConnect.ToString(), NetworkErrorString(errno));
                CloseSocket(hSocket);
                return false;
            }
            // A failed attempt wakes poll as well, so a positive result does not yet mean
            // connected; SO_ERROR tells the outcome, with 0 for success.
            int nRetErr = 0;
            socklen_t nRetSize = sizeof(nRetErr);
            if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nRetErr, &nRetSize) == SOCKET_ERROR) {
                LogPrintf("getsockopt() for %s failed: %s\n", addrConnect.ToString(), NetworkErrorString(errno));
                CloseSocket(hSocket);
                return false;
            }
            if (nRetErr != 0) {
                LogPrintf("connect() to %s failed after poll(): %s\n", addrConnect.ToString(), NetworkErrorString(nRetErr));
                CloseSocket(hSocket);
                return false;
            }
        } else if (nErr != EISCONN) {
            LogPrintf("connect() to %s failed: %s\n", addrConnect.ToString(), NetworkErrorString(nErr));
            CloseSocket(hSocket);
            return false;
        }
    }

    hSocketRet = hSocket;
    return true;
}

enum class IntrRecvError
{
    OK,
    Timeout,
    Disconnected,
    NetworkError,
    Interrupted
};

/** Fills data[0, len) from the socket within timeout milliseconds (on the
 *  monotonic clock), waiting in slices of at most a second so that
 *  InterruptSocks5 is seen. */
static IntrRecvError InterruptibleRecv(uint8_t* data, size_t len, int timeout, SOCKET hSocket)
{
    // The socket must be non-blocking: recv is tried first and poll waits only when nothing is
    // there, so a blocking recv would outlast both the timeout and an interrupt.
    int64_t curTime = GetMonotonicTimeMillis();
    const int64_t endTime = curTime + timeout;
    while (len > 0 && curTime < endTime) {
        const ssize_t ret = recv(hSocket, data, len, 0);
        if (ret > 0) {
            len -= static_cast<size_t>(ret);
            data += ret;
        } else if (ret == 0) {
            return IntrRecvError::Disconnected;
        } else {
            const int nErr = errno;
            if (nErr == EAGAIN || nErr == EWOULDBLOCK || nErr == EINPROGRESS) {
                // With 20 seconds left the wait is still 1 second. A slice that ends without data
                // is no error; the loop checks the interrupt flag and the clock, then tries recv
                // again.
                if (PollSocket(hSocket, POLLIN, std::min(endTime - curTime, SOCKS5_MAX_WAIT)) == SOCKET_ERROR) {
                    return IntrRecvError::NetworkError;
                }
            } else if (nErr != EINTR) {
                return IntrRecvError::NetworkError;
            }
        }
        if (interruptSocks5Recv) return IntrRecvError::Interrupted;
        curTime = GetMonotonicTimeMillis();
    }
    // The bytes still missing decide, not the clock, so data completed just as time runs out is
    // accepted. A request for 0 bytes is OK at once.
    return len == 0 ? IntrRecvError::OK : IntrRecvError::Timeout;
}

/** Closes the socket and logs the failure; always false. */
static bool Socks5Fail(SOCKET& hSocket, const char* strError)
{
    CloseSocket(hSocket);
    return error("%s", strError);
}

// Runs the client side of the SOCKS5 handshake on a socket already connected to the proxy. Each
// failure path closes the socket and resets hSocket; on success it stays open and carries the
// traffic of the destination from the next byte on.
bool Socks5(const std::string& strDest, int port, const ProxyCredentials* auth, SOCKET& hSocket)
{
    LogPrint("net", "SOCKS5 connecting %s\n", strDest);
    // The request gives the name's length in a single byte, so 255 is the limit.
    if (strDest.size() > 255) return Socks5Fail(hSocket, "Hostname too long");

    // Greeting: version 5 and the methods we offer.
    std::vector<uint8_t> vSocks5Init;
    vSocks5Init.push_back(0x05);
    if (auth) {
        vSocks5Init.push_back(0x02); // two methods
        vSocks5Init.push_back(0x00); // no authentication
        vSocks5Init.push_back(0x02); // user name and password (RFC 1929)
    } else {
        vSocks5Init.push_back(0x01); // one method
        vSocks5Init.push_back(0x00); // no authentication
    }
    if (!SendAll(hSocket, vSocks5Init.data(), vSocks5Init.size())) return Socks5Fail(hSocket, "Error sending to proxy");

    uint8_t pchRet1[2];
    // Each receive gets the full timeout for itself, so the exchange as a whole can take longer
    // than SOCKS5_RECV_TIMEOUT.
    if (InterruptibleRecv(pchRet1, 2, SOCKS5_RECV_TIMEOUT, hSocket) != IntrRecvError::OK) {
        CloseSocket(hSocket);
        LogPrintf("Socks5() connect to %s:%d failed: InterruptibleRecv() timeout or other failure\n", strDest, port);
        return false;
    }
    if (pchRet1[0] != 0x05) return Socks5Fail(hSocket, "Proxy failed to initialize");

    // The password method counts only if it was offered; without auth the same answer falls into
    // the next branch and fails. A proxy offered both may pick 0x00, and then no credentials are
    // sent.
    if (pchRet1[1] == 0x02 && auth) {
        // User name and password as in RFC 1929.
        if (auth->username.size() > 255 || auth->password.size() > 255) {
            return Socks5Fail(hSocket, "Proxy username or password too long");
        }
        std::vector<uint8_t> vAuth;
        vAuth.push_back(0x01);
        vAuth.push_back(static_cast<uint8_t>(auth->username.size()));
        vAuth.insert(vAuth.end(), auth->username.begin(), auth->username.end());
        vAuth.push_back(static_cast<uint8_t>(auth->password.size()));
        vAuth.insert(vAuth.end(), auth->password.begin(), auth->password.end());
        if (!SendAll(hSocket, vAuth.data(), vAuth.size())) {
            return Socks5Fail(hSocket, "Error sending authentication to proxy");
        }
        // The password never reaches the log.
        LogPrint("proxy", "SOCKS5 sending proxy authentication %s\n", auth->username);
        uint8_t pchRetA[2];
        if (InterruptibleRecv(pchRetA, 2, SOCKS5_RECV_TIMEOUT, hSocket) != IntrRecvError::OK) {
            return Socks5Fail(hSocket, "Error reading proxy authentication response");
        }
        if (pchRetA[0] != 0x01 || pchRetA[1] != 0x00) return Socks5Fail(hSocket, "Proxy authentication unsuccessful");
    } else if (pchRet1[1] != 0x00) {
        CloseSocket(hSocket);
        return error("Proxy requested wrong authentication method %02x", pchRet1[1]);
    }

    // The request: CONNECT to the host, always given as a domain name.
    std::vector<uint8_t> vSocks5;
    vSocks5.push_back(0x05); // version
    vSocks5.push_back(0x01); // CONNECT
    vSocks5.push_back(0x00); // reserved
    vSocks5.push_back(0x03); // address type: domain name
    vSocks5.push_back(static_cast<uint8_t>(strDest.size()));
    vSocks5.insert(vSocks5.end(), strDest.begin(), strDest.end());
    // The port goes high byte first: 8333 is 0x208D and is sent as 0x20, 0x8D.
    vSocks5.push_back(static_cast<uint8_t>((port >> 8) & 0xFF));
    vSocks5.push_back(static_cast<uint8_t>(port & 0xFF));
    if (!SendAll(hSocket, vSocks5.data(), vSocks5.size())) return Socks5Fail(hSocket, "Error sending to proxy");

    // The first four bytes of the reply have a fixed layout; the last of them gives the address
    // type and so the length of what follows.
    uint8_t pchRet2[4];
    const IntrRecvError recvr = InterruptibleRecv(pchRet2, 4, SOCKS5_RECV_TIMEOUT, hSocket);
    if (recvr != IntrRecvError::OK) {
        CloseSocket(hSocket);
        // A proxy that takes its time to reach the target is not an error of ours.
        if (recvr == IntrRecvError::Timeout) return false;
        return error("Error while reading proxy response");
    }
    if (pchRet2[0] != 0x05) return Socks5Fail(hSocket, "Proxy failed to accept request");
    if (pchRet2[1] != 0x00) {
        CloseSocket(hSocket);
        LogPrintf("Socks5() connect to %s:%d failed: %s\n", strDest, port, Socks5ErrorString(pchRet2[1]));
        return false;
    }
    if (pchRet2[2] != 0x00) return Socks5Fail(hSocket, "Error: malformed proxy response");

    // The bound address and port: read and discarded.
    uint8_t pchRet3[256];
    IntrRecvError bound;
    switch (pchRet2[3]) {
    case 0x01: bound = InterruptibleRecv(pchRet3, 4, SOCKS5_RECV_TIMEOUT, hSocket); break;
    case 0x04: bound = InterruptibleRecv(pchRet3, 16, SOCKS5_RECV_TIMEOUT, hSocket); break;
    case 0x03:
        bound = InterruptibleRecv(pchRet3, 1, SOCKS5_RECV_TIMEOUT, hSocket);
        // The first byte is a length of at most 255, which fits the buffer. It is passed by value
        // before the receive overwrites it, and a length of 0 succeeds without reading.
        if (bound == IntrRecvError::OK) bound = InterruptibleRecv(pchRet3, pchRet3[0], SOCKS5_RECV_TIMEOUT, hSocket);
        break;
    default: return Socks5Fail(hSocket, "Error: malformed proxy response");
    }
    if (bound != IntrRecvError::OK) return Socks5Fail(hSocket, "Error reading from proxy");
    // The two port bytes must be taken off the stream too, or they would be read as the first data
    // from the destination.
    if (InterruptibleRecv(pchRet3, 2, SOCKS5_RECV_TIMEOUT, hSocket) != IntrRecvError::OK) {
        return Socks5Fail(hSocket, "Error reading from proxy");
    }
    LogPrint("net", "SOCKS5 connected %s\n", strDest);
    return true;
}

// nTimeout limits only the TCP connection to the proxy; the handshake has its own timeouts. The
// flag is raised when the proxy cannot be reached, not when it refuses the destination. The
// returns after a failed Socks5 need no cleanup, as the socket is closed by then, and hSocketRet
// is written only on success.
bool ConnectThroughProxy(const proxyType& proxy, const std::string& strDest, int port, SOCKET& hSocketRet, int nTimeout,
                         bool* outProxyConnectionFailed)
{
    SOCKET hSocket = INVALID_SOCKET;
    if (!ConnectSocketDirectly(proxy.proxy, hSocket, nTimeout)) {
        if (outProxyConnectionFailed) *outProxyConnectionFailed = true;
        return false;
    }
    if (proxy.fRandomizeCredentials) {
        // Distinct credentials per connection: Tor puts each on its own circuit.
        ProxyCredentials random_auth;
        // The atomic increment gives concurrent connections different numbers: "0" for the first,
        // then "1", sent as both user name and password.
        random_auth.username = random_auth.password = strprintf("%i", nRandomCredentials++);
        if (!Socks5(strDest, port, &random_auth, hSocket)) return false;
    } else if (!Socks5(strDest, port, nullptr, hSocket)) {
        return false;
    }
    hSocketRet = hSocket;
    return true;
}

void ResetRandomizedCredentialsForTest()
{
    nRandomCredentials = 0;
}

bool ConnectSocket(const CService& addrDest, SOCKET& hSocketRet, int nTimeout, bool* outProxyConnectionFailed)
{
    if (outProxyConnectionFailed) *outProxyConnectionFailed = false;
    proxyType proxy;
    if (GetProxy(addrDest.GetNetwork(), proxy)) {
        // The address travels as text, since Socks5 sends its destination as a domain name; for an
        // onion address this is the .onion name the proxy has to resolve.
        return ConnectThroughProxy(proxy, addrDest.ToStringIP(), addrDest.GetPort(), hSocketRet, nTimeout,
                                   outProxyConnectionFailed);
    }
    return ConnectSocketDirectly(addrDest, hSocketRet, nTimeout);
}

bool ConnectSocketByName(CService& addr, SOCKET& hSocketRet, const char* pszDest, int portDefault, int nTimeout,
                         bool* outProxyConnectionFailed)
{
    if (outProxyConnectionFailed) *outProxyConnectionFailed = false;
    std::string strDest;
    int port = portDefault;
    SplitHostPort(std::string(pszDest), port, strDest);

    proxyType proxy;
    const bool fHaveNameProxy = GetNameProxy(proxy);

    std::vector<CService> addrResolved;
    // With a name proxy set, only literal addresses and onion names resolve here, so a host name
    // is left to the proxy and not sent to the local resolver.
    if (Lookup(strDest.c_str(), addrResolved, port, fNameLookup && !fHaveNameProxy, 256) && !addrResolved.empty()) {
        // One of up to 256 results is picked at random and only that one is tried, so repeated
        // calls can reach different hosts behind the same name.
        addr = addrResolved[GetRand(addrResolved.size())];
        return ConnectSocket(addr, hSocketRet, nTimeout);
    }

    // No address is known for a name that the proxy resolves, so addr is a default CService even
    // when the connection succeeds. Without a name proxy a failed lookup is final.
    addr = CService();
    if (!fHaveNameProxy) return false;
    return ConnectThroughProxy(proxy, strDest, port, hSocketRet, nTimeout, outProxyConnectionFailed);
}
