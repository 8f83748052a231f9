// The wallet file across a process killed in the middle of a rewrite or of a
// run of key writes, a writer whose files cannot grow, and the free space of
// a rewritten file: every record reported written survives, the file always
// exists and verifies, and erased secrets are gone.
#include "wallet/walletdb.h"

#include "support/ecc.h"
#include "support/file_limit.h"
#include "support/helpers.h"
#include "child_process.h"
#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using test::ReadAllRecords;

class WalletDBDurability : public test::WalletDirTest
{
protected:
    test::ECCScope ecc;
    std::vector<CKey> vKeys;

    void MakeKeys(size_t n)
    {
        vKeys.resize(n);
        for (CKey& key : vKeys) key.MakeNewKey(true);
    }

    bool WriteKeyAt(CWalletDB& db, size_t i)
    {
        return db.WriteKey(vKeys[i].GetPubKey(), vKeys[i].GetPrivKey(), CKeyMetadata(1));
    }

    /** The stored private key of key i reads back as written. */
    bool KeyReadsBack(CWalletDB& db, size_t i)
    {
        std::pair<CPrivKey, uint256> value;
        return db.Read(std::make_pair(std::string("key"), vKeys[i].GetPubKey()), value) &&
               value.first == vKeys[i].GetPrivKey();
    }
};

// The environment must be closed when a child runs: the child opens its own.
using test::RunChild;
using test::RunChildKilledAfter;

void Report(int fd, uint32_t n)
{
    if (::write(fd, &n, sizeof(n)) != sizeof(n)) ::_exit(3);
}

std::vector<uint32_t> Reported(const std::string& str)
{
    std::vector<uint32_t> v(str.size() / sizeof(uint32_t));
    if (!v.empty()) memcpy(v.data(), str.data(), v.size() * sizeof(uint32_t));
    return v;
}

bool VerifiesAlone(const std::string& path)
{
    return std::system(("db5.3_verify " + path + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(WalletDBDurability, RewriteKilledAtRandomMoments)
{
    MakeKeys(20);
    {
        CWalletDB db("wallet.dat", "cr+");
        for (size_t i = 0; i < vKeys.size(); i++) ASSERT_TRUE(WriteKeyAt(db, i));
        for (int64_t i = 0; i < 50; i++) ASSERT_TRUE(db.WritePool(i, CKeyPool()));
        ASSERT_TRUE(db.WriteOrderPosNext(7));
    }
    const auto expected = ReadAllRecords("wallet.dat");
    ASSERT_EQ(expected.size(), 20u * 2 + 50 + 2);
    bitdb.Flush(true);

    std::mt19937 rng(std::random_device{}());
    for (int run = 0; run < 20; run++) {
        // After 0 to 3 reported rewrites, at a random point of the next one.
        const int nRewrites = std::uniform_int_distribution<int>(0, 3)(rng);
        const int nDelayMicros = std::uniform_int_distribution<int>(0, 40000)(rng);
        SCOPED_TRACE("killed " + std::to_string(nDelayMicros) + " us after rewrite " + std::to_string(nRewrites));
        int nStatus = 0;
        const std::string strReported = RunChildKilledAfter(
            [](int fd) {
                for (uint32_t n = 0;; n++) {
                    if (!CDB::Rewrite("wallet.dat")) ::_exit(4);
                    Report(fd, n);
                }
            },
            nRewrites * sizeof(uint32_t), nDelayMicros, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exited with " << WEXITSTATUS(nStatus);
        ASSERT_TRUE(boost::filesystem::exists(PathOf("wallet.dat")));
        EXPECT_EQ(ReadAllRecords("wallet.dat"), expected);
        bitdb.Flush(true);
        EXPECT_TRUE(VerifiesAlone(PathOf("wallet.dat")));
    }
    // A copy a killed rewrite left behind is not taken for the file.
    EXPECT_TRUE(CDB::Rewrite("wallet.dat"));
    EXPECT_FALSE(boost::filesystem::exists(PathOf("wallet.dat.rewrite")));
    EXPECT_EQ(ReadAllRecords("wallet.dat"), expected);
}

TEST_F(WalletDBDurability, WriterKilledAtRandomMoments)
{
    MakeKeys(300);
    { CWalletDB db("wallet.dat", "cr+"); }
    bitdb.Flush(true);

    std::mt19937 rng(std::random_device{}());
    size_t nDone = 0;
    for (int run = 0; run < 20 && nDone < vKeys.size(); run++) {
        // After 1 to 10 reported keys of those left, at a random point of the next ones.
        const int nWritten = std::min<int>(std::uniform_int_distribution<int>(1, 10)(rng), vKeys.size() - nDone);
        const int nDelayMicros = std::uniform_int_distribution<int>(0, 20000)(rng);
        SCOPED_TRACE("killed " + std::to_string(nDelayMicros) + " us after key " + std::to_string(nWritten));
        int nStatus = 0;
        const size_t nFirst = nDone;
        const std::string strReported = RunChildKilledAfter(
            [&](int fd) {
                // Every other run first brings a rewritten file into the
                // environment: records written to it after that recover too.
                if (run % 2 == 1 && !CDB::Rewrite("wallet.dat")) ::_exit(4);
                for (size_t i = nFirst; i < vKeys.size(); i++) {
                    CWalletDB db("wallet.dat");
                    if (WriteKeyAt(db, i)) Report(fd, i);
                }
                ::pause();
            },
            nWritten * sizeof(uint32_t), nDelayMicros, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exited with " << WEXITSTATUS(nStatus);
        const std::vector<uint32_t> vWritten = Reported(strReported);
        ASSERT_GE(vWritten.size(), static_cast<size_t>(nWritten));
        {
            CWalletDB db("wallet.dat");
            for (uint32_t i : vWritten) EXPECT_TRUE(KeyReadsBack(db, i)) << i;
        }
        nDone = vWritten.back() + 1;
        bitdb.Flush(true);
        EXPECT_TRUE(VerifiesAlone(PathOf("wallet.dat")));
    }
    EXPECT_GT(nDone, 0u);
}

TEST_F(WalletDBDurability, WriterUnderFileSizeLimit)
{
    MakeKeys(400);
    { CWalletDB db("wallet.dat", "cr+"); }
    bitdb.Flush(true);
    int nStatus = 0;
    const std::string strReported = RunChild(
        [&](int fd) {
            test::ScopedFileSizeLimit limit(48 * 1024);
            for (size_t i = 0; i < vKeys.size(); i++) {
                try {
                    CWalletDB db("wallet.dat");
                    if (WriteKeyAt(db, i)) Report(fd, i);
                } catch (const std::runtime_error&) {
                    // The handle could not be made: the write did not happen.
                }
            }
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    const std::vector<uint32_t> vWritten = Reported(strReported);
    EXPECT_GT(vWritten.size(), 0u);
    EXPECT_LT(vWritten.size(), vKeys.size());
    {
        CWalletDB db("wallet.dat");
        for (uint32_t i : vWritten) EXPECT_TRUE(KeyReadsBack(db, i)) << i;
    }
    bitdb.Flush(true);
    EXPECT_TRUE(VerifiesAlone(PathOf("wallet.dat")));
}

TEST_F(WalletDBDurability, ErasedKeysLeaveNoBytesAfterRewrite)
{
    const auto ReadFile = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto SecretsIn = [&](const std::string& bytes) {
        size_t n = 0;
        for (const CKey& key : vKeys) {
            if (bytes.find(std::string(reinterpret_cast<const char*>(key.begin()), 32)) != std::string::npos) n++;
        }
        return n;
    };
    for (int run = 0; run < 10; run++) {
        SCOPED_TRACE(run);
        MakeKeys(8);
        {
            CWalletDB db("wallet.dat", "cr+");
            for (size_t i = 0; i < vKeys.size(); i++) ASSERT_TRUE(WriteKeyAt(db, i));
            for (int64_t i = 0; i < 20; i++) ASSERT_TRUE(db.WritePool(i, CKeyPool()));
        }
        bitdb.Flush(true);
        // The search sees the secrets while their records are there.
        ASSERT_EQ(SecretsIn(ReadFile(PathOf("wallet.dat"))), vKeys.size());
        {
            CWalletDB db("wallet.dat");
            for (const CKey& key : vKeys) ASSERT_TRUE(db.Erase(std::make_pair(std::string("key"), key.GetPubKey())));
        }
        ASSERT_TRUE(CDB::Rewrite("wallet.dat"));
        bitdb.Flush(true);
        const std::string bytes = ReadFile(PathOf("wallet.dat"));
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(SecretsIn(bytes), 0u);
        boost::filesystem::remove(PathOf("wallet.dat"));
    }
}

} // namespace
