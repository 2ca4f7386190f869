// Stops and dead readers on the scripted line: a stop ends a transfer at once and the session
// still closes normally; a reader gone quiet is given up after one silent exchange.
//
// The scripted line times out at once; each time-out stands for the session's 3 s, so the
// bounds are counted in time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "reader/picture_fixture.h"

namespace zorv::test {
namespace {

constexpr int kSecondsPerTimeout = 3;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(PictureTest, AStopEndsATransferAtOnceRemovesItsFileAndTheSessionGoesOn) {
    struct Case {
        const char* name;
        bool thumbnail;
    };
    const Case cases[] = {{"download", false}, {"thumbnail", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader->pictures[1].blocks = std::vector<Bytes>(20, pattern(1000, 3));
        reader->pictures[1].thumbnail = std::vector<Bytes>(20, pattern(100, 4));
        int blocks = 0;
        // The stop comes while the reader answers the third block.
        reader->answerIf = [&](const Bytes& command) {
            const std::string hex = toHex(command);
            if ((hex == kNextDownload || hex == kNextThumbnail) && ++blocks == 3)
                BSerialPort::InterruptAll();
            return true;
        };
        setCurrentPicture(0);
        reset();
        BBitmap* bitmap = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const int result = c.thumbnail ? getThumbnail(bitmap) : downloadPicture(BPath(dir.c_str()));
        const double took = secondsSince(start);
        const size_t framesAtStop = reader->received.size();
        BSerialPort::ClearInterrupt();

        EXPECT_EQ(result, -1);
        EXPECT_LT(took, 1.0);
        EXPECT_EQ(bitmap, nullptr);
        EXPECT_FALSE(fs::exists(dir / "Image 1"));
        EXPECT_EQ(blocks, 3);  // nothing reached the reader after the stop
        EXPECT_EQ(line->timeouts, 0);

        // After the stop is cleared the session works as before.
        reader->answerIf = nullptr;
        reader->pictures[1].blocks = {pattern(500, 5)};
        EXPECT_EQ(downloadPicture(BPath(dir.c_str())), 0);
        EXPECT_EQ(readFile(dir / "Image 1"), pattern(500, 5));
        EXPECT_GT(reader->received.size(), framesAtStop);
        fs::remove(dir / "Image 1");
    }

    // And it closes the normal way, back to 9600 with the reader told so.
    collector->clear();
    line->clearRecords();
    stickReader = nullptr;
    session.reset();
    const Strings texts = collector->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kReaderSilentAtClose), 0);
    const Strings written = commandsWritten();
    EXPECT_NE(std::find(written.begin(), written.end(), "01 03 00"), written.end());
    EXPECT_EQ(Strings(line->events.end() - 3, line->events.end()),
              (Strings{"SetDataRate 13", "Close", "destroyed"}));
}

TEST_F(PictureTest, AReaderGoneQuietMidDownloadCostsOneFailedExchangeAndOneClosingExchange) {
    reader->pictures[1].blocks = std::vector<Bytes>(5, pattern(1000, 6));
    setCurrentPicture(0);
    reset();
    reader->silentFrom = 5;  // quiet from the second block on (frames counted from Reset)
    line->timeouts = 0;
    EXPECT_EQ(downloadPicture(BPath(dir.c_str())), -1);
    stickReader = nullptr;
    session.reset();
    // The failed block, then the first closing exchange; nothing after that.
    EXPECT_EQ(line->timeouts, 20);
    EXPECT_LE(line->timeouts * kSecondsPerTimeout, 75);
    EXPECT_EQ(collector->count(kReaderSilentAtClose), 1);
    EXPECT_EQ(Strings(line->events.end() - 3, line->events.end()),
              (Strings{"SetDataRate 13", "Close", "destroyed"}));
}

TEST_F(PictureTest, AStopDuringTheCloseEndsItAtOnceWithThePortAt9600) {
    reset();
    line->timeouts = 0;
    // The stop comes as the reader answers the first closing exchange.
    reader->answerIf = [](const Bytes&) {
        BSerialPort::InterruptAll();
        return true;
    };
    stickReader = nullptr;
    const auto start = std::chrono::steady_clock::now();
    session.reset();
    const double took = secondsSince(start);
    BSerialPort::ClearInterrupt();
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(line->timeouts, 0);
    EXPECT_EQ(reader->commands.size(), 1u);
    EXPECT_EQ(collector->count(kReaderSilentAtClose), 1);
    EXPECT_EQ(Strings(line->events.end() - 3, line->events.end()),
              (Strings{"SetDataRate 13", "Close", "destroyed"}));
}

}  // namespace
}  // namespace zorv::test
