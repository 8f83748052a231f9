// The certificate exchange in-process: the wire forms of the own messages
// against python3's struct, the fan-out of a block's certificate to the
// validator peers, the counting of their answers, the repetitions under mock
// time, and the bounds on the tables. Validators are socket-less outbound
// peers of a test connection manager; the deliverer is an inbound one.
#include "net/certificates.h"

#include "base/strformat.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "mempool/pool_helpers.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_state.h"
#include "support/oracle.h"
#include "types/transaction.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Writes the arguments one after another in network form into one buffer, with nothing between
// them, so a whole message payload can be built from its fields.
template <typename... Args>
std::vector<unsigned char> Ser(Args&&... args)
{
    std::vector<unsigned char> v;
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, v, 0, std::forward<Args>(args)...);
    return v;
}

std::string HexOf(const std::vector<unsigned char>& v)
{
    return HexStr(v.begin(), v.end());
}

/** The regtest genesis block in the block index, as the node has it. */
void IndexGenesis()
{
    // The block index is global and outlives a test, so a genesis entry left by an earlier test is
    // kept. The tip is set only when the entry is new, which leaves later tests on the genesis tip
    // as well.
    LOCK(cs_main);
    if (mapBlockIndex.count(Params().Genesis().GetHash())) return;
    CValidationState state;
    CBlockIndex* pindex = nullptr;
    ASSERT_TRUE(AcceptBlockHeader(Params().Genesis(), state, Params(), &pindex));
    chainActive.SetTip(pindex);
}

/** A block no index holds, of a header unique to n. */
template <typename Block>
std::shared_ptr<Block> NewBlock(uint32_t n, const std::string& strCertificate)
{
    // n goes into both the time and the nonce, so blocks of different n differ in their hash: n =
    // 5 gives time 1700000005 and nonce 5. Tests must pick values of n they have not used already.
    // The previous hash stays zero unless a test sets it.
    CBlockHeader header;
    header.nVersion = 4;
    header.nTime = 1700000000 + n;
    header.nBits = 0x207fffff;
    header.nNonce = n;
    auto pblock = std::make_shared<Block>(header);
    pblock->strCertificate = strCertificate;
    return pblock;
}

/** The requests the peer got: each (id, hash text, part 1, part 2, part 3). */
std::vector<CRequestValidate> Requests(const std::vector<test::SentMsg>& vSent, const std::string& strCommand)
{
    // Keeps the order of sending and skips other commands. A payload must be used up by one
    // request, so bytes left over after it fail the test.
    std::vector<CRequestValidate> v;
    for (const test::SentMsg& msg : vSent) {
        if (msg.first != strCommand) continue;
        CDataStream ss(msg.second.begin(), msg.second.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        CRequestValidate req;
        ss >> req;
        EXPECT_TRUE(ss.empty());
        v.push_back(req);
    }
    return v;
}

// The counterpart of Requests for the answers this node sends when it is itself asked to validate.
std::vector<CResponseValidate> Responses(const std::vector<test::SentMsg>& vSent)
{
    std::vector<CResponseValidate> v;
    for (const test::SentMsg& msg : vSent) {
        if (msg.first != NetMsgType::VALIDATE_RESPONSE) continue;
        CDataStream ss(msg.second.begin(), msg.second.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        CResponseValidate resp;
        ss >> resp;
        v.push_back(resp);
    }
    return v;
}

std::vector<std::string> Parts(const CRequestValidate& r)
{
    return {r.strCertPart1, r.strCertPart2, r.strCertPart3};
}

// One deliverer and two validators, all through their handshake, over empty certificate tables.
// Tests start a validation with Request2 or Request3, read what the validators were sent, and feed
// verdicts back with Answer. TakeSent empties a peer's queue, so each reading covers only what was
// sent since the one before.
class CertificateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IndexGenesis();
        // The tables are global, so records of an earlier test would otherwise count against the
        // bounds and sizes checked here.
        ClearCertificateTables();
        pDeliverer = env.AddPeer(true, "127.0.0.1:20001");
        test::PeerLogicEnv::Handshake(pDeliverer);
        pValidatorA = AddValidator("127.0.0.1:20002");
        pValidatorB = AddValidator("127.0.0.1:20003");
    }

    void TearDown() override
    {
        ClearCertificateTables();
        // Zero switches mock time off; a time left set would carry over into the next test.
        SetMockTime(0);
    }

    // Takes an outbound peer through the handshake with its validator mark already set, then
    // throws away the handshake's messages, so that a test later sees only what the certificate
    // code sent.
    CNode* AddValidator(const std::string& strAddr)
    {
        CNode* pnode = env.AddPeer(false, strAddr);
        pnode->fValidator = true;
        test::PeerLogicEnv::Handshake(pnode);
        test::PeerLogicEnv::TakeSent(pnode);
        return pnode;
    }

    // Hands a payload straight to ProcessMessage as if it had come from pfrom, with no socket or
    // queue between. The result is the handler's own: true also for a message it chose to ignore.
    bool Process(CNode* pfrom, const std::string& strCommand, const std::vector<unsigned char>& payload)
    {
        std::atomic<bool> interrupt(false);
        CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, pfrom->GetRecvVersion());
        return ProcessMessage(pfrom, strCommand, vRecv, 0, Params(), env.connman, interrupt);
    }

    // Expects the handler to return true whether or not the answer counts. Tests must look at the
    // tables to learn what it did.
    void Answer(CNode* pfrom, const std::string& strId, const std::string& strHash, const std::string& strAnswer)
    {
        CResponseValidate resp;
        resp.strRequestId = strId;
        resp.strBlockHash = strHash;
        resp.strNodeId = "0";
        resp.strAnswer = strAnswer;
        EXPECT_TRUE(Process(pfrom, NetMsgType::VALIDATE_RESPONSE, Ser(resp)));
    }

    void Request2(const std::shared_ptr<CBlock2>& pblock)
    {
        RequestCertificateValidation(pDeliverer, pblock, env.connman, CNetMsgMaker(PROTOCOL_VERSION), Params());
    }

    // The defaults describe a full block; a mini block needs fMini together with its height.
    void Request3(const std::shared_ptr<CBlock3>& pblock, bool fMini = false, int nMiniHeight = -1)
    {
        RequestCertificateValidation(pDeliverer, pblock, env.connman, CNetMsgMaker(PROTOCOL_VERSION), Params(), fMini,
                                     nMiniHeight);
    }

    /** The one request id the validator was sent. */
    std::string OnlyId(CNode* pvalidator)
    {
        // The requests of one certificate share an id, so ids are counted, not messages: seven
        // parts make three requests but one id. The queue is emptied by this, and a second call
        // sees only newer requests. With nothing sent the check fails and the text is empty.
        const std::vector<CRequestValidate> v =
            Requests(test::PeerLogicEnv::TakeSent(pvalidator), NetMsgType::VALIDATE_REQUEST);
        std::set<std::string> ids;
        for (const CRequestValidate& r : v) ids.insert(r.strRequestId);
        EXPECT_EQ(ids.size(), 1u);
        return ids.empty() ? "" : *ids.begin();
    }

    test::PeerLogicEnv env;
    CNode* pDeliverer = nullptr;
    CNode* pValidatorA = nullptr;
    CNode* pValidatorB = nullptr;
};

} // namespace

TEST(CertificateWire, AgainstPythonStruct)
{
    // This test does not use the fixture, so it chooses the network parameters itself.
    SelectParams(CBaseChainParams::REGTEST);
    // "askmblk", the request and the answer.
    const std::vector<unsigned char> vAsk = CNetMsgMaker(PROTOCOL_VERSION).Make(NetMsgType::ASKMINIBLOCKS, int32_t{0}).data;
    // The empty middle part must still appear, as a single zero length byte, and the bar in the
    // last part must travel as an ordinary character.
    const std::vector<unsigned char> vReq = Ser(CRequestValidate("_sync_3_77", "ab", "a", "", "c|"));
    // The node id is given as the number 42 but is written as the text "42", and this constructor
    // fills in the verdict "True".
    const std::vector<unsigned char> vResp = Ser(CResponseValidate("_sync_3_77", "ab", 42));

    // "miniblock": int32 height and a third-layout block whose witness is left out.
    CMutableTransaction mtx;
    // The fields get different values, so that two of them swapped or written in the wrong width
    // would show in the bytes.
    mtx.nVersion = 2;
    mtx.vin.resize(1);
    mtx.vin[0].prevout = COutPoint(uint256S("11"), 3);
    mtx.vin[0].nSequence = 0xfffffffe;
    // A witness has to be present for its absence from the message to prove anything; the model
    // below writes the transaction with none.
    mtx.vin[0].scriptWitness.stack.push_back({0x30, 0x31});
    mtx.vout.resize(1);
    mtx.vout[0].nValue = 5000;
    mtx.vout[0].scriptPubKey = CScript() << OP_TRUE;
    mtx.nLockTime = 9;
    // The 5 reappears in the model's header as time 1700000005 and nonce 5.
    CBlock3 mini = *NewBlock<CBlock3>(5, "x|y");
    mini.hashPrevBlock = uint256S("22");
    mini.strMiniBlocks = "none";
    mini.vtx.push_back(MakeSharedTransaction(mtx));
    // The witness flag goes into Make and from there reaches the transactions nested in the block.
    const std::vector<unsigned char> vMini =
        CNetMsgMaker(PROTOCOL_VERSION).Make(SERIALIZE_WITHOUT_WITNESS, NetMsgType::MINIBLOCK, int32_t{7}, mini).data;

    uint256 hash;
    // Gives a0 to af and then b0 to bf: i = 3 is a3 and i = 19 is b3. The run is not the same
    // backwards, so a missing byte reversal shows, and its letters reveal upper-case digits.
    for (int i = 0; i < 32; i++) hash.begin()[i] = static_cast<unsigned char>(0xa0 + i % 16 + (i < 16 ? 0 : 0x10));

    const std::string out = test::RunPython(strprintf(R"PY(
import struct
def cs(n): return bytes([n]) if n < 253 else b'\xfd' + struct.pack('<H', n)
def s(b): b = b.encode() if isinstance(b, str) else b; return cs(len(b)) + b
print(struct.pack('<i', 0).hex())
print((s('_sync_3_77') + s('ab') + s('a') + s('') + s('c|')).hex())
print((s('_sync_3_77') + s('ab') + s('42') + s('True')).hex())
hdr = struct.pack('<i', 4) + bytes.fromhex('22' + '00' * 31) + b'\0' * 32 + struct.pack('<III', 1700000005, 0x207fffff, 5)
tx = (struct.pack('<i', 2) + cs(1) + bytes.fromhex('11' + '00' * 31) + struct.pack('<I', 3) + s(b'') +
      struct.pack('<I', 0xfffffffe) + cs(1) + struct.pack('<q', 5000) + s(b'\x51') + struct.pack('<I', 9))
print((struct.pack('<i', 7) + hdr + s('x|y') + s('none') + cs(1) + tx).hex())
print(bytes.fromhex('%s')[::-1].hex())
)PY",
                                                      HexStr(hash.begin(), hash.end())));
    // One line for each print in the script. The count is asserted first because the checks below
    // index into the lines.
    const std::vector<std::string> vLines = test::Lines(out);
    ASSERT_EQ(vLines.size(), 5u) << out;
    EXPECT_EQ(HexOf(vAsk), vLines[0]);
    EXPECT_EQ(HexOf(vReq), vLines[1]);
    EXPECT_EQ(HexOf(vResp), vLines[2]);
    EXPECT_EQ(HexOf(vMini), vLines[3]);
    // Hash texts: 64 lower-case digits, bytes reversed.
    EXPECT_EQ(hash.ToString(), vLines[4]);
    EXPECT_THAT(hash.ToString(), testing::MatchesRegex("[0-9a-f]{64}"));
}

// Reads a list with a repeated key and checks which entry wins and what is dropped, then writes
// the map back. Both directions are compared with bytes built in python.
TEST(CertificateWire, MiniBlockListKeepsFirstAndWritesInOrder)
{
    // "recmblk" as python writes it: the key "k2" twice (flags set, heights 5
    // then 6), then "k1".
    const std::string strPayload = test::Lines(test::RunPython(R"PY(
import struct
def s(b): return bytes([len(b)]) + b
def entry(key, f1, f2, parent, h, height):
    return s(key) + bytes([f1, f2]) + s(parent) + s(h) + struct.pack('<i', height)
p = struct.pack('<i', 9) + bytes([3]) + entry(b'k2', 1, 7, b'p2', b'k2', 5) + entry(b'k2', 0, 0, b'px', b'k2', 6)
p += entry(b'k1', 0, 1, b'', b'k1', 4)
print(p.hex())
print((struct.pack('<i', 9) + bytes([2]) + entry(b'k1', 0, 0, b'', b'k1', 4) + entry(b'k2', 0, 0, b'p2', b'k2', 5)).hex())
)PY"))[0];
    const std::vector<unsigned char> vIn = ParseHex(strPayload);
    CDataStream ss(vIn.begin(), vIn.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    int32_t nMiniHeight = 0;
    std::map<std::string, CQueuedMiniBlock> mapMini;
    ss >> nMiniHeight >> mapMini;
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(nMiniHeight, 9);
    // Three entries came in but two share a key. The first "k2" stays, with height 5 and parent
    // "p2", and the second, with 6 and "px", is read past without replacing it.
    ASSERT_EQ(mapMini.size(), 2u);
    const CQueuedMiniBlock& k2 = mapMini["k2"];
    EXPECT_EQ(k2.nHeight, 5);
    EXPECT_EQ(k2.strParentHash, "p2");
    // The first entry carried the flag bytes 1 and 7, yet both flags come out false: a peer cannot
    // set this node's own request state through the list.
    EXPECT_FALSE(k2.fRequested);
    EXPECT_FALSE(k2.fReserved);
    EXPECT_EQ(k2.nTimeout, 0);

    // Written back: ascending keys, flags 0, no deadline.
    mapMini["k2"].fRequested = true;
    // Both fields are changed from their defaults, so zero flags in the output come from the
    // writer and not from fields nobody had touched.
    mapMini["k2"].nTimeout = 12345;
    const std::string strOut = test::Lines(test::RunPython(R"PY(
import struct
def s(b): return bytes([len(b)]) + b
def entry(key, parent, height): return s(key) + b'\0\0' + s(parent) + s(key) + struct.pack('<i', height)
print((struct.pack('<i', 9) + bytes([2]) + entry(b'k1', b'', 4) + entry(b'k2', b'p2', 5)).hex())
)PY"))[0];
    // "k1" arrived last but is written first, because the map iterates in key order.
    EXPECT_EQ(HexOf(Ser(int32_t{9}, mapMini)), strOut);
}

TEST(CertificateSplit, Table)
{
    // A bar ends a part, it does not separate two. A last part without a bar still counts, but
    // nothing is added after a closing one: "a|b|" gives two parts, "|" one empty part, and empty
    // text none.
    const struct {
        std::string strIn;
        std::vector<std::string> vOut;
    } cases[] = {
        {"a|b|c|d", {"a", "b", "c", "d"}},
        {"a|b|", {"a", "b"}},
        {"a||b", {"a", "", "b"}},
        {"|", {""}},
        {"", {}},
        {"||", {"", ""}},
        {"abc", {"abc"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCertificate(c.strIn), c.vOut) << '"' << c.strIn << '"';
}

// Four parts need two requests, since a request carries three. Each of the two validators must get
// both of them, under one id and with the same hash text.
TEST_F(CertificateTest, FanOutToEachValidator)
{
    auto pblock = NewBlock<CBlock2>(1, "a|b|c|d");
    Request2(pblock);
    const std::string strHash = pblock->GetHash().ToString();
    std::string strIdSeen;
    for (CNode* pv : {pValidatorA, pValidatorB}) {
        const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pv);
        ASSERT_EQ(vSent.size(), 2u);
        const std::vector<CRequestValidate> v = Requests(vSent, NetMsgType::VALIDATE_REQUEST);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_THAT(v[0].strRequestId, testing::MatchesRegex(strprintf("_sync_%d_[0-9]+", pDeliverer->GetId())));
        EXPECT_EQ(v[0].strRequestId, v[1].strRequestId);
        // The id belongs to the record and not to the validator, so the second validator must see
        // the one the first saw.
        if (!strIdSeen.empty()) EXPECT_EQ(v[0].strRequestId, strIdSeen);
        strIdSeen = v[0].strRequestId;
        EXPECT_EQ(v[0].strBlockHash, strHash);
        EXPECT_EQ(v[1].strBlockHash, strHash);
        EXPECT_EQ(Parts(v[0]), std::vector<std::string>({"a", "b", "c"}));
        // The last request is filled up with empty texts: "d" is followed by two of them.
        EXPECT_EQ(Parts(v[1]), std::vector<std::string>({"d", "", ""}));
    }
    // Nothing to the deliverer, the record pending under the id.
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pDeliverer).empty());
    LOCK(cs_main);
    ASSERT_EQ(mapValidateList.count(strIdSeen), 1u);
    // The expected count of a second-layout record does not follow the third layout's rule, which
    // for four parts and two validators would give (4 / 3) x 2 = 2.
    EXPECT_EQ(mapValidateList[strIdSeen].nExpectedAnswers, 8);
}

// Follows the split through to the requests. Empty parts inside a certificate keep their place, a
// short last group is filled with empty texts, and a certificate without parts sends no request.
TEST_F(CertificateTest, SplitsGoOutInGroupsOfThree)
{
    const struct {
        std::string strCert;
        std::vector<std::vector<std::string>> vGroups;
    } cases[] = {
        {"a|b|", {{"a", "b", ""}}},
        {"a||b", {{"a", "", "b"}}},
        {"|", {{"", "", ""}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // The position in the table makes the block unique: the cases use n = 10 to 13.
        Request3(NewBlock<CBlock3>(10 + (&c - cases), c.strCert));
        const std::vector<CRequestValidate> v =
            Requests(test::PeerLogicEnv::TakeSent(pValidatorA), NetMsgType::VALIDATE_REQUEST);
        std::vector<std::vector<std::string>> vGroups;
        for (const CRequestValidate& r : v) vGroups.push_back(Parts(r));
        EXPECT_EQ(vGroups, c.vGroups) << c.strCert;
        // Only the first validator is compared; the other queue is emptied so that it does not
        // grow over the cases.
        test::PeerLogicEnv::TakeSent(pValidatorB);
    }
}

TEST_F(CertificateTest, NoValidatorSendsNothingAndCheckpointShortcutApproves)
{
    // A validator that is not through its handshake, or is being dropped, is not asked.
    pValidatorA->fDisconnect = true;
    pValidatorB->fSuccessfullyConnected = false;
    Request2(NewBlock<CBlock2>(20, "a|b"));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pValidatorA).empty());
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pValidatorB).empty());
    {
        LOCK(cs_main);
        // The record is made even though nobody could be asked; it waits for a later repetition or
        // for its time to run out.
        EXPECT_EQ(mapValidateList.size(), 1u);
    }
    // Both validators can be asked again, so the silence checked below comes from the checkpoint
    // and not from these two flags.
    pValidatorA->fDisconnect = false;
    pValidatorB->fSuccessfullyConnected = true;

    // The genesis block is at the last checkpoint: approved, nothing sent.
    auto pgenesis2 = std::make_shared<CBlock2>(Params().Genesis().GetBlockHeader());
    pgenesis2->strCertificate = "a|b|c";
    Request2(pgenesis2);
    auto pgenesis3 = std::make_shared<CBlock3>(Params().Genesis().GetBlockHeader());
    pgenesis3->strCertificate = "a|b|c";
    Request3(pgenesis3);
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pValidatorA).empty());
    LOCK(cs_main);
    // The records go straight into the approved tables, one for each layout, without passing
    // through the pending ones.
    EXPECT_EQ(mapValidateListValid.size(), 1u);
    EXPECT_EQ(mapValidateListValid2.size(), 1u);
    EXPECT_EQ(mapValidateList2.size(), 0u);

    // And a null deliverer records nothing.
    RequestCertificateValidation(nullptr, NewBlock<CBlock2>(21, "a"), env.connman, CNetMsgMaker(PROTOCOL_VERSION),
                                 Params());
    // The one record is still that of block 20, so the call without a deliverer added none.
    EXPECT_EQ(mapValidateList.size(), 1u);
}

// Sends answers of several kinds for one record and checks which of them move its count, then lets
// a single approval settle it.
TEST_F(CertificateTest, CountingAnswers)
{
    auto pblock = NewBlock<CBlock2>(30, "a|b|c");
    Request2(pblock);
    const std::string strHash = pblock->GetHash().ToString();
    const std::string strId = OnlyId(pValidatorA);
    test::PeerLogicEnv::TakeSent(pValidatorB);
    // Takes the lock itself and gives it back on return, so it can be called between answers
    // without holding cs_main while they are processed.
    auto pending = [&] {
        LOCK(cs_main);
        return mapValidateList.count(strId) == 1;
    };

    // Answers that do not count: another verdict text, another hash text, a
    // peer that is not a validator, a validator no request went to.
    Answer(pValidatorA, strId, strHash, "true");
    // The verdict is compared exactly, so "true" in lower case is no approval. Both of these come
    // from a validator that was asked and name the right hash, so they are counted as refusals.
    Answer(pValidatorA, strId, strHash, "False");
    EXPECT_TRUE(pending()) << "two refusals of eight expected leave it pending";
    Answer(pDeliverer, strId, strHash, "True");
    Answer(pValidatorA, strId, uint256S("01").ToString(), "True");
    // This validator joined after the requests went out. Being a validator is not enough: the
    // record must have been sent to it.
    CNode* pLate = AddValidator("127.0.0.1:20004");
    Answer(pLate, strId, strHash, "True");
    EXPECT_TRUE(pending());
    {
        LOCK(cs_main);
        // Only the first two answers were counted. The deliverer's, the one with the wrong hash
        // and the late validator's left the count alone.
        EXPECT_EQ(mapValidateList[strId].nAnswers, 2);
    }
    // One "True" from a validator it went to approves.
    Answer(pValidatorB, strId, strHash, "True");
    EXPECT_FALSE(pending());
    LOCK(cs_main);
    ASSERT_EQ(mapValidateListValid.count(strId), 1u);
    // The approved record holds the very block that was handed in, under the same id.
    EXPECT_EQ(mapValidateListValid[strId].pblock, pblock);
}

TEST_F(CertificateTest, ThirdLayoutRefusedAfterExpectedAnswers)
{
    // Seven parts: three requests to each validator, (7 / 3) x 2 = 4 answers expected.
    auto pblock = NewBlock<CBlock3>(40, "1|2|3|4|5|6|7");
    Request3(pblock);
    const std::string strHash = pblock->GetHash().ToString();
    const std::vector<test::SentMsg> vA = test::PeerLogicEnv::TakeSent(pValidatorA);
    const std::vector<test::SentMsg> vB = test::PeerLogicEnv::TakeSent(pValidatorB);
    // Seven parts fill three requests (3 + 3 + 1), and two validators get them: six messages.
    EXPECT_EQ(vA.size() + vB.size(), 6u);
    const std::string strId = Requests(vA, NetMsgType::VALIDATE_REQUEST).at(0).strRequestId;
    // Three refusals, from B, A and B again, one short of the four expected. A validator's answers
    // count each time, since it gets several requests for one certificate.
    for (int i = 0; i < 3; i++) Answer(i % 2 ? pValidatorA : pValidatorB, strId, strHash, "False");
    {
        LOCK(cs_main);
        ASSERT_EQ(mapValidateList2.count(strId), 1u);
        EXPECT_EQ(mapValidateList2[strId].nExpectedAnswers, 4);
    }
    // The fourth refusal reaches the expected count, and the record is dropped without an approved
    // one taking its place.
    Answer(pValidatorA, strId, strHash, "False");
    {
        LOCK(cs_main);
        EXPECT_EQ(mapValidateList2.count(strId), 0u);
    }
    // Later answers find nothing.
    Answer(pValidatorB, strId, strHash, "True");
    Answer(pValidatorA, strId, strHash, "True");
    LOCK(cs_main);
    EXPECT_TRUE(mapValidateList2.empty());
    // An approval that comes after the refusal cannot bring the record back, so the order in which
    // answers arrive decides the outcome.
    EXPECT_TRUE(mapValidateListValid2.empty());
}

TEST_F(CertificateTest, ThirdLayoutAndMiniBlockApprovedAtLowTip)
{
    // The tip is genesis, far below the third layout's start: the answers
    // still find their records.
    auto pfull = NewBlock<CBlock3>(50, "a|b|c");
    // Set before the request, because the record keeps this text in a field of its own, which is
    // checked after the approval.
    pfull->strMiniBlocks = "m1|m2";
    Request3(pfull);
    // Reading the id here also empties the queue, so the next OnlyId sees the mini block's
    // requests alone.
    const std::string strFull = OnlyId(pValidatorA);
    auto pmini = NewBlock<CBlock3>(51, "a|b|c");
    Request3(pmini, true, 1);
    const std::string strMini = OnlyId(pValidatorA);
    // Both answers take the same path; the record found by its id tells whether the block is a
    // mini one and at which height.
    Answer(pValidatorA, strFull, pfull->GetHash().ToString(), "True");
    Answer(pValidatorA, strMini, pmini->GetHash().ToString(), "True");
    LOCK(cs_main);
    EXPECT_TRUE(mapValidateList2.empty());
    ASSERT_EQ(mapValidateListValid2.count(strFull), 1u);
    ASSERT_EQ(mapValidateListValid2.count(strMini), 1u);
    EXPECT_EQ(mapValidateListValid2[strFull].strMiniBlocks, "m1|m2");
    EXPECT_FALSE(mapValidateListValid2[strFull].fMiniBlock);
    // A full block keeps the default height of -1, so a reader must look at fMiniBlock before
    // using the height.
    EXPECT_EQ(mapValidateListValid2[strFull].nMiniHeight, -1);
    EXPECT_TRUE(mapValidateListValid2[strMini].fMiniBlock);
    EXPECT_EQ(mapValidateListValid2[strMini].nMiniHeight, 1);
}

// Walks three records through their deadlines. A repetition is due when more than 60 seconds have
// passed since the last sending, and each sending starts the wait anew.
TEST_F(CertificateTest, RepeatsUnderMockTime)
{
    SetMockTime(1700000000);
    auto p3 = NewBlock<CBlock3>(60, "a|b|c");
    auto pmini = NewBlock<CBlock3>(61, "d|e|f");
    auto p2 = NewBlock<CBlock2>(62, "g");
    Request3(p3);
    const std::string strId3 = OnlyId(pValidatorA);
    // The second and third records start 30 seconds after the first, so their deadlines can be
    // told apart.
    SetMockTime(1700000030);
    Request3(pmini, true, 4);
    const std::string strIdMini = OnlyId(pValidatorA);
    Request2(p2);
    // Called only to empty the queue of the second-layout request; its id is not needed, as it
    // must not turn up again.
    OnlyId(pValidatorA);

    // Moves the clock, asks for repetitions and returns the ids that reached the first validator.
    // An empty set means nothing was due.
    auto resend = [&](int64_t nTime, bool fForce) {
        SetMockTime(nTime);
        ResendCertificateNoAnswer(pDeliverer, env.connman, fForce);
        std::set<std::string> ids;
        for (const CRequestValidate& r : Requests(test::PeerLogicEnv::TakeSent(pValidatorA), NetMsgType::VALIDATE_REQUEST)) {
            ids.insert(r.strRequestId);
        }
        return ids;
    };
    EXPECT_TRUE(resend(1700000060, false).empty());
    // At 60 seconds nothing went out, at 61 the first record does. The mini block, sent at second
    // 30, follows the same rule: not at 90, but at 91.
    EXPECT_EQ(resend(1700000061, false), std::set<std::string>({strId3}));
    EXPECT_TRUE(resend(1700000090, false).empty());
    EXPECT_EQ(resend(1700000091, false), std::set<std::string>({strIdMini}));
    // Forced: every pending one now, and all deadlines renewed; the
    // second-layout record never.
    EXPECT_EQ(resend(1700000100, true), std::set<std::string>({strId3, strIdMini}));
    EXPECT_TRUE(resend(1700000160, false).empty());
    // The forced sending at second 100 restarted both waits, so both records fall due together at
    // 161 and not at their former times, 121 and 151.
    EXPECT_EQ(resend(1700000161, false), std::set<std::string>({strId3, strIdMini}));

    // The receive step repeats them too, and a refused handshake of a dialled
    // peer forces it.
    SetMockTime(1700000300);
    // Any message would do; it only gives the receive step something to run on. By now both
    // records are overdue, having last been sent at second 161.
    env.Receive(pDeliverer, NetMsgType::NOTFOUND);
    ProcessMessages(pDeliverer, env.connman, std::atomic<bool>(false));
    EXPECT_EQ(Requests(test::PeerLogicEnv::TakeSent(pValidatorA), NetMsgType::VALIDATE_REQUEST).size(), 2u);
    // An outbound peer, as only the refusal of a dialled one forces a repetition.
    CNode* pOld = env.AddPeer(false, "127.0.0.1:20009");
    std::vector<unsigned char> vVersion = Ser(int32_t{31799}, uint64_t{1}, int64_t{1700000300}, CAddress(CService(), NODE_NONE));
    CDataStream vRecv(vVersion.begin(), vVersion.end(), STREAM_NETWORK, INIT_PROTO_VERSION);
    std::atomic<bool> interrupt(false);
    EXPECT_FALSE(ProcessMessage(pOld, NetMsgType::VERSION, vRecv, 0, Params(), env.connman, interrupt));
    // The clock has not moved since the two records were repeated, so they are not due. That they
    // go out again shows the refusal forced them.
    EXPECT_EQ(Requests(test::PeerLogicEnv::TakeSent(pValidatorA), NetMsgType::VALIDATE_REQUEST).size(), 2u);
}

TEST_F(CertificateTest, RepeatsForAPeerBeforeItsVersionAreSilent)
{
    // A repeat reached from a peer whose "version" has not come yet (the
    // refusals of the handshake, a due repeat in its receive step) goes out
    // and writes no line.
    SetMockTime(1700000000);
    Request3(NewBlock<CBlock3>(65, "a|b|c"));
    const std::string strId = OnlyId(pValidatorA);
    // One dialled peer whose handshake is refused and one inbound peer that stays silent: the two
    // ways to reach a repetition before a "version" was accepted.
    CNode* pOld = env.AddPeer(false, "127.0.0.1:20010");
    CNode* pSilent = env.AddPeer(true, "127.0.0.1:20011");
    const std::vector<unsigned char> vVersion =
        Ser(int32_t{31799}, uint64_t{1}, int64_t{1700000000}, CAddress(CService(), NODE_NONE));
    // Collects the lines written while the body runs. The list is expected to be empty even though
    // the same call sends a repetition.
    const std::vector<std::string> vRefusal = test::CategoryLines({}, [&] {
        std::atomic<bool> interrupt(false);
        CDataStream vRecv(vVersion.begin(), vVersion.end(), STREAM_NETWORK, INIT_PROTO_VERSION);
        EXPECT_FALSE(ProcessMessage(pOld, NetMsgType::VERSION, vRecv, 0, Params(), env.connman, interrupt));
    });
    EXPECT_THAT(vRefusal, testing::IsEmpty());
    // The quiet must not come from doing nothing: the validator has to have been sent the same id
    // again.
    EXPECT_EQ(OnlyId(pValidatorA), strId);

    // 100 seconds after the last sending, so the repetition is due without being forced.
    SetMockTime(1700000100);
    const std::vector<std::string> vDue = test::CategoryLines({}, [&] {
        // The peer has no message waiting, and the step returns false, but the repetition is still
        // made.
        EXPECT_FALSE(ProcessMessages(pSilent, env.connman, std::atomic<bool>(false)));
    });
    EXPECT_THAT(vDue, testing::IsEmpty());
    EXPECT_EQ(OnlyId(pValidatorA), strId);
}

// Follows a pending, a forwarded and an approved record to the second at which each is dropped:
// 1200 seconds still hold it, 1201 do not.
TEST_F(CertificateTest, RecordsOutliveNoTwentyMinutes)
{
    SetMockTime(1700000000);
    auto p2 = NewBlock<CBlock2>(70, "a");
    auto p3 = NewBlock<CBlock3>(71, "a|b|c");
    {
        LOCK(cs_main);
        // Marked as in flight so the test can see that dropping the record also frees the block
        // for another download.
        ASSERT_TRUE(MarkBlockAsInFlight(pDeliverer->GetId(), p2->GetHash()));
    }
    Request2(p2);
    test::PeerLogicEnv::TakeSent(pValidatorA);
    Request3(p3);
    const std::string strId3 = OnlyId(pValidatorA);
    // A forwarded request of an asker that stays.
    CNode* pAsker = env.AddPeer(true, "127.0.0.1:20005");
    test::PeerLogicEnv::Handshake(pAsker);
    EXPECT_TRUE(Process(pAsker, NetMsgType::VALIDATE_REQUEST,
                        Ser(CRequestValidate("_sync_1_5", uint256S("77").ToString(), "a", "", ""))));
    // Approved at ten minutes, the approved record then lives another twenty.
    SetMockTime(1700000600);
    // Approval starts a new life of 1200 seconds at second 600, so this record ends after second
    // 1800 and not after 1200.
    Answer(pValidatorA, strId3, p3->GetHash().ToString(), "True");

    SetMockTime(1700001200);
    ResendCertificateNoAnswer(pDeliverer, env.connman, false);
    {
        LOCK(cs_main);
        // Exactly twenty minutes old: the second-layout record, the forwarded request and the
        // download mark are still there.
        EXPECT_EQ(mapValidateList.size(), 1u);
        EXPECT_EQ(mapValidateBridgeList.size(), 1u);
        EXPECT_EQ(mapBlocksInFlight.count(p2->GetHash()), 1u);
    }
    SetMockTime(1700001201);
    ResendCertificateNoAnswer(pDeliverer, env.connman, false);
    {
        LOCK(cs_main);
        EXPECT_TRUE(mapValidateList.empty());
        EXPECT_TRUE(mapValidateBridgeList.empty());
        EXPECT_EQ(mapBlocksInFlight.count(p2->GetHash()), 0u) << "the dropped block may be fetched again";
        // The approved record is only 601 seconds old here, so the sweep that takes the other two
        // must leave it.
        EXPECT_EQ(mapValidateListValid2.size(), 1u);
    }
    SetMockTime(1700001801);
    ResendCertificateNoAnswer(pDeliverer, env.connman, false);
    LOCK(cs_main);
    EXPECT_TRUE(mapValidateListValid2.empty());
    // With the last record gone, the peer's count and the held bytes must be back at zero; a
    // leftover would use up its share for good.
    EXPECT_EQ(GetCertificateUsage(pDeliverer->GetId()).nRecordsOfPeer, 0u);
    EXPECT_EQ(GetCertificateUsage(pDeliverer->GetId()).nHeldBytes, 0u);
}

// A refused block must become available for download again, and the peer that delivered it is not
// penalised.
TEST_F(CertificateTest, RefusalReleasesTheBlockInFlight)
{
    auto pblock = NewBlock<CBlock3>(80, "a|b|c");
    {
        LOCK(cs_main);
        ASSERT_TRUE(MarkBlockAsInFlight(pDeliverer->GetId(), pblock->GetHash()));
    }
    Request3(pblock);
    const std::string strId = OnlyId(pValidatorA);
    Answer(pValidatorA, strId, pblock->GetHash().ToString(), "False");
    // Three parts and two validators make (3 / 3) x 2 = 2 expected answers, so this second refusal
    // drops the record.
    Answer(pValidatorB, strId, pblock->GetHash().ToString(), "False");
    LOCK(cs_main);
    EXPECT_TRUE(mapValidateList2.empty());
    EXPECT_EQ(mapBlocksInFlight.count(pblock->GetHash()), 0u);
    CNodeStateStats stats;
    ASSERT_TRUE(GetNodeStateStats(pDeliverer->GetId(), stats));
    // The delivering peer's score stays at zero: a refusal by validators is not counted as
    // misbehaviour.
    EXPECT_EQ(stats.nMisbehaviorScore, 0);
}

TEST_F(CertificateTest, PerPeerCapAndHeldBytes)
{
    // Fills the peer's share exactly. The smallest certificate is enough, as it is records that
    // are counted here.
    for (uint32_t i = 0; i < MAX_CERTIFICATE_RECORDS_PER_PEER; i++) Request2(NewBlock<CBlock2>(1000 + i, "a"));
    test::PeerLogicEnv::TakeSent(pValidatorA);
    EXPECT_EQ(GetCertificateUsage(pDeliverer->GetId()).nRecordsOfPeer, MAX_CERTIFICATE_RECORDS_PER_PEER);
    // One past the cap: dropped as refused, nothing asked, its download released.
    auto pOver = NewBlock<CBlock2>(2000, "a");
    {
        LOCK(cs_main);
        // The mark is set before the request, since the refusal at the cap has to clear it;
        // otherwise the block would stay reserved for a download that is over.
        ASSERT_TRUE(MarkBlockAsInFlight(pDeliverer->GetId(), pOver->GetHash()));
    }
    Request2(pOver);
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pValidatorA).empty());
    {
        LOCK(cs_main);
        // The size is unchanged, so the new record was turned away and no older one was removed to
        // make room.
        EXPECT_EQ(mapValidateList.size(), MAX_CERTIFICATE_RECORDS_PER_PEER);
        EXPECT_EQ(mapBlocksInFlight.count(pOver->GetHash()), 0u);
    }
    // Another peer is not held back by it; approval keeps the count, the end releases it.
    CNode* pOther = env.AddPeer(true, "127.0.0.1:20006");
    test::PeerLogicEnv::Handshake(pOther);
    RequestCertificateValidation(pOther, NewBlock<CBlock2>(2001, "a"), env.connman, CNetMsgMaker(PROTOCOL_VERSION),
                                 Params());
    const std::string strId = OnlyId(pValidatorA);
    const uint64_t nHeld = GetCertificateUsage(pOther->GetId()).nHeldBytes;
    // The lambda copies the hash text under the lock and releases it on return, so cs_main is not
    // held while the answer is processed.
    Answer(pValidatorA, strId, [&] { LOCK(cs_main); return mapValidateList[strId].strHashText; }(), "True");
    // The record moves from the pending to the approved table but goes on counting against its
    // peer, in number and in bytes. Otherwise approved blocks would escape the bounds.
    EXPECT_EQ(GetCertificateUsage(pOther->GetId()).nRecordsOfPeer, 1u);
    EXPECT_EQ(GetCertificateUsage(pOther->GetId()).nHeldBytes, nHeld);
    ClearCertificateTables();
    EXPECT_EQ(GetCertificateUsage(pOther->GetId()).nRecordsOfPeer, 0u);
    EXPECT_EQ(GetCertificateUsage(pOther->GetId()).nHeldBytes, 0u);
}

// Ids must differ between records even when only the number at their end is compared, without the
// peer id in the middle.
TEST_F(CertificateTest, ThousandDistinctIds)
{
    CNode* vPeers[8];
    for (int i = 0; i < 8; i++) {
        vPeers[i] = env.AddPeer(true, strprintf("127.0.0.1:%d", 21000 + i));
        test::PeerLogicEnv::Handshake(vPeers[i]);
    }
    // Eight peers share the work, 125 records each, so that the cap for a single peer does not cut
    // the series short.
    for (int i = 0; i < 1000; i++) {
        RequestCertificateValidation(vPeers[i % 8], NewBlock<CBlock2>(3000 + i, "a"), env.connman,
                                     CNetMsgMaker(PROTOCOL_VERSION), Params());
    }
    std::set<std::string> numbers;
    LOCK(cs_main);
    // Takes the digits after the last underscore: "_sync_3_77" gives "77". A set drops repeats, so
    // 1000 entries mean no number came twice.
    for (const auto& entry : mapValidateList) numbers.insert(entry.first.substr(entry.first.rfind('_') + 1));
    EXPECT_EQ(numbers.size(), 1000u);
}

// Run on its own by FirstIdsDifferAcrossProcesses: prints the first request
// number a fresh process draws.
TEST_F(CertificateTest, DISABLED_PrintFirstId)
{
    // Uses a block of its own and the usual fixture. The word printed in front of the id is what
    // the calling test filters for, so the two must be changed together.
    Request2(NewBlock<CBlock2>(1, "a"));
    std::printf("FIRSTID %s\n", OnlyId(pValidatorA).c_str());
}

// Starts this test program twice more and compares the first id of each. Numbers drawn inside one
// process could not show whether a restart begins the same series again.
TEST(CertificateIds, FirstIdsDifferAcrossProcesses)
{
    char path[4096];
    // Linux gives the path of the running program here. readlink adds no terminating zero, so one
    // byte is held back for it.
    const ssize_t nLen = readlink("/proc/self/exe", path, sizeof(path) - 1);
    ASSERT_GT(nLen, 0);
    path[nLen] = '\0';
    // The filter names the one helper test, which is disabled so that an ordinary run skips it.
    // The path is quoted for the shell, and grep removes the test framework's own output.
    const std::string strCmd = std::string("'") + path +
                               "' --gtest_also_run_disabled_tests --gtest_filter=CertificateTest.DISABLED_PrintFirstId "
                               "2>/dev/null | grep FIRSTID";
    auto run = [&] {
        std::string out;
        FILE* f = popen(strCmd.c_str(), "r");
        // A failed start gives empty text, which the checks on the prefix below then report.
        if (f == nullptr) return out;
        char buf[256];
        while (std::fgets(buf, sizeof(buf), f)) out += buf;
        pclose(f);
        return out;
    };
    const std::string a = run();
    const std::string b = run();
    EXPECT_THAT(a, testing::StartsWith("FIRSTID _sync_"));
    EXPECT_THAT(b, testing::StartsWith("FIRSTID _sync_"));
    // Both processes go through the same set-up, so what sets the ids apart is the number drawn.
    EXPECT_NE(a, b);
}

// Here the node is the one being asked. It answers by itself for a block it knows at the
// checkpoint; other requests it forwards to its validators, and it relays one approval back to the
// asker.
TEST_F(CertificateTest, NodeAsValidatorAndBridge)
{
    CNode* pAsker = env.AddPeer(true, "127.0.0.1:20007");
    test::PeerLogicEnv::Handshake(pAsker);
    // Known at the checkpoint: answered at once, the hash text as received.
    const std::string strGenesisUpper = [] {
        std::string s = Params().Genesis().GetHash().ToString();
        // The cast matters because toupper is undefined for a negative char. Upper case makes the
        // text differ from the node's own form, so an echo can be told from a rebuilt text.
        for (char& c : s) c = std::toupper(static_cast<unsigned char>(c));
        return s;
    }();
    EXPECT_TRUE(Process(pAsker, NetMsgType::VALIDATE_REQUEST, Ser(CRequestValidate("q1", strGenesisUpper, "x", "", ""))));
    std::vector<CResponseValidate> vResp = Responses(test::PeerLogicEnv::TakeSent(pAsker));
    ASSERT_EQ(vResp.size(), 1u);
    EXPECT_EQ(vResp[0].strRequestId, "q1");
    EXPECT_EQ(vResp[0].strBlockHash, strGenesisUpper);
    // The node id in the answer is the asker's id on this node, written in decimal.
    EXPECT_EQ(vResp[0].strNodeId, strprintf("%d", pAsker->GetId()));
    EXPECT_EQ(vResp[0].strAnswer, "True");
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pValidatorA).empty());

    // Unknown: forwarded unchanged to each validator; only a validator's "True" is relayed.
    const CRequestValidate req("q2", uint256S("99").ToString(), "p", "q", "r");
    EXPECT_TRUE(Process(pAsker, NetMsgType::VALIDATE_REQUEST, Ser(req)));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pAsker).empty());
    for (CNode* pv : {pValidatorA, pValidatorB}) {
        const std::vector<CRequestValidate> v =
            Requests(test::PeerLogicEnv::TakeSent(pv), NetMsgType::VALIDATE_REQUEST_BRIDGE_SYNC);
        ASSERT_EQ(v.size(), 1u);
        // Compared as bytes, so the id, the hash text and the three parts must be passed on
        // without change.
        EXPECT_EQ(Ser(v[0]), Ser(req));
    }
    // Built with node id 0, so that the relayed copy shows whether the id was replaced.
    CResponseValidate yes("q2", req.strBlockHash, 0);
    EXPECT_TRUE(Process(pAsker, NetMsgType::VALIDATE_RESPONSE_BRIDGE_SYNC, Ser(yes)));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pAsker).empty()) << "the asker's own answer is not relayed";
    CResponseValidate no = yes;
    no.strAnswer = "False";
    // A refusal is neither relayed nor does it end the record: the approval from the other
    // validator still finds it.
    EXPECT_TRUE(Process(pValidatorA, NetMsgType::VALIDATE_RESPONSE_BRIDGE_SYNC, Ser(no)));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pAsker).empty());
    EXPECT_TRUE(Process(pValidatorB, NetMsgType::VALIDATE_RESPONSE_BRIDGE_SYNC, Ser(yes)));
    vResp = Responses(test::PeerLogicEnv::TakeSent(pAsker));
    ASSERT_EQ(vResp.size(), 1u);
    // What reaches the asker is the same answer with 0 replaced by the asker's own id.
    EXPECT_EQ(Ser(vResp[0]), Ser(CResponseValidate("q2", req.strBlockHash, pAsker->GetId())));
    {
        LOCK(cs_main);
        // The first approval uses the record up, so a second one for "q2" would find nothing to
        // relay.
        EXPECT_TRUE(mapValidateBridgeList.empty());
    }

    // An asker that left: its record goes with it, a late answer sends nothing.
    EXPECT_TRUE(Process(pAsker, NetMsgType::VALIDATE_REQUEST, Ser(CRequestValidate("q3", req.strBlockHash, "p", "", ""))));
    test::PeerLogicEnv::TakeSent(pValidatorA);
    // The peer object still exists but is marked for dropping, and that is enough for the late
    // answer not to be sent.
    pAsker->fDisconnect = true;
    EXPECT_TRUE(Process(pValidatorA, NetMsgType::VALIDATE_RESPONSE_BRIDGE_SYNC,
                        Ser(CResponseValidate("q3", req.strBlockHash, 0))));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pAsker).empty());
    EXPECT_TRUE(Process(pAsker, NetMsgType::VALIDATE_REQUEST, Ser(CRequestValidate("q4", req.strBlockHash, "p", "", ""))));
    // Finalizing the peer must leave no forwarded record behind that names it.
    env.Finalize(pAsker);
    LOCK(cs_main);
    EXPECT_EQ(mapValidateBridgeList.count("q4"), 0u);
}

TEST_F(CertificateTest, DeliveringPeerLeavesWhileRecordsWait)
{
    CNode* pGone = env.AddPeer(true, "127.0.0.1:20008");
    test::PeerLogicEnv::Handshake(pGone);
    auto p3 = NewBlock<CBlock3>(90, "a|b|c");
    RequestCertificateValidation(pGone, p3, env.connman, CNetMsgMaker(PROTOCOL_VERSION), Params(), false, -1);
    const std::string strId = OnlyId(pValidatorA);
    // Copied now, because the node is deleted below and its id is needed for the last check.
    const NodeId idGone = pGone->GetId();
    env.Finalize(pGone);
    // The node must leave the connection manager's list before it is deleted, or the later walks
    // over the peers would reach freed memory. pGone must not be used after DeleteNode.
    env.connman.WithNodes([&](std::vector<CNode*>& vNodes) {
        vNodes.erase(std::find(vNodes.begin(), vNodes.end(), pGone));
    });
    pGone->Release();
    env.connman.DeleteNode(pGone);
    // The record outlives the peer and is still repeated, counted and approved.
    ResendCertificateNoAnswer(pDeliverer, env.connman, true);
    // The repetition is reached through another peer, since records are repeated whoever triggers
    // it and not only for their own deliverer.
    EXPECT_EQ(OnlyId(pValidatorA), strId);
    Answer(pValidatorB, strId, p3->GetHash().ToString(), "True");
    LOCK(cs_main);
    ASSERT_EQ(mapValidateListValid2.count(strId), 1u);
    // The record holds the peer's id and not a pointer, so it stays readable after the peer is
    // gone.
    EXPECT_EQ(mapValidateListValid2[strId].nodeFrom, idGone);
}

/** A refused "version" (an obsolete one) from pnode. */
static bool RefuseVersion(CNode* pnode, CConnman& connman)
{
    // Only the fields up to the address are sent; the refusal is decided from the version number
    // before more is needed.
    const std::vector<unsigned char> vVersion =
        Ser(int32_t{31799}, uint64_t{1}, int64_t{1700000000}, CAddress(CService(), NODE_NONE));
    CDataStream vRecv(vVersion.begin(), vVersion.end(), STREAM_NETWORK, INIT_PROTO_VERSION);
    std::atomic<bool> interrupt(false);
    return ProcessMessage(pnode, NetMsgType::VERSION, vRecv, 0, Params(), connman, interrupt);
}

// Two limits on repeated traffic: a forced repetition is allowed once in 60 seconds for the node
// as a whole, and a validator that cannot take more data is passed over.
TEST_F(CertificateTest, ForcedRepetitionsAreRareAndSpareAFullValidator)
{
    SetMockTime(1700000000);
    Request3(NewBlock<CBlock3>(100, "a|b|c"));
    Request3(NewBlock<CBlock3>(101, "d|e|f"));
    EXPECT_EQ(Requests(test::PeerLogicEnv::TakeSent(pValidatorA), NetMsgType::VALIDATE_REQUEST).size(), 2u);
    test::PeerLogicEnv::TakeSent(pValidatorB);
    // Counts and removes the requests waiting for a validator, so successive calls do not count
    // the same message twice.
    const auto RequestsTo = [](CNode* pvalidator) {
        return Requests(test::PeerLogicEnv::TakeSent(pvalidator), NetMsgType::VALIDATE_REQUEST).size();
    };

    // Fifty refused inbound handshakes force nothing.
    for (int i = 0; i < 50; i++) EXPECT_FALSE(RefuseVersion(env.AddPeer(true, strprintf("127.0.0.1:%d", 22000 + i)), env.connman));
    EXPECT_EQ(RequestsTo(pValidatorA), 0u);
    // Refused dialled ones force one repetition in an interval.
    SetMockTime(1700000010);
    EXPECT_FALSE(RefuseVersion(env.AddPeer(false, "127.0.0.1:22100"), env.connman));
    EXPECT_EQ(RequestsTo(pValidatorA), 2u);
    // 59 seconds after the last forced repetition, so neither another refusal nor a direct call
    // may force one, and the ordinary deadline has not passed either.
    SetMockTime(1700000069);
    EXPECT_FALSE(RefuseVersion(env.AddPeer(false, "127.0.0.1:22101"), env.connman));
    ResendCertificateNoAnswer(pDeliverer, env.connman, true);
    EXPECT_EQ(RequestsTo(pValidatorA), 0u);
    SetMockTime(1700000070);
    ResendCertificateNoAnswer(pDeliverer, env.connman, true);
    // Sixty seconds suffice for a forced repetition, while an ordinary one needs more than sixty.
    EXPECT_EQ(RequestsTo(pValidatorA), 2u);
    test::PeerLogicEnv::TakeSent(pValidatorB);

    // A validator whose send buffer is full is queued nothing more, neither new
    // requests nor repetitions; once it drains, the next repetition reaches it.
    pValidatorB->fPauseSend = true;
    Request3(NewBlock<CBlock3>(102, "g|h|i"));
    SetMockTime(1700000140);
    ResendCertificateNoAnswer(pDeliverer, env.connman, true);
    ResendCertificateNoAnswer(pDeliverer, env.connman, false);
    // One request for the new record and three from the forced repetition at second 140. The
    // unforced call right after it adds none, as the deadlines were just renewed.
    EXPECT_EQ(RequestsTo(pValidatorA), 4u);
    {
        // The queue and its size are read under the lock that guards them, and both must show that
        // nothing was added during the pause.
        LOCK(pValidatorB->cs_vSend);
        EXPECT_TRUE(pValidatorB->vSendMsg.empty());
        EXPECT_EQ(pValidatorB->nSendSize, 0u);
    }
    pValidatorB->fPauseSend = false;
    // 61 seconds after the last sending, so an ordinary repetition is due.
    SetMockTime(1700000201);
    ResendCertificateNoAnswer(pDeliverer, env.connman, false);
    // This includes the record made while the validator was paused, so that one also reaches it
    // for the first time.
    EXPECT_EQ(RequestsTo(pValidatorB), 3u);
    LOCK(cs_main);
    EXPECT_EQ(mapValidateList2.size(), 3u);
}

TEST_F(CertificateTest, StoredBlocksMakeNoRecord)
{
    // The genesis block stored, as every node has it: a "block" of its header
    // with any certificate is dropped, not approved by the checkpoint.
    CBlockIndex* pgenesis = nullptr;
    {
        LOCK(cs_main);
        pgenesis = mapBlockIndex.at(Params().Genesis().GetHash());
        // The flag makes the genesis block count as stored. Without it the same block would be
        // approved by the checkpoint, as an earlier test relies on.
        pgenesis->nStatus |= BLOCK_HAVE_DATA;
    }
    auto pgenesis2 = std::make_shared<CBlock2>(Params().Genesis().GetBlockHeader());
    pgenesis2->strCertificate = "a";
    auto pgenesis3 = std::make_shared<CBlock3>(Params().Genesis().GetBlockHeader());
    pgenesis3->strCertificate = "a";
    pgenesis3->strMiniBlocks = "m";
    // Repeated, so that a record left by any one of the calls would add up and be seen.
    for (int i = 0; i < 3; i++) {
        Request2(pgenesis2);
        Request3(pgenesis3);
    }
    // An indexed mini block likewise.
    auto pmini = NewBlock<CBlock3>(110, "a|b|c");
    {
        LOCK(cs_main);
        InsertMiniBlockIndex(pmini->GetHash());
    }
    Request3(pmini, true, 1);
    // nRecords covers the records of all peers, pending and approved, so zero rules out the
    // approved tables too.
    EXPECT_EQ(GetCertificateUsage(pDeliverer->GetId()).nRecords, 0u);
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pValidatorA).empty());
    LOCK(cs_main);
    // Both indexes are global and outlast the test, so its changes are taken back. The mini
    // block's entry is deleted through the iterator before the map forgets the pointer.
    pgenesis->nStatus &= ~BLOCK_HAVE_DATA;
    const auto mi = mapMiniBlockIndex.find(pmini->GetHash());
    delete mi->second;
    mapMiniBlockIndex.erase(mi);
}

TEST_F(CertificateTest, OneBoundOnRecordsAcrossReconnections)
{
    // Each connection keeps within its own share; new connections (as a peer
    // that reconnects gets) stop at the bound of all.
    const size_t nPeers = MAX_CERTIFICATE_RECORDS / MAX_CERTIFICATE_RECORDS_PER_PEER + 2;
    uint32_t nBlock = 5000;
    // Two peers more than it takes to fill the total, so the last ones ask when the bound is
    // already reached.
    for (size_t p = 0; p < nPeers; p++) {
        CNode* pnode = env.AddPeer(true, strprintf("127.0.0.1:%d", 23000 + p));
        test::PeerLogicEnv::Handshake(pnode);
        for (size_t i = 0; i < MAX_CERTIFICATE_RECORDS_PER_PEER; i++) {
            RequestCertificateValidation(pnode, NewBlock<CBlock2>(nBlock++, "a"), env.connman,
                                         CNetMsgMaker(PROTOCOL_VERSION), Params());
        }
        test::PeerLogicEnv::TakeSent(pValidatorA);
        test::PeerLogicEnv::TakeSent(pValidatorB);
        // Checked after each peer, so the total may not pass the bound even for a while.
        EXPECT_LE(GetCertificateUsage(pnode->GetId()).nRecords, MAX_CERTIFICATE_RECORDS);
    }
    // Equality shows that the bound was reached and that nothing was lost on the way. The id
    // passed in does not matter for this total: the deliverer itself brought no record.
    EXPECT_EQ(GetCertificateUsage(pDeliverer->GetId()).nRecords, MAX_CERTIFICATE_RECORDS);
}

// Looking for a record that can be used must cost work only for those that fit the tip or the next
// mini height, however many others wait. The nApprovedVisited counter measures that work.
TEST_F(CertificateTest, ApprovedLookUpsVisitOnlyWhatFits)
{
    // Thousands of approved records that fit nothing, of both tables.
    const uint256 hashGenesis = Params().Genesis().GetHash();
    for (uint32_t i = 0; i < 3000; i++) {
        CValidate r2;
        r2.pblock = NewBlock<CBlock2>(6000 + i, "a");
        // The previous hashes are distinct and none is the tip's, so no full block here can be
        // connected.
        r2.pblock->hashPrevBlock = uint256S(strprintf("%x", 0x100000 + i));
        AddApprovedRecord(strprintf("_sync_7_%u", i), r2);
        CValidate2 r3;
        r3.pblock = NewBlock<CBlock3>(9000 + i, "a");
        r3.fMiniBlock = i % 2 == 0;
        // Even i makes mini blocks at heights from 1000 up, far from the height asked for below;
        // odd i makes full blocks, which carry -1.
        r3.nMiniHeight = r3.fMiniBlock ? 1000 + static_cast<int>(i) : -1;
        r3.pblock->hashPrevBlock = uint256S(strprintf("%x", 0x200000 + i));
        AddApprovedRecord(strprintf("_sync_8_%u", i), r3);
    }
    const uint64_t nBefore = GetCertificateUsage(pDeliverer->GetId()).nApprovedVisited;
    for (uint64_t n = 0; n < 20; n++) EXPECT_TRUE(Process(pDeliverer, NetMsgType::PING, Ser(n)));
    // Twenty messages were processed over 6000 waiting records without one of them being looked
    // at.
    EXPECT_EQ(GetCertificateUsage(pDeliverer->GetId()).nApprovedVisited, nBefore);

    // Of a full block on the tip and the next mini block, the smaller id first.
    CValidate2 full;
    full.pblock = NewBlock<CBlock3>(12000, "a");
    full.pblock->hashPrevBlock = hashGenesis;
    AddApprovedRecord("_sync_9_2", full);
    CValidate2 mini;
    mini.pblock = NewBlock<CBlock3>(12001, "a");
    mini.fMiniBlock = true;
    mini.nMiniHeight = 1;
    AddApprovedRecord("_sync_9_1", mini);
    CValidate record2;
    CValidate2 record3;
    // The mini block was added last but has the smaller id, and the id decides. The call also
    // removes what it returns, so the next one gets the full block and the third finds nothing.
    EXPECT_EQ(TakeFittingApprovedRecord(&hashGenesis, 1, record2, record3), ApprovedKind::MINI);
    EXPECT_EQ(record3.pblock, mini.pblock);
    EXPECT_EQ(TakeFittingApprovedRecord(&hashGenesis, 1, record2, record3), ApprovedKind::BLOCK3);
    EXPECT_EQ(record3.pblock, full.pblock);
    EXPECT_EQ(TakeFittingApprovedRecord(&hashGenesis, 1, record2, record3), ApprovedKind::NONE);
    // Three visits fit the two candidates: both looked at by the first call, the remaining one by
    // the second, none by the third.
    EXPECT_EQ(GetCertificateUsage(pDeliverer->GetId()).nApprovedVisited, nBefore + 3);
    LOCK(cs_main);
    // Just the two fitting records were taken out; the 3000 of each table are untouched.
    EXPECT_EQ(mapValidateListValid.size() + mapValidateListValid2.size(), 6000u);
}

TEST_F(CertificateTest, RecordsChargedTheirBlocksMemory)
{
    // 10,000 one-input transactions: small on the wire, several times that
    // in memory, in a block of either layout.
    auto pblock = NewBlock<CBlock2>(13000, "a");
    // Each transaction spends a different outpoint, so they are separate objects and each adds its
    // own memory.
    for (uint32_t i = 0; i < 10000; i++) pblock->vtx.push_back(test::MakeTx({test::ConfirmedOutpoint(i)}, 1, i));
    const uint64_t nUsage = CertificateBlockUsage(*pblock);
    // Charging the size on the wire would let a peer hold over three times the memory it is
    // charged for.
    EXPECT_GT(nUsage, 3 * GetSerializeSize(*pblock, STREAM_NETWORK, PROTOCOL_VERSION));
    auto pblock3 = NewBlock<CBlock3>(13001, "a");
    // The second block shares the transactions by pointer but is still charged for them in full.
    pblock3->vtx = pblock->vtx;
    EXPECT_GT(CertificateBlockUsage(*pblock3), 3 * GetSerializeSize(*pblock3, STREAM_NETWORK, PROTOCOL_VERSION));

    Request2(pblock);
    // Each record also carries a fixed charge, so even tiny blocks use up some of the byte bound.
    EXPECT_EQ(GetCertificateUsage(pDeliverer->GetId()).nHeldBytes, nUsage + CERTIFICATE_RECORD_OVERHEAD);
    // The same block again and again (its memory is held once, but a peer
    // could send as many copies) until the bound refuses one.
    for (size_t i = 1; i < MAX_CERTIFICATE_RECORDS_PER_PEER; i++) Request2(pblock);
    test::PeerLogicEnv::TakeSent(pValidatorA);
    test::PeerLogicEnv::TakeSent(pValidatorB);
    const CCertificateUsage usage = GetCertificateUsage(pDeliverer->GetId());
    // The number of whole records that fit: the division cuts off the rest, and a record that
    // would only partly fit is refused.
    EXPECT_EQ(usage.nRecordsOfPeer, MAX_CERTIFICATE_HELD_BYTES / (nUsage + CERTIFICATE_RECORD_OVERHEAD));
    EXPECT_LE(usage.nHeldBytes, MAX_CERTIFICATE_HELD_BYTES);
}
