/*
 * Runs a private X display for a test and reads back what is drawn on it. The constructor starts
 * an Xvfb child, waits for the display number it writes into a pipe, and opens an Xlib connection
 * to that display. If a step fails, fDisplay stays null, so running() must be true before pixel(),
 * screenshot() or askToClose() is called, as they work through that connection.
 */
#include "support/xvfb.h"

#include <X11/Xutil.h>
#include <cairo.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace zorv::test {

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty entries are skipped, so the search does not turn them into the root folder.
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // A line over 255 characters arrives in pieces, which the appending joins again.
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

std::string artifactsDir() {
    const std::string dir = std::string(ZORV_BUILD_DIR) + "/artifacts";
    mkdir(dir.c_str(), 0755);
    return dir;
}

Xvfb::Xvfb(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    ProcessOptions options;
    options.searchPath = true;
    options.capture = false;
    options.inherit = {fds[1]};
    options.timeLimit = std::chrono::minutes(10);
    fServer = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp"},
        options);
    // Once this copy of the write end is closed, read() below can return 0 when the server's copy
    // goes away, which ends the wait early.
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fServer->running() && std::chrono::steady_clock::now() < end &&
           number.find('\n') == std::string::npos) {
        // The short poll lets the loop look again at the server and the ten-second deadline even
        // when nothing arrives.
        if (poll(&wait, 1, 100) <= 0) continue;
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    // The newline marks the number as complete: "9" alone might be the start of "99".
    if (number.find('\n') == std::string::npos) return;
    fName = ":" + number.substr(0, number.find('\n'));
    fDisplay = XOpenDisplay(fName.c_str());
}

Xvfb::~Xvfb() {
    // Closed while the server still runs, because Xlib's default handler for a lost connection
    // exits the process.
    if (fDisplay != nullptr) XCloseDisplay(fDisplay);
    if (fServer) fServer->stop(SIGTERM, std::chrono::seconds(10));
}

uint32_t Xvfb::pixel(int x, int y) const {
    XImage* image =
        XGetImage(fDisplay, DefaultRootWindow(fDisplay), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
    XDestroyImage(image);
    return value;
}

bool Xvfb::screenshot(const std::string& path) const {
    const int w = DisplayWidth(fDisplay, DefaultScreen(fDisplay));
    const int h = DisplayHeight(fDisplay, DefaultScreen(fDisplay));
    XImage* image =
        XGetImage(fDisplay, DefaultRootWindow(fDisplay), 0, 0, w, h, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        // An RGB24 pixel is one native-endian 32-bit word, so 0xRRGGBB is stored as it is; rows
        // are found by stride, in bytes.
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x)
            row[x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
    }
    // Cairo has to be told of pixels written behind its back before it uses the surface again.
    cairo_surface_mark_dirty(surface);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    XDestroyImage(image);
    return written;
}

bool Xvfb::askToClose(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(fDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(fDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    if (XSendEvent(fDisplay, window, False, NoEventMask, &event) == 0) return false;
    XFlush(fDisplay);
    return true;
}

}  // namespace zorv::test
