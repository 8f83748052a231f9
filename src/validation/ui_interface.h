// The user-interface hub: the one object through which the node asks for
// anything to be shown to the user, and the start-up message helpers. Front
// ends connect handlers to its signals; every node thread may emit them, and
// handlers run on the emitting thread, in connection order.
#ifndef TAVRIN_VALIDATION_UI_INTERFACE_H
#define TAVRIN_VALIDATION_UI_INTERFACE_H

#include <boost/signals2/signal.hpp>

#include <string>

class CBlockIndex;
class CWallet;

/** Combines the answers of a signal's handlers into the last one, or false
 *  when no handler is connected, so a node without a front end never fails
 *  where it asks the user something. */
struct LastValueOrFalse
{
    typedef bool result_type;

    template <typename InputIterator>
    bool operator()(InputIterator first, InputIterator last) const
    {
        bool fResult = false;
        for (; first != last; ++first) fResult = *first;
        return fResult;
    }
};

/** Signals of the node towards its user. */
class CClientUIInterface
{
public:
    /** Style flags of a message box; the button bits are the usual message-box button values. */
    enum MessageBoxFlags : unsigned int {
        ICON_INFORMATION = 0,
        ICON_WARNING = (1U << 0),
        ICON_ERROR = (1U << 1),
        ICON_MASK = (ICON_INFORMATION | ICON_WARNING | ICON_ERROR),

        BTN_OK = 0x00000400U,
        BTN_YES = 0x00004000U,
        BTN_NO = 0x00010000U,
        BTN_ABORT = 0x00040000U,
        BTN_RETRY = 0x00080000U,
        BTN_IGNORE = 0x00100000U,
        BTN_CLOSE = 0x00200000U,
        BTN_CANCEL = 0x00400000U,
        BTN_DISCARD = 0x00800000U,
        BTN_HELP = 0x01000000U,
        BTN_APPLY = 0x02000000U,
        BTN_RESET = 0x04000000U,
        BTN_MASK = (BTN_OK | BTN_YES | BTN_NO | BTN_ABORT | BTN_RETRY | BTN_IGNORE | BTN_CLOSE | BTN_CANCEL |
                    BTN_DISCARD | BTN_HELP | BTN_APPLY | BTN_RESET),

        /** A blocking dialog; without it the front end shows a passing notification. */
        MODAL = 0x10000000U,
        /** The text must not be logged. */
        SECURE = 0x40000000U,

        MSG_INFORMATION = ICON_INFORMATION,
        MSG_WARNING = (ICON_WARNING | BTN_OK | MODAL),
        MSG_ERROR = (ICON_ERROR | BTN_OK | MODAL),
    };

    /** Shows a message (text, caption, style flags). The answer is that of the
     *  last handler called, false when no handler is connected. */
    boost::signals2::signal<bool(const std::string& message, const std::string& caption, unsigned int style),
                            LastValueOrFalse>
        ThreadSafeMessageBox;

    /** Asks the user (text, text for a front end that cannot ask, caption,
     *  style flags). The answer is that of the last handler, false without one. */
    boost::signals2::signal<bool(const std::string& message, const std::string& noninteractive_message,
                                 const std::string& caption, unsigned int style),
                            LastValueOrFalse>
        ThreadSafeQuestion;

    /** A start-up step began. */
    boost::signals2::signal<void(const std::string& message)> InitMessage;

    /** The number of connections changed. */
    boost::signals2::signal<void(int newNumConnections)> NotifyNumConnectionsChanged;

    /** Network activity was switched on or off. */
    boost::signals2::signal<void(bool networkActive)> NotifyNetworkActiveChanged;

    /** The warning texts changed. */
    boost::signals2::signal<void()> NotifyAlertChanged;

    /** A wallet finished loading. */
    boost::signals2::signal<void(CWallet* wallet)> NotifyWalletLoaded;

    /** Progress of a long operation; 100 ends it, whatever the title. */
    boost::signals2::signal<void(const std::string& title, int nProgress)> ShowProgress;

    /** The active chain has a new tip. */
    boost::signals2::signal<void(bool fInitialDownload, const CBlockIndex* newTip)> NotifyBlockTip;

    /** The best known header changed. */
    boost::signals2::signal<void(bool fInitialDownload, const CBlockIndex* newTip)> NotifyHeaderTip;

    /** Nothing emits it. */
    boost::signals2::signal<void(bool fInitialDownload, const CBlockIndex* newTip, int nMiniHeight)>
        NotifyMiniBlockTip;

    /** A peer reported a mini-chain height. */
    boost::signals2::signal<void(bool fInitialDownload, const CBlockIndex* newTip, int nMiniHeight)>
        NotifyHeaderMiniTip;

    /** Mini blocks are being synchronised. */
    boost::signals2::signal<void(bool fInitialDownload, const CBlockIndex* newTip, int nMiniHeight)>
        NotifyHeaderMiniBlockSyncing;

    /** The ban list changed. */
    boost::signals2::signal<void()> BannedListChanged;
};

/** The process-wide hub; it lives from before program start to process exit. */
extern CClientUIInterface uiInterface;

/** The text as a line of its kind for a terminal or the log: "Error: " or
 *  "Warning: " (translated) before it as the style's icon says, once: a text
 *  that starts with its kind's prefix already (in English or translated), as
 *  many of the node's texts do, is left as it is, and so is one of no kind. */
std::string MessageLine(const std::string& strMessage, unsigned int nStyle);

/** Logs the text, shows it as an error box (empty caption, MSG_ERROR) and
 *  returns false, whatever the front end answered. */
bool InitError(const std::string& str);

/** Logs the text and shows it as a warning box (empty caption, MSG_WARNING). */
void InitWarning(const std::string& str);

/** "Invalid amount for -<optname>=<amount>: '<value>'", translated. */
std::string AmountErrMsg(const char* const optname, const std::string& strValue);

/** "<optname> is set very high!", translated. */
std::string AmountHighWarn(const std::string& optname);

#endif
