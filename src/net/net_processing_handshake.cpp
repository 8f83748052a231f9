// The handshake's branches: "version" (its checks, our reply, the address and
// clock bookkeeping and the fixed "alert" for old peers) and "verack".
#include "net/net_processing_branches.h"

#include "base/cleanse.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "init/init.h"
#include "net/certificates.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_state.h"
#include "net/netmessagemaker.h"
#include "net/timedata.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <string>
#include <vector>

namespace {

/** The pending certificate requests go out again at once when a dialled
 *  connection fails its handshake; an inbound one, which anyone can open and
 *  refuse at will, forces nothing. */
void ResendAfterRefusal(CNode* pfrom, CConnman& connman)
{
    if (!pfrom->fInbound) ResendCertificateNoAnswer(pfrom, connman, true);
}

/** The command of the retired alert mechanism; only ever sent. */
const char* const ALERT_COMMAND = "alert";

/** The payload old peers get as "alert": 168 bytes of our own choosing (all
 *  zero), which no node of this network parses. */
const char* const ALERT_PAYLOAD_HEX =
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000";

// Sent with INIT_PROTO_VERSION because no common version has been agreed yet. The fields are in
// the order LogRejectMessage reads them: command, a code of one byte, which is why nCode is
// narrowed, and the reason. No hash follows, as that belongs to block and tx rejects.
void PushVersionReject(CNode* pfrom, CConnman& connman, unsigned int nCode, const std::string& strReason)
{
    connman.PushMessage(pfrom, CNetMsgMaker(INIT_PROTO_VERSION)
                                   .Make(NetMsgType::REJECT, std::string(NetMsgType::VERSION),
                                         static_cast<unsigned char>(nCode), strReason));
}

void PushAlert(CNode* pfrom, CConnman& connman, int nSendVersion)
{
    std::vector<unsigned char> vAlert = ParseHex(ALERT_PAYLOAD_HEX);
    // CFlatData writes the raw bytes without a length prefix. Make has serialized them into msg by
    // the time vAlert is wiped, so the wipe does not touch what is sent.
    CSerializedNetMsg msg = CNetMsgMaker(nSendVersion).Make(ALERT_COMMAND, CFlatData(vAlert));
    memory_cleanse(vAlert.data(), vAlert.size());
    connman.PushMessage(pfrom, std::move(msg));
}

} // namespace

int64_t SaturatingSubtract(int64_t a, int64_t b)
{
    // A plain signed subtraction that overflows is undefined behaviour, so the builtin reports it
    // instead. With a = 5 and b = the int64 minimum the result is the maximum; with a = the
    // minimum and b = 1 it is the minimum.
    int64_t nResult;
    if (!__builtin_sub_overflow(a, b, &nResult)) return nResult;
    // Only a difference of opposite signs overflows: its sign is a's.
    return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// Works in stages: read the mandatory fields, refuse unsuitable peers, read the optional fields,
// detect a connection to ourselves, answer, then store what was learnt on the node. A refusal
// returns false, with fDisconnect set unless the message was a duplicate; a connection to
// ourselves is dropped but returns true. These early exits leave the negotiated versions unset.
bool ProcessVersionMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman)
{
    // nVersion stays 0 until a version message has been accepted. Testing it before any read keeps
    // a second message from overwriting the agreed values.
    if (pfrom->nVersion != 0) {
        PushVersionReject(pfrom, connman, REJECT_DUPLICATE, "Duplicate version message");
        LOCK(cs_main);
        Misbehaving(pfrom->GetId(), 1);
        return false;
    }

    int nVersion = 0;
    uint64_t nServiceInt = 0;
    int64_t nTime = 0;
    CAddress addrMe;
    vRecv >> nVersion >> nServiceInt >> nTime >> addrMe;
    const ServiceFlags nServices = static_cast<ServiceFlags>(nServiceInt);
    // These defaults stand for whatever the peer leaves out: a payload that ends after the nonce
    // keeps height -1 and fRelay true.
    uint64_t nNonce = 1;
    int nStartingHeight = -1;
    bool fRelay = true;
    std::string strSubVer;
    std::string cleanSubVer;

    // Done ahead of the checks, so the services of a dialled address are recorded even if the peer
    // is then refused. An inbound peer cannot change this record.
    if (!pfrom->fInbound) connman.SetServices(pfrom->addr, nServices);

    // Nonzero when an expected bit is missing: with 9 expected and 1 offered, 9 & ~1 leaves 8 and
    // the peer is refused. Extra bits offered do no harm.
    if (pfrom->nServicesExpected & ~nServices) {
        LogPrint("net", "peer=%d does not offer the expected services (%08x offered, %08x expected); disconnecting\n",
                 pfrom->GetId(), nServiceInt, static_cast<uint64_t>(pfrom->nServicesExpected));
        PushVersionReject(pfrom, connman, REJECT_NONSTANDARD,
                          strprintf("Expected to offer services %08x", static_cast<uint64_t>(pfrom->nServicesExpected)));
        pfrom->fDisconnect = true;
        ResendAfterRefusal(pfrom, connman);
        return false;
    }

    if (nVersion < MIN_PEER_PROTO_VERSION) {
        // Any peer can send this on every connection: a "net" line.
        LogPrint("net", "peer=%d using obsolete version %i; disconnecting\n", pfrom->GetId(), nVersion);
        PushVersionReject(pfrom, connman, REJECT_OBSOLETE,
                          strprintf("Version must be %d or greater", MIN_PEER_PROTO_VERSION));
        pfrom->fDisconnect = true;
        ResendAfterRefusal(pfrom, connman);
        return false;
    }

    // From here on the fields are optional but their order is fixed, so each is read only if bytes
    // remain. The address and the nonce come as a pair: a payload that ends between them throws.
    if (!vRecv.empty()) {
        CAddress addrFrom;
        vRecv >> addrFrom >> nNonce;
    }
    if (!vRecv.empty()) {
        vRecv >> LIMITED_STRING(strSubVer, MAX_SUBVERSION_LENGTH);
        cleanSubVer = SanitizeString(strSubVer);
    }
    if (!vRecv.empty()) vRecv >> nStartingHeight;
    if (!vRecv.empty()) vRecv >> fRelay;

    if (pfrom->fInbound && !connman.CheckIncomingNonce(nNonce)) {
        LogPrintf("connected to self at %s, disconnecting\n", pfrom->addr.ToString());
        pfrom->fDisconnect = true;
        ResendAfterRefusal(pfrom, connman);
        return true;
    }

    // An inbound peer gets our version only after its own has passed the checks, and before the
    // verack. The time sent does not yet include this peer's clock, which AddTimeData receives
    // further down.
    if (pfrom->fInbound) {
        if (addrMe.IsRoutable()) SeenLocal(addrMe);
        PushNodeVersion(pfrom, connman, GetAdjustedTime());
    }

    // The lower of the two versions, so that both sides can read the messages: a newer peer is
    // spoken to in ours, an older one in its own.
    const int nSendVersion = std::min(nVersion, PROTOCOL_VERSION);
    connman.PushMessage(pfrom, CNetMsgMaker(nSendVersion).Make(NetMsgType::VERACK));

    pfrom->nServices = nServices;
    pfrom->SetAddrLocal(addrMe);
    {
        LOCK(pfrom->cs_SubVer);
        pfrom->strSubVer = strSubVer;
        pfrom->cleanSubVer = cleanSubVer;
    }
    pfrom->nStartingHeight = nStartingHeight;
    pfrom->fClient = !(nServices & NODE_NETWORK);
    {
        // The filter branches write fRelayTxes under this same lock; a peer that asked for no
        // relay here can turn it on later with "filterload" or "filterclear".
        LOCK(pfrom->cs_filter);
        pfrom->fRelayTxes = fRelay;
    }
    // Must be set before later branches such as "ping" and "verack" build their answers with
    // GetSendVersion.
    pfrom->SetSendVersion(nSendVersion);
    pfrom->nVersion = nVersion;

    {
        LOCK(cs_main);
        CNodeState* state = FindNodeState(pfrom->GetId());
        if (state != nullptr) {
            if (nServices & NODE_WITNESS) state->fWitnessPeer = true;
            RecomputePreferredPeer(state, pfrom);
        }
    }

    if (!pfrom->fInbound) {
        // Tell the peer where we can be reached, and ask it whom it knows.
        if (fListen && !IsInitialBlockDownload()) {
            CAddress addr = GetLocalAddress(&pfrom->addr, pfrom->GetLocalServices());
            FastRandomContext insecure_rand;
            if (addr.IsRoutable()) {
                LogPrint("net", "ProcessMessages: advertising address %s\n", addr.ToString());
                pfrom->PushAddress(addr, insecure_rand);
            } else if (IsPeerAddrLocalGood(pfrom)) {
                // No routable address of our own is known, so the IP the peer reported for us is
                // put into addr; the rest of addr stays as GetLocalAddress gave it.
                addr.SetIP(addrMe);
                LogPrint("net", "ProcessMessages: advertising address %s\n", addr.ToString());
                pfrom->PushAddress(addr, insecure_rand);
            }
        }
        // One reason is enough: an old peer that is not a one-shot connection is still asked while
        // fewer than 1000 addresses are known, so at 999 but not at 1000.
        if (pfrom->fOneShot || pfrom->nVersion >= CADDR_TIME_VERSION || connman.GetAddressCount() < 1000) {
            connman.PushMessage(pfrom, CNetMsgMaker(nSendVersion).Make(NetMsgType::GETADDR));
            pfrom->fGetAddr = true;
        }
        connman.MarkAddressGood(pfrom->addr);
    }

    LogPrintf("receive version message: %s: version %d, blocks=%d, us=%s, peer=%d%s\n", cleanSubVer, pfrom->nVersion.load(),
              pfrom->nStartingHeight.load(), addrMe.ToString(), pfrom->GetId(),
              fLogIPs ? ", peeraddr=" + pfrom->addr.ToString() : std::string());

    // A time near the int64 limits would overflow the difference.
    const int64_t nTimeOffset = SaturatingSubtract(nTime, GetTime());
    // Positive when the peer's clock is ahead: its 1010 against our 1000 gives 10.
    pfrom->nTimeOffset = nTimeOffset;
    AddTimeData(pfrom->addr, nTimeOffset);

    // The bound is inclusive, as is the one in ProcessVerackMessage, so a peer at exactly
    // SENDHEADERS_VERSION gets both the alert and "sendheaders".
    if (pfrom->nVersion <= SENDHEADERS_VERSION) PushAlert(pfrom, connman, nSendVersion);

    // A feeler only checks that the address answers.
    if (pfrom->fFeeler) {
        // Feelers are connections we dial, so the branch above has already marked the address good
        // before the disconnect is requested.
        assert(!pfrom->fInbound);
        pfrom->fDisconnect = true;
    }
    return true;
}

// Completes what ProcessVersionMessage began and relies on the nVersion and send version stored
// there. fSuccessfullyConnected is set last, once our own announcement preferences have been
// pushed.
bool ProcessVerackMessage(CNode* pfrom, CConnman& connman)
{
    pfrom->SetRecvVersion(std::min(pfrom->nVersion.load(), PROTOCOL_VERSION));

    if (!pfrom->fInbound) {
        LOCK(cs_main);
        CNodeState* state = FindNodeState(pfrom->GetId());
        if (state != nullptr) state->fConnectedOutbound = true;
    }

    const CNetMsgMaker msgMaker(pfrom->GetSendVersion());
    if (pfrom->nVersion >= SENDHEADERS_VERSION) {
        // Block announcements as headers, please.
        connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::SENDHEADERS));
    }
    if (pfrom->nVersion >= SHORT_IDS_BLOCKS_VERSION) {
        // Version 0 offers nothing the receiving side accepts: compact blocks
        // are never agreed through this handshake.
        const bool fAnnounceUsingCMPCTBLOCK = false;
        const uint64_t nCMPCTBLOCKVersion = 0;
        if (pfrom->GetLocalServices() & NODE_WITNESS) {
            connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::SENDCMPCT, fAnnounceUsingCMPCTBLOCK, nCMPCTBLOCKVersion));
        }
        connman.PushMessage(pfrom, msgMaker.Make(NetMsgType::SENDCMPCT, fAnnounceUsingCMPCTBLOCK, nCMPCTBLOCKVersion));
    }
    pfrom->fSuccessfullyConnected = true;
    return true;
}
