/*
 * Runs a thread that takes messages from a queue and dispatches them outside the lock, so a
 * handler may post again. fLock guards the queue and the state flags, and fWake tells Loop() of a
 * new message or a quit. Quit() from another thread joins and deletes; from a handler it only sets
 * flags and Loop() deletes afterwards. A looper ended by Quit() must therefore have been made with
 * new.
 */
#include "app/BLooper.h"

#include <new>

#include "app/AppDefs.h"

BLooper::BLooper(const char* name) : fName(name != nullptr ? name : "") {}

BLooper::~BLooper() {
    StopLooper();
}

thread_id BLooper::Run() {
    std::lock_guard<std::mutex> guard(fLock);
    // fQuitting is not reset, so a stopped looper cannot be run again.
    if (fRunning || fQuitting) return B_ERROR;
    try {
        // Loop() needs fLock first, so it handles nothing before fThread and fRunning are set.
        fThread = std::thread(&BLooper::Loop, this);
    } catch (const std::system_error&) {
        return B_NO_MEMORY;
    }
    fRunning = true;
    return 1;
}

void BLooper::StopLooper() {
    {
        std::lock_guard<std::mutex> guard(fLock);
        fQuitting = true;
        fQueue.clear();
    }
    fWake.notify_all();
    // The lock is released by now: the loop needs it to see fQuitting, and a join while holding it
    // would deadlock.
    if (fThread.joinable()) {
        if (fThread.get_id() == std::this_thread::get_id())
            fThread.detach();
        else
            fThread.join();
    }
    std::lock_guard<std::mutex> guard(fLock);
    fRunning = false;
}

void BLooper::Quit() {
    if (IsLooperThread()) {
        // Inside a handler: the loop notices after the handler returns and deletes us.
        std::lock_guard<std::mutex> guard(fLock);
        fQuitting = true;
        fDeleteWhenDone = true;
        fQueue.clear();
        return;
    }
    StopLooper();
    delete this;
}

void BLooper::MessagePosted(const BMessage*) {}

status_t BLooper::PostMessage(const BMessage* message) {
    if (message == nullptr) return B_BAD_VALUE;
    // Called without fLock, so an override may use the methods that lock. It also runs for a
    // message that is then refused because the looper is quitting.
    MessagePosted(message);
    std::unique_ptr<BMessage> copy;
    try {
        copy = std::make_unique<BMessage>(*message);
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    std::lock_guard<std::mutex> guard(fLock);
    if (fQuitting) return B_ERROR;
    try {
        fQueue.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    // Notified under the lock: once it is released the looper may handle this message, quit
    // and delete itself, condition variable and all.
    fWake.notify_one();
    return B_OK;
}

status_t BLooper::PostMessage(uint32 what) {
    BMessage message(what);
    return PostMessage(&message);
}

void BLooper::MessageReceived(BMessage* message) {
    if (message->what == B_QUIT_REQUESTED && QuitRequested()) Quit();
}

bool BLooper::QuitRequested() {
    return true;
}

void BLooper::DispatchMessage(BMessage* message) {
    MessageReceived(message);
}

bool BLooper::IsRunning() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fRunning && !fQuitting;
}

bool BLooper::IsLooperThread() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fThread.joinable() && fThread.get_id() == std::this_thread::get_id();
}

int32 BLooper::CountQueued() const {
    std::lock_guard<std::mutex> guard(fLock);
    return static_cast<int32>(fQueue.size());
}

bool BLooper::AllHandled() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fQueue.empty() && !fHandling;
}

void BLooper::Loop() {
    for (;;) {
        std::unique_ptr<BMessage> message;
        {
            std::unique_lock<std::mutex> lock(fLock);
            fWake.wait(lock, [this] { return fQuitting || !fQueue.empty(); });
            // Checked before the queue, so quitting wins over waiting messages. Without
            // fDeleteWhenDone the object belongs to whoever called StopLooper().
            if (fQuitting) {
                if (!fDeleteWhenDone) return;
                break;
            }
            message = std::move(fQueue.front());
            fQueue.pop_front();
            // Set under the same lock as the pop, so AllHandled() cannot miss a message between
            // queue and handler.
            fHandling = true;
        }
        DispatchMessage(message.get());
        message.reset();
        std::lock_guard<std::mutex> guard(fLock);
        fHandling = false;
    }
    // Quit() was called from a handler: nobody else will join us, so detach and delete.
    fThread.detach();
    {
        // The inner block releases the mutex before the delete destroys it.
        std::lock_guard<std::mutex> guard(fLock);
        fRunning = false;
    }
    delete this;
}
