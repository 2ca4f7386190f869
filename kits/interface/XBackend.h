// The X11 side of a window (kit-internal): one X connection per window, used only by the
// window's thread. The window draws into a cairo image; this shows it in an X window at the
// window's frame and turns X events into the window's own terms. A watching thread of its
// own only tells the window's thread when the connection has input.
#pragma once

#include <cairo.h>

#include <functional>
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

    // Watches the connection on a thread of its own and calls `wake` there when input has
    // arrived; `wake` returning false ends the watching. After a wake it looks again only
    // once InputRead is called, so as not to flood the window's thread. False when no thread
    // could be started: the window then still draws and handles what its thread sees.
    bool StartWatching(std::function<bool()> wake);
    // The window's thread has read the input that the last wake announced.
    void InputRead();
    // Ends the watching thread and waits for it; the destructor does it too.
    void StopWatching();

    // X server helpers for the free functions of BWindow.h.
    static bool DisplayAvailable();
    static bool ScreenFrame(BRect* frame);

private:
    struct Impl;
    struct Watcher;
    explicit XBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> fImpl;
    std::unique_ptr<Watcher> fWatcher;
};
