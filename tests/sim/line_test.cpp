// The paced line seen from the host's end of the pseudo-terminal: when the reader takes up a
// command and when each part of its reply arrives. Bounds below are limits, not benchmarks.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "sim/reader_fixture.h"

using namespace zorv::test;
using zorv::sim::AdapterModel;
using zorv::sim::CommandKind;
using zorv::sim::Direction;
using zorv::sim::LineModel;
using zorv::sim::Options;
using zorv::sim::PictureStore;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

Clock::duration lineTime(size_t bytes, uint32_t bps) {
    return LineModel(true, AdapterModel{}, Clock::time_point{}).lineTime(bytes, bps);
}

// One frame read raw from the line, with the bytes that had come by each read.
struct TimedFrame {
    Bytes raw;
    std::vector<std::pair<size_t, Clock::time_point>> parts;
};

class LineTest : public ReaderFixture {
protected:
    TimedFrame receiveTimed(int timeoutMs = 5000) {
        TimedFrame got;
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        while (got.raw.empty() || got.raw.back() != 0xC1) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            pollfd p{host->fd(), POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
            uint8_t buffer[8192];
            const ssize_t n = ::read(host->fd(), buffer, sizeof buffer);
            if (n <= 0) break;
            got.raw.insert(got.raw.end(), buffer, buffer + n);
            got.parts.emplace_back(got.raw.size(), Clock::now());
        }
        return got;
    }

    // Sends `command` with the next code and reads its reply raw; the moment it was sent.
    TimedFrame timedExchange(const Bytes& command, Clock::time_point* sent, size_t* sentSize) {
        const Bytes raw = frameOf(withCode(seq.command(), command));
        seq.advance();
        *sent = Clock::now();
        *sentSize = raw.size();
        EXPECT_TRUE(host->send(raw));
        return receiveTimed();
    }

    void switchTo115200() {
        exchange(setRate(4));
        for (int i = 0; i < 300 && reader->lineBps() != 115200; ++i) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        ASSERT_EQ(reader->lineBps(), 115200u);
        ASSERT_TRUE(host->setSpeed(B115200));
    }

    // The last two log entries: the command as the reader took it up, and its reply.
    std::pair<zorv::sim::FrameLogEntry, zorv::sim::FrameLogEntry> lastExchangeLogged() {
        const auto log = reader->log();
        EXPECT_GE(log.size(), 2u);
        const auto& in = log[log.size() - 2];
        const auto& out = log[log.size() - 1];
        EXPECT_EQ(in.direction, Direction::ToReader);
        EXPECT_EQ(out.direction, Direction::FromReader);
        return {in, out};
    }
};

TEST_F(LineTest, CommandIsTakenUpAtItsLastByteAndTheReplyArrivesAsItIsDue) {
    Options options;
    options.pace = true;
    options.think[CommandKind::InitStore] = milliseconds(30);
    start(std::move(options));
    exchange(contact());

    Clock::time_point sent;
    size_t sentSize = 0;
    const TimedFrame reply = timedExchange(initStore(), &sent, &sentSize);  // 22 bytes and more
    ASSERT_FALSE(reply.parts.empty());
    ASSERT_EQ(reply.raw.back(), 0xC1);
    const auto [in, out] = lastExchangeLogged();
    EXPECT_GE(in.when - sent, lineTime(sentSize, 9600));
    EXPECT_GE(out.when - in.when, milliseconds(30));  // the think time
    // No part of the reply reached the host before its line time from the reply's start.
    for (const auto& [bytes, when] : reply.parts) {
        EXPECT_GE(when - out.when, lineTime(bytes, 9600)) << bytes << " bytes";
    }
    EXPECT_GT(reply.parts.size(), 1u) << "the reply came in one piece";
    EXPECT_LT(reply.parts.back().second - out.when, lineTime(reply.raw.size(), 9600) + seconds(2));
    EXPECT_EQ(reply.raw.size(), frameOf(out.data).size());
}

TEST_F(LineTest, ThroughTheAdapterRepliesComeInPacketsAndTheTimerSendsTheRest) {
    Options options;
    options.pace = true;
    options.adapter = *zorv::sim::parseAdapter("usb:16ms");
    options.blockSize = 4096;
    options.store.pictures = {PictureStore::synthetic("DSC00001.JPG", 30000, 3)};
    start(std::move(options));
    exchange(contact());  // the short replies at 9600 go out as the timer runs out
    switchTo115200();
    exchange(selectDownload(1));

    for (int block = 0; block < 3; ++block) {
        SCOPED_TRACE(block);
        Clock::time_point sent;
        size_t sentSize = 0;
        const TimedFrame reply = timedExchange(nextDownload(), &sent, &sentSize);
        ASSERT_FALSE(reply.parts.empty());
        ASSERT_EQ(reply.raw.back(), 0xC1);
        const auto [in, out] = lastExchangeLogged();
        // The command waited for a USB frame, then took its line time.
        EXPECT_GE(in.when - sent, lineTime(sentSize, 115200));
        for (size_t i = 0; i + 1 < reply.parts.size(); ++i) {
            EXPECT_EQ(reply.parts[i].first % 62, 0u) << "read " << i;
        }
        const Clock::duration lineEnd = lineTime(reply.raw.size(), 115200);
        const Clock::duration last = reply.parts.back().second - out.when;
        EXPECT_GE(last, lineEnd);
        EXPECT_LT(last, lineEnd + milliseconds(16) + seconds(2));
        EXPECT_NE(reply.raw.size() % 62, 0u);  // the tail that only the timer sends
    }
    // The host answered each reply at once: its turnaround leaves out the adapter's hold, and
    // the reader's own share of it comes before the host had the reply.
    const zorv::sim::Stats stats = reader->stats();
    auto samples = stats.turnaroundMicros;
    ASSERT_GE(samples.size(), 5u);
    ASSERT_EQ(stats.replyLateMicros.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_GE(stats.replyLateMicros[i], 0.0) << i;
        EXPECT_LE(stats.replyLateMicros[i], samples[i]) << i;
    }
    std::sort(samples.begin(), samples.end());
    EXPECT_LT(samples[samples.size() / 2], 16000.0);
}

}  // namespace
