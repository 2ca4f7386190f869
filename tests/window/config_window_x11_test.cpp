// `zorv config --window` on a real X server (Xvfb), worked with real clicks (xdotool): the
// window appears at its frame, a click picks a speed, the pop-up lists the ports, OK saves,
// and the window manager's close request saves nothing. Screenshots of the screen are kept
// under ZORV_BUILD_DIR/artifacts/.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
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

namespace zorv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

class XvfbWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
        zorv = std::string(ZORV_BUILD_DIR) + "/bin/zorv";
        ASSERT_EQ(access(zorv.c_str(), X_OK), 0) << zorv;
        StartServer();
        ASSERT_NE(display, nullptr) << "no Xvfb could be started";

        scratch = std::make_unique<ScratchDir>("zorv-xwindow");
        dir = scratch->path();
        configHome.emplace("XDG_CONFIG_HOME", dir);
        settingsFile = dir + "/" ZORV_SETTINGS_FILE;
        std::string list;
        for (int i = 1; i <= 3; ++i) {
            const std::string path = dir + "/line" + std::to_string(i);
            std::ofstream(path).put('\n');
            list += (i > 1 ? ":" : "") + path;
        }
        serialPorts.emplace("ZORV_SERIAL_PORTS", list);
        artifacts = std::string(ZORV_BUILD_DIR) + "/artifacts";
        mkdir(artifacts.c_str(), 0755);
    }

    void TearDown() override {
        zorvWindow.reset();
        if (display != nullptr) XCloseDisplay(display);
        if (server) server->Stop(SIGTERM, 10s);
        displayName.reset();
        serialPorts.reset();
        configHome.reset();
        if (scratch) {
            const std::string removed = scratch->path();
            scratch.reset();
            EXPECT_FALSE(Exists(removed));
        }
    }

    // An Xvfb on a display number it picks itself (-displayfd), so tests running at the
    // same time never meet on one server.
    void StartServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        ProcessOptions options;
        options.searchPath = true;
        options.capture = false;
        options.inherit = {fds[1]};
        options.timeLimit = 10min;
        server = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp"},
            options);
        close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (server->running() && Clock::now() < end && number.find('\n') == std::string::npos) {
            if (poll(&wait, 1, 100) <= 0) continue;
            char buffer[16];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            number.append(buffer, static_cast<size_t>(got));
        }
        close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos) return;
        const std::string name = ":" + number.substr(0, number.find('\n'));
        display = XOpenDisplay(name.c_str());
        if (display != nullptr) displayName.emplace("DISPLAY", name);
    }

    // Starts `zorv config --window` and finds its window; fills in where it stands.
    void StartWindow() {
        zorvWindow =
            std::make_unique<Process>(std::vector<std::string>{zorv, "config", "--window"});
        ASSERT_TRUE(zorvWindow->running()) << zorvWindow->startError();
        const std::string found =
            Output("timeout 20 xdotool search --sync --name 'Communication Properties'");
        ASSERT_FALSE(found.empty()) << "the window did not appear";
        windowId = std::stoul(found);
        Window child = 0;
        XTranslateCoordinates(display, windowId, DefaultRootWindow(display), 0, 0, &originX,
                              &originY, &child);
        XWindowAttributes attributes;
        ASSERT_NE(XGetWindowAttributes(display, windowId, &attributes), 0);
        width = attributes.width;
        height = attributes.height;
        // Drawn once the panel grey shows inside it.
        ASSERT_TRUE(WaitUntil([&] { return Pixel(originX + 2, originY + 2) == 0xd8d8d8; }, 10s));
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
    static Layout Measure() {
        Layout layout{};
        BPoint centre(0, 0);
        BWindow* window = configurePlugin(&centre);
        auto middle = [](BRect r) {
            return BPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        };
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
        for (int i = 0; i < 3; ++i) layout.item[i] = middle(field->ItemFrame(i));
        layout.listProbe = field->ItemFrame(2).LeftTop() + BPoint(2, 1);
        BView* ok = box->ChildAt(3);
        layout.ok = middle(ok->ConvertToWindow(ok->Bounds()));
        window->Quit();
        return layout;
    }

    uint32_t Pixel(int x, int y) {
        XImage* image =
            XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0;
        const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
        XDestroyImage(image);
        return value;
    }

    void Screenshot(const std::string& leaf) {
        const int w = DisplayWidth(display, DefaultScreen(display));
        const int h = DisplayHeight(display, DefaultScreen(display));
        XImage* image =
            XGetImage(display, DefaultRootWindow(display), 0, 0, w, h, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
            for (int x = 0; x < w; ++x)
                row[x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
        }
        cairo_surface_mark_dirty(surface);
        EXPECT_EQ(cairo_surface_write_to_png(surface, (artifacts + "/" + leaf).c_str()),
                  CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
        XDestroyImage(image);
    }

    void ClickAt(BPoint where) {
        const int x = originX + static_cast<int>(where.x);
        const int y = originY + static_cast<int>(where.y);
        const std::string command =
            "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    bool MarkIsOn(BPoint mark) {
        return (Pixel(originX + static_cast<int>(mark.x), originY + static_cast<int>(mark.y)) &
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
    std::unique_ptr<Process> server;
    std::unique_ptr<Process> zorvWindow;
    Window windowId = 0;
    int originX = 0;
    int originY = 0;
    int width = 0;
    int height = 0;
};

TEST_F(XvfbWindow, RealClicksChooseSpeedAndPortAndOkSaves) {
    const Layout layout = Measure();
    StartWindow();
    // Centred on the screen: the host asks for the window around the screen's middle.
    EXPECT_EQ(width, 149);
    EXPECT_EQ(height, 245);
    EXPECT_NEAR(originX + width / 2.0, 512, 2);
    EXPECT_NEAR(originY + height / 2.0, 384, 2);
    EXPECT_TRUE(MarkIsOn(layout.markOf[0]));  // no settings file: 115200 bps
    Screenshot("xvfb_config_window.png");

    ClickAt(layout.radio[4]);  // "9600 bps"
    ASSERT_TRUE(WaitUntil([&] { return MarkIsOn(layout.markOf[4]); }, 10s));
    EXPECT_FALSE(MarkIsOn(layout.markOf[0]));

    ClickAt(layout.popUp);
    const BPoint probe = layout.listProbe;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Pixel(originX + static_cast<int>(probe.x),
                         originY + static_cast<int>(probe.y)) == 0xfafafa;
        },
        10s))
        << "the pop-up list did not open";
    Screenshot("xvfb_config_menu.png");
    ClickAt(layout.item[2]);  // serial3
    ClickAt(layout.ok);

    EXPECT_EQ(zorvWindow->Wait(20s).status, 0) << zorvWindow->err();
    const std::string saved = ReadText(settingsFile);
    EXPECT_NE(saved.find("serialport = serial3\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("speed = 0\n"), std::string::npos) << saved;
}

TEST_F(XvfbWindow, TheWindowManagersCloseRequestSavesNothing) {
    const std::string before = "2 line(s):\nserialport = serial2\nspeed = 2\n";
    std::ofstream(settingsFile) << before;
    const Layout layout = Measure();
    StartWindow();
    EXPECT_TRUE(MarkIsOn(layout.markOf[2]));
    ClickAt(layout.radio[3]);  // "19200 bps"
    ASSERT_TRUE(WaitUntil([&] { return MarkIsOn(layout.markOf[3]); }, 10s));

    // What a window manager sends when the user closes the window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    ASSERT_NE(XSendEvent(display, windowId, False, NoEventMask, &event), 0);
    XFlush(display);

    EXPECT_EQ(zorvWindow->Wait(20s).status, 0) << zorvWindow->err();
    EXPECT_EQ(ReadText(settingsFile), before);
}

}  // namespace
}  // namespace zorv::test
