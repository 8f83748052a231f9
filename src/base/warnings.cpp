/*
 * Keeps the warning state behind one lock and turns it into text on request. The setters just
 * store; GetWarnings builds the texts for all three audiences in rising priority, so a later
 * source replaces the status bar text while the GUI text collects them.
 */
#include "base/warnings.h"

#include "base/args.h"
#include "base/sync.h"
#include "base/translation.h"

namespace {

CCriticalSection cs_warnings;
std::string strMiscWarning;
bool fLargeWorkForkFound = false;
bool fLargeWorkInvalidChainFound = false;

const char* const GUI_SEPARATOR = "<hr />";

// The separator goes in only between texts: "a" then "b" gives "a<hr />b", with none at either
// end.
void AppendGui(std::string& strGui, const std::string& strText)
{
    if (!strGui.empty()) strGui += GUI_SEPARATOR;
    strGui += strText;
}

} // namespace

void SetMiscWarning(const std::string& strWarning)
{
    LOCK(cs_warnings);
    strMiscWarning = strWarning;
}

void SetfLargeWorkForkFound(bool flag)
{
    LOCK(cs_warnings);
    fLargeWorkForkFound = flag;
}

bool GetfLargeWorkForkFound()
{
    LOCK(cs_warnings);
    return fLargeWorkForkFound;
}

void SetfLargeWorkInvalidChainFound(bool flag)
{
    LOCK(cs_warnings);
    fLargeWorkInvalidChainFound = flag;
}

bool GetfLargeWorkInvalidChainFound()
{
    LOCK(cs_warnings);
    return fLargeWorkInvalidChainFound;
}

std::string GetWarnings(const std::string& strFor)
{
    std::string strStatusBar;
    std::string strRPC;
    std::string strGUI;
    const char* const strForkWarning = "Warning: The network does not appear to fully agree! Some miners appear to be experiencing issues.";
    const char* const strInvalidChainWarning = "Warning: We do not appear to fully agree with our peers! You may need to upgrade, or other nodes may need to upgrade.";

    LOCK(cs_warnings);
    if (GetBoolArg("-testsafemode", false)) strStatusBar = strRPC = strGUI = "testsafemode enabled";

    // Leaves strRPC alone, so a misc warning by itself does not put RPC into safe mode.
    if (!strMiscWarning.empty()) {
        strStatusBar = strMiscWarning;
        AppendGui(strGUI, strMiscWarning);
    }

    // With both flags set, the fork warning hides the invalid-chain one. Only the GUI copy is
    // translated.
    if (fLargeWorkForkFound) {
        strStatusBar = strRPC = strForkWarning;
        AppendGui(strGUI, _(strForkWarning));
    } else if (fLargeWorkInvalidChainFound) {
        strStatusBar = strRPC = strInvalidChainWarning;
        AppendGui(strGUI, _(strInvalidChainWarning));
    }

    if (strFor == "gui") return strGUI;
    if (strFor == "statusbar") return strStatusBar;
    if (strFor == "rpc") return strRPC;
    return "error";
}
