// "peers.dat" and "banlist.dat": their bytes read by python3, the refusals of
// damaged or foreign files with their log lines, the loading of crafted
// tables (old formats, references, collisions, repeated entries), and that a
// failed write leaves neither a changed file nor a temporary.
#include "net/addrdb.h"
#include "net/addrman.h"

#include "addrman_util.h"
#include "base/clientversion.h"
#include "base/node_env.h"
#include "base/streams.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "support/file_limit.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "types/chainparams.h"
#include "types/hash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

// The mocked time. Every timestamp in the tests is an offset from it, so the expected bytes and
// text do not depend on when they run.
const int64_t T0 = 1700000000;

class AddrDBTest : public RegtestNodeEnvTest
{
protected:
    void SetUp() override
    {
        RegtestNodeEnvTest::SetUp();
        SetMockTime(T0);
    }

    fs::path Dir() const { return GetDataDir(); }
    std::string Peers() const { return (Dir() / "peers.dat").string(); }
    std::string Bans() const { return (Dir() / "banlist.dat").string(); }

    /** Names in the data directory other than the log. */
    std::vector<std::string> Listing() const
    {
        // Directory iteration has no defined order, so the names are sorted before the tests
        // compare whole lists. The log is left out because it may appear at any time.
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(Dir())) {
            if (e.path().filename() != "debug.log") v.push_back(e.path().filename().string());
        }
        std::sort(v.begin(), v.end());
        return v;
    }

    /** Writes message start, body and checksum as "peers.dat". */
    void WriteWrapped(const std::string& path, const CDataStream& body)
    {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << FLATDATA(Params().MessageStart());
        // The body is copied raw, without a length in front, as the real files have none.
        ss.write(body.data(), body.size());
        // The hash is computed over the message start and the body before it is appended itself. A
        // crafted body thus passes the checks on magic and checksum and reaches the table reader,
        // where its error is meant to show.
        ss << Hash(ss.begin(), ss.end());
        WriteFile(path, ss.str());
    }
};

/** The body of a crafted "peers.dat": header fields, entries, bucket records. */
struct PeersBody
{
    // The defaults describe a valid, empty table; a test changes only the fields it is about.
    unsigned char nFormat = 1;
    unsigned char nKeySize = 32;
    uint256 key = uint256S("0x2a");
    // The counts are kept apart from the vectors, so a test can announce a number of entries that
    // does not match those present.
    int32_t nNew = 0, nTried = 0;
    // Format 1 stores the bucket count with bit 30 flipped: 1024 becomes 0x40000400, the bytes 00
    // 04 00 40 that the python check looks for.
    int32_t nBucketWord = 1024 ^ (1 << 30);
    std::vector<CAddrInfo> vNew, vTried;
    // Maps a bucket number to positions in vNew. Buckets that are not listed are still written, as
    // empty ones.
    std::map<int, std::vector<int32_t>> mapBuckets;

    CDataStream Build() const
    {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << nFormat << nKeySize << key << nNew << nTried << nBucketWord;
        for (const CAddrInfo& info : vNew) ss << info;
        for (const CAddrInfo& info : vTried) ss << info;
        // Undoes the flipped bit to learn how many bucket records to write. Format 0 holds the
        // plain number, so there it is used as it is.
        const int nBuckets = nFormat == 0 ? nBucketWord : (nBucketWord ^ (1 << 30));
        for (int b = 0; b < nBuckets; b++) {
            const auto it = mapBuckets.find(b);
            const std::vector<int32_t> v = it == mapBuckets.end() ? std::vector<int32_t>() : it->second;
            // Each bucket is a count followed by that many positions, so an empty bucket takes 4
            // bytes and 1024 of them take 4096.
            ss << static_cast<int32_t>(v.size());
            for (int32_t n : v) ss << n;
        }
        return ss;
    }
};

CAddrInfo Info(const std::string& addr, const std::string& src)
{
    return CAddrInfo(Addr(addr, T0 - 100), Net(src));
}

TEST_F(AddrDBTest, BytesOfBothFilesAsPythonReadsThem)
{
    CAddrManTest empty;
    ASSERT_TRUE(CAddrDB().Write(empty));
    ASSERT_TRUE(CBanDB().Write(banmap_t()));
    const std::string magic = Hex(Params().MessageStart());
    // An empty table takes 4 bytes of magic, 46 of header, 4096 of empty buckets and 32 of
    // checksum, 4178 in all. The empty ban list is 4 + 1 + 32 = 37 bytes, the single byte being
    // its count.
    const std::string check = RunPython(std::string(PY_PEERS) + R"PY(
p, b, magic = [l.strip() for l in sys.stdin]
d = open(p, 'rb').read()
assert len(d) == 4178, len(d)
assert d[:4].hex() == magic and d[4:6] == b'\x01\x20'
assert d[6:38] == (0x2a).to_bytes(32, 'little')
assert d[38:50] == bytes.fromhex('00000000 00000000 00040040')
assert d[50:50 + 4096] == b'\x00' * 4096 and d[-32:] == dsha(d[:-32])
e = open(b, 'rb').read()
assert len(e) == 37 and e[:4].hex() == magic and e[4] == 0 and e[-32:] == dsha(e[:-32])
print('ok')
)PY", Peers() + "\n" + Bans() + "\n" + magic + "\n");
    EXPECT_EQ(check, "ok\n");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"banlist.dat", "peers.dat"}));
    struct stat st;
    ASSERT_EQ(::stat(Peers().c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Entries: three new ones in id order, one tried; two bans in subnet order.
    CAddrManTest am;
    am.Add(Addr("9.8.7.6:4321", T0 - 100), Net("20.1.0.1"));
    am.Add(Addr("[2001:470:1::5]:6666", T0 - 200), Net("21.1.0.1"));
    am.Add(Addr("1.2.3.4:80", T0 - 300), Net("22.1.0.1"));
    am.Add(Addr("44.4.4.4:81", T0 - 400), Net("22.1.0.1"));
    am.SetServices_(Svc("9.8.7.6:4321"), NODE_NETWORK);
    // The attempt raises the tries column to 1 for this entry and leaves it among the new ones.
    am.Attempt_(Svc("44.4.4.4:81"), true, T0);
    // This moves the address to the tried table, so it is printed last although it was added
    // third, with T0 - 50 as its time of success.
    am.Good_(Svc("1.2.3.4:80"), T0 - 50);
    ASSERT_EQ(am.Tried(), 1);
    ASSERT_TRUE(CAddrDB().Write(am));
    banmap_t bans;
    CBanEntry ban(T0);
    ban.nBanEndTime = T0 + 86400;
    ban.nReason = BanReasonManuallyAdded;
    bans[CSubNet(Net("8.8.0.0"), 16)] = ban;
    // Added second but expected first in the file, since the map sorts by subnet and not by
    // insertion. Its end time and reason keep their defaults, which print as 0.
    bans[CSubNet(Net("1.1.1.1"))] = CBanEntry(T0 - 1);
    ASSERT_TRUE(CBanDB().Write(bans));
    // A ban takes 54 bytes: 16 for the network, 16 for the mask, 1 for the valid flag, 4 for the
    // version, 8 each for creation and end, and 1 for the reason.
    const std::string out = RunPython(std::string(PY_PEERS) + R"PY(
import ipaddress
p, b = [l.strip() for l in sys.stdin]
f = parse(open(p, 'rb').read())
for e in f['new'] + f['tried']:
    assert e['ver'] == 160604
    print(ipaddress.ip_address(e['ip']), e['port'], e['time'], e['services'], e['success'], e['tries'], ipaddress.ip_address(e['src']))
print(f['new'].__len__(), f['tried'].__len__())
d = open(b, 'rb').read()
assert d[-32:] == dsha(d[:-32]) and d[4] == 2 and len(d) == 4 + 1 + 2 * 54 + 32
for i in range(2):
    o = 5 + 54 * i
    net, mask, valid = d[o:o + 16], d[o + 16:o + 32], d[o + 32]
    ver, created, end, reason = struct.unpack_from('<iqqB', d, o + 33)
    print(ipaddress.ip_address(net), mask.hex(), valid, ver, created, end, reason)
)PY", Peers() + "\n" + Bans() + "\n");
    const std::string t = std::to_string(T0);
    EXPECT_EQ(out,
              "::ffff:908:706 4321 " + std::to_string(T0 - 100) + " 1 0 0 ::ffff:1401:1\n"
              "2001:470:1::5 6666 " + std::to_string(T0 - 200) + " 0 0 0 ::ffff:1501:1\n"
              "::ffff:2c04:404 81 " + std::to_string(T0 - 400) + " 0 0 1 ::ffff:1601:1\n"
              "::ffff:102:304 80 " + std::to_string(T0 - 300) + " 0 " + std::to_string(T0 - 50) + " 0 ::ffff:1601:1\n"
              "3 1\n"
              "::ffff:101:101 ffffffffffffffffffffffffffffffff 1 1 " + std::to_string(T0 - 1) + " 0 0\n"
              "::ffff:808:0 ffffffffffffffffffffffffffff0000 1 1 " + t + " " + std::to_string(T0 + 86400) + " 2\n");

    // Both read back to the same bytes.
    CAddrManTest back(false);
    banmap_t bansBack;
    ASSERT_TRUE(CAddrDB().Read(back));
    ASSERT_TRUE(CBanDB().Read(bansBack));
    back.CheckInvariants();
    EXPECT_EQ(back.size(), 4u);
    EXPECT_EQ(bansBack.size(), 2u);
    // The bytes are taken before the files are written again. Equal bytes afterwards mean that
    // reading restored everything that writing stores.
    const std::string peersBytes = ReadFile(Peers()), bansBytes = ReadFile(Bans());
    ASSERT_TRUE(CAddrDB().Write(back));
    ASSERT_TRUE(CBanDB().Write(bansBack));
    EXPECT_EQ(ReadFile(Peers()), peersBytes);
    EXPECT_EQ(ReadFile(Bans()), bansBytes);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"banlist.dat", "peers.dat"}));
}

TEST_F(AddrDBTest, FailedWritesLeaveTheOldFileAndNoTemporary)
{
    CAddrManTest am;
    // The target is a non-empty directory: the rename fails.
    fs::create_directories(Dir() / "peers.dat" / "inside");
    // The failure comes at the last step, when the new file is already complete under its
    // temporary name, so the listing also proves that this temporary is removed.
    EXPECT_FALSE(CAddrDB().Write(am));
    EXPECT_THAT(LogText(), HasSubstr("ERROR: Write: Rename-into-place failed\n"));
    EXPECT_EQ(Listing(), std::vector<std::string>{"peers.dat"});
    EXPECT_TRUE(fs::is_directory(Dir() / "peers.dat" / "inside"));

    // A full disk: the write fails, the old file stays.
    fs::remove_all(Dir() / "peers.dat");
    ASSERT_TRUE(CAddrDB().Write(am));
    const std::string old = ReadFile(Peers());
    // The table has to differ from the stored one; otherwise a write that went through would leave
    // the same bytes and look like the old file.
    am.Add(Addr("1.2.3.4", T0), Net("5.5.5.5"));
    {
        // Even an empty table needs 4178 bytes, so a limit of 1000 stops the write partway. The
        // limit ends with the block, before the log and the files are examined.
        ScopedFileSizeLimit limit(1000);
        EXPECT_FALSE(CAddrDB().Write(am));
    }
    EXPECT_THAT(LogText(), HasSubstr("ERROR: Write: Serialize or I/O error - CAutoFile::write: write failed"));
    EXPECT_EQ(ReadFile(Peers()), old);
    EXPECT_EQ(Listing(), std::vector<std::string>{"peers.dat"});

    // No temporary can be made (the directory is gone): the fill never runs.
    banmap_t bans;
    bans[CSubNet(Net("1.1.1.1"))] = CBanEntry(T0);
    CBanDB db;
    fs::remove_all(Dir());
    EXPECT_FALSE(db.Write(bans));
    // The directory has to exist again for the listing below, which cannot iterate over a missing
    // one.
    fs::create_directories(Dir());
    EXPECT_THAT(LogText(), HasSubstr("ERROR: Write: Failed to open file " + Bans()));
    EXPECT_EQ(Listing(), std::vector<std::string>{});
}

TEST_F(AddrDBTest, DamagedOrForeignFilesAreRefused)
{
    CAddrManTest am;
    am.Add(Addr("1.2.3.4", T0), Net("5.5.5.5"));
    ASSERT_TRUE(CAddrDB().Write(am));
    const std::string good = ReadFile(Peers());

    CAddrManTest target(false);
    // The target starts with an address and a key of its own, so a refused file that was partly
    // loaded, or that cleared the table, would be noticed.
    target.Add(Addr("7.7.7.7", T0), Net("5.5.5.5"));
    const uint256 key = target.nBucketKey;
    const auto untouched = [&] { return target.size() == 1 && target.nBucketKey == key; };

    std::string flipped = good;
    // The header ends at byte 50 and the checksum fills the last 32 bytes, so byte 100 lies in the
    // body. The magic stays valid and only the checksum can object.
    flipped[100] ^= 1;
    WriteFile(Peers(), flipped);
    EXPECT_FALSE(CAddrDB().Read(target));
    EXPECT_TRUE(untouched());
    EXPECT_THAT(LogText(), HasSubstr("ERROR: Read: Checksum mismatch, data corrupted\n"));
    // A refused file is left on disk as it was.
    EXPECT_EQ(ReadFile(Peers()), flipped);

    // 20 bytes hold the magic but are too few for a 32-byte checksum, so the file runs out before
    // any table is parsed.
    WriteFile(Peers(), good.substr(0, 20));
    EXPECT_FALSE(CAddrDB().Read(target));
    EXPECT_TRUE(untouched());
    EXPECT_THAT(LogText(), HasSubstr("ERROR: Read: Deserialize or I/O error - CAutoFile::read: end of file"));

    fs::remove(Peers());
    EXPECT_FALSE(CAddrDB().Read(target));
    EXPECT_THAT(LogText(), HasSubstr("ERROR: Read: Failed to open file " + Peers()));

    // A file of the test network on regtest, each kind.
    SelectParams(CBaseChainParams::TESTNET);
    // Writing uses the message start of the selected network. The files are otherwise well formed,
    // so after switching back to regtest only the magic can cause the refusal.
    ASSERT_TRUE(CAddrDB().Write(am));
    ASSERT_TRUE(CBanDB().Write(banmap_t()));
    SelectParams(CBaseChainParams::REGTEST);
    banmap_t bans;
    bans[CSubNet(Net("1.1.1.1"))] = CBanEntry(T0);
    EXPECT_FALSE(CAddrDB().Read(target));
    EXPECT_FALSE(CBanDB().Read(bans));
    EXPECT_TRUE(untouched());
    EXPECT_EQ(bans.size(), 1u);
    const std::string log = LogText();
    // The message is the same for both kinds of file, so it is counted. Finding it once would not
    // show that the ban list was refused for the same reason.
    size_t nMagic = 0;
    for (size_t pos = log.find("ERROR: Read: Invalid network magic number\n"); pos != std::string::npos;
         pos = log.find("ERROR: Read: Invalid network magic number\n", pos + 1)) {
        nMagic++;
    }
    EXPECT_EQ(nMagic, 2u);
}

TEST_F(AddrDBTest, CraftedTables)
{
    struct Case
    {
        const char* name;
        std::function<void(PeersBody&)> edit;
        const char* error; // nullptr: loads
    };
    const auto one = [](PeersBody& b) {
        b.nNew = 1;
        b.vNew = {Info("60.1.2.3", "30.1.0.1")};
    };
    // The bad counts come without matching entries, yet the error expected is about the count and
    // not about running out of data. The counts must therefore be checked before the entries are
    // read.
    const std::vector<Case> cases = {
        {"key size 31", [](PeersBody& b) { b.nKeySize = 31; }, "Incorrect keysize in addrman deserialization"},
        {"new count 65537", [](PeersBody& b) { b.nNew = 65537; }, "Corrupt CAddrMan serialization, nNew exceeds limit."},
        {"tried count 16385", [](PeersBody& b) { b.nTried = 16385; }, "Corrupt CAddrMan serialization, nTried exceeds limit."},
        {"negative new count", [](PeersBody& b) { b.nNew = -1; }, "Corrupt CAddrMan serialization, nNew negative."},
        {"negative tried count", [](PeersBody& b) { b.nTried = -5; }, "Corrupt CAddrMan serialization, nTried negative."},
        {"address twice in new", [&](PeersBody& b) {
             one(b);
             b.nNew = 2;
             // The port differs from the first entry's and it is still a duplicate: the table
             // identifies an address by its IP alone.
             b.vNew.push_back(Info("60.1.2.3:99", "31.1.0.1"));
         }, "Corrupt CAddrMan serialization, address listed twice."},
        {"address in new and tried", [&](PeersBody& b) {
             one(b);
             b.nTried = 1;
             b.vTried = {Info("60.1.2.3", "31.1.0.1")};
         }, "Corrupt CAddrMan serialization, address listed twice."},
        {"address twice in tried", [&](PeersBody& b) {
             b.nTried = 2;
             b.vTried = {Info("61.1.2.3", "31.1.0.1"), Info("61.1.2.3", "32.1.0.1")};
         }, "Corrupt CAddrMan serialization, address listed twice."},
        {"body cut short", [&](PeersBody& b) { one(b); }, "CDataStream::read(): end of data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeersBody body;
        c.edit(body);
        CDataStream ss = body.Build();
        // The bytes are cut before the checksum is added, so the checksum fits the short body and
        // the error comes from the table reader.
        if (std::string(c.name) == "body cut short") ss.resize(ss.size() - 3);
        WriteWrapped(Peers(), ss);
        CAddrManTest am(false);
        am.Add(Addr("7.7.7.7", T0), Net("5.5.5.5"));
        EXPECT_FALSE(CAddrDB().Read(am));
        // This differs from a wrong magic or checksum, where the old table survives. Here parsing
        // had already begun, and the table must end up empty and consistent, without the address
        // added before.
        EXPECT_EQ(am.size(), 0u);
        am.CheckInvariants();
        EXPECT_THAT(LogText(), HasSubstr(std::string("ERROR: Read: Deserialize or I/O error - ") + c.error));
    }
}

TEST_F(AddrDBTest, LoadingPlacesEntriesByTheStoredKey)
{
    const uint256 key = uint256S("0x2a");
    const CAddrInfo entry = Info("60.1.2.3", "30.1.0.1");
    {
        SCOPED_TRACE("one entry in 9 buckets gets 8 references; bad indexes skipped");
        PeersBody body;
        body.nNew = 1;
        body.vNew = {entry};
        // Buckets 0, 100 and so on to 800 all name entry 0. That is nine references, one more than
        // an entry may hold.
        for (int b = 0; b < 9; b++) body.mapBuckets[b * 100] = {0};
        // With a single new entry only position 0 exists, so all three of these are out of range
        // and must be skipped without failing the load.
        body.mapBuckets[5] = {-1, 1, 7};
        WriteWrapped(Peers(), body.Build());
        CAddrManTest am(false);
        ASSERT_TRUE(CAddrDB().Read(am));
        am.CheckInvariants();
        EXPECT_EQ(am.nBucketKey, key);
        EXPECT_EQ(am.FindInfo(entry)->nRefCount, 8);
        // Buckets are taken in ascending order, so the ninth reference, in bucket 800, is the one
        // dropped and its slot stays empty.
        EXPECT_EQ(am.NewSlot(800, entry.GetBucketPosition(key, true, 800)), -1);
    }
    for (int nFormat : {0, 1}) {
        SCOPED_TRACE(nFormat == 0 ? "format version 0" : "512 buckets");
        PeersBody body;
        body.nFormat = static_cast<unsigned char>(nFormat);
        // Two layouts whose bucket records cannot be taken over: format 0 with its plain count,
        // and format 1 with 512 buckets where 1024 are expected.
        body.nBucketWord = nFormat == 0 ? 1024 : (512 ^ (1 << 30));
        body.nNew = 3;
        body.vNew = {entry, Info("61.1.2.3", "31.1.0.1"), Info("62.1.2.3", "32.1.0.1")};
        // Each of the three buckets names all three entries. Had these records been followed,
        // entries could gather several references; the count of 1 checked below shows they were
        // ignored.
        for (int b = 0; b < 3; b++) body.mapBuckets[b] = {0, 1, 2};
        WriteWrapped(Peers(), body.Build());
        CAddrManTest am(false);
        ASSERT_TRUE(CAddrDB().Read(am));
        am.CheckInvariants();
        ASSERT_EQ(am.size(), 3u);
        for (const CAddrInfo& e : body.vNew) {
            int nId = -1;
            const CAddrInfo* info = am.FindInfo(e, &nId);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->nRefCount, 1);
            // The expected bucket and position are worked out again from the stored key and the
            // entry, which is how the loader must place it when it discards the records.
            const int b = e.GetNewBucket(key);
            EXPECT_EQ(am.NewSlot(b, e.GetBucketPosition(key, true, b)), nId);
        }
    }
}

TEST_F(AddrDBTest, TriedCollisionLosesOneAndIsLogged)
{
    SetArgs({"-datadir=" + tmp.path(), "-debug=addrman"});
    SetLogSwitchesFromArgs();
    const uint256 key = uint256S("0x2a");
    // Two addresses of one group on the same tried slot.
    std::map<std::pair<int, int>, CAddrInfo> seen;
    std::pair<CAddrInfo, CAddrInfo> clash;
    for (int i = 0;; i++) {
        const CAddrInfo info = Info(strprintf("70.3.%d.%d", i / 250, 1 + i % 250), "30.1.0.1");
        // The key must be the one PeersBody writes by default, since the loader computes the slots
        // from the key in the file.
        const int b = info.GetTriedBucket(key);
        const auto slot = std::make_pair(b, info.GetBucketPosition(key, false, b));
        if (seen.count(slot)) {
            // The earlier address comes first in the file, so it takes the slot and the later one
            // is lost.
            clash = {seen[slot], info};
            break;
        }
        seen.emplace(slot, info);
    }
    PeersBody body;
    body.nTried = 2;
    body.vTried = {clash.first, clash.second};
    WriteWrapped(Peers(), body.Build());
    CAddrManTest am(false);
    OnNewThread([&] { ASSERT_TRUE(CAddrDB().Read(am)); });
    am.CheckInvariants();
    EXPECT_EQ(am.size(), 1u);
    EXPECT_EQ(am.Tried(), 1);
    EXPECT_NE(am.FindInfo(clash.first), nullptr);
    EXPECT_THAT(LogText(), HasSubstr("addrman lost 0 new and 1 tried addresses due to collisions\n"));
}

TEST_F(AddrDBTest, BanListKeepsTheFirstOfARepeatedSubnet)
{
    const CSubNet subnet(Net("9.9.0.0"), 16);
    CDataStream body(STREAM_DISK, CLIENT_VERSION);
    // The count and the pairs are written by hand because a banmap_t cannot hold the same subnet
    // twice.
    WriteCompactSize(body, 2);
    CBanEntry first(T0), second(T0 + 5);
    // The two bans differ in reason as well as creation time, so the checks below can tell which
    // one was kept.
    first.nReason = BanReasonNodeMisbehaving;
    body << subnet << first << subnet << second;
    WriteWrapped(Bans(), body);
    banmap_t bans;
    ASSERT_TRUE(CBanDB().Read(bans));
    ASSERT_EQ(bans.size(), 1u);
    EXPECT_EQ(bans[subnet].nCreatedTime, T0);
    EXPECT_EQ(bans[subnet].nReason, BanReasonNodeMisbehaving);
}

TEST_F(AddrDBTest, KilledWriterNeverLeavesATornFile)
{
    CAddrManTest small, large;
    for (int i = 0; i < 300; i++) {
        // Gives 300 different addresses; i = 75, for example, makes 55.1.9.9. The first 20 go to
        // the small table and the rest to the large one.
        const CAddress addr = Addr(strprintf("%d.%d.9.9", 30 + i % 50, i / 50), T0 - i);
        (i < 20 ? small : large).Add(addr, Net(strprintf("%d.1.0.1", 20 + i % 20)));
    }
    banmap_t bansSmall, bansLarge;
    for (int i = 0; i < 200; i++) (i < 3 ? bansSmall : bansLarge)[CSubNet(Net(strprintf("3.%d.0.0", i)), 16)] = CBanEntry(T0 + i);

    ASSERT_TRUE(CAddrDB().Write(small) && CBanDB().Write(bansSmall));
    // The complete contents of both versions are kept for comparison. This works because writing
    // the same table again yields the same bytes.
    const std::string peersSmall = ReadFile(Peers()), banSmall = ReadFile(Bans());
    ASSERT_TRUE(CAddrDB().Write(large) && CBanDB().Write(bansLarge));
    const std::string peersLarge = ReadFile(Peers()), banLarge = ReadFile(Bans());
    ASSERT_NE(peersSmall, peersLarge);

    // A fixed seed repeats the delays, though not the exact point at which the child is killed.
    std::mt19937 rng(42);
    for (int run = 0; run < 20; run++) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child never leaves this loop, so it cannot go on into the test code; only the signal
        // ends it. It alternates between the two versions to keep replacing both files with
        // different contents.
        if (pid == 0) {
            for (unsigned n = 0;; n++) {
                CAddrDB().Write(n % 2 ? small : large);
                CBanDB().Write(n % 2 ? bansSmall : bansLarge);
            }
        }
        // Waits between 2 and 32 milliseconds, so the kill lands at different stages of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000));
        ::kill(pid, SIGKILL);
        // Waiting for the child makes sure it is gone before the files are read, and leaves no
        // zombie behind.
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string peers = ReadFile(Peers()), bans = ReadFile(Bans());
        // Each file is judged on its own: the kill may fall between the two writes, so one can be
        // of the small set and the other of the large.
        EXPECT_TRUE(peers == peersSmall || peers == peersLarge) << run;
        EXPECT_TRUE(bans == banSmall || bans == banLarge) << run;
        CAddrManTest back(false);
        EXPECT_TRUE(CAddrDB().Read(back)) << run;
        // Temporaries of the killed writer may stay; they never carry a file's own name.
        for (const std::string& name : Listing()) {
            // Leftovers are removed so that they do not pile up over the runs. Listing() has
            // already returned its own list of names, so deleting files during the loop does not
            // disturb it.
            if (name != "peers.dat" && name != "banlist.dat") fs::remove(Dir() / name);
        }
    }
}

} // namespace
