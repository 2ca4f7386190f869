// The X11 side of a window (kit-internal): one X connection per window, used only by the
// window's thread. The window draws into a cairo image; this shows it in an X window at the
// window's frame and turns X events into the window's own terms.
#pragma once

#include <cairo.h>

#include <memory>

#include "interface/BRect.h"
#include "interface/InterfaceDefs.h"

class XBackend {
public:
    struct Event {
        enum Kind { kExpose, kPress, kRelease, kClose, kLost } kind;
        BPoint where;  // window coordinates, for kPress and kRelease
    };

    // Null when there is no display to open.
    static std::unique_ptr<XBackend> Open(BRect frame, const char* title, window_type type,
                                          uint32 flags);
    ~XBackend();

    // The connection's file descriptor, to poll for events.
    int Fd() const;
    // Maps the window and puts it at its frame.
    void Show();
    // Copies `image` (the window's size) onto the window.
    void Present(cairo_surface_t* image);
    // Shows `image` in a pop-up list standing at `frame` (window coordinates), over
    // everything; HidePopup takes it away.
    void ShowPopup(BRect frame, cairo_surface_t* image);
    void HidePopup();
    // The next event that has arrived, without waiting; false when there is none.
    bool NextEvent(Event* event);

    // X server helpers for the free functions of BWindow.h.
    static bool DisplayAvailable();
    static bool ScreenFrame(BRect* frame);

private:
    struct Impl;
    explicit XBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> fImpl;
};
