// Hidden chain commands of the test host, for tests that need blocks and pool
// transactions without a miner or peers: "testmine" builds and submits
// blocks paying to an address or to a key of the wallet, "testsubmitblock"
// and "testsubmittx" hand a block or a transaction to validation as a peer's
// would arrive, "testrawtx" reads a pool transaction, "testcoins" digests the
// unspent outputs after a full flush and "testbuildblock" returns a regtest
// block built on a given parent without submitting it. They run on the RPC
// worker threads and take cs_main themselves. Registered by tavrin-testnode
// only, never by the node program.
#ifndef TAVRIN_TEST_HOST_TESTCHAIN_H
#define TAVRIN_TEST_HOST_TESTCHAIN_H

/** Appends the chain commands to tableRPC, hidden; call before StartRPC.
 *  Later calls change nothing. */
void RegisterTestChainCommands();

#endif
