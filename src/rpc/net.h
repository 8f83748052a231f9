// The network command family: the peer and network commands (rpc/net.cpp)
// and the ban commands (rpc/netbans.cpp), which share the test for the
// connection manager. Handlers run on RPC workers and the console's executor.
#ifndef TAVRIN_RPC_NET_H
#define TAVRIN_RPC_NET_H

#include <univalue.h>

class CConnman;
class JSONRPCRequest;

/** The process's connection manager; -31 "Error: Peer-to-peer functionality
 *  missing or disabled" when the node runs without one. */
CConnman& EnsureConnman();

UniValue setban(const JSONRPCRequest& request);
UniValue listbanned(const JSONRPCRequest& request);
UniValue clearbanned(const JSONRPCRequest& request);

#endif
