// The choice of a salvage's records (see salvagechoice.h).
#include "wallet/salvagechoice.h"

#include "base/clientversion.h"
#include "base/cleanse.h"
#include "base/streams.h"
#include "types/crypto/sha256.h"

#include <cstdint>

namespace {

/** A digest of a record: its key's length, its key and its value. */
uint256 RecordDigest(const CDBEnv::KeyValPair& row)
{
    unsigned char vchSize[8];
    uint64_t nSize = row.first.size();
    for (unsigned char& ch : vchSize) {
        ch = static_cast<unsigned char>(nSize & 0xff);
        nSize >>= 8;
    }
    CSHA256 hasher;
    hasher.Write(vchSize, sizeof(vchSize)).Write(row.first.data(), row.first.size());
    hasher.Write(row.second.data(), row.second.size());
    uint256 digest;
    hasher.Finalize(digest.begin());
    // The hasher's buffer held record bytes.
    memory_cleanse(&hasher, sizeof(hasher));
    return digest;
}

} // namespace

bool CSalvageChoice::Choose(const CDBEnv::KeyValPair& row)
{
    if (setChosenKeys.count(row.first) != 0) return false;
    if (filter != nullptr) {
        const uint256 digest = RecordDigest(row);
        if (setRefused.count(digest) != 0) return false;
        CDataStream ssKey(row.first.begin(), row.first.end(), STREAM_DISK, CLIENT_VERSION);
        CDataStream ssValue(row.second.begin(), row.second.end(), STREAM_DISK, CLIENT_VERSION);
        if (!filter(callbackData, ssKey, ssValue)) {
            setRefused.insert(digest);
            return false;
        }
    }
    setChosenKeys.insert(row.first);
    return true;
}
