// A file-backed wallet in a fresh data directory, the records of its file by
// type, the files holding a key's secret, the bytes of a file or folder, and
// the log lines a call writes.
#ifndef TAVRIN_TEST_WALLET_WALLET_FIXTURE_H
#define TAVRIN_TEST_WALLET_WALLET_FIXTURE_H

#include "base/args.h"
#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "support/ecc.h"
#include "support/helpers.h"
#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace test {

/** The log lines written while f runs, without time stamps. */
template <typename F>
std::vector<std::string> LogOf(F f)
{
    const bool fConsole = fPrintToConsole, fStamps = fLogTimestamps;
    fPrintToConsole = true;
    fLogTimestamps = false;
    testing::internal::CaptureStdout();
    f();
    const std::string out = testing::internal::GetCapturedStdout();
    fPrintToConsole = fConsole;
    fLogTimestamps = fStamps;
    return Lines(out);
}

/** The hex of a record type as it starts a record's key. */
inline std::string TypePrefix(const std::string& type)
{
    return Hex(std::vector<unsigned char>{static_cast<unsigned char>(type.size())}) + Hex(type);
}

/** The records of one type: the hex of the key after the type -> hex value. */
inline std::map<std::string, std::string> RecordsOfType(const std::map<std::string, std::string>& records,
                                                        const std::string& type)
{
    const std::string prefix = TypePrefix(type);
    std::map<std::string, std::string> result;
    for (const auto& record : records) {
        if (record.first.compare(0, prefix.size(), prefix) == 0) result[record.first.substr(prefix.size())] = record.second;
    }
    return result;
}

/** The indexes of the "pool" records, in order. */
inline std::vector<int64_t> PoolIndexes(const std::map<std::string, std::string>& records)
{
    std::vector<int64_t> indexes;
    for (const auto& record : RecordsOfType(records, "pool")) {
        const std::vector<unsigned char> bytes = ParseHex(record.first);
        int64_t n = 0;
        for (int i = 7; i >= 0; i--) n = (n << 8) | bytes.at(i);
        indexes.push_back(n);
    }
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

inline std::vector<int64_t> IndexRange(int64_t nFirst, int64_t nLast)
{
    std::vector<int64_t> v;
    for (int64_t i = nFirst; i <= nLast; i++) v.push_back(i);
    return v;
}

/** The bytes of a file. */
inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/** Every file of a folder with its bytes; none when there is no folder. */
inline std::map<std::string, std::string> FolderBytes(const std::string& path)
{
    std::map<std::string, std::string> mapFiles;
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        mapFiles[it->path().filename().string()] = FileBytes(it->path().string());
    }
    return mapFiles;
}

/** Every file under dir, at any depth, that holds one of the 32-byte
 *  secrets, with how many of them it holds; directories named in setSkip
 *  are not looked into. */
inline std::map<std::string, size_t> FilesHoldingSecrets(const std::string& dir, const std::vector<Bytes>& secrets,
                                                         const std::set<std::string>& setSkip = {})
{
    std::map<std::string, size_t> files;
    for (boost::filesystem::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (boost::filesystem::is_directory(it->path()) && setSkip.count(it->path().filename().string())) {
            it.no_push();
            continue;
        }
        if (!boost::filesystem::is_regular_file(it->path())) continue;
        std::ifstream in(it->path().string(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        const std::string strContent = content.str();
        for (const Bytes& secret : secrets) {
            if (strContent.find(std::string(secret.begin(), secret.end())) != std::string::npos) {
                files[it->path().string()]++;
            }
        }
    }
    return files;
}

/** The 32-byte secret of every key the wallet can give out now. */
inline std::vector<Bytes> SecretsOf(const CWallet& wallet)
{
    std::set<CKeyID> ids;
    wallet.GetKeys(ids);
    std::vector<Bytes> secrets;
    for (const CKeyID& id : ids) {
        CKey key;
        if (wallet.GetKey(id, key)) secrets.emplace_back(key.begin(), key.end());
    }
    return secrets;
}

/** Fails every write or erase whose key starts with the record type. */
class ScopedFailingRecord
{
public:
    ScopedFailingRecord(const std::string& strType, const char* pszOperation = "write")
    {
        const std::string prefix = ParseHexString(test::TypePrefix(strType));
        g_dbWriteFailureHook = [prefix, pszOperation](const char* op, const CDataStream& ssKey) {
            return std::string(op) == pszOperation && ssKey.size() >= prefix.size() &&
                   std::string(ssKey.begin(), ssKey.begin() + prefix.size()) == prefix;
        };
    }
    ~ScopedFailingRecord() { g_dbWriteFailureHook = nullptr; }

private:
    static std::string ParseHexString(const std::string& hex)
    {
        const std::vector<unsigned char> b = ParseHex(hex);
        return std::string(b.begin(), b.end());
    }
};

class WalletTest : public WalletDirTest
{
protected:
    ECCScope ecc;
    const std::string strFile = "wallet.dat";

    /** A new file-backed wallet on a new, empty file. */
    std::unique_ptr<CWallet> NewWallet()
    {
        {
            CWalletDB create(strFile, "cr+");
        }
        return std::make_unique<CWallet>(strFile);
    }

    /** Every record of the wallet file as the environment reads it. */
    std::map<std::string, std::string> Records() { return ReadAllRecords(strFile); }

    /** The file's records read by db5.3_dump, after the environment let go of it. */
    std::map<std::string, std::string> DumpedRecords()
    {
        bitdb.Flush(false);
        return DumpRecords(PathOf(strFile));
    }
};

} // namespace test

#endif
