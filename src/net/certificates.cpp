// The certificate exchange with the validator peers.
#include "net/certificates.h"

#include "base/memusage.h"
#include "base/random.h"
#include "base/strformat.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "net/net_processing.h"
#include "net/net_processing_state.h"
#include "net/protocol.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/validation.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

/** A record's share of the bounds: counted from its creation until the last
 *  copy of the record is destroyed. */
class CCertificateCharge
{
public:
    CCertificateCharge(NodeId nodeIn, uint64_t nBytesIn);
    ~CCertificateCharge();
    CCertificateCharge(const CCertificateCharge&) = delete;
    CCertificateCharge& operator=(const CCertificateCharge&) = delete;

private:
    const NodeId node;
    const uint64_t nBytes;
};

namespace {

// Defined before the tables, so destroyed after them: the last records'
// charges still find them at exit.
std::map<NodeId, size_t> mapCertificateRecordsOfPeer;
size_t nCertificateRecords = 0;
uint64_t nCertificateHeldBytes = 0;

// The approved records by what makes them fit: (previous-block hash, id) of
// the blocks, (mini height, id) of the mini blocks.
std::set<std::pair<uint256, std::string>> setApprovedByPrev;
std::set<std::pair<uint256, std::string>> setApproved2ByPrev;
std::set<std::pair<int, std::string>> setApproved2ByMiniHeight;
uint64_t nApprovedVisited = 0;

} // namespace

std::map<std::string, CValidate> mapValidateList;
std::map<std::string, CValidate> mapValidateListValid;
std::map<std::string, CValidate2> mapValidateList2;
std::map<std::string, CValidate2> mapValidateListValid2;
std::map<std::string, CValidate> mapValidateBridgeList;

CCertificateCharge::CCertificateCharge(NodeId nodeIn, uint64_t nBytesIn) : node(nodeIn), nBytes(nBytesIn)
{
    mapCertificateRecordsOfPeer[node]++;
    nCertificateRecords++;
    nCertificateHeldBytes += nBytes;
}

CCertificateCharge::~CCertificateCharge()
{
    const auto it = mapCertificateRecordsOfPeer.find(node);
    if (it != mapCertificateRecordsOfPeer.end() && --it->second == 0) mapCertificateRecordsOfPeer.erase(it);
    nCertificateRecords--;
    nCertificateHeldBytes -= nBytes;
}

CRequestValidate::CRequestValidate(std::string strRequestIdIn, std::string strBlockHashIn, std::string strCertPart1In,
                                   std::string strCertPart2In, std::string strCertPart3In)
    : strRequestId(std::move(strRequestIdIn)), strBlockHash(std::move(strBlockHashIn)),
      strCertPart1(std::move(strCertPart1In)), strCertPart2(std::move(strCertPart2In)),
      strCertPart3(std::move(strCertPart3In))
{
}

CResponseValidate::CResponseValidate(std::string strRequestIdIn, std::string strBlockHashIn, NodeId nodeTo)
    : strRequestId(std::move(strRequestIdIn)), strBlockHash(std::move(strBlockHashIn)),
      strNodeId(strprintf("%d", nodeTo)), strAnswer("True")
{
}

namespace {

uint64_t StringUsage(const std::string& str)
{
    // Short strings live inside the object.
    return str.capacity() > 15 ? memusage::MallocUsage(str.capacity() + 1) : 0;
}

uint64_t TransactionsUsage(const std::vector<SharedTransaction>& vtx)
{
    uint64_t nUsage = memusage::DynamicUsage(vtx);
    // Each transaction object shares its block with its shared pointer's count.
    for (const SharedTransaction& tx : vtx) {
        nUsage += memusage::MallocUsage(sizeof(CTransaction) + 16) + RecursiveDynamicUsage(*tx);
    }
    return nUsage;
}

} // namespace

// The record holds a copy of each string beside the block's own.
uint64_t CertificateBlockUsage(const CBlock2& block)
{
    return TransactionsUsage(block.vtx) + 2 * StringUsage(block.strCertificate);
}

uint64_t CertificateBlockUsage(const CBlock3& block)
{
    return TransactionsUsage(block.vtx) + 2 * (StringUsage(block.strCertificate) + StringUsage(block.strMiniBlocks));
}

std::vector<std::string> SplitCertificate(const std::string& strCertificate)
{
    std::vector<std::string> vParts;
    size_t nStart = 0;
    while (nStart < strCertificate.size()) {
        const size_t nBar = strCertificate.find('|', nStart);
        if (nBar == std::string::npos) {
            vParts.push_back(strCertificate.substr(nStart));
            break;
        }
        vParts.push_back(strCertificate.substr(nStart, nBar - nStart));
        nStart = nBar + 1;
    }
    return vParts;
}

namespace {

/** The time of the last forced repetition: forced ones come at most once
 *  per CERTIFICATE_RESEND_INTERVAL, whatever asks for them. */
int64_t nCertificateLastForced = std::numeric_limits<int64_t>::min();
/** The earliest repetition deadline among the pending third-layout and
 *  mini-block records (no later than it); the walk is skipped before it. */
int64_t nCertificateNextResend = std::numeric_limits<int64_t>::max();
/** The time of the last sweep of outlived records. */
int64_t nCertificateLastSweep = std::numeric_limits<int64_t>::min();

std::vector<NodeId> ValidatorIds(CConnman& connman)
{
    std::vector<NodeId> vIds;
    for (const CNode* pnode : connman.GetValidatorNodeList()) vIds.push_back(pnode->GetId());
    return vIds;
}

/** Whether pfrom, a peer whose message is being handled, is fully connected
 *  and one of those CConnman::GetValidatorNodeList lists. */
bool IsConnectedValidator(const CNode* pfrom)
{
    return pfrom->fSuccessfullyConnected && !pfrom->fDisconnect && pfrom->fValidator && !pfrom->fInbound &&
           !pfrom->fOneShot && !pfrom->fAddnode;
}

/** Runs push on the validator when it is fully connected and its send
 *  buffer is not full: a validator that does not read is not queued more,
 *  and gets the requests at a repetition after it has drained. */
template <typename F>
bool PushToValidator(CConnman& connman, NodeId id, F push)
{
    return connman.ForNode(id, [&](CNode* pnode) {
        if (pnode->fPauseSend) return false;
        push(pnode);
        return true;
    });
}

/** Sends the certificate's parts, three to a message, to every fully
 *  connected validator that takes them, and notes which ones they went to. */
void SendCertificateRequests(CValidateBase& record, const std::string& strRequestId,
                             const std::vector<std::string>& vParts, CConnman& connman, const CNetMsgMaker& msgMaker)
{
    for (const NodeId id : ValidatorIds(connman)) {
        const bool fSent = PushToValidator(connman, id, [&](CNode* pnode) {
            for (size_t k = 0; k < vParts.size(); k += 3) {
                connman.PushMessage(pnode, msgMaker.Make(NetMsgType::VALIDATE_REQUEST,
                                                         CRequestValidate(strRequestId, record.strHashText, vParts[k],
                                                                          k + 1 < vParts.size() ? vParts[k + 1] : "",
                                                                          k + 2 < vParts.size() ? vParts[k + 2] : "")));
            }
        });
        if (fSent) record.setValidators.insert(id);
    }
}

bool RequestIdTaken(const std::string& strId)
{
    return mapValidateList.count(strId) || mapValidateListValid.count(strId) || mapValidateList2.count(strId) ||
           mapValidateListValid2.count(strId);
}

/** "_sync_<peer>_<number>", the number from the strong random source and the
 *  whole id unused in the block tables. */
std::string NewRequestId(NodeId nodeFrom)
{
    std::string strId;
    do {
        const unsigned long long nNumber = GetRand(std::numeric_limits<uint64_t>::max());
        strId = strprintf("_sync_%d_%llu", nodeFrom, nNumber);
    } while (RequestIdTaken(strId));
    return strId;
}

/** Gives the record its charge when the bounds allow it. */
bool AdmitRecord(CValidateBase& record, uint64_t nBlockUsage)
{
    const uint64_t nBytes = nBlockUsage + CERTIFICATE_RECORD_OVERHEAD;
    const auto it = mapCertificateRecordsOfPeer.find(record.nodeFrom);
    if (it != mapCertificateRecordsOfPeer.end() && it->second >= MAX_CERTIFICATE_RECORDS_PER_PEER) return false;
    if (nCertificateRecords >= MAX_CERTIFICATE_RECORDS) return false;
    if (nCertificateHeldBytes > 0 && nCertificateHeldBytes + nBytes > MAX_CERTIFICATE_HELD_BYTES) return false;
    record.charge = std::make_shared<const CCertificateCharge>(record.nodeFrom, nBytes);
    return true;
}

/** A refused full block is no longer in flight from anyone: it may be fetched
 *  again, and its peer is not held to its download time-out. */
void ReleaseRefusedBlock(const CValidate& record)
{
    MarkBlockAsReceived(record.hashBlock);
}

void ReleaseRefusedBlock(const CValidate2& record)
{
    if (!record.fMiniBlock) MarkBlockAsReceived(record.hashBlock);
}

/** Whether the node holds the block already: a stored full block, an
 *  indexed mini block. Such a one gets no record; it could never be of use. */
bool AlreadyStored(const CValidate& record)
{
    const auto it = mapBlockIndex.find(record.hashBlock);
    return it != mapBlockIndex.end() && (it->second->nStatus & BLOCK_HAVE_DATA);
}

bool AlreadyStored(const CValidate2& record)
{
    if (record.fMiniBlock) return FindMiniBlockIndex(record.hashBlock) != nullptr;
    const auto it = mapBlockIndex.find(record.hashBlock);
    return it != mapBlockIndex.end() && (it->second->nStatus & BLOCK_HAVE_DATA);
}

void IndexApproved(const std::string& strId, const CValidate& record)
{
    if (record.pblock) setApprovedByPrev.emplace(record.pblock->hashPrevBlock, strId);
}

void IndexApproved(const std::string& strId, const CValidate2& record)
{
    if (!record.pblock) return;
    if (record.fMiniBlock) {
        setApproved2ByMiniHeight.emplace(record.nMiniHeight, strId);
    } else {
        setApproved2ByPrev.emplace(record.pblock->hashPrevBlock, strId);
    }
}

/** Removes the record's index entry; nothing for a record that has none. */
void UnindexApproved(const std::string& strId, const CValidate& record)
{
    if (record.pblock) setApprovedByPrev.erase({record.pblock->hashPrevBlock, strId});
}

void UnindexApproved(const std::string& strId, const CValidate2& record)
{
    if (!record.pblock) return;
    if (record.fMiniBlock) {
        setApproved2ByMiniHeight.erase({record.nMiniHeight, strId});
    } else {
        setApproved2ByPrev.erase({record.pblock->hashPrevBlock, strId});
    }
}

/** Puts a record into an approved table unless one is there under its id. */
template <typename Record>
void InsertApproved(std::map<std::string, Record>& mapApproved,
                    typename std::map<std::string, Record>::node_type node)
{
    const auto result = mapApproved.insert(std::move(node));
    if (result.inserted) IndexApproved(result.position->first, result.position->second);
}

template <typename Record>
void EmplaceApproved(std::map<std::string, Record>& mapApproved, const std::string& strId, Record record)
{
    const auto result = mapApproved.emplace(strId, std::move(record));
    if (result.second) IndexApproved(result.first->first, result.first->second);
}

/** The first index entry under key (the one of the smallest id), if any. */
template <typename Key>
const std::string* FirstIdUnder(const std::set<std::pair<Key, std::string>>& setIndex, const Key& key)
{
    const auto it = setIndex.lower_bound({key, std::string()});
    if (it == setIndex.end() || it->first != key) return nullptr;
    nApprovedVisited++;
    return &it->second;
}

int ExpectedAnswers(int64_t nPerValidator, size_t nValidators)
{
    return static_cast<int>(std::min<int64_t>(nPerValidator * static_cast<int64_t>(nValidators),
                                              std::numeric_limits<int>::max()));
}

template <typename Record, typename Block>
void RecordAndRequest(CNode* pfrom, const std::shared_ptr<Block>& pblock, Record record, int64_t nPerValidator,
                      CConnman& connman, const CNetMsgMaker& msgMaker, const CChainParams& chainparams,
                      std::map<std::string, Record>& mapPending, std::map<std::string, Record>& mapApproved)
{
    const std::vector<std::string> vParts = SplitCertificate(pblock->strCertificate);
    const std::vector<NodeId> vValidators = ValidatorIds(connman);
    if (pfrom == nullptr) return;

    LOCK(cs_main);
    const int64_t nNow = GetTime();
    record.nRatioBase = 4;
    record.nExpectedAnswers = ExpectedAnswers(nPerValidator, vValidators.size());
    record.hashBlock = pblock->GetHash();
    record.strHashText = record.hashBlock.ToString();
    record.nodeFrom = pfrom->GetId();
    record.pblock = pblock;
    record.nTimeout = nNow + CERTIFICATE_RESEND_INTERVAL;
    record.nTimeEntered = nNow;
    record.strCertificate = pblock->strCertificate;
    if (AlreadyStored(record) || !AdmitRecord(record, CertificateBlockUsage(*pblock))) {
        ReleaseRefusedBlock(record);
        return;
    }
    const std::string strId = NewRequestId(record.nodeFrom);

    if (CheckIndexAgainstCheckpoint(chainparams, record.hashBlock)) {
        EmplaceApproved(mapApproved, strId, std::move(record));
        return;
    }
    Record& pending = mapPending.emplace(strId, std::move(record)).first->second;
    SendCertificateRequests(pending, strId, vParts, connman, msgMaker);
}

/** Drops the records of one table that outlived their time there. */
template <typename Record>
void SweepTable(std::map<std::string, Record>& mapRecords, int64_t nNow, bool fHoldsBlocks)
{
    for (auto it = mapRecords.begin(); it != mapRecords.end();) {
        if (nNow - it->second.nTimeEntered > CERTIFICATE_RECORD_LIFETIME) {
            if (fHoldsBlocks) ReleaseRefusedBlock(it->second);
            UnindexApproved(it->first, it->second);
            it = mapRecords.erase(it);
        } else {
            ++it;
        }
    }
}

/** Counts one answer; approves or refuses the record when it decides it. */
template <typename Record>
void CountAnswer(typename std::map<std::string, Record>::iterator it, const CResponseValidate& answer,
                 std::map<std::string, Record>& mapPending, std::map<std::string, Record>& mapApproved)
{
    Record& record = it->second;
    record.nAnswers++;
    if (answer.strAnswer == "True") record.nTrueAnswers++;
    if (record.nRatioBase > 0 &&
        static_cast<float>(record.nTrueAnswers) / static_cast<float>(record.nRatioBase) >= 0.25f) {
        record.nTimeEntered = GetTime();
        // The record moves whole; an approved one under its id stays.
        InsertApproved(mapApproved, mapPending.extract(it));
    } else if (record.nExpectedAnswers == record.nAnswers) {
        ReleaseRefusedBlock(record);
        mapPending.erase(it);
    }
}

/** Whether an answer may count for the record: it comes from a fully
 *  connected validator the requests went to, about the same hash text. */
bool AnswerCounts(const CValidateBase& record, const CNode* pfrom, const CResponseValidate& answer)
{
    return record.setValidators.count(pfrom->GetId()) && answer.strBlockHash == record.strHashText &&
           IsConnectedValidator(pfrom);
}

} // namespace

void RequestCertificateValidation(CNode* pfrom, std::shared_ptr<CBlock2> pblock, CConnman& connman,
                                  CNetMsgMaker msgMaker, const CChainParams& chainparams)
{
    RecordAndRequest(pfrom, pblock, CValidate(), 4, connman, msgMaker, chainparams, mapValidateList,
                     mapValidateListValid);
}

void RequestCertificateValidation(CNode* pfrom, std::shared_ptr<CBlock3> pblock, CConnman& connman,
                                  CNetMsgMaker msgMaker, const CChainParams& chainparams, bool fMiniBlock,
                                  int nMiniHeight)
{
    CValidate2 record;
    record.strMiniBlocks = pblock->strMiniBlocks;
    record.fMiniBlock = fMiniBlock;
    record.nMiniHeight = nMiniHeight;
    const int64_t nGroups = static_cast<int64_t>(SplitCertificate(pblock->strCertificate).size() / 3);
    LOCK(cs_main);
    RecordAndRequest(pfrom, pblock, std::move(record), nGroups, connman, msgMaker, chainparams, mapValidateList2,
                     mapValidateListValid2);
    nCertificateNextResend = std::min(nCertificateNextResend, GetTime() + CERTIFICATE_RESEND_INTERVAL);
}

void ResendCertificateNoAnswer(CNode* pnode, CConnman& connman, bool fForce)
{
    LOCK(cs_main);
    const int64_t nNow = GetTime();
    if (nNow != nCertificateLastSweep) {
        nCertificateLastSweep = nNow;
        SweepTable(mapValidateList, nNow, true);
        SweepTable(mapValidateListValid, nNow, true);
        SweepTable(mapValidateList2, nNow, true);
        SweepTable(mapValidateListValid2, nNow, true);
        SweepTable(mapValidateBridgeList, nNow, false);
    }
    // Anyone who can make the node drop a connection can ask for a forced
    // repetition: one per interval goes out, the rest wait for their deadlines.
    if (fForce && nCertificateLastForced != std::numeric_limits<int64_t>::min() &&
        nNow - nCertificateLastForced < CERTIFICATE_RESEND_INTERVAL) {
        fForce = false;
    }
    if (!fForce && !(nCertificateNextResend < nNow)) return;
    if (fForce) nCertificateLastForced = nNow;

    // The peer may not have sent its "version" yet (a refused handshake, the
    // receive step of a new peer): then the version every connection starts
    // with stands in, as the peer's own would, without the fault line that
    // asking for an unset send version writes.
    const CNetMsgMaker msgMaker(pnode->nVersion != 0 ? pnode->GetSendVersion() : INIT_PROTO_VERSION);
    int64_t nNext = std::numeric_limits<int64_t>::max();
    for (auto& entry : mapValidateList2) {
        CValidate2& record = entry.second;
        if (fForce || record.nTimeout < nNow) {
            SendCertificateRequests(record, entry.first, SplitCertificate(record.strCertificate), connman, msgMaker);
            record.nTimeout = nNow + CERTIFICATE_RESEND_INTERVAL;
        }
        nNext = std::min(nNext, record.nTimeout);
    }
    nCertificateNextResend = nNext;
}

void ForgetCertificateAsker(NodeId nodeid)
{
    LOCK(cs_main);
    for (auto it = mapValidateBridgeList.begin(); it != mapValidateBridgeList.end();) {
        it = it->second.nodeFrom == nodeid ? mapValidateBridgeList.erase(it) : std::next(it);
    }
}

void AddApprovedRecord(const std::string& strId, CValidate record)
{
    LOCK(cs_main);
    EmplaceApproved(mapValidateListValid, strId, std::move(record));
}

void AddApprovedRecord(const std::string& strId, CValidate2 record)
{
    LOCK(cs_main);
    EmplaceApproved(mapValidateListValid2, strId, std::move(record));
}

ApprovedKind TakeFittingApprovedRecord(const uint256* phashTip, int nNextMiniHeight, CValidate& record2,
                                       CValidate2& record3)
{
    LOCK(cs_main);
    if (phashTip != nullptr) {
        if (const std::string* pstrId = FirstIdUnder(setApprovedByPrev, *phashTip)) {
            const auto it = mapValidateListValid.find(*pstrId);
            assert(it != mapValidateListValid.end());
            record2 = std::move(it->second);
            UnindexApproved(it->first, record2);
            mapValidateListValid.erase(it);
            return ApprovedKind::BLOCK2;
        }
    }
    const std::string* pstrFull = phashTip ? FirstIdUnder(setApproved2ByPrev, *phashTip) : nullptr;
    const std::string* pstrMini = FirstIdUnder(setApproved2ByMiniHeight, nNextMiniHeight);
    const std::string* pstrId = pstrFull && (!pstrMini || *pstrFull < *pstrMini) ? pstrFull : pstrMini;
    if (pstrId == nullptr) return ApprovedKind::NONE;
    const auto it = mapValidateListValid2.find(*pstrId);
    assert(it != mapValidateListValid2.end());
    record3 = std::move(it->second);
    UnindexApproved(it->first, record3);
    mapValidateListValid2.erase(it);
    return record3.fMiniBlock ? ApprovedKind::MINI : ApprovedKind::BLOCK3;
}

CCertificateUsage GetCertificateUsage(NodeId nodeid)
{
    LOCK(cs_main);
    const auto it = mapCertificateRecordsOfPeer.find(nodeid);
    return {nCertificateHeldBytes, it == mapCertificateRecordsOfPeer.end() ? 0 : it->second, nCertificateRecords,
            nApprovedVisited};
}

void ClearCertificateTables()
{
    LOCK(cs_main);
    mapValidateList.clear();
    mapValidateListValid.clear();
    mapValidateList2.clear();
    mapValidateListValid2.clear();
    mapValidateBridgeList.clear();
    setApprovedByPrev.clear();
    setApproved2ByPrev.clear();
    setApproved2ByMiniHeight.clear();
    nCertificateNextResend = std::numeric_limits<int64_t>::max();
    nCertificateLastSweep = std::numeric_limits<int64_t>::min();
    nCertificateLastForced = std::numeric_limits<int64_t>::min();
}

bool ProcessValidateRequestMessage(CNode* pfrom, CDataStream& vRecv, const CChainParams& chainparams,
                                   CConnman& connman)
{
    CRequestValidate request;
    vRecv >> request;
    uint256 hash;
    hash.SetHex(request.strBlockHash);

    LOCK(cs_main);
    if (CheckIndexAgainstCheckpoint(chainparams, hash)) {
        connman.PushMessage(pfrom, CNetMsgMaker(pfrom->GetSendVersion())
                                       .Make(NetMsgType::VALIDATE_RESPONSE,
                                             CResponseValidate(request.strRequestId, request.strBlockHash,
                                                               pfrom->GetId())));
        return true;
    }

    const std::vector<NodeId> vValidators = ValidatorIds(connman);
    auto it = mapValidateBridgeList.find(request.strRequestId);
    if (it == mapValidateBridgeList.end()) {
        CValidate record;
        record.nRatioBase = 1;
        record.nExpectedAnswers = ExpectedAnswers(1, vValidators.size());
        record.hashBlock = hash;
        record.strHashText = request.strBlockHash;
        record.nodeFrom = pfrom->GetId();
        record.nTimeEntered = GetTime();
        // Past its bound an asker is not served: no answer could reach it.
        if (!AdmitRecord(record, 0)) return true;
        it = mapValidateBridgeList.emplace(request.strRequestId, std::move(record)).first;
    }
    const CNetMsgMaker msgMaker(pfrom->GetSendVersion());
    for (const NodeId id : vValidators) {
        const bool fSent = PushToValidator(connman, id, [&](CNode* pnode) {
            connman.PushMessage(pnode, msgMaker.Make(NetMsgType::VALIDATE_REQUEST_BRIDGE_SYNC, request));
        });
        if (fSent) it->second.setValidators.insert(id);
    }
    return true;
}

bool ProcessValidateResponseMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman)
{
    CResponseValidate answer;
    vRecv >> answer;

    LOCK(cs_main);
    const auto it = mapValidateList.find(answer.strRequestId);
    if (it != mapValidateList.end()) {
        if (AnswerCounts(it->second, pfrom, answer)) {
            CountAnswer(it, answer, mapValidateList, mapValidateListValid);
        }
        return true;
    }
    const auto it2 = mapValidateList2.find(answer.strRequestId);
    if (it2 != mapValidateList2.end() && AnswerCounts(it2->second, pfrom, answer)) {
        CountAnswer(it2, answer, mapValidateList2, mapValidateListValid2);
    }
    return true;
}

bool ProcessValidateResponseBridgeMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman)
{
    CResponseValidate answer;
    vRecv >> answer;

    LOCK(cs_main);
    const auto it = mapValidateBridgeList.find(answer.strRequestId);
    if (it == mapValidateBridgeList.end() || !AnswerCounts(it->second, pfrom, answer)) return true;
    CValidate& record = it->second;
    record.nAnswers++;
    if (answer.strAnswer == "True") {
        const NodeId nodeAsker = record.nodeFrom;
        const bool fRelayed = connman.ForNode(nodeAsker, [&](CNode* pasker) {
            connman.PushMessage(pasker, CNetMsgMaker(pasker->GetSendVersion())
                                            .Make(NetMsgType::VALIDATE_RESPONSE,
                                                  CResponseValidate(answer.strRequestId, answer.strBlockHash,
                                                                    nodeAsker)));
            return true;
        });
        if (fRelayed) record.nTrueAnswers++;
        mapValidateBridgeList.erase(it);
    } else if (record.nExpectedAnswers == record.nAnswers) {
        mapValidateBridgeList.erase(it);
    }
    return true;
}
