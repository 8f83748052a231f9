// Public keys from outside bytes: construction from a byte range, full
// validity and decompression (which keeps x and gives a key that parses
// again), the serialised form read from a stream (exactly the stated length
// or the stream's end-of-data failure) and recovery from a 65-byte compact
// signature over a hash taken from the input.
#include "base/clientversion.h"
#include "base/streams.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "support/input.h"

#include <cassert>
#include <cstring>
#include <ios>
#include <vector>

namespace fuzz_pubkey {

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ECC_Start();
    static ECCVerifyHandle handle;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput input(data, size);
    uint256 hash;
    const std::vector<unsigned char> vHash = input.Bytes(32);
    if (!vHash.empty()) std::memcpy(hash.begin(), vHash.data(), vHash.size());
    const std::vector<unsigned char> bytes = input.RemainingBytes();

    CPubKey key(bytes);
    assert(key.IsValid() == (!bytes.empty() && key.size() == bytes.size()));
    if (key.IsValid()) assert(std::memcmp(key.begin(), bytes.data(), bytes.size()) == 0);
    const bool fFull = key.IsFullyValid();
    if (fFull) {
        CPubKey full = key;
        assert(full.Decompress());
        assert(full.size() == CPubKey::PUBLIC_KEY_SIZE && full[0] == 0x04);
        assert(std::memcmp(full.begin() + 1, key.begin() + 1, 32) == 0);
        assert(full.IsFullyValid());
        if (key.IsCompressed()) {
            assert(full.GetID() != key.GetID());
            CPubKey child;
            uint256 cc;
            if (key.Derive(child, cc, hash.begin()[0], hash)) assert(child.IsCompressed() && child.IsFullyValid());
        }
    } else {
        CPubKey unchanged = key;
        assert(!unchanged.Decompress());
        assert(unchanged == key);
    }

    CDataStream ss(bytes.begin(), bytes.end(), STREAM_DISK, CLIENT_VERSION);
    CPubKey read;
    try {
        ss >> read;
        // Consumed: the CompactSize and exactly the length it states.
        CDataStream prefix(bytes.begin(), bytes.end(), STREAM_DISK, CLIENT_VERSION);
        const size_t nLen = static_cast<uint32_t>(ReadCompactSize(prefix));
        const size_t nPrefix = bytes.size() - prefix.size();
        assert(ss.size() == bytes.size() - nPrefix - nLen);
        if (read.IsValid()) {
            assert(read.size() == nLen);
            assert(std::memcmp(read.begin(), bytes.data() + nPrefix, nLen) == 0);
        }
    } catch (const std::ios_base::failure&) {
    }

    CPubKey recovered = key;
    if (recovered.RecoverCompact(hash, bytes)) {
        assert(bytes.size() == CPubKey::COMPACT_SIGNATURE_SIZE);
        assert(recovered.IsFullyValid());
        assert(recovered.IsCompressed() == (((bytes[0] - 27) & 4) != 0));
    } else {
        assert(recovered == key);
    }
    return 0;
}

} // namespace fuzz_pubkey
