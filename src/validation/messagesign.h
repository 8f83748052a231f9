// The signed-message scheme: a recoverable signature over the double SHA-256
// of the network's message prefix and the message, shown as Base64. Shared by
// the RPC commands and the GUI dialog; free of Qt and of the RPC layer, so any
// thread may call it.
#ifndef TAVRIN_VALIDATION_MESSAGESIGN_H
#define TAVRIN_VALIDATION_MESSAGESIGN_H

#include "types/uint256.h"

#include <string>

class CKey;

/** The digest that is signed and verified: the hash of the prefix, then the message. */
uint256 SignedMessageHash(const std::string& strMessage);

/** Signs strMessage with key; false (and strSignature untouched) when signing fails. */
bool SignMessageWithKey(const CKey& key, const std::string& strMessage, std::string& strSignature);

enum class MessageVerifyResult {
    /** The address is not a valid address of the network. */
    ERR_INVALID_ADDRESS,
    /** The address is valid but not the hash of a key. */
    ERR_ADDRESS_NO_KEY,
    /** The signature text is not valid Base64. */
    ERR_MALFORMED_SIGNATURE,
    /** No public key could be recovered from the signature. */
    ERR_PUBKEY_NOT_RECOVERED,
    /** A key was recovered but it is not the address's key. */
    ERR_NOT_SIGNED,
    OK
};

/** Checks a Base64 signature of strMessage against a key-hash address. */
MessageVerifyResult VerifySignedMessage(const std::string& strAddress, const std::string& strSignature, const std::string& strMessage);

#endif // TAVRIN_VALIDATION_MESSAGESIGN_H
