// The import window under Xvfb: the listing, the choice, the import, the folder, the plugin's
// settings window and a reader gone quiet.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "gui/window_under_x11.h"

namespace zorv::test {
namespace {

TEST_F(ImportWindowX11, EveryThumbnailArrivesAndTheTwoChosenAreImportedByteIdentical) {
    startReader(sim::PictureStore::builtIn().pictures);
    startApp(oneOffPort());
    EXPECT_EQ(shown().line("folder"), out());  // remembered
    EXPECT_EQ(shown().line("reader"),
              "Reader on " + fReader->devicePath() + " at 115200 bps (for this run)");
    listAll();
    const Shown listed = shown();
    ASSERT_EQ(listed.thumbs.size(), fStore.pictures.size());
    for (size_t i = 0; i < listed.thumbs.size(); ++i) {
        EXPECT_EQ(listed.thumbs[i].name, fStore.pictures[i].name);
        EXPECT_TRUE(listed.thumbs[i].box.shown);
    }
    EXPECT_EQ(listed.selected(), (std::vector<int>{1, 2, 3, 4, 5}));  // new ones are chosen
    screenshot("xvfb_import_thumbnails.png");

    // A click chooses one, Shift a range, Ctrl one more; the buttons choose all or the new.
    clickThumb(1);
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.selected() == std::vector<int>{1}; }, 10s));
    clickThumb(3, "shift");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.selected() == std::vector<int>{1, 2, 3};
        },
        10s));
    click("select-all");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.selected().size() == 5; }, 10s));
    clickThumb(2);
    clickThumb(4, "ctrl");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.selected() == std::vector<int>{2, 4};
        },
        10s));

    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            // The command line's summary line, its time and rate after the counts.
            return s.state == "connected" &&
                   s.line("status").rfind(
                       "Saved 2, already there 0, saved under a new name 0, "
                       "failed 0, not tried 0; 0:",
                       0) == 0;
        },
        60s));
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", fStore.pictures[1].name,
                                                        fStore.pictures[3].name}));
    EXPECT_EQ(readText(fOut / fStore.pictures[1].name), bytesOf(1));
    EXPECT_EQ(readText(fOut / fStore.pictures[3].name), bytesOf(3));
    EXPECT_EQ(shown().line("message"), "-");

    // What is in the folder now is marked, and "Select new" leaves it out.
    click("select-new");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.selected() == std::vector<int>{1, 3, 5};
        },
        10s));
    for (const Shown::Thumb& thumb : shown().thumbs)
        EXPECT_EQ(thumb.imported, thumb.number == 2 || thumb.number == 4) << thumb.number;
    screenshot("xvfb_import_window.png");
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(fReader->lineBps(), 9600u);  // the session was closed
}

TEST_F(ImportWindowX11, AReaderGoneQuietIsToldInTheInfoBarAndTheWindowStaysUsable) {
    const std::vector<sim::Picture> pictures = sim::PictureStore::builtIn().pictures;
    // How many replies the whole listing takes ...
    startReader(pictures);
    startApp(oneOffPort());
    listAll();
    const int replies = static_cast<int>(fReader->stats().replies);
    EXPECT_EQ(quit(), 0);
    // ... and the same reader again, gone quiet before the last of it.
    startReader(pictures, {{sim::Fault::FallSilent, replies - 1}});
    startApp(oneOffPort());
    click("connect");
    const std::string sentence =
        "The reader on " + fReader->devicePath() + " at 115200 bps stopped answering while ";
    ASSERT_TRUE(
        waitUntil([&](const Shown& s) { return s.line("message").rfind(sentence, 0) == 0; }, 90s));
    // Closing the session waits on the silent reader; meanwhile the window takes clicks.
    const size_t listed = shown().thumbs.size();
    ASSERT_GT(listed, 0u);
    clickThumb(1);
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.selected() == std::vector<int>{1}; }, 10s));
    click("select-all");
    ASSERT_TRUE(waitUntil([&](const Shown& s) { return s.selected().size() == listed; }, 10s));
    screenshot("xvfb_import_silent_reader.png");
    // Once the reader is gone for good the session closes at once, and Connect is back.
    fReader->stop();
    ASSERT_TRUE(
        waitUntil([](const Shown& s) { return s.state == "idle" && s.on("connect"); }, 60s));
    EXPECT_EQ(quit(), 0);
}

TEST_F(ImportWindowX11, TheFolderChosenInTheDialogIsRememberedForTheNextRun) {
    const std::string chosen = fHome / "chosen";
    mkdir(chosen.c_str(), 0755);
    startApp({});
    click("folder");
    const std::string dialog = output("DISPLAY=" + fDisplayName +
                                      " timeout 20 xdotool search --sync --onlyvisible --name "
                                      "'^Import into$'");
    ASSERT_FALSE(dialog.empty()) << "the folder dialog did not appear";
    xdotool("windowfocus --sync " + std::to_string(std::stoul(dialog)));
    xdotool("key ctrl+l ctrl+a");
    xdotool("type --delay 5 '" + chosen + "/'");
    xdotool("key Return");
    ASSERT_TRUE(waitUntil([&](const Shown& s) { return s.line("folder") == chosen; }, 20s));
    EXPECT_NE(readText(fHome / ".config/zorv/import.ini").find("folder=" + chosen + "\n"),
              std::string::npos);
    EXPECT_EQ(quit(), 0);
    startApp({});
    EXPECT_EQ(shown().line("folder"), chosen);
    EXPECT_EQ(quit(), 0);
}

TEST_F(ImportWindowX11, TheSettingsAreReadAgainWhenThePluginsWindowCloses) {
    // Three ports by name; the saved settings choose the first.
    std::string ports;
    for (int i = 1; i <= 3; ++i) {
        writeText(fHome / ("line" + std::to_string(i)), "\n");
        ports += (i > 1 ? ":" : "") + (fHome / ("line" + std::to_string(i)));
    }
    const std::string settings = fHome / ".config/zorv.kodakdc210.prefs";
    writeText(settings, "2 line(s):\nserialport = serial1\nspeed = 4\n");
    startApp({}, {{"ZORV_SERIAL_PORTS", ports}});
    EXPECT_EQ(shown().line("reader"),
              "Reader on serial1 (" + (fHome / "line1") + ") at 115200 bps");
    click("settings");
    const std::string found = output("DISPLAY=" + fDisplayName +
                                     " timeout 20 xdotool search --sync --onlyvisible --name "
                                     "'Communication Properties'");
    ASSERT_FALSE(found.empty()) << "the plugin's window did not appear";
    ASSERT_TRUE(
        waitUntil([](const Shown& s) { return s.state == "settings" && !s.on("connect"); }, 10s));
    std::this_thread::sleep_for(300ms);  // drawn
    screenshot("xvfb_import_settings.png");

    // Changed meanwhile (as the window's OK would), then closed by the window manager.
    writeText(settings, "2 line(s):\nserialport = serial2\nspeed = 0\n");
    ASSERT_TRUE(fServer->askToClose(std::stoul(found)));
    ASSERT_TRUE(waitUntil(
        [&](const Shown& s) {
            return s.state == "idle" &&
                   s.line("reader") == "Reader on serial2 (" + (fHome / "line2") + ") at 9600 bps";
        },
        20s));
    EXPECT_EQ(quit(), 0);
}

}  // namespace
}  // namespace zorv::test
