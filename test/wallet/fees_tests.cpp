// The fee the wallet pays for a size against a python3 model of the rules,
// over random settings, and the edge cases of the rules.
#include "wallet/wallet.h"

#include "mempool/txmempool.h"
#include "validation/validation.h"

#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const PY_FEES = R"PY(
import sys
def get_fee(rate, size):
    fee = rate * size
    fee = abs(fee) // 1000 * (1 if fee >= 0 else -1)
    if fee == 0 and size != 0:
        if rate > 0: fee = 1
        if rate < 0: fee = -1
    return fee
for line in sys.stdin.read().split("\n"):
    f = line.split()
    if not f:
        continue
    size, pay, mintx, fallback, maxfee, relay, est = map(int, f)
    required = max(get_fee(mintx, size), get_fee(relay, size))
    fee = get_fee(pay, size)
    if fee == 0:
        fee = get_fee(est, size)
        if fee == 0:
            fee = get_fee(fallback, size)
    fee = max(fee, required)
    fee = min(fee, maxfee)
    print(required, fee)
)PY";

/** Restores the fee settings a test changes. */
class FeeSettings : public ::testing::Test
{
protected:
    void TearDown() override
    {
        payTxFee = CFeeRate(0);
        CWallet::minTxFee = CFeeRate(DEFAULT_TRANSACTION_MINFEE);
        CWallet::fallbackFee = CFeeRate(DEFAULT_FALLBACK_FEE);
        maxTxFee = DEFAULT_TRANSACTION_MAXFEE;
        minRelayTxFee = CFeeRate(DEFAULT_MIN_RELAY_TX_FEE);
    }

    static CAmount MinimumFee(unsigned int nBytes, const CFeeRate& estimate)
    {
        return GetMinimumFeeAtEstimate(nBytes, estimate, payTxFee.GetFee(nBytes));
    }
};

TEST_F(FeeSettings, RandomSettingsMatchTheModel)
{
    std::mt19937_64 rng(20261214);
    auto pick = [&rng](int64_t nMax) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(nMax + 1)); };
    // Small rates often, so that products below 1000 (the fee of 1) come up.
    auto rate = [&](void) -> int64_t {
        switch (pick(4)) {
        case 0: return 0;
        case 1: return pick(3);
        case 2: return pick(5000);
        default: return pick(2000000);
        }
    };

    std::ostringstream in;
    struct Case {
        unsigned int nBytes;
        CAmount pay, mintx, fallback, maxfee, relay, est;
    };
    std::vector<Case> vCases;
    for (int i = 0; i < 5000; i++) {
        Case c;
        c.nBytes = static_cast<unsigned int>(pick(3) == 0 ? pick(3) : pick(400000));
        c.pay = pick(2) == 0 ? rate() : 0;
        c.mintx = rate();
        c.fallback = rate();
        c.maxfee = pick(3) == 0 ? pick(10000) : pick(1000000000);
        c.relay = rate();
        c.est = rate();
        vCases.push_back(c);
        in << c.nBytes << " " << c.pay << " " << c.mintx << " " << c.fallback << " " << c.maxfee << " " << c.relay
           << " " << c.est << "\n";
    }
    const std::vector<std::string> expected = test::Lines(test::RunPython(PY_FEES, in.str()));
    ASSERT_EQ(expected.size(), vCases.size());

    for (size_t i = 0; i < vCases.size(); i++) {
        const Case& c = vCases[i];
        payTxFee = CFeeRate(c.pay);
        CWallet::minTxFee = CFeeRate(c.mintx);
        CWallet::fallbackFee = CFeeRate(c.fallback);
        maxTxFee = c.maxfee;
        minRelayTxFee = CFeeRate(c.relay);
        const std::string got =
            std::to_string(CWallet::GetRequiredFee(c.nBytes)) + " " + std::to_string(MinimumFee(c.nBytes, CFeeRate(c.est)));
        ASSERT_EQ(got, expected[i]) << "case " << i << ": " << c.nBytes << " bytes";
    }
}

TEST_F(FeeSettings, EdgeCases)
{
    CTxMemPool pool;
    // Start values, no estimate: the fallback rate.
    minRelayTxFee = CFeeRate(1000);
    EXPECT_EQ(CWallet::GetRequiredFee(250), 250);
    EXPECT_EQ(CWallet::GetMinimumFee(250, 6, pool), 5000);
    EXPECT_EQ(MinimumFee(250, CFeeRate(0)), 5000);

    // A pay fee below the minimum: the required fee.
    payTxFee = CFeeRate(500);
    EXPECT_EQ(CWallet::GetMinimumFee(250, 6, pool), 250);
    payTxFee = CFeeRate(0);

    // The relay minimum above the wallet's own.
    minRelayTxFee = CFeeRate(4000);
    EXPECT_EQ(CWallet::GetRequiredFee(250), 1000);
    minRelayTxFee = CFeeRate(1000);

    // A maximum below the required fee wins.
    maxTxFee = 100;
    EXPECT_EQ(CWallet::GetMinimumFee(250, 6, pool), 100);
    maxTxFee = DEFAULT_TRANSACTION_MAXFEE;

    // No fallback: the required fee.
    CWallet::fallbackFee = CFeeRate(0);
    EXPECT_EQ(CWallet::GetMinimumFee(250, 6, pool), 250);

    // An estimate is used when there is one; a non-zero product below 1 costs 1.
    EXPECT_EQ(MinimumFee(250, CFeeRate(30000)), 7500);
    CWallet::minTxFee = CFeeRate(0);
    minRelayTxFee = CFeeRate(0);
    EXPECT_EQ(MinimumFee(250, CFeeRate(1)), 1);
    EXPECT_EQ(MinimumFee(0, CFeeRate(1)), 0);
}

} // namespace
