// The compact-block branches of ProcessMessage. Message thread only; each
// takes cs_main itself and releases it before validation, the certificate
// exchange and a re-entry of ProcessMessage. True: handled.
#ifndef TAVRIN_NET_NET_PROCESSING_COMPACT_H
#define TAVRIN_NET_NET_PROCESSING_COMPACT_H

#include "base/streams.h"
#include "net/net.h"
#include "types/block.h"

#include <atomic>
#include <cstdint>
#include <string>

bool ProcessCmpctBlockMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived, CConnman& connman,
                              const std::atomic<bool>& interruptMsgProc);
bool ProcessBlockTxnMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman);
bool ProcessGetBlockTxnMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman,
                               const std::atomic<bool>& interruptMsgProc);

/** Gives a block rebuilt from compact data the certificate that travelled
 *  with it (nothing for the first layout; the third layout's mini-block list
 *  never travels). */
void SetStrings(CBlock& block, const std::string& strCertificate);
void SetStrings(CBlock2& block, const std::string& strCertificate);
void SetStrings(CBlock3& block, const std::string& strCertificate);

#endif
