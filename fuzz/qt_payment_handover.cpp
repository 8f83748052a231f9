// The hand-over decoder: no crash; a complete message's text, written again
// the way a second instance writes it, gives the same bytes; any shorter
// prefix of it needs more; a verdict never depends on bytes past the message.
#include "qt/paymentserver.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>

#include <cassert>
#include <cstdint>

namespace fuzz_qt_payment_handover {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    QString text;
    const HandOverRead status = ReadHandOverMessage(bytes, text);
    if (status != HandOverRead::COMPLETE) {
        if (status == HandOverRead::MALFORMED) {
            QString more;
            assert(ReadHandOverMessage(bytes + QByteArray("tail", 4), more) == HandOverRead::MALFORMED);
        }
        return 0;
    }
    const int nLength = 4 + 2 * text.size();
    assert(nLength <= bytes.size());

    QByteArray written;
    QDataStream out(&written, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << text;
    assert(written == bytes.left(nLength));

    QString shorter;
    assert(ReadHandOverMessage(bytes.left(nLength - 1), shorter) == HandOverRead::NEED_MORE);
    QString longer;
    assert(ReadHandOverMessage(bytes + QByteArray("tail", 4), longer) == HandOverRead::COMPLETE && longer == text);
    return 0;
}

} // namespace fuzz_qt_payment_handover
