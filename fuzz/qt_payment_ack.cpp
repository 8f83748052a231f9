// Merchants' acknowledgements: no crash; an accepted one holds its payment
// and reads back the same after encoding.
#include "paymentrequest.pb.h"

#include <cassert>
#include <cstdint>
#include <string>

namespace fuzz_qt_payment_ack {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000) return 0;
    payments::PaymentACK ack;
    if (!ack.ParseFromArray(data, int(size))) return 0;
    assert(ack.IsInitialized() && ack.has_payment());
    const std::string encoded = ack.SerializeAsString();
    payments::PaymentACK again;
    assert(again.ParseFromString(encoded));
    assert(again.SerializeAsString() == encoded);
    assert(again.memo() == ack.memo());
    return 0;
}

} // namespace fuzz_qt_payment_ack
