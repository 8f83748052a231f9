// The text parsers of addresses and keys: Base58, Base58Check with one and
// four version bytes, address, secret-key and extended-key texts, on each
// network. Whatever decodes writes back to the text it was read from (up to
// any NUL, without surrounding whitespace).
#include "script/base58.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"

#include <cassert>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_base58_text {

namespace {

/** Gives the fuzz target the payload it checks. */
class Payload : public CBase58Data
{
public:
    const std::vector<unsigned char>& Version() const { return versionBytes; }
    const vector_uchar& Data() const { return vchData; }
};

// Lists the characters itself, so the result does not depend on the locale, and a negative char is
// no problem as it would be for std::isspace.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/** The text up to its first NUL without surrounding whitespace. */
std::string Core(const std::string& text)
{
    // Building from c_str() cuts the text at its first NUL, where a parser taking a C string stops
    // too.
    std::string s(text.c_str());
    size_t begin = 0, end = s.size();
    while (begin < end && IsSpace(s[begin])) begin++;
    while (end > begin && IsSpace(s[end - 1])) end--;
    // For a text of whitespace alone begin meets end, and the result is empty.
    return s.substr(begin, end - begin);
}

// Reads the same bytes first as a secret and then as a public extended key. The caller must have
// checked that there are BIP32_EXTKEY_SIZE of them, since bytes up to index 73 are used.
void CheckExtendedPayload(const Payload& p)
{
    const unsigned char* code = p.Data().data();
    CExtKey key;
    key.Decode(code);
    if (key.key.IsValid()) {
        unsigned char again[BIP32_EXTKEY_SIZE];
        key.Encode(again);
        std::vector<unsigned char> expected(code, code + BIP32_EXTKEY_SIZE);
        // Depth, fingerprint, child number and chain code take 1 + 4 + 4 + 32 = 41 bytes, so index
        // 41 is the pad byte before the secret. Encode writes it as zero whatever the input held.
        expected[41] = 0;
        assert(std::memcmp(again, expected.data(), BIP32_EXTKEY_SIZE) == 0);
        // The unsigned product wraps, which spreads indexes over hardened and normal ones. Child
        // number 1 with a last byte of 0 gives 2654435761, above 0x80000000 and so hardened.
        const unsigned int nChild = key.childNumber * 2654435761u + code[73];
        CExtKey child;
        const bool fDerived = key.Derive(child, nChild);
        // The depth is a single byte, so a key at 255 can have no child.
        if (key.depth == 255) assert(!fDerived);
        if (fDerived) {
            assert(child.depth == key.depth + 1 && child.childNumber == nChild && child.key.IsValid());
            // Only below this bound can a child be derived from the public key alone, and it must
            // match the public half of the secretly derived child.
            if (nChild < 0x80000000u) {
                CExtPubKey pubChild;
                assert(key.Neuter().Derive(pubChild, nChild) && pubChild == child.Neuter());
            }
        }
    }

    CExtPubKey pub;
    pub.Decode(code);
    if (code[41] == 2 || code[41] == 3) {
        assert(pub.pubkey.IsValid() && pub.pubkey.IsCompressed());
        unsigned char again[BIP32_EXTKEY_SIZE];
        pub.Encode(again);
        assert(std::memcmp(again, code, BIP32_EXTKEY_SIZE) == 0);
        CExtPubKey child;
        // The mask clears the top bit, since public derivation has no hardened children.
        const bool fDerived = pub.Derive(child, (pub.childNumber + code[73]) & 0x7fffffffu);
        // IsValid above looks only at the key's form; a well-formed key may still be no point on
        // the curve, and then derivation must fail.
        if (pub.depth == 255 || !pub.pubkey.IsFullyValid()) assert(!fDerived);
        if (fDerived) assert(child.pubkey.IsFullyValid() && child.depth == pub.depth + 1);
    } else {
        assert(!pub.pubkey.IsValid());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Secret key operations need this start-up, and public key checks need the handle below, which
    // is static so that it outlasts all inputs.
    ECC_Start();
    static ECCVerifyHandle handle;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string core = Core(text);
    const size_t nLength = std::strlen(text.c_str());

    // The plain decoder has no length bound; keep the quadratic work small.
    if (nLength <= 1000) {
        // The marker byte shows whether a failed decode left its output untouched.
        std::vector<unsigned char> bytes{0x5a};
        if (DecodeBase58(text, bytes)) {
            assert(EncodeBase58(bytes) == core);
        } else {
            assert(bytes == std::vector<unsigned char>{0x5a});
        }
    }

    for (unsigned int nVersionBytes : {1u, 4u}) {
        Payload p;
        if (p.SetString(text.c_str(), nVersionBytes)) {
            assert(nLength <= CBase58Data::MAX_TEXT_LENGTH);
            assert(p.Version().size() == nVersionBytes);
            assert(p.ToString() == core);
            if (nVersionBytes == 4 && p.Data().size() == BIP32_EXTKEY_SIZE) CheckExtendedPayload(p);
        } else {
            // A refused text must leave the object as if newly made, with no partial version or
            // payload.
            assert(p == CBase58Data());
        }
    }

    const std::string networks[] = {CBaseChainParams::MAIN, CBaseChainParams::TESTNET, CBaseChainParams::REGTEST};
    for (const std::string& network : networks) {
        // Switches the global parameters, which supply the prefixes the address and key classes
        // below work with.
        SelectParams(network);

        CTAVRINAddress addr;
        if (addr.SetString(text)) {
            const bool fValid = addr.IsValid();
            assert(fValid == addr.IsValid(Params(network)));
            for (const std::string& other : networks) addr.IsValid(Params(other));
            const CTxDestination dest = addr.Get();
            // Index 0 of the variant means no destination, 1 a key hash and 2 a script hash.
            assert((dest.which() != 0) == fValid);
            CKeyID keyID;
            assert(addr.GetKeyID(keyID) == (dest.which() == 1));
            assert(addr.IsScript() == (dest.which() == 2));
            if (fValid) assert(CTAVRINAddress(dest).ToString() == core);
        }

        CTAVRINSecret secret;
        if (secret.SetString(text)) {
            assert(secret.IsValid());
            const CKey key = secret.GetKey();
            // A payload of the right length can still hold a number that is no valid secret, so
            // only a valid key is written back.
            if (key.IsValid()) assert(CTAVRINSecret(key).ToString() == core);
        }

        CTAVRINExtKey ext(text);
        if (ext.IsValid() && ext.GetKey().key.IsValid()) {
            const CExtKey key = ext.GetKey();
            const CTAVRINExtKey again(key);
            // Compares keys rather than texts, because a nonzero pad byte in the input is written
            // back as zero.
            assert(again.IsValid() && CTAVRINExtKey(again.ToString()).GetKey() == key);
        }
        CTAVRINExtPubKey extPub(text);
        if (extPub.IsValid() && extPub.GetKey().pubkey.IsValid()) assert(CTAVRINExtPubKey(extPub.GetKey()).ToString() == core);
    }
    return 0;
}

} // namespace fuzz_base58_text
