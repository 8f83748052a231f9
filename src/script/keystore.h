// The key store: what the node knows about spending. Private keys, redeem
// scripts of pay-to-script-hash outputs and watch-only output scripts (with
// the public keys of watched pay-to-public-key scripts), behind the abstract
// CKeyStore that signing, the ownership tests and the wallet use.
//
// Every operation of CBasicKeyStore may be called from any thread: each takes
// cs_store itself (AddKey only through AddKeyPubKey). Derived stores take the
// same recursive lock and reach the containers directly.
#ifndef TAVRIN_SCRIPT_KEYSTORE_H
#define TAVRIN_SCRIPT_KEYSTORE_H

#include "base/sync.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/script.h"
#include "script/standard.h"

#include <map>
#include <set>

/** The interface through which signing, the ownership tests and the wallet reach the keys. */
class CKeyStore
{
protected:
    mutable CCriticalSection cs_store;

public:
    virtual ~CKeyStore() {}

    /** Stores a private key under the id of the public key passed with it. */
    virtual bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) = 0;
    /** Stores a private key under the id of its own public key. */
    virtual bool AddKey(const CKey& key);

    virtual bool HaveKey(const CKeyID& address) const = 0;
    virtual bool GetKey(const CKeyID& address, CKey& keyOut) const = 0;
    /** Replaces the set's content by the ids of all private keys. */
    virtual void GetKeys(std::set<CKeyID>& setAddress) const = 0;
    /** The public key of an id: derived from a private key, else a watched one. */
    virtual bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const = 0;

    virtual bool AddCScript(const CScript& redeemScript) = 0;
    virtual bool HaveCScript(const CScriptID& hash) const = 0;
    virtual bool GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const = 0;

    virtual bool AddWatchOnly(const CScript& dest) = 0;
    virtual bool RemoveWatchOnly(const CScript& dest) = 0;
    virtual bool HaveWatchOnly(const CScript& dest) const = 0;
    virtual bool HaveWatchOnly() const = 0;
};

typedef std::map<CKeyID, CKey> KeyMap;
typedef std::map<CKeyID, CPubKey> WatchKeyMap;
typedef std::map<CScriptID, CScript> ScriptMap;
/** Orders scripts as their storage does: the shorter first, then by bytes. */
struct ScriptStorageLess
{
    bool operator()(const CScript& a, const CScript& b) const
    {
        return static_cast<const CScriptBase&>(a) < static_cast<const CScriptBase&>(b);
    }
};
typedef std::set<CScript, ScriptStorageLess> WatchOnlySet;

/** The plain in-memory store: four ordered containers under cs_store. */
class CBasicKeyStore : public CKeyStore
{
protected:
    KeyMap mapPrivateKeys;
    WatchKeyMap mapWatchPubKeys;
    ScriptMap mapRedeemScripts;
    /** Watched output scripts, shorter scripts first, then by bytes. */
    WatchOnlySet setWatchScripts;

public:
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    bool HaveKey(const CKeyID& address) const override;
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    void GetKeys(std::set<CKeyID>& setAddress) const override;
    bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override;

    /** Refuses, with one logged error, a script longer than MAX_SCRIPT_ELEMENT_SIZE. */
    bool AddCScript(const CScript& redeemScript) override;
    bool HaveCScript(const CScriptID& hash) const override;
    bool GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const override;

    /** Watches the script and, for a pay-to-public-key script, remembers its key. */
    bool AddWatchOnly(const CScript& dest) override;
    /** Stops watching the script and forgets the key of a pay-to-public-key
     *  script, even one still pushed by another watched script. */
    bool RemoveWatchOnly(const CScript& dest) override;
    bool HaveWatchOnly(const CScript& dest) const override;
    bool HaveWatchOnly() const override;
};

#endif // TAVRIN_SCRIPT_KEYSTORE_H
