// Hidden commands of the test programs: "testecho" returns its parameters,
// "testsleep" holds its worker for the given milliseconds (or until a given
// file exists), first creating another given file to tell that a worker runs
// it, "testfail" throws the given code and message, "teststate" reports the
// node's start-up state (tip height and hash, local services, reindexing,
// importing, wallet, peer connections) so that tests need no chain command.
// Shared by the test host and the test programs; later commands for the tests
// are added here.
#ifndef TAVRIN_TEST_HOST_TESTCOMMANDS_H
#define TAVRIN_TEST_HOST_TESTCOMMANDS_H

/** Appends the test commands to tableRPC; call before StartRPC. Later calls
 *  change nothing. */
void RegisterTestCommands();

#endif
