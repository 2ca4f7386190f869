// `zorv config --window` on a real X server (Xvfb), worked with real clicks (xdotool): the
// window appears at its frame, a click picks a speed, the pop-up lists the ports, OK saves,
// and the window manager's close request saves nothing. Screenshots of the screen are kept
// under ZORV_BUILD_DIR/artifacts/.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config_window/configplugin.h"
#include "host_interface/entry_points.h"
#include "interface/BMenuField.h"
#include "settings/plugin_settings.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gives each test its own X server, settings directory and serial port list, handed to the started
// programs through environment variables. Points from measure() are relative to the window;
// clickAt() and markIsOn() add the origin that startWindow() fills in, so startWindow() has to run
// first.
class XvfbWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
        zorv = std::string(ZORV_BUILD_DIR) + "/bin/zorv";
        ASSERT_EQ(access(zorv.c_str(), X_OK), 0) << zorv;
        server = std::make_unique<Xvfb>("1024x768x24");
        ASSERT_TRUE(server->running()) << "no Xvfb could be started";
        display = server->display();
        // Set before any program starts, because xdotool and zorv learn from DISPLAY which server
        // to connect to.
        displayName.emplace("DISPLAY", server->name());

        scratch = std::make_unique<ScratchDir>("zorv-xwindow");
        dir = scratch->path();
        configHome.emplace("XDG_CONFIG_HOME", dir);
        settingsFile = dir + "/" ZORV_SETTINGS_FILE;
        std::string list;
        for (int i = 1; i <= 3; ++i) {
            const std::string path = dir + "/line" + std::to_string(i);
            // The temporary stream closes at the end of the statement, so the file exists before
            // its path is used. The list becomes dir/line1:dir/line2:dir/line3, with no leading
            // colon.
            std::ofstream(path).put('\n');
            list += (i > 1 ? ":" : "") + path;
        }
        serialPorts.emplace("ZORV_SERIAL_PORTS", list);
        artifacts = artifactsDir();
    }

    // GoogleTest calls this even when SetUp() skipped or failed part way, so members may still be
    // empty. The process goes before the server it is connected to.
    void TearDown() override {
        zorvWindow.reset();
        server.reset();
        displayName.reset();
        serialPorts.reset();
        configHome.reset();
        if (scratch) {
            const std::string removed = scratch->path();
            scratch.reset();
            EXPECT_FALSE(exists(removed));
        }
    }

    // Starts `zorv config --window` and finds its window; fills in where it stands.
    void startWindow() {
        zorvWindow =
            std::make_unique<Process>(std::vector<std::string>{zorv, "config", "--window"});
        ASSERT_TRUE(zorvWindow->running()) << zorvWindow->startError();
        // With --sync the search blocks until a window of that title exists; timeout ends it after
        // 20 seconds, which leaves the output empty.
        const std::string found =
            output("timeout 20 xdotool search --sync --name 'Communication Properties'");
        ASSERT_FALSE(found.empty()) << "the window did not appear";
        windowId = std::stoul(found);
        Window child = 0;
        // Maps the window's own (0, 0) to the root window. The x and y in XWindowAttributes are
        // relative to the parent, which a window manager may change.
        XTranslateCoordinates(display, windowId, DefaultRootWindow(display), 0, 0, &originX,
                              &originY, &child);
        XWindowAttributes attributes;
        ASSERT_NE(XGetWindowAttributes(display, windowId, &attributes), 0);
        width = attributes.width;
        height = attributes.height;
        // Drawn once the panel grey shows inside it.
        ASSERT_TRUE(waitUntil([&] { return pixel(originX + 2, originY + 2) == 0xd8d8d8; }, 10s));
    }

    // Where the window's controls stand, from the same window built here offscreen.
    struct Layout {
        BPoint radio[5];  // "115200 bps" ... "9600 bps"
        BPoint markOf[5];
        BPoint popUp;
        BPoint item[3];
        BPoint listProbe;  // a bare spot of the open list
        BPoint ok;
    };
    static Layout measure() {
        Layout layout{};
        BPoint centre(0, 0);
        BWindow* window = configurePlugin(&centre);
        auto middle = [](BRect r) {
            return BPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        };
        // Controls are found by position: the field is child 0, the radio group 1 and OK 3. Adding
        // or moving a control in the window shifts these indexes.
        BView* box = window->ChildAt(0)->ChildAt(0);
        auto* field = dynamic_cast<BMenuField*>(box->ChildAt(0));
        BView* group = box->ChildAt(1);
        for (int row = 0; row < 5; ++row) {
            BView* radio = group->ChildAt(row);
            const BRect r = radio->ConvertToWindow(radio->Bounds());
            layout.radio[row] = BPoint(r.left + 30, middle(r).y);
            layout.markOf[row] = BPoint(r.left + 6, std::floor(middle(r).y));
        }
        layout.popUp = middle(field->ConvertToWindow(field->PopUpFrame()));
        // ItemFrame() already answers in window coordinates, while PopUpFrame() uses the field's
        // own and needs ConvertToWindow().
        for (int i = 0; i < 3; ++i) layout.item[i] = middle(field->ItemFrame(i));
        layout.listProbe = field->ItemFrame(2).LeftTop() + BPoint(2, 1);
        BView* ok = box->ChildAt(3);
        layout.ok = middle(ok->ConvertToWindow(ok->Bounds()));
        // Deletes the window with its views, so box, field and group dangle from here on; layout
        // holds plain copies of the points.
        window->Quit();
        return layout;
    }

    uint32_t pixel(int x, int y) { return server->pixel(x, y); }
    void screenshot(const std::string& leaf) {
        EXPECT_TRUE(server->screenshot(artifacts + "/" + leaf)) << leaf;
    }

    // Returns void because ASSERT_EQ leaves the function with a bare return. Fractions are cut:
    // origin 437 and x 30.5 click at pixel 467. Success means only that the click was sent, so
    // callers wait for its effect on the screen.
    void clickAt(BPoint where) {
        const int x = originX + static_cast<int>(where.x);
        const int y = originY + static_cast<int>(where.y);
        const std::string command =
            "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Judges by the lowest colour byte alone: panel grey 0xd8d8d8 gives 0xd8 and counts as off, a
    // black pixel gives 0 and counts as on.
    bool markIsOn(BPoint mark) {
        return (pixel(originX + static_cast<int>(mark.x), originY + static_cast<int>(mark.y)) &
                0xff) < 0x40;
    }

    std::string zorv;
    std::string dir;
    std::string settingsFile;
    std::string artifacts;
    std::unique_ptr<ScratchDir> scratch;
    std::optional<ScopedEnv> configHome;
    std::optional<ScopedEnv> serialPorts;
    std::optional<ScopedEnv> displayName;
    Display* display = nullptr;
    std::unique_ptr<Xvfb> server;
    std::unique_ptr<Process> zorvWindow;
    Window windowId = 0;
    int originX = 0;
    int originY = 0;
    int width = 0;
    int height = 0;
};

TEST_F(XvfbWindow, RealClicksChooseSpeedAndPortAndOkSaves) {
    const Layout layout = measure();
    startWindow();
    // Centred on the screen: the host asks for the window around the screen's middle.
    EXPECT_EQ(width, 149);
    EXPECT_EQ(height, 245);
    // With width 149, an origin of 437 gives 437 + 74.5 = 511.5, within 2 of 1024 / 2.
    EXPECT_NEAR(originX + width / 2.0, 512, 2);
    EXPECT_NEAR(originY + height / 2.0, 384, 2);
    EXPECT_TRUE(markIsOn(layout.markOf[0]));  // no settings file: 115200 bps
    screenshot("xvfb_config_window.png");

    clickAt(layout.radio[4]);  // "9600 bps"
    ASSERT_TRUE(waitUntil([&] { return markIsOn(layout.markOf[4]); }, 10s));
    EXPECT_FALSE(markIsOn(layout.markOf[0]));

    clickAt(layout.popUp);
    const BPoint probe = layout.listProbe;
    // The item points mean nothing until the list is open, so the next click has to wait for its
    // colour.
    ASSERT_TRUE(waitUntil(
        [&] {
            return pixel(originX + static_cast<int>(probe.x),
                         originY + static_cast<int>(probe.y)) == 0xfafafa;
        },
        10s))
        << "the pop-up list did not open";
    screenshot("xvfb_config_menu.png");
    clickAt(layout.item[2]);  // serial3
    clickAt(layout.ok);

    // Waiting for the exit first makes sure the program has finished writing before the file is
    // read.
    EXPECT_EQ(zorvWindow->wait(20s).status, 0) << zorvWindow->err();
    const std::string saved = readText(settingsFile);
    EXPECT_NE(saved.find("serialport = serial3\n"), std::string::npos) << saved;
    // The bottom row is stored as 0, so the number is not the row index.
    EXPECT_NE(saved.find("speed = 0\n"), std::string::npos) << saved;
}

TEST_F(XvfbWindow, TheWindowManagersCloseRequestSavesNothing) {
    const std::string before = "2 line(s):\nserialport = serial2\nspeed = 2\n";
    std::ofstream(settingsFile) << before;
    const Layout layout = measure();
    startWindow();
    // Without a settings file row 0 would be marked, so a mark on row 2 shows that the stored
    // speed was read.
    EXPECT_TRUE(markIsOn(layout.markOf[2]));
    // Moves the choice away from the stored speed; otherwise a save on close could write the same
    // values and go unnoticed.
    clickAt(layout.radio[3]);  // "19200 bps"
    ASSERT_TRUE(waitUntil([&] { return markIsOn(layout.markOf[3]); }, 10s));

    // What a window manager sends when the user closes the window.
    ASSERT_TRUE(server->askToClose(windowId));

    EXPECT_EQ(zorvWindow->wait(20s).status, 0) << zorvWindow->err();
    EXPECT_EQ(readText(settingsFile), before);
}

}  // namespace
}  // namespace zorv::test
