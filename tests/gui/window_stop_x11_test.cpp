// The import window under Xvfb, stopped: Cancel and Import again, another stick meanwhile,
// the window closed or the program sent SIGTERM mid-import.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "gui/window_under_x11.h"

namespace zorv::test {
namespace {

class WindowStopX11 : public ImportWindowX11 {};

TEST_F(WindowStopX11, CancelMidPictureKeepsTheGridAndImportThenSavesTheRestWithoutThumbnails) {
    // Paced at the line rate, so each picture takes seconds.
    startReader(threeSlowPictures(), {}, true);
    startApp(oneOffPort());
    listAll();
    EXPECT_EQ(shown().labels,
              (std::map<int, std::string>{{1, "A.JPG"}, {2, "B.JPG"}, {3, "C.JPG"}}));
    const size_t listingBlocks = thumbnailBlocksAsked();
    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            const std::string progress = s.line("progress");
            return s.state == "importing" && progress.rfind("Picture 1 of 3: ", 0) == 0 &&
                   progress.find("KiB") != std::string::npos;
        },
        30s));
    EXPECT_EQ(windowTitle(), "1 of 3 — zorv-import");
    screenshot("xvfb_import_progress.png");
    click("cancel");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "idle"; }, 60s));
    EXPECT_TRUE(atMostOneBlockAfter(fReader->log(), fClicked)) << "a stop takes a block";
    // A stop, not a failure: the picture on the way was not tried, and the grid, its
    // thumbnails and the choice of what is still to come stay.
    const Shown stopped = shown();
    const std::string status = stopped.line("status");
    EXPECT_EQ(status.rfind("Stopped: saved ", 0), 0u) << status;
    EXPECT_NE(status.find(", failed 0, not tried "), std::string::npos) << status;
    EXPECT_EQ(stopped.line("message"), "-");
    ASSERT_EQ(stopped.thumbs.size(), 3u);
    std::vector<int> rest;
    for (const Shown::Thumb& thumb : stopped.thumbs) {
        EXPECT_EQ(thumb.selected, !thumb.imported) << thumb.number;
        if (!thumb.imported) {
            rest.push_back(thumb.number);
            EXPECT_EQ(stopped.labels.at(thumb.number), thumb.name) << "no mark: not tried";
        }
    }
    ASSERT_FALSE(rest.empty());
    EXPECT_LT(Entries(out()).size(), 4u);
    expectOnlyWholePictures();
    EXPECT_EQ(fReader->lineBps(), 9600u);
    EXPECT_EQ(windowTitle(), "Import pictures");
    EXPECT_TRUE(stopped.on("connect"));
    EXPECT_TRUE(stopped.on("import"));
    screenshot("xvfb_import_cancelled.png");

    // Import again: the session opens by itself, and the rest comes in.
    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.state == "connected" && s.line("status").rfind("Saved ", 0) == 0;
        },
        60s));
    EXPECT_EQ(shown().line("status").rfind("Saved " + std::to_string(rest.size()) + ", ", 0), 0u)
        << shown().line("status");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(readText(fOut / fStore.pictures[i].name), bytesOf(i)) << i;
    EXPECT_EQ(thumbnailBlocksAsked(), listingBlocks) << "a thumbnail was fetched again";
    for (int number : rest)
        EXPECT_EQ(shown().labels.at(number), fStore.pictures[number - 1].name + ", saved");
    EXPECT_EQ(quit(), 0);
}

TEST_F(WindowStopX11, ADifferentStickAfterCancelIsNoticedAndListedAgain) {
    startReader({picture("A.JPG", 40000, 1), picture("B.JPG", 40000, 2)}, {}, true);
    saveReaderPort(fReader->devicePath());
    startApp({});
    listAll();
    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) { return s.line("progress").rfind("Picture 1 of 2: ", 0) == 0; }, 30s));
    click("cancel");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "idle"; }, 60s));
    const std::vector<std::string> before = Entries(out());

    // Another stick, with as many pictures and one other name.
    fReader.reset();
    startReader({picture("A.JPG", 2000, 1), picture("X.JPG", 2000, 4)});
    saveReaderPort(fReader->devicePath());
    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.state == "connected" && s.thumbs.size() == 2 && s.thumbs[1].name == "X.JPG";
        },
        60s));
    EXPECT_EQ(shown().line("message"),
              "The Memory Stick in the reader is not the one listed (picture 2 was B.JPG, now "
              "X.JPG); its pictures are listed again.");
    EXPECT_EQ(Entries(out()), before) << "nothing is imported from the other stick";
    EXPECT_EQ(quit(), 0);
}

TEST_F(WindowStopX11, ClosingTheWindowMidImportStopsLikeCancelThenEnds) {
    startReader({picture("A.JPG", 40000, 1), picture("B.JPG", 40000, 2)}, {}, true);
    startApp(oneOffPort());
    listAll();
    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) { return s.line("progress").rfind("Picture 1 of 2: ", 0) == 0; }, 30s));
    EXPECT_EQ(quit(), 0);
    EXPECT_LT(Entries(out()).size(), 2u);
    expectOnlyWholePictures();
    EXPECT_EQ(fReader->lineBps(), 9600u);
}

// What a session manager does at logout: SIGTERM, which ends an idle window at once and,
// while a session is open, stops the work first; either way the window ends.
TEST_F(WindowStopX11, ASigtermWhileASessionIsOpenStopsClosesTheSessionAndEnds) {
    for (const bool importing : {false, true}) {
        SCOPED_TRACE(importing ? "mid-import" : "connected");
        startReader({picture("A.JPG", 40000, 1), picture("B.JPG", 40000, 2)}, {}, true);
        startApp(oneOffPort());
        listAll();
        if (importing) {
            click("import");
            ASSERT_TRUE(waitUntil(
                [](const Shown& s) { return s.line("progress").rfind("Picture 1 of 2: ", 0) == 0; },
                30s));
        }
        ASSERT_TRUE(fApp->signal(SIGTERM));
        const ProcessResult result = fApp->wait(30s);
        EXPECT_TRUE(result.exited(0)) << result.err;
        fApp.reset();
        expectOnlyWholePictures();
        EXPECT_EQ(fReader->lineBps(), 9600u) << "the session was closed";
    }
}

}  // namespace
}  // namespace zorv::test
