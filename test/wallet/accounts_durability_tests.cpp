// Moves between accounts killed at random moments or refused by a full
// disk: the file holds whole moves only, and its order counter stays above
// every position.
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "types/chainparams.h"

#include "book_records.h"
#include "child_process.h"
#include "support/file_limit.h"
#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdlib>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs account moves in child processes that get killed or meet a file size limit, then has the
// parent reopen the wallet file and look for halves of moves. Each test starts from a freshly
// created, flushed wallet file, which the children load for themselves. They report through a
// pipe, so the parent knows what had been answered before the child ended. Both tests finish in
// CheckWholeMoves, which loads the wallet and then compares the raw records of the file with each
// other and with the count in memory.
class AccountMoveDurability : public test::WalletDirTest
{
protected:
    void SetUp() override
    {
        WalletDirTest::SetUp();
        SelectParams(CBaseChainParams::REGTEST);
        {
            CWalletDB create("wallet.dat", "cr+");
        }
        bitdb.Flush(true);
    }

    // Empty fields are kept, so positions hold even without a comment: "x||1" gives "x", "" and
    // "1". An empty string gives one empty field, hence f[0] exists for any record.
    static std::vector<std::string> Split(const std::string& s)
    {
        std::vector<std::string> fields;
        size_t nStart = 0;
        for (size_t nBar; (nBar = s.find('|', nStart)) != std::string::npos; nStart = nBar + 1) {
            fields.push_back(s.substr(nStart, nBar - nStart));
        }
        fields.push_back(s.substr(nStart));
        return fields;
    }

    /** Loads the file, then checks that its entries come in whole moves;
     *  the number of moves. */
    size_t CheckWholeMoves()
    {
        size_t nInMemory = 0;
        {
            CWallet wallet("wallet.dat");
            bool fFirstRun = false;
            EXPECT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
            nInMemory = wallet.laccentries.size();
        }
        // The wallet's block has ended by now, so the records are read after the wallet object is
        // gone and the environment is flushed.
        bitdb.Flush(true);
        const std::vector<std::string> records = test::BookRecords(PathOf("wallet.dat"));

        struct Entry {
            std::string strAccount;
            int64_t nAmount, nPos;
        };
        std::map<uint64_t, Entry> mapEntries;
        // Stays at -1 if the file has no counter record, which fails the last check for any entry
        // at position 0 or above but passes for a file without entries.
        int64_t nOrderPosNext = -1;
        for (const std::string& r : records) {
            const std::vector<std::string> f = Split(r);
            if (f[0] == "orderposnext") nOrderPosNext = std::stoll(f[1]);
            // Field 1 is the account, 2 the entry number, 3 the amount and 7 the order position;
            // the map is keyed by the entry number so that a neighbour can be looked up.
            if (f[0] == "acentry") mapEntries[std::stoull(f[2])] = {f[1], std::stoll(f[3]), std::stoll(f[7])};
        }
        EXPECT_EQ(nInMemory, mapEntries.size());
        size_t nMoves = 0;
        for (const auto& item : mapEntries) {
            if (item.second.strAccount != "A") continue;
            nMoves++;
            // The debit is written with the lower number: a debit numbered 7 needs its credit at
            // 8, with the opposite amount and the next position.
            const auto itCredit = mapEntries.find(item.first + 1);
            if (itCredit == mapEntries.end()) {
                ADD_FAILURE() << "no credit for entry " << item.first;
                continue;
            }
            EXPECT_EQ(itCredit->second.strAccount, "B");
            EXPECT_EQ(item.second.nAmount + itCredit->second.nAmount, 0);
            EXPECT_EQ(itCredit->second.nPos, item.second.nPos + 1);
        }
        // Catches a credit without a debit, which the loop above skips: two debits and three
        // credits make 5 entries against 4.
        EXPECT_EQ(mapEntries.size(), 2 * nMoves);
        for (const auto& item : mapEntries) EXPECT_GT(nOrderPosNext, item.second.nPos);
        return nMoves;
    }
};

TEST_F(AccountMoveDurability, KilledAtRandomMoments)
{
    std::mt19937 rng(std::random_device{}());
    // Summed over all runs, because they go on with the same file: reports of 10, 20 and 30 moves
    // require at least 60 in it.
    size_t nReported = 0;
    for (int run = 0; run < 20; run++) {
        // After 1 to 50 reported moves (a byte each), at a random point of the next ones.
        const int nMoves = std::uniform_int_distribution<int>(1, 50)(rng);
        const int nDelayMicros = std::uniform_int_distribution<int>(0, 20000)(rng);
        SCOPED_TRACE("killed " + std::to_string(nDelayMicros) + " us after move " + std::to_string(nMoves));
        int nStatus = 0;
        const std::string strReported = test::RunChildKilledAfter(
            [](int fd) {
                CWallet wallet("wallet.dat");
                bool fFirstRun = false;
                if (wallet.LoadWallet(fFirstRun) != LOAD_OK) ::_exit(4);
                LOCK(wallet.cs_wallet);
                while (true) {
                    if (!wallet.AccountMove("A", "B", PELLARDS_PER_COIN, "move")) ::_exit(5);
                    const char ch = 1;
                    // Written only after the move returned true, so the bytes received never
                    // exceed the moves answered as done.
                    if (::write(fd, &ch, 1) != 1) ::_exit(3);
                }
            },
            nMoves, nDelayMicros, &nStatus);
        // The child's loop has no normal end; an exit status means that loading (4), a move (5) or
        // the report (3) failed.
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exited with " << WEXITSTATUS(nStatus);
        ASSERT_GE(strReported.size(), static_cast<size_t>(nMoves));
        // Can be more than nMoves, since the child keeps moving and reporting during the delay.
        // The file in turn can hold a move whose byte was not yet written, hence the comparison
        // below is not for equality.
        nReported += strReported.size();
        // Every move reported as committed is there.
        EXPECT_GE(CheckWholeMoves(), nReported);
    }
}

TEST_F(AccountMoveDurability, RefusedByAFullDisk)
{
    int nStatus = 0;
    const std::string strReported = test::RunChild(
        [](int fd) {
            CWallet wallet("wallet.dat");
            bool fFirstRun = false;
            if (wallet.LoadWallet(fFirstRun) != LOAD_OK) ::_exit(4);
            // The log file is made at its full size: the disk fills at the
            // place of its next write.
            DB_LOG_STAT* pstat = nullptr;
            // Berkeley DB allocates the statistics itself and leaves freeing them to the caller.
            if (bitdb.penv->log_stat(&pstat, 0) != 0) ::_exit(6);
            const uintmax_t nLogSize = pstat->st_cur_offset;
            ::free(pstat);
            // Set only after loading, so that the move is what meets the limit, and inside the
            // child, so that the parent can check the file without it.
            test::ScopedFileSizeLimit limit(nLogSize);
            LOCK(wallet.cs_wallet);
            // A refusal is an expected answer here and is sent as a character; exit codes are kept
            // for failures of the setup, which would leave the report empty.
            const char ch = wallet.AccountMove("A", "B", PELLARDS_PER_COIN, "move") ? '1' : '0';
            if (::write(fd, &ch, 1) != 1) ::_exit(3);
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(strReported, "0");
    EXPECT_EQ(CheckWholeMoves(), 0u);
}

} // namespace
