// The signed-message scheme: the digest against an independent computation,
// and signatures round-tripping through the verifier with each failure named.
#include "validation/messagesign.h"

#include "script/base58.h"
#include "support/ecc.h"
#include "types/chainparams.h"

#include <gtest/gtest.h>

namespace {

class MessageSignTest : public test::ECCTest
{
protected:
    // Addresses are written and parsed with the selected network's prefixes, so a network must be
    // chosen before any address is made.
    void SetUp() override { SelectParams("main"); }
};

// The two length bytes are part of the hashed data: 0x17 is 23, the length of the prefix with its
// line end, and 0x05 is the length of "hello".
TEST(MessageSignDigest, MatchesDoubleSha256OfPrefixAndMessage)
{
    // python3: sha256(sha256(b"\x17TAVRIN Signed Message:\n" + b"\x05hello")), shown reversed.
    EXPECT_EQ(SignedMessageHash("hello").GetHex(), "c2062689ac848cab3bb36b9cf375215352336d486e4afb4df6a520e4eaa5fe95");
}

TEST_F(MessageSignTest, SignAndVerify)
{
    CKey key, other;
    key.MakeNewKey(true);
    other.MakeNewKey(true);
    const std::string strAddress = CTAVRINAddress(key.GetPubKey().GetID()).ToString();
    std::string strSig;
    ASSERT_TRUE(SignMessageWithKey(key, "pay me", strSig));
    // This signature is well formed but belongs to another key, so it fails only when the
    // recovered key is compared with the address.
    std::string strOtherSig;
    ASSERT_TRUE(SignMessageWithKey(other, "pay me", strOtherSig));
    // The address parses, but it names a script hash, from which no key can be checked.
    const std::string strScriptAddress = CTAVRINAddress(CScriptID(CScript() << OP_TRUE)).ToString();

    struct Case {
        std::string strAddress, strSig, strMessage;
        MessageVerifyResult expected;
    };
    // "Zg" lacks its base64 padding and does not decode. "AAAA" decodes to three bytes, too few
    // for a signature. A changed message fails like a wrong signer.
    const Case cases[] = {
        {strAddress, strSig, "pay me", MessageVerifyResult::OK},
        {strAddress, strSig, "pay me!", MessageVerifyResult::ERR_NOT_SIGNED},
        {strAddress, strOtherSig, "pay me", MessageVerifyResult::ERR_NOT_SIGNED},
        {"notanaddress", strSig, "pay me", MessageVerifyResult::ERR_INVALID_ADDRESS},
        {strScriptAddress, strSig, "pay me", MessageVerifyResult::ERR_ADDRESS_NO_KEY},
        {strAddress, "Zg", "pay me", MessageVerifyResult::ERR_MALFORMED_SIGNATURE},
        {strAddress, "AAAA", "pay me", MessageVerifyResult::ERR_PUBKEY_NOT_RECOVERED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifySignedMessage(c.strAddress, c.strSig, c.strMessage), c.expected) << c.strAddress << " " << c.strSig;
}

} // namespace
