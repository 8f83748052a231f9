// Name lookups, the process-wide proxy settings and outgoing TCP connections:
// direct with a non-blocking connect and a time-out, or through a SOCKS5
// proxy. Also the small socket routines every network thread uses. All
// functions may be called from any thread; the proxy registry is guarded by
// its own lock and copied out, so callers work on a snapshot.
#ifndef TAVRIN_NET_NETBASE_H
#define TAVRIN_NET_NETBASE_H

#include "net/netaddress.h"

#include <cstdint>
#include <string>
#include <sys/time.h>
#include <vector>

/** A socket is a plain descriptor; -1 is invalid. */
typedef int SOCKET;
static const SOCKET INVALID_SOCKET = -1;
static const int SOCKET_ERROR = -1;

extern int nConnectTimeout;
extern bool fNameLookup;

/** Milliseconds a connect attempt may take ("-timeout"). */
static const int DEFAULT_CONNECT_TIMEOUT = 5000;
/** Whether host names may be resolved ("-dns"). */
static const bool DEFAULT_NAME_LOOKUP = true;

/** One proxy setting. */
class proxyType
{
public:
    proxyType() : fRandomizeCredentials(false) {}
    explicit proxyType(const CService& proxyIn, bool fRandomizeCredentialsIn = false)
        : proxy(proxyIn), fRandomizeCredentials(fRandomizeCredentialsIn)
    {
    }

    bool IsValid() const { return proxy.IsValid(); }

    CService proxy;
    /** Fresh credentials for every connection, so that the proxy (Tor) keeps
     *  the connections on separate circuits. */
    bool fRandomizeCredentials;
};

/** User name and password handed to a SOCKS5 proxy. */
struct ProxyCredentials
{
    std::string username;
    std::string password;
};

/** "ipv4", "ipv6", "tor" or "onion" in any case; NET_UNROUTABLE otherwise. */
enum Network ParseNetwork(std::string net);
/** "ipv4", "ipv6", "onion", or "" for the other kinds. */
std::string GetNetworkName(enum Network net);
/** Splits "host", "host:port", "[v6]" or "[v6]:port"; the port keeps its value
 *  unless a port from 1 to 65535 is given. */
void SplitHostPort(std::string in, int& portOut, std::string& hostOut);

bool SetProxy(enum Network net, const proxyType& addrProxy);
bool GetProxy(enum Network net, proxyType& proxyInfoOut);
/** Whether `addr` is the address of one of the stored per-network proxies. */
bool IsProxy(const CNetAddr& addr);
bool SetNameProxy(const proxyType& addrProxy);
bool HaveNameProxy();
bool GetNameProxy(proxyType& nameProxyOut);
/** Forgets every proxy setting, the name proxy's too (tests put back what they set). */
void ClearProxies();

/** The resolver every lookup calls, with getaddrinfo's contract (results are
 *  freed with freeaddrinfo). A test puts a stand-in here to see which names
 *  would be looked up; nullptr restores getaddrinfo. */
typedef int (*ResolverFunction)(const char* node, const char* service, const struct addrinfo* hints,
                                struct addrinfo** res);
void SetResolverFunction(ResolverFunction resolver);

/** Resolves a host name or address text (nMaxSolutions 0: no limit). Without
 *  fAllowLookup only numeric addresses and onion names resolve. */
bool LookupHost(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup);
bool LookupHost(const char* pszName, CNetAddr& addr, bool fAllowLookup);
/** Resolves "host[:port]"; every result gets the port (portDefault when none). */
bool Lookup(const char* pszName, CService& addr, int portDefault, bool fAllowLookup);
bool Lookup(const char* pszName, std::vector<CService>& vAddr, int portDefault, bool fAllowLookup, unsigned int nMaxSolutions);
/** The service of a numeric address text; the all-zero service when it does not parse. */
CService LookupNumeric(const char* pszName, int portDefault = 0);
/** Parses "addr", "addr/prefix" or "addr/mask" without name lookups; true when valid. */
bool LookupSubNet(const char* pszName, CSubNet& subnet);

/** Connects to `addr` through the proxy of its network kind when one is set,
 *  else directly. *outProxyConnectionFailed is set when the proxy itself
 *  could not be reached. */
bool ConnectSocket(const CService& addr, SOCKET& hSocketRet, int nTimeout, bool* outProxyConnectionFailed = nullptr);
/** Connects to "host[:port]", resolving it or handing it to the name proxy;
 *  addr receives the address connected to (all zero when unresolved). */
bool ConnectSocketByName(CService& addr, SOCKET& hSocketRet, const char* pszDest, int portDefault, int nTimeout,
                         bool* outProxyConnectionFailed = nullptr);
/** A non-blocking TCP connect that gives up after nTimeout milliseconds; the
 *  socket comes back non-blocking. */
bool ConnectSocketDirectly(const CService& addrConnect, SOCKET& hSocketRet, int nTimeout);
/** Connects to the proxy and asks it for strDest:port. A proxy that
 *  randomizes credentials gets the next number of a process-wide count as
 *  both user name and password, starting at 0. */
bool ConnectThroughProxy(const proxyType& proxy, const std::string& strDest, int port, SOCKET& hSocketRet, int nTimeout,
                         bool* outProxyConnectionFailed);
/** Test hook: the randomized credentials start at 0 again, as in a new process. */
void ResetRandomizedCredentialsForTest();
/** The SOCKS5 exchange for strDest:port on a connected socket, with or
 *  without credentials (null). On failure the socket is closed. */
bool Socks5(const std::string& strDest, int port, const ProxyCredentials* auth, SOCKET& hSocket);
/** Makes every waiting SOCKS5 receive give up (within a second) while set. */
void InterruptSocks5(bool interrupt);

/** The system's text for a socket error code: "%s (%d)", or "Unknown error (%d)". */
std::string NetworkErrorString(int err);
/** The text of a SOCKS5 reply code. */
std::string Socks5ErrorString(uint8_t err);
/** Closes the socket and marks it invalid; false when it already was invalid
 *  or the close failed. */
bool CloseSocket(SOCKET& hSocket);
/** Switches non-blocking mode; on failure closes the socket and returns false. */
bool SetSocketNonBlocking(SOCKET& hSocket, bool fNonBlocking);
struct timeval MillisToTimeval(int64_t nTimeout);

#endif
