// A thread with a message queue. Messages posted to it are copied and handled, in the order
// posted, by MessageReceived on the looper's own thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app/BMessage.h"
#include "support/SupportDefs.h"

class BLooper {
public:
    explicit BLooper(const char* name = nullptr);
    BLooper(const BLooper&) = delete;
    BLooper& operator=(const BLooper&) = delete;
    // Deleting a looper that still runs stops it first (see Quit for the usual way).
    virtual ~BLooper();

    // Starts the looper's thread; messages posted before are handled once it runs.
    thread_id Run();
    // Ends the thread after the message being handled and deletes the looper. Messages still
    // queued are dropped. From another thread this waits for the looper's thread to end; from
    // the looper's own thread (inside MessageReceived) it returns at once and the deletion
    // follows when the handler returns.
    virtual void Quit();

    // Queues a copy of `message` (or a new message with `what`) and returns at once; never
    // waits for the handling. B_BAD_VALUE for a null message, B_ERROR once quitting began.
    status_t PostMessage(const BMessage* message);
    status_t PostMessage(uint32 what);

    // Handles one message on the looper's thread. The default drops it, except
    // B_QUIT_REQUESTED, which calls Quit() when QuitRequested() agrees.
    virtual void MessageReceived(BMessage* message);
    // Asked before a B_QUIT_REQUESTED quits the looper; the default agrees.
    virtual bool QuitRequested();
    // Hands each message taken from the queue to its handling, on the looper's thread. The
    // default calls MessageReceived; a subclass may take its own private codes first.
    virtual void DispatchMessage(BMessage* message);

    bool IsRunning() const;
    // True on the looper's own thread.
    bool IsLooperThread() const;
    const char* Name() const { return fName.c_str(); }
    // Messages queued and not yet taken by the thread.
    int32 CountQueued() const;
    // True when every message posted so far has been handled (none queued, none being
    // handled).
    bool AllHandled() const;

protected:
    // Called by PostMessage on the posting thread, before the message is queued; the default
    // does nothing. For a looper that must know at once what was posted to it.
    virtual void MessagePosted(const BMessage* message);
    // Stops and joins the thread without deleting; for subclasses' destructors, which must
    // stop the thread before their own members go away.
    void StopLooper();

private:
    void Loop();

    std::string fName;
    mutable std::mutex fLock;
    std::condition_variable fWake;
    std::deque<std::unique_ptr<BMessage>> fQueue;
    std::thread fThread;
    bool fRunning = false;
    bool fQuitting = false;
    bool fDeleteWhenDone = false;
    bool fHandling = false;  // a message taken from the queue is being handled
};
