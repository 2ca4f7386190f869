// The import window under Xvfb with the reader's cable pulled mid-import: the wait shown with
// its Stop button, the import going on by itself once the cable is back, Stop in the wait, and
// another stick in the reader when it comes back.
#include <gtest/gtest.h>

#include "gui/window_under_x11.h"

namespace zorv::test {
namespace {

// Puts the import window into the wait for a reader that is gone and tries the ways out of it.
// Each test begins with pullTheCableInPictureTwo(), which leaves the window in the state "waiting"
// with A.JPG saved and picture 2 cut off; the tests then plug the cable back, press Stop, close
// the window or start a reader with other pictures. An ASSERT in that helper leaves only the
// helper, so each test asks HasFatalFailure() before it goes on. What the window shows is read as
// Shown snapshots, which waitUntil() tests until a condition holds or its time is up.
class WindowWaitX11 : public ImportWindowX11 {
protected:
    // The three slow pictures on a link that goes and comes back with the cable, the window
    // importing them all, and the cable pulled well into the second picture.
    void pullTheCableInPictureTwo() {
        fLinkPath = fHome / "ttyUSB0";
        startReader(threeSlowPictures(), {}, true);
        startApp(oneOffPort());
        listAll();
        click("import");
        ASSERT_TRUE(waitUntil(
            [](const Shown& s) {
                // rfind with position 0 tests for a beginning only. Asking for KiB as well makes
                // sure that an amount is already shown, so the cable is not pulled at the mere
                // start of picture 2.
                const std::string progress = s.line("progress");
                return progress.rfind("Picture 2 of 3: ", 0) == 0 &&
                       progress.find("KiB") != std::string::npos;
            },
            60s));
        fReader->unplug();
        const std::string waiting =
            "Waiting for the reader on " + fLinkPath + " to come back (Stop ends the wait) …";
        // All of this has to hold in one snapshot; separate looks could each catch the window
        // between two updates.
        ASSERT_TRUE(waitUntil(
            [&](const Shown& s) {
                return s.state == "waiting" && s.line("status") == waiting && s.on("stop") &&
                       s.controls.at("stop").first.shown &&
                       s.line("progress") == "Picture 2 of 3: waiting for the reader";
            },
            60s));
        // this-> is needed because the new variable hides the method of the same name in its own
        // initialiser.
        const Shown shown = this->shown();
        EXPECT_EQ(shown.line("message").rfind("The reader on " + fLinkPath +
                                                  " at 115200 bps stopped answering while "
                                                  "sending picture 2",
                                              0),
                  0u)
            << shown.line("message");
        // Labels are looked up by picture number, from 1, while thumbs and fStore.pictures count
        // from 0.
        EXPECT_EQ(shown.labels.at(1), "A.JPG, saved");
        EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "A.JPG"}));
    }
};

TEST_F(WindowWaitX11, UnpluggedMidImportItShowsTheWaitAndGoesOnByItselfWhenPluggedBack) {
    pullTheCableInPictureTwo();
    if (HasFatalFailure()) return;
    screenshot("xvfb_import_waiting.png");
    // The cable is still out, so a second look after a while tells a lasting wait from one that
    // gives up.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(shown().state, "waiting") << "the wait did not last";
    ASSERT_TRUE(fReader->plug());
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.state == "connected" && s.line("status").rfind("Saved ", 0) == 0;
        },
        60s));
    const Shown done = shown();
    // The counts run across the break: A.JPG from before it and two pictures after it make 3, and
    // the interrupted B.JPG is neither failed nor not tried.
    EXPECT_EQ(done.line("status").rfind("Saved 3, already there 0, saved under a new name 0, "
                                        "failed 0, not tried 0; ",
                                        0),
              0u)
        << done.line("status");
    // The message about the reader that stopped answering must be gone again.
    EXPECT_EQ(done.line("message"), "-");
    EXPECT_FALSE(done.controls.at("stop").first.shown) << "Stop is for the wait only";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(readText(fOut / fStore.pictures[i].name), bytesOf(i)) << i;
        EXPECT_EQ(done.labels.at(static_cast<int>(i + 1)), fStore.pictures[i].name + ", saved");
    }
    expectOnlyWholePictures();
    screenshot("xvfb_import_went_on.png");
    EXPECT_EQ(quit(), 0);
}

TEST_F(WindowWaitX11, StopInTheWaitEndsItAtOnceAndLeavesTheGridForALaterImport) {
    pullTheCableInPictureTwo();
    if (HasFatalFailure()) return;
    click("stop");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "idle"; }, 5s))
        << "the wait went on after Stop";
    const Shown stopped = shown();
    // B.JPG was cut off part way and counts as not tried, together with C.JPG: 1 saved and 2 not
    // tried make the 3.
    EXPECT_EQ(stopped.line("status").rfind("Stopped: saved 1, already there 0, saved under a new "
                                           "name 0, failed 0, not tried 2; ",
                                           0),
              0u)
        << stopped.line("status");
    ASSERT_EQ(stopped.thumbs.size(), 3u);
    // The Import click further down relies on this selection: it goes on with pictures 2 and 3
    // without a new choice.
    EXPECT_EQ(stopped.selected(), (std::vector<int>{2, 3})) << "what is still to come";
    EXPECT_TRUE(stopped.thumbs[0].imported);
    EXPECT_EQ(stopped.labels.at(1), "A.JPG, saved");
    EXPECT_EQ(stopped.labels.at(2), "B.JPG");
    EXPECT_FALSE(stopped.controls.at("stop").first.shown);
    EXPECT_TRUE(stopped.on("import"));
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "A.JPG"}));
    screenshot("xvfb_import_wait_stopped.png");

    // The cable back, Import goes on with the rest.
    ASSERT_TRUE(fReader->plug());
    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            // This import counts anew, so it says 2 and not 3; the old line began with "Stopped"
            // and cannot match.
            return s.state == "connected" && s.line("status").rfind("Saved 2, ", 0) == 0;
        },
        60s));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(readText(fOut / fStore.pictures[i].name), bytesOf(i)) << i;
    EXPECT_EQ(quit(), 0);
}

TEST_F(WindowWaitX11, ClosingTheWindowInTheWaitEndsTheWaitAndTheProgram) {
    pullTheCableInPictureTwo();
    if (HasFatalFailure()) return;
    const auto asked = Clock::now();
    EXPECT_EQ(quit(), 0);
    EXPECT_LT(Clock::now() - asked, 10s) << "the window waited on";
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "A.JPG"}));
}

TEST_F(WindowWaitX11, AnotherStickWhenTheReaderIsBackShowsItsGridAndSavesNothingFromIt) {
    pullTheCableInPictureTwo();
    if (HasFatalFailure()) return;
    // Kept before startReader() gets other pictures, so the check at the end is against the first
    // stick's bytes.
    const std::string first = bytesOf(0);
    fReader.reset();
    startReader({picture("A.JPG", 2000, 1), picture("X.JPG", 2000, 4), picture("C.JPG", 2000, 6)});
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            // The size is tested before thumbs[1] is read, as the grid may still be empty.
            return s.state == "connected" && s.thumbs.size() == 3 && s.thumbs[1].name == "X.JPG";
        },
        60s));
    EXPECT_EQ(shown().line("message"),
              "The Memory Stick in the reader is not the one listed (picture 2 was B.JPG, now "
              "X.JPG); its pictures are listed again.");
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "A.JPG"}));
    EXPECT_TRUE(readText(fOut / "A.JPG") == first) << "the first stick's picture stays";
    EXPECT_EQ(quit(), 0);
}

}  // namespace
}  // namespace zorv::test
