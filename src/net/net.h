// The node's networking core. So far: the table of the node's own addresses
// as others may reach it (each with a score), the network kinds the node does
// not use, the choice of the address to advertise to a peer, discovery of the
// host's addresses and the UPnP mapping of the listening port on its own
// thread. Every table and flag operation takes cs_mapLocalHost itself and may
// be called from any thread; MapPort only from start-up, settings and shutdown,
// one call at a time.
#ifndef TAVRIN_NET_NET_H
#define TAVRIN_NET_NET_H

#include "base/sync.h"
#include "net/netaddress.h"
#include "net/protocol.h"

#include <map>

/** Default of "-listen", "-discover" and "-upnp". */
static const bool DEFAULT_LISTEN = true;
static const bool DEFAULT_DISCOVER = true;
static const bool DEFAULT_UPNP = false;

// Local addresses

/** How strongly the node believes in one of its own addresses, by source. */
enum
{
    LOCAL_NONE,            //!< unknown
    LOCAL_SCORE_INTERFACE, //!< an address of the host's own name
    LOCAL_SCORE_BIND,      //!< an address a listening socket is bound to
    LOCAL_SCORE_UPNP,      //!< the external address the UPnP gateway reports
    LOCAL_SCORE_MANUAL,    //!< given by the user, or the onion service's address
    LOCAL_MAX
};

/** One local address: its score and the port to advertise with it. */
struct LocalServiceInfo
{
    int nScore;
    int nPort;
};

/** Guards mapLocalHost and the limited flags. */
extern CCriticalSection cs_mapLocalHost;
/** The local addresses, one entry per address whatever the port. */
extern std::map<CNetAddr, LocalServiceInfo> mapLocalHost;
/** Discovery of local addresses is allowed ("-discover"). */
extern bool fDiscover;
/** The node accepts connections ("-listen"). */
extern bool fListen;

/** "-port", else the selected network's default port. */
unsigned short GetListenPort();

/** Adds a local address or strengthens a known one; false when the address is
 *  not routable, of a limited kind, or discovery is off and the score is below
 *  LOCAL_SCORE_MANUAL. */
bool AddLocal(const CService& addr, int nScore = LOCAL_NONE);
/** The same with the listen port. */
bool AddLocal(const CNetAddr& addr, int nScore = LOCAL_NONE);
/** Forgets a local address; always true. */
bool RemoveLocal(const CService& addr);
bool IsLocal(const CService& addr);
/** The address's score; 0 when it is not a local address. */
int GetnScore(const CService& addr);
/** A peer reported this address for us: its score grows by 1. False when unknown. */
bool SeenLocal(const CService& addr);

/** Marks a network kind as not used by the node; ignored for NET_UNROUTABLE. */
void SetLimited(enum Network net, bool fLimited = true);
bool IsLimited(enum Network net);
bool IsLimited(const CNetAddr& addr);
bool IsReachable(enum Network net);
bool IsReachable(const CNetAddr& addr);

/** The best local address for `paddrPeer` (null: unknown peer); false when
 *  the node does not listen or has no local address. */
bool GetLocal(CService& addr, const CNetAddr* paddrPeer = nullptr);
/** The address record to advertise to `paddrPeer`: the best local address with
 *  `nLocalServices`, else the all-zero address with the listen port and no
 *  services; its time is the adjusted time. */
CAddress GetLocalAddress(const CNetAddr* paddrPeer, ServiceFlags nLocalServices);

/** Adds the addresses of the host's own name when discovery is on. */
void Discover();

// Port mapping

/** Starts (again) or stops the "upnp" thread that maps the listening port. */
void MapPort(bool fUseUPnP);

#endif
