/*
 * Reports on and steers the node's peer-to-peer layer: peer statistics, traffic totals,
 * per-network settings, pings, added nodes, disconnects and the network switch. The handlers here
 * reach the connection manager through one accessor that turns a missing manager into an RPC
 * error, except getnetworkinfo, which leaves out the fields that need it. Queries copy figures
 * into JSON, while most commands that act pass a request on and return null. Peer data come from
 * two sources, connection statistics and peer-logic state, joined by node id. A static table names
 * the handlers, and the registration function at the end hands its entries to the RPC server.
 */
#include "rpc/net.h"

#include "base/clientversion.h"
#include "base/strformat.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "base/warnings.h"
#include "init/init.h"
#include "mempool/policy.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/netbase.h"
#include "net/timedata.h"
#include "rpc/register.h"
#include "rpc/server.h"
#include "validation/validation.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Gives the connection manager by reference, without passing ownership, or throws when g_connman
// is null. Handlers call it after their help test, so the help text can be had even where
// networking is absent.
CConnman& EnsureConnman()
{
    if (!g_connman)
        throw JSONRPCError(RPC_CLIENT_P2P_DISABLED, "Error: Peer-to-peer functionality missing or disabled");
    return *g_connman;
}

namespace {

UniValue getconnectioncount(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getconnectioncount\n"
                              "\nReturns the number of connections to other nodes.\n"
                              "\nResult:\n"
                              "n          (numeric) The connection count\n",
                              "getconnectioncount", "");
    }
    // The cast picks UniValue's signed 64-bit constructor for the implicit conversion of the
    // return value.
    return static_cast<int64_t>(EnsureConnman().GetNodeCount(CConnman::CONNECTIONS_ALL));
}

// Sets a flag on the nodes it visits and returns; nothing is sent from this thread.
// ForEachNodeThen also takes a step to run after the visits, and the empty lambda says that there
// is none.
UniValue ping(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("ping\n"
                              "\nRequests that a ping be sent to all other nodes, to measure ping time.\n"
                              "Results provided in getpeerinfo, pingtime and pingwait fields are decimal seconds.\n"
                              "Ping command is handled in queue with all other commands, so it measures processing "
                              "backlog, not just network ping.\n",
                              "ping", "");
    }
    // The peer logic's next send pass sends the ping and clears the flag.
    EnsureConnman().ForEachNodeThen([](CNode* pnode) { pnode->fPingQueued = true; }, [] {});
    // Null means that the request was queued, not that a peer has answered. The outcome shows up
    // later in getpeerinfo, as pingwait or pingtime.
    return NullUniValue;
}

/** The per-command byte totals above 0, in the map's (command) order. */
UniValue BytesPerMsg(const mapMsgCmdSize& mapBytes)
{
    UniValue obj(UniValue::VOBJ);
    // Totals of 55 for "addr", 0 for "inv" and 300 for "tx" give {"addr": 55, "tx": 300}. A peer
    // without traffic gives an empty object, so getpeerinfo still prints the key. Map keys are
    // unique, so appending without a duplicate check is enough.
    for (const auto& entry : mapBytes) {
        if (entry.second > 0) obj.__pushKV(entry.first, static_cast<int64_t>(entry.second));
    }
    return obj;
}

// Copies the connection statistics first and then builds one object per peer from the copy, asking
// the peer logic for its part by node id. Several fields are left out when there is nothing to
// report instead of being filled with a placeholder, so a client has to test for their presence.
// Without peers the result is [].
UniValue getpeerinfo(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples(
            "getpeerinfo\n"
            "\nReturns data about each connected network node as a json array of objects.\n"
            "\nResult:\n"
            "[\n"
            "  {\n"
            "    \"id\": n,                   (numeric) Peer index\n"
            "    \"addr\":\"host:port\",      (string) The ip address and port of the peer\n"
            "    \"addrlocal\":\"ip:port\",   (string) local address as reported by the peer\n"
            "    \"services\":\"xxxxxxxxxxxxxxxx\",   (string) The services offered\n"
            "    \"relaytxes\":true|false,    (boolean) Whether peer has asked us to relay transactions to it\n"
            "    \"lastsend\": ttt,           (numeric) The time in seconds since epoch (Jan 1 1970 GMT) of the last send\n"
            "    \"lastrecv\": ttt,           (numeric) The time in seconds since epoch (Jan 1 1970 GMT) of the last receive\n"
            "    \"bytessent\": n,            (numeric) The total bytes sent\n"
            "    \"bytesrecv\": n,            (numeric) The total bytes received\n"
            "    \"conntime\": ttt,           (numeric) The connection time in seconds since epoch (Jan 1 1970 GMT)\n"
            "    \"timeoffset\": ttt,         (numeric) The time offset in seconds\n"
            "    \"pingtime\": n,             (numeric) ping time (if available)\n"
            "    \"minping\": n,              (numeric) minimum observed ping time (if any at all)\n"
            "    \"pingwait\": n,             (numeric) ping wait (if non-zero)\n"
            "    \"version\": v,              (numeric) The peer version, such as 70015\n"
            "    \"subver\": \"/TAVRIN:0.16.6/\",  (string) The string version\n"
            "    \"inbound\": true|false,     (boolean) Inbound (true) or Outbound (false)\n"
            "    \"addnode\": true|false,     (boolean) Whether connection was due to addnode and is using an addnode slot\n"
            "    \"startingheight\": n,       (numeric) The starting height (block) of the peer\n"
            "    \"banscore\": n,             (numeric) The ban score\n"
            "    \"synced_headers\": n,       (numeric) The last header we have in common with this peer\n"
            "    \"synced_blocks\": n,        (numeric) The last block we have in common with this peer\n"
            "    \"inflight\": [\n"
            "       n,                        (numeric) The heights of blocks we're currently asking from this peer\n"
            "       ...\n"
            "    ],\n"
            "    \"whitelisted\": true|false, (boolean) Whether the peer is whitelisted\n"
            "    \"bytessent_per_msg\": {\n"
            "       \"addr\": n,              (numeric) The total bytes sent aggregated by message type\n"
            "       ...\n"
            "    },\n"
            "    \"bytesrecv_per_msg\": {\n"
            "       \"addr\": n,              (numeric) The total bytes received aggregated by message type\n"
            "       ...\n"
            "    }\n"
            "  }\n"
            "  ,...\n"
            "]\n",
            "getpeerinfo", "");
    }
    std::vector<CNodeStats> vstats;
    EnsureConnman().GetNodeStats(vstats);

    // The initial minimum ping, in seconds: no ping has completed while the
    // minimum still holds it.
    const double dMinPingUnset = static_cast<double>(std::numeric_limits<int64_t>::max() / 1000000);
    UniValue ret(UniValue::VARR);
    for (const CNodeStats& stats : vstats) {
        UniValue obj(UniValue::VOBJ);
        CNodeStateStats statestats;
        // The peer may have disconnected since the statistics were copied, and the lookup by id
        // can then return false. The peer is still listed, but without banscore, synced_headers,
        // synced_blocks and inflight; printing statestats regardless would show values that the
        // lookup did not supply.
        const bool fStateStats = GetNodeStateStats(stats.nodeid, statestats);
        obj.__pushKV("id", stats.nodeid);
        obj.__pushKV("addr", stats.addrName);
        // An empty text means that there is no such address to show, so the key is dropped and not
        // printed empty.
        if (!stats.addrLocal.empty()) obj.__pushKV("addrlocal", stats.addrLocal);
        // The service bits form a mask, printed as 16 hex digits with leading zeros so that any
        // 64-bit value has the same width: 1037 gives "000000000000040d".
        obj.__pushKV("services", strprintf("%016x", static_cast<uint64_t>(stats.nServices)));
        obj.__pushKV("relaytxes", stats.fRelayTxes);
        obj.__pushKV("lastsend", stats.nLastSend);
        obj.__pushKV("lastrecv", stats.nLastRecv);
        obj.__pushKV("bytessent", static_cast<int64_t>(stats.nSendBytes));
        obj.__pushKV("bytesrecv", static_cast<int64_t>(stats.nRecvBytes));
        obj.__pushKV("conntime", stats.nTimeConnected);
        obj.__pushKV("timeoffset", stats.nTimeOffset);
        // Only a positive time is printed. A missing pingtime or pingwait therefore means that
        // there is no such figure, and a client should not read it as a delay of zero.
        if (stats.dPingTime > 0.0) obj.__pushKV("pingtime", stats.dPingTime);
        // The integer division above truncates 9223372036854775807 / 1000000 to 9223372036854,
        // which a double holds exactly. The comparison is strict, so a minimum at or above that
        // value is left out, while a measured one such as 0.045 is printed.
        if (stats.dMinPing < dMinPingUnset) obj.__pushKV("minping", stats.dMinPing);
        if (stats.dPingWait > 0.0) obj.__pushKV("pingwait", stats.dPingWait);
        obj.__pushKV("version", stats.nVersion);
        obj.__pushKV("subver", stats.cleanSubVer);
        obj.__pushKV("inbound", stats.fInbound);
        obj.__pushKV("addnode", stats.fAddnode);
        obj.__pushKV("startingheight", stats.nStartingHeight);
        if (fStateStats) {
            obj.__pushKV("banscore", statestats.nMisbehaviorScore);
            obj.__pushKV("synced_headers", statestats.nPeerBestHeight);
            obj.__pushKV("synced_blocks", statestats.nCommonAncestorHeight);
            // The array is added even when no block is being fetched. An empty "inflight" thus
            // means no requests, while a missing one means that the peer's state was not found.
            UniValue heights(UniValue::VARR);
            for (int32_t nHeight : statestats.vInFlightHeights) heights.push_back(nHeight);
            obj.__pushKV("inflight", heights);
        }
        obj.__pushKV("whitelisted", stats.fWhitelisted);
        obj.__pushKV("bytessent_per_msg", BytesPerMsg(stats.mapSendBytesPerMsgCmd));
        obj.__pushKV("bytesrecv_per_msg", BytesPerMsg(stats.mapRecvBytesPerMsgCmd));
        ret.push_back(obj);
    }
    return ret;
}

UniValue addnode(const JSONRPCRequest& request)
{
    // The command is read before the usage test, because that test depends on it. With an argument
    // count other than two it stays empty, and the size check sends the call to the help text. A
    // second argument that is not a string makes get_str throw.
    std::string strCommand;
    if (request.params.size() == 2) strCommand = request.params[1].get_str();
    // An unknown command, such as "delete", counts as wrong usage and gets the help text. Past
    // this test the command is one of the three known words, which the branches below rely on.
    if (request.fHelpRequested || request.params.size() != 2 ||
        (strCommand != "onetry" && strCommand != "add" && strCommand != "remove")) {
        ThrowHelpWithExamples("addnode \"node\" \"add|remove|onetry\"\n"
                              "\nAttempts to add or remove a node from the addnode list.\n"
                              "Or try a connection to a node once.\n"
                              "\nArguments:\n"
                              "1. \"node\"     (string, required) The node (see getpeerinfo for nodes)\n"
                              "2. \"command\"  (string, required) 'add' to add a node to the list, 'remove' to remove "
                              "a node from the list, 'onetry' to try a connection to the node once\n",
                              "addnode", "\"192.168.0.6:6666\" \"onetry\"");
    }
    CConnman& connman = EnsureConnman();
    const std::string strNode = request.params[0].get_str();

    if (strCommand == "onetry") {
        // addr stays default-constructed, as the destination travels as text in the last argument;
        // strNode owns those characters during the call. This branch leaves the list of added
        // nodes alone. The outcome of the attempt is not reported, so null does not tell whether a
        // connection came about.
        CAddress addr;
        connman.OpenNetworkConnection(addr, false, nullptr, strNode.c_str());
        return NullUniValue;
    }
    // Only "add" and "remove" can arrive here, so the else branch is the removal. In both a false
    // result becomes an error: adding a listed node again, or removing one that is not listed,
    // does not pass silently.
    if (strCommand == "add") {
        if (!connman.AddNode(strNode)) throw JSONRPCError(RPC_CLIENT_NODE_ALREADY_ADDED, "Error: Node already added");
    } else if (!connman.RemoveAddedNode(strNode)) {
        throw JSONRPCError(RPC_CLIENT_NODE_NOT_ADDED, "Error: Node has not been added.");
    }
    return NullUniValue;
}

UniValue disconnectnode(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("disconnectnode \"node\" \n"
                              "\nImmediately disconnects from the specified node.\n"
                              "\nArguments:\n"
                              "1. \"node\"     (string, required) The node (see getpeerinfo for nodes)\n",
                              "disconnectnode", "\"192.168.0.6:6666\"");
    }
    // The node text is passed on as given, and a false result becomes the not-connected error. An
    // argument that is not a string throws in get_str before a disconnect is attempted.
    CConnman& connman = EnsureConnman();
    if (!connman.DisconnectNode(request.params[0].get_str()))
        throw JSONRPCError(RPC_CLIENT_NODE_NOT_CONNECTED, "Node not found in connected nodes");
    return NullUniValue;
}

UniValue getaddednodeinfo(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() > 1) {
        ThrowHelpWithExamples("getaddednodeinfo ( \"node\" )\n"
                              "\nReturns information about the given added node, or all added nodes\n"
                              "(note that onetry addnodes are not listed here)\n"
                              "\nArguments:\n"
                              "1. \"node\"   (string, optional) If provided, return information about this specific "
                              "node, otherwise all nodes are returned.\n"
                              "\nResult:\n"
                              "[\n"
                              "  {\n"
                              "    \"addednode\" : \"192.168.0.201\",   (string) The node IP address or name (as provided to addnode)\n"
                              "    \"connected\" : true|false,          (boolean) If connected\n"
                              "    \"addresses\" : [                    (list of objects) Only when connected = true\n"
                              "       {\n"
                              "         \"address\" : \"192.168.0.201:6666\",  (string) The TAVRIN server IP and port we're connected to\n"
                              "         \"connected\" : \"outbound\"           (string) connection, inbound or outbound\n"
                              "       }\n"
                              "     ]\n"
                              "  }\n"
                              "  ,...\n"
                              "]\n",
                              "getaddednodeinfo", "\"192.168.0.201\"");
    }
    // The full list is fetched even when one node is asked for and is cut down afterwards, so both
    // forms share the printing loop.
    std::vector<AddedNodeInfo> vInfo = EnsureConnman().GetAddedNodeInfo();

    if (request.params.size() == 1) {
        const std::string strNode = request.params[0].get_str();
        const auto it = std::find_if(vInfo.begin(), vInfo.end(),
                                     [&strNode](const AddedNodeInfo& info) { return info.strAddedNode == strNode; });
        if (it == vInfo.end()) throw JSONRPCError(RPC_CLIENT_NODE_NOT_ADDED, "Error: Node has not been added.");
        // The one-element vector is built from a copy of *it before the assignment replaces the
        // old contents, so the iterator is still valid when it is read. It must not be used after
        // this line.
        vInfo = std::vector<AddedNodeInfo>(1, *it);
    }

    UniValue ret(UniValue::VARR);
    for (const AddedNodeInfo& info : vInfo) {
        UniValue obj(UniValue::VOBJ);
        obj.__pushKV("addednode", info.strAddedNode);
        obj.__pushKV("connected", info.fConnected);
        // The array is present in both cases, with one element for a connected node and none
        // otherwise. The address and direction are read only when connected, since without a
        // connection there is nothing for them to describe.
        UniValue addresses(UniValue::VARR);
        if (info.fConnected) {
            UniValue address(UniValue::VOBJ);
            address.__pushKV("address", info.resolvedAddress.ToString());
            address.__pushKV("connected", info.fInbound ? "inbound" : "outbound");
            addresses.push_back(address);
        }
        obj.__pushKV("addresses", addresses);
        ret.push_back(obj);
    }
    return ret;
}

UniValue getnettotals(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples(
            "getnettotals\n"
            "\nReturns information about network traffic, including bytes in, bytes out,\n"
            "and current time.\n"
            "\nResult:\n"
            "{\n"
            "  \"totalbytesrecv\": n,   (numeric) Total bytes received\n"
            "  \"totalbytessent\": n,   (numeric) Total bytes sent\n"
            "  \"timemillis\": t,       (numeric) Current UNIX time in milliseconds\n"
            "  \"uploadtarget\":\n"
            "  {\n"
            "    \"timeframe\": n,                         (numeric) Length of the measuring timeframe in seconds\n"
            "    \"target\": n,                            (numeric) Target in bytes\n"
            "    \"target_reached\": true|false,           (boolean) True if target is reached\n"
            "    \"serve_historical_blocks\": true|false,  (boolean) True if serving historical blocks\n"
            "    \"bytes_left_in_cycle\": t,               (numeric) Bytes left in current time cycle\n"
            "    \"time_left_in_cycle\": t                 (numeric) Seconds left in current time cycle\n"
            "  }\n"
            "}\n",
            "getnettotals", "");
    }
    CConnman& connman = EnsureConnman();
    UniValue obj(UniValue::VOBJ);
    obj.__pushKV("totalbytesrecv", static_cast<int64_t>(connman.GetTotalBytesRecv()));
    obj.__pushKV("totalbytessent", static_cast<int64_t>(connman.GetTotalBytesSent()));
    // The time, read just after the totals, lets a client work out a rate from two calls. If
    // totalbytesrecv grows from 1000000 to 1600000 while timemillis grows by 2000, the node
    // received 300000 bytes per second.
    obj.__pushKV("timemillis", GetTimeMillis());

    UniValue outboundLimit(UniValue::VOBJ);
    outboundLimit.__pushKV("timeframe", static_cast<int64_t>(connman.GetMaxOutboundTimeframe()));
    outboundLimit.__pushKV("target", static_cast<int64_t>(connman.GetMaxOutboundTarget()));
    // The same function answers two questions. With false it tells whether the upload target is
    // reached; with true it applies the test meant for historical blocks. The second answer is
    // negated, because reaching that limit is what stops them from being served: true from the
    // call prints serve_historical_blocks as false.
    outboundLimit.__pushKV("target_reached", connman.OutboundTargetReached(false));
    outboundLimit.__pushKV("serve_historical_blocks", !connman.OutboundTargetReached(true));
    outboundLimit.__pushKV("bytes_left_in_cycle", static_cast<int64_t>(connman.GetOutboundTargetBytesLeft()));
    outboundLimit.__pushKV("time_left_in_cycle", static_cast<int64_t>(connman.GetMaxOutboundTimeLeftInCycle()));
    obj.__pushKV("uploadtarget", outboundLimit);
    return obj;
}

/** "host:port" of a valid proxy, else the empty text. */
std::string ProxyText(const proxyType& proxy)
{
    return proxy.IsValid() ? proxy.proxy.ToStringIPPort() : std::string();
}

UniValue GetNetworksInfo()
{
    UniValue networks(UniValue::VARR);
    // An enum cannot be incremented directly, so the loop counts in int and casts. NET_MAX is the
    // end bound and gets no entry itself, and NET_UNROUTABLE is skipped because it is not a
    // network that connections can be made over.
    for (int n = 0; n < NET_MAX; ++n) {
        const enum Network network = static_cast<enum Network>(n);
        if (network == NET_UNROUTABLE) continue;
        // Declared inside the loop, so that a proxy found for one network cannot show up under the
        // next. The return value of GetProxy is not needed, because ProxyText asks the object
        // itself whether it is valid.
        proxyType proxy;
        GetProxy(network, proxy);
        UniValue obj(UniValue::VOBJ);
        obj.__pushKV("name", GetNetworkName(network));
        obj.__pushKV("limited", IsLimited(network));
        obj.__pushKV("reachable", IsReachable(network));
        obj.__pushKV("proxy", ProxyText(proxy));
        obj.__pushKV("proxy_randomize_credentials", proxy.fRandomizeCredentials);
        networks.push_back(obj);
    }
    return networks;
}

UniValue getnetworkinfo(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples(
            "getnetworkinfo\n"
            "\nReturns an object containing various state info regarding P2P networking.\n"
            "\nResult:\n"
            "{\n"
            "  \"version\": xxxxx,                      (numeric) the server version\n"
            "  \"subversion\": \"/TAVRIN:x.x.x/\",     (string) the server subversion string\n"
            "  \"protocolversion\": xxxxx,              (numeric) the protocol version\n"
            "  \"localservices\": \"xxxxxxxxxxxxxxxx\", (string) the services we offer to the network\n"
            "  \"localrelay\": true|false,              (bool) true if transaction relay is requested from peers\n"
            "  \"timeoffset\": xxxxx,                   (numeric) the time offset\n"
            "  \"connections\": xxxxx,                  (numeric) the number of connections\n"
            "  \"networkactive\": true|false,           (bool) whether p2p networking is enabled\n"
            "  \"networks\": [                          (array) information per network\n"
            "  {\n"
            "    \"name\": \"xxx\",                     (string) network (ipv4, ipv6 or onion)\n"
            "    \"limited\": true|false,               (boolean) is the network limited using -onlynet?\n"
            "    \"reachable\": true|false,             (boolean) is the network reachable?\n"
            "    \"proxy\": \"host:port\"               (string) the proxy that is used for this network, or empty if none\n"
            "    \"proxy_randomize_credentials\": true|false,  (string) Whether randomized credentials are used\n"
            "  }\n"
            "  ,...\n"
            "  ],\n"
            "  \"relayfee\": x.xxxxxxxx,                (numeric) minimum relay fee for transactions in " +
                CURRENCY_UNIT + "/kB\n"
                "  \"incrementalfee\": x.xxxxxxxx,          (numeric) minimum fee increment for mempool limiting or BIP 125 replacement in " +
                CURRENCY_UNIT + "/kB\n"
                "  \"localaddresses\": [                    (array) list of local addresses\n"
                "  {\n"
                "    \"address\": \"xxxx\",                 (string) network address\n"
                "    \"port\": xxx,                         (numeric) network port\n"
                "    \"score\": xxx                         (numeric) relative score\n"
                "  }\n"
                "  ,...\n"
                "  ]\n"
                "  \"warnings\": \"...\"                    (string) any network warnings\n"
                "}\n",
            "getnetworkinfo", "");
    }
    // Held until the function returns, so also while the networks and the local addresses are
    // gathered. cs_mapLocalHost is taken inside it; code that needs both locks has to take them in
    // this order, or two threads can deadlock.
    LOCK(cs_main);
    UniValue obj(UniValue::VOBJ);
    obj.__pushKV("version", CLIENT_VERSION);
    obj.__pushKV("subversion", strSubVersion);
    obj.__pushKV("protocolversion", PROTOCOL_VERSION);
    // Where g_connman is null, localservices, networkactive and connections are missing and the
    // rest is still reported. Calling EnsureConnman here would fail the whole query and hide the
    // version and fee fields as well.
    if (g_connman) obj.__pushKV("localservices", strprintf("%016x", static_cast<uint64_t>(g_connman->GetLocalServices())));
    obj.__pushKV("localrelay", fRelayTxes);
    obj.__pushKV("timeoffset", GetTimeOffset());
    if (g_connman) {
        obj.__pushKV("networkactive", g_connman->GetNetworkActive());
        obj.__pushKV("connections", static_cast<int64_t>(g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL)));
    }
    obj.__pushKV("networks", GetNetworksInfo());
    obj.__pushKV("relayfee", ValueFromAmount(minRelayTxFee.GetFeePerKB()));
    obj.__pushKV("incrementalfee", ValueFromAmount(incrementalRelayFee.GetFeePerKB()));
    UniValue localAddresses(UniValue::VARR);
    {
        // The inner scope guards mapLocalHost against changes during the walk and releases the
        // lock once the entries are in JSON, before the warnings are fetched. An empty map gives
        // [].
        LOCK(cs_mapLocalHost);
        for (const auto& item : mapLocalHost) {
            UniValue rec(UniValue::VOBJ);
            rec.__pushKV("address", item.first.ToString());
            rec.__pushKV("port", item.second.nPort);
            rec.__pushKV("score", item.second.nScore);
            localAddresses.push_back(rec);
        }
    }
    obj.__pushKV("localaddresses", localAddresses);
    obj.__pushKV("warnings", GetWarnings("statusbar"));
    return obj;
}

UniValue setnetworkactive(const JSONRPCRequest& request)
{
    // The usage text is thrown directly and not through the help function used by the other
    // handlers, so it ends after the argument list without example calls.
    if (request.fHelpRequested || request.params.size() != 1) {
        throw std::runtime_error("setnetworkactive true|false\n"
                                 "\nDisable/enable all p2p network activity.\n"
                                 "\nArguments:\n"
                                 "1. \"state\"        (boolean, required) true to enable networking, false to disable\n");
    }
    CConnman& connman = EnsureConnman();
    connman.SetNetworkActive(request.params[0].get_bool());
    // The state is read back from the manager and not echoed from the argument, so the caller sees
    // what is in effect at that moment, even if another call has changed it in between.
    return connman.GetNetworkActive();
}

// clang-format off
const CRPCCommand vNetCommands[] = {
    //  category   name                  handler              fSafeModeAllowed  vParamNames
    {"network", "getconnectioncount", &getconnectioncount, true, {}},
    {"network", "ping",               &ping,               true, {}},
    {"network", "getpeerinfo",        &getpeerinfo,        true, {}},
    {"network", "addnode",            &addnode,            true, {"node", "command"}},
    {"network", "disconnectnode",     &disconnectnode,     true, {"node"}},
    {"network", "getaddednodeinfo",   &getaddednodeinfo,   true, {"node"}},
    {"network", "getnettotals",       &getnettotals,       true, {}},
    {"network", "getnetworkinfo",     &getnetworkinfo,     true, {}},
    {"network", "setban",             &setban,             true, {"subnet", "command", "bantime", "absolute"}},
    {"network", "listbanned",         &listbanned,         true, {}},
    {"network", "clearbanned",        &clearbanned,        true, {}},
    {"network", "setnetworkactive",   &setnetworkactive,   true, {"state"}},
};
// clang-format on

} // namespace

// Hands over pointers to the elements of vNetCommands, not copies, so the loop has to go by
// reference and the array has to keep its static storage. A new command needs only a row in that
// array; the loop picks it up.
void RegisterNetRPCCommands(CRPCTable& table)
{
    for (const CRPCCommand& command : vNetCommands) table.appendCommand(command.name, &command);
}
