// The URI branch of the payment server's item handling ("TAVRIN:" and the
// input): no crash, and only web addresses (http and https) are ever
// fetched. The server does not listen and has no network access.
#include "qt/paymentserver.h"

#include "types/chainparams.h"
#include "types/chainparamsbase.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cassert>
#include <cstdint>

namespace fuzz_qt_payment_uri_branch {

namespace {

void CheckFetchedUrls(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    static const QString fetch = "PaymentServer::handleURIOrFile: fetchRequest( QUrl(\"";
    if (!msg.startsWith(fetch)) return;
    const QString url = msg.mid(fetch.size());
    assert(url.startsWith("http:") || url.startsWith("https:"));
}

PaymentServer& UriBranchServer()
{
    // One for the whole run: its end would release the message library.
    static PaymentServer* server = [] {
        SelectParams(CBaseChainParams::MAIN);
        PaymentServer* s = new PaymentServer(nullptr, false);
        s->uiReady();
        return s;
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    qInstallMessageHandler(CheckFetchedUrls);
    const QString uri = "TAVRIN:" + QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    UriBranchServer().handleURIOrFile(uri);
    qInstallMessageHandler(nullptr);
    return 0;
}

} // namespace fuzz_qt_payment_uri_branch
