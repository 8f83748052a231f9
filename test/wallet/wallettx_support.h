// Hand-made wallet transactions for the tests of the "tx" record, the loader
// and the in-memory model, and raw record bytes written through a CDB handle.
#ifndef TAVRIN_TEST_WALLET_WALLETTX_SUPPORT_H
#define TAVRIN_TEST_WALLET_WALLETTX_SUPPORT_H

#include "base/streams.h"
#include "types/transaction.h"
#include "wallet/db.h"
#include "wallet/wallettx.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test {

/** A transaction spending (prev, n) with one signature byte, paying two
 *  outputs; a witness item when fWitness. */
inline SharedTransaction SpendTx(const uint256& prev, uint32_t n, CAmount nValue, unsigned char chSig = 0x51,
                                 bool fWitness = false)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vin.emplace_back(COutPoint(prev, n), CScript() << std::vector<unsigned char>{chSig});
    if (fWitness) mtx.vin[0].scriptWitness.stack.push_back(std::vector<unsigned char>{0xAA, chSig});
    mtx.vout.emplace_back(nValue, CScript() << OP_TRUE);
    mtx.vout.emplace_back(1000, CScript() << OP_2);
    return MakeSharedTransaction(std::move(mtx));
}

/** A coinbase paying nValue; nHeight makes it unique. */
inline SharedTransaction CoinbaseTx(int nHeight, CAmount nValue = 5000000000)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(), CScript() << nHeight << OP_0);
    mtx.vout.emplace_back(nValue, CScript() << OP_TRUE);
    return MakeSharedTransaction(std::move(mtx));
}

template <typename T>
std::vector<unsigned char> Serialized(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

/** A record value given as its bytes. */
struct RawBytes {
    std::vector<unsigned char> vch;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!vch.empty()) s.write(reinterpret_cast<const char*>(vch.data()), vch.size());
    }
};

} // namespace test

#endif
