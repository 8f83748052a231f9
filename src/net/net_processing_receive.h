// The peer logic's slots on the node signal hub and its receive step: a new
// connection's record (and an outbound one's "version"), a closed
// connection's clean-up, and ProcessMessages, which takes one framed message
// off a peer's queue, checks it and hands it to ProcessMessage, turning the
// handlers' failures into log lines and "reject" messages. ProcessMessages and
// ProcessMessage run on the message thread; InitializeNode and FinalizeNode on
// the thread that creates or deletes the connection.
#ifndef TAVRIN_NET_NET_PROCESSING_RECEIVE_H
#define TAVRIN_NET_NET_PROCESSING_RECEIVE_H

#include "base/streams.h"
#include "net/net.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CChainParams;

/** Creates the peer's record (an existing one stays); an outbound peer is sent
 *  its "version" at once. Takes cs_main. */
void InitializeNode(CNode* pnode, CConnman& connman);
/** Removes the peer's record and its share of the counters; fUpdateConnectionTime
 *  asks the manager to record a connected outbound peer of score 0. Takes cs_main. */
void FinalizeNode(NodeId nodeid, bool& fUpdateConnectionTime);
/** Queues this node's "version" to the peer, with nTime as its time. */
void PushNodeVersion(CNode* pnode, CConnman& connman, int64_t nTime);

/** Handles at most one received message of the peer; true when the peer has
 *  more work waiting. */
bool ProcessMessages(CNode* pfrom, CConnman& connman, const std::atomic<bool>& interruptMsgProc);

/** Runs one message handler: a stream failure queues a "reject" (code
 *  REJECT_MALFORMED) of the command to the peer; it and any other exception
 *  are logged and count as false. */
bool CallMessageHandler(CNode* pfrom, const std::string& strCommand, unsigned int nMessageSize, CConnman& connman,
                        const std::function<bool()>& handler);

/** The handler of one message: the chain of commands. False for a fault the
 *  caller logs; a short payload throws the stream failure. */
bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv, int64_t nTimeReceived,
                    const CChainParams& chainparams, CConnman& connman, const std::atomic<bool>& interruptMsgProc);

#endif
