#include "wallet/rpchelpers.h"

#include "rpc/protocol.h"
#include "wallet/wallet.h"

CWallet* GetWalletForJSONRPCRequest(const JSONRPCRequest&)
{
    return pwalletMain;
}

std::string HelpRequiringPassphrase(CWallet* pwallet)
{
    return pwallet && pwallet->IsCrypted() ? "\nRequires wallet passphrase to be set with walletpassphrase call."
                                           : "";
}

void EnsureWalletIsUnlocked(CWallet* pwallet)
{
    if (pwallet->IsLocked()) {
        throw JSONRPCError(RPC_WALLET_UNLOCK_NEEDED,
                           "Error: Please enter the wallet passphrase with walletpassphrase first.");
    }
}
