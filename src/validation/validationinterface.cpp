#include "validation/validationinterface.h"

static CMainSignals g_signals;

CMainSignals& GetMainSignals()
{
    return g_signals;
}

namespace {

/** Connects one handler of the listener; the call dispatches virtually. */
template <typename... Args>
void ConnectHandler(CValidationSignal<void(Args...)>& signal, CValidationInterface* pListener,
                    void (CValidationInterface::*pHandler)(Args...))
{
    signal.connect(pListener, [pListener, pHandler](Args... args) { (pListener->*pHandler)(args...); });
}

} // namespace

void RegisterValidationInterface(CValidationInterface* pwalletIn)
{
    ConnectHandler(g_signals.UpdatedBlockTip, pwalletIn, &CValidationInterface::UpdatedBlockTip);
    ConnectHandler(g_signals.UpdatedMiniBlockTip, pwalletIn, &CValidationInterface::UpdatedMiniBlockTip);
    ConnectHandler(g_signals.SyncTransaction, pwalletIn, &CValidationInterface::SyncTransaction);
    ConnectHandler(g_signals.SyncTransaction2, pwalletIn, &CValidationInterface::SyncTransaction2);
    ConnectHandler(g_signals.UpdatedTransaction, pwalletIn, &CValidationInterface::UpdatedTransaction);
    ConnectHandler(g_signals.SetBestChain, pwalletIn, &CValidationInterface::SetBestChain);
    ConnectHandler(g_signals.Inventory, pwalletIn, &CValidationInterface::Inventory);
    ConnectHandler(g_signals.ResendWalletTransactions, pwalletIn, &CValidationInterface::ResendWalletTransactions);
    ConnectHandler(g_signals.BlockChecked, pwalletIn, &CValidationInterface::BlockChecked);
    ConnectHandler(g_signals.BlockChecked2, pwalletIn, &CValidationInterface::BlockChecked2);
    ConnectHandler(g_signals.BlockChecked3, pwalletIn, &CValidationInterface::BlockChecked3);
    ConnectHandler(g_signals.GetScriptForMining, pwalletIn, &CValidationInterface::GetScriptForMining);
    ConnectHandler(g_signals.ResetRequestCount, pwalletIn, &CValidationInterface::ResetRequestCount);
    ConnectHandler(g_signals.NewPoWValidBlock, pwalletIn, &CValidationInterface::NewPoWValidBlock);
    ConnectHandler(g_signals.NewPoWValidBlock2, pwalletIn, &CValidationInterface::NewPoWValidBlock2);
    ConnectHandler(g_signals.NewPoWValidBlock3, pwalletIn, &CValidationInterface::NewPoWValidBlock3);
    ConnectHandler(g_signals.NewPoWValidBlock4, pwalletIn, &CValidationInterface::NewPoWValidBlock4);
}

void UnregisterValidationInterface(CValidationInterface* pwalletIn)
{
    g_signals.ResetRequestCount.disconnect(pwalletIn);
    g_signals.GetScriptForMining.disconnect(pwalletIn);
    g_signals.BlockChecked.disconnect(pwalletIn);
    g_signals.BlockChecked2.disconnect(pwalletIn);
    g_signals.BlockChecked3.disconnect(pwalletIn);
    g_signals.ResendWalletTransactions.disconnect(pwalletIn);
    g_signals.Inventory.disconnect(pwalletIn);
    g_signals.SetBestChain.disconnect(pwalletIn);
    g_signals.UpdatedTransaction.disconnect(pwalletIn);
    g_signals.SyncTransaction.disconnect(pwalletIn);
    g_signals.SyncTransaction2.disconnect(pwalletIn);
    g_signals.UpdatedBlockTip.disconnect(pwalletIn);
    g_signals.UpdatedMiniBlockTip.disconnect(pwalletIn);
    g_signals.NewPoWValidBlock.disconnect(pwalletIn);
    g_signals.NewPoWValidBlock2.disconnect(pwalletIn);
    g_signals.NewPoWValidBlock3.disconnect(pwalletIn);
    g_signals.NewPoWValidBlock4.disconnect(pwalletIn);
}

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
    g_signals.NewPoWValidBlock.disconnect_all_slots();
    g_signals.NewPoWValidBlock2.disconnect_all_slots();
    g_signals.NewPoWValidBlock3.disconnect_all_slots();
    g_signals.NewPoWValidBlock4.disconnect_all_slots();
}
