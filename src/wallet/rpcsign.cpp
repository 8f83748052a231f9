// The message signing command: signmessage, over the node's signed-message scheme.
#include "rpc/server.h"
#include "script/base58.h"
#include "script/key.h"
#include "validation/messagesign.h"
#include "validation/validation.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <string>

// Signs a message with the private key behind an address and hands back the signature text. The
// request passes a chain of gates in order: wallet, help or argument count, lock state, address,
// key id, key. Past the first gate, whatever fails leaves by an exception, so the signer sees only
// a key the wallet really gave out. The wallet is only read here.
UniValue signmessage(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 2) {
        throw std::runtime_error(
            "signmessage \"address\" \"message\"\n"
            "\nSign a message with the private key of an address" +
            HelpRequiringPassphrase(pwallet) +
            "\n"
            "\nArguments:\n"
            "1. \"address\"         (string, required) The TAVRIN address to use for the private key.\n"
            "2. \"message\"         (string, required) The message to create a signature of.\n"
            "\nResult:\n"
            "\"signature\"          (string) The signature of the message encoded in base 64\n"
            "\nExamples:\n"
            "\nUnlock the wallet for 30 seconds\n" +
            HelpExampleCli("walletpassphrase", "\"mypassphrase\" 30") + "\nCreate the signature\n" +
            HelpExampleCli("signmessage", "\"mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef\" \"my message\"") +
            "\nVerify the signature\n" +
            HelpExampleCli("verifymessage", "\"mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef\" \"signature\" \"my message\"") +
            "\nAs json rpc\n" +
            HelpExampleRpc("signmessage", "\"mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef\", \"my message\""));
    }

    // Taken before the unlock check and held until the return, so that check, the key lookup and
    // the signing run under one hold of both locks.
    LOCK2(cs_main, pwallet->cs_wallet);
    EnsureWalletIsUnlocked(pwallet);

    const std::string strAddress = request.params[0].get_str();
    const std::string strMessage = request.params[1].get_str();

    const CTAVRINAddress addr(strAddress);
    if (!addr.IsValid()) throw JSONRPCError(RPC_TYPE_ERROR, "Invalid address");
    CKeyID keyID;
    // Validity is not enough: an address can be well formed and still name no key, and keyID may
    // be used only after this succeeds.
    if (!addr.GetKeyID(keyID)) throw JSONRPCError(RPC_TYPE_ERROR, "Address does not refer to key");

    CKey key;
    // An address belonging to someone else passes both checks above and stops here, hence a wallet
    // error and not a type error.
    if (!pwallet->GetKey(keyID, key)) throw JSONRPCError(RPC_WALLET_ERROR, "Private key not available");

    std::string strSignature;
    if (!SignMessageWithKey(key, strMessage, strSignature)) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Sign failed");
    }
    return strSignature;
}
