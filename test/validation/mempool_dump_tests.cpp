// The saved memory pool as python3 reads it from the bytes alone, a file cut
// after its first record, a dump whose final move fails, and a child killed
// at random moments while it dumps a large pool over and over.
#include "mempool_accept_env.h"

#include "../mempool/pool_helpers.h"
#include "base/strformat.h"
#include "support/oracle.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace test;

namespace {

/** "tx <txid> <has witness> <time> <delta>" per record, then "delta <id> <amount>" per map entry. */
const char* const PY_DUMP = R"PY(
import hashlib, struct, sys
b = open(sys.stdin.read().strip(), 'rb').read()
p = 0
def take(n):
    global p
    assert p + n <= len(b), 'cut'
    p += n
    return b[p - n:p]
def compact():
    c = take(1)[0]
    if c < 253: return c
    return int.from_bytes(take({253: 2, 254: 4, 255: 8}[c]), 'little')
def tx():
    start = p
    ver = take(4)
    wit = b[p] == 0 and b[p + 1] != 0
    if wit: take(2)
    body = p
    nin = compact()
    for _ in range(nin):
        take(36); take(compact()); take(4)
    for _ in range(compact()):
        take(8); take(compact())
    outs_end = p
    if wit:
        for _ in range(nin):
            for _ in range(compact()): take(compact())
    lock = take(4)
    raw = ver + b[body:outs_end] + lock
    return hashlib.sha256(hashlib.sha256(raw).digest()).digest()[::-1].hex(), int(wit)
assert struct.unpack('<Q', take(8))[0] == 1
for _ in range(struct.unpack('<Q', take(8))[0]):
    txid, wit = tx()
    t, d = struct.unpack('<qq', take(16))
    print('tx', txid, wit, t, d)
keys = []
for _ in range(compact()):
    k = take(32); keys.append(k)
    print('delta', k[::-1].hex(), struct.unpack('<q', take(8))[0])
assert keys == sorted(keys)
assert p == len(b)
)PY";

// The tests share the pool and data directory of the base fixture. What they check is mostly the
// file at DumpPath(), read again by python3, by LoadMempool or by RecordsOfWholeFile.
class MempoolDumpTest : public MempoolAcceptTest
{
protected:
    std::string DumpPath() const { return (GetDataDir() / "mempool.dat").string(); }

    /** Files and folders of the data directory whose names start with "mempool". */
    int CountMempoolFiles() const
    {
        // Names are matched by prefix and folders count too, so a leftover whose name merely
        // extends "mempool" raises the number just as mempool.dat itself does.
        int n = 0;
        for (boost::filesystem::directory_iterator it(GetDataDir()), end; it != end; ++it) {
            if (it->path().filename().string().find("mempool") == 0) n++;
        }
        return n;
    }
};

/** The number of records of a dump that reads whole, from its version to the
 *  last byte of its map; 0 when it does not. */
size_t RecordsOfWholeFile(const std::string& strBytes)
{
    CDataStream ss(strBytes.data(), strBytes.data() + strBytes.size(), STREAM_DISK, CLIENT_VERSION);
    // Reading past the end of the stream throws, so a file cut inside a record or inside the map
    // ends in the catch and gives 0, not the number of records read so far.
    try {
        uint64_t nVersion = 0, nCount = 0;
        ss >> nVersion >> nCount;
        if (nVersion != 1) return 0;
        for (uint64_t i = 0; i < nCount; i++) {
            SharedTransaction tx;
            int64_t nTime = 0, nDelta = 0;
            ss >> tx >> nTime >> nDelta;
        }
        // The map is read only to move past it. Its entries are not looked at, but they must
        // parse.
        std::map<uint256, CAmount> mapDeltas;
        ss >> mapDeltas;
        // Bytes left over after the map also make the file count as not whole. A whole dump of an
        // empty pool gives 0 as well, so a caller must dump at least one entry to tell the two
        // apart.
        return ss.empty() ? static_cast<size_t>(nCount) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

TEST_F(MempoolDumpTest, PythonReadsRecordsTimesDeltasAndSortedMap)
{
    CMutableTransaction withWitness = Spend(coins[0], 10000);
    // The stack turns on the witness layout, which the script has to strip again because the id
    // does not cover it. The empty second item makes it read an item of length zero.
    withWitness.vin[0].scriptWitness.stack = {{1, 2, 3}, {}};
    const SharedTransaction ptxWitness = MakeSharedTransaction(withWitness);
    const SharedTransaction ptxPlain = MakeSharedTransaction(Spend(coins[1], 20000));
    // addUnchecked goes around acceptance, so the made-up witness need not be valid and the entry
    // time can be chosen freely.
    mempool.addUnchecked(ptxWitness->GetHash(), MakeEntry(ptxWitness, 10000, 1, 1600000001));
    mempool.addUnchecked(ptxPlain->GetHash(), MakeEntry(ptxPlain, 20000, 1, 1600000002));
    // This delta belongs to a pool transaction, so it is expected in that transaction's record and
    // not in the map.
    mempool.PrioritiseTransaction(ptxPlain->GetHash(), -300);
    // Deltas of absent transactions, given out of key order.
    std::vector<uint256> vAbsent = {uint256S("ff"), uint256S("01"), uint256S("8000")};
    // The amounts 100, 101 and 102 tie each delta to its key. Ids print in reverse byte order, so
    // 8000 starts with a zero byte and sorts first, then 01, then ff.
    for (size_t i = 0; i < vAbsent.size(); i++) mempool.PrioritiseTransaction(vAbsent[i], 100 + i);
    DumpMempool();

    std::vector<std::string> vLines;
    std::istringstream out(RunPython(PY_DUMP, DumpPath()));
    for (std::string line; std::getline(out, line);) vLines.push_back(line);
    std::vector<std::string> vExpected = {
        strprintf("tx %s 1 1600000001 0", ptxWitness->GetHash().ToString()),
        strprintf("tx %s 0 1600000002 -300", ptxPlain->GetHash().ToString()),
    };
    // The pool's own transactions leave the map; the rest go in byte order.
    std::map<uint256, CAmount> mapAbsent;
    for (size_t i = 0; i < vAbsent.size(); i++) mapAbsent[vAbsent[i]] = 100 + i;
    for (const auto& entry : mapAbsent) vExpected.push_back(strprintf("delta %s %d", entry.first.ToString(), entry.second));
    // Only the two record lines are sorted, since the order of the pool's records is not fixed by
    // this test. The delta lines keep the order of the file, which is part of what is checked.
    std::sort(vLines.begin(), vLines.begin() + 2);
    std::sort(vExpected.begin(), vExpected.begin() + 2);
    EXPECT_EQ(vLines, vExpected);
}

TEST_F(MempoolDumpTest, CutFileKeepsTheRecordsBeforeTheCut)
{
    ASSERT_TRUE(Accept(Spend(coins[0], 10000)).fOk);
    ASSERT_TRUE(Accept(Spend(coins[1], 10000)).fOk);
    // The test relies on the dump writing its records in the order of infoAll, so that vInfo[0] is
    // the first record of the file.
    const std::vector<TxMempoolInfo> vInfo = mempool.infoAll();
    DumpMempool();
    const std::string strGood = ReadFile(DumpPath());
    // The cut falls exactly behind record one: 8 bytes of version and 8 of count, the transaction,
    // then 8 bytes of time and 8 of delta. The count still promises two records.
    const size_t nFirstEnd = 16 + ::GetSerializeSize(*vInfo[0].sharedTx, STREAM_DISK, CLIENT_VERSION) + 16;
    WriteFile(DumpPath(), strGood.substr(0, nFirstEnd));

    // Without the clearing, both transactions would still be in the pool and nothing would show
    // what the load brought in.
    mempool.clear();
    EXPECT_FALSE(LoadMempool());
    EXPECT_EQ(mempool.size(), 1u);
    EXPECT_TRUE(mempool.exists(vInfo[0].sharedTx->GetHash()));
    const std::string strLog = LogText();
    // The text of the exception between the two halves is left open. Searching for the second half
    // from nAt on makes sure that it follows the first.
    const size_t nAt = strLog.find("Failed to deserialize mempool data on disk: ");
    ASSERT_NE(nAt, std::string::npos);
    EXPECT_NE(strLog.find(". Continuing anyway.\n", nAt), std::string::npos);
    EXPECT_EQ(strLog.find("Imported mempool transactions"), std::string::npos);
}

TEST_F(MempoolDumpTest, FailedMoveOntoAFolderIsReportedAndLeavesNoTemporary)
{
    ASSERT_TRUE(Accept(Spend(coins[0], 10000)).fOk);
    // A folder already holds the final name, and a file cannot be renamed onto a folder, so only
    // the last step of the dump fails.
    boost::filesystem::create_directory(DumpPath());
    DumpMempool();
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("Failed to dump mempool: "), std::string::npos);
    EXPECT_EQ(strLog.find("Dumped mempool"), std::string::npos);
    EXPECT_TRUE(boost::filesystem::is_directory(DumpPath()));
    // The one match is the folder itself.
    EXPECT_EQ(CountMempoolFiles(), 1);
    // This second count finds a temporary under whatever name it has. Only the debug log is let
    // through.
    int nFiles = 0;
    for (boost::filesystem::directory_iterator it(GetDataDir()), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->path()) && it->path().filename().string().find("debug") != 0) nFiles++;
    }
    EXPECT_EQ(nFiles, 0) << "a temporary was left behind";
}

TEST_F(MempoolDumpTest, KilledWhileDumpingLeavesAWholeFile)
{
    // Twenty thousand small entries, then one good dump to start from.
    for (uint32_t i = 0; i < 20000; i++) {
        // The counter goes into both the outpoint and the transaction so that the ids differ. A
        // repeated id would leave fewer than 20000 records.
        const SharedTransaction ptx = MakeTx({ConfirmedOutpoint(i)}, 1, i);
        mempool.addUnchecked(ptx->GetHash(), MakeEntry(ptx, 1000, 1, 1600000000 + i));
    }
    // A child may be killed before it finishes a single dump, so a whole file has to be there from
    // the start.
    DumpMempool();
    std::mt19937 rng(std::random_device{}());
    for (int nRun = 0; nRun < 5; nRun++) {
        SCOPED_TRACE(nRun);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child has its own copy of this switch, so the parent goes on logging.
            fPrintToDebugLog = false;
            // The loop has no exit, which keeps the child from running on into the rest of the
            // test.
            for (;;) DumpMempool();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 200)(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Waiting makes sure that the child is gone before the file is read, and reaps it.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that ended in another way was not interrupted while dumping, and the run would
        // prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status));
        // The old and the new dump hold the same pool, so the count is 20000 whichever of them the
        // kill left in place.
        EXPECT_EQ(RecordsOfWholeFile(ReadFile(DumpPath())), 20000u);
    }
}
