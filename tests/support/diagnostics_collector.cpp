/*
 * Collects messages on the looper's own thread and lets the test's thread read them under one
 * lock. Queries first call sync(), which posts a marker message and waits until it has been
 * handled, so what was posted earlier is already counted. The two wait methods skip the marker and
 * sleep on the condition variable that each handled message signals.
 */
#include "diagnostics_collector.h"

#include <algorithm>

#include "host_interface/entry_points.h"

namespace zorv::test {
namespace {

constexpr uint32 kSyncWhat = 0x7473796E;  // 'tsyn'
// A looper that does not come round within this long is stuck; texts() then returns what it
// has rather than hang the test.
constexpr std::chrono::seconds kSyncLimit(10);

}  // namespace

DiagnosticsCollector::DiagnosticsCollector() : BLooper("test diagnostics") {
    Run();
}

// The looper thread uses the lock and the lists, so it has to stop before the members are
// destroyed.
DiagnosticsCollector::~DiagnosticsCollector() {
    StopLooper();
}

void DiagnosticsCollector::MessageReceived(BMessage* message) {
    std::lock_guard<std::mutex> lock(fLock);
    if (message->what == kSyncWhat) {
        ++fSyncsSeen;
        fChanged.notify_all();
        return;
    }
    const char* text = nullptr;
    const char* plugin = nullptr;
    // The tests run left to right and stop at the first failure. A message of another kind leaves
    // text null, but one that only lacks the right plugin name counts as a stray and still has its
    // text kept below.
    if (message->what != ZORV_DEBUG_MESSAGE ||
        message->FindString(ZORV_DEBUG_FIELD, &text) != B_OK ||
        message->FindString(ZORV_PLUGNAME_FIELD, &plugin) != B_OK ||
        std::string(plugin) != ZORV_PLUGIN_NAME) {
        ++fStrays;
    }
    if (text != nullptr) fTexts.emplace_back(text);
    fChanged.notify_all();
}

void DiagnosticsCollector::sync() {
    uint64_t mine;
    {
        std::lock_guard<std::mutex> lock(fLock);
        // Each call takes the next number and waits for that many markers: the third call waits
        // until three have been seen.
        mine = ++fSyncsSent;
    }
    // Posted without the lock, which the looper thread needs in order to handle the marker.
    PostMessage(kSyncWhat);
    std::unique_lock<std::mutex> lock(fLock);
    fChanged.wait_for(lock, kSyncLimit, [&] { return fSyncsSeen >= mine; });
}

std::vector<std::string> DiagnosticsCollector::texts() {
    sync();
    std::lock_guard<std::mutex> lock(fLock);
    return fTexts;
}

int DiagnosticsCollector::strays() {
    sync();
    std::lock_guard<std::mutex> lock(fLock);
    return fStrays;
}

int DiagnosticsCollector::count(const std::string& text) {
    sync();
    std::lock_guard<std::mutex> lock(fLock);
    return static_cast<int>(std::count(fTexts.begin(), fTexts.end(), text));
}

void DiagnosticsCollector::clear() {
    // Without this, a message still in the queue would be added after the lists were emptied.
    sync();
    std::lock_guard<std::mutex> lock(fLock);
    fTexts.clear();
    fStrays = 0;
}

bool DiagnosticsCollector::waitForText(const std::string& text, std::chrono::milliseconds limit,
                                       int times) {
    std::unique_lock<std::mutex> lock(fLock);
    // The condition is checked before any waiting, so texts that came before the call count too.
    return fChanged.wait_for(
        lock, limit, [&] { return std::count(fTexts.begin(), fTexts.end(), text) >= times; });
}

bool DiagnosticsCollector::waitForCount(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_for(lock, limit, [&] { return fTexts.size() >= count; });
}

}  // namespace zorv::test
