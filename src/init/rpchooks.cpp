// The RPC server's start and stop hooks and the safe-mode gate.
#include "init/init.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/warnings.h"
#include "rpc/blockchain.h"
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

// Forwards block-tip signals to RPCNotifyBlockChange while the RPC server runs, and refuses
// commands not marked for safe mode when GetWarnings("rpc") returns text, unless -disablesafemode
// is set.
void OnRPCStarted()
{
    uiInterface.NotifyBlockTip.connect(&RPCNotifyBlockChange);
}

void OnRPCStopped()
{
    uiInterface.NotifyBlockTip.disconnect(&RPCNotifyBlockChange);
    RPCNotifyBlockChange(false, nullptr);
    // With the signal disconnected, a new tip no longer wakes threads waiting on cvBlockChange, so
    // they are woken here.
    cvBlockChange.notify_all();
    LogPrint("rpc", "RPC stopped.\n");
}

void OnRPCPreCommand(const CRPCCommand& cmd)
{
    const std::string strWarning = GetWarnings("rpc");
    if (!strWarning.empty() && !GetBoolArg("-disablesafemode", DEFAULT_DISABLE_SAFEMODE) && !cmd.fSafeModeAllowed) {
        throw JSONRPCError(RPC_FORBIDDEN_BY_SAFE_MODE, std::string("Safe mode: ") + strWarning);
    }
}
