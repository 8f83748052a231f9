// The connection manager's process-wide switches that the GUI reaches.
// GUI thread only.
#ifndef TAVRIN_NET_NET_H
#define TAVRIN_NET_NET_H

/** Starts (true) or stops (false) the mapping of the listening port through UPnP. */
void MapPort(bool fUseUPnP);

#endif // TAVRIN_NET_NET_H
