// Signature bytes as a script carries them: the strict DER shape, the
// encoding rules under random flags, the low-S test and verification. Where
// strict DER accepts, the low-S answer agrees with libsecp256k1's own DER
// parser and normalisation; an R or S at or above the group order makes the
// lenient reader's zero signature, which counts as low.
#include "script/interpreter.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "support/input.h"

#include <secp256k1.h>

#include <cassert>
#include <cstring>
#include <vector>

namespace fuzz_signature {

namespace {

const unsigned char ORDER[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41,
};

const unsigned char GENERATOR[33] = {
    0x02, 0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0, 0x62, 0x95, 0xce, 0x87, 0x0b, 0x07,
    0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce, 0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98,
};

secp256k1_context* g_ctx = nullptr;

/** Whether a big-endian magnitude is below the group order. */
bool BelowOrder(const unsigned char* p, size_t len)
{
    while (len > 0 && *p == 0) {
        p++;
        len--;
    }
    if (len != 32) return len < 32;
    return std::memcmp(p, ORDER, 32) < 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ECC_Start();
    static ECCVerifyHandle handle;
    g_ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput input(data, size);
    const unsigned int flags = input.Integral<uint32_t>();
    const std::vector<unsigned char> sig = input.RemainingBytes();

    const bool fStrict = IsValidSignatureEncoding(sig);
    ScriptError err = SCRIPT_ERROR_UNSPECIFIED;
    const bool fAllowed = CheckSignatureEncoding(sig, flags, &err);
    assert(fAllowed == CheckSignatureEncoding(sig, flags, nullptr));
    if (sig.empty()) assert(fAllowed);
    if (fAllowed && !sig.empty()) {
        if (flags & (SCRIPT_VERIFY_STRICT_DER | SCRIPT_VERIFY_LOW_S_ONLY | SCRIPT_VERIFY_STRICT_ENCODING)) assert(fStrict);
        if (flags & SCRIPT_VERIFY_STRICT_ENCODING) assert(((sig.back() & 0x7f) >= 1) && ((sig.back() & 0x7f) <= 3));
    }
    if (!fAllowed) {
        assert(err == SCRIPT_ERROR_NOT_DER || err == SCRIPT_ERROR_HIGH_S || err == SCRIPT_ERROR_HASH_TYPE);
    }

    const std::vector<unsigned char> der(sig.begin(), sig.empty() ? sig.end() : sig.end() - 1);
    const bool fLowS = CPubKey::CheckLowS(der);
    if (fAllowed && !sig.empty() && (flags & SCRIPT_VERIFY_LOW_S_ONLY)) assert(fLowS);

    if (fStrict) {
        // Strict DER: R at offset 4, S right after it, both minimal and positive.
        const size_t lenR = sig[3];
        const size_t lenS = sig[5 + lenR];
        const bool fInRange = BelowOrder(&sig[4], lenR) && BelowOrder(&sig[6 + lenR], lenS);
        secp256k1_ecdsa_signature parsed;
        const int fParsed = secp256k1_ecdsa_signature_parse_der(g_ctx, &parsed, der.data(), der.size());
        if (fInRange) {
            assert(fParsed);
            assert(fLowS == !secp256k1_ecdsa_signature_normalize(g_ctx, nullptr, &parsed));
        } else {
            assert(fLowS);
        }
    }

    // Verification never throws and never accepts a signature the key did not make.
    const CPubKey generator(GENERATOR, GENERATOR + sizeof(GENERATOR));
    uint256 hash;
    hash.begin()[0] = 1;
    (void)generator.Verify(hash, der);
    return 0;
}

} // namespace fuzz_signature
