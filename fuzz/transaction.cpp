// Reads a transaction from the input, with witness data allowed and without.
// A transaction that reads writes back to the bytes it was read from (the one
// exception being the extended form with only empty witness stacks, which
// writes the plain form), its txid is the hash of its form without witness
// data, and its sizes and weight agree with its written forms.
#include "base/streams.h"
#include "base/version.h"
#include "types/hash.h"
#include "types/transaction.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <vector>

namespace fuzz_transaction {

namespace {

std::vector<unsigned char> Write(const CMutableTransaction& tx, int nVersion)
{
    CDataStream ss(STREAM_NETWORK, nVersion);
    ss << tx;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

void CheckRead(const uint8_t* data, size_t size, int nVersion)
{
    CDataStream ss(data, data + size, STREAM_NETWORK, nVersion);
    CMutableTransaction mtx;
    try {
        ss >> mtx;
    } catch (const std::ios_base::failure&) {
        return;
    }
    const std::vector<unsigned char> vRead(data, data + (size - ss.size()));
    const bool fAllowWitness = !(nVersion & SERIALIZE_WITHOUT_WITNESS);

    const std::vector<unsigned char> vWritten = Write(mtx, nVersion);
    if (vWritten != vRead) {
        // Only a marker and flag with nothing behind them may be dropped.
        assert(fAllowWitness && !mtx.HasWitnessData());
        assert(vRead.size() > 4 && vRead[4] == 0);
    }

    const CTransaction tx(mtx);
    const std::vector<unsigned char> vPlain = Write(mtx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    const std::vector<unsigned char> vFull = Write(mtx, PROTOCOL_VERSION);
    assert(tx.GetHash() == Hash(vPlain.begin(), vPlain.end()));
    assert(tx.GetHash() == mtx.GetHash());
    assert(tx.GetWitnessHash() == (tx.HasWitnessData() ? Hash(vFull.begin(), vFull.end()) : tx.GetHash()));
    assert(tx.GetTotalSize() == vFull.size());
    assert(GetTransactionWeight(tx) == static_cast<int64_t>(vPlain.size() * (WITNESS_WEIGHT_FACTOR - 1) + vFull.size()));

    // The shared form reads the same bytes to the same transaction.
    CDataStream ss2(vRead.begin(), vRead.end(), STREAM_NETWORK, nVersion);
    const CTransaction txShared(deserialize, ss2);
    assert(ss2.empty());
    assert(txShared.GetHash() == tx.GetHash() && txShared.GetWitnessHash() == tx.GetWitnessHash());

    try {
        (void)tx.GetValueOut();
    } catch (const std::runtime_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckRead(data, size, PROTOCOL_VERSION);
    CheckRead(data, size, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    return 0;
}

} // namespace fuzz_transaction
