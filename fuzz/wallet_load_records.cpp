// Damaged transaction, accounting and address-book records of a wallet file
// handed to the loader's record reader of an in-memory wallet. The input is a
// run of records, each a kind byte and two strings (strings end at a lone
// backslash): the key's bytes after the type string, and the value's bytes.
//
// 0 "tx"  1 "acentry"  2 "name"  3 "purpose"  4 "destdata"  5 "orderposnext"
// 6 "acc" (read as the account reader reads it)
//
// Then the accounting entries are listed as the listing walk reads them. No
// crash, no assertion; no string or vector holds more than the input plus one
// allocation step; a loaded transaction holds no stored pseudo-key in its map
// and, as every entry and account that reads, writes back to bytes that read
// to the same bytes again.
#include "base/clientversion.h"
#include "base/streams.h"
#include "support/input.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_wallet_load_records {

namespace {

template <typename T>
std::vector<unsigned char> Encode(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

/** Writing what was read, then reading and writing that again, gives the
 *  same bytes: what one load writes, the next reads unchanged. */
template <typename T>
void CheckStable(const T& obj)
{
    const std::vector<unsigned char> vch = Encode(obj);
    CDataStream ss(vch.begin(), vch.end(), STREAM_DISK, CLIENT_VERSION);
    T again;
    ss >> again;
    assert(ss.empty());
    assert(Encode(again) == vch);
}

const char* const TYPES[] = {"tx", "acentry", "name", "purpose", "destdata", "orderposnext", "acc"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool fParams = [] {
        SelectParams(CBaseChainParams::REGTEST);
        return true;
    }();
    (void)fParams;

    CFuzzInput input(data, size);
    CWallet wallet;
    CWalletScanState wss;
    std::vector<std::pair<std::string, std::string>> vEntries;
    nAccountingEntryNumber = 0;
    {
        LOCK2(cs_main, wallet.cs_wallet);
        while (!input.empty()) {
            const std::string strType = TYPES[input.IntegralInRange<uint8_t>(0, 6)];
            const std::string strKey = input.String();
            const std::string strValue = input.String();

            if (strType == "acc") {
                CAccount account;
                try {
                    CDataStream ss(strValue.data(), strValue.data() + strValue.size(), STREAM_DISK, CLIENT_VERSION);
                    ss >> account;
                } catch (const std::ios_base::failure&) {
                    continue;
                }
                if (account.vchPubKey.IsValid()) CheckStable(account);
                continue;
            }

            CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
            ssKey << strType;
            ssKey.write(strKey.data(), strKey.size());
            CDataStream ssValue(strValue.data(), strValue.data() + strValue.size(), STREAM_DISK, CLIENT_VERSION);
            std::string strReadType, strErr;
            const bool fLoaded = ReadKeyValue(&wallet, ssKey, ssValue, wss, strReadType, strErr);
            assert(strReadType == strType);
            if (fLoaded && strType == "acentry") vEntries.emplace_back(strKey, strValue);
        }

        for (const auto& item : wallet.mapWallet) {
            const CWalletTx& wtx = item.second;
            assert(wtx.GetHash() == item.first);
            for (const char* pszPseudo : {"fromaccount", "n", "timesmart", "spent"}) {
                assert(wtx.mapValue.count(pszPseudo) == 0);
            }
            assert(wtx.strFromAccount.capacity() <= size + MAX_VECTOR_ALLOCATE);
            CheckStable(wtx);
        }
        assert(wallet.wtxOrdered.size() >= wallet.mapWallet.size());
    }

    // The listing's reading of each entry: account and number from the key,
    // the entry from the value.
    std::list<CAccountingEntry> entries;
    for (const auto& entry : vEntries) {
        try {
            CDataStream ssKey(entry.first.data(), entry.first.data() + entry.first.size(), STREAM_DISK, CLIENT_VERSION);
            CDataStream ssValue(entry.second.data(), entry.second.data() + entry.second.size(), STREAM_DISK,
                                CLIENT_VERSION);
            CAccountingEntry acentry;
            ssKey >> acentry.strAccount;
            ssValue >> acentry;
            ssKey >> acentry.nEntryNo;
            entries.push_back(acentry);
        } catch (const std::ios_base::failure&) {
            continue;
        }
    }
    for (const CAccountingEntry& acentry : entries) {
        assert(acentry.strComment.find('\0') == std::string::npos);
        assert(acentry.mapValue.count("n") == 0);
        assert(acentry.strComment.capacity() + acentry.vchExtra.capacity() <= 2 * (size + 1) + MAX_VECTOR_ALLOCATE);
        CheckStable(acentry);
    }
    return 0;
}

} // namespace fuzz_wallet_load_records
