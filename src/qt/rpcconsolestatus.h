// The debug window's display rules without the window: the texts of its
// status figures, the console's message rows, its command history and key
// routing, and the texts of the selected peer's detail panel. The window's
// slots apply them to its widgets. Plain functions; GUI thread, like the
// window (the translations are the window's).
#ifndef TAVRIN_QT_RPCCONSOLESTATUS_H
#define TAVRIN_QT_RPCCONSOLESTATUS_H

#include <QMap>
#include <QString>
#include <QStringList>
#include <Qt>

#include <cstddef>
#include <cstdint>

struct CNodeCombinedStats;

namespace ConsoleStatus {

/** Message categories of the console. */
enum MessageClass {
    CMD_REQUEST = 2,
    CMD_REPLY = 3,
    CMD_ERROR = 4,
};

/** A byte count in whole units of 1024: "1023 B", "1 KB", "5 MB", "2 GB". */
QString FormatBytes(quint64 bytes);

/** "8 (In: 3 / Out: 5)", with " (Network activity disabled)" when inactive. */
QString NetworkStateText(int total, int in, int out, bool active);

/** The memory pool's usage in decimal units, 2 decimals: "1.50 MB", "999.99 KB". */
QString MempoolUsageText(size_t dynUsage);

/** The style class of a message category: "cmd-request", "cmd-reply",
 *  "cmd-error" or "misc". */
QString CategoryClass(int category);

/** One console row (an HTML table of time, icon and message); the message is
 *  escaped unless html is true. */
QString MessageRow(int category, const QString& message, bool html, const QString& time);

/** The traffic graph's range for a slider position (5 minutes a step). */
int GraphRangeMinutes(int sliderValue);
/** The range's label for a range of mins minutes: "30 m", "1 d 2 h". */
QString GraphRangeText(int mins);

/** The console's command history with its browsing position. */
class History
{
public:
    /** At most this many entries are kept, the oldest dropped first. */
    static constexpr int MAX_ENTRIES = 50;

    /** Appends a command, dropping an equal older entry, and ends browsing. */
    void add(const QString& command);
    /** Moves the position by offset (-1 up, +1 down) from the command line's
     *  current text and returns the line's new text. */
    QString browse(int offset, const QString& currentText);

    const QStringList& entries() const { return vEntries; }
    int position() const { return nPosition; }

private:
    QStringList vEntries;
    /** Equals the number of entries when not browsing. */
    int nPosition = 0;
    /** The line's text when browsing began; null until first saved. */
    QString strSaved;
};

/** The widgets whose key presses the console filters. */
enum class KeyTarget {
    LINE_EDIT,
    MESSAGES,
    COMPLETER_POPUP,
    OTHER,
};

/** What the console does with a key press. */
enum class KeyAction {
    BROWSE_UP,              //!< browse the history by -1; consumed
    BROWSE_DOWN,            //!< browse the history by +1; consumed
    POST_TO_MESSAGES,       //!< a copy goes to the messages view; consumed
    POST_TO_LINE_EDIT,      //!< a copy goes to the line edit; consumed
    FOCUS_LINE_EDIT,        //!< focus moves to the line edit and a copy goes there; consumed
    PASS,                   //!< the base filter handles it
};

KeyAction KeyRoute(KeyTarget target, int key, Qt::KeyboardModifiers modifiers, const QString& text);

/** The detail panel's texts by widget object name. Without synchronisation
 *  statistics "peerBanScore", "peerSyncHeight" and "peerCommonHeight" are
 *  left out, so that the widgets keep their texts. now: seconds. */
QMap<QString, QString> NodeDetail(const CNodeCombinedStats& stats, int64_t now);

} // namespace ConsoleStatus

#endif
