// zorv-import on a real X server (Xvfb) against the virtual reader, worked with real mouse
// clicks and keys (xdotool). The window tells where its controls are and what it shows in
// the file named by ZORV_IMPORT_STATE; everything else the test sees on disk, at the reader
// and on the screen. Screenshots are kept under ZORV_BUILD_DIR/artifacts/.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "gui/import_fixture.h"
#include "gui/notification_server.h"
#include "host_interface/host_contract.h"
#include "support/blocks_asked.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool shown = false;
};

// What the window wrote about itself.
struct Shown {
    std::string state;
    std::map<std::string, std::pair<Box, bool>> controls;  // box, sensitive
    struct Thumb {
        int number = 0;
        Box box;
        bool selected = false;
        bool imported = false;
        std::string name;
    };
    std::vector<Thumb> thumbs;
    std::map<int, std::string> labels;  // each thumbnail's name for a screen reader
    // reader, folder, message, progress, status, title, active, focus, notifications
    std::map<std::string, std::string> lines;

    std::vector<int> selected() const {
        std::vector<int> numbers;
        for (const Thumb& thumb : thumbs)
            if (thumb.selected) numbers.push_back(thumb.number);
        return numbers;
    }
    std::string line(const std::string& key) const {
        auto found = lines.find(key);
        return found == lines.end() ? "" : found->second;
    }
    bool on(const std::string& control) const {
        auto found = controls.find(control);
        return found != controls.end() && found->second.second;
    }
};

Box readBox(std::istringstream& in) {
    std::string x, y, w, h;
    in >> x >> y >> w >> h;
    Box box;
    if (x == "-") return box;
    box = Box{std::stoi(x), std::stoi(y), std::stoi(w), std::stoi(h), true};
    return box;
}

Shown parseShown(const std::string& text) {
    Shown shown;
    std::istringstream all(text);
    std::string row;
    while (std::getline(all, row)) {
        std::istringstream in(row);
        std::string key;
        in >> key;
        if (key == "state") {
            in >> shown.state;
        } else if (key == "control") {
            std::string name, sensitive;
            in >> name;
            Box box = readBox(in);
            in >> sensitive;
            shown.controls[name] = {box, sensitive == "on"};
        } else if (key == "thumb") {
            Shown::Thumb thumb;
            std::string selected, imported;
            in >> thumb.number;
            thumb.box = readBox(in);
            in >> selected >> imported;
            std::getline(in >> std::ws, thumb.name);
            thumb.selected = selected == "selected";
            thumb.imported = imported == "imported";
            shown.thumbs.push_back(thumb);
        } else if (key == "label") {
            int number = 0;
            in >> number;
            std::getline(in >> std::ws, shown.labels[number]);
        } else {
            std::string rest;
            std::getline(in >> std::ws, rest);
            shown.lines[key] = rest;
        }
    }
    return shown;
}

class ImportWindowX11 : public ImportFixture {
protected:
    void SetUp() override {
        if (!onPath("Xvfb") || !onPath("xdotool"))
            GTEST_SKIP() << "Xvfb or xdotool is not installed: no X server for the window test";
        fProgram = std::string(ZORV_BUILD_DIR) + "/bin/zorv-import";
        ASSERT_EQ(access(fProgram.c_str(), X_OK), 0) << fProgram;
        fServer = std::make_unique<Xvfb>("1280x1024x24");
        if (!fServer->running()) GTEST_SKIP() << "no Xvfb could be started";
        fDisplayName = fServer->name();
        fArtifacts = artifactsDir();
        // The remembered folder is where the pictures go.
        mkdir((fHome / ".config").c_str(), 0755);
        mkdir((fHome / ".config/zorv").c_str(), 0755);
        writeText(fHome / ".config/zorv/import.ini", "[destination]\nfolder=" + out() + "\n");
    }

    void TearDown() override {
        fApp.reset();
        fServer.reset();
    }

    // zorv-import with `args`, its window found and drawn.
    void startApp(std::vector<std::string> args, Environment env = {}) {
        args.insert(args.begin(), fProgram);
        env.emplace("DISPLAY", fDisplayName);
        env.emplace("HOME", fHome.path());
        env.emplace("XDG_CONFIG_HOME", fHome / ".config");
        env.emplace("ZORV_IMPORT_STATE", fHome / "state");
        env.emplace("GDK_BACKEND", "x11");
        env.emplace("GSK_RENDERER", "cairo");
        env.emplace("GDK_DEBUG", "gl-disable");
        env.emplace("GTK_A11Y", "none");
        env.emplace("GSETTINGS_BACKEND", "memory");  // no session bus for dconf
        env.emplace("LSAN_OPTIONS",
                    "suppressions=" + std::string(ZORV_SOURCE_DIR) + "/tests/gui/lsan.supp");
        unlink((fHome / "state").c_str());
        ProcessOptions options;
        options.env = std::move(env);
        options.timeLimit = 10min;
        fApp = std::make_unique<Process>(args, options);
        ASSERT_TRUE(fApp->running()) << fApp->startError();
        const std::string found = output("DISPLAY=" + fDisplayName +
                                         " timeout 20 xdotool search --sync --onlyvisible "
                                         "--name '^Import pictures$'");
        ASSERT_FALSE(found.empty()) << "the window did not appear";
        fWindow = std::stoul(found.substr(found.rfind('\n', found.size() - 2) + 1));
        ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "idle"; }, 20s));
    }
    std::vector<std::string> oneOffPort() const {
        return {"--port", fReader->devicePath(), "--speed", "115200"};
    }

    Shown shown() const { return parseShown(readText(fHome / "state")); }
    // Waits for the window to show what `condition` looks for; the last state when it fails.
    ::testing::AssertionResult waitUntil(const std::function<bool(const Shown&)>& condition,
                                         std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        Shown now;
        while (Clock::now() < end) {
            now = shown();
            if (condition(now)) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(50ms);
        }
        return ::testing::AssertionFailure() << "the window shows:\n" << readText(fHome / "state");
    }

    void xdotool(const std::string& arguments) {
        const std::string command = "DISPLAY=" + fDisplayName + " xdotool " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // A click in the middle of `box`, with a key held ("ctrl", "shift") when given.
    void clickAt(const Box& box, const std::string& holding = "") {
        ASSERT_TRUE(box.shown);
        std::string move = "mousemove --window " + std::to_string(fWindow) + " " +
                           std::to_string(box.x + box.w / 2) + " " +
                           std::to_string(box.y + box.h / 2) + " click 1";
        xdotool(holding.empty() ? move : "keydown " + holding + " " + move + " keyup " + holding);
    }
    // A click on a control once it stands still (a busy machine may lay the window out again
    // just after it appears).
    void click(const std::string& control) {
        Box before;
        const auto end = Clock::now() + 10s;
        for (;;) {
            const Shown now = shown();
            ASSERT_TRUE(now.on(control)) << control << " is not there to click";
            const Box box = now.controls.at(control).first;
            if (box.shown && box.x == before.x && box.y == before.y && box.w == before.w) break;
            ASSERT_LT(Clock::now(), end) << control << " does not stand still";
            before = box;
            std::this_thread::sleep_for(250ms);
        }
        clickAt(before);
        fClicked = Clock::now();
    }
    void clickThumb(int number, const std::string& holding = "") {
        for (const Shown::Thumb& thumb : shown().thumbs)
            if (thumb.number == number) return clickAt(thumb.box, holding);
        FAIL() << "no thumbnail " << number;
    }
    // Ctrl+Q, as a user ends the program; its exit status.
    int quit() {
        xdotool("windowfocus --sync " + std::to_string(fWindow) + " key ctrl+q");
        const ProcessResult result = fApp->wait(30s);
        const int status = result.signal == 0 && !result.timedOut ? result.status : -1;
        if (status != 0) ADD_FAILURE() << result.err;
        fApp.reset();
        return status;
    }

    // The title the X server knows for the window.
    std::string windowTitle() {
        std::string title =
            output("DISPLAY=" + fDisplayName + " xdotool getwindowname " + std::to_string(fWindow));
        if (!title.empty() && title.back() == '\n') title.pop_back();
        return title;
    }
    // The keyboard goes to another window, as when the user turns to another program.
    void focusElsewhere() {
        Display* display = fServer->display();
        const Window other =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 1100, 900, 100, 100, 0, 0, 0);
        XMapWindow(display, other);
        XSync(display, False);
        xdotool("windowfocus --sync " + std::to_string(other));
    }
    void saveReaderPort(const std::string& port) {
        ASSERT_TRUE(writePluginSettings(fHome / ".config", port, 4));  // 115200 bps
    }

    void screenshot(const std::string& leaf) {
        EXPECT_TRUE(fServer->screenshot(fArtifacts + "/" + leaf)) << leaf;
    }

    std::string fProgram;
    std::string fArtifacts;
    std::string fDisplayName;
    std::unique_ptr<Xvfb> fServer;
    ScratchDir fHome;
    std::unique_ptr<Process> fApp;
    Clock::time_point fClicked;  // when the last click was made
    unsigned long fWindow = 0;
};

TEST_F(ImportWindowX11, EveryThumbnailArrivesAndTheTwoChosenAreImportedByteIdentical) {
    startReader(sim::PictureStore::builtIn().pictures);
    startApp(oneOffPort());
    EXPECT_EQ(shown().line("folder"), out());  // remembered
    EXPECT_EQ(shown().line("reader"),
              "Reader on " + fReader->devicePath() + " at 115200 bps (for this run)");
    click("connect");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));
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

TEST_F(ImportWindowX11, CancelMidPictureKeepsTheGridAndImportThenSavesTheRestWithoutThumbnails) {
    // Paced at the line rate, so each picture takes seconds.
    startReader(
        {picture("A.JPG", 40000, 1), picture("B.JPG", 40000, 2), picture("C.JPG", 40000, 3)}, {},
        true);
    startApp(oneOffPort());
    click("connect");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));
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

TEST_F(ImportWindowX11, ADifferentStickAfterCancelIsNoticedAndListedAgain) {
    startReader({picture("A.JPG", 40000, 1), picture("B.JPG", 40000, 2)}, {}, true);
    saveReaderPort(fReader->devicePath());
    startApp({});
    click("connect");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));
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

TEST_F(ImportWindowX11, ADeadPortOffersFindTheReaderWhichFindsItOnAnotherPortAndSavesIt) {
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

TEST_F(ImportWindowX11, AnImportEndingUnseenIsToldOnTheDesktopAndItsClickRaisesTheWindow) {
    if (!onPath("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed: no session bus";
    SessionBus bus;
    ASSERT_TRUE(bus.running());
    NotificationServer desktop(bus.address());
    ASSERT_TRUE(desktop.ready());
    startReader({picture("A.JPG", 20000, 1), picture("B.JPG", 20000, 2)}, {}, true);
    // Imports of a second or more count as long here.
    startApp(oneOffPort(),
             {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"ZORV_IMPORT_NOTIFY_AFTER", "1"}});
    click("connect");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));

    // Seen as it ends: nothing is sent.
    xdotool("windowfocus --sync " + std::to_string(fWindow));
    clickThumb(1);
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.selected() == std::vector<int>{1} && s.line("active") == "yes";
        },
        10s));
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

TEST_F(ImportWindowX11, TheKeysChooseMoveThroughTheGridAndStopOnlyOnceAsked) {
    startReader(
        {picture("A.JPG", 40000, 1), picture("B.JPG", 40000, 2), picture("C.JPG", 40000, 3)}, {},
        true);
    startApp(oneOffPort());
    click("connect");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));
    xdotool("windowfocus --sync " + std::to_string(fWindow));
    clickThumb(1);
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.selected() == std::vector<int>{1} && s.line("focus") == "1";
        },
        10s));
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

TEST_F(ImportWindowX11, ClosingTheWindowMidImportStopsLikeCancelThenEnds) {
    startReader({picture("A.JPG", 40000, 1), picture("B.JPG", 40000, 2)}, {}, true);
    startApp(oneOffPort());
    click("connect");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));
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
TEST_F(ImportWindowX11, ASigtermWhileASessionIsOpenStopsClosesTheSessionAndEnds) {
    for (const bool importing : {false, true}) {
        SCOPED_TRACE(importing ? "mid-import" : "connected");
        startReader({picture("A.JPG", 40000, 1), picture("B.JPG", 40000, 2)}, {}, true);
        startApp(oneOffPort());
        click("connect");
        ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));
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

TEST_F(ImportWindowX11, AReaderGoneQuietIsToldInTheInfoBarAndTheWindowStaysUsable) {
    const std::vector<sim::Picture> pictures = sim::PictureStore::builtIn().pictures;
    // How many replies the whole listing takes ...
    startReader(pictures);
    startApp(oneOffPort());
    click("connect");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));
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
