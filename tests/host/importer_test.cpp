// The importer driven as a window drives it: every call from a worker thread, the events
// taken as they come, a stop asked for from another thread.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "device/BSerialPort.h"
#include "importer/beside_the_line.h"
#include "importer/errors.h"
#include "importer/session/diagnostics.h"
#include "host_interface/entry_points.h"
#include "importer/import.h"
#include "support/event_log.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "sim/jpeg_codec.h"
#include "sim/virtual_reader.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

// Keeps the worker thread's events in order. It asks for progress, so the progress thread runs
// too (its events come at times of their own and are not kept).
class Recorder : public ImportEvents {
public:
    void greeting(int attempt, int attempts, const std::string&, uint32_t) override {
        add("greeting " + std::to_string(attempt + 1) + " of " + std::to_string(attempts));
    }
    bool wantsProgress() const override { return true; }
    void pictureStarted(const PictureStep& step) override {
        add("started " + std::to_string(step.number) + " (" + std::to_string(step.position) +
            " of " + std::to_string(step.total) + ")");
        if (onStarted) onStarted(step);
    }
    void pictureTransferEnded(const PictureStep& step) override {
        if (!slowEnds) return;
        // A face that takes its time: a terminal that blocks, a window's busy queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        add("transfer ended " + std::to_string(step.number));
    }
    void pictureSaved(const PictureStep& step, const std::string&) override {
        add("saved " + step.name);
    }
    void pictureSkipped(const PictureStep& step, const std::string&, SkipReason) override {
        add("skipped " + step.name);
    }
    void importFinished(const ImportSummary& summary) override {
        add("finished: " + std::to_string(summary.saved) + " saved, " +
            std::to_string(summary.skipped) + " skipped, " + std::to_string(summary.failed) +
            " failed" +
            (summary.notTried > 0 ? ", " + std::to_string(summary.notTried) + " not tried" : ""));
    }

    std::vector<std::string> log() const { return fLog.lines(); }
    std::function<void(const PictureStep&)> onStarted;
    std::atomic<bool> slowEnds{false};  // each end of a transfer taken slowly, and logged

private:
    void add(const std::string& line) { fLog.add(line); }
    EventLog fLog;
};

class ImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(fReader.start(&error)) << error;
        fOptions.port = fReader.devicePath();
        fOptions.speedIndex = kDefaultSpeedIndex;
        fOptions.pluginPath = ZORV_BUILD_DIR "/lib/libzorv_msac-sr1.so";
    }

    // Runs `work` with an open session on a thread of its own, as a window would.
    void onWorker(const std::function<void(ImportSession&)>& work) {
        std::thread worker([&] {
            try {
                ImportSession session(fOptions, fEvents);
                work(session);
            } catch (const CommandError& error) {
                fError = error.what();
            }
        });
        worker.join();
    }

    // Imports `numbers` into fOut in a session of its own on a worker thread.
    void importOnWorker(const std::vector<int>& numbers) {
        onWorker([&](ImportSession& session) {
            std::vector<std::string> names = session.pictureNames(session.countPictures());
            session.importPictures(fOut.path(), numbers, names, ImportOptions{});
        });
    }

    // A stop asked for from another thread as picture `number` starts.
    void stopAtPicture(int number) {
        fEvents.onStarted = [number](const PictureStep& step) {
            if (step.number == number) std::thread([] { Stop::request(); }).join();
        };
    }

    // The log's transfers started, and the rest. A picture is put in place beside the line
    // while the next one comes, so the next may start before the last is told saved; each
    // kind still comes in order.
    static std::pair<std::vector<std::string>, std::vector<std::string>> byKind(
        const std::vector<std::string>& log) {
        std::pair<std::vector<std::string>, std::vector<std::string>> kinds;
        for (const std::string& line : log)
            (line.rfind("started ", 0) == 0 ? kinds.first : kinds.second).push_back(line);
        return kinds;
    }

    zorv::test::ScratchDir fState{"zorv-importer-state"};
    // The session's speed note goes here, not into the home of whoever runs the tests.
    zorv::test::ScopedEnv fStateHome{"XDG_STATE_HOME", fState.path()};
    sim::VirtualReader fReader{sim::Options{}};
    SessionOptions fOptions;
    Recorder fEvents;
    zorv::test::ScratchDir fOut;
    std::string fError;
};

TEST_F(ImporterTest, AWorkerThreadImportsAndHearsOfEachPictureInOrder) {
    ImportSummary first, again;
    onWorker([&](ImportSession& session) {
        std::vector<std::string> names = session.pictureNames(session.countPictures());
        first = session.importPictures(fOut.path(), {2, 4}, names, ImportOptions{});
        again = session.importPictures(fOut.path(), {2}, names, ImportOptions{});
    });
    ASSERT_EQ(fError, "");
    const auto [started, told] = byKind(fEvents.log());
    EXPECT_EQ(started, (std::vector<std::string>{"started 2 (1 of 2)", "started 4 (2 of 2)"}));
    EXPECT_EQ(told, (std::vector<std::string>{
                        "greeting 1 of 3", "saved DSC00002.JPG", "saved DSC00004.JPG",
                        "finished: 2 saved, 0 skipped, 0 failed", "skipped DSC00002.JPG",
                        "finished: 0 saved, 1 skipped, 0 failed"}));
    const std::vector<std::string>& log = fEvents.log();
    EXPECT_LT(std::find(log.begin(), log.end(), "started 4 (2 of 2)"),
              std::find(log.begin(), log.end(), "saved DSC00004.JPG"))
        << "told saved before it came";
    ASSERT_EQ(first.pictures.size(), 2u);
    EXPECT_EQ(first.pictures[1].path, fOut / "DSC00004.JPG");
    EXPECT_TRUE(first.complete());
    EXPECT_EQ(again.pictures[0].kind, PictureOutcome::Kind::Skipped);
    EXPECT_EQ(zorv::test::Entries(fOut.path()),
              (std::vector<std::string>{".zorv-imported", "DSC00002.JPG", "DSC00004.JPG"}));
}

TEST_F(ImporterTest, AStopFromAnotherThreadEndsThePictureOnTheWayAndClosesTheSession) {
    stopAtPicture(2);
    importOnWorker({1, 2, 3});
    EXPECT_EQ(fError,
              "Stopped: 1 of 3 pictures saved; the session was closed and the reader is back at "
              "9600 bps.");
    const auto [started, told] = byKind(fEvents.log());
    EXPECT_EQ(started, (std::vector<std::string>{"started 1 (1 of 3)", "started 2 (2 of 3)"}));
    EXPECT_EQ(told, (std::vector<std::string>{"greeting 1 of 3", "saved DSC00001.JPG",
                                              "finished: 1 saved, 0 skipped, 0 failed, 2 not "
                                              "tried"}));
    // Nothing half-done is left: no staging folder, no second or third picture; the record
    // knows the first.
    EXPECT_EQ(zorv::test::Entries(fOut.path()),
              (std::vector<std::string>{".zorv-imported", "DSC00001.JPG"}));
    EXPECT_EQ(fReader.lineBps(), 9600u);
    EXPECT_FALSE(BSerialPort::Interrupted()) << "the close cleared the interruption";
}

// The ends of the transfers are told on a thread of their own, so a face slow to take them
// holds up nothing on the line; what became of a picture is still told after its end, and
// the end of one cut short before the run's.
TEST_F(ImporterTest, AFaceSlowToHearOfATransfersEndHearsOfItBeforeWhatBecameOfThePicture) {
    fEvents.slowEnds = true;
    importOnWorker({2, 4});
    ASSERT_EQ(fError, "");
    auto before = [](const std::vector<std::string>& log, const std::string& first,
                     const std::string& then) {
        const auto at = std::find(log.begin(), log.end(), first);
        return at != log.end() && at < std::find(log.begin(), log.end(), then);
    };
    std::vector<std::string> log = fEvents.log();
    EXPECT_TRUE(before(log, "transfer ended 2", "saved DSC00002.JPG"))
        << testing::PrintToString(log);
    EXPECT_TRUE(before(log, "transfer ended 4", "saved DSC00004.JPG"))
        << testing::PrintToString(log);

    stopAtPicture(3);
    importOnWorker({3});
    log = fEvents.log();
    EXPECT_TRUE(
        before(log, "transfer ended 3", "finished: 0 saved, 0 skipped, 0 failed, 1 not tried"))
        << testing::PrintToString(log);
}

TEST_F(ImporterTest, AStopSaysHowManyWereThereAlreadyBesidesThoseSaved) {
    importOnWorker({1});
    ASSERT_EQ(fError, "");
    stopAtPicture(2);
    importOnWorker({1, 2, 3});
    EXPECT_EQ(fError,
              "Stopped: 0 of 3 pictures saved (1 already there); the session was closed and the "
              "reader is back at 9600 bps.");
    EXPECT_EQ(zorv::test::Entries(fOut.path()),
              (std::vector<std::string>{".zorv-imported", "DSC00001.JPG"}));
}

// A text that a finished call posted may still be on its way to the looper: a mark taken then
// must not count it as after the mark (a stop inside a thumbnail made its failed exchange look
// like one of the close's, and zorv said the reader had not answered on the way back).
TEST(DiagnosticLooperTest, AMarkCountsTheTextsStillOnTheirWay) {
    struct SlowFace : ImportEvents {
        void diagnostic(const std::string& text) override {
            if (text == "first") std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } face;
    DiagnosticLooper looper(face);
    looper.Run();
    for (const char* text : {"first", "posted before the mark"}) {
        BMessage message(ZORV_DEBUG_MESSAGE);
        message.AddString(ZORV_DEBUG_FIELD, text);
        ASSERT_EQ(looper.PostMessage(&message), B_OK);
    }
    const size_t mark = looper.mark();
    looper.sync();
    EXPECT_EQ(looper.since(mark), std::vector<std::string>{});
    EXPECT_EQ(looper.since(0), (std::vector<std::string>{"first", "posted before the mark"}));
}

// A listing's thumbnails are handed over in order, off the thread that talks to the reader;
// when the listing ends early (a stop as the second is handed over), each thumbnail that came
// is handed over before the end is thrown, and none after it. The pictures are asked for
// several times over, so that the stop comes before the last however late the handing over.
TEST_F(ImporterTest, ListedThumbnailsComeInOrderBesideTheLineAndAllBeforeAnEnd) {
    std::vector<int> numbers;
    for (int round = 0; round < 6; ++round)
        for (int number = 1; number <= 5; ++number) numbers.push_back(number);
    std::mutex lock;
    std::vector<int> handed;
    bool elsewhere = true, decoded = true;
    std::optional<size_t> atThrow;
    onWorker([&](ImportSession& session) {
        const std::thread::id line = std::this_thread::get_id();
        try {
            session.thumbnails(numbers, [&](int number, ThumbnailImage image) {
                std::lock_guard<std::mutex> guard(lock);
                handed.push_back(number);
                elsewhere = elsewhere && std::this_thread::get_id() != line;
                decoded = decoded && !image.rgb.empty() && image.fingerprint.has_value();
                if (handed.size() == 2) std::thread([] { Stop::request(); }).join();
            });
        } catch (const CommandError&) {
            std::lock_guard<std::mutex> guard(lock);
            atThrow = handed.size();
            throw;
        }
    });
    ASSERT_TRUE(atThrow.has_value()) << "the stop ended the listing";
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(handed.size(), *atThrow) << "nothing is handed over after the end";
    ASSERT_GE(handed.size(), 2u);
    EXPECT_LT(handed.size(), numbers.size());
    for (size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(handed[i], numbers[i]);
    EXPECT_TRUE(elsewhere);
    EXPECT_TRUE(decoded);
}

// The work beside the line: in the order given, on a thread of its own, all of it done when
// finish() returns; what a job throws comes back to the caller, and the jobs after it are
// dropped with what they hold.
TEST(BesideTheLineTest, RunsInOrderElsewhereAndHandsBackWhatAJobThrew) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> ran;  // written beside the line only, read after finish()
    std::atomic<bool> elsewhere{true};
    BesideTheLine beside;
    for (int i = 0; i < 50; ++i)
        beside.add([&, i] {
            if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            elsewhere = elsewhere && std::this_thread::get_id() != caller;
            ran.push_back(i);
        });
    beside.finish();
    ASSERT_EQ(ran.size(), 50u) << "finish() waits for every job";
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
    EXPECT_TRUE(elsewhere);

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    beside.add([] { throw failure("Cannot write the PNG."); });
    beside.add([&ran, held] { ran.push_back(-1); });
    held.reset();
    EXPECT_THROW(beside.finish(), CommandError);
    EXPECT_THROW(beside.check(), CommandError) << "it stays told";
    beside.add([&ran] { ran.push_back(-2); });
    EXPECT_THROW(beside.finish(), CommandError);  // and nothing more runs
    EXPECT_EQ(ran.size(), 50u) << "the jobs after the throw are dropped";
    EXPECT_TRUE(watch.expired()) << "and what they held is released";
}

TEST(BesideTheLineTest, GoingAwayWaitsForTheJobsGiven) {
    std::atomic<int> done{0};
    {
        BesideTheLine beside;
        for (int i = 0; i < 5; ++i)
            beside.add([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++done;
            });
    }
    EXPECT_EQ(done, 5);
}

// A face gets each thumbnail as RGB rows: the pixels of the reader's JPEG, as an independent
// decoder reads them, channel by channel, with the fingerprint the import record keeps.
TEST_F(ImporterTest, AThumbnailComesAsTheReadersPixelsInRgbOrder) {
    const std::vector<sim::Picture>& pictures = sim::PictureStore::builtIn().pictures;
    ASSERT_FALSE(pictures.empty());
    ThumbnailImage image;
    onWorker([&](ImportSession& session) { image = session.thumbnail(1); });
    ASSERT_EQ(fError, "");
    const std::optional<sim::jpeg::Image> expected =
        sim::jpeg::decodeScaled(pictures[0].thumbnail, 4096, 4096);
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(image.width, expected->width);
    ASSERT_EQ(image.height, expected->height);
    ASSERT_EQ(image.rgb.size(), expected->rgb.size());
    // Decoders may round a level apart; a channel out of place is tens of levels off.
    long worst = 0;
    for (size_t i = 0; i < image.rgb.size(); ++i)
        worst = std::max(worst, std::labs(long(image.rgb[i]) - long(expected->rgb[i])));
    EXPECT_LE(worst, 2);
    EXPECT_TRUE(image.fingerprint.has_value());
}

}  // namespace
}  // namespace zorv::test
