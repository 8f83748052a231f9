// The debug window: node information, the RPC console, the traffic graph and
// the peer and ban tables; and the console's command-line parser, which runs
// a typed line as RPC commands of the node's own command table (nested calls,
// result queries) and yields the form of the line the history keeps, with the
// arguments of commands that take secrets blotted out. The window lives on
// the GUI thread; the parser keeps no state and may run on any thread.
#ifndef TAVRIN_QT_RPCCONSOLE_H
#define TAVRIN_QT_RPCCONSOLE_H

#include "net/net.h"
#include "qt/rpcconsolestatus.h"

#include <QItemSelection>
#include <QList>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <string>

class ClientModel;
class PlatformStyle;
class QtRPCTimerInterface;
class Ui_RPCConsole;
struct CNodeCombinedStats;

QT_BEGIN_NAMESPACE
class QCompleter;
class QMenu;
QT_END_NAMESPACE

/** Names of the commands whose arguments never reach the history. */
extern const QStringList historyFilter;

/** The console's style classes with their icon resources, ended by an empty pair. */
extern const struct IconMapping {
    const char* url;
    const char* source;
} ICON_MAPPING[];

class RPCConsole : public QWidget
{
    Q_OBJECT

public:
    explicit RPCConsole(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    ~RPCConsole();

    /** Parses strCommand (UTF-8) and, with fExecute, runs its commands in
     *  the order their frames close; strResult gets the last result as text.
     *  With pstrFilteredOut, it gets the line with each secret-taking
     *  command's arguments replaced by "(…)". False for an unclosed quote,
     *  a trailing backslash or an unclosed result query. Throws
     *  std::runtime_error "Invalid Syntax" or "Invalid result query"; the
     *  command table's and the argument conversion's errors pass through. */
    static bool RPCParseCommandLine(std::string& strResult, const std::string& strCommand, bool fExecute,
                                    std::string* pstrFilteredOut = nullptr);

    /** Binds the window to the model (figures, tables, executor), or with
     *  null stops the executor and waits for its thread. */
    void setClientModel(ClientModel* model);

    enum TabTypes {
        TAB_INFO = 0,
        TAB_CONSOLE = 1,
        TAB_GRAPH = 2,
        TAB_PEERS = 3
    };

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private Q_SLOTS:
    void on_lineEdit_returnPressed();
    void on_tabWidget_currentChanged(int index);
    void on_openDebugLogfileButton_clicked();
    void on_sldGraphRange_valueChanged(int value);
    void updateTrafficStats(quint64 totalBytesIn, quint64 totalBytesOut);
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showPeersTableContextMenu(const QPoint& point);
    void showBanTableContextMenu(const QPoint& point);
    void showOrHideBanTableIfRequired();
    void clearSelectedNode();

public Q_SLOTS:
    void clear(bool clearHistory = true);
    void fontBigger();
    void fontSmaller();
    void setFontSize(int newSize);
    /** Appends a message row; the text is escaped unless html. */
    void message(int category, const QString& message, bool html = false);
    void setNumConnections(int count);
    void setNetworkActive(bool networkActive);
    void setNumBlocks(int count, int count2, const QDateTime& blockDate, const QDateTime& blockDate2,
                      double nVerificationProgress, double nVerificationProgress2, bool headers, bool recMiniblock);
    void setMempoolSize(long numberOfTxs, size_t dynUsage);
    void browseHistory(int offset);
    void scrollToEnd();
    void peerSelected(const QItemSelection& selected, const QItemSelection& deselected);
    void peerLayoutAboutToChange();
    void peerLayoutChanged();
    void disconnectSelectedNode();
    /** Bans the selected peers for bantime seconds from now. */
    void banSelectedNode(int bantime);
    void unbanSelectedNode();
    void setTabFocus(TabTypes tabType);

Q_SIGNALS:
    void stopExecutor();
    void cmdRequest(const QString& command);

private:
    void startExecutor();
    void setTrafficGraphRange(int mins);
    void updateNetworkState();
    void updateNodeDetail(const CNodeCombinedStats* stats);
    /** Shows the selected peer's details below the tables, or hides them;
     *  the tables keep the tab's width either way. */
    void placePeerDetail(bool fShown);

    Ui_RPCConsole* ui;
    ClientModel* clientModel;
    /** Filtered command lines with the browsing position and the line
     *  typed before browsing. */
    ConsoleStatus::History history;
    /** Ids of the selected peers, kept across a peer table refresh. */
    QList<NodeId> cachedNodeids;
    const PlatformStyle* platformStyle;
    QtRPCTimerInterface* rpcTimerInterface;
    QMenu* peersTableContextMenu;
    QMenu* banTableContextMenu;
    int consoleFontSize;
    QCompleter* autoCompleter;
    QThread thread;
};

#endif
