// The payment-URI readers (text and URL): no crash; a refusal leaves the
// record as it was; an accepted URI, written again and read back, gives the
// same fields (for an address made of the characters an address may hold).
#include "qt/guiutil.h"
#include "qt/sendcoinsrecipient.h"

#include <QUrl>

#include <cassert>
#include <cstdint>

namespace fuzz_qt_payment_uri {

namespace {

bool Same(const SendCoinsRecipient& a, const SendCoinsRecipient& b)
{
    return a.address == b.address && a.label == b.label && a.amount == b.amount && a.message == b.message &&
           a.authenticatedMerchant == b.authenticatedMerchant && a.fSubtractFeeFromAmount == b.fSubtractFeeFromAmount &&
           a.nVersion == b.nVersion;
}

bool PlainAddress(const QString& s)
{
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));

    SendCoinsRecipient sentinel("sentinel", "label", 7, "message");
    sentinel.authenticatedMerchant = "merchant";
    sentinel.fSubtractFeeFromAmount = true;
    sentinel.nVersion = 3;

    SendCoinsRecipient rv = sentinel;
    const bool ok = GUIUtil::parseTAVRINURI(text, &rv);
    assert(ok == GUIUtil::parseTAVRINURI(text, nullptr));
    if (!ok) {
        assert(Same(rv, sentinel));
    } else {
        assert(rv.authenticatedMerchant.isEmpty() && !rv.fSubtractFeeFromAmount && rv.nVersion == 1);
        if (PlainAddress(rv.address)) {
            const QString again = GUIUtil::formatTAVRINURI(rv);
            SendCoinsRecipient back;
            assert(GUIUtil::parseTAVRINURI(again, &back));
            assert(Same(back, rv));
        }
    }

    SendCoinsRecipient fromUrl = sentinel;
    if (!GUIUtil::parseTAVRINURI(QUrl(text), &fromUrl)) assert(Same(fromUrl, sentinel));
    return 0;
}

} // namespace fuzz_qt_payment_uri
