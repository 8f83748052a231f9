// The peer-adjusted clock against a python3 model of the median rules, the
// once-only clock warning through the user-interface hub, its log lines, the
// 200-peer limit and samples at the ends of the 64-bit range.
#include "net/timedata.h"

#include "base/node_env.h"
#include "base/warnings.h"
#include "loopback.h"
#include "net/netaddress.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "validation/ui_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using ::testing::HasSubstr;

const int64_t MIN64 = std::numeric_limits<int64_t>::min();
const int64_t MAX64 = std::numeric_limits<int64_t>::max();

/** The n-th peer address (10.x.y.z). */
CNetAddr Peer(int n)
{
    // The low 24 bits of n fill x, y and z: 300 becomes 10.0.1.44. Distinct n below 2^24 give
    // distinct addresses, which matters because AddTimeData ignores an address it has seen.
    const uint8_t b[4] = {10, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    CNetAddr a;
    a.SetRaw(NET_IPV4, b);
    return a;
}

class TimeDataTest : public test::NodeEnvTest
{
protected:
    std::vector<std::tuple<std::string, std::string, unsigned int>> vShown;
    boost::signals2::scoped_connection conn;

    void SetUp() override
    {
        NodeEnvTest::SetUp();
        ResetTimeData();
        conn = uiInterface.ThreadSafeMessageBox.connect(
            [this](const std::string& message, const std::string& caption, unsigned int style) {
                vShown.emplace_back(message, caption, style);
                return false;
            });
    }

    void TearDown() override
    {
        // The handler captures this and the hub outlives the fixture, so it is disconnected before
        // anything else goes. The reset keeps the offset and the once-only warning of this test
        // out of the next.
        conn.disconnect();
        ResetTimeData();
        NodeEnvTest::TearDown();
    }

    void UseArgs(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args{"-datadir=" + tmp.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        SetArgs(args);
        SetLogSwitchesFromArgs();
    }
};

// Reads runs separated by a blank line, each a limit followed by "peer sample" lines, and prints
// "offset shown" after each sample and "--" after each run. The list starts with a 0 for our own
// clock, so four peers reporting 100 give 0, 100, 100, 100, 100 and the median 100. Python's
// integers do not overflow, so the absolute value of the smallest 64-bit number is compared
// exactly.
const char* const PY_CLOCK_MODEL = R"PY(
import sys
out = []
for run in sys.stdin.read().split('\n\n'):
    lines = [l for l in run.split('\n') if l]
    if not lines: continue
    limit = max(0, int(lines[0]))
    known, values, offset, done, shown = set(), [0], 0, False, 0
    for line in lines[1:]:
        peer, sample = line.split()
        sample = int(sample)
        if len(known) < 200 and peer not in known:
            known.add(peer)
            values.append(sample)
            if len(values) > 200: values.pop(0)
            s = sorted(values)
            if len(s) >= 5 and len(s) % 2 == 1:
                median = s[len(s) // 2]
                if abs(median) <= limit:
                    offset = median
                else:
                    offset = 0
                    if not done and not any(x != 0 and abs(x) < 300 for x in s):
                        done = True
                        shown += 1
        out.append('%d %d' % (offset, shown))
    out.append('--')
print('\n'.join(out))
)PY";

TEST_F(TimeDataTest, RandomSequencesMatchThePythonModel)
{
    std::mt19937_64 rng(0xc10c);
    std::ostringstream in, ours;
    const int64_t limits[] = {4200, 0, -5, 100, 4200, MAX64, 4200, 300};
    for (size_t run = 0; run < sizeof(limits) / sizeof(limits[0]); run++) {
        UseArgs({"-maxtimeadjustment=" + std::to_string(limits[run])});
        ResetTimeData();
        vShown.clear();
        in << limits[run] << '\n';
        // Odd runs draw no samples close to our clock, so the warning comes up.
        const bool fFar = run % 2 == 1;
        for (int step = 0; step < 260; step++) {
            // With 260 draws from 240 addresses at least 20 draws are repeats, so the rule that a
            // known peer is ignored is used in every run.
            const int peer = static_cast<int>(rng() % 240);
            int64_t sample;
            switch (rng() % 6) {
            case 0: sample = fFar ? 400 : static_cast<int64_t>(rng() % 801) - 400; break;
            case 1: sample = static_cast<int64_t>(rng() % 20001) - 10000; break;
            case 2: sample = rng() % 2 ? MIN64 : MAX64; break;
            // In the odd runs these lie on both sides of the 300-second edge: -299 still counts as
            // close, -300 and -301 do not.
            case 3: sample = fFar ? -299 - static_cast<int64_t>(rng() % 3) : 0; break;
            case 4: sample = static_cast<int64_t>(rng()); break;
            default: sample = 5000; break;
            }
            AddTimeData(Peer(peer), sample);
            in << peer << ' ' << sample << '\n';
            ours << GetTimeOffset() << ' ' << vShown.size() << '\n';
        }
        in << '\n';
        ours << "--\n";
    }
    const std::vector<std::string> expected = test::Lines(test::RunPython(PY_CLOCK_MODEL, in.str()));
    const std::vector<std::string> got = test::Lines(ours.str());
    ASSERT_EQ(got.size(), expected.size());
    size_t nWarned = 0;
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i], expected[i]) << "step " << i;
        // The line before "--" ends in the number of boxes shown in that run, which is 0 or 1
        // since the warning comes once. Each run writes 260 lines first, so i - 1 exists.
        if (got[i] == "--" && got[i - 1].back() == '1') nWarned++;
    }
    EXPECT_GE(nWarned, 2u); // the sequences do reach the warning
}

TEST_F(TimeDataTest, MedianOfPeers)
{
    SetMockTime(1600000000);
    // The offset is set once there are five values, the initial 0 among them, so it stays 0 until
    // the fourth peer has reported.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(GetTimeOffset(), 0);
        AddTimeData(Peer(i), 100);
    }
    EXPECT_EQ(GetTimeOffset(), 100);
    EXPECT_EQ(GetAdjustedTime(), 1600000100);

    // A repeated address is ignored whatever it reports.
    AddTimeData(Peer(0), -3000);
    // The sixth value makes the count even, and the offset is recomputed at odd counts only.
    AddTimeData(Peer(4), -3000);
    EXPECT_EQ(GetTimeOffset(), 100);
    AddTimeData(Peer(4), -3000);
    EXPECT_EQ(GetTimeOffset(), 100);
    EXPECT_TRUE(vShown.empty());
}

TEST_F(TimeDataTest, WarnsOnceWhenNoPeerAgrees)
{
    for (int i = 0; i < 4; i++) AddTimeData(Peer(i), 5000);
    EXPECT_EQ(GetTimeOffset(), 0);
    ASSERT_EQ(vShown.size(), 1u);
    const auto& [message, caption, style] = vShown[0];
    EXPECT_EQ(message, "Please check that your computer's date and time are correct! If your clock is wrong, "
                       "TAVRIN Core will not work properly.");
    EXPECT_EQ(caption, "");
    EXPECT_EQ(style, 0x10000401u);
    EXPECT_EQ(GetWarnings("statusbar"), message);

    // Six more peers bring the filter to 11 values, so the median is worked out at 7, 9 and 11. It
    // is beyond the limit each time, yet no second box appears.
    for (int i = 4; i < 10; i++) AddTimeData(Peer(i), 6000);
    EXPECT_EQ(vShown.size(), 1u);
}

TEST_F(TimeDataTest, NoWarningWhenAPeerIsClose)
{
    // One close peer is enough to hold the warning back, even though the median of 0, 299, 5000,
    // 5000, 5000 is over the limit and the offset stays 0.
    AddTimeData(Peer(0), 299);
    for (int i = 1; i < 4; i++) AddTimeData(Peer(i), 5000);
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_TRUE(vShown.empty());

    // A peer 300 seconds off does not count as close.
    ResetTimeData();
    AddTimeData(Peer(0), -300);
    for (int i = 1; i < 4; i++) AddTimeData(Peer(i), 5000);
    EXPECT_EQ(vShown.size(), 1u);
}

TEST_F(TimeDataTest, ZeroLimitKeepsTheClockButStillWarns)
{
    UseArgs({"-maxtimeadjustment=0"});
    for (int i = 0; i < 4; i++) AddTimeData(Peer(i), 100);
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_TRUE(vShown.empty()); // 100 seconds is close enough

    ResetTimeData();
    for (int i = 0; i < 4; i++) AddTimeData(Peer(i), 400);
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_EQ(vShown.size(), 1u);
}

TEST_F(TimeDataTest, TwoHundredPeersFillTheFilter)
{
    // The count reaches 199 with Peer(197): position 0 holds the 0, positions 1 to 100 hold 10,
    // and the median at position 99 is 10.
    for (int i = 0; i < 199; i++) AddTimeData(Peer(i), i < 100 ? 10 : 20);
    // 200 values: 0, 100 x 10, 99 x 20; the last odd count (199) set the offset.
    EXPECT_EQ(GetTimeOffset(), 10);
    AddTimeData(Peer(199), 20); // replaces the initial 0, count stays even
    EXPECT_EQ(GetTimeOffset(), 10);
    AddTimeData(Peer(200), 20); // a 201st peer is ignored altogether
    AddTimeData(Peer(201), 20);
    EXPECT_EQ(GetTimeOffset(), 10);
}

TEST_F(TimeDataTest, ExtremeSamplesNeverPassTheLimit)
{
    for (const int64_t extreme : {MIN64, MAX64}) {
        ResetTimeData();
        vShown.clear();
        for (int i = 0; i < 4; i++) AddTimeData(Peer(i), extreme);
        EXPECT_EQ(GetTimeOffset(), 0) << extreme;
        EXPECT_EQ(vShown.size(), 1u) << extreme;
    }
    // Even an unbounded limit keeps the most negative offset out.
    UseArgs({"-maxtimeadjustment=" + std::to_string(MAX64)});
    ResetTimeData();
    // The magnitude of MIN64 is one more than MAX64, so it is over even this limit, while MAX64
    // itself equals the limit and passes.
    for (int i = 0; i < 4; i++) AddTimeData(Peer(i), MIN64);
    EXPECT_EQ(GetTimeOffset(), 0);
    ResetTimeData();
    for (int i = 0; i < 4; i++) AddTimeData(Peer(i), MAX64);
    EXPECT_EQ(GetTimeOffset(), MAX64);

    CMedianFilter filter(4, MAX64);
    filter.input(MAX64 - 1);
    EXPECT_EQ(filter.median(), MAX64 - 1); // (2^64 - 3) / 2 without overflow
    filter.input(MIN64);
    // Sorted, the filter now holds MIN64, MIN64, MAX64 - 1, MAX64. The two middle values add up to
    // -2, and half of that is -1.
    filter.input(MIN64);
    EXPECT_EQ(filter.median(), -1); // mean of MIN64 and MAX64 - 1, rounded towards zero
}

TEST_F(TimeDataTest, LogLines)
{
    UseArgs({"-debug=net"});
    test::OnNewThread([] {
        // Minutes are cut towards zero: -90 s shows as -1, 61 s as +1. The first sample makes two
        // values because the initial 0 counts.
        AddTimeData(Peer(0), -90);
        for (int i = 1; i < 4; i++) AddTimeData(Peer(i), 61);
    });
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("added time data, samples 2, offset -90 (-1 minutes)\n"));
    EXPECT_THAT(log, HasSubstr("added time data, samples 5, offset +61 (+1 minutes)\n"));
    EXPECT_THAT(log, HasSubstr("-90  +0  +61  +61  +61  |  nTimeOffset = +61  (+1 minutes)\n"));
}

TEST_F(TimeDataTest, WarningRaisedWithoutTheClockLockAndNeverThrown)
{
    // The front end reads the clock from another thread while the box is up.
    conn.disconnect();
    bool fRead = false;
    conn = uiInterface.ThreadSafeMessageBox.connect([&](const std::string&, const std::string&, unsigned int) {
        // A detached reader: were the lock held, waiting for it here would never end.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> read = done->get_future();
        std::thread([done] {
            GetAdjustedTime();
            done->set_value();
        }).detach();
        fRead = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!fRead) ADD_FAILURE() << "the clock lock was held while the box was shown";
        // The exception must end inside AddTimeData and leave its text in the log. The unreachable
        // return is there to give the lambda the bool result the signal expects.
        throw std::runtime_error("front end failure");
        return true;
    });
    for (int i = 0; i < 4; i++) EXPECT_NO_THROW(AddTimeData(Peer(i), 5000));
    EXPECT_TRUE(fRead);
    EXPECT_THAT(LogText(), HasSubstr("front end failure"));

    // Without any handler the hub answers false and nothing fails.
    conn.disconnect();
    ResetTimeData();
    for (int i = 0; i < 4; i++) EXPECT_NO_THROW(AddTimeData(Peer(i), 5000));
}

} // namespace
