// Stored payment requests of the receive page through the request table's
// reader: no crash, a record that cannot be read is refused with a reason,
// and an accepted record written again reads back to the same fields.
#include "qt/recentrequeststablemodel.h"

#include <QtGlobal>

#include <cassert>
#include <cstdint>
#include <string>

namespace fuzz_qt_request_record {

namespace {

void QuietRecordLog(QtMsgType, const QMessageLogContext&, const QString&) {}

std::string RequestBytes(const RecentRequestEntry& entry)
{
    std::string bytes;
    const PaymentRequestPlus& request = entry.recipient.paymentRequest;
    if (request.IsInitialized()) assert(request.SerializeToString(&bytes));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qInstallMessageHandler(QuietRecordLog);
    const std::string record(reinterpret_cast<const char*>(data), size);
    RecentRequestEntry entry;
    std::string strError;
    if (!ReadRecentRequest(record, entry, strError)) {
        assert(!strError.empty());
        qInstallMessageHandler(nullptr);
        return 0;
    }
    assert(!entry.recipient.fSubtractFeeFromAmount);

    const std::string written = WriteRecentRequest(entry);
    RecentRequestEntry again;
    assert(ReadRecentRequest(written, again, strError));
    assert(again.nVersion == entry.nVersion);
    assert(again.id == entry.id);
    assert(again.date.toTime_t() == entry.date.toTime_t());
    assert(again.recipient.nVersion == entry.recipient.nVersion);
    assert(again.recipient.address == entry.recipient.address);
    assert(again.recipient.label == entry.recipient.label);
    assert(again.recipient.amount == entry.recipient.amount);
    assert(again.recipient.message == entry.recipient.message);
    assert(again.recipient.authenticatedMerchant == entry.recipient.authenticatedMerchant);
    assert(RequestBytes(again) == RequestBytes(entry));
    assert(WriteRecentRequest(again) == written);
    qInstallMessageHandler(nullptr);
    return 0;
}

} // namespace fuzz_qt_request_record
