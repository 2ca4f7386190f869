// An import that outlasts a lost reader (importer/resumed_import.h): the legs' summaries put
// together, and the whole loop on a worker thread against the virtual reader, whose cable is
// pulled in the middle of a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "importer/resumed_import.h"
#include "support/event_log.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "sim/virtual_reader.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

using Kind = PictureOutcome::Kind;
using std::chrono::milliseconds;

PictureOutcome outcome(Kind kind, int number, const std::string& path = "") {
    return PictureOutcome{kind, number, "DSC0000" + std::to_string(number) + ".JPG", path};
}

ImportSummary summaryOf(const std::vector<PictureOutcome>& outcomes) {
    ImportSummary summary;
    for (const PictureOutcome& one : outcomes) summary.add(one);
    return summary;
}

std::vector<int> numbersOf(const ImportSummary& summary) {
    std::vector<int> numbers;
    for (const PictureOutcome& one : summary.pictures) numbers.push_back(one.number);
    return numbers;
}

TEST(ImportLegs, GoOnFromThePictureCutAndTellTheLegsAsOneImport) {
    ImportLegs legs;
    // 2 could not be put in place (a full disk): failed for good, not asked for again. 4 was
    // cut in the middle.
    ImportSummary first =
        summaryOf({outcome(Kind::Saved, 1, "/o/1"), outcome(Kind::Failed, 2, "/o/2"),
                   outcome(Kind::Skipped, 3, "/o/3"), outcome(Kind::Failed, 4),
                   outcome(Kind::NotTried, 5), outcome(Kind::NotTried, 6)});
    first.backups = {BackupSummary{"/b", 2, ""}};
    legs.lost(first);
    EXPECT_EQ(legs.left, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(numbersOf(legs.settled), (std::vector<int>{1, 2, 3}));

    // Lost again on the very picture it went on with: nothing settled, the same left.
    legs.lost(summaryOf(
        {outcome(Kind::Failed, 4), outcome(Kind::NotTried, 5), outcome(Kind::NotTried, 6)}));
    EXPECT_EQ(legs.left, (std::vector<int>{4, 5, 6}));

    // Ended in a wait: the picture cut is failed, as without a wait; not tried after a stop.
    const ImportSummary given = legs.endedLost(false);
    EXPECT_EQ(numbersOf(given), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(given.saved, 1);
    EXPECT_EQ(given.failed, 2);
    EXPECT_EQ(given.notTried, 2);
    const ImportSummary stopped = legs.endedLost(true);
    EXPECT_EQ(stopped.failed, 1);
    EXPECT_EQ(stopped.notTried, 3);

    ImportSummary last =
        summaryOf({outcome(Kind::Saved, 4, "/o/4"), outcome(Kind::SavedUnderNewName, 5, "/o/5-2"),
                   outcome(Kind::Saved, 6, "/o/6")});
    last.backups = {BackupSummary{"/b", 3, "No space left on device"}};
    const ImportSummary whole = legs.with(last);
    EXPECT_EQ(numbersOf(whole), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(whole.saved, 3);
    EXPECT_EQ(whole.renamed, 1);
    EXPECT_EQ(whole.skipped, 1);
    EXPECT_EQ(whole.failed, 1);
    EXPECT_EQ(whole.notTried, 0);
    ASSERT_EQ(whole.backups.size(), 1u);
    EXPECT_EQ(whole.backups[0].copies, 5);
    EXPECT_EQ(whole.backups[0].failure, "No space left on device");
}

// Keeps the worker thread's events that tell the course of the import.
class Recorder : public ImportEvents {
public:
    void pictureStarted(const PictureStep& step) override {
        add("started " + std::to_string(step.number) + " (" + std::to_string(step.position) +
            " of " + std::to_string(step.total) + ")");
        if (onStarted) onStarted(step);
    }
    void readerWaiting(const std::string&, const std::string& why, std::optional<double>) override {
        add("waiting: " + why);
        if (onWaiting) onWaiting();
    }
    void readerBack(const std::string&, size_t left) override {
        add("back, " + std::to_string(left) + " left");
    }
    void importFinished(const ImportSummary& summary) override {
        add("finished: " + std::to_string(summary.saved) + " saved, " +
            std::to_string(summary.failed) + " failed, " + std::to_string(summary.notTried) +
            " not tried");
    }

    std::vector<std::string> log() const { return fLog.lines(); }
    std::function<void(const PictureStep&)> onStarted;
    std::function<void()> onWaiting;

private:
    void add(const std::string& line) { fLog.add(line); }
    EventLog fLog;
};

// Three pictures of some 40 KiB that take a few hundred ms each, so a cable pulled 80 ms into
// one cuts it in the middle.
// Three pictures named `prefix`1.JPG...; `scene` picks their content; `camera`: with the
// reader's thumbnail in their EXIF data, as a camera writes them.
sim::Options readerOptions(const std::string& link, const std::string& prefix, uint32_t scene = 0,
                           bool camera = false) {
    sim::Options options;
    for (uint32_t i = 1; i <= 3; ++i) {
        const std::string name = prefix + std::to_string(i) + ".JPG";
        options.store.pictures.push_back(camera ? sim::PictureStore::camera(name, 40000, scene + i)
                                                : sim::PictureStore::photo(name, 40000, scene + i));
    }
    options.think[sim::CommandKind::NextDownload] = std::chrono::milliseconds(20);
    options.linkPath = link;
    return options;
}

class ResumedImport : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(fReader->start(&error)) << error;
        fResume.session.port = fReader->devicePath();
        fResume.session.speedIndex = 4;  // 115200 bps
        fResume.session.pluginPath = ZORV_BUILD_DIR "/lib/libzorv_msac-sr1.so";
    }
    void TearDown() override {
        for (std::thread& cable : fCable) cable.join();
    }

    // Pulls the cable 80 ms into each of `numbers` the first time it starts, and plugs it
    // back `plugBack` later (never without).
    void cutAt(std::vector<int> numbers, std::optional<milliseconds> plugBack) {
        fEvents.onStarted = [this, numbers, plugBack](const PictureStep& step) {
            if (fAlsoOnStarted) fAlsoOnStarted(step);
            std::lock_guard<std::mutex> guard(fCutLock);
            if (std::find(numbers.begin(), numbers.end(), step.number) == numbers.end() ||
                std::find(fCut.begin(), fCut.end(), step.number) != fCut.end())
                return;
            fCut.push_back(step.number);
            fCable.emplace_back([this, plugBack] {
                std::this_thread::sleep_for(milliseconds(80));
                fReader->unplug();
                if (!plugBack) return;
                std::this_thread::sleep_for(*plugBack);
                fReader->plug();
            });
        };
    }

    // Runs the whole import of every picture on a worker thread; the error's sentence, empty
    // when it completed.
    std::string importAll() {
        std::string failure;
        std::thread worker([&] {
            try {
                auto session = std::make_unique<ImportSession>(fResume.session, fEvents);
                const std::vector<std::string> names =
                    session->pictureNames(session->countPictures());
                fSummary = importWithWaits(session, fEvents, fOut.path(), {1, 2, 3}, names,
                                           ImportOptions{}, fResume);
            } catch (const CommandError& error) {
                failure = error.what();
                fStickChanged = dynamic_cast<const StickChanged*>(&error) != nullptr;
                fStopped = dynamic_cast<const StopRequested*>(&error) != nullptr;
                fLost = dynamic_cast<const ReaderLost*>(&error) != nullptr;
            }
        });
        worker.join();
        return failure;
    }

    // What the log says besides the transfers started.
    std::vector<std::string> course() const {
        std::vector<std::string> told;
        for (const std::string& line : fEvents.log())
            if (line.rfind("started ", 0) != 0) told.push_back(line);
        return told;
    }

    ScratchDir fState{"zorv-resume-state"};
    ScopedEnv fStateHome{"XDG_STATE_HOME", fState.path()};
    ScratchDir fLinks{"zorv-resume-link"};
    std::unique_ptr<sim::VirtualReader> fReader =
        std::make_unique<sim::VirtualReader>(readerOptions(fLinks / "reader", "DSC0000"));
    ResumeOptions fResume;
    Recorder fEvents;
    ScratchDir fOut;
    ImportSummary fSummary;
    bool fStickChanged = false, fStopped = false, fLost = false;
    std::mutex fCutLock;
    std::vector<int> fCut;
    std::vector<std::thread> fCable;
    std::function<void(const PictureStep&)> fAlsoOnStarted;
};

const char kGone[] =
    "waiting: The reader on %s at 115200 bps stopped answering while sending picture %d: its "
    "device %s went away; check the cable, then plug it in again.";

std::string goneLine(const std::string& device, int number) {
    char line[512];
    snprintf(line, sizeof line, kGone, device.c_str(), number, device.c_str());
    return line;
}

TEST_F(ResumedImport, GoesOnAfterEachLossWithThePictureCutAndTellsOneImport) {
    cutAt({2, 3}, milliseconds(300));
    fResume.wait.limit = milliseconds(15000);
    ASSERT_EQ(importAll(), "");
    const std::string device = fReader->devicePath();
    EXPECT_EQ(course(), (std::vector<std::string>{goneLine(device, 2), "back, 2 left",
                                                  goneLine(device, 3), "back, 1 left",
                                                  "finished: 3 saved, 0 failed, 0 not tried"}));
    std::vector<std::string> started;
    for (const std::string& line : fEvents.log())
        if (line.rfind("started ", 0) == 0) started.push_back(line);
    // Counted on through the legs, not from 1 in each.
    EXPECT_EQ(started, (std::vector<std::string>{"started 1 (1 of 3)", "started 2 (2 of 3)",
                                                 "started 2 (2 of 3)", "started 3 (3 of 3)",
                                                 "started 3 (3 of 3)"}));
    EXPECT_TRUE(fSummary.complete());
    EXPECT_EQ(numbersOf(fSummary), (std::vector<int>{1, 2, 3}));
    // The reader kept the session's speed with its cable pulled, and is greeted at it first.
    EXPECT_EQ(fReader->stats().bytesLost, 0u);
    const sim::Options served = readerOptions("", "DSC0000");
    for (int number = 1; number <= 3; ++number) {
        Bytes saved;
        ASSERT_TRUE(readBytes(fOut / ("DSC0000" + std::to_string(number) + ".JPG"), &saved));
        EXPECT_EQ(saved, served.store.pictures[static_cast<size_t>(number - 1)].data)
            << "picture " << number;
    }
}

TEST_F(ResumedImport, AWaitOverWithoutAReaderEndsAsTheLossWould) {
    cutAt({2}, std::nullopt);
    fResume.wait.limit = milliseconds(1000);
    const std::string error = importAll();
    EXPECT_TRUE(fLost) << error;
    EXPECT_EQ("waiting: " + error, goneLine(fReader->devicePath(), 2));
    EXPECT_EQ(course().back(), "finished: 1 saved, 1 failed, 1 not tried");
    EXPECT_EQ(Entries(fOut.path()), (std::vector<std::string>{".zorv-imported", "DSC00001.JPG"}));
}

// A stop in the wait, or in the leg after it, counts what every leg saved.
class ResumedImportStop : public ResumedImport, public ::testing::WithParamInterface<bool> {};

TEST_P(ResumedImportStop, EndsAtOnceWithTheStopsSentence) {
    const bool inTheWait = GetParam();
    const auto stop = [] { std::thread([] { Stop::request(); }).join(); };
    if (inTheWait) {
        cutAt({2}, std::nullopt);
        fEvents.onWaiting = stop;
    } else {
        cutAt({2}, milliseconds(300));
        fAlsoOnStarted = [stop](const PictureStep& step) {
            if (step.number == 3) stop();
        };
    }
    fResume.wait.limit = milliseconds(15000);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = importAll();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(fStopped) << error;
    EXPECT_EQ(error.rfind(inTheWait ? "Stopped: 1 of 3 pictures saved; the session was closed"
                                    : "Stopped: 2 of 3 pictures saved; the session was closed",
                          0),
              0u)
        << error;
    // A stop is no failure: the picture on the way was given up.
    EXPECT_EQ(course().back(), inTheWait ? "finished: 1 saved, 0 failed, 2 not tried"
                                         : "finished: 2 saved, 0 failed, 1 not tried");
    EXPECT_EQ(Entries(fOut.path()),
              inTheWait
                  ? (std::vector<std::string>{".zorv-imported", "DSC00001.JPG"})
                  : (std::vector<std::string>{".zorv-imported", "DSC00001.JPG", "DSC00002.JPG"}));
}

INSTANTIATE_TEST_SUITE_P(Where, ResumedImportStop, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InTheWait" : "InTheNextLeg";
                         });

// Another stick behind the same link when the reader is back: its names and content.
struct OtherStick {
    const char* prefix;
    uint32_t scene;
    const char* told;
};

// Camera pictures: the record knows each saved one by its EXIF thumbnail at once.
class ResumedImportOtherStick : public ResumedImport,
                                public ::testing::WithParamInterface<OtherStick> {
protected:
    void SetUp() override {
        fReader = std::make_unique<sim::VirtualReader>(
            readerOptions(fLinks / "reader", "DSC0000", 0, true));
        ResumedImport::SetUp();
    }
};

TEST_P(ResumedImportOtherStick, EndsItAndNothingMoreIsSaved) {
    cutAt({2}, std::nullopt);
    std::unique_ptr<sim::VirtualReader> other;
    // Another reader, another stick, behind the same link.
    fEvents.onWaiting = [&] {
        other = std::make_unique<sim::VirtualReader>(
            readerOptions(fLinks / "reader", GetParam().prefix, GetParam().scene, true));
        std::string error;
        ASSERT_TRUE(other->start(&error)) << error;
    };
    fResume.wait.limit = milliseconds(15000);
    const std::string error = importAll();
    EXPECT_TRUE(fStickChanged) << error;
    EXPECT_EQ(error, GetParam().told);
    EXPECT_EQ(course().back(), "finished: 1 saved, 1 failed, 1 not tried");
    EXPECT_EQ(Entries(fOut.path()), (std::vector<std::string>{".zorv-imported", "DSC00001.JPG"}));
}

INSTANTIATE_TEST_SUITE_P(
    Sticks, ResumedImportOtherStick,
    ::testing::Values(
        OtherStick{"IMG_000", 0,
                   "The Memory Stick in the reader is not the one being imported (picture 1 was "
                   "DSC00001.JPG, now IMG_0001.JPG); nothing more was saved."},
        // A camera numbers every stick's pictures alike: the names tell nothing.
        OtherStick{"DSC0000", 20,
                   "The Memory Stick in the reader is not the one being imported (picture 1, "
                   "DSC00001.JPG, is not the picture saved from it); nothing more was saved."}),
    [](const ::testing::TestParamInfo<OtherStick>& info) {
        return info.param.scene == 0 ? "OtherNames" : "TheSameNamesOtherPictures";
    });

}  // namespace
}  // namespace zorv::test
