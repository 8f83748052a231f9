// Keys for the wallet benchmarks: fresh compressed keys added to a wallet
// without a file, and the pay-to-key-hash scripts that pay them.
#ifndef TAVRIN_BENCH_WALLETKEYS_H
#define TAVRIN_BENCH_WALLETKEYS_H

#include "script/key.h"
#include "script/standard.h"
#include "wallet/wallet.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace bench {

/** Adds nKeys new keys to wallet (the caller holds its lock) and returns a
 *  script paying each, in the order made. */
inline std::vector<CScript> AddWalletKeys(CWallet& wallet, uint32_t nKeys)
{
    std::vector<CScript> vScripts;
    vScripts.reserve(nKeys);
    for (uint32_t i = 0; i < nKeys; i++) {
        CKey key;
        key.MakeNewKey(true);
        if (!wallet.AddKeyPubKey(key, key.GetPubKey())) throw std::runtime_error("AddKeyPubKey");
        vScripts.push_back(GetScriptForDestination(key.GetPubKey().GetID()));
    }
    return vScripts;
}

} // namespace bench

#endif
