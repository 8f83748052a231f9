// Hidden commands of the test programs: "testecho" returns its parameters,
// "testsleep" holds its worker for the given milliseconds, "testfail" throws
// the given code and message. Shared by the test host and the test programs.
#ifndef TAVRIN_TEST_HOST_TESTCOMMANDS_H
#define TAVRIN_TEST_HOST_TESTCOMMANDS_H

/** Appends the test commands to tableRPC; call before StartRPC. Later calls
 *  change nothing. */
void RegisterTestCommands();

#endif
