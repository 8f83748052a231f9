// The own messages of the mini-block and certificate exchanges from a fully
// connected validator peer (or, as the input chooses, another validator or an
// inbound peer), after a few blocks of both layouts and a mini block await
// their certificates. The first byte of each message picks the command and
// the sender; an answer may name a waiting record by its index instead of an
// id of its own. Each input has peers of its own, which start with no score
// and no requests. No abort; the tables stay within their bounds.
#include "base/utiltime.h"
#include "net/certificates.h"
#include "net/net_processing_receive.h"
#include "support/input.h"
#include "support/peerlogic_fixture.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_certificate_messages {

namespace {

const char* const COMMANDS[] = {NetMsgType::RECMINIBLOCKS, NetMsgType::MINIBLOCK, NetMsgType::VALIDATE_REQUEST,
                                NetMsgType::VALIDATE_RESPONSE, NetMsgType::VALIDATE_RESPONSE_BRIDGE_SYNC};

struct CPeers
{
    CNode* pDeliverer;
    CNode* pValidatorA;
    CNode* pValidatorB;
};

void Drain(CNode* pnode)
{
    LOCK(pnode->cs_vSend);
    pnode->vSendMsg.clear();
    pnode->nSendSize = 0;
}

CNode* Connected(CPeerLogicFuzzConnman& connman, bool fInbound, bool fValidator)
{
    CNode* pnode = connman.AddPeer(fInbound);
    InitializeNode(pnode, connman);
    pnode->fValidator = fValidator;
    pnode->nVersion = PROTOCOL_VERSION;
    pnode->SetRecvVersion(PROTOCOL_VERSION);
    pnode->SetSendVersion(PROTOCOL_VERSION);
    pnode->fSuccessfullyConnected = true;
    Drain(pnode);
    return pnode;
}

/** Three peers made for one input, so that no score, flag or request
 *  carries from one input to the next; removed again at its end. */
CPeers NewPeers(CPeerLogicFuzzConnman& connman)
{
    return CPeers{Connected(connman, true, false), Connected(connman, false, true), Connected(connman, false, true)};
}

void RemovePeers(CPeerLogicFuzzConnman& connman, const CPeers& peers)
{
    for (CNode* pnode : {peers.pDeliverer, peers.pValidatorA, peers.pValidatorB}) connman.RemovePeer(pnode);
}

template <typename Block>
std::shared_ptr<Block> NewBlock(uint32_t n, const std::string& strCertificate)
{
    CBlockHeader header;
    header.nVersion = 4;
    header.nTime = 1700000000 + n;
    header.nBits = 0x207fffff;
    header.nNonce = n;
    auto pblock = std::make_shared<Block>(header);
    pblock->strCertificate = strCertificate;
    return pblock;
}

/** The request ids and hash texts of the waiting records. */
std::vector<std::pair<std::string, std::string>> Waiting()
{
    std::vector<std::pair<std::string, std::string>> v;
    LOCK(cs_main);
    for (const auto& entry : mapValidateList) v.emplace_back(entry.first, entry.second.strHashText);
    for (const auto& entry : mapValidateList2) v.emplace_back(entry.first, entry.second.strHashText);
    for (const auto& entry : mapValidateBridgeList) v.emplace_back(entry.first, entry.second.strHashText);
    return v;
}

void CheckBounds(const CPeers& peers)
{
    for (const CNode* pnode : {peers.pDeliverer, peers.pValidatorA, peers.pValidatorB}) {
        const CCertificateUsage usage = GetCertificateUsage(pnode->GetId());
        assert(usage.nRecordsOfPeer <= MAX_CERTIFICATE_RECORDS_PER_PEER);
        assert(usage.nHeldBytes <= MAX_CERTIFICATE_HELD_BYTES);
    }
    LOCK(cs_main);
    assert(mapValidateList.size() + mapValidateListValid.size() + mapValidateList2.size() +
               mapValidateListValid2.size() + mapValidateBridgeList.size() <=
           3 * MAX_CERTIFICATE_RECORDS_PER_PEER);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPeerLogicFuzzConnman& connman = PeerLogicFuzzConnman();
    const CPeers peers = NewPeers(connman);
    CFuzzInput input(data, size);
    SetMockTime(1700000000);
    ClearCertificateTables();

    const CNetMsgMaker msgMaker(PROTOCOL_VERSION);
    RequestCertificateValidation(peers.pDeliverer, NewBlock<CBlock2>(1, "a|b|c|d"), connman, msgMaker, Params());
    RequestCertificateValidation(peers.pDeliverer, NewBlock<CBlock3>(2, "a|b|c|d|e|f|g"), connman, msgMaker,
                                 Params(), false, -1);
    RequestCertificateValidation(peers.pDeliverer, NewBlock<CBlock3>(3, "m|n|o"), connman, msgMaker, Params(), true,
                                 1);
    std::atomic<bool> interrupt(false);

    for (int nMessages = 0; !input.empty() && nMessages < 32; nMessages++) {
        const uint8_t nChoice = input.Integral<uint8_t>();
        const std::string strCommand = COMMANDS[nChoice % 5];
        CNode* pfrom = (nChoice >> 3) % 3 == 0 ? peers.pValidatorA
                                               : ((nChoice >> 3) % 3 == 1 ? peers.pValidatorB : peers.pDeliverer);
        std::vector<unsigned char> vPayload;
        const std::vector<std::pair<std::string, std::string>> vWaiting = Waiting();
        if ((nChoice & 0x80) && !vWaiting.empty()) {
            // An answer about a waiting record, with the verdict the input gives.
            const auto& record = vWaiting[input.Integral<uint8_t>() % vWaiting.size()];
            CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, vPayload, 0,
                          CResponseValidate(record.first, input.Bool() ? record.second : input.String(), 0));
            if (input.Bool()) vPayload.back() = 'x';
        } else {
            vPayload = input.Bytes(input.Integral<uint16_t>() % 4096);
        }
        if (nChoice & 0x40) {
            SetMockTime(GetTime() + input.Integral<uint16_t>());
            ResendCertificateNoAnswer(pfrom, connman, input.Bool());
        }
        CDataStream vRecv(vPayload.begin(), vPayload.end(), STREAM_NETWORK, pfrom->GetRecvVersion());
        CallMessageHandler(pfrom, strCommand, vPayload.size(), connman, [&] {
            return ProcessMessage(pfrom, strCommand, vRecv, GetTimeMicros(), Params(), connman, interrupt);
        });
        for (CNode* pnode : {peers.pDeliverer, peers.pValidatorA, peers.pValidatorB}) Drain(pnode);
        CheckBounds(peers);
    }
    ClearCertificateTables();
    RemovePeers(connman, peers);
    SetMockTime(0);
    return 0;
}

} // namespace fuzz_certificate_messages
