// The reply side of the Tor control connection. The whole input is a reply
// line for SplitTorReplyLine and a mapping for ParseTorReplyMapping: a parsed
// map written back with every value quoted (backslashes and double quotes
// escaped) parses to the same keys, each value being the escaped form of the
// first. Then the input, cut at 0xFF bytes into chunks (a chunk starting with
// 0xFE stands for 40,000 copies of its next byte, one starting with 0xFD for
// 5,000 copies of the rest of the chunk, as many as fit in 1 MiB), is fed into a connection through a
// buffer-event pair with ten commands waiting: replies reach the commands in
// order and agree with a plain model of the line rules, no more than 100,000
// bytes of an unfinished line are ever kept, and the connection drops exactly
// where the model's reply outgrows its line or byte bound.
#include "base/logging.h"
#include "net/libevent_setup.h"
#include "net/torcontrol.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_tor_reply {

namespace {

std::string Escape(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

void CheckParsing(const std::string& text)
{
    const std::pair<std::string, std::string> split = SplitTorReplyLine(text);
    if (text.find(' ') == std::string::npos) {
        assert(split.first == text && split.second.empty());
    } else {
        assert(split.first + " " + split.second == text);
        assert(split.first.find(' ') == std::string::npos);
    }

    const std::map<std::string, std::string> m = ParseTorReplyMapping(text);
    std::string written;
    for (const auto& kv : m) {
        if (!written.empty()) written += ' ';
        written += kv.first + "=\"" + Escape(kv.second) + "\"";
    }
    const std::map<std::string, std::string> again = ParseTorReplyMapping(written);
    assert(again.size() == m.size());
    for (const auto& kv : m) {
        const auto it = again.find(kv.first);
        assert(it != again.end() && it->second == Escape(kv.second));
    }
}

/** The line rules on their own: complete replies from a stream of complete lines. */
struct Model
{
    TorControlReply current;
    size_t nBytes = 0; //!< line text in current
    bool fDropped = false; //!< a reply outgrew a bound; later lines are not read
    std::vector<TorControlReply> replies; //!< codes below 600
    std::vector<TorControlReply> async;

    void Line(const std::string& s)
    {
        if (fDropped || s.size() < 4) return;
        if (current.vLines.size() == MAX_REPLY_LINES || nBytes + s.size() - 4 > MAX_REPLY_BYTES) {
            fDropped = true;
            return;
        }
        nBytes += s.size() - 4;
        int code = 0;
        for (int i = 0; i < 3; i++) code = (s[i] >= '0' && s[i] <= '9' && code >= 0) ? code * 10 + (s[i] - '0') : -1;
        current.nCode = code < 0 ? 0 : code;
        current.vLines.push_back(s.substr(4));
        if (s[3] != ' ') return;
        (current.nCode >= 600 ? async : replies).push_back(current);
        current.Clear();
        nBytes = 0;
    }
};

bool SameReply(const TorControlReply& a, const TorControlReply& b)
{
    return a.nCode == b.nCode && a.vLines == b.vLines;
}

void CheckReader(const uint8_t* data, size_t size)
{
    static bool fSetup = SetupLibeventThreads();
    (void)fSetup;
    event_base* base = event_base_new();
    assert(base);
    bufferevent* pair[2];
    assert(bufferevent_pair_new(base, 0, pair) == 0);
    bufferevent_enable(pair[1], EV_READ | EV_WRITE);
    {
        TorControlConnection conn(base);
        bool fDisconnectCalled = false;
        conn.Attach(pair[0], {}, [&](TorControlConnection&) { fDisconnectCalled = true; });
        std::vector<std::pair<int, TorControlReply>> got;
        std::vector<TorControlReply> gotAsync;
        for (int i = 0; i < 10; i++) {
            assert(conn.Command("GETINFO x", [&got, i](TorControlConnection&, const TorControlReply& r) {
                got.emplace_back(i, r);
            }));
        }
        conn.asyncHandler.connect([&](TorControlConnection&, const TorControlReply& r) { gotAsync.push_back(r); });

        Model model;
        std::string pending; //!< bytes the model has not yet cut into lines
        size_t pos = 0;
        while (pos < size && conn.IsConnected()) {
            std::string chunk;
            const bool fRepeat = data[pos] == 0xFD;
            if (fRepeat) {
                pos++;
            } else if (data[pos] == 0xFE && pos + 1 < size) {
                chunk.assign(40000, static_cast<char>(data[pos + 1]));
                pos += 2;
            }
            while (pos < size && data[pos] != 0xFF) chunk += static_cast<char>(data[pos++]);
            pos++;
            if (fRepeat) {
                const std::string once = chunk;
                chunk.clear();
                for (int i = 0; i < 5000 && chunk.size() + once.size() <= (1 << 20); i++) chunk += once;
            }
            bufferevent_write(pair[1], chunk.data(), chunk.size());
            for (int i = 0; i < 3; i++) event_base_loop(base, EVLOOP_NONBLOCK);

            pending += chunk;
            size_t start = 0, eol;
            while (!model.fDropped && (eol = pending.find("\r\n", start)) != std::string::npos) {
                model.Line(pending.substr(start, eol - start));
                start = eol + 2;
            }
            pending.erase(0, start);
            if (conn.IsConnected()) {
                assert(!model.fDropped);
                assert(evbuffer_get_length(bufferevent_get_input(pair[0])) <= MAX_LINE_LENGTH);
                assert(pending.size() <= MAX_LINE_LENGTH);
            } else {
                assert(model.fDropped || pending.size() > MAX_LINE_LENGTH);
            }
        }
        assert(!fDisconnectCalled);

        // In order, one per command, as the model says; the rest logged and dropped.
        const size_t nExpected = std::min<size_t>(model.replies.size(), 10);
        assert(got.size() == nExpected);
        for (size_t i = 0; i < got.size(); i++) {
            assert(got[i].first == static_cast<int>(i));
            assert(SameReply(got[i].second, model.replies[i]));
        }
        assert(gotAsync.size() == model.async.size());
        for (size_t i = 0; i < gotAsync.size(); i++) assert(SameReply(gotAsync[i], model.async[i]));
    }
    bufferevent_free(pair[1]);
    event_base_free(base);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Dropped connections log a line each; with no file open the lines would
    // pile up in memory.
    fPrintToDebugLog = false;
    fPrintToConsole = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckParsing(std::string(reinterpret_cast<const char*>(data), size));
    CheckReader(data, size);
    return 0;
}

} // namespace fuzz_tor_reply
