// A window: a looper with its own thread and a tree of views that it draws with cairo. It is
// hidden until Show(). With an X display ($DISPLAY set and reachable) a shown window is a
// real X window at its frame, taking mouse clicks and the window manager's close request;
// without one it runs offscreen: its thread, views, mouse dispatch and snapshots all work.
//
// Threads: the views belong to the window's thread once the window is shown. Other threads
// reach them through DispatchMouse, Sync and SnapshotPNG, which hand their work to the
// window's thread and wait for it. Before Show (no thread yet) those run on the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/BLooper.h"
#include "interface/BRect.h"
#include "interface/BView.h"
#include "interface/InterfaceDefs.h"

class BBitmap;
class BMenuField;
class XBackend;

class BWindow : public BLooper {
public:
    // `frame` is the content area in screen coordinates.
    BWindow(BRect frame, const char* title, window_type type, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    // Stops the thread, closes the X window and deletes the views.
    ~BWindow() override;

    // Shows the window; the first call starts its thread.
    void Show();
    bool IsHidden() const;

    // The base handling of a message the window does not handle itself: a
    // B_QUIT_REQUESTED quits the window when QuitRequested() agrees; others are dropped.
    void MessageReceived(BMessage* message) override;
    bool QuitRequested() override;

    void AddChild(BView* child);  // a top-level view; the window owns it
    bool RemoveChild(BView* child);
    int32 CountChildren() const { return static_cast<int32>(fViews.size()); }
    BView* ChildAt(int32 index) const;
    // The first view named `name`, depth first in the order added.
    BView* FindView(const char* name) const;
    // The view under `where` (window coordinates): the deepest one whose frame holds the
    // point with every ancestor's bounds holding it too (a parent clips its children).
    BView* FindView(BPoint where) const;

    BRect Frame() const { return fFrame; }
    BRect Bounds() const { return BRect(0, 0, fFrame.Width(), fFrame.Height()); }
    const char* Title() const { return fTitle.c_str(); }
    window_type Type() const { return fType; }
    uint32 Flags() const { return fFlags; }
    uint32 Workspaces() const { return fWorkspace; }

    // A mouse button going down or up at `where` (window coordinates), as a click on the
    // screen would give it: a press and release on a control clicks it; a press on a
    // pop-up field opens its menu, a click on an item then chooses it. On a shown window
    // this runs on the window's thread and returns when it has been handled there (messages
    // the click sends are queued by then; Sync waits for them). B_ERROR when the window is
    // quitting. While a B_MODAL_WINDOW is shown, other windows take no mouse input.
    status_t DispatchMouse(BPoint where, bool down);
    // Returns once every message posted to the window before the call has been handled.
    // B_ERROR when the window quit first.
    status_t Sync();
    // Draws the window as it stands (with an open menu over it) into a PNG file.
    status_t SnapshotPNG(const char* path);
    // The same drawing as a new B_RGB32 bitmap of the window's size; the caller owns it.
    BBitmap* Snapshot();

    // Asks for the window to be drawn again (views call it when they change).
    void Invalidate() { fDirty = true; }
    // The field whose menu is open, null when none is.
    BMenuField* OpenMenuField() const { return fMenuField; }
    // Opens `field`'s menu as a list below its pop-up button (kit-internal use).
    void OpenMenu(BMenuField* field);
    void CloseMenu();
    // True when the window shows on an X display.
    bool IsOnScreen() const { return fX != nullptr; }

protected:
    void DispatchMessage(BMessage* message) override;

private:
    friend class BView;

    struct Task;
    status_t CallOnWindowThread(const std::function<void()>& work);
    void RunTask(int32 id);
    void HandleMouse(BPoint where, bool down);
    void ViewDetached(BView* view);
    void Render(cairo_t* cr, bool withMenu);
    void UpdateScreen();
    void PumpX();

    BRect fFrame;
    std::string fTitle;
    window_type fType;
    uint32 fFlags;
    uint32 fWorkspace;
    std::vector<BView*> fViews;
    bool fShown = false;
    std::atomic<bool> fDirty{true};
    uint64 fSerial;               // the window's number in the list of windows
    std::thread::id fLoopThread;  // the thread that handles the messages, once it has begun

    // Mouse state: the view a press went down on, and the open menu.
    BView* fMouseView = nullptr;
    BMenuField* fMenuField = nullptr;
    int32 fMenuPressed = -1;
    bool fSwallowRelease = false;

    // Work handed over by other threads.
    std::mutex fTaskLock;
    std::map<int32, std::shared_ptr<Task>> fTasks;
    int32 fNextTask = 1;

    // The X side; null offscreen. Its watching thread only wakes the window's thread, which
    // alone talks to X.
    std::unique_ptr<XBackend> fX;
};

// True when $DISPLAY is set and an X connection opens.
bool display_available();
// The screen's frame, or (0, 0, 1023, 767) without a display.
BRect screen_frame();
// Blocks until every window that was shown has quit.
void wait_for_windows_closed();
// The same with a limit: B_OK, or B_TIMED_OUT when shown windows remain after `timeout`
// microseconds.
status_t wait_for_windows_closed(bigtime_t timeout);
// Windows that exist (built and not yet deleted), shown or not.
int32 count_windows();
