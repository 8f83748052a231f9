/*
 * Gives the windows shared helpers for formatting text, preparing input fields, the clipboard,
 * file dialogs, measuring widths and window geometry, plus a few small event-handling classes. The
 * free functions act on the widget or value passed in. Some build on each other: the file dialogs
 * go through StartDirectory and FilterSuffix, and saving also through AppendSuffix;
 * setupAddressWidget shows the text made by DummyAddress; copyEntryData ends in setClipboard. The
 * column fixer listens to its table header's signals, which its own resizing emits too, so it
 * disconnects them around the resizes that must not call it back.
 */
#include "qt/guiutil.h"

#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/logging.h"
#include "mempool/policy.h"
#include "qt/TAVRINaddressvalidator.h"
#include "qt/TAVRINunits.h"
#include "qt/qvalidatedlineedit.h"
#include "script/base58.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/transaction.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegExp>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTextDocument>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace GUIUtil {

const QString ASYMP_UTF8 = QString::fromUtf8("\xE2\x89\x88");

// Cuts at the first blank: "12.50 abc" gives "12.50". A text without a blank comes back whole, and
// one that starts with a blank gives an empty string.
QString UpToBlank(const QString& text)
{
    const int nPos = text.indexOf(' ');
    return nPos < 0 ? text : text.left(nPos);
}

const unsigned char dummydata[24] = {0xeb, 0x15, 0x23, 0x1d, 0xfc, 0xeb, 0x60, 0x92, 0x58, 0x86, 0xb6, 0x7d,
                                     0x06, 0x52, 0x99, 0x92, 0x59, 0x15, 0xae, 0xb1, 0x72, 0xc0, 0x66, 0x47};

QString dateTimeStr(const QDateTime& date)
{
    return QLocale().toString(date.date(), QLocale::ShortFormat) + QString(" ") + date.toString("hh:mm");
}

QString dateTimeStr(qint64 nTime)
{
    // The seconds pass through an unsigned 32-bit number, so the times it can show run from 1970
    // to 2106.
    return dateTimeStr(QDateTime::fromTime_t(static_cast<quint32>(nTime)));
}

QFont fixedPitchFont()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

// Builds a placeholder that looks like an address of this network but fails validation, so nobody
// can pay to the example. It puts the network's version bytes in front of fixed data and changes
// the last byte until the address check refuses the text.
QString DummyAddress(const CChainParams& params)
{
    std::vector<unsigned char> sourcedata = params.Base58Version(CChainParams::VER_KEY_HASH);
    sourcedata.insert(sourcedata.end(), dummydata, dummydata + sizeof(dummydata));
    for (int i = 0; i < 256; ++i) {
        const std::string s = EncodeBase58(sourcedata);
        if (!CTAVRINAddress(s).IsValid()) return QString::fromStdString(s);
        // The byte wraps from 255 to 0, so 256 rounds try each of its values once; if all of them
        // were valid, the result would be empty.
        sourcedata[sourcedata.size() - 1] += 1;
    }
    return QString();
}

void setupAddressWidget(QValidatedLineEdit* widget, QWidget* parent)
{
    // Giving focus to the parent now puts the cursor in the address field.
    parent->setFocusProxy(widget);
    widget->setFont(fixedPitchFont());
    widget->setPlaceholderText(QObject::tr("Enter an TAVRIN Address (e.g. %1)").arg(DummyAddress(Params())));
    // The entry validator is the line edit's own and works while the user types; the check
    // validator is handed to QValidatedLineEdit separately to judge the whole address. Both belong
    // to parent and are deleted with it.
    widget->setValidator(new TAVRINAddressEntryValidator(parent));
    widget->setCheckValidator(new TAVRINAddressCheckValidator(parent));
}

void setupAmountWidget(QLineEdit* widget, QWidget* parent)
{
    QDoubleValidator* amountValidator = new QDoubleValidator(parent);
    // Limits typing to eight decimals and to amounts of zero or more. No upper bound is set, so
    // code that reads the field must check the range itself.
    amountValidator->setDecimals(8);
    amountValidator->setBottom(0.0);
    widget->setValidator(amountValidator);
    widget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

// Builds the output that a payment to this address would create, because the dust test belongs to
// the whole output, script included, and not to the amount alone. The rate is the node's
// dustRelayFee.
bool isDust(const QString& address, const CAmount& amount)
{
    const CTxDestination dest = CTAVRINAddress(address.toStdString()).Get();
    const CScript script = GetScriptForDestination(dest);
    const CTxOut txOut(amount, script);
    return txOut.IsDust(dustRelayFee);
}

QString HtmlEscape(const QString& str, bool fMultiLine)
{
    QString escaped = str.toHtmlEscaped();
    // Line breaks are added after escaping; the other way round the tags themselves would be
    // escaped and shown as text.
    if (fMultiLine) escaped = escaped.replace("\n", "<br>\n");
    return escaped;
}

QString HtmlEscape(const std::string& str, bool fMultiLine)
{
    return HtmlEscape(QString::fromStdString(str), fMultiLine);
}

void copyEntryData(QAbstractItemView* view, int column, int role)
{
    if (!view || !view->selectionModel()) return;
    // Only rows selected across all columns are returned, so the view needs row selection. With
    // several rows selected, just the first in the list is copied; with none, the clipboard keeps
    // its content.
    const QModelIndexList selection = view->selectionModel()->selectedRows(column);
    if (!selection.isEmpty()) setClipboard(selection.at(0).data(role).toString());
}

QList<QModelIndex> getEntryData(QAbstractItemView* view, int column)
{
    if (!view || !view->selectionModel()) return QList<QModelIndex>();
    return view->selectionModel()->selectedRows(column);
}

void setClipboard(const QString& str)
{
    QApplication::clipboard()->setText(str, QClipboard::Clipboard);
    // The second buffer is the X11 selection, pasted with the middle mouse button; on platforms
    // without one this call has no effect.
    QApplication::clipboard()->setText(str, QClipboard::Selection);
}

QString FilterSuffix(const QString& filter)
{
    // Takes the text between "(*." and the closing bracket: "Backup (*.dat)" gives "dat". A filter
    // such as "All files (*)" has no such part and gives an empty string.
    QRegExp filter_re(".* \\(\\*\\.(.*)[ \\)]");
    if (filter_re.exactMatch(filter)) return filter_re.cap(1);
    return QString();
}

QString AppendSuffix(const QString& filename, const QString& suffix)
{
    // A name that already has a suffix is the user's choice and stays. The empty name of a
    // cancelled dialog must stay empty too, or callers would take the bare suffix for a file name.
    if (filename.isEmpty() || suffix.isEmpty() || !QFileInfo(filename).suffix().isEmpty()) return filename;
    QString result = filename;
    // With the suffix "dat", both "backup" and "backup." become "backup.dat".
    if (!result.endsWith(".")) result.append(".");
    return result + suffix;
}

static QString StartDirectory(const QString& dir)
{
    if (!dir.isEmpty()) return dir;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut)
{
    QString selectedFilter;
    const QString result = QDir::toNativeSeparators(
        QFileDialog::getSaveFileName(parent, caption, StartDirectory(dir), filter, &selectedFilter));
    const QString selectedSuffix = FilterSuffix(selectedFilter);
    // The caller may pass null when it does not need the suffix. After a cancel the returned name
    // is empty, which is what callers should test.
    if (selectedSuffixOut) *selectedSuffixOut = selectedSuffix;
    return AppendSuffix(result, selectedSuffix);
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut)
{
    QString selectedFilter;
    const QString result = QDir::toNativeSeparators(
        QFileDialog::getOpenFileName(parent, caption, StartDirectory(dir), filter, &selectedFilter));
    // The name is not completed here as it is for saving: it refers to a file that exists, and a
    // suffix would point elsewhere.
    if (selectedSuffixOut) *selectedSuffixOut = FilterSuffix(selectedFilter);
    return result;
}

Qt::ConnectionType blockingGUIThreadConnection()
{
    // From another thread the caller waits until the slot has run in the GUI thread. Within the
    // GUI thread a blocking queued call would wait for itself forever, so the slot is called
    // directly.
    if (QThread::currentThread() != qApp->thread()) return Qt::BlockingQueuedConnection;
    return Qt::DirectConnection;
}

// Tells whether the topmost widget of this application at p, given in w's coordinates, belongs to
// window w. As window() returns a top-level widget, w must be one itself.
bool checkPoint(const QPoint& p, const QWidget* w)
{
    QWidget* atW = QApplication::widgetAt(w->mapToGlobal(p));
    if (!atW) return false;
    return atW->window() == w;
}

// Samples the four corners and the centre; one covered point is enough for true. The last pixel of
// a window 800 wide is at 799, hence the minus 1. A cover that lies between the five points is not
// noticed.
bool isObscured(QWidget* w)
{
    return !(checkPoint(QPoint(0, 0), w) && checkPoint(QPoint(w->width() - 1, 0), w) &&
             checkPoint(QPoint(0, w->height() - 1), w) && checkPoint(QPoint(w->width() - 1, w->height() - 1), w) &&
             checkPoint(QPoint(w->width() / 2, w->height() / 2), w));
}

void openDebugLogfile()
{
    const fs::path pathDebug = GetDataDir() / DEBUG_LOG_NAME;
    // Does nothing when no log file has been written yet.
    if (fs::exists(pathDebug)) QDesktopServices::openUrl(QUrl::fromLocalFile(boostPathToQString(pathDebug)));
}

void SubstituteFonts(const QString& language) {}

ToolTipToRichTextFilter::ToolTipToRichTextFilter(int _size_threshold, QObject* parent)
    : QObject(parent), size_threshold(_size_threshold)
{
}

// Rewrites long plain tooltips as rich text when they are set, so that Qt wraps them. Widgets need
// no change of their own; the filter just has to be installed where it sees their events.
bool ToolTipToRichTextFilter::eventFilter(QObject* obj, QEvent* evt)
{
    if (evt->type() == QEvent::ToolTipChange) {
        QWidget* widget = qobject_cast<QWidget*>(obj);
        if (widget) {
            const QString tooltip = widget->toolTip();
            if (tooltip.size() > size_threshold && !tooltip.startsWith("<qt") && !Qt::mightBeRichText(tooltip)) {
                // Rich text breaks into lines; plain text would not.
                widget->setToolTip("<qt>" + HtmlEscape(tooltip, true) + "</qt>");
                // setToolTip has sent a second ToolTipChange by now. That one passed through
                // because its text starts with "<qt", which also ends the recursion; the event for
                // the old text stops here.
                return true;
            }
        }
    }
    return QObject::eventFilter(obj, evt);
}

// Each call adds connections without looking for existing ones, so it must be paired with
// disconnectViewHeadersSignals, or the handlers would run twice per signal.
void TableViewLastColumnResizingFixer::connectViewHeadersSignals()
{
    connect(tableView->horizontalHeader(), SIGNAL(sectionResized(int, int, int)), this,
            SLOT(on_sectionResized(int, int, int)));
    connect(tableView->horizontalHeader(), SIGNAL(geometriesChanged()), this, SLOT(on_geometriesChanged()));
}

void TableViewLastColumnResizingFixer::disconnectViewHeadersSignals()
{
    disconnect(tableView->horizontalHeader(), SIGNAL(sectionResized(int, int, int)), this,
               SLOT(on_sectionResized(int, int, int)));
    disconnect(tableView->horizontalHeader(), SIGNAL(geometriesChanged()), this, SLOT(on_geometriesChanged()));
}

void TableViewLastColumnResizingFixer::setViewHeaderResizeMode(int logicalIndex, QHeaderView::ResizeMode resizeMode)
{
    tableView->horizontalHeader()->setSectionResizeMode(logicalIndex, resizeMode);
}

void TableViewLastColumnResizingFixer::resizeColumn(int nColumnIndex, int width)
{
    tableView->setColumnWidth(nColumnIndex, width);
    tableView->horizontalHeader()->resizeSection(nColumnIndex, width);
}

int TableViewLastColumnResizingFixer::getColumnsWidth()
{
    int nColumnsWidthSum = 0;
    for (int i = 0; i < columnCount; i++) nColumnsWidthSum += tableView->horizontalHeader()->sectionSize(i);
    return nColumnsWidthSum;
}

// Gives the width left for one column when the others keep theirs, but no less than the last
// column's minimum, whichever column is asked for. While the header has no width yet, the minimum
// is the answer.
int TableViewLastColumnResizingFixer::getAvailableWidthForColumn(int column)
{
    int nResult = lastColumnMinimumWidth;
    const int nTableWidth = tableView->horizontalHeader()->width();
    if (nTableWidth > 0) {
        const int nOtherColsWidth = getColumnsWidth() - tableView->horizontalHeader()->sectionSize(column);
        nResult = std::max(nResult, nTableWidth - nOtherColsWidth);
    }
    return nResult;
}

// Fits the columns into the header, first through the last one. Example with three columns of 200
// in a header of 600 and a minimum of 100: the first is dragged to 350, so 50 would remain and the
// last gets 100. The sum is now 650, so the middle one shrinks to 600 - 450 = 150.
void TableViewLastColumnResizingFixer::adjustTableColumnsWidth()
{
    disconnectViewHeadersSignals();
    resizeColumn(lastColumnIndex, getAvailableWidthForColumn(lastColumnIndex));
    connectViewHeadersSignals();

    const int nTableWidth = tableView->horizontalHeader()->width();
    const int nColsWidth = getColumnsWidth();
    // The signals are connected again here, so a real change of width runs on_sectionResized once
    // more; it settles because setting an unchanged width emits nothing.
    if (nColsWidth > nTableWidth) resizeColumn(secondToLastColumnIndex, getAvailableWidthForColumn(secondToLastColumnIndex));
}

void TableViewLastColumnResizingFixer::stretchColumnWidth(int column)
{
    disconnectViewHeadersSignals();
    resizeColumn(column, getAvailableWidthForColumn(column));
    connectViewHeadersSignals();
}

void TableViewLastColumnResizingFixer::on_sectionResized(int logicalIndex, int oldSize, int newSize)
{
    adjustTableColumnsWidth();
    const int remainingWidth = getAvailableWidthForColumn(logicalIndex);
    // Stops a drag that the other columns cannot make room for. In a header of 600 with both
    // neighbours down to 100, a first column dragged to 550 is set back to 400.
    if (newSize > remainingWidth) resizeColumn(logicalIndex, remainingWidth);
}

// Gives a change of the table's width to the second-to-last column: if the header grows from 600
// to 700, that column grows by 100 and the others keep their widths.
void TableViewLastColumnResizingFixer::on_geometriesChanged()
{
    if ((getColumnsWidth() - this->tableView->horizontalHeader()->width()) != 0) {
        disconnectViewHeadersSignals();
        resizeColumn(secondToLastColumnIndex, getAvailableWidthForColumn(secondToLastColumnIndex));
        connectViewHeadersSignals();
    }
}

TableViewLastColumnResizingFixer::TableViewLastColumnResizingFixer(QTableView* table, int lastColMinimumWidth,
                                                                   int allColsMinimumWidth, QObject* parent)
    : QObject(parent), tableView(table), lastColumnMinimumWidth(lastColMinimumWidth),
      allColumnsMinimumWidth(allColsMinimumWidth)
{
    // The columns are counted once, so the table needs its model before this object is made, and
    // at least two columns.
    columnCount = tableView->horizontalHeader()->count();
    lastColumnIndex = columnCount - 1;
    secondToLastColumnIndex = columnCount - 2;
    tableView->horizontalHeader()->setMinimumSectionSize(allColumnsMinimumWidth);
    setViewHeaderResizeMode(secondToLastColumnIndex, QHeaderView::Interactive);
    setViewHeaderResizeMode(lastColumnIndex, QHeaderView::Interactive);
    // Connected last, so that the setup above does not call the handlers while the object is
    // incomplete.
    connectViewHeadersSignals();
}

void saveWindowGeometry(const QString& strSetting, QWidget* parent)
{
    QSettings settings;
    settings.setValue(strSetting + "Pos", parent->pos());
    settings.setValue(strSetting + "Size", parent->size());
}

void restoreWindowGeometry(const QString& strSetting, const QSize& defaultSize, QWidget* parent)
{
    QSettings settings;
    QPoint pos = settings.value(strSetting + "Pos").toPoint();
    const QSize size = settings.value(strSetting + "Size", defaultSize).toSize();

    // A setting that was never saved reads as 0,0, which is taken as no position and centres the
    // window: on a screen of 1920 by 1080, a window of 850 by 550 goes to 535,265.
    if (!pos.x() && !pos.y()) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        pos.setX((screen.width() - size.width()) / 2);
        pos.setY((screen.height() - size.height()) / 2);
    }
    parent->resize(size);
    parent->move(pos);
}

fs::path qstringToBoostPath(const QString& path)
{
    // Paths cross between Qt and the file system code as UTF-8 bytes, here and in
    // boostPathToQString; both directions must use the same encoding or names outside ASCII would
    // change.
    const QByteArray utf8 = path.toUtf8();
    return fs::path(std::string(utf8.constData(), utf8.size()));
}

QString boostPathToQString(const fs::path& path)
{
    return QString::fromUtf8(path.string().c_str());
}

QString formatDurationStr(int secs)
{
    QStringList strList;
    const int days = secs / 86400;
    const int hours = (secs % 86400) / 3600;
    const int mins = (secs % 3600) / 60;
    const int seconds = secs % 60;

    if (days) strList.append(QObject::tr("%1 d").arg(days));
    if (hours) strList.append(QObject::tr("%1 h").arg(hours));
    if (mins) strList.append(QObject::tr("%1 m").arg(mins));
    // Parts that are zero are left out, but the text is never empty: 90061 gives "1 d 1 h 1 m 1
    // s", 3600 gives "1 h" and 0 gives "0 s".
    if (seconds || (!days && !hours && !mins)) strList.append(QObject::tr("%1 s").arg(seconds));
    return strList.join(" ");
}

QString formatServicesStr(quint64 mask)
{
    QStringList strList;
    // Looks at the lowest eight bits only. Mask 9 gives "NETWORK & WITNESS", 32 gives
    // "UNKNOWN[32]", and a mask with just higher bits set gives "None".
    for (int i = 0; i < 8; i++) {
        const quint64 check = quint64(1) << i;
        if (mask & check) {
            switch (check) {
            case 1: strList.append("NETWORK"); break;
            case 2: strList.append("GETUTXO"); break;
            case 4: strList.append("BLOOM"); break;
            case 8: strList.append("WITNESS"); break;
            case 16: strList.append("XTHIN"); break;
            default: strList.append(QString("%1[%2]").arg("UNKNOWN").arg(check));
            }
        }
    }
    if (strList.size()) return strList.join(" & ");
    return QObject::tr("None");
}

QString formatPingTime(double dPingTime)
{
    // What the peer statistics hold for a peer that has not answered a ping.
    const double dNoAnswer = static_cast<double>(std::numeric_limits<int64_t>::max()) / 1e6;
    // Seconds become whole milliseconds, cut and not rounded: 0.0456 gives "45 ms". Zero also
    // counts as no measurement.
    return (dPingTime == dNoAnswer || dPingTime == 0) ? QObject::tr("N/A")
                                                      : QObject::tr("%1 ms").arg(QString::number((int)(dPingTime * 1000), 10));
}

QString formatTimeOffset(qint64 nTimeOffset)
{
    return QObject::tr("%1 s").arg(QString::number((int)nTimeOffset, 10));
}

QString formatNiceTimeOffset(qint64 secs)
{
    const qint64 HOUR_IN_SECONDS = 60 * 60;
    const qint64 DAY_IN_SECONDS = 24 * 60 * 60;
    const qint64 WEEK_IN_SECONDS = 7 * 24 * 60 * 60;
    const qint64 YEAR_IN_SECONDS = 31556952; // the average Gregorian year
    // tr() fills %n only from a count of 0 or more.
    secs = std::max<qint64>(secs, 0);
    if (secs < 60) return QObject::tr("%n second(s)", "", int(secs));
    // A unit is used until two of the next one are full, so that rounding down loses little: 7199
    // seconds are 119 minutes, 7200 are 2 hours. Weeks are the exception and run up to one year.
    if (secs < 2 * HOUR_IN_SECONDS) return QObject::tr("%n minute(s)", "", int(secs / 60));
    if (secs < 2 * DAY_IN_SECONDS) return QObject::tr("%n hour(s)", "", int(secs / HOUR_IN_SECONDS));
    if (secs < 2 * WEEK_IN_SECONDS) return QObject::tr("%n day(s)", "", int(secs / DAY_IN_SECONDS));
    if (secs < YEAR_IN_SECONDS) return QObject::tr("%n week(s)", "", int(secs / WEEK_IN_SECONDS));
    const qint64 years = secs / YEAR_IN_SECONDS;
    const qint64 remainder = secs % YEAR_IN_SECONDS;
    // For 40000000 seconds, one year leaves 8443048, which is 13 full weeks: "1 year and 13
    // weeks", once translated. The week part can be 0.
    return QObject::tr("%1 and %2")
        .arg(QObject::tr("%n year(s)", "", int(years)))
        .arg(QObject::tr("%n week(s)", "", int(remainder / WEEK_IN_SECONDS)));
}

QStringList widestAmountTexts(bool fUnit)
{
    // The negative maximum has the most digits and a minus sign as well. The square brackets count
    // because the column must also have room for amounts shown in them.
    const CAmount nWidest = -TAVRINUnits::maxMoney();
    QStringList texts;
    for (const TAVRINUnits::Unit unit : TAVRINUnits::availableUnits()) {
        texts << "[" +
                     (fUnit ? TAVRINUnits::formatWithUnit(unit, nWidest, false, TAVRINUnits::SeparatorAlways) :
                              TAVRINUnits::format(unit, nWidest, false, TAVRINUnits::SeparatorAlways)) +
                     "]";
    }
    return texts;
}

int addressTextWidth(const QFontMetrics& fm)
{
    static const QString ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // A base58 text of a version byte, 20 bytes of hash and 4 of checksum.
    const int nLongestAddress = 35;
    // Takes the average width of the 58 characters, adds a fifth for texts with many wide letters
    // and multiplies by 35. If the alphabet measures 580 pixels, the result is about 420.
    return static_cast<int>(std::ceil(fm.horizontalAdvance(ALPHABET) * 1.2 * nLongestAddress / ALPHABET.size()));
}

QString widestDateTimeText()
{
    // Two-digit days and months, and the latest hour and minute.
    return dateTimeStr(QDateTime(QDate(2028, 12, 28), QTime(23, 58)));
}

int columnWidthForTexts(const QAbstractItemView* view, const QStringList& texts, int nLeast, int nExtra)
{
    // Items lay their texts out at fractional advances.
    const QFontMetricsF fm(view->font());
    qreal nWidest = 0;
    for (const QString& text : texts) nWidest = std::max(nWidest, fm.horizontalAdvance(text));
    // The style's text margin on each side, the grid line, and a pixel the
    // item's elision keeps to.
    const int nMargin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    // With a focus margin of 2, nMargin is 3, so a widest text of 100.4 pixels needs 101 + 6 + 3 =
    // 110, plus nExtra. Rounding up first keeps the text from being elided for a fraction of a
    // pixel.
    return std::max(nLeast, static_cast<int>(std::ceil(nWidest)) + 2 * nMargin + 3 + nExtra);
}

int labelWidthForTexts(const QLabel* label, const QStringList& texts, int nLeast)
{
    const QFontMetrics fm(label->font());
    int nWidest = 0;
    for (const QString& text : texts) nWidest = std::max(nWidest, fm.horizontalAdvance(text));
    const QMargins margins = label->contentsMargins();
    // A label's indent is negative when unset, so it counts as 0 then; otherwise it would make the
    // result too small.
    return std::max(nLeast, nWidest + margins.left() + margins.right() + 2 * label->margin() + 2 * std::max(0, label->indent()) + 2);
}

void growToLayout(QWidget* window)
{
    QLayout* layout = window->layout();
    if (!layout) return;
    // Style sheets may set fonts and paddings: they count.
    window->ensurePolished();
    // Makes the layout recompute its sizes now; the minimums read below could otherwise date from
    // before the last change of text or font.
    layout->activate();
    const int nWidth = std::max(window->width(), layout->totalMinimumSize().width());
    int nHeight = std::max(window->height(), layout->totalMinimumSize().height());
    // Wrapped text needs a height that depends on the width, so the final width has to be known
    // first. The window is only ever enlarged.
    if (layout->hasHeightForWidth()) nHeight = std::max(nHeight, layout->totalHeightForWidth(nWidth));
    if (nWidth != window->width() || nHeight != window->height()) window->resize(nWidth, nHeight);
}

QString progressBarStyleSheet(const QString& strChunkColour, const QString& strTextColour)
{
    // The text colour in a rule of its own: the palette is taken from the
    // rules that match without the orientation.
    return QString("QProgressBar { color: %2; } "
                   "QProgressBar:horizontal { border: 1px solid #00B0C4; border-radius: 3px; padding: 1px; "
                   "background-color: white; } "
                   "QProgressBar::chunk:horizontal { border-radius: 3px; padding: 1px; background-color: %1; }")
        .arg(strChunkColour, strTextColour);
}

void printErrorToConsole(const QString& text, bool fLog)
{
    // The console gets the text in the local encoding, the log gets UTF-8. The flush puts the line
    // out at once, even if the program then waits or ends.
    const std::string strText = text.toLocal8Bit().toStdString();
    std::fprintf(stderr, "%s\n", strText.c_str());
    std::fflush(stderr);
    if (fLog) LogPrintf("%s\n", text.toStdString());
}

void printMessageWaitToConsole()
{
    printErrorToConsole(
        QObject::tr("%1 waits for this message to be closed in its window.").arg(QObject::tr("TAVRIN Core")), false);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click is reported on release, for any mouse button, with the position relative to the
    // label. The base handler is not called.
    Q_EMIT clicked(event->localPos().toPoint());
}

void ClickableProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    Q_EMIT clicked(event->localPos().toPoint());
}

} // namespace GUIUtil
