/*
 * Puts a window's cairo image on an X11 display and turns what comes back into a few event kinds.
 * Open makes the connection and the window, Show maps it, and Present and ShowPopup paint through
 * cairo surfaces bound to the X windows. The watching thread polls the connection, sends one wake
 * and then waits until InputRead clears the posted flag, while NextEvent does the reading on the
 * window's side. A broken connection sets a lost flag, after which the drawing calls do nothing
 * and NextEvent reports the loss once.
 */
#include "interface/XBackend.h"

#include "interface/BWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Runs once per process, since several windows may open connections from different threads.
// XInitThreads must come before other Xlib calls, so OpenDisplay goes through here before it opens
// anything.
void InitX() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        // Xlib's default handlers end the program; a window instead closes when its
        // connection is lost, and a failed request only fails.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // Returning lets Xlib go on to the exit handler of the display concerned, which for a
        // window is the one that Open installs.
        XSetIOErrorHandler([](Display*) { return 0; });
    });
}

// An unset or empty DISPLAY gives null before Xlib is touched.
Display* OpenDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    InitX();
    return XOpenDisplay(name);
}

}  // namespace

struct XBackend::Impl {
    Display* display = nullptr;
    Window window = 0;
    // Made by the first ShowPopup and kept, hidden or shown, until the backend goes.
    Window popup = 0;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* popupSurface = nullptr;
    BRect frame;
    // In window coordinates, as ShowPopup got it; NextEvent adds its corner to clicks in the
    // pop-up.
    BRect popupFrame;
    bool popupShown = false;
    // Set by the exit handler from inside whichever Xlib call finds the connection broken, so it
    // can change in the middle of a method.
    bool lost = false;
    bool lostReported = false;
    Atom wmDelete = 0;

    ~Impl() {
        // The surfaces refer to the windows and the connection, so they go first, then the
        // windows, then the display.
        if (popupSurface != nullptr) cairo_surface_destroy(popupSurface);
        if (surface != nullptr) cairo_surface_destroy(surface);
        if (display == nullptr) return;
        if (!lost) {
            if (popup != 0) XDestroyWindow(display, popup);
            if (window != 0) XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        // A lost connection is left as it is: closing it would only fail again.
    }

    void Paint(cairo_surface_t* target, cairo_surface_t* image) {
        cairo_t* cr = cairo_create(target);
        // SOURCE replaces the target's pixels instead of blending, so nothing of the previous
        // picture shows through a transparent part.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        // Two buffers have to be emptied: cairo's pending drawing goes to Xlib, then Xlib's queued
        // requests go to the server. Without the second, the picture could wait until some later
        // call flushes.
        cairo_surface_flush(target);
        XFlush(display);
    }
};

// The watching thread and its handshake with the window's thread.
struct XBackend::Watcher {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool posted = false;  // a wake is out and its input not yet read
    bool stop = false;
    int pipe[2] = {-1, -1};  // written to end the poll

    void ClosePipe() {
        for (int& fd : pipe) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    // Loops on the watching thread with no time limit, over two descriptors: the X connection, and
    // the pipe that StopWatching writes to. It reads nothing from the connection itself, so
    // pending input keeps it readable until the window's thread takes it.
    void Run(int xfd, const std::function<bool()>& wakeWindow) {
        for (;;) {
            pollfd fds[2] = {{xfd, POLLIN, 0}, {pipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the connection, so a stop wins when both are ready.
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            std::unique_lock<std::mutex> guard(lock);
            if (stop) return;
            if (!posted) {
                posted = true;
                // The lock is released during the call, so InputRead and StopWatching can take it
                // from the window's thread meanwhile. posted is set beforehand; if InputRead
                // clears it before the wait below begins, the condition already holds and no
                // notification is missed.
                guard.unlock();
                if (!wakeWindow()) return;
                guard.lock();
            }
            // Polling again before the input is read would return at once, over and over, because
            // the connection is still readable.
            wake.wait(guard, [this] { return !posted || stop; });
            if (stop) return;
            // A connection that hung up stays readable; the window's thread has seen it.
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
        }
    }
};

XBackend::XBackend(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {}

// The thread must have ended before fImpl closes the connection whose descriptor it polls.
XBackend::~XBackend() {
    StopWatching();
}

bool XBackend::StartWatching(std::function<bool()> wake) {
    if (fWatcher != nullptr) return false;
    auto watcher = std::make_unique<Watcher>();
    if (::pipe(watcher->pipe) != 0) return false;
    const int xfd = Fd();
    // The thread keeps a plain pointer to the Watcher. Moving the unique_ptr into fWatcher leaves
    // the object where it is, and StopWatching joins before it frees it.
    Watcher* w = watcher.get();
    try {
        watcher->thread = std::thread([w, xfd, wake = std::move(wake)] { w->Run(xfd, wake); });
    } catch (const std::system_error&) {
        // No thread exists to use the pipe, and Watcher has no destructor that would close it.
        watcher->ClosePipe();
        return false;
    }
    fWatcher = std::move(watcher);
    return true;
}

// Call it after each wake, or the thread stays in its wait and announces no further input.
void XBackend::InputRead() {
    if (fWatcher == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(fWatcher->lock);
        fWatcher->posted = false;
    }
    fWatcher->wake.notify_all();
}

// The thread may be blocked in either of two places, so both are released: the flag and
// notification end the wait for InputRead, the byte in the pipe ends the poll. The join also waits
// for a wake call in progress. It must not run on the watching thread, which cannot join itself. A
// second call finds no watcher and returns.
void XBackend::StopWatching() {
    if (fWatcher == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(fWatcher->lock);
        fWatcher->stop = true;
    }
    fWatcher->wake.notify_all();
    const char byte = 0;
    [[maybe_unused]] ssize_t written = write(fWatcher->pipe[1], &byte, 1);
    if (fWatcher->thread.joinable()) fWatcher->thread.join();
    fWatcher->ClosePipe();
    fWatcher.reset();
}

std::unique_ptr<XBackend> XBackend::Open(BRect frame, const char* title, window_type type,
                                         uint32 flags) {
    Display* display = OpenDisplay();
    if (display == nullptr) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->frame = frame;
    // The handler holds the address of the Impl, which stays the same when the unique_ptr is moved
    // into the XBackend.
    XSetIOErrorExitHandler(
        display, [](Display*, void* data) { static_cast<Impl*>(data)->lost = true; }, impl.get());

    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int x = static_cast<int>(frame.left);
    const int y = static_cast<int>(frame.top);
    // A rectangle's edges are inclusive, hence the 1 added; ScreenFrame does the reverse, giving a
    // 1920 pixel wide screen a right edge of 1919.
    const unsigned width = static_cast<unsigned>(frame.IntegerWidth() + 1);
    const unsigned height = static_cast<unsigned>(frame.IntegerHeight() + 1);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display, screen);
    // StructureNotifyMask brings the DestroyNotify that NextEvent turns into kLost.
    attributes.event_mask =
        ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    impl->window = XCreateWindow(display, root, x, y, width, height, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixel | CWEventMask, &attributes);

    // Ask the window manager to keep the position we give (the content's top left, not its
    // decoration's) and, when not resizable, the size.
    XSizeHints* hints = XAllocSizeHints();
    if (hints != nullptr) {
        hints->flags = USPosition | PPosition | USSize | PSize | PWinGravity;
        hints->x = x;
        hints->y = y;
        hints->width = static_cast<int>(width);
        hints->height = static_cast<int>(height);
        hints->win_gravity = StaticGravity;
        if ((flags & B_NOT_RESIZABLE) != 0) {
            // Equal minimum and maximum sizes are how a window manager is told that the size is
            // fixed.
            hints->flags |= PMinSize | PMaxSize;
            hints->min_width = hints->max_width = static_cast<int>(width);
            hints->min_height = hints->max_height = static_cast<int>(height);
        }
        XSetWMNormalHints(display, impl->window, hints);
        XFree(hints);
    }
    const char* name = title != nullptr ? title : "";
    XStoreName(display, impl->window, name);
    // _NET_WM_NAME carries the title as UTF-8, for window managers that prefer it to the older
    // property set by XStoreName.
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, impl->window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(name),
                    static_cast<int>(std::strlen(name)));
    XClassHint classHint;
    char resName[] = "zorv";
    char resClass[] = "Zorv";
    classHint.res_name = resName;
    classHint.res_class = resClass;
    XSetClassHint(display, impl->window, &classHint);
    // With this protocol registered, the close button sends a ClientMessage, which NextEvent
    // reports as kClose; otherwise a window manager may simply cut the connection.
    impl->wmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, impl->window, &impl->wmDelete, 1);
    // Both properties are set before Show maps the window, because window managers read the
    // initial type and state at that moment. Xlib takes format 32 data as an array of longs, so an
    // Atom can be passed as it is.
    if (type == B_MODAL_WINDOW) {
        Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(display, impl->window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                        XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
        Atom modal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
        XChangeProperty(display, impl->window, XInternAtom(display, "_NET_WM_STATE", False),
                        XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&modal), 1);
    }
    impl->surface = cairo_xlib_surface_create(display, impl->window, DefaultVisual(display, screen),
                                              static_cast<int>(width), static_cast<int>(height));
    return std::unique_ptr<XBackend>(new XBackend(std::move(impl)));
}

int XBackend::Fd() const {
    return ::XConnectionNumber(fImpl->display);
}

void XBackend::Show() {
    Impl& x = *fImpl;
    if (x.lost) return;
    XMapRaised(x.display, x.window);
    // Some window managers place a window when it is mapped; put it back where it belongs.
    XMoveWindow(x.display, x.window, static_cast<int>(x.frame.left), static_cast<int>(x.frame.top));
    XFlush(x.display);
}

void XBackend::Present(cairo_surface_t* image) {
    if (fImpl->lost) return;
    fImpl->Paint(fImpl->surface, image);
}

void XBackend::ShowPopup(BRect frame, cairo_surface_t* image) {
    Impl& x = *fImpl;
    if (x.lost) return;
    const int screen = DefaultScreen(x.display);
    const Window root = RootWindow(x.display, screen);
    int originX = 0;
    int originY = 0;
    Window child = 0;
    // Asks the server where the window stands now, since the user may have moved it away from its
    // frame. With the content at (100, 50), a pop-up frame starting at (10, 20) is placed at (110,
    // 70).
    XTranslateCoordinates(x.display, x.window, root, 0, 0, &originX, &originY, &child);
    const int left = originX + static_cast<int>(frame.left);
    const int top = originY + static_cast<int>(frame.top);
    const unsigned width = static_cast<unsigned>(frame.IntegerWidth() + 1);
    const unsigned height = static_cast<unsigned>(frame.IntegerHeight() + 1);
    if (x.popup == 0) {
        XSetWindowAttributes attributes{};
        // The window manager leaves an override-redirect window alone: no decoration, and the
        // position is taken as given.
        attributes.override_redirect = True;
        attributes.save_under = True;
        attributes.background_pixel = WhitePixel(x.display, screen);
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
        x.popup = XCreateWindow(x.display, root, left, top, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWSaveUnder | CWBackPixel | CWEventMask,
                                &attributes);
        XSetTransientForHint(x.display, x.popup, x.window);
        x.popupSurface =
            cairo_xlib_surface_create(x.display, x.popup, DefaultVisual(x.display, screen),
                                      static_cast<int>(width), static_cast<int>(height));
    } else {
        XMoveResizeWindow(x.display, x.popup, left, top, width, height);
        // Cairo does not notice that the X window was resized; with the old size it would clip the
        // new picture.
        cairo_xlib_surface_set_size(x.popupSurface, static_cast<int>(width),
                                    static_cast<int>(height));
    }
    x.popupFrame = frame;
    if (!x.popupShown) {
        XMapRaised(x.display, x.popup);
        x.popupShown = true;
    }
    x.Paint(x.popupSurface, image);
}

void XBackend::HidePopup() {
    Impl& x = *fImpl;
    // The window and its surface are kept, so the next ShowPopup only moves, resizes and maps
    // them.
    if (x.lost || x.popup == 0 || !x.popupShown) return;
    XUnmapWindow(x.display, x.popup);
    x.popupShown = false;
    XFlush(x.display);
}

// Events of no interest are skipped within the loop, so false means that the queue holds nothing
// more for the caller, not merely that one event was ignored.
bool XBackend::NextEvent(Event* event) {
    Impl& x = *fImpl;
    while (!x.lost && XPending(x.display) > 0) {
        XEvent e;
        XNextEvent(x.display, &e);
        // XNextEvent can return because the connection broke, and then e holds no event.
        if (x.lost) break;
        const bool fromPopup = e.xany.window == x.popup && x.popup != 0;
        switch (e.type) {
            case Expose:
                // count tells how many expose events are still to follow. A run with counts 2, 1,
                // 0 gives one kExpose, at the last.
                if (e.xexpose.count != 0) continue;
                event->kind = Event::kExpose;
                return true;
            case ButtonPress:
            case ButtonRelease: {
                // Other buttons are dropped, including the wheel, which X reports as button
                // presses.
                if (e.xbutton.button != Button1) continue;
                event->kind = e.type == ButtonPress ? Event::kPress : Event::kRelease;
                event->where =
                    BPoint(static_cast<float>(e.xbutton.x), static_cast<float>(e.xbutton.y));
                // The pop-up reports positions from its own corner. With its frame at (10, 20), a
                // click at (5, 3) becomes (15, 23) in the window.
                if (fromPopup) event->where = event->where + x.popupFrame.LeftTop();
                return true;
            }
            case ClientMessage:
                if (e.xclient.window == x.window &&
                    static_cast<Atom>(e.xclient.data.l[0]) == x.wmDelete) {
                    event->kind = Event::kClose;
                    return true;
                }
                continue;
            case DestroyNotify:
                // Destroyed by someone else: as good as a lost connection for this window.
                if (e.xdestroywindow.window != x.window) continue;
                x.window = 0;
                event->kind = Event::kLost;
                return true;
            default:
                continue;
        }
    }
    if (x.lost) {
        event->kind = Event::kLost;
        // Reported once; the window then closes.
        return !std::exchange(x.lostReported, true);
    }
    return false;
}

bool XBackend::DisplayAvailable() {
    Display* display = OpenDisplay();
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

bool XBackend::ScreenFrame(BRect* frame) {
    Display* display = OpenDisplay();
    if (display == nullptr) return false;
    const int screen = DefaultScreen(display);
    *frame = BRect(0, 0, static_cast<float>(DisplayWidth(display, screen) - 1),
                   static_cast<float>(DisplayHeight(display, screen) - 1));
    XCloseDisplay(display);
    return true;
}

bool display_available() {
    return XBackend::DisplayAvailable();
}

// Without a display the answer is a 1024 by 768 screen, so callers get a usable rectangle either
// way.
BRect screen_frame() {
    BRect frame;
    if (XBackend::ScreenFrame(&frame)) return frame;
    return BRect(0, 0, 1023, 767);
}
