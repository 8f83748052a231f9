#include "validation/ui_interface.h"

#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"

CClientUIInterface uiInterface;

bool InitError(const std::string& str)
{
    LogPrintf("Error: %s\n", str);
    uiInterface.ThreadSafeMessageBox(str, "", CClientUIInterface::MSG_ERROR);
    return false;
}

void InitWarning(const std::string& str)
{
    LogPrintf("Warning: %s\n", str);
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
