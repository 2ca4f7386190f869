// The line's timing as a model: no pseudo-terminal, so every time is exact.
#include <gtest/gtest.h>

#include "sim/line_model.h"

using zorv::sim::AdapterModel;
using zorv::sim::LineModel;
using Clock = LineModel::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// Zero of the model's clock. USB frames and the adapter's timer count from it as well, so the
// expected times below are plain offsets.
const Clock::time_point kEpoch{};

AdapterModel usb(int ms) {
    return AdapterModel{AdapterModel::Kind::Usb, milliseconds(ms)};
}

// Everything the model releases up to `until`, asking it when as the serving loop does.
std::vector<LineModel::Release> drain(LineModel& line, Clock::time_point until) {
    std::vector<LineModel::Release> all;
    // Time jumps from one announced release to the next. If a release came back empty the
    // announced moment might never move on, so the loop stops there instead of spinning.
    while (const auto next = line.nextRelease()) {
        if (*next > until) break;
        const auto runs = line.release(*next);
        EXPECT_FALSE(runs.empty()) << "nothing released at the announced moment";
        if (runs.empty()) break;
        for (const auto& run : runs) EXPECT_EQ(run.due, *next);
        all.insert(all.end(), runs.begin(), runs.end());
    }
    return all;
}

size_t total(const std::vector<LineModel::Release>& runs) {
    size_t sum = 0;
    for (const auto& run : runs) sum += run.count;
    return sum;
}

TEST(LineModelTime, TenBitsAByteRoundedUp) {
    const LineModel line(true, AdapterModel{}, kEpoch);
    // 96 bytes are 960 bits, which at 9600 bits a second is 100 ms. An unpaced line takes no time
    // for any count.
    EXPECT_EQ(line.lineTime(96, 9600), milliseconds(100));
    EXPECT_EQ(line.lineTime(1, 115200), nanoseconds(86806));  // 86805.5 ns
    EXPECT_EQ(line.lineTime(11520, 115200), milliseconds(1000));
    EXPECT_EQ(LineModel(false, AdapterModel{}, kEpoch).lineTime(1000, 9600), Clock::duration(0));
}

TEST(LineModelDirect, ReplyReachesTheHostInSlicesOfAtMostAMillisecondAsTheyAreDue) {
    LineModel line(true, AdapterModel{}, kEpoch);
    const Clock::time_point start = kEpoch + milliseconds(5);
    const Clock::time_point end = line.fromReader(1000, 115200, start);
    EXPECT_EQ(end, start + line.lineTime(1000, 115200));
    // Nothing may come out before the first byte has fully passed, not even a nanosecond early.
    EXPECT_TRUE(line.release(start + line.lineTime(1, 115200) - nanoseconds(1)).empty());

    const auto runs = drain(line, end + milliseconds(100));
    size_t sent = 0;
    for (const auto& run : runs) {
        sent += run.count;
        // At 115200 a byte takes about 86.8 us, so a slice can hold 11 bytes (955 us) but not 12
        // (1042 us).
        EXPECT_LE(line.lineTime(run.count, 115200), milliseconds(1));
        // Each due time is worked out from the start over all bytes so far. Adding up slice times
        // that were each rounded up would drift past the true end.
        EXPECT_EQ(run.due, start + line.lineTime(sent, 115200));
    }
    EXPECT_EQ(sent, 1000u);
    EXPECT_EQ(runs.back().due, end);
    EXPECT_FALSE(line.nextRelease());

    // At 9600 a byte is more than a millisecond: one byte a run.
    LineModel slow(true, AdapterModel{}, kEpoch);
    slow.fromReader(5, 9600, kEpoch);
    const auto bytes = drain(slow, kEpoch + milliseconds(100));
    ASSERT_EQ(bytes.size(), 5u);
    for (const auto& run : bytes) EXPECT_EQ(run.count, 1u);
}

TEST(LineModelDirect, BothDirectionsQueueBackToBack) {
    LineModel line(true, AdapterModel{}, kEpoch);
    const Clock::time_point first = line.fromReader(96, 9600, kEpoch);
    const Clock::time_point second = line.fromReader(96, 9600, kEpoch);  // asked for at once
    EXPECT_EQ(first, kEpoch + milliseconds(100));
    EXPECT_EQ(second, kEpoch + milliseconds(200));
    EXPECT_EQ(line.readerFree(), second);

    // The host's bytes: a run read while another is still on the wire follows it.
    const auto a = line.toReader(96, 9600, kEpoch);
    // Read at 50 ms, while the first 96 bytes occupy the wire until 100 ms, so this run starts
    // only then. The run after it comes at 500 ms to an idle line and starts at once.
    const auto b = line.toReader(10, 9600, kEpoch + milliseconds(50));
    EXPECT_EQ(a.start, kEpoch);
    // Byte indexes count from 0, so 95 is the last of the 96.
    EXPECT_EQ(a.due(line, 95), kEpoch + milliseconds(100));
    EXPECT_EQ(b.start, kEpoch + milliseconds(100));
    const auto c = line.toReader(1, 9600, kEpoch + milliseconds(500));
    EXPECT_EQ(c.start, kEpoch + milliseconds(500));

    // Unpaced, nothing takes time.
    LineModel fast(false, AdapterModel{}, kEpoch);
    EXPECT_EQ(fast.fromReader(100000, 9600, kEpoch), kEpoch);
    const auto runs = fast.release(kEpoch);
    EXPECT_EQ(total(runs), 100000u);
    EXPECT_EQ(fast.toReader(10, 9600, kEpoch).due(fast, 9), kEpoch);
}

TEST(LineModelUsb, HostBytesWaitForTheNextUsbFrame) {
    LineModel line(true, usb(16), kEpoch);
    // USB frames fall on whole milliseconds: 0.3 ms waits until 1 ms. A byte that comes exactly on
    // a frame, as at 3 ms below, has missed it and waits for 4 ms.
    EXPECT_EQ(line.toReader(1, 115200, kEpoch + microseconds(300)).start, kEpoch + milliseconds(1));
    EXPECT_EQ(line.toReader(1, 115200, kEpoch + milliseconds(3)).start, kEpoch + milliseconds(4));
    LineModel unpaced(false, usb(16), kEpoch);
    // The wait for a USB frame applies without pacing too; only the line time drops out, so all
    // seven bytes are due at 2 ms.
    EXPECT_EQ(unpaced.toReader(7, 9600, kEpoch + microseconds(1500)).due(unpaced, 6),
              kEpoch + milliseconds(2));
}

TEST(LineModelUsb, RepliesLeaveInFullPacketsAndTheTailWhenTheTimerRunsOut) {
    LineModel line(true, usb(16), kEpoch);
    // The timer first runs out at 16 and 32 ms. Starting at 20 ms, the first packet is full at
    // about 25.4 ms, ahead of the tick at 32, so no packet is cut short. Each later one fills in
    // about 5.4 ms, well inside the 16.
    const Clock::time_point start = kEpoch + milliseconds(20);
    const size_t size = 4107;  // a download block of 4096 bytes, framed
    const Clock::time_point end = line.fromReader(size, 115200, start);
    const auto runs = drain(line, end + milliseconds(100));
    // 4107 bytes are 66 packets of 62 and a tail of 15, 67 runs in all.
    ASSERT_EQ(runs.size(), size / 62 + 1);
    size_t sent = 0;
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        sent += runs[i].count;
        EXPECT_EQ(runs[i].count, 62u) << i;
        // A full packet leaves as its last byte arrives.
        EXPECT_EQ(runs[i].due, start + line.lineTime(sent, 115200)) << i;
    }
    const auto& tail = runs.back();
    EXPECT_EQ(tail.count, size % 62);
    // The timer restarts with each packet; the part-filled one waits for it to run out.
    EXPECT_EQ(tail.due, runs[runs.size() - 2].due + milliseconds(16));
    // The tail's last byte arrives about 1.3 ms after the last full packet and is then held for
    // the rest of the 16 ms.
    EXPECT_GE(tail.due, end);
}

TEST(LineModelUsb, AtLowSpeedTheTimerCutsPacketsShort) {
    LineModel line(true, usb(16), kEpoch);
    // A byte takes about 1.04 ms here, so 15 or 16 arrive between ticks and a packet of 62 never
    // fills. The 200 bytes need 208.3 ms, just past the thirteenth tick at 208, so the last byte
    // goes with the fourteenth at 224 ms.
    const Clock::time_point end = line.fromReader(200, 9600, kEpoch);
    const auto runs = drain(line, end + milliseconds(100));
    EXPECT_EQ(total(runs), 200u);
    Clock::time_point previous = kEpoch;
    size_t sent = 0;
    for (const auto& run : runs) {
        sent += run.count;
        EXPECT_LT(run.count, 62u);
        EXPECT_EQ(run.due - previous, milliseconds(16));
        EXPECT_GE(run.due, kEpoch + line.lineTime(sent, 9600));  // never before its line time
        previous = run.due;
    }
}

TEST(LineModelUsb, UnpacedPacketsGoAtOnceAndTheRestAtTheTick) {
    LineModel line(false, usb(4), kEpoch);
    const Clock::time_point at = kEpoch + microseconds(5500);
    line.fromReader(200, 9600, at);
    const auto now = line.release(at);
    // 200 bytes are three packets of 62, which leave at once, and 14 bytes that must wait for the
    // timer.
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(total(now), 186u);
    // The timer restarted with the last full packet.
    ASSERT_EQ(line.nextRelease(), at + milliseconds(4));
    EXPECT_TRUE(line.release(at + milliseconds(4) - nanoseconds(1)).empty());
    const auto rest = line.release(at + milliseconds(4));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].count, 14u);
    EXPECT_EQ(rest[0].due, at + milliseconds(4));

    // After a quiet while, a short reply goes with the next tick of the running timer.
    line.fromReader(5, 9600, kEpoch + milliseconds(101));
    const auto late = drain(line, kEpoch + milliseconds(200));
    ASSERT_EQ(late.size(), 1u);
    // The timer keeps running while the line is idle. Its ticks around the reply are at 97.5 and
    // 101.5 ms, so a reply at 101 ms waits half a millisecond and not a full period.
    EXPECT_EQ(late[0].due, at + milliseconds(4 * 24));  // 5.5 + 96 ms: the tick after 101
}

TEST(LineModelCut, ASwitchedOffReaderLosesWhatItHadNotSent) {
    for (const AdapterModel adapter : {AdapterModel{}, usb(16)}) {
        SCOPED_TRACE(zorv::sim::adapterName(adapter));
        LineModel line(true, adapter, kEpoch);
        line.fromReader(96, 9600, kEpoch);
        line.fromReader(96, 9600, kEpoch);
        // By 50 ms exactly 48 bytes of the first reply have passed at 9600. Lost are its other 48
        // and all 96 of the second.
        EXPECT_EQ(line.cut(kEpoch + milliseconds(50)), 96u + 48u);
        // The time booked for the lost bytes is given back: the line is free at the cut and not at
        // 200 ms.
        EXPECT_EQ(line.readerFree(), kEpoch + milliseconds(50));
        // Bytes that had passed before the cut still reach the host, including those the adapter
        // was holding for its next tick.
        EXPECT_EQ(total(drain(line, kEpoch + milliseconds(500))), 48u);
    }
}

TEST(AdapterNames, ParseAndReadBack) {
    const struct {
        const char* text;
        bool usb;
        int ms;
    } good[] = {{"none", false, 16},
                {"usb", true, 16},
                {"usb:16ms", true, 16},
                {"usb:1ms", true, 1},
                {"usb:255ms", true, 255}};
    for (const auto& c : good) {
        const auto adapter = zorv::sim::parseAdapter(c.text);
        ASSERT_TRUE(adapter) << c.text;
        EXPECT_EQ(adapter->kind == AdapterModel::Kind::Usb, c.usb) << c.text;
        // "none" carries no latency in its text, so only the USB forms are held to the listed
        // value; plain "usb" stands for 16 ms.
        if (c.usb) {
            EXPECT_EQ(adapter->latency, milliseconds(c.ms)) << c.text;
        }
        EXPECT_EQ(zorv::sim::parseAdapter(zorv::sim::adapterName(*adapter))->latency,
                  adapter->latency);
    }
    EXPECT_EQ(zorv::sim::adapterName(usb(4)), "usb:4ms");
    // The latency must be a whole number from 1 to 255 with its unit, without sign, fraction or
    // leading zeros. Names match exactly, so a capital or a trailing space is refused.
    for (const char* bad : {"", "USB", "usb:", "usb:ms", "usb:0ms", "usb:256ms", "usb:16",
                            "usb:-1ms", "usb:1.5ms", "usb:0016ms", "ftdi:16ms", "none "}) {
        EXPECT_FALSE(zorv::sim::parseAdapter(bad)) << bad;
    }
}

}  // namespace
