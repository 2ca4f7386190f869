// A stop by a real signal while the reader sends a picture at the line rate: the real port on
// a pseudo-terminal, with the virtual reader at the far end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "support/scratch_dir.h"
#include "reader/picture_fixture.h"
#include "sim/virtual_reader.h"

namespace zorv::test {
namespace {

// Written by the signal handler and read by the test; 0 means that no signal has come in the
// current case.
std::atomic<int64_t> gSignalledAt{0};

int64_t nowMicros() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What a host's handler does: note the time and stop every port.
void onAlarm(int) {
    // The time is stored before the ports are stopped, so the measured delay includes the stopping
    // itself.
    gSignalledAt.store(nowMicros());
    BSerialPort::InterruptAll();
}

class PtyStopTest : public ReaderTest {
protected:
    void SetUp() override {
        ReaderTest::SetUp();
        // Zeroing leaves sa_flags at 0, without SA_RESTART, so a blocking read cut short by the
        // alarm returns EINTR instead of carrying on.
        struct sigaction action = {};
        action.sa_handler = onAlarm;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    }
    void TearDown() override {
        // The stop applies to every port and outlasts a session, and a failed ASSERT can leave the
        // test before its own ClearInterrupt.
        BSerialPort::ClearInterrupt();
        sigaction(SIGALRM, &previous, nullptr);
        ReaderTest::TearDown();
    }

    // Must stay declared before dir, which is initialised from its path.
    zorv::test::ScratchDir scratch{"zorv-stop"};
    fs::path dir = scratch.path();
    struct sigaction previous = {};
};

TEST_F(PtyStopTest, ASignalStopsATransferWithinABlockAndTheSessionClosesAt9600) {
    struct Case {
        const char* name;
        bool thumbnail;
    };
    const Case cases[] = {{"download", false}, {"thumbnail", true}};
    constexpr size_t kBlock = 4096;
    // One block's line time at 115200 bps, 10 bits a byte.
    const double blockSeconds = (kBlock + 16) * 10.0 / 115200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zorv::sim::Options options;
        zorv::sim::Picture picture = zorv::sim::PictureStore::synthetic("DSC00001.JPG", 1 << 20, 1);
        picture.thumbnail = concat({{0xFF, 0xD8, 0xFF}, pattern(64 * 1024, 2)});
        options.store.pictures = {picture};
        options.blockSize = kBlock;
        // Pacing makes the transfer outlast the alarm: at 11520 bytes a second the thumbnail's
        // 65539 bytes alone take about 5.7 s, against 0.7 s for the timer.
        options.pace = true;
        zorv::sim::VirtualReader reader(options);
        std::string error;
        ASSERT_TRUE(reader.start(&error)) << error;

        BString name(reader.devicePath().c_str());
        data_rate rate = B_115200_BPS;
        auto session = std::make_unique<MSAC_SR1>(name, rate);
        ASSERT_EQ(session->init(), 0);
        session->setCurrentPicture(0);

        // Cleared before the timer is armed, so that a time left by the previous case cannot pass
        // for this one's signal.
        gSignalledAt.store(0);
        struct itimerval timer = {};
        timer.it_value.tv_usec = 700000;
        ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
        BBitmap* bitmap = nullptr;
        const int result = c.thumbnail ? session->getThumbnail(bitmap)
                                       : session->downloadPicture(BPath(dir.c_str()));
        // Meaningless if no signal came, since it then counts from 0; the next assertion ends the
        // test in that case.
        const double afterSignal = (nowMicros() - gSignalledAt.load()) / 1e6;
        ASSERT_NE(gSignalledAt.load(), 0) << "the transfer ended before the signal";
        EXPECT_EQ(result, -1);
        // The limit is 4112 x 10 / 115200, about 0.357 s.
        EXPECT_LT(afterSignal, blockSeconds);
        RecordProperty(std::string(c.name) + "_stop_ms", static_cast<int>(afterSignal * 1000));
        EXPECT_EQ(bitmap, nullptr);
        EXPECT_FALSE(fs::exists(dir / "Image 1"));

        // The host clears the stop and closes the normal way.
        collector->clear();
        // With the stop still set, the close would be cut short as well and the reader not told to
        // go back to 9600.
        BSerialPort::ClearInterrupt();
        const auto closing = std::chrono::steady_clock::now();
        session.reset();
        const double closeSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
        // A single unanswered exchange would cost ten time-outs of 3 s, so the bound holds only if
        // the reader answers.
        EXPECT_LT(closeSeconds, 5.0);
        RecordProperty(std::string(c.name) + "_close_ms", static_cast<int>(closeSeconds * 1000));
        EXPECT_EQ(reader.lineBps(), 9600u);
        EXPECT_EQ(collector->count(kReaderSilentAtClose), 0);
        EXPECT_EQ(collector->count("Converse: Failed to read packet."), 0);
        EXPECT_EQ(collector->texts().back(), "closeCamera complete");
    }
}

}  // namespace
}  // namespace zorv::test
