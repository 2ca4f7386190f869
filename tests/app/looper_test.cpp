/*
 * Exercises BLooper across real threads: tests post messages, the looper's own thread handles
 * them, and what happened there is read back through mutex-guarded fields or an atomic flag. Every
 * looper is created with new and never deleted here; it ends through Quit or a posted
 * B_QUIT_REQUESTED. The subclasses' destructors call StopLooper first, while the members a running
 * handler uses still exist.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/AppDefs.h"
#include "app/BLooper.h"
#include "support/wait_until.h"

namespace zorv::test {
namespace {

// Records the order and thread of every message handled.
class RecordingLooper : public BLooper {
public:
    RecordingLooper() : BLooper("recorder") {}
    ~RecordingLooper() override { StopLooper(); }

    // Both vectors grow together under the lock, so entry i of each belongs to the same message.
    void MessageReceived(BMessage* message) override {
        std::lock_guard<std::mutex> guard(lock);
        if (message->what == B_QUIT_REQUESTED) {
            BLooper::MessageReceived(message);
            return;
        }
        int32 n = 0;
        message->FindInt32("n", &n);
        seen.push_back(n);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }

    // The predicate is tested before sleeping, so this returns at once if enough messages were
    // already handled; false after ten seconds.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return seen.size() >= count; });
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<int32> seen;
    std::vector<std::thread::id> threads;
};

TEST(BLooper, DeliversPostedCopiesInOrderOnItsOwnThread) {
    auto* looper = new RecordingLooper;
    // Posted before Run: queued, handled once the thread runs.
    for (int32 i = 0; i < 3; ++i) {
        // Each message dies with its loop pass, before Run is called, so delivery can only work
        // from a copy.
        BMessage message(1);
        message.AddInt32("n", i);
        ASSERT_EQ(looper->PostMessage(&message), B_OK);
    }
    ASSERT_GT(looper->Run(), 0);
    std::thread poster([looper] {
        for (int32 i = 3; i < 200; ++i) {
            BMessage message(1);
            message.AddInt32("n", i);
            looper->PostMessage(&message);
        }
    });
    poster.join();
    ASSERT_TRUE(looper->waitFor(200));
    {
        std::lock_guard<std::mutex> guard(looper->lock);
        for (int32 i = 0; i < 200; ++i) EXPECT_EQ(looper->seen[i], i);
        for (auto id : looper->threads) {
            EXPECT_NE(id, std::this_thread::get_id());
            EXPECT_EQ(id, looper->threads.front());
        }
    }
    // The guard is released by now: a handler needs the same lock, and Quit waits for one in
    // progress.
    looper->Quit();
}

TEST(BLooper, PostNeverWaitsForASlowHandler) {
    struct Slow : BLooper {
        ~Slow() override { StopLooper(); }
        void MessageReceived(BMessage*) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    };
    auto* looper = new Slow;
    looper->Run();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) looper->PostMessage(uint32(1));
    // Five handlers take 1000 ms in all; a post that waited out even one could cost 200 ms,
    // already over the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    looper->Quit();  // drops the queue; returns after the handler in progress
}

// A message taken from the queue is not handled until its handler has returned: a wait for
// "everything posted so far" that skips the round trip relies on it.
TEST(BLooper, AllHandledOnlyOnceTheLastHandlerHasReturned) {
    struct Held : BLooper {
        ~Held() override { StopLooper(); }
        void MessageReceived(BMessage*) override {
            std::unique_lock<std::mutex> guard(lock);
            started = true;
            changed.notify_all();
            // Waiting gives up the lock, so the test can take it. The one condition variable
            // carries both signals: started to the test, released to the handler.
            changed.wait(guard, [&] { return released; });
        }
        std::mutex lock;
        std::condition_variable changed;
        bool started = false;
        bool released = false;
    };
    auto* looper = new Held;
    EXPECT_TRUE(looper->AllHandled()) << "nothing posted";
    looper->PostMessage(uint32(1));
    EXPECT_FALSE(looper->AllHandled()) << "queued before the thread runs";
    looper->Run();
    {
        std::unique_lock<std::mutex> guard(looper->lock);
        ASSERT_TRUE(looper->changed.wait_for(guard, std::chrono::seconds(10),
                                             [&] { return looper->started; }));
        // The handler needs the lock held here to leave its wait, so it cannot return during these
        // two checks.
        EXPECT_EQ(looper->CountQueued(), 0);
        EXPECT_FALSE(looper->AllHandled()) << "taken from the queue, still being handled";
        looper->released = true;
    }
    looper->changed.notify_all();
    waitUntil([&] { return looper->AllHandled(); }, std::chrono::seconds(10));
    EXPECT_TRUE(looper->AllHandled());
    looper->Quit();
}

TEST(BLooper, QuitRequestedMessageEndsAndDeletesTheLooper) {
    struct Flagged : BLooper {
        explicit Flagged(std::atomic<bool>* gone) : gone(gone) {}
        ~Flagged() override {
            StopLooper();
            *gone = true;
        }
        // Points into the test's frame, because a deleted looper cannot be asked whether it is
        // gone.
        std::atomic<bool>* gone;
    };
    std::atomic<bool> gone{false};
    auto* looper = new Flagged(&gone);
    looper->Run();
    // The looper may be deleted at any moment from here on, so the pointer is not used again.
    looper->PostMessage(B_QUIT_REQUESTED);
    waitUntil([&] { return gone.load(); }, std::chrono::seconds(5));
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace zorv::test
