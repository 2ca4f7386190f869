// The looper a test names as the plugin's message target: keeps the diagnostic texts in the
// order posted, and lets a test wait for a text or a count instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/BLooper.h"

namespace zorv::test {

class DiagnosticsCollector : public BLooper {
public:
    // Running from the start; the destructor stops the looper thread.
    DiagnosticsCollector();
    ~DiagnosticsCollector() override;
    void MessageReceived(BMessage* message) override;

    // Every text so far; the messages posted before the call are handled first.
    std::vector<std::string> texts();
    // Messages that were not diagnostics or lacked the plugin's name.
    int strays();
    // How often `text` came so far.
    int count(const std::string& text);
    void clear();

    // True once `text` has come `times` times; false when `limit` passed first.
    bool waitForText(const std::string& text, std::chrono::milliseconds limit, int times = 1);
    // True once at least `count` texts have come.
    bool waitForCount(size_t count, std::chrono::milliseconds limit);

private:
    void sync();

    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<std::string> fTexts;
    int fStrays = 0;
    uint64_t fSyncsSent = 0;
    uint64_t fSyncsSeen = 0;
};

}  // namespace zorv::test
