/*
 * Saves the address book and the ban list to disk and loads them back, both through one shared
 * pair of templates. Writing builds the complete image in memory before the target is replaced.
 * Reading checks the checksum first, then the message start, and only then parses the body, so
 * bytes that fail the checksum never reach the caller's object. Failures are logged and reported
 * as false.
 */
#include "net/addrdb.h"

#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"
#include "net/addrman.h"
#include "types/chainparams.h"
#include "types/hash.h"

#include <cstdio>
#include <cstring>
#include <ios>
#include <vector>

namespace {

/** Writes message start, body and checksum over `path` through a temporary. */
template <typename Data>
bool SerializeFileDB(const char* prefix, const fs::path& path, const Data& data)
{
    CDataStream ssFile(STREAM_DISK, CLIENT_VERSION);
    ssFile << FLATDATA(Params().MessageStart());
    ssFile << data;
    // The hash covers the message start as well as the data, so the reader must hash everything in
    // the file except the trailing checksum.
    const uint256 hash = Hash(ssFile.begin(), ssFile.end());
    ssFile << hash;

    // Set once the callback runs. When the replacement returns false, this tells a file that could
    // not be opened from a rename that failed after the write.
    bool fFilled = false;
    try {
        const bool fReplaced = ReplaceFileAtomically(path, STREAM_DISK, CLIENT_VERSION, [&](CAutoFile& fileout) {
            fFilled = true;
            fileout.write(ssFile.data(), ssFile.size());
            return true;
        }, true);
        if (fReplaced) return true;
    } catch (const std::exception& e) {
        return error("%s: Serialize or I/O error - %s", prefix, e.what());
    }
    if (!fFilled) return error("%s: Failed to open file %s", prefix, path.string());
    return error("%s: Rename-into-place failed", prefix);
}

/** Reads the whole file, checks its checksum and hands the data part to `read`. */
template <typename Reader>
bool DeserializeFileDB(const char* prefix, const fs::path& path, Reader read)
{
    FILE* file = std::fopen(path.string().c_str(), "rb");
    CAutoFile filein(file, STREAM_DISK, CLIENT_VERSION);
    if (filein.IsClosed()) return error("%s: Failed to open file %s", prefix, path.string());

    std::vector<unsigned char> vchData;
    uint256 hashIn;
    try {
        boost::system::error_code ec;
        const uintmax_t nFileSize = fs::file_size(path, ec);
        // A 100-byte file splits into 68 bytes of data and a 32-byte checksum. Testing the size
        // first keeps the unsigned subtraction from wrapping on a shorter file; that file gets no
        // data part, and reading hashIn from it then throws.
        const size_t nDataSize = (ec || nFileSize < sizeof(hashIn)) ? 0 : static_cast<size_t>(nFileSize - sizeof(hashIn));
        vchData.resize(nDataSize);
        if (nDataSize) filein.read(reinterpret_cast<char*>(vchData.data()), nDataSize);
        filein >> hashIn;
    } catch (const std::exception& e) {
        return error("%s: Deserialize or I/O error - %s", prefix, e.what());
    }
    filein.Close();

    if (hashIn != Hash(vchData.begin(), vchData.end())) return error("%s: Checksum mismatch, data corrupted", prefix);
    CDataStream ssData(vchData.begin(), vchData.end(), STREAM_DISK, CLIENT_VERSION);
    return read(ssData);
}

/** Reads and checks the message start; false after logging when it differs. */
bool ReadMessageStart(const char* prefix, CDataStream& ss)
{
    unsigned char pchMsgTmp[4];
    // A stream with fewer than four bytes left throws here instead of returning false, so callers
    // keep this call inside their try block.
    ss >> FLATDATA(pchMsgTmp);
    if (std::memcmp(pchMsgTmp, Params().MessageStart(), sizeof(pchMsgTmp)) != 0) {
        return error("%s: Invalid network magic number", prefix);
    }
    return true;
}

} // namespace

CAddrDB::CAddrDB()
{
    pathPeersFile = GetDataDir() / PEERS_FILENAME;
}

bool CAddrDB::Write(const CAddrMan& addr)
{
    return SerializeFileDB("Write", pathPeersFile, addr);
}

bool CAddrDB::Read(CAddrMan& addr)
{
    return DeserializeFileDB("Read", pathPeersFile, [&](CDataStream& ss) { return Read(addr, ss); });
}

bool CAddrDB::Read(CAddrMan& addr, CDataStream& ssPeers)
{
    try {
        // A wrong message start returns before the book is touched. An exception may come from the
        // middle of the body, so that path clears the book rather than leave it half filled.
        if (!ReadMessageStart("Read", ssPeers)) return false;
        ssPeers >> addr;
    } catch (const std::exception& e) {
        addr.Clear();
        return error("%s: Deserialize or I/O error - %s", "Read", e.what());
    }
    return true;
}

CBanDB::CBanDB()
{
    pathBanFile = GetDataDir() / BANLIST_FILENAME;
}

bool CBanDB::Write(const banmap_t& banSet)
{
    return SerializeFileDB("Write", pathBanFile, banSet);
}

bool CBanDB::Read(banmap_t& banSet)
{
    // Parsing errors are caught inside the callback, as DeserializeFileDB calls it outside its own
    // try block. Nothing here resets banSet on failure, so its contents mean nothing after a false
    // return.
    return DeserializeFileDB("Read", pathBanFile, [&](CDataStream& ss) {
        try {
            if (!ReadMessageStart("Read", ss)) return false;
            ss >> banSet;
        } catch (const std::exception& e) {
            return error("%s: Deserialize or I/O error - %s", "Read", e.what());
        }
        return true;
    });
}
