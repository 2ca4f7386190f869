// The wait for a reader whose cable was pulled (session/reader_wait.h), against the virtual
// reader on a link path that goes away and comes back as a USB adapter's node does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "importer/session/reader_wait.h"
#include "importer/session/stop.h"
#include "sim/virtual_reader.h"
#include "support/scratch_dir.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The wait's result when it ends within `within`; nullopt when it did not, after a stop has
// ended it, so a wait that hangs fails the test in place of hanging it.
std::optional<ReaderWaitResult> endedWithin(std::future<ReaderWaitResult>& waited,
                                            milliseconds within) {
    if (waited.wait_for(within) == std::future_status::ready) return waited.get();
    Stop::request();
    waited.wait();
    return std::nullopt;
}

class ReaderWait : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Options options;
        options.linkPath = fScratch / "reader";
        fReader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        ASSERT_TRUE(fReader->start(&error)) << error;
        fReader->unplug();
    }

    ScratchDir fScratch{"zorv-reader-wait"};
    std::unique_ptr<sim::VirtualReader> fReader;
};

TEST_F(ReaderWait, EndsWhenTheReaderIsPluggedBackAndAnswers) {
    StopScope scope;
    auto waited = std::async(std::launch::async, [&] {
        ReaderWaitOptions options;
        options.limit = milliseconds(10000);
        return waitForReader(fReader->devicePath(), options);
    });
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_EQ(waited.wait_for(milliseconds(0)), std::future_status::timeout)
        << "the wait ended while the reader was unplugged";
    const Clock::time_point plugged = Clock::now();
    std::string error;
    ASSERT_TRUE(fReader->plug(&error)) << error;
    std::optional<ReaderWaitResult> result = endedWithin(waited, milliseconds(5000));
    ASSERT_TRUE(result) << "the wait went on after the reader was back";
    EXPECT_EQ(result->kind, ReaderWaitResult::Kind::Back);
    EXPECT_EQ(result->bps, 9600u);
    // Woken by the link's coming back, not by the next of a slow round of looks.
    EXPECT_LT(Clock::now() - plugged, milliseconds(2000));
}

TEST_F(ReaderWait, EndsAtItsLimitOrAtAStopWithoutAReader) {
    struct Case {
        const char* what;
        bool stop;
        ReaderWaitResult::Kind kind;
    };
    for (const Case& c : {Case{"limit", false, ReaderWaitResult::Kind::TimedOut},
                          Case{"stop", true, ReaderWaitResult::Kind::Stopped}}) {
        SCOPED_TRACE(c.what);
        StopScope scope;
        ReaderWaitOptions options;
        options.limit = milliseconds(c.stop ? 30000 : 1500);
        const Clock::time_point start = Clock::now();
        auto waited = std::async(std::launch::async,
                                 [&] { return waitForReader(fReader->devicePath(), options); });
        if (c.stop) {
            std::this_thread::sleep_for(milliseconds(500));
            Stop::request();
        }
        std::optional<ReaderWaitResult> result = endedWithin(waited, milliseconds(3000));
        ASSERT_TRUE(result) << "the wait did not end";
        EXPECT_EQ(result->kind, c.kind);
        EXPECT_GE(Clock::now() - start, milliseconds(c.stop ? 500 : 1500));
    }
}

TEST(ReaderWaitSentence, NamesThePort) {
    EXPECT_EQ(waitingSentence("/dev/ttyUSB0"),
              "Waiting for the reader on /dev/ttyUSB0 to come back (Ctrl-C stops) …");
}

}  // namespace
}  // namespace zorv::test
