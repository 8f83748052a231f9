// The test host's chain commands: "testcoins", a digest of the unspent
// outputs after a full flush, and "testbuildblock", a regtest block built on
// a given parent and returned as hex without being submitted. They run on the
// RPC worker threads and take cs_main themselves.
#ifndef TAVRIN_TEST_HOST_TESTCHAIN_H
#define TAVRIN_TEST_HOST_TESTCHAIN_H

/** Adds the chain commands to the RPC table, hidden. */
void RegisterTestChainCommands();

#endif
