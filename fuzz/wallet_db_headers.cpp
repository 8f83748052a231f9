// The bytes the wallet's database code reads off disk before the library
// does: a record of a log left by an earlier run (the name under which it
// registers a file, and its identity) and the first bytes of a file (its
// B-tree magic, identity, page size and last page). The first input byte chooses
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
        uint32_t nPageSize = 0, nLastPage = 0;
        const bool fGeometry = PageGeometryOfFirstPage(p, n, nPageSize, nLastPage);
        // In the file's byte order, which its magic number shows.
        const bool fSwapped = Magic(p, n) && Word(p + 12) != 0x053162;
        const auto Ordered = [fSwapped](uint32_t nWord) { return fSwapped ? __builtin_bswap32(nWord) : nWord; };
        const uint32_t nSize = n >= 36 ? Ordered(Word(p + 20)) : 0;
        assert(fGeometry == (n >= 36 && Magic(p, n) && nSize >= 512 && nSize <= 65536 && (nSize & (nSize - 1)) == 0));
        if (fGeometry) assert(nPageSize == nSize && nLastPage == Ordered(Word(p + 32)));
    }
    return 0;
}

} // namespace fuzz_wallet_db_headers
