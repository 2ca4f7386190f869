// A stop by a real signal at each phase of a run: the run ends within about a block, by the
// signal itself, with one line telling what was saved and that the session was closed; the
// reader is back at 9600 bps, so the next zorv check answers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "reader_process_fixture.h"

namespace zorv::test {
namespace {

enum class Phase { Opening, Listing, MidPicture, Closing };

struct StopCase {
    Phase phase;
    int signal;
};

std::string nameOf(const ::testing::TestParamInfo<StopCase>& info) {
    static const char* const kPhases[] = {"Opening", "Listing", "MidPicture", "Closing"};
    const char* signal = info.param.signal == SIGINT    ? "Sigint"
                         : info.param.signal == SIGTERM ? "Sigterm"
                                                        : "Sighup";
    return std::string(kPhases[static_cast<int>(info.param.phase)]) + signal;
}

class StopAtEachPhase : public ZorvOnReader, public ::testing::WithParamInterface<StopCase> {
protected:
    // Paced, so a picture takes seconds; a reader that thinks a while over the command of the
    // phase, so the signal surely lands in it.
    sim::Options readerFor(Phase phase) {
        sim::Options options;
        options.pace = true;
        options.store =
            pictures(phase == Phase::Closing ? 1 : 5, phase == Phase::Closing ? 2000 : 30000);
        // Within what a reader takes to answer, whose late answer to an interrupted command
        // the port then drops; the close is never interrupted, so it may take longer.
        // Opening: the empty exchange at the new speed, after the reader switched.
        if (phase == Phase::Opening) options.think[sim::CommandKind::Empty] = milliseconds(30);
        if (phase == Phase::Listing)
            options.think[sim::CommandKind::SelectImage] = milliseconds(30);
        if (phase == Phase::Closing) options.think[sim::CommandKind::Empty] = milliseconds(300);
        fStore = options.store;
        return options;
    }
    // Returns once the run is in the phase.
    void reach(Phase phase, Process& run) {
        switch (phase) {
            case Phase::Opening:
                ASSERT_TRUE(waitForCommand("SetTransferRate")) << run.err();
                break;
            case Phase::Listing:
                ASSERT_TRUE(waitForCommand("SendImageCount")) << run.err();
                break;
            case Phase::MidPicture:
                ASSERT_TRUE(waitForCommand("NextDownloadBlock")) << run.err();
                break;
            case Phase::Closing:
                // The one picture is saved; the close follows at once.
                ASSERT_TRUE(run.firstLine(seconds(60))) << run.err();
                break;
        }
    }

    sim::PictureStore fStore;
};

TEST_P(StopAtEachPhase, EndsByTheSignalWithTheReaderBackAt9600) {
    const StopCase stop = GetParam();
    startReader(readerFor(stop.phase));
    Process get(zorv({"get", "--out", folder("out")}), options());
    reach(stop.phase, get);
    const auto signalled = std::chrono::steady_clock::now();
    get.signal(stop.signal);
    ProcessResult result = get.wait(seconds(10));
    const double took = secondsSince(signalled);
    std::printf("stop %s: ended %.2f s after the signal\n", nameOf({stop, 0}).c_str(), took);

    EXPECT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(result.signal, stop.signal) << "ended by the signal itself; " << result.err;
    EXPECT_TRUE(atMostOneBlockAfter(reader().log(), signalled)) << "a stop takes a block";
    std::vector<std::string> err = lines(result.err);
    ASSERT_FALSE(err.empty());
    const std::string expected = stop.phase == Phase::Closing ? "Stopped: 1 of 1 picture saved;"
                                 : stop.phase == Phase::MidPicture
                                     ? "Stopped: "
                                     : "Stopped before anything was saved";
    EXPECT_NE(err.back().find(expected), std::string::npos) << result.err;
    EXPECT_NE(err.back().find("; the session was closed and the reader is back at 9600 bps."),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(onlyWholePictures(folder("out"), fStore));
    if (stop.phase == Phase::MidPicture) {
        EXPECT_LT(Entries(folder("out")).size(), 3u);
    }
    EXPECT_EQ(reader().lineBps(), 9600u);
    EXPECT_TRUE(notes().empty()) << "the session closed: no speed note is left";
    if (stop.phase == Phase::Opening) {
        // The reader had switched: the importer's own greeting found it and set it back.
        const std::vector<sim::FrameLogEntry> log = reader().log();
        EXPECT_EQ(log.back().lineBps, 9600u);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const sim::FrameLogEntry& entry) {
            return entry.note.find("SetTransferRate 0") != std::string::npos;
        }));
    }

    const auto checked = std::chrono::steady_clock::now();
    ProcessResult check = runProcess(zorv({"check"}), options(seconds(30)));
    EXPECT_TRUE(check.exited(0)) << check.err;
    // At once: the check's first frame is a greeting at 9600 bps that the reader took up and
    // answered within hearing, with no search for the reader's speed before it. (Its time
    // would measure the reader's slow close as well.)
    const std::vector<sim::FrameLogEntry> log = reader().log();
    auto first = std::find_if(log.begin(), log.end(), [&](const sim::FrameLogEntry& entry) {
        return entry.direction == sim::Direction::ToReader && entry.when >= checked;
    });
    ASSERT_NE(first, log.end()) << check.err;
    EXPECT_EQ(first->note.rfind("command ContactReader", 0), 0u) << first->note;
    EXPECT_EQ(first->lineBps, 9600u);
    auto reply = std::find_if(first, log.end(), [](const sim::FrameLogEntry& entry) {
        return entry.direction == sim::Direction::FromReader;
    });
    ASSERT_NE(reply, log.end()) << check.err;
    EXPECT_EQ(reply->note.find("lost"), std::string::npos) << reply->note;
    EXPECT_EQ(check.err.find("was left at"), std::string::npos) << check.err;
}

INSTANTIATE_TEST_SUITE_P(
    AllSignals, StopAtEachPhase,
    ::testing::Values(StopCase{Phase::Opening, SIGINT}, StopCase{Phase::Opening, SIGTERM},
                      StopCase{Phase::Opening, SIGHUP}, StopCase{Phase::Listing, SIGINT},
                      StopCase{Phase::Listing, SIGTERM}, StopCase{Phase::Listing, SIGHUP},
                      StopCase{Phase::MidPicture, SIGINT}, StopCase{Phase::MidPicture, SIGTERM},
                      StopCase{Phase::MidPicture, SIGHUP}, StopCase{Phase::Closing, SIGINT},
                      StopCase{Phase::Closing, SIGTERM}, StopCase{Phase::Closing, SIGHUP}),
    nameOf);

using SecondSignal = ZorvOnReader;

TEST_F(SecondSignal, DuringTheCloseEndsAtOnceAndTheNextRunFindsTheReader) {
    sim::Options options;
    options.pace = true;
    options.store = pictures(2, 30000);
    // Each closing exchange takes a while.
    options.think[sim::CommandKind::Empty] = milliseconds(200);
    startReader(std::move(options));
    Process get(zorv({"get", "--out", folder("out")}), this->options());
    ASSERT_TRUE(waitForCommand("NextDownloadBlock")) << get.err();
    const auto first = std::chrono::steady_clock::now();
    get.signal(SIGTERM);
    // Into the close, whose exchanges take a second together: its first empty exchange.
    ASSERT_TRUE(waitForCommand("EmptyPacket", seconds(10), first)) << get.err();
    const auto second = std::chrono::steady_clock::now();
    get.signal(SIGTERM);
    ProcessResult result = get.wait(seconds(10));
    std::printf("second signal: ended %.2f s after it\n", secondsSince(second));
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    EXPECT_LT(secondsSince(second), 1.0);
    EXPECT_NE(result.err.find("ended at once; the port was released on exit"), std::string::npos)
        << result.err;
    EXPECT_TRUE(Entries(folder("out")).size() <= 1u);
    EXPECT_TRUE(atMostOneBlockAfter(reader().log(), first)) << "a stop takes a block";

    // Wherever the close was cut off, the next run finds the reader.
    ProcessResult list = runProcess(zorv({"list"}), this->options(seconds(10)));
    EXPECT_TRUE(list.exited(0)) << list.err;
    EXPECT_EQ(lines(list.out).size(), 2u) << list.out;
    EXPECT_NE(list.err.find("The reader was left at 115200 bps by an earlier session; it is "
                            "back at 9600 bps."),
              std::string::npos)
        << list.err;
    std::printf("list after a cut-off close: %.2f s\n", list.seconds);
}

}  // namespace
}  // namespace zorv::test
