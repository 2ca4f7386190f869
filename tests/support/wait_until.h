// For what gives no callback (a file that appears, a pixel that changes, a process's state):
// the predicate is asked again and again until it holds or the deadline passes.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace zorv::test {

// True as soon as `done()` is; false when `limit` passed first (`done()` is asked once more at
// the deadline).
template <typename Predicate>
bool waitUntil(Predicate&& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return done();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    }
    return true;
}

}  // namespace zorv::test
