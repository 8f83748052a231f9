// The handlers of the wallet's RPC commands, for the wallet's command table.
// Called through the command table only, on RPC worker threads and the
// console's executor.
#ifndef TAVRIN_WALLET_RPCHANDLERS_H
#define TAVRIN_WALLET_RPCHANDLERS_H

#include <univalue.h>

#include <cstdint>

class CTransaction;
class CWallet;
class JSONRPCRequest;

// Encryption, passphrase and lock commands.
UniValue encryptwallet(const JSONRPCRequest& request);
UniValue walletpassphrase(const JSONRPCRequest& request);
UniValue walletlock(const JSONRPCRequest& request);
UniValue walletpassphrasechange(const JSONRPCRequest& request);

// Maintenance and status commands.
UniValue resendwallettransactions(const JSONRPCRequest& request);
UniValue settxfee(const JSONRPCRequest& request);
UniValue backupwallet(const JSONRPCRequest& request);
UniValue abandontransaction(const JSONRPCRequest& request);
UniValue getunconfirmedbalance(const JSONRPCRequest& request);
UniValue getwalletinfo(const JSONRPCRequest& request);
UniValue keypoolrefill(const JSONRPCRequest& request);

// Sending commands.
UniValue sendtoaddress(const JSONRPCRequest& request);
UniValue sendfrom(const JSONRPCRequest& request);
UniValue sendmany(const JSONRPCRequest& request);

// Funding raw transactions and fee bumping.
UniValue fundrawtransaction(const JSONRPCRequest& request);
UniValue bumpfee(const JSONRPCRequest& request);

/** The virtual size of the transaction with a largest placeholder signature
 *  in every input; -5 when an input cannot be signed. Every input must spend
 *  an existing output of a wallet transaction; caller holds cs_wallet. */
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* pwallet);

#endif
