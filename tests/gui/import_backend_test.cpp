// The import window's backend against the virtual reader, without a window: the events it
// tells, the files it leaves, a stop between pictures, another stick after a stop, the search
// for the reader and the marks of the import record. Its worker and progress threads run
// against the test's, so this also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/backend_fixture.h"
#include "importer/sentences.h"
#include "record/import_record.h"
#include "support/blocks_asked.h"

namespace zorv::test {
namespace {

TEST_F(BackendTest, ListsEachPictureAndImportsTheChosenOnesByteIdentical) {
    start(sim::PictureStore::builtIn().pictures);
    connectAll();
    // The Recorder joins the place and the count with a space, hence the number at the end.
    EXPECT_EQ(fEvents->opened,
              fReader->devicePath() + " at 115200 bps " + std::to_string(fStore.pictures.size()));
    for (size_t i = 0; i < fStore.pictures.size(); ++i) {
        const gui::PictureEntry& entry = fEvents->listed[i];
        // Pictures are numbered from 1 while the store is indexed from 0; the same shift holds for
        // the numbers given to importPictures() below.
        EXPECT_EQ(entry.number, static_cast<int>(i + 1));
        EXPECT_EQ(entry.name, fStore.pictures[i].name);
        EXPECT_GT(entry.width, 0);
        // Three bytes a pixel and no padding at the end of a row: 160 by 120 would be 57600 bytes.
        EXPECT_EQ(entry.rgb.size(), static_cast<size_t>(entry.width * entry.height * 3));
    }
    // A file of another picture has one of the names: it is left as it is, never overwritten,
    // and the picture is saved beside it.
    writeText(fOut / fStore.pictures[3].name, "mine");
    // Number 4 is pictures[3], the one whose name is taken by the file just written.
    fBackend->importPictures({2, 4, 5}, out());
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->summaries.empty(); }, 60s));
    const gui::ImportSummary summary = fEvents->summaries[0];
    // A picture saved under a new name is counted in `renamed` only, so the three chosen ones
    // split into 2 and 1.
    EXPECT_EQ(summary.counts.saved, 2);
    EXPECT_EQ(summary.counts.renamed, 1);
    EXPECT_EQ(summary.counts.skipped, 0);
    EXPECT_FALSE(summary.stopped);
    // The command line's summary line, with the time and the mean rate.
    const std::string line = gui::summarySentence(summary);
    // The compared part stops inside the time, because the seconds and the rate differ from run to
    // run.
    EXPECT_EQ(line.rfind("Saved 2, already there 0, saved under a new name 1, failed 0, not tried "
                         "0; 0:",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("/s on average."), std::string::npos) << line;
    EXPECT_EQ(fEvents->saved(), (std::vector<int>{2, 4, 5}));
    ASSERT_EQ(fEvents->outcomes.size(), 3u);
    // Outcomes come in the order of the import, so index 1 is picture 4.
    EXPECT_EQ(fEvents->outcomes[1].kind, importer::PictureOutcome::Kind::SavedUnderNewName);
    EXPECT_EQ(fEvents->outcomes[1].path, fOut / "DSC00004-2.JPG");
    // A new name is an outcome, not a problem to tell.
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
    // The sum covers the three chosen pictures, the renamed one included, and not the whole stick.
    EXPECT_EQ(fEvents->progresses.back().importBytes, fStore.pictures[1].data.size() +
                                                          fStore.pictures[3].data.size() +
                                                          fStore.pictures[4].data.size());
    EXPECT_EQ(fEvents->closings, 0);
}

TEST_F(BackendTest, StopEndsBetweenPicturesClosesTheSessionAndKeepsWhatWasSaved) {
    // Paced, so that the import is still running when the stop comes: 30000 bytes are 240000 bits,
    // at least 2 seconds a picture at 115200 bps.
    start({picture("A.JPG", 30000, 1), picture("B.JPG", 30000, 2), picture("C.JPG", 30000, 3)}, {},
          true);
    connectAll();
    fBackend->importPictures({1, 2, 3}, out());
    // The first progress shows that a picture is on its way; a stop asked earlier could fall
    // before the import began.
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->progresses.empty(); }, 60s));
    // Taken before the request, so that no block asked for after the stop can slip out of the
    // count.
    const auto asked = std::chrono::steady_clock::now();
    fBackend->requestStop();
    // The summary is told before the session closes, so waiting for the close covers both.
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
    ASSERT_EQ(fEvents->summaries.size(), 1u);
    EXPECT_TRUE(fEvents->summaries[0].stopped);
    EXPECT_TRUE(atMostOneBlockAfter(fReader->log(), asked)) << "a stop takes a block";
    // How many were saved depends on where the stop fell; only all three would mean that it had no
    // effect.
    EXPECT_LT(fEvents->summaries[0].counts.saved, 3);
    expectOnlyWholePictures();
    // Closing the session brings the line down again from the 115200 bps of the import.
    EXPECT_EQ(fReader->lineBps(), 9600u);
}

TEST_F(BackendTest, AStopMidPictureIsNoFailureAndImportAgainGoesOnWithoutAskingForThumbnails) {
    start({picture("A.JPG", 30000, 1), picture("B.JPG", 30000, 2), picture("C.JPG", 30000, 3)}, {},
          true);
    connectAll();
    // The listing's own requests are the baseline for the last check of this test. It must not be
    // zero, or that check would hold even if thumbnails were not counted at all.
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
    // The picture that was cut counts as not tried, not as failed. With the stop in the first
    // picture that makes saved 0 and not tried 3.
    EXPECT_EQ(stopped.counts.failed, 0);
    EXPECT_EQ(stopped.counts.saved + stopped.counts.notTried, 3);
    // Every picture asked for has an outcome, the ones not reached included.
    ASSERT_EQ(stopped.counts.pictures.size(), 3u);
    // Gathered from the outcomes instead of written down, since the picture in which the stop
    // lands depends on timing.
    std::vector<int> rest;
    for (const importer::PictureOutcome& outcome : stopped.counts.pictures)
        if (outcome.kind == importer::PictureOutcome::Kind::NotTried)
            rest.push_back(outcome.number);
    // With nothing left over, the second import below would prove nothing.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(gui::summarySentence(stopped).rfind("Stopped: saved ", 0), 0u)
        << gui::summarySentence(stopped);
    EXPECT_TRUE(fEvents->failures.empty());
    expectOnlyWholePictures();

    // Import again: the session opens by itself on the same stick, and the rest comes in.
    fBackend->importPictures(rest, out());
    // The Recorder is the same one, so the first summary still counts and the second import's is
    // at index 1.
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->summaries.size() == 2; }, 60s));
    // Opening again for an import is told by sessionReopened(), not by a second sessionOpened(),
    // and no listing follows.
    EXPECT_EQ(fEvents->reopened,
              (std::vector<std::string>{fReader->devicePath() + " at 115200 bps"}));
    EXPECT_TRUE(fEvents->changes.empty());
    EXPECT_EQ(fEvents->summaries[1].counts.saved, static_cast<int>(rest.size()));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(readText(fOut / fStore.pictures[i].name), bytesOf(i)) << i;
    // The stick was recognised as the same one without a single thumbnail block more than the
    // listing took.
    EXPECT_EQ(thumbnailBlocksAsked(), listingBlocks) << "a thumbnail was asked for again";
}

TEST_F(BackendTest, AnotherStickAfterTheSessionClosedIsToldListedAnewAndNothingImported) {
    start({picture("A.JPG", 2000, 1), picture("B.JPG", 2000, 2)});
    connectAll();
    // A close without an import: the backend keeps the listing, which the next import is checked
    // against.
    fBackend->disconnect();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
    // Another stick in the reader meanwhile.
    fReader.reset();
    startReader({picture("A.JPG", 2000, 1), picture("Y.JPG", 2000, 5), picture("Z.JPG", 2000, 6)});
    // The new virtual reader may have another device path, so the saved settings have to follow
    // it.
    ASSERT_TRUE(
        writePluginSettings(fHome.path(), fReader->devicePath(), importer::kDefaultSpeedIndex));
    // Nothing is told between the close and the next call, so the list can be cleared without the
    // lock. `listings` is left alone, which is why the wait below is for 2.
    fEvents->listed.clear();
    // Chosen by its number on the first stick, where 2 was B.JPG; on the new one 2 is Y.JPG and
    // must not be saved in its place.
    fBackend->importPictures({2}, out());
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->listings == 2; }, 60s));
    // The second name differs as well, but the count is compared first and is the difference told.
    EXPECT_EQ(fEvents->changes, (std::vector<std::string>{
                                    "The Memory Stick in the reader is not the one listed (it "
                                    "held 2 pictures, now 3); its pictures are listed again."}));
    ASSERT_EQ(fEvents->listed.size(), 3u);
    EXPECT_EQ(fEvents->listed[1].name, "Y.JPG");
    // An import given up for this reason ends with the new listing and without a summary.
    EXPECT_TRUE(fEvents->summaries.empty()) << "nothing is imported from another stick";
    EXPECT_TRUE(fEvents->failures.empty());
    // Not even an import record is left in the folder.
    EXPECT_EQ(Entries(out()), std::vector<std::string>{});
}

TEST(StickChangedSentence, TellsTheFirstDifferenceOfCountOrNames) {
    struct Case {
        std::vector<std::string> listed, now;
        std::string sentence;
    };
    // An empty sentence stands for the same stick. The count decides before the names, and the
    // picture told is the first that differs, numbered from 1: a difference at index 1 reads
    // "picture 2".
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
    // startReader() and not start(), which would point the settings at the live reader instead of
    // the dead port.
    startReader({picture("A.JPG", 2000, 1)});
    fConfigHome.emplace("XDG_CONFIG_HOME", fHome.path());
    // The ports to search, separated by colons. The dead one comes first, so the search has to get
    // past it. Like the folder above, this is set before the backend exists, because changing the
    // environment while another thread reads it is a race.
    fSerialPorts.emplace("ZORV_SERIAL_PORTS", gone + ":" + fReader->devicePath());
    ASSERT_TRUE(writePluginSettings(fHome.path(), gone, importer::kDefaultSpeedIndex));
    fBackend = gui::makeImporterBackend(*fEvents, gui::BackendOptions{});
    fBackend->connect();
    // A connection that never came about ends with a closing too, after its failure and remedy
    // were told.
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
    ASSERT_EQ(fEvents->remedies, std::vector<gui::Remedy>{gui::Remedy::FindReader});
    EXPECT_NE(fEvents->failures[0].find(gone), std::string::npos) << fEvents->failures[0];

    fBackend->findReader();
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->searches.empty(); }, 60s));
    EXPECT_EQ(fEvents->searches[0].first, fReader->devicePath()) << fEvents->searches[0].second;
    // The search saves the port it found, so the connect() below needs no other change to reach
    // the reader.
    EXPECT_EQ(fBackend->settings().port, fReader->devicePath());
    fBackend->connect();
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->listings > 0; }, 60s));
    EXPECT_EQ(fEvents->listed.size(), 1u);
}

TEST_F(BackendTest, NoReaderOnAnyPortIsToldAndNothingIsSaved) {
    const std::string gone = fHome / "ttyUSB9";
    fConfigHome.emplace("XDG_CONFIG_HOME", fHome.path());
    // The only port to search is one that does not exist.
    fSerialPorts.emplace("ZORV_SERIAL_PORTS", gone);
    ASSERT_TRUE(writePluginSettings(fHome.path(), gone, importer::kDefaultSpeedIndex));
    fBackend = gui::makeImporterBackend(*fEvents, gui::BackendOptions{});
    fBackend->findReader();
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->searches.empty(); }, 60s));
    // No port found is told as an empty first string, with the sentence saying why.
    EXPECT_EQ(fEvents->searches[0].first, "");
    EXPECT_EQ(fEvents->searches[0].second,
              "No reader answered on serial1 (" + gone +
                  ") at any speed; check that it is switched on and connected.");
    // A search that finds nothing leaves the saved port as it was.
    EXPECT_EQ(fBackend->settings().port, gone);
}

TEST_F(BackendTest, AFolderThatCannotBeUsedIsToldInTheCommandLinesSentence) {
    start({picture("A.JPG", 2000, 1)});
    connectAll();
    writeText(fOut / "file", "x");
    // A folder below a plain file cannot be made: the system answers ENOTDIR, which is the "Not a
    // directory" at the end of the sentence.
    const std::string folder = fOut / "file/inner";
    fBackend->importPictures({1}, folder);
    ASSERT_TRUE(fEvents->waitFor([&] { return !fEvents->failures.empty(); }, 60s));
    EXPECT_EQ(fEvents->failures[0],
              "Cannot use " + folder + " as the output folder: Not a directory.");
    // The session does not stay open after this failure, unlike after an import that ran to its
    // end.
    EXPECT_TRUE(fEvents->waitFor([&] { return fEvents->closings > 0; }, 60s));
}
// The marks come from the import record of the folder, read again once it changes.
TEST(ImporterBackendMarks, APictureIsMarkedWhenTheRecordHasItsNameAndItsFileIsThereOrDeletedSince) {
    ScratchDir folder;
    record::Fingerprint seen{};
    // Rising values, so that the reversed copy below is a different fingerprint; equal bytes would
    // read the same both ways.
    for (size_t i = 0; i < seen.size(); ++i) seen[i] = static_cast<uint8_t>(i * 4);
    record::Fingerprint other = seen;
    std::reverse(other.begin(), other.end());
    // The size of 4 is that of the text "data", which the files below are given, so record and
    // file agree.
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
    // B.JPG and E.JPG are in the record without a file. They differ in the fingerprint, which is
    // what tells a deleted picture from one that nothing is known about.
    for (const char* name : {"A.JPG", "C.JPG"}) ASSERT_TRUE(writeText(folder / name, "data"));

    // Declared before the backend, which tells it events, and so destroyed after it. No reader is
    // started: the marks need only the folder.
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
        // alreadyImported() is the narrower question: a picture deleted since has a mark but is
        // not there, so E.JPG gives false here.
        EXPECT_EQ(backend->alreadyImported(folder.path(), picture), c.mark == Mark::There)
            << c.name;
        EXPECT_EQ(backend->importedMark(folder.path(), picture), c.mark) << c.name;
    }

    gui::PictureEntry d;
    d.name = "D.JPG";
    // The same backend has answered from the earlier record by now, so a true below means that it
    // noticed the change.
    ASSERT_TRUE(kept.put(entry("D.JPG", std::nullopt)));
    ASSERT_TRUE(record::saveRecord(folder.path(), kept, &error)) << error;
    ASSERT_TRUE(writeText(folder / "D.JPG", "data"));
    EXPECT_TRUE(backend->alreadyImported(folder.path(), d)) << "the new record is read";
    // D.JPG itself is still in place, so only the unreadable record can turn the answer to false.
    ASSERT_TRUE(writeText(folder / record::kRecordFileName, "not a record"));
    EXPECT_FALSE(backend->alreadyImported(folder.path(), d)) << "a damaged record knows nothing";
    ScratchDir elsewhere;
    EXPECT_FALSE(backend->alreadyImported(elsewhere.path(), d)) << "another folder, no record";
}

}  // namespace
}  // namespace zorv::test
