// The outgoing message payloads, one table: each payload the maker builds is
// compared byte for byte with the one the python harness (test/functional/p2p.py)
// codes with python3's struct from the wire layout, which checks both.
#include "net/netmessagemaker.h"

#include "base/strformat.h"
#include "net/blockencodings.h"
#include "net/netbase.h"
#include "script/script.h"
#include "types/block.h"
#include "types/transaction.h"

#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case pairs a payload built by CNetMsgMaker with a python expression for the same bytes. All
// expressions go into one python program that prints one hex line per case, and line i is then
// compared with case i. The hashes and header fields come from small helpers here and are repeated
// as python names or literals, so both sides must be changed together. The last checks pick cases
// by position, so a new case belongs at the end of the table or those indexes must move.
struct MakerCase {
    std::string strName;
    // Only its data is compared; the command it carries is not checked.
    CSerializedNetMsg msg;
    /** A python expression over the harness's names giving the payload. */
    std::string strPython;
    /** The payload size the case must have; -1: not fixed by the case. */
    int nSize;
};

uint256 HashOf(unsigned char c)
{
    // The bytes count up from c, so HashOf(0x10) is 10 11 12 and so on to 2f. No two bytes are
    // equal, so a reversed or shifted hash cannot pass unnoticed.
    uint256 h;
    for (int i = 0; i < 32; i++) h.begin()[i] = static_cast<unsigned char>(c + i);
    return h;
}

/** Its bytes as a python bytes literal. */
std::string Py(const uint256& h)
{
    // Uses the bytes in memory order, as they go on the wire, and not the reversed order in which
    // GetHex prints a hash.
    return "bytes.fromhex('" + test::Hex(std::vector<unsigned char>(h.begin(), h.end())) + "')";
}

CBlockHeader Header(uint32_t nNonce)
{
    // Only the nonce varies. The other fields must equal those in PY_HEADER below, with PREV and
    // MERKLE as the python names for the two hashes.
    CBlockHeader header;
    header.nVersion = 0x20000000;
    header.hashPrevBlock = HashOf(0x10);
    header.hashMerkleRoot = HashOf(0x40);
    header.nTime = 1700000000;
    header.nBits = 0x207fffff;
    header.nNonce = nNonce;
    return header;
}

const char* const PY_HEADER = "ser_header(0x20000000, PREV, MERKLE, 1700000000, 0x207fffff, %u)";

/** One input with a two-item witness, one output. */
SharedTransaction WitnessTx()
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vin.emplace_back(CTxIn(COutPoint(HashOf(0x70), 3), CScript() << OP_TRUE, 0xfffffffe));
    // One stack for the one input; the serialized form has no count of stacks, it relies on the
    // number of inputs.
    mtx.vin[0].scriptWitness.stack = {{0x01, 0x02}, {0x03}};
    mtx.vout.emplace_back(CTxOut(5000, CScript() << OP_TRUE));
    mtx.nLockTime = 17;
    return MakeSharedTransaction(std::move(mtx));
}

// Mirrors WitnessTx field by field; b'\x51' is the one-byte script OP_TRUE. The %s takes True or
// False for coding with or without the witness.
const char* const PY_TX =
    "ser_tx(2, [(TXPREV, 3, b'\\x51', 0xfffffffe)], [(5000, b'\\x51')], 17, [[b'\\x01\\x02', b'\\x03']], %s)";

std::string Format(const char* fmt, unsigned int n)
{
    return strprintf(fmt, n);
}

} // namespace

TEST(NetMsgMaker, PayloadsMatchTheHarnessCoding)
{
    const CNetMsgMaker maker(PROTOCOL_VERSION);
    std::vector<MakerCase> cases;

    // The nonce came with versions above 60000: for 60000 the payload is empty, for 60001 it has 8
    // bytes.
    cases.push_back({"ping 60000", CNetMsgMaker(60000).MakePing(0x0102030405060708ULL),
                     "msg_ping(60000, 0x0102030405060708)", 0});
    cases.push_back({"ping 60001", CNetMsgMaker(60001).MakePing(0x0102030405060708ULL),
                     "msg_ping(60001, 0x0102030405060708)", 8});
    cases.push_back({"pong", maker.Make(NetMsgType::PONG, uint64_t{0xfedcba9876543210ULL}),
                     "msg_pong(0xfedcba9876543210)", 8});
    cases.push_back({"verack", maker.Make(NetMsgType::VERACK), "b''", 0});
    // One byte for the bool and 8 for the number make 9.
    cases.push_back({"sendcmpct", maker.Make(NetMsgType::SENDCMPCT, true, uint64_t{1}), "msg_sendcmpct(True, 1)", 9});

    const std::vector<uint256> vLocator{HashOf(0x20), HashOf(0x30)};
    // Version 4, count 1, two hashes 64 and the stop hash 32 make 101 bytes. The python side
    // spells out 70015, so it must follow PROTOCOL_VERSION.
    cases.push_back({"getheaders", maker.Make(NetMsgType::GETHEADERS, CBlockLocator(vLocator), HashOf(0x50)),
                     "msg_getheaders(70015, [" + Py(vLocator[0]) + ", " + Py(vLocator[1]) + "], " + Py(HashOf(0x50)) +
                         ")",
                     4 + 1 + 64 + 32});
    // An empty locator still writes its zero count, and the null stop hash its 32 zero bytes.
    cases.push_back({"getheaders 70002", CNetMsgMaker(70002).Make(NetMsgType::GETHEADERS, CBlockLocator(), uint256()),
                     "msg_getheaders(70002, [])", 4 + 1 + 32});

    // An entry takes 4 bytes of type and 32 of hash, so three of them and the count make 109.
    // INV_WITNESS_BLOCK is the block type 2 with bit 30 set, 0x40000002.
    const std::vector<CInv> vInv{CInv(INV_TX, HashOf(1)), CInv(INV_WITNESS_BLOCK, HashOf(2)),
                                 CInv(INV_MINI_BLOCK, HashOf(3))};
    cases.push_back({"inv", maker.Make(NetMsgType::INV, vInv),
                     "msg_inv([(1, " + Py(HashOf(1)) + "), (0x40000002, " + Py(HashOf(2)) + "), (5, " + Py(HashOf(3)) +
                         ")])",
                     1 + 3 * 36});

    // NODE_NETWORK is 1 and NODE_WITNESS is 8, which gives the 9 in the python tuple.
    CAddress addr(LookupNumeric("203.0.113.9", 18444), static_cast<ServiceFlags>(NODE_NETWORK | NODE_WITNESS));
    addr.nTime = 1650000000;
    const std::vector<CAddress> vAddr{addr};
    const std::string strPyAddr = "[(1650000000, 9, bytes([203, 0, 113, 9]), 18444)]";
    // Time 4, services 8, address 16 and port 2 make 30 bytes. Version 31401 in the next case is
    // too old for the time field, which leaves 26.
    cases.push_back({"addr", maker.Make(NetMsgType::ADDR, vAddr), "msg_addr(" + strPyAddr + ")", 1 + 30});
    cases.push_back({"addr 31401", CNetMsgMaker(31401).Make(NetMsgType::ADDR, vAddr),
                     "msg_addr(" + strPyAddr + ", 31401)", 1 + 26});

    cases.push_back({"reject", maker.Make(NetMsgType::REJECT, std::string("tx"), static_cast<unsigned char>(0x10),
                                          std::string("bad-txns")),
                     "msg_reject('tx', 0x10, 'bad-txns')", -1});

    // "headers" carries only the header and a zero count, whatever the layout.
    CBlock2 block2(Header(2));
    block2.strCertificate = "cert|part";
    block2.vtx.push_back(WitnessTx());
    CBlock3 block3(Header(3));
    block3.strCertificate = "c3";
    block3.strMiniBlocks = "none";
    // Going through GetBlockHeader drops the certificate, the mini blocks and the transactions set
    // above. What remains is 80 header bytes and a zero count, so the size is 1 + 2 * 81 = 163.
    const std::vector<CBlock> vHeaders{CBlock(block2.GetBlockHeader()), CBlock(block3.GetBlockHeader())};
    cases.push_back({"headers", maker.Make(NetMsgType::HEADERS, vHeaders),
                     "msg_headers([" + Format(PY_HEADER, 2) + ", " + Format(PY_HEADER, 3) + "])", 163});

    BlockTransactionsRequest req;
    req.block_hash = HashOf(0x60);
    // Indexes are sent as the gap to the one before, less one: 0, 1, 5 become 0, 0, 3, which is
    // the "000003" looked for at the end.
    req.indexes = {0, 1, 5};
    cases.push_back({"getblocktxn", maker.Make(NetMsgType::GETBLOCKTXN, req),
                     "msg_getblocktxn(" + Py(HashOf(0x60)) + ", [0, 1, 5])", 32 + 1 + 3});

    cases.push_back({"block2", maker.Make(NetMsgType::BLOCK, block2),
                     "ser_block(" + Format(PY_HEADER, 2) + ", [" + strprintf(PY_TX, "True") + "], b'cert|part')", -1});
    // The flag strips the witness from the transactions alone; the certificate is still expected.
    cases.push_back({"block2 no witness", maker.Make(SERIALIZE_WITHOUT_WITNESS, NetMsgType::BLOCK, block2),
                     "ser_block(" + Format(PY_HEADER, 2) + ", [" + strprintf(PY_TX, "False") + "], b'cert|part')", -1});
    // 80 header bytes, "c3" and "none" each with a length byte (3 and 5), and 1 for the zero
    // transaction count.
    cases.push_back({"block3", maker.Make(NetMsgType::BLOCK, block3),
                     "ser_block(" + Format(PY_HEADER, 3) + ", [], b'c3', b'none')", 80 + 3 + 5 + 1});
    cases.push_back({"tx", maker.Make(NetMsgType::TX, *WitnessTx()), strprintf(PY_TX, "True"), -1});
    cases.push_back({"tx no witness", maker.Make(SERIALIZE_WITHOUT_WITNESS, NetMsgType::TX, *WitnessTx()),
                     strprintf(PY_TX, "False"), -1});

    // The three names defined here must stay the HashOf values that Header and WitnessTx use. The
    // path lets python find the harness module.
    std::string strProgram = "import sys\nsys.path.insert(0, " + std::string("'") + test::TestDir() +
                             "/functional')\nfrom p2p import *\n"
                             "PREV = " + Py(HashOf(0x10)) + "\nMERKLE = " + Py(HashOf(0x40)) +
                             "\nTXPREV = " + Py(HashOf(0x70)) + "\n";
    // The parentheses let .hex() apply to the whole expression. An empty payload prints an empty
    // line, which must be kept for the lines to match the cases by position.
    for (const MakerCase& c : cases) strProgram += "print((" + c.strPython + ").hex())\n";
    const std::vector<std::string> vExpected = test::Lines(test::RunPython(strProgram));
    // Must stop here: with fewer lines the loop would read past the end of vExpected.
    ASSERT_EQ(vExpected.size(), cases.size());

    for (size_t i = 0; i < cases.size(); i++) {
        const MakerCase& c = cases[i];
        SCOPED_TRACE(c.strName);
        EXPECT_EQ(test::Hex(c.msg.data), vExpected[i]);
        if (c.nSize >= 0) EXPECT_EQ(c.msg.data.size(), static_cast<size_t>(c.nSize));
    }

    // The fields that the table's sizes alone would not show.
    const auto& getblocktxn = cases[12].msg.data;
    EXPECT_EQ(test::Hex(std::vector<unsigned char>(getblocktxn.end() - 3, getblocktxn.end())), "000003");
    const auto& getheaders = cases[5].msg.data;
    // 70015 is 0x1117f, low byte first.
    EXPECT_EQ(test::Hex(std::vector<unsigned char>(getheaders.begin(), getheaders.begin() + 4)), "7f110100");
    const auto& block = cases[13].msg.data;
    // Offset 80 holds the length byte 9, so the text fills offsets 81 to 89.
    EXPECT_EQ(std::string(block.begin() + 81, block.begin() + 90), "cert|part");
    EXPECT_LT(cases[14].msg.data.size(), block.size());
}
