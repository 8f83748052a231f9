/*
 * Signs text messages with a key and checks such signatures against an address. Both directions
 * share one digest function, so changing it breaks signatures made earlier. The check needs no
 * public key from its caller: it recovers one from signature and digest, then compares its hash
 * with the address.
 */
#include "validation/messagesign.h"

#include "base/utilstrencodings.h"
#include "script/base58.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "types/hash.h"
#include "validation/validation.h"

uint256 SignedMessageHash(const std::string& strMessage)
{
    CHashWriter ss(STREAM_HASH, 0);
    ss << strMessageMagic;
    ss << strMessage;
    return ss.GetHash();
}

bool SignMessageWithKey(const CKey& key, const std::string& strMessage, std::string& strSignature)
{
    std::vector<unsigned char> vchSig;
    if (!key.SignCompact(SignedMessageHash(strMessage), vchSig))
        return false;
    strSignature = EncodeBase64(vchSig.data(), vchSig.size());
    return true;
}

MessageVerifyResult VerifySignedMessage(const std::string& strAddress, const std::string& strSignature, const std::string& strMessage)
{
    CTAVRINAddress addr(strAddress);
    if (!addr.IsValid())
        return MessageVerifyResult::ERR_INVALID_ADDRESS;
    CKeyID keyID;
    if (!addr.GetKeyID(keyID))
        return MessageVerifyResult::ERR_ADDRESS_NO_KEY;

    bool fInvalid = false;
    std::vector<unsigned char> vchSig = DecodeBase64(strSignature.c_str(), &fInvalid);
    if (fInvalid)
        return MessageVerifyResult::ERR_MALFORMED_SIGNATURE;

    CPubKey pubkey;
    if (!pubkey.RecoverCompact(SignedMessageHash(strMessage), vchSig))
        return MessageVerifyResult::ERR_PUBKEY_NOT_RECOVERED;
    // Recovery from an altered message often still yields some key, so only this comparison ties
    // the signature to the address.
    if (pubkey.GetID() != keyID)
        return MessageVerifyResult::ERR_NOT_SIGNED;
    return MessageVerifyResult::OK;
}
