// The entries kept on the way to an activation's target: every answer is the
// target's ancestor, whether it comes from the kept run or a new walk, when
// the asks climb across the run's end, go below it, or change target.
#include "chainstate_env.h"

#include "validation/activation_path.h"

namespace activation_path_tests {

using namespace test;

class ActivationPathTest : public ChainStateTest
{
};

TEST_F(ActivationPathTest, EntriesAreTheTargetsAncestorsWhateverWasAskedBefore)
{
    fCheckBlockIndex = false; // a walk over the whole tree at every header
    CBlockIndex* pfork = AcceptChain(ActivateGenesis(), 1500);
    CBlockIndex* pmain = AcceptChain(pfork, 1500);  // height 3000
    CBlockIndex* pbranch = AcceptChain(pfork, 600); // height 2100, shares 0..1500

    struct Ask {
        CBlockIndex* pindexTarget;
        int nLow;
        int nHigh;
    };
    const Ask asks[] = {
        {pmain, 0, 64},       {pmain, 1, 65},         {pmain, 990, 1023},   // within one run
        {pmain, 1000, 1064},  {pmain, 1030, 1094},                          // across its end
        {pmain, 10, 20},                                                    // below it
        {pbranch, 1490, 1554}, {pbranch, 1500, 1564},                       // another target on the way
        {pmain, 1500, 1564},                                                // back: same heights, other entries
        {pmain, 2990, 3000},  {pmain, 3000, 3000},  {pbranch, 2100, 2100}, // the targets themselves
        {pmain, 0, 3000},                                                   // longer than a run
    };
    CActivationPath path;
    LOCK(cs_main);
    for (const Ask& ask : asks) {
        CBlockIndex* const* ppath = path.Entries(ask.pindexTarget, ask.nLow, ask.nHigh);
        for (int h = ask.nLow; h <= ask.nHigh; h++) {
            ASSERT_EQ(ppath[h - ask.nLow], ask.pindexTarget->GetAncestor(h))
                << "target " << ask.pindexTarget->nHeight << " asked " << ask.nLow << ".." << ask.nHigh << " at " << h;
        }
    }
}

} // namespace activation_path_tests
