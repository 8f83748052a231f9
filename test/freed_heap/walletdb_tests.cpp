// No freed heap block holds a private key after a plain wallet file was
// salvaged (the dump text and both sides of every pair are wiped) or backed
// up (the detach and the copy).
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "base/zeroafterfree.h"
#include "freed_block_search.h"
#include "support/ecc.h"
#include "wallet/walletdb_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char>> WipedBytes;

/** The file's bytes, in memory wiped before it is freed: the keys a check
 *  reads from a copy stay out of the blocks the next search watches. */
WipedBytes ReadWiped(const std::string& path)
{
    WipedBytes vBytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return vBytes;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        vBytes.resize(static_cast<size_t>(st.st_size));
        size_t nDone = 0;
        while (nDone < vBytes.size()) {
            const ssize_t n = ::read(fd, vBytes.data() + nDone, vBytes.size() - nDone);
            if (n <= 0) break;
            nDone += static_cast<size_t>(n);
        }
        vBytes.resize(nDone);
    }
    ::close(fd);
    return vBytes;
}

class FreedHeapWalletDB : public test::WalletDirTest
{
protected:
    test::ECCScope ecc;
    static constexpr size_t nKeys = FreedBlockSearch::MAX_NEEDLES;
    CKey keys[nKeys];
    std::vector<const unsigned char*> secrets;

    /** A plain wallet file of nKeys keys, left open in the environment. */
    void WritePlainWallet()
    {
        CWalletDB db("wallet.dat", "cr+");
        for (CKey& key : keys) {
            key.MakeNewKey(true);
            ASSERT_TRUE(db.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1)));
            secrets.push_back(key.begin());
        }
    }
};

TEST_F(FreedHeapWalletDB, SalvagePlainWallet)
{
    WritePlainWallet();
    bitdb.Flush(true);
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    for (bool fAggressive : {false, true}) {
        FreedBlockSearch search(secrets);
        {
            std::vector<CDBEnv::KeyValPair> vPairs;
            ASSERT_TRUE(bitdb.Salvage("wallet.dat", fAggressive, vPairs));
            // The secrets did pass through the salvage's own memory.
            size_t nWithSecret = 0;
            for (const auto& kv : vPairs) {
                for (const CKey& key : keys) {
                    if (std::search(kv.second.begin(), kv.second.end(), key.begin(), key.end()) != kv.second.end()) {
                        nWithSecret++;
                    }
                }
            }
            EXPECT_GE(nWithSecret, nKeys);
        }
        search.Stop();
        EXPECT_GT(search.Searched(), 0u);
        EXPECT_EQ(search.Found(), 0u) << fAggressive;
    }
}

TEST_F(FreedHeapWalletDB, BackupPlainWallet)
{
    WritePlainWallet();
    // Beside the wallet the kernel copies; onto another file system (where
    // there is one) the copy goes through the program's own buffer.
    std::vector<std::string> vDests{PathOf("backup.dat")};
    if (boost::filesystem::is_directory("/dev/shm")) {
        vDests.push_back("/dev/shm/tavrin-backup-" + std::to_string(::getpid()) + ".dat");
    }
    for (const std::string& strDest : vDests) {
        SCOPED_TRACE(strDest);
        {
            FreedBlockSearch search(secrets);
            {
                CWallet wallet("wallet.dat");
                ASSERT_TRUE(wallet.BackupWallet(strDest));
            }
            search.Stop();
            EXPECT_GT(search.Searched(), 0u);
            EXPECT_EQ(search.Found(), 0u);
        }
        // The copy is whole: it holds every key.
        const WipedBytes vCopy = ReadWiped(strDest);
        boost::filesystem::remove(strDest);
        for (const CKey& key : keys) {
            EXPECT_NE(std::search(vCopy.begin(), vCopy.end(), key.begin(), key.end()), vCopy.end());
        }
    }
}

} // namespace
