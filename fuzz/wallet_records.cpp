// Wallet file records as a damaged file delivers them: the input decoded as
// each value type of the key, pool and settings records ("key" value,
// CWalletKey, "ckey", CMasterKey, CKeyMetadata, CKeyPool, CHDChain,
// CBlockLocator) and as the key of a public-key record. A failure is only
// ever the stream failure exception; no vector or string holds more than the
// input could fill plus one allocation step; and a value that decodes, with
// its public keys valid, writes back to the bytes it was read from (a leading
// version field comes back as this client's).
//
// The values of the transaction, accounting-entry and account records
// (CWalletTx, CAccountingEntry, CAccount) fold or drop parts on reading (the
// pseudo-keys, the legacy lists, the metadata behind a comment), so for them
// the check is that the bytes written from a decoded value read back to a
// value that writes the same bytes again.
#include "base/clientversion.h"
#include "base/serialize.h"
#include "base/streams.h"
#include "script/pubkey.h"
#include "types/block.h"
#include "wallet/crypter.h"
#include "wallet/walletdb.h"
#include "wallet/wallettx.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_wallet_records {

namespace {

/** The input bytes a decode consumed, or false on the stream failure. */
template <typename T>
bool Decode(const std::vector<unsigned char>& vch, T& obj, std::vector<unsigned char>& vchRead)
{
    CDataStream ss(vch.begin(), vch.end(), STREAM_DISK, CLIENT_VERSION);
    try {
        ss >> obj;
    } catch (const std::ios_base::failure&) {
        return false;
    }
    vchRead.assign(vch.begin(), vch.begin() + (vch.size() - ss.size()));
    return true;
}

template <typename T>
std::vector<unsigned char> Encode(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

/** Room a read of nOffered bytes may hold: twice what the input could fill,
 *  plus one allocation step. */
void CheckCapacity(size_t nCapacityBytes, size_t nOffered)
{
    assert(nCapacityBytes <= 2 * (nOffered + 1) + MAX_VECTOR_ALLOCATE);
}

/** The read bytes with a leading version field replaced by this client's,
 *  as a record that writes the stream's version gives them back. */
std::vector<unsigned char> WithClientVersion(std::vector<unsigned char> vch)
{
    const int32_t nVersion = CLIENT_VERSION;
    for (size_t i = 0; i < 4 && i < vch.size(); i++) vch[i] = static_cast<unsigned char>(nVersion >> (8 * i));
    return vch;
}

template <typename T>
void CheckRoundTrip(const std::vector<unsigned char>& vch, bool fVersionField, bool (*valid)(const T&),
                    size_t (*capacity)(const T&))
{
    T obj;
    std::vector<unsigned char> vchRead;
    if (!Decode(vch, obj, vchRead)) return;
    CheckCapacity(capacity(obj), vch.size());
    if (!valid(obj)) return;
    const std::vector<unsigned char> vchExpected = fVersionField ? WithClientVersion(vchRead) : vchRead;
    assert(Encode(obj) == vchExpected);
}

/** Decodes T and checks that writing it is stable across a read. */
template <typename T>
void CheckStable(const std::vector<unsigned char>& vch, size_t (*capacity)(const T&))
{
    T obj;
    std::vector<unsigned char> vchRead;
    if (!Decode(vch, obj, vchRead)) return;
    CheckCapacity(capacity(obj), vch.size());
    const std::vector<unsigned char> vchWritten = Encode(obj);
    T again;
    std::vector<unsigned char> vchReadAgain;
    assert(Decode(vchWritten, again, vchReadAgain));
    assert(vchReadAgain == vchWritten);
    assert(Encode(again) == vchWritten);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> vch(data, data + size);

    typedef std::pair<CPrivKey, uint256> KeyValue;
    CheckRoundTrip<KeyValue>(
        vch, false, [](const KeyValue&) { return true; },
        [](const KeyValue& v) { return v.first.capacity(); });
    CheckRoundTrip<CWalletKey>(
        vch, true, [](const CWalletKey&) { return true; },
        [](const CWalletKey& v) { return v.vchPrivKey.capacity() + v.strComment.capacity(); });
    typedef std::vector<unsigned char> CryptedSecret;
    CheckRoundTrip<CryptedSecret>(
        vch, false, [](const CryptedSecret&) { return true; },
        [](const CryptedSecret& v) { return v.capacity(); });
    CheckRoundTrip<CMasterKey>(
        vch, false, [](const CMasterKey&) { return true; },
        [](const CMasterKey& v) {
            return v.vchCryptedKey.capacity() + v.vchSalt.capacity() + v.vchOtherDerivationParameters.capacity();
        });
    CheckRoundTrip<CKeyMetadata>(
        vch, false, [](const CKeyMetadata&) { return true; },
        [](const CKeyMetadata& v) { return v.hdKeypath.capacity(); });
    CheckRoundTrip<CKeyPool>(
        vch, true, [](const CKeyPool& v) { return v.vchPubKey.IsValid(); },
        [](const CKeyPool&) { return size_t{0}; });
    CheckRoundTrip<CHDChain>(
        vch, false, [](const CHDChain&) { return true; }, [](const CHDChain&) { return size_t{0}; });
    CheckRoundTrip<CBlockLocator>(
        vch, true, [](const CBlockLocator&) { return true; },
        [](const CBlockLocator& v) { return v.vBlockHashes.capacity() * sizeof(uint256); });
    typedef std::pair<std::string, CPubKey> PubKeyRecordKey;
    CheckRoundTrip<PubKeyRecordKey>(
        vch, false, [](const PubKeyRecordKey& v) { return v.second.IsValid(); },
        [](const PubKeyRecordKey& v) { return v.first.capacity(); });
    CheckStable<CWalletTx>(vch, [](const CWalletTx& v) { return v.strFromAccount.capacity(); });
    CheckStable<CAccountingEntry>(vch, [](const CAccountingEntry& v) {
        return v.strComment.capacity() + v.strOtherAccount.capacity() + v.vchExtra.capacity();
    });
    CheckStable<CAccount>(vch, [](const CAccount&) { return size_t{0}; });
    return 0;
}

} // namespace fuzz_wallet_records
