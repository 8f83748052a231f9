// The control branches: "reject" (logged only), "sendheaders", "sendcmpct",
// "ping", "pong" and "feefilter", and the connection bloom filter's
// "filterload", "filteradd" and "filterclear".
#include "net/net_processing_branches.h"

#include "base/logging.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "net/bloom.h"
#include "net/net_processing.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "script/script.h"
#include "types/amount.h"
#include "validation/validation.h"

#include <ios>
#include <string>
#include <vector>

// Applies small per-peer messages: each handler reads its payload, then records a preference, a
// timing or a filter, or sends an answer. CNodeState is touched under cs_main, the filter and
// fRelayTxes under cs_filter, the fee filter under cs_feeFilter. LogRejectMessage catches its own
// read failures and the pong handler measures the payload first; elsewhere a truncated payload
// throws to the caller before any peer state changes. An oversized filter or element costs the
// peer 100 points but still counts as handled.
void LogRejectMessage(CDataStream& vRecv)
{
    // Read only for the log: nothing is decided on a peer's rejects.
    if (!fDebug) return;
    try {
        std::string strMsg;
        unsigned char ccode = 0;
        std::string strReason;
        vRecv >> LIMITED_STRING(strMsg, CMessageHeader::COMMAND_SIZE) >> ccode >>
            LIMITED_STRING(strReason, MAX_REJECT_MESSAGE_LENGTH);

        // The code is printed as a number: a ccode of 16 gives "code 16", not a control character.
        std::string strText = strMsg + " code " + itostr(ccode) + ": " + strReason;
        if (strMsg == NetMsgType::BLOCK || strMsg == NetMsgType::TX) {
            uint256 hash;
            // If the hash is missing the read throws, and the text built so far is dropped for the
            // line in the catch.
            vRecv >> hash;
            strText += ": hash " + hash.ToString();
        }
        LogPrint("net", "Reject %s\n", SanitizeString(strText));
    } catch (const std::ios_base::failure&) {
        LogPrint("net", "Unparseable reject message received\n");
    }
}

bool ProcessSendHeadersMessage(CNode* pfrom)
{
    LOCK(cs_main);
    CNodeState* state = FindNodeState(pfrom->GetId());
    if (state != nullptr) state->fWantsHeaders = true;
    return true;
}

bool ProcessSendCmpctMessage(CNode* pfrom, CDataStream& vRecv)
{
    bool fAnnounceUsingCMPCTBLOCK = false;
    uint64_t nCMPCTBLOCKVersion = 0;
    vRecv >> fAnnounceUsingCMPCTBLOCK >> nCMPCTBLOCKVersion;
    const bool fLocalWitness = (pfrom->GetLocalServices() & NODE_WITNESS) != 0;
    // Version 2 counts only when this node offers NODE_WITNESS. Other versions, including the 0
    // that ProcessVerackMessage sends, are ignored without penalty.
    if (nCMPCTBLOCKVersion != 1 && !(nCMPCTBLOCKVersion == 2 && fLocalWitness)) return true;

    LOCK(cs_main);
    CNodeState* state = FindNodeState(pfrom->GetId());
    if (state == nullptr) return true;
    // The first version accepted decides whether the peer wants witnesses;
    // an announcement of the other version changes no preference.
    if (!state->fSendsCompactBlocks) {
        state->fSendsCompactBlocks = true;
        state->fWantsCompactWitness = nCMPCTBLOCKVersion == 2;
    }
    // Say version 2 came first, so fWantsCompactWitness is true: a later version 1 compares true
    // with false and leaves fWantsCompactAnnounce alone, while another version 2 may switch it on
    // or off.
    if (state->fWantsCompactWitness == (nCMPCTBLOCKVersion == 2)) {
        state->fWantsCompactAnnounce = fAnnounceUsingCMPCTBLOCK;
    }
    if (!state->fCompactVersionOk) {
        state->fCompactVersionOk = fLocalWitness ? nCMPCTBLOCKVersion == 2 : nCMPCTBLOCKVersion == 1;
    }
    return true;
}

bool ProcessPingMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman)
{
    // Older peers send a ping without nonce and expect no answer.
    if (pfrom->nVersion > BIP0031_VERSION) {
        uint64_t nonce = 0;
        vRecv >> nonce;
        connman.PushMessage(pfrom, CNetMsgMaker(pfrom->GetSendVersion()).Make(NetMsgType::PONG, nonce));
    }
    return true;
}

bool ProcessPongMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived)
{
    // Taken before the read, which shrinks vRecv, so that the log shows the whole payload's size.
    const size_t nAvail = vRecv.size();
    uint64_t nonce = 0;
    bool bPingFinished = false;
    std::string sProblem;

    if (nAvail >= sizeof(nonce)) {
        vRecv >> nonce;
        const uint64_t nSent = pfrom->nPingNonceSent;
        if (nSent == 0) {
            sProblem = "Unsolicited pong without ping";
        } else if (nonce == nSent) {
            bPingFinished = true;
            // In microseconds: a ping started at 1,000,000 and answered at 1,045,000 took 45,000.
            // A difference of zero or less is not recorded, yet the ping still ends.
            const int64_t pingUsecTime = nTimeReceived - pfrom->nPingUsecStart;
            if (pingUsecTime > 0) {
                pfrom->nPingUsecTime = pingUsecTime;
                pfrom->nMinPingUsecTime = std::min(pfrom->nMinPingUsecTime.load(), pingUsecTime);
            } else {
                // The clock went backwards.
                sProblem = "Timing mishap";
            }
        } else {
            // A wrong nonzero nonce leaves the ping outstanding, so the right pong can still
            // arrive.
            sProblem = "Nonce mismatch";
            if (nonce == 0) {
                // A zero nonce cancels the ping: the peer could not answer it.
                bPingFinished = true;
                sProblem = "Nonce zero";
            }
        }
    } else {
        bPingFinished = true;
        sProblem = "Short payload";
    }

    if (!sProblem.empty()) {
        // Logged before the reset below, which would turn the expected nonce into 0.
        LogPrint("net", "pong peer=%d: %s, %x expected, %x received, %u bytes\n", pfrom->GetId(), sProblem,
                 pfrom->nPingNonceSent.load(), nonce, nAvail);
    }
    if (bPingFinished) pfrom->nPingNonceSent = 0;
    return true;
}

bool ProcessFeeFilterMessage(CNode* pfrom, CDataStream& vRecv)
{
    CAmount newFeeFilter = 0;
    vRecv >> newFeeFilter;
    // An amount out of range is ignored and the previous filter stays.
    if (InMoneyRange(newFeeFilter)) {
        {
            LOCK(pfrom->cs_feeFilter);
            pfrom->minFeeFilter = newFeeFilter;
        }
        LogPrint("net", "received: feefilter of %s from peer=%d\n", CFeeRate(newFeeFilter).ToString(), pfrom->GetId());
    }
    return true;
}

bool ProcessFilterLoadMessage(CNode* pfrom, CDataStream& vRecv)
{
    std::unique_ptr<CBloomFilter> filter(new CBloomFilter());
    vRecv >> *filter;
    if (!filter->IsWithinSizeConstraints()) {
        // There is no excuse for sending a too-large filter.
        LOCK(cs_main);
        Misbehaving(pfrom->GetId(), 100);
        return true;
    }
    LOCK(pfrom->cs_filter);
    // Swapped in and updated under one lock, so that no holder of cs_filter sees the new filter
    // before UpdateEmptyFull has run.
    pfrom->pfilter = std::move(filter);
    pfrom->pfilter->UpdateEmptyFull();
    pfrom->fRelayTxes = true;
    return true;
}

bool ProcessFilterAddMessage(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<unsigned char> vData;
    vRecv >> vData;
    // Nodes must never send data items over the script element limit: no
    // script could match them.
    const bool bad = vData.size() > MAX_SCRIPT_ELEMENT_SIZE;
    if (!bad) {
        LOCK(pfrom->cs_filter);
        pfrom->pfilter->insert(vData);
    } else {
        LOCK(cs_main);
        Misbehaving(pfrom->GetId(), 100);
    }
    return true;
}

bool ProcessFilterClearMessage(CNode* pfrom)
{
    LOCK(pfrom->cs_filter);
    // Replaced by a fresh object rather than null, because ProcessFilterAddMessage dereferences
    // pfilter.
    if (pfrom->GetLocalServices() & NODE_BLOOM) pfrom->pfilter.reset(new CBloomFilter());
    pfrom->fRelayTxes = true;
    return true;
}
