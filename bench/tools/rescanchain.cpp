// rescanchain: loads the block index of a fully connected regtest data
// directory and runs the wallet's rescan from the genesis block with a wallet
// in memory that holds the key of "-walletkey" (64 hex digits), first-key time
// 1. Prints "<wallet transactions> <seconds>" for the rescan alone. For the
// rescan benchmark, which runs it in a process of its own.
#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "script/key.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "wallet/wallet.h"
#include "util/chainstate.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    ::umask(077);
    ParseParameters(argc, argv);
    SelectParams(CBaseChainParams::REGTEST);
    fPrintToDebugLog = false;
    const std::string strKey = GetArg("-walletkey", "");
    if (GetArg("-datadir", "").empty() || strKey.size() != 64 || !IsHex(strKey)) {
        std::fprintf(stderr, "usage: rescanchain -datadir=<dir> -walletkey=<64 hex digits>\n");
        return 1;
    }
    ECC_Start();
    int nRet = 1;
    {
        ECCVerifyHandle verify;
        fCheckBlockIndex = false;
        pblocktree = new CBlockTreeDB(8 << 20, false, false, "index");
        pminiblocktree = new CBlockTreeDB(1 << 20, false, false, "miniindex");
        auto pcoinsdb = std::make_unique<CCoinsViewDB>(8 << 20);
        pcoinsTip = new CCoinsViewCache(pcoinsdb.get());

        CBlockIndex* pgenesis = nullptr;
        if (LoadBlockIndex(Params())) {
            LOCK(cs_main);
            pgenesis = chainActive.Genesis();
        }
        CWallet wallet;
        const std::vector<unsigned char> vchSecret = ParseHex(strKey);
        CKey key;
        key.Set(vchSecret.begin(), vchSecret.end(), true);
        bool fKey = false;
        {
            LOCK(wallet.cs_wallet);
            fKey = key.IsValid() && wallet.AddKeyPubKey(key, key.GetPubKey());
            wallet.nTimeFirstKey = 1;
        }
        if (!pgenesis || !fKey) {
            std::fprintf(stderr, "rescanchain: no chain in the directory or no valid key\n");
        } else {
            const int64_t nStart = GetTimeMicros();
            const CBlockIndex* pindexScanned = wallet.ScanForWalletTransactions(pgenesis);
            const int64_t nEnd = GetTimeMicros();
            if (pindexScanned != pgenesis) {
                std::fprintf(stderr, "rescanchain: the rescan did not cover the whole chain\n");
            } else {
                LOCK(wallet.cs_wallet);
                std::printf("%u %.6f\n", static_cast<unsigned int>(wallet.mapWallet.size()), (nEnd - nStart) * 1e-6);
                nRet = 0;
            }
        }
        test::CloseChainDatabases(pcoinsdb);
        UnloadBlockIndex();
    }
    ECC_Stop();
    return nRet;
}
