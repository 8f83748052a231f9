// The stored texts of proxy addresses: every text gives a host and a port,
// and writing them reads back the same; a host and port written (the input
// split at its first NUL) read back unchanged when both are there and the
// port holds no colon.
#include "qt/optionsmodel.h"

#include <cassert>
#include <cstdint>

namespace fuzz_qt_proxy_text {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString stored = QString::fromUtf8(bytes);

    const ProxySetting s = GetProxySetting(stored);
    assert(!s.ip.isEmpty() && !s.port.isEmpty());
    const ProxySetting again = GetProxySetting(ProxySettingText(s.ip, s.port));
    assert(again.ip == s.ip && again.port == s.port);

    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        const QString ip = QString::fromUtf8(bytes.left(nul));
        const QString port = QString::fromUtf8(bytes.mid(nul + 1));
        if (!ip.isEmpty() && !port.isEmpty() && !port.contains(':')) {
            const ProxySetting written = GetProxySetting(ProxySettingText(ip, port));
            assert(written.ip == ip && written.port == port);
        }
    }
    return 0;
}

} // namespace fuzz_qt_proxy_text
