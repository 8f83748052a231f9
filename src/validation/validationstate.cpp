/*
 * Renders a validation record as one line; the code prints in decimal, so REJECT_INVALID shows as
 * 16.
 */
#include "validation/validationstate.h"

#include "base/strformat.h"

std::string FormatStateMessage(const CValidationState& state)
{
    return strprintf("%s%s (code %i)", state.GetRejectReason(),
                     state.GetDebugMessage().empty() ? "" : ", " + state.GetDebugMessage(), state.GetRejectCode());
}
