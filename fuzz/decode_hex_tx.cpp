// DecodeHexTx under both flags, on the input as text and on the hex of the
// input. A decoded transaction writes back to hex that decodes again to the
// same txid and wtxid.
#include "base/utilstrencodings.h"
#include "types/core_read.h"
#include "types/core_write.h"
#include "types/transaction.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_decode_hex_tx {

namespace {

void Check(const std::string& text, bool fTryNoWitness)
{
    CMutableTransaction mtx;
    if (!DecodeHexTx(mtx, text, fTryNoWitness)) return;
    const CTransaction tx(mtx);

    // With witness data the extended form is written, which only the
    // witness-allowed reading takes; without, the plain form, which the
    // reading without witness takes first (also when there are no inputs).
    const std::string hex = EncodeHexTx(tx);
    CMutableTransaction again;
    assert(DecodeHexTx(again, hex, !tx.HasWitnessData()));
    const CTransaction txAgain(again);
    assert(txAgain.GetHash() == tx.GetHash());
    assert(txAgain.GetWitnessHash() == tx.GetWitnessHash());
    assert(EncodeHexTx(txAgain) == hex);

    const std::string stripped = EncodeHexTx(tx, SERIALIZE_WITHOUT_WITNESS);
    assert(stripped.size() <= hex.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string hex = HexStr(data, data + size);
    for (bool fTryNoWitness : {false, true}) {
        Check(text, fTryNoWitness);
        Check(hex, fTryNoWitness);
    }
    return 0;
}

} // namespace fuzz_decode_hex_tx
