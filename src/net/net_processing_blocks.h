// The branches of ProcessMessage that bring headers and whole blocks in:
// "headers" (accepted, followed up with "getheaders", and the blocks behind
// them fetched at once when the tip is recent) and "block" (a plain block to
// validation, a later-layout one to the certificate exchange). Message thread
// only; each takes cs_main itself and releases it before validation.
#ifndef TAVRIN_NET_NET_PROCESSING_BLOCKS_H
#define TAVRIN_NET_NET_PROCESSING_BLOCKS_H

#include "base/streams.h"
#include "net/net.h"

class CChainParams;

/** Headers messages of fewer entries whose first header does not connect are
 *  taken as announcements of a chain we have not seen. */
static const unsigned int MAX_HEADERS_ANNOUNCEMENT = 8;
/** Every this many unconnecting announcements in a row cost 20 points. */
static const int MAX_UNCONNECTING_HEADERS = 10;

/** False, through error(), for more than 2000 entries, a broken sequence or an
 *  invalid header; true otherwise. */
bool ProcessHeadersMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman);
/** Reads the block in the layout of the block after the active tip. Always true. */
bool ProcessBlockMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams, CConnman& connman);

#endif
