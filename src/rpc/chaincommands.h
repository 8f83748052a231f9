// The chain table's handlers that live outside rpc/blockchain.cpp: the
// memory-pool queries, the unspent-output and chain-maintenance commands and
// the waits for blocks. Called through the command table only.
#ifndef TAVRIN_RPC_CHAINCOMMANDS_H
#define TAVRIN_RPC_CHAINCOMMANDS_H

#include <univalue.h>

class JSONRPCRequest;

UniValue getmempoolancestors(const JSONRPCRequest& request);
UniValue getmempooldescendants(const JSONRPCRequest& request);
UniValue getmempoolentry(const JSONRPCRequest& request);
UniValue getmempoolinfo(const JSONRPCRequest& request);
UniValue getrawmempool(const JSONRPCRequest& request);

UniValue gettxout(const JSONRPCRequest& request);
UniValue gettxoutsetinfo(const JSONRPCRequest& request);
UniValue pruneblockchain(const JSONRPCRequest& request);
UniValue verifychain(const JSONRPCRequest& request);
UniValue preciousblock(const JSONRPCRequest& request);
UniValue invalidateblock(const JSONRPCRequest& request);
UniValue reconsiderblock(const JSONRPCRequest& request);

UniValue waitfornewblock(const JSONRPCRequest& request);
UniValue waitforblock(const JSONRPCRequest& request);
UniValue waitforblockheight(const JSONRPCRequest& request);

#endif
