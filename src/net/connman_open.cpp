// Outbound connections: the validator opener ("opencon"), one-shots, the
// added-node thread ("addcon"), DNS seeding ("dnsseed"), and the checks on the
// node list that peer logic asks for (validators, our own nonce).
#include "net/net.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "net/timedata.h"
#include "types/chainparams.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

namespace {

/** The first value list of the options given, in that order of preference. */
std::vector<std::string> MultiArgValues(const char* strArg)
{
    // Looked up with find, since operator[] would insert an empty entry for an option that was not
    // given.
    const auto it = mapMultiArgs.find(strArg);
    if (it == mapMultiArgs.end()) return {};
    return it->second;
}

/** The host to ask a seed for, and the services the addresses found offer. */
std::string GetDNSHost(const CDNSSeedData& data, ServiceFlags* requiredServiceBits)
{
    // A seed that can't filter promises no more than NODE_NETWORK, so the caller's bits are
    // lowered to what the addresses can be assumed to offer.
    if (!data.fServiceBitsFiltering || *requiredServiceBits == NODE_NETWORK) {
        *requiredServiceBits = NODE_NETWORK;
        return data.strHost;
    }
    // The wanted bits go into the host name in hexadecimal: bits 13 ask for "xd." followed by the
    // seed's host.
    return strprintf("x%x.%s", *requiredServiceBits, data.strHost);
}

} // namespace

// The first source that yields a target wins: "-connect", then "-connvalidate", then the built-in
// endpoints, one target for each port.
std::vector<std::string> GetValidatorTargets()
{
    const std::vector<std::string> vConnect = MultiArgValues("-connect");
    // "0" is no address to dial, wherever it is given ("-noconnect" reads as
    // "-connect=0", the configuration file's values follow the command
    // line's): each is dropped. Given alone, it turns the automatic
    // connections off.
    std::vector<std::string> vTargets;
    std::copy_if(vConnect.begin(), vConnect.end(), std::back_inserter(vTargets),
                 [](const std::string& str) { return str != "0"; });
    // Tells "-connect=0" alone from no "-connect" at all. The first ends here with no targets; the
    // second has an empty vConnect and goes on to the other sources. With "0" and one host, only
    // the host is left.
    if (!vConnect.empty() && vTargets.empty()) return {};
    if (vTargets.empty()) vTargets = MultiArgValues("-connvalidate");
    if (vTargets.empty()) {
        for (const unsigned short nPort : VALIDATOR_ENDPOINT_PORTS) {
            vTargets.push_back(strprintf("%s:%u", VALIDATOR_ENDPOINT_HOST, nPort));
        }
    }
    return vTargets;
}

std::chrono::milliseconds OpenConnectionsPause(int nPass)
{
    // Grows by half a second a pass up to a ceiling: pass 0 gives no pause, pass 3 gives 1500 ms,
    // pass 10 and later 5000 ms. A negative pass counts as 0.
    return std::chrono::milliseconds(500) * std::min(std::max(nPass, 0), 10);
}

void CConnman::ThreadOpenConnections()
{
    // The targets are read once, so a later change of the options has no effect on this thread.
    // With an empty list the loop still serves the one-shots, one every half second.
    const std::vector<std::string> vTargets = GetValidatorTargets();
    for (int nPass = 0;; nPass++) {
        ProcessOneShot();
        for (const std::string& strTarget : vTargets) {
            CAddress addr(CService(), NODE_NONE);
            // The address is left empty, as the name is resolved while connecting. No grant is
            // passed, so validators take no outbound slot. For a target that is already connected
            // by this name the call returns false at once, which makes repeating the whole list
            // cheap.
            OpenNetworkConnection(addr, false, nullptr, strTarget.c_str(), false, false, false, true);
            if (!interruptNet.sleep_for(OpenConnectionsPause(nPass))) return;
        }
        if (!interruptNet.sleep_for(std::chrono::milliseconds(500))) return;
    }
}

void CConnman::ProcessOneShot()
{
    std::string strDest;
    {
        LOCK(cs_vOneShots);
        if (vOneShots.empty()) return;
        strDest = vOneShots.front();
        // Taken off the queue under the lock, but dialled after its release, since connecting can
        // take long and others may want to add entries meanwhile.
        vOneShots.pop_front();
    }
    CAddress addr(CService(), NODE_NONE);
    // Tries for a slot without waiting; a blocking wait would hold up the validator targets served
    // by the same thread.
    CSemaphoreGrant grant(*semOutbound, true);
    if (!grant) return;
    // A failed attempt puts the destination back for a later pass.
    if (!OpenNetworkConnection(addr, false, &grant, strDest.c_str(), true)) AddOneShot(strDest);
}

bool CConnman::OpenNetworkConnection(const CAddress& addrConnect, bool fCountFailure, CSemaphoreGrant* grantOutbound,
                                     const char* pszDest, bool fOneShot, bool fFeeler, bool fAddnode, bool fValidator)
{
    // Tested before any dialling, so nothing new is opened during shutdown or while the network is
    // switched off.
    if (interruptNet || !fNetworkActive) return false;
    if (pszDest) {
        // With a name there is no address to compare yet, so only the name is checked here.
        // ConnectNode compares the resolved address later.
        if (FindNode(std::string(pszDest))) return false;
    } else if (IsLocal(addrConnect) || FindNode(static_cast<CNetAddr>(addrConnect)) || IsBanned(addrConnect) ||
               FindNode(addrConnect.ToStringIPPort())) {
        return false;
    }

    CNode* pnode = ConnectNode(addrConnect, pszDest, fCountFailure);
    if (!pnode) return false;
    // The slot now belongs to the node and is given back when the socket thread drops the peer.
    // The caller's grant is empty afterwards.
    if (grantOutbound) grantOutbound->HandOver(pnode->grantOutbound);
    if (fOneShot) pnode->fOneShot = true;
    if (fFeeler) pnode->fFeeler = true;
    if (fAddnode) pnode->fAddnode = true;
    if (fValidator) pnode->fValidator = true;

    // Our version can reach our own listening port before the node joins the
    // list: its nonce is known to CheckIncomingNonce from before it is sent.
    {
        LOCK(cs_vNodes);
        setJoiningNonces.insert(pnode->GetLocalNonce());
    }
    GetNodeSignals().InitializeNode(pnode, *this);
    {
        LOCK(cs_vNodes);
        // Erasing the nonce and listing the node under one hold of the lock leaves no moment in
        // which CheckIncomingNonce would find it in neither place.
        setJoiningNonces.erase(setJoiningNonces.find(pnode->GetLocalNonce()));
        vNodes.push_back(pnode);
    }
    return true;
}

// Returns a node that is not yet listed and already carries one reference, or null. The address is
// a copy, so the one resolved from a name does not reach the caller.
CNode* CConnman::ConnectNode(CAddress addrConnect, const char* pszDest, bool fCountFailure)
{
    if (pszDest == nullptr) {
        if (IsLocal(addrConnect)) return nullptr;
        if (FindNode(static_cast<CService>(addrConnect))) {
            LogPrintf("Failed to open new connection, already connected\n");
            return nullptr;
        }
    }

    LogPrint("net", "trying connection %s lastseen=%.1fhrs\n", pszDest ? pszDest : addrConnect.ToString(),
             pszDest ? 0.0 : static_cast<double>(GetAdjustedTime() - addrConnect.nTime) / 3600.0);

    SOCKET hSocket = INVALID_SOCKET;
    bool proxyConnectionFailed = false;
    const bool fConnected =
        pszDest ? ConnectSocketByName(addrConnect, hSocket, pszDest, Params().P2PPort(), nConnectTimeout,
                                      &proxyConnectionFailed)
                : ConnectSocket(addrConnect, hSocket, nConnectTimeout, &proxyConnectionFailed);
    if (!fConnected) {
        // A failure of the proxy says nothing about the peer, so it is not counted as an attempt
        // on its address.
        if (!proxyConnectionFailed) {
            LOCK(addrman.cs_addrman);
            addrman.Attempt_(addrConnect, fCountFailure, GetAdjustedTime());
        }
        return nullptr;
    }

    // Two names can lead to the same peer. This shows only after resolving, so the new socket is
    // closed again and the existing node is offered the name. The lock stays held while that node
    // is used, so the socket thread can't remove it.
    if (pszDest && addrConnect.IsValid()) {
        LOCK(cs_vNodes);
        CNode* pnode = FindNode(static_cast<CService>(addrConnect));
        if (pnode) {
            pnode->MaybeSetAddrName(pszDest);
            CloseSocket(hSocket);
            LogPrintf("Failed to open new connection, already connected\n");
            return nullptr;
        }
    }

    {
        LOCK(addrman.cs_addrman);
        addrman.Attempt_(addrConnect, fCountFailure, GetAdjustedTime());
    }

    const NodeId id = GetNewNodeId();
    // Derived from the node's id, so each connection has its own nonce, by which
    // CheckIncomingNonce recognises a connection to ourselves.
    const uint64_t nonce = GetDeterministicRandomizer(RANDOMIZER_ID_LOCALHOSTNONCE).Write(id).Finalize();
    CNode* pnode = new CNode(id, nLocalServices, GetBestHeight(), hSocket, addrConnect,
                             CalculateKeyedNetGroup(addrConnect), nonce, pszDest ? pszDest : "", false);
    pnode->nServicesExpected = ServiceFlags(addrConnect.nServices & nRelevantServices);
    // This reference stands for the place in the node list. SocketHandlerPass releases it when it
    // drops the peer.
    pnode->AddRef();
    return pnode;
}

std::vector<AddedNodeInfo> CConnman::GetAddedNodeInfo()
{
    std::vector<std::string> vAdded;
    {
        LOCK(cs_vAddedNodes);
        // Works on a copy, so that this lock is never held together with cs_vNodes.
        vAdded = vAddedNodes;
    }

    std::map<CService, bool> mapConnected;
    std::map<std::string, std::pair<bool, CService>> mapConnectedByName;
    {
        LOCK(cs_vNodes);
        for (const CNode* pnode : vNodes) {
            if (pnode->addr.IsValid()) mapConnected[pnode->addr] = pnode->fInbound;
            const std::string strAddrName = pnode->GetAddrName();
            if (!strAddrName.empty()) {
                mapConnectedByName[strAddrName] = std::make_pair(pnode->fInbound, static_cast<CService>(pnode->addr));
            }
        }
    }

    std::vector<AddedNodeInfo> vInfo;
    for (const std::string& strAddNode : vAdded) {
        // Parses numeric addresses only and asks no DNS. A host name gives an invalid service and
        // is matched by the name it was dialled with.
        const CService service = LookupNumeric(strAddNode.c_str(), Params().P2PPort());
        AddedNodeInfo info{strAddNode, CService(), false, false};
        if (service.IsValid()) {
            const auto it = mapConnected.find(service);
            if (it != mapConnected.end()) info = AddedNodeInfo{strAddNode, service, true, it->second};
        } else {
            const auto it = mapConnectedByName.find(strAddNode);
            if (it != mapConnectedByName.end()) {
                info = AddedNodeInfo{strAddNode, it->second.second, true, it->second.first};
            }
        }
        vInfo.push_back(info);
    }
    return vInfo;
}

void CConnman::ThreadOpenAddedConnections()
{
    {
        LOCK(cs_vAddedNodes);
        const std::vector<std::string> vArgs = MultiArgValues("-addnode");
        // Given options replace the list; without any, the entries already there remain.
        if (!vArgs.empty()) vAddedNodes = vArgs;
    }

    while (true) {
        // Waits for a free slot before looking at the list. Interrupt posts to this semaphore so
        // that the wait ends at shutdown.
        CSemaphoreGrant grant(*semAddnode);
        bool fTried = false;
        for (const AddedNodeInfo& info : GetAddedNodeInfo()) {
            if (info.fConnected) continue;
            // A successful connection took the grant with it, so the next entry needs another. If
            // none is free the round ends instead of blocking.
            if (!grant && !grant.TryTake()) break;
            fTried = true;
            CAddress addr(LookupNumeric(info.strAddedNode.c_str(), Params().P2PPort()), NODE_NONE);
            OpenNetworkConnection(addr, false, &grant, info.strAddedNode.c_str(), false, false, true);
            if (!interruptNet.sleep_for(std::chrono::milliseconds(500))) return;
        }
        // After an attempt the next round comes in a minute, to spare unreachable nodes; with
        // nothing to dial, the list is looked at again in two seconds.
        if (!interruptNet.sleep_for(fTried ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(2000))) return;
    }
}

void CConnman::ThreadDNSAddressSeed()
{
    // With known addresses the ordinary connections get some time first, and the seeds are asked
    // only if fewer than two suitable peers result.
    if (addrman.size() > 0 && !GetBoolArg("-forcednsseed", DEFAULT_FORCEDNSSEED)) {
        if (!interruptNet.sleep_for(nSeedingWait)) return;
        LOCK(cs_vNodes);
        int nRelevant = 0;
        for (const CNode* pnode : vNodes) {
            // Every wanted bit must be there: with 5 wanted, a peer offering 4 gives 4 & 5 = 4 and
            // does not count.
            if (pnode->fSuccessfullyConnected && (pnode->nServices & nRelevantServices) == nRelevantServices) nRelevant++;
        }
        if (nRelevant >= 2) {
            LogPrintf("P2P peers available. Skipped DNS seeding.\n");
            return;
        }
    }

    LogPrintf("Loading addresses from DNS seeds (could take a while)\n");
    int nFound = 0;
    for (const CDNSSeedData& seed : Params().DnsSeeds()) {
        // A lookup may take long: shutdown need not wait for the rest.
        if (interruptNet) return;
        if (HaveNameProxy()) {
            // Behind a name proxy the seed is queued as a one-shot connection, so its name isn't
            // looked up locally.
            AddOneShot(seed.strHost);
            continue;
        }
        // A fresh copy for each seed, because GetDNSHost may lower it.
        ServiceFlags requiredServiceBits = nRelevantServices;
        const std::string strHost = GetDNSHost(seed, &requiredServiceBits);
        std::vector<CNetAddr> vIPs;
        std::vector<CAddress> vAdd;
        if (LookupHost(strHost.c_str(), vIPs, 0, true)) {
            const int64_t nOneDay = 24 * 3600;
            for (const CNetAddr& ip : vIPs) {
                CAddress addr(CService(ip, Params().P2PPort()), requiredServiceBits);
                // The true age is unknown, so a random one from three up to seven days is set:
                // 259200 seconds plus 0 to 345599.
                addr.nTime = GetTime() - 3 * nOneDay - static_cast<int64_t>(GetRand(4 * nOneDay));
                vAdd.push_back(addr);
                nFound++;
            }
        }
        if (!vAdd.empty()) {
            CService seedSource;
            Lookup(seed.strName.c_str(), seedSource, 0, true);
            // The seed's own address is passed as the source of what it supplied.
            addrman.Add(vAdd, seedSource);
        }
    }
    LogPrintf("%d addresses found from DNS seeds\n", nFound);
}

std::vector<CNode*> CConnman::GetValidatorNodeList()
{
    std::vector<CNode*> vValidators;
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        // The validator mark alone isn't enough: inbound, one-shot and added peers are left out
        // even if they carry it.
        if (pnode->fValidator && !pnode->fInbound && !pnode->fOneShot && !pnode->fAddnode) vValidators.push_back(pnode);
    }
    return vValidators;
}

// False means that the nonce is one we sent ourselves, so the incoming connection comes from this
// very node.
bool CConnman::CheckIncomingNonce(uint64_t nonce)
{
    LOCK(cs_vNodes);
    if (setJoiningNonces.count(nonce)) return false;
    for (const CNode* pnode : vNodes) {
        // Only outbound peers still in their handshake matter, since our own version arrives
        // before that connection is complete.
        if (!pnode->fSuccessfullyConnected && !pnode->fInbound && pnode->GetLocalNonce() == nonce) return false;
    }
    return true;
}
