// The import window under Xvfb, with the desktop's habits: the keys, Find the reader on a dead
// port, and the notification at the end of a long import, on a session bus of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "gui/notification_server.h"
#include "gui/window_under_x11.h"

namespace zorv::test {
namespace {

class WindowDesktopX11 : public ImportWindowX11 {};

TEST_F(WindowDesktopX11, TheKeysChooseMoveThroughTheGridAndStopOnlyOnceAsked) {
    startReader(threeSlowPictures(), {}, true);
    startApp(oneOffPort());
    listAll();
    focusAndChooseOnly(1);
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.line("focus") == "1"; }, 10s));
    xdotool("key ctrl+a");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.selected().size() == 3; }, 10s));
    // Ctrl with an arrow moves without choosing; an arrow alone chooses where it lands.
    xdotool("key ctrl+Right");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) { return s.line("focus") == "2" && s.selected().size() == 3; }, 10s));
    xdotool("key Right");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.line("focus") == "3" && s.selected() == std::vector<int>{3};
        },
        10s));
    xdotool("key ctrl+a");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.selected().size() == 3; }, 10s));

    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) { return s.line("progress").rfind("Picture 1 of 3: ", 0) == 0; }, 30s));
    auto askedToStop = [&] {
        return output("DISPLAY=" + fDisplayName +
                      " timeout 10 xdotool search --sync --onlyvisible --name "
                      "'^Stop the import\\?$'");
    };
    // Escape asks first; "Go on" (the default) goes on.
    xdotool("key Escape");
    const std::string question = askedToStop();
    ASSERT_FALSE(question.empty()) << "Escape did not ask";
    screenshot("xvfb_import_ask_to_stop.png");
    xdotool("windowfocus --sync " + std::to_string(std::stoul(question)) + " key Return");
    std::this_thread::sleep_for(500ms);  // what a stop would need to be seen
    EXPECT_EQ(shown().state, "importing");
    // Asked again, "Stop" stops as Cancel does.
    xdotool("windowfocus --sync " + std::to_string(fWindow) + " key Escape");
    const std::string again = askedToStop();
    ASSERT_FALSE(again.empty());
    xdotool("windowfocus --sync " + std::to_string(std::stoul(again)) + " key alt+s");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.state == "idle" && s.line("status").rfind("Stopped: ", 0) == 0;
        },
        60s));
    EXPECT_EQ(quit(), 0);
}

TEST_F(WindowDesktopX11, ADeadPortOffersFindTheReaderWhichFindsItOnAnotherPortAndSavesIt) {
    startReader({picture("A.JPG", 2000, 1)});
    const std::string gone = fHome / "ttyUSB9";  // an adapter that was unplugged
    saveReaderPort(gone);
    startApp({}, {{"ZORV_SERIAL_PORTS", gone + ":" + fReader->devicePath()}});
    click("connect");
    ASSERT_TRUE(waitUntil(
        [&](const Shown& s) {
            return s.state == "idle" && s.line("message").find(gone) != std::string::npos &&
                   s.on("find") && s.on("properties") && s.on("try-again");
        },
        60s));
    std::this_thread::sleep_for(500ms);  // the bar drawn in full
    screenshot("xvfb_import_find_reader.png");
    click("find");
    ASSERT_TRUE(waitUntil(
        [&](const Shown& s) {
            return s.state == "idle" &&
                   s.line("reader").find(fReader->devicePath()) != std::string::npos;
        },
        60s));
    EXPECT_NE(shown().line("status").find("The reader answered on "), std::string::npos)
        << shown().line("status");
    EXPECT_EQ(shown().line("message"), "-");
    EXPECT_NE(readText(fHome / ".config/" ZORV_SETTINGS_FILE).find(fReader->devicePath()),
              std::string::npos);
    click("connect");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) { return s.state == "connected" && s.thumbs.size() == 1; }, 60s));
    EXPECT_EQ(quit(), 0);
}

TEST_F(WindowDesktopX11, AnImportEndingUnseenIsToldOnTheDesktopAndItsClickRaisesTheWindow) {
    if (!onPath("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed: no session bus";
    SessionBus bus;
    ASSERT_TRUE(bus.running());
    NotificationServer desktop(bus.address());
    ASSERT_TRUE(desktop.ready());
    startReader({picture("A.JPG", 20000, 1), picture("B.JPG", 20000, 2)}, {}, true);
    // Imports of a second or more count as long here.
    startApp(oneOffPort(),
             {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"ZORV_IMPORT_NOTIFY_AFTER", "1"}});
    listAll();

    // Seen as it ends: nothing is sent.
    focusAndChooseOnly(1);
    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.state == "connected" && s.line("status").rfind("Saved 1, ", 0) == 0;
        },
        60s));
    EXPECT_TRUE(desktop.received().empty());

    // Unseen: the user turned to another window meanwhile.
    clickThumb(2);
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.selected() == std::vector<int>{2}; }, 10s));
    click("import");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "importing"; }, 10s));
    focusElsewhere();
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.line("active") == "no"; }, 10s));
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.line("notifications") == "1"; }, 60s));
    std::vector<NotificationServer::Notification> sent;
    for (auto end = Clock::now() + 10s; sent.empty() && Clock::now() < end;
         std::this_thread::sleep_for(50ms))
        sent = desktop.received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].summary, "Import finished");
    EXPECT_EQ(sent[0].body, "Saved 1 picture in " + out() + ".");
    EXPECT_EQ(sent[0].desktopEntry, "org.zorv.Import");
    desktop.click(sent[0].id);
    EXPECT_TRUE(waitUntil([](const Shown& s) { return s.line("active") == "yes"; }, 20s));
    EXPECT_EQ(quit(), 0);
}

}  // namespace
}  // namespace zorv::test
