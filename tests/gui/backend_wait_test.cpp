// The import window's backend with the reader lost mid-import: a reader that falls silent, its
// cable pulled and plugged back, switched off and on, a stop in the wait, another stick when it
// is back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "gui/backend_fixture.h"

namespace zorv::test {
namespace {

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

// Another stick in the reader when it is back: its second picture, and what the window is told.
struct OtherStick {
    uint32_t firstSeed;  // 1: the first picture the same as on the stick imported
    const char* name;
    const char* told;
};

class LostReaderOtherStick : public LostReaderTest,
                             public ::testing::WithParamInterface<OtherStick> {};

TEST_P(LostReaderOtherStick, IsListedAndNothingIsSavedFromIt) {
    startImportAndWaitIntoPictureTwo();
    fReader->unplug();
    expectWaiting();
    const std::string first = bytesOf(0);
    // Another stick meanwhile, as many pictures, the others of other scenes.
    fReader.reset();
    startReader({picture("A.JPG", 2000, GetParam().firstSeed), picture(GetParam().name, 2000, 5),
                 picture("C.JPG", 2000, 6)});
    ASSERT_TRUE(fEvents->waitFor([&] { return fEvents->listings == 2; }, 60s));
    EXPECT_EQ(fEvents->changes, (std::vector<std::string>{GetParam().told}));
    EXPECT_EQ(fEvents->listed.size(), 6u) << "the first listing, then the new stick's";
    EXPECT_EQ(fEvents->listed[4].name, GetParam().name);
    EXPECT_TRUE(fEvents->summaries.empty()) << "nothing is imported from another stick";
    EXPECT_TRUE(fEvents->failures.empty());
    EXPECT_EQ(fEvents->saved(), (std::vector<int>{1}));
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "A.JPG"}));
    EXPECT_TRUE(readText(fOut / "A.JPG") == first) << "the first stick's picture stays";
}

INSTANTIATE_TEST_SUITE_P(
    Sticks, LostReaderOtherStick,
    ::testing::Values(OtherStick{1, "Y.JPG",
                                 "The Memory Stick in the reader is not the one listed (picture 2 "
                                 "was B.JPG, now Y.JPG); its pictures are listed again."},
                      // A camera numbers every stick's pictures alike.
                      OtherStick{7, "B.JPG",
                                 "The Memory Stick in the reader is not the one being imported "
                                 "(picture 1, A.JPG, is not the picture saved from it); nothing "
                                 "more was saved."}),
    [](const ::testing::TestParamInfo<OtherStick>& info) {
        return info.param.name[0] == 'Y' ? "OtherNames" : "TheSameNames";
    });

}  // namespace
}  // namespace zorv::test
