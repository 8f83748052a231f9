// The records of wallet transactions, accounting entries and the address
// book: their bytes against an independent decoder of the dumped file, what
// reading gives back, and the cursor walks that list and remove them.
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "support/helpers.h"
#include "support/oracle.h"
#include "wallet_fixture.h"
#include "wallettx_support.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Serialized;

/** Decodes each dumped "tx" value after the record layout: the transaction
 *  (witness form when flagged), then fields 2 to 11; prints one line of
 *  fields per record, "|"-separated. */
const char* const TX_DECODER = R"(
import sys
def cs(b, i):
    n = b[i]
    if n < 253: return n, i + 1
    w = {253: 2, 254: 4, 255: 8}[n]
    return int.from_bytes(b[i + 1:i + 1 + w], "little"), i + 1 + w
def vbytes(b, i):
    n, i = cs(b, i)
    return b[i:i + n], i + n
def tx_end(b, i):
    i += 4
    witness = b[i] == 0 and b[i + 1] == 1
    if witness: i += 2
    nin, i = cs(b, i)
    for _ in range(nin):
        i += 36
        _, i = vbytes(b, i)
        i += 4
    nout, i = cs(b, i)
    for _ in range(nout):
        i += 8
        _, i = vbytes(b, i)
    if witness:
        for _ in range(nin):
            n, i = cs(b, i)
            for _ in range(n): _, i = vbytes(b, i)
    return i + 4, witness
for line in sys.stdin.read().split():
    b = bytes.fromhex(line)
    start = 0
    end, witness = tx_end(b, 0)
    f = ["tx=" + b[:end].hex(), "witness=%d" % witness]
    i = end
    f.append("block=" + b[i:i + 32].hex()); i += 32
    n, i = cs(b, i); f.append("branch=%d" % n)
    f.append("index=%d" % int.from_bytes(b[i:i + 4], "little", signed=True)); i += 4
    n, i = cs(b, i); f.append("prev=%d" % n)
    n, i = cs(b, i)
    items = []
    for _ in range(n):
        k, i = vbytes(b, i); v, i = vbytes(b, i)
        items.append(k.decode() + "=" + v.decode())
    f.append("map=" + ",".join(items))
    n, i = cs(b, i)
    items = []
    for _ in range(n):
        k, i = vbytes(b, i); v, i = vbytes(b, i)
        items.append(k.decode() + "=" + v.decode())
    f.append("form=" + ",".join(items))
    f.append("istxtime=%d" % int.from_bytes(b[i:i + 4], "little")); i += 4
    f.append("received=%d" % int.from_bytes(b[i:i + 4], "little")); i += 4
    f.append("fromme=%d" % b[i]); i += 1
    f.append("spent=%d" % b[i]); i += 1
    f.append("rest=%d" % (len(b) - i))
    print("|".join(f))
)";

// Gives the tests two independent ways to a "tx" value: CWalletTx's own serialization, and
// RawTxValue, which puts the bytes together field by field. Comparing the two checks writing, and
// passing raw bytes through Read checks reading, including forms that CWalletTx does not write
// itself.
class WalletTxRecords : public test::WalletTest
{
protected:
    void SetUp() override
    {
        WalletTest::SetUp();
        // The counter is global and outlives a test. Starting from 0 lets the numbering test
        // expect exactly 2 after two writes.
        nAccountingEntryNumber = 0;
    }

    // Sets most fields to recognisable values, so that a field written in the wrong place shows.
    // The order position, smart time and account keep their defaults, which lets tests see how
    // unset values are stored.
    static CWalletTx SampleTx(bool fWitness)
    {
        CWalletTx wtx(nullptr, test::SpendTx(uint256S("11"), 1, 5000, 0x51, fWitness));
        wtx.hashBlock = uint256S("ab");
        wtx.nIndex = 3;
        wtx.mapValue["comment"] = "hi";
        wtx.mapValue["version"] = "7";
        wtx.vOrderForm.emplace_back("Message", "m");
        wtx.fTimeReceivedIsTxTime = 1;
        wtx.nTimeReceived = 1234567890;
        wtx.fFromMe = true;
        return wtx;
    }

    /** A "tx" value written field by field, with the legacy lists given. */
    static std::vector<unsigned char> RawTxValue(const CWalletTx& wtx, const mapValue_t& mapStored,
                                                 uint64_t nBranch = 0, bool fPrevItem = false, char fSpent = 0)
    {
        // Nothing is added to mapStored here, so callers must list pseudo-keys such as
        // "fromaccount" themselves, even when the value is empty.
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << wtx.tx << wtx.hashBlock;
        // The branch is a count followed by that many hashes. The default of 0 is the form
        // CWalletTx writes.
        WriteCompactSize(ss, nBranch);
        for (uint64_t i = 0; i < nBranch; i++) ss << uint256S("77");
        ss << wtx.nIndex;
        WriteCompactSize(ss, fPrevItem ? 1 : 0);
        if (fPrevItem) {
            // One earlier transaction in the legacy layout: the transaction, a null block hash, an
            // empty branch and the index -1.
            ss << test::SpendTx(uint256S("22"), 0, 1) << uint256() ;
            WriteCompactSize(ss, 0);
            ss << int32_t{-1};
        }
        // The order of these fields is the record format. The spent byte comes last, so a value
        // short of one byte lacks exactly this.
        ss << mapStored << wtx.vOrderForm << wtx.fTimeReceivedIsTxTime << wtx.nTimeReceived << wtx.fFromMe << fSpent;
        return std::vector<unsigned char>(ss.begin(), ss.end());
    }

    static CWalletTx Read(const std::vector<unsigned char>& vch)
    {
        CDataStream ss(vch.begin(), vch.end(), STREAM_DISK, CLIENT_VERSION);
        CWalletTx wtx;
        ss >> wtx;
        // Bytes left over would mean that the reader skipped a field or took one too short.
        EXPECT_TRUE(ss.empty());
        return wtx;
    }
};

TEST_F(WalletTxRecords, TxBytesAgainstDecoder)
{
    CWalletTx wtxPlain = SampleTx(true);
    CWalletTx wtxPositioned = SampleTx(false);
    // Records are keyed by the transaction id, which does not cover witness data. Another input
    // hash makes sure that the two samples get separate records.
    wtxPositioned.tx = test::SpendTx(uint256S("12"), 1, 5000);
    wtxPositioned.nOrderPos = 5;
    // Above 2^31 - 1 = 2147483647, so a conversion through a signed 32-bit number would show as a
    // negative value in the map.
    wtxPositioned.nTimeSmart = 4000000000u;
    wtxPositioned.strFromAccount = "acct";
    // Leaves just the pseudo-keys made from the fields: "fromaccount", "n" and "timesmart".
    wtxPositioned.mapValue.clear();
    {
        // The scope closes the database before its file is dumped.
        CWalletDB db(strFile, "cr+");
        ASSERT_TRUE(db.WriteTx(wtxPlain));
        ASSERT_TRUE(db.WriteTx(wtxPositioned));
    }
    const auto records = test::RecordsOfType(DumpedRecords(), "tx");
    ASSERT_EQ(records.size(), 2u);
    std::string input;
    std::map<std::string, std::string> expectedKeyOf;
    // One hex value per line, in the order of the records. The check below walks the same
    // container, so line i belongs to record i.
    for (const auto& record : records) input += record.second + "\n";
    const std::vector<std::string> lines = test::Lines(test::RunPython(TX_DECODER, input));
    ASSERT_EQ(lines.size(), 2u);

    const std::string common = "|block=" + test::Hex(uint256S("ab")) + "|branch=0|index=3|prev=0|";
    std::map<std::string, std::string> expected;
    // The record key after its type is the transaction id. An empty account is still written as
    // "fromaccount=", while the position -1 and the smart time 0 leave no entry at all.
    expected[test::Hex(wtxPlain.GetHash())] = "tx=" + test::Hex(Serialized(wtxPlain.tx)) + "|witness=1" + common +
                                              "map=comment=hi,fromaccount=,version=7|form=Message=m|istxtime=1|"
                                              "received=1234567890|fromme=1|spent=0|rest=0";
    expected[test::Hex(wtxPositioned.GetHash())] = "tx=" + test::Hex(Serialized(wtxPositioned.tx)) + "|witness=0" +
                                                   common +
                                                   "map=fromaccount=acct,n=5,timesmart=4000000000|form=Message=m|"
                                                   "istxtime=1|received=1234567890|fromme=1|spent=0|rest=0";
    size_t i = 0;
    for (const auto& record : records) {
        EXPECT_EQ(lines[i++], expected.at(record.first)) << record.first;
    }
    // Writing leaves the caller's map as it was.
    EXPECT_EQ(wtxPlain.mapValue, (mapValue_t{{"comment", "hi"}, {"version", "7"}}));
}

TEST_F(WalletTxRecords, TxReadBack)
{
    const CWalletTx base = SampleTx(true);

    // The plain transaction: one pseudo-key on disk, none in memory.
    CWalletTx wtxEmpty(nullptr, base.tx);
    const CWalletTx back = Read(Serialized(wtxEmpty));
    EXPECT_EQ(back.nOrderPos, -1);
    EXPECT_EQ(back.nTimeSmart, 0u);
    EXPECT_TRUE(back.mapValue.empty());
    EXPECT_EQ(back.strFromAccount, "");
    EXPECT_EQ(back.nIndex, -1);
    EXPECT_EQ(back.pwallet, nullptr);
    EXPECT_EQ(back.GetHash(), base.GetHash());
    // The plain id would stay the same if the witness were lost, so the witness hash is compared
    // too.
    EXPECT_EQ(back.tx->GetWitnessHash(), base.tx->GetWitnessHash());

    // A stored map is read into the three fields and mapMemory, and then written again as
    // mapRewritten. Pseudo-keys must not stay in the map in memory, or they would stand beside the
    // fields they were read into.
    struct Case {
        const char* name;
        mapValue_t mapStored;
        int64_t nOrderPos;
        unsigned int nTimeSmart;
        std::string strFromAccount;
        mapValue_t mapMemory;
        mapValue_t mapRewritten;
    };
    // In the second row 4294967297 = 2^32 + 1 keeps only its low 32 bits and becomes 1, which is
    // also what is written back. In the last row "12abc" and "7 days" are read up to the first
    // non-digit, as 12 and 7. Each rewritten map has "fromaccount", whether or not it was stored.
    const std::vector<Case> cases = {
        {"spent dropped, version kept", {{"spent", "1"}, {"version", "3"}}, -1, 0, "", {{"version", "3"}},
         {{"fromaccount", ""}, {"version", "3"}}},
        {"timesmart over 32 bits", {{"timesmart", "4294967297"}}, -1, 1, "", {}, {{"fromaccount", ""}, {"timesmart", "1"}}},
        {"position and account", {{"n", "5"}, {"fromaccount", "x"}, {"comment", "c"}}, 5, 0, "x", {{"comment", "c"}},
         {{"comment", "c"}, {"fromaccount", "x"}, {"n", "5"}}},
        {"leading decimal", {{"n", "12abc"}, {"timesmart", "7 days"}}, 12, 7, "", {},
         {{"fromaccount", ""}, {"n", "12"}, {"timesmart", "7"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CWalletTx wtx = Read(RawTxValue(base, c.mapStored));
        EXPECT_EQ(wtx.nOrderPos, c.nOrderPos);
        EXPECT_EQ(wtx.nTimeSmart, c.nTimeSmart);
        EXPECT_EQ(wtx.strFromAccount, c.strFromAccount);
        EXPECT_EQ(wtx.mapValue, c.mapMemory);
        // Everything but the map comes from the same base, so a difference here points to the
        // pseudo-keys.
        EXPECT_EQ(Serialized(wtx), RawTxValue(base, c.mapRewritten));
    }

    // Legacy lists and a set spent byte are read and dropped; written back empty.
    const CWalletTx legacy = Read(RawTxValue(base, {{"fromaccount", ""}}, 2, true, 1));
    // The defaults of RawTxValue stand for an empty branch, no earlier transactions and a spent
    // byte of 0.
    EXPECT_EQ(Serialized(legacy), RawTxValue(base, {{"fromaccount", ""}}));
}

TEST_F(WalletTxRecords, TxValueCutShortFails)
{
    const std::vector<unsigned char> vchFull = RawTxValue(SampleTx(true), {{"fromaccount", ""}});
    // Nothing at all, a cut inside the first input, and a value lacking just its spent byte. Ten
    // bytes are 4 of version, 2 of marker and flag, 1 of input count and 3 of the outpoint. The
    // last cut must fail too, although the byte's value is not kept.
    for (size_t n : {size_t{0}, size_t{10}, vchFull.size() - 1}) {
        CDataStream ss(vchFull.begin(), vchFull.begin() + n, STREAM_DISK, CLIENT_VERSION);
        CWalletTx wtx;
        EXPECT_NE(test::FailureText([&] { ss >> wtx; }), "") << n;
    }
    // A transaction announcing 2^25 inputs fails where its bytes end.
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << int32_t{2};
    WriteCompactSize(ss, uint64_t{1} << 25);
    // 32 bytes follow a count of 33554432 inputs. They fill the hash of the first outpoint, and
    // its index is already missing.
    ss << uint256S("11");
    CWalletTx wtx;
    EXPECT_NE(test::FailureText([&] { ss >> wtx; }), "");
}

// Only the extended form gives a transaction without inputs; the record writes
// it in the plain form, where a reader allowing witness takes the empty input
// list for the marker. With outputs the record would not read back, so it
// fails to read; without outputs it reads and writes back a form reading the
// same.
TEST_F(WalletTxRecords, TxWithoutInputs)
{
    const std::string strVersion = "02000000", strLockTime = "00000000";
    // The first body is no inputs, one output of value 5 and a script of one byte, 0x51. The
    // second is two zero counts. Neither has witness data, as there is no input to carry it.
    const struct {
        const char* name;
        std::string strBody; // after the marker and the flag
        bool fReads;
    } vCases[] = {
        {"one output", "00" "01" "0500000000000000" "0151", false},
        {"no outputs", "00" "00", true},
    };
    CMutableTransaction mtxEmpty;
    // Matches strVersion, so the plain and the extended form describe the same transaction.
    mtxEmpty.nVersion = 2;
    const CWalletTx wtxEmpty(nullptr, MakeSharedTransaction(mtxEmpty));
    const std::vector<unsigned char> vchPlainEmpty = RawTxValue(wtxEmpty, {{"fromaccount", ""}});
    // The length of the transaction at the front of the record: 4 bytes of version, two zero
    // counts and 4 of lock time make 10.
    const size_t nPlainTx = Serialized(wtxEmpty.tx).size();
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.name);
        // Version, the marker 00, the flag 01, the body and the lock time make the extended form,
        // which the writer does not produce for a transaction without inputs.
        std::vector<unsigned char> vch = ParseHex(strVersion + "0001" + c.strBody + strLockTime);
        // Adds the remaining record fields from the plain value, so that the two records differ in
        // their transaction part alone.
        vch.insert(vch.end(), vchPlainEmpty.begin() + nPlainTx, vchPlainEmpty.end());
        CDataStream ss(vch.begin(), vch.end(), STREAM_DISK, CLIENT_VERSION);
        CWalletTx wtx;
        const std::string strFailure = test::FailureText([&] { ss >> wtx; });
        if (!c.fReads) {
            // The text is checked so that a failure for another reason, such as running out of
            // bytes, does not pass for the refusal.
            EXPECT_NE(strFailure.find("Wallet transaction without inputs"), std::string::npos) << strFailure;
            continue;
        }
        EXPECT_EQ(strFailure, "");
        EXPECT_TRUE(ss.empty());
        // Written back in the plain form, two bytes shorter for want of the marker and flag.
        EXPECT_EQ(Serialized(wtx), vchPlainEmpty);
        // In the plain form the two zero counts stand where the marker and flag would be. The
        // equal hash shows that they are still read as the same empty transaction.
        EXPECT_EQ(Read(Serialized(wtx)).GetHash(), wtx.GetHash());
    }
}

TEST_F(WalletTxRecords, AccountingEntryComment)
{
    // strStored is the whole string in the comment field of the record: the comment, then, if
    // there is metadata, a zero byte, the serialized map with the position under "n", and the
    // extra bytes. strRead is the comment that comes back out of it.
    struct Case {
        const char* name;
        std::string strComment;
        int64_t nOrderPos;
        mapValue_t mapValue;
        std::vector<char> vchExtra;
        std::string strStored;
        std::string strRead;
    };
    // The second row stores "c", 0, a map count of 1, the key "n" with its length 1 and the value
    // "5" with its length 1, 7 bytes in all. The lengths are given because the literals contain
    // zero bytes, and the digit is written as \x35 because a plain 5 would join the escape before
    // it. A comment is cut at its own zero byte, since that byte marks where the metadata begins.
    const std::vector<Case> cases = {
        {"no metadata", "c", -1, {}, {}, "c", "c"},
        {"position 5", "c", 5, {}, {}, std::string("c\x00\x01\x01n\x01\x35", 7), "c"},
        {"comment with a zero byte", std::string("a\0b", 3), -1, {}, {}, "a", "a"},
        {"zero byte and a position", std::string("a\0b", 3), 5, {}, {}, std::string("a\x00\x01\x01n\x01\x35", 7), "a"},
        {"map and extra bytes", "c", -1, {{"k", "v"}}, {'x', 'y'}, std::string("c\x00\x01\x01k\x01vxy", 9), "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAccountingEntry entry;
        entry.nCreditDebit = -7;
        entry.nTime = 99;
        entry.strOtherAccount = "other";
        entry.strComment = c.strComment;
        entry.nOrderPos = c.nOrderPos;
        entry.mapValue = c.mapValue;
        entry.vchExtra = c.vchExtra;

        CDataStream ssExpected(STREAM_DISK, CLIENT_VERSION);
        // The account is not part of the value, so the entry leaves strAccount unset; the listing
        // test finds it in the record key.
        ssExpected << int32_t{CLIENT_VERSION} << CAmount{-7} << int64_t{99} << std::string("other") << c.strStored;
        const std::vector<unsigned char> vch = Serialized(entry);
        EXPECT_EQ(test::Hex(vch), test::Hex(ssExpected));

        CDataStream ss(vch.begin(), vch.end(), STREAM_DISK, CLIENT_VERSION);
        CAccountingEntry back;
        ss >> back;
        EXPECT_EQ(back.strComment, c.strRead);
        EXPECT_EQ(back.nOrderPos, c.nOrderPos);
        // The position has been taken out of the map again: the rows with position 5 expect an
        // empty map here.
        EXPECT_EQ(back.mapValue, c.mapValue);
        EXPECT_EQ(back.vchExtra, c.vchExtra);
        // Reading loses nothing that was stored. The cut at a zero byte happened in the first
        // write, so a second one gives the same bytes.
        EXPECT_EQ(Serialized(back), vch);
    }

    // A stored comment whose tail is no map (written by another program) fails to read.
    CDataStream ssBad(STREAM_DISK, CLIENT_VERSION);
    // After the zero byte the map announces five entries and the string ends. The explicit length
    // 3 keeps the bytes behind the zero.
    ssBad << int32_t{CLIENT_VERSION} << CAmount{1} << int64_t{1} << std::string() << std::string("a\0\x05", 3);
    CAccountingEntry bad;
    EXPECT_NE(test::FailureText([&] { ssBad >> bad; }), "");
}

TEST_F(WalletTxRecords, AccountingEntryNumbersAndListing)
{
    auto entryOf = [](const std::string& strAccount, CAmount nAmount) {
        CAccountingEntry entry;
        entry.strAccount = strAccount;
        entry.nCreditDebit = nAmount;
        return entry;
    };
    CWalletDB db(strFile, "cr+");
    // This form takes its number from the global counter, giving 1 and 2, while the calls with a
    // leading argument use the number they are given.
    ASSERT_TRUE(db.WriteAccountingEntry_Backend(entryOf("a", 1)));
    ASSERT_TRUE(db.WriteAccountingEntry_Backend(entryOf("a", 2)));
    EXPECT_EQ(nAccountingEntryNumber, 2u);
    ASSERT_TRUE(db.WriteAccountingEntry(256, entryOf("a", 256)));
    ASSERT_TRUE(db.WriteAccountingEntry(3, entryOf("b", 30)));
    ASSERT_TRUE(db.WriteAccountingEntry(4, entryOf("", 40)));
    // After the entries: a record of another type whose value is no entry.
    ASSERT_TRUE(db.WriteCScript(uint160(), CScript() << OP_TRUE));

    const auto keys = test::RecordsOfType(Records(), "acentry");
    // A key holds the account as a length-prefixed string and then the number in 8 bytes, low byte
    // first, so 256 is 00 01 followed by zeros.
    const std::string strA = "01" + test::Hex(std::string("a"));
    EXPECT_EQ(keys.count(strA + "0100000000000000"), 1u);
    EXPECT_EQ(keys.count(strA + "0001000000000000"), 1u);

    // Returns account and number in the order the cursor delivers them, so the checks cover the
    // order as well as the choice of entries.
    auto list = [&](const std::string& strAccount) {
        std::list<CAccountingEntry> entries;
        db.ListAccountCreditDebit(strAccount, entries);
        std::vector<std::pair<std::string, uint64_t>> v;
        for (const auto& e : entries) v.emplace_back(e.strAccount, e.nEntryNo);
        return v;
    };
    typedef std::vector<std::pair<std::string, uint64_t>> Listing;
    // The order is that of the key bytes, not of the numbers: 256 starts with 00 and comes before
    // 1 and 2, which start with 01 and 02. The empty account has length byte 0 and so precedes
    // "a".
    EXPECT_EQ(list("*"), (Listing{{"", 4}, {"a", 256}, {"a", 1}, {"a", 2}, {"b", 3}}));
    EXPECT_EQ(list("a"), (Listing{{"a", 256}, {"a", 1}, {"a", 2}}));
    // An empty name means the account with that name; "*" is what asks for all of them.
    EXPECT_EQ(list(""), (Listing{{"", 4}}));
    EXPECT_EQ(list("c"), Listing{});
    // The sum over the three entries of the account: 1 + 2 + 256 = 259.
    EXPECT_EQ(db.GetAccountCreditDebit("a"), 259);

    db.Close();
    // With the database closed no cursor can be made. That raises an error, so it cannot be
    // mistaken for an account without entries.
    EXPECT_EQ(test::RuntimeErrorText([&] { list("*"); }), "ListAccountCreditDebit: cannot create DB cursor");
}

TEST_F(WalletTxRecords, AccountAndAddressBookRecords)
{
    CPubKey pubkey;
    {
        CKey key;
        key.MakeNewKey(true);
        pubkey = key.GetPubKey();
    }
    CWalletDB db(strFile, "cr+");
    ASSERT_TRUE(db.WriteName("addr", "label"));
    ASSERT_TRUE(db.WritePurpose("addr", "send"));
    ASSERT_TRUE(db.WriteDestData("addr", "rr0", "payload"));
    CAccount account;
    account.vchPubKey = pubkey;
    ASSERT_TRUE(db.WriteAccount("acct", account));

    const auto records = Records();
    const std::string strAddr = "04" + test::Hex(std::string("addr"));
    EXPECT_EQ(test::RecordsOfType(records, "name").at(strAddr), "05" + test::Hex(std::string("label")));
    EXPECT_EQ(test::RecordsOfType(records, "purpose").at(strAddr), "04" + test::Hex(std::string("send")));
    // This key has two parts after the type, the address and the name of the datum, so one address
    // can hold several of them.
    EXPECT_EQ(test::RecordsOfType(records, "destdata").at(strAddr + "03" + test::Hex(std::string("rr0"))),
              "07" + test::Hex(std::string("payload")));

    CAccount readBack;
    // Starts from a valid key, so that the check after the failed read shows the key being cleared
    // and not just never set.
    readBack.vchPubKey = pubkey;
    EXPECT_FALSE(db.ReadAccount("none", readBack));
    EXPECT_FALSE(readBack.vchPubKey.IsValid());
    ASSERT_TRUE(db.ReadAccount("acct", readBack));
    EXPECT_EQ(readBack.vchPubKey, pubkey);

    ASSERT_TRUE(db.EraseName("addr"));
    ASSERT_TRUE(db.ErasePurpose("addr"));
    ASSERT_TRUE(db.EraseDestData("addr", "rr0"));
    EXPECT_TRUE(test::RecordsOfType(Records(), "name").empty());
    EXPECT_TRUE(test::RecordsOfType(Records(), "destdata").empty());
}

TEST_F(WalletTxRecords, Zap)
{
    std::vector<uint256> vIds;
    {
        CWalletDB db(strFile, "cr+");
        for (int i = 0; i < 3; i++) {
            CWalletTx wtx(nullptr, test::SpendTx(uint256S("11"), i, 100 + i));
            ASSERT_TRUE(db.WriteTx(wtx));
            vIds.push_back(wtx.GetHash());
        }
    }
    // Opens the file anew each time, so it sees what is stored. A set is returned because the
    // cursor follows the hashes and not the order of writing.
    auto fileIds = [&] {
        std::vector<uint256> ids;
        std::vector<CWalletTx> wtxs;
        EXPECT_EQ(CWalletDB(strFile).FindWalletTx(ids, wtxs), LOAD_OK);
        return std::set<uint256>(ids.begin(), ids.end());
    };
    EXPECT_EQ(fileIds().size(), 3u);

    // An id the file lacks is neither erased nor reported.
    std::vector<uint256> vRequest{uint256S("99"), vIds[1]};
    std::vector<uint256> vRemoved;
    EXPECT_EQ(CWalletDB(strFile).ZapSelectTx(vRequest, vRemoved), LOAD_OK);
    EXPECT_EQ(vRemoved, std::vector<uint256>{vIds[1]});
    EXPECT_EQ(fileIds(), (std::set<uint256>{vIds[0], vIds[2]}));

    // A failed erase: the id is still listed as removed.
    {
        // Lets erasing a "tx" record fail until the end of the scope, so that the next request
        // works again.
        test::ScopedFailingRecord failing("tx", "erase");
        std::vector<uint256> vOne{vIds[0]};
        // Cleared so that the check sees the ids of this call alone.
        vRemoved.clear();
        EXPECT_EQ(CWalletDB(strFile).ZapSelectTx(vOne, vRemoved), LOAD_CORRUPT);
        EXPECT_EQ(vRemoved, std::vector<uint256>{vIds[0]});
    }
    std::vector<uint256> vAll = vIds;
    vRemoved.clear();
    EXPECT_EQ(CWalletDB(strFile).ZapSelectTx(vAll, vRemoved), LOAD_OK);
    // Two and not three: the record of vIds[1] went in the first call, while vIds[0] is still
    // there because its erase failed.
    EXPECT_EQ(vRemoved.size(), 2u);
    EXPECT_TRUE(fileIds().empty());

    // The whole zap hands the transactions out.
    {
        CWalletDB db(strFile);
        // The file has no transactions left at this point, so the zap needs a new record to hand
        // out.
        ASSERT_TRUE(db.WriteTx(CWalletTx(nullptr, test::SpendTx(uint256S("11"), 7, 1))));
    }
    std::vector<CWalletTx> vWtx;
    EXPECT_EQ(CWalletDB(strFile).ZapWalletTx(vWtx), LOAD_OK);
    ASSERT_EQ(vWtx.size(), 1u);
    EXPECT_TRUE(fileIds().empty());
}

/** A zap keeps what only the kept copy of a record knows: the comments it
 *  lacks, its order form, account and sent flag where it has none, and the
 *  copy's times and order position always. */
TEST(WalletTxZap, TakeZappedMetadataKeepsWhatTheCurrentRecordLacks)
{
    typedef std::vector<std::pair<std::string, std::string>> OrderForm;
    const OrderForm formKept{{"PaymentRequest", "kept"}}, formCurrent{{"Message", "current"}};
    // Each row gives the current record's form, account and sent flag, and then the expected
    // result. The flag ends up true if either record has it set, so just the third row, with both
    // false, stays false.
    const struct {
        const char* pszName;
        OrderForm form;
        std::string strAccount;
        bool fFromMe, fKeptFromMe;
        OrderForm formWanted;
        std::string strAccountWanted;
        bool fFromMeWanted;
    } vCases[] = {
        {"current record empty", {}, "", false, true, formKept, "kept account", true},
        {"current record set", formCurrent, "current account", true, false, formCurrent, "current account", true},
        {"only the order form set", formCurrent, "", false, false, formCurrent, "kept account", false},
        {"only the account set", {}, "current account", false, true, formKept, "current account", true},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // The kept copy has every field filled in, so a value that is not taken over was refused
        // because of the current record.
        CWalletTx wtxKept(nullptr, test::SpendTx(uint256S("11"), 0, 100));
        wtxKept.mapValue = {{"comment", "kept comment"}, {"to", "kept to"}};
        wtxKept.vOrderForm = formKept;
        wtxKept.strFromAccount = "kept account";
        wtxKept.fFromMe = c.fKeptFromMe;
        wtxKept.nTimeReceived = 1500000000;
        wtxKept.nTimeSmart = 1500000100;
        wtxKept.nOrderPos = 7;

        // Built on the same transaction, as both records describe it and differ only in their
        // metadata.
        CWalletTx wtx(nullptr, wtxKept.tx);
        // "comment" is in both records and the current text wins; "to" is only in the kept copy
        // and is added.
        wtx.mapValue = {{"comment", "current comment"}};
        wtx.vOrderForm = c.form;
        wtx.strFromAccount = c.strAccount;
        wtx.fFromMe = c.fFromMe;
        // The times and the position differ from the kept ones and are replaced in every row:
        // 1600000000 by 1500000000, 0 by 1500000100 and position 2 by 7.
        wtx.nTimeReceived = 1600000000;
        wtx.nTimeSmart = 0;
        wtx.nOrderPos = 2;

        wtx.TakeZappedMetadata(wtxKept);
        EXPECT_EQ(wtx.mapValue, (mapValue_t{{"comment", "current comment"}, {"to", "kept to"}}));
        EXPECT_EQ(wtx.vOrderForm, c.formWanted);
        EXPECT_EQ(wtx.strFromAccount, c.strAccountWanted);
        EXPECT_EQ(wtx.fFromMe, c.fFromMeWanted);
        EXPECT_EQ(wtx.nTimeReceived, 1500000000u);
        EXPECT_EQ(wtx.nTimeSmart, 1500000100u);
        EXPECT_EQ(wtx.nOrderPos, 7);
    }
}

} // namespace
