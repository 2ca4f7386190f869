/*
 * Runs a window whose views belong to a single thread once it is shown. Calls from other threads
 * become tasks: the caller files the work in a map, posts its id and sleeps until the window's
 * thread has run it or the window is destroyed. On an X display, messages handled while the looper
 * runs are followed by a pump that reads X events, turns them into mouse handling or a quit
 * request, and redraws while the dirty flag is set. Offscreen, drawing happens only in snapshots.
 */
#include "interface/BWindow.h"

#include <cairo.h>

#include <algorithm>
#include <new>

#include "app/AppDefs.h"
#include "interface/BBitmap.h"
#include "interface/BMenuField.h"
#include "interface/WindowRegistry.h"
#include "interface/XBackend.h"
#include "kernel/OS.h"

namespace {

// The window's private message codes; they never reach MessageReceived.
enum : uint32 {
    kTaskMessage = 0x5f575453,     // work handed over by another thread
    kXEventsMessage = 0x5f575845,  // the X connection has input
    kUpdateMessage = 0x5f575550,   // draw the window
};

}  // namespace

// Work that another thread waits for; shared so that a waiter outlives a window that quits.
struct BWindow::Task {
    std::function<void()> work;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    status_t result = B_OK;

    void Finish(status_t status) {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        result = status;
        done.notify_all();
    }
};

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32 workspace)
    : BLooper(title),
      fFrame(frame),
      fTitle(title != nullptr ? title : ""),
      fType(type),
      fFlags(flags),
      fWorkspace(workspace),
      fSerial(window_registry::Add()) {}

BWindow::~BWindow() {
    // The looper is stopped before the views its handlers use are deleted, and the X watcher
    // before fX.reset() closes the connection it watches.
    StopLooper();
    if (fX != nullptr) fX->StopWatching();
    fMenuField = nullptr;
    fMouseView = nullptr;
    for (BView* view : fViews) delete view;
    fViews.clear();
    {
        std::lock_guard<std::mutex> guard(fTaskLock);
        // Tasks still filed here will never run; finishing them with B_ERROR wakes their callers,
        // who would otherwise wait for ever.
        for (auto& entry : fTasks) entry.second->Finish(B_ERROR);
        fTasks.clear();
    }
    fX.reset();
    // A window deleted by its own thread is told apart here, since the registry then keeps its
    // entry until that thread ends.
    window_registry::Remove(fSerial, fType == B_MODAL_WINDOW,
                            fLoopThread == std::this_thread::get_id());
}

void BWindow::Show() {
    if (fShown) return;
    fShown = true;
    window_registry::Shown(fSerial, fType == B_MODAL_WINDOW);
    // The X window is made here, before the thread exists; from then on only the window's
    // thread talks to X.
    fX = XBackend::Open(fFrame, fTitle.c_str(), fType, fFlags);
    if (fX != nullptr) {
        fX->Show();
        fX->StartWatching([this] { return PostMessage(kXEventsMessage) == B_OK; });
    }
    PostMessage(kUpdateMessage);
    Run();
}

bool BWindow::IsHidden() const {
    return !fShown;
}

void BWindow::MessageReceived(BMessage* message) {
    BLooper::MessageReceived(message);
}

bool BWindow::QuitRequested() {
    return true;
}

void BWindow::AddChild(BView* child) {
    // A view that already has a parent or window is refused: listed twice, it would be deleted
    // twice by the destructor.
    if (child == nullptr || child->Parent() != nullptr || child->Window() != nullptr) return;
    fViews.push_back(child);
    child->SetWindow(this);
    Invalidate();
}

bool BWindow::RemoveChild(BView* child) {
    auto it = std::find(fViews.begin(), fViews.end(), child);
    if (it == fViews.end()) return false;
    child->SetWindow(nullptr);
    fViews.erase(it);
    Invalidate();
    return true;
}

BView* BWindow::ChildAt(int32 index) const {
    if (index < 0 || index >= CountChildren()) return nullptr;
    return fViews[static_cast<size_t>(index)];
}

BView* BWindow::FindView(const char* name) const {
    for (BView* view : fViews) {
        if (BView* found = view->FindView(name)) return found;
    }
    return nullptr;
}

BView* BWindow::FindView(BPoint where) const {
    if (!Bounds().Contains(where)) return nullptr;
    // Render draws the views in the order added, so the last one lies on top and is asked first.
    for (auto it = fViews.rbegin(); it != fViews.rend(); ++it) {
        if (BView* hit = (*it)->ViewAt(where)) return hit;
    }
    return nullptr;
}

status_t BWindow::DispatchMouse(BPoint where, bool down) {
    return CallOnWindowThread([this, where, down] { HandleMouse(where, down); });
}

// The empty task queues behind the messages already posted, so its turn comes after theirs. Called
// on the window's own thread or before Show, it returns at once and waits for nothing.
status_t BWindow::Sync() {
    return CallOnWindowThread([] {});
}

status_t BWindow::SnapshotPNG(const char* path) {
    if (path == nullptr) return B_BAD_VALUE;
    status_t result = B_ERROR;
    const status_t handed = CallOnWindowThread([this, path, &result] {
        // Both edges of the frame are inside it: from 100 to 499 the integer width is 399 and the
        // image is 400 pixels wide.
        cairo_surface_t* image = cairo_image_surface_create(
            CAIRO_FORMAT_RGB24, fFrame.IntegerWidth() + 1, fFrame.IntegerHeight() + 1);
        cairo_t* cr = cairo_create(image);
        Render(cr, true);
        cairo_destroy(cr);
        result =
            cairo_surface_write_to_png(image, path) == CAIRO_STATUS_SUCCESS ? B_OK : B_IO_ERROR;
        cairo_surface_destroy(image);
    });
    return handed != B_OK ? handed : result;
}

BBitmap* BWindow::Snapshot() {
    BBitmap* bitmap = nullptr;
    CallOnWindowThread([this, &bitmap] {
        auto* made = new (std::nothrow) BBitmap(Bounds(), B_RGB32);
        if (made == nullptr) return;
        if (!made->IsValid()) {
            delete made;
            return;
        }
        // cairo draws straight into the bitmap's own memory, which works because B_RGB32 and RGB24
        // share a layout and the bitmap's row length is passed along.
        cairo_surface_t* image = cairo_image_surface_create_for_data(
            static_cast<unsigned char*>(made->Bits()), CAIRO_FORMAT_RGB24,
            fFrame.IntegerWidth() + 1, fFrame.IntegerHeight() + 1, made->BytesPerRow());
        cairo_t* cr = cairo_create(image);
        Render(cr, true);
        cairo_destroy(cr);
        // Completes pending drawing and ends cairo's use of the bits before the bitmap is handed
        // out.
        cairo_surface_finish(image);
        cairo_surface_destroy(image);
        bitmap = made;
    });
    return bitmap;
}

void BWindow::OpenMenu(BMenuField* field) {
    if (field == nullptr || field->Window() != this) return;
    fMenuField = field;
    fMenuPressed = -1;
    // The view pressed before the menu opened must not get a MouseUp from a later release.
    fMouseView = nullptr;
    Invalidate();
}

void BWindow::CloseMenu() {
    if (fMenuField == nullptr) return;
    fMenuField = nullptr;
    fMenuPressed = -1;
    // UpdateScreen only ever shows the popup, so it has to be taken down here.
    if (fX != nullptr) fX->HidePopup();
    Invalidate();
}

void BWindow::DispatchMessage(BMessage* message) {
    fLoopThread = std::this_thread::get_id();
    switch (message->what) {
        case kTaskMessage: {
            int32 id = 0;
            if (message->FindInt32("id", &id) == B_OK) RunTask(id);
            break;
        }
        case kXEventsMessage:
            break;  // read below, as after every message
        case kUpdateMessage:
            Invalidate();
            break;
        default:
            BLooper::DispatchMessage(message);
            break;
    }
    // A window that is quitting is not drawn again.
    if (fX != nullptr && IsRunning()) PumpX();
}

// Runs the work in place on the window's thread or before Show; otherwise files it under an id,
// posts the id and blocks. B_ERROR means the work did not run.
status_t BWindow::CallOnWindowThread(const std::function<void()>& work) {
    if (!IsRunning() || IsLooperThread()) {
        // Hidden (no thread yet) or already on it: do it here.
        if (IsLooperThread() || !fShown) {
            work();
            return B_OK;
        }
        return B_ERROR;  // shown and quitting
    }
    auto task = std::make_shared<Task>();
    task->work = work;
    int32 id;
    {
        std::lock_guard<std::mutex> guard(fTaskLock);
        id = fNextTask++;
        // Filed before the message is posted: the window's thread could otherwise look the id up
        // too early, find nothing and leave this caller waiting.
        fTasks[id] = task;
    }
    BMessage message(kTaskMessage);
    message.AddInt32("id", id);
    if (PostMessage(&message) != B_OK) {
        std::lock_guard<std::mutex> guard(fTaskLock);
        fTasks.erase(id);
        return B_ERROR;
    }
    std::unique_lock<std::mutex> lock(task->lock);
    task->done.wait(lock, [&] { return task->finished; });
    return task->result;
}

void BWindow::RunTask(int32 id) {
    std::shared_ptr<Task> task;
    {
        std::lock_guard<std::mutex> guard(fTaskLock);
        auto it = fTasks.find(id);
        if (it == fTasks.end()) return;
        task = it->second;
        // Taken out of the map first, so the destructor cannot finish it a second time, and run
        // without the lock, so other threads can file tasks meanwhile.
        fTasks.erase(it);
    }
    task->work();
    task->Finish(B_OK);
}

void BWindow::HandleMouse(BPoint where, bool down) {
    if (fType != B_MODAL_WINDOW && window_registry::ModalShown()) return;
    if (fMenuField != nullptr) {
        // An open menu takes the mouse: a click on an item chooses it, a press elsewhere
        // closes the menu (and that press does nothing more).
        const int32 index = fMenuField->ItemIndexAt(where);
        if (down) {
            if (fMenuField->MenuFrame().Contains(where)) {
                fMenuPressed = index;
                Invalidate();
            } else {
                CloseMenu();
                fSwallowRelease = true;
            }
            return;
        }
        fMenuPressed = -1;
        Invalidate();
        if (index >= 0) {
            // CloseMenu clears fMenuField, so the field is kept here. The item is chosen with the
            // menu already closed, so whatever the choice sets off finds it gone.
            BMenuField* field = fMenuField;
            CloseMenu();
            BMenu* menu = field->Menu();
            if (menu != nullptr) menu->ChooseItem(menu->ItemAt(index));
        }
        // A release anywhere else (the end of the click that opened the menu) keeps it open.
        return;
    }
    if (down) {
        fSwallowRelease = false;
        // Stored before MouseDown runs, because that call may open a menu or detach the view, and
        // both reset fMouseView.
        fMouseView = FindView(where);
        if (fMouseView != nullptr) fMouseView->MouseDown(fMouseView->ConvertFromWindow(where));
        return;
    }
    if (fSwallowRelease) {
        fSwallowRelease = false;
        return;
    }
    // The release goes to the view that was pressed, even when the pointer has left it. The field
    // is cleared first, as MouseUp may remove the view.
    BView* view = fMouseView;
    fMouseView = nullptr;
    if (view != nullptr) view->MouseUp(view->ConvertFromWindow(where));
}

void BWindow::ViewDetached(BView* view) {
    if (fMouseView == view) fMouseView = nullptr;
    if (fMenuField == view) CloseMenu();
}

void BWindow::Render(cairo_t* cr, bool withMenu) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (BView* view : fViews) view->DrawTree(cr);
    if (withMenu && fMenuField != nullptr) {
        const BRect list = fMenuField->MenuFrame();
        cairo_save(cr);
        // DrawMenu draws from the origin, so the origin is moved to the list's corner;
        // UpdateScreen needs no shift because its popup image begins at that corner.
        cairo_translate(cr, list.left, list.top);
        fMenuField->DrawMenu(cr, fMenuPressed);
        cairo_restore(cr);
    }
    cairo_restore(cr);
}

void BWindow::UpdateScreen() {
    // Cleared before drawing, so an Invalidate made meanwhile is kept for the next round of PumpX.
    fDirty = false;
    cairo_surface_t* image = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, fFrame.IntegerWidth() + 1, fFrame.IntegerHeight() + 1);
    cairo_t* cr = cairo_create(image);
    // On screen the open menu is a window of its own, so it may reach past this one.
    Render(cr, false);
    cairo_destroy(cr);
    fX->Present(image);
    cairo_surface_destroy(image);
    if (fMenuField != nullptr) {
        const BRect list = fMenuField->MenuFrame();
        cairo_surface_t* popup = cairo_image_surface_create(
            CAIRO_FORMAT_RGB24, list.IntegerWidth() + 1, list.IntegerHeight() + 1);
        cairo_t* pcr = cairo_create(popup);
        fMenuField->DrawMenu(pcr, fMenuPressed);
        cairo_destroy(pcr);
        fX->ShowPopup(list, popup);
        cairo_surface_destroy(popup);
    }
}

void BWindow::PumpX() {
    // Handle what has arrived, draw, and look again: drawing may have read more events into
    // Xlib's queue, where the pump thread cannot see them.
    for (;;) {
        XBackend::Event event;
        while (fX->NextEvent(&event)) {
            switch (event.kind) {
                case XBackend::Event::kExpose:
                    Invalidate();
                    break;
                case XBackend::Event::kPress:
                    HandleMouse(event.where, true);
                    break;
                case XBackend::Event::kRelease:
                    HandleMouse(event.where, false);
                    break;
                case XBackend::Event::kClose:
                case XBackend::Event::kLost:
                    PostMessage(B_QUIT_REQUESTED);
                    break;
            }
        }
        // The loop ends with the event queue empty and nothing dirty; a Draw that invalidated the
        // window every time would keep it running for ever.
        if (!fDirty) break;
        UpdateScreen();
    }
    fX->InputRead();
}
