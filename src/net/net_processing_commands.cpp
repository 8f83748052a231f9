// ProcessMessage: the chain of commands, first match wins. Two gates keep a
// peer to the handshake: nothing but "version" before its version is known,
// nothing but "verack" before the handshake completes; each refusal costs a
// point. Every branch returns true when the message was handled or ignored.
#include "net/net_processing_receive.h"

#include "base/logging.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "net/net_processing.h"
#include "validation/validation.h"

bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv, int64_t nTimeReceived,
                    const CChainParams& chainparams, CConnman& connman, const std::atomic<bool>& interruptMsgProc)
{
    if (strCommand == NetMsgType::VERSION) {
        // The handshake's branch: consumed unread for now.
        return true;
    }

    if (pfrom->nVersion == 0) {
        // Must have a version message before anything else.
        LOCK(cs_main);
        Misbehaving(pfrom->GetId(), 1);
        return false;
    }

    if (strCommand == NetMsgType::VERACK) {
        // The handshake's second branch: consumed unread for now.
        return true;
    }

    if (!pfrom->fSuccessfullyConnected) {
        // Nothing but "verack" until the handshake is complete.
        LOCK(cs_main);
        Misbehaving(pfrom->GetId(), 1);
        return false;
    }

    if (strCommand == NetMsgType::NOTFOUND) {
        // The node does not act on missing items.
        return true;
    }

    // Newer peers may speak commands this node does not know: not a fault.
    LogPrint("net", "Unknown command \"%s\" from peer=%d\n", SanitizeString(strCommand), pfrom->GetId());
    return true;
}
