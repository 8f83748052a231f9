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

// Key dump file, imports, pruned funds, message signing and coin locks.
UniValue dumpprivkey(const JSONRPCRequest& request);
UniValue dumpwallet(const JSONRPCRequest& request);
UniValue importwallet(const JSONRPCRequest& request);
UniValue importprivkey(const JSONRPCRequest& request);
UniValue importaddress(const JSONRPCRequest& request);
UniValue importpubkey(const JSONRPCRequest& request);
UniValue importmulti(const JSONRPCRequest& request);
UniValue importprunedfunds(const JSONRPCRequest& request);
UniValue removeprunedfunds(const JSONRPCRequest& request);
UniValue signmessage(const JSONRPCRequest& request);
UniValue listunspent(const JSONRPCRequest& request);
UniValue lockunspent(const JSONRPCRequest& request);
UniValue listlockunspent(const JSONRPCRequest& request);

// Sending commands.
UniValue sendtoaddress(const JSONRPCRequest& request);
UniValue sendfrom(const JSONRPCRequest& request);
UniValue sendmany(const JSONRPCRequest& request);

// Funding raw transactions and fee bumping.
UniValue fundrawtransaction(const JSONRPCRequest& request);
UniValue bumpfee(const JSONRPCRequest& request);

// Addresses and accounts.
UniValue getnewaddress(const JSONRPCRequest& request);
UniValue getaccountaddress(const JSONRPCRequest& request);
UniValue getrawchangeaddress(const JSONRPCRequest& request);
UniValue addmultisigaddress(const JSONRPCRequest& request);
UniValue addwitnessaddress(const JSONRPCRequest& request);
UniValue setaccount(const JSONRPCRequest& request);
UniValue getaccount(const JSONRPCRequest& request);
UniValue getaddressesbyaccount(const JSONRPCRequest& request);
UniValue movecmd(const JSONRPCRequest& request);
UniValue listaccounts(const JSONRPCRequest& request);
UniValue listaddressgroupings(const JSONRPCRequest& request);

// Received amounts and balances.
UniValue getreceivedbyaddress(const JSONRPCRequest& request);
UniValue getreceivedbyaccount(const JSONRPCRequest& request);
UniValue listreceivedbyaddress(const JSONRPCRequest& request);
UniValue listreceivedbyaccount(const JSONRPCRequest& request);
UniValue getbalance(const JSONRPCRequest& request);

// Transaction listings.
UniValue listtransactions(const JSONRPCRequest& request);
UniValue listsinceblock(const JSONRPCRequest& request);
UniValue gettransaction(const JSONRPCRequest& request);

/** The virtual size of the transaction with a largest placeholder signature
 *  in every input; -5 when an input cannot be signed. Every input must spend
 *  an existing output of a wallet transaction; caller holds cs_wallet. */
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* pwallet);

#endif
