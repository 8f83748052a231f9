// The payment-URI writer and readers of GUIUtil.
#include "qt/guiutil.h"

#include "qt/TAVRINunits.h"
#include "qt/sendcoinsrecipient.h"

#include <QUrl>
#include <QUrlQuery>

namespace GUIUtil {

bool parseTAVRINURI(const QUrl& uri, SendCoinsRecipient* out)
{
    // QUrl turns the scheme into lower case, so "TAVRIN:" and "tavrin:" both pass this test.
    if (!uri.isValid() || uri.scheme() != QString("tavrin")) return false;

    SendCoinsRecipient rv;
    rv.address = uri.path(QUrl::FullyDecoded);
    // A trailing slash comes from URIs written in the double-slash form.
    if (rv.address.endsWith("/")) rv.address.truncate(rv.address.length() - 1);
    rv.amount = 0;

    // Fully decoded: the default form keeps "%25" and "%2B" encoded.
    const QUrlQuery uriQuery(uri);
    const QList<QPair<QString, QString>> items = uriQuery.queryItems(QUrl::FullyDecoded);
    for (const QPair<QString, QString>& item : items) {
        QString key = item.first;
        // Set while a "req-" parameter has not been recognised. "req-label=x" is read as "label",
        // "req-foo=1" rejects the whole URI, and a plain "foo=1" is skipped.
        bool fShouldReturnFalse = false;
        if (key.startsWith("req-")) {
            key.remove(0, 4);
            fShouldReturnFalse = true;
        }

        if (key == "label") {
            rv.label = item.second;
            fShouldReturnFalse = false;
        }
        if (key == "message") {
            rv.message = item.second;
            fShouldReturnFalse = false;
        } else if (key == "amount") {
            // An empty amount leaves the value read so far, 0 at first; one that does not parse
            // rejects the URI. When a key is repeated, the last one wins.
            if (!item.second.isEmpty()) {
                if (!TAVRINUnits::parse(TAVRINUnits::TVN, item.second, &rv.amount)) return false;
            }
            fShouldReturnFalse = false;
        }

        if (fShouldReturnFalse) return false;
    }
    if (out) *out = rv;
    return true;
}

bool parseTAVRINURI(QString uri, SendCoinsRecipient* out)
{
    if (uri.startsWith("TAVRIN://", Qt::CaseInsensitive)) uri.replace(0, 9, "TAVRIN:");
    const QUrl uriInstance(uri);
    return parseTAVRINURI(uriInstance, out);
}

QString formatTAVRINURI(const SendCoinsRecipient& info)
{
    QString ret = QString("TAVRIN:") + info.address;
    int paramCount = 0;

    // A zero amount is left out, which reads back as 0. paramCount tells whether the next
    // parameter starts with "?" or "&": address X with only the label "A&B" gives
    // "TAVRIN:X?label=A%26B".
    if (info.amount) {
        ret += QString("?amount=%1").arg(TAVRINUnits::format(TAVRINUnits::TVN, info.amount, false, TAVRINUnits::SeparatorNever));
        paramCount++;
    }

    if (!info.label.isEmpty()) {
        const QString lbl(QUrl::toPercentEncoding(info.label));
        ret += QString("%1label=%2").arg(paramCount == 0 ? "?" : "&", lbl);
        paramCount++;
    }

    if (!info.message.isEmpty()) {
        const QString msg(QUrl::toPercentEncoding(info.message));
        ret += QString("%1message=%2").arg(paramCount == 0 ? "?" : "&", msg);
        paramCount++;
    }

    return ret;
}

} // namespace GUIUtil
