// Signed-message verification of outside texts: address, message and Base64
// signature from the input. No crash. The seeds signed and judged by
// python3's own secp256k1 code get the verdicts it gave them (checked at
// start-up, whatever inputs follow); and whenever an input verifies, the same
// signature with the message changed, or for another key's address, or for
// the script-hash address of the same 20 bytes, does not.
#include "support/input.h"
#include "support/message_verify_verdicts.h"

#include "base/utilstrencodings.h"
#include "script/base58.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/messagesign.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzz_message_verify {

namespace {

struct CSignedMessage {
    std::string strAddress;
    std::string strMessage;
    std::string strSignature;
};

CSignedMessage Split(const uint8_t* data, size_t size)
{
    CFuzzInput input(data, size);
    CSignedMessage msg;
    msg.strAddress = input.String();
    msg.strMessage = input.String();
    msg.strSignature = input.RemainingString();
    return msg;
}

MessageVerifyResult Verify(const CSignedMessage& msg)
{
    return VerifySignedMessage(msg.strAddress, msg.strSignature, msg.strMessage);
}

/** A verified message must fail once anything it binds is changed. */
void CheckBinding(const CSignedMessage& msg)
{
    CSignedMessage changed = msg;
    if (changed.strMessage.empty()) {
        changed.strMessage = " ";
    } else {
        changed.strMessage[changed.strMessage.size() / 2] ^= 0x01;
    }
    assert(Verify(changed) != MessageVerifyResult::OK);

    CKeyID keyID;
    assert(CTAVRINAddress(msg.strAddress).GetKeyID(keyID));
    CKeyID otherID = keyID;
    *otherID.begin() ^= 0x80;
    changed = msg;
    changed.strAddress = CTAVRINAddress(otherID).ToString();
    assert(Verify(changed) == MessageVerifyResult::ERR_NOT_SIGNED);
    changed.strAddress = CTAVRINAddress(CScriptID(keyID)).ToString();
    assert(Verify(changed) == MessageVerifyResult::ERR_ADDRESS_NO_KEY);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ECC_Start();
    static ECCVerifyHandle handle;
    SelectParams(CBaseChainParams::REGTEST);
    for (const CPinnedVerdict& pin : PINNED_VERDICTS) {
        const std::vector<unsigned char> vSeed = ParseHex(pin.pszSeedHex);
        const CSignedMessage msg = Split(vSeed.data(), vSeed.size());
        const MessageVerifyResult result = Verify(msg);
        if (result != pin.expected) {
            std::fprintf(stderr, "%s: verdict %d, python3's %d\n", pin.pszName, static_cast<int>(result),
                         static_cast<int>(pin.expected));
            assert(!"a pinned seed got another verdict");
        }
        if (result == MessageVerifyResult::OK) CheckBinding(msg);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CSignedMessage msg = Split(data, size);
    if (Verify(msg) == MessageVerifyResult::OK) CheckBinding(msg);
    return 0;
}

} // namespace fuzz_message_verify
