// Private-key operations over libsecp256k1 and the DER private-key form.
#include "script/key.h"

#include "base/random.h"
#include "types/crypto/hmac_sha512.h"
#include "types/hash.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cassert>

namespace {

/** The signing context; null before ECC_Start and after ECC_Stop. */
secp256k1_context* secp256k1_context_sign = nullptr;

// Single way to the signing context: a use before ECC_Start or after ECC_Stop aborts here instead
// of handing the library a null pointer.
const secp256k1_context* SignContext()
{
    assert(secp256k1_context_sign != nullptr);
    return secp256k1_context_sign;
}

/** Start of the DER form: SEQUENCE (two length bytes), version 1, OCTET STRING of 32. */
const unsigned char DER_BEGIN[8] = {0x30, 0x81, 0xD3, 0x02, 0x01, 0x01, 0x04, 0x20};

/** The secp256k1 domain parameters (SEC 2), between the secret and the public key. */
const unsigned char DER_MIDDLE[141] = {
    0xA0, 0x81, 0x85, 0x30, 0x81, 0x82, 0x02, 0x01, 0x01, 0x30, 0x2C, 0x06, 0x07, 0x2A, 0x86, 0x48,
    0xCE, 0x3D, 0x01, 0x01, 0x02, 0x21, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F, 0x30, 0x06, 0x04, 0x01, 0x00, 0x04, 0x01, 0x07, 0x04,
    0x21, 0x02, 0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87,
    0x0B, 0x07, 0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8,
    0x17, 0x98, 0x02, 0x21, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E,
    0x8C, 0xD0, 0x36, 0x41, 0x41, 0x02, 0x01, 0x01, 0xA1, 0x24, 0x03, 0x22, 0x00,
};

/**
 * Reads the secret out of a DER private key into out32. Only the outer
 * SEQUENCE (long-form length, which must fit the input), the version 1 and the
 * OCTET STRING of at most 32 bytes are read; everything after is ignored.
 * Never reads past the input. On failure out32 is all zero.
 */
bool ec_privkey_import_der(const secp256k1_context* ctx, unsigned char* out32, const unsigned char* privkey, size_t privkeylen)
{
    const unsigned char* end = privkey + privkeylen;
    // Cleared first, so every early false return leaves zeros, and a secret shorter than 32 bytes
    // finds its leading zero bytes already in place.
    std::memset(out32, 0, 32);
    // The sequence header.
    if (end - privkey < 1 || *privkey != 0x30) return false;
    privkey++;
    // Its length: long form with one or two length bytes only.
    if (end - privkey < 1 || !(*privkey & 0x80)) return false;
    const size_t lenb = *privkey & ~0x80;
    privkey++;
    if (lenb < 1 || lenb > 2) return false;
    if (end - privkey < static_cast<ptrdiff_t>(lenb)) return false;
    // Big-endian. In this code's own export the bytes 81 D3 give lenb 1 and len 211, which with
    // the three header bytes makes the full 214.
    const size_t len = privkey[lenb - 1] | (lenb > 1 ? privkey[lenb - 2] << 8 : 0);
    privkey += lenb;
    // This bounds only the outer length. The reads below test the space left before end again, so
    // an inner length that disagrees with the outer one still cannot lead past the input.
    if (end - privkey < static_cast<ptrdiff_t>(len)) return false;
    // The version and the octet string holding the secret.
    if (end - privkey < 3 || privkey[0] != 0x02 || privkey[1] != 0x01 || privkey[2] != 0x01) return false;
    privkey += 3;
    if (end - privkey < 2 || privkey[0] != 0x04) return false;
    const size_t oslen = privkey[1];
    privkey += 2;
    if (oslen > 32 || end - privkey < static_cast<ptrdiff_t>(oslen)) return false;
    // Right-aligned to keep the number's value: a 31-byte string lands at out32 + 1 and leaves
    // out32[0] zero.
    std::memcpy(out32 + (32 - oslen), privkey, oslen);
    // Zero and values from the group order upwards are no private keys. The bytes are wiped again
    // so that a rejected secret does not stay in the caller's buffer.
    if (!secp256k1_ec_seckey_verify(ctx, out32)) {
        std::memset(out32, 0, 32);
        return false;
    }
    return true;
}

/** Writes the 214-byte DER form of a valid secret; *privkeylen holds the
 *  room on entry and the length written on return. */
void ec_privkey_export_der(const secp256k1_context* ctx, unsigned char* privkey, size_t* privkeylen, const unsigned char* key32)
{
    assert(*privkeylen >= CKey::COMPRESSED_PRIVATE_KEY_SIZE);
    secp256k1_pubkey pubkey;
    // Fails only for a secret outside the valid range, which the caller has already excluded, so a
    // failure here is a broken precondition and aborts.
    const int ret = secp256k1_ec_pubkey_create(ctx, &pubkey, key32);
    assert(ret);
    unsigned char* ptr = privkey;
    std::memcpy(ptr, DER_BEGIN, sizeof(DER_BEGIN));
    ptr += sizeof(DER_BEGIN);
    std::memcpy(ptr, key32, 32);
    ptr += 32;
    std::memcpy(ptr, DER_MIDDLE, sizeof(DER_MIDDLE));
    ptr += sizeof(DER_MIDDLE);
    size_t pubkeylen = CPubKey::COMPRESSED_PUBLIC_KEY_SIZE;
    // DER_MIDDLE ends with the BIT STRING header 03 22 00, whose length of 34 counts the 00 byte
    // and a 33-byte key. The public key must therefore be written compressed, whatever form the
    // CKey uses. The sum is 8 + 32 + 141 + 33 = 214.
    secp256k1_ec_pubkey_serialize(ctx, ptr, &pubkeylen, &pubkey, SECP256K1_EC_COMPRESSED);
    ptr += pubkeylen;
    *privkeylen = static_cast<size_t>(ptr - privkey);
    assert(*privkeylen == CKey::COMPRESSED_PRIVATE_KEY_SIZE);
}

} // namespace

bool CKey::Check(const unsigned char* vch)
{
    return secp256k1_ec_seckey_verify(SignContext(), vch) == 1;
}

void CKey::MakeNewKey(bool fCompressedIn)
{
    // Draws again until the bytes form a valid secret instead of reducing them modulo the group
    // order, so every valid secret stays equally likely. A second round is extremely rare, because
    // the order lies very close to 2^256.
    do {
        GetStrongRandBytes(secretBytes.data(), static_cast<int>(secretBytes.size()));
    } while (!Check(secretBytes.data()));
    fValid = true;
    fCompressedPub = fCompressedIn;
}

CPrivKey CKey::GetPrivKey() const
{
    assert(fValid);
    // Starts with the 279 bytes of PRIVATE_KEY_SIZE as room. The export reports 214 as the length
    // written, and the resize below drops the rest.
    CPrivKey privkey(PRIVATE_KEY_SIZE);
    size_t privkeylen = privkey.size();
    ec_privkey_export_der(SignContext(), privkey.data(), &privkeylen, secretBytes.data());
    privkey.resize(privkeylen);
    return privkey;
}

bool CKey::SetPrivKey(const CPrivKey& vchPrivKey, bool fCompressedIn)
{
    // The import writes straight into this key's own buffer, so a failed call destroys the
    // previous secret as well. The compression flag is not part of what the import reads and has
    // to come from the caller.
    if (!ec_privkey_import_der(SignContext(), secretBytes.data(), vchPrivKey.data(), vchPrivKey.size())) {
        // The secret is now zero: never leave it marked valid.
        fValid = false;
        return false;
    }
    fCompressedPub = fCompressedIn;
    fValid = true;
    return true;
}

CPubKey CKey::GetPubKey() const
{
    assert(fValid);
    const secp256k1_context* ctx = SignContext();
    secp256k1_pubkey pubkey;
    const int ret = secp256k1_ec_pubkey_create(ctx, &pubkey, secretBytes.data());
    assert(ret);
    unsigned char pub[CPubKey::PUBLIC_KEY_SIZE];
    // The library takes publen as the room available and returns the length written, hence the
    // separate copy in expected for the check afterwards.
    size_t publen = fCompressedPub ? CPubKey::COMPRESSED_PUBLIC_KEY_SIZE : CPubKey::PUBLIC_KEY_SIZE;
    const size_t expected = publen;
    secp256k1_ec_pubkey_serialize(ctx, pub, &publen, &pubkey, fCompressedPub ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    assert(publen == expected);
    CPubKey result(pub, pub + publen);
    assert(result.IsValid());
    return result;
}

bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig, uint32_t test_case) const
{
    if (!fValid) return false;
    const secp256k1_context* ctx = SignContext();
    // Room for the longest DER signature. The real length varies with the leading bytes of r and
    // s, so the vector is cut to nSigLen after serialising.
    vchSig.resize(CPubKey::SIGNATURE_SIZE);
    unsigned char extra_entropy[32] = {0};
    // Little-endian into the first four bytes, the other 28 staying zero: test case 1 gives 01 00
    // 00 00. Different test cases thus give different nonces, and different signatures, for the
    // same hash and key.
    for (int i = 0; i < 4; i++) extra_entropy[i] = static_cast<unsigned char>(test_case >> (8 * i));
    secp256k1_ecdsa_signature sig;
    // With a zero test case the null pointer selects the plain deterministic nonce, so signing the
    // same hash twice gives identical bytes.
    const int ret = secp256k1_ecdsa_sign(ctx, &sig, hash.begin(), secretBytes.data(), secp256k1_nonce_function_rfc6979,
                                         test_case ? extra_entropy : nullptr);
    assert(ret);
    size_t nSigLen = vchSig.size();
    secp256k1_ecdsa_signature_serialize_der(ctx, vchSig.data(), &nSigLen, &sig);
    vchSig.resize(nSigLen);
    return true;
}

bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    if (!fValid) return false;
    const secp256k1_context* ctx = SignContext();
    vchSig.resize(CPubKey::COMPACT_SIGNATURE_SIZE);
    int rec = -1;
    secp256k1_ecdsa_recoverable_signature sig;
    int ret = secp256k1_ecdsa_sign_recoverable(ctx, &sig, hash.begin(), secretBytes.data(), secp256k1_nonce_function_rfc6979, nullptr);
    assert(ret);
    ret = secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, &vchSig[1], &rec, &sig);
    assert(ret);
    assert(rec != -1);
    // The header carries what RecoverCompact needs: recovery id 1 with a compressed key gives 27 +
    // 1 + 4 = 32. The 64 bytes of r and s already stand behind it from index 1.
    vchSig[0] = static_cast<unsigned char>(27 + rec + (fCompressedPub ? 4 : 0));
    return true;
}

bool CKey::VerifyPubKey(const CPubKey& pubkey) const
{
    // Compared first, because a signature verifies against the point alone: the other form of the
    // same key would pass the test below although its bytes, and so its id, differ.
    if (pubkey.IsCompressed() != fCompressedPub) return false;
    static const char strVerify[] = "TAVRIN key verification\n";
    unsigned char rnd[8];
    // Fresh random bytes make each proof sign a new message. The fixed text before them keeps that
    // message apart from other data that gets signed.
    GetRandBytes(rnd, sizeof(rnd));
    uint256 hash;
    CHash256()
        .Write(reinterpret_cast<const unsigned char*>(strVerify), sizeof(strVerify) - 1)
        .Write(rnd, sizeof(rnd))
        .Finalize(hash.begin());
    std::vector<unsigned char> vchSig;
    // The result can be ignored: for an invalid key the signature stays empty, and Verify refuses
    // an empty one.
    Sign(hash, vchSig);
    return pubkey.Verify(hash, vchSig);
}

bool CKey::Load(const CPrivKey& privkey, const CPubKey& vchPubKey, bool fSkipCheck)
{
    if (!ec_privkey_import_der(SignContext(), secretBytes.data(), privkey.data(), privkey.size())) {
        fValid = false;
        return false;
    }
    // The DER form does not tell in which form the key is used, so the stored public key decides.
    // This must come before VerifyPubKey, which compares the two forms.
    fCompressedPub = vchPubKey.IsCompressed();
    fValid = true;
    // Skipping saves a signature and a verification per record. When the proof does run and fails,
    // the key stays loaded and marked valid, so callers must go by the result and not by IsValid.
    if (fSkipCheck) return true;
    return VerifyPubKey(vchPubKey);
}

bool CKey::Derive(CKey& keyChild, uint256& ccChild, unsigned int nChild, const uint256& cc) const
{
    assert(IsValid());
    assert(IsCompressed());
    std::vector<unsigned char, secure_allocator<unsigned char>> vout(64);
    // The top bit of nChild separates the two kinds. Below 2^31 the hash covers the public key, so
    // CPubKey::Derive can follow the same step. From 2^31 up it covers a 00 byte and the secret,
    // and the public key alone is not enough.
    if ((nChild >> 31) == 0) {
        const CPubKey pubkey = GetPubKey();
        assert(pubkey.size() == CPubKey::COMPRESSED_PUBLIC_KEY_SIZE);
        BIP32Hash(cc, nChild, *pubkey.begin(), pubkey.begin() + 1, vout.data());
    } else {
        assert(secretBytes.size() == 32);
        BIP32Hash(cc, nChild, 0, secretBytes.data(), vout.data());
    }
    // The right half of the hash becomes the child's chain code. It is written even if the key
    // step below fails.
    std::memcpy(ccChild.begin(), vout.data() + 32, 32);
    std::memcpy(keyChild.secretBytes.data(), secretBytes.data(), 32);
    keyChild.fCompressedPub = true;
    // Child secret = parent secret + left half of the hash, modulo the group order. It fails when
    // the left half is not below the order or the sum is zero; that index then has no key.
    keyChild.fValid = secp256k1_ec_seckey_tweak_add(SignContext(), keyChild.secretBytes.data(), vout.data()) == 1;
    return keyChild.fValid;
}

void CExtKey::Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const
{
    assert(key.IsValid() && key.size() == 32);
    EncodePlace(code);
    // Fills the place where an extended public key has its 02 or 03 prefix, so both kinds keep the
    // same length and the secret starts at byte 42.
    code[41] = 0;
    std::memcpy(code + 42, key.begin(), 32);
}

void CExtKey::Decode(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    DecodePlace(code);
    key.Set(code + 42, code + BIP32_EXTKEY_SIZE, true);
}

bool CExtKey::Derive(CExtKey& out, unsigned int nChild) const
{
    // The place comes first because it can refuse: at depth 255 out is left untouched. Taking the
    // id needs the public key, so an invalid parent aborts in GetPubKey.
    if (!SetChildPlace(out, key.GetPubKey().GetID(), nChild)) return false;
    return key.Derive(out.key, out.chainCode, nChild, chainCode);
}

CExtPubKey CExtKey::Neuter() const
{
    CExtPubKey ret;
    // Assigns only the shared base part: depth, parent fingerprint, child number and chain code.
    // The secret never enters the result.
    static_cast<CExtKeyPlace&>(ret) = *this;
    ret.pubkey = key.GetPubKey();
    return ret;
}

void CExtKey::SetMaster(const unsigned char* seed, unsigned int nSeedLen)
{
    // The standard's master-key constant, the HMAC key of every master key.
    static const unsigned char MASTER_KEY_CONSTANT[12] = {0x42, 0x69, 0x74, 0x63, 0x6f, 0x69,
                                                          0x6e, 0x20, 0x73, 0x65, 0x65, 0x64};
    std::vector<unsigned char, secure_allocator<unsigned char>> vout(64);
    CHMAC_SHA512(MASTER_KEY_CONSTANT, sizeof(MASTER_KEY_CONSTANT)).Write(seed, nSeedLen).Finalize(vout.data());
    // The left half of the hash is the master secret and the right half the chain code. Set
    // refuses an unusable left half by marking the key invalid, while the lines below still run.
    key.Set(vout.data(), vout.data() + 32, true);
    std::memcpy(chainCode.begin(), vout.data() + 32, 32);
    depth = 0;
    childNumber = 0;
    std::memset(parentFingerprint, 0, sizeof(parentFingerprint));
}

void ECC_Start()
{
    assert(secp256k1_context_sign == nullptr);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
    assert(ctx != nullptr);
    {
        // Blinds the context's internal state against side channels.
        std::vector<unsigned char, secure_allocator<unsigned char>> vseed(32);
        GetRandBytes(vseed.data(), 32);
        const bool ret = secp256k1_context_randomize(ctx, vseed.data());
        assert(ret);
    }
    // Published only once it is randomised, so SignContext cannot hand out a half-prepared
    // context.
    secp256k1_context_sign = ctx;
}

void ECC_Stop()
{
    secp256k1_context* ctx = secp256k1_context_sign;
    // Cleared before the destruction, so a late SignContext call fails its assertion. Stopping
    // without a start does nothing.
    secp256k1_context_sign = nullptr;
    if (ctx) secp256k1_context_destroy(ctx);
}

// Signs and verifies once, so it needs ECC_Start to have run and an ECCVerifyHandle to be alive;
// without either, an assertion stops the program.
bool ECC_InitSanityCheck()
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pubkey = key.GetPubKey();
    return key.VerifyPubKey(pubkey);
}
