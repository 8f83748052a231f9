// The helpers that every RPC handler needing the wallet uses: the wallet a
// request acts on, the unlocked-wallet check and the passphrase notice of help
// texts. Called on RPC worker threads and the console's executor.
#ifndef TAVRIN_WALLET_RPCHELPERS_H
#define TAVRIN_WALLET_RPCHELPERS_H

#include <string>

class CWallet;
class JSONRPCRequest;

/** The process's wallet, whatever the request holds; null when there is none. */
CWallet* GetWalletForJSONRPCRequest(const JSONRPCRequest& request);

/** "\nRequires wallet passphrase to be set with walletpassphrase call." for an
 *  encrypted wallet, else the empty text. */
std::string HelpRequiringPassphrase(CWallet* pwallet);

/** Throws -13 when the wallet is encrypted and locked. */
void EnsureWalletIsUnlocked(CWallet* pwallet);

#endif
