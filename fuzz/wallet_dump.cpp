// The key dump reader of "importwallet": the input is written as a dump file
// and read into a fresh in-memory wallet over a regtest chain of the genesis
// block alone. Every line the reader takes whole whose first field is a valid
// secret of the network must leave that key in the wallet, a line of any
// length is read without holding more than the reader's line bound, and the
// label encoding must give back the input bytes.
#include "base/fs.h"
#include "script/base58.h"
#include "script/key.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "wallet/rpckeydump.h"
#include "wallet/wallet.h"

#include "support/scratch_dir.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace fuzz_wallet_dump {

namespace {

fs::path SetupDumpChain()
{
    static fs::path dir;
    if (!dir.empty()) return dir;
    dir = UseFuzzDataDir("wallet_dump", CBaseChainParams::REGTEST);
    ECC_Start();
    static const ECCVerifyHandle verifyHandle;
    LOCK(cs_main);
    CValidationState state;
    CBlockIndex* pindex = nullptr;
    assert(AcceptBlockHeader(Params().Genesis(), state, Params(), &pindex));
    chainActive.SetTip(pindex);
    return dir;
}

/** The key of a line's first field when the reader must import it. */
bool KeyOfLine(const std::string& strLine, CKey& key)
{
    if (strLine.empty() || strLine[0] == '#' || strLine.size() > MAX_DUMP_LINE_BYTES) return false;
    const size_t nBlank = strLine.find(' ');
    if (nBlank == std::string::npos) return false;
    CTAVRINSecret secret;
    if (!secret.SetString(strLine.substr(0, nBlank))) return false;
    key = secret.GetKey();
    return key.IsValid();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path dir = SetupDumpChain();
    const std::string strInput(reinterpret_cast<const char*>(data), size);

    const std::string strEncoded = EncodeDumpString(strInput);
    assert(strEncoded.find(' ') == std::string::npos);
    assert(DecodeDumpString(strEncoded) == strInput);
    (void)DecodeDumpString(strInput);

    const fs::path path = dir / "dump.txt";
    {
        std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
        out.write(strInput.data(), static_cast<std::streamsize>(strInput.size()));
        assert(out.good());
    }

    CWallet wallet;
    {
        LOCK2(cs_main, wallet.cs_wallet);
        std::ifstream file(path.string(), std::ios::in | std::ios::ate);
        assert(file.is_open());
        int64_t nTimeBegin = chainActive.Tip()->GetBlockTime();
        const int64_t nSize = static_cast<int64_t>(file.tellg());
        file.seekg(0, file.beg);
        bool fLabelLost = true;
        const bool fGood = ImportDumpKeys(&wallet, file, nSize, nTimeBegin, fLabelLost);
        assert(fGood && !fLabelLost);
        assert(nTimeBegin <= chainActive.Tip()->GetBlockTime());
    }

    size_t nStart = 0;
    while (nStart < strInput.size()) {
        size_t nEnd = strInput.find('\n', nStart);
        if (nEnd == std::string::npos) nEnd = strInput.size();
        CKey key;
        if (KeyOfLine(strInput.substr(nStart, nEnd - nStart), key)) assert(wallet.HaveKey(key.GetPubKey().GetID()));
        nStart = nEnd + 1;
    }
    return 0;
}

} // namespace fuzz_wallet_dump
