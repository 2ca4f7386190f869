/*
 * Keeps one process-wide record of windows: how many exist, which are shown and how many of those
 * are modal. A window enters on construction, is marked when shown and leaves on destruction; each
 * removal wakes the waiters, which sleep until no shown window is left. One lock guards it all.
 */
#include "interface/WindowRegistry.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "interface/BWindow.h"

namespace window_registry {
namespace {

struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    int32 count = 0;
    uint64 lastSerial = 0;
    std::set<uint64> shown;  // by serial: a window's address may be taken by the next one
    int32 modalShown = 0;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

void Forget(uint64 serial, bool modal) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    --registry.count;
    // A window that was never shown is not in the set, so the modal count, raised only by Shown,
    // stays as it is.
    if (registry.shown.erase(serial) != 0 && modal) --registry.modalShown;
    registry.changed.notify_all();
}

// Does its work when the thread that holds it ends, so a waiter is not released while a window's
// thread is still finishing after deleting its own window.
struct ForgetAtThreadEnd {
    std::vector<std::pair<uint64, bool>> windows;
    ~ForgetAtThreadEnd() {
        for (const auto& window : windows) Forget(window.first, window.second);
    }
};
thread_local ForgetAtThreadEnd tForget;

}  // namespace

uint64 Add() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    ++registry.count;
    return ++registry.lastSerial;
}

void Shown(uint64 serial, bool modal) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.shown.insert(serial);
    // The set ignores a repeated serial but this count does not, so Shown must be called once per
    // window; BWindow::Show sees to that.
    if (modal) ++registry.modalShown;
}

void Remove(uint64 serial, bool modal, bool onOwnThread) {
    if (onOwnThread)
        tForget.windows.emplace_back(serial, modal);
    else
        Forget(serial, modal);
}

bool ModalShown() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.modalShown > 0;
}

}  // namespace window_registry

using window_registry::TheRegistry;

void wait_for_windows_closed() {
    auto& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.lock);
    registry.changed.wait(lock, [&] { return registry.shown.empty(); });
}

status_t wait_for_windows_closed(bigtime_t timeout) {
    auto& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.lock);
    // The condition is tested again at the limit, so a zero timeout simply polls.
    const bool closed = registry.changed.wait_for(lock, std::chrono::microseconds(timeout),
                                                  [&] { return registry.shown.empty(); });
    return closed ? B_OK : B_TIMED_OUT;
}

int32 count_windows() {
    auto& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.count;
}
