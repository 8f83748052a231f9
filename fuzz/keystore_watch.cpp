// Adds and removes watch-only scripts made of the fuzz input (an operation
// byte, then the script as a string ended by a lone backslash) on one key
// store. The watched set must match a plain model, the store never claims a
// private key, and every public key it names belongs to a pay-to-public-key
// script that was added at some point and carries that key's id.
#include "script/keystore.h"
#include "script/pubkey.h"
#include "support/input.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace fuzz_keystore_watch {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ECCVerifyHandle verifyHandle;
    CFuzzInput in(data, size);
    CBasicKeyStore store;
    std::set<std::vector<unsigned char>> setWatched;
    std::vector<CScript> vTouched;
    std::set<CPubKey> setAddedKeys; // the first push of every added script, as a key

    while (!in.empty()) {
        const bool fAdd = in.Bool();
        const std::string str = in.String();
        const CScript script(str.begin(), str.end());
        const std::vector<unsigned char> bytes(script.begin(), script.end());
        vTouched.push_back(script);
        if (fAdd) {
            assert(store.AddWatchOnly(script));
            setWatched.insert(bytes);
            CScript::const_iterator pc = script.begin();
            opcodetype opcode;
            std::vector<unsigned char> vch;
            if (script.GetOp(pc, opcode, vch)) setAddedKeys.insert(CPubKey(vch));
        } else {
            assert(store.RemoveWatchOnly(script));
            setWatched.erase(bytes);
        }
    }

    assert(store.HaveWatchOnly() == !setWatched.empty());
    std::set<CKeyID> setKeys;
    store.GetKeys(setKeys);
    assert(setKeys.empty());
    for (const CScript& script : vTouched) {
        assert(store.HaveWatchOnly(script) == (setWatched.count(std::vector<unsigned char>(script.begin(), script.end())) > 0));
        CScript::const_iterator pc = script.begin();
        opcodetype opcode;
        std::vector<unsigned char> vch;
        if (!script.GetOp(pc, opcode, vch)) continue;
        const CKeyID id = CPubKey(vch).GetID();
        assert(!store.HaveKey(id));
        CPubKey found;
        if (store.GetPubKey(id, found)) {
            assert(found.GetID() == id && found.IsFullyValid());
            assert(setAddedKeys.count(found) > 0);
        }
    }
    return 0;
}

} // namespace fuzz_keystore_watch
