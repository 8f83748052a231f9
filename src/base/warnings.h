// The node's warning state (a free-text warning and two large-work fork flags)
// and the warning texts made from it for the GUI, the status bar and RPC.
#ifndef TAVRIN_BASE_WARNINGS_H
#define TAVRIN_BASE_WARNINGS_H

#include <string>

void SetMiscWarning(const std::string& strWarning);
void SetfLargeWorkForkFound(bool flag);
bool GetfLargeWorkForkFound();
void SetfLargeWorkInvalidChainFound(bool flag);
bool GetfLargeWorkInvalidChainFound();

/** The warning text for "gui", "statusbar" or "rpc"; "error" for any other
 *  audience. A non-empty "rpc" text puts RPC into safe mode. */
std::string GetWarnings(const std::string& strFor);

#endif
