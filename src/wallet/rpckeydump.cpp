// The key dump file: dumpprivkey, dumpwallet and importwallet, with the
// encodings of the file's key lines and its reader.
#include "wallet/rpckeydump.h"

#include "base/cleanse.h"
#include "base/clientversion.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/utiltime.h"
#include "base/zeroafterfree.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/key.h"
#include "validation/validation.h"
#include "wallet/nodefiles.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

// Writes a wallet's private keys to a text file and reads them back, one key to a line: secret,
// time, then tags, parted by single blanks. dumpwallet gathers birth times and pool keys, sorts
// them and passes a lambda to ReplaceFileAtomically that writes the lines. importwallet hands its
// stream to ImportDumpKeys, which adds the keys and lowers a start time, and then rescans the
// chain from there. Labels are escaped so that they hold no blank or line end, which lets the
// reader split a line without quoting rules. The three RPC handlers hold cs_main and cs_wallet and
// ask for an unlocked wallet before they touch a key.
std::string EncodeDumpString(const std::string& str)
{
    std::string strRet;
    // A lower bound: a label without escapes fits, while an escaped byte takes three characters
    // and may make the string grow.
    strRet.reserve(str.size());
    // Read as unsigned, so that bytes from 0x80 up meet the c >= 128 test and print as two digits,
    // not as a sign-extended number.
    for (const unsigned char c : str) {
        // '%' is escaped too, or a label that already holds "%20" would come back with a blank in
        // its place. "my 50%" becomes "my%2050%25".
        if (c <= 32 || c >= 128 || c == '%') {
            strRet += strprintf("%%%02x", c);
        } else {
            strRet += static_cast<char>(c);
        }
    }
    return strRet;
}

std::string DecodeDumpString(const std::string& str)
{
    std::string strRet;
    strRet.reserve(str.size());
    for (size_t pos = 0; pos < str.size(); pos++) {
        unsigned char c = str[pos];
        // Both digits must lie inside the string: in "%20" the test is 2 < 3 and the escape is
        // taken, in "%2" it is 2 < 2 and the '%' stays as a plain character.
        if (c == '%' && pos + 2 < str.size()) {
            // A hex digit of either case gives its value; other characters
            // give what the rule makes of them. Bytes from 0x80 up give a
            // negative value, so the shift is done unsigned: only the low 8
            // bits are kept, and those are the same.
            auto nibble = [](unsigned char ch) {
                // The low four bits give the digit, and bit 6, set for letters, adds 9: '7' (0x37)
                // gives 7 + 0, 'a' (0x61) gives 1 + 9 = 10, 'F' (0x46) gives 6 + 9 = 15.
                return static_cast<unsigned int>((ch & 15) + 9 * (static_cast<signed char>(ch) >> 6));
            };
            c = static_cast<unsigned char>((nibble(str[pos + 1]) << 4) | nibble(str[pos + 2]));
            // Steps over the two digits; the loop's own increment then passes the '%'. For "%2fx"
            // the next character looked at is 'x'.
            pos += 2;
        }
        strRet += static_cast<char>(c);
    }
    return strRet;
}

std::string EncodeDumpTime(int64_t nTime)
{
    // The format has no blank in it, so the time stays one field of a key line. 90 gives a text
    // that ends in "T00:01:30Z".
    return DateTimeStrFormat("%Y-%m-%dT%H:%M:%SZ", nTime);
}

int64_t DecodeDumpTime(const std::string& str)
{
    // The whole format must match; what follows it is not looked at.
    std::tm tm = {};
    // The 0 has an effect in ImportDumpKeys: a key added with an unreadable time pulls nTimeBegin
    // down to 0, and importwallet then rescans from the first block.
    if (!strptime(str.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return 0;
    // timegm reads the fields as UTC, where mktime would apply the local time zone. The casts keep
    // the low 32 bits as a signed number: 2147483647 stays as it is, 2147483648 becomes
    // -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(timegm(&tm))));
}

namespace {

/** Reads the next line into strLine, at most MAX_DUMP_LINE_BYTES of it; a
 *  longer line is passed over and comes back empty. False at the end. */
bool ReadDumpLine(std::istream& file, CSerializeData& vBuffer, std::string& strLine)
{
    // Cleared first, because the branch for an over-long line returns true without setting it; the
    // caller then passes it over like a blank line.
    strLine.clear();
    if (!file.good()) return false;
    // getline stores at most one character less than the size it is given, plus a closing null.
    // The caller's buffer is therefore one byte larger than MAX_DUMP_LINE_BYTES.
    file.getline(vBuffer.data(), static_cast<std::streamsize>(vBuffer.size()));
    // Taken at once, since the ignore() further down would replace the count with its own.
    const std::streamsize nRead = file.gcount();
    // Tested before fail(), because a read that finds nothing before the end sets both flags. That
    // happens after a file's closing line end, and must end the reading, not count as a long line.
    if (file.eof()) {
        // The last line, without a line end.
        if (nRead == 0) return false;
        strLine.assign(vBuffer.data(), static_cast<size_t>(nRead));
        return true;
    }
    if (file.fail()) {
        // Longer than the buffer: passed over without being held.
        file.clear();
        // Works only after the clear() above, as a failed stream extracts nothing. If no line end
        // follows, this runs to the end of the file and the next call returns false.
        file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        return true;
    }
    // The count includes the line end, which is taken from the stream but not stored: "ab\n"
    // counts 3 and gives 2 characters, a bare line end counts 1 and gives an empty string.
    strLine.assign(vBuffer.data(), static_cast<size_t>(nRead - 1));
    return true;
}

// Returns at least one field, even for an empty string. Blanks in a row are not merged: "a  b"
// gives "a", "" and "b", so an extra blank shifts the fields that are found by position.
std::vector<std::string> SplitAtBlanks(const std::string& str)
{
    std::vector<std::string> vFields;
    size_t nStart = 0;
    while (true) {
        const size_t nBlank = str.find(' ', nStart);
        vFields.push_back(str.substr(nStart, nBlank == std::string::npos ? std::string::npos : nBlank - nStart));
        if (nBlank == std::string::npos) break;
        nStart = nBlank + 1;
    }
    return vFields;
}

} // namespace

bool ImportDumpKeys(CWallet* pwallet, std::istream& file, int64_t nSize, int64_t& nTimeBegin, bool& fLabelLost)
{
    fLabelLost = false;
    // nSize divides the position in the progress figure below, so it must not be 0.
    if (nSize < 1) nSize = 1;
    pwallet->ShowProgress(_("Importing..."), 0);
    // A key that fails clears this but does not stop the loop, so one bad entry does not keep the
    // later keys out.
    bool fGood = true;
    // Every buffer a line passes through is wiped: it may hold a key.
    CSerializeData vBuffer(MAX_DUMP_LINE_BYTES + 1);
    std::string strLine;
    while (file.good()) {
        const int64_t nPos = static_cast<int64_t>(file.tellg());
        // Held to 1 through 99, as 0 and 100 are sent by the calls before and after the loop.
        // Position 512 of 2048 shows 25.
        pwallet->ShowProgress("", std::max(1, std::min(99, static_cast<int>(nPos / static_cast<double>(nSize) * 100))));
        if (!ReadDumpLine(file, vBuffer, strLine)) break;
        if (strLine.empty() || strLine[0] == '#') {
            // A comment may hold the extended master key.
            memory_cleanse(&strLine[0], strLine.size());
            continue;
        }

        std::vector<std::string> vFields = SplitAtBlanks(strLine);
        // The fields are copies, so the whole line can go now; the secret's own field is wiped
        // once it is decoded.
        memory_cleanse(&strLine[0], strLine.size());
        // A key line needs a secret and a time. A line with less is passed over and does not count
        // as a failure, like one whose secret does not decode.
        if (vFields.size() < 2) continue;
        CTAVRINSecret vchSecret;
        const bool fDecoded = vchSecret.SetString(vFields[0]);
        // Comes before the result is looked at, so that a field that did not decode is wiped as
        // well.
        memory_cleanse(&vFields[0][0], vFields[0].size());
        if (!fDecoded) continue;
        const CKey key = vchSecret.GetKey();
        if (!key.IsValid()) continue;
        const CPubKey pubkey = key.GetPubKey();
        // Stops the node if the public key does not belong to the secret, as the key would
        // otherwise be stored under an id it cannot sign for.
        assert(key.VerifyPubKey(pubkey));
        const CKeyID keyid = pubkey.GetID();
        // A key already held keeps its label and time, and nTimeBegin is left alone. This also
        // catches a key listed twice in one dump: the first line adds it, the second ends here.
        if (pwallet->HaveKey(keyid)) {
            LogPrintf("Skipping import of %s (key already present)\n", CTAVRINAddress(keyid).ToString());
            continue;
        }
        const int64_t nTime = DecodeDumpTime(vFields[1]);
        std::string strLabel;
        // Starts true, so a line with neither a change nor a reserve tag gets a label entry, with
        // an empty text when it names none.
        bool fLabel = true;
        for (size_t nField = 2; nField < vFields.size(); nField++) {
            const std::string& strField = vFields[nField];
            // The rest of the line is a note, so the address and key path that dumpwallet puts
            // there are not read back.
            if (!strField.empty() && strField[0] == '#') break;
            if (strField == "change=1" || strField == "reserve=1") fLabel = false;
            if (strField.compare(0, 6, "label=") == 0) {
                strLabel = DecodeDumpString(strField.substr(6));
                // Tags count in their order: "change=1 label=tip" stores the label "tip", while
                // "label=tip change=1" stores none.
                fLabel = true;
            }
        }
        LogPrintf("Importing %s...\n", CTAVRINAddress(keyid).ToString());
        // The label goes in before the key: a key present is passed over,
        // so only an import that added no key can give a lost label again.
        if (fLabel && !WriteLabel(pwallet, keyid, strLabel, "receive")) {
            fLabelLost = true;
            fGood = false;
            continue;
        }
        // If the wallet refuses the key, a label written just above stays, and the lines that
        // follow are still tried.
        if (!pwallet->AddKeyWithMetadata(key, pubkey, CKeyMetadata(nTime))) {
            fGood = false;
            continue;
        }
        // Reached only by keys that were added, so skipped and refused ones do not lengthen the
        // rescan.
        nTimeBegin = std::min(nTimeBegin, nTime);
    }
    pwallet->ShowProgress("", 100);
    return fGood;
}

UniValue dumpprivkey(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    // Help is delivered by throwing, before the locks and the unlock check, so it can be read
    // while the wallet is locked.
    if (request.fHelpRequested || request.params.size() != 1) {
        throw std::runtime_error(
            "dumpprivkey \"address\"\n"
            "\nReveals the private key corresponding to 'address'.\n"
            "Then the importprivkey can be used with this output\n"
            "\nArguments:\n"
            "1. \"address\"   (string, required) The TAVRIN address for the private key\n"
            "\nResult:\n"
            "\"key\"                (string) The private key\n"
            "\nExamples:\n" +
            HelpExampleCli("dumpprivkey", "\"myaddress\"") + HelpExampleCli("importprivkey", "\"mykey\"") +
            HelpExampleRpc("dumpprivkey", "\"myaddress\""));
    }

    // cs_main comes before cs_wallet here as in the other handlers; taking them the other way
    // round in one place could deadlock.
    LOCK2(cs_main, pwallet->cs_wallet);
    EnsureWalletIsUnlocked(pwallet);

    const std::string strAddress = request.params[0].get_str();
    CTAVRINAddress address;
    if (!address.SetString(strAddress)) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address");
    CKeyID keyID;
    if (!address.GetKeyID(keyID)) throw JSONRPCError(RPC_TYPE_ERROR, "Address does not refer to a key");
    CKey vchSecret;
    if (!pwallet->GetKey(keyID, vchSecret)) {
        throw JSONRPCError(RPC_WALLET_ERROR, "Private key for address " + strAddress + " is not known");
    }
    // The same text form as the first field of a dump's key line.
    return CTAVRINSecret(vchSecret).ToString();
}

UniValue dumpwallet(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("dumpwallet \"filename\"\n"
                              "\nDumps all wallet keys in a human-readable format.\n"
                              "The file is written with owner-only permissions and replaced whole, never cut short.\n"
                              "A file name that is a symbolic link stays one: the dump replaces the file it leads to.\n"
                              "\nArguments:\n"
                              "1. \"filename\"    (string, required) The filename\n"
                              "\nResult:\n"
                              "null              (null) Nothing is returned on success.\n",
                              "dumpwallet", "\"test\"");
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    EnsureWalletIsUnlocked(pwallet);

    // An empty name names no file to open, nor does a path that cannot be
    // looked at (a link loop, a name too long) or a link to a missing file;
    // a folder, a FIFO or a device is no file to replace.
    const fs::path path(request.params[0].get_str());
    std::string strRefused = path.empty() ? "no file name" : WhyNotAFileDestination(path);
    if (strRefused.empty() && IsNodeFile(path, pwallet->strWalletFile)) strRefused = "one of the node's own files";
    if (!strRefused.empty()) {
        // The reason goes to the log, while the RPC caller gets one general message for all
        // refusals.
        LogPrintf("dumpwallet: cannot open %s - %s\n", path.string(), strRefused);
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");
    }

    std::map<CTxDestination, int64_t> mapKeyBirth;
    pwallet->GetKeyBirthTimes(mapKeyBirth);
    std::set<CKeyID> setKeyPool;
    pwallet->GetAllReserveKeys(setKeyPool);

    // Keys sorted by birth time, then by the bytes of their ids.
    std::vector<std::pair<int64_t, CKeyID>> vKeyBirth;
    for (const auto& entry : mapKeyBirth) {
        // The map is keyed by destination. The pointer form of boost::get gives null for another
        // kind, such as a script id, where the reference form would throw.
        if (const CKeyID* keyID = boost::get<CKeyID>(&entry.first)) vKeyBirth.emplace_back(entry.second, *keyID);
    }
    std::sort(vKeyBirth.begin(), vKeyBirth.end());

    const CKeyID& masterKeyID = pwallet->hdChain.masterKeyID;
    // Set as the first act of fill, so that afterwards a file that never opened can be told from
    // one whose writing failed.
    bool fOpened = false;
    // The stream's buffer, wiped when it goes; it outlives the stream.
    CSerializeData vStreamBuffer(BUFSIZ);
    const auto fill = [&](CAutoFile& file) {
        fOpened = true;
        // Must come before the first write, as setvbuf may not be called once the stream has been
        // used.
        if (std::setvbuf(file.GetFile(), vStreamBuffer.data(), _IOFBF, vStreamBuffer.size()) != 0) return false;
        // The key texts are written apart, so that no formatted copy is left.
        auto write = [&file](std::string& str) {
            file.write(str.data(), str.size());
            // The string keeps its length but now holds cleared bytes, so strText has to be
            // assigned anew before the next write.
            memory_cleanse(&str[0], str.size());
        };
        std::string strText = strprintf("# Wallet dump created by TAVRIN %s\n", CLIENT_BUILD);
        strText += strprintf("# * Created on %s\n", EncodeDumpTime(GetTime()));
        strText += strprintf("# * Best block at time of backup was %i (%s),\n", chainActive.Height(),
                             chainActive.Tip()->GetBlockHash().ToString());
        strText += strprintf("#   mined on %s\n", EncodeDumpTime(chainActive.Tip()->GetBlockTime()));
        strText += "\n";
        write(strText);

        CKey key;
        if (!masterKeyID.IsNull() && pwallet->GetKey(masterKeyID, key)) {
            CExtKey masterKey;
            masterKey.SetMaster(key.begin(), key.size());
            std::string strSecret = CTAVRINExtKey(masterKey).ToString();
            // The leading '#' makes the reader pass this line over, so an import does not bring in
            // the extended key.
            strText = "# extended private masterkey: ";
            write(strText);
            write(strSecret);
            strText = "\n\n";
            write(strText);
        }
        for (const auto& birth : vKeyBirth) {
            const CKeyID& keyid = birth.second;
            if (!pwallet->GetKey(keyid, key)) continue;
            std::string strTag;
            const auto itBook = pwallet->mapAddressBook.find(keyid);
            const auto itMeta = pwallet->mapKeyMetadata.find(keyid);
            // The first match wins, and the address book comes first: a pool key or master key
            // that has an entry there is written with its label alone.
            if (itBook != pwallet->mapAddressBook.end()) {
                strTag = "label=" + EncodeDumpString(itBook->second.name);
            } else if (keyid == masterKeyID) {
                strTag = "hdmaster=1";
            } else if (setKeyPool.count(keyid)) {
                strTag = "reserve=1";
            } else if (itMeta != pwallet->mapKeyMetadata.end() && itMeta->second.hdKeypath == "m") {
                // The current master key was caught above, so the path "m" here marks an earlier
                // one.
                strTag = "inactivehdmaster=1";
            } else {
                strTag = "change=1";
            }
            std::string strPath;
            if (itMeta != pwallet->mapKeyMetadata.end() && !itMeta->second.hdKeypath.empty()) {
                strPath = " hdkeypath=" + itMeta->second.hdKeypath;
            }
            std::string strSecret = CTAVRINSecret(key).ToString();
            write(strSecret);
            // The text starts with a blank because the secret was written just before it. A label
            // "shop 1" gives " <time> label=shop%201 # addr=...", with the key path, if there is
            // one, after the address.
            strText = strprintf(" %s %s # addr=%s%s\n", EncodeDumpTime(birth.first), strTag,
                                CTAVRINAddress(keyid).ToString(), strPath);
            write(strText);
        }
        strText = "\n# End of dump\n";
        write(strText);
        return true;
    };

    bool fWritten = false;
    try {
        fWritten = ReplaceFileAtomically(path, STREAM_DISK, CLIENT_VERSION, fill, true, true);
    } catch (const std::exception& e) {
        LogPrintf("dumpwallet: %s\n", e.what());
    }
    // Asked first: when the file never opened, fWritten is false too, and the caller would be told
    // of a failed write.
    if (!fOpened) throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");
    if (!fWritten) throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot write wallet dump file");
    return NullUniValue;
}

UniValue importwallet(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        throw std::runtime_error("importwallet \"filename\"\n"
                                 "\nImports keys from a wallet dump file (see dumpwallet).\n"
                                 "\nArguments:\n"
                                 "1. \"filename\"    (string, required) The wallet file\n"
                                 "\nResult:\n"
                                 "null              (null) Nothing is returned on success.\n"
                                 "\nExamples:\n"
                                 "\nDump the wallet\n" +
                                 HelpExampleCli("dumpwallet", "\"test\"") + "\nImport the wallet\n" +
                                 HelpExampleCli("importwallet", "\"test\"") +
                                 "\nImport using the json rpc call\n" + HelpExampleRpc("importwallet", "\"test\""));
    }

    // The rescan at the end reads old blocks, which a pruned node may have deleted.
    if (fPruneMode) throw JSONRPCError(RPC_WALLET_ERROR, "Importing wallets is disabled in pruned mode");

    LOCK2(cs_main, pwallet->cs_wallet);
    EnsureWalletIsUnlocked(pwallet);

    // The stream's buffer, wiped when it goes; declared first, it outlives the stream.
    CSerializeData vStreamBuffer(BUFSIZ);
    std::ifstream file;
    // Has to come before open(), as a stream may ignore a buffer it is given later.
    file.rdbuf()->pubsetbuf(vStreamBuffer.data(), static_cast<std::streamsize>(vStreamBuffer.size()));
    // Opened at its end, so that tellg() below gives the size; seekg then goes back to the start
    // for reading.
    file.open(request.params[0].get_str().c_str(), std::ios::in | std::ios::ate);
    if (!file.is_open()) throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");

    // The keys' times are only known as they are read.
    RewindBestBlockForImport(pwallet);

    // The upper bound: if no key is added, or none is older than the tip, the rescan covers just
    // the last stretch.
    int64_t nTimeBegin = chainActive.Tip()->GetBlockTime();
    const int64_t nSize = std::max<int64_t>(1, static_cast<int64_t>(file.tellg()));
    file.seekg(0, file.beg);
    bool fLabelLost = false;
    // A false result is held back until after the rescan, because the keys that were added still
    // need their transactions found.
    const bool fGood = ImportDumpKeys(pwallet, file, nSize, nTimeBegin, fLabelLost);
    file.close();

    // Walks back until a block is at least 7200 seconds, two hours, older than the earliest key,
    // or the first block is reached. With nTimeBegin 1000000 it stops at a block time of 992800 or
    // less.
    CBlockIndex* pindex = chainActive.Tip();
    while (pindex && pindex->pprev && pindex->GetBlockTime() > nTimeBegin - 7200) pindex = pindex->pprev;

    pwallet->UpdateTimeFirstKey(nTimeBegin);
    // Counts both ends: tip at 100 and start at 91 makes 10 blocks.
    LogPrintf("Rescanning last %i blocks\n", chainActive.Height() - pindex->nHeight + 1);
    std::string strScanError;
    pwallet->ScanForImport(pindex, false, strScanError);
    // Done before a scan error is thrown, as the wallet's keys have changed in either case.
    pwallet->MarkDirty();

    if (!strScanError.empty()) throw JSONRPCError(RPC_WALLET_ERROR, strScanError);
    // A lost label also clears fGood, so this closer error must be tested before the general one.
    if (fLabelLost) throw LabelNotWrittenError();
    if (!fGood) throw JSONRPCError(RPC_WALLET_ERROR, "Error adding some keys to wallet");
    return NullUniValue;
}
