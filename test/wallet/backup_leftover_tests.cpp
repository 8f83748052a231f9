// A backup stopped midway leaves a partial copy of the wallet beside its
// destination (the file a link there leads to) under the temporary name
// "<dest>.<8 hex digits>.tmp": the next backup to that destination removes
// such copies, and only those.
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace bfs = boost::filesystem;

using BackupLeftovers = test::WalletDirTest;

std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    for (bfs::directory_iterator it(dir), end; it != end; ++it) names.insert(it->path().filename().string());
    return names;
}

TEST_F(BackupLeftovers, TheNextBackupRemovesItsOwnStaleCopiesOnly)
{
    {
        CWalletDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.WritePool(1, CKeyPool()));
    }
    CWallet wallet("wallet.dat");
    const std::string dir = tmp.path() + "/backups";
    bfs::create_directories(dir);
    const std::string outside = tmp.path() + "/outside";
    std::ofstream(outside) << "not a backup";

    const std::set<std::string> setStale{"b.dat.0123abcd.tmp", "b.dat.ffffffff.tmp"};
    // Names a backup to b.dat never makes (among them a user's dated copy of
    // the same length), and a link that only looks like one.
    const std::set<std::string> setKept{"b.dat.0123ABCD.tmp", "b.dat.0123abc.tmp", "b.dat.0123abcd.tmp.x",
                                        "b.dat.0123abcg.tmp", "c.dat.0123abcd.tmp", "xb.dat.0123abcd.tmp",
                                        "b.dat.20240101.bak"};
    for (const std::string& name : setStale) std::ofstream(dir + "/" + name) << "a partial copy";
    for (const std::string& name : setKept) std::ofstream(dir + "/" + name) << "something else";
    bfs::create_symlink(outside, dir + "/b.dat.00000000.tmp");

    ASSERT_TRUE(wallet.BackupWallet(dir + "/b.dat"));
    std::set<std::string> setExpected = setKept;
    setExpected.insert("b.dat");
    setExpected.insert("b.dat.00000000.tmp");
    EXPECT_EQ(Names(dir), setExpected);
    for (const std::string& name : setKept) {
        std::ifstream in(dir + "/" + name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "something else") << name;
    }
    EXPECT_EQ(test::FileMode(dir + "/b.dat"), 0600);
    EXPECT_TRUE(bfs::exists(outside));

    // A destination named relative to the working directory is cleaned the same way.
    const bfs::path cwd = bfs::current_path();
    bfs::current_path(dir);
    std::ofstream("b.dat.00c0ffee.tmp") << "a partial copy";
    EXPECT_TRUE(wallet.BackupWallet("b.dat"));
    bfs::current_path(cwd);
    EXPECT_EQ(Names(dir), setExpected);
}

/** A backup through a link is built beside the file the link leads to, so
 *  the stale copies there are the ones removed; the link stays and leads to
 *  the new backup. */
TEST_F(BackupLeftovers, ThroughALinkTheCopiesBesideItsFileGo)
{
    {
        CWalletDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.WritePool(1, CKeyPool()));
    }
    CWallet wallet("wallet.dat");
    const std::string dir = tmp.path() + "/kept", links = tmp.path() + "/links";
    bfs::create_directories(dir);
    bfs::create_directories(links);
    std::ofstream(dir + "/real.dat") << "an old backup";
    std::ofstream(dir + "/real.dat.0123abcd.tmp") << "a partial copy";
    bfs::create_symlink("../kept/real.dat", links + "/b.dat");

    ASSERT_TRUE(wallet.BackupWallet(links + "/b.dat"));
    EXPECT_EQ(Names(dir), std::set<std::string>{"real.dat"});
    EXPECT_EQ(Names(links), std::set<std::string>{"b.dat"});
    EXPECT_EQ(bfs::read_symlink(links + "/b.dat"), bfs::path("../kept/real.dat"));
    EXPECT_EQ(test::DumpRecords(dir + "/real.dat"), test::DumpRecords(PathOf("wallet.dat")));
}

} // namespace
