// Helpers every GUI window shares: formatting for the debug window, address
// and amount fields, HTML escaping, view and clipboard helpers, file dialogs,
// window geometry in the settings store, the dust test of a payment, the
// payment-URI writer and readers, and the start-on-login entry. GUI thread
// only, except blockingGUIThreadConnection, which exists for other threads.
#ifndef TAVRIN_QT_GUIUTIL_H
#define TAVRIN_QT_GUIUTIL_H

#include "base/fs.h"
#include "types/amount.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QProgressBar>
#include <QString>
#include <QTableView>

class CChainParams;
class QValidatedLineEdit;
class SendCoinsRecipient;

QT_BEGIN_NAMESPACE
class QAbstractItemView;
class QDateTime;
class QFont;
class QFontMetrics;
class QLineEdit;
class QUrl;
class QWidget;
QT_END_NAMESPACE

namespace GUIUtil {

/** U+2248, the approximation sign put before estimated values. */
extern const QString ASYMP_UTF8;

/** Text before the first blank, all of it when there is none. */
QString UpToBlank(const QString& text);

/** Filler of the example address in the address field's placeholder. */
extern const unsigned char dummydata[24];

/** The system locale's short date, a blank and the time as hh:mm. */
QString dateTimeStr(const QDateTime& datetime);
/** The same for Unix seconds, read as an unsigned 32-bit value. */
QString dateTimeStr(qint64 nTime);

/** The system's fixed-pitch font. */
QFont fixedPitchFont();

/** Text that starts like an address of the network but is not a valid one:
 *  its key-hash prefix and dummydata in Base58, the last byte stepped until
 *  the text fails the address test; empty if no step does. */
QString DummyAddress(const CChainParams& params);

/** Prepares an address field inside `parent`: focus proxy, fixed-pitch font,
 *  the placeholder with an example, the typing filter and the check validator. */
void setupAddressWidget(QValidatedLineEdit* widget, QWidget* parent);
/** An amount field: non-negative, 8 decimals, right aligned. */
void setupAmountWidget(QLineEdit* widget, QWidget* parent);

/** Reads a payment URI; on success (and only then) fills `out` (may be null)
 *  with its address, label, amount and message, all else at defaults. */
bool parseTAVRINURI(const QUrl& uri, SendCoinsRecipient* out);
/** The same for text; "TAVRIN://" in any case is read as "TAVRIN:". */
bool parseTAVRINURI(QString uri, SendCoinsRecipient* out);
/** The payment URI of a record's address, amount, label and message. */
QString formatTAVRINURI(const SendCoinsRecipient& info);

/** Whether paying `amount` to the address text makes a dust output. */
bool isDust(const QString& address, const CAmount& amount);

/** "<", ">", "&" and double quotes as HTML entities; with fMultiLine every
 *  line feed then becomes "<br>\n". */
QString HtmlEscape(const QString& str, bool fMultiLine = false);
QString HtmlEscape(const std::string& str, bool fMultiLine = false);

/** Puts the data of `role` of the first selected row's cell in `column` on the
 *  clipboard; nothing without a view, a selection model or a selection. */
void copyEntryData(QAbstractItemView* view, int column, int role = Qt::EditRole);
/** The indexes of `column` in the selected rows; empty without a view or a
 *  selection model. */
QList<QModelIndex> getEntryData(QAbstractItemView* view, int column);

/** The text on the clipboard and on the selection clipboard. */
void setClipboard(const QString& str);

/** The suffix a file-dialog filter such as "Comma separated file (*.csv)"
 *  selects; empty when the filter does not name one. */
QString FilterSuffix(const QString& filter);
/** The chosen name with "." and the suffix appended when it has no suffix of
 *  its own (no second dot when it already ends with one). */
QString AppendSuffix(const QString& filename, const QString& suffix);

/** A save dialog (start: `dir`, else the documents folder) whose result gets
 *  the selected filter's suffix when it has none; empty when cancelled. The
 *  selected suffix goes to selectedSuffixOut when not null. */
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut);
/** An open dialog with the same arguments; no suffix is appended. */
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut);

/** Direct on the GUI thread, blocking-queued on any other. */
Qt::ConnectionType blockingGUIThreadConnection();

/** Whether the window at the point (in w's coordinates) is w itself. */
bool checkPoint(const QPoint& p, const QWidget* w);
/** Whether any corner or the centre of w is covered by another window. */
bool isObscured(QWidget* w);

/** Opens the network's debug.log with the desktop's program, if it exists. */
void openDebugLogfile();

/** Font substitution for a user-interface language; none is needed here. */
void SubstituteFonts(const QString& language);

/** Wraps long plain tool tips as rich text, so that they break into lines. */
class ToolTipToRichTextFilter : public QObject
{
    Q_OBJECT

public:
    explicit ToolTipToRichTextFilter(int size_threshold, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* obj, QEvent* evt) override;

private:
    int size_threshold;
};

/** Keeps the last column of a table stretched to the view's width while the
 *  user resizes the others. */
class TableViewLastColumnResizingFixer : public QObject
{
    Q_OBJECT

public:
    TableViewLastColumnResizingFixer(QTableView* table, int lastColMinimumWidth, int allColsMinimumWidth, QObject* parent);
    void stretchColumnWidth(int column);

private:
    QTableView* tableView;
    int lastColumnMinimumWidth;
    int allColumnsMinimumWidth;
    int lastColumnIndex;
    int columnCount;
    int secondToLastColumnIndex;

    void adjustTableColumnsWidth();
    int getAvailableWidthForColumn(int column);
    int getColumnsWidth();
    void connectViewHeadersSignals();
    void disconnectViewHeadersSignals();
    void setViewHeaderResizeMode(int logicalIndex, QHeaderView::ResizeMode resizeMode);
    void resizeColumn(int nColumnIndex, int width);

private Q_SLOTS:
    void on_sectionResized(int logicalIndex, int oldSize, int newSize);
    void on_geometriesChanged();
};

/** The autostart entry's path for the network chosen on the command line;
 *  empty when there is no autostart folder (no absolute XDG_CONFIG_HOME and
 *  no HOME). */
QString StartupShortcutPath();
/** Whether anything exists at the autostart entry's path. */
bool GetStartOnSystemStartup();
/** Writes (true) or removes (false) the autostart entry; whether that state
 *  was reached. Nothing is touched without an autostart folder. */
bool SetStartOnSystemStartup(bool fAutoStart);

/** Stores the window's position and size under the prefix and "Pos"/"Size". */
void saveWindowGeometry(const QString& strSetting, QWidget* parent);
/** Restores them; a missing or (0, 0) position centres the window. */
void restoreWindowGeometry(const QString& strSetting, const QSize& defaultSizeIn, QWidget* parent);

/** Paths from text and back, through UTF-8. */
fs::path qstringToBoostPath(const QString& path);
QString boostPathToQString(const fs::path& path);

/** Seconds as days, hours, minutes and seconds ("1 h 2 m 5 s"). */
QString formatDurationStr(int secs);
/** The names of the service bits 0 to 7, joined by " & "; "None" for none. */
QString formatServicesStr(quint64 mask);
/** "N/A" for no answer yet, otherwise milliseconds. */
QString formatPingTime(double dPingTime);
QString formatTimeOffset(qint64 nTimeOffset);
/** Seconds in words, from seconds up to years and weeks; a negative age
 *  (a tip stamped ahead of the local clock) counts as 0. */
QString formatNiceTimeOffset(qint64 secs);

/** The widest amounts a view may show, in every unit: the largest amount,
 *  negative, with every decimal and separators, in brackets (as an
 *  unconfirmed one), and with fUnit followed by the unit's name. */
QStringList widestAmountTexts(bool fUnit);
/** The width an address takes in the font: the mean advance of the
 *  address alphabet for each of the longest address's characters, with a
 *  fifth more for the spread between addresses. */
int addressTextWidth(const QFontMetrics& fm);
/** The widest date and time dateTimeStr gives in the locale's short format. */
QString widestDateTimeText();
/** The width a view's column needs to show each of the texts whole in the
 *  view's font: the widest at fractional advances, the item's text margins,
 *  the grid line and nExtra (an icon, an indentation); never less than
 *  nLeast. */
int columnWidthForTexts(const QAbstractItemView* view, const QStringList& texts, int nLeast, int nExtra = 0);
/** The width a label needs to show each of the texts on one line; never
 *  less than nLeast. */
int labelWidthForTexts(const QLabel* label, const QStringList& texts, int nLeast);
/** Grows a window to what its layout needs at its width, the height for
 *  that width included when texts wrap; it never shrinks. */
void growToLayout(QWidget* window);
/** The sheet of a progress bar that shows how much of it is filled, empty
 *  too: a white groove in a frame of #00B0C4 under a chunk of strChunkColour,
 *  its text in strTextColour. */
QString progressBarStyleSheet(const QString& strChunkColour, const QString& strTextColour);

/** Writes the text of an error window to standard error (local encoding,
 *  one line per text), and with fLog to the debug log too (held until the
 *  log opens): a user who started the program from a terminal, or without a
 *  display, sees why it stopped. */
void printErrorToConsole(const QString& text, bool fLog = true);
/** Says on standard error that the program waits for the message window it
 *  is about to show to be closed: without a display nobody sees the window. */
void printMessageWaitToConsole();

/** A label that reports mouse releases. */
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

Q_SIGNALS:
    /** The release position in the label's coordinates. */
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/** A progress bar that reports mouse releases. */
class ClickableProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    using QProgressBar::QProgressBar;

Q_SIGNALS:
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace GUIUtil

#endif // TAVRIN_QT_GUIUTIL_H
