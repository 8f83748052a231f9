// The bytes the wallet's database code reads off disk before the library
// does: a record of a log left by an earlier run (the name under which it
// registers a file, and its identity) and the first bytes of a file (its
// B-tree magic, identity and log position). The first input byte chooses
// which; neither read ever leaves
// the bytes it is given, and each answers as an independent reading of the
// layout does.
#include "wallet/dbfiles.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_wallet_db_headers {

namespace {

uint32_t Word(const uint8_t* p)
{
    uint32_t n;
    std::memcpy(&n, p, 4);
    return n;
}

bool Magic(const uint8_t* p, size_t n)
{
    if (n < 16) return false;
    const uint32_t nMagic = Word(p + 12);
    return nMagic == 0x053162 || __builtin_bswap32(nMagic) == 0x053162;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The bytes live in a block of their own size: a read past them is caught.
    const std::vector<uint8_t> v(data + 1, data + size);
    const uint8_t* p = v.data();
    const size_t n = v.size();
    if (data[0] % 2 == 0) {
        std::string strName;
        const bool fName = RegisteredFileName(p, n, strName);
        const bool fExpected = n >= 24 && Word(p) == 2 && Word(p + 20) >= 2 && Word(p + 20) <= n - 24 && p[24] != 0;
        assert(fName == fExpected);
        if (fName) {
            assert(strName.size() <= Word(p + 20));
            assert(std::memcmp(strName.data(), p + 24, strName.size()) == 0);
            assert(strName.find('\0') == std::string::npos);
        }
        // The identity's length and its 20 bytes follow the name's.
        std::vector<unsigned char> vchUid;
        const bool fUid = RegisteredFileIdentity(p, n, vchUid);
        const size_t nUidAt = fName ? 24 + size_t{Word(p + 20)} : 0;
        assert(fUid == (fName && n >= nUidAt + 24 && Word(p + nUidAt) == 20));
        if (fUid) assert(vchUid == std::vector<unsigned char>(p + nUidAt + 4, p + nUidAt + 24));
    } else {
        assert(IsBtreeFirstPage(p, n) == Magic(p, n));
        std::vector<unsigned char> vchUid;
        const bool fUid = IdentityOfFirstPage(p, n, vchUid);
        assert(fUid == (n >= 72 && Magic(p, n)));
        if (fUid) assert(vchUid == std::vector<unsigned char>(p + 52, p + 72));
        uint32_t nFile = 0, nOffset = 0;
        assert(LogPositionOfFirstPage(p, n, nFile, nOffset) == Magic(p, n));
        if (Magic(p, n)) {
            // In the file's byte order, which its magic number shows.
            const bool fSwapped = Word(p + 12) != 0x053162;
            assert(nFile == (fSwapped ? __builtin_bswap32(Word(p)) : Word(p)));
            assert(nOffset == (fSwapped ? __builtin_bswap32(Word(p + 4)) : Word(p + 4)));
        }
    }
    return 0;
}

} // namespace fuzz_wallet_db_headers
