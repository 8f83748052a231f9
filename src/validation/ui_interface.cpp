/*
 * Sends start-up failures and warnings both to the log, with a kind prefix, and to the user
 * through the global hub, and builds two translated texts about amount options.
 */
#include "validation/ui_interface.h"

#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"

CClientUIInterface uiInterface;

std::string MessageLine(const std::string& strMessage, unsigned int nStyle)
{
    const char* pszKind = nullptr;
    // The error bit is tested first, so a style carrying both icon bits is labelled an error.
    if (nStyle & CClientUIInterface::ICON_ERROR) {
        pszKind = "Error";
    } else if (nStyle & CClientUIInterface::ICON_WARNING) {
        pszKind = "Warning";
    }
    if (pszKind == nullptr) return strMessage;
    const std::string strPrefix = _(pszKind) + ": ";
    // With MSG_ERROR, "disk full" gains the translated prefix, while "Error: disk full" is
    // returned unchanged even under another language.
    for (const std::string& strHas : {std::string(pszKind) + ": ", strPrefix}) {
        if (strMessage.compare(0, strHas.size(), strHas) == 0) return strMessage;
    }
    return strPrefix + strMessage;
}

bool InitError(const std::string& str)
{
    LogPrintf("%s\n", MessageLine(str, CClientUIInterface::MSG_ERROR));
    // The box gets the bare text, since the style already carries its kind.
    uiInterface.ThreadSafeMessageBox(str, "", CClientUIInterface::MSG_ERROR);
    return false;
}

void InitWarning(const std::string& str)
{
    LogPrintf("%s\n", MessageLine(str, CClientUIInterface::MSG_WARNING));
    uiInterface.ThreadSafeMessageBox(str, "", CClientUIInterface::MSG_WARNING);
}

std::string AmountErrMsg(const char* const optname, const std::string& strValue)
{
    return strprintf(_("Invalid amount for -%s=<amount>: '%s'"), optname, strValue);
}

std::string AmountHighWarn(const std::string& optname)
{
    return strprintf(_("%s is set very high!"), optname);
}
