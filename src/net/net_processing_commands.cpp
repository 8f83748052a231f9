// ProcessMessage: the chain of commands, first match wins. A gate before it
// keeps bloom-filter messages from a node that does not offer the service;
// two gates inside it keep a peer to the handshake: nothing but "version"
// before its version is known, nothing but "verack" before the handshake
// completes; each refusal costs a point. A "reject" is logged and then goes on
// down the chain like any other command.
#include "net/net_processing_receive.h"

#include "base/logging.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "net/certificates.h"
#include "net/net_processing.h"
#include "net/net_processing_approved.h"
#include "net/net_processing_blocks.h"
#include "net/net_processing_branches.h"
#include "net/net_processing_compact.h"
#include "net/net_processing_miniblocks.h"
#include "validation/validation.h"

bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv, int64_t nTimeReceived,
                    const CChainParams& chainparams, CConnman& connman, const std::atomic<bool>& interruptMsgProc)
{
    if (!ProcessMessagePrelude(pfrom, strCommand, vRecv, chainparams, connman)) return true;

    if (!(pfrom->GetLocalServices() & NODE_BLOOM) &&
        (strCommand == NetMsgType::FILTERLOAD || strCommand == NetMsgType::FILTERADD)) {
        if (pfrom->nVersion >= NO_BLOOM_VERSION) {
            LOCK(cs_main);
            Misbehaving(pfrom->GetId(), 100);
        } else {
            // Older peers cannot know that the service is off.
            pfrom->fDisconnect = true;
        }
        return false;
    }

    if (strCommand == NetMsgType::REJECT) LogRejectMessage(vRecv);

    if (strCommand == NetMsgType::VERSION) return ProcessVersionMessage(pfrom, vRecv, connman);

    if (pfrom->nVersion == 0) {
        // Must have a version message before anything else.
        LOCK(cs_main);
        Misbehaving(pfrom->GetId(), 1);
        return false;
    }

    if (strCommand == NetMsgType::VERACK) return ProcessVerackMessage(pfrom, connman);

    if (!pfrom->fSuccessfullyConnected) {
        // Nothing but "verack" until the handshake is complete.
        LOCK(cs_main);
        Misbehaving(pfrom->GetId(), 1);
        return false;
    }

    // The names are distinct, so the order below only sets the cost: the
    // certificate answers, which come in bursts for every block, go first.
    if (strCommand == NetMsgType::VALIDATE_REQUEST) return ProcessValidateRequestMessage(pfrom, vRecv, chainparams, connman);
    if (strCommand == NetMsgType::VALIDATE_RESPONSE) return ProcessValidateResponseMessage(pfrom, vRecv, connman);
    if (strCommand == NetMsgType::VALIDATE_RESPONSE_BRIDGE_SYNC) {
        return ProcessValidateResponseBridgeMessage(pfrom, vRecv, connman);
    }
    if (strCommand == NetMsgType::GETBLOCKTXN) return ProcessGetBlockTxnMessage(pfrom, vRecv, connman, interruptMsgProc);
    if (!fImporting && !fReindex) {
        if (strCommand == NetMsgType::CMPCTBLOCK) {
            return ProcessCmpctBlockMessage(pfrom, vRecv, nTimeReceived, connman, interruptMsgProc);
        }
        if (strCommand == NetMsgType::BLOCKTXN) return ProcessBlockTxnMessage(pfrom, vRecv, connman);
        if (strCommand == NetMsgType::HEADERS) return ProcessHeadersMessage(pfrom, vRecv, chainparams, connman);
        if (strCommand == NetMsgType::BLOCK) return ProcessBlockMessage(pfrom, vRecv, chainparams, connman);
        if (strCommand == NetMsgType::MINIBLOCK) return ProcessMiniBlockMessage(pfrom, vRecv, chainparams, connman);
    }
    if (strCommand == NetMsgType::ASKMINIBLOCKS) return ProcessAskMiniBlocksMessage(pfrom, vRecv, connman);
    if (strCommand == NetMsgType::RECMINIBLOCKS) return ProcessRecMiniBlocksMessage(pfrom, vRecv);
    if (strCommand == NetMsgType::ADDR) return ProcessAddrMessage(pfrom, vRecv, connman, interruptMsgProc);
    if (strCommand == NetMsgType::SENDHEADERS) return ProcessSendHeadersMessage(pfrom);
    if (strCommand == NetMsgType::SENDCMPCT) return ProcessSendCmpctMessage(pfrom, vRecv);
    if (strCommand == NetMsgType::INV) return ProcessInvMessage(pfrom, vRecv, chainparams, connman, interruptMsgProc);
    if (strCommand == NetMsgType::GETDATA) {
        return ProcessGetDataMessage(pfrom, vRecv, chainparams, connman, interruptMsgProc);
    }
    if (strCommand == NetMsgType::GETMINIDATA) {
        return ProcessGetMiniDataMessage(pfrom, vRecv, chainparams, connman, interruptMsgProc);
    }
    if (strCommand == NetMsgType::GETBLOCKS) return ProcessGetBlocksMessage(pfrom, vRecv, chainparams);
    if (strCommand == NetMsgType::GETHEADERS) return ProcessGetHeadersMessage(pfrom, vRecv, connman);
    if (strCommand == NetMsgType::TX) return ProcessTxMessage(pfrom, vRecv, chainparams, connman);
    if (strCommand == NetMsgType::GETADDR) return ProcessGetAddrMessage(pfrom, connman);
    if (strCommand == NetMsgType::MEMPOOL) return ProcessMempoolMessage(pfrom, connman);
    if (strCommand == NetMsgType::PING) return ProcessPingMessage(pfrom, vRecv, connman);
    if (strCommand == NetMsgType::PONG) return ProcessPongMessage(pfrom, vRecv, nTimeReceived);
    if (strCommand == NetMsgType::FILTERLOAD) return ProcessFilterLoadMessage(pfrom, vRecv);
    if (strCommand == NetMsgType::FILTERADD) return ProcessFilterAddMessage(pfrom, vRecv);
    if (strCommand == NetMsgType::FILTERCLEAR) return ProcessFilterClearMessage(pfrom);
    if (strCommand == NetMsgType::FEEFILTER) return ProcessFeeFilterMessage(pfrom, vRecv);

    if (strCommand == NetMsgType::NOTFOUND) {
        // The node does not act on missing items.
        return true;
    }

    // Newer peers may speak commands this node does not know: not a fault.
    LogPrint("net", "Unknown command \"%s\" from peer=%d\n", SanitizeString(strCommand), pfrom->GetId());
    return true;
}
