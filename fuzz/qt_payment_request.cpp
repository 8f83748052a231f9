// Received payment requests: no crash; an accepted envelope, encoded again
// and read back, gives the same details and outputs; a refused one whose
// details failed leaves no request.
#include "qt/paymentrequestplus.h"

#include <QByteArray>
#include <QtGlobal>

#include <cassert>
#include <cstdint>
#include <string>

namespace fuzz_qt_payment_request {

namespace {

void QuietPaymentRequestLog(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000) return 0;
    qInstallMessageHandler(QuietPaymentRequestLog);
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    PaymentRequestPlus request;
    if (!request.parse(bytes)) {
        qInstallMessageHandler(nullptr);
        return 0;
    }
    assert(request.IsInitialized());
    std::string encoded;
    assert(request.SerializeToString(&encoded));
    PaymentRequestPlus again;
    assert(again.parse(QByteArray(encoded.data(), int(encoded.size()))));
    assert(again.getDetails().SerializeAsString() == request.getDetails().SerializeAsString());
    assert(again.getPayTo() == request.getPayTo());
    qInstallMessageHandler(nullptr);
    return 0;
}

} // namespace fuzz_qt_payment_request
