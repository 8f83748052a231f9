// Records of the mini-block index database "miniindex": the bytes as LevelDB
// stores them, decoded by python3 from the record table with hashlib as the
// hash oracle, and loading them back into linked entries.
#include "base/node_env.h"
#include "leveldb_raw.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "storage/txdb.h"
#include "types/chainparams.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace test;

namespace {

// Takes lines of hex key and value and prints one line for each key that starts with 'b'. The
// varint adds one on every continuation byte: 88 e5 5c gives 8 + 1 = 9, then 9 * 128 + 101 + 1 =
// 1254, then 1254 * 128 + 92 = 160604. File and positions are read only when their status bits are
// set, or the fields after them would shift. The mini predecessor is not part of the hashed
// header.
const char* const PY_DECODE = R"PY(
import hashlib, sys
def varint(b, i):
    n = 0
    while True:
        c = b[i]; i += 1
        n = (n << 7) | (c & 0x7f)
        if c & 0x80: n += 1
        else: return n, i
for line in sys.stdin.read().split():
    key, value = (bytes.fromhex(x) for x in line.split(':'))
    if key[:1] != b'b': continue
    v = value
    ver, i = varint(v, 0)
    height, i = varint(v, i); status, i = varint(v, i); ntx, i = varint(v, i)
    nfile = datapos = undopos = '-'
    if status & 24: nfile, i = varint(v, i)
    if status & 8: datapos, i = varint(v, i)
    if status & 16: undopos, i = varint(v, i)
    version = v[i:i+4]; prev = v[i+4:i+36]; prevmini = v[i+36:i+68]
    merkle = v[i+68:i+100]; rest = v[i+100:i+112]
    assert len(v) == i + 112, 'trailing bytes'
    header = version + prev + merkle + rest
    h = hashlib.sha256(hashlib.sha256(header).digest()).digest()
    print(v[:3].hex(), ver, height, status, ntx, nfile, datapos, undopos,
          int(h == key[1:]), int(prevmini == bytes(32)), prev.hex())
)PY";

} // namespace

// Plays the block index during a load: the two insert methods hand out entries by hash, and the
// maps own them until the test ends.
class MiniRecordsTest : public RegtestNodeEnvTest
{
protected:
    // Map nodes do not move when others are added, so pointers to keys and entries stay valid.
    std::map<uint256, std::unique_ptr<CMiniBlockIndex>> mini;
    std::map<uint256, std::unique_ptr<CBlockIndex>> full;
    std::vector<std::unique_ptr<uint256>> vHashes;


    // A null hash yields no entry, which is how a zero predecessor loads as a null link. The same
    // hash yields the same entry each time, so a link and the record it names meet in one object
    // whichever comes first.
    CMiniBlockIndex* InsertMini(const uint256& hash)
    {
        if (hash.IsNull()) return nullptr;
        auto& p = mini[hash];
        if (!p) {
            p.reset(new CMiniBlockIndex());
            // Points at the map's own key, since the argument may not outlive the call.
            p->phashBlock = &mini.find(hash)->first;
        }
        return p.get();
    }
    CBlockIndex* InsertFull(const uint256& hash)
    {
        if (hash.IsNull()) return nullptr;
        auto& p = full[hash];
        if (!p) {
            p.reset(new CBlockIndex());
            p->phashBlock = &full.find(hash)->first;
        }
        return p.get();
    }
};

TEST_F(MiniRecordsTest, BytesAsStoredAndLoadedBack)
{
    // A full parent, a header-only first mini entry and a stored second one.
    CBlockIndex* pparent = InsertFull(uint256S("aa11"));
    CBlockHeader h1;
    h1.nVersion = 0x20000000;
    h1.hashPrevBlock = pparent->GetBlockHash();
    h1.hashMerkleRoot = uint256S("1234");
    h1.nTime = 1600000000;
    h1.nBits = 0x207fffff;
    h1.nNonce = 7;
    CBlockHeader h2 = h1;
    h2.nNonce = 8;
    h2.hashPrevBlock.SetNull(); // a parent that is not indexed

    std::vector<std::unique_ptr<CMiniBlockIndex>> vWritten;
    // Both keys are in place before their addresses are taken; growing the vector later could
    // leave phashBlock dangling.
    std::vector<uint256> vKeys{h1.GetHash(), h2.GetHash()};
    for (int i = 0; i < 2; i++) {
        vWritten.emplace_back(new CMiniBlockIndex(i == 0 ? h1 : h2));
        vWritten[i]->phashBlock = &vKeys[i];
        vWritten[i]->nHeight = i + 1;
    }
    vWritten[0]->pprev = pparent;
    vWritten[0]->nStatus = BLOCK_VALID_TREE;
    vWritten[1]->pprevMini = vWritten[0].get();
    // Status 3 + 8 = 11: the data bit brings in the file number and data position, while the undo
    // bit, 16, stays clear.
    vWritten[1]->nStatus = BLOCK_VALID_TRANSACTIONS | BLOCK_HAVE_DATA;
    vWritten[1]->nTx = 3;
    vWritten[1]->nFile = 2;
    vWritten[1]->nDataPos = 777;
    vWritten[1]->nUndoPos = 99; // never stored without the undo bit

    CBlockFileInfo info;
    info.nBlockCount = 4;
    const std::string path = (GetDataDir() / "blocks" / "miniindex").string();
    {
        // The scope closes the database before the raw read, because LevelDB lets only one opener
        // hold a directory at a time.
        CBlockTreeDB db(1 << 20, false, false, "miniindex");
        ASSERT_TRUE(db.WriteBatchSync({{2, &info}}, 2, std::vector<const CMiniBlockIndex*>{vWritten[0].get(), vWritten[1].get()}));
    }

    const auto records = ReadRawLevelDB(path);
    std::string input;
    for (const auto& r : records) input += Hex(r.first) + ":" + Hex(r.second) + "\n";
    const std::vector<std::string> lines = Lines(RunPython(PY_DECODE, input));
    ASSERT_EQ(lines.size(), 2u);
    std::map<std::string, std::string> byHeight;
    // Raw records come in key order, that is by hash, so lines are filed by height: the two
    // version columns and their spaces take 14 characters, and the one-digit height follows.
    for (const std::string& line : lines) byHeight[line.substr(14, 1)] = line;
    // version 160604, height, status, nTx, file, data, undo, hash, zero predecessor, parent
    const uint256 hashParent = pparent->GetBlockHash();
    EXPECT_EQ(byHeight["1"], "88e55c 160604 1 2 0 - - - 1 1 " + Hex(hashParent));
    // The mini predecessor is the first entry, hence 0 for the zero test, while the null parent is
    // stored as 32 zero bytes.
    EXPECT_EQ(byHeight["2"], "88e55c 160604 2 11 3 2 777 - 1 0 " + std::string(64, '0'));

    // 'f' and 'l' as in "index".
    EXPECT_EQ(records.count(std::string("l")), 1u);
    std::string fkey("f");
    // File number 2 as four little-endian bytes; the explicit length keeps the zero bytes in the
    // string.
    fkey += std::string("\x02\x00\x00\x00", 4);
    EXPECT_EQ(records.count(fkey), 1u);

    // Loading back: fields and links, blank entries for what has no record.
    CBlockTreeDB db(1 << 20, false, false, "miniindex");
    ASSERT_TRUE(db.LoadMiniBlockIndexGuts([this](const uint256& h) { return InsertMini(h); },
                                          [this](const uint256& h) { return InsertFull(h); }));
    ASSERT_EQ(mini.size(), 2u);
    const CMiniBlockIndex* p1 = mini[vKeys[0]].get();
    const CMiniBlockIndex* p2 = mini[vKeys[1]].get();
    // Compared by address: the loader must link to the very entry inserted at the start, which has
    // no record of its own here.
    EXPECT_EQ(p1->pprev, pparent);
    EXPECT_EQ(p1->pprevMini, nullptr);
    EXPECT_EQ(p2->pprev, nullptr);
    EXPECT_EQ(p2->pprevMini, p1);
    EXPECT_EQ(p2->nHeight, 2);
    EXPECT_EQ(p2->nFile, 2);
    EXPECT_EQ(p2->nDataPos, 777u);
    EXPECT_EQ(p2->nUndoPos, 0u);
    EXPECT_EQ(p2->nTx, 3u);
    EXPECT_EQ(p2->nNonce, 8u);
    EXPECT_EQ(p2->GetBlockHeader().GetHash(), vKeys[1]);
}

TEST_F(MiniRecordsTest, CutValueFailsTheLoad)
{
    const std::string path = (GetDataDir() / "blocks" / "miniindex").string();
    {
        CBlockTreeDB db(1 << 20, false, false, "miniindex");
    }
    std::string key("b");
    key += std::string(32, '\x01');
    // After version 160604, height 1, status 2 and a transaction count of 0, the value ends where
    // the four bytes of the header version would begin.
    WriteRawLevelDB(path, {{key, std::string("\x88\xe5\x5c\x01\x02\x00", 6)}, {"l", std::string(4, '\0')}});
    CBlockTreeDB db(1 << 20, false, false, "miniindex");
    EXPECT_FALSE(db.LoadMiniBlockIndexGuts([this](const uint256& h) { return InsertMini(h); },
                                           [this](const uint256& h) { return InsertFull(h); }));
    EXPECT_NE(LogText().find("ERROR: LoadBlockIndex() : failed to read value"), std::string::npos);
}
