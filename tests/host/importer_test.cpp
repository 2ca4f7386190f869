// The importer driven as a window drives it: every call from a worker thread, the events
// taken as they come, a stop asked for from another thread.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "import.h"
#include "process.h"
#include "sim/virtual_reader.h"

namespace zorv::importer {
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
    void pictureSaved(const PictureStep& step, const std::string&) override {
        add("saved " + step.name);
    }
    void pictureSkipped(const PictureStep& step, const std::string&, SkipReason) override {
        add("skipped " + step.name);
    }
    void importFinished(const ImportSummary& summary) override {
        add("finished: " + std::to_string(summary.saved) + " saved, " +
            std::to_string(summary.skipped) + " skipped, " + std::to_string(summary.failed) +
            " failed");
    }

    std::vector<std::string> log() const {
        std::lock_guard<std::mutex> guard(fLock);
        return fLog;
    }
    std::function<void(const PictureStep&)> onStarted;

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(fLock);
        fLog.push_back(line);
    }
    mutable std::mutex fLock;
    std::vector<std::string> fLog;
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

    sim::VirtualReader fReader{sim::Options{}};
    SessionOptions fOptions;
    Recorder fEvents;
    zorv::test::TempFolder fOut;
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
    EXPECT_EQ(fEvents.log(), (std::vector<std::string>{
                                 "greeting 1 of 3", "started 2 (1 of 2)", "saved DSC00002.JPG",
                                 "started 4 (2 of 2)", "saved DSC00004.JPG",
                                 "finished: 2 saved, 0 skipped, 0 failed", "skipped DSC00002.JPG",
                                 "finished: 0 saved, 1 skipped, 0 failed"}));
    ASSERT_EQ(first.pictures.size(), 2u);
    EXPECT_EQ(first.pictures[1].path, fOut / "DSC00004.JPG");
    EXPECT_TRUE(first.complete());
    EXPECT_EQ(again.pictures[0].kind, PictureOutcome::Kind::Skipped);
    EXPECT_EQ(zorv::test::listFolder(fOut.path()),
              (std::vector<std::string>{"DSC00002.JPG", "DSC00004.JPG"}));
}

TEST_F(ImporterTest, AStopFromAnotherThreadEndsTheImportAfterThePictureOnTheWay) {
    fEvents.onStarted = [](const PictureStep& step) {
        if (step.position == 2) std::thread([] { Stop::request(); }).join();
    };
    onWorker([&](ImportSession& session) {
        std::vector<std::string> names = session.pictureNames(session.countPictures());
        session.importPictures(fOut.path(), {1, 2, 3}, names, ImportOptions{});
    });
    EXPECT_EQ(fError, StopRequested().what());
    EXPECT_EQ(fEvents.log(), (std::vector<std::string>{"greeting 1 of 3", "started 1 (1 of 3)",
                                                       "saved DSC00001.JPG", "started 2 (2 of 3)",
                                                       "saved DSC00002.JPG"}));
    // Nothing half-done is left: no staging folder, no third picture.
    EXPECT_EQ(zorv::test::listFolder(fOut.path()),
              (std::vector<std::string>{"DSC00001.JPG", "DSC00002.JPG"}));
}

}  // namespace
}  // namespace zorv::importer
