// The validation layer's process-wide switches and its fatal-failure
// routine. AbortNode and the shutdown request may be used from any thread.
#ifndef TAVRIN_VALIDATION_VALIDATION_H
#define TAVRIN_VALIDATION_VALIDATION_H

#include <atomic>
#include <string>

class CValidationState;

/** Set once an orderly shutdown has been asked for. */
extern std::atomic<bool> fRequestShutdown;

/** Asks for an orderly shutdown and returns at once. */
void StartShutdown();

/** Whether an orderly shutdown has been asked for. */
bool ShutdownRequested();

/** Block files are pruned ("-prune"). Set by start-up before any block is stored. */
extern bool fPruneMode;
/** The block files grew: the next flush looks for files to prune. Guarded by cs_LastBlockFile. */
extern bool fCheckForPruning;

/** A fatal failure of the node: sets the text as the warning, logs "*** " and
 *  the text, shows the user message (a generic one when empty) as an error
 *  box, asks for shutdown and returns false. */
bool AbortNode(const std::string& strMessage, const std::string& userMessage = "");

/** The same, and marks `state` as failed with the text (an earlier rule
 *  failure keeps its reason). Returns false. */
bool AbortNode(CValidationState& state, const std::string& strMessage, const std::string& userMessage = "");

#endif
