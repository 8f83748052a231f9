#include "net/net.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/logging.h"
#include "base/util.h"
#include "base/utiltime.h"
#include "net/netbase.h"
#include "net/timedata.h"
#include "types/chainparams.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <boost/thread/thread.hpp>

#include <unistd.h>

#include <memory>
#include <vector>

CCriticalSection cs_mapLocalHost;
std::map<CNetAddr, LocalServiceInfo> mapLocalHost;
bool fDiscover = DEFAULT_DISCOVER;
bool fListen = DEFAULT_LISTEN;

namespace {

/** Network kinds the node does not use; guarded by cs_mapLocalHost. */
bool vfLimited[NET_MAX] = {};

/** The running UPnP thread, if any; touched only by MapPort. */
std::unique_ptr<boost::thread> upnp_thread;

} // namespace

unsigned short GetListenPort()
{
    return static_cast<unsigned short>(GetArg("-port", static_cast<int64_t>(Params().P2PPort())));
}

bool AddLocal(const CService& addr, int nScore)
{
    if (!addr.IsRoutable()) return false;
    if (!fDiscover && nScore < LOCAL_SCORE_MANUAL) return false;
    if (IsLimited(addr)) return false;

    LogPrintf("AddLocal(%s,%i)\n", addr.ToString(), nScore);
    {
        LOCK(cs_mapLocalHost);
        const bool fAlready = mapLocalHost.count(addr) > 0;
        LocalServiceInfo& info = mapLocalHost[addr];
        if (!fAlready || nScore >= info.nScore) {
            info.nScore = nScore + (fAlready ? 1 : 0);
            info.nPort = addr.GetPort();
        }
    }
    return true;
}

bool AddLocal(const CNetAddr& addr, int nScore)
{
    return AddLocal(CService(addr, GetListenPort()), nScore);
}

bool RemoveLocal(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    LogPrintf("RemoveLocal(%s)\n", addr.ToString());
    mapLocalHost.erase(addr);
    return true;
}

bool IsLocal(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    return mapLocalHost.count(addr) > 0;
}

int GetnScore(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    const auto it = mapLocalHost.find(addr);
    return it == mapLocalHost.end() ? 0 : it->second.nScore;
}

bool SeenLocal(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    const auto it = mapLocalHost.find(addr);
    if (it == mapLocalHost.end()) return false;
    it->second.nScore++;
    return true;
}

void SetLimited(enum Network net, bool fLimited)
{
    if (net == NET_UNROUTABLE) return;
    LOCK(cs_mapLocalHost);
    vfLimited[net] = fLimited;
}

bool IsLimited(enum Network net)
{
    LOCK(cs_mapLocalHost);
    return vfLimited[net];
}

bool IsLimited(const CNetAddr& addr)
{
    return IsLimited(addr.GetNetwork());
}

bool IsReachable(enum Network net)
{
    return !IsLimited(net);
}

bool IsReachable(const CNetAddr& addr)
{
    return !IsLimited(addr);
}

bool GetLocal(CService& addr, const CNetAddr* paddrPeer)
{
    if (!fListen) return false;

    int nBestScore = -1;
    int nBestReachability = -1;
    {
        LOCK(cs_mapLocalHost);
        for (const auto& entry : mapLocalHost) {
            const int nScore = entry.second.nScore;
            const int nReachability = entry.first.GetReachabilityFrom(paddrPeer);
            if (nReachability > nBestReachability || (nReachability == nBestReachability && nScore > nBestScore)) {
                addr = CService(entry.first, static_cast<unsigned short>(entry.second.nPort));
                nBestReachability = nReachability;
                nBestScore = nScore;
            }
        }
    }
    return nBestScore >= 0;
}

CAddress GetLocalAddress(const CNetAddr* paddrPeer, ServiceFlags nLocalServices)
{
    CAddress ret(CService(CNetAddr(), GetListenPort()), NODE_NONE);
    CService addr;
    if (GetLocal(addr, paddrPeer)) ret = CAddress(addr, nLocalServices);
    ret.nTime = static_cast<unsigned int>(GetAdjustedTime());
    return ret;
}

void Discover()
{
    if (!fDiscover) return;

    char pszHostName[256] = "";
    if (gethostname(pszHostName, sizeof(pszHostName)) == SOCKET_ERROR) return;
    pszHostName[sizeof(pszHostName) - 1] = '\0';
    std::vector<CNetAddr> vaddr;
    if (!LookupHost(pszHostName, vaddr, 0, true)) return;
    for (const CNetAddr& addr : vaddr) {
        if (AddLocal(addr, LOCAL_SCORE_INTERFACE)) LogPrintf("%s: %s - %s\n", __func__, pszHostName, addr.ToString());
    }
}

namespace {

void ThreadMapPort()
{
    const std::string port = strprintf("%u", GetListenPort());
    const char* multicastif = nullptr;
    const char* minissdpdpath = nullptr;
    int error = 0;
    struct UPNPDev* devlist = upnpDiscover(2000, multicastif, minissdpdpath, 0, 0, 2, &error);

    struct UPNPUrls urls;
    struct IGDdatas data;
    char lanaddr[64] = "";
    int r = UPNP_GetValidIGD(devlist, &urls, &data, lanaddr, sizeof(lanaddr));
    if (r != 1) {
        LogPrintf("No valid UPnP IGDs found\n");
        freeUPNPDevlist(devlist);
        if (r != 0) FreeUPNPUrls(&urls);
        return;
    }

    if (fDiscover) {
        char externalIPAddress[64] = "";
        r = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, externalIPAddress);
        if (r != UPNPCOMMAND_SUCCESS) {
            LogPrintf("UPnP: GetExternalIPAddress() returned %d\n", r);
        } else if (externalIPAddress[0] == '\0') {
            LogPrintf("UPnP: GetExternalIPAddress failed.\n");
        } else {
            CNetAddr resolved;
            if (LookupHost(externalIPAddress, resolved, false)) {
                LogPrintf("UPnP: ExternalIPAddress = %s\n", resolved.ToString());
                AddLocal(resolved, LOCAL_SCORE_UPNP);
            }
        }
    }

    const std::string strDesc = "TAVRIN " + FormatFullVersion();
    try {
        while (true) {
            r = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, port.c_str(), port.c_str(), lanaddr,
                                    strDesc.c_str(), "TCP", nullptr, "0");
            if (r != UPNPCOMMAND_SUCCESS) {
                LogPrintf("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", port, port, lanaddr, r, strupnperror(r));
            } else {
                LogPrintf("UPnP Port Mapping successful.\n");
            }
            // The mapping is renewed every 20 minutes.
            MilliSleep(20 * 60 * 1000);
        }
    } catch (const boost::thread_interrupted&) {
        r = UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, port.c_str(), "TCP", nullptr);
        LogPrintf("UPNP_DeletePortMapping() returned: %d\n", r);
        freeUPNPDevlist(devlist);
        FreeUPNPUrls(&urls);
        throw;
    }
}

void StopMapPort()
{
    if (!upnp_thread) return;
    upnp_thread->interrupt();
    upnp_thread->join();
    upnp_thread.reset();
}

} // namespace

void MapPort(bool fUseUPnP)
{
    StopMapPort();
    if (fUseUPnP) {
        upnp_thread = std::make_unique<boost::thread>([] { TraceThread("upnp", ThreadMapPort); });
    }
}
