// The process-wide set-up of libevent that must come before any event base:
// its thread support, so that other threads may activate events on a base.
// Whoever starts first (the HTTP server, Tor control) calls it; any thread.
#ifndef TAVRIN_NET_LIBEVENT_SETUP_H
#define TAVRIN_NET_LIBEVENT_SETUP_H

/** Switches libevent to the platform's thread support, once per process;
 *  later calls do nothing. Returns whether the switch succeeded. */
bool SetupLibeventThreads();

#endif
