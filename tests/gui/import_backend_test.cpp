// The import window's backend against the virtual reader, without a window: the events it
// tells, the files it leaves, a stop between pictures and a reader that falls silent. Its
// worker and progress threads run against the test's, so this also runs under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "gui/import_fixture.h"
#include "support/blocks_asked.h"
#include "import_backend.h"
#include "record/import_record.h"
#include "importer/sentences.h"
#include "importer/session/settings.h"
#include "support/files.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

// Every event, kept in order.
class Recorder : public gui::ImportEvents {
public:
    void status(const std::string&) override {}
    void sessionOpened(const std::string& where, int count) override {
        add([&] { opened = where + " " + std::to_string(count); });
    }
    void pictureListed(const gui::PictureEntry& picture) override {
        add([&] { listed.push_back(picture); });
    }
    void listingFinished() override {
        add([&] { ++listings; });
    }
    void progress(const gui::ImportProgress& progress) override {
        add([&] { progresses.push_back(progress); });
    }
    void sessionReopened(const std::string& where) override {
        add([&] { reopened.push_back(where); });
    }
    void stickChanged(const std::string& sentence) override {
        add([&] { changes.push_back(sentence); });
    }
    void waitingForReader(const std::string& sentence, const std::string& device) override {
        add([&] { waits.emplace_back(sentence, device); });
    }
    void readerBack(const std::string& device, size_t left) override {
        add([&] { backs.push_back(device + " " + std::to_string(left)); });
    }
    void pictureDone(const importer::PictureOutcome& outcome, const std::string& problem) override {
        add([&] {
            outcomes.push_back(outcome);
            if (!problem.empty()) problems.push_back(problem);
        });
    }
    void importFinished(const gui::ImportSummary& summary) override {
        add([&] { summaries.push_back(summary); });
    }
    void failed(const std::string& sentence, gui::Remedy remedy) override {
        add([&] {
            failures.push_back(sentence);
            remedies.push_back(remedy);
        });
    }
    void sessionClosed() override {
        add([&] { ++closings; });
    }
    void settingsWindowClosed() override {}
    void readerSearchEnded(const std::string& found, const std::string& sentence) override {
        add([&] { searches.emplace_back(found, sentence); });
    }

    // The numbers of the pictures that were saved (under their name or a new one), in order.
    std::vector<int> saved() const {
        std::vector<int> numbers;
        for (const importer::PictureOutcome& outcome : outcomes)
            if (outcome.kind == importer::PictureOutcome::Kind::Saved ||
                outcome.kind == importer::PictureOutcome::Kind::SavedUnderNewName)
                numbers.push_back(outcome.number);
        return numbers;
    }

    // Waits until `condition` holds (checked under the lock) or `limit` passes.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(fLock);
        return fChanged.wait_for(lock, limit, condition);
    }
    template <typename T>
    T read(const std::function<T()>& get) {
        std::lock_guard<std::mutex> guard(fLock);
        return get();
    }

    std::string opened;
    std::vector<gui::PictureEntry> listed;
    int listings = 0;
    std::vector<gui::ImportProgress> progresses;
    std::vector<std::string> reopened;
    std::vector<std::string> changes;
    std::vector<std::pair<std::string, std::string>> waits;  // sentence, device
    std::vector<std::string> backs;                          // device, pictures left
    std::vector<importer::PictureOutcome> outcomes;
    std::vector<std::string> problems;
    std::vector<gui::ImportSummary> summaries;
    std::vector<std::string> failures;
    std::vector<gui::Remedy> remedies;
    std::vector<std::pair<std::string, std::string>> searches;
    int closings = 0;

private:
    void add(const std::function<void()>& change) {
        {
            std::lock_guard<std::mutex> guard(fLock);
            change();
        }
        fChanged.notify_all();
    }
    std::mutex fLock;
    std::condition_variable fChanged;
};

// A reader with `pictures`, the saved settings pointing at it, and a backend.
class BackendTest : public ImportFixture {
protected:
    void start(std::vector<sim::Picture> pictures, std::vector<sim::FaultRule> rules = {},
               bool pace = false) {
        startReader(std::move(pictures), std::move(rules), pace);
        if (HasFatalFailure()) return;
        // Before any thread of the backend reads the environment.
        fConfigHome.emplace("XDG_CONFIG_HOME", fHome.path());
        ASSERT_TRUE(
            writePluginSettings(fHome.path(), fReader->devicePath(), importer::kDefaultSpeedIndex));
        fBackend = gui::makeImporterBackend(*fEvents, gui::BackendOptions{});
    }
    void connectAll() {
        fBackend->connect();
        ASSERT_TRUE(
            fEvents->waitFor([&] { return fEvents->listings > 0 || fEvents->closings > 0; }, 60s));
        ASSERT_EQ(fEvents->read<size_t>([&] { return fEvents->listed.size(); }),
                  fStore.pictures.size());
    }
    ScratchDir fHome;
    std::optional<ScopedEnv> fConfigHome;
    std::optional<ScopedEnv> fSerialPorts;
    std::unique_ptr<Recorder> fEvents = std::make_unique<Recorder>();
    std::unique_ptr<gui::ImportBackend> fBackend;  // last: goes first
};

TEST_F(BackendTest, ListsEachPictureAndImportsTheChosenOnesByteIdentical) {
    start(sim::PictureStore::builtIn().pictures);
    connectAll();
    EXPECT_EQ(fEvents->opened,
              fReader->devicePath() + " at 115200 bps " + std::to_string(fStore.pictures.size()));
    for (size_t i = 0; i < fStore.pictures.size(); ++i) {
        const gui::PictureEntry& entry = fEvents->listed[i];
        EXPECT_EQ(entry.number, static_cast<int>(i + 1));
        EXPECT_EQ(entry.name, fStore.pictures[i].name);
        EXPECT_GT(entry.width, 0);
        EXPECT_EQ(entry.rgb.size(), static_cast<size_t>(entry.width * entry.height * 3));
    }
    // A file of another picture has one of the names: it is left as it is, never overwritten,
    // and the picture is saved beside it.
    writeText(fOut / fStore.pictures[3].name, "mine");
    fBackend->importPictures({2, 4, 5}, out());
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->summaries.empty(); }, 60s));
    const gui::ImportSummary summary = fEvents->summaries[0];
    EXPECT_EQ(summary.counts.saved, 2);
    EXPECT_EQ(summary.counts.renamed, 1);
    EXPECT_EQ(summary.counts.skipped, 0);
    EXPECT_FALSE(summary.stopped);
    // The command line's summary line, with the time and the mean rate.
    const std::string line = gui::summarySentence(summary);
    EXPECT_EQ(line.rfind("Saved 2, already there 0, saved under a new name 1, failed 0, not tried "
                         "0; 0:",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("/s on average."), std::string::npos) << line;
    EXPECT_EQ(fEvents->saved(), (std::vector<int>{2, 4, 5}));
    ASSERT_EQ(fEvents->outcomes.size(), 3u);
    EXPECT_EQ(fEvents->outcomes[1].kind, importer::PictureOutcome::Kind::SavedUnderNewName);
    EXPECT_EQ(fEvents->outcomes[1].path, fOut / "DSC00004-2.JPG");
    EXPECT_TRUE(fEvents->problems.empty());
    EXPECT_EQ(readText(fOut / fStore.pictures[1].name), bytesOf(1));
    EXPECT_EQ(readText(fOut / fStore.pictures[4].name), bytesOf(4));
    EXPECT_EQ(readText(fOut / fStore.pictures[3].name), "mine");
    EXPECT_EQ(readText(fOut / "DSC00004-2.JPG"), bytesOf(3));
    // The three pictures, the other file and the import record; no staging folder left.
    EXPECT_EQ(Entries(out()).size(), 5u);
    EXPECT_TRUE(fEvents->failures.empty());
    // The session stays open for more, and the progress told the import's bytes.
    ASSERT_FALSE(fEvents->progresses.empty());
    EXPECT_EQ(fEvents->progresses.back().importBytes, fStore.pictures[1].data.size() +
                                                          fStore.pictures[3].data.size() +
                                                          fStore.pictures[4].data.size());
    EXPECT_EQ(fEvents->closings, 0);
}

TEST_F(BackendTest, StopEndsBetweenPicturesClosesTheSessionAndKeepsWhatWasSaved) {
    start({picture("A.JPG", 30000, 1), picture("B.JPG", 30000, 2), picture("C.JPG", 30000, 3)}, {},
          true);
    connectAll();
    fBackend->importPictures({1, 2, 3}, out());
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->progresses.empty(); }, 60s));
    const auto asked = std::chrono::steady_clock::now();
    fBackend->requestStop();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
    ASSERT_EQ(fEvents->summaries.size(), 1u);
    EXPECT_TRUE(fEvents->summaries[0].stopped);
    EXPECT_TRUE(atMostOneBlockAfter(fReader->log(), asked)) << "a stop takes a block";
    EXPECT_LT(fEvents->summaries[0].counts.saved, 3);
    expectOnlyWholePictures();
    EXPECT_EQ(fReader->lineBps(), 9600u);
}

TEST_F(BackendTest, AStopMidPictureIsNoFailureAndImportAgainGoesOnWithoutAskingForThumbnails) {
    start({picture("A.JPG", 30000, 1), picture("B.JPG", 30000, 2), picture("C.JPG", 30000, 3)}, {},
          true);
    connectAll();
    const size_t listingBlocks = thumbnailBlocksAsked();
    ASSERT_GT(listingBlocks, 0u);
    fBackend->importPictures({1, 2, 3}, out());
    // Well into the first picture.
    ASSERT_TRUE(fEvents->waitFor(
        [&] { return !fEvents->progresses.empty() && fEvents->progresses.back().bytes > 4096; },
        60s));
    fBackend->requestStop();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
    ASSERT_EQ(fEvents->summaries.size(), 1u);
    const gui::ImportSummary stopped = fEvents->summaries[0];
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.counts.failed, 0);
    EXPECT_EQ(stopped.counts.saved + stopped.counts.notTried, 3);
    ASSERT_EQ(stopped.counts.pictures.size(), 3u);
    std::vector<int> rest;
    for (const importer::PictureOutcome& outcome : stopped.counts.pictures)
        if (outcome.kind == importer::PictureOutcome::Kind::NotTried)
            rest.push_back(outcome.number);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(gui::summarySentence(stopped).rfind("Stopped: saved ", 0), 0u)
        << gui::summarySentence(stopped);
    EXPECT_TRUE(fEvents->failures.empty());
    expectOnlyWholePictures();

    // Import again: the session opens by itself on the same stick, and the rest comes in.
    fBackend->importPictures(rest, out());
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->summaries.size() == 2; }, 60s));
    EXPECT_EQ(fEvents->reopened,
              (std::vector<std::string>{fReader->devicePath() + " at 115200 bps"}));
    EXPECT_TRUE(fEvents->changes.empty());
    EXPECT_EQ(fEvents->summaries[1].counts.saved, static_cast<int>(rest.size()));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(readText(fOut / fStore.pictures[i].name), bytesOf(i)) << i;
    EXPECT_EQ(thumbnailBlocksAsked(), listingBlocks) << "a thumbnail was asked for again";
}

TEST_F(BackendTest, AnotherStickAfterTheSessionClosedIsToldListedAnewAndNothingImported) {
    start({picture("A.JPG", 2000, 1), picture("B.JPG", 2000, 2)});
    connectAll();
    fBackend->disconnect();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
    // Another stick in the reader meanwhile.
    fReader.reset();
    startReader({picture("A.JPG", 2000, 1), picture("Y.JPG", 2000, 5), picture("Z.JPG", 2000, 6)});
    ASSERT_TRUE(
        writePluginSettings(fHome.path(), fReader->devicePath(), importer::kDefaultSpeedIndex));
    fEvents->listed.clear();
    fBackend->importPictures({2}, out());
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->listings == 2; }, 60s));
    EXPECT_EQ(fEvents->changes, (std::vector<std::string>{
                                    "The Memory Stick in the reader is not the one listed (it "
                                    "held 2 pictures, now 3); its pictures are listed again."}));
    ASSERT_EQ(fEvents->listed.size(), 3u);
    EXPECT_EQ(fEvents->listed[1].name, "Y.JPG");
    EXPECT_TRUE(fEvents->summaries.empty()) << "nothing is imported from another stick";
    EXPECT_TRUE(fEvents->failures.empty());
    EXPECT_EQ(Entries(out()), std::vector<std::string>{});
}

TEST(StickChangedSentence, TellsTheFirstDifferenceOfCountOrNames) {
    struct Case {
        std::vector<std::string> listed, now;
        std::string sentence;
    };
    const Case cases[] = {
        {{"A.JPG", "B.JPG"}, {"A.JPG", "B.JPG"}, ""},
        {{}, {}, ""},
        {{"A.JPG", "B.JPG"},
         {"A.JPG"},
         "The Memory Stick in the reader is not the one listed (it held 2 pictures, now 1); its "
         "pictures are listed again."},
        {{"A.JPG", "B.JPG"},
         {"A.JPG", "C.JPG"},
         "The Memory Stick in the reader is not the one listed (picture 2 was B.JPG, now C.JPG); "
         "its pictures are listed again."},
        // The same names in another order is another stick too.
        {{"A.JPG", "B.JPG"},
         {"B.JPG", "A.JPG"},
         "The Memory Stick in the reader is not the one listed (picture 1 was A.JPG, now B.JPG); "
         "its pictures are listed again."},
        // A name the reader sent is shown, never obeyed.
        {{"A\nB"},
         {"A"},
         "The Memory Stick in the reader is not the one listed (picture 1 was A\\x0aB, now A); "
         "its pictures are listed again."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(importer::stickChangedSentence(c.listed, c.now), c.sentence) << c.sentence;
}

TEST_F(BackendTest, ADeadPortOffersTheSearchWhichSavesThePortTheReaderAnswersOn) {
    const std::string gone = fHome / "ttyUSB9";  // an adapter unplugged
    startReader({picture("A.JPG", 2000, 1)});
    fConfigHome.emplace("XDG_CONFIG_HOME", fHome.path());
    fSerialPorts.emplace("ZORV_SERIAL_PORTS", gone + ":" + fReader->devicePath());
    ASSERT_TRUE(writePluginSettings(fHome.path(), gone, importer::kDefaultSpeedIndex));
    fBackend = gui::makeImporterBackend(*fEvents, gui::BackendOptions{});
    fBackend->connect();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
    ASSERT_EQ(fEvents->remedies, std::vector<gui::Remedy>{gui::Remedy::FindReader});
    EXPECT_NE(fEvents->failures[0].find(gone), std::string::npos) << fEvents->failures[0];

    fBackend->findReader();
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->searches.empty(); }, 60s));
    EXPECT_EQ(fEvents->searches[0].first, fReader->devicePath()) << fEvents->searches[0].second;
    EXPECT_EQ(fBackend->settings().port, fReader->devicePath());
    fBackend->connect();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->listings > 0; }, 60s));
    EXPECT_EQ(fEvents->listed.size(), 1u);
}

TEST_F(BackendTest, NoReaderOnAnyPortIsToldAndNothingIsSaved) {
    const std::string gone = fHome / "ttyUSB9";
    fConfigHome.emplace("XDG_CONFIG_HOME", fHome.path());
    fSerialPorts.emplace("ZORV_SERIAL_PORTS", gone);
    ASSERT_TRUE(writePluginSettings(fHome.path(), gone, importer::kDefaultSpeedIndex));
    fBackend = gui::makeImporterBackend(*fEvents, gui::BackendOptions{});
    fBackend->findReader();
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->searches.empty(); }, 60s));
    EXPECT_EQ(fEvents->searches[0].first, "");
    EXPECT_EQ(fEvents->searches[0].second,
              "No reader answered on serial1 (" + gone +
                  ") at any speed; check that it is switched on and connected.");
    EXPECT_EQ(fBackend->settings().port, gone);
}

TEST_F(BackendTest, AFolderThatCannotBeUsedIsToldInTheCommandLinesSentence) {
    start({picture("A.JPG", 2000, 1)});
    connectAll();
    writeText(fOut / "file", "x");
    const std::string folder = fOut / "file/inner";
    fBackend->importPictures({1}, folder);
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->failures.empty(); }, 60s));
    EXPECT_EQ(fEvents->failures[0],
              "Cannot use " + folder + " as the output folder: Not a directory.");
    EXPECT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
}

TEST_F(BackendTest, AReaderThatFallsSilentIsWaitedForAndThePicturesBeforeItStay) {
    std::vector<sim::Picture> pictures = {picture("A.JPG", 3000, 1), picture("B.JPG", 60000, 2)};
    // How many replies the listing and the first picture take ...
    start(pictures);
    connectAll();
    fBackend->importPictures({1}, fHome.path());
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->summaries.empty(); }, 60s));
    const uint64_t replies = fReader->stats().replies;
    fBackend.reset();
    fReader.reset();
    fEvents = std::make_unique<Recorder>();
    // ... and the same reader again, silent a few replies into the second picture.
    start(pictures, {{sim::Fault::FallSilent, static_cast<int>(replies) + 3}});
    connectAll();
    fBackend->importPictures({1, 2}, out());
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->waits.empty(); }, 120s));
    // The listing's thumbnail is not asked for again: the silence falls in the picture.
    EXPECT_EQ(fEvents->waits[0].first, "The reader on " + fReader->devicePath() +
                                           " at 115200 bps stopped answering while sending "
                                           "picture 2.");
    EXPECT_EQ(fEvents->waits[0].second, fReader->devicePath());
    EXPECT_TRUE(fEvents->failures.empty());
    EXPECT_EQ(fEvents->saved(), (std::vector<int>{1}));
    expectOnlyWholePictures();
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "A.JPG"}));
    // Silent for good: the wait lasts until a stop, which lets the lost session's close end
    // first (up to half a minute for a reader gone quiet).
    fBackend->requestStop();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
    ASSERT_EQ(fEvents->summaries.size(), 1u);
    EXPECT_TRUE(fEvents->summaries[0].stopped);
}

// A reader lost mid-import, on a link that goes and comes back as a USB adapter's node does:
// three pictures that take seconds each, the reader lost well into the second.
class LostReaderTest : public BackendTest {
protected:
    void startImportAndWaitIntoPictureTwo(std::vector<sim::Picture> pictures = threePictures()) {
        fLinkPath = fHome / "ttyUSB0";
        start(std::move(pictures), {}, true);
        connectAll();
        fImportAsked = std::chrono::steady_clock::now();
        fBackend->importPictures({1, 2, 3}, out());
        ASSERT_TRUE(fEvents->waitFor(
            [&] {
                return !fEvents->progresses.empty() &&
                       fEvents->progresses.back().step.number == 2 &&
                       fEvents->progresses.back().bytes > 4096;
            },
            60s));
    }
    static std::vector<sim::Picture> threePictures() {
        return {picture("A.JPG", 30000, 1), picture("B.JPG", 30000, 2), picture("C.JPG", 30000, 3)};
    }
    // The wait is told, and lasts. A reader switched off is told lost only once it has been
    // silent for a while, and the session's close waits out its silence too.
    void expectWaiting() {
        ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->waits.empty(); }, 150s));
        EXPECT_FALSE(fEvents->waitFor(
            [&] { return !fEvents->summaries.empty() || fEvents->closings > 0; }, 2s))
            << "the wait did not last";
        EXPECT_TRUE(fEvents->failures.empty()) << fEvents->failures[0];
        EXPECT_EQ(fEvents->saved(), (std::vector<int>{1}));
        EXPECT_EQ(fEvents->read<std::string>([&] { return fEvents->waits[0].second; }), fLinkPath);
    }
    std::chrono::steady_clock::time_point fImportAsked;
};

TEST_F(LostReaderTest, TheWaitEndsWhenTheReaderIsBackAndTheImportGoesOnByItself) {
    struct Case {
        const char* what;
        std::function<void(sim::VirtualReader&)> lose, back;
        bool longWait;  // the reader is back only once the test says so, seconds later
    };
    const Case cases[] = {
        {"cable pulled and plugged back", [](sim::VirtualReader& r) { r.unplug(); },
         [](sim::VirtualReader& r) { ASSERT_TRUE(r.plug()); }, true},
        {"reader switched off and on", [](sim::VirtualReader& r) { r.powerCycle(); },
         [](sim::VirtualReader&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fBackend.reset();
        fReader.reset();
        fEvents = std::make_unique<Recorder>();
        for (const std::string& name : Entries(out())) removeTree(fOut / name);
        startImportAndWaitIntoPictureTwo();
        c.lose(*fReader);
        expectWaiting();
        if (HasFatalFailure()) return;
        EXPECT_EQ(fEvents->waits[0].first.rfind("The reader on " + fLinkPath +
                                                    " at 115200 bps stopped answering while "
                                                    "sending picture 2",
                                                0),
                  0u)
            << fEvents->waits[0].first;
        c.back(*fReader);
        ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->summaries.empty(); }, 60s));
        EXPECT_EQ(fEvents->backs, (std::vector<std::string>{fLinkPath + " 2"}));
        EXPECT_TRUE(fEvents->failures.empty());
        EXPECT_EQ(fEvents->closings, 0) << "the session is open again";
        // One import: the pictures saved before and after, the cut one from its beginning.
        const gui::ImportSummary summary = fEvents->summaries[0];
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - fImportAsked).count();
        // The wait (at least the two seconds above) is not the import's time.
        if (c.longWait) {
            EXPECT_LT(summary.seconds, took - 1.5);
        }
        EXPECT_FALSE(summary.stopped);
        EXPECT_EQ(summary.counts.saved, 3);
        EXPECT_EQ(summary.counts.failed + summary.counts.notTried + summary.counts.skipped, 0);
        ASSERT_EQ(summary.counts.pictures.size(), 3u);
        for (int number = 1; number <= 3; ++number)
            EXPECT_EQ(summary.counts.pictures[number - 1].number, number);
        EXPECT_EQ(gui::summarySentence(summary).rfind("Saved 3, already there 0, ", 0), 0u)
            << gui::summarySentence(summary);
        EXPECT_EQ(fEvents->saved(), (std::vector<int>{1, 2, 3}));
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(readText(fOut / fStore.pictures[i].name), bytesOf(i)) << i;
        expectOnlyWholePictures();
        for (int number = 1; number <= 3; ++number)
            EXPECT_LE(timesAsked("SelectDownload " + std::to_string(number)), 2u) << number;
        // The bar goes on over the import's three pictures.
        const gui::ImportProgress last = fEvents->progresses.back();
        EXPECT_EQ(last.step.position, 3u);
        EXPECT_EQ(last.step.total, 3u);
        EXPECT_EQ(last.importBytes, 90000u);
    }
}

TEST_F(LostReaderTest, AStopInTheWaitEndsItAtOnceKeepsWhatWasSavedAndImportGoesOnLater) {
    startImportAndWaitIntoPictureTwo();
    fReader->unplug();
    expectWaiting();
    const auto asked = std::chrono::steady_clock::now();
    fBackend->requestStop();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 5s))
        << "the wait went on after the stop";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    ASSERT_EQ(fEvents->summaries.size(), 1u);
    const gui::ImportSummary stopped = fEvents->summaries[0];
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(gui::summarySentence(stopped).rfind("Stopped: saved 1, already there 0, saved under "
                                                  "a new name 0, failed 0, not tried 2; ",
                                                  0),
              0u)
        << gui::summarySentence(stopped);
    EXPECT_TRUE(fEvents->failures.empty());
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "A.JPG"}));

    // The reader back, Import again goes on with the rest.
    ASSERT_TRUE(fReader->plug());
    fBackend->importPictures({2, 3}, out());
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->summaries.size() == 2; }, 60s));
    EXPECT_EQ(fEvents->summaries[1].counts.saved, 2);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(readText(fOut / fStore.pictures[i].name), bytesOf(i)) << i;
}

TEST_F(LostReaderTest, AnotherStickWhenTheReaderIsBackIsListedAndNothingIsSavedFromIt) {
    startImportAndWaitIntoPictureTwo();
    fReader->unplug();
    expectWaiting();
    const std::string first = bytesOf(0);
    // Another stick meanwhile, as many pictures, the second of another name.
    fReader.reset();
    startReader({picture("A.JPG", 2000, 1), picture("Y.JPG", 2000, 5), picture("C.JPG", 2000, 6)});
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->listings == 2; }, 60s));
    EXPECT_EQ(fEvents->changes,
              (std::vector<std::string>{"The Memory Stick in the reader is not the one listed "
                                        "(picture 2 was B.JPG, now Y.JPG); its pictures are listed "
                                        "again."}));
    EXPECT_EQ(fEvents->listed.size(), 6u) << "the first listing, then the new stick's";
    EXPECT_EQ(fEvents->listed[4].name, "Y.JPG");
    EXPECT_TRUE(fEvents->summaries.empty()) << "nothing is imported from another stick";
    EXPECT_TRUE(fEvents->failures.empty());
    EXPECT_EQ(fEvents->saved(), (std::vector<int>{1}));
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "A.JPG"}));
    EXPECT_TRUE(readText(fOut / "A.JPG") == first) << "the first stick's picture stays";
}

// The marks come from the import record of the folder, read again once it changes.
TEST(ImporterBackendMarks, APictureIsMarkedWhenTheRecordHasItsNameAndItsFileIsThereOrDeletedSince) {
    ScratchDir folder;
    record::Fingerprint seen{};
    for (size_t i = 0; i < seen.size(); ++i) seen[i] = static_cast<uint8_t>(i * 4);
    record::Fingerprint other = seen;
    std::reverse(other.begin(), other.end());
    auto entry = [](const std::string& name, std::optional<record::Fingerprint> thumbnail) {
        record::RecordEntry made;
        made.readerName = name;
        made.fileName = name;
        made.size = 4;
        made.thumbnail = thumbnail;
        return made;
    };
    record::ImportRecord kept;
    ASSERT_TRUE(kept.put(entry("A.JPG", std::nullopt)));
    ASSERT_TRUE(kept.put(entry("B.JPG", std::nullopt)));
    ASSERT_TRUE(kept.put(entry("C.JPG", seen)));
    ASSERT_TRUE(kept.put(entry("E.JPG", seen)));
    std::string error;
    ASSERT_TRUE(record::saveRecord(folder.path(), kept, &error)) << error;
    for (const char* name : {"A.JPG", "C.JPG"}) ASSERT_TRUE(writeText(folder / name, "data"));

    Recorder events;
    std::unique_ptr<gui::ImportBackend> backend =
        gui::makeImporterBackend(events, gui::BackendOptions{});
    using Mark = gui::ImportedMark;
    struct Case {
        const char* name;
        std::optional<record::Fingerprint> thumbnail;
        Mark mark;
    };
    const Case cases[] = {
        {"A.JPG", std::nullopt, Mark::There},  // in the record and there
        {"A.JPG", seen, Mark::There},          // the record has no fingerprint to compare
        {"B.JPG", std::nullopt, Mark::None},   // in the record, its file gone, nothing to tell
        {"C.JPG", seen, Mark::There},
        {"C.JPG", std::nullopt, Mark::There},  // no thumbnail: the name and the file decide
        {"C.JPG", other, Mark::None},          // another picture under the same name
        {"D.JPG", std::nullopt, Mark::None},   // not in the record
        {"E.JPG", seen, Mark::DeletedSince},   // its file deleted since, the same thumbnail
        {"E.JPG", other, Mark::None},          // another picture of the deleted one's name
    };
    for (const Case& c : cases) {
        gui::PictureEntry picture;
        picture.name = c.name;
        picture.fingerprint = c.thumbnail;
        EXPECT_EQ(backend->alreadyImported(folder.path(), picture), c.mark == Mark::There)
            << c.name;
        EXPECT_EQ(backend->importedMark(folder.path(), picture), c.mark) << c.name;
    }

    gui::PictureEntry d;
    d.name = "D.JPG";
    ASSERT_TRUE(kept.put(entry("D.JPG", std::nullopt)));
    ASSERT_TRUE(record::saveRecord(folder.path(), kept, &error)) << error;
    ASSERT_TRUE(writeText(folder / "D.JPG", "data"));
    EXPECT_TRUE(backend->alreadyImported(folder.path(), d)) << "the new record is read";
    ASSERT_TRUE(writeText(folder / record::kRecordFileName, "not a record"));
    EXPECT_FALSE(backend->alreadyImported(folder.path(), d)) << "a damaged record knows nothing";
    ScratchDir elsewhere;
    EXPECT_FALSE(backend->alreadyImported(elsewhere.path(), d)) << "another folder, no record";
}

}  // namespace
}  // namespace zorv::test
