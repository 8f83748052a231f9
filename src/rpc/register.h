// The registration operations of the RPC command families: each appends its
// family's static table to a command table, row by row; a name already
// present is left as it was. Called by start-up before the server starts.
#ifndef TAVRIN_RPC_REGISTER_H
#define TAVRIN_RPC_REGISTER_H

class CRPCTable;

/** The chain commands. */
void RegisterBlockchainRPCCommands(CRPCTable& table);
/** The peer, network and ban commands. */
void RegisterNetRPCCommands(CRPCTable& table);
/** The node information, utility, address and signed-message commands. */
void RegisterMiscRPCCommands(CRPCTable& table);
/** The raw-transaction commands and the transaction-output proofs. */
void RegisterRawTransactionRPCCommands(CRPCTable& table);

#endif
