// Lingering closes of the HTTP server's connections. Closing a socket whose
// client has sent bytes the server has not read makes the system reset the
// connection and throw away what of the reply has not left yet. A
// connection closed right after its reply therefore reads and drops what
// its client sends, its own end sent behind the reply, until the client
// ends its side too or a short wait has passed, and only then is closed.
//
// Threads: InitHTTPLinger and StopHTTPLinger run on the start-up and
// shutdown thread while the event loop does not run; LingerHTTPSocket on
// the event thread.
#ifndef TAVRIN_RPC_HTTPLINGER_H
#define TAVRIN_RPC_HTTPLINGER_H

#include <event2/util.h>

#include <chrono>
#include <cstddef>

struct event_base;

/** Reads and drops what the client has sent and the server not yet read,
 *  at most some 64 KiB; true when the client has ended its side of the
 *  connection (or it failed), so that nothing more will come. */
bool DropUnread(evutil_socket_t fd);

/** Lingering sockets wait on base; at most nMax at once. */
void InitHTTPLinger(struct event_base* base, size_t nMax);
/** The connection of fd is about to be closed: its socket is kept open
 *  after fd itself is closed, for at most `wait`; its sending side is ended
 *  (behind what is already queued), and what its client sends is dropped
 *  until the client ends its side. When as many sockets linger as allowed,
 *  or the socket cannot be kept, only what the client has sent so far is
 *  dropped. */
void LingerHTTPSocket(evutil_socket_t fd, std::chrono::milliseconds wait);
/** Closes the sockets still lingering. */
void StopHTTPLinger();

#endif
