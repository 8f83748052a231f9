/*
 * Computes display strings, history positions and key decisions from plain arguments and leaves
 * applying them to the caller. MessageRow takes its style class from CategoryClass, and NodeDetail
 * passes its byte counts through FormatBytes and its translatable words through Tr. History alone
 * keeps state between calls: add puts the position past the newest entry, and browse moves it from
 * there.
 */
#include "qt/rpcconsolestatus.h"

#include "qt/guiutil.h"
#include "qt/peertablemodel.h"

#include <QCoreApplication>

namespace ConsoleStatus {

namespace {

QString Tr(const char* text)
{
    // The context must stay "RPCConsole", because translations are looked up by context and source
    // text together; under another one the English text would appear.
    return QCoreApplication::translate("RPCConsole", text);
}

} // namespace

QString FormatBytes(quint64 bytes)
{
    // Integer division drops the remainder, so 1536 bytes give "1 KB" and 1048575 bytes give "1023
    // KB".
    if (bytes < 1024) return QString("%1 B").arg(bytes);
    if (bytes < 1024 * 1024) return QString("%1 KB").arg(bytes / 1024);
    if (bytes < 1024 * 1024 * 1024) return QString("%1 MB").arg(bytes / 1024 / 1024);
    return QString("%1 GB").arg(bytes / 1024 / 1024 / 1024);
}

QString NetworkStateText(int total, int in, int out, bool active)
{
    QString text = QString::number(total) + " (" + Tr("In:") + " " + QString::number(in) + " / " + Tr("Out:") + " " +
                   QString::number(out) + ")";
    if (!active) text += " (" + Tr("Network activity disabled") + ")";
    return text;
}

QString MempoolUsageText(size_t dynUsage)
{
    if (dynUsage > 999999) return QString::number(dynUsage / 1000000.0, 'f', 2) + " MB";
    return QString::number(dynUsage / 1000.0, 'f', 2) + " KB";
}

QString CategoryClass(int category)
{
    // RPCExecutor sends its replies with the bare numbers 3 and 4, so the enumerators must keep
    // these values.
    switch (category) {
    case CMD_REQUEST:
        return "cmd-request";
    case CMD_REPLY:
        return "cmd-reply";
    case CMD_ERROR:
        return "cmd-error";
    default:
        return "misc";
    }
}

QString MessageRow(int category, const QString& message, bool html, const QString& time)
{
    const QString strClass = CategoryClass(category);
    QString row = "<table><tr><td class=\"time\" width=\"65\">" + time + "</td>";
    // The class name doubles as the image source, so a renamed class needs its icon under the same
    // new name.
    row += "<td class=\"icon\" width=\"32\"><img src=\"" + strClass + "\"></td>";
    row += "<td class=\"message " + strClass + "\" valign=\"middle\">";
    // With html true the message enters the row unchanged, so the caller must have escaped any
    // plain text in it.
    row += html ? message : GUIUtil::HtmlEscape(message, false);
    row += "</td></tr></table>";
    return row;
}

int GraphRangeMinutes(int sliderValue)
{
    return sliderValue * 5;
}

QString GraphRangeText(int mins)
{
    // The formatter takes seconds: slider position 6 means 30 minutes, passed as 1800 and shown as
    // "30 m".
    return GUIUtil::formatDurationStr(mins * 60);
}

void History::add(const QString& command)
{
    // A repeated command keeps one entry, now the newest.
    vEntries.removeAll(command);
    vEntries.append(command);
    while (vEntries.size() > MAX_ENTRIES) vEntries.removeFirst();
    nPosition = vEntries.size();
    strSaved = QString();
}

QString History::browse(int offset, const QString& currentText)
{
    // Only a position past the newest entry shows the user's own draft, so it is saved there
    // before moving. With entries a, b and draft x, -1 saves x and returns b; +1 then returns x.
    if (nPosition == vEntries.size()) strSaved = currentText;
    nPosition += offset;
    // Clamping makes further steps at either end stay put; with an empty history the current text
    // comes back.
    if (nPosition < 0) nPosition = 0;
    if (nPosition > vEntries.size()) nPosition = vEntries.size();
    if (nPosition < vEntries.size()) return vEntries[nPosition];
    return strSaved.isNull() ? QString("") : strSaved;
}

KeyAction KeyRoute(KeyTarget target, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if (target == KeyTarget::LINE_EDIT) {
        if (key == Qt::Key_Up) return KeyAction::BROWSE_UP;
        if (key == Qt::Key_Down) return KeyAction::BROWSE_DOWN;
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) return KeyAction::POST_TO_MESSAGES;
    } else if (target == KeyTarget::COMPLETER_POPUP) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return KeyAction::POST_TO_LINE_EDIT;
    } else if (target == KeyTarget::MESSAGES) {
        // Modifiers are compared for equality, so Ctrl+C passes and copying from the messages view
        // still works. Keys without text, such as the arrows, also pass.
        const bool fTyped = modifiers == Qt::NoModifier && !text.isEmpty() && key != Qt::Key_Tab;
        const bool fPaste = (modifiers == Qt::ControlModifier && key == Qt::Key_V) ||
                            (modifiers == Qt::ShiftModifier && key == Qt::Key_Insert);
        if (fTyped || fPaste) return KeyAction::FOCUS_LINE_EDIT;
    }
    return KeyAction::PASS;
}

QMap<QString, QString> NodeDetail(const CNodeCombinedStats& stats, int64_t now)
{
    const CNodeStats& node = stats.nodeStats;
    QMap<QString, QString> detail;

    QString heading = QString::fromStdString(node.addrName) + " " + Tr("(node id: %1)").arg(node.nodeid);
    if (!node.addrLocal.empty()) heading += "<br />" + Tr("via %1").arg(QString::fromStdString(node.addrLocal));
    detail["peerHeading"] = heading;
    detail["peerServices"] = GUIUtil::formatServicesStr(node.nServices);
    // Zero means nothing was sent yet. Otherwise now must come from the same clock as the node's
    // times, in seconds.
    detail["peerLastSend"] =
        node.nLastSend ? GUIUtil::formatDurationStr(static_cast<int>(now - node.nLastSend)) : Tr("never");
    detail["peerLastRecv"] =
        node.nLastRecv ? GUIUtil::formatDurationStr(static_cast<int>(now - node.nLastRecv)) : Tr("never");
    detail["peerBytesSent"] = FormatBytes(node.nSendBytes);
    detail["peerBytesRecv"] = FormatBytes(node.nRecvBytes);
    detail["peerConnTime"] = GUIUtil::formatDurationStr(static_cast<int>(now - node.nTimeConnected));
    detail["peerPingTime"] = GUIUtil::formatPingTime(node.dPingTime);
    detail["peerPingWait"] = GUIUtil::formatPingTime(node.dPingWait);
    detail["peerMinPing"] = GUIUtil::formatPingTime(node.dMinPing);
    detail["timeoffset"] = GUIUtil::formatTimeOffset(node.nTimeOffset);
    detail["peerVersion"] = QString::number(node.nVersion);
    detail["peerSubversion"] = QString::fromStdString(node.cleanSubVer);
    detail["peerDirection"] = node.fInbound ? Tr("Inbound") : Tr("Outbound");
    detail["peerHeight"] = QString::number(node.nStartingHeight);
    detail["peerWhitelisted"] = node.fWhitelisted ? Tr("Yes") : Tr("No");

    if (stats.fNodeStateStatsAvailable) {
        const CNodeStateStats& state = stats.nodeStateStats;
        detail["peerBanScore"] = QString::number(state.nMisbehaviorScore);
        // Height 0 is a real value; negative heights read as "Unknown".
        detail["peerSyncHeight"] =
            state.nPeerBestHeight > -1 ? QString::number(state.nPeerBestHeight) : Tr("Unknown");
        detail["peerCommonHeight"] =
            state.nCommonAncestorHeight > -1 ? QString::number(state.nCommonAncestorHeight) : Tr("Unknown");
    }
    return detail;
}

} // namespace ConsoleStatus
