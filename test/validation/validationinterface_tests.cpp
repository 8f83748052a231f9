// The validation event hub: every signal reaches every registered listener,
// in registration order; double registration doubles delivery and one
// unregistration removes both; unregistered listeners hear nothing.
#include "validation/validationinterface.h"

#include "types/block.h"
#include "types/transaction.h"
#include "validation/chain.h"
#include "validation/validationstate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

/** Records "<name>:<event>" for every handler into a shared log. */
class Recorder : public CValidationInterface
{
public:
    // The log is held by reference so that several recorders write into one list and their
    // relative order shows; it must outlive the recorder.
    Recorder(std::string nameIn, std::vector<std::string>& logIn) : name(std::move(nameIn)), log(logIn) {}

protected:
    void UpdatedBlockTip(const CBlockIndex*, const CBlockIndex*, bool) override { Note("UpdatedBlockTip"); }
    void UpdatedMiniBlockTip(const CMiniBlockIndex*, const CMiniBlockIndex*, bool) override
    {
        Note("UpdatedMiniBlockTip");
    }
    // The sign tells whether a block index came along, the number is the position: a null index
    // with -1 gives "SyncTransaction--1", an entry with 3 gives "SyncTransaction+3".
    void SyncTransaction(const CTransaction&, const CBlockIndex* pindex, int posInBlock) override
    {
        Note("SyncTransaction" + std::string(pindex ? "+" : "-") + std::to_string(posInBlock));
    }
    void SyncTransaction2(const CTransaction&, const CMiniBlockIndex*, int) override { Note("SyncTransaction2"); }
    void SetBestChain(const CBlockLocator&) override { Note("SetBestChain"); }
    void UpdatedTransaction(const uint256&) override { Note("UpdatedTransaction"); }
    void Inventory(const uint256&) override { Note("Inventory"); }
    void ResendWalletTransactions(int64_t, CConnman*) override { Note("ResendWalletTransactions"); }
    void BlockChecked(const CBlock&, const CValidationState&) override { Note("BlockChecked"); }
    void BlockChecked2(const CBlock2&, const CValidationState&) override { Note("BlockChecked2"); }
    void BlockChecked3(const CBlock3&, const CValidationState&) override { Note("BlockChecked3"); }
    void GetScriptForMining(std::shared_ptr<CReserveScript>&) override { Note("GetScriptForMining"); }
    void ResetRequestCount(const uint256&) override { Note("ResetRequestCount"); }
    void NewPoWValidBlock(const CBlockIndex*, const std::shared_ptr<const CBlock>&) override
    {
        Note("NewPoWValidBlock");
    }
    void NewPoWValidBlock2(const CBlockIndex*, const std::shared_ptr<const CBlock2>&) override
    {
        Note("NewPoWValidBlock2");
    }
    void NewPoWValidBlock3(const CMiniBlockIndex*, const std::shared_ptr<const CBlock3>&) override
    {
        Note("NewPoWValidBlock3");
    }
    void NewPoWValidBlock4(const CBlockIndex*, const std::shared_ptr<const CBlock3>&) override
    {
        Note("NewPoWValidBlock4");
    }

private:
    void Note(const std::string& event) { log.push_back(name + ":" + event); }
    std::string name;
    std::vector<std::string>& log;
};

/** A listener that overrides nothing. */
class Silent : public CValidationInterface
{
};

// What one recorder logs for one EmitAll(), without its name prefix: 18 texts, matched by
// position. SyncTransaction appears in two forms because it is emitted with and without a block
// index. A new event needs its handler, its text here and its emission at the same place.
const std::vector<std::string> EVENTS = {
    "UpdatedBlockTip", "UpdatedMiniBlockTip", "SyncTransaction--1", "SyncTransaction+3", "SyncTransaction2",
    "SetBestChain", "UpdatedTransaction", "Inventory", "ResendWalletTransactions", "BlockChecked", "BlockChecked2",
    "BlockChecked3", "GetScriptForMining", "ResetRequestCount", "NewPoWValidBlock", "NewPoWValidBlock2",
    "NewPoWValidBlock3", "NewPoWValidBlock4"};

/** Emits every event once, in the order of EVENTS. */
void EmitAll()
{
    CMainSignals& s = GetMainSignals();
    // The arguments are empty or null where possible; the recorder looks at none of them but the
    // index and position of SyncTransaction, so nothing here needs real contents.
    const CMutableTransaction mtx;
    const CTransaction tx(mtx);
    CBlockIndex entry;
    const uint256 hash;
    const CValidationState state;
    std::shared_ptr<CReserveScript> script;
    s.UpdatedBlockTip(&entry, nullptr, false);
    s.UpdatedMiniBlockTip(nullptr, nullptr, true);
    s.SyncTransaction(tx, nullptr, -1);
    s.SyncTransaction(tx, &entry, 3);
    s.SyncTransaction2(tx, nullptr, -1);
    s.SetBestChain(CBlockLocator());
    s.UpdatedTransaction(hash);
    s.Inventory(hash);
    s.ResendWalletTransactions(0, nullptr);
    s.BlockChecked(CBlock(), state);
    s.BlockChecked2(CBlock2(), state);
    s.BlockChecked3(CBlock3(), state);
    s.GetScriptForMining(script);
    s.ResetRequestCount(hash);
    s.NewPoWValidBlock(&entry, std::make_shared<const CBlock>());
    s.NewPoWValidBlock2(&entry, std::make_shared<const CBlock2>());
    s.NewPoWValidBlock3(nullptr, std::make_shared<const CBlock3>());
    s.NewPoWValidBlock4(&entry, std::make_shared<const CBlock3>());
}

class ValidationInterfaceTest : public ::testing::Test
{
protected:
    std::vector<std::string> log;
    // Registrations live in the shared hub, not in the fixture, so they would outlast the test and
    // the listeners local to it. Dropping them here keeps the next test's events from reaching
    // those pointers.
    void TearDown() override { UnregisterAllValidationInterfaces(); }
};

} // namespace

TEST_F(ValidationInterfaceTest, ListenersHearEveryEventInRegistrationOrder)
{
    Recorder peerLogic("peers", log);
    Recorder notifier("zmq", log);
    Recorder wallet("wallet", log);
    // Registered between the recorders, it shows that the base class's default handlers do nothing
    // that disturbs the listeners after it.
    Silent silent;
    RegisterValidationInterface(&peerLogic);
    RegisterValidationInterface(&silent);
    RegisterValidationInterface(&notifier);
    RegisterValidationInterface(&wallet);
    EmitAll();

    std::vector<std::string> expected;
    // Events form the outer loop and names the inner one: a signal reaches all three recorders
    // before the next is emitted, giving 18 * 3 = 54 entries that start with
    // "peers:UpdatedBlockTip", "zmq:UpdatedBlockTip".
    for (const std::string& event : EVENTS) {
        for (const char* name : {"peers", "zmq", "wallet"}) expected.push_back(std::string(name) + ":" + event);
    }
    EXPECT_EQ(log, expected);
    UnregisterValidationInterface(&silent);
}

TEST_F(ValidationInterfaceTest, DoubleRegistrationDoublesDeliveryAndOneUnregisterRemovesBoth)
{
    Recorder twice("twice", log);
    Recorder other("other", log);
    Recorder never("never", log);
    // The second registration of twice comes after other, so the expected order shows that it is a
    // separate delivery at the end and not a repeat beside the first.
    RegisterValidationInterface(&twice);
    RegisterValidationInterface(&other);
    RegisterValidationInterface(&twice);
    GetMainSignals().Inventory(uint256());
    EXPECT_EQ(log, (std::vector<std::string>{"twice:Inventory", "other:Inventory", "twice:Inventory"}));

    log.clear();
    UnregisterValidationInterface(&twice);
    UnregisterValidationInterface(&never); // never registered: nothing changes
    EmitAll();
    // With one registration of twice left, there would be 36 entries rather than 18. The assertion
    // ends the test here on a wrong size, before the loop indexes both lists.
    ASSERT_EQ(log.size(), EVENTS.size());
    for (size_t i = 0; i < EVENTS.size(); i++) EXPECT_EQ(log[i], "other:" + EVENTS[i]);

    log.clear();
    UnregisterAllValidationInterfaces();
    // The second call finds nothing registered and must be harmless; the emission after it must
    // then reach nobody.
    UnregisterAllValidationInterfaces();
    EmitAll();
    EXPECT_TRUE(log.empty());
}
