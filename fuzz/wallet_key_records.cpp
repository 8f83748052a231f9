// Damaged key records of a wallet file applied to a wallet as the loader
// applies them, then the key operations on what they built. The input is a
// run of records, each a kind byte and its fields (strings end at a lone
// backslash; values are the record's bytes, skipped when they do not parse):
//
// 0 "ckey": public key, encrypted secret      -> LoadCryptedKey
// 1 "keymeta"/"watchmeta": a kind bit, 20 id bytes, metadata -> LoadKeyMetadata
// 2 "pool": index, entry                       -> LoadKeyPool
// 3 "cscript": script                          -> LoadCScript
// 4 "watchs": script                           -> LoadWatchOnly
// 5 "hdchain": chain                           -> SetHDChain, memory only
// 6 "mkey": id, master key (count cut to 1..16 so a run stays short)
//
// Then Unlock with the rest as passphrase, GetKey of every key, GenerateNewKey
// and GetKeyFromPool. Only the wallet's runtime errors may escape; a key that
// GetKey returns matches its public key.
#include "base/args.h"
#include "base/streams.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "support/input.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "wallet/wallet.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzz_wallet_key_records {

namespace {

std::vector<unsigned char> Bytes(const std::string& str)
{
    return std::vector<unsigned char>(str.begin(), str.end());
}

/** The record value decoded as T; false when it does not parse. */
template <typename T>
bool Decode(const std::string& str, T& value)
{
    try {
        CDataStream ss(str.data(), str.data() + str.size(), STREAM_DISK, CLIENT_VERSION);
        ss >> value;
        return true;
    } catch (const std::ios_base::failure&) {
        return false;
    }
}

template <typename F>
void Tolerate(F f)
{
    try {
        f();
    } catch (const std::runtime_error&) {
        // The wallet's reported errors: a damaged file may cause them.
    }
}

void ApplyRecord(CWallet& wallet, CFuzzInput& in)
{
    switch (in.Integral<uint8_t>() % 7) {
    case 0: {
        const CPubKey pub(Bytes(in.String()));
        wallet.LoadCryptedKey(pub, Bytes(in.String()));
        break;
    }
    case 1: {
        const bool fScript = in.Bool();
        const std::vector<unsigned char> id = in.Bytes(20);
        CKeyMetadata meta;
        if (id.size() != 20 || !Decode(in.String(), meta)) break;
        uint160 hash;
        std::copy(id.begin(), id.end(), hash.begin());
        assert(wallet.LoadKeyMetadata(fScript ? CTxDestination(CScriptID(hash)) : CTxDestination(CKeyID(hash)), meta));
        break;
    }
    case 2: {
        const int nIndex = in.Integral<int>();
        CKeyPool keypool;
        if (Decode(in.String(), keypool)) wallet.LoadKeyPool(nIndex, keypool);
        break;
    }
    case 3: {
        const std::vector<unsigned char> script = Bytes(in.String());
        wallet.LoadCScript(CScript(script.begin(), script.end()));
        break;
    }
    case 4: {
        const std::vector<unsigned char> script = Bytes(in.String());
        wallet.LoadWatchOnly(CScript(script.begin(), script.end()));
        break;
    }
    case 5: {
        CHDChain chain;
        if (Decode(in.String(), chain)) assert(wallet.SetHDChain(chain, true));
        break;
    }
    case 6: {
        const unsigned int nID = in.Integral<unsigned int>();
        CMasterKey kMasterKey;
        if (!Decode(in.String(), kMasterKey)) break;
        kMasterKey.nDeriveIterations = 1 + kMasterKey.nDeriveIterations % 16;
        wallet.mapMasterKeys[nID] = kMasterKey;
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool fContexts = [] {
        ECC_Start();
        SelectParams(CBaseChainParams::REGTEST);
        // A small pool keeps a run short; the sizes are the key pool tests' concern.
        ForceSetArg("-keypool", "2");
        return true;
    }();
    static const ECCVerifyHandle verifyHandle;
    (void)fContexts;

    CFuzzInput in(data, size);
    CWallet wallet;
    LOCK(wallet.cs_wallet);
    const size_t nRecords = in.Integral<uint8_t>() % 32;
    for (size_t n = 0; n < nRecords && !in.empty(); n++) ApplyRecord(wallet, in);

    const std::string strPassphrase = in.String();
    wallet.Unlock(SecureString(strPassphrase.begin(), strPassphrase.end()));

    std::set<CKeyID> setKeys;
    wallet.GetKeys(setKeys);
    for (const CKeyID& keyid : setKeys) {
        CKey key;
        if (wallet.GetKey(keyid, key)) assert(key.GetPubKey().GetID() == keyid);
    }
    Tolerate([&] {
        const CPubKey pubkey = wallet.GenerateNewKey();
        assert(wallet.HaveKey(pubkey.GetID()));
    });
    Tolerate([&] {
        CPubKey pubkey;
        if (wallet.GetKeyFromPool(pubkey)) assert(pubkey.IsValid());
    });
    return 0;
}

} // namespace fuzz_wallet_key_records
