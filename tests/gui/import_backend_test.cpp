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
#include "import_backend.h"
#include "record/import_record.h"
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
    void pictureSaved(int number, const std::string&) override {
        add([&] { saved.push_back(number); });
    }
    void notice(const std::string& sentence) override {
        add([&] { notices.push_back(sentence); });
    }
    void importFinished(const gui::ImportSummary& summary) override {
        add([&] { summaries.push_back(summary); });
    }
    void failed(const std::string& sentence) override {
        add([&] { failures.push_back(sentence); });
    }
    void sessionClosed() override {
        add([&] { ++closings; });
    }
    void settingsWindowClosed() override {}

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
    std::vector<int> saved;
    std::vector<std::string> notices;
    std::vector<gui::ImportSummary> summaries;
    std::vector<std::string> failures;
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
        setenv("XDG_CONFIG_HOME", fHome.path().c_str(), 1);
        ASSERT_TRUE(
            WritePluginSettings(fHome.path(), fReader->devicePath(), importer::kDefaultSpeedIndex));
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
    WriteText(fOut / fStore.pictures[3].name, "mine");
    fBackend->importPictures({2, 4, 5}, out());
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->summaries.empty(); }, 60s));
    const gui::ImportSummary summary = fEvents->summaries[0];
    EXPECT_EQ(summary.saved, 2);
    EXPECT_EQ(summary.renamed, 1);
    EXPECT_EQ(summary.skipped, 0);
    EXPECT_FALSE(summary.stopped);
    // The command line's summary line, with the time and the mean rate.
    const std::string line = gui::summarySentence(summary);
    EXPECT_EQ(line.rfind("Saved 2, already there 0, saved under a new name 1, failed 0, not tried "
                         "0; 0:",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("/s on average."), std::string::npos) << line;
    EXPECT_EQ(fEvents->saved, (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(fEvents->notices,
              (std::vector<std::string>{"Saved picture 4 as " + (fOut / "DSC00004-2.JPG") +
                                        " (another picture had the name " +
                                        (fOut / fStore.pictures[3].name) + ")."}));
    EXPECT_EQ(ReadText(fOut / fStore.pictures[1].name), bytesOf(1));
    EXPECT_EQ(ReadText(fOut / fStore.pictures[4].name), bytesOf(4));
    EXPECT_EQ(ReadText(fOut / fStore.pictures[3].name), "mine");
    EXPECT_EQ(ReadText(fOut / "DSC00004-2.JPG"), bytesOf(3));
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
    fBackend->requestStop();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
    ASSERT_EQ(fEvents->summaries.size(), 1u);
    EXPECT_TRUE(fEvents->summaries[0].stopped);
    EXPECT_LT(fEvents->summaries[0].saved, 3);
    expectOnlyWholePictures();
    EXPECT_EQ(fReader->lineBps(), 9600u);
}

TEST_F(BackendTest, AFolderThatCannotBeUsedIsToldInTheCommandLinesSentence) {
    start({picture("A.JPG", 2000, 1)});
    connectAll();
    WriteText(fOut / "file", "x");
    const std::string folder = fOut / "file/inner";
    fBackend->importPictures({1}, folder);
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->failures.empty(); }, 60s));
    EXPECT_EQ(fEvents->failures[0],
              "Cannot use " + folder + " as the output folder: Not a directory.");
    EXPECT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
}

TEST_F(BackendTest, AReaderThatFallsSilentIsToldAndThePicturesBeforeItStay) {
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
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->failures.empty(); }, 120s));
    EXPECT_EQ(fEvents->failures[0], "The reader on " + fReader->devicePath() +
                                        " at 115200 bps stopped answering while sending the "
                                        "thumbnail of picture 2.");
    EXPECT_EQ(fEvents->saved, (std::vector<int>{1}));
    expectOnlyWholePictures();
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "A.JPG"}));
    // A reader gone for good: closing gives up at once.
    fReader->stop();
    EXPECT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
}

// The marks come from the import record of the folder, read again once it changes.
TEST(ImporterBackendMarks, APictureIsMarkedWhenTheRecordHasItsNameAndItsFileIsThere) {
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
    ASSERT_TRUE(kept.Put(entry("A.JPG", std::nullopt)));
    ASSERT_TRUE(kept.Put(entry("B.JPG", std::nullopt)));
    ASSERT_TRUE(kept.Put(entry("C.JPG", seen)));
    std::string error;
    ASSERT_TRUE(record::SaveRecord(folder.path(), kept, &error)) << error;
    for (const char* name : {"A.JPG", "C.JPG"}) ASSERT_TRUE(WriteText(folder / name, "data"));

    Recorder events;
    std::unique_ptr<gui::ImportBackend> backend =
        gui::makeImporterBackend(events, gui::BackendOptions{});
    struct Case {
        const char* name;
        std::optional<record::Fingerprint> thumbnail;
        bool marked;
    };
    const Case cases[] = {
        {"A.JPG", std::nullopt, true},   // in the record and there
        {"A.JPG", seen, true},           // the record has no fingerprint to compare
        {"B.JPG", std::nullopt, false},  // in the record, but its file is gone
        {"C.JPG", seen, true},
        {"C.JPG", std::nullopt, true},   // no thumbnail: the name and the file decide
        {"C.JPG", other, false},         // another picture under the same name
        {"D.JPG", std::nullopt, false},  // not in the record
    };
    for (const Case& c : cases) {
        gui::PictureEntry picture;
        picture.name = c.name;
        picture.fingerprint = c.thumbnail;
        EXPECT_EQ(backend->alreadyImported(folder.path(), picture), c.marked) << c.name;
    }

    gui::PictureEntry d;
    d.name = "D.JPG";
    ASSERT_TRUE(kept.Put(entry("D.JPG", std::nullopt)));
    ASSERT_TRUE(record::SaveRecord(folder.path(), kept, &error)) << error;
    ASSERT_TRUE(WriteText(folder / "D.JPG", "data"));
    EXPECT_TRUE(backend->alreadyImported(folder.path(), d)) << "the new record is read";
    ASSERT_TRUE(WriteText(folder / record::kRecordFileName, "not a record"));
    EXPECT_FALSE(backend->alreadyImported(folder.path(), d)) << "a damaged record knows nothing";
    ScratchDir elsewhere;
    EXPECT_FALSE(backend->alreadyImported(elsewhere.path(), d)) << "another folder, no record";
}

}  // namespace
}  // namespace zorv::test
