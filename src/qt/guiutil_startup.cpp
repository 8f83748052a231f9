// The start-on-login entry of GUIUtil: an XDG autostart desktop entry that
// starts the running program minimised on the network chosen on the command
// line, one entry per network.
#include "qt/guiutil.h"

#include "base/args.h"
#include "base/fs.h"
#include "types/chainparamsbase.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <boost/system/error_code.hpp>

namespace GUIUtil {

namespace {

/** The autostart folder; empty without an absolute XDG_CONFIG_HOME or a HOME. */
QString AutostartDirectory()
{
    const QString configHome = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (!configHome.isEmpty() && QDir::isAbsolutePath(configHome)) return configHome + "/autostart";
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    if (home.isEmpty()) return QString();
    return home + "/.config/autostart";
}

/** The entry's base name for the network chosen on the command line. */
QString EntryName()
{
    const std::string chain = ChainNameFromCommandLine();
    if (chain == CBaseChainParams::MAIN) return "TAVRIN";
    if (chain == CBaseChainParams::TESTNET) return "TAVRIN (testnet)";
    return QString("TAVRIN (%1)").arg(QString::fromStdString(chain));
}

/** A string value of a desktop entry: backslash, line ends and tab escaped. */
QString EscapeString(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

/** One argument of an Exec line: double-quoted when it holds a blank or a
 *  reserved character, with ", `, $ and \ escaped inside the quotes; a
 *  percent sign is doubled, as field codes start with it. */
QString QuoteExecArgument(const QString& arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool fQuote = arg.isEmpty();
    for (const QChar c : arg) {
        if (reserved.contains(c)) fQuote = true;
    }
    QString out;
    for (const QChar c : arg) {
        if (fQuote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return fQuote ? "\"" + out + "\"" : out;
}

} // namespace

QString StartupShortcutPath()
{
    const QString dir = AutostartDirectory();
    if (dir.isEmpty()) return QString();
    return dir + "/" + EntryName() + ".desktop";
}

bool GetStartOnSystemStartup()
{
    const QString path = StartupShortcutPath();
    if (path.isEmpty()) return false;
    boost::system::error_code ec;
    const fs::file_status status = fs::symlink_status(qstringToBoostPath(path), ec);
    return !ec && status.type() != fs::file_not_found && status.type() != fs::status_error;
}

bool SetStartOnSystemStartup(bool fAutoStart)
{
    const QString path = StartupShortcutPath();
    if (path.isEmpty()) return false;

    // Whatever is there goes first; a missing entry is no error.
    boost::system::error_code ec;
    fs::remove(qstringToBoostPath(path), ec);
    if (ec) return false;
    if (!fAutoStart) return true;

    try {
        CreatePrivateDirectories(qstringToBoostPath(QFileInfo(path).absolutePath()));
    } catch (const fs::filesystem_error&) {
        return false;
    }

    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (program.isEmpty()) return false;
    const QString args = QString(" -min -testnet=%1 -regtest=%2")
                             .arg(GetBoolArg("-testnet", false) ? 1 : 0)
                             .arg(GetBoolArg("-regtest", false) ? 1 : 0);

    QString entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=" + EscapeString(EntryName()) + "\n";
    entry += "Exec=" + EscapeString(QuoteExecArgument(program)) + args + "\n";
    entry += "Path=" + EscapeString(QFileInfo(program).absolutePath()) + "\n";
    entry += "Terminal=false\n";

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = entry.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace GUIUtil
