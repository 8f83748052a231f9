// The message vocabulary: header bytes of every command on every network
// (checked with python3 struct), header validity, inventory names, address
// record forms and the stepwise reading of long lists.
#include "net/protocol.h"

#include "base/node_env.h"
#include "base/streams.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "types/chainparams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using test::Bytes;
using test::Hex;
using ::testing::HasSubstr;

// Returns a view of the chain parameters' own start bytes: the cast changes the array type and
// copies nothing.
const CMessageHeader::MessageStartChars& Magic(const char* chain)
{
    return reinterpret_cast<const CMessageHeader::MessageStartChars&>(Params(chain).MessageStart());
}

TEST(ProtocolTest, CommandNamesInTheirFixedOrder)
{
    // Comparing the vectors checks positions as well as names, so a command added in the middle
    // fails here.
    const std::vector<std::string> expected = {
        "version", "verack", "addr", "inv", "getdata", "merkleblock", "getblocks", "getheaders", "tx", "headers",
        "block", "getaddr", "mempool", "ping", "pong", "notfound", "filterload", "filteradd", "filterclear",
        "reject", "sendheaders", "feefilter", "sendcmpct", "cmpctblock", "getblocktxn", "blocktxn", "miniblock",
        "recmblk", "askmblk", "delmblk", "getminidata", "validatereqs", "validateresp", "validreqsbri",
        "validrespbri", "valreqsbsync", "valressbsync"};
    EXPECT_EQ(getAllNetMessageTypes(), expected);
}

// Writes one header per chain and command, and gives python3 the chain, command and size to build
// the same bytes independently. Both sides print one hex line per header, so the whole texts can
// be compared at once.
TEST(ProtocolTest, HeaderBytesOfEveryCommandOnEveryNetwork)
{
    std::ostringstream in, ours;
    uint32_t nSize = 0;
    for (const char* chain : {"main", "test", "regtest"}) {
        for (const std::string& command : getAllNetMessageTypes()) {
            // A repeatable spread of sizes: the unsigned product wraps, and the remainder keeps
            // the size within 0 to MAX_SIZE, which IsValid needs. The first size is 12345.
            nSize = nSize * 2654435761u + 12345;
            CMessageHeader hdr(Magic(chain), command.c_str(), nSize % (MAX_SIZE + 1));
            // Different first and last bytes show a checksum written in the wrong order or place.
            // The two between stay zero.
            hdr.pchChecksum[0] = 0xde;
            hdr.pchChecksum[3] = 0x01;
            CDataStream ds(STREAM_NETWORK, PROTOCOL_VERSION);
            ds << hdr;
            ours << Hex(ds) << '\n';
            in << chain << ' ' << command << ' ' << hdr.nMessageSize << '\n';

            EXPECT_EQ(hdr.GetCommand(), command);
            EXPECT_TRUE(hdr.IsValid(Magic(chain))) << command;
            // Knows just the start bytes, so the command and size compared below must come from
            // the stream.
            CMessageHeader back(Magic(chain));
            ds >> back;
            EXPECT_EQ(back.GetCommand(), command);
            EXPECT_EQ(back.nMessageSize, hdr.nMessageSize);
        }
    }
    const std::string expected = test::RunPython(R"PY(
import sys, struct
magic = {'main': 'f9beb4d9', 'test': '0b110907', 'regtest': 'fabfb5da'}
for line in sys.stdin.read().split('\n'):
    if not line: continue
    chain, command, size = line.split()
    print((bytes.fromhex(magic[chain]) + struct.pack('<12sI', command.encode(), int(size)) +
           bytes([0xde, 0, 0, 1])).hex())
)PY",
                                                 in.str());
    // The python side writes 4 start bytes, the command padded with NULs to 12, the size as 4
    // little-endian bytes and the 4 checksum bytes: 24 in all.
    EXPECT_EQ(ours.str(), expected);

    // Twelve characters fill the command field and leave no terminating NUL. Hence the comparison
    // by length, and GetCommand must stop at the end of the field.
    const CMessageHeader full(Magic("main"), "validatereqs", 0);
    EXPECT_EQ(std::memcmp(full.pchCommand, "validatereqs", 12), 0);
    EXPECT_EQ(full.GetCommand(), "validatereqs");
}

class ProtocolLogTest : public test::NodeEnvTest
{
};

TEST_F(ProtocolLogTest, HeaderValidity)
{
    struct Case
    {
        const char* name;
        size_t pos; // byte of the command field to set
        char value;
        bool fValid;
    };
    // "ping" takes bytes 0 to 3 and the rest of the field is NUL. Byte 10 is therefore beyond the
    // end of the name, while bytes 1 and 2 are inside it. The accepted range is tested at both
    // ends: 0x1F and 0x7F fail, space and tilde pass.
    const Case cases[] = {
        {"non-NUL after a NUL", 10, 'x', false},
        {"0x1F before the NUL", 1, 0x1F, false},
        {"0x7F before the NUL", 1, 0x7F, false},
        {"0x80 before the NUL", 1, static_cast<char>(0x80), false},
        {"space and tilde are printable", 1, ' ', true},
        {"tilde", 2, '~', true},
    };
    for (const Case& c : cases) {
        CMessageHeader hdr(Magic("main"), "ping", 8);
        hdr.pchCommand[c.pos] = c.value;
        EXPECT_EQ(hdr.IsValid(Magic("main")), c.fValid) << c.name;
    }
    // A header that is valid on its own network is refused under the start bytes of another.
    EXPECT_FALSE(CMessageHeader(Magic("main"), "ping", 8).IsValid(Magic("test")));

    // 0x02000000, or 33554432, is the largest size allowed; one more is refused.
    EXPECT_TRUE(CMessageHeader(Magic("main"), "block", 0x02000000).IsValid(Magic("main")));
    // Still empty, so the refusals above for bad commands and foreign start bytes wrote nothing.
    // The excess size is the one that logs a line.
    EXPECT_EQ(LogText(), "");
    EXPECT_FALSE(CMessageHeader(Magic("main"), "block", 0x02000001).IsValid(Magic("main")));
    EXPECT_THAT(LogText(), HasSubstr("CMessageHeader::IsValid(): (block, 33554433 bytes) nMessageSize > MAX_SIZE\n"));

    // A header not yet read announces no size it could have.
    EXPECT_EQ(CMessageHeader(Magic("main")).nMessageSize, 0xFFFFFFFFu);
}

TEST(ProtocolTest, InventoryNames)
{
    uint256 h;
    h.SetHex("00000000000000000000000000000000000000000000000000000000000000ab");
    // Type 2 with the bit 0x40000000 set: the bit adds the prefix "witness-" to the name of the
    // remaining type.
    EXPECT_EQ(CInv(0x40000002, h).GetCommand(), "witness-block");
    EXPECT_EQ(CInv(1, h).GetCommand(), "tx");
    EXPECT_EQ(CInv(3, h).GetCommand(), "merkleblock");
    EXPECT_EQ(CInv(4, h).GetCommand(), "cmpctblock");
    EXPECT_EQ(CInv(5, h).GetCommand(), "miniblock");
    EXPECT_EQ(CInv(2, h).ToString(), "block " + h.GetHex());
    // The named types run from 1 to 5. 0 and 6 lie just outside, and the other two are the same
    // values with the witness bit, which does not make them valid.
    for (int type : {0, 6, 0x40000000, 0x40000006}) {
        try {
            CInv(type, h).GetCommand();
            // Reached only if GetCommand did not throw.
            ADD_FAILURE() << type;
        } catch (const std::out_of_range& e) {
            // The text gives the whole type in decimal with the bit included, so 0x40000000
            // appears as 1073741824.
            EXPECT_EQ(std::string(e.what()), "CInv::GetCommand(): type=" + std::to_string(type) + " unknown type");
        }
    }
    // ToString does not pass on the failure of GetCommand but prints the type as eight hex digits,
    // which turns -1 into ffffffff.
    EXPECT_EQ(CInv(6, h).ToString(), "0x00000006 " + h.GetHex());
    EXPECT_EQ(CInv(-1, h).ToString(), "0xffffffff " + h.GetHex());

    // Order: signed type first, then the hash bytes.
    uint256 h2;
    h2.SetHex("01");
    // Compared as unsigned, -1 would be the largest type and this would fail. With equal types,
    // the hash decides.
    EXPECT_TRUE(CInv(-1, h2) < CInv(1, h));
    EXPECT_TRUE(CInv(1, h2) < CInv(1, h));
}

TEST(ProtocolTest, AddressRecordForms)
{
    CAddress fresh;
    // The time a record keeps when the form it is read from carries none, as in the 26-byte forms
    // below.
    EXPECT_EQ(fresh.nTime, 100000000u);
    EXPECT_EQ(fresh.nServices, NODE_NONE);

    in_addr v4;
    // Network byte order, so this is the address 1.2.3.4.
    v4.s_addr = htonl(0x01020304);
    CAddress addr(CService(v4, 6666), NODE_NETWORK);
    EXPECT_EQ(addr.nTime, 100000000u);
    // Differs from the default, so the time read back tells whether the form carried one.
    addr.nTime = 0x5f000001;

    struct Form
    {
        int nType;
        int nVersion;
        size_t nSize;
    };
    // The services (8 bytes), address (16) and port (2) make 26. The time adds 4 on the network
    // from version 31402 on, but not when hashing. On disk the version and the time add 8 whatever
    // the version, giving 34.
    const Form forms[] = {
        {STREAM_NETWORK, 31401, 26},
        {STREAM_NETWORK, 31402, 30},
        {STREAM_NETWORK, PROTOCOL_VERSION, 30},
        {STREAM_DISK, 31401, 34},
        {STREAM_DISK, PROTOCOL_VERSION, 34},
        {STREAM_NETWORK | STREAM_HASH, PROTOCOL_VERSION, 26},
    };
    std::ostringstream in, ours;
    for (const Form& f : forms) {
        CDataStream ds(f.nType, f.nVersion);
        ds << addr;
        EXPECT_EQ(ds.size(), f.nSize);
        in << f.nType << ' ' << f.nVersion << ' ' << Hex(ds) << '\n';
        CAddress back;
        // A value no form contains, so that NODE_NETWORK afterwards proves the field was read.
        back.nServices = static_cast<ServiceFlags>(77);
        ds >> back;
        // Compares address and port alone, because the time does not survive in the shorter forms.
        EXPECT_EQ(static_cast<const CService&>(back), static_cast<const CService&>(addr));
        EXPECT_EQ(back.nServices, NODE_NETWORK);
        ours << back.nTime << ' ' << back.nServices << ' ' << back.ToString() << '\n';
    }
    // python3 parses the same bytes by the record layout.
    const std::string expected = test::RunPython(R"PY(
import sys, struct, socket
for line in sys.stdin.read().split('\n'):
    if not line: continue
    ntype, version, data = line.split()
    ntype, version, b = int(ntype), int(version), bytes.fromhex(data)
    t = 100000000
    if ntype & 2:
        b = b[4:]
    if (ntype & 2) or (version >= 31402 and not ntype & 4):
        t, = struct.unpack('<I', b[:4]); b = b[4:]
    services, = struct.unpack('<Q', b[:8])
    ip, port = b[8:24], struct.unpack('>H', b[24:26])[0]
    assert len(b) == 26
    print(t, services, socket.inet_ntop(socket.AF_INET, ip[12:]) + ':' + str(port))
)PY",
                                                 in.str());
    // python3 decides from type and version which fields to expect, and asserts that 26 bytes
    // remain. The time is 1593835521 where the form carries it and 100000000 elsewhere, and the
    // IPv4 address is the last 4 of the 16 address bytes.
    EXPECT_EQ(ours.str(), expected);
}

TEST(ProtocolTest, LongListsReadInSteps)
{
    // A count of 200,000 inventory entries followed by only 10.
    CDataStream ds(STREAM_NETWORK, PROTOCOL_VERSION);
    // The count is written without its entries, so reading runs out of data at the eleventh.
    WriteCompactSize(ds, 200000);
    for (int i = 0; i < 10; i++) ds << CInv(INV_TX, uint256());
    std::vector<CInv> vInv;
    EXPECT_EQ(test::FailureText([&] { ds >> vInv; }), "CDataStream::read(): end of data: iostream error");
    // 138888 entries of 36 bytes (type 4, hash 32) are the most that fit in 5,000,000 bytes.
    // Memory must follow such steps and not the announced 200,000.
    EXPECT_LE(vInv.capacity(), 138888u);

    CDataStream dsAddr(STREAM_NETWORK, PROTOCOL_VERSION);
    WriteCompactSize(dsAddr, 200000);
    for (int i = 0; i < 10; i++) dsAddr << CAddress();
    std::vector<CAddress> vAddr;
    EXPECT_EQ(test::FailureText([&] { dsAddr >> vAddr; }), "CDataStream::read(): end of data: iostream error");
    // The same limit in bytes, since an address record in memory has a different size from an
    // inventory entry.
    EXPECT_LE(vAddr.capacity() * sizeof(CAddress), 5000000u);

    // A complete list reads back whole.
    std::vector<CInv> vFull(138890, CInv(INV_BLOCK, uint256()));
    // The list is two entries longer than one step of 138888, so reading it needs a second step.
    // The marked last entry shows that the end arrives in its place.
    vFull.back().type = INV_MINI_BLOCK;
    CDataStream dsFull(STREAM_NETWORK, PROTOCOL_VERSION);
    dsFull << vFull;
    std::vector<CInv> vBack;
    dsFull >> vBack;
    ASSERT_EQ(vBack.size(), vFull.size());
    EXPECT_EQ(vBack.back().type, INV_MINI_BLOCK);
}

} // namespace
