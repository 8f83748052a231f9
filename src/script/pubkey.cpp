// Public-key operations over libsecp256k1 and the lenient DER signature reader.
#include "script/pubkey.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cassert>

namespace {

/** The verification context; null while no ECCVerifyHandle lives. */
secp256k1_context* secp256k1_context_verify = nullptr;

// Single way to the verification context: an operation that needs it while no ECCVerifyHandle
// lives aborts here.
const secp256k1_context* VerifyContext()
{
    assert(secp256k1_context_verify != nullptr);
    return secp256k1_context_verify;
}

/** Reads one DER length at pos. Short form: the byte itself. Long form: the
 *  number of length bytes in the low bits, leading zero bytes skipped, at most
 *  seven significant bytes, big-endian. False on a broken or over-long length. */
bool ReadLaxLength(const unsigned char* input, size_t inputlen, size_t& pos, size_t& len)
{
    if (pos == inputlen) return false;
    size_t lenbyte = input[pos++];
    if (lenbyte < 0x80) {
        len = lenbyte;
        return true;
    }
    lenbyte -= 0x80;
    // Written as a subtraction because pos never exceeds inputlen, whereas pos + lenbyte could
    // wrap around for a huge value.
    if (lenbyte > inputlen - pos) return false;
    while (lenbyte > 0 && input[pos] == 0) {
        pos++;
        lenbyte--;
    }
    // Keeps the shifts below from losing high bits: with an 8-byte size_t at most seven bytes
    // remain, with a 4-byte one at most three.
    if (lenbyte >= sizeof(size_t) || lenbyte >= 8) return false;
    len = 0;
    while (lenbyte > 0) {
        // For the bytes 82 01 00 the loop runs twice, and len becomes 1 and then 256.
        len = (len << 8) + input[pos];
        pos++;
        lenbyte--;
    }
    return true;
}

/** Reads one INTEGER (tag 02, length, content) at pos; its content is
 *  [*content, *content + contentlen). */
bool ReadLaxInteger(const unsigned char* input, size_t inputlen, size_t& pos, size_t& contentpos, size_t& contentlen)
{
    if (pos == inputlen || input[pos] != 0x02) return false;
    pos++;
    if (pos == inputlen) return false;
    if (!ReadLaxLength(input, inputlen, pos, contentlen)) return false;
    // Ensures that the content lies wholly inside the input, so CopyScalar can read it without
    // knowing the input's length.
    if (contentlen > inputlen - pos) return false;
    contentpos = pos;
    pos += contentlen;
    return true;
}

/** Copies an unsigned big-endian magnitude right-aligned into 32 bytes;
 *  false when it has more than 32 significant bytes. */
bool CopyScalar(const unsigned char* input, size_t pos, size_t len, unsigned char out[32])
{
    // DER puts a 00 byte before a number whose top bit is set, so a 32-byte r often arrives as 33
    // bytes; without this step it would count as too long. A value of zero shrinks to length 0 and
    // leaves the zeroed output as it is.
    while (len > 0 && input[pos] == 0) {
        pos++;
        len--;
    }
    if (len > 32) return false;
    std::memcpy(out + 32 - len, input + pos, len);
    return true;
}

/**
 * Reads a DER-like signature the way verification must: the structure (a
 * sequence tag, two INTEGER tags with their lengths inside the input) has to
 * hold, but the sequence length, trailing bytes, sign bits and zero padding
 * are not checked. Values too large for the curve order give the signature
 * (0, 0), which never verifies. Returns 1 on success, 0 on a broken structure.
 */
int ecdsa_signature_parse_der_lax(const secp256k1_context* ctx, secp256k1_ecdsa_signature* sig, const unsigned char* input, size_t inputlen)
{
    unsigned char tmpsig[64] = {0};
    // Gives sig a defined value, the zero signature, before any return, so that even a broken
    // structure does not leave it uninitialised.
    secp256k1_ecdsa_signature_parse_compact(ctx, sig, tmpsig);

    size_t pos = 0;
    if (pos == inputlen || input[pos] != 0x30) return 0;
    pos++;
    if (pos == inputlen) return 0;
    // The sequence length: skipped, never compared.
    size_t lenbyte = input[pos++];
    if (lenbyte & 0x80) {
        // Long form: the low bits count the length bytes to step over, so 81 45 moves pos one byte
        // further, to the first INTEGER tag.
        lenbyte -= 0x80;
        if (lenbyte > inputlen - pos) return 0;
        pos += lenbyte;
    }

    size_t rpos, rlen, spos, slen;
    if (!ReadLaxInteger(input, inputlen, pos, rpos, rlen)) return 0;
    if (!ReadLaxInteger(input, inputlen, pos, spos, slen)) return 0;

    bool overflow = !CopyScalar(input, rpos, rlen, tmpsig) || !CopyScalar(input, spos, slen, tmpsig + 32);
    if (!overflow) {
        // The second way to overflow: r or s fits 32 bytes but is not below the group order, which
        // the library refuses.
        overflow = !secp256k1_ecdsa_signature_parse_compact(ctx, sig, tmpsig);
    }
    if (overflow) {
        // A failed copy or parse may leave half-filled bytes behind, so both numbers are zeroed
        // before the signature is built again.
        std::memset(tmpsig, 0, 64);
        secp256k1_ecdsa_signature_parse_compact(ctx, sig, tmpsig);
    }
    return 1;
}

} // namespace

bool CPubKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (!IsValid()) return false;
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_pubkey pubkey;
    // Also refuses bytes of the right length that do not describe a point on the curve.
    if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, vch, size())) return false;
    if (vchSig.empty()) return false;
    secp256k1_ecdsa_signature sig;
    if (!ecdsa_signature_parse_der_lax(ctx, &sig, vchSig.data(), vchSig.size())) return false;
    // Verification accepts both halves of S; the low-S rule is a script check.
    secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
    // The library's verification accepts only the lower S, so a signature with a high S passes
    // only because it was normalised just before.
    return secp256k1_ecdsa_verify(ctx, &sig, hash.begin(), &pubkey) == 1;
}

bool CPubKey::CheckLowS(const std::vector<unsigned char>& vchSig)
{
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_ecdsa_signature sig;
    if (!ecdsa_signature_parse_der_lax(ctx, &sig, vchSig.data(), vchSig.size())) return false;
    // With no output given, normalising only reports whether S was in the upper half, hence the
    // negation. This says nothing about whether the signature would verify.
    return !secp256k1_ecdsa_signature_normalize(ctx, nullptr, &sig);
}

bool CPubKey::RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig)
{
    if (vchSig.size() != COMPACT_SIGNATURE_SIZE) return false;
    const secp256k1_context* ctx = VerifyContext();
    // Undoes the header made by CKey::SignCompact: for 32 the difference is 5, whose low two bits
    // give recovery id 1 and whose bit 4 says compressed.
    const int recid = (vchSig[0] - 27) & 3;
    const bool fComp = ((vchSig[0] - 27) & 4) != 0;
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, &vchSig[1], recid)) return false;
    secp256k1_pubkey pubkey;
    // Recovery yields whichever key fits the hash and signature, so success alone proves no
    // identity: the caller has to compare the key with the one it expects. On every false return
    // this object keeps its former key.
    if (!secp256k1_ecdsa_recover(ctx, &pubkey, &sig, hash.begin())) return false;
    unsigned char pub[PUBLIC_KEY_SIZE];
    size_t publen = PUBLIC_KEY_SIZE;
    secp256k1_ec_pubkey_serialize(ctx, pub, &publen, &pubkey, fComp ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    Set(pub, pub + publen);
    return true;
}

bool CPubKey::IsFullyValid() const
{
    if (!IsValid()) return false;
    secp256k1_pubkey pubkey;
    return secp256k1_ec_pubkey_parse(VerifyContext(), &pubkey, vch, size()) == 1;
}

bool CPubKey::Decompress()
{
    if (!IsValid()) return false;
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, vch, size())) return false;
    unsigned char pub[PUBLIC_KEY_SIZE];
    size_t publen = PUBLIC_KEY_SIZE;
    // The library derives Y from the parsed point, so a key that is already uncompressed goes
    // through the same path and stays the same point.
    secp256k1_ec_pubkey_serialize(ctx, pub, &publen, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    Set(pub, pub + publen);
    return true;
}

bool CPubKey::Derive(CPubKey& pubkeyChild, uint256& ccChild, unsigned int nChild, const uint256& cc) const
{
    assert(IsValid());
    // Hardened children hash the parent's secret, which is not available here, so asking for one
    // is a caller's error and not a false result.
    assert((nChild >> 31) == 0);
    assert(size() == COMPRESSED_PUBLIC_KEY_SIZE);
    unsigned char out[64];
    BIP32Hash(cc, nChild, vch[0], vch + 1, out);
    // The chain code is written before the steps that can fail, so it changes even when false is
    // returned.
    std::memcpy(ccChild.begin(), out + 32, 32);
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, vch, size())) return false;
    // Adds the left half of the hash times the generator to the parent point, which gives the
    // public key of the secret that CKey::Derive computes for the same index. It fails when that
    // half is not below the group order or the sum is the point at infinity.
    if (!secp256k1_ec_pubkey_tweak_add(ctx, &pubkey, out)) return false;
    unsigned char pub[COMPRESSED_PUBLIC_KEY_SIZE];
    size_t publen = COMPRESSED_PUBLIC_KEY_SIZE;
    secp256k1_ec_pubkey_serialize(ctx, pub, &publen, &pubkey, SECP256K1_EC_COMPRESSED);
    pubkeyChild.Set(pub, pub + publen);
    return true;
}

// Layout: depth at 0, parent fingerprint at 1 to 4, child number at 5 to 8, chain code at 9 to 40.
// The key follows from 41 and is left to the caller. The child number is big-endian: 2^31 + 1 is
// written as 80 00 00 01.
void CExtKeyPlace::EncodePlace(unsigned char code[BIP32_EXTKEY_SIZE]) const
{
    code[0] = depth;
    std::memcpy(code + 1, parentFingerprint, 4);
    code[5] = static_cast<unsigned char>(childNumber >> 24);
    code[6] = static_cast<unsigned char>(childNumber >> 16);
    code[7] = static_cast<unsigned char>(childNumber >> 8);
    code[8] = static_cast<unsigned char>(childNumber);
    std::memcpy(code + 9, chainCode.begin(), 32);
}

void CExtKeyPlace::DecodePlace(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    depth = code[0];
    std::memcpy(parentFingerprint, code + 1, 4);
    // The casts come before the shifts because a byte would otherwise be promoted to a signed int,
    // and 80 shifted by 24 bits, as in every hardened child number, does not fit one.
    childNumber = (static_cast<unsigned int>(code[5]) << 24) | (static_cast<unsigned int>(code[6]) << 16) |
                  (static_cast<unsigned int>(code[7]) << 8) | static_cast<unsigned int>(code[8]);
    std::memcpy(chainCode.begin(), code + 9, 32);
}

bool CExtKeyPlace::SetChildPlace(CExtKeyPlace& out, const CKeyID& parentID, unsigned int nChild) const
{
    // Depth is a single byte: 255 + 1 would wrap to 0 and make the child look like a master key.
    // Nothing in out has been changed at this point.
    if (depth == 255) return false;
    out.depth = static_cast<unsigned char>(depth + 1);
    // The fingerprint is just the first four bytes of the parent's key id: a hint for finding the
    // parent, too short to identify it for certain.
    std::memcpy(out.parentFingerprint, parentID.begin(), 4);
    out.childNumber = nChild;
    return true;
}

void CExtPubKey::Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const
{
    assert(pubkey.size() == CPubKey::COMPRESSED_PUBLIC_KEY_SIZE);
    EncodePlace(code);
    std::memcpy(code + 41, pubkey.begin(), CPubKey::COMPRESSED_PUBLIC_KEY_SIZE);
}

void CExtPubKey::Decode(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    DecodePlace(code);
    // Only the two compressed prefixes are taken. An encoded extended private key has 00 at this
    // byte and so ends up with an empty key here.
    if (code[41] == 2 || code[41] == 3) {
        pubkey.Set(code + 41, code + BIP32_EXTKEY_SIZE);
    } else {
        pubkey = CPubKey();
    }
}

bool CExtPubKey::Derive(CExtPubKey& out, unsigned int nChild) const
{
    if (!SetChildPlace(out, pubkey.GetID(), nChild)) return false;
    if (!pubkey.Derive(out.pubkey, out.chainCode, nChild, chainCode)) {
        // The place, and perhaps the chain code, are already those of the child, so the key is
        // emptied to keep out from passing for a usable child.
        out.pubkey = CPubKey();
        return false;
    }
    return true;
}

// Number of living handles. It is a plain int without a lock, so handles must not be created or
// destroyed by several threads at once.
int ECCVerifyHandle::refcount = 0;

ECCVerifyHandle::ECCVerifyHandle()
{
    // Only the first handle creates the context; later ones share it and just count.
    if (refcount == 0) {
        assert(secp256k1_context_verify == nullptr);
        secp256k1_context_verify = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
        assert(secp256k1_context_verify != nullptr);
    }
    refcount++;
}

ECCVerifyHandle::~ECCVerifyHandle()
{
    refcount--;
    if (refcount == 0) {
        assert(secp256k1_context_verify != nullptr);
        secp256k1_context_destroy(secp256k1_context_verify);
        // Reset so that VerifyContext catches any later use and a new first handle passes its own
        // assertion.
        secp256k1_context_verify = nullptr;
    }
}
