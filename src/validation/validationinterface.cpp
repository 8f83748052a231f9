/*
 * Fans validation events out to listener objects through one process-wide set of signals.
 * Registering a listener connects one slot per signal, each bound to the listener's raw pointer,
 * and code that obtains the shared object through the accessor can fire those signals without
 * knowing who listens. Unregistering rebuilds the same bindings to find and remove the slots, so
 * the connect, disconnect and disconnect-all lists must name the same signals. A listener has to
 * stay alive for as long as it is connected.
 */
#include "validation/validationinterface.h"

#include <boost/bind/bind.hpp>

using namespace boost::placeholders;

// Internal linkage keeps this instance private to this source file; other code reaches it through
// GetMainSignals().
static CMainSignals g_signals;

// Returns a reference, not a copy, so a signal fired by the caller reaches the slots connected
// below.
CMainSignals& GetMainSignals()
{
    return g_signals;
}

// Stores pwalletIn in each slot without a null check or taking ownership, so it must point to a
// live object until it is unregistered. Registering the same pointer twice connects a second set
// of slots, and each event then reaches that listener twice.
void RegisterValidationInterface(CValidationInterface* pwalletIn)
{
    // The placeholders pass the signal's arguments through in order: firing with (a, b, c) calls
    // pwalletIn->UpdatedBlockTip(a, b, c). Their count has to match what the bound method takes.
    g_signals.UpdatedBlockTip.connect(boost::bind(&CValidationInterface::UpdatedBlockTip, pwalletIn, _1, _2, _3));
    g_signals.UpdatedMiniBlockTip.connect(
        boost::bind(&CValidationInterface::UpdatedMiniBlockTip, pwalletIn, _1, _2, _3));
    g_signals.SyncTransaction.connect(boost::bind(&CValidationInterface::SyncTransaction, pwalletIn, _1, _2, _3));
    g_signals.SyncTransaction2.connect(boost::bind(&CValidationInterface::SyncTransaction2, pwalletIn, _1, _2, _3));
    g_signals.UpdatedTransaction.connect(boost::bind(&CValidationInterface::UpdatedTransaction, pwalletIn, _1));
    g_signals.SetBestChain.connect(boost::bind(&CValidationInterface::SetBestChain, pwalletIn, _1));
    g_signals.Inventory.connect(boost::bind(&CValidationInterface::Inventory, pwalletIn, _1));
    g_signals.ResendWalletTransactions.connect(
        boost::bind(&CValidationInterface::ResendWalletTransactions, pwalletIn, _1, _2));
    g_signals.BlockChecked.connect(boost::bind(&CValidationInterface::BlockChecked, pwalletIn, _1, _2));
    g_signals.BlockChecked2.connect(boost::bind(&CValidationInterface::BlockChecked2, pwalletIn, _1, _2));
    g_signals.BlockChecked3.connect(boost::bind(&CValidationInterface::BlockChecked3, pwalletIn, _1, _2));
    g_signals.GetScriptForMining.connect(boost::bind(&CValidationInterface::GetScriptForMining, pwalletIn, _1));
    g_signals.ResetRequestCount.connect(boost::bind(&CValidationInterface::ResetRequestCount, pwalletIn, _1));
    g_signals.NewPoWValidBlock.connect(boost::bind(&CValidationInterface::NewPoWValidBlock, pwalletIn, _1, _2));
    g_signals.NewPoWValidBlock2.connect(boost::bind(&CValidationInterface::NewPoWValidBlock2, pwalletIn, _1, _2));
    g_signals.NewPoWValidBlock3.connect(boost::bind(&CValidationInterface::NewPoWValidBlock3, pwalletIn, _1, _2));
    g_signals.NewPoWValidBlock4.connect(boost::bind(&CValidationInterface::NewPoWValidBlock4, pwalletIn, _1, _2));
}

// Removal works by equality: a freshly built boost::bind object matches a stored slot when the
// method, pointer and placeholders are the same. Lambdas could not be matched this way, so both
// sides must keep using identical bind expressions. Slots of other listeners stay connected, and a
// pointer that was never registered matches nothing.
void UnregisterValidationInterface(CValidationInterface* pwalletIn)
{
    // Disconnecting does not wait for a slot already running on another thread, so the caller must
    // rule that out before destroying the listener.
    g_signals.ResetRequestCount.disconnect(boost::bind(&CValidationInterface::ResetRequestCount, pwalletIn, _1));
    g_signals.GetScriptForMining.disconnect(boost::bind(&CValidationInterface::GetScriptForMining, pwalletIn, _1));
    g_signals.BlockChecked.disconnect(boost::bind(&CValidationInterface::BlockChecked, pwalletIn, _1, _2));
    g_signals.BlockChecked2.disconnect(boost::bind(&CValidationInterface::BlockChecked2, pwalletIn, _1, _2));
    g_signals.BlockChecked3.disconnect(boost::bind(&CValidationInterface::BlockChecked3, pwalletIn, _1, _2));
    g_signals.ResendWalletTransactions.disconnect(
        boost::bind(&CValidationInterface::ResendWalletTransactions, pwalletIn, _1, _2));
    g_signals.Inventory.disconnect(boost::bind(&CValidationInterface::Inventory, pwalletIn, _1));
    g_signals.SetBestChain.disconnect(boost::bind(&CValidationInterface::SetBestChain, pwalletIn, _1));
    g_signals.UpdatedTransaction.disconnect(boost::bind(&CValidationInterface::UpdatedTransaction, pwalletIn, _1));
    g_signals.SyncTransaction.disconnect(boost::bind(&CValidationInterface::SyncTransaction, pwalletIn, _1, _2, _3));
    g_signals.SyncTransaction2.disconnect(
        boost::bind(&CValidationInterface::SyncTransaction2, pwalletIn, _1, _2, _3));
    g_signals.UpdatedBlockTip.disconnect(boost::bind(&CValidationInterface::UpdatedBlockTip, pwalletIn, _1, _2, _3));
    g_signals.UpdatedMiniBlockTip.disconnect(
        boost::bind(&CValidationInterface::UpdatedMiniBlockTip, pwalletIn, _1, _2, _3));
    g_signals.NewPoWValidBlock.disconnect(boost::bind(&CValidationInterface::NewPoWValidBlock, pwalletIn, _1, _2));
    g_signals.NewPoWValidBlock2.disconnect(boost::bind(&CValidationInterface::NewPoWValidBlock2, pwalletIn, _1, _2));
    g_signals.NewPoWValidBlock3.disconnect(boost::bind(&CValidationInterface::NewPoWValidBlock3, pwalletIn, _1, _2));
    g_signals.NewPoWValidBlock4.disconnect(boost::bind(&CValidationInterface::NewPoWValidBlock4, pwalletIn, _1, _2));
}

// Needs no listener pointer because it empties each signal outright, whoever connected the slots.
// The signals remain usable, and listeners can register again afterwards.
void UnregisterAllValidationInterfaces()
{
    g_signals.ResetRequestCount.disconnect_all_slots();
    g_signals.GetScriptForMining.disconnect_all_slots();
    g_signals.BlockChecked.disconnect_all_slots();
    g_signals.BlockChecked2.disconnect_all_slots();
    g_signals.BlockChecked3.disconnect_all_slots();
    g_signals.ResendWalletTransactions.disconnect_all_slots();
    g_signals.Inventory.disconnect_all_slots();
    g_signals.SetBestChain.disconnect_all_slots();
    g_signals.UpdatedTransaction.disconnect_all_slots();
    g_signals.SyncTransaction.disconnect_all_slots();
    g_signals.SyncTransaction2.disconnect_all_slots();
    g_signals.UpdatedBlockTip.disconnect_all_slots();
    g_signals.UpdatedMiniBlockTip.disconnect_all_slots();
    // A signal added to RegisterValidationInterface() needs a line here too, or its slots would
    // outlive this call and keep pointing at their listeners.
    g_signals.NewPoWValidBlock.disconnect_all_slots();
    g_signals.NewPoWValidBlock2.disconnect_all_slots();
    g_signals.NewPoWValidBlock3.disconnect_all_slots();
    g_signals.NewPoWValidBlock4.disconnect_all_slots();
}
