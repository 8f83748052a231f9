// Stored payment targets (the core of a saved payment request): no crash; an
// accepted record, written again, reads back to the same fields.
#include "base/streams.h"
#include "base/version.h"
#include "qt/sendcoinsrecipient.h"

#include <QtGlobal>

#include <cassert>
#include <cstdint>
#include <ios>
#include <string>

namespace fuzz_qt_sendcoins_recipient {

namespace {

/** The disk version the saved payment requests are written at. */
const int REQUEST_DISK_VERSION = 160604;

void QuietRecipientLog(QtMsgType, const QMessageLogContext&, const QString&) {}

std::string RequestBytes(const SendCoinsRecipient& rcp)
{
    std::string bytes;
    if (rcp.paymentRequest.IsInitialized()) assert(rcp.paymentRequest.SerializeToString(&bytes));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qInstallMessageHandler(QuietRecipientLog);
    CDataStream ss(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size, STREAM_DISK,
                   REQUEST_DISK_VERSION);
    SendCoinsRecipient rcp;
    try {
        ss >> rcp;
    } catch (const std::ios_base::failure&) {
        qInstallMessageHandler(nullptr);
        return 0;
    }
    assert(!rcp.fSubtractFeeFromAmount);

    CDataStream out(STREAM_DISK, REQUEST_DISK_VERSION);
    out << rcp;
    SendCoinsRecipient again;
    out >> again;
    assert(out.empty());
    assert(again.nVersion == rcp.nVersion);
    assert(again.address == rcp.address);
    assert(again.label == rcp.label);
    assert(again.amount == rcp.amount);
    assert(again.message == rcp.message);
    assert(again.authenticatedMerchant == rcp.authenticatedMerchant);
    assert(again.paymentRequest.IsInitialized() == rcp.paymentRequest.IsInitialized());
    assert(RequestBytes(again) == RequestBytes(rcp));
    qInstallMessageHandler(nullptr);
    return 0;
}

} // namespace fuzz_qt_sendcoins_recipient
