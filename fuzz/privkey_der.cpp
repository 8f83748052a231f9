// The DER private-key form of wallet records read back into a key. The input
// sits in locked memory with a poisoned guard behind it, so a read past its
// end fails under AddressSanitizer. An accepted form gives a valid key whose
// own form imports to the same secret and passes the ownership proof.
#include "script/key.h"
#include "script/pubkey.h"

#include <sanitizer/asan_interface.h>

#include <cassert>
#include <cstring>

namespace fuzz_privkey_der {

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ECC_Start();
    static ECCVerifyHandle handle;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const size_t GUARD = 64;
    if (size > 4096) return 0;
    CPrivKey der(size + GUARD);
    if (size > 0) std::memcpy(der.data(), data, size);
    der.resize(size);
    ASAN_POISON_MEMORY_REGION(der.data() + size, GUARD);

    CKey key;
    const bool fCompressed = size % 2 == 0;
    const bool fOk = key.SetPrivKey(der, fCompressed);
    CKey loaded;
    const bool fLoaded = loaded.Load(der, CPubKey(), true);
    ASAN_UNPOISON_MEMORY_REGION(der.data() + size, GUARD);

    assert(fOk == fLoaded);
    assert(key.IsValid() == fOk);
    if (fOk) {
        assert(key.IsCompressed() == fCompressed);
        assert(CKey::Check(key.begin()));
        CKey again;
        assert(again.SetPrivKey(key.GetPrivKey(), fCompressed));
        assert(again == key);
        CKey proven;
        assert(proven.Load(key.GetPrivKey(), key.GetPubKey(), false));
    }
    return 0;
}

} // namespace fuzz_privkey_der
