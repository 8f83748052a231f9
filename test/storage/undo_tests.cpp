/*
 * Checks how undo data is framed, serialized and verified in rev files, and how reads and writes
 * fail. A record is the message start, a four-byte size, the data and a 32-byte checksum that also
 * covers the predecessor's hash, so a read needs the same hash as the write. Writing moves the
 * caller's position from the start of the record to its data, which is the position a read
 * expects. Chain parameters are selected first, since the message start comes from them.
 */
#include "storage/undo.h"

#include "base/node_env.h"
#include "storage/blockstore.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "types/chainparams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace undo_tests {

using test::Bytes;
using test::Hex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

CScript ScriptOf(const Bytes& bytes)
{
    return CScript(bytes.begin(), bytes.end());
}

// A pay-to-pubkey-hash script of 25 bytes, a form stored as a type byte 00 and the 20 hash bytes
// alone.
Bytes KeyHashScript()
{
    Bytes script{0x76, 0xa9, 0x14};
    script.insert(script.end(), 20, 0x42);
    script.push_back(0x88);
    script.push_back(0xac);
    return script;
}

/** Python checks the record at `offset` of the rev file: magic, size, and the
 *  double SHA-256 of the predecessor and the data. Prints the data and the
 *  checksum in hex, or "bad". */
const char* PY_RECORD = R"PY(
import hashlib, struct, sys
path, offset, magic, prev = sys.stdin.read().split()
raw = open(path, 'rb').read()[int(offset):]
size = struct.unpack('<I', raw[4:8])[0]
data, checksum = raw[8:8 + size], raw[8 + size:8 + size + 32]
want = hashlib.sha256(hashlib.sha256(bytes.fromhex(prev) + data).digest()).digest()
ok = raw[:4].hex() == magic and len(raw) == 8 + size + 32 and checksum == want
print(data.hex(), checksum.hex() if ok else 'bad')
)PY";

class UndoTest : public test::NodeEnvTest
{
protected:
    std::string RevPath(int nFile = 0) const { return GetBlockPosFilename(CDiskBlockPos(nFile, 0), "rev").string(); }

    /** Writes at the start of rev file 0 and has python check the record. */
    std::string WriteAndCheck(const CBlockUndo& blockundo, const uint256& hashPrev)
    {
        CDiskBlockPos pos(0, 0);
        EXPECT_TRUE(UndoWriteToDisk(blockundo, pos, hashPrev, Params().MessageStart()));
        EXPECT_EQ(pos.nPos, 8u);
        // Another process sees the record once it is handed over.
        EXPECT_TRUE(WriteAllGatheredRecords());
        const Bytes magic(Params().MessageStart(), Params().MessageStart() + 4);
        // The hash goes over in memory order, as it is hashed; uint256's own hex form would be
        // reversed.
        return test::RunPython(PY_RECORD, RevPath() + " 0 " + Hex(magic) + " " +
                                              Hex(Bytes(hashPrev.begin(), hashPrev.end())));
    }
};

} // namespace

TEST_F(UndoTest, CoinbaseOnlyBlockAfterTheGenesisBlock)
{
    SelectParams(CBaseChainParams::MAIN);
    const uint256 hashGenesis = Params().Genesis().GetHash();
    EXPECT_EQ(WriteAndCheck(CBlockUndo(), hashGenesis),
              "00 aef0189161618a5987022234db1a2fd34553a9aee4a8c0dba1979928a298076e\n");
    // 4 + 4 + 1 + 32 = 41: the data is a single 00 byte, the count of an empty vector.
    EXPECT_EQ(boost::filesystem::file_size(RevPath()), 41u);
    CBlockUndo blockundo;
    // Filled beforehand to show that reading replaces what the object held.
    blockundo.vTxUndos.resize(3);
    ASSERT_TRUE(UndoReadFromDisk(blockundo, CDiskBlockPos(0, 8), hashGenesis));
    EXPECT_TRUE(blockundo.vTxUndos.empty());
}

TEST_F(UndoTest, SpentOutputsStoreTheirTransactionOnlyWhenTheyEmptiedIt)
{
    SelectParams(CBaseChainParams::MAIN);
    CBlockUndo blockundo;
    blockundo.vTxUndos.resize(2);
    // The last unspent output of a version-1 coinbase of height 100: code 201, version 1.
    blockundo.vTxUndos[0].vSpentOutputs.emplace_back(CTxOut(50 * PELLARDS_PER_COIN, ScriptOf(KeyHashScript())), true,
                                                     100, 1);
    // Two spends that leave their transactions with unspent outputs: code 0, no version.
    blockundo.vTxUndos[1].vSpentOutputs.emplace_back(CTxOut(1, ScriptOf({0x51})), false, 0, 7);
    blockundo.vTxUndos[1].vSpentOutputs.emplace_back(CTxOut(10, ScriptOf({0x6a, 0x01})));
    const uint256 hashPrev = uint256S("1234");

    const std::string strOut = WriteAndCheck(blockundo, hashPrev);
    ASSERT_THAT(strOut, Not(HasSubstr("bad")));
    const std::string strKeyHash = Hex(Bytes(20, 0x42));
    // Two transactions, the first with one spend: 80 49 is the varint of 201 (128 + 73), 01 the
    // version, 32 the compressed amount (1 + 10 * (5 - 1) + 9 = 50 for 5 * 10^9) and 00 the
    // key-hash type. Other scripts follow their length plus 6, so the one-byte script gets 07 and
    // the two-byte one 08.
    EXPECT_EQ(strOut.substr(0, strOut.find(' ')), "02"
                                                  "01"
                                                  "8049013200" + strKeyHash +
                                                  "02"
                                                  "000107" "51"
                                                  "0002" "08" "6a01");

    CBlockUndo back;
    ASSERT_TRUE(UndoReadFromDisk(back, CDiskBlockPos(0, 8), hashPrev));
    ASSERT_EQ(back.vTxUndos.size(), 2u);
    const CTxInUndo& last = back.vTxUndos[0].vSpentOutputs.at(0);
    EXPECT_TRUE(last.fTxCoinBase);
    EXPECT_EQ(last.nTxHeight, 100u);
    EXPECT_EQ(last.nTxVersion, 1);
    EXPECT_EQ(last.spentOutput.nValue, 50 * PELLARDS_PER_COIN);
    EXPECT_EQ(Hex(last.spentOutput.scriptPubKey), Hex(KeyHashScript()));
    ASSERT_EQ(back.vTxUndos[1].vSpentOutputs.size(), 2u);
    EXPECT_EQ(back.vTxUndos[1].vSpentOutputs[0].nTxHeight, 0u);
    // The version 7 given above was not stored, so it reads back as 0.
    EXPECT_EQ(back.vTxUndos[1].vSpentOutputs[0].nTxVersion, 0);
    EXPECT_EQ(back.vTxUndos[1].vSpentOutputs[1].spentOutput.nValue, 10);
}

TEST_F(UndoTest, ReadFailures)
{
    SelectParams(CBaseChainParams::MAIN);
    CBlockUndo blockundo;
    blockundo.vTxUndos.resize(1);
    blockundo.vTxUndos[0].vSpentOutputs.emplace_back(CTxOut(5, ScriptOf({0x51})));
    const uint256 hashPrev = uint256S("99");
    // A record after another one: positions other than the file's start work.
    CDiskBlockPos pos(0, 0);
    // This record fills the first 41 bytes, so the next one starts at 41 and its data at 49.
    ASSERT_TRUE(UndoWriteToDisk(CBlockUndo(), pos, hashPrev, Params().MessageStart()));
    pos = CDiskBlockPos(0, 41);
    ASSERT_TRUE(UndoWriteToDisk(blockundo, pos, hashPrev, Params().MessageStart()));
    EXPECT_EQ(pos.nPos, 49u);

    struct Case {
        const char* name;
        CDiskBlockPos pos;
        uint256 hashPrev;
        long nCutTo; // the file's length, or -1 to leave it
        const char* strError;
    };
    // The cuts shorten one shared file and are not undone, so the case that needs it whole comes
    // first and the lengths decrease. The second record's data is six bytes, 01 01 00 29 07 51,
    // ending at offset 55: length 74 leaves 19 of the 32 checksum bytes, and 52 leaves three data
    // bytes.
    const Case cases[] = {
        {"other predecessor", CDiskBlockPos(0, 49), uint256S("98"), -1, "ERROR: UndoReadFromDisk: Checksum mismatch\n"},
        {"missing file", CDiskBlockPos(3, 8), hashPrev, -1, "ERROR: UndoReadFromDisk: OpenUndoFile failed\n"},
        {"cut checksum", CDiskBlockPos(0, 49), hashPrev, 41 + 8 + 5 + 20,
         "ERROR: UndoReadFromDisk: Deserialize or I/O error - CAutoFile::read: end of file"},
        {"cut data", CDiskBlockPos(0, 49), hashPrev, 41 + 8 + 3,
         "ERROR: UndoReadFromDisk: Deserialize or I/O error - CAutoFile::read: end of file"},
    };
    for (const Case& c : cases) {
        if (c.nCutTo >= 0) boost::filesystem::resize_file(RevPath(), c.nCutTo);
        ResetLog();
        CBlockUndo back;
        EXPECT_FALSE(UndoReadFromDisk(back, c.pos, c.hashPrev)) << c.name;
        EXPECT_THAT(LogText(), HasSubstr(c.strError)) << c.name;
    }
}

TEST_F(UndoTest, OversizedScriptReadsBackAsReturnAndFailsTheChecksum)
{
    SelectParams(CBaseChainParams::MAIN);
    CBlockUndo blockundo;
    blockundo.vTxUndos.resize(1);
    blockundo.vTxUndos[0].vSpentOutputs.emplace_back(CTxOut(5, ScriptOf(Bytes(10001, 0x51))));
    CDiskBlockPos pos(0, 0);
    ASSERT_TRUE(UndoWriteToDisk(blockundo, pos, uint256(), Params().MessageStart()));
    ResetLog();
    CBlockUndo back;
    // The write has moved pos to the data and both calls use the same predecessor, so the mismatch
    // comes from the script, one byte over the 10000-byte limit.
    EXPECT_FALSE(UndoReadFromDisk(back, pos, uint256()));
    EXPECT_THAT(LogText(), HasSubstr("ERROR: UndoReadFromDisk: Checksum mismatch\n"));
    // The failed read still leaves what it decoded in the object, here a lone OP_RETURN for the
    // script, so callers must go by the return value.
    ASSERT_EQ(back.vTxUndos.at(0).vSpentOutputs.size(), 1u);
    EXPECT_EQ(Hex(back.vTxUndos[0].vSpentOutputs[0].spentOutput.scriptPubKey), "6a");
}

TEST_F(UndoTest, WriteRefusals)
{
    SelectParams(CBaseChainParams::MAIN);
    ResetLog();
    // Only 16 bytes remain below 2^32 from here, while even an empty record takes 41, so its
    // offsets would overflow 32 bits. The refusal leaves the position as it was and creates no
    // file.
    CDiskBlockPos pos(0, 0xFFFFFFF0);
    EXPECT_FALSE(UndoWriteToDisk(CBlockUndo(), pos, uint256(), Params().MessageStart()));
    EXPECT_EQ(pos.nPos, 0xFFFFFFF0u);
    EXPECT_FALSE(boost::filesystem::exists(RevPath()));
    EXPECT_THAT(LogText(), HasSubstr("ERROR: UndoWriteToDisk: "));

    ResetLog();
    // A default position names no file, so this write fails at the open.
    CDiskBlockPos posNull;
    EXPECT_FALSE(UndoWriteToDisk(CBlockUndo(), posNull, uint256(), Params().MessageStart()));
    EXPECT_THAT(LogText(), HasSubstr("ERROR: UndoWriteToDisk: OpenUndoFile failed\n"));
}

} // namespace undo_tests
