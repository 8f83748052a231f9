// From when a connection may be picked to give way, by what it is doing:
// an idle one from its acceptance, a busy one from the end of its tenure,
// one whose client has shown valid credentials never.
#include "rpc/httpslots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

TEST(HTTPSlots, GiveWayFromByWhatTheConnectionIsDoing)
{
    using std::chrono::milliseconds;
    enum Doing {
        NO_HEAD_YET,
        BODY_COMING,
        IDLE_AFTER_REPLIES,
        REQUEST_AT_A_WORKER,
        WRITING_ITS_ONLY_REPLY,
        WRITING_A_REPLY_WHILE_A_BODY_COMES,
        WHOLE_REQUEST_NOT_HANDED_OVER,
        CREDENTIALS_SHOWN_IDLE,
        CREDENTIALS_SHOWN_REPLYING,
    };
    const struct {
        Doing doing;
        std::optional<milliseconds> after; // since its acceptance; none: never
    } rows[] = {
        {NO_HEAD_YET, milliseconds(0)},
        {BODY_COMING, milliseconds(0)},
        {IDLE_AFTER_REPLIES, milliseconds(0)},
        {REQUEST_AT_A_WORKER, HTTP_SLOT_TENURE},
        {WRITING_ITS_ONLY_REPLY, HTTP_SLOT_TENURE},
        {WRITING_A_REPLY_WHILE_A_BODY_COMES, HTTP_SLOT_TENURE},
        {WHOLE_REQUEST_NOT_HANDED_OVER, HTTP_SLOT_TENURE},
        {CREDENTIALS_SHOWN_IDLE, std::nullopt},
        {CREDENTIALS_SHOWN_REPLYING, std::nullopt},
    };
    for (const auto& row : rows) {
        HTTPConnection conn;
        conn.tAccepted = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        if (row.doing != NO_HEAD_YET) {
            conn.fHeadPassed = true;
            conn.fRequestOpen = false;
        }
        switch (row.doing) {
        case BODY_COMING:
        case WRITING_A_REPLY_WHILE_A_BODY_COMES:
            conn.fRequestOpen = true;
            conn.nHeadsPassed = 1;
            conn.framing = HTTPConnection::BODY;
            conn.nBodyLeft = 10;
            conn.fReplying = row.doing == WRITING_A_REPLY_WHILE_A_BODY_COMES;
            break;
        case REQUEST_AT_A_WORKER:
            conn.nAwaitingReply = 1;
            break;
        case WRITING_ITS_ONLY_REPLY:
        case CREDENTIALS_SHOWN_REPLYING:
            conn.fReplying = true;
            break;
        case WHOLE_REQUEST_NOT_HANDED_OVER:
            conn.fRequestOpen = true;
            conn.nHeadsPassed = 1;
            break;
        default:
            break;
        }
        conn.fAuthenticated = row.doing == CREDENTIALS_SHOWN_IDLE || row.doing == CREDENTIALS_SHOWN_REPLYING;

        const auto from = GiveWayFrom(conn);
        ASSERT_EQ(from.has_value(), row.after.has_value()) << row.doing;
        if (from) {
            EXPECT_EQ(std::chrono::duration_cast<milliseconds>(*from - conn.tAccepted).count(), row.after->count())
                << row.doing;
        }
        // A second after its acceptance, within the tenure.
        EXPECT_EQ(ConnectionMayGiveWay(conn), row.after == milliseconds(0)) << row.doing;
    }
}

} // namespace
