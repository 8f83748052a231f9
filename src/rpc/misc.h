// The utility command family: node information and testing commands
// (rpc/misc.cpp) and the address, multisignature and signed-message commands
// (rpc/miscaddress.cpp), with the redeem-script builder that the wallet's
// "addmultisigaddress" shares. Handlers run on RPC workers and the console's
// executor.
#ifndef TAVRIN_RPC_MISC_H
#define TAVRIN_RPC_MISC_H

#include "script/script.h"

#include <univalue.h>

class CWallet;
class JSONRPCRequest;

/** The m-of-n redeem script of params[0] (required count) and params[1] (key
 *  texts: hex public keys, or with a wallet also its key-hash addresses).
 *  Throws std::runtime_error with the refusal's text: a count below 1, fewer
 *  keys than required, more than 16 keys, a key that is not a valid public
 *  key, or a script over MAX_SCRIPT_ELEMENT_SIZE bytes. */
CScript _createmultisig_redeemScript(CWallet* const pwallet, const UniValue& params);

UniValue validateaddress(const JSONRPCRequest& request);
UniValue createmultisig(const JSONRPCRequest& request);
UniValue verifymessage(const JSONRPCRequest& request);
UniValue signmessagewithprivkey(const JSONRPCRequest& request);

#endif
