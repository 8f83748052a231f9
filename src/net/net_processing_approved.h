// What ProcessMessage does before its command chain, whatever the command:
// it hands at most one block or mini block whose certificate was approved to
// validation (a full block that extends the tip, or the next mini block),
// removes at most one settled and one expired mini-block request per table,
// logs the message and applies "-dropmessagestest". Approved blocks thus
// enter at the pace of incoming messages, one per message, from any peer;
// a pass of the message handler in which a peer has no message takes one up
// as well, so that the approval the last message brought does not wait for
// another. Message thread only; takes cs_main itself and releases it before
// validation.
#ifndef TAVRIN_NET_NET_PROCESSING_APPROVED_H
#define TAVRIN_NET_NET_PROCESSING_APPROVED_H

#include "base/streams.h"
#include "net/net.h"

#include <string>

class CChainParams;

/** Runs the steps for one received message of pfrom; false when the drop
 *  test drops the message, which then counts as handled. */
bool ProcessMessagePrelude(CNode* pfrom, const std::string& strCommand, const CDataStream& vRecv,
                           const CChainParams& chainparams, CConnman& connman);

/** For a pass in which pfrom has no message: takes up one approved block or
 *  mini block that fits, as the steps before a command do; true when one was
 *  (others may fit now). */
bool TakeUpApprovedWithoutMessage(CNode* pfrom, const CChainParams& chainparams, CConnman& connman);

#endif
