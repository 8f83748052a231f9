// The certificate exchange: a block of the second or third layout, and every
// mini block, waits in a record until one of the validator peers this node
// dialled approves its certificate. Here are the records and the wire forms
// of the own messages, the five tables of records, the sending and repeating
// of the requests, and the branches "validatereqs", "validateresp" and
// "valressbsync". Everything runs on the message thread; the tables are
// guarded by cs_main, which every function here takes itself.
#ifndef TAVRIN_NET_CERTIFICATES_H
#define TAVRIN_NET_CERTIFICATES_H

#include "base/serialize.h"
#include "base/streams.h"
#include "net/net.h"
#include "net/netmessagemaker.h"
#include "types/block.h"
#include "types/uint256.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CChainParams;
class CCertificateCharge;

/** One mini block a peer announced. On the wire (an entry of "recmblk") the
 *  two flags travel as bytes that are written 0 and ignored on receipt; the
 *  deadline never travels and starts at 0. */
struct CQueuedMiniBlock
{
    bool fRequested = false;
    bool fReserved = false;
    std::string strParentHash;
    std::string strHash;
    int nHeight = 0;
    /** Deadline, seconds; 0: none. */
    int64_t nTimeout = 0;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const bool fZero = false;
        ::Serialize(s, fZero);
        ::Serialize(s, fZero);
        ::Serialize(s, strParentHash);
        ::Serialize(s, strHash);
        ::Serialize(s, static_cast<int32_t>(nHeight));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        bool fIgnored = false;
        ::Unserialize(s, fIgnored);
        ::Unserialize(s, fIgnored);
        ::Unserialize(s, strParentHash);
        ::Unserialize(s, strHash);
        int32_t nHeightIn = 0;
        ::Unserialize(s, nHeightIn);
        nHeight = nHeightIn;
        fRequested = false;
        fReserved = false;
        nTimeout = 0;
    }
};

/** The payload of "validatereqs" and "valreqsbsync": one group of three
 *  certificate parts of a block, under the request id. */
struct CRequestValidate
{
    std::string strRequestId;
    std::string strBlockHash;
    std::string strCertPart1;
    std::string strCertPart2;
    std::string strCertPart3;

    CRequestValidate() = default;
    CRequestValidate(std::string strRequestIdIn, std::string strBlockHashIn, std::string strCertPart1In,
                     std::string strCertPart2In, std::string strCertPart3In);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(strRequestId);
        READWRITE(strBlockHash);
        READWRITE(strCertPart1);
        READWRITE(strCertPart2);
        READWRITE(strCertPart3);
    }
};

/** The payload of "validateresp" and "valressbsync": the verdict on a request. */
struct CResponseValidate
{
    std::string strRequestId;
    std::string strBlockHash;
    /** The id of the peer the answer is sent to, in the answering node's numbering. */
    std::string strNodeId;
    /** Only "True" approves; this node writes nothing else. */
    std::string strAnswer;

    CResponseValidate() = default;
    /** An approving answer to nodeTo. */
    CResponseValidate(std::string strRequestIdIn, std::string strBlockHashIn, NodeId nodeTo);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(strRequestId);
        READWRITE(strBlockHash);
        READWRITE(strNodeId);
        READWRITE(strAnswer);
    }
};

/** What every certificate record holds besides its block. A record names its
 *  peer by id and reaches it only through CConnman::ForNode: records outlive
 *  connections. */
struct CValidateBase
{
    /** Divisor of the approval ratio: 4 for a block, 1 for a forwarded request. */
    int nRatioBase = 0;
    int nTrueAnswers = 0;
    /** Answers after which an unapproved record is given up. */
    int nExpectedAnswers = 0;
    int nAnswers = 0;
    uint256 hashBlock;
    /** The hash text the requests carry; an answer must carry the same. */
    std::string strHashText;
    /** The peer that delivered the block, or that asked for a forwarded request. */
    NodeId nodeFrom = -1;
    /** Next repetition of the requests, seconds; 0 for a forwarded request. */
    int64_t nTimeout = 0;
    /** When the record entered its present table, seconds. */
    int64_t nTimeEntered = 0;
    std::string strCertificate;
    /** The validator peers the requests went to: only their answers count. */
    std::set<NodeId> setValidators;
    /** The record's share of the tables' bounds, released with the last copy. */
    std::shared_ptr<const CCertificateCharge> charge;
};

/** A record of a second-layout block, or of a request this node forwarded. */
struct CValidate : public CValidateBase
{
    /** Null for a forwarded request. */
    std::shared_ptr<CBlock2> pblock;
};

/** A record of a third-layout block or of a mini block. */
struct CValidate2 : public CValidateBase
{
    std::shared_ptr<CBlock3> pblock;
    std::string strMiniBlocks;
    bool fMiniBlock = false;
    /** The height announced in "miniblock"; -1 for a full block. */
    int nMiniHeight = -1;
};

/** The tables, keyed by request id; guarded by cs_main. Ids are unique across
 *  the four block tables. Records enter the two approved tables only through
 *  AddApprovedRecord (and the exchange itself), which keeps them found by
 *  previous-block hash and by mini height. */
extern std::map<std::string, CValidate> mapValidateList;
extern std::map<std::string, CValidate> mapValidateListValid;
extern std::map<std::string, CValidate2> mapValidateList2;
extern std::map<std::string, CValidate2> mapValidateListValid2;
extern std::map<std::string, CValidate> mapValidateBridgeList;

/** Seconds between repetitions of a pending third-layout or mini-block request. */
static const int64_t CERTIFICATE_RESEND_INTERVAL = 60;
/** Seconds a record stays in one table at most. */
static const int64_t CERTIFICATE_RECORD_LIFETIME = 20 * 60;
/** Records per delivering or asking peer at most, all tables together. */
static const size_t MAX_CERTIFICATE_RECORDS_PER_PEER = 128;
/** Records at most, of all peers and all tables together: the per-peer
 *  count starts anew with every connection. 2,048 is the full share of
 *  sixteen peers, several times what the block downloads of the outbound
 *  peers keep waiting at once. */
static const size_t MAX_CERTIFICATE_RECORDS = 2048;
/** Memory of held blocks (by CertificateBlockUsage, with each record's own
 *  overhead) at most, all tables together, unless the tables hold nothing
 *  else: a single block, however large, always finds room, so the chain
 *  never stalls on one. 256 MiB holds the full record share of a peer in
 *  blocks of 2 MiB each in memory, and is what the node may in fact grow by. */
static const uint64_t MAX_CERTIFICATE_HELD_BYTES = uint64_t{256} << 20;
/** What one record costs beside its block's memory. */
static const uint64_t CERTIFICATE_RECORD_OVERHEAD = 512;

/** The heap memory a held block takes: its transactions (objects, vectors,
 *  scripts and witness data), its list of them and its strings, with the
 *  copies of the strings its record keeps. */
uint64_t CertificateBlockUsage(const CBlock2& block);
uint64_t CertificateBlockUsage(const CBlock3& block);

/** The parts of a certificate, cut at each vertical bar: none for an empty
 *  text, no empty part after a final bar, an empty part between two bars. */
std::vector<std::string> SplitCertificate(const std::string& strCertificate);

/** Records a second-layout block delivered by pfrom and sends its requests;
 *  nothing when pfrom is null. */
void RequestCertificateValidation(CNode* pfrom, std::shared_ptr<CBlock2> pblock, CConnman& connman,
                                  CNetMsgMaker msgMaker, const CChainParams& chainparams);
/** The same for a third-layout block (fMiniBlock false, nMiniHeight -1) or a
 *  mini block (fMiniBlock true, its announced height). */
void RequestCertificateValidation(CNode* pfrom, std::shared_ptr<CBlock3> pblock, CConnman& connman,
                                  CNetMsgMaker msgMaker, const CChainParams& chainparams, bool fMiniBlock,
                                  int nMiniHeight);

/** Sends again the requests of every pending third-layout and mini-block
 *  record whose repetition is due (every one with fForce), and drops the
 *  records that outlived CERTIFICATE_RECORD_LIFETIME. pnode supplies the
 *  message version. */
void ResendCertificateNoAnswer(CNode* pnode, CConnman& connman, bool fForce);

/** A peer left: the requests it asked this node to forward are dropped. */
void ForgetCertificateAsker(NodeId nodeid);

/** Puts an approved record into its table under strId, unless one is there. */
void AddApprovedRecord(const std::string& strId, CValidate record);
void AddApprovedRecord(const std::string& strId, CValidate2 record);

/** Which approved record TakeFittingApprovedRecord took out. */
enum class ApprovedKind { NONE, BLOCK2, BLOCK3, MINI };

/** Takes out the approved record that fits: the second-layout one of the
 *  smallest id whose block builds on hashTip (none without a tip); else,
 *  among the third-layout blocks that build on hashTip and the mini blocks
 *  of nNextMiniHeight, the one of the smallest id. Looks at no record that
 *  does not fit, whatever the number held. */
ApprovedKind TakeFittingApprovedRecord(const uint256* phashTip, int nNextMiniHeight, CValidate& record2,
                                       CValidate2& record3);

/** The record counts and held memory the bounds look at, for tests. */
struct CCertificateUsage
{
    uint64_t nHeldBytes;
    size_t nRecordsOfPeer;
    /** Of all peers. */
    size_t nRecords;
    /** Records the approved look-ups have looked at, since the start. */
    uint64_t nApprovedVisited;
};
CCertificateUsage GetCertificateUsage(NodeId nodeid);
/** Empties the five tables. Tests only. */
void ClearCertificateTables();

bool ProcessValidateRequestMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams,
                                   CConnman& connman);
bool ProcessValidateResponseMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman);
bool ProcessValidateResponseBridgeMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman);

#endif
