// The user-interface hub: the one object through which the node asks for
// anything to be shown to the user. Front ends connect handlers to its
// signals; every node thread may emit them, and handlers run on the
// emitting thread.
#ifndef TAVRIN_VALIDATION_UI_INTERFACE_H
#define TAVRIN_VALIDATION_UI_INTERFACE_H

#include <boost/signals2/signal.hpp>

#include <string>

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
};

/** The process-wide hub; it lives from before program start to process exit. */
extern CClientUIInterface uiInterface;

#endif
