// Signed-message verification of outside texts: address, message and Base64
// signature from the input. No crash; "verified" only when the key recovered
// from the signature hashes to the entered address.
#include "support/input.h"

#include "base/utilstrencodings.h"
#include "script/base58.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/messagesign.h"

#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ECC_Start();
    static ECCVerifyHandle handle;
    SelectParams(CBaseChainParams::REGTEST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput input(data, size);
    const std::string strAddress = input.String();
    const std::string strMessage = input.String();
    const std::string strSignature = input.RemainingString();

    const MessageVerifyResult result = VerifySignedMessage(strAddress, strSignature, strMessage);
    if (result != MessageVerifyResult::OK) return 0;

    // Checked again by hand: the address names a key, and the signature's key is it.
    CKeyID keyID;
    assert(CTAVRINAddress(strAddress).GetKeyID(keyID));
    bool fInvalid = false;
    const std::vector<unsigned char> vchSig = DecodeBase64(strSignature.c_str(), &fInvalid);
    assert(!fInvalid);
    CPubKey pubkey;
    assert(pubkey.RecoverCompact(SignedMessageHash(strMessage), vchSig));
    assert(pubkey.GetID() == keyID);
    return 0;
}
