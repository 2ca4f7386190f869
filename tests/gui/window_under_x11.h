// zorv-import on a real X server (Xvfb) against the virtual reader, worked with real mouse
// clicks and keys (xdotool): what the window tests share. The window tells where its controls
// are and what it shows in the file named by ZORV_IMPORT_STATE; everything else the test sees
// on disk, at the reader and on the screen. Screenshots are kept under
// ZORV_BUILD_DIR/artifacts/.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "gui/import_fixture.h"
#include "host_interface/host_contract.h"
#include "support/blocks_asked.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace zorv::test {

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

inline Box readBox(std::istringstream& in) {
    std::string x, y, w, h;
    in >> x >> y >> w >> h;
    Box box;
    if (x == "-") return box;
    box = Box{std::stoi(x), std::stoi(y), std::stoi(w), std::stoi(h), true};
    return box;
}

inline Shown parseShown(const std::string& text) {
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
    // Three pictures that take seconds each on a paced line.
    static std::vector<sim::Picture> threeSlowPictures() {
        return {picture("A.JPG", 40000, 1), picture("B.JPG", 40000, 2), picture("C.JPG", 40000, 3)};
    }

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
                                         "--name '^" +
                                         fTitle + "$'");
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
    // Connect, and wait for the whole listing.
    void listAll() {
        click("connect");
        ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));
    }
    // The window has the keyboard, and only `number` is chosen.
    void focusAndChooseOnly(int number) {
        xdotool("windowfocus --sync " + std::to_string(fWindow));
        clickThumb(number);
        ASSERT_TRUE(waitUntil(
            [&](const Shown& s) {
                return s.selected() == std::vector<int>{number} && s.line("active") == "yes";
            },
            10s));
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
    std::string fTitle = "Import pictures";  // the window's title, in the language it runs in
    std::unique_ptr<Xvfb> fServer;
    ScratchDir fHome;
    std::unique_ptr<Process> fApp;
    Clock::time_point fClicked;  // when the last click was made
    unsigned long fWindow = 0;
};

}  // namespace zorv::test
