// A private X server for the tests that drive a real window: an Xvfb on a display number it
// picks itself (-displayfd), so tests running at the same time never meet on one server, with
// the few things such a test does to the screen.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/process.h"

namespace zorv::test {

// Whether `tool` is an executable in a folder of $PATH.
bool onPath(const std::string& tool);
// What `command` (run by the shell) prints on stdout.
std::string output(const std::string& command);
// ZORV_BUILD_DIR/artifacts, made if missing: where screenshots are kept.
std::string artifactsDir();

class Xvfb {
public:
    // `screen` as Xvfb takes it ("1024x768x24"). Check running() after.
    explicit Xvfb(const std::string& screen);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return fDisplay != nullptr; }
    Display* display() const { return fDisplay; }
    const std::string& name() const { return fName; }  // ":N", for DISPLAY

    // The screen's pixel at (x, y) as 0xRRGGBB; 0 when it cannot be read.
    uint32_t pixel(int x, int y) const;
    // The whole screen as a PNG at `path`; false when it could not be taken or written.
    bool screenshot(const std::string& path) const;
    // What a window manager sends when the user closes `window` (WM_DELETE_WINDOW); false
    // when it could not be sent.
    bool askToClose(Window window) const;

private:
    std::unique_ptr<Process> fServer;
    Display* fDisplay = nullptr;
    std::string fName;
};

}  // namespace zorv::test
