/*
 * Drives the debug window: a command console, node information, a traffic graph and the tables of
 * peers and bans. A typed line is first parsed without running it, which finds syntax errors and
 * yields a text with secret arguments replaced. That text is shown and kept, while the full line
 * goes by a queued signal to an executor on its own thread, whose reply comes back the same way.
 * Binding a client model fills the fields, connects the signals and starts the executor; unbinding
 * stops the thread. The peer selection is carried across table refreshes by node id.
 */
#include "qt/rpcconsole.h"
#include "ui_debugwindow.h"

#include "base/utiltime.h"
#include "init/init.h"
#include "net/netbase.h"
#include "qt/bantablemodel.h"
#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/peertablemodel.h"
#include "qt/platformstyle.h"
#include "qt/rpcexecutor.h"
#include "rpc/client.h"
#include "rpc/server.h"
#include "types/chainparams.h"

#include <db_cxx.h>
#include <univalue.h>

#include <QCompleter>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QSignalMapper>
#include <QTime>
#include <QUrl>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

// Commands whose arguments may hold private keys or pass phrases. The parser compares the first
// word of a frame with this list, ignoring case. A new command that takes a secret has to be added
// here, or its arguments will appear in the output and the history.
const QStringList historyFilter = QStringList() << "importprivkey"
                                                << "importmulti"
                                                << "signmessagewithprivkey"
                                                << "signrawtransaction"
                                                << "walletpassphrase"
                                                << "walletpassphrasechange"
                                                << "encryptwallet";

// Pairs the resource name under which the console document knows an image with the icon drawn for
// it. The loop in clear stops at the null url, so that pair must stay last.
const IconMapping ICON_MAPPING[] = {
    {"cmd-request", ":/icons/tx_input"},
    {"cmd-reply", ":/icons/tx_output"},
    {"cmd-error", ":/icons/tx_output"},
    {"misc", ":/icons/tx_inout"},
    {nullptr, nullptr}};

namespace {

// Where the parser stands after the byte it has just read: among plain words, inside quotes or an
// escape, or behind a command that has run, where a bracket can ask for part of its result.
enum class ConsoleParseState {
    BetweenWords,
    // A comma has just ended an argument. Another comma or a round bracket straight after it is a
    // syntax error.
    AfterComma,
    // Differs from BetweenWords in one point: a comma here leads to AfterComma.
    AfterBracket,
    // Also entered when a quote closes, even if nothing was collected, so a pair of quotes with
    // nothing between them gives an empty argument.
    InWord,
    InSingleQuotes,
    InDoubleQuotes,
    EscapeOutside,
    EscapeInDoubleQuotes,
    // The frame is complete but still on the stack. The next byte either opens a query on the
    // result or closes the frame.
    CommandRun,
    InResultQuery
};

/** The console font's range in points, both ends allowed. */
const int FONT_SIZE_MIN = 4;
const int FONT_SIZE_MAX = 40;
const char fontSizeSettingsKey[] = "consoleFontSize";
/** The traffic graph's range at start, in minutes. */
const int INITIAL_TRAFFIC_GRAPH_MINS = 30;
/** Column widths of the peer and ban tables, in pixels; the peer table's
 *  are the least, grown to the font in use. */
const int ADDRESS_COLUMN_WIDTH = 200;
const int SUBVERSION_COLUMN_WIDTH = 150;
const int PING_COLUMN_WIDTH = 80;
const int BANSUBNET_COLUMN_WIDTH = 200;
const int BANTIME_COLUMN_WIDTH = 250;

/** What stands in the history for a secret-taking command's arguments. */
const char* const FILTERED_TEXT = "(\xe2\x80\xa6)";

/** A string as its own text, anything else as JSON indented by 2. */
std::string ResultText(const UniValue& result)
{
    // A string comes without JSON quotes, so that the result of a nested command can serve as an
    // argument just as it is.
    if (result.isStr()) return result.get_str();
    return result.write(2);
}

/** The element or member that the result query strKey names. */
UniValue ApplyResultQuery(const UniValue& result, const std::string& strKey)
{
    if (result.isArray()) {
        size_t nIndex = 0;
        bool fPastEnd = false;
        // "12" goes through 1 to 12. The bound leaves room for one more digit, so the
        // multiplication cannot overflow. The loop goes on after an index has grown too large, so
        // that a later character that is no digit still throws.
        for (char ch : strKey) {
            if (ch < '0' || ch > '9') throw std::runtime_error("Invalid result query");
            // An index too large for size_t is past the end as well.
            if (nIndex > (SIZE_MAX - 9) / 10) fPastEnd = true;
            else nIndex = nIndex * 10 + static_cast<size_t>(ch - '0');
        }
        if (fPastEnd || nIndex >= result.size()) return NullUniValue;
        return result[nIndex];
    }
    // A missing member gives null, just as an index past the end does. A plain value such as a
    // number or a string has no parts, and querying it throws.
    if (result.isObject()) return find_value(result, strKey);
    throw std::runtime_error("Invalid result query");
}

/** Runs one frame: its first word is the method, the rest its arguments. */
UniValue RunFrame(const std::vector<std::string>& vFrame)
{
    // A frame closed with no word in it ("()", a line of blanks) names no command.
    if (vFrame.empty()) throw std::runtime_error("Invalid Syntax");
    JSONRPCRequest request;
    request.method = vFrame[0];
    try {
        // The words arrive here as text. RPCConvertValues turns those that the method expects as
        // numbers, flags or JSON into such values, and throws when a text cannot be converted.
        request.params = RPCConvertValues(vFrame[0], std::vector<std::string>(vFrame.begin() + 1, vFrame.end()));
    } catch (const std::runtime_error& e) {
        // The conversion's message quotes the argument, which for a
        // secret-taking command may be a key: it is shown as the history
        // shows it.
        if (!historyFilter.contains(QString::fromStdString(vFrame[0]), Qt::CaseInsensitive)) throw;
        throw std::runtime_error(std::string("Error parsing JSON:") + FILTERED_TEXT);
    }
    // Stands outside the try block, so an error raised by the command itself keeps its own
    // message.
    return tableRPC.execute(request);
}

} // namespace

// Reads the line byte by byte with a stack of frames, one for each command still open, and runs a
// frame when its ")" or a newline is reached. In "getblock(getblockhash(0))" the first word fills
// the frame already there; "getblockhash(" pushes a second one, its ")" runs it, and the text of
// the result becomes the argument of getblock. With fExecute false nothing runs and results stay
// null, so the same walk checks the syntax and builds the filtered text. Bad syntax throws; a line
// that ends inside quotes, an escape or a query returns false.
bool RPCConsole::RPCParseCommandLine(std::string& strResult, const std::string& strCommand, const bool fExecute,
                                     std::string* const pstrFilteredOut)
{
    typedef ConsoleParseState State;
    std::vector<std::vector<std::string>> vStack;
    vStack.push_back(std::vector<std::string>());
    State state = State::BetweenWords;
    std::string strCurrent;
    UniValue lastResult;
    // Counts the open frames from the outermost secret-taking command inwards, including that one;
    // 0 means outside. What is nested in such a command is covered by its range and starts none of
    // its own.
    unsigned int nSensitiveDepth = 0;
    size_t nFilterStart = 0;
    std::vector<std::pair<size_t, size_t>> vFilterRanges;
    size_t nPos = 0;

    // The newline ends the last word and runs the frame still open, so the code after the loop
    // need not do either.
    std::string strLine = strCommand;
    if (strLine.empty() || strLine.back() != '\n') strLine += "\n";

    // An empty stack means that the outermost command has been closed already: in "help() x y" the
    // blank after x brings the parser here, and it throws.
    auto addArgument = [&](const std::string& strWord) {
        if (vStack.empty()) throw std::runtime_error("Invalid Syntax");
        if (vStack.back().empty() && nSensitiveDepth == 0 &&
            historyFilter.contains(QString::fromStdString(strWord), Qt::CaseInsensitive)) {
            // The range starts at the byte that ended the name, so the name stays readable. In
            // "walletpassphrase abc 60" that is offset 16, and everything from there on gives way
            // to FILTERED_TEXT.
            nSensitiveDepth = 1;
            nFilterStart = nPos;
        }
        vStack.back().push_back(strWord);
    };
    // Called at the byte after the frame's last one, which a nested range leaves out. In
    // "help(importprivkey(K))" offsets 18 to 20 are replaced, and the final bracket stays.
    auto closeFrame = [&] {
        if (nSensitiveDepth > 0 && --nSensitiveDepth == 0) {
            // Nothing but blanks and queries can follow the outermost
            // command, so its range runs to the end of the line.
            vFilterRanges.emplace_back(nFilterStart, vStack.size() == 1 ? std::string::npos : nPos);
            nFilterStart = 0;
        }
        vStack.pop_back();
    };

    // Whether the last byte was taken by an escape: a trailing backslash.
    bool fEscapedEnd = false;
    for (nPos = 0; nPos < strLine.size(); ++nPos) {
        const char ch = strLine[nPos];
        // Taken before the switch changes the state, so after the loop it tells whether the final
        // newline was swallowed by a backslash.
        fEscapedEnd = state == State::EscapeOutside || state == State::EscapeInDoubleQuotes;
        switch (state) {
        case State::CommandRun:
        case State::InResultQuery:
            // A square bracket opens a query only directly behind a command that has run.
            // Elsewhere it is an ordinary character of a word, so "help [1]" passes the text "[1]"
            // as an argument.
            if (ch == '[') {
                strCurrent.clear();
                state = State::InResultQuery;
                continue;
            }
            if (state == State::InResultQuery) {
                if (ch != ']') {
                    strCurrent += ch;
                    continue;
                }
                // Queries can be chained, and each works on what the one before it left:
                // "getblock(x)[tx][0]" takes the member tx and then its first element. An empty
                // pair of brackets changes nothing.
                if (!strCurrent.empty() && fExecute) lastResult = ApplyResultQuery(lastResult, strCurrent);
                state = State::CommandRun;
                continue;
            }
            // The result is complete: it becomes an argument of the
            // enclosing frame, or the result text.
            closeFrame();
            strCurrent = ResultText(lastResult);
            // An empty string adds no argument to the enclosing frame and leaves strResult as it
            // was. A null result is not empty here, as its JSON text is "null".
            if (!strCurrent.empty()) {
                if (!vStack.empty()) addArgument(strCurrent);
                else strResult = strCurrent;
            }
            strCurrent.clear();
            state = State::BetweenWords;
            // The byte itself is handled as between words.
            [[fallthrough]];
        case State::BetweenWords:
        case State::AfterComma:
        case State::AfterBracket:
        case State::InWord:
            switch (ch) {
            case '"':
                state = State::InDoubleQuotes;
                break;
            case '\'':
                state = State::InSingleQuotes;
                break;
            case '\\':
                state = State::EscapeOutside;
                break;
            case '(':
            case ')':
            case '\n':
                // Refuses a missing last argument, as in "f(a,)".
                if (state == State::AfterComma) throw std::runtime_error("Invalid Syntax");
                // A "(" counts only directly after a word. In "a (b)" it is passed over, and the
                // command is still a with the argument b.
                if (state == State::InWord) {
                    if (ch == '(') {
                        if (vStack.empty()) throw std::runtime_error("Invalid Syntax");
                        // The word before "(" names a nested command, unless
                        // it is the first word of its frame.
                        if (!vStack.back().empty()) {
                            // A frame opened inside a secret-taking command raises the depth, so
                            // that closing it does not end the outer range too early.
                            if (nSensitiveDepth > 0) ++nSensitiveDepth;
                            vStack.push_back(std::vector<std::string>());
                        }
                    }
                    if (vStack.empty()) throw std::runtime_error("Invalid Syntax");
                    // If a frame was just pushed, the word becomes its method name; otherwise it
                    // joins the frame already open.
                    addArgument(strCurrent);
                    strCurrent.clear();
                    state = State::AfterBracket;
                }
                // After "help()" the bracket has run the command and the final newline has closed
                // its frame. The stack is then empty, and this test keeps the newline from running
                // anything more.
                if ((ch == ')' || ch == '\n') && !vStack.empty()) {
                    if (fExecute) lastResult = RunFrame(vStack.back());
                    strCurrent.clear();
                    state = State::CommandRun;
                }
                break;
            case ' ':
            case ',':
            case '\t':
                if (state == State::AfterComma && ch == ',') throw std::runtime_error("Invalid Syntax");
                if (state == State::InWord) {
                    addArgument(strCurrent);
                    strCurrent.clear();
                }
                // The state tested is still the one before this byte, so a comma that follows a
                // blank acts like a blank: "a , b" reads as "a b".
                if (ch == ',' && (state == State::InWord || state == State::AfterBracket)) state = State::AfterComma;
                else state = State::BetweenWords;
                break;
            default:
                strCurrent += ch;
                state = State::InWord;
            }
            break;
        case State::InSingleQuotes:
            // Goes back to InWord, not to BetweenWords, so quoted and plain parts join: a'b c'd is
            // the single word "ab cd".
            if (ch == '\'') state = State::InWord;
            else strCurrent += ch;
            break;
        case State::InDoubleQuotes:
            if (ch == '"') state = State::InWord;
            else if (ch == '\\') state = State::EscapeInDoubleQuotes;
            else strCurrent += ch;
            break;
        case State::EscapeOutside:
            strCurrent += ch;
            state = State::InWord;
            break;
        case State::EscapeInDoubleQuotes:
            // Inside double quotes the backslash escapes a double quote or another backslash.
            // Before any other byte it is kept, so \n stays two characters and does not become a
            // line break.
            if (ch != '"' && ch != '\\') strCurrent += '\\';
            strCurrent += ch;
            state = State::InDoubleQuotes;
            break;
        }
    }

    if (pstrFilteredOut) {
        // The frame run by the final newline is still on the stack, because closing waits for a
        // next byte that does not come. Closing it here records its filter range.
        if (state == State::CommandRun) closeFrame();
        // A secret-taking command still open at the end: the rest is its.
        if (nSensitiveDepth > 0) vFilterRanges.emplace_back(nFilterStart, std::string::npos);
        *pstrFilteredOut = strCommand;
        // Works from the back, since a replacement changes the length of the text and would shift
        // the offsets of the ranges behind it.
        for (auto it = vFilterRanges.rbegin(); it != vFilterRanges.rend(); ++it) {
            const size_t nLength = it->second == std::string::npos ? std::string::npos : it->second - it->first;
            pstrFilteredOut->replace(it->first, nLength, FILTERED_TEXT);
        }
    }
    // Outside quotes a swallowed newline leaves the state at InWord, which counts as complete
    // below although the open frame has not run.
    if (fEscapedEnd) return false;
    switch (state) {
    case State::CommandRun:
        // The end of a line such as "help", whose frame was run by the final newline itself. For
        // "help()" the newline came after the bracket, so the result was already handed out inside
        // the loop.
        strResult = ResultText(lastResult);
        return true;
    case State::BetweenWords:
    case State::InWord:
        return true;
    default:
        return false;
    }
}

RPCConsole::RPCConsole(const PlatformStyle* platformStyleIn, QWidget* parent)
    : QWidget(parent),
      ui(new Ui_RPCConsole),
      clientModel(nullptr),
      platformStyle(platformStyleIn),
      rpcTimerInterface(nullptr),
      peersTableContextMenu(nullptr),
      banTableContextMenu(nullptr),
      consoleFontSize(0),
      autoCompleter(nullptr)
{
    // peerSelected may be reached through a queued connection.
    qRegisterMetaType<QItemSelection>("QItemSelection");
    ui->setupUi(this);
    GUIUtil::restoreWindowGeometry("nRPCConsoleWindow", this->size(), this);

    ui->openDebugLogfileButton->setToolTip(ui->openDebugLogfileButton->toolTip().arg(tr("TAVRIN Core")));
    if (platformStyle->getImagesOnButtons()) {
        ui->openDebugLogfileButton->setIcon(platformStyle->SingleColorIcon(":/icons/export"));
    }
    ui->clearButton->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));
    ui->fontBiggerButton->setIcon(platformStyle->SingleColorIcon(":/icons/fontbigger"));
    ui->fontSmallerButton->setIcon(platformStyle->SingleColorIcon(":/icons/fontsmaller"));

    // The window filters the keys of the input line and the output.
    ui->lineEdit->installEventFilter(this);
    ui->messagesWidget->installEventFilter(this);

    // The string form calls clear with its default argument. The pointer form would pass on the
    // checked flag of the clicked signal as clearHistory.
    connect(ui->clearButton, SIGNAL(clicked()), this, SLOT(clear()));
    connect(ui->fontBiggerButton, &QPushButton::clicked, this, &RPCConsole::fontBigger);
    connect(ui->fontSmallerButton, &QPushButton::clicked, this, &RPCConsole::fontSmaller);
    connect(ui->btnClearTrafficGraph, &QPushButton::clicked, ui->trafficGraph, &TrafficGraphWidget::clear);

    ui->berkeleyDBVersion->setText(DbEnv::version(nullptr, nullptr, nullptr));

    // Commands that schedule work need a timer factory; the HTTP server's
    // replaces this one when it starts.
    rpcTimerInterface = new QtRPCTimerInterface();
    // An interface registered earlier stays in place. The object made here belongs to this window
    // either way, and the destructor deletes it.
    RPCSetTimerInterfaceIfUnset(rpcTimerInterface);

    setTrafficGraphRange(INITIAL_TRAFFIC_GRAPH_MINS);

    clearSelectedNode();

    QSettings settings;
    // Must be set before clear, which sizes the icons and the style sheet by it. Without a stored
    // value the size of the application font is used.
    consoleFontSize = settings.value(fontSizeSettingsKey, QFontInfo(QApplication::font()).pointSize()).toInt();
    clear();
}

RPCConsole::~RPCConsole()
{
    GUIUtil::saveWindowGeometry("nRPCConsoleWindow", this);
    // Unregistered before it is deleted, so that the RPC server does not keep a pointer to a dead
    // object.
    RPCUnsetTimerInterface(rpcTimerInterface);
    delete rpcTimerInterface;
    // Normally unbinding stopped the executor already; a running thread
    // must not be destroyed.
    if (thread.isRunning()) {
        thread.quit();
        thread.wait();
    }
    delete ui;
}

// Sees key presses before the watched widgets do; returning true keeps the event from its target.
// ConsoleStatus::KeyRoute makes the decision from the target and the key, and the cases here carry
// it out.
bool RPCConsole::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* keyevt = static_cast<QKeyEvent*>(event);
        ConsoleStatus::KeyTarget target = ConsoleStatus::KeyTarget::OTHER;
        if (obj == ui->lineEdit) target = ConsoleStatus::KeyTarget::LINE_EDIT;
        else if (obj == ui->messagesWidget) target = ConsoleStatus::KeyTarget::MESSAGES;
        else if (autoCompleter && obj == autoCompleter->popup()) target = ConsoleStatus::KeyTarget::COMPLETER_POPUP;
        switch (ConsoleStatus::KeyRoute(target, keyevt->key(), keyevt->modifiers(), keyevt->text())) {
        case ConsoleStatus::KeyAction::BROWSE_UP:
            browseHistory(-1);
            return true;
        case ConsoleStatus::KeyAction::BROWSE_DOWN:
            browseHistory(1);
            return true;
        case ConsoleStatus::KeyAction::POST_TO_MESSAGES:
            // The event is copied because postEvent takes ownership, while this one belongs to the
            // caller. When the copy is delivered it passes this filter again, now with the output
            // as its target.
            QApplication::postEvent(ui->messagesWidget, new QKeyEvent(*keyevt));
            return true;
        case ConsoleStatus::KeyAction::POST_TO_LINE_EDIT:
            QApplication::postEvent(ui->lineEdit, new QKeyEvent(*keyevt));
            return true;
        case ConsoleStatus::KeyAction::FOCUS_LINE_EDIT:
            // The focus moves first, so the keys that follow go to the input line directly.
            ui->lineEdit->setFocus();
            QApplication::postEvent(ui->lineEdit, new QKeyEvent(*keyevt));
            return true;
        case ConsoleStatus::KeyAction::PASS:
            break;
        }
    }
    return QWidget::eventFilter(obj, event);
}

void RPCConsole::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the separate window, not the embedded one.
    if (windowType() != Qt::Widget && event->key() == Qt::Key_Escape) close();
}

// Binds a model or, given null, unbinds it. Most status fields are filled once by a direct call
// and then kept current by a signal. Bind a model once: a second call would connect a second
// executor to cmdRequest, and each line would then be run twice.
void RPCConsole::setClientModel(ClientModel* model)
{
    clientModel = model;
    ui->trafficGraph->setClientModel(model);
    if (model && clientModel->getPeerTableModel() && clientModel->getBanTableModel()) {
        setNumConnections(model->getNumConnections());
        connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);

        setNumBlocks(model->getNumBlocks(), model->getNumMiniBlocks(), model->getLastBlockDate(),
                     model->getLastMiniBlockDate(), model->getVerificationProgress(nullptr),
                     model->getVerificationProgress2(nullptr, 0), false, false);
        connect(model, &ClientModel::numBlocksChanged, this, &RPCConsole::setNumBlocks);

        updateNetworkState();
        connect(model, &ClientModel::networkActiveChanged, this, &RPCConsole::setNetworkActive);

        updateTrafficStats(model->getTotalBytesRecv(), model->getTotalBytesSent());
        connect(model, &ClientModel::bytesChanged, this, &RPCConsole::updateTrafficStats);

        // No first value is fetched for the mempool, so its fields keep the form's text until this
        // signal first arrives.
        connect(model, &ClientModel::mempoolSizeChanged, this, &RPCConsole::setMempoolSize);

        // The peer table.
        PeerTableModel* peerModel = model->getPeerTableModel();
        ui->peerWidget->setModel(peerModel);
        ui->peerWidget->verticalHeader()->hide();
        ui->peerWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
        ui->peerWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
        ui->peerWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
        ui->peerWidget->setContextMenuPolicy(Qt::CustomContextMenu);
        // Whole addresses (IPv4 and onion), this program's own user agent, and
        // pings up to the time-out.
        ui->peerWidget->setColumnWidth(
            PeerTableModel::Address,
            GUIUtil::columnWidthForTexts(ui->peerWidget, {"255.255.255.255:65535", "abcdefghijklmnop.onion:65535"},
                                         ADDRESS_COLUMN_WIDTH));
        ui->peerWidget->setColumnWidth(
            PeerTableModel::Subversion,
            GUIUtil::columnWidthForTexts(ui->peerWidget, {model->formatSubVersion()}, SUBVERSION_COLUMN_WIDTH));
        ui->peerWidget->setColumnWidth(
            PeerTableModel::Ping,
            GUIUtil::columnWidthForTexts(ui->peerWidget, {GUIUtil::formatPingTime(TIMEOUT_INTERVAL), GUIUtil::formatPingTime(0)},
                                         PING_COLUMN_WIDTH));
        ui->peerWidget->horizontalHeader()->setStretchLastSection(true);

        QAction* disconnectAction = new QAction(tr("&Disconnect"), this);
        QAction* banAction1h = new QAction(tr("Ban for") + " " + tr("1 &hour"), this);
        QAction* banAction24h = new QAction(tr("Ban for") + " " + tr("1 &day"), this);
        QAction* banAction7d = new QAction(tr("Ban for") + " " + tr("1 &week"), this);
        QAction* banAction365d = new QAction(tr("Ban for") + " " + tr("1 &year"), this);

        peersTableContextMenu = new QMenu(this);
        peersTableContextMenu->addAction(disconnectAction);
        peersTableContextMenu->addAction(banAction1h);
        peersTableContextMenu->addAction(banAction24h);
        peersTableContextMenu->addAction(banAction7d);
        peersTableContextMenu->addAction(banAction365d);

        // The mapper turns the four ban actions into one signal that carries the length of the ban
        // in seconds, 604800 for the week for example, so one slot serves them all.
        QSignalMapper* signalMapper = new QSignalMapper(this);
        const std::pair<QAction*, int> vBanActions[] = {
            {banAction1h, 60 * 60}, {banAction24h, 60 * 60 * 24}, {banAction7d, 60 * 60 * 24 * 7}, {banAction365d, 60 * 60 * 24 * 365}};
        for (const auto& banAction : vBanActions) {
            signalMapper->setMapping(banAction.first, banAction.second);
            connect(banAction.first, SIGNAL(triggered()), signalMapper, SLOT(map()));
        }
        connect(signalMapper, &QSignalMapper::mappedInt, this, &RPCConsole::banSelectedNode);

        connect(ui->peerWidget, &QTableView::customContextMenuRequested, this, &RPCConsole::showPeersTableContextMenu);
        connect(disconnectAction, &QAction::triggered, this, &RPCConsole::disconnectSelectedNode);
        // Has to come after setModel, which gives the view a new selection model; a connection
        // made earlier would not reach it.
        connect(ui->peerWidget->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RPCConsole::peerSelected);
        connect(peerModel, &QAbstractItemModel::layoutChanged, this, &RPCConsole::peerLayoutChanged);
        connect(peerModel, &QAbstractItemModel::layoutAboutToBeChanged, this, &RPCConsole::peerLayoutAboutToChange);

        // The ban table.
        BanTableModel* banModel = model->getBanTableModel();
        ui->banlistWidget->setModel(banModel);
        ui->banlistWidget->verticalHeader()->hide();
        ui->banlistWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
        ui->banlistWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
        ui->banlistWidget->setSelectionMode(QAbstractItemView::SingleSelection);
        ui->banlistWidget->setContextMenuPolicy(Qt::CustomContextMenu);
        ui->banlistWidget->setColumnWidth(BanTableModel::Address, BANSUBNET_COLUMN_WIDTH);
        ui->banlistWidget->setColumnWidth(BanTableModel::Bantime, BANTIME_COLUMN_WIDTH);
        ui->banlistWidget->horizontalHeader()->setStretchLastSection(true);

        QAction* unbanAction = new QAction(tr("&Unban"), this);
        banTableContextMenu = new QMenu(this);
        banTableContextMenu->addAction(unbanAction);

        connect(ui->banlistWidget, &QTableView::customContextMenuRequested, this, &RPCConsole::showBanTableContextMenu);
        connect(unbanAction, &QAction::triggered, this, &RPCConsole::unbanSelectedNode);
        // A click in the ban table drops the peer selection and hides the peer details.
        connect(ui->banlistWidget, &QTableView::clicked, this, &RPCConsole::clearSelectedNode);
        // The signal reports later changes only, so the slot is also called once directly for the
        // state at binding.
        connect(banModel, &QAbstractItemModel::layoutChanged, this, &RPCConsole::showOrHideBanTableIfRequired);
        showOrHideBanTableIfRequired();

        // The information tab's fixed fields.
        ui->clientVersion->setText(model->formatFullVersion());
        ui->clientUserAgent->setText(model->formatSubVersion());
        ui->dataDir->setText(model->dataDir());
        ui->startupTime->setText(model->formatClientStartupTime());
        ui->networkName->setText(QString::fromStdString(Params().NetworkId()));

        // Completion of command names.
        QStringList wordList;
        // The names are copied once, so a command registered after this point would not be offered
        // for completion.
        for (const std::string& strCommand : tableRPC.listCommands()) wordList << QString::fromStdString(strCommand);
        autoCompleter = new QCompleter(wordList, this);
        ui->lineEdit->setCompleter(autoCompleter);
        // While the list of completions is open its popup receives the keys, so it needs the
        // filter as well.
        autoCompleter->popup()->installEventFilter(this);

        startExecutor();
    }
    if (!model) {
        // The running command ends first; its reply is still queued here.
        Q_EMIT stopExecutor();
        // Blocks the GUI thread until the executor's thread has ended, so no console command is
        // still running when the caller goes on.
        thread.wait();
    }
}

void RPCConsole::startExecutor()
{
    // Made without a parent, because Qt does not move an object that has one to another thread.
    RPCExecutor* executor = new RPCExecutor();
    executor->moveToThread(&thread);

    // Both cross the threads, so they run queued.
    connect(executor, SIGNAL(reply(int, QString)), this, SLOT(message(int, QString)));
    connect(this, SIGNAL(cmdRequest(QString)), executor, SLOT(request(QString)));

    // The executor is deleted on its own thread as that ends.
    connect(this, SIGNAL(stopExecutor()), &thread, SLOT(quit()));
    // Direct, so that deleteLater is called in the ending thread itself, where Qt still carries
    // out such deletions after finished. A queued call would depend on an event loop that has
    // already stopped.
    connect(&thread, SIGNAL(finished()), executor, SLOT(deleteLater()), Qt::DirectConnection);

    // Started last, when the connections for requests, replies and the end of the thread are all
    // in place.
    thread.start();
}

// Qt connects this slot by its name when setupUi runs, as it does the other on_ slots here.
// Renaming the slot or the widget cuts the link without a build error.
void RPCConsole::on_lineEdit_returnPressed()
{
    const QString cmd = ui->lineEdit->text();
    if (cmd.isEmpty()) return;

    std::string strFilteredCmd;
    try {
        std::string dummy;
        // Runs nothing, and dummy is thrown away. Checking the whole line first matters because
        // execution goes from left to right: in "help) x" the command help would have run before
        // the stray x is refused.
        if (!RPCParseCommandLine(dummy, cmd.toStdString(), false, &strFilteredCmd)) {
            // Unbalanced quotes, a trailing backslash or an open query.
            throw std::runtime_error("Invalid command line");
        }
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "Error", QString("Error: ") + QString::fromStdString(e.what()));
        return;
    }

    // setText drops the line's undo history, which clear() would keep, so
    // that no secret comes back with Ctrl+Z.
    ui->lineEdit->setText(QString());
    // Only the filtered line is shown and kept: a pass phrase or key never
    // stays in the output or the history. The executor gets the whole line.
    const QString filtered = QString::fromStdString(strFilteredCmd);
    // The request is shown before it is sent. The reply comes back through the event loop, so it
    // is appended below it.
    message(ConsoleStatus::CMD_REQUEST, filtered);
    Q_EMIT cmdRequest(cmd);
    history.add(filtered);
    scrollToEnd();
}

// An offset of -1 comes from browsing up and 1 from browsing down. The text now in the input line
// is handed to the history, and what it returns takes that text's place.
void RPCConsole::browseHistory(int offset)
{
    ui->lineEdit->setText(history.browse(offset, ui->lineEdit->text()));
}

void RPCConsole::scrollToEnd()
{
    QScrollBar* scrollbar = ui->messagesWidget->verticalScrollBar();
    scrollbar->setValue(scrollbar->maximum());
}

void RPCConsole::clear(bool clearHistory)
{
    ui->messagesWidget->clear();
    // setFontSize passes false here, because it rebuilds the view and should not cost the user the
    // history.
    if (clearHistory) history = ConsoleStatus::History();
    ui->lineEdit->setText(QString());
    ui->lineEdit->setFocus();

    // The category icons at twice the font size, by style class.
    for (int i = 0; ICON_MAPPING[i].url; ++i) {
        ui->messagesWidget->document()->addResource(
            QTextDocument::ImageResource, QUrl(ICON_MAPPING[i].url),
            platformStyle->SingleColorImage(ICON_MAPPING[i].source)
                .scaled(QSize(consoleFontSize * 2, consoleFontSize * 2), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }

    // A default style sheet affects only HTML added after it was set, so it has to be in place
    // before the welcome text. The two-argument form of arg fills %1 and %2 in one pass, with the
    // font family and a size such as "10pt".
    ui->messagesWidget->document()->setDefaultStyleSheet(
        QString("table { }"
                "td.time { color: #808080; font-size: %2; padding-top: 3px; white-space: nowrap; } "
                "td.message { font-family: %1; font-size: %2; white-space:pre-wrap; } "
                "td.cmd-request { color: #006060; } "
                "td.cmd-error { color: red; } "
                ".secwarning { color: red; }"
                "b { color: #006060; } ")
            .arg(GUIUtil::fixedPitchFont().family(), QString("%1pt").arg(consoleFontSize)));

    message(ConsoleStatus::CMD_REPLY,
            (tr("Welcome to the %1 RPC console.").arg(tr("TAVRIN Core")) + "<br>" +
             tr("Use up and down arrows to navigate history, and <b>Ctrl-L</b> to clear screen.") + "<br>" +
             tr("Type <b>help</b> for an overview of available commands.")) +
                "<br><span class=\"secwarning\">" +
                tr("WARNING: Scammers have been active, telling users to type commands here, stealing their wallet "
                   "contents. Do not use this console without fully understanding the ramification of a command.") +
                "</span>",
            true);
}

void RPCConsole::fontBigger()
{
    setFontSize(consoleFontSize + 1);
}

void RPCConsole::fontSmaller()
{
    setFontSize(consoleFontSize - 1);
}

// Changes the size of the output already shown by editing its HTML, then stores the size for the
// next start. A step beyond either limit is ignored, and nothing is redrawn or saved.
void RPCConsole::setFontSize(int newSize)
{
    if (newSize < FONT_SIZE_MIN || newSize > FONT_SIZE_MAX) return;

    // Taken before clear empties the widget. The sizes stand in the HTML itself, so a step from 10
    // to 11 turns "font-size:10pt" into "font-size:11pt". The replacement needs the old
    // consoleFontSize, which is why the member changes afterwards.
    QString str = ui->messagesWidget->toHtml();
    str.replace(QString("font-size:%1pt").arg(consoleFontSize), QString("font-size:%1pt").arg(newSize));

    QSettings settings;
    consoleFontSize = newSize;
    settings.setValue(fontSizeSettingsKey, consoleFontSize);

    // The view keeps its relative position.
    QScrollBar* scrollbar = ui->messagesWidget->verticalScrollBar();
    const int nOldMax = scrollbar->maximum();
    // Kept as a fraction, because the total height changes with the font. A view at 50 of 200
    // gives 0.25 and moves to 60 if the new maximum is 240.
    const double dOldPos = nOldMax > 0 ? double(scrollbar->value()) / nOldMax : 0.0;
    // Rebuilds the icons and the style sheet at the new size. The welcome text that it writes is
    // then replaced by the saved output.
    clear(false);
    ui->messagesWidget->setHtml(str);
    if (nOldMax > 0) scrollbar->setValue(static_cast<int>(dOldPos * scrollbar->maximum()));
    else scrollbar->setValue(scrollbar->minimum());
}

void RPCConsole::message(int category, const QString& msg, bool html)
{
    ui->messagesWidget->append(ConsoleStatus::MessageRow(category, msg, html, QTime::currentTime().toString()));
}

// Needs a bound model; the slots that call it test for one first.
void RPCConsole::updateNetworkState()
{
    ui->numberOfConnections->setText(ConsoleStatus::NetworkStateText(
        clientModel->getNumConnections(ClientModel::CONNECTIONS_ALL), clientModel->getNumConnections(ClientModel::CONNECTIONS_IN),
        clientModel->getNumConnections(ClientModel::CONNECTIONS_OUT), clientModel->getNetworkActive()));
}

void RPCConsole::setNumConnections(int count)
{
    // The count is not used. The label combines the total, the inbound and outbound numbers and
    // the active flag, so all of them are read afresh from the model.
    Q_UNUSED(count);
    // Unbinding does not disconnect the old model's signals, so one may still arrive when
    // clientModel is null.
    if (!clientModel) return;
    updateNetworkState();
}

void RPCConsole::setNetworkActive(bool networkActive)
{
    Q_UNUSED(networkActive);
    if (!clientModel) return;
    updateNetworkState();
}

void RPCConsole::setNumBlocks(int count, int count2, const QDateTime& blockDate, const QDateTime& blockDate2,
                              double nVerificationProgress, double nVerificationProgress2, bool headers, bool recMiniblock)
{
    Q_UNUSED(blockDate2);
    Q_UNUSED(nVerificationProgress);
    Q_UNUSED(nVerificationProgress2);
    Q_UNUSED(recMiniblock);
    // An update that concerns headers alone leaves the block figures as they are.
    if (headers) return;
    ui->numberOfBlocks->setText(QString::number(count));
    ui->numberOfMiniBlocks->setText(QString::number(count2));
    ui->lastBlockTime->setText(blockDate.toString());
}

void RPCConsole::setMempoolSize(long numberOfTxs, size_t dynUsage)
{
    ui->mempoolNumberTxs->setText(QString::number(numberOfTxs));
    ui->mempoolSize->setText(ConsoleStatus::MempoolUsageText(dynUsage));
}

void RPCConsole::on_tabWidget_currentChanged(int index)
{
    // The selected peer survives a visit to the console tab; the tabs other than console and peers
    // drop it.
    if (index == TAB_CONSOLE) ui->lineEdit->setFocus();
    else if (index != TAB_PEERS) clearSelectedNode();
}

void RPCConsole::on_openDebugLogfileButton_clicked()
{
    GUIUtil::openDebugLogfile();
}

void RPCConsole::on_sldGraphRange_valueChanged(int value)
{
    // The slider delivers a step, which is converted to minutes before it is used as a range.
    setTrafficGraphRange(ConsoleStatus::GraphRangeMinutes(value));
}

void RPCConsole::setTrafficGraphRange(int mins)
{
    ui->trafficGraph->setGraphRangeMins(mins);
    ui->lblGraphRange->setText(ConsoleStatus::GraphRangeText(mins));
}

void RPCConsole::updateTrafficStats(quint64 totalBytesIn, quint64 totalBytesOut)
{
    ui->lblBytesIn->setText(ConsoleStatus::FormatBytes(totalBytesIn));
    ui->lblBytesOut->setText(ConsoleStatus::FormatBytes(totalBytesOut));
}

void RPCConsole::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void RPCConsole::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The peer list is refreshed only while the window shows.
    if (clientModel && clientModel->getPeerTableModel()) clientModel->getPeerTableModel()->startAutoRefresh();
}

void RPCConsole::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Counterpart of startAutoRefresh in showEvent; the two must stay paired, or the peer list
    // would go on refreshing behind a hidden window.
    if (clientModel && clientModel->getPeerTableModel()) clientModel->getPeerTableModel()->stopAutoRefresh();
}

void RPCConsole::showPeersTableContextMenu(const QPoint& point)
{
    // The point is in the view's own coordinates, while exec needs a global position, hence the
    // cursor. Over empty space the index is invalid and no menu opens.
    const QModelIndex index = ui->peerWidget->indexAt(point);
    if (index.isValid()) peersTableContextMenu->exec(QCursor::pos());
}

void RPCConsole::showBanTableContextMenu(const QPoint& point)
{
    const QModelIndex index = ui->banlistWidget->indexAt(point);
    if (index.isValid()) banTableContextMenu->exec(QCursor::pos());
}

void RPCConsole::showOrHideBanTableIfRequired()
{
    if (!clientModel) return;
    const bool fVisible = clientModel->getBanTableModel()->shouldShow();
    ui->banlistWidget->setVisible(fVisible);
    ui->banHeading->setVisible(fVisible);
}

void RPCConsole::setTabFocus(TabTypes tabType)
{
    ui->tabWidget->setCurrentIndex(tabType);
}

// The keys of the map are object names of labels in the form. A key added in
// ConsoleStatus::NodeDetail needs a label of that name, or the assertion below fails.
void RPCConsole::updateNodeDetail(const CNodeCombinedStats* stats)
{
    const QMap<QString, QString> detail = ConsoleStatus::NodeDetail(*stats, GetSystemTimeInSeconds());
    for (auto it = detail.constBegin(); it != detail.constEnd(); ++it) {
        QLabel* field = findChild<QLabel*>(it.key());
        assert(field);
        field->setText(it.value());
    }
    placePeerDetail(true);
}

void RPCConsole::placePeerDetail(bool fShown)
{
    // The tables take the tab's whole width and the height the details
    // leave. With a peer selected its heading and details stand below the
    // tables; without, the heading stands above them.
    QGridLayout* grid = ui->gridLayout_2;
    int nRow = 0, nColumn = 0, nRowSpan = 0, nColumnSpan = 0;
    grid->getItemPosition(grid->indexOf(ui->peerHeading), &nRow, &nColumn, &nRowSpan, &nColumnSpan);
    // The row of the heading itself tells which arrangement is in force, so no separate flag is
    // kept: row 1 means that the details are shown. Nothing moves when the arrangement already
    // fits.
    if ((nRow == 1) != fShown) {
        grid->removeItem(ui->verticalLayout_101);
        // Removing the item leaves the layout's parent set, and a layout that still has a parent
        // cannot be added again.
        ui->verticalLayout_101->setParent(nullptr);
        grid->removeWidget(ui->peerHeading);
        grid->addLayout(ui->verticalLayout_101, fShown ? 0 : 1, 0);
        grid->addWidget(ui->peerHeading, fShown ? 1 : 0, 0);
        // The stretch goes to the row that holds the tables: row 0 with details shown, row 1
        // without.
        grid->setRowStretch(0, fShown ? 1 : 0);
        grid->setRowStretch(1, fShown ? 0 : 1);
    }
    ui->detailWidget->setVisible(fShown);
}

// Also empties cachedNodeids, so a caller that still needs the ids must copy them first. Clearing
// the selection sets off peerSelected with nothing newly selected, and that slot returns at once.
void RPCConsole::clearSelectedNode()
{
    // Before binding the table has no selection model.
    if (ui->peerWidget->selectionModel()) ui->peerWidget->selectionModel()->clearSelection();
    cachedNodeids.clear();
    placePeerDetail(false);
    ui->peerHeading->setText(tr("Select a peer to view detailed information."));
}

void RPCConsole::peerSelected(const QItemSelection& selected, const QItemSelection& deselected)
{
    Q_UNUSED(deselected);
    if (!clientModel || !clientModel->getPeerTableModel() || selected.indexes().isEmpty()) return;
    // The argument holds the rows newly added to the selection, not the whole of it. The details
    // show one peer, so the first of them is taken.
    const CNodeCombinedStats* stats = clientModel->getPeerTableModel()->getNodeStats(selected.indexes().first().row());
    if (stats) updateNodeDetail(stats);
}

// Works as a pair with peerLayoutChanged. Row numbers lose their meaning when the table is sorted
// or refreshed, so the selection is noted by node id before the change and looked up again after
// it.
void RPCConsole::peerLayoutAboutToChange()
{
    cachedNodeids.clear();
    // Once unbound the table may still refresh, and the selection still
    // names its rows, but there is no model to read them from.
    if (!clientModel || !clientModel->getPeerTableModel()) return;
    const QModelIndexList selected = ui->peerWidget->selectionModel()->selectedIndexes();
    // selectedIndexes lists cells, not rows, so the id of a selected peer is noted once for each
    // of its selected cells.
    for (const QModelIndex& index : selected) {
        const CNodeCombinedStats* stats = clientModel->getPeerTableModel()->getNodeStats(index.row());
        if (stats) cachedNodeids.append(stats->nodeStats.nodeid);
    }
}

// Puts the selection back after a refresh, judging by the first id noted. If that peer was
// selected at row 2 and now stands at row 4, the old selection is cleared, the noted ids are
// selected at their new rows and the details are filled again. If it stayed at row 2, only the
// details are renewed.
void RPCConsole::peerLayoutChanged()
{
    if (!clientModel || !clientModel->getPeerTableModel() || cachedNodeids.empty()) return;
    PeerTableModel* peerModel = clientModel->getPeerTableModel();

    int selectedRow = -1;
    const QModelIndexList selectedModelIndex = ui->peerWidget->selectionModel()->selectedIndexes();
    if (!selectedModelIndex.isEmpty()) selectedRow = selectedModelIndex.first().row();

    const CNodeCombinedStats* stats = nullptr;
    bool fUnselect = false;
    bool fReselect = false;
    const int detailNodeRow = peerModel->getRowByNodeId(cachedNodeids.first());
    if (detailNodeRow < 0) {
        // The peer has gone.
        fUnselect = true;
    } else {
        if (detailNodeRow != selectedRow) {
            // The peer has moved.
            fUnselect = true;
            fReselect = true;
        }
        stats = peerModel->getNodeStats(detailNodeRow);
    }

    // Copied because clearSelectedNode below empties cachedNodeids.
    const QList<NodeId> vCached = cachedNodeids;
    // A peer that has gone loses its details even when the table dropped its
    // row from the selection before this refresh ran.
    if (detailNodeRow < 0 || (fUnselect && selectedRow >= 0)) clearSelectedNode();
    if (fReselect) {
        for (NodeId id : vCached) ui->peerWidget->selectRow(peerModel->getRowByNodeId(id));
    }
    // Comes after clearSelectedNode, which hides the details; this call shows them again.
    if (stats) updateNodeDetail(stats);
}

void RPCConsole::disconnectSelectedNode()
{
    if (!g_connman) return;
    const QList<QModelIndex> nodes = GUIUtil::getEntryData(ui->peerWidget, PeerTableModel::NetNodeId);
    // The list was gathered before the loop, so clearing the selection inside it does not cut the
    // loop short.
    for (const QModelIndex& node : nodes) {
        const NodeId id = node.data().toLongLong();
        if (g_connman->DisconnectNode(id)) clearSelectedNode();
    }
}

// bantime is in seconds and comes from the signal mapper set up in setClientModel. The stats are
// looked up by id for each peer, because the ban needs the address and the selection supplies the
// id.
void RPCConsole::banSelectedNode(int bantime)
{
    if (!clientModel || !g_connman) return;
    PeerTableModel* peerModel = clientModel->getPeerTableModel();
    const QList<QModelIndex> nodes = GUIUtil::getEntryData(ui->peerWidget, PeerTableModel::NetNodeId);
    for (const QModelIndex& node : nodes) {
        const NodeId id = node.data().toLongLong();
        // A peer that left the table ends the whole request.
        const int detailNodeRow = peerModel->getRowByNodeId(id);
        if (detailNodeRow < 0) return;
        const CNodeCombinedStats* stats = peerModel->getNodeStats(detailNodeRow);
        if (stats) g_connman->Ban(stats->nodeStats.addr, BanReasonManuallyAdded, bantime);
    }
    clearSelectedNode();
    // One refresh after the loop covers all the bans just added.
    clientModel->getBanTableModel()->refresh();
}

void RPCConsole::unbanSelectedNode()
{
    if (!clientModel) return;
    const QList<QModelIndex> nodes = GUIUtil::getEntryData(ui->banlistWidget, BanTableModel::Address);
    for (const QModelIndex& node : nodes) {
        // The subnet is parsed back from the text shown in the table; text that gives no valid
        // subnet is passed over. The ban table allows a single selected row, so refreshing it
        // inside the loop leaves no further row to read.
        const QString strNode = node.data().toString();
        CSubNet possibleSubnet;
        LookupSubNet(strNode.toStdString().c_str(), possibleSubnet);
        if (possibleSubnet.IsValid() && g_connman) {
            g_connman->Unban(possibleSubnet);
            clientModel->getBanTableModel()->refresh();
        }
    }
}
